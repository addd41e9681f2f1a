// The kept figures' table: the store's open goes through its entries in the table's order (an
// entry may read what one before it made), each entry starts the builds it declares, and the
// background builds come in the order, with the passes, the stores record (the builds' names are
// the marks users' stores hold). Every entry is one the kinds can make, each statement it makes
// prepares on an empty store, and a wrong entry is refused here, before any sale.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/kept/channel_day_figures.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/journal_figures.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/kept/product_search.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/store/queue_counts.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

// The builds' order, names, sources and passes as the stores record them (tests/fixtures/kept/
// builds.txt, held to kept_builds() by store_kept_objects_test), and that each has its run: its
// own, or the sides of the entries that name it.
TEST(KeptFiguresTable, TheBuildsComeInTheRecordedOrderEachWithItsRun) {
  std::ifstream in(std::filesystem::path(RADIDEV_SOURCE_ROOT) / "tests" / "fixtures" / "kept" / "builds.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> recorded;
  std::size_t first = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("builds:made-first ")) first = std::stoul(line.substr(line.find(' ') + 1));
    if (line.starts_with("build:")) recorded.push_back(line.substr(line.find(' ') + 1));
  }
  const std::vector<KeptBuild>& builds = kept_builds();
  std::vector<std::string> made;
  for (const KeptBuild& b : builds) made.push_back(fmt::format("{} {} {}", b.name, b.source, static_cast<int>(b.pass)));
  EXPECT_EQ(made, recorded);
  EXPECT_EQ(kept_builds_made_first(), first);
  for (const KeptBuild& b : builds) {
    if (b.run) continue;
    bool named = false;
    for (const kept::Figure& e : kept::kept_figures()) {
      for (const kept::Figure* f : {&e, e.with}) {
        for (const kept::Side& s : f ? f->sides : std::span<const kept::Side>()) named = named || s.build == b.name;
      }
    }
    EXPECT_TRUE(named) << b.name << ": no run, and no side names it";
  }
}

// The names of the builds started so far on `c`.
std::set<std::string> started_builds(Connection& c) {
  auto names = c.query_texts("SELECT name FROM kept_builds");
  EXPECT_TRUE(names.has_value());
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

TEST(KeptFiguresTable, ANewStoreIsOpenedInTheListedStepsEachStartingTheBuildsItDeclares) {
  // The steps of the open in the table's order: the facts before the figures summed from them,
  // the text suffixes before the search they retire. Sums sharing a version are one step, opened
  // with the first of them (the channels' three days).
  std::vector<std::string_view> steps_of_table;
  for (const kept::Figure& f : kept::kept_figures()) {
    if (f.kind == kept::Kind::sums && !f.own.open && kept::sums_group(f).front()->name != f.name) continue;
    steps_of_table.push_back(f.step);
  }
  std::map<std::string, std::set<std::string>, std::less<>> declared;
  for (const kept::Figure& f : kept::kept_figures()) {
    for (const KeptBuild& b : f.builds) declared[std::string(f.step)].insert(std::string(b.name));
  }
  // Two open otherwise on a new store: the facts' open starts the till's facts' products too (the
  // facts' runs leave those rows to that build), and the facts' products are made whole at once
  // from the facts, none of their builds started.
  auto expected = declared;
  ASSERT_TRUE(expected["sale fact products"].contains(std::string(kTillFactProductsBuild)));
  expected.erase("sale fact products");
  expected["sale facts"].insert(std::string(kTillFactProductsBuild));

  auto db = open_database(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(db.has_value());
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(*db, sqlite3_close_v2);
  Connection c(*db);
  std::vector<std::string_view> steps;
  std::map<std::string, std::set<std::string>, std::less<>> started;
  std::set<std::string> before;
  const KeptStepWatch watch = [&](std::string_view step, bool made) -> StoreResult<void> {
    const std::set<std::string> now = started_builds(c);
    if (!made) {
      steps.push_back(step);
      before = now;
      return {};
    }
    for (const std::string& name : now) {
      if (!before.contains(name)) started[std::string(step)].insert(name);
    }
    return {};
  };
  ASSERT_TRUE(make_store_schema(c, watch).has_value());
  EXPECT_EQ(steps, steps_of_table);
  EXPECT_EQ(started, expected);
}

// The statements' faults of a new store in memory, opened with the table as it is.
std::vector<std::string> new_store_statement_faults() {
  auto db = open_database(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(db.has_value());
  if (!db) return {"no store"};
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(*db, sqlite3_close_v2);
  Connection c(*db);
  const KeptStepWatch watch = [](std::string_view, bool) -> StoreResult<void> { return {}; };
  if (auto made = make_store_schema(c, watch); !made) return {"not opened: " + made.error().text};
  auto faults = kept::statement_faults(c);
  if (!faults) return {"not read: " + faults.error().text};
  return *faults;
}

TEST(KeptFiguresTable, EveryEntryIsOneTheKindsMakeAndEachStatementItMakesPrepares) {
  for (const kept::Figure& f : kept::kept_figures()) {
    SCOPED_TRACE(f.step);
    const auto faults = kept::entry_faults(f);
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  }
  const auto faults = new_store_statement_faults();
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// A business's till takings by payment method, a key of one row a payment (`Make::each`) summed in
// integer columns: the column sums name no element, so every write of a sale, the till's too,
// would fail with "no such column: m.value".
constexpr kept::Key kMethodKeys[] = {{.column = "business_id", .expr = "business_id"},
                                     {.column = "method",
                                      .expr = "json_extract({row}.data, '$.payments')",
                                      .make = kept::Make::each,
                                      .each = "m",
                                      .value = "json_extract({value}, '$.method')"}};
constexpr std::string_view kMethodColumns[] = {"payments", "cents"};
constexpr std::string_view kMethodParts[] = {"1", "CAST(round(json_extract(m.value, '$.amount') * 100) AS INTEGER)"};
constexpr KeptBuild kMethodBuilds[] = {{"till payment methods", "cloud_transactions"}};
constexpr kept::Side kMethodSides[] = {{.table = "cloud_transactions",
                                        .walks = "cloud_transactions",
                                        .doc = "rowid",
                                        .update_of = "business_id, data",
                                        .filed = "{row}.business_id IS NOT NULL",
                                        .parts = kMethodParts,
                                        .build = "till payment methods",
                                        .triggers = "payment_methods"}};
constexpr kept::Figure kMethodsInColumns[] = {
    {.step = "till payment methods",
     .name = "till_payment_methods",
     .table_sql = "CREATE TABLE IF NOT EXISTS till_payment_methods (business_id TEXT NOT NULL, method NOT NULL, payments "
                  "INTEGER NOT NULL, cents INTEGER NOT NULL, PRIMARY KEY (business_id, method)) WITHOUT ROWID",
     .kind = kept::Kind::sums,
     .sides = kMethodSides,
     .keys = kMethodKeys,
     .sums = {.columns = kMethodColumns},
     .version = {"till_payment_methods_version", "1"},
     .builds = kMethodBuilds}};

TEST(KeptFiguresTable, AnEntryTheKindsCannotMakeIsRefusedHereBeforeAnySale) {
  const auto faults = kept::entry_faults(kMethodsInColumns[0]);
  EXPECT_TRUE(std::ranges::any_of(faults, [](const std::string& f) {
    return f.find("the key method is of one row an element, which column sums cannot make") != std::string::npos;
  })) << fmt::format("{}", fmt::join(faults, "\n"));
  // Declared anyway, the store opens (its triggers are made), and its statements show the fault
  // the till would meet.
  const kept::KeptFiguresForTests declared(kMethodsInColumns);
  const auto statements = new_store_statement_faults();
  EXPECT_TRUE(std::ranges::any_of(statements, [](const std::string& f) {
    return f.find("a write of cloud_transactions") != std::string::npos &&
           f.find("no such column: m.value") != std::string::npos;
  })) << fmt::format("{}", fmt::join(statements, "\n"));
}

}  // namespace
}  // namespace pos
