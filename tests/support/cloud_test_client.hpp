#pragma once
// A CloudClient on the real HTTP client aimed at a FakeCloud (or any address), and a log capture
// for checking what reaches the log.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cloud/auth/session.hpp"
#include "cloud/http/http_client.hpp"
#include "core/util/log.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace pos {
// Readable CloudError values in test failures.
inline void PrintTo(const CloudError& e, std::ostream* os) {
  *os << "CloudError{" << static_cast<int>(e.kind) << ", \"" << e.text << "\"}";
}
}  // namespace pos

namespace pos::test {

inline std::shared_ptr<CloudClient> test_client(const std::string& base_url,
                                                std::shared_ptr<CredentialStore> credentials = nullptr) {
  if (!credentials) credentials = std::make_shared<MemoryCredentialStore>();
  auto c = restore_session(base_url, FakeCloud::anon_key(),
                           make_http_client("RADIDEV-POS/3.0.2", {{"x-client-info", "radidev-desktop/3.0.2"}}),
                           std::move(credentials));
  // Limits only a real hang reaches: a loaded machine answers late, and a test's answer must not
  // hang on it. A test whose case is the time-out sets its own short limit, the double holding the
  // request longer.
  c->request_timeout = std::chrono::seconds(60);
  c->connect_timeout = std::chrono::seconds(10);
  return c;
}

// Every log line written while it lives, at every level.
class LogCapture {
 public:
  LogCapture() {
    handle_ = add_log_destination(LogFilter::parse("trace"), [this](LogLevel, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { remove_log_destination(handle_); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int handle_ = 0;
};

}  // namespace pos::test
