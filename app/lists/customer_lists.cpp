/*
 * Answers the customer screens from the open business's rows. Each command settles the business id
 * before it touches the store, runs its query inside with_list_store and writes the JSON after the
 * read has ended. The customer summary can work in a zone named by the caller; the page and the
 * lifetime figures take none.
 */
#include "app/lists/customer_lists.hpp"

#include <nlohmann/json.hpp>

#include "app/lists/back_office_queries.hpp"
#include "app/lists/list_frame.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/record_write.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/lists/sale_links.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// Writes an explicit null for a missing text, so the key stays in the answer instead of dropping
// out.
OrderedJson lifetime_text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

CommandResult cmd_customers_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_customers_query("customers_page", *args.payload),
                           [](Connection& c, const std::string& business, const CustomersQuery& q) {
                             return query_customers_page(c, business, q);
                           });
}

CommandResult cmd_customer_summary(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto tz = optional_text_arg(args, 0);
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto summary = with_list_store(*app, [&](Connection& c) {
    // A zone the caller names wins when it is a real one; a misspelt one falls back to the
    // business's own, which is taken as stored (an unknown one works as UTC).
    std::optional<std::string> zone;
    // An absent argument and an unknown zone name both take the else branch, so neither is an
    // error to the caller.
    if (tz && find_zone(*tz)) {
      zone = *tz;
    } else {
      zone = business_timezone(c, *business);
    }
    // The view points into zone, which must therefore stay alive and unchanged until the query
    // returns. Without a zone it is nullopt, and today is then the UTC date.
    const std::optional<std::string_view> zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
    // Today and the query get the same zone; a today worked out elsewhere could name a day that
    // zone has not reached yet.
    return query_customer_summary(c, *business, today_in_zone(zone_view), zone_view);
  });
  if (!summary) return command_error(summary.error().text);
  OrderedJson out = OrderedJson::object();
  out["total"] = summary->total;
  out["businesses"] = summary->businesses;
  out["owed"] = ordered_finite_or_null(summary->owed);
  out["owing"] = summary->owing;
  out["months"] = write_month_sales(summary->months);
  return command_ok(out);
}

CommandResult cmd_customer_lifetime(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The store callback captures this by reference, which holds because with_list_store runs the
  // callback before it returns.
  const std::string& customer_id = text_arg_at(args, 0);
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  // Only the open business's rows are read: another business's customer id answers the zeros.
  auto lifetime =
      with_list_store(*app, [&](Connection& c) { return query_customer_lifetime(c, *business, customer_id); });
  if (!lifetime) return command_error(lifetime.error().text);
  const CustomerSales& sales = lifetime->sales;
  OrderedJson out = OrderedJson::object();
  out["count"] = sales.count;
  out["spent"] = ordered_finite_or_null(sales.spent);
  out["firstAt"] = lifetime_text_or_null(sales.first_at);
  out["lastAt"] = lifetime_text_or_null(sales.last_at);
  // Adds its keys straight into out. The object keeps insertion order, so the place of this call
  // decides where they appear in the answer.
  write_recent_activity(out, sales.recent);
  out["returned"] = ordered_finite_or_null(lifetime->returned);
  out["paidOnInvoices"] = ordered_finite_or_null(lifetime->paid_on_invoices);
  out["value"] = ordered_finite_or_null(lifetime->value);
  return command_ok(out);
}

}  // namespace pos
