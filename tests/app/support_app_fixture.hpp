#pragma once
// An App on a real store file, a FakeCloud session and a scripted sync link, for the command
// support and command tests.
#include <atomic>
#include <mutex>
#include <vector>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/client/running_command.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/desktop_doubles.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

// The sync engine as commands see it: a flag, a scripted probe and counted requests.
class ScriptedSync final : public SyncLink {
 public:
  bool is_online() const override { return online.load(); }
  bool probe_cloud_health() override {
    ++probes;
    online = probe_finds_cloud.load();
    return online;
  }
  void set_connectivity(bool on) override { online = on; }
  void request_full_sync() override { ++full_rounds; }
  void wake() override { ++wakes; }
  SyncStatus current_sync_status() const override { return status; }
  CloudResult<std::vector<std::string>> pull_business_list() override {
    ++business_pulls;
    return business_list;
  }
  CloudResult<void> run_sync_cycle(bool full) override {
    ++(full ? full_cycles : cycles);
    return cycle_result;
  }
  void refresh_sync_status(std::optional<std::string> business_id) override { status.business_id = business_id; }
  StoreResult<void> reset_local_data() override { return std::unexpected(store_error("the scripted sync keeps no store")); }

  std::atomic<bool> online{true};
  std::atomic<bool> probe_finds_cloud{true};
  std::atomic<int> probes{0};
  std::atomic<int> full_rounds{0};
  std::atomic<int> wakes{0};
  std::atomic<int> business_pulls{0};
  std::atomic<int> cycles{0};
  std::atomic<int> full_cycles{0};
  CloudResult<std::vector<std::string>> business_list = std::vector<std::string>{};
  CloudResult<void> cycle_result;
  SyncStatus status;
};

// Records what the commands ask the system to open.
class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    if (fail) return std::unexpected(std::string("no file manager"));
    return {};
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    if (fail) return std::unexpected(std::string("no browser"));
    return {};
  }
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> addresses;
  bool fail = false;
};

// The desktop as the commands see it: what they open (the recorder, or the browser double when one
// is set), the notifications they show, and the windows they bring to the front.
class OpeningShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
  Opener& opener() override { return browser ? *browser : static_cast<Opener&>(recorder); }
  Notifier& notifier() override { return notices; }
  Dialogs& dialogs() override { return files; }
  void bring_to_front(std::string_view label) override {
    std::lock_guard lock(mutex_);
    fronted_.emplace_back(label);
  }
  std::vector<std::string> fronted() const {
    std::lock_guard lock(mutex_);
    return fronted_;
  }
  RecordingOpener recorder;
  Opener* browser = nullptr;
  RecordingNotifier notices;
  ScriptedDialogs files;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> fronted_;
};

// Runs a command through the dispatch's argument reading, as the shell would.
inline CommandResult call_command(AppHandle& handle, const std::shared_ptr<App>& app, std::string_view name,
                                  Json args = Json::object()) {
  CommandCall c{std::string(name), std::move(args), {}};
  const CommandInfo* info = find_command(name);
  EXPECT_NE(info, nullptr);
  auto read = read_arguments(*info, handle, c);
  if (!read) return std::unexpected(read.error());
  auto fn = command_handler(name);
  EXPECT_NE(fn, nullptr) << name;
  RunningCommand running(name);
  auto result = fn(handle, app, *read);
  if (result) running.answered_done();
  return result;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    app_ = std::make_shared<App>();
    app_->store = std::shared_ptr<Store>(std::move(*s));
    app_->data_dir = dir_.path();
    app_->cloud = test_client(cloud_.url());
    app_->cloud->unconfirmed.keep_in(app_->store);
    app_->sync_link = sync_;
    handle_.manage(app_);
  }

  // Signs in a new cloud user; `user_` is its id.
  void sign_in(const std::string& name) {
    user_ = cloud_.add_user(name + "@shop.test", "pw");
    auto t = read_tokens(cloud_.issue_session(user_));
    ASSERT_TRUE(t.has_value());
    set_session(*app_->cloud, *t);
  }
  void open_business(const std::string& id) { app_->set_business_id(id); }

  void put_row(std::string_view table, const Json& doc) {
    auto guard = lock_db(*app_->store);
    auto r = upsert_row(*guard, table, doc);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  // Many rows of `table` in one transaction: a fixture of thousands stays quick.
  void put_rows(std::string_view table, const std::vector<Json>& docs) {
    auto guard = lock_db(*app_->store);
    auto tx = Tx::begin(*guard);
    ASSERT_TRUE(tx.has_value()) << tx.error().text;
    for (const Json& doc : docs) {
      auto r = upsert_row(*guard, table, doc);
      ASSERT_TRUE(r.has_value()) << r.error().text;
    }
    auto done = tx->commit();
    ASSERT_TRUE(done.has_value()) << done.error().text;
  }
  // The stored document of a row; null when there is none.
  Json stored_row(std::string_view table, std::string_view id) {
    auto guard = lock_db(*app_->store);
    auto r = get_row(*guard, table, id);
    return r && *r ? **r : Json();
  }
  // The first column of the first row of `sql` as a whole number; -1 when it fails.
  std::int64_t store_count(const std::string& sql) {
    auto guard = lock_db(*app_->store);
    return guard->query_int(sql).value_or(-1);
  }
  void member(const std::string& business, const std::string& user, const std::string& role, Json extra = {}) {
    Json doc = {{"id", business + ":" + user}, {"business_id", business}, {"user_id", user}, {"role", role}};
    if (extra.is_object()) doc.update(extra);
    put_row("business_members", doc);
  }
  void permission_row(const std::string& id, const std::string& business, const std::string& role,
                      const std::string& key, Json enabled) {
    put_row("business_role_permissions", {{"id", id},
                                          {"business_id", business},
                                          {"role", role},
                                          {"permission_key", key},
                                          {"is_enabled", enabled}});
  }
  // Signed in as a member of an open business with this role.
  void as_role(const std::string& role) {
    sign_in("u1");
    open_business("b1");
    member("b1", user_, role);
  }

  // Runs a command through the dispatch's argument reading, as the shell would.
  CommandResult call(std::string_view name, Json args = Json::object()) {
    return call_command(handle_, app_, name, std::move(args));
  }
  Json ok_json(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }
  std::string error_of(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? *r : "");
    return r ? std::string() : r.error();
  }

  TempDir dir_;
  FakeCloud cloud_;
  std::string user_;
  std::shared_ptr<ScriptedSync> sync_ = std::make_shared<ScriptedSync>();
  std::shared_ptr<App> app_;
  OpeningShell shell_;
  Runtime runtime_{2};
  AppHandle handle_{shell_, runtime_};
};

}  // namespace pos::test
