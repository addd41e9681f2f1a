/*
 * Lists the open business's transactions by filters, or fetches one by its id. Both commands only
 * read, and both limit what they answer to the open business: the list through its query, the
 * single lookup by a check on the row found.
 */
#include "app/sales/transactions.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/sales/transaction_list.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// An argument that was not given becomes an empty optional, which the filters below treat as no
// filter.
std::optional<std::string> text_arg(const CommandArgs& args, std::size_t i) {
  if (!args.has(i)) return std::nullopt;
  return args.at(i).get<std::string>();
}

}  // namespace

CommandResult cmd_transactions(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const auto from = text_arg(args, 0);
  const auto to = text_arg(args, 1);
  const auto search = text_arg(args, 2);
  const auto customer = text_arg(args, 3);
  TransactionQuery q;
  q.business_id = *business;
  // Each end alone: blank is open, a date stays a date, an RFC 3339 time becomes stored UTC text.
  PeriodBound start = period_bound(from, "0000");
  // The two fallbacks work by text order: "0000" sorts below and "9999" above the ordinary years
  // that stored times begin with, so an open end cuts nothing off.
  PeriodBound end = period_bound(to, "9999");
  q.from = ListBound{std::move(start.text), start.precise};
  q.to = ListBound{std::move(end.text), end.precise};
  // A search of blanks sets no pattern; otherwise it would narrow the list to texts with those
  // blanks.
  if (search && !is_blank(*search)) q.search_pattern = list_search_pattern(*search);
  if (customer && !customer->empty()) q.customer_id = *customer;
  // 500 applies when the fifth argument is absent; a number that was given is passed on as it is.
  q.limit = args.has(4) ? args.at(4).get<std::uint64_t>() : 500;
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return list_transactions(*guard, q);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_transaction(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Another business's transaction on this computer is not shown here: it reads as not found.
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const auto& id = args.at(0).get_ref<const std::string&>();
  auto row = [&] {
    auto guard = read_db(*app->store);
    // The lookup goes by id alone, so the row may belong to any business until the check below has
    // passed.
    return get_row(*guard, "cloud_transactions", id);
  }();
  if (!row) return command_error(row.error().text);
  // Gives nothing both for a missing row and for another business's row, so the page gets the same
  // null and can't tell them apart.
  auto own = own_business_row(std::move(*row), *business);
  return command_ok(own ? std::move(*own) : Json(nullptr));
}

}  // namespace pos
