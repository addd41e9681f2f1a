#include "core/stock/transfers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Below this a batch counts as emptied, and a request may exceed what the source holds.
constexpr double kSliver = 0.000000001;

// Keys of a source batch that its moved slice carries along.
constexpr std::string_view kCarriedKeys[] = {"cost_per_unit",      "expiry_date",        "batch_number",
                                             "received_date",      "supplier_unit_cost", "base_currency_code",
                                             "po_line_key"};

struct PlannedLine {
  std::string product_id;
  double quantity = 0;
  double stock = 0;            // the product's figure, which a transfer leaves as it is
  std::vector<Json> batches;  // movable batches at the source, in batch order
};

// One line per product, at the place where the product first appears, with the quantities
// summed: reading the batches once for two lines of one product would move the same stock twice.
std::vector<TransferLine> merged_lines(const std::vector<TransferLine>& lines) {
  std::vector<TransferLine> out;
  for (const auto& line : lines) {
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& l) { return l.product_id == line.product_id; });
    if (same == out.end()) {
      out.push_back(line);
    } else {
      same->quantity += line.quantity;
    }
  }
  return out;
}

}  // namespace

StoreResult<std::vector<Json>> transfer_stock_row(Tx& c, const Transfer& t) {
  if (t.from_location_id == t.to_location_id) return std::unexpected(store_error("Pick two different locations."));
  if (t.lines.empty() || std::any_of(t.lines.begin(), t.lines.end(), [](const auto& l) {
        return !(l.quantity > 0) || !std::isfinite(l.quantity);
      })) {
    return std::unexpected(store_error("Give a quantity for every product to move."));
  }

  auto source = business_location_row(c, t.business_id, t.from_location_id);
  if (!source) return std::unexpected(source.error());
  auto destination = business_location_row(c, t.business_id, t.to_location_id);
  if (!destination) return std::unexpected(destination.error());
  if (destination->contains("is_active") && (*destination)["is_active"].is_boolean() &&
      !(*destination)["is_active"].get<bool>()) {
    return std::unexpected(store_error(fmt::format("{} is switched off and takes no new stock.",
                                                   json_str(*destination, "name").value_or("That location"))));
  }
  const std::string source_name(json_str(*source, "name").value_or("the source"));
  const std::string destination_name(json_str(*destination, "name").value_or("the destination"));

  std::vector<PlannedLine> plan;
  for (const auto& line : merged_lines(t.lines)) {
    auto product = business_product(c, t.business_id, line.product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(move_product_missing_error());
    auto usable = product_batches(c, t.business_id, line.product_id);
    if (!usable) return std::unexpected(usable.error());

    PlannedLine p{line.product_id, line.quantity, json_f64(**product, "stock").value_or(0), {}};
    double available = 0;
    for (auto& b : *usable) {
      if (json_str(b, "location_id") != std::optional<std::string_view>(t.from_location_id)) continue;
      available += json_f64(b, "quantity").value_or(0);
      p.batches.push_back(std::move(b));
    }
    if (line.quantity - available > kSliver) {
      return std::unexpected(store_error(fmt::format("{} holds {} of {}, not {}.", source_name,
                                                     plain_decimal(available),
                                                     json_str(**product, "name").value_or("it"),
                                                     plain_decimal(line.quantity))));
    }
    plan.push_back(std::move(p));
  }

  const auto ctx = make_change_context(t.by_user_id, t.business_id);
  TransferMovement half;
  half.business_id = t.business_id;
  half.adjusted_by = t.by.value_or("Staff");
  if (t.reference && !is_blank(*t.reference)) half.reference = std::string(trim_ws(*t.reference));
  half.notes = t.notes;
  half.by_user_id = t.by_user_id;
  const std::string out_reason = fmt::format("To {}", destination_name);
  const std::string in_reason = fmt::format("From {}", source_name);

  std::vector<Json> out;
  for (const auto& p : plan) {
    half.product_id = p.product_id;
    half.current_stock = p.stock;
    double remaining = p.quantity;
    for (const auto& b : p.batches) {
      if (!(remaining > 0)) break;
      const double held = json_f64(b, "quantity").value_or(0);
      // A batch whose quantity does not read as a number gave nothing to what the source holds:
      // it is passed over, not emptied into a move of nothing.
      if (!(held > 0)) continue;
      const double slice = std::min(held, remaining);
      const double left = held - slice;
      const std::string source_batch(json_str(b, "id").value_or(""));
      Json patch = left <= kSliver ? Json{{"quantity", 0}, {"status", "depleted"}} : Json{{"quantity", left}};
      // Here alone, as a sale's draw is (take_from_batches): the cloud moves the source batch by the
      // outgoing half's change of it and keeps it open for what the other till gives back to it.
      if (auto r = merge_row_local(c, "cloud_product_inventory", source_batch, patch); !r) {
        return std::unexpected(r.error());
      }
      remaining -= slice;

      Json moved = Json::object();
      moved["business_id"] = t.business_id;
      moved["product_id"] = p.product_id;
      moved["location_id"] = t.to_location_id;
      moved["quantity"] = slice;
      moved["status"] = "active";
      moved["notes"] = fmt::format("Moved from {}", source_name);
      for (auto key : kCarriedKeys) {
        auto it = b.find(key);
        if (it != b.end() && !it->is_null()) moved[std::string(key)] = *it;
      }
      auto inserted = insert_row(c, ctx, "cloud_product_inventory", std::move(moved));
      if (!inserted) return std::unexpected(inserted.error());
      const std::string new_batch(json_str(*inserted, "id").value_or(""));

      auto away = record_transfer_movement_row(c, ctx, half, -slice, source_batch, std::nullopt, out_reason);
      if (!away) return std::unexpected(away.error());
      out.push_back(std::move(*away));
      auto in = record_transfer_movement_row(c, ctx, half, slice, new_batch, t.to_location_id, in_reason);
      if (!in) return std::unexpected(in.error());
      out.push_back(std::move(*in));
    }
  }
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pos
