/*
 * Three separate reads for the web shop, one through an edge function and two through table
 * queries. Each hands the first error it meets straight back, and rows move into the JSON answer
 * unchanged. The event read takes a single capped page, while the payment link report pages
 * through two tables, one after the other.
 */
#include "cloud/insights/storefront_insights.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/storefront/storefront_cloud.hpp"

namespace pos {
CloudResult<Json> storefront_traffic_summary(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::uint32_t days) {
  // Out of range values are pulled in, not refused: 0 asks for 1 day and 400 for 365.
  const std::uint32_t bounded = std::clamp<std::uint32_t>(days, 1, 365);
  return read_edge_function(client, token, "retail-track-storefront-analytics",
                            Json{{"action", "summary"}, {"days", bounded}}, business_id);
}

CloudResult<Json> storefront_live_events(const CloudClient& client, std::string_view token,
                                         std::string_view business_id, std::string_view since) {
  // The time goes through the query builder, which writes "+" and ":" as %2B and %3A like every
  // other byte outside the plain set, so no text in it can add a filter.
  auto path = RestQuery::table("cloud_storefront_events")
                  .select("visitor_id,created_at")
                  .eq("business_id", business_id)
                  .gte("created_at", since)
                  .order("created_at", true)
                  .limit(1000)
                  .build();
  if (!path) return std::unexpected(path.error());
  auto rows = storefront_cloud_get(client, token, *path);
  if (!rows) return std::unexpected(rows.error());
  return Json(std::move(*rows));
}

CloudResult<Json> payment_link_report(const CloudClient& client, std::string_view token,
                                      std::string_view business_id, std::string_view since) {
  // The id settles the order of links created at the same moment. Without it two pages could order
  // such rows differently, and one could be read twice or missed.
  auto links_path = RestQuery::table("cloud_payment_links")
                        .select("id,title,description,link_type,created_at,is_active,status,invoice_id,installment_plan_id")
                        .eq("business_id", business_id)
                        .is_null("deleted_at")
                        .order("created_at")
                        .order("id")
                        .build();
  if (!links_path) return std::unexpected(links_path.error());
  auto links = cloud_get_all_pages(client, token, *links_path);
  if (!links) return std::unexpected(links.error());
  // Only payments are bounded by the time; links are not. A payment can also belong to a deleted
  // link, so its link_id may match nothing in "links".
  auto payments_path = RestQuery::table("cloud_payment_link_payments")
                           .select("id,link_id,amount,base_amount,exchange_rate,status,payment_method,paid_at,created_at")
                           .eq("business_id", business_id)
                           .gte("created_at", since)
                           .order("created_at")
                           .order("id")
                           .build();
  if (!payments_path) return std::unexpected(payments_path.error());
  auto payments = cloud_get_all_pages(client, token, *payments_path);
  if (!payments) return std::unexpected(payments.error());
  return Json{{"links", Json(std::move(*links))}, {"payments", Json(std::move(*payments))}};
}

}  // namespace pos
