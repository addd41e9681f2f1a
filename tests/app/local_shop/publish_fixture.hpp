#pragma once
// The local shop with its tunnel service (a FakeTunnelService on the FakeCloud), the tunnel
// program's stand-in in the resource folder following a script, and the addresses of publishing
// set for the test.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "app/local_shop/child_process.hpp"
#include "app/local_shop/shop_control.hpp"
#include "app/local_shop/shop_site.hpp"
#include "app/local_shop/tunnel.hpp"
#include "core/store/meta.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"
#include "tests/support/fake_tunnel_service.hpp"

namespace pos::test {

inline constexpr std::string_view kQuickSuffix = ".quick.test";
inline constexpr std::string_view kCnameTarget = "shops.radidev.test";

inline std::string proc_text(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command line of a started program once its exec is done: until then the child shows its
// parent's, or nothing, for as long as a loaded machine takes.
inline std::string started_cmdline(pid_t pid, std::string_view program) {
  std::string text;
  eventually([&] {
    text = proc_text(pid, "cmdline");
    return text.starts_with(program);
  });
  return text;
}

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class PublishTest : public LocalShopTest {
 protected:
  void SetUp() override {
    LocalShopTest::SetUp();
    api_.emplace("RADIDEV_LOCAL_SHOP_API", cloud_.url("/functions/v1/local-shop-tunnel").c_str());
  }
  void TearDown() override {
    stop_local_shop(handle_);
    LocalShopTest::TearDown();
  }

  // Puts the stand-in in the resource folder with its script.
  void install_stand_in(const std::vector<std::string>& script) {
    std::filesystem::copy_file(RADIDEV_TUNNEL_STAND_IN, resources_.path() / "cloudflared",
                               std::filesystem::copy_options::overwrite_existing);
    std::string text;
    for (const auto& step : script) text += step + "\n";
    write_fixture_file(resources_.path() / "script.txt", text);
  }
  // Lets a stand-in waiting on `hold NAME` go on.
  void release(const std::string& name) { write_fixture_file(resources_.path() / name, ""); }

  std::string meta(const std::string& key) {
    auto r = read_db(*app_->store);
    auto v = meta_get(*r, key);
    return v && *v ? **v : std::string("<none>");
  }
  void set_meta(const std::string& key, const std::string& value) {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, key, value).has_value());
  }

  TunnelStatus status() { return shop_->status.get(); }
  bool reaches(std::string_view state) {
    return eventually([&] { return status().state == state; }, kShopHangLimit);
  }
  std::shared_ptr<ChildProcess> child() { return shop_->tunnel.get(); }
  std::size_t status_events() {
    std::size_t n = 0;
    for (const auto& [name, payload] : shell_.events()) {
      if (name == "local_shop:status") {
        EXPECT_EQ(payload, "null");
        ++n;
      }
    }
    return n;
  }

  FakeTunnelService tunnel_{cloud_};
  std::optional<ScopedEnv> api_;
  ScopedEnv suffix_{"RADIDEV_QUICK_TUNNEL_SUFFIX", kQuickSuffix.data()};
  ScopedEnv cname_{"RADIDEV_SHOP_CNAME_TARGET", kCnameTarget.data()};
};

}  // namespace pos::test
