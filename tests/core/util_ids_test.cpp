#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "core/util/ids.hpp"

namespace pos::test {
namespace {

bool uuid_v4_text(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  if (id[19] != '8' && id[19] != '9' && id[19] != 'a' && id[19] != 'b') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char ch = id[i];
    if (dash != (ch == '-')) return false;
    if (!dash && !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

TimePoint at_us(std::int64_t us) { return TimePoint(std::chrono::microseconds(us)); }

// The stored stamps: UTC, microseconds, always 32 characters, whatever side of 1970, leap days and
// century years fall on.
TEST(UtcText, StampsAcrossTheCalendar) {
  const struct {
    std::int64_t us;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000+00:00"},
      {-1, "1969-12-31T23:59:59.999999+00:00"},
      {-86'400'000'000, "1969-12-31T00:00:00.000000+00:00"},
      {-86'400'000'001, "1969-12-30T23:59:59.999999+00:00"},
      {951'782'400'000'000, "2000-02-29T00:00:00.000000+00:00"},
      {951'868'799'999'999, "2000-02-29T23:59:59.999999+00:00"},
      {1'709'251'199'123'456, "2024-02-29T23:59:59.123456+00:00"},
      {1'735'689'599'000'001, "2024-12-31T23:59:59.000001+00:00"},
      {4'107'542'400'000'000, "2100-03-01T00:00:00.000000+00:00"},
      {-2'208'988'800'000'000, "1900-01-01T00:00:00.000000+00:00"},
      {-9'223'372'036'854'775, "1677-09-21T00:12:43.145225+00:00"},
      {9'223'372'036'854'775, "2262-04-11T23:47:16.854775+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_text(at_us(c.us)), c.text) << c.us;
  // What is below a microsecond is dropped.
  EXPECT_EQ(utc_text(TimePoint(std::chrono::nanoseconds(1'999))), "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(utc_text(TimePoint(std::chrono::nanoseconds(-1'999))), "1969-12-31T23:59:59.999999+00:00");
}

// Every day the clock can hold, against the C library's calendar.
TEST(UtcText, AgreesWithTheCLibraryOnEveryDay) {
  constexpr std::int64_t kDay = 86'400;
  // An odd time of day that moves through the day's seconds as the days go by.
  for (std::int64_t day = -106'751; day <= 106'750; ++day) {
    const std::int64_t secs = day * kDay + ((day * 7'919) % kDay + kDay) % kDay;
    const std::int64_t micros = ((day * 104'729) % 1'000'000 + 1'000'000) % 1'000'000;
    const std::int64_t us = secs * 1'000'000 + micros;
    const time_t tt = static_cast<time_t>(secs);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    char want[80];
    std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    ASSERT_EQ(utc_text(at_us(us)), want) << day;
  }
}

// Ids come from a block of random bytes drawn at once: across several blocks they stay version-4
// UUIDs and never repeat.
TEST(NewId, VersionFourUuidsThatNeverRepeatAcrossRandomBlocks) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(uuid_v4_text(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

// A forked child holds a copy of its parent's unused random bytes; it must not hand out the ids
// the parent hands out next.
TEST(NewId, AForkedChildDoesNotRepeatItsParentsNextIds) {
  (void)new_id();  // the block is drawn and partly used before the fork
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string ids;
    for (int i = 0; i < 3; ++i) ids += new_id();
    const bool written = ::write(pipe_fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string parent;
  for (int i = 0; i < 3; ++i) parent += new_id();
  std::string from_child(3 * 36, '\0');
  std::size_t got = 0;
  while (got < from_child.size()) {
    const ssize_t n = ::read(pipe_fds[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, from_child.size());
  for (int i = 0; i < 3; ++i) {
    const std::string mine = parent.substr(static_cast<std::size_t>(i) * 36, 36);
    EXPECT_EQ(from_child.find(mine), std::string::npos) << "the child repeated " << mine;
  }
}

}  // namespace
}  // namespace pos::test
