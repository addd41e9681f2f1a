// A kept figure the program does not have, declared in the test alone: sales by the business's
// local day and hour and by cashier, in whole cents, kept from the till's documents themselves.
// The engine keeps it from its declaration through the background build of a store that lacked
// it, a sale at the till (its part worked out after the sale's commit), a pull, an edit across
// midnight, a delete, a zone change, two restores and a new version, and puts it away once the
// declaration is gone; each time its rows are the figure worked out here from the documents.
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/store/backups.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/meta.hpp"
#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

using kept::Figure;
using kept::Key;
using kept::Make;
using kept::Side;

constexpr std::string_view kCashierHoursBuild = "till cashier hours";
constexpr Key kCashierHourKeys[] = {
    {.column = "business_id", .expr = "business_id"},
    {.column = "day", .expr = "json_extract({row}.data, '$.created_at')", .make = Make::local_day},
    {.column = "hour", .expr = "json_extract({row}.data, '$.created_at')", .make = Make::local_hour},
    {.column = "cashier", .expr = "coalesce(json_extract({row}.data, '$.cashier_name'), '')"}};
constexpr std::string_view kCashierHourColumns[] = {"sales", "cents"};
constexpr std::string_view kCashierHourParts[] = {"1",
                                                  "CAST(round(json_extract({row}.data, '$.total') * 100) AS INTEGER)"};
constexpr Side kCashierHourSides[] = {{.table = "cloud_transactions",
                                       .walks = "cloud_transactions",
                                       .doc = "rowid",
                                       .update_of = "business_id, data",
                                       .filed = "",
                                       .part = "",
                                       .parts = kCashierHourParts,
                                       .build = kCashierHoursBuild,
                                       .triggers = "cashier_hours"}};

// Its build by name alone: its runs are the engine's, of the side that names it.
constexpr KeptBuild kCashierHourBuilds[] = {{kCashierHoursBuild, "cloud_transactions"}};

constexpr Figure cashier_hours(std::string_view version) {
  return Figure{.step = "till cashier hours",
                .name = "till_cashier_hours",
                .table_sql = "CREATE TABLE IF NOT EXISTS till_cashier_hours (business_id TEXT NOT NULL, day TEXT NOT "
                             "NULL, hour INTEGER NOT NULL, cashier TEXT NOT NULL, sales INTEGER NOT NULL, cents INTEGER "
                             "NOT NULL, PRIMARY KEY (business_id, day, hour, cashier)) WITHOUT ROWID",
                .kind = kept::Kind::sums,
                .sides = kCashierHourSides,
                .keys = kCashierHourKeys,
                // A sale whose time is no time files under no hour rather than failing its write.
                .sums = {.columns = kCashierHourColumns, .day_may_be_none = true},
                .version = {"till_cashier_hours_version", version},
                .remake = kept::Remake::version | kept::Remake::zone,
                .zone_triggers = "cashier_hours",
                .builds = kCashierHourBuilds};
}
constexpr Figure kCashierHours[] = {cashier_hours("1")};
constexpr Figure kCashierHoursAgain[] = {cashier_hours("2")};

// (business, day, hour, cashier) -> (sales, cents).
using Hours = std::map<std::tuple<std::string, std::string, int, std::string>, std::pair<std::int64_t, std::int64_t>>;

// 1 May 2025 in Malé (UTC+5) at hh:mm, as an instant.
TimePoint male_time(int day, int hour, int minute) {
  using namespace std::chrono;
  return TimePoint(sys_days{year{2025} / May / day} + hours{hour - 5} + minutes{minute});
}

class KeptFigureDeclared : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    ok_json("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 500}, {"openingBank", 0}}}});
  }

  Json sell(const std::string& cashier, double price, TimePoint at) {
    clock_.set(at);
    Json line = {{"lineId", "l1"}, {"name", "tea"}, {"quantity", 1}, {"unitPrice", price}, {"taxRate", 0}};
    Json in = {{"businessId", "b1"},
               {"cashierName", cashier},
               {"lines", Json::array({line})},
               {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "cash"}, {"amount", price}}})}};
    return ok_json("commit_sale", {{"input", in}})["transaction"];
  }

  // The figure worked out from every till document up to rowid `upto`.
  Hours from_documents(std::int64_t upto) {
    Hours out;
    auto guard = lock_db(*app_->store);
    auto st = UNWRAP(guard->prepare(
        "SELECT t.business_id, t.data, (SELECT b.data FROM businesses b WHERE b.id = t.business_id) FROM "
        "cloud_transactions t WHERE t.rowid <= ?1"));
    UNWRAP(st.bind_all({upto}));
    while (UNWRAP(st.step())) {
      const Json doc = Json::parse(st.bytes(1));
      const Json business = st.bytes(2).empty() ? Json::object() : Json::parse(st.bytes(2));
      const auto at = parse_rfc3339(doc.value("created_at", std::string()));
      if (!at) continue;
      std::optional<std::string> zone;
      if (business.contains("timezone") && business["timezone"].is_string()) zone = business["timezone"].get<std::string>();
      LocalTimes local(find_zone(zone));
      const auto parts = local.at(*at);
      auto& [sales, cents] = out[{std::string(st.bytes(0)), std::string(parts.date), parts.hour,
                                  doc.contains("cashier_name") && doc["cashier_name"].is_string()
                                      ? doc["cashier_name"].get<std::string>()
                                      : std::string()}];
      sales += 1;
      cents += std::llround(doc.value("total", 0.0) * 100);
    }
    return out;
  }

  Hours kept_rows() {
    Hours out;
    auto guard = lock_db(*app_->store);
    auto st = UNWRAP(guard->prepare("SELECT business_id, day, hour, cashier, sales, cents FROM till_cashier_hours"));
    while (UNWRAP(st.step())) {
      const std::int64_t sales = UNWRAP(st.int64(4));
      EXPECT_GT(sales, 0) << "an hour kept without sales: " << st.bytes(1) << " " << UNWRAP(st.int64(2));
      out[{std::string(st.bytes(0)), std::string(st.bytes(1)), static_cast<int>(UNWRAP(st.int64(2))),
           std::string(st.bytes(3))}] = {sales, UNWRAP(st.int64(5))};
    }
    return out;
  }

  KeptBuildState state() {
    auto guard = lock_db(*app_->store);
    return UNWRAP(kept_build_state(*guard, kCashierHoursBuild));
  }

  // The figure as read while it is being made: its kept rows and the sales past the build's mark.
  Hours made_rows() {
    Hours out;
    auto guard = lock_db(*app_->store);
    auto st = UNWRAP(kept::read_made(*guard, "till_cashier_hours", "true", {}));
    EXPECT_TRUE(st.has_value()) << "not read while half made";
    if (!st) return out;
    while (UNWRAP(st->step())) {
      out[{std::string(st->bytes(0)), std::string(st->bytes(1)), static_cast<int>(UNWRAP(st->int64(2))),
           std::string(st->bytes(3))}] = {UNWRAP(st->int64(4)), UNWRAP(st->int64(5))};
    }
    return out;
  }

  // The kept rows are the figure of the documents the build has passed: every one once it is whole;
  // read with the rest of the documents, every one at any time.
  void expect_as_documents() {
    const KeptBuildState s = state();
    const Hours every = from_documents(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(kept_rows(), s.whole ? every : from_documents(s.mark)) << "mark " << s.mark << (s.whole ? ", whole" : "");
    EXPECT_EQ(made_rows(), every) << "mark " << s.mark << (s.whole ? ", whole" : "");
  }

  // Runs of `rows` rowids of every build until this figure's has passed `mark` (or is whole).
  void build_past(std::int64_t mark, std::int64_t rows) {
    for (;;) {
      const auto step = UNWRAP(advance_kept_builds(*app_->store, rows));
      if (step.name.empty()) return;
      if (step.name == kCashierHoursBuild && (step.mark > mark || step.whole)) return;
    }
  }
  void build_whole() {
    while (!UNWRAP(advance_kept_builds(*app_->store, 1000)).name.empty()) {
    }
    EXPECT_TRUE(state().whole);
  }

  // Closes the store and opens it again as the program's next start does, `meanwhile` done while
  // it is closed.
  void reopen(const std::function<void()>& meanwhile = {}) {
    const std::weak_ptr<Store> was = app_->store;
    app_->cloud = test_client(cloud_.url());
    set_session(*app_->cloud, UNWRAP(read_tokens(cloud_.issue_session(user_))));
    app_->store.reset();
    ASSERT_TRUE(was.expired()) << "the store is still open";
    if (meanwhile) meanwhile();
    app_->store = std::shared_ptr<Store>(UNWRAP(open_store(dir_.path())));
    app_->cloud->unconfirmed.keep_in(app_->store);
  }
  void restore(const std::string& file) {
    reopen([&] {
      ASSERT_TRUE(request_restore(dir_.path(), file, RestoreConsent{}).has_value());
      ASSERT_EQ(UNWRAP(restore_store(dir_.path())), file);
    });
  }
  std::string backup(std::string_view kind) { return UNWRAP(backup_store(*app_->store, dir_.path(), kind)).file; }

  std::int64_t objects_named(std::string_view like) {
    return store_count(fmt::format("SELECT count(*) FROM sqlite_master WHERE name LIKE '{}'", like));
  }

  ManualClock clock_{male_time(1, 23, 30)};
  ScopedClock use_clock_{clock_};
};

TEST_F(KeptFigureDeclared, IsKeptAsItsDocumentsSayThroughSalesPullsEditsADeleteAZoneChangeRestoresAndVersions) {
  // Six sales either side of midnight in Malé (two days, three hours), two cashiers, one given back,
  // made before the program knows the figure.
  std::vector<Json> sold;
  sold.push_back(sell("Aisha", 12.5, male_time(1, 23, 30)));
  sold.push_back(sell("Hassan", 4, male_time(1, 23, 45)));
  sold.push_back(sell("Aisha", 7.25, male_time(2, 0, 5)));
  sold.push_back(sell("Hassan", 3, male_time(2, 0, 10)));
  sold.push_back(sell("Aisha", 9, male_time(2, 0, 20)));
  clock_.set(male_time(2, 0, 25));
  ok_json("return_sale", {{"input",
                           {{"transactionId", sold[0]["id"]},
                            {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                            {"refunds", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "cash"}, {"amount", 12.5}}})}}}});
  const std::string before = backup("before");
  const std::int64_t documents = store_count("SELECT count(*) FROM cloud_transactions");
  ASSERT_EQ(documents, 6);

  // The entry is one the kinds make, before any sale.
  EXPECT_TRUE(kept::entry_faults(kCashierHours[0]).empty());
  std::optional<kept::KeptFiguresForTests> declared(std::in_place, kCashierHours);
  std::string after_zone;
  struct Case {
    std::string name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"a store that lacked it: built in the background, a sale past the build's mark left to it",
       [&] {
         reopen();
         EXPECT_FALSE(state().whole);
         EXPECT_EQ(state().mark, 0);
         EXPECT_TRUE(kept_rows().empty());
         build_past(0, 2);
         EXPECT_FALSE(state().whole) << "built at once: no sale left past its mark";
         expect_as_documents();
         sell("Hassan", 5, male_time(2, 0, 30));
         expect_as_documents();
         build_whole();
       }},
      {"a sale at the till: its part worked out after the sale's commit",
       [&] {
         EXPECT_EQ(objects_named("cloud_transactions_cashier_hours_%"), 3);
         EXPECT_EQ(store_count("SELECT count(*) FROM sqlite_master WHERE name = "
                               "'cloud_transactions_cashier_hours_insert' AND instr(sql, 'pos_kept_later()') > 0"),
                   1);
         sell("Aisha", 2.5, male_time(2, 0, 40));
         auto guard = lock_db(*app_->store);
         EXPECT_EQ(UNWRAP(kept_work_left(*guard)), 0);
       }},
      {"a pull: a new sale of the other cashier, and a known sale of a new total",
       [&] {
         put_row("cloud_transactions", {{"id", "pulled-1"},
                                        {"business_id", "b1"},
                                        {"transaction_type", "sale"},
                                        {"cashier_name", "Mariyam"},
                                        {"created_at", "2025-05-01T18:50:00Z"},
                                        {"total", 30.1}});
         Json known = stored_row("cloud_transactions", sold[4]["id"].get<std::string>());
         known["total"] = 11.75;
         put_row("cloud_transactions", known);
       }},
      {"an edit moving a sale across midnight, the hour it left keeping none",
       [&] {
         Json moved = stored_row("cloud_transactions", sold[1]["id"].get<std::string>());
         moved["created_at"] = "2025-05-01T19:15:00Z";  // 00:15 on 2 May
         put_row("cloud_transactions", moved);
         EXPECT_EQ(kept_rows().count({"b1", "2025-05-01", 23, "Hassan"}), 0u);
       }},
      {"a delete of an hour's last sale",
       [&] {
         auto guard = lock_db(*app_->store);
         UNWRAP(in_tx_on(*guard, [&](Tx&) { return delete_row_tx(*guard, "cloud_transactions", "pulled-1"); }));
       }},
      {"the zone changed: made again in the background from the start, read as the documents meanwhile",
       [&] {
         put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Asia/Kolkata"}});
         EXPECT_FALSE(state().whole);
         EXPECT_EQ(state().mark, 0);
         expect_as_documents();
         build_past(0, 3);
         expect_as_documents();
         // A copy of the store taken while the figure is half made.
         after_zone = backup("after zone");
         build_whole();
       }},
      {"a restore of a backup taken while it was half made and before two sales: the sales gone with it",
       [&] {
         sell("Aisha", 1, male_time(3, 9, 0));
         sell("Hassan", 2, male_time(3, 10, 0));
         expect_as_documents();
         restore(after_zone);
         EXPECT_EQ(store_count("SELECT count(*) FROM cloud_transactions WHERE json_extract(data, '$.created_at') "
                               "LIKE '2025-05-03%'"),
                   0);
         expect_as_documents();
         build_whole();
       }},
      {"a restore of a store made before the figure: made again there",
       [&] {
         restore(before);
         EXPECT_EQ(store_count("SELECT count(*) FROM cloud_transactions"), documents);
         EXPECT_FALSE(state().whole);
         expect_as_documents();
         build_whole();
       }},
      {"a new version: the table of the old one put away, made again",
       [&] {
         declared.reset();
         declared.emplace(kCashierHoursAgain);
         const PutAwayFewestRowsForTests put_away(1);
         reopen();
         {
           auto guard = lock_db(*app_->store);
           const auto tables = UNWRAP(put_away_tables(*guard));
           EXPECT_TRUE(std::ranges::any_of(tables, [](const std::string& t) { return t.ends_with("till_cashier_hours"); }))
               << fmt::format("{}", fmt::join(tables, ", "));
           EXPECT_EQ(UNWRAP(meta_get(*guard, "till_cashier_hours_version")), "2");
         }
         EXPECT_FALSE(state().whole);
         expect_as_documents();
         build_whole();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    expect_as_documents();
  }

  // The declaration gone: its table and triggers put away with it, the documents as they were, and a
  // sale still commits.
  const Hours documents_before = from_documents(std::numeric_limits<std::int64_t>::max());
  declared.reset();
  reopen();
  EXPECT_EQ(objects_named("till_cashier_hours"), 0);
  EXPECT_EQ(store_count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%cashier_hours%'"), 0);
  EXPECT_EQ(from_documents(std::numeric_limits<std::int64_t>::max()), documents_before);
  sell("Aisha", 6, male_time(4, 12, 0));
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_transactions"), documents + 1);
}

}  // namespace
}  // namespace pos::test
