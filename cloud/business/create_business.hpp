#pragma once
// Creates a new business in the cloud for the signed-in user, then gives it its starting data one
// step after another. Only the check and the creation itself can fail; a later step that fails
// becomes a warning and the next step runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/business/new_business.hpp"
#include "cloud/business/web_app.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/uploads/public_uploads.hpp"

namespace pos {

struct CreatedBusiness {
  std::string business_id;
  std::vector<std::string> warnings;  // "<step label>: <message>", in step order
};

struct BusinessCreationSettings {
  // The web app's address, linked from the welcome e-mail (without the trailing "/").
  std::string web_app_url = web_app_base();
};

CloudResult<CreatedBusiness> create_cloud_business(const CloudClient& client, std::string_view token,
                                                   std::string_view owner_id,
                                                   const std::optional<std::string>& owner_email,
                                                   const NewBusiness& record, const std::optional<Picture>& logo,
                                                   const BusinessCreationSettings& settings = {});

// POST "/rest/v1/<table>" with Prefer "return=representation" (insert_cloud_row) or without
// (post_cloud_rows); send with send_cloud_json.
CloudRequest insert_cloud_row(const CloudClient& client, std::string_view token, std::string_view table, const Json& body);
CloudRequest post_cloud_rows(const CloudClient& client, std::string_view token, std::string_view table, const Json& body);

// Adds "<label>: <message>" to `warnings` and logs the failure; nothing for a success.
void note_step_failure(std::string_view business_id, std::vector<std::string>& warnings, std::string_view label,
                       const CloudResult<Json>& step);

// A refused creation as the user sees it: without its status, an unverified phone in plain words.
CloudError creation_error(CloudError e);

// The "id" of the first row named `name` (exact) in an insert's answer.
std::optional<std::string> row_id_by_name(const Json& answer, std::string_view name);

// Creates the starter catalogue: categories and the default tax (their failures ignored), then
// the products, whose outcome is the result.
CloudResult<void> create_starter_products(const CloudClient& client, std::string_view token,
                                          std::string_view business_id, const NewBusiness& record,
                                          const std::vector<NewProduct>& products);

}  // namespace pos
