/*
 * Runs DailyLogFiles in temporary folders under a hand-set clock, so the test fixes the day in a
 * file's name, not the machine. The scenarios cover writes on either side of midnight, the limit
 * of fourteen kept files and a path that is no folder, judged by what is on disk or by the error
 * from open.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "core/util/log_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using namespace std::chrono;

// directory_iterator promises no order; the sort makes front and back mean oldest and newest, as
// dates written year first sort by time.
std::vector<std::string> log_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(dir)) out.push_back(f.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogFiles, LinesEitherSideOfMidnightGoToTwoFiles) {
  TempDir dir;
  ManualClock clock(sys_days{year{2025} / 3 / 7} + hours{23} + minutes{59} + seconds{59});
  ScopedClock use(clock);
  auto opened = DailyLogFiles::open(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto files = *opened;
  files->write("before midnight");
  files->flush();
  clock.advance(seconds(2));
  files->write("after midnight");
  files->flush();
  EXPECT_EQ(read_file(dir / "pos.2025-03-07.log"), "before midnight\n");
  EXPECT_EQ(read_file(dir / "pos.2025-03-08.log"), "after midnight\n");
}

TEST(LogFiles, BeginningAFileKeepsFourteenAcrossGaps) {
  TempDir dir;
  // Fifteen old files with gaps between them, and files of other names.
  for (int d = 1; d <= 29; d += 2) {
    std::ofstream(dir / ("pos.2025-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ".log")) << "x";
  }
  std::ofstream(dir / "notes.txt") << "keep";
  std::ofstream(dir / "pos.2025-01-01.log.bak") << "keep";
  ManualClock clock(sys_days{year{2025} / 2 / 20});
  ScopedClock use(clock);
  auto opened = DailyLogFiles::open(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto files = *opened;
  auto names = log_names(dir.path());
  std::vector<std::string> logs;
  for (const auto& n : names) {
    // Eighteen characters: 4 for "pos.", 10 for the date, 4 for ".log".
    if (n.ends_with(".log") && n.size() == 18) logs.push_back(n);
  }
  ASSERT_EQ(logs.size(), 14u);
  // Fifteen old files and the one begun for 20 February make sixteen, so the two oldest, 1 and 3
  // January, are gone.
  EXPECT_EQ(logs.front(), "pos.2025-01-05.log");
  EXPECT_EQ(logs.back(), "pos.2025-02-20.log");
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "pos.2025-01-01.log.bak"));
}

TEST(LogFiles, AnUnusableFolderGivesNoFilesAndSaysWhy) {
  TempDir dir;
  std::ofstream(dir / "logs") << "a file, not a folder";
  const auto opened = DailyLogFiles::open(dir / "logs");
  ASSERT_FALSE(opened.has_value());
  // Error codes are equal only if their categories match too, here the generic one.
  EXPECT_EQ(opened.error(), std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace pos::test
