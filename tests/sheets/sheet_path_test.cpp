// Loading a spreadsheet the user picked from disk: real CSV and xlsx files, and paths that cannot
// be read.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sheets/sheet_file.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos {
namespace {

using namespace sheets::testing;

void write_disk_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(SheetPath, ReadsCsvAndXlsxFilesFromDisk) {
  test::TempDir dir;
  const auto csv = dir / "customers.csv";
  write_disk_file(csv, "Name,Phone\nAisha,\"7771234\"\n");
  const auto rows = read_sheet_path(csv.string());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (SheetRows{{"Name", "Phone"}, {"Aisha", "7771234"}}));

  if (!python_module("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  const auto xlsx = dir / "Customers.XLSX";
  const auto made = run_tool({kPython, "-c",
                              "import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                              "ws.append(['Name', 'Phone'])\nws.append(['Aisha', 7771234])\nwb.save(sys.argv[1])\n",
                              xlsx.string()});
  ASSERT_EQ(made.status, 0);
  const auto book = read_sheet_path(xlsx.string());
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(*book, (SheetRows{{"Name", "Phone"}, {"Aisha", "7771234"}}));
}

TEST(SheetPath, UnreadablePathsSayWhyAndReadableOnesReachTheReader) {
  test::TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(dir / "gone.xlsx").string(), "That file could not be read: No such file or directory (os error 2)"},
      {dir.path().string(), "That file could not be read: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto rows = read_sheet_path(c.path);
    ASSERT_FALSE(rows) << c.path;
    EXPECT_EQ(rows.error(), c.error);
  }
  // A file over 50 MB is refused from its size, unread; one of exactly 50 MB is read.
  const auto big = dir / "big.csv";
  write_disk_file(big, "Name\n");
  std::filesystem::resize_file(big, std::uintmax_t{50} * 1024 * 1024 + 1);
  const auto over = read_sheet_path(big.string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "That file is over 50 MB.");
  std::filesystem::resize_file(big, std::uintmax_t{50} * 1024 * 1024);
  const auto at_limit = read_sheet_path(big.string());
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->front(), std::vector<std::string>{"Name"});
  // An empty file is read; the sheet reader's own sentence comes back.
  const auto empty = dir / "empty.xlsx";
  write_disk_file(empty, "");
  const auto rows = read_sheet_path(empty.string());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "That file could not be read as a spreadsheet: Cannot detect file format");
}

}  // namespace
}  // namespace pos
