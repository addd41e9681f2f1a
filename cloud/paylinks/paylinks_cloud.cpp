/*
 * Reaches payment links in two ways: actions go as POSTs to one server function, while payments to
 * review are read straight from two tables. Creating a link runs the general action and unwraps
 * its answer. Loading first reads the ids of the matching links, then the pending payments that
 * name them.
 */
#include "cloud/paylinks/paylinks_cloud.hpp"

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/pickers/text_pickers.hpp"

namespace pos {

CloudResult<Json> payment_links_action(const CloudClient& client, std::string_view token, std::string_view action,
                                       Json data) {
  // Anything but an object is replaced by an empty one, since setting "action" by name would throw
  // on an array or a text.
  if (!data.is_object()) data = Json::object();
  data["action"] = std::string(action);
  auto path = RestQuery::function(kPaymentLinksFunction).build();
  if (!path) return std::unexpected(path.error());
  auto request = cloud_request(client, "POST", *path, token);
  // Listing a link's payments changes nothing: it goes as a read, so a lost answer is no write
  // that may have landed.
  if (action == "list-payments") request.reading();
  request.json(data);
  auto answer = cloud_send_json(request);
  if (!answer) return answer;
  if (answer->is_object()) {
    const auto error = answer->find("error");
    // Such a refusal comes with a success status, so only this check turns it into an error; an
    // "error" of another type stays in the answer.
    if (error != answer->end() && error->is_string()) return std::unexpected(CloudError::api(error->get<std::string>()));
  }
  return answer;
}

CloudResult<Json> create_payment_link_cloud(const CloudClient& client, std::string_view token, Json data) {
  auto answer = payment_links_action(client, token, "create", std::move(data));
  if (!answer) return answer;
  if (answer->is_object()) {
    const auto link = answer->find("data");
    // A missing or null "data" falls through to the error below, so a success always carries an
    // object.
    if (link != answer->end() && link->is_object()) return *link;
  }
  return std::unexpected(CloudError::api("No link came back."));
}

CloudResult<std::vector<Json>> load_payment_links(const CloudClient& client, std::string_view token,
                                                  std::string_view business_id, std::string_view column,
                                                  std::string_view value) {
  auto links_path =
      RestQuery::table("cloud_payment_links").select("id").eq("business_id", business_id).eq(column, value).build();
  if (!links_path) return std::unexpected(links_path.error());
  // A plan has a link an instalment: its links and their payments are read past the row cap, the
  // payments a hundred links a read.
  const CloudPageRead read_page = cloud_page_reader(client, std::string(token), true);
  auto link_rows = read_all_pages(read_page, *links_path);
  if (!link_rows) return std::unexpected(link_rows.error());
  std::vector<std::string> ids;
  for (auto picker = link_row_ids(*link_rows); auto id = picker.next();) ids.push_back(std::move(*id));
  if (ids.empty()) return std::vector<Json>{};

  return read_rows_of_ids(
      read_page, ids,
      [&](const std::vector<std::string>& some) {
        // The business is matched again here, not only on the links, so each read is limited to it
        // by itself.
        return RestQuery::table("cloud_payment_link_payments")
            .select("*")
            .eq("business_id", business_id)
            .in("link_id", some)
            .eq("status", "pending_review")
            .order("created_at", true)
            .build();
      },
      false);
}

}  // namespace pos
