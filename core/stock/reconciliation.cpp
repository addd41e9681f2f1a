#include "core/stock/reconciliation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// Figures closer than this count as equal: stock is kept to three decimals.
constexpr double kMatchTolerance = 0.0005;

// The movements' totals per product and type, kept beside the movements (movement_figures.hpp) in
// whole millionths, in the order of the types' texts within each product: a million movements are
// not read. The columns are named as the movements' own keys, which a store error names.
constexpr std::string_view kMovementSums =
    "SELECT product_id AS \"json_extract(data, '$.product_id')\", type AS \"coalesce(json_extract(data, "
    "'$.adjustment_type'), 'other')\", millionths FROM stock_movement_products WHERE business_id = ?1 ORDER BY "
    "product_id, type";

constexpr std::string_view kBatchSums =
    "SELECT json_extract(data, '$.product_id'), sum(coalesce(CAST(json_extract(data, '$.quantity') AS REAL), 0))\n"
    "             FROM cloud_product_inventory WHERE business_id = ?1 AND json_extract(data, '$.status') = 'active' "
    "GROUP BY 1";

double gap_of(const StockReconciliationRow& r) {
  return std::max(std::abs(r.ledger - r.stored), std::abs(r.batches - r.stored));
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
                                                                    const BatchTotalsById& batches) {
  while (!products.empty()) {
    const Json& product = products.front();
    products = products.subspan(1);
    const auto id = json_str(product, "id");
    if (!id) continue;

    StockReconciliationRow row;
    row.id = std::string(*id);
    row.stored = json_f64(product, "stock").value_or(0);
    MovementTotals totals;
    if (auto m = movements.find(row.id); m != movements.end()) totals = m->second;
    row.ledger = totals.all;
    row.received = totals.received;
    row.sold = totals.sold;
    row.cancelled = totals.cancelled;
    row.counted = totals.counted;
    row.other = totals.other;
    if (auto b = batches.find(row.id); b != batches.end()) row.batches = b->second;
    row.name = std::string(json_str(product, "name").value_or("Product"));
    row.sku = json_string(product, "sku");
    row.matches = std::abs(row.batches - row.stored) < kMatchTolerance &&
                  std::abs(row.ledger - row.stored) < kMatchTolerance;
    return row;
  }
  return std::nullopt;
}

std::vector<StockReconciliationRow> stock_reconciliation_rows(std::span<const Json> products,
                                                              const MovementTotalsById& movements,
                                                              const BatchTotalsById& batches) {
  std::vector<StockReconciliationRow> rows;
  while (auto row = next_stock_reconciliation_row(products, movements, batches)) rows.push_back(std::move(*row));
  return rows;
}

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

  auto moves = c.prepare(kMovementSums);
  if (!moves) return std::unexpected(moves.error());
  if (auto b = moves->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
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
  return in;
}

StoreResult<std::vector<StockReconciliationRow>> stock_rows(Connection& c, std::string_view business_id) {
  auto in = stock_reconciliation_inputs(c, business_id);
  if (!in) return std::unexpected(in.error());
  auto rows = stock_reconciliation_rows(in->products, in->movements, in->batches);
  std::stable_sort(rows.begin(), rows.end(), [](const StockReconciliationRow& a, const StockReconciliationRow& b) {
    if (a.matches != b.matches) return !a.matches;
    return gap_of(a) > gap_of(b);
  });
  return rows;
}

OrderedJson write_stock_reconciliation_row(const StockReconciliationRow& row) {
  return RecordWriter()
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
}

std::string stock_reconciliation_text(std::span<const StockReconciliationRow> rows) {
  std::string out;
  out.reserve(rows.size() * 200 + 2);
  // The same serializer and settings as dumping the records, one value at a time.
  nlohmann::detail::serializer<OrderedJson> values(nlohmann::detail::output_adapter<char>(out), ' ',
                                                   OrderedJson::error_handler_t::replace);
  auto value = [&](const OrderedJson& v) { values.dump(v, false, false, 0); };
  auto number = [&](std::string_view key, double v) {
    out += key;
    value(ordered_finite_or_null(v));
  };
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StockReconciliationRow& row = rows[i];
    out += i == 0 ? "{\"productId\":" : ",{\"productId\":";
    value(OrderedJson(row.id));
    out += ",\"name\":";
    value(OrderedJson(row.name));
    out += ",\"sku\":";
    value(row.sku ? OrderedJson(*row.sku) : OrderedJson(nullptr));
    number(",\"stored\":", row.stored);
    number(",\"ledger\":", row.ledger);
    number(",\"batches\":", row.batches);
    number(",\"received\":", row.received);
    number(",\"sold\":", row.sold);
    number(",\"cancelled\":", row.cancelled);
    number(",\"counted\":", row.counted);
    number(",\"other\":", row.other);
    out += row.matches ? ",\"matches\":true}" : ",\"matches\":false}";
  }
  out += ']';
  return out;
}

}  // namespace pos
