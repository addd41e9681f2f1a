/*
 * Answers the commands of the web-shop order and delivery lists. The two page commands hand their
 * parsed query and a store query to paged_list_answer. The figures have no page window, so their
 * command takes the steps itself: read the query, find the business, ask the store, write the
 * object.
 */
#include "app/lists/order_lists.hpp"

#include <nlohmann/json.hpp>

#include "app/lists/list_frame.hpp"
#include "app/lists/list_queries.hpp"
#include "core/json/record_write.hpp"

namespace pos {

CommandResult cmd_orders_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The reader's result goes in as it is, error included, so there is no failure branch here.
  return paged_list_answer(*app, read_orders_query("orders_page", *args.payload),
                           [](Connection& c, std::string_view business, const OrdersQuery& q) {
                             return query_orders_page(c, business, q);
                           });
}

CommandResult cmd_order_figures(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto q = read_order_figures_query("order_figures", *args.payload);
  if (!q) return command_error(q.error());
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  // The lambda dereferences both `business` and `q`, so the two checks above must come first.
  auto figures = with_list_store(*app, [&](Connection& c) { return query_order_figures(c, *business, *q); });
  if (!figures) return command_error(figures.error().text);
  OrderedJson out = OrderedJson::object();
  out["newToday"] = figures->new_today;
  out["unpaid"] = figures->unpaid;
  // JSON cannot write NaN or infinity, so the sum takes this way and the counts do not.
  out["unpaidSum"] = ordered_finite_or_null(figures->unpaid_sum);
  out["toDeliver"] = figures->to_deliver;
  return command_ok(out);
}

CommandResult cmd_deliveries_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_deliveries_query("deliveries_page", *args.payload), query_deliveries_page);
}

}  // namespace pos
