#pragma once
// The application context: what the window shell needs before it opens a window (identity, the
// main window, the content-security policy, packaging and updater settings) and the table that
// decides which shell-service calls a page may make. Built once at start-up, read-only after.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // empty: none
  std::string build;  // empty: none
  bool operator==(const SemVer&) const = default;
};
// "1.2.3", "1.2.3-beta.1", "1.2.3+build"; no leading "v", no leading zeros in the numbers.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: numbers, then a pre-release below its release, pre-release identifiers in turn
// (numeric ones numerically and below alphanumeric ones). Build metadata does not count.
int compare_semver(const SemVer& a, const SemVer& b);

struct AppIdentity {
  std::string product_name = "RADIDEV POS";
  std::string version = "3.0.2";
  SemVer semver{3, 0, 2, {}, {}};
  std::string identifier = "com.radidev.pos";
  std::string package_name = "radidev-pos";
  std::string description =
      "RADIDEV Desktop v2: the point of sale for Windows and macOS, working from this computer, syncing with the "
      "cloud.";
  std::string authors;
};

// The main window as the configuration declares it (only the keys that are set or on).
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "RADIDEV";
  double width = 1280, height = 820;
  double min_width = 1000, min_height = 640;
  std::optional<double> max_width, max_height, x, y;
  bool center = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  std::string title_bar_style = "overlay";
  bool hidden_title = true, visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false, shadow = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false, drag_drop_enabled = true, zoom_hotkeys_enabled = false;
  bool use_https_scheme = false, incognito = false, javascript_disabled = false;
};

struct BuildSettings {
  std::string frontend_dist = "../ui/dist";
  std::string dev_url = "http://127.0.0.1:1430/";
};

// Hosts of the outside endpoints the pages may reach; implementer's choices.
struct CspEndpoints {
  std::string cloud_pattern = "*.supabase.co";
  std::string object_store_pattern = "*.r2.cloudflarestorage.com";
  std::string file_storage_host = "files.radidev.com";
  std::string maps_host = "maps.googleapis.com";
  std::string script_host = "cdn.jsdelivr.net";
  std::string font_stylesheet_host = "fonts.googleapis.com";
  std::string font_file_host = "fonts.gstatic.com";
  std::string drawing_share_host = "excalidraw.com";
};

// Directive name -> its sources joined by single spaces.
using CspPolicy = std::map<std::string, std::string>;
CspPolicy content_security_policy(const CspEndpoints& endpoints = {});
// "'sha256-" + base64(SHA-256(bytes)) + "'": 53 characters.
std::string script_hash_entry(std::string_view bytes);
// The entries of every ".js" and ".mjs" file under `folder`, in ascending text order.
std::vector<std::string> script_hashes_of(const std::filesystem::path& folder);
// The header value for a served HTML page: every directive as "name sources", joined by "; ",
// with the script hashes appended to "script-src".
std::string csp_header(const CspPolicy& policy, const std::vector<std::string>& script_hashes);

struct PackagingSettings {
  std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};
  std::vector<std::string> external_programs{"binaries/cloudflared"};
};

// The build's release-signing public key (a build setting; empty when the build was given none).
std::string_view built_in_updater_pubkey();

// --- permission table ---

// Where the calling page comes from.
enum class PageOrigin { Local, Remote };

struct PermissionGrant {
  PageOrigin context = PageOrigin::Local;
  std::vector<std::string> windows;  // glob patterns over window labels
};

struct PermissionTable {
  std::map<std::string, std::vector<PermissionGrant>> allowed;  // "plugin:service|command" -> grants
  std::map<std::string, std::vector<PermissionGrant>> denied;
  bool app_commands_checked = false;
};

// The resolved table: the core services' default sets plus window set_title and start_dragging,
// in the windows "display" and "main", for local pages only.
const PermissionTable& permission_table();
// Whether a page may make `command` ("plugin:window|set_title"): nothing, or the refusal
// "Command {command} not allowed by ACL". Names without the "plugin:" prefix are the program's own
// commands and are never checked here.
std::expected<void, std::string> check_plugin_call(const PermissionTable& table, std::string_view command,
                                                   std::string_view window_label, PageOrigin origin);
// Glob match with "*" and "?" over a label.
bool label_matches(std::string_view pattern, std::string_view label);

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // exactly the main window
  BuildSettings build;
  CspPolicy csp;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;  // page -> its own hashes (none)
  PackagingSettings packaging;
  Json plugin_settings;  // {"updater":{"pubkey":..., "windows":{"installMode":"passive"}}}
  const PermissionTable* permissions = nullptr;
};

// Builds the context; `frontend` names the folder of the built front end whose scripts are hashed
// (none: the list stays empty, as in a build without a front end).
AppContext generate_context(const std::optional<std::filesystem::path>& frontend = std::nullopt);

}  // namespace pos
