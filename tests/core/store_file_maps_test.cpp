// A connection's map of its file given back before it closes: the pages the map held are dropped
// (the map's resident bytes fall to none), only the map's own bytes are touched, and the connection
// reads on with the same answers.
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/file_maps.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

// A namespace of its own: the test files are compiled in unity batches.
namespace pos::test::file_maps {
namespace {

// The resident kilobytes of every map of `file` in this process.
std::int64_t resident_kb(const fs::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = fs::canonical(file).string();
  std::string line;
  bool ours = false;
  std::int64_t kb = 0;
  while (std::getline(smaps, line)) {
    // A map's first line: its range, permissions, offset, device, inode and path.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      ours = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
      continue;
    }
    if (ours && line.rfind("Rss:", 0) == 0) kb += std::stoll(line.substr(4));
  }
  return kb;
}

std::unique_ptr<Connection> open_file(const fs::path& file, int flags) {
  auto db = open_database(file, flags);
  if (!db) {
    ADD_FAILURE() << db.error().text;
    return nullptr;
  }
  return std::make_unique<Connection>(*db);
}

TEST(FileMapsTest, TheMapsPagesAreDroppedAndTheConnectionReadsOn) {
  TempDir dir;
  const fs::path file = dir / "mapped.sqlite";
  {
    auto w = open_file(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(w);
    // Some 24 MB, so the map is given back in more than one piece.
    ASSERT_TRUE(w->execute_batch("CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB);"
                                 "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 6000) "
                                 "INSERT INTO t SELECT n, randomblob(4000) FROM k;"));
  }
  // Memory the program holds beside the map: untouched by its giving back.
  std::vector<std::uint64_t> beside(1 << 20, 0x5a5a5a5a5a5a5a5aULL);

  auto r = open_file(file, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(r);
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  ASSERT_TRUE(r->execute_batch("PRAGMA mmap_size = " + std::to_string(size) + "; PRAGMA cache_size = -2048;"));
  const char* sum = "SELECT sum(length(b)) || ' ' || sum(unicode(hex(substr(b, 100, 1)))) FROM t";
  const auto before = r->query_texts(sum);
  ASSERT_TRUE(before) << before.error().text;
  // Read through the map: most of the file is resident in it.
  ASSERT_GT(resident_kb(file), size / 1024 / 2);

  give_back_file_map(*r);
  EXPECT_LT(resident_kb(file), 64);
  for (const auto v : beside) ASSERT_EQ(v, 0x5a5a5a5a5a5a5a5aULL);

  const auto after = r->query_texts(sum);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(*after, *before);
  EXPECT_GT(resident_kb(file), size / 1024 / 2);

  // Given back as it goes out of scope; a connection without a map has nothing to give.
  { const FileMapGivenBack given(*r); }
  EXPECT_LT(resident_kb(file), 64);
  auto plain = open_file(file, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->query_texts(sum));
  give_back_file_map(*plain);
  EXPECT_EQ(*plain->query_texts(sum), *before);
}

}  // namespace
}  // namespace pos::test::file_maps
