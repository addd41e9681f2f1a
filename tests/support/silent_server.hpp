#pragma once
// An HTTP listener on 127.0.0.1 that reads each whole request and closes the connection without a
// word: a peer that was reached but never answers (a broken proxy, a crashed backend).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace pos::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // "http://127.0.0.1:<port><path>".
  std::string url(const std::string& path = "") const;
  // Requests read (and left unanswered) so far.
  int requests() const { return requests_.load(); }

 private:
  void run();
  void serve(int fd);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace pos::test
