/*
 * Takes a delivery into stock: each receipt line becomes a new batch and a "received" movement
 * that points to it. Input, location and products are checked first, then landed costs are shared
 * over the lines, and the lines are written one by one. The work spans several tables, so it
 * relies on the caller's transaction to undo a failure midway.
 */
#include "core/stock/receiving.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Unit costs are kept to four decimals, halves away from zero.
double round_to_4(double value) { return std::round(value * 10000) / 10000; }

// Treats an empty string as not given. A string of spaces still passes here, unlike in has_text.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

bool has_text(const std::optional<std::string>& text) { return text && !is_blank(*text); }

}  // namespace

// Returns the recorded movements, not the batches, in the order of the receipt's lines.
StoreResult<std::vector<Json>> receive_stock_row(Tx& c, const Receipt& r) {
  if (r.lines.empty()) return std::unexpected(store_error("Add at least one product to receive."));
  for (const auto& line : r.lines) {
    // NaN and infinity are no quantity either.
    if (!(line.quantity > 0) || !std::isfinite(line.quantity)) {
      return std::unexpected(store_error("Set a quantity for every line."));
    }
    if (line.cost_per_unit && !std::isfinite(*line.cost_per_unit)) {
      return std::unexpected(store_error("Every cost must be a number."));
    }
  }
  double landed_total = 0;
  for (const auto& lc : r.landed_costs) {
    if (!std::isfinite(lc.amount)) return std::unexpected(store_error("Every cost must be a number."));
    landed_total += lc.amount;
  }

  const auto ctx = make_change_context(r.by_user_id, r.business_id);

  std::string location_id;
  if (auto chosen = given(r.location_id)) {
    // The location comes from outside: it must be one of this business's own.
    auto location = business_location_row(c, r.business_id, *chosen);
    if (!location) return std::unexpected(location.error());
    location_id = *chosen;
  } else {
    // Without a chosen location the stock goes to the default one, or to the first in
    // default_location's order. The receipt is refused if the business has no location.
    auto fallback = default_location(c, r.business_id);
    if (!fallback) return std::unexpected(fallback.error());
    if (!*fallback) return std::unexpected(store_error("Choose where this stock is landing."));
    location_id = **fallback;
  }

  // Every product is checked before the first write, so a refused receipt leaves nothing.
  for (const auto& line : r.lines) {
    auto product = business_product(c, r.business_id, line.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(store_error("A product on this receipt is not here."));
  }

  // Worked out over the whole receipt before the loop, since a line's share depends on the others;
  // landed[i] belongs to lines[i].
  const auto landed = allocate_landed_costs(r.lines, r.landed_costs, r.basis.value_or("value"));
  // Today where the shop is: a delivery taken in before local midnight's UTC date would carry
  // yesterday's date. UTC only when the business names no zone.
  const std::string received_date =
      given(r.received_date).value_or(today_in_zone(business_timezone(c, r.business_id)));
  // Blank text is dropped, but text that is kept goes in as typed, without trimming.
  const std::optional<std::string> notes = has_text(r.notes) ? r.notes : std::nullopt;
  const std::optional<std::string> reference = has_text(r.reference) ? r.reference : std::nullopt;

  std::vector<Json> out;
  out.reserve(r.lines.size());
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const auto& line = r.lines[i];
    // Read afresh: an earlier line of the same product has moved its stock.
    auto product = business_product(c, r.business_id, line.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(store_error("A product on this receipt is not here."));
    // With 10 in stock and two lines of 5 and 3 for one product, the first movement goes from 10
    // to 15 and the second from 15 to 18.
    const double previous = json_f64(**product, "stock").value_or(0);

    // Receiving a product turns its stock tracking on. The flag is set on a copy of the context,
    // so the batch and movement below still use the plain one.
    if (!json_bool(**product, "track_stock")) {
      ChangeContext counting = ctx;
      counting.worked_out = true;
      if (auto u = update_row(c, counting, "cloud_products", line.product_id, Json{{"track_stock", true}}); !u) {
        return std::unexpected(u.error());
      }
    }

    // A cost on the line, or extra costs on the receipt, selects the landed figure, kept to four
    // decimals: 1.23456 becomes 1.2346. With neither, the product's own cost is used as it stands,
    // and null remains when there is none. Null means unknown, which differs from a cost of 0.
    Json cost = nullptr;
    if (line.cost_per_unit || landed_total > 0) {
      cost = round_to_4(landed[i]);
    } else if (auto product_cost = json_f64(**product, "cost")) {
      cost = *product_cost;
    }

    Json batch = Json::object();
    batch["business_id"] = r.business_id;
    batch["product_id"] = line.product_id;
    batch["location_id"] = location_id;
    batch["quantity"] = line.quantity;
    batch["cost_per_unit"] = std::move(cost);
    batch["expiry_date"] = line.expiry_date && !line.expiry_date->empty() ? Json(*line.expiry_date) : Json(nullptr);
    batch["batch_number"] = has_text(line.batch_number) ? Json(*line.batch_number) : Json(nullptr);
    batch["received_date"] = received_date;
    batch["supplier_id"] = text_or_null(r.supplier_id);
    batch["supplier"] = text_or_null(r.supplier_name);
    batch["status"] = "active";
    batch["notes"] = text_or_null(notes);
    // The batch is stored before the movement, because the movement carries the batch's id.
    auto stored = insert_row(c, ctx, "cloud_product_inventory", std::move(batch), "Stock received");
    if (!stored) return std::unexpected(stored.error());
    const std::string batch_id(json_str(*stored, "id").value_or(""));

    StockMovement m;
    m.business_id = r.business_id;
    m.product_id = line.product_id;
    m.adjustment_type = "received";
    m.reason = notes.value_or("Stock received");
    m.adjusted_by = r.by.value_or("Staff");
    m.reference = reference;
    m.reference_type = "receive";
    m.adjusted_by_user_id = r.by_user_id;
    m.quantity_change = line.quantity;
    m.previous_stock = previous;
    // The new stock is worked out from the value read in this pass, so it must not use the product
    // read during the earlier check.
    m.new_stock = previous + line.quantity;
    m.inventory_item_id = batch_id;
    m.to_location_id = location_id;
    auto moved = record_stock_adjustment(c, ctx, m);
    if (!moved) return std::unexpected(moved.error());
    out.push_back(std::move(*moved));
  }
  // Runs once after the last line; if it fails, the whole receipt fails although its rows have
  // been written.
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pos
