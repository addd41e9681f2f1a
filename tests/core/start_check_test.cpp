#include "core/store/start_check.hpp"

#include <sqlite3.h>

#include <fstream>
#include <stop_token>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/backups.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// A store with sales (so the sales list's kept rows fill pages of their own) and taxes, closed with
// its log written back, whose table `damaged` (if any) has its root page scribbled over.
fs::path store_with_damage(const TempDir& dir, const std::string& damaged) {
  std::int64_t page = 0;
  {
    auto s = open_store(dir.path());
    EXPECT_TRUE(s);
    auto g = lock_db(**s);
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "x" + std::to_string(i)}, {"business_id", "b"},
                                                    {"note", std::string(200, 'n')}}));
      EXPECT_TRUE(upsert_row(*g, "cloud_transactions",
                             Json{{"id", "t" + std::to_string(i)}, {"business_id", "b"}, {"status", "completed"},
                                  {"transaction_type", "sale"}, {"total", 10 + i},
                                  {"transaction_number", "T-" + std::to_string(1000 + i)},
                                  {"customer_name", "Customer " + std::to_string(i)},
                                  {"created_at", "2026-03-01T10:00:00Z"}}));
    }
    if (!damaged.empty()) {
      page = *g->query_int("SELECT rootpage FROM sqlite_master WHERE name = ?1", {damaged});
      EXPECT_GT(*g->query_int("SELECT count(*) FROM \"" + damaged + "\""), 0) << damaged;
    }
    EXPECT_TRUE(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  const auto file = dir / "pos.sqlite";
  if (page > 0) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * 4096 + 8);
    const std::string junk(1000, '\x7f');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  return file;
}

// What each part of the start's check finds, by where the damage is: a document table is found
// before the program answers; a kept figure (made again from the documents) only by the whole
// check after; either way the whole check finds what the quick check of the whole file finds.
TEST(StartCheck, EachPartFindsTheDamageOfItsOwnTables) {
  struct Case {
    std::string damaged;
    bool documents_pass;
  };
  for (const Case& c : {Case{"", true}, Case{"cloud_taxes", false}, Case{"cloud_transactions", false},
                        Case{"sale_list_rows", true}, Case{"text_suffixes", true}}) {
    SCOPED_TRACE(c.damaged);
    TempDir dir;
    const auto file = store_with_damage(dir, c.damaged);
    {
      auto store = open_store(dir.path());
      ASSERT_TRUE(store) << store.error().text;
      for (const unsigned connections : {1U, 3U}) {
        const auto documents = check_store_documents(**store, connections);
        EXPECT_EQ(!documents.has_value(), c.documents_pass) << connections << ": " << documents.value_or("");
      }
    }
    const auto whole = check_store_whole(file, {});
    EXPECT_TRUE(whole.done);
    EXPECT_EQ(!whole.problem.has_value(), c.damaged.empty()) << whole.problem.value_or("");
    auto db = open_database(file, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db);
    Connection plain(*db);
    EXPECT_EQ(check_store(plain, false), whole.problem);
  }
}

TEST(StartCheck, AWholeCheckStoppedKnowsNothingAndMarksNothing) {
  TempDir dir;
  const auto file = store_with_damage(dir, "sale_list_rows");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(check_store_whole(file, stop.get_token()).done);
  run_whole_check(dir.path(), file, stop.get_token());
  EXPECT_FALSE(whole_check_marked(dir.path()));
  // Run whole, it marks the data folder for the next start, and a pass takes the mark away.
  run_whole_check(dir.path(), file, {});
  EXPECT_TRUE(whole_check_marked(dir.path()));
  TempDir sound;
  const auto sound_file = store_with_damage(sound, "");
  std::ofstream(sound / std::string(kWholeCheckMark)) << "earlier\n";
  run_whole_check(sound.path(), sound_file, {});
  EXPECT_FALSE(whole_check_marked(sound.path()));
}

}  // namespace
}  // namespace pos::test
