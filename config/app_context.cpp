/*
 * Assembles the shell's start-up data, compares version numbers and decides whether a page may
 * make a given call. generate_context pulls the parts together: the policy text, the hashes of the
 * front end's scripts and a pointer to the one shared permission table. Policy and hashes travel
 * separately until csp_header joins them into one header value. check_plugin_call reads a table
 * through label_matches and changes nothing. The version functions stand apart; compare_semver
 * counts on checks that parse_semver has already made.
 */
#include "config/app_context.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/util/files.hpp"

#ifndef RADIDEV_UPDATER_PUBKEY
#define RADIDEV_UPDATER_PUBKEY ""
#endif

namespace pos {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses leading zeros, so a number has one spelling: "0" and "10" pass, "010" does not. A value
// past 64 bits, such as 18446744073709551616, makes from_chars report an error and gives none
// instead of wrapping.
std::optional<std::uint64_t> number_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Each dot-separated part must be non-empty, so "a..b" and "a." are refused. The flag separates
// build metadata from pre-release text: "001" passes as build but fails as pre-release, while "0"
// and "01a" pass as either.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_ok) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (!numeric_leading_zero_ok && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int compare_pre(std::string_view a, std::string_view b) {
  std::size_t ia = 0, ib = 0;
  for (;;) {
    // An index goes to size() + 1 once its last part is used up. When just one side has run out,
    // it ranks lower: "beta" is 4 long, so after the equal first parts ia is 5 and "beta" sorts
    // below "beta.1".
    const bool end_a = ia > a.size(), end_b = ib > b.size();
    if (end_a || end_b) return end_a == end_b ? 0 : (end_a ? -1 : 1);
    const auto da = a.find('.', ia), db = b.find('.', ib);
    const auto pa = a.substr(ia, da == std::string_view::npos ? std::string_view::npos : da - ia);
    const auto pb = b.substr(ib, db == std::string_view::npos ? std::string_view::npos : db - ib);
    const bool na = all_digits(pa), nb = all_digits(pb);
    if (na && nb) {
      // Numbers are compared as text, so long ones cannot overflow. With leading zeros ruled out
      // by parse_semver, the longer number is the larger: "9" is below "10" by size, and equal
      // lengths sort digit by digit.
      if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
      if (pa != pb) return pa < pb ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (pa != pb) {
      return pa < pb ? -1 : 1;
    }
    ia = da == std::string_view::npos ? a.size() + 1 : da + 1;
    ib = db == std::string_view::npos ? b.size() + 1 : db + 1;
  }
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length libsodium gives counts the closing NUL, which must not end up in the header. A
  // 32-byte digest takes 45 here and leaves 44 characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

PermissionTable build_table() {
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_title", "start_dragging", "theme",
        "title"}},
  };
  PermissionTable table;
  const PermissionGrant grant{PageOrigin::Local, {"display", "main"}};
  for (const auto& [service, commands] : groups) {
    for (auto command : commands) {
      table.allowed[fmt::format("plugin:{}|{}", service, command)] = {grant};
    }
  }
  return table;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" the dash must
  // not be taken for the start of a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, true)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, false)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number_part(text.substr(0, d1));
  auto b = number_part(text.substr(d1 + 1, d2 - d1 - 1));
  auto c = number_part(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without pre-release text outranks one with it: 3.0.2 is above 3.0.2-rc.1. Build text
  // is ignored, so a result of 0 does not mean operator== holds.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  return compare_pre(a.pre, b.pre);
}

// default-src is the fallback for fetch directives left out here, but base-uri does not fall back
// to it and has to be listed. The cloud host stands twice in connect-src because an https source
// does not cover wss connections.
CspPolicy content_security_policy(const CspEndpoints& e) {
  const auto https = [](const std::string& host) { return "https://" + host; };
  return {
      {"base-uri", "'self'"},
      {"connect-src", fmt::format("'self' ipc: http://ipc.localhost {} wss://{} {} {} {} {}", https(e.cloud_pattern),
                                  e.cloud_pattern, https(e.object_store_pattern), https(e.file_storage_host),
                                  https(e.maps_host), https(e.script_host))},
      {"default-src", "'self'"},
      {"font-src", "'self' data: " + https(e.font_file_host)},
      {"frame-src", "'self' blob: data: " + https(e.drawing_share_host)},
      {"img-src", "'self' data: blob: https: img: http://img.localhost"},
      {"object-src", "'self' blob: data:"},
      {"script-src", fmt::format("'self' {} {}", https(e.maps_host), https(e.script_host))},
      {"style-src", "'self' 'unsafe-inline' " + https(e.font_stylesheet_host)},
  };
}

std::string script_hash_entry(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return "'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

std::vector<std::string> script_hashes_of(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error-code overloads keep a missing folder from throwing: the loop does not start and the
  // list is empty. A failed is_regular_file skips that entry alone, as the next increment resets
  // ec.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto ext = it->path().extension().string();
    if (ext != ".js" && ext != ".mjs") continue;
    if (auto bytes = read_file(it->path())) out.push_back(script_hash_entry(*bytes));
  }
  // Directory order is unspecified, so sorting makes the same files give the same header text.
  std::sort(out.begin(), out.end());
  return out;
}

std::string csp_header(const CspPolicy& policy, const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
    if (name == "script-src") {
      for (const auto& h : script_hashes) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

std::string_view built_in_updater_pubkey() { return RADIDEV_UPDATER_PUBKEY; }

// The table is built on the first call and lives until the program ends, so contexts may keep its
// address.
const PermissionTable& permission_table() {
  static const PermissionTable table = build_table();
  return table;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern[0] == '*') {
    // The star tries each tail of the label, the empty one included, hence <=. For "ma*n" on
    // "main" it tries "in", which fails, then "n", which matches.
    for (std::size_t i = 0; i <= label.size(); ++i) {
      if (label_matches(pattern.substr(1), label.substr(i))) return true;
    }
    return false;
  }
  if (label.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != label[0]) return false;
  return label_matches(pattern.substr(1), label.substr(1));
}

std::expected<void, std::string> check_plugin_call(const PermissionTable& table, std::string_view command,
                                                   std::string_view window_label, PageOrigin origin) {
  // While the flag is off, names without the prefix pass with no lookup; once it is on, they go
  // through the same lists and are refused unless granted.
  if (!command.starts_with("plugin:") && !table.app_commands_checked) return {};
  const auto refuse = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", command)); };
  const auto matches = [&](const std::vector<PermissionGrant>& grants) {
    return std::any_of(grants.begin(), grants.end(), [&](const PermissionGrant& g) {
      return g.context == origin && std::any_of(g.windows.begin(), g.windows.end(),
                                                [&](const std::string& p) { return label_matches(p, window_label); });
    });
  };
  const std::string key(command);
  // Denials come first, so a call matching both lists is refused. A grant counts only when origin
  // and window label both fit it: under permission_table a local page in "main" may call
  // "plugin:window|set_title", a remote one may not.
  if (auto it = table.denied.find(key); it != table.denied.end() && matches(it->second)) return refuse();
  if (auto it = table.allowed.find(key); it != table.allowed.end() && matches(it->second)) return {};
  return refuse();
}

AppContext generate_context(const std::optional<std::filesystem::path>& frontend) {
  AppContext ctx;
  ctx.windows.push_back(WindowConfig{});
  ctx.csp = content_security_policy();
  if (frontend) ctx.script_hashes = script_hashes_of(*frontend);
  ctx.page_hashes = {{"/index.html", {}}, {"/solar/index.html", {}}};
  ctx.plugin_settings = Json::object();
  ctx.plugin_settings["updater"] = {{"pubkey", std::string(built_in_updater_pubkey())},
                                    {"windows", {{"installMode", "passive"}}}};
  // A borrowed pointer to the static table: copies of the context share it and none may free it.
  ctx.permissions = &permission_table();
  return ctx;
}

}  // namespace pos
