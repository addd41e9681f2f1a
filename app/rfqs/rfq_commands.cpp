/*
 * Lists, reads and changes requests for quotation by calling the cloud directly, with no local
 * copy kept here. Both reads pass one access step that yields the business and token their call
 * needs. The update takes that step in two halves, with its status check between them. The first
 * failure ends a command, and its text becomes the answer.
 */
#include "app/rfqs/rfq_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/rfqs/rfq_cloud.hpp"

namespace pos {
namespace {

// The role for "invoices and quotes", then the open business, then a cloud token.
struct RfqAccess {
  std::string business_id;
  std::string token;
};

// A token, for the business whose role has passed.
Gate<RfqAccess> rfq_connection(const App& app, const GatedBusiness& business) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return RfqAccess{business, std::move(*token)};
}

// The role is checked before a token is asked for, so a refused user causes no token request.
Gate<RfqAccess> rfq_access(const App& app) {
  auto allowed = permitted_business_id(app, PermissionArea::Invoices);
  if (!allowed) return std::unexpected(allowed.error());
  return rfq_connection(app, *allowed);
}

}  // namespace

CommandResult cmd_rfqs(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = rfq_access(*app);
  if (!access) return command_error(access.error());
  auto rows = rfq_rows(*app->cloud, access->token, access->business_id);
  if (!rows) return command_error(cloud_error_message(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_rfq(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = rfq_access(*app);
  if (!access) return command_error(access.error());
  auto row = rfq_row(*app->cloud, access->token, access->business_id, text_arg_at(args, 0));
  if (!row) return command_error(cloud_error_message(row.error()));
  return command_ok(*row);
}

// Calls the role gate and rfq_connection separately, so a bad status is refused before a token is
// fetched.
CommandResult cmd_update_rfq(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::Invoices);
  if (!allowed) return command_error(allowed.error());
  const Json& patch = args.at(1);
  // Only a text status is checked here; the cloud decides on any other value.
  if (patch.is_object()) {
    // A status of "foo" that is_rfq_status rejects answers "A request cannot be foo."; null or 5
    // passes on.
    if (auto status = patch.find("status"); status != patch.end() && status->is_string()) {
      const auto& text = status->get_ref<const std::string&>();
      if (!is_rfq_status(text)) return command_error("A request cannot be " + text + ".");
    }
  }
  auto access = rfq_connection(*app, *allowed);
  if (!access) return command_error(access.error());
  const Json changes = rfq_changes(patch);
  // With nothing to change, the command succeeds without an update call, though a failed token has
  // already ended it above.
  if (changes.empty()) return command_ok(Json(nullptr));
  if (auto done = update_rfq_cloud(*app->cloud, access->token, access->business_id, text_arg_at(args, 0), changes);
      !done) {
    return command_error(cloud_error_message(done.error()));
  }
  return command_ok(Json(nullptr));
}

}  // namespace pos
