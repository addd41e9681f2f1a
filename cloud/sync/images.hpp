#pragma once
// Copies of the business's logo, stamp, signature and signatory pictures in "logos" under the
// data directory, kept in step with the addresses in the business settings.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"
#include "core/store/store.hpp"

namespace pos {

inline constexpr std::size_t kMaxCachedImageBytes = 8 * 1024 * 1024 - 1;

// logos/{business}{suffix} under the data directory, or none when the name could leave the folder:
// the business id must be letters, digits, "_" and "-" only, the suffix empty or "." followed by
// such a name ("{}.stamp", "{}.signatory-{}").
std::optional<std::filesystem::path> business_image_file(const std::filesystem::path& data_dir,
                                                         std::string_view business_id, std::string_view suffix);

// Brings one picture up to date; a failure leaves the old file and address in place.
void fetch_cached_image(const CloudClient& client, Store& store, const std::filesystem::path& data_dir,
                        std::string_view business_id, std::string_view suffix, const std::string& address,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
void cache_logo_image(const CloudClient& client, Store& store, const std::filesystem::path& data_dir,
                      std::string_view business_id);
void cache_signature_images(const CloudClient& client, Store& store, const std::filesystem::path& data_dir,
                            std::string_view business_id);

}  // namespace pos
