// Two tills of one shop with years of rows the cloud keeps no version of (ledger rows, payments, a
// bill's lines, the cloud's journal lines): the whole business's pull runs after every push, so
// after every sale, and must read only the rows this till lacks, take out here those the cloud no
// longer has, and still read everything now and then for what the counts cannot see.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kCountedBiz = "biz-1";
constexpr int kCountedRows = 2000;

struct CountedTable {
  const char* table;
  // The key naming the row's bill, expense or journal entry; none for a ledger row of the business.
  const char* parent_key;
  const char* parent;
  // Whether the cloud removes rows of it (a payment taken back, a bill's lines written again).
  bool rows_go;
  // Whether the cloud makes its rows itself (journal lines, posted with their entry).
  bool cloud_made;
};

constexpr CountedTable kCountedTables[] = {
    {"cloud_customer_balance_changes", nullptr, nullptr, false, false},
    {"cloud_loyalty_transactions", nullptr, nullptr, false, false},
    {"cloud_customer_payments", nullptr, nullptr, false, false},
    {"cloud_supplier_payments", nullptr, nullptr, false, false},
    {"cloud_delivery_updates", "delivery_order_id", "do-1", false, false},
    {"cloud_expense_payments", "expense_id", "exp-1", true, false},
    {"cloud_supplier_bill_items", "bill_id", "bill-1", true, false},
    {"cloud_supplier_bill_payments", "bill_id", "bill-1", true, false},
    {"cloud_journal_lines", "journal_entry_id", nullptr, false, true},
};

class CountedHistoryKit : public ::testing::Test {
 protected:
  explicit CountedHistoryKit(const CountedTable& kind) : kind_(kind) {}
  void SetUp() override {
    cloud_.use_clock(&clock_);
    const std::string nine = "2024-05-01T09:00:00.000000+00:00";
    for (auto t : {"businesses", "cloud_customers", "cloud_suppliers", "cloud_expenses", "cloud_supplier_bills",
                   "cloud_delivery_orders", "cloud_journal_entries"}) {
      cloud_.put_rows(t, {});
    }
    for (const auto& c : kCountedTables) cloud_.put_rows(c.table, {});
    cloud_.put_rows("businesses", {Json{{"id", kCountedBiz}, {"name", "Tea house"}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_expenses", {Json{{"id", "exp-1"}, {"business_id", kCountedBiz}, {"amount", 5000},
                                            {"expense_date", "2024-05-01"}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_supplier_bills", {Json{{"id", "bill-1"}, {"business_id", kCountedBiz}, {"bill_number", "B-1"},
                                                  {"total", 5000}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_delivery_orders", {Json{{"id", "do-1"}, {"business_id", kCountedBiz}, {"order_number", "D-1"},
                                                   {"status", "pending"}, {"updated_at", nine}}});
    a_.start(cloud_, "a@example.com", kCountedBiz);
    b_.start(cloud_, "b@example.com", kCountedBiz);
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  const CountedTable& kind() const { return kind_; }

  // A row of the table made `hours_ago`; for a journal line, its entry too, stamped then.
  Json row_made(const std::string& id, std::chrono::hours hours_ago) {
    const std::string at = utc_text(clock_.now() - hours_ago);
    if (kind().cloud_made) {
      entries_.push_back(Json{{"id", "je-" + id}, {"business_id", kCountedBiz}, {"entry_number", "JE-" + id},
                              {"is_posted", true}, {"created_at", at}, {"updated_at", at}});
      return Json{{"id", id}, {"journal_entry_id", "je-" + id}, {"debit", 1}, {"credit", 0}};
    }
    Json row{{"id", id}, {"business_id", kCountedBiz}, {"amount", 1}, {"created_at", at}};
    if (kind().parent_key) row[kind().parent_key] = kind().parent;
    return row;
  }
  void put_entries() {
    if (!entries_.empty()) cloud_.put_rows("cloud_journal_entries", std::exchange(entries_, {}));
  }

  // Rows made over the days before, one an hour, held by both tills.
  void hold_history() {
    std::vector<Json> history;
    for (int i = 0; i < kCountedRows; ++i) history.push_back(row_made("h-" + std::to_string(i), std::chrono::hours(kCountedRows + 1 - i)));
    put_entries();
    cloud_.put_rows(kind().table, std::move(history));
    clock_.advance(1min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
    ASSERT_EQ(held(a_), kCountedRows);
    ASSERT_EQ(held(b_), kCountedRows);
  }

  // The row added on B and sent with B's next push; the cloud's own for a journal line.
  void b_adds(const std::string& id, std::chrono::hours hours_ago = 0h) {
    Json row = row_made(id, hours_ago);
    put_entries();
    if (kind().cloud_made) {
      cloud_.put_rows(kind().table, {row});
      return;
    }
    add_on(b_, row);
  }
  void add_on(TillKit& till, Json row) {
    const std::string table = kind().table;
    ASSERT_EQ(till.act([&](Tx& tx) -> StoreResult<void> {
      auto r = insert_row(tx, make_change_context(till.user, std::string(kCountedBiz)), table, std::move(row));
      if (!r) return std::unexpected(r.error());
      return {};
    }),
              std::nullopt);
  }

  static CloudResult<void> sync(TillKit& till, bool full) { return run_sync_cycle(*till.engine, full); }
  std::int64_t held(TillKit& till) const {
    auto g = lock_db(*till.store);
    return g->query_int("SELECT count(*) FROM \"" + std::string(kind().table) + "\"").value_or(-1);
  }
  bool holds(TillKit& till, const std::string& id) const { return !till.row(kind().table, id).empty(); }

  // The most rows of the table the reads logged since the log was cleared could have brought: the
  // limits of those asking for whole rows (the counts and the ids read ask for the id alone), a read
  // without one unbounded.
  std::int64_t rows_asked() const {
    std::int64_t asked = 0;
    for (const auto& r : cloud_.requests_to("/rest/v1/" + std::string(kind().table), "GET")) {
      if (r.path != "/rest/v1/" + std::string(kind().table)) continue;
      const std::string select = r.param("select");
      if (select == "id" || select.starts_with("id,")) continue;
      asked += r.param("limit").empty() ? 1'000'000 : std::stoll(r.param("limit"));
    }
    return asked;
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
  std::vector<Json> entries_;
  CountedTable kind_;
};

class TwoTillsCountedHistory : public CountedHistoryKit, public ::testing::WithParamInterface<CountedTable> {
 protected:
  TwoTillsCountedHistory() : CountedHistoryKit(GetParam()) {}
};

// B adds a row and pushes; A's whole business pull (as after every sale) reads it and a few beside
// it, not the history: both tills hold the history and the new row.
TEST_P(TwoTillsCountedHistory, AWholeBusinessPullReadsOnlyTheRowsThisTillLacks) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  ASSERT_NO_FATAL_FAILURE(b_adds("new-b"));
  cloud_.clear_requests();
  ASSERT_TRUE(sync(b_, true).has_value());
  EXPECT_LT(rows_asked(), 100);
  ASSERT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows + 1));
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_LT(rows_asked(), 100);
  EXPECT_TRUE(holds(a_, "new-b"));
  EXPECT_EQ(held(a_), kCountedRows + 1);
  EXPECT_EQ(held(b_), kCountedRows + 1);
}

// A row of the history is removed on the cloud (a payment taken back on B, a bill's line written
// again): A's next pull counts fewer there than it holds, reads the ids alone and takes that row
// out, reading no whole row, and the pull after counts and reads nothing. Rows of a table the
// cloud never removes are never taken out by a count: one the cloud lost is read whole by key, as
// before, and stays.
TEST_P(TwoTillsCountedHistory, ARowGoneFromTheCloudIsFoundByItsIdAndGoesHere) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  cloud_.edit_rows(kind().table, [](std::vector<Json>& rows) {
    std::erase_if(rows, [](const Json& r) { return r.value("id", "") == "h-7"; });
  });
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(holds(a_, "h-7"), !kind().rows_go);
  if (!kind().rows_go) {
    EXPECT_GE(rows_asked(), kCountedRows);
    return;
  }
  EXPECT_EQ(rows_asked(), 0);
  EXPECT_EQ(held(a_), kCountedRows - 1);
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(rows_asked(), 0);
  EXPECT_EQ(held(a_), kCountedRows - 1);
}

// Between two of A's pulls a row of the history goes from the cloud and another is added there
// (a payment taken back on B and a new one recorded): the count is as it was. A still takes the
// one gone out and reads the new one, at that pull, not a day later at the net.
TEST_P(TwoTillsCountedHistory, ARowGoneAndOneAddedBetweenTwoPullsAreBothSeen) {
  if (!kind().rows_go) GTEST_SKIP() << "the cloud never removes a row of this table";
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  Json added = row_made("new-cloud", 0h);
  put_entries();
  cloud_.edit_rows(kind().table, [&](std::vector<Json>& rows) {
    std::erase_if(rows, [](const Json& r) { return r.value("id", "") == "h-7"; });
    rows.push_back(added);
  });
  ASSERT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows));
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_FALSE(holds(a_, "h-7"));
  EXPECT_TRUE(holds(a_, "new-cloud"));
  EXPECT_EQ(held(a_), kCountedRows);
  EXPECT_LT(rows_asked(), 100);
}

// B is offline for hours and adds a row, stamped then; meanwhile three newer rows reach the cloud
// from A. When B comes back and pushes it, A's next pull reads down past its own three to the late
// row, not through the history. A journal line has its entry's time, which the cloud stamps as it
// posts: none comes late.
TEST_P(TwoTillsCountedHistory, ARowPushedLateBelowNewerOnesStillReachesTheOtherTill) {
  if (kind().cloud_made) GTEST_SKIP() << "the cloud stamps its own rows as it makes them";
  ASSERT_NO_FATAL_FAILURE(hold_history());
  const std::string online = b_.client->base_url;
  b_.client->base_url = FakeCloud::closed_port_url();
  ASSERT_NO_FATAL_FAILURE(b_adds("late-b"));
  (void)sync(b_, false);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(2h);
    ASSERT_NO_FATAL_FAILURE(add_on(a_, row_made("new-a-" + std::to_string(i), 0h)));
    ASSERT_TRUE(sync(a_, true).has_value());
  }
  clock_.advance(2h);
  b_.client->base_url = online;
  ASSERT_TRUE(sync(b_, false).has_value());
  ASSERT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows + 4));
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_LT(rows_asked(), 100);
  EXPECT_TRUE(holds(a_, "late-b"));
  EXPECT_EQ(held(a_), kCountedRows + 4);
  EXPECT_EQ(held(b_), kCountedRows + 4);
}

INSTANTIATE_TEST_SUITE_P(Tables, TwoTillsCountedHistory, ::testing::ValuesIn(kCountedTables),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.table)) {
                             if (c != '_') name += c;
                           }
                           return name;
                         });

// The bill payments, of the tables above, for what holds for each: a payment of A lands with its
// answer lost, and the counts' net.
class TwoTillsCountedPayments : public CountedHistoryKit {
 protected:
  TwoTillsCountedPayments() : CountedHistoryKit(kCountedTables[7]) {}
};

// A's payment lands on the cloud with its answer lost, so it still waits on A; B adds one. A's next
// send of it is turned away once, and its pull finds its own payment beside B's: the cloud's too,
// not taken for one still missing, and the read stops there, not at the end of the history. Once
// A's send goes through, each payment is held once everywhere.
TEST_F(TwoTillsCountedPayments, APaymentThatLandedUnansweredIsFoundAndTheReadStops) {
  ASSERT_EQ(std::string(kind().table), "cloud_supplier_bill_payments");
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  cloud_.drop_after_apply("/rest/v1/cloud_supplier_bill_payments", 1, "POST");
  ASSERT_NO_FATAL_FAILURE(add_on(a_, row_made("lost-a", 0h)));
  (void)sync(a_, false);
  ASSERT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows + 1));
  clock_.advance(1min);
  ASSERT_NO_FATAL_FAILURE(b_adds("new-b"));
  ASSERT_TRUE(sync(b_, false).has_value());
  clock_.advance(1min);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_supplier_bill_payments", 503, R"({"message":"try again later"})");
  cloud_.clear_requests();
  (void)sync(a_, true);
  EXPECT_TRUE(holds(a_, "new-b"));
  EXPECT_TRUE(holds(a_, "lost-a"));
  EXPECT_LT(rows_asked(), 100);
  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
  }
  EXPECT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows + 2));
  EXPECT_EQ(held(a_), kCountedRows + 2);
  EXPECT_EQ(held(b_), kCountedRows + 2);
}

// The counts hide a change: a payment of the history is taken back on the cloud and B adds one, so
// the cloud holds as many as A. A's whole business pulls read neither until a day has gone since A
// last read every payment, a restart in between; that pull reads them all, takes the old one out
// and brings B's. The pull after is counted again.
TEST_F(TwoTillsCountedPayments, EveryPaymentIsReadOnceADayUnderTheCounts) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  const auto last_whole_read = clock_.now();
  cloud_.edit_rows(kind().table, [](std::vector<Json>& rows) {
    std::erase_if(rows, [](const Json& r) { return r.value("id", "") == "h-0"; });
  });
  clock_.advance(1min);
  ASSERT_NO_FATAL_FAILURE(b_adds("new-b"));
  ASSERT_TRUE(sync(b_, false).has_value());
  ASSERT_EQ(cloud_.rows(kind().table).size(), static_cast<std::size_t>(kCountedRows));

  struct Step {
    std::chrono::minutes after_last_whole_read;
    bool restart;
    bool whole;
  };
  for (const Step& step : {Step{60min, false, false}, Step{24h - 1min, true, false}, Step{24h, false, true},
                           Step{24h + 5min, false, false}}) {
    SCOPED_TRACE(testing::Message() << step.after_last_whole_read.count() << " min");
    clock_.set(last_whole_read + step.after_last_whole_read);
    if (step.restart) ASSERT_NO_FATAL_FAILURE(a_.restart(kCountedBiz));
    cloud_.clear_requests();
    ASSERT_TRUE(sync(a_, true).has_value());
    if (step.whole) {
      EXPECT_GE(rows_asked(), kCountedRows);
    } else {
      EXPECT_LT(rows_asked(), 100);
    }
    // The payment taken back and the new one are seen at the first pull (the ids are read at
    // each), the net or not.
    EXPECT_TRUE(holds(a_, "new-b"));
    EXPECT_FALSE(holds(a_, "h-0"));
    EXPECT_EQ(held(a_), kCountedRows);
  }
}

}  // namespace
}  // namespace pos
