/*
 * Runs the chart of accounts commands on the local store. The four writes read their arguments
 * first, then pass a lambda to one shared course that checks the accounting permission, runs the
 * row function in a transaction and asks for a sync. The two reads check the same permission and
 * hold a read guard only while they fetch.
 */
#include "app/commands/chart_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/json/record.hpp"
#include "core/json/record_write.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The course of a chart write: the ledger gate, the change group of the signed-in user, one
// transaction, then a sync round so the change is pushed at once.
template <class Op>
CommandResult chart_write(const App& app, Op op) {
  auto business = permitted_business_id(app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(app), *business);
  // The op runs to its end before this call returns, which is why the commands may let their
  // lambdas capture arguments by reference.
  auto done = in_store_transaction(app, [&](Tx& c) { return op(c, ctx, *business); });
  if (!done) return command_error(done.error().text);
  // Reached only after the transaction succeeded, so a refused write asks for no sync.
  app_request_full_sync(app);
  // The op's result type settles the answer at compile time: Json goes back to the caller,
  // anything else is answered as null. An op that returns, say, a string would have it dropped
  // here.
  if constexpr (std::is_same_v<std::decay_t<decltype(*done)>, Json>) {
    return command_ok(*done);
  } else {
    return command_ok(Json(nullptr));
  }
}

// Input must offer a static json_reader(). The record is taken from the first argument, and a
// refusal names the key "input".
template <class Input>
std::expected<Input, std::string> chart_input(std::string_view command, const CommandArgs& args) {
  auto input = Input::json_reader().read(args.at(0));
  if (!input) return std::unexpected(argument_error(command, "input", input.error().message).message);
  return std::move(*input);
}

}  // namespace

CommandResult cmd_accounts(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool all = args.has(0) && args.at(0).get<bool>();
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  // The lambda ends the read guard before the rows are turned into the answer.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return list_account_rows(*guard, *business, all);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_add_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = chart_input<AccountInput>("add_account", args);
  if (!input) return command_error(input.error());
  return chart_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& business) {
    return add_account_row(c, ctx, business, *input);
  });
}

CommandResult cmd_update_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto edit = chart_input<AccountEdit>("update_account", args);
  if (!edit) return command_error(edit.error());
  return chart_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& business) {
    return update_account_row(c, ctx, business, *edit);
  });
}

CommandResult cmd_set_account_active(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const bool active = args.at(1).get<bool>();
  return chart_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& business) {
    return set_account_active_row(c, ctx, business, id, active);
  });
}

CommandResult cmd_delete_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  return chart_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& business) {
    return delete_account_row(c, ctx, business, id);
  });
}

CommandResult cmd_account_ledger(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& account = text_arg_at(args, 0);
  const std::string& from = text_arg_at(args, 1);
  const std::string& to = text_arg_at(args, 2);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto ledger = [&] {
    auto guard = read_db(*app->store);
    // Only the first ten characters of each bound count: "2024-05-01T23:59:00Z" becomes
    // "2024-05-01". The time is cut off, not converted to another zone.
    return account_ledger_text(*guard, *business, account, leading_chars(from, 10), leading_chars(to, 10));
  }();
  if (!ledger) return command_error(ledger.error().text);
  // The ledger is already finished text, so it is returned as it is, without command_ok.
  return std::move(*ledger);
}

}  // namespace pos
