#pragma once
// A network receipt printer on 127.0.0.1 with a port the system chooses: accepts connections on
// its own thread and keeps the bytes of each connection as one job.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pos::test {

class FakePrinter {
 public:
  FakePrinter();
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until `count` connections have closed; false on time-out (by default one only a hang
  // reaches: a loaded machine prints late).
  bool wait_for_jobs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::vector<std::string> jobs() const;

 private:
  void run();
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> jobs_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
std::uint16_t unused_local_port();

}  // namespace pos::test
