#include "app/customers/customer_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/customers/customer_activity.hpp"
#include "core/customers/customer_queries.hpp"
#include "core/customers/customer_removal.hpp"
#include "core/json/object_text.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kCustomerRows = "cloud_customers";
constexpr std::uint64_t kActivityEntries = 500;

// A count the dispatch has checked (a whole number of 0 or more), whichever way the JSON holds it.
std::optional<std::uint64_t> count_arg(const CommandArgs& args, std::size_t index) {
  if (!args.has(index) || !args.at(index).is_number_integer()) return std::nullopt;
  return args.at(index).get<std::uint64_t>();
}

std::string text_or_empty(const CommandArgs& args, std::size_t index) {
  return optional_text_arg(args, index).value_or("");
}

}  // namespace

CommandResult cmd_customers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  CustomerListQuery q;
  q.search = optional_text_arg(args, 0);
  q.group = optional_text_arg(args, 1);
  q.tag = optional_text_arg(args, 2);
  q.kind = optional_text_arg(args, 3);
  q.limit = count_arg(args, 4);
  q.offset = count_arg(args, 5);
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return query_customers(*guard, *business, q);
  }();
  if (!rows) return command_error(rows.error().text);
  return json_array_text(*rows);
}

// One customer of the open business by id; another business's customer kept here reads as none.
CommandResult cmd_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, kCustomerRows, text_arg_at(args, 0));
  }();
  if (!row) return command_error(row.error().text);
  if (!*row || json_str(**row, "business_id") != *business) return command_ok(Json(nullptr));
  return command_ok(**row);
}

CommandResult cmd_customer_tags(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto counts = [&] {
    auto guard = read_db(*app->store);
    return count_customer_tags(*guard, *business);
  }();
  if (!counts) return command_error(counts.error().text);
  Json out = Json::array();
  for (const auto& [tag, count] : *counts) out.push_back(Json::array({tag, count}));
  return command_ok(out);
}

CommandResult cmd_save_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  Json row = args.at(0);
  if (!row.is_object()) {
    return command_error(argument_error("save_customer", "row", invalid_type(row, "a map").message).message);
  }
  auto allowed = permitted_business_id(*app, PermissionArea::Crm);
  if (!allowed) return command_error(allowed.error());
  const auto name = json_str(row, "name");
  if (!name || is_blank(*name)) return command_error("The customer needs a name.");
  // The label names the customer trimmed; the document keeps the name as it was typed.
  const std::string label = "Customer " + std::string(trim_ws(*name));
  // What the customer owes, holds and has earned is the till's and the cloud's to set, on a new
  // customer as on an edit: a page that may save customers must not open one with a wallet.
  for (const char* kept : {"outstanding_balance", "wallet_balance", "loyalty_points", "customer_rank"}) {
    row.erase(kept);
  }
  if (!row.contains("id")) {
    if (!row.contains("is_active")) row["is_active"] = true;
    row["outstanding_balance"] = 0;
    row["loyalty_points"] = 0;
    if (!row.contains("type")) row["type"] = "individual";
  }
  // An edit reaches only a customer of the open business; the save asks for a full round, which
  // pushes the change as well.
  auto saved = save_row(*app, *allowed, kCustomerRows, label, std::move(row));
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

CommandResult cmd_delete_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Crm);
  if (!business) return command_error(business.error());
  ChangeContext ctx = business_and_user(*app, *business);
  // The checks and the deletion in one transaction: no sale or payment can name the customer in
  // between.
  auto gone = in_store_transaction(*app, [&](Tx& c) {
    return customer_delete_check(c, ctx, *business, text_arg_at(args, 0));
  });
  if (!gone) return command_error(gone.error().text);
  app_wake_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_customer_duplicates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  DuplicateCandidate candidate{text_or_empty(args, 0), text_or_empty(args, 1), text_or_empty(args, 2),
                               optional_text_arg(args, 3)};
  auto found = [&] {
    auto guard = read_db(*app->store);
    return find_customer_duplicates(*guard, *business, candidate);
  }();
  if (!found) return command_error(found.error().text);
  return command_ok(Json(std::move(*found)));
}

CommandResult cmd_customer_activity(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const std::uint64_t limit = count_arg(args, 1).value_or(kActivityEntries);
  // One read transaction: the history comes from one state of the store, and writers go on.
  auto items = [&] {
    auto guard = read_db(*app->store);
    return query_customer_activity(*guard, *business, text_arg_at(args, 0), limit);
  }();
  if (!items) return command_error(items.error().text);
  return command_ok(write_activity_items(*items));
}

}  // namespace pos
