/*
 * Answers the sales screens' commands: the page of sales, the monthly series and the context of
 * one sale. The page command leaves its steps to paged_list_answer; the other two find the
 * business first, run their query inside with_list_store and turn a failure of either step into a
 * command error. The helpers at the top write the nested objects of the context answer.
 */
#include "app/lists/sales_lists.hpp"

#include <nlohmann/json.hpp>

#include "app/lists/list_frame.hpp"
#include "app/lists/list_queries.hpp"
#include "core/json/record_write.hpp"
#include "core/lists/sale_links.hpp"

namespace pos {
namespace {

OrderedJson stock_move_json(const StockMove& move) {
  // Null stands for two cases here: no value at all, and a value that is not finite. With `before`
  // absent and `after` 4, "before" is null and "after" is 4, so both keys are present either way.
  const auto number = [](const std::optional<double>& v) {
    return v ? ordered_finite_or_null(*v) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["productId"] = move.product_id;
  out["before"] = number(move.before);
  out["after"] = number(move.after);
  out["change"] = ordered_finite_or_null(move.change);
  return out;
}

OrderedJson customer_glance_json(const CustomerSales& sales) {
  // An absent date is written as null and its key stays, so the reader can tell it from a misspelt
  // one.
  const auto text = [](const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  OrderedJson out = OrderedJson::object();
  out["count"] = sales.count;
  out["spent"] = ordered_finite_or_null(sales.spent);
  out["firstAt"] = text(sales.first_at);
  out["lastAt"] = text(sales.last_at);
  // Adds to the object begun above, beside the four members already there.
  write_recent_activity(out, sales.recent);
  return out;
}

}  // namespace

CommandResult cmd_transactions_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_sales_query("transactions_page", *args.payload), query_transactions_page);
}

CommandResult cmd_sales_months(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // An absent source is passed on as absent; choosing what that means is left to the query.
  const auto source = optional_text_arg(args, 0);
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto months = with_list_store(*app, [&](Connection& c) {
    // Day and zone come from one call, so the series is not cut with the day of one zone and the
    // offsets of another.
    const ListDay day = business_list_day(c, *business);
    return query_sales_months(c, *business, source, day.today, day.zone);
  });
  if (!months) return command_error(months.error().text);
  return command_ok(write_month_sales(*months));
}

CommandResult cmd_sale_context(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind = text_arg_at(args, 0);
  const std::string& id = text_arg_at(args, 1);
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto context = with_list_store(*app, [&](Connection& c) { return sale_context_links(c, *business, kind, id); });
  if (!context) return command_error(context.error().text);
  OrderedJson out = OrderedJson::object();
  // Begun as an array, so a sale with no stock moves answers [] and not null.
  OrderedJson moves = OrderedJson::array();
  for (const auto& move : context->moves) moves.push_back(stock_move_json(move));
  out["moves"] = std::move(moves);
  out["purchaseOrders"] = write_purchase_order_links(context->purchase_orders);
  // A sale without a customer gives null under the same key.
  out["customer"] = context->customer ? customer_glance_json(*context->customer) : OrderedJson(nullptr);
  return command_ok(out);
}

}  // namespace pos
