/*
 * Changes stock by hand, by count, by transfer or by batch repair, and reads back adjustments,
 * batches and the reconciliation. The three commands with an "input" record parse it with
 * stock_input, then put the permitted business and the signed-in user over what the page sent, and
 * only then write. The four writing commands end in stock_write, which runs the work in a
 * transaction, asks for a sync and shapes the answer. The two lists of one product share
 * product_rows_answer.
 */
#include "app/inventory/stock_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/inventory/stock_records.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/reconciliation.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// The "input" record of a stock command, refused with the command layer's argument sentence.
template <class Input, auto Read>
std::expected<Input, std::string> stock_input(std::string_view command, const CommandArgs& args) {
  // Read is fixed at compile time, so a command names its record type and its reader together and
  // the two must match.
  auto input = Read(args.at(0), ReadContext{});
  if (!input) return std::unexpected(argument_error(command, "input", input.error().message).message);
  return std::move(*input);
}

// A signed-in user always stands behind the change: their id replaces what the page sent; the
// page's name for them stays unless `replace_by`, else the e-mail fills a missing one.
void fill_actor(const App& app, std::optional<std::string>& by, std::optional<std::string>& by_user_id,
                bool replace_by) {
  // With no session the page's own values stay as they came.
  const auto session = current_session(app);
  if (!session) return;
  const std::string id = session_user_id(*session);
  // An empty session id clears the field rather than leaving the id the page sent.
  by_user_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
  // If the page sends by as "Till 2", a call with replace_by false keeps it and one with true puts
  // the session's e-mail there. With true, a session without an e-mail also clears the name.
  if (replace_by || !by) by = session_user_email(*session);
}

// The writing course shared by the stock commands: one transaction, then a sync round.
template <class Work>
CommandResult stock_write(const App& app, Work work) {
  auto done = in_store_transaction(app, work);
  if (!done) return command_error(done.error().text);
  // Comes after the error return, so a failed transaction asks for no sync.
  app_request_full_sync(app);
  using Value = std::decay_t<decltype(*done)>;
  // The branches must be chosen at compile time, because the work's result type differs by command
  // and each branch compiles only for its own: a list becomes an array, an optional row becomes
  // the row or null, and the rest goes to command_ok as it is.
  if constexpr (std::is_same_v<Value, std::vector<Json>>) {
    return command_ok(Json(std::move(*done)));
  } else if constexpr (std::is_same_v<Value, std::optional<Json>>) {
    return command_ok(*done ? **done : Json(nullptr));
  } else {
    return command_ok(*done);
  }
}

// The condition must use ?1 for the business and ?2 for the product, the order in which the two
// values are passed below. Only an open business is needed, not the inventory permission.
CommandResult product_rows_answer(const App& app, std::string_view table, std::string_view condition,
                                  const std::string& product_id, std::string_view order, std::uint64_t limit) {
  auto business = open_business_id(app);
  if (!business) return command_error(business.error());
  // The read guard lives only inside this lambda, so the store is released before the rows are
  // turned into the answer.
  auto rows = [&] {
    auto guard = read_db(*app.store);
    return select_rows(*guard, table, condition, {*business, product_id}, order, limit, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

}  // namespace

CommandResult cmd_adjust_stock(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = stock_input<ManualAdjustment, &read_manual_adjustment>("adjust_stock", args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  // The reader requires a businessId, yet its value is replaced here, so the change lands in the
  // business whose permission was just checked.
  input->business_id = *business;
  fill_actor(*app, input->by, input->by_user_id, false);
  // Tested after the permission, so a user without it gets that refusal first. A negative change
  // such as -3 passes.
  if (input->quantity_change == 0) return command_error("The quantity must not be zero.");
  return stock_write(*app, [&](Tx& c) { return adjust_stock_row(c, *input); });
}

CommandResult cmd_stock_adjustments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Without a second argument the 50 newest are given. Rows with no created_at come last, since
  // SQLite ranks null lowest and the order is descending.
  const std::uint64_t limit = args.has(1) ? args.at(1).get<std::uint64_t>() : 50;
  return product_rows_answer(*app, "cloud_stock_adjustments",
                             "business_id = ?1 AND json_extract(data, '$.product_id') = ?2", text_arg_at(args, 0),
                             "json_extract(data, '$.created_at') DESC", limit);
}

// Lists active batches that belong to no order and still hold something; a missing quantity counts
// as 0 and drops out. The CASE puts batches without an expiry date last, where SQLite would
// otherwise put nulls first: March, none, January comes out as January, March, none. Batches with
// the same expiry go oldest first.
CommandResult cmd_inventory_lots(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The order a decrease draws in, so the list shows which batch goes first.
  return product_rows_answer(
      *app, "cloud_product_inventory",
      "business_id = ?1 AND json_extract(data, '$.product_id') = ?2 AND json_extract(data, '$.status') = 'active' "
      "AND json_extract(data, '$.order_id') IS NULL AND coalesce(json_extract(data, '$.quantity'), 0) > 0",
      text_arg_at(args, 0),
      "CASE WHEN json_extract(data, '$.expiry_date') IS NULL THEN 1 ELSE 0 END, json_extract(data, '$.expiry_date'), "
      "json_extract(data, '$.created_at')",
      kEveryRow);
}

CommandResult cmd_apply_stock_count(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = stock_input<StockCount, &read_stock_count>("apply_stock_count", args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  input->business_id = *business;
  fill_actor(*app, input->by, input->by_user_id, false);
  // The lines of the count go in together, in a single transaction, not one transaction per line.
  return stock_write(*app, [&](Tx& c) { return apply_stock_count_row(c, *input); });
}

CommandResult cmd_transfer_stock(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = stock_input<Transfer, &read_transfer>("transfer_stock", args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  input->business_id = *business;
  // Unlike an adjustment or a count, a transfer does not keep the name the page sent while a user
  // is signed in.
  fill_actor(*app, input->by, input->by_user_id, true);
  return stock_write(*app, [&](Tx& c) { return transfer_stock_row(c, *input); });
}

CommandResult cmd_fix_stock_to_batches(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& product_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  // This name stands when there is no session or the session has no e-mail. The user id is set
  // apart from it, so a session without an e-mail still passes its id.
  std::string actor = "Reconciliation";
  std::optional<std::string> user_id;
  if (const auto session = current_session(*app)) {
    if (auto email = session_user_email(*session)) actor = *email;
    user_id = session_user_id(*session);
  }
  return stock_write(*app, [&](Tx& c) {
    return reconcile_stock_to_batches(c, *business, product_id, actor, user_id);
  });
}

CommandResult cmd_stock_reconciliation(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // A read that asks for the inventory permission, where the adjustment and batch lists ask only
  // for an open business.
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return stock_rows(*guard, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  return stock_reconciliation_text(*rows);
}

}  // namespace pos
