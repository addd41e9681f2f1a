#pragma once
// Waiting in end-to-end tests for what the program does on its own threads (sync rounds, jobs).
#include <chrono>
#include <functional>
#include <thread>

namespace pos::test {

// True once `done` holds; polls until `limit` has passed, then asks a last time.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace pos::test
