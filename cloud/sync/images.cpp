/*
 * Keeps local picture files matched to the addresses in the settings. The two cache functions read
 * the addresses and hand each one to `fetch_cached_image`, or delete the cached file when a logo,
 * stamp or signature has none. A download happens only when the address differs from the one
 * remembered in the store or the file is gone. The bytes must decode before they replace anything,
 * and the address is remembered only after the file is written. File names all come from
 * `business_image_file`, which refuses ids that could lead out of the folder.
 */
#include "cloud/sync/images.hpp"

#include <Magick++.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "core/books/business_settings.hpp"
#include "core/images/picture_format.hpp"
#include "core/store/meta.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kImagesLog = "pos_cloud::jobs";

// Ids from the cloud settings become file names: only letters, digits, '_' and '-' may.
bool usable_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::optional<fs::path> checked_cache_file(const fs::path& data_dir, std::string_view business_id,
                                           std::string_view suffix) {
  auto file = business_image_file(data_dir, business_id, suffix);
  if (!file) log_warn(kImagesLog, "an image was skipped: its business or picture id is not usable as a file name");
  return file;
}

void remove_cached(const fs::path& data_dir, std::string_view business_id, std::string_view suffix) {
  auto file = checked_cache_file(data_dir, business_id, suffix);
  if (!file) return;
  std::error_code ec;
  // The error is dropped, and a missing file is no error. The remembered address stays in the
  // store; if the same address is set again, the missing file alone makes `fetch_cached_image`
  // download it.
  fs::remove(*file, ec);
}

// A picture replaces a cached one only when it decodes whole: a broken or wrong answer (an error
// page served with 200) must not take the place of a good logo on every printed document.
bool picture_decodes(std::string_view bytes) {
  // The format is chosen from the bytes, not from the address or a response header, and bytes with
  // no known format never reach the decoder.
  const char* format = picture_coder(bytes);
  if (format == nullptr) return false;
  static std::once_flag init;
  // ImageMagick must be initialised before its first use; `call_once` keeps that to a single time
  // when several threads arrive together.
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
  try {
    Magick::Image image;
    image.magick(format);
    image.read(Magick::Blob(bytes.data(), bytes.size()));
    return image.columns() > 0 && image.rows() > 0;
  } catch (const std::exception&) {
    // Magick++ reports a failed read by throwing, so a broken picture ends here as an ordinary
    // "no".
    return false;
  }
}

}  // namespace

std::optional<fs::path> business_image_file(const fs::path& data_dir, std::string_view business_id,
                                            std::string_view suffix) {
  if (!usable_id(business_id)) return std::nullopt;
  // Only the leading dot is allowed: ".stamp" passes, while "stamp", "." and ".a.b" are refused.
  // Business "b1" with ".stamp" gives logos/b1.stamp.
  if (!suffix.empty() && (suffix.front() != '.' || !usable_id(suffix.substr(1)))) return std::nullopt;
  const fs::path folder = (data_dir / "logos").lexically_normal();
  fs::path file = (folder / (std::string(business_id) + std::string(suffix))).lexically_normal();
  // A second guard on the finished path: after normalising, the file must sit directly in the
  // folder. The comparison is on text alone and needs no file to exist.
  if (file.parent_path() != folder) return std::nullopt;
  return file;
}

void fetch_cached_image(const CloudClient& client, Store& store, const fs::path& data_dir,
                        std::string_view business_id, std::string_view suffix, const std::string& address,
                        std::chrono::milliseconds timeout) {
  const auto checked = checked_cache_file(data_dir, business_id, suffix);
  if (!checked) return;
  const fs::path& file = *checked;
  // The suffix is part of the key, so each picture remembers its own address, for example
  // "logo_url:b1.stamp" beside "logo_url:b1".
  const std::string key = "logo_url:" + std::string(business_id) + std::string(suffix);
  std::optional<std::string> stored;
  {
    // The lock covers only this lookup and is released before the download, which may last as long
    // as the timeout.
    auto g = lock_db(store);
    if (auto v = meta_get(*g, key); v) stored = *v;
  }
  std::error_code ec;
  // Both tests are needed: a matching address without its file still downloads, and a file from an
  // older address is replaced.
  if (stored && *stored == address && fs::exists(file, ec)) return;

  // Business pictures come from their own addresses: no cloud key or bearer goes with them.
  auto req = plain_request(client, "GET", address);
  req.request.timeout = timeout;
  auto res = req.send();
  if (!res) return;
  if (res->status < 200 || res->status > 299) {
    log_warn(kImagesLog, "an image could not be fetched business={} what={} status={}", business_id, suffix, res->status);
    return;
  }
  // A body of 8,388,607 bytes is still accepted; one byte more is refused.
  if (res->body.empty() || res->body.size() > kMaxCachedImageBytes) {
    log_warn(kImagesLog, "an image could not be read business={} what={}", business_id, suffix);
    return;
  }
  if (!picture_decodes(res->body)) {
    log_warn(kImagesLog, "an image could not be read business={} what={}", business_id, suffix);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  // A true result means the write failed. Returning before the address is stored leaves the old
  // one in place, so the next call tries again.
  if (write_file_atomic(file, res->body)) return;
  {
    auto g = lock_db(store);
    (void)meta_set(*g, key, address);
  }
  log_info(kImagesLog, "image cached business={} what={}", business_id, suffix);
}

void cache_logo_image(const CloudClient& client, Store& store, const fs::path& data_dir, std::string_view business_id) {
  auto address = business_logo_url(store, business_id);
  if (!address) {
    remove_cached(data_dir, business_id, "");
    return;
  }
  fetch_cached_image(client, store, data_dir, business_id, "", *address);
}

void cache_signature_images(const CloudClient& client, Store& store, const fs::path& data_dir,
                            std::string_view business_id) {
  for (auto [setting, suffix] : {std::pair<std::string_view, std::string_view>{"business_stamp_url", ".stamp"},
                                 {"business_signature_url", ".signature"}}) {
    if (auto address = cloud_setting_value(store, business_id, setting)) {
      fetch_cached_image(client, store, data_dir, business_id, suffix, *address);
    } else {
      remove_cached(data_dir, business_id, suffix);
    }
  }
  // Stays null when the setting or the path in it is missing, and the array test below then ends
  // the function. The block releases the lock before the loop, since `fetch_cached_image` takes it
  // itself.
  Json signatories;
  {
    auto g = lock_db(store);
    if (auto s = load_business_setting(*g, business_id, "document_settings"); s) {
      const auto ptr = Json::json_pointer("/shared/signatories");
      if (s->contains(ptr)) signatories = s->at(ptr);
    }
  }
  if (!signatories.is_array()) return;
  for (const auto& entry : signatories) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    auto url = entry.find("signatureUrl");
    if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    if (url == entry.end() || !url->is_string()) continue;
    const auto address = url->get<std::string>();
    // Takes http and https addresses; an inline "data:" picture is skipped without a log line.
    if (address.size() < 4 || !address.starts_with("http")) continue;
    // `fetch_cached_image` would refuse this id as well; testing it here lets the log say that a
    // signatory's picture was meant.
    if (!usable_id(id->get_ref<const std::string&>())) {
      log_warn(kImagesLog, "a signatory picture was skipped: its id is not usable as a file name business={}", business_id);
      continue;
    }
    fetch_cached_image(client, store, data_dir, business_id, ".signatory-" + id->get<std::string>(), address);
  }
}

}  // namespace pos
