/*
 * Answers the purchasing screens' list commands. The three page commands differ in their query
 * reader and in whether the store query needs a day: purchase orders and supplier bills are given
 * one worked out on the server side, suppliers none. The figures command takes its day from the
 * caller instead and builds its answer field by field.
 */
#include "app/lists/purchasing_lists.hpp"

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "app/lists/back_office_queries.hpp"
#include "app/lists/list_frame.hpp"
#include "core/json/record_write.hpp"
#include "core/time/zones.hpp"

namespace pos {

// The overdue tabs go by the UTC date, not the business's own.
CommandResult cmd_purchase_orders_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_purchase_orders_query("purchase_orders_page", *args.payload),
                           [](Connection& c, const std::string& business, const PurchaseOrdersQuery& q) {
                             // The day comes from today_in_business_zone, asked over the same
                             // connection as the page itself, and not from the query the front end
                             // sent.
                             return query_purchase_orders_page(c, business, today_in_business_zone(c, business), q);
                           });
}

CommandResult cmd_supplier_bills_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_bills_query("supplier_bills_page", *args.payload),
                           [](Connection& c, const std::string& business, const BillsQuery& q) {
                             // As with purchase orders, the day is worked out here, so a client's
                             // clock has no say in the bills' page.
                             return query_supplier_bills_page(c, business, today_in_business_zone(c, business), q);
                           });
}

CommandResult cmd_suppliers_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_suppliers_query("suppliers_page", *args.payload),
                           [](Connection& c, const std::string& business, const SuppliersQuery& q) {
                             // No day is passed: this query depends on the business and the
                             // filters alone.
                             return query_suppliers_page(c, business, q);
                           });
}

// "today" is the caller's own date, handed on as given: the store query reads it and refuses a
// text that is no "%Y-%m-%d" day with the date reader's sentence.
CommandResult cmd_purchasing_figures(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& today = text_arg_at(args, 0);
  auto business = list_business_id(*app);
  // This error is already a plain text, while the store's error below is a record whose `text` is
  // handed on.
  if (!business) return command_error(business.error());
  auto figures = with_list_store(*app, [&](Connection& c) { return query_purchasing_figures(c, *business, today); });
  if (!figures) return command_error(figures.error().text);
  OrderedJson out = OrderedJson::object();
  out["openOrders"] = figures->open_orders;
  out["liveCount"] = figures->live_count;
  // Amounts go through the finite check because JSON has no NaN or infinity; the counts beside
  // them are written directly.
  out["liveValue"] = ordered_finite_or_null(figures->live_value);
  out["awaitingCount"] = figures->awaiting_count;
  out["awaitingValue"] = ordered_finite_or_null(figures->awaiting_value);
  out["owed"] = ordered_finite_or_null(figures->owed);
  out["owingCount"] = figures->owing_count;
  out["overdue"] = ordered_finite_or_null(figures->overdue);
  out["overdueCount"] = figures->overdue_count;
  out["dueSoon"] = ordered_finite_or_null(figures->due_soon);
  out["dueSoonCount"] = figures->due_soon_count;
  return command_ok(out);
}

}  // namespace pos
