// Every look the program has SQLite take while a statement runs goes through `ProgressLook`, which
// takes it away on every way out of its scope. A look set and taken away by hand was left on the
// store's writer when the read before a background step's rows failed (stopped for a waiting
// sale): the next statement on the writer, that sale's, called it with its object gone and was
// answered "interrupted".
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pos::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramFolders[] = {"app", "cloud", "config", "core", "desktop", "print", "reports", "sheets",
                                           "solar", "bench"};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ProgressLooks, EveryLookAtSqlitesStepsIsTakenAwayWithItsScope) {
  const fs::path root = RADIDEV_SOURCE_ROOT;
  const fs::path layer = fs::path("core") / "store" / "progress_look.hpp";
  std::size_t files = 0, looks = 0, by_hand = 0;
  std::vector<std::string> by_hand_in;
  for (const char* folder : kProgramFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".inc" && ext != ".h")) continue;
      ++files;
      const fs::path name = fs::relative(entry.path(), root);
      if (name == layer) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      looks += count_of(source, "ProgressLook ") + count_of(source, "ProgressLook>");
      if (const std::size_t raw = count_of(source, "sqlite3_progress_handler("); raw > 0) {
        by_hand += raw;
        by_hand_in.push_back(name.generic_string());
      }
    }
  }
  ASSERT_GT(files, 100u) << "the program's source was not found under " << RADIDEV_SOURCE_ROOT;
  std::cout << "looks at SQLite's steps through ProgressLook: " << looks << " of " << looks + by_hand << "\n";
  EXPECT_GT(looks, 0u);
  for (const auto& name : by_hand_in) ADD_FAILURE() << name << " sets a look by hand";
}

}  // namespace
}  // namespace pos::test
