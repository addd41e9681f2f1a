#include "core/util/ids.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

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

namespace {

// The proleptic Gregorian date of a day counted from 1970-01-01 (negative before it).
struct CivilDate {
  std::int64_t year;
  unsigned month, day;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                   // [0, 11]
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

void put_digits(char* at, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

// Written digit by digit: gmtime_r (which takes the time-zone lock) and a formatted print cost some
// 5 k instructions a stamp, and a sale stamps its rows and entries some forty times. The clock's
// time points span the years 1677-2262, so the year always has four digits.
std::string utc_text(TimePoint t) {
  return utc_text(std::chrono::time_point_cast<std::chrono::microseconds>(t));
}

std::string utc_text(std::chrono::sys_time<std::chrono::microseconds> t) {
  using namespace std::chrono;
  // 0000-01-01T00:00:00 and 9999-12-31T23:59:59.999999, in microseconds from 1970.
  constexpr std::int64_t kFirst = -62'167'219'200'000'000, kLast = 253'402'300'799'999'999;
  const auto us = std::clamp<std::int64_t>(t.time_since_epoch().count(), kFirst, kLast);
  constexpr std::int64_t kPerDay = 86'400'000'000;
  const std::int64_t days = us >= 0 ? us / kPerDay : -((-us + kPerDay - 1) / kPerDay);
  const auto in_day = static_cast<std::uint64_t>(us - days * kPerDay);
  const CivilDate date = civil_from_days(days);
  const std::uint64_t secs = in_day / 1'000'000;
  std::string out = "0000-00-00T00:00:00.000000+00:00";
  put_digits(out.data(), static_cast<std::uint64_t>(date.year), 4);
  put_digits(out.data() + 5, date.month, 2);
  put_digits(out.data() + 8, date.day, 2);
  put_digits(out.data() + 11, secs / 3600, 2);
  put_digits(out.data() + 14, secs / 60 % 60, 2);
  put_digits(out.data() + 17, secs % 60, 2);
  put_digits(out.data() + 20, in_day % 1'000'000, 6);
  return out;
}

std::string now_text() { return utc_text(clock().now()); }

}  // namespace pos
