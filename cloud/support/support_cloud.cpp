/*
 * Stores support rows in the cloud and answers with the stored row. A ticket message is trimmed
 * and checked first, then goes through the same general insert.
 */
#include "cloud/support/support_cloud.hpp"

#include <nlohmann/json.hpp>

#include "cloud/rest/rest_query.hpp"
#include "core/util/text.hpp"

namespace pos {

CloudResult<Json> support_cloud_insert(const CloudClient& client, std::string_view token, std::string_view table,
                                       const Json& row) {
  auto path = RestQuery::table(table).build();
  if (!path) return std::unexpected(path.error());
  // The row carries an id made here: a retry after a lost answer is the same row.
  auto answer = insert_rows_once(client, token, *path, row, "return=representation");
  if (!answer) return std::unexpected(answer.error());
  // Both checks must precede the index: on an empty array, [0] would add a null element and return
  // it as if it were the row, and on an object it would throw.
  if (!answer->is_array() || answer->empty()) return std::unexpected(CloudError::api("Nothing came back."));
  return (*answer)[0];
}

CloudResult<Json> add_ticket_message(const CloudClient& client, std::string_view token, std::string_view ticket_id,
                                     const SupportSender& sender, std::string_view message) {
  // A view into `message`, so only the ends are trimmed; the row below takes its own copy.
  const std::string_view text = trim_ws(message);
  if (text.empty()) return std::unexpected(CloudError::api("Write something first."));
  return support_cloud_insert(client, token, "ticket_messages",
                              Json{{"ticket_id", std::string(ticket_id)},
                                   {"sender_id", sender.user_id},
                                   {"sender_name", sender.name},
                                   {"message", std::string(text)}});
}

}  // namespace pos
