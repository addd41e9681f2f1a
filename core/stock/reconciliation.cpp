#include "core/stock/reconciliation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

// Figures closer than this count as equal: stock is kept to three decimals.
constexpr double kMatchTolerance = 0.0005;

// The movements' totals per product and type, kept beside the movements (movement_figures.hpp) in
// whole millionths, in the order of the types' texts within each product (the keys the rows hold
// sort as the texts do): a million movements are
// not read. The rows hold a product's id packed, so the products come in the packed order, which
// the totals by product do not need: only each product's types are added in order. The columns
// are named as the movements' own keys, which a store error names.
constexpr std::string_view kMovementSums =
    "SELECT pos_unpacked_ids(product_id) AS \"json_extract(data, '$.product_id')\", pos_movement_type(type) AS "
    "\"coalesce(json_extract(data, '$.adjustment_type'), 'other')\", millionths FROM stock_movement_products WHERE "
    "business_id = ?1 ORDER BY product_id, type";

// The same while the kept totals are made in the background: those of the movements up to the
// build's mark (?2) with the others' from their documents, summed by product and type as the kept
// rows are.
constexpr std::string_view kMovementSumsPartMade =
    "SELECT product_id AS \"json_extract(data, '$.product_id')\", type AS \"coalesce(json_extract(data, "
    "'$.adjustment_type'), 'other')\", sum(millionths) FROM (SELECT pos_unpacked_ids(product_id) AS product_id, "
    "pos_movement_type(type) AS type, millionths FROM stock_movement_products WHERE business_id = ?1 UNION ALL SELECT json_extract(data, '$.product_id'), "
    "coalesce(json_extract(data, '$.adjustment_type'), 'other'), CAST(round(coalesce(CAST(json_extract(data, "
    "'$.quantity_change') AS REAL), 0) * 1000000) AS INTEGER) FROM cloud_stock_adjustments WHERE business_id = ?1 AND "
    "rowid > ?2 AND json_extract(data, '$.product_id') IS NOT NULL) GROUP BY product_id, type ORDER BY product_id, "
    "type";

constexpr std::string_view kBatchSums =
    "SELECT json_extract(data, '$.product_id'), sum(coalesce(CAST(json_extract(data, '$.quantity') AS REAL), 0))\n"
    "             FROM cloud_product_inventory WHERE business_id = ?1 AND (json_extract(data, '$.status') = 'active' "
    "OR CAST(json_extract(data, '$.quantity') AS REAL) < 0) GROUP BY 1";

constexpr std::string_view kBatchesBelowZero =
    "SELECT json_extract(data, '$.product_id'), id, json_extract(data, '$.location_id'), "
    "CAST(json_extract(data, '$.quantity') AS REAL) FROM cloud_product_inventory WHERE business_id = ?1 AND "
    "CAST(json_extract(data, '$.quantity') AS REAL) < 0 ORDER BY 1, 2";

double gap_of(const StockReconciliationRow& r) {
  return std::max(std::abs(r.ledger - r.stored), std::abs(r.batches - r.stored));
}

// The row's figures from its product's movement and batch totals.
void settle_reconciliation_row(StockReconciliationRow& row, const MovementTotalsById& movements,
                               const BatchTotalsById& batches, const BatchesBelowZeroById* below_zero) {
  MovementTotals totals;
  if (auto m = movements.find(row.id); m != movements.end()) totals = m->second;
  row.ledger = totals.all;
  row.received = totals.received;
  row.sold = totals.sold;
  row.cancelled = totals.cancelled;
  row.counted = totals.counted;
  row.other = totals.other;
  if (auto b = batches.find(row.id); b != batches.end()) row.batches = b->second;
  if (below_zero) {
    if (auto z = below_zero->find(row.id); z != below_zero->end()) row.below_zero = z->second;
  }
  row.matches = std::abs(row.batches - row.stored) < kMatchTolerance &&
                std::abs(row.ledger - row.stored) < kMatchTolerance;
}

}  // namespace

// The tracked products' id, name and sku as their documents' JSON texts and the stock figure as
// its JSON number text, in the order the documents are read by name (ties by rowid). The kept rows
// read the same members from their columns, walked in that order on the products' own index by
// business and name (cloud_products_x0, whose entries end with the rowid, the kept row's key), so
// they keep no index of that order of their own; a product not live or not tracked is passed over
// on its kept row, which the walk reads for its stock figure anyway.
std::string stock_reconciliation_products_sql(ListRowsFrom from) {
  const KeptListTable* kept = kept_list_table(kProductsTable);
  const std::string_view stock = kept ? kept_figure_text(*kept, "k_stock_number") : std::string_view();
  const std::string columns = fmt::format("data -> '$.id', data -> '$.name', data -> '$.sku', {}",
                                          stock.empty() ? product_stock_json_sql() : std::string(stock));
  constexpr std::string_view kTracked =
      "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND coalesce(json_extract(data, '$.track_stock'), 1) = 1";
  const std::string products = sql_identifier(kProductsTable);
  if (from == ListRowsFrom::documents || !kept || stock.empty()) {
    return fmt::format("SELECT {1} FROM {0} WHERE business_id = ?1 AND {2} ORDER BY json_extract(data, '$.name'), rowid",
                       products, columns, kTracked);
  }
  // The id, name and SKU as the kept rows hold them (a text that is the row's id or its member's
  // quoted, in that column alone); one empty, as a member missing is, reads as none.
  const std::string kept_columns =
      fmt::format("{}, {}, {}, {}", kept_member_json_sql("id", "r"), kept_member_json_sql("name", "r"),
                  kept_member_json_sql("sku", "r"), stock);
  return kept_list_sql(*kept,
                       fmt::format("SELECT {2} FROM {0} p CROSS JOIN {1} r ON r.doc = p.rowid WHERE p.business_id = "
                                   "?1 AND {3} ORDER BY json_extract(p.data, '$.name'), p.rowid",
                                   products, kept->kept, kept_columns, kTracked),
                       "r")
      .value_or("");
}

namespace {

// A JSON text that is a string, as the documents' parser reads it; none for any other value. A
// plain literal (printable ASCII, no escapes) is its own inside without a parse.
StoreResult<std::optional<std::string>> reconciled_json_string(std::string_view json) {
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') {
    const std::string_view inside = json.substr(1, json.size() - 2);
    if (std::ranges::all_of(inside, [](char ch) { return ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\'; })) {
      return std::optional<std::string>(inside);
    }
  }
  if (json.empty() || json.front() != '"') return std::optional<std::string>();
  auto value = parse_json(json);
  if (!value) return std::unexpected(json_error(value.error().message));
  if (!value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*value->get_ptr<std::string*>()));
}

// A JSON number text as the documents' parser reads it (a short whole number without a parse;
// not "-0", which the parser reads as minus zero).
StoreResult<double> reconciled_json_number(std::string_view json) {
  if (!json.empty() && json.size() <= 15) {
    std::int64_t whole = 0;
    const auto r = std::from_chars(json.data(), json.data() + json.size(), whole);
    if (r.ec == std::errc{} && r.ptr == json.data() + json.size() && (whole != 0 || json.front() != '-')) {
      return static_cast<double>(whole);
    }
  }
  auto value = parse_json(json);
  if (!value) return std::unexpected(json_error(value.error().message));
  return value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

void add_movement_sum(MovementTotals& totals, std::string_view type, double sum) {
  totals.all += sum;
  if (type == "received") {
    totals.received += sum;
  } else if (type == "sale" || type == "reservation_commit") {
    totals.sold += sum;
  } else if (type == "order_cancelled" || type == "reservation_release") {
    totals.cancelled += sum;
  } else if (type == "count") {
    totals.counted += sum;
  } else {
    totals.other += sum;
  }
}

std::optional<StockReconciliationRow> next_stock_reconciliation_row(std::span<const Json>& products,
                                                                    const MovementTotalsById& movements,
                                                                    const BatchTotalsById& batches,
                                                                    const BatchesBelowZeroById* below_zero) {
  while (!products.empty()) {
    const Json& product = products.front();
    products = products.subspan(1);
    const auto id = json_str(product, "id");
    if (!id) continue;

    StockReconciliationRow row;
    row.id = std::string(*id);
    row.stored = json_f64(product, "stock").value_or(0);
    row.name = std::string(json_str(product, "name").value_or("Product"));
    row.sku = json_string(product, "sku");
    settle_reconciliation_row(row, movements, batches, below_zero);
    return row;
  }
  return std::nullopt;
}

std::vector<StockReconciliationRow> stock_reconciliation_rows(std::span<const Json> products,
                                                              const MovementTotalsById& movements,
                                                              const BatchTotalsById& batches,
                                                              const BatchesBelowZeroById* below_zero) {
  std::vector<StockReconciliationRow> rows;
  while (auto row = next_stock_reconciliation_row(products, movements, batches, below_zero)) {
    rows.push_back(std::move(*row));
  }
  return rows;
}

namespace {

StoreResult<void> read_movement_and_batch_totals(Connection& c, std::string_view business_id,
                                                 StockReconciliationInputs& in);

}  // namespace

StoreResult<StockReconciliationInputs> stock_reconciliation_inputs(Connection& c, std::string_view business_id) {
  StockReconciliationInputs in;
  // Only the four keys a row reads: whole documents of 100,000 products cost more to parse than
  // the rest of the reconciliation. A key missing from a product stays missing.
  static const std::string sql = fmt::format(
      "SELECT json_object('id', data -> '$.id', 'name', data -> '$.name', 'sku', data -> '$.sku', 'stock', "
      "{}) FROM cloud_products WHERE business_id = ?1 AND "
      "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND coalesce(json_extract(data, '$.track_stock'), 1) = 1 "
      "ORDER BY json_extract(data, '$.name')",
      product_stock_json_sql());
  auto products = c.prepare(sql);
  if (!products) return std::unexpected(products.error());
  if (auto b = products->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  if (auto read = read_documents(*products, in.products); !read) return std::unexpected(read.error());
  if (auto totals = read_movement_and_batch_totals(c, business_id, in); !totals) {
    return std::unexpected(totals.error());
  }
  return in;
}

namespace {

StoreResult<void> read_movement_and_batch_totals(Connection& c, std::string_view business_id,
                                                 StockReconciliationInputs& in) {
  auto build = kept_build_state(c, kMovementFiguresBuild);
  if (!build) return std::unexpected(build.error());
  auto moves = c.prepare(build->whole ? kMovementSums : kMovementSumsPartMade);
  if (!moves) return std::unexpected(moves.error());
  if (auto b = moves->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  if (!build->whole) {
    if (auto b = moves->bind(2, build->mark); !b) return std::unexpected(b.error());
  }
  while (true) {
    auto more = moves->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto product = moves->text(0);
    if (!product) return std::unexpected(product.error());
    auto type = moves->text(1);
    if (!type) return std::unexpected(type.error());
    auto millionths = moves->int64(2);
    if (!millionths) return std::unexpected(millionths.error());
    add_movement_sum(in.movements[std::move(*product)], *type, static_cast<double>(*millionths) / 1e6);
  }

  auto batches = c.prepare(kBatchSums);
  if (!batches) return std::unexpected(batches.error());
  if (auto b = batches->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  while (true) {
    auto more = batches->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto product = batches->opt_text(0);
    if (!product) return std::unexpected(product.error());
    if (!*product) continue;
    auto sum = batches->real(1);
    if (!sum) return std::unexpected(sum.error());
    in.batches[**product] += *sum;
  }

  auto below = c.prepare(kBatchesBelowZero);
  if (!below) return std::unexpected(below.error());
  if (auto b = below->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  while (true) {
    auto more = below->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto product = below->opt_text(0);
    if (!product) return std::unexpected(product.error());
    auto id = below->opt_text(1);
    if (!id) return std::unexpected(id.error());
    if (!*product || !*id) continue;
    auto location = below->opt_text(2);
    if (!location) return std::unexpected(location.error());
    auto quantity = below->real(3);
    if (!quantity) return std::unexpected(quantity.error());
    in.below_zero[**product].push_back(BatchBelowZero{std::move(**id), std::move(*location), *quantity});
  }
  return {};
}

StoreResult<std::vector<StockReconciliationRow>> unsorted_stock_rows(Connection& c, std::string_view business_id,
                                                                     ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_products"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  StockReconciliationInputs in;
  if (auto totals = read_movement_and_batch_totals(c, business_id, in); !totals) return std::unexpected(totals.error());
  const std::string sql = stock_reconciliation_products_sql(from);
  if (sql.empty()) return std::unexpected(store_error("The stock reconciliation reads a member the kept rows do not hold."));
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  std::vector<StockReconciliationRow> rows;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // A product whose id is not text has no row; a name that is not text reads "Product", a sku
    // that is not text none, a stock that is not a number 0.
    auto id = reconciled_json_string(st->bytes(0));
    if (!id) return std::unexpected(id.error());
    if (!*id) continue;
    StockReconciliationRow row;
    row.id = std::move(**id);
    auto name = reconciled_json_string(st->bytes(1));
    if (!name) return std::unexpected(name.error());
    row.name = name->has_value() ? std::move(**name) : std::string("Product");
    auto sku = reconciled_json_string(st->bytes(2));
    if (!sku) return std::unexpected(sku.error());
    row.sku = std::move(*sku);
    if (!st->is_null(3)) {
      auto stored = reconciled_json_number(st->bytes(3));
      if (!stored) return std::unexpected(stored.error());
      row.stored = *stored;
    }
    settle_reconciliation_row(row, in.movements, in.batches, &in.below_zero);
    rows.push_back(std::move(row));
  }
  return rows;
}

void sort_stock_rows(std::vector<StockReconciliationRow>& rows) {
  // The places sorted rather than the rows, each row's gap worked out once: the same stable order.
  std::vector<double> gaps(rows.size());
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    gaps[i] = gap_of(rows[i]);
    order[i] = static_cast<std::uint32_t>(i);
  }
  // A row with a batch below nothing is one to look at, as a row that does not match is.
  const auto to_look_at = [&](std::uint32_t i) { return !rows[i].matches || !rows[i].below_zero.empty(); };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (to_look_at(a) != to_look_at(b)) return to_look_at(a);
    return gaps[a] > gaps[b];
  });
  std::vector<StockReconciliationRow> sorted;
  sorted.reserve(rows.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace

StoreResult<std::vector<StockReconciliationRow>> stock_rows(Connection& c, std::string_view business_id,
                                                            ListRowsFrom from) {
  auto rows = unsorted_stock_rows(c, business_id, from);
  if (!rows) return std::unexpected(rows.error());
  sort_stock_rows(*rows);
  return rows;
}

OrderedJson write_stock_reconciliation_row(const StockReconciliationRow& row) {
  OrderedJson out = RecordWriter()
      .put("productId", row.id)
      .put("name", row.name)
      .put("sku", row.sku)
      .put("stored", row.stored)
      .put("ledger", row.ledger)
      .put("batches", row.batches)
      .put("received", row.received)
      .put("sold", row.sold)
      .put("cancelled", row.cancelled)
      .put("counted", row.counted)
      .put("other", row.other)
      .put("matches", row.matches)
      .take();
  if (!row.below_zero.empty()) {
    OrderedJson below = OrderedJson::array();
    for (const BatchBelowZero& b : row.below_zero) {
      below.push_back(RecordWriter().put("id", b.id).put("locationId", b.location_id).put("quantity", b.quantity).take());
    }
    out["batchesBelowZero"] = std::move(below);
  }
  return out;
}

std::string stock_reconciliation_text(std::span<const StockReconciliationRow> rows) {
  std::string out;
  out.reserve(rows.size() * 220 + 2);
  // The same bytes as dumping the records (the shared writers of strings and doubles).
  const auto number = [&](std::string_view key, double v) {
    out += key;
    append_json_number(out, v);
  };
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StockReconciliationRow& row = rows[i];
    out += i == 0 ? "{\"productId\":" : ",{\"productId\":";
    append_json_string(out, row.id);
    out += ",\"name\":";
    append_json_string(out, row.name);
    out += ",\"sku\":";
    if (row.sku) {
      append_json_string(out, *row.sku);
    } else {
      out += "null";
    }
    number(",\"stored\":", row.stored);
    number(",\"ledger\":", row.ledger);
    number(",\"batches\":", row.batches);
    number(",\"received\":", row.received);
    number(",\"sold\":", row.sold);
    number(",\"cancelled\":", row.cancelled);
    number(",\"counted\":", row.counted);
    number(",\"other\":", row.other);
    out += row.matches ? ",\"matches\":true" : ",\"matches\":false";
    if (!row.below_zero.empty()) {
      out += ",\"batchesBelowZero\":[";
      for (std::size_t j = 0; j < row.below_zero.size(); ++j) {
        const BatchBelowZero& b = row.below_zero[j];
        out += j == 0 ? "{\"id\":" : ",{\"id\":";
        append_json_string(out, b.id);
        out += ",\"locationId\":";
        if (b.location_id) {
          append_json_string(out, *b.location_id);
        } else {
          out += "null";
        }
        number(",\"quantity\":", b.quantity);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace pos
