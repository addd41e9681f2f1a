/*
 * Checks logging from the filter text to the finished line: how LogFilter and the environment
 * values are parsed, which lines reach a destination, how pin hashes are masked, and what the
 * console prints. The logging set-up is shared by the whole process, so tests that change it use
 * the LogOutput fixture, and those that add a destination remove it by its handle. Lines are
 * caught either by a destination that stores them or by capturing standard error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/log.hpp"
#include "core/util/secret_text.hpp"

namespace pos {
namespace {

struct FilterCase {
  std::string_view filter;
  std::string_view target;
  LogLevel level;
  bool allowed;
};

TEST(LogFilter, MatchesTargetsAndLevels) {
  using L = LogLevel;
  // A level lets through itself and anything more severe: "info" passes info and error but stops
  // debug. A skipped directive leaves no trace, so in "store=loud,debug" the target store falls
  // back to the bare debug.
  const FilterCase cases[] = {
      {"info", "store", L::info, true},
      {"info", "store", L::debug, false},
      {"info", "radidev_pos", L::error, true},
      {"debug", "anything", L::debug, true},
      {"debug", "anything", L::trace, false},
      {"DEBUG", "anything", L::debug, true},
      // A target directive covers the target and its sub-targets, not other names that share letters.
      {"store=debug", "store", L::debug, true},
      {"store=debug", "store::rows", L::debug, true},
      {"store=debug", "store", L::trace, false},
      {"store=debug", "storefront", L::debug, false},
      // Without a bare level, other targets still write errors.
      {"store=debug", "radidev_pos", L::info, false},
      {"store=debug", "radidev_pos", L::error, true},
      {"info,store=trace", "store", L::trace, true},
      {"info,store=trace", "cloud", L::debug, false},
      {"info,store=trace", "cloud", L::info, true},
      // The most specific target wins, whatever the order.
      {"store::rows=warn,store=debug", "store::rows", L::info, false},
      {"store=debug,store::rows=warn", "store::rows", L::warn, true},
      {"store=debug,store::rows=warn", "store::outbox", L::debug, true},
      // Later directives replace earlier ones of the same reach.
      {"warn,debug", "cloud", L::debug, true},
      {"store=debug,store=error", "store", L::warn, false},
      {" store = debug , warn ", "store", L::debug, true},
      {" store = debug , warn ", "cloud", L::info, false},
      // Directives that do not parse are skipped; the rest apply.
      {"verbose,store=debug", "store", L::debug, true},
      {"store=loud,debug", "store", L::debug, true},
  };
  for (const auto& c : cases) {
    const auto f = LogFilter::parse(c.filter);
    EXPECT_EQ(f.allows(c.target, c.level), c.allowed)
        << "'" << c.filter << "' " << c.target << " " << log_level_name(c.level);
  }
  // A filter built without any text acts like "info".
  const LogFilter standard;
  EXPECT_TRUE(standard.allows("radidev_pos", LogLevel::info));
  EXPECT_FALSE(standard.allows("store", LogLevel::debug));
}

TEST(LogFilter, ReportsEachDirectiveItSkips) {
  // The count is of directives, not of mistakes: "a,b=c,warn" gives 2, since neither "a" nor "c"
  // is a level while "warn" is. Empty pieces between commas are passed over without being
  // reported, so ",,info," gives 0.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"info", 0},     {",,info,", 0},         {"verbose", 1},      {"store", 1},         {"=debug", 1},
      {"store=", 1},   {"store=debug=x", 1},   {"store=loud,info", 1}, {"a,b=c,warn", 2}, {"", 0},
  };
  for (const auto& [text, count] : cases) {
    std::vector<std::string> rejected;
    LogFilter::parse(text, &rejected);
    EXPECT_EQ(rejected.size(), count) << "'" << text << "'";
  }
  std::vector<std::string> rejected;
  LogFilter::parse("info,verbose", &rejected);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_NE(rejected[0].find("verbose"), std::string::npos);
}

TEST(LogSettings, ReadTheEnvironmentValues) {
  std::vector<std::string> notices;
  // With neither variable set there is nothing to report. The notices list is used again further
  // down, where a count of exactly 1 relies on it still being empty here.
  auto s = log_settings_from(nullptr, nullptr, &notices);
  EXPECT_TRUE(s.console_colour);
  EXPECT_TRUE(s.console_filter.allows("store", LogLevel::info));
  EXPECT_FALSE(s.console_filter.allows("store", LogLevel::debug));
  EXPECT_TRUE(notices.empty());

  // An empty NO_COLOR leaves colours on; any other value turns them off.
  EXPECT_TRUE(log_settings_from(nullptr, "").console_colour);
  EXPECT_FALSE(log_settings_from(nullptr, "1").console_colour);

  // The bad directive costs only itself: debug still applies to the console, and the one notice
  // quotes the word that was skipped.
  s = log_settings_from("verbose,debug", nullptr, &notices);
  EXPECT_TRUE(s.console_filter.allows("cloud", LogLevel::debug));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("verbose"), std::string::npos);

  // Nothing usable, or text that is not UTF-8, keeps the default filter.
  for (const char* unusable : {"verbose", "", "\xff\xfe"}) {
    s = log_settings_from(unusable, nullptr);
    EXPECT_TRUE(s.console_filter.allows("cloud", LogLevel::info)) << unusable;
    EXPECT_FALSE(s.console_filter.allows("cloud", LogLevel::debug)) << unusable;
  }
}

// Restores the default destinations after a test that reconfigured them.
class LogOutput : public ::testing::Test {
 protected:
  // GoogleTest runs this after a failed ASSERT as well, so a test that returns early does not pass
  // its filter or colour setting on to the next.
  void TearDown() override { init_logging(LogSettings{}); }
};

TEST_F(LogOutput, WritesOnlyLinesThatPassTheFilter) {
  // The 1500 microseconds show up as ".001500" in the expected lines, which proves that the
  // fraction is written with six digits and keeps its leading zeros.
  ManualClock at(TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 1 / 5}} + std::chrono::hours{10} +
                 std::chrono::microseconds{1500});
  ScopedClock installed(at);
  std::vector<std::string> lines;
  // This filter has no bare level, so the radidev_pos error gets through while the radidev_pos
  // info line does not.
  const int handle = add_log_destination(LogFilter::parse("store=debug"), [&](LogLevel, std::string_view line) {
    lines.emplace_back(line);
  });

  log_debug("store", "saved {} rows to {}", 3, "cloud_products");
  log_trace("store", "not this");
  log_info("radidev_pos", "nor this");
  log_error("radidev_pos", "but this: {}", "disk full");
  log_warn("store::rows", "and this");
  remove_log_destination(handle);
  log_error("store", "removed, so not this");

  // Level names are right-aligned to five characters, hence the two spaces before WARN.
  const std::vector<std::string> expected = {
      "2025-01-05T10:00:00.001500Z DEBUG store: saved 3 rows to cloud_products",
      "2025-01-05T10:00:00.001500Z ERROR radidev_pos: but this: disk full",
      "2025-01-05T10:00:00.001500Z  WARN store::rows: and this",
  };
  EXPECT_EQ(lines, expected);
}

// Whatever a line repeats (a cloud's refusal quoting a member row, say), a till PIN's hash is
// written as "[hidden]"; other dollar signs stay.
TEST(PinHashes, AreHiddenWhereverTheyStandInAText) {
  // A match needs "$2a$", "$2b$" or "$2y$" style opening, a two-digit cost and at least some text
  // after it. The last group of dollar texts each misses one part: "$2b$8$short" has a single cost
  // digit, "$2c$08$abc" another letter, and "$2a$08$" nothing behind it. A hash cut to 30
  // characters must still be masked.
  const std::string hash = "$2b$08$ETNLuIBPMvTpqZO9jEp06OKNqG04sjrN6iUqF3TriY1OUjklTsNVS";
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {hash, "[hidden]"},
      {"failing row (m1, owner, " + hash + ", null)", "failing row (m1, owner, [hidden], null)"},
      {"\"pos_pin_hash\":\"" + hash + "\",\"x\":\"" + "$2y$10$abc/." + "\"", "\"pos_pin_hash\":\"[hidden]\",\"x\":\"[hidden]\""},
      {"{\"message\":\"" + hash.substr(0, 30), "{\"message\":\"[hidden]"},  // cut short by a length limit
      {hash + hash, "[hidden][hidden]"},            // no room between them
      {"$2 off, $20.00, $2b$8$short, $2c$08$abc, $2a$08$", "$2 off, $20.00, $2b$8$short, $2c$08$abc, $2a$08$"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_pin_hashes(c.text), c.shown) << c.text;
}

TEST_F(LogOutput, APinHashNeverReachesALine) {
  std::vector<std::string> lines;
  const int handle = add_log_destination(LogFilter::parse("info"), [&](LogLevel, std::string_view line) {
    lines.emplace_back(line);
  });
  // The hash arrives as an argument, not in the format text, so masking has to cover the values
  // filled in. The check uses ends_with because the clock is not pinned here and the time at the
  // front varies.
  log_warn("pos_cloud::push", "the cloud refused a change: 400: bad row ({}) table={}",
           "$2b$08$ETNLuIBPMvTpqZO9jEp06OKNqG04sjrN6iUqF3TriY1OUjklTsNVS", "business_members");
  remove_log_destination(handle);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("the cloud refused a change: 400: bad row ([hidden]) table=business_members")) << lines[0];
}

// Test captures free their state as soon as they remove their destination, while the sync
// threads go on logging; a line handed to a removed destination would write into freed memory.
TEST_F(LogOutput, RemovedDestinationIsNeverCalledAgainWhileOthersLog) {
  // Stands for the state a destination refers to. It lives for one round only, and open turns
  // false once the removal has returned, so a call that sees false came too late.
  struct Capture {
    std::atomic<bool> open{true};
  };
  std::atomic<bool> stop{false};
  std::atomic<int> late_calls{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop) log_debug("writer", "line");
    });
  }
  for (int round = 0; round < 300; ++round) {
    Capture capture;
    // The flag is read twice: the first read finds a call that starts after the removal, the
    // second one that was already running when remove_log_destination returned. Passing therefore
    // needs the removal to wait for running calls.
    const int handle = add_log_destination(LogFilter::parse("debug"), [&capture, &late_calls](LogLevel, std::string_view) {
      if (!capture.open) ++late_calls;
      std::this_thread::yield();  // widens the window a late call would fall into
      if (!capture.open) ++late_calls;
    });
    std::this_thread::yield();
    remove_log_destination(handle);
    capture.open = false;
    std::this_thread::yield();
  }
  // Must come before the joins, as the writers loop until they see it; the threads also use locals
  // of this test, so they have to end before it returns.
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(late_calls, 0);
}

TEST_F(LogOutput, ConsoleWritesToStandardErrorWithOrWithoutColour) {
  LogSettings plain;
  plain.console_colour = false;
  init_logging(plain);
  ::testing::internal::CaptureStderr();
  log_info("radidev_pos", "hello {}", "world");
  log_debug("radidev_pos", "hidden");
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" INFO radidev_pos: hello world\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;

  // Colour is left at its default, which is on, so an escape character is expected this time.
  LogSettings coloured;
  coloured.console_filter = LogFilter::parse("debug");
  init_logging(coloured);
  ::testing::internal::CaptureStderr();
  log_debug("radidev_pos", "shown");
  out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("radidev_pos: shown"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b["), std::string::npos) << out;
}

TEST_F(LogOutput, InitReadsTheEnvironmentAndNamesSkippedDirectives) {
  const char* old_log = std::getenv("RADIDEV_LOG");
  const char* old_colour = std::getenv("NO_COLOR");
  // Copied into strings before the first setenv, since changing the environment may invalidate the
  // pointers getenv gave.
  const std::optional<std::string> saved_log = old_log ? std::optional<std::string>(old_log) : std::nullopt;
  const std::optional<std::string> saved_colour = old_colour ? std::optional<std::string>(old_colour) : std::nullopt;
  setenv("RADIDEV_LOG", "chatty,store=trace", 1);
  setenv("NO_COLOR", "1", 1);

  ::testing::internal::CaptureStderr();
  // Called inside the capture because the notice about "chatty" is written during set-up.
  init_logging();
  log_trace("store", "deep detail");
  log_info("cloud", "not for cloud");
  const std::string out = ::testing::internal::GetCapturedStderr();

  // Put back before the first ASSERT, which would leave the function on failure and keep the
  // changed values for later tests.
  if (saved_log) setenv("RADIDEV_LOG", saved_log->c_str(), 1); else unsetenv("RADIDEV_LOG");
  if (saved_colour) setenv("NO_COLOR", saved_colour->c_str(), 1); else unsetenv("NO_COLOR");

  const auto notice = out.find("chatty");
  ASSERT_NE(notice, std::string::npos) << out;
  // The notice must appear once only, so the search goes on from just past the first hit.
  EXPECT_EQ(out.find("chatty", notice + 1), std::string::npos) << out;
  EXPECT_NE(out.find("TRACE store: deep detail\n"), std::string::npos) << out;
  // With "chatty" skipped no bare level remains, so cloud may write errors only and its info line
  // is dropped.
  EXPECT_EQ(out.find("not for cloud"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

}  // namespace
}  // namespace pos
