#include "core/catalog/product_search.hpp"

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/product_search.hpp"
#include "core/store/gram_tokenizer.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/error.hpp"

namespace pos {

std::optional<std::string> product_search_match(std::string_view search) {
  // Each of the text's trigrams anywhere in the product's texts: the index keeps no positions.
  return trigram_terms(search);
}

std::optional<ProductSearchQuery> product_search_by_name(std::string_view search) {
  if (auto match = product_search_match(search)) return ProductSearchQuery{"product_search", std::move(*match)};
  // A NUL ends LIKE's pattern early, so such a text is left to the LIKE alone.
  const std::string literal = search_literal(search);
  if (literal.empty() || literal.find('\0') != std::string::npos) return std::nullopt;
  std::size_t characters = 0;
  (void)gram_text(literal, characters);
  if (characters > 2) return std::nullopt;
  // One phrase, which the tokenizer reads as one gram.
  return ProductSearchQuery{"product_short_search", quoted_phrase(literal)};
}

std::string product_search_condition(std::string_view parameter) {
  return fmt::format(
      "rowid IN (SELECT e.product_rowid FROM product_search s JOIN product_search_entries e ON e.key = s.rowid "
      "WHERE product_search MATCH {})",
      parameter);
}

StoreResult<std::string> product_search_condition(Connection& c, std::string_view parameter) {
  auto build = kept_build_state(c, kProductSearchBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) return product_search_condition(parameter);
  return fmt::format("({} OR rowid > {})", product_search_condition(parameter), build->mark);
}

StoreResult<bool> product_search_whole(Connection& c) {
  auto build = kept_build_state(c, kProductSearchBuild);
  if (!build) return std::unexpected(build.error());
  return build->whole;
}

StoreResult<std::vector<Json>> products_found_by_name(Connection& c, const ProductSearchQuery& query,
                                                      const WhereClause& w, std::uint64_t limit, std::uint64_t offset) {
  // The index's row numbers are the entries' keys, in name order: walking its matches by row
  // number (no sort) meets the products in the page's order. The condition's columns are
  // cloud_products' alone, the index's tables being inside the subquery.
  const std::string sql = fmt::format(
      "SELECT {5} FROM (SELECT e.product_rowid AS product_rowid, s.rowid AS search_key "
      "FROM {4} s JOIN product_search_entries e ON e.key = s.rowid WHERE {4} MATCH ?{0}) "
      "AS found CROSS JOIN cloud_products ON cloud_products.rowid = found.product_rowid WHERE {1} "
      "ORDER BY found.search_key LIMIT {2} OFFSET {3}",
      w.params.size() + 1, w.sql, limit, offset, query.index, product_document_sql("cloud_products"));
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  SqlParams params;
  params.reserve(w.params.size() + 1);
  for (const auto& p : w.params) params.emplace_back(p);
  params.emplace_back(query.match);
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  std::vector<Json> out;
  if (auto read = read_documents(*st, out); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace pos
