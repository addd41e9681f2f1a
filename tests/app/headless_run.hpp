#pragma once
// One run of the program in this process, as the shipped program runs: its own setup hook and
// headless shell on a prepared data directory, the session kept in a credential-store double, and
// the cloud at a given address (a FakeCloud, or a closed port). Commands go in as JSON lines
// through the shell and their answer lines come back.
//
// Start it with `HeadlessRun run(data, cloud_url, credentials)`, call commands with
// `run.value(...)` / `run.error(...)`, end it by destroying it (end of input, answers drained, the
// quit backup). `LogAndStderrCapture` collects everything the program writes about itself.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// What a run changes beyond the data, the cloud and the kept session.
struct HeadlessRunOptions {
  Opener* opener = nullptr;  // addresses and files go here instead of the system's opener
  std::function<std::shared_ptr<HttpClient>()> make_http;  // the cloud's HTTP client
  bool local_shop = false;  // serve the local web shop (on the port its settings give)
  LocalShopLimits local_shop_limits;  // that shop's waits; the program's unless set
};

// One run of the program on `data`, talking to the cloud at `cloud_url`.
class HeadlessRun {
 public:
  HeadlessRun(const std::filesystem::path& data, const std::string& cloud_url,
              std::shared_ptr<CredentialStore> credentials, HeadlessRunOptions extra = {})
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
    options.make_http = std::move(extra.make_http);
    options.start_local_shop = extra.local_shop;
    options.local_shop_limits = extra.local_shop_limits;
    if (extra.opener) shell_->use_opener(*extra.opener);
    auto app = setup_app(*handle_, options);
    if (!app) throw std::runtime_error("setup: " + app.error());
    app_ = *app;
    loop_ = std::thread([this] { shell_->run(*handle_); });
  }

  ~HeadlessRun() {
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

  // A line for the shell that is no call (a dialog's answer); nothing answers it.
  void send_line(const Json& line) {
    const std::string text = dump_json(line) + "\n";
    if (::write(shell_in_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write");
    }
  }

  // Sends one call and returns its id at once; `answer` waits for it.
  int send(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    const std::string line = dump_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (::write(shell_in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
    return id;
  }
  // The same with the arguments as JSON text, for calls no value can hold (a key given twice).
  int send_text(const std::string& cmd, const std::string& args_text) {
    const int id = ++next_id_;
    const std::string line =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + dump_json(Json(cmd)) + R"(,"args":)" + args_text + "}\n";
    if (::write(shell_in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
    return id;
  }
  Json answer(int id) {
    auto line = lines_->wait(id, std::chrono::seconds(60));
    if (!line) throw std::runtime_error("no answer to call " + std::to_string(id));
    return *line;
  }
  // The answer line of call `id` exactly as the shell wrote it.
  std::string answer_text(int id) {
    auto text = lines_->wait_text(id, std::chrono::seconds(60));
    if (!text) throw std::runtime_error("no answer to call " + std::to_string(id));
    return *text;
  }
  // The answer line of one call: {"id":n,"ok":...,"value"|"error":...}.
  Json call(const std::string& cmd, const Json& args = Json::object()) { return answer(send(cmd, args)); }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (value("sync_status").value("online", false)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  App& app() { return *app_; }
  std::shared_ptr<App> app_ptr() { return app_; }
  AppHandle& handle() { return *handle_; }
  // A row of this computer's store, null when there is none.
  Json row(const std::string& table, const std::string& id) {
    auto g = lock_db(*app_->store);
    auto r = get_row(*g, table, id);
    return r && *r ? **r : Json();
  }
  // The single integer `sql` gives on this computer's store; -1 when it fails.
  std::int64_t count(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql, params);
    return n ? *n : -1;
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

// Everything the program writes about itself while this lives: its log at the most talkative
// level, and whatever reaches standard error. Standard error goes to a file meanwhile and is
// copied back to the real one at the end, so a failing run still shows its lines.
class LogAndStderrCapture {
 public:
  LogAndStderrCapture() {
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
  ~LogAndStderrCapture() {
    remove_log_destination(handle_);
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    const std::string err = read_file(dir_ / "stderr.txt");
    std::fwrite(err.data(), 1, err.size(), stderr);
  }
  LogAndStderrCapture(const LogAndStderrCapture&) = delete;
  LogAndStderrCapture& operator=(const LogAndStderrCapture&) = delete;

  std::string text() {
    std::fflush(stderr);
    std::lock_guard lock(mutex_);
    return lines_ + read_file(dir_ / "stderr.txt");
  }

  // Where the program may have written something down: its log and standard error, then every
  // file of the data directory, each with its content.
  std::vector<std::pair<std::string, std::string>> places_written(const std::filesystem::path& data) {
    std::vector<std::pair<std::string, std::string>> places = {{"log and standard error", text()}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
      if (entry.is_regular_file()) places.emplace_back(entry.path().string(), read_file(entry.path()));
    }
    return places;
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
