#include "core/purchasing/import_readiness.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

constexpr std::array<std::string_view, 9> kImportStages = {"draft",   "ordered", "deposit_paid", "in_production", "shipped",
                                                           "arrived", "cleared", "received",     "delivered"};

// The date column a move to `target` stamps once.
std::optional<std::string_view> stage_date_key(std::string_view target) {
  if (target == "shipped") return "departed_on";
  if (target == "arrived") return "arrived_on";
  if (target == "cleared") return "cleared_on";
  return std::nullopt;
}

}  // namespace

std::optional<int> import_stage_rank(std::string_view stage) {
  const auto it = std::find(kImportStages.begin(), kImportStages.end(), stage);
  if (it == kImportStages.end()) return std::nullopt;
  return static_cast<int>(it - kImportStages.begin());
}

StoreResult<ImportReadiness> po_import_readiness(std::string_view target, std::span<const PurchaseOrderBrief> orders) {
  if (target != "cancelled" && !import_stage_rank(target)) {
    return std::unexpected(store_error(std::string(target) + " is not a stage of an import."));
  }
  std::vector<const PurchaseOrderBrief*> live;
  for (const auto& o : orders) {
    if (o.status != "cancelled") live.push_back(&o);
  }
  ImportReadiness out;
  if (target == "draft") {
    const bool any_unsent = std::any_of(live.begin(), live.end(), [](const PurchaseOrderBrief* o) {
      return o->status == "draft" || o->status == "enquiry" || o->status == "approved" || o->status == "pending_approval";
    });
    if (!live.empty() && !any_unsent) {
      return std::unexpected(store_error("Its orders have gone to the supplier, so it is not a draft any more."));
    }
    return out;
  }
  if (target == "cancelled") return out;
  std::string problems;
  for (const auto* o : live) {
    std::string_view reason;
    if (o->status == "draft" || o->status == "approved") {
      if (!o->has_supplier) {
        reason = "has no supplier";
      } else if (!o->has_items) {
        reason = "has no lines";
      } else {
        out.orders_to_send.push_back(o->id);
      }
    } else if (o->status == "pending_approval") {
      reason = "is waiting for approval";
    } else if (o->status == "enquiry") {
      reason = "is still a price request";
    }
    if (reason.empty()) continue;
    if (!problems.empty()) problems += "; ";
    problems += o->order_number + " " + std::string(reason);
  }
  if (!problems.empty()) return std::unexpected(store_error(problems + ". Sort that out on the order first."));
  if (target == "shipped" || target == "arrived" || target == "cleared") {
    for (const auto* o : live) {
      const bool sending =
          std::find(out.orders_to_send.begin(), out.orders_to_send.end(), o->id) != out.orders_to_send.end();
      if (o->status == "sent" || sending) out.orders_to_transit.push_back(o->id);
    }
  }
  return out;
}

Json stage_status_dates(const Json& dates, std::string_view target, std::string_view today) {
  Json out = dates.is_object() ? dates : Json::object();
  const std::string day(today);
  if (target == "cancelled") {
    if (!out.contains("cancelled")) out["cancelled"] = day;
    return out;
  }
  out.erase("cancelled");
  const int reached = import_stage_rank(target).value_or(0);
  for (int rank = 0; rank < static_cast<int>(kImportStages.size()); ++rank) {
    const std::string stage(kImportStages[static_cast<std::size_t>(rank)]);
    if (rank > reached) {
      out.erase(stage);
    } else if (!out.contains(stage) && (stage != "draft" || target == "draft")) {
      out[stage] = day;
    }
  }
  if (!out.contains(std::string(target))) out[std::string(target)] = day;
  return out;
}

Json import_stage_dates(const Json& shipment, std::string_view target, std::string_view today) {
  const Json* dates = nullptr;
  if (shipment.is_object()) {
    if (auto it = shipment.find("status_dates"); it != shipment.end() && it->is_object()) dates = &*it;
  }
  Json patch = Json::object();
  patch["status"] = std::string(target);
  patch["status_dates"] = stage_status_dates(dates ? *dates : Json(nullptr), target, today);
  if (auto key = stage_date_key(target)) {
    bool recorded = false;
    if (shipment.is_object() && !shipment.empty()) {
      auto it = shipment.find(std::string(*key));
      recorded = it != shipment.end() && !it->is_null();
    }
    if (!recorded) patch[std::string(*key)] = std::string(today);
  }
  return patch;
}

}  // namespace pos
