#pragma once
// The account commands from end to end: the program run in this process under its headless shell
// (HeadlessRun), FakeCloud as the cloud behind a switch that can cut it off (nothing is sent then),
// the session kept in a credential-store double, a browser double as the desktop's opener, and a
// recording double of the local web shop's hook.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/local_shop_hook.hpp"
#include "app/support/sync_link.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/support/cut_off_http.hpp"
#include "tests/support/desktop_doubles.hpp"

namespace pos::test {

// Counts the local shop's alignment calls and keeps the businesses it was switched on for.
class RecordingLocalShop final : public LocalShopHook {
 public:
  void spawn_local_shop_sync() override { ++calls; }
  void enable_local_shop_for_business(const std::string& business_id) override {
    std::lock_guard lock(mutex_);
    enabled_.push_back(business_id);
  }
  std::vector<std::string> enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  std::atomic<int> calls{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> enabled_;
};

class AccountRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables the sign-in pull reads; rows come with each test.
    for (const char* table : {"profiles", "businesses", "business_members", "business_role_permissions",
                              "cloud_settings", "user_push_tokens"}) {
      cloud_.put_rows(table, {});
    }
  }
  void TearDown() override { run_.reset(); }

  // Starts the program; the connectivity watcher has found the cloud when it returns.
  void start(std::string cloud_url = {}) {
    HeadlessRunOptions extra;
    extra.opener = &browser_;
    extra.make_http = [this] {
      http_ = std::make_shared<CutOffHttp>(
          make_http_client("RADIDEV-POS/3.0.2", {{"x-client-info", "radidev-desktop/3.0.2"}}));
      return http_;
    };
    // The pull pages with "Range", which only the relay lets through to FakeCloud.
    cloud_base_ = cloud_url.empty() ? cloud_.range_url() : cloud_url;
    run_ = std::make_unique<HeadlessRun>(data_.path(), cloud_base_, kept_, std::move(extra));
    std::atomic_store(&run_->app().local_shop, std::static_pointer_cast<LocalShopHook>(shop_));
    ASSERT_TRUE(run_->wait_online());
  }

  // A user of the cloud with one business of their own (or none).
  std::string owner_with_business(const std::string& email, const std::string& business, const std::string& name) {
    const std::string user = cloud_.add_user(email, "correct horse");
    cloud_business(business, name, user);
    cloud_member(business, user, "owner");
    return user;
  }
  void cloud_business(const std::string& id, const std::string& name, const std::string& owner, Json extra = {}) {
    Json row = {{"id", id}, {"name", name}, {"owner_id", owner}};
    if (extra.is_object()) row.update(extra);
    cloud_.put_rows("businesses", {row});
  }
  void cloud_member(const std::string& business, const std::string& user, const Json& role) {
    cloud_.put_rows("business_members",
                    {Json{{"id", "m-" + business + "-" + user}, {"business_id", business}, {"user_id", user}, {"role", role}}});
  }

  Json value(const std::string& cmd, const Json& args = Json::object()) { return run_->value(cmd, args); }
  std::string error(const std::string& cmd, const Json& args = Json::object()) { return run_->error(cmd, args); }
  App& app() { return run_->app(); }

  void put_local(std::string_view table, const Json& doc) {
    auto g = lock_db(*app().store);
    ASSERT_TRUE(upsert_row(*g, table, doc).has_value());
  }
  void set_meta(std::string_view key, std::string_view v) {
    auto g = lock_db(*app().store);
    ASSERT_TRUE(meta_set(*g, key, v).has_value());
  }
  std::optional<std::string> meta(std::string_view key) { return run_->meta(std::string(key)); }

  // Waits until the sync loop has no round running and nothing to send, seen on a few polls in a
  // row, so a pull begun earlier cannot bring back rows a test is about to change.
  void settle_sync() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
      const SyncStatus s = app().sync_link->current_sync_status();
      quiet = !s.syncing && s.pending == 0 ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The cloud out of reach: nothing reaches it, and the flag says so.
  void go_offline() {
    http_->cut("");
    app().sync_link->set_connectivity(false);
    // A probe sent before the cut may still answer "online"; once it has, the flag stays down.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int down = 0;
    while (down < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (app().sync_link->current_sync_status().online) {
        app().sync_link->set_connectivity(false);
        down = 0;
      } else {
        ++down;
      }
    }
  }
  void come_back() {
    http_->restore();
    app().sync_link->set_connectivity(true);
  }

  FakeCloud cloud_;
  std::string cloud_base_;  // the address the program was given
  TempDir data_;
  std::shared_ptr<MemoryCredentialStore> kept_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<CutOffHttp> http_;
  BrowserDouble browser_;
  std::shared_ptr<RecordingLocalShop> shop_ = std::make_shared<RecordingLocalShop>();
  std::unique_ptr<HeadlessRun> run_;
};

}  // namespace pos::test
