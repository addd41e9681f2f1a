#include "core/util/ids.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fmt/core.h>

namespace pos {

namespace {

// Ids take their random bytes from a block drawn from the generator at once: a draw per id cost
// more than all the rest of making one (a sale makes some thirty). Each thread has its own block;
// a forked child never hands out the bytes its parent also holds.
std::atomic<unsigned> forks{0};

struct RandomBlock {
  std::array<unsigned char, 4096> bytes{};
  std::size_t used = 4096;
  unsigned fork_count = 0;
};

void random_bytes(unsigned char* out, std::size_t n) {
  static const bool watching_forks = [] {
    return pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
  }();
  (void)watching_forks;
  thread_local RandomBlock block;
  const unsigned fork_count = forks.load(std::memory_order_relaxed);
  if (block.used + n > block.bytes.size() || block.fork_count != fork_count) {
    if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) {
      // No randomness means no safe ids: a broken invariant, not a user error.
      throw std::runtime_error("the system random source failed");
    }
    block.used = 0;
    block.fork_count = fork_count;
  }
  std::memcpy(out, block.bytes.data() + block.used, n);
  // A byte handed out is not kept.
  std::memset(block.bytes.data() + block.used, 0, n);
  block.used += n;
}

}  // namespace

std::string new_id() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

std::string utc_text(TimePoint t) {
  using namespace std::chrono;
  const auto us = time_point_cast<microseconds>(t);
  auto secs = time_point_cast<seconds>(us);
  auto frac = us - secs;
  if (frac.count() < 0) {
    secs -= seconds(1);
    frac += seconds(1);
  }
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac.count());
}

std::string now_text() { return utc_text(clock().now()); }

}  // namespace pos
