#include "cloud/business/web_app.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "cloud/http/http_client.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

#ifndef RADIDEV_DEFAULT_WEB_APP_BASE
#error "RADIDEV_DEFAULT_WEB_APP_BASE is set by cloud/CMakeLists.txt"
#endif

namespace pos {
namespace {

std::string without_trailing_slashes_of(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace

std::string_view built_in_web_app_base() { return RADIDEV_DEFAULT_WEB_APP_BASE; }

bool is_usable_web_app_base(std::string_view value) {
  if (!url_allowed(value) || has_white_space(value)) return false;
  if (value.find_first_of("?#") != std::string_view::npos) return false;
  const auto scheme_end = value.find("://");
  const auto host = value.substr(scheme_end + 3);
  return !host.empty() && host.front() != '/';
}

std::string web_app_base() {
  // The answer for one value is kept, so a bad value is warned about once.
  static std::mutex mutex;
  static bool ready = false;
  static std::optional<std::string> seen;
  static std::string answer;
  const char* env = std::getenv("RADIDEV_WEB_APP_BASE");
  std::optional<std::string> now = env && *env ? std::optional<std::string>(env) : std::nullopt;
  std::lock_guard lock(mutex);
  if (!ready || now != seen) {
    ready = true;
    seen = now;
    answer = without_trailing_slashes_of(std::string(built_in_web_app_base()));
    if (now && is_usable_web_app_base(*now)) {
      answer = without_trailing_slashes_of(*now);
    } else if (now) {
      log_warn("pos_cloud::web_app", "RADIDEV_WEB_APP_BASE is not an https address; using {}", answer);
    }
  }
  return answer;
}

}  // namespace pos
