#include "app/commands/cloud_accounting_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

// POSTs the procedure with {"p_business_id": the open business} and `more`; the answer as JSON or
// the cloud error's text (a refusal keeps its status in front; for one that `writes`, "may already
// be recorded" where it may have landed). The two that write seed what is missing and book what
// is not yet booked: sent again, they add nothing twice.
Gate<Json> accounting_procedure(const App& app, std::string_view procedure, bool writes, Json more = Json::object()) {
  auto business = permitted_business_id(app, PermissionArea::Accounting);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  auto path = RestQuery::rpc(procedure).build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  more["p_business_id"] = *business;
  auto req = cloud_request(*app.cloud, "POST", *path, *token);
  // The overview only reads: a failed one is answered as a read.
  if (procedure == "zivavavede_accounting_overview_summary") req.reading();
  auto answer = send_cloud_json(req.json(more));
  if (!answer) {
    if (writes && may_have_landed(answer.error())) return std::unexpected(std::string(kCloudNotConfirmed));
    return std::unexpected(cloud_error_message(answer.error()));
  }
  return std::move(*answer);
}

Json period_end_or_null(const CommandArgs& args, std::size_t i) { return args.has(i) ? args.at(i) : Json(nullptr); }

}  // namespace

CommandResult cmd_accounting_overview(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto answer = accounting_procedure(*app, "zivavavede_accounting_overview_summary", false,
                                     Json{{"p_period_start", period_end_or_null(args, 0)},
                                          {"p_period_end", period_end_or_null(args, 1)}});
  if (!answer) return command_error(answer.error());
  return command_ok(*answer);
}

CommandResult cmd_seed_default_accounts(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto answer = accounting_procedure(*app, "seed_default_coa", true);
  if (!answer) return command_error(answer.error());
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_post_unbooked_sales(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto answer = accounting_procedure(*app, "zivavavede_accounting_backfill", true);
  if (!answer) return command_error(answer.error());
  app_request_full_sync(*app);
  return command_ok(*answer);
}

}  // namespace pos
