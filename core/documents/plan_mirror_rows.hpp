#pragma once
// The store's side of an instalment plan's refresh: the plan's cloud row and its six child tables
// as the cloud answered them, written into the mirror tables in the caller's transaction.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kInstallmentPlansTable = "cloud_installment_plans";
// The child tables in the order they are fetched and written.
inline constexpr std::array<std::string_view, 6> kInstallmentPlanChildTables = {
    "cloud_installment_plan_items",  "cloud_installment_schedules", "cloud_installment_bills",
    "cloud_installment_allocations", "cloud_installment_guarantors", "cloud_installment_reminders"};

// Writes the plan (the first object of `plan`; none removes the local plan row) and each child
// table's rows, then removes the plan's local child rows the cloud no longer has; a row with an
// unpushed change keeps its local data.
StoreResult<void> mirror_plan_rows(Tx& tx, std::string_view plan_id, const Json& plan,
                                   const std::array<Json, 6>& children);

}  // namespace pos
