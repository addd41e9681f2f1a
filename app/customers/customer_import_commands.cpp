#include "app/customers/customer_import_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/customers/customer_import.hpp"
#include "app/img/picked_files.hpp"
#include "app/shell/shell.hpp"
#include "app/support/command_context.hpp"
#include "sheets/sheet_file.hpp"

namespace pos {
CommandResult cmd_pick_spreadsheet(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto picked = pick_one_file(handle.shell().dialogs(), FileFilter{"Spreadsheet", {"csv", "xlsx", "xls", "ods"}});
  if (!picked) return command_error(picked.error());
  return command_ok(*picked);
}

CommandResult cmd_read_spreadsheet(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto rows = read_sheet_path(path);
  if (!rows) return command_error(rows.error());
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_plan_customer_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto rows = read_sheet_path(path);
  if (!rows) return command_error(rows.error());
  auto plan = [&] {
    auto guard = read_db(*app->store);
    return customer_import_rows(*guard, *business, *rows);
  }();
  if (!plan) return command_error(plan.error().text);
  return command_ok(write_import_plan_answer(*plan));
}

CommandResult cmd_import_customers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  // A role that may not change customers is refused before the file is read.
  auto business = permitted_business_id(*app, PermissionArea::Crm);
  if (!business) return command_error(business.error());
  auto rows = read_sheet_path(path);
  if (!rows) return command_error(rows.error());
  // The plan is made again inside the transaction, against the customers there are now: a row
  // that has become a duplicate since it was shown (a second import) is skipped, and no other
  // writer adds a customer between the checks and the writes.
  auto written = [&]() -> StoreResult<std::size_t> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto plan = customer_import_rows(*guard, *business, *rows);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto count = import_customer_record(*tx, *business, *plan, signed_in_user_id(*app));
    if (!count) return count;
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return count;
  }();
  if (!written) return command_error(written.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(*written));
}

}  // namespace pos
