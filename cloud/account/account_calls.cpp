/*
 * Builds REST requests for account and team data, sends them with the caller's token and reduces
 * each answer to the rows or member the caller wants. Paths come from the query builder as
 * results, so a path that fails to build ends the call before anything is sent. The single reads
 * go through one shared helper, while the upsert sends its own request and the team list is read
 * page by page. No state is kept between calls.
 */
#include "cloud/account/account_calls.hpp"

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/text/cleaning.hpp"

namespace pos {
namespace {

// Takes the path as a result so that callers can pass a builder's outcome straight in; its error
// comes back unchanged, with no request made. Errors from the request itself lose their status
// prefix first.
CloudResult<Json> fetch(const CloudClient& client, std::string_view token, std::string_view method,
                        const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  auto answer = send_cloud_json(cloud_request(client, method, *path, token));
  if (!answer) return std::unexpected(strip_status_prefix(answer.error()));
  return answer;
}

}  // namespace

CloudResult<std::vector<Json>> sign_in_identities(const CloudClient& client, std::string_view token) {
  auto answer = fetch(client, token, "GET", std::string("/auth/v1/user"));
  if (!answer) return std::unexpected(answer.error());
  return answer_rows(json_member(*answer, "identities"));
}

// Sends all the keys in one POST: keys "a" and "b" with value "1" become two rows that differ only
// in "key". The keys should be distinct, since Postgres refuses an upsert that touches the same
// row twice.
CloudResult<std::vector<Json>> upsert_cloud_settings(const CloudClient& client, std::string_view token,
                                                     std::string_view business_id,
                                                     const std::vector<std::string>& keys, std::string_view value) {
  auto path = RestQuery::table("cloud_settings").param("on_conflict", "business_id,key").build();
  if (!path) return std::unexpected(path.error());
  Json rows = Json::array();
  for (const auto& key : keys) {
    rows.push_back(Json{{"business_id", std::string(business_id)}, {"key", key}, {"value", std::string(value)}});
  }
  auto req = cloud_request(client, "POST", *path, token);
  // merge-duplicates turns a clash on the on_conflict columns into an update, and
  // return=representation makes the service answer with the stored rows, which are read below.
  req.header("Prefer", "resolution=merge-duplicates,return=representation").json(rows);
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(strip_status_prefix(answer.error()));
  return answer_rows(*answer);
}

CloudResult<Json> team_members(const CloudClient& client, std::string_view token, std::string_view business_id) {
  // Paged past the service's row cap; the id keeps members who joined in the same instant in one order.
  auto path = RestQuery::table("business_members")
                  .select("id,user_id,role,created_at,profiles(email,full_name)")
                  .eq("business_id", business_id)
                  .order("created_at")
                  .order("id")
                  .build();
  if (!path) return std::unexpected(path.error());
  auto rows = cloud_get_all_pages(client, token, *path);
  if (!rows) return std::unexpected(rows.error());
  // The vector becomes a JSON array, so a business without members gives [] and not null.
  return Json(std::move(*rows));
}

CloudResult<Json> import_shipment_orders(const CloudClient& client, std::string_view token,
                                         std::string_view purchase_order_id,
                                         std::optional<std::string_view> business_id) {
  auto query = RestQuery::table("import_shipment_orders");
  query.eq("purchase_order_id", safe_path_segment(purchase_order_id));
  if (business_id) query.eq("business_id", safe_path_segment(*business_id));
  auto answer = fetch(client, token, "GET",
                      query.select("import_shipments(id,reference,status,eta,mode,vessel,container_numbers)")
                          .build());
  if (!answer) return std::unexpected(answer.error());
  // No matching row means no shipment, so index 0 is read only once a row is there. Further rows
  // are ignored.
  if (!answer->is_array() || answer->empty()) return Json(nullptr);
  return json_member((*answer)[0], "import_shipments");
}

}  // namespace pos
