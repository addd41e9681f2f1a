#pragma once
// One run of the program's own setup hook and headless shell in this process, on a prepared data
// directory, with FakeCloud as the cloud: `TillRun run(data, cloud_url, credentials)`, calls
// through the shell's JSON lines with `run.value(...)` / `run.error(...)`, ended by destroying it
// (end of input, answers drained, the quit backup). `RunLogCapture` keeps what the program logs and
// writes to standard error while it lives.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/setup.hpp"
#include "app/shell/headless_shell.hpp"
#include "cloud/auth/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/log.hpp"
#include "tests/support/answer_lines.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

using namespace std::chrono_literals;

// The environment of a run: the backend address comes from the run's own settings only, and no
// local web shop is started.
struct RunEnvironment {
  ScopedEnv no_url{"RADIDEV_CLOUD_URL", nullptr};
  ScopedEnv no_key{"RADIDEV_CLOUD_ANON_KEY", nullptr};
  ScopedEnv no_config{"RADIDEV_BACKEND_CONFIG_URL", nullptr};
  ScopedEnv no_shop{"RADIDEV_LOCAL_SHOP", "0"};
};

// One run of the program on `data`, talking to the cloud at `cloud_url`.
class TillRun {
 public:
  TillRun(const std::filesystem::path& data, const std::string& cloud_url,
          std::shared_ptr<CredentialStore> credentials)
      : shell_in_(make_pipe()), shell_out_(make_pipe()) {
    out_file_ = fdopen(shell_out_[1], "w");
    shell_ = std::make_unique<HeadlessShell>(shell_in_[0], out_file_);
    handle_ = std::make_unique<AppHandle>(*shell_, runtime_);
    lines_.emplace(shell_out_[0]);
    SetupOptions options;
    options.data_dir = data;
    options.built_in = BuiltInBackend{cloud_url, FakeCloud::anon_key(), ""};
    options.credentials = std::move(credentials);
    options.start_backup_task = false;
    auto app = setup_app(*handle_, options);
    if (!app) throw std::runtime_error("setup: " + app.error());
    app_ = *app;
    loop_ = std::thread([this] { shell_->run(*handle_); });
  }

  ~TillRun() {
    ::close(shell_in_[1]);  // end of input: the shell returns
    if (loop_.joinable()) loop_.join();
    runtime_.drain();
    quit_handler(*handle_);
    runtime_.shutdown();
    app_.reset();
    handle_.reset();
    shell_.reset();
    std::fclose(out_file_);
    lines_.reset();
    ::close(shell_in_[0]);
    ::close(shell_out_[0]);
  }

  // The answer line of one call: {"id":n,"ok":...,"value"|"error":...}.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    const std::string line = dump_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (::write(shell_in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
    auto answer = lines_->wait(id, 30s);
    if (!answer) throw std::runtime_error("no answer to " + cmd);
    return *answer;
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = call(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << ": " << a.dump();
    return a.value("value", Json());
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = call(cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << ": " << a.dump();
    return a.value("error", std::string());
  }

  // Waits until the connectivity watcher has found the cloud.
  bool wait_online() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (value("sync_status").value("online", false)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  App& app() { return *app_; }
  // A row of this computer's store, null when there is none.
  Json row(const std::string& table, const std::string& id) {
    auto g = lock_db(*app_->store);
    auto r = get_row(*g, table, id);
    return r && *r ? **r : Json();
  }
  std::int64_t pending_outbox() { return count("SELECT count(*) FROM outbox WHERE status = 'pending'"); }
  std::int64_t pending_jobs() { return count("SELECT count(*) FROM jobs WHERE status = 'pending'"); }
  std::optional<std::string> meta(const std::string& key) {
    auto g = lock_db(*app_->store);
    auto v = meta_get(*g, key);
    return v ? *v : std::nullopt;
  }

 private:
  static std::array<int, 2> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe(fds.data()) != 0) throw std::runtime_error("pipe");
    return fds;
  }
  std::int64_t count(std::string_view sql) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql);
    return n ? *n : -1;
  }
  std::array<int, 2> shell_in_;
  std::array<int, 2> shell_out_;
  std::FILE* out_file_ = nullptr;
  Runtime runtime_{4};
  std::unique_ptr<HeadlessShell> shell_;
  std::unique_ptr<AppHandle> handle_;
  std::shared_ptr<App> app_;
  std::thread loop_;
  std::optional<AnswerLines> lines_;
  int next_id_ = 0;
};

// A business as the cloud knows it, to be copied to this computer as a pull would leave it. The
// owner is signed in, the session kept in `credentials()`; `add` puts a row into the cloud and
// into the copy, `copy_to_store` writes the copy into a new store under `data()` and opens the
// business there.
class CloudShop {
 public:
  CloudShop(FakeCloud& cloud, const std::string& owner_email) : cloud_(cloud) {
    owner_ = cloud_.add_user(owner_email, "pw");
    auto client = test_client(cloud_.url(), credentials_);
    auto tokens = read_tokens(cloud_.issue_session(owner_));
    if (!tokens) throw std::runtime_error("tokens");
    set_session(*client, *tokens);
  }

  const std::filesystem::path& data() const { return data_.path(); }
  const std::string& owner() const { return owner_; }
  std::shared_ptr<MemoryCredentialStore> credentials() const { return credentials_; }

 protected:
  void add(const std::string& table, Json row) {
    cloud_.put_rows(table, {row});
    rows_.emplace_back(table, std::move(row));
  }
  void copy_to_store(const std::string& business_id) {
    auto store = open_store(data_.path());
    if (!store) throw std::runtime_error(store.error().text);
    auto g = lock_db(**store);
    for (const auto& [table, row] : rows_) {
      if (!upsert_row(*g, table, row)) throw std::runtime_error("seed " + table);
    }
    if (!meta_set(*g, "business_id", business_id)) throw std::runtime_error("meta");
  }

  FakeCloud& cloud_;

 private:
  TempDir data_;
  std::string owner_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::vector<std::pair<std::string, Json>> rows_;
};

// Everything the program writes about itself while this lives: its log at the most talkative
// level, and whatever reaches standard error. Standard error goes to a file meanwhile and is
// copied back to the real one at the end, so a failing run still shows its lines.
class RunLogCapture {
 public:
  RunLogCapture() {
    handle_ = add_log_destination(LogFilter::parse("trace"), [this](LogLevel, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.append(line).push_back('\n');
    });
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || fd < 0 || ::dup2(fd, 2) < 0) throw std::runtime_error("stderr capture");
    ::close(fd);
  }
  ~RunLogCapture() {
    remove_log_destination(handle_);
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    const std::string err = read_file(dir_ / "stderr.txt");
    std::fwrite(err.data(), 1, err.size(), stderr);
  }
  RunLogCapture(const RunLogCapture&) = delete;
  RunLogCapture& operator=(const RunLogCapture&) = delete;

  std::string text() {
    std::fflush(stderr);
    std::lock_guard lock(mutex_);
    return lines_ + read_file(dir_ / "stderr.txt");
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_;
  int handle_ = -1;
  int saved_ = -1;
  std::mutex mutex_;
  std::string lines_;
};

}  // namespace pos::test
