#include "cloud/sync/images.hpp"

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "core/books/business_settings.hpp"
#include "core/store/meta.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kTarget = "pos_cloud::jobs";

fs::path cache_file(const fs::path& data_dir, std::string_view business_id, std::string_view suffix) {
  return data_dir / "logos" / (std::string(business_id) + std::string(suffix));
}

void remove_cached(const fs::path& data_dir, std::string_view business_id, std::string_view suffix) {
  std::error_code ec;
  fs::remove(cache_file(data_dir, business_id, suffix), ec);
}

}  // namespace

void fetch_cached_image(const CloudClient& client, Store& store, const fs::path& data_dir,
                        std::string_view business_id, std::string_view suffix, const std::string& address,
                        std::chrono::milliseconds timeout) {
  const fs::path file = cache_file(data_dir, business_id, suffix);
  const std::string key = "logo_url:" + std::string(business_id) + std::string(suffix);
  std::optional<std::string> stored;
  {
    auto g = lock_db(store);
    if (auto v = meta_get(*g, key); v) stored = *v;
  }
  std::error_code ec;
  if (stored && *stored == address && fs::exists(file, ec)) return;

  // Business pictures come from their own addresses: no cloud key or bearer goes with them.
  auto req = plain_request(client, "GET", address);
  req.request.timeout = timeout;
  auto res = req.send();
  if (!res) return;
  if (res->status < 200 || res->status > 299) {
    log_warn(kTarget, "an image could not be fetched business={} what={} status={}", business_id, suffix, res->status);
    return;
  }
  if (res->body.empty() || res->body.size() > kMaxCachedImageBytes) {
    log_warn(kTarget, "an image could not be read business={} what={}", business_id, suffix);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  fs::path tmp = file;
  tmp.replace_extension("tmp");
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    const bool ok = std::fwrite(res->body.data(), 1, res->body.size(), f) == res->body.size();
    if (std::fclose(f) != 0 || !ok) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return;
  }
  {
    auto g = lock_db(store);
    (void)meta_set(*g, key, address);
  }
  log_info(kTarget, "image cached business={} what={}", business_id, suffix);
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
    if (address.size() < 4 || !address.starts_with("http")) continue;
    fetch_cached_image(client, store, data_dir, business_id, ".signatory-" + id->get<std::string>(), address);
  }
}

}  // namespace pos
