#pragma once
// The built program run as a child under its headless shell, on a data directory the test
// prepared, with the cloud at a closed port: calls go in as JSON lines, answers are read back by id.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "tests/app/support_program.hpp"

namespace pos::test {

// One run of the program on `data`; `bin` comes first on its PATH (the doubles of outside tools),
// and `more_env` is added to its environment.
class Running {
 public:
  Running(const std::filesystem::path& data, const std::filesystem::path& bin, std::vector<std::string> more_env = {}) {
    std::vector<std::string> env = {"RADIDEV_POS_DATA=" + data.string(), "RADIDEV_LOG=warn", "NO_COLOR=1",
                                    "HOME=" + data.string(), "RADIDEV_LOCAL_SHOP=0",
                                    "RADIDEV_CLOUD_URL=http://127.0.0.1:9", "PATH=" + bin.string() + ":/usr/bin:/bin"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    const ChildPipes child = spawn_program(std::move(env));
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~Running() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(out_);
  }

  void send(const Json& call) {
    const std::string l = call.dump() + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The answer line of call `id` (other answers skipped, events kept for `take_events`); null after 20 s.
  Json answer(int id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        Json line = Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        if (line.is_object() && line.contains("event")) events_.push_back(std::move(line));
        else if (line.is_object() && line.value("id", Json()) == Json(id)) return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return nullptr;
  }
  Json call(int id, std::string cmd, Json args = Json::object()) {
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return answer(id);
  }
  // The payloads of the events named `name` read so far (before the answers waited for), oldest
  // first; each is handed out once.
  std::vector<Json> take_events(std::string_view name) {
    std::vector<Json> out, rest;
    for (auto& e : events_) {
      if (e.value("event", std::string()) == name) out.push_back(std::move(e["payload"]));
      else rest.push_back(std::move(e));
    }
    events_ = std::move(rest);
    return out;
  }
  int finish() {
    close(in_);
    in_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  std::vector<Json> events_;
};

// A business kept on this computer, open, with its local owner.
inline void seed_owner_business(const std::filesystem::path& data) {
  auto store = open_store(data);
  ASSERT_TRUE(store.has_value());
  auto g = lock_db(**store);
  ASSERT_TRUE(meta_set(*g, "business_id", "b1"));
  ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})"));
  ASSERT_TRUE(upsert_row(*g, "businesses", {{"id", "b1"}, {"name", "Kept here"}, {"owner_id", "lo"}}));
  ASSERT_TRUE(upsert_row(*g, "business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "lo"}, {"role", "owner"}}));
}

}  // namespace pos::test
