#pragma once
// Requests for quotation in the cloud: the business's list, one request with its quotation, and
// the change of a request's status, notes or customer. Nothing is kept on this computer.
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// "new", "in_progress", "quoted", "closed", compared byte for byte.
bool is_rfq_status(std::string_view status);
// Every request of the business, newest first, gathered over pages.
CloudResult<std::vector<Json>> rfq_rows(const CloudClient& client, std::string_view token, std::string_view business_id);
// The request with all its columns and its "quote"; null when the business has no such request.
CloudResult<Json> rfq_row(const CloudClient& client, std::string_view token, std::string_view business_id,
                          std::string_view rfq_id);
// The members "status", "internal_notes" and "customer_id" that `patch` holds, as given; an empty
// object for anything else.
Json rfq_changes(const Json& patch);
// PATCHes `changes` onto the business's request; an id that matches none changes nothing.
CloudResult<void> update_rfq_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   std::string_view rfq_id, const Json& changes);

}  // namespace pos
