/*
 * Settles the cloud address and key for a run from three ranked sources, and refreshes the middle
 * one, the kept file, over the network. Resolving and fetching judge a document with the same
 * parser, so text the fetch stores is accepted again when it is next resolved. They share no
 * memory, only backend.json in the data directory: a fetch that finishes after the file was read
 * changes nothing for that caller.
 */
#include "app/backend_config.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "cloud/http/http_client.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kBackendConfigLog = "radidev_pos::backend_config";

// Unset and non-UTF-8 values both give nullopt, but a variable set to nothing gives empty text, so
// callers must decide what empty means.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The address is a base that request paths are appended to: after "?" or "#" they would land in
// the query or fragment, and "@" would turn the text before it into user info instead of the host.
bool bad_url_char(char c) {
  return c == '#' || c == '?' || c == '@' || c == '\\';
}

}  // namespace

BackendConfigRead backend_config_keys(const Json& doc) {
  if (!doc.is_object()) return NotBackendConfig{};
  // An empty object is an answer of its own, tested before the keys are looked up: the fetch
  // deletes the kept file on it, while NotBackendConfig leaves that file alone.
  if (doc.empty()) return BackendConfigEmpty{};
  auto url_it = doc.find("supabaseUrl");
  auto key_it = doc.find("supabaseKey");
  if (url_it == doc.end() || key_it == doc.end() || !url_it->is_string() || !key_it->is_string()) {
    return NotBackendConfig{};
  }
  std::string_view url = trim_ws(url_it->get_ref<const std::string&>());
  const std::string_view key = trim_ws(key_it->get_ref<const std::string&>());
  if (key.empty() || !url.starts_with("https://")) return NotBackendConfig{};
  for (char c : url) {
    if (bad_url_char(c)) return NotBackendConfig{};
  }
  if (has_white_space(url)) return NotBackendConfig{};
  const auto after = url.substr(8);
  const auto host = after.substr(0, after.find('/'));
  if (host.empty()) return NotBackendConfig{};
  while (url.ends_with('/')) url.remove_suffix(1);
  // Both views point into `doc`, so the result copies them.
  return BackendConfig{std::string(url), std::string(key)};
}

BuiltInBackend built_in_backend() {
  return BuiltInBackend{RADIDEV_DEFAULT_CLOUD_URL, RADIDEV_DEFAULT_CLOUD_ANON_KEY, RADIDEV_DEFAULT_BACKEND_CONFIG_URL};
}

std::pair<std::string, std::string> resolve_backend_config(const fs::path& data_dir, const BuiltInBackend& built_in) {
  if (auto url = env_text("RADIDEV_CLOUD_URL"); url && !url->empty()) {
    if (url_allowed(*url)) {
      auto key = env_text("RADIDEV_CLOUD_ANON_KEY");
      // The key variable counts only beside an accepted address variable; without a key, the
      // built-in one goes with that address.
      return {*url, key && !key->empty() ? *key : built_in.anon_key};
    }
    // Only https, or plain http to this computer, ever carries the key.
    log_warn(std::string(kBackendConfigLog), "RADIDEV_CLOUD_URL is not an https address; ignored");
  }
  // A file that is missing, malformed or an empty object falls through to the built-in pair.
  if (auto text = read_file(data_dir / "backend.json")) {
    if (auto doc = parse_json(*text)) {
      const auto read = backend_config_keys(*doc);
      if (const auto* cfg = std::get_if<BackendConfig>(&read)) {
        log_info(std::string(kBackendConfigLog), "cloud from backend.json url={}", cfg->url);
        return {cfg->url, cfg->key};
      }
    }
  }
  return {built_in.cloud_url, built_in.anon_key};
}

void fetch_backend_config(const fs::path& data_dir, const BuiltInBackend& built_in) {
  const std::string target(kBackendConfigLog);
  std::string address;
  // Being set is enough here: even an empty value displaces the built-in address.
  if (auto env = env_text("RADIDEV_BACKEND_CONFIG_URL")) {
    address = *env;
  } else {
    address = built_in.config_url;
    // A build without a configuration address has nothing to fetch.
    if (address.empty()) return;
  }
  // A client of its own: the document is the maker's, not a cloud call, so it carries none of the
  // cloud client's headers.
  auto http = make_http_client();
  HttpRequest req;
  req.url = address;
  req.timeout = std::chrono::seconds(15);
  req.connect_timeout = std::chrono::seconds(15);
  auto res = http->send(req);
  if (!res) {
    log_info(target, "backend.json not reached: {}", res.error().message);
    return;
  }
  if (res->status >= 400 && res->status <= 599) {
    log_info(target, "backend.json not reached: HTTP status {}", res->status);
    return;
  }
  auto doc = parse_json(lossy_utf8(res->body));
  // Text that does not parse is treated like a document of the wrong shape.
  const auto read = doc ? backend_config_keys(*doc) : BackendConfigRead{NotBackendConfig{}};
  if (std::holds_alternative<NotBackendConfig>(read)) {
    log_warn(target, "backend.json did not read as a backend config; keeping what we have");
    return;
  }
  const auto kept = data_dir / "backend.json";
  if (std::holds_alternative<BackendConfigEmpty>(read)) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so repeated empty answers stay quiet.
    fs::remove(kept, ec);
    if (ec) log_warn(target, "backend.json could not be kept: {}", os_error_text(ec));
    return;
  }
  const auto& cfg = std::get<BackendConfig>(read);
  if (const auto ec = make_folder(data_dir)) {
    log_warn(target, "backend.json could not be kept: {}", os_error_text(ec));
    return;
  }
  // Rebuilt from the parsed values: other members are dropped, and the trimmed address is what
  // gets stored.
  const std::string text = dump_json(Json{{"supabaseKey", cfg.key}, {"supabaseUrl", cfg.url}});
  if (auto wec = write_file_atomic(kept, text)) log_warn(target, "backend.json could not be kept: {}", os_error_text(wec));
}

}  // namespace pos
