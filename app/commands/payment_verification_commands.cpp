/*
 * Lists till payments awaiting confirmation and records their approval, for users with the
 * Accounting permission. The two lists read under a guard held until they return; the approval
 * writes in one transaction and then requests a sync.
 */
#include "app/commands/payment_verification_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/store/store.hpp"
#include "core/till/payment_verification.hpp"
#include "core/till/verification_groups.hpp"

namespace pos {

CommandResult cmd_payments_to_verify(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto reader = read_db(*app->store);
  auto groups = verification_groups(*reader, *business);
  if (!groups) return command_error(groups.error().text);
  return command_ok(*groups);
}

// Session and day are each optional and passed on as given, without a check here that either is
// present. The views point into the local strings, which must stay alive through the call.
CommandResult cmd_session_to_verify(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  const auto session_id = optional_text_arg(args, 0);
  const auto day = optional_text_arg(args, 1);
  auto reader = read_db(*app->store);
  auto list = session_to_verify_list(*reader, *business, session_id ? std::optional<std::string_view>(*session_id) : std::nullopt,
                                     day ? std::optional<std::string_view>(*day) : std::nullopt);
  if (!list) return command_error(list.error().text);
  return command_ok(*list);
}

// The whole list of references is read before anything is written, so one malformed item rejects
// the request with no payment approved.
CommandResult cmd_approve_payments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto items = JsonRead<std::vector<PaymentRef>>::read(args.at(0), {});
  if (!items) return command_error(argument_error("approve_payments", "items", items.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  // The approver as the kept session names them; without one the marks carry no one.
  std::optional<std::string> user_id, user_name;
  if (const auto session = current_session(*app)) {
    user_name = current_user_name(*app);
    // An empty id is left unset, so the mark carries no id rather than a blank one; the name may
    // still be present.
    if (auto id = session_user_id(*session); !id.empty()) user_id = std::move(id);
  }
  // All the items go through a single transaction, so a failure reported by the row function
  // leaves the command with an error and no sync request.
  auto approved = in_store_transaction(
      *app, [&](Tx& tx) { return approve_sale_payments(tx, *business, *items, user_id, user_name); });
  if (!approved) return command_error(approved.error().text);
  // Even with nothing changed the sync loop goes round, as the till's own "sync now" does.
  app_request_full_sync(*app);
  return command_ok(Json(*approved));
}

}  // namespace pos
