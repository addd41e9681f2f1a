#pragma once
// The address of the maker's hosted web app: password-reset links, pages the till opens in the
// browser, the welcome e-mail's link. A deployment setting: RADIDEV_WEB_APP_BASE when it is set and
// usable, else the build's default (the CMake cache entry of the same name).
#include <string>
#include <string_view>

namespace pos {

// The web app address without a trailing "/"; read on every use, so a changed environment counts.
std::string web_app_base();
std::string_view built_in_web_app_base();
// https anywhere, or plain http to this computer (tests), with a host and neither a query, a
// fragment nor white space.
bool is_usable_web_app_base(std::string_view value);

}  // namespace pos
