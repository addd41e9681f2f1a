#pragma once
// The cloud calls of the support area (live chat and tickets): a read of rows, an insert that
// answers the stored row, and the adding of one message to a ticket. Rows travel as the cloud
// gives them.
#include <string>
#include <string_view>
#include <vector>

#include "cloud/rest/cloud_calls.hpp"

namespace pos {

// Who writes to the support staff: the signed-in user's id (empty when the record has none) and
// the name shown with ticket messages.
struct SupportSender {
  std::string user_id;
  std::string name;
};

// The rows of a GET of `path`; none for an answer that is not an array.
inline CloudResult<std::vector<Json>> support_cloud_get(const CloudClient& client, std::string_view token,
                                                        std::string_view path) {
  return setup_cloud_get(client, token, path);
}

// POST the row with "Prefer: return=representation"; the first stored row, or "Nothing came
// back." when the answer holds none.
CloudResult<Json> support_cloud_insert(const CloudClient& client, std::string_view token, std::string_view table,
                                       const Json& row);

// One message on a ticket, trimmed ("Write something first." before any request when nothing is
// left); the ticket id is sent as given.
CloudResult<Json> add_ticket_message(const CloudClient& client, std::string_view token, std::string_view ticket_id,
                                     const SupportSender& sender, std::string_view message);

}  // namespace pos
