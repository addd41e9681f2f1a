/*
 * Posts JSON requests to one server function that signs, receives and deletes private files, and
 * reads single rows of the cloud_settings table. The download, upload and delete calls first turn
 * the caller's path into "<business>/<rest>" through business_path, so a bad id or path is
 * answered before any request goes out. An upload takes three requests in a fixed order: ask for
 * an address, PUT the bytes there, then report the key as complete. Nothing is kept between calls:
 * client, token and business come in as arguments, and failures come back as CloudError values.
 */
#include "cloud/files/private_files.hpp"

#include "cloud/rest/rest_query.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Whether `path` begins with the business folder, its letters in either case (stored paths carry
// the id lower-cased).
bool starts_with_business(std::string_view path, std::string_view business_id) {
  // The strict size test comes first so that the index after it is in range. With the id "abc",
  // "ABC/x" matches, while "abcd/x" fails because its fourth character is not "/", and a bare
  // "abc" fails on size.
  return path.size() > business_id.size() && path[business_id.size()] == '/' &&
         ascii_iequal(path.substr(0, business_id.size()), business_id);
}

// The path with the business folder in front: "<business>/<rest>". A path that already starts
// with the business folder keeps its own spelling, so a stored path is never doubled; any other
// path goes under the open business, so no page can reach another business's files.
CloudResult<std::string> business_path(std::string_view business_id, std::string_view path) {
  // The id becomes the folder name, so it is checked before it is joined to anything.
  if (!valid_cloud_id(business_id)) return std::unexpected(CloudError::api("No business is open."));
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string_view folder = business_id;
  // With the id "abc", "/ABC/a.png" gives the folder "ABC" and the rest "a.png", so the answer is
  // "ABC/a.png"; "other/a.png" does not match and becomes "abc/other/a.png".
  if (starts_with_business(path, business_id)) {
    folder = path.substr(0, business_id.size());
    path.remove_prefix(business_id.size() + 1);
  }
  // The check runs on what is left after the folder is cut off, so "abc/" alone leaves an empty
  // rest and is refused.
  if (!valid_private_path(path)) return std::unexpected(CloudError::api(std::string(kPathNotAllowed)));
  return std::string(folder) + "/" + std::string(path);
}

}  // namespace

bool valid_private_path(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.starts_with('/')) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // 2, the size of the path, finds an empty segment and refuses it.
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Read as unsigned, the bytes of UTF-8 letters are 0x80 and above and pass; as signed values
    // they could be negative and fall under the 0x20 test.
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// A request that is not a JSON object skips the action lookup and is posted as it is.
CloudResult<Json> private_files_call(const CloudClient& client, std::string_view token, const Json& request) {
  auto req = cloud_request(client, "POST", "/functions/v1/retail-private-files", token);
  // Asking for a read address changes nothing: its failure is a read's.
  if (const auto action = request.is_object() ? request.find("action") : request.end();
      action != request.end() && *action == "download-url") {
    req.reading();
  }
  req.json(request);
  return cloud_send_json(req);
}

CloudResult<std::string> private_file_download_url(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, std::string_view folder,
                                                   std::string_view path) {
  auto full = business_path(business_id, path);
  if (!full) return std::unexpected(full.error());
  auto answer = private_files_call(client, token,
                                   Json{{"action", "download-url"},
                                        {"businessId", std::string(business_id)},
                                        {"folder", std::string(folder)},
                                        {"path", *full}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_object()) {
    // An answer without a text "url" falls through to the error below, so a caller that gets a
    // value has a string from the server.
    if (auto it = answer->find("url"); it != answer->end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(CloudError::api("The store gave no address for the file."));
}

CloudResult<void> upload_private_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                      std::string_view business_id, std::string_view folder, std::string_view path,
                                      std::string_view content_type) {
  auto full = business_path(business_id, path);
  if (!full) return std::unexpected(full.error());
  // The size and content type are announced before the bytes are sent; the answer must hold a text
  // "uploadUrl" for the upload to go on.
  auto put = private_files_call(client, token,
                                Json{{"action", "put-url"},
                                     {"businessId", std::string(business_id)},
                                     {"folder", std::string(folder)},
                                     {"path", *full},
                                     {"bytes", bytes.size()},
                                     {"contentType", std::string(content_type)}});
  if (!put) return std::unexpected(put.error());
  if (!put->is_object() || !put->contains("uploadUrl") || !(*put)["uploadUrl"].is_string()) {
    return std::unexpected(CloudError::api("The store gave no place to put the file."));
  }
  auto req = plain_request(client, "PUT", (*put)["uploadUrl"].get<std::string>());
  // The headers named in the answer go out with the PUT as given; those whose value is not text
  // are left out.
  if (auto h = put->find("headers"); h != put->end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (value.is_string()) req.header(name, value.get<std::string>());
    }
  }
  req.body(std::string(bytes));
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  // An HTTP refusal is not a failed send: a 403 arrives here as a response, so the status needs
  // its own test. Returning here also keeps "complete" from being sent for bytes that were turned
  // down.
  if (res->status < 200 || res->status > 299) return std::unexpected(CloudError::api("The store refused the file."));
  // The key goes back exactly as the server gave it, whatever its JSON type; with no key in the
  // answer, null is sent.
  Json key = put->contains("key") ? (*put)["key"] : Json(nullptr);
  auto done = private_files_call(client, token,
                                 Json{{"action", "complete"}, {"businessId", std::string(business_id)}, {"key", key}});
  if (!done) return std::unexpected(done.error());
  return {};
}

bool business_file_path(std::string_view path, std::string_view business_id) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // The left test must come first: it proves the path is longer than the id, which keeps the
  // substr start in range. For "abc/" the start equals the size, the rest is empty and the answer
  // is false.
  return starts_with_business(path, business_id) && valid_private_path(path.substr(business_id.size() + 1));
}

CloudResult<void> remove_private_file(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view folder, std::string_view path) {
  auto full = business_path(business_id, path);
  if (!full) return std::unexpected(full.error());
  auto answer = private_files_call(client, token,
                                   Json{{"action", "delete"},
                                        {"businessId", std::string(business_id)},
                                        {"folder", std::string(folder)},
                                        {"path", *full}});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

void delete_private_file(const CloudClient& client, std::string_view token, std::string_view business_id,
                         std::string_view folder, std::string_view path) {
  (void)remove_private_file(client, token, business_id, folder, path);
}

CloudResult<Json> fetch_cloud_setting_value(const CloudClient& client, std::string_view token,
                                            std::string_view business_id, std::string_view key) {
  auto path = RestQuery::table("cloud_settings")
                  .eq("business_id", business_id)
                  .eq("key", key)
                  .select("value")
                  .limit(1)
                  .build();
  if (!path) return std::unexpected(path.error());
  auto answer = cloud_send_json(cloud_request(client, "GET", *path, token));
  if (!answer) return answer;
  // No row, a row without "value" and a stored null come back alike as null; a failed request is
  // an error instead.
  if (answer->is_array() && !answer->empty() && (*answer)[0].is_object()) {
    const auto& row = (*answer)[0];
    return row.contains("value") ? row["value"] : Json(nullptr);
  }
  return Json(nullptr);
}

}  // namespace pos
