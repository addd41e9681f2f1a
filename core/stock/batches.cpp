#include "core/stock/batches.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/rows.hpp"
#include "core/till/device_id.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

double quantity_of(const Json& batch) { return json_f64(batch, "quantity").value_or(0); }

}  // namespace

StoreResult<std::optional<Json>> business_product(Connection& c, std::string_view business_id,
                                                  std::string_view product_id) {
  auto row = get_row(c, "cloud_products", product_id);
  if (!row) return std::unexpected(row.error());
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::optional<Json>();
  }
  return row;
}

namespace {

// What json_extract gives for a member, as ORDER BY ranks it: NULL for a missing or null member,
// true and false as 1 and 0, an object or array as its JSON text.
SqlValue sort_value(const Json& doc, std::string_view key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return SqlValue();
  if (it->is_boolean()) return std::int64_t{it->get<bool>() ? 1 : 0};
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return static_cast<double>(u);
  }
  if (it->is_number()) return it->get<double>();
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// Held for no order and holding something: `order_id` absent or null, and `quantity` above 0 as
// SQLite compares it (a text or an object ranks above every number; true is 1).
bool usable_batch(const Json& doc) {
  if (const auto order = doc.find("order_id"); order != doc.end() && !order->is_null()) return false;
  const auto q = doc.find("quantity");
  if (q == doc.end() || q->is_null()) return false;
  if (q->is_number()) return q->get<double>() > 0;
  if (q->is_boolean()) return q->get<bool>();
  return true;
}

struct SortedBatch {
  SqlValue expiry;
  SqlValue created;
  std::int64_t rowid = 0;
  double quantity = 0;
  Json doc;  // null when only the order was kept
};

// Every usable batch of the product in batch order; with `keep_docs` false only the sort keys and
// quantities are kept, so a product of many batches is ordered without holding every document.
StoreResult<std::vector<SortedBatch>> sorted_batches(Connection& c, std::string_view business_id,
                                                     std::string_view product_id, bool keep_docs) {
  // The index on (business, product, status) finds the product's active batches alone; the rest
  // is judged here on the documents, which are parsed anyway, where SQLite would parse each again
  // for its JSON tests and sort them in a sorter of its own.
  auto st = c.prepare(
      "SELECT rowid, data FROM cloud_product_inventory WHERE business_id = ?1 AND json_extract(data, '$.product_id') = ?2 "
      "AND json_extract(data, '$.status') = 'active'");
  if (!st) return std::unexpected(st.error());
  const SqlParams params = {std::string(business_id), std::string(product_id)};
  if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
  std::vector<SortedBatch> found;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto rowid = st->int64(0);
    if (!rowid) return std::unexpected(rowid.error());
    auto text = st->text(1);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_json(*text);
    if (!doc) return std::unexpected(json_error(doc.error().message));
    if (!doc->is_object() || !usable_batch(*doc)) continue;
    SortedBatch b;
    b.expiry = sort_value(*doc, "expiry_date");
    b.created = sort_value(*doc, "created_at");
    b.rowid = *rowid;
    b.quantity = quantity_of(*doc);
    if (keep_docs) b.doc = std::move(*doc);
    found.push_back(std::move(b));
  }
  std::sort(found.begin(), found.end(), [](const SortedBatch& a, const SortedBatch& b) {
    // Dated before undated, then by date, creation time and the order stored.
    const bool a_undated = a.expiry.index() == 0, b_undated = b.expiry.index() == 0;
    if (a_undated != b_undated) return b_undated;
    if (const int o = sql_order_compare(a.expiry, b.expiry); o != 0) return o < 0;
    if (const int o = sql_order_compare(a.created, b.created); o != 0) return o < 0;
    return a.rowid < b.rowid;
  });
  return found;
}

// The batch stored at `rowid`, read in the caller's transaction that ordered it.
StoreResult<Json> batch_at(Connection& c, std::int64_t rowid) {
  auto st = c.prepare("SELECT data FROM cloud_product_inventory WHERE rowid = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto bound = st->bind_all({rowid}); !bound) return std::unexpected(bound.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(store_error("A stock batch went missing while it was being taken from."));
  auto text = st->text(0);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(json_error(doc.error().message));
  return std::move(*doc);
}

}  // namespace

StoreResult<std::vector<Json>> product_batches(Connection& c, std::string_view business_id,
                                               std::string_view product_id) {
  auto found = sorted_batches(c, business_id, product_id, true);
  if (!found) return std::unexpected(found.error());
  std::vector<Json> out;
  out.reserve(found->size());
  for (auto& b : *found) out.push_back(std::move(b.doc));
  return out;
}

StoreResult<BatchTake> take_from_batches(Tx& c, std::string_view business_id,
                                         std::string_view product_id, double quantity) {
  // The order of every usable batch, then each document read as the take reaches it: a take of a
  // few units from a product of many batches reads a few, and one of all of them reads all.
  auto batches = sorted_batches(c, business_id, product_id, false);
  if (!batches) return std::unexpected(batches.error());
  BatchTake out;
  for (const auto& b : *batches) out.held += b.quantity;
  double still = quantity;
  // `!(still > 0)` also stops on NaN, which then comes back untouched as the short.
  for (const auto& b : *batches) {
    if (!(still > 0)) break;
    const double q = b.quantity;
    if (!(q > 0)) continue;
    auto doc = batch_at(c, b.rowid);
    if (!doc) return std::unexpected(doc.error());
    const double take = std::min(q, still);
    const double left = q - take;
    // Taken before the row is handed to its write below.
    std::string id(json_str(*doc, "id").value_or(""));
    // What is left within the tolerance is the residue of adding up decimals (3 × 0.1 against
    // 0.3): the batch is empty, never kept "active" holding 1e-16.
    Json patch = left < kStockTolerance ? Json{{"quantity", 0}, {"status", "sold"}} : Json{{"quantity", left}};
    // Here alone: the cloud moves the batch by the movement's change of it (`changes`), with what
    // the other till drew or gave back meanwhile, and keeps it open. An emptied mark sent from this
    // copy would close a batch the other till gave stock back to first, and that stock would be
    // counted in no batch. The batch was read in this transaction just above: merged into that copy.
    if (auto r = merge_read_row_local(c, "cloud_product_inventory", *doc, patch); !r) return std::unexpected(r.error());
    out.changes.push_back(BatchChange{std::move(id), -(q - (left < kStockTolerance ? 0.0 : left))});
    still -= take;
    // The same residue on the other side: nothing is short, and no next batch is touched for it.
    if (still < kStockTolerance) still = 0;
  }
  out.short_ = still > 0 ? still : (quantity > 0 ? 0.0 : quantity);
  return out;
}

StoreResult<std::vector<ProductLocationLine>> batches_by_location(Connection& c, std::string_view business_id,
                                                                  std::string_view product_id) {
  auto batches = product_batches(c, business_id, product_id);
  if (!batches) return std::unexpected(batches.error());

  std::vector<ProductLocationLine> lines;
  std::vector<double> values;
  // Line index per location id; the no-location group under the empty key.
  std::map<std::string, std::size_t, std::less<>> index;
  std::map<std::string, std::optional<Json>, std::less<>> locations;
  for (const auto& b : *batches) {
    const auto q = json_f64(b, "quantity");
    if (!q || !(*q > 0)) continue;
    std::optional<Json> location;
    if (auto lid = json_str(b, "location_id")) {
      auto found = locations.find(*lid);
      if (found == locations.end()) {
        auto row = get_row(c, "cloud_inventory_locations", *lid);
        if (!row) return std::unexpected(row.error());
        found = locations.emplace(std::string(*lid), std::move(*row)).first;
      }
      location = found->second;
    }
    const std::string key = location ? std::string(json_str(b, "location_id").value_or("")) : std::string();
    auto at = index.find(key);
    if (at == index.end()) {
      ProductLocationLine line;
      if (location) {
        line.location_id = key;
        line.name = std::string(json_str(*location, "name").value_or("No location"));
        line.is_default = json_bool(*location, "is_default");
      } else {
        line.name = "No location";
      }
      at = index.emplace(key, lines.size()).first;
      lines.push_back(std::move(line));
      values.push_back(0);
    }
    auto& line = lines[at->second];
    line.quantity += *q;
    values[at->second] += *q * json_f64(b, "cost_per_unit").value_or(0);
    line.batches += 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].value = std::round(values[i] * 100) / 100;

  std::vector<std::pair<std::string, ProductLocationLine>> keyed;
  keyed.reserve(lines.size());
  for (auto& l : lines) keyed.emplace_back(lower_text(l.name), std::move(l));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_default != b.second.is_default) return a.second.is_default;
    const bool a_located = a.second.location_id.has_value();
    const bool b_located = b.second.location_id.has_value();
    if (a_located != b_located) return a_located;
    return a.first < b.first;
  });
  std::vector<ProductLocationLine> out;
  out.reserve(keyed.size());
  for (auto& [_, l] : keyed) out.push_back(std::move(l));
  return out;
}

OrderedJson write_product_location_line(const ProductLocationLine& line) {
  OrderedJson out = OrderedJson::object();
  out["locationId"] = line.location_id ? OrderedJson(*line.location_id) : OrderedJson(nullptr);
  out["name"] = line.name;
  out["isDefault"] = line.is_default;
  out["quantity"] = line.quantity;
  out["value"] = line.value;
  out["batches"] = line.batches;
  return out;
}

StoreResult<std::optional<Json>> reconcile_stock_to_batches(Tx& c, std::string_view business_id,
                                                            std::string_view product_id,
                                                            std::string_view adjusted_by,
                                                            std::optional<std::string> adjusted_by_user_id) {
  const auto ctx = make_change_context(adjusted_by_user_id, std::string(business_id));
  auto product = business_product(c, business_id, product_id);
  if (!product) return std::unexpected(product.error());
  if (!*product) return std::unexpected(store_error("That product is not here."));
  const double stored = json_f64(**product, "stock").value_or(0);

  auto batches = product_batches(c, business_id, product_id);
  if (!batches) return std::unexpected(batches.error());
  double total = 0;
  for (const auto& b : *batches) total += quantity_of(b);
  // A batch another till drew below nothing, before this one's draw reached it, holds what was
  // taken beyond it: that shortfall is the batches' too, or the fix would make stock of it.
  auto below = c.prepare(
      "SELECT coalesce(sum(CAST(json_extract(data, '$.quantity') AS REAL)), 0) FROM cloud_product_inventory "
      "WHERE business_id = ?1 AND json_extract(data, '$.product_id') = ?2 AND "
      "CAST(json_extract(data, '$.quantity') AS REAL) < 0");
  if (!below) return std::unexpected(below.error());
  if (auto b = below->bind_all({std::string(business_id), std::string(product_id)}); !b) {
    return std::unexpected(b.error());
  }
  auto more = below->step();
  if (!more) return std::unexpected(more.error());
  if (*more) {
    auto sum = below->real(0);
    if (!sum) return std::unexpected(sum.error());
    total += *sum;
  }
  if (std::abs(total - stored) < kStockTolerance) return std::optional<Json>();

  if (auto r = update_row(c, ctx, "cloud_products", product_id, Json{{"stock", total}}); !r) {
    return std::unexpected(r.error());
  }
  // A count to the batches' figure, marked as this till's count: fixed on both tills between
  // syncs, the later count supersedes the earlier one (the counts' settle puts it right), so the
  // difference is taken once, not once a till.
  auto device = device_id(c);
  if (!device) return std::unexpected(device.error());
  StockMovement m;
  m.business_id = std::string(business_id);
  m.product_id = std::string(product_id);
  m.adjustment_type = "count";
  m.reason = std::string(kReconciliationFixReason);
  m.reference_type = std::string(kStockCountMark);
  m.reference_id = std::move(*device);
  m.adjusted_by = std::string(adjusted_by);
  m.adjusted_by_user_id = std::move(adjusted_by_user_id);
  m.quantity_change = total - stored;
  m.previous_stock = stored;
  m.new_stock = total;
  auto moved = record_stock_adjustment(c, ctx, m);
  if (!moved) return std::unexpected(moved.error());
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return std::optional<Json>(std::move(*moved));
}

std::vector<double> allocate_landed_costs(std::span<const ReceiveLine> lines, std::span<const LandedCost> costs,
                                          std::string_view basis) {
  const auto n = static_cast<std::int64_t>(lines.size());
  double pool = 0;
  for (const auto& lc : costs) {
    if (!lc.line || *lc.line < 0 || *lc.line >= n) pool += lc.amount;
  }
  double goods = 0;
  double count = 0;
  for (const auto& l : lines) {
    goods += l.cost_per_unit.value_or(0) * l.quantity;
    count += l.quantity;
  }
  const bool by_quantity = basis == "quantity" || !(goods > 0);

  std::vector<double> out;
  out.reserve(lines.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& l = lines[static_cast<std::size_t>(i)];
    const double u = l.cost_per_unit.value_or(0);
    const double q = l.quantity;
    if (!(q > 0)) {
      out.push_back(u);
      continue;
    }
    const double share = by_quantity ? (count > 0 ? q / count : 0) : u * q / goods;
    double own = 0;
    for (const auto& lc : costs) {
      if (lc.line == i) own += lc.amount;
    }
    out.push_back(u + (share * pool + own) / q);
  }
  return out;
}

}  // namespace pos
