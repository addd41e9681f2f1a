/*
 * Connects the cloud's copy of an instalment plan with the one in the local store. A command
 * starts at the permission gate, which yields the open business and the plan as held locally, then
 * changes the plan in the cloud. The patch functions leave the local rows as they were, so a
 * refresh has to follow before local reads show the change. That refresh fetches the plan row and
 * its child rows first and then writes them in one store transaction. Helpers beside this path
 * read settings and information requests straight from the cloud and queue the removal of files a
 * plan no longer uses.
 */
#include "app/installments/plan_mirror.hpp"

#include <array>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/store_transaction.hpp"
#include "core/documents/plan_mirror_rows.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/row_writes.hpp"
#include "cloud/business/web_app.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kPlanMirrorLog = "radidev_pos::installments";

}  // namespace

// Has three outcomes: an error when the store read fails, an empty optional when the load finds no
// plan, and the plan itself. The day handed to the loader is today in the business's own time
// zone, so what depends on the date follows the shop's calendar and not the device's.
Gate<std::optional<PlanDetail>> local_plan_of(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto reader = read_db(*app.store);
  auto loaded = load_plan_detail(*reader, business_id, plan_id, today_in_business_zone(*reader, business_id));
  if (!loaded) return std::unexpected(loaded.error().text);
  return std::move(*loaded);
}

// Turns the empty result into the kPlanNotHere error, for callers that can't go on without a plan.
// The first dereference opens the Gate, the second the optional.
Gate<PlanDetail> local_installment_plan(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto loaded = local_plan_of(app, business_id, plan_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(std::string(kPlanNotHere));
  return std::move(**loaded);
}

// The permission check comes first, so a refused user gets that refusal and no plan is read. The
// business id comes from the check and not from the caller, and it is returned with the plan so
// that later calls use the same pair.
Gate<PlanCall> plan_of_open_business(const App& app, std::string_view plan_id) {
  auto business = permitted_business_id(app, PermissionArea::Installments);
  if (!business) return std::unexpected(business.error());
  auto local = local_installment_plan(app, *business, plan_id);
  if (!local) return std::unexpected(local.error());
  return PlanCall{std::move(*business), std::move(*local)};
}

// A null result means there are no saved settings, which is different from a failed call. For
// example, [{"settings":{"a":1}}] gives {"a":1}, while [] gives null.
Gate<Json> fetch_installment_settings(const App& app, std::string_view token, std::string_view business_id) {
  auto answer = send_cloud_call(
      app, "GET", RestQuery::table("cloud_installment_settings").select("settings").eq("business_id", business_id).build(),
      token, Json(nullptr));
  if (!answer) return answer;
  if (answer->is_array() && !answer->empty() && (*answer)[0].is_object() && (*answer)[0].contains("settings")) {
    return (*answer)[0]["settings"];
  }
  return Json(nullptr);
}

// Only the cloud row changes here. The answer's body is dropped, so the new values reach the local
// store through a later refresh.
Gate<void> patch_installment_plan(const App& app, std::string_view token, std::string_view plan_id,
                                  const Json& changes) {
  auto answer = send_cloud_call(app, "PATCH", RestQuery::table(kInstallmentPlansTable).eq("id", plan_id).build(), token, changes);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// Filtering on both ids means that a guarantor id belonging to another plan matches no row.
Gate<void> patch_plan_guarantor(const App& app, std::string_view token, std::string_view plan_id,
                                std::string_view guarantor_id, const Json& changes) {
  auto answer = send_cloud_call(
      app, "PATCH", RestQuery::table("cloud_installment_guarantors").eq("id", guarantor_id).eq("plan_id", plan_id).build(),
      token, changes);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// Gives one request at most, picked by its creation time, or null when the plan has none.
Gate<Json> fetch_plan_info_requests(const App& app, std::string_view token, std::string_view plan_id) {
  auto answer = send_cloud_call(app, "GET",
                                RestQuery::table("cloud_installment_info_requests")
                                    .eq("plan_id", plan_id)
                                    .select("id,slug,status,expires_at,submitted_at,min_guarantors,created_at")
                                    .order("created_at", true)
                                    .limit(1)
                                    .build(),
                                token, Json(nullptr));
  if (!answer) return answer;
  if (answer->is_array() && !answer->empty()) return (*answer)[0];
  return Json(nullptr);
}

// Passes null or any other non-object through unchanged, so the result of fetch_plan_info_requests
// can be handed over without a check. A slug "ab12" adds a url ending in "/info/ab12".
Json plan_info_request_url(Json request) {
  if (!request.is_object()) return request;
  const auto slug = request.find("slug");
  if (slug == request.end() || !slug->is_string()) return request;
  request["url"] = web_app_base() + "/info/" + slug->get<std::string>();
  return request;
}

bool plan_file_address(std::string_view business_id, std::string_view plan_id, std::string_view address) {
  if (business_id.empty() || plan_id.empty()) return false;
  std::string_view path = address;
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    const std::string_view name = path.substr(0, scheme);
    if (name != "https" && name != "http") return false;
    // The search starts past the three characters of "://", so it finds the slash that ends the
    // host.
    const auto host_end = path.find('/', scheme + 3);
    if (host_end == std::string_view::npos) return false;
    path = path.substr(host_end + 1);
  }
  // Escapes, queries and fragments could name another file to the cleanup than the one read here.
  if (path.find_first_of("%?#") != std::string_view::npos) return false;
  // The closing slash keeps plan "p1" from matching files of plan "p10". The size test below
  // refuses the bare folder, which names no file.
  const std::string folder = "installments/" + std::string(business_id) + "/" + std::string(plan_id) + "/";
  return path.size() > folder.size() && path.starts_with(folder) && valid_private_path(path);
}

// Queues one job for all the addresses that pass the folder check. Empty addresses are dropped
// silently, foreign ones are counted and logged, and when none remain neither a job nor a sync is
// requested.
void release_plan_file(const App& app, std::string_view business_id, std::string_view plan_id,
                       const std::vector<std::string>& urls) {
  Json kept = Json::array();
  std::size_t skipped = 0;
  for (const auto& url : urls) {
    if (url.empty()) continue;
    // A slot may hold an address this plan never uploaded (another business's file, the shop's
    // logo): letting go of it would delete what others still show.
    if (!plan_file_address(business_id, plan_id, url)) {
      ++skipped;
      continue;
    }
    kept.push_back(url);
  }
  if (skipped > 0) {
    log_warn(kPlanMirrorLog, "{} address(es) outside plan {}'s folder kept, not let go of", skipped, plan_id);
  }
  if (kept.empty()) return;
  {
    // The inner block ends the lock's life before the sync is requested below.
    auto guard = lock_db(*app.store);
    const Json payload = {{"businessId", std::string(business_id)}, {"urls", std::move(kept)}};
    // Best effort: the change it follows is already in the cloud; a file left over costs only space.
    auto queued = enqueue_job(*guard, std::string(business_id), "release_files", payload,
                              {{std::string(kInstallmentPlansTable), std::string(plan_id)}},
                              std::string_view("Let go of a plan's old file"));
    if (!queued) log_warn(kPlanMirrorLog, "the release of plan {}'s old files was not queued: {}", plan_id, queued.error().text);
  }
  app_request_full_sync(app);
}

Gate<void> refresh_local_installment_plan(const App& app, std::string_view token, std::string_view business_id,
                                          std::string_view plan_id) {
  // Every answer is in hand before the store is touched, so the lock never waits on the network.
  auto plan = send_cloud_call(
      app, "GET", RestQuery::table(kInstallmentPlansTable).select("*").eq("id", plan_id).eq("business_id", business_id).build(),
      token, Json(nullptr));
  if (!plan) return std::unexpected(plan.error());
  // Each child table is read whole, past the cloud's row cap: the mirror removes the local rows
  // an answer lacks, so a short read would lose schedule rows of a long plan.
  std::array<Json, 6> children;
  // Slot i holds the rows of child table i, and the mirror receives the array in that order. A
  // further child table needs a larger array as well as a new name in the list.
  for (std::size_t i = 0; i < kInstallmentPlanChildTables.size(); ++i) {
    auto rows = cloud_all_rows(app, token, RestQuery::table(kInstallmentPlanChildTables[i]).select("*").eq("plan_id", plan_id).build());
    if (!rows) return std::unexpected(rows.error());
    children[i] = Json(std::move(*rows));
  }
  // The plan's answer goes to the mirror as it came, without a check here for an empty list.
  auto mirrored = in_store_transaction(app, [&](Tx& tx) { return mirror_plan_rows(tx, plan_id, *plan, children); });
  if (!mirrored) return std::unexpected(mirrored.error().text);
  return {};
}

// Returns nothing because the change already stands in the cloud: passing on a failed refresh as
// an error could lead to the same payment being entered twice. A full sync is requested instead to
// bring the rows later.
void refresh_after_recorded(const App& app, std::string_view token, std::string_view business_id,
                            std::string_view plan_id, std::string_view what) {
  auto refreshed = refresh_local_installment_plan(app, token, business_id, plan_id);
  if (refreshed) return;
  log_warn(kPlanMirrorLog, "{} recorded on plan {}, but its rows could not be brought here: {}", what, plan_id,
           refreshed.error());
  app_request_full_sync(app);
}

}  // namespace pos
