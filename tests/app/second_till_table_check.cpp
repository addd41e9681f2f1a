// The second-till table made from the code: every entry a command queues for the cloud, and every
// condition it puts on one, is seen here while the app tests run (through the outbox's watcher).
// A command that queues a row of a table both tills hold fails the test that ran it unless
// docs/second_till.md lists it in its table of commands, and one whose run conditions an entry
// fails unless its listed ways take that condition. The sync's own work, and the jobs that follow
// a command, run under no command and are not seen.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/client/running_command.hpp"
#include "core/store/queued_writes.hpp"
#include "core/store/registry.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The ways a command's row meets the second till, as the table names them, and the condition kind
// a way stands for (empty: a way that puts no condition on the cloud's row).
struct TillWay {
  std::string_view name;
  std::string_view condition;
};
constexpr TillWay kTillWays[] = {
    {"cloud adds", ""},
    {"on the version", "version"},
    {"unless taken out of its way", "not"},
    {"while unset", "unset"},
    {"on the field's old value", "was"},
    {"as a new row", "new"},
    {"last write wins", ""},
    {"its own row", ""},
};

bool known_way(std::string_view way) { return std::ranges::find(kTillWays, way, &TillWay::name) != std::end(kTillWays); }

// A row both tills hold: anything of the business, not a person's own account rows.
bool shared_table(std::string_view table) {
  const MirrorTable* entry = find_mirror_table(table);
  return !entry || entry->scope != TableScope::Account;
}

// What a command was seen to do to shared rows: the tables it queued, the condition kinds it put.
struct SharedWrites {
  std::set<std::string> tables;
  std::set<std::string> conditions;
  std::set<std::string> deleted;  // the tables it queued a removal of a row from
};

// The commands of the table, each with the ways its row lists.
using CommandWays = std::map<std::string, std::vector<std::string>, std::less<>>;

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The cells of one table line "| a | b | c |".
std::vector<std::string> table_cells(std::string_view line) {
  std::vector<std::string> cells;
  if (!line.starts_with('|')) return cells;
  line.remove_prefix(1);
  while (!line.empty()) {
    const auto bar = line.find('|');
    cells.push_back(trimmed(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// The table of commands in `doc`: the lines after the heading "| Command | Way | Document |",
// each naming its commands in backquotes and its ways separated by ";". Unknown ways are told in
// `wrong`.
CommandWays read_command_table(std::istream& doc, std::vector<std::string>& wrong) {
  CommandWays out;
  bool inside = false;
  std::string line;
  while (std::getline(doc, line)) {
    const auto cells = table_cells(line);
    if (!inside) {
      inside = cells.size() >= 2 && cells[0] == "Command" && cells[1] == "Way";
      continue;
    }
    if (cells.empty()) break;
    if (cells[0].starts_with("---")) continue;
    if (cells.size() < 2) {
      wrong.push_back("a line of the command table with no way: " + line);
      continue;
    }
    std::vector<std::string> ways;
    std::string_view rest = cells[1];
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string way = trimmed(rest.substr(0, semi));
      if (!known_way(way)) wrong.push_back("an unknown way \"" + way + "\" in: " + line);
      ways.push_back(std::move(way));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    std::string_view names = cells[0];
    while (true) {
      const auto open = names.find('`');
      if (open == std::string_view::npos) break;
      const auto close = names.find('`', open + 1);
      if (close == std::string_view::npos) break;
      std::string name(names.substr(open + 1, close - open - 1));
      if (out.contains(name)) wrong.push_back("a command listed twice: " + name);
      out[std::move(name)] = ways;
      names.remove_prefix(close + 1);
    }
  }
  return out;
}

const CommandWays& documented_commands() {
  static const CommandWays table = [] {
    std::ifstream doc(RADIDEV_SECOND_TILL_DOC);
    std::vector<std::string> wrong;
    CommandWays read = read_command_table(doc, wrong);
    for (const auto& w : wrong) std::fprintf(stderr, "docs/second_till.md: %s\n", w.c_str());
    return read;
  }();
  return table;
}

// What is wrong with `command`'s writes when `table` is the table of commands: empty when nothing is.
std::vector<std::string> unlisted_writes(const std::string& command, const SharedWrites& writes,
                                         const CommandWays& table) {
  std::vector<std::string> out;
  const auto it = table.find(command);
  if (it == table.end()) {
    std::string tables;
    for (const auto& t : writes.tables) tables += (tables.empty() ? "" : ", ") + t;
    out.push_back(command + " writes shared rows and is not in the table: " + tables);
    return out;
  }
  for (const auto& kind : writes.conditions) {
    // The named row still there: put by the layer on every write naming a row a command may delete
    // (the registry's references, docs/second_till.md "Deletes and the rows that name them"), and
    // on the naming again the push queues once such a write landed.
    if (kind == "there" || kind == "again") continue;
    const bool listed = std::ranges::any_of(it->second, [&](const std::string& way) {
      const auto w = std::ranges::find(kTillWays, way, &TillWay::name);
      return w != std::end(kTillWays) && w->condition == kind;
    });
    if (!listed) out.push_back(command + " sends a write on the condition \"" + kind + "\" its ways do not name");
  }
  return out;
}

// The tables `command` deletes rows from whose removal never reaches the other till: the cloud
// keeps no record of a removal, so only a table a whole pull takes the gone rows out of
// (`MirrorTable::rows_deleted`) may have its rows deleted by a command.
std::vector<std::string> deletes_kept_on_the_other_till(const std::string& command, const SharedWrites& writes) {
  std::vector<std::string> out;
  for (const auto& table : writes.deleted) {
    const MirrorTable* entry = find_mirror_table(table);
    if (entry && entry->rows_deleted) continue;
    out.push_back(command + " deletes rows of " + table + ", which the other till's pull never takes out");
  }
  return out;
}

// What the watcher saw during the running test, and what was seen over the whole run.
struct SeenWrites {
  std::mutex mutex;
  std::map<std::string, SharedWrites> in_test;
  std::map<std::string, SharedWrites> all;
  std::set<std::string> caught;
};
SeenWrites& seen_writes() {
  static SeenWrites seen;
  return seen;
}

class SharedWritesOutsideTheTable : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard lock(seen_writes().mutex);
    seen_writes().in_test.clear();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::map<std::string, SharedWrites> seen;
    {
      std::lock_guard lock(seen_writes().mutex);
      seen.swap(seen_writes().in_test);
    }
    for (const auto& [command, writes] : seen) {
      for (const auto& w : deletes_kept_on_the_other_till(command, writes)) ADD_FAILURE() << w;
      const auto wrong = unlisted_writes(command, writes, documented_commands());
      if (wrong.empty()) continue;
      {
        std::lock_guard lock(seen_writes().mutex);
        seen_writes().caught.insert(command);
      }
      for (const auto& w : wrong) ADD_FAILURE() << "docs/second_till.md: " << w;
    }
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::lock_guard lock(seen_writes().mutex);
    const auto& all = seen_writes().all;
    std::printf("commands writing shared rows in the table: %zu of %zu\n", all.size() - seen_writes().caught.size(),
                all.size());
    // Each command caught with what it was seen to do, so its line of the table can be written.
    for (const auto& name : seen_writes().caught) {
      const SharedWrites& writes = all.at(name);
      std::string tables, conditions;
      for (const auto& t : writes.tables) tables += (tables.empty() ? "" : ", ") + t;
      for (const auto& k : writes.conditions) conditions += (conditions.empty() ? "" : ", ") + k;
      std::printf("  %s: %s%s%s\n", name.c_str(), tables.c_str(), conditions.empty() ? "" : "; conditions: ",
                  conditions.c_str());
    }
  }
};

// Installed before any test runs: every app test is watched.
const bool kSharedWritesWatched = [] {
  watch_queued_writes([](const QueuedWrite& write) {
    const RunningCommand* running = RunningCommand::current();
    if (!running || !shared_table(write.table)) return;
    std::lock_guard lock(seen_writes().mutex);
    for (auto* map : {&seen_writes().in_test, &seen_writes().all}) {
      SharedWrites& writes = (*map)[running->name()];
      writes.tables.emplace(write.table);
      if (!write.condition.empty()) writes.conditions.emplace(write.condition);
      if (write.op == "DELETE") writes.deleted.emplace(write.table);
    }
  });
  ::testing::UnitTest::GetInstance()->listeners().Append(new SharedWritesOutsideTheTable);
  return true;
}();

// The table as the document holds it reads whole: every way known, no command twice, and the
// commands of the first lines there.
TEST(SecondTillTable, TheDocumentsTableReadsWhole) {
  std::ifstream doc(RADIDEV_SECOND_TILL_DOC);
  ASSERT_TRUE(doc.good());
  std::vector<std::string> wrong;
  const CommandWays table = read_command_table(doc, wrong);
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_TRUE(table.contains("commit_sale"));
  EXPECT_TRUE(table.contains("set_sale_customer"));
}

// A table of a line the parser must read: several commands on one line, several ways, an
// unknown way and a command named twice told.
TEST(SecondTillTable, ALineNamesItsCommandsAndWays) {
  std::istringstream doc(
      "Some text\n\n| Command | Way | Document |\n| --- | --- | --- |\n"
      "| `one`, `two` | cloud adds; on the version | Sale |\n"
      "| `three` | as it comes | Sale |\n"
      "| `one` | last write wins | Sale |\n\nAfter\n| `four` | cloud adds | Sale |\n");
  std::vector<std::string> wrong;
  const CommandWays table = read_command_table(doc, wrong);
  ASSERT_EQ(wrong.size(), 2u);
  EXPECT_TRUE(wrong[0].starts_with("an unknown way \"as it comes\"")) << wrong[0];
  EXPECT_TRUE(wrong[1].starts_with("a command listed twice: one")) << wrong[1];
  EXPECT_EQ(table.at("two"), (std::vector<std::string>{"cloud adds", "on the version"}));
  EXPECT_FALSE(table.contains("four"));
}

class SecondTillTableCheck : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
  }
  static std::map<std::string, SharedWrites> seen_here() {
    std::lock_guard lock(seen_writes().mutex);
    return seen_writes().in_test;
  }
};

// A command left out of the table is caught by what its run queues, and one listed without the
// way of the condition its run puts on the cloud's row is caught by that condition; as the table
// stands both pass.
TEST_F(SecondTillTableCheck, ACommandLeftOutOfTheTableIsCaughtByItsRun) {
  auto added = call("add_service_area", {{"input", {{"name", "North"}, {"type", "atoll"}}}});
  ASSERT_TRUE(added.has_value()) << added.error();
  const auto seen = seen_here();
  ASSERT_TRUE(seen.contains("add_service_area"));
  const SharedWrites& writes = seen.at("add_service_area");
  EXPECT_TRUE(writes.tables.contains("cloud_service_areas"));
  EXPECT_EQ(unlisted_writes("add_service_area", writes, documented_commands()), std::vector<std::string>{});

  CommandWays without = documented_commands();
  without.erase("add_service_area");
  const auto told = unlisted_writes("add_service_area", writes, without);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "add_service_area writes shared rows and is not in the table: cloud_service_areas");

  SharedWrites conditioned = writes;
  conditioned.conditions.insert("version");
  const auto unnamed = unlisted_writes("add_service_area", conditioned, documented_commands());
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0], "add_service_area sends a write on the condition \"version\" its ways do not name");
}

// A command's removal is seen with its table, and a removal from a table whose gone rows no pull
// takes out is caught.
TEST_F(SecondTillTableCheck, ARemovalTheOtherTillNeverSeesIsCaughtByItsRun) {
  const Json added = ok_json("add_service_area", {{"input", {{"name", "North"}, {"type", "atoll"}}}});
  const std::string id = added.value("id", "");
  ASSERT_FALSE(id.empty()) << added.dump();
  EXPECT_EQ(ok_json("delete_service_area", {{"id", id}}), Json(nullptr));
  const auto seen = seen_here();
  ASSERT_TRUE(seen.contains("delete_service_area"));
  const SharedWrites& writes = seen.at("delete_service_area");
  EXPECT_TRUE(writes.deleted.contains("cloud_service_areas"));
  EXPECT_EQ(deletes_kept_on_the_other_till("delete_service_area", writes), std::vector<std::string>{});

  SharedWrites elsewhere = writes;
  elsewhere.deleted.insert("cloud_registers");
  EXPECT_EQ(deletes_kept_on_the_other_till("delete_service_area", elsewhere),
            std::vector<std::string>{
                "delete_service_area deletes rows of cloud_registers, which the other till's pull never takes out"});
}

}  // namespace
}  // namespace pos::test
