/*
 * Answers the sales report commands from the local store. Each command checks the Analytics
 * permission, reads under a guard that lives only inside a lambda, and turns the rows into its
 * answer once that guard is gone. The commands that go through period_report differ only in the
 * query and the writer they hand it. cmd_sales_report and cmd_product_buyers repeat the same steps
 * themselves, because they choose their readers or arguments differently and return finished text.
 */
#include "app/commands/sales_report_commands.hpp"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"
#include "reports/product_buyers.hpp"

namespace pos {
namespace {

// The gate, the bounds, then one query on a reader (a long read: a period's history); the answer is
// written after the read ends.
template <class Query, class Write>
CommandResult period_report(const std::shared_ptr<App>& app, const CommandArgs& args, Query query, Write write) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  const DateRangeBounds bounds = date_range_bounds(optional_text_arg(args, 0), optional_text_arg(args, 1));
  const ReportBoundsArgs period{bounds.start, bounds.end, bounds.precise};
  // The guard is a local of this lambda, so the reader is given back when the lambda returns. The
  // result must therefore own everything `write` will read from it.
  auto result = [&] {
    auto guard = read_db_long(*app->store);
    return query(*guard, *business, period);
  }();
  if (!result) return command_error(result.error().text);
  return command_ok(write(*result));
}

}  // namespace

CommandResult cmd_sales_report(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto report = [&] {
    // The products' categories beside the sales when two readers are free at once.
    if (auto pair = read_db_pair(*app->store)) {
      // Both connections stay held until the rows are gathered, since `pair` lives to the end of
      // this return.
      return kept_sales_report(*pair->first, *pair->second, *business, text_arg_at(args, 0), text_arg_at(args, 1));
    }
    // No pair was to be had, so the overload for a single connection does the whole read.
    auto guard = read_db_long(*app->store);
    return kept_sales_report(*guard, *business, text_arg_at(args, 0), text_arg_at(args, 1));
  }();
  if (!report) return command_error(report.error().text);
  // A year's answer is hundreds of megabytes: its list of sales is written as text from the kept
  // rows, once the read has ended.
  return sales_report_text(*report);
}

CommandResult cmd_top_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A missing or null third argument means 10: a call with two dates gives 10, and a third
  // argument of 25 gives 25.
  const std::uint64_t limit = args.has(2) && !args.at(2).is_null() ? args.at(2).get<std::uint64_t>() : 10;
  return period_report(
      app, args,
      [limit](Connection& c, const std::string& business, const ReportBoundsArgs& period) {
        // The limit rides along in the capture, because period_report calls every query with just
        // the connection, the business and the period.
        return query_top_products(c, business, period, limit);
      },
      write_top_products);
}

CommandResult cmd_payments_by_method(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return period_report(app, args, payments_by_method_rows, write_method_totals_list);
}

CommandResult cmd_takings_by_channel(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return period_report(app, args, query_takings_by_channel, write_channel_takings);
}

CommandResult cmd_sales_by_day(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return period_report(app, args, query_sales_by_day, write_day_sales);
}

CommandResult cmd_sales_summary(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return period_report(app, args, query_sales_summary, write_sales_summary);
}

CommandResult cmd_sales_margin(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return period_report(app, args, query_sales_margin, write_sales_margin);
}

// Does not use period_report, which would take the first two arguments as the ends of a period;
// here the first one goes to the query as it is.
CommandResult cmd_product_buyers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto history = [&] {
    auto guard = read_db_long(*app->store);
    return product_sales_history(*guard, *business, text_arg_at(args, 0), 10);
  }();
  if (!history) return command_error(history.error().text);
  return product_sales_history_text(*history);
}

}  // namespace pos
