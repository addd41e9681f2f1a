#pragma once
// A product's local stock figure. A sale (or a count, a receipt...) moves the figure of every
// product it touches; written into the product's document, that change rewrote the row's JSON
// indexes and ran its update triggers although nothing they hold had changed. So the figure moved
// here is kept in the row's `local_stock` column instead (the figure's JSON text, exactly as the
// document would hold it), while `data` keeps the document as it was last written. The next write
// of the document (a save, a pull, any merge) carries the figure read with it and clears the
// column, so `data` alone is the whole document whenever `local_stock` is null.
//
// Every reader of a product's document or figure goes through these, so each sees the document
// it would see had the figure been written into `data`: the document's text byte for byte (the
// column is used only for a document that already holds a "stock" member, which the figure then
// replaces in place), and the figure as the same SQL value.
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace pos {

inline constexpr std::string_view kProductsTable = "cloud_products";

// The product's stock figure as SQL, for a statement on cloud_products alone (no alias): the value
// json_extract(document, '$.stock') gives. A macro so the fixed sort tables can hold it.
#define POS_PRODUCT_STOCK_SQL \
  "CASE WHEN local_stock IS NULL THEN json_extract(data, '$.stock') ELSE json_extract(local_stock, '$') END"

inline std::string sql_column_of(std::string_view alias, std::string_view column) {
  return alias.empty() ? std::string(column) : fmt::format("{}.{}", alias, column);
}

// The product document's text as SQL; `alias` names the products table in the statement.
inline std::string product_document_sql(std::string_view alias = {}) {
  const auto local = sql_column_of(alias, "local_stock");
  const auto data = sql_column_of(alias, "data");
  return fmt::format("CASE WHEN {0} IS NULL THEN {1} ELSE json_set({1}, '$.stock', json({0})) END", local, data);
}

// The figure as SQL: what json_extract(document, '$.stock') gives.
inline std::string product_stock_sql() { return POS_PRODUCT_STOCK_SQL; }

// The figure as JSON, for building objects: what `document -> '$.stock'` gives.
inline std::string product_stock_json_sql() {
  return "CASE WHEN local_stock IS NULL THEN data -> '$.stock' ELSE json(local_stock) END";
}

// The row's document as SQL for the registered table `table`: `data`, or the product document.
inline std::string row_document_sql(std::string_view table, std::string_view alias = {}) {
  return table == kProductsTable ? product_document_sql(alias) : sql_column_of(alias, "data");
}

}  // namespace pos
