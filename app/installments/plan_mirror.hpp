#pragma once
// The instalment plans' traffic with the cloud that every plan command shares: the plan of the
// open business as the local store holds it, the business's instalment settings, a change of the
// plan's cloud row, and the refresh that copies one plan with its six child tables back into the
// local store in one transaction.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/documents/plan_detail.hpp"

namespace pos {

inline constexpr std::string_view kPlanNotHere = "That plan is not here.";

// The plan with its parts as of today (UTC) when the open business has it here; none otherwise.
Gate<std::optional<PlanDetail>> local_plan_of(const App& app, std::string_view business_id, std::string_view plan_id);

// The same for a command that needs the plan: "That plan is not here." without it.
Gate<PlanDetail> local_installment_plan(const App& app, std::string_view business_id, std::string_view plan_id);

// The business's settings object, or null when it has none (or the first row has no `settings`).
Gate<Json> fetch_installment_settings(const App& app, std::string_view token, std::string_view business_id);

// Sends `changes` to the plan's cloud row.
Gate<void> patch_installment_plan(const App& app, std::string_view token, std::string_view plan_id,
                                  const Json& changes);

// Reads the plan (of `business_id` only) and its child rows from the cloud, then, in one store
// transaction, writes them into the mirror tables and removes the plan's local rows the cloud no
// longer has; a row with an unpushed change keeps its local data. No plan answer removes the
// local plan row. Any failure leaves the local store as it was.
Gate<void> refresh_local_installment_plan(const App& app, std::string_view token, std::string_view business_id,
                                          std::string_view plan_id);

// After the cloud has recorded a change, a failed refresh must not read as a failed change (a
// retry would record the money twice): the refresh's failure is logged and a full sync round
// asked for, so the local store catches up.
void refresh_after_recorded(const App& app, std::string_view token, std::string_view business_id,
                            std::string_view plan_id, std::string_view what);

}  // namespace pos
