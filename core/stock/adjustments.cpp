#include "core/stock/adjustments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/count_settles.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/device_id.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> trimmed_reference(const std::optional<std::string>& reference) {
  if (!reference || is_blank(*reference)) return std::nullopt;
  return std::string(trim_ws(*reference));
}

// What a count's movements are marked with: a count of this till ("stock_count", the till's device
// id), and the correction of a movement a count of this till had not seen ("count_correction", that
// movement's id).
struct MovementMark {
  std::optional<std::string> type;
  std::optional<std::string> id;
  std::optional<std::string> movement_id;  // the movement's own id; none: a new one
};

// The latest count of a product here: its place, time and the till that counted.
struct CountPlace {
  std::int64_t place = 0;
  std::string at, id, till;
};

// The latest count of `product` of any till (by time, then id); none when it was never counted.
// `tills` keeps the counting tills the kept keys name, read once per settle.
StoreResult<std::optional<CountPlace>> latest_product_count(Connection& c, const std::string& business,
                                                            const std::string& product, bool kept, bool with_fixes,
                                                            std::optional<std::vector<std::string>>& tills) {
  std::vector<std::string> asked;
  if (kept) {
    if (!tills) {
      auto listed = c.query_texts(counting_tills_sql(), {business});
      if (!listed) return std::unexpected(listed.error());
      tills = std::move(*listed);
    }
    asked = *tills;
  } else {
    asked = {std::string()};
  }
  std::optional<CountPlace> out;
  for (const auto& till : asked) {
    auto st = c.prepare(latest_count_sql(kept, with_fixes));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({business, till, product}); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    auto place = st->int64(0);
    auto at = st->opt_text(1);
    auto id = st->opt_text(2);
    if (!place || !at || !id) return std::unexpected(store_error("a stock count could not be read"));
    if (!*at) continue;
    CountPlace found{*place, std::move(**at), id->value_or(""), till};
    if (!out || std::tie(found.at, found.id) > std::tie(out->at, out->id)) out = std::move(found);
  }
  if (out && !kept) {
    // The documents' read names the till from the count itself.
    auto row = get_row(c, "cloud_stock_adjustments", out->id);
    if (!row) return std::unexpected(row.error());
    out->till = *row ? json_string(**row, "reference_id").value_or("") : "";
  }
  return out;
}

// Where a movement stands in time for a count: its own time, or, for a correction, that of the
// movement it puts right (followed through corrections of corrections while they are here).
StoreResult<std::optional<std::string>> movement_position(Connection& c, const Json& movement) {
  std::optional<Json> reached;
  const Json* at = &movement;
  for (int depth = 0; depth < 64; ++depth) {
    if (json_str(*at, "reference_type") != std::optional<std::string_view>("count_correction")) break;
    const auto corrects = json_string(*at, "reference_id");
    if (!corrects) break;
    auto row = get_row(c, "cloud_stock_adjustments", *corrects);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    reached = std::move(**row);
    at = &*reached;
  }
  return json_string(*at, "created_at");
}

// The adjustment once its product is known to be the business's own.
StoreResult<Json> apply_adjustment(Tx& c, const ChangeContext& ctx, const ManualAdjustment& a,
                                   const Json& product, const MovementMark& mark = {}) {
  const double previous = json_f64(product, "stock").value_or(0);
  const double change = a.quantity_change;
  const double next = previous + change;

  std::optional<std::string> batch_id;
  std::string location_id;
  std::vector<BatchChange> drawn;
  if (change > 0) {
    if (a.location_id) {
      // The location comes from outside: it must be one of this business's own.
      auto location = business_location_row(c, a.business_id, *a.location_id);
      if (!location) return std::unexpected(location.error());
      location_id = *a.location_id;
    } else {
      auto fallback = default_location(c, a.business_id);
      if (!fallback) return std::unexpected(fallback.error());
      if (!*fallback) return std::unexpected(store_error("The business has no stock location yet."));
      location_id = **fallback;
    }
    Json batch = Json::object();
    batch["business_id"] = a.business_id;
    batch["product_id"] = a.product_id;
    batch["location_id"] = location_id;
    batch["quantity"] = change;
    batch["status"] = "active";
    if (a.cost_per_unit && std::isfinite(*a.cost_per_unit)) {
      batch["cost_per_unit"] = *a.cost_per_unit;
    } else if (auto cost = json_f64(product, "cost")) {
      batch["cost_per_unit"] = *cost;
    } else {
      batch["cost_per_unit"] = nullptr;
    }
    batch["received_date"] = now_text();
    batch["notes"] = a.notes ? Json(*a.notes) : Json(nullptr);
    auto stored = insert_row(c, ctx, "cloud_product_inventory", std::move(batch), "Stock added");
    if (!stored) return std::unexpected(stored.error());
    batch_id = std::string(json_str(*stored, "id").value_or(""));
  } else if (change < 0) {
    auto took = take_from_batches(c, a.business_id, a.product_id, -change);
    if (!took) return std::unexpected(took.error());
    drawn = std::move(took->changes);
    // What the batches could not cover has no batch behind it: the product row carries the figure
    // as well (the cloud counts the change once, from the movement).
    if (took->short_ > 0) {
      if (auto r = update_row(c, ctx, "cloud_products", a.product_id, Json{{"stock", next}}); !r) {
        return std::unexpected(r.error());
      }
    }
  }

  StockMovement m;
  m.business_id = a.business_id;
  m.product_id = a.product_id;
  m.adjustment_type = std::string(adjustment_type_from_reason(a.reason));
  m.reason = a.reason;
  m.adjusted_by = a.by.value_or("Staff");
  m.reference = trimmed_reference(a.reference);
  m.reference_type = mark.type;
  m.reference_id = mark.id;
  m.id = mark.movement_id;
  m.adjusted_by_user_id = a.by_user_id;
  m.notes = a.notes;
  m.quantity_change = change;
  m.previous_stock = previous;
  m.new_stock = next;
  m.batch_changes = std::move(drawn);
  if (batch_id) {
    m.inventory_item_id = *batch_id;
    m.to_location_id = location_id;
  }
  return record_stock_adjustment(c, ctx, m);
}

}  // namespace

StoreResult<Json> adjust_stock_row(Tx& c, const ManualAdjustment& a) {
  if (!std::isfinite(a.quantity_change)) return std::unexpected(store_error("The quantity must be a number."));
  auto product = business_product(c, a.business_id, a.product_id);
  if (!product) return std::unexpected(product.error());
  if (!*product) return std::unexpected(store_error("That product is not here."));
  auto moved = apply_adjustment(c, make_change_context(a.by_user_id, a.business_id), a, **product);
  if (!moved) return moved;
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return moved;
}

StoreResult<std::vector<Json>> apply_stock_count_row(Tx& c, const StockCount& count) {
  // Every line is checked first, so a refused count leaves nothing behind even before the
  // caller's rollback.
  for (const auto& line : count.lines) {
    if (line.counted < 0) return std::unexpected(store_error("A count cannot be below zero."));
    if (!std::isfinite(line.counted)) return std::unexpected(store_error("Every count must be a number."));
    auto product = business_product(c, count.business_id, line.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(store_error("A counted product is not here."));
  }

  // One count is one change: all its lines share the outbox group. Its movements name this till, so
  // it alone later puts right what another till moved before the count and this till had not seen.
  const auto ctx = make_change_context(non_empty_text(count.by_user_id), count.business_id);
  auto device = device_id(c);
  if (!device) return std::unexpected(device.error());
  const MovementMark mark{std::string(kStockCountMark), *device};
  std::vector<Json> out;
  for (const auto& line : count.lines) {
    // Read afresh: an earlier line may have counted the same product.
    auto product = business_product(c, count.business_id, line.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(store_error("A counted product is not here."));
    const double difference = line.counted - json_f64(**product, "stock").value_or(0);
    // A count that agrees with this till's figure moves nothing, yet is still "this many at this
    // moment": it records itself with no quantity, so what another till moved before it and this
    // till had not seen is put right after the pull as for any count. It is not in the answer,
    // which lists what the count moved.
    const bool agrees = std::abs(difference) < kStockTolerance;

    ManualAdjustment a;
    a.business_id = count.business_id;
    a.product_id = line.product_id;
    a.quantity_change = agrees ? 0.0 : difference;
    a.reason = "Count";
    // As a hand adjustment keeps them: an empty note or name stays as sent.
    a.notes = count.notes;
    a.by = count.by;
    a.by_user_id = non_empty_text(count.by_user_id);
    auto moved = apply_adjustment(c, ctx, a, **product, mark);
    if (!moved) return std::unexpected(moved.error());
    if (!agrees) out.push_back(std::move(*moved));
  }
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return out;
}

StoreResult<CountSettlement> settle_stock_counts(Tx& c, std::string_view business_id, std::int64_t limit) {
  auto device = device_id(c);
  if (!device) return std::unexpected(device.error());
  const std::string business(business_id);
  const std::string key = counts_settled_key(business_id);
  auto mark = meta_get(c, key);
  if (!mark) return std::unexpected(mark.error());
  const std::int64_t from = *mark ? std::strtoll((*mark)->c_str(), nullptr, 10) : 0;

  // The movements of the business that came here since the last call, in the order they came; the
  // business's index holds each entry with its rowid, so the walk starts at the mark. A till that
  // never counted (a new one's first pull) has nothing to put right: the mark goes past them all.
  CountSettlement out;
  std::int64_t through = from;
  // This till's counts from their kept keys once those are whole, else from the movements naming
  // the till, tested on their documents (a store brought up from an older version while its keys
  // are made in the background).
  auto keys_whole = movement_keys_whole(c);
  if (!keys_whole) return std::unexpected(keys_whole.error());
  auto counts = c.query_int(
      *keys_whole ? fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE shop = {} AND till = ?2 LIMIT 1)",
                                kStockCountKeys, kept::number_of_bound_sql(kMovementShopNumbers))
                  : fmt::format("SELECT count(*) FROM (SELECT 1 FROM cloud_stock_adjustments WHERE rowid IN ({}) AND "
                                "+business_id = ?1 AND {} AND json_extract(data, '$.reference_id') = ?2 LIMIT 1)",
                                movement_reference_docs_sql("?2"), count_movement_term("")),
      {business, *device});
  if (!counts) return std::unexpected(counts.error());
  const bool counted = *counts > 0;
  if (counted) {
    auto walk = c.prepare(
        "SELECT count(*), max(place) FROM (SELECT rowid AS place FROM cloud_stock_adjustments WHERE business_id = ?1 "
        "AND rowid > ?2 ORDER BY rowid LIMIT ?3)");
    if (!walk) return std::unexpected(walk.error());
    if (auto b = walk->bind_all({business, from, std::max<std::int64_t>(limit, 1)}); !b) {
      return std::unexpected(b.error());
    }
    if (auto row = walk->step(); !row) return std::unexpected(row.error());
    auto walked = walk->int64(0);
    if (!walked) return std::unexpected(walked.error());
    out.examined = *walked;
    if (out.examined > 0) {
      auto last = walk->int64(1);
      if (!last) return std::unexpected(last.error());
      through = *last;
    }
  }
  out.done = !counted || out.examined < std::max<std::int64_t>(limit, 1);
  if (out.done) {
    // Past every movement here, those of other businesses too, so none of them is walked again.
    auto last = c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments");
    if (!last) return std::unexpected(last.error());
    through = *last;
  }

  // Which arrived movement the latest count of its product did not see, when that count is this
  // till's: a count is "this many at this moment" and supersedes every earlier movement of its
  // product, other tills' counts and corrections included. A movement from before that count that
  // took its place here after it is put right by this till, once; the till of a later count puts
  // right what that one did not see (this till's corrections too), so only one till acts on a
  // product at a time. A correction stands where the movement it puts right stands in time, so a
  // later count puts it right with that movement. What changed in place is looked at again: a
  // movement, or a count with every movement of its product after it. The joins go in the order
  // written (CROSS JOIN): from the few arrived rows, never from every movement or count of the
  // business.
  struct Late {
    std::int64_t place = 0;
    Json movement;
    std::string product_id, count_at;
  };
  std::vector<Late> found;
  if (counted) {
    const std::string count_term = count_movement_term("k.");
    auto late = c.prepare(fmt::format(
        "WITH arrived(place) AS ("
        "SELECT rowid FROM cloud_stock_adjustments WHERE business_id = ?1 AND rowid > ?3 AND rowid <= ?4 "
        "UNION SELECT movement FROM {0} "
        "UNION SELECT a.rowid FROM {0} r CROSS JOIN cloud_stock_adjustments k ON k.rowid = r.movement "
        "CROSS JOIN cloud_stock_adjustments a ON a.business_id = ?1 AND json_extract(a.data, '$.product_id') = "
        "json_extract(k.data, '$.product_id') AND json_extract(a.data, '$.created_at') < json_extract(k.data, "
        "'$.created_at') AND a.rowid > k.rowid "
        "WHERE k.business_id = ?1 AND {1} AND json_extract(k.data, '$.reference_id') = ?2) "
        "SELECT a.rowid, a.data FROM arrived CROSS JOIN cloud_stock_adjustments a ON a.rowid = arrived.place WHERE "
        "a.business_id = ?1 AND NOT (coalesce(json_extract(a.data, '$.reference_type'), '') = '{2}' AND "
        "coalesce(json_extract(a.data, '$.reference_id'), '') = ?2) AND EXISTS ({3}) ORDER BY a.rowid",
        kCountRechecksTable, count_term, kStockCountMark, own_count_before_sql(*keys_whole)));
    if (!late) return std::unexpected(late.error());
    if (auto b = late->bind_all({business, *device, from, through}); !b) return std::unexpected(b.error());
    std::vector<std::pair<std::int64_t, Json>> arrived;
    for (;;) {
      auto more = late->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto place = late->int64(0);
      auto data = late->text(1);
      if (!place || !data) return std::unexpected(store_error("a stock movement could not be read"));
      auto movement = parse_json(*data);
      if (!movement) return std::unexpected(store_error("a stock movement could not be read"));
      arrived.emplace_back(*place, std::move(*movement));
    }
    std::optional<std::vector<std::string>> tills;
    // The latest count of each product, with fixes to the batches' figure counted or not.
    std::map<std::pair<std::string, bool>, std::optional<CountPlace>> latest;
    for (auto& [place, movement] : arrived) {
      const auto product = json_string(movement, "product_id");
      const auto id = json_string(movement, "id");
      if (!product || !id || std::abs(json_f64(movement, "quantity_change").value_or(0)) < kStockTolerance) continue;
      const auto corrects = json_string(movement, "reference_id");
      const bool correction = json_str(movement, "reference_type") == std::optional<std::string_view>("count_correction");
      // This till's own corrections are the settle's answer, never put right by it.
      if (correction && corrects && *id == count_correction_id(*device, *corrects)) continue;
      // A fix sets the figure to what the batches held: another till's fix it had not seen is taken
      // in twice, but a sale or a movement it had not seen is not in those batches either.
      const bool fix = json_str(movement, "reason") == std::optional<std::string_view>(kReconciliationFixReason);
      auto it = latest.find({*product, fix});
      if (it == latest.end()) {
        auto found_count = latest_product_count(c, business, *product, *keys_whole, fix, tills);
        if (!found_count) return std::unexpected(found_count.error());
        it = latest.emplace(std::pair{*product, fix}, std::move(*found_count)).first;
      }
      const auto& count = it->second;
      if (!count || count->till != *device || place < count->place) continue;
      auto at = movement_position(c, movement);
      if (!at) return std::unexpected(at.error());
      if (!*at || !(**at < count->at)) continue;
      auto made = get_row(c, "cloud_stock_adjustments", count_correction_id(*device, *id));
      if (!made) return std::unexpected(made.error());
      if (*made) continue;
      found.push_back({place, std::move(movement), *product, count->at});
    }
  }

  // Looked at now; what waits for its product is looked at again next time.
  if (auto r = c.execute(fmt::format("DELETE FROM {} WHERE coalesce((SELECT business_id FROM cloud_stock_adjustments "
                                     "WHERE rowid = movement), ?1) = ?1",
                                     kCountRechecksTable),
                         {business});
      !r) {
    return std::unexpected(r.error());
  }
  for (const Late& l : found) {
    const double change = json_f64(l.movement, "quantity_change").value_or(0);
    const auto id = json_string(l.movement, "id");
    if (!id || std::abs(change) < kStockTolerance) continue;
    auto product = business_product(c, business, l.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) {
      const auto wait = fmt::format("INSERT INTO {}(movement) VALUES (?1) ON CONFLICT DO NOTHING", kCountRechecksTable);
      if (auto r = c.execute(wait, {l.place}); !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    ManualAdjustment a;
    a.business_id = business;
    a.product_id = l.product_id;
    a.quantity_change = -change;
    a.reason = "Count";
    a.notes = "Moved before the count of " + l.count_at.substr(0, 19) + " and reached this till after it";
    a.by = "Count";
    const auto ctx = make_change_context(std::nullopt, business);
    const MovementMark corrects{std::string("count_correction"), *id, count_correction_id(*device, *id)};
    auto where = default_location(c, business);
    if (!where) return std::unexpected(where.error());
    // A fix to the batches' figure moved no batch: its correction moves none either.
    const bool figure_only =
        json_str(l.movement, "reason") == std::optional<std::string_view>(kReconciliationFixReason);
    if (figure_only || (a.quantity_change > 0 && !*where)) {
      // Nowhere to put a batch, or none to put back: the stock figure alone is put right.
      const double previous = json_f64(**product, "stock").value_or(0);
      StockMovement m;
      m.business_id = business;
      m.product_id = l.product_id;
      m.adjustment_type = std::string(adjustment_type_from_reason(a.reason));
      m.reason = a.reason;
      m.adjusted_by = *a.by;
      m.reference_type = corrects.type;
      m.reference_id = corrects.id;
      m.id = corrects.movement_id;
      m.notes = a.notes;
      m.quantity_change = a.quantity_change;
      m.previous_stock = previous;
      m.new_stock = previous + a.quantity_change;
      if (auto r = record_stock_adjustment(c, ctx, m); !r) return std::unexpected(r.error());
    } else {
      auto moved = apply_adjustment(c, ctx, a, **product, corrects);
      if (!moved) return std::unexpected(moved.error());
    }
    ++out.corrections;
  }
  if (out.corrections > 0) {
    if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  }
  if (out.done) {
    // The corrections just written came after the mark too: they are counts' own, never put right.
    auto last = c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments");
    if (!last) return std::unexpected(last.error());
    through = *last;
  }
  // Nothing came: nothing is written, so a pull that brought nothing costs no disk sync.
  if (through != from || !*mark) {
    if (auto r = meta_set(c, key, std::to_string(through)); !r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace pos
