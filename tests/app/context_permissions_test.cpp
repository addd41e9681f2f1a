// The application context: identity and main window, the content-security policy, the updater
// settings and the table that decides which shell-service calls a page may make.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Checks the application context against exact expected values, so a changed grant, policy
// directive or window default fails here until the expectation is changed too. Plugin calls go
// through check_plugin_call, which weighs command, window label and page origin against a
// permission table and returns either success or an error text. generate_context bundles identity,
// windows, plugin settings, policy and a pointer to that same table; given a UI directory, it also
// hashes the scripts there, and csp_header merges those hashes into the policy text. The tests
// only read the shared table and build their own local data, so they can run in any order.
TEST(ContextPermissions, PluginCallsByWindowAndOrigin) {
  struct Case {
    const char* command;
    const char* window;
    PageOrigin origin;
    bool allowed;
  };
  const auto L = PageOrigin::Local;
  const auto R = PageOrigin::Remote;
  // Grants are per command, not per service: "plugin:window|set_title" passes from "main" while
  // "plugin:window|close" is refused from the same window and origin.
  const std::vector<Case> cases = {
      {"plugin:window|start_dragging", "main", L, true},
      {"plugin:window|set_title", "main", L, true},
      {"plugin:window|set_title", "display", L, true},
      {"plugin:window|available_monitors", "display", L, true},
      {"plugin:event|listen", "main", L, true},
      {"plugin:app|version", "main", L, true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", "main", L, true},
      {"plugin:resources|close", "display", L, true},
      {"plugin:window|minimize", "main", L, false},
      {"plugin:window|close", "main", L, false},
      {"plugin:window|set_size", "main", L, false},
      {"plugin:window|create", "main", L, false},
      {"plugin:webview|create_webview_window", "main", L, false},
      {"plugin:webview|print", "main", L, false},
      {"plugin:app|exit", "main", L, false},
      {"plugin:dialog|open", "main", L, false},
      {"plugin:notification|notify", "main", L, false},
      {"plugin:opener|open_url", "main", L, false},
      {"plugin:updater|check", "main", L, false},
      {"plugin:updater|download_and_install", "display", L, false},
      {"plugin:radidev-native|anything", "main", L, false},
      // Other windows, and remote pages even in "main", get nothing.
      {"plugin:window|set_title", "settings", L, false},
      {"plugin:window|set_title", "mainx", L, false},
      {"plugin:window|set_title", "", L, false},
      {"plugin:event|listen", "main", R, false},
      {"plugin:window|start_dragging", "display", R, false},
      // Keys are exact.
      {"plugin:window|SET_TITLE", "main", L, false},
      {"plugin:window|set_title ", "main", L, false},
      {"window|set_title", "main", R, true},  // not a service call: the dispatch decides
      {"commit_sale", "settings", R, true},
  };
  const auto& table = permission_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    auto r = check_plugin_call(table, c.command, c.window, c.origin);
    // A row without the "plugin:" prefix must succeed whatever its window and origin, which is why
    // "commit_sale" passes from "settings" on a remote page.
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!r) {
      // The refusal names only the command, so a wrong window, a wrong origin and an ungranted
      // command all read the same.
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(ContextPermissions, TheTableHoldsExactlyTheGrantedSets) {
  const auto& table = permission_table();
  // The total equals the sum of the per-service counts below (8+4+5+22+8+1+12+4+30), so adding or
  // removing a grant means changing both.
  EXPECT_EQ(table.allowed.size(), 94u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.app_commands_checked);
  std::map<std::string, int> per_service;
  for (const auto& [key, grants] : table.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Skips the 7 characters of "plugin:" and stops before the bar: in "plugin:window|set_title"
    // the bar is at index 13, so 6 characters are taken, giving "window".
    per_service[key.substr(7, key.find('|') - 7)]++;
    // Has to stop the test on failure, because the next lines index grants[0].
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].context, PageOrigin::Local);
    // Vector equality depends on order, so the labels must be stored as "display" then "main".
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"display", "main"}));
  }
  EXPECT_EQ(per_service, (std::map<std::string, int>{{"app", 8},
                                                     {"event", 4},
                                                     {"image", 5},
                                                     {"menu", 22},
                                                     {"path", 8},
                                                     {"resources", 1},
                                                     {"tray", 12},
                                                     {"webview", 4},
                                                     {"window", 30}}));
}

TEST(ContextPermissions, WindowPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("dis*", "display"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("m?in", "main"));
  // A question mark stands for exactly one character, so "m?in" needs four characters, whereas a
  // star also matches none, as the empty label above shows.
  EXPECT_FALSE(label_matches("m?in", "min"));
  // A table with a wildcard grant covers every label it matches, and a denial wins.
  PermissionTable table;
  table.allowed["plugin:window|close"] = {PermissionGrant{PageOrigin::Local, {"pos-*"}}};
  // "pos-kiosk" also matches the allowed pattern "pos-*", so only this entry can cause its
  // refusal; "pos-1" matches the allowed pattern alone.
  table.denied["plugin:window|close"] = {PermissionGrant{PageOrigin::Local, {"pos-kiosk"}}};
  EXPECT_TRUE(check_plugin_call(table, "plugin:window|close", "pos-1", PageOrigin::Local));
  EXPECT_FALSE(check_plugin_call(table, "plugin:window|close", "pos-kiosk", PageOrigin::Local));
}

TEST(ContextIdentity, IdentityWindowAndSettings) {
  const auto ctx = generate_context();
  EXPECT_EQ(ctx.identity.product_name, "RADIDEV POS");
  EXPECT_EQ(ctx.identity.description.size(), 112u);
  // Ties the version text to its parsed form, so the two cannot drift apart.
  EXPECT_EQ(parse_semver(ctx.identity.version), ctx.identity.semver);
  EXPECT_EQ(ctx.identity.identifier, "com.radidev.pos");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280.0, 820.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1000.0, 640.0));
  EXPECT_FALSE(w.max_width || w.x || w.y);
  EXPECT_TRUE(w.center && w.create && w.visible && w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.use_https_scheme);
  EXPECT_EQ(ctx.plugin_settings["updater"]["windows"]["installMode"], "passive");
  EXPECT_EQ(ctx.plugin_settings["updater"]["pubkey"], std::string(built_in_updater_pubkey()));
  // The lookups above cannot have added keys, since ctx is const, so this count reflects what
  // generate_context stored.
  EXPECT_EQ(ctx.plugin_settings.size(), 1u);
  EXPECT_FALSE(ctx.plugin_settings["updater"].contains("endpoints"));
  // Compares addresses: the context must point at the shared table, not at a copy with equal
  // contents.
  EXPECT_EQ(ctx.permissions, &permission_table());
  EXPECT_EQ(ctx.packaging.external_programs, std::vector<std::string>{"binaries/cloudflared"});
}

TEST(ContextPolicy, DirectivesAndScriptHashes) {
  const auto policy = content_security_policy();
  EXPECT_EQ(policy.size(), 9u);
  EXPECT_EQ(policy.at("img-src"), "'self' data: blob: https: img: http://img.localhost");
  EXPECT_EQ(policy.at("default-src"), "'self'");
  EXPECT_EQ(policy.at("base-uri"), "'self'");
  EXPECT_TRUE(policy.at("connect-src").starts_with("'self' ipc: http://ipc.localhost https://*."));
  EXPECT_NE(policy.at("connect-src").find("wss://*."), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(policy.at("style-src").rfind("'self' 'unsafe-inline' https://", 0), 0u);

  // SHA-256 of "abc", base64.
  EXPECT_EQ(script_hash_entry("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // An empty script still gets a full entry: 8 characters for the quote and "sha256-", 44 of
  // base64 for the 32-byte digest, and the closing quote make 53.
  EXPECT_EQ(script_hash_entry("").size(), 53u);

  TempDir ui;
  std::filesystem::create_directories(ui / "assets");
  // The write returns a value that tests false on success.
  ASSERT_FALSE(write_file_atomic(ui / "assets" / "b.js", "abc"));
  ASSERT_FALSE(write_file_atomic(ui / "assets" / "a.mjs", ""));
  ASSERT_FALSE(write_file_atomic(ui / "index.html", "<html>"));
  ASSERT_FALSE(write_file_atomic(ui / "style.css", "body{}"));
  const auto ctx = generate_context(ui.path());
  // Both .js and .mjs files count, even the empty one; the page and the stylesheet add nothing to
  // this list.
  ASSERT_EQ(ctx.script_hashes.size(), 2u);
  EXPECT_TRUE(std::is_sorted(ctx.script_hashes.begin(), ctx.script_hashes.end()));
  const auto header = csp_header(ctx.csp, ctx.script_hashes);
  const auto script = header.substr(header.find("script-src"));
  // Cuts out the one directive up to its semicolon; the hashes must follow its configured sources,
  // in sorted order and separated by single spaces.
  EXPECT_EQ(script.substr(0, script.find(';')),
            "script-src " + ctx.csp.at("script-src") + " " + ctx.script_hashes[0] + " " + ctx.script_hashes[1]);
  // Nine directives with separators only between them give eight semicolons, so a trailing one
  // would fail.
  EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 8);
  EXPECT_EQ(ctx.page_hashes.size(), 2u);
}

TEST(ContextVersions, SemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    // The exact result of comparing a with b: -1, 0 or 1, not merely its sign.
    int order;
  };
  // Number parts compare as numbers, so 3.0.2 is below 3.0.10 although "10" sorts before "2" as
  // text. A pre-release ranks below its release, a numeric identifier below a word, and a shorter
  // list below its own extension; build data after the plus is ignored.
  const std::vector<Case> cases = {
      {"3.0.2", "3.0.10", -1}, {"3.0.2", "3.0.2", 0},        {"3.1.0", "3.0.9", 1},
      {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0+a", "1.0.0+b", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " " << c.b;
    // Swapping the operands must flip the sign, which catches a comparison that handles only one
    // side.
    EXPECT_EQ(compare_semver(*b, *a), -c.order) << c.a << " " << c.b;
  }
  // Covers too few and too many parts, a "v" prefix, leading zeros in a number or numeric
  // pre-release identifier, an empty pre-release, a non-numeric part and empty text.
  for (const char* bad : {"3.0", "3.0.2.1", "v3.0.2", "03.0.2", "3.0.2-", "3.0.2-01", "3.0.x", ""}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace pos::test
