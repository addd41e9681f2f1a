/*
 * Reads and changes one business's rows of cloud_rfqs through the REST query builder. Each request
 * filters on business_id, and a path that fails to build is returned as an error before anything
 * is sent. The list goes through the shared paging, while the single read and the change send one
 * request each. The status test and the picking of changeable members are separate helpers that
 * the update does not call itself.
 */
#include "cloud/rfqs/rfq_cloud.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 4> kRfqStatuses = {"new", "in_progress", "quoted", "closed"};
constexpr std::array<std::string_view, 3> kRfqChangeable = {"status", "internal_notes", "customer_id"};

// "quote:" names the embedded cloud_invoices row in the answer, and the part after "!" picks the
// foreign key to follow. The id must stay in the list because the paging reads by it.
constexpr std::string_view kRfqListColumns =
    "id,status,mode,product_id,product_name,quantity,unit_price,currency,items,customer_name,customer_phone,"
    "customer_email,quote_id,created_at,quote:cloud_invoices!cloud_rfqs_quote_id_fkey(invoice_number)";
constexpr std::string_view kRfqColumns =
    "id,status,mode,product_id,product_name,quantity,unit_price,currency,items,customer_id,customer_name,"
    "customer_phone,customer_email,customer_tin,customer_address,customer_address_data,message,internal_notes,"
    "emails_sent,quote_id,created_at,updated_at,quote:cloud_invoices!cloud_rfqs_quote_id_fkey(id,invoice_number,"
    "status,total,currency,issue_date,valid_until,customer_email,email_sent_at,sent_at)";

}  // namespace

bool is_rfq_status(std::string_view status) {
  return std::find(kRfqStatuses.begin(), kRfqStatuses.end(), status) != kRfqStatuses.end();
}

CloudResult<std::vector<Json>> rfq_rows(const CloudClient& client, std::string_view token,
                                        std::string_view business_id) {
  auto path = RestQuery::table("cloud_rfqs")
                  .select(kRfqListColumns)
                  .eq("business_id", business_id)
                  .order("created_at", true)
                  .order("id")
                  .build();
  if (!path) return std::unexpected(path.error());
  return cloud_get_all_pages(client, token, *path);
}

CloudResult<Json> rfq_row(const CloudClient& client, std::string_view token, std::string_view business_id,
                          std::string_view rfq_id) {
  auto path =
      RestQuery::table("cloud_rfqs").eq("id", rfq_id).eq("business_id", business_id).select(kRfqColumns).limit(1).build();
  if (!path) return std::unexpected(path.error());
  auto answer = cloud_send_json(cloud_request(client, "GET", *path, token));
  if (!answer) return std::unexpected(answer.error());
  // No match comes back as an empty array, which is a success with null here and not an error.
  if (answer->is_array() && !answer->empty()) return answer->front();
  return Json(nullptr);
}

Json rfq_changes(const Json& patch) {
  Json body = Json::object();
  if (!patch.is_object()) return body;
  for (const auto key : kRfqChangeable) {
    // A member present with null is copied too, so it can clear a column; an absent one leaves its
    // column alone. {"status":"quoted","total":5} becomes {"status":"quoted"}.
    if (const auto it = patch.find(key); it != patch.end()) body[std::string(key)] = *it;
  }
  return body;
}

CloudResult<void> update_rfq_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   std::string_view rfq_id, const Json& changes) {
  auto path = RestQuery::table("cloud_rfqs").eq("id", rfq_id).eq("business_id", business_id).build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "PATCH", *path, token);
  // Sent exactly as given, so the caller narrows it with rfq_changes and tests the status first.
  req.json(changes);
  auto answer = cloud_send_json(req);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace pos
