#include "cloud/business/web_app.hpp"

#include "cloud/http/http_client.hpp"
#include "core/util/env_setting.hpp"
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
  static EnvSetting setting("RADIDEV_WEB_APP_BASE", std::string(built_in_web_app_base()), &is_usable_web_app_base,
                            "pos_cloud::web_app", "is not an https address");
  return without_trailing_slashes_of(setting.value());
}

}  // namespace pos
