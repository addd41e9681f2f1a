// A figure of sums declared in the test alone (sales by business and local day, summed from the
// till's facts), kept by the engine from its declaration: its triggers keep what its build has
// passed and leave the rest to the build's runs (a sale written past the mark is added once), an
// edit moves a sale between days, a day left without sales goes, a zone change starts it over and
// a new version makes it again; each time its rows are the sales counted from the documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using kept::Figure;
using kept::Key;
using kept::Make;
using kept::Side;

constexpr std::string_view kDayCountsBuild = "till day counts";
constexpr Key kDayCountKeys[] = {{.column = "business_id", .expr = "business_id"},
                                 {.column = "day", .expr = "at", .make = Make::local_day}};
constexpr Side kDayCountSides[] = {{.table = "till_sale_facts",
                                    .walks = "cloud_transactions",
                                    .doc = "doc",
                                    .update_of = "business_id, at, doc, facts",
                                    .filed = "{row}.at > {none}",
                                    .part = "till_hour_part(sale_fact_figures({row}.facts))",
                                    .build = kDayCountsBuild,
                                    .triggers = "day_counts"}};
constexpr Figure day_counts(std::string_view version) {
  return Figure{.step = "till day counts",
                .name = "till_day_counts",
                .table_sql = "CREATE TABLE IF NOT EXISTS till_day_counts (business_id TEXT NOT NULL, day TEXT NOT "
                             "NULL, figures BLOB, PRIMARY KEY (business_id, day)) WITHOUT ROWID",
                .kind = kept::Kind::sums,
                .sides = kDayCountSides,
                .keys = kDayCountKeys,
                .sums = {.fn = "till_hour"},
                .version = {"till_day_counts_version", version},
                .remake = kept::Remake::version | kept::Remake::zone,
                .zone_triggers = "day_counts"};
}
constexpr Figure kDayCounts = day_counts("1");
// Version 3 reads the rows of version 2 as its own: they are brought to it where they stand.
constexpr std::string_view kDayCountsInPlace[] = {"2"};
constexpr Figure day_counts_of_rows_before() {
  Figure f = day_counts("3");
  f.version.in_place = kDayCountsInPlace;
  return f;
}

// Two figures of one version: the sales by day, of each of two builds, made and checked together.
constexpr Side group_side(std::string_view build, std::string_view stem) {
  Side s = kDayCountSides[0];
  s.build = build;
  s.triggers = stem;
  return s;
}
constexpr Side kGroupSides[][1] = {{group_side("till group first", "group_first")},
                                   {group_side("till group second", "group_second")}};
constexpr Figure group_figure(std::string_view name, std::string_view table_sql, std::span<const Side> sides) {
  return Figure{.step = "till day group",
                .name = name,
                .table_sql = table_sql,
                .kind = kept::Kind::sums,
                .sides = sides,
                .keys = kDayCountKeys,
                .sums = {.fn = "till_hour"},
                .version = {"till_day_group_version", "1"},
                .remake = kept::Remake::version | kept::Remake::zone,
                .zone_triggers = "day_group"};
}
constexpr Figure kDayGroup[] = {
    group_figure("till_group_first",
                 "CREATE TABLE IF NOT EXISTS till_group_first (business_id TEXT NOT NULL, day TEXT NOT NULL, figures "
                 "BLOB, PRIMARY KEY (business_id, day)) WITHOUT ROWID",
                 kGroupSides[0]),
    group_figure("till_group_second",
                 "CREATE TABLE IF NOT EXISTS till_group_second (business_id TEXT NOT NULL, day TEXT NOT NULL, figures "
                 "BLOB, PRIMARY KEY (business_id, day)) WITHOUT ROWID",
                 kGroupSides[1])};

// Sales by "business day", counted by hand from the documents.
using Counts = std::map<std::string, std::int64_t>;

std::string sale(std::string_view id, std::string_view business, std::string_view at) {
  return fmt::format(
      R"({{"id": "{}", "business_id": "{}", "source": "pos", "status": "completed", "transaction_type": "sale",
      "created_at": "{}", "total": 10, "payments": [{{"method": "cash", "amount": 10}}]}})",
      id, business, at);
}

class KeptSums : public StoreTest {
 protected:
  void put(std::string_view table, const std::string& row) { UNWRAP(upsert_row(conn(), table, Json::parse(row))); }

  // The kept rows, every one of which must hold a sale.
  Counts kept_counts() {
    Counts out;
    auto st = UNWRAP(conn().prepare(
        "SELECT business_id || ' ' || day, till_hour_kept(figures) FROM till_day_counts ORDER BY 1"));
    while (UNWRAP(st.step())) {
      const std::int64_t sales = UNWRAP(st.int64(1));
      EXPECT_GT(sales, 0) << "a row kept without sales: " << st.bytes(0);
      out[std::string(st.bytes(0))] = sales;
    }
    return out;
  }

  // The figure's rows as read while it is being made (the kept rows and the sales past the build's
  // mark), under `where`; none where it cannot be read so.
  std::optional<Counts> made_counts(const Figure& f = kDayCounts, std::string_view where = "true",
                                    const SqlParams& args = {}) {
    auto st = UNWRAP(kept::read_made(conn(), f, where, args));
    if (!st) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows;
    while (UNWRAP(st->step())) rows.emplace_back(fmt::format("{} {}", st->bytes(0), st->bytes(1)), st->bytes(2));
    Counts out;
    for (const auto& [key, figures] : rows) {
      auto kept = UNWRAP(conn().prepare("SELECT till_hour_kept(?1)"));
      UNWRAP(kept.bind_all({figures}));
      EXPECT_TRUE(UNWRAP(kept.step()));
      out[key] = UNWRAP(kept.int64(0));
    }
    return out;
  }

  KeptBuildState state() { return UNWRAP(kept_build_state(conn(), kDayCountsBuild)); }

  // One run of the build over (from, to], its mark then `to` (whole past the last document).
  void run(std::int64_t from, std::int64_t to, bool whole) {
    UNWRAP(in_tx([&](Tx&) -> StoreResult<void> {
      if (auto r = kept::run_sums_side(conn(), kDayCounts, kDayCountSides[0], from, to); !r) return r;
      auto marked = conn().execute("UPDATE kept_builds SET mark = ?1, whole = ?2 WHERE name = ?3",
                                   {to, std::int64_t{whole ? 1 : 0}, std::string(kDayCountsBuild)});
      if (!marked) return std::unexpected(marked.error());
      return {};
    }));
  }
};

TEST_F(KeptSums, ADeclaredFigureIsKeptThroughItsBuildEditsDeletesAZoneChangeAndANewVersion) {
  put("businesses", R"({"id": "mv", "timezone": "Indian/Maldives"})");
  put("businesses", R"({"id": "ki", "timezone": "Pacific/Kiritimati"})");
  put("cloud_transactions", sale("s1", "mv", "2025-05-01T18:59:00Z"));  // 23:59 on 1 May in Malé
  put("cloud_transactions", sale("s2", "mv", "2025-05-01T19:01:00Z"));  // 00:01 on 2 May
  put("cloud_transactions", sale("s3", "mv", "2025-05-02T03:10:00Z"));
  put("cloud_transactions", sale("x1", "ki", "2025-05-01T18:59:00Z"));  // 08:59 on 2 May at UTC+14

  // A store that lacked it: made empty, its build at mark 0, the sales left to the build.
  UNWRAP(kept::open_sums(conn(), kDayCounts));
  EXPECT_FALSE(state().whole);
  EXPECT_EQ(kept_counts(), Counts{});
  EXPECT_EQ(made_counts(), (Counts{{"ki 2025-05-02", 1}, {"mv 2025-05-01", 1}, {"mv 2025-05-02", 2}}));
  run(0, 2, false);
  EXPECT_EQ(kept_counts(), (Counts{{"mv 2025-05-01", 1}, {"mv 2025-05-02", 1}}));
  // Read half made: the sales past the mark added once to the kept rows, under the read's where.
  EXPECT_EQ(made_counts(), (Counts{{"ki 2025-05-02", 1}, {"mv 2025-05-01", 1}, {"mv 2025-05-02", 2}}));
  EXPECT_EQ(made_counts(kDayCounts, "business_id = ?1 AND day >= ?2", {std::string("mv"), std::string("2025-05-02")}),
            (Counts{{"mv 2025-05-02", 2}}));
  // A sale past the mark is the build's to add, once; an edit of one before it, the triggers'.
  put("cloud_transactions", sale("s4", "mv", "2025-05-02T10:00:00Z"));
  put("cloud_transactions", sale("s2", "mv", "2025-05-01T18:00:00Z"));  // 23:00 on 1 May
  EXPECT_EQ(kept_counts(), (Counts{{"mv 2025-05-01", 2}}));
  const Counts whole{{"ki 2025-05-02", 1}, {"mv 2025-05-01", 2}, {"mv 2025-05-02", 2}};
  EXPECT_EQ(made_counts(), whole);
  {
    // Kept from a figure still being made itself: its rows past the mark are not all there yet.
    Side from_facts_side = kDayCountSides[0];
    from_facts_side.from_figure = "till_sale_facts";
    Figure from_facts = kDayCounts;
    from_facts.sides = std::span<const Side>(&from_facts_side, 1);
    EXPECT_EQ(made_counts(from_facts), whole);
    UNWRAP(conn().execute_batch("INSERT OR REPLACE INTO kept_builds(name, mark, whole) VALUES ('till_sale_facts', 1, 0)"));
    EXPECT_EQ(made_counts(from_facts), std::nullopt);
    UNWRAP(conn().execute_batch("UPDATE kept_builds SET whole = 1 WHERE name = 'till_sale_facts'"));
  }
  run(2, 5, true);
  EXPECT_EQ(kept_counts(), whole);
  EXPECT_EQ(made_counts(), whole);

  struct Step {
    std::string name;
    std::function<void()> act;
    Counts counts;
  };
  const Step steps[] = {
      {"a sale moved across midnight, the day it left keeping none",
       [&] { put("cloud_transactions", sale("x1", "ki", "2025-05-02T11:00:00Z")); },
       {{"ki 2025-05-03", 1}, {"mv 2025-05-01", 2}, {"mv 2025-05-02", 2}}},
      {"a sale removed, its day's last",
       [&] { UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "x1"); })); },
       {{"mv 2025-05-01", 2}, {"mv 2025-05-02", 2}}},
      {"a sale moved to another business",
       [&] { put("cloud_transactions", sale("s3", "ki", "2025-05-02T03:10:00Z")); },
       {{"ki 2025-05-02", 1}, {"mv 2025-05-01", 2}, {"mv 2025-05-02", 1}}},
      {"the zone changed: its days made again by the build from the start",
       [&] {
         put("businesses", R"({"id": "mv", "timezone": "Pacific/Kiritimati"})");
         EXPECT_FALSE(state().whole);
         EXPECT_EQ(state().mark, 0);
         EXPECT_EQ(kept_counts(), Counts{});
         EXPECT_EQ(made_counts(), (Counts{{"ki 2025-05-02", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}));
         run(0, 6, true);
       },
       {{"ki 2025-05-02", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}},
      {"opened again in the same version: left as it is",
       [&] { UNWRAP(kept::open_sums(conn(), kDayCounts)); }, {{"ki 2025-05-02", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}},
      {"a new version: made again by its build",
       [&] {
         UNWRAP(kept::open_sums(conn(), day_counts("2")));
         EXPECT_EQ(UNWRAP(meta_get(conn(), "till_day_counts_version")), "2");
         EXPECT_FALSE(state().whole);
         EXPECT_EQ(kept_counts(), Counts{});
         EXPECT_EQ(made_counts(day_counts("2")), (Counts{{"ki 2025-05-02", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}));
         // Read as the version before: of another version, none.
         EXPECT_EQ(made_counts(), std::nullopt);
         run(0, 6, true);
       },
       {{"ki 2025-05-02", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}},
      {"a version that reads the rows before as its own: made again in place, its rows and build kept",
       [&] {
         UNWRAP(kept::open_sums(conn(), day_counts_of_rows_before()));
         EXPECT_EQ(UNWRAP(meta_get(conn(), "till_day_counts_version")), "3");
         EXPECT_TRUE(UNWRAP(kept::sums_whole(conn(), day_counts_of_rows_before())));
         EXPECT_EQ(UNWRAP(conn().query_int(
                       "SELECT count(*) FROM sqlite_master WHERE name = 'till_sale_facts_day_counts_update'")),
                   1);
         // Its triggers made again keep an edit.
         put("cloud_transactions", sale("s3", "ki", "2025-05-02T11:00:00Z"));
       },
       {{"ki 2025-05-03", 1}, {"mv 2025-05-02", 2}, {"mv 2025-05-03", 1}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_TRUE(state().whole);
    EXPECT_EQ(kept_counts(), step.counts);
  }
}

// Sharing a version, two figures are one: the store's open makes both, a trigger of the second
// missing makes both again, and a zone change starts both builds over from one set of triggers.
TEST_F(KeptSums, FiguresOfOneVersionAreMadeCheckedAndStartedAgainTogether) {
  put("businesses", R"({"id": "mv", "timezone": "Indian/Maldives"})");
  put("cloud_transactions", sale("s1", "mv", "2025-05-01T18:59:00Z"));
  unlock();
  store_.reset();
  std::optional<kept::KeptFiguresForTests> declared(std::in_place, kDayGroup);
  store_ = UNWRAP(open_store(dir_.path()));
  const auto started_over = [&] {
    std::vector<std::string> out;
    for (const std::string_view build : {"till group first", "till group second"}) {
      const KeptBuildState s = UNWRAP(kept_build_state(conn(), build));
      if (!s.whole && s.mark == 0) out.emplace_back(build);
    }
    return out;
  };
  const auto made_whole = [&] {
    UNWRAP(conn().execute_batch("UPDATE kept_builds SET whole = 1, mark = 9 WHERE name LIKE 'till group %'"));
  };
  const auto count = [&](std::string_view sql) { return UNWRAP(conn().query_int(sql)); };
  const std::vector<std::string> both = {"till group first", "till group second"};

  EXPECT_EQ(started_over(), both);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('till_group_first', 'till_group_second')"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'businesses_day_group_%'"), 3);
  EXPECT_EQ(UNWRAP(meta_get(conn(), "till_day_group_version")), "1");

  made_whole();
  UNWRAP(conn().execute_batch("DROP TRIGGER till_sale_facts_group_second_update"));
  EXPECT_FALSE(UNWRAP(kept::sums_whole(conn(), "till_group_first")));
  UNWRAP(kept::open_sums(conn(), "till_group_first"));
  EXPECT_EQ(started_over(), both);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'till_sale_facts_group_second_update'"), 1);

  made_whole();
  put("businesses", R"({"id": "mv", "timezone": "Asia/Kolkata"})");
  EXPECT_EQ(started_over(), both);

  unlock();
  store_.reset();
  declared.reset();
}

}  // namespace
}  // namespace pos::test
