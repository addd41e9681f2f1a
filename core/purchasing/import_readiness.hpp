#pragma once
// An import shipment's stage move as its purchase orders allow it: which orders go to the supplier
// and which are on their way, and the status and dates to write on the shipment. Pure: no store,
// no network.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"

namespace pos {

// "draft" 0 ... "delivered" 8; none for any other text ("cancelled" included).
std::optional<int> import_stage_rank(std::string_view stage);

struct ImportReadiness {
  std::vector<std::string> orders_to_send;
  std::vector<std::string> orders_to_transit;
  bool operator==(const ImportReadiness&) const = default;
};

// May the import go to `target` with these orders, and which move with it. The refusal is a
// sentence for the user; cancelled orders take no part.
StoreResult<ImportReadiness> po_import_readiness(std::string_view target, std::span<const PurchaseOrderBrief> orders);

// The shipment's `status_dates` after a move to `target` on `today` (`dates` null or no object:
// none kept).
Json stage_status_dates(const Json& dates, std::string_view target, std::string_view today);

// The patch of the shipment for a move to `target`: status, status_dates, and the departure,
// arrival or clearance date when the target has one and the shipment has none yet.
Json import_stage_dates(const Json& shipment, std::string_view target, std::string_view today);

}  // namespace pos
