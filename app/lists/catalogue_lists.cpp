/*
 * Answers the catalogue screens from the open business's rows. The paged command hands its query
 * and a store callback to paged_list_answer, which runs the whole sequence; the others spell that
 * sequence out themselves: business id, one query inside with_list_store, then the JSON once the
 * read has ended. An error at either step returns at once, so no half-filled answer goes out.
 */
#include "app/lists/catalogue_lists.hpp"

#include <nlohmann/json.hpp>

#include "app/lists/back_office_queries.hpp"
#include "app/lists/list_frame.hpp"
#include "core/json/record_write.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/lists/order_figures.hpp"

namespace pos {

CommandResult cmd_products_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The query is read before paged_list_answer starts, and its error is looked at first, so a bad
  // "q" is reported even when no business is open.
  return paged_list_answer(*app, read_products_query("products_page", *args.payload),
                           [](Connection& c, std::string_view business, const ProductsQuery& q) {
                             return query_products_page(c, business, q);
                           });
}

CommandResult cmd_catalogue_summary(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto summary = with_list_store(*app, [&](Connection& c) {
    // Read on the same connection as the figures, so the zone and the rows come from one read
    // transaction.
    const ListDay day = business_list_day(c, *business);
    return query_catalogue_summary(c, *business, day.today, day.zone);
  });
  if (!summary) return command_error(summary.error().text);
  OrderedJson out = OrderedJson::object();
  out["total"] = summary->total;
  out["tracking"] = summary->tracking;
  out["stockValue"] = ordered_finite_or_null(summary->stock_value);
  out["months"] = write_month_sales(summary->months);
  return command_ok(out);
}

CommandResult cmd_category_counts(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto counts = with_list_store(*app, [&](Connection& c) { return query_category_counts(c, *business); });
  if (!counts) return command_error(counts.error().text);
  // A map-backed object keeps the category ids in byte order.
  Json out = Json::object();
  // With no counts the loop adds nothing and the answer is {}, not null.
  for (const auto& [category, n] : *counts) out[category] = n;
  return command_ok(out);
}

CommandResult cmd_product_field_values(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto values = with_list_store(*app, [&](Connection& c) { return query_product_field_values(c, *business); });
  if (!values) return command_error(values.error().text);
  Json out = Json::object();
  for (const auto& [key, list] : *values) out[key] = list;
  return command_ok(out);
}

}  // namespace pos
