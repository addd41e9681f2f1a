#pragma once
// Cloud calls of digital goods: the codes stocked for a product, and a product's digital file
// sent into the business's private storage folder "digital-files".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

struct UploadedDigitalFile {
  std::string key;  // always begins with "digital-files/"
  std::string file_name;
  std::uint64_t bytes = 0;
};

// The product's codes ("id", "asset_value", "status", "created_at"), newest first, every one.
CloudResult<std::vector<Json>> digital_asset_codes(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, std::string_view product_id);

// Asks the private-files function for an upload address, PUTs the file there (without the
// cloud's key or bearer), then confirms it.
CloudResult<UploadedDigitalFile> send_digital_file(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, const std::string& path);
// Its two halves. The place the function gives the file at `path` (its answer, holding the
// signed "uploadUrl" and the "key" the file will have), once the file's name and size pass.
CloudResult<Json> digital_file_place(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     const std::string& path);
// The file PUT to the place `where` (an answer of `digital_file_place`), then confirmed.
CloudResult<UploadedDigitalFile> send_digital_file_to(const CloudClient& client, std::string_view token,
                                                      std::string_view business_id, const std::string& path,
                                                      const Json& where);

// "403 Forbidden"; a code without a standard phrase as "<code> <unknown status code>".
std::string status_with_reason(int status);

}  // namespace pos
