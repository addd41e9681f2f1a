#pragma once
// The instalment plans' traffic with the cloud that every plan command shares: the plan of the
// open business as the local store holds it, the business's instalment settings, a change of the
// plan's cloud row, and the refresh that copies one plan with its six child tables back into the
// local store in one transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/documents/plan_detail.hpp"

namespace pos {

inline constexpr std::string_view kPlanNotHere = "That plan is not here.";

inline constexpr std::string_view kPlanAgreementSigned =
    "Somebody has signed this agreement. Withdraw the signing to change it.";

// What a change of a plan may do once somebody has signed its agreement: one of its terms, figures
// or signers is refused, so they stay as they were signed; one of a signer's details goes, the
// signed copy staying as it was signed.
enum class OnceSigned { refuse, allow };

// Run before any change of what the plan's agreement shows. While nobody has signed its active
// whole-agreement link, every active link of the plan is withdrawn first: their copy for signing
// shows the plan before the change, and only the plan as it stands may be signed (the next
// start_plan_signing draws it on a new link). Withdrawn before the change is written, so no
// signature can land on the old copy after it; a change that then fails leaves the plan as it was,
// unlinked. Once somebody has signed, kPlanAgreementSigned with OnceSigned::refuse. The cloud's
// sentence when the link or its signatures cannot be read or the withdrawal fails.
Gate<void> withdraw_unsigned_plan_agreement(const App& app, std::string_view token, std::string_view business_id,
                                            std::string_view plan_id, OnceSigned once_signed);

// The plan with its parts as of today (UTC) when the open business has it here; none otherwise.
Gate<std::optional<PlanDetail>> local_plan_of(const App& app, std::string_view business_id, std::string_view plan_id);

// The same for a command that needs the plan: "That plan is not here." without it.
Gate<PlanDetail> local_installment_plan(const App& app, std::string_view business_id, std::string_view plan_id);

// The business's settings object, or null when it has none (or the first row has no `settings`).
Gate<Json> fetch_installment_settings(const App& app, std::string_view token, std::string_view business_id);

// Sends `changes` to the plan's cloud row.
Gate<void> patch_installment_plan(const App& app, std::string_view token, std::string_view plan_id,
                                  const Json& changes);

// Sends `changes` to one guarantor row of the plan (both ids must match).
Gate<void> patch_plan_guarantor(const App& app, std::string_view token, std::string_view plan_id,
                                std::string_view guarantor_id, const Json& changes);

// The plan's newest information request (by `created_at`), or null when it has none.
Gate<Json> fetch_plan_info_requests(const App& app, std::string_view token, std::string_view plan_id);

// The request with `url` ("{web app}/info/{slug}") when it is an object with a text `slug`;
// anything else as it is.
Json plan_info_request_url(Json request);

// Whether `address` (a public file address, or a bare storage path) names a file in the plan's own
// folder "installments/{business}/{plan}/...": an http(s) address's path, or the path itself, with
// no escapes, query or fragment, passing the private-files path rule.
bool plan_file_address(std::string_view business_id, std::string_view plan_id, std::string_view address);

// Queues one "release_files" job for the non-empty `urls` in the plan's own folder
// (plan_file_address; any other is logged and kept), waiting on the plan row's unpushed changes,
// and asks for a sync round. Nothing queued for no such address; never fails its caller.
void release_plan_file(const App& app, std::string_view business_id, std::string_view plan_id,
                       const std::vector<std::string>& urls);

// The open business (after the "installments" permission) and its plan as the local store holds
// it, in that order of checks: every plan command works only on a plan that is here.
struct PlanCall {
  std::string business_id;
  PlanDetail plan;
};
Gate<PlanCall> plan_of_open_business(const App& app, std::string_view plan_id);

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
