#pragma once
// Files kept private in the cloud, reached only through the server function
// "retail-private-files": signed read addresses, uploads and deletes, always inside the open
// business's folder.
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kPathNotAllowed = "That file path is not allowed.";

// POST "/functions/v1/retail-private-files" with `request` as the body.
CloudResult<Json> private_files_call(const CloudClient& client, std::string_view token, const Json& request);

// A path inside a business folder: relative, no "..", ".", empty or backslash segments. The
// business is always the open one; a path from the page never chooses it.
bool valid_private_path(std::string_view path);

// The signed address to read `path` of the open business's files in `folder`.
CloudResult<std::string> private_file_download_url(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, std::string_view folder,
                                                   std::string_view path);
// Asks where to put the file, PUTs the bytes there (without the cloud's key or bearer), then
// confirms with "complete".
CloudResult<void> upload_private_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                      std::string_view business_id, std::string_view folder, std::string_view path,
                                      std::string_view content_type);
// Whether `path` (after any leading "/") lies in the business's folder, its first segment the
// business id in either case of its letters, the rest a valid private path.
bool business_file_path(std::string_view path, std::string_view business_id);

// Deletes the file; the cloud's refusal is the error.
CloudResult<void> remove_private_file(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view folder, std::string_view path);
// Best effort: the outcome is dropped.
void delete_private_file(const CloudClient& client, std::string_view token, std::string_view business_id,
                         std::string_view folder, std::string_view path);

// The value of one business setting read from the cloud; null when there is none.
CloudResult<Json> fetch_cloud_setting_value(const CloudClient& client, std::string_view token,
                                            std::string_view business_id, std::string_view key);

}  // namespace pos
