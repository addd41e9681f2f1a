#include "app/commands/chart_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/json/record.hpp"
#include "core/json/ordered_text.hpp"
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
  auto done = in_store_transaction(app, [&](Tx& c) { return op(c, ctx, *business); });
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  if constexpr (std::is_same_v<std::decay_t<decltype(*done)>, Json>) {
    return command_ok(*done);
  } else {
    return command_ok(Json(nullptr));
  }
}

template <class Input>
std::expected<Input, std::string> chart_input(std::string_view command, const CommandArgs& args) {
  auto input = Input::json_reader().read(args.at(0));
  if (!input) return std::unexpected(argument_error(command, "input", input.error().message).message);
  return std::move(*input);
}

}  // namespace

// Written as text straight from the lines (a year of a busy till's cash account is a few hundred
// thousand lines): the same bytes a JSON value of the record would dump to.
std::string write_account_ledger(const AccountLedger& ledger) {
  std::string out = "{";
  out.reserve(256 + ledger.lines.size() * 260 + ledger.points.size() * 48);
  put_number_member(out, "opening", ledger.opening);
  put_number_member(out, "closing", ledger.closing);
  put_number_member(out, "debits", ledger.debits);
  put_number_member(out, "credits", ledger.credits);
  put_object_list_member(out, "lines", ledger.lines, [](std::string& o, const LedgerLine& l) {
    put_text_member(o, "id", l.id);
    put_text_member(o, "entryId", l.entry_id);
    put_text_member(o, "entryNumber", l.entry_number);
    put_text_member(o, "entryDate", l.entry_date);
    put_optional_text_member(o, "description", l.description);
    put_optional_text_member(o, "reference", l.reference);
    put_optional_text_member(o, "sourceType", l.source_type);
    put_number_member(o, "debit", l.debit);
    put_number_member(o, "credit", l.credit);
    put_number_member(o, "running", l.running);
  });
  put_object_list_member(out, "points", ledger.points, [](std::string& o, const LedgerPoint& p) {
    put_text_member(o, "date", p.date);
    put_number_member(o, "balance", p.balance);
  });
  out += '}';
  return out;
}

CommandResult cmd_accounts(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool all = args.has(0) && args.at(0).get<bool>();
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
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
    return account_ledger_rows(*guard, *business, account, leading_chars(from, 10), leading_chars(to, 10));
  }();
  if (!ledger) return command_error(ledger.error().text);
  return write_account_ledger(*ledger);
}

}  // namespace pos
