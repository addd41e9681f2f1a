#pragma once
// Uploads to the cloud's public file store through the upload server function, time-stamped
// picture paths, and the business's brand pictures.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// A picture read by the caller: its bytes, file extension (without the dot) and MIME type.
struct Picture {
  std::string bytes;
  std::string extension;
  std::string content_type;
};

// Extensions a public upload may carry, lower case.
bool allowed_upload_extension(std::string_view extension);

// The object path "business-assets/<business>/<name>-<ms>.<ext>" and file name "<name>.<ext>".
// Business id and name pass through the path-segment cleaner and the extension must be one of
// the allowed set (lower-cased), so no part of it can leave the business's folder.
struct StampedPlace {
  std::string object_path;
  std::string file_name;
};
CloudResult<StampedPlace> stamped_place(std::string_view business_id, std::string_view name,
                                        std::string_view extension, std::int64_t unix_ms);
// The same under a fixed folder of the program's ("storefront"): "<folder>/<name>-<ms>.<ext>" and
// "<folder>/<name>.<ext>", the name cleaned (it may come out empty), the extension one of the
// caller's own set (lower case).
struct UploadFolder {
  std::string_view folder;
  std::span<const std::string_view> extensions;
};
CloudResult<StampedPlace> stamped_place(std::string_view business_id, const UploadFolder& folder, std::string_view name,
                                        std::string_view extension, std::int64_t unix_ms);

// POST a multipart form ("file", "path", "contentType") to the upload function; its "publicUrl".
CloudResult<std::string> upload_public_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                            std::string_view object_path, std::string_view file_name,
                                            std::string_view content_type);
// upload_public_file under a time-stamped path of the business's assets (time from the process clock).
CloudResult<std::string> upload_stamped_image(const CloudClient& client, std::string_view token,
                                              std::string_view bytes, std::string_view business_id,
                                              std::string_view name, std::string_view extension,
                                              std::string_view content_type);
// The same under a fixed folder with the caller's own extensions.
CloudResult<std::string> upload_stamped_image(const CloudClient& client, std::string_view token,
                                              std::string_view bytes, std::string_view business_id,
                                              const UploadFolder& folder, std::string_view name,
                                              std::string_view extension, std::string_view content_type);
// The setting keys that hold the address of a brand picture kind ("logo" has two); none for a
// kind that is not one of the four.
std::optional<std::vector<std::string>> brand_setting_keys(std::string_view kind);

// A brand picture as the cloud took it: its public address and the setting rows it stored.
struct BrandUpload {
  std::string address;
  std::vector<Json> rows;
};

// Uploads one of the brand pictures ("logo", "stamp", "signature", "registration") and records
// its address in the business's settings (the logo also as the store banner).
CloudResult<BrandUpload> upload_brand_image(const CloudClient& client, std::string_view token,
                                            std::string_view bytes, std::string_view business_id,
                                            std::string_view kind, std::string_view extension,
                                            std::string_view content_type);

}  // namespace pos
