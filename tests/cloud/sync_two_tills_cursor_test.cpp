// Two tills of one shop with years of purchase orders (and their links), supplier bills and journal
// entries, rows the cloud stamps at every write: the whole business's pull runs after every push, so
// after every sale, and must read only the rows changed since it last read them, while a change, a
// removal or a row pushed late on the other till, and a read whose answer was lost, still reach
// this one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/sync/engine.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/record_sale.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/receiving.hpp"
#include "core/stock/transfers.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kCursorBiz = "biz-1";
constexpr int kCursorHistory = 2000;

struct CursorTable {
  const char* table;
  // A plain field a till's edit changes.
  const char* field;
  // Whether a till removes rows of it (an order or a bill deleted).
  bool rows_go;
  // Whether only the cloud's procedure writes it (journal entries, posted with their lines).
  bool cloud_made;
};

constexpr CursorTable kCursorTables[] = {
    {"cloud_purchase_orders", "notes", true, false},
    {"cloud_purchase_order_links", "label", true, false},
    {"cloud_supplier_bills", "notes", true, false},
    {"cloud_journal_entries", "description", false, true},
    // Stock batches: no till removes one; their quantities are the movements' (TwoTillsCursorBatches).
    {"cloud_product_inventory", "notes", false, false},
};

class TwoTillsCursorHistory : public ::testing::TestWithParam<CursorTable> {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    test::serve_sync_jobs(cloud_);
    for (auto t : {"businesses", "cloud_suppliers", "cloud_supplier_bills", "cloud_supplier_bill_items",
                   "cloud_supplier_bill_payments", "po_landed_costs"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kCursorBiz}, {"name", "Tea house"}, {"updated_at", utc_text(clock_.now())}}});
    // Years of rows, one every few hours, each last written when it was made.
    std::vector<Json> history;
    for (int i = 0; i < kCursorHistory; ++i) {
      const std::string at = utc_text(clock_.now() - std::chrono::hours(4 * (kCursorHistory - i)));
      history.push_back(Json{{"id", "h-" + std::to_string(i)}, {"business_id", kCursorBiz},
                             {"number", "N-" + std::to_string(i)}, {"status", "draft"},
                             {field(), "as made"}, {"total", 100}, {"amount_paid", 0}, {"balance_due", 100},
                             {"payment_status", "unpaid"}, {"created_at", at}, {"updated_at", at}});
    }
    cloud_.put_rows(table(), std::move(history));
    a_.start(cloud_, "a@example.com", kCursorBiz);
    b_.start(cloud_, "b@example.com", kCursorBiz);
    clock_.advance(1min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
    ASSERT_EQ(held(a_), kCursorHistory);
    ASSERT_EQ(held(b_), kCursorHistory);
    clock_.advance(5min);
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  std::string table() const { return GetParam().table; }
  std::string field() const { return GetParam().field; }

  static CloudResult<void> sync(TillKit& till, bool full) { return run_sync_cycle(*till.engine, full); }
  std::int64_t held(TillKit& till) const {
    auto g = lock_db(*till.store);
    return g->query_int("SELECT count(*) FROM \"" + table() + "\"").value_or(-1);
  }
  std::string field_on(TillKit& till, const std::string& id) { return till.row(table(), id).value(field(), ""); }

  // The till's edit of the row's field, sent with its next push.
  void edit_on(TillKit& till, const std::string& id, const std::string& value) {
    ASSERT_EQ(till.act([&](Tx& tx) -> StoreResult<void> {
      auto r = update_row(tx, make_change_context(till.user, std::string(kCursorBiz)), table(), id,
                          Json{{field(), value}});
      if (!r) return std::unexpected(r.error());
      return {};
    }),
              std::nullopt);
  }
  // A change the other till makes: its edit, pushed; of a journal entry, a new one the cloud's
  // procedure posts on its asking.
  std::string b_changes(const std::string& value) {
    if (!GetParam().cloud_made) {
      edit_on(b_, "h-5", value);
      EXPECT_TRUE(sync(b_, false).has_value());
      return "h-5";
    }
    auto token = valid_access_token(*b_.client);
    EXPECT_TRUE(token.has_value());
    auto req = cloud_request(*b_.client, "POST", "/rest/v1/rpc/create_auto_journal_entry", token.value_or(""));
    req.json(Json{{"p_business_id", kCursorBiz}, {"p_entry_date", "2024-05-01"}, {"p_description", value},
                            {"p_source_type", "manual"}, {"p_reference", value},
                            {"p_lines", Json::array({Json{{"account_code", "1010"}, {"debit", 5}, {"credit", 0}},
                                                     Json{{"account_code", "4000"}, {"debit", 0}, {"credit", 5}}})}});
    auto res = req.send();
    EXPECT_TRUE(res.has_value() && res->status == 200);
    return res ? Json::parse(res->body).get<std::string>() : std::string();
  }

  // The whole rows of the table the reads logged since the log was cleared were answered with (the
  // ids alone, which the removals' check reads, are not counted): each read asked again, now.
  std::int64_t rows_answered() {
    std::int64_t rows = 0;
    auto token = valid_access_token(*a_.client);
    EXPECT_TRUE(token.has_value());
    for (const auto& r : cloud_.requests_to("/rest/v1/" + table(), "GET")) {
      if (r.path != "/rest/v1/" + table() || r.param("select") == "id") continue;
      auto res = cloud_request(*a_.client, "GET", r.target, token.value_or("")).send();
      EXPECT_TRUE(res.has_value() && res->status == 200) << r.target;
      if (res) rows += static_cast<std::int64_t>(Json::parse(res->body).size());
    }
    return rows;
  }

  // Once past the few minutes a cursor reads again, a pull with nothing changed reads no whole row.
  void expect_nothing_read_past_the_cursor() {
    clock_.advance(10min);
    ASSERT_TRUE(sync(a_, true).has_value());
    clock_.advance(10min);
    cloud_.clear_requests();
    ASSERT_TRUE(sync(a_, true).has_value());
    EXPECT_EQ(rows_answered(), 0);
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

// B's change (an edit pushed, or an entry the cloud posts) reaches A with A's next whole business
// pull, which reads it and not the history beside it.
TEST_P(TwoTillsCursorHistory, AChangeOnTheOtherTillIsReadAlone) {
  const std::string id = b_changes("changed on B");
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, id), "changed on B");
  EXPECT_LE(rows_answered(), 2);
  EXPECT_EQ(held(a_), static_cast<std::int64_t>(cloud_.rows(table()).size()));
  // Nothing changed since: nothing is read.
  expect_nothing_read_past_the_cursor();
}

// A row B removes goes from A too: the cursor brings no removal, the ids alone do.
TEST_P(TwoTillsCursorHistory, ARowRemovedOnTheOtherTillGoesHere) {
  if (!GetParam().rows_go) GTEST_SKIP() << "no till removes a row of this table";
  ASSERT_EQ(b_.act([&](Tx& tx) {
    return delete_row(tx, make_change_context(b_.user, std::string(kCursorBiz)), table(), "h-7",
                      DeleteWay::on_version("changed elsewhere"));
  }),
            std::nullopt);
  ASSERT_TRUE(sync(b_, false).has_value());
  ASSERT_EQ(cloud_.rows(table()).size(), static_cast<std::size_t>(kCursorHistory - 1));
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_TRUE(a_.row(table(), "h-7").empty());
  EXPECT_EQ(held(a_), kCursorHistory - 1);
  EXPECT_EQ(rows_answered(), 0);
}

// B edits a row while offline, a day before it can push; A pulls every two hours meanwhile, its own
// edits moving its cursor well past B's time of the edit. The cloud stamps B's edit as it lands, so
// A's next pull reads it.
TEST_P(TwoTillsCursorHistory, AnEditPushedADayLateStillReachesTheOtherTill) {
  if (GetParam().cloud_made) GTEST_SKIP() << "the cloud stamps its own rows as it makes them";
  const std::string online = b_.client->base_url;
  b_.client->base_url = FakeCloud::closed_port_url();
  edit_on(b_, "h-9", "edited offline on B");
  (void)sync(b_, false);
  for (int i = 0; i < 12; ++i) {
    clock_.advance(2h);
    edit_on(a_, "h-" + std::to_string(100 + i), "A's edit");
    ASSERT_TRUE(sync(a_, true).has_value());
  }
  clock_.advance(2h);
  b_.client->base_url = online;
  ASSERT_TRUE(sync(b_, false).has_value());
  ASSERT_EQ(cloud_row_of(cloud_, table(), "h-9").value(field(), ""), "edited offline on B");
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, "h-9"), "edited offline on B");
  EXPECT_LE(rows_answered(), 2);
  ASSERT_TRUE(sync(b_, true).has_value());
  EXPECT_EQ(field_on(b_, "h-101"), "A's edit");
}

// A's read of the table loses its answer after B's change: that read fails and its cursor stays
// where it was, so the next pull still reads the change.
TEST_P(TwoTillsCursorHistory, AReadWhoseAnswerWasLostIsReadAgain) {
  const std::string id = b_changes("changed on B");
  clock_.advance(1min);
  cloud_.cut_answer("/rest/v1/" + table() + "?select=*", FakeCloud::AnswerCut::Dropped, 1, "GET");
  (void)sync(a_, true);
  ASSERT_EQ(cloud_.faults_waiting(), 0u);
  EXPECT_EQ(field_on(a_, id), id == "h-5" ? "as made" : "");
  clock_.advance(10min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, id), "changed on B");
  EXPECT_LE(rows_answered(), 2);
}

// A's edit lands with its answer lost. A's pulls read the cloud's copy of the row and settle the
// send, and both tills end holding the cloud's version, the history not read again.
TEST_P(TwoTillsCursorHistory, AnEditWhoseAnswerWasLostEndsAsTheCloudHoldsIt) {
  if (GetParam().cloud_made) GTEST_SKIP() << "no till edits a row of this table";
  cloud_.drop_after_apply("/rest/v1/" + table(), 1, "PATCH");
  edit_on(a_, "h-11", "edited on A");
  (void)sync(a_, false);
  ASSERT_EQ(cloud_row_of(cloud_, table(), "h-11").value(field(), ""), "edited on A");
  cloud_.clear_requests();
  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
  }
  const Json in_cloud = cloud_row_of(cloud_, table(), "h-11");
  EXPECT_EQ(in_cloud.value(field(), ""), "edited on A");
  for (TillKit* till : {&a_, &b_}) {
    EXPECT_EQ(till->row(table(), "h-11").value("updated_at", Json()), in_cloud.value("updated_at", Json()));
    EXPECT_EQ(field_on(*till, "h-11"), "edited on A");
  }
  {
    auto g = lock_db(*a_.store);
    EXPECT_FALSE(outbox_has_pending(*g).value_or(true));
  }
  EXPECT_LT(rows_answered(), 20);
}

// The cloud changes a row without a new stamp (a procedure of its own): the cursor never reads
// it, so the table is read whole once a day, by the program's clock across a restart.
TEST_P(TwoTillsCursorHistory, AChangeTheCloudLeftUnstampedIsReadWithinADay) {
  // The set-up's first pull, five minutes ago, read every row.
  const auto last_whole_read = clock_.now() - 5min;
  cloud_.edit_rows(table(), [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      if (r.value("id", "") == "h-13") r[field()] = "changed unstamped";
    }
  });
  clock_.advance(1h);
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, "h-13"), "as made");
  ASSERT_NO_FATAL_FAILURE(a_.restart(kCursorBiz));
  clock_.advance(last_whole_read + 24h - 1min - clock_.now());
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, "h-13"), "as made");
  EXPECT_LE(rows_answered(), 2);
  clock_.advance(2min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(field_on(a_, "h-13"), "changed unstamped");
  EXPECT_GE(rows_answered(), kCursorHistory);
  // Read from the cursor again after it.
  expect_nothing_read_past_the_cursor();
}

// Two tills of a shop with years of stock batches (2,000 of them, of 100 products) and one tea
// of ten in its one batch: what the other till does to the tea's stock reaches this one as the
// movement and the batches it moved, the quantities and the product's stock as the cloud holds
// them, and the years of batches beside them are not read again.
constexpr const char* kBatchBiz = "biz-1";
constexpr int kBatchHistory = 2000;

using BatchStep = std::function<StoreResult<void>(Tx&, const std::string& user)>;

StoreResult<void> batch_step_done(const auto& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

struct TeaStep {
  const char* name;
  BatchStep step;
  double tea_batch;  // the tea's first batch once the step is in
  double stock;      // the tea's stock, and what its usable batches hold
};

const TeaStep kTeaSteps[] = {
    {"Sale",
     [](Tx& tx, const std::string& user) {
       Line tea;
       tea.line_id = "l1";
       tea.product_id = "tea";
       tea.name = "Tea";
       tea.quantity = 3;
       tea.unit_price = 10;
       tea.track_stock = true;
       Tender cash;
       cash.id = "cash";
       cash.kind = "cash";
       cash.label = "Cash";
       cash.amount = 30;
       SaleInput sale;
       sale.business_id = kBatchBiz;
       sale.lines = {tea};
       sale.tenders = {cash};
       sale.cashier_id = user;
       sale.transaction_number = "T-B-1";
       return batch_step_done(
           record_sale(tx, sale, [](Connection&) -> StoreResult<std::string> { return std::string("T-B-1"); }));
     },
     7, 7},
    {"Count",
     [](Tx& tx, const std::string& user) {
       StockCount count;
       count.business_id = kBatchBiz;
       count.lines = {CountLine{"tea", 4}};
       count.by_user_id = user;
       return batch_step_done(apply_stock_count_row(tx, count));
     },
     4, 4},
    {"WriteOff",
     [](Tx& tx, const std::string& user) {
       ManualAdjustment a;
       a.business_id = kBatchBiz;
       a.product_id = "tea";
       a.quantity_change = -2;
       a.reason = "Damaged";
       a.by_user_id = user;
       return batch_step_done(adjust_stock_row(tx, a));
     },
     8, 8},
    {"Transfer",
     [](Tx& tx, const std::string& user) {
       Transfer t;
       t.business_id = kBatchBiz;
       t.from_location_id = "shop";
       t.to_location_id = "store";
       t.lines = {TransferLine{"tea", 6}};
       t.by_user_id = user;
       return batch_step_done(transfer_stock_row(tx, t));
     },
     4, 10},
    {"Receipt",
     [](Tx& tx, const std::string& user) {
       Receipt r;
       r.business_id = kBatchBiz;
       r.lines = {ReceiveLine{"tea", 5, 3.0, std::nullopt, std::nullopt}};
       r.by_user_id = user;
       return batch_step_done(receive_stock_row(tx, r));
     },
     10, 15},
};

class TwoTillsCursorBatchesKit : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    test::serve_sync_jobs(cloud_);
    for (auto t : {"businesses", "cloud_product_inventory", "cloud_stock_adjustments", "cloud_inventory_locations",
                   "cloud_transactions", "cloud_registers", "cloud_register_sessions", "cloud_customers"}) {
      cloud_.put_rows(t, {});
    }
    const std::string now = utc_text(clock_.now());
    cloud_.put_rows("businesses", {Json{{"id", kBatchBiz}, {"name", "Tea house"}, {"updated_at", now}}});
    cloud_.put_rows("cloud_inventory_locations",
                    {Json{{"id", "shop"}, {"business_id", kBatchBiz}, {"name", "Shop"}, {"is_default", true},
                          {"is_active", true}, {"updated_at", now}},
                     Json{{"id", "store"}, {"business_id", kBatchBiz}, {"name", "Back store"}, {"is_default", false},
                          {"is_active", true}, {"updated_at", now}}});
    // Years of receipts, one every few hours, each batch last written when it came; five left of each.
    std::vector<Json> products, batches;
    for (int p = 0; p < 100; ++p) {
      products.push_back(Json{{"id", "p-" + std::to_string(p)}, {"business_id", kBatchBiz}, {"name", "Herb " + std::to_string(p)},
                              {"price", 5}, {"stock", 5 * kBatchHistory / 100}, {"track_stock", true},
                              {"updated_at", utc_text(clock_.now() - std::chrono::hours(24 * 900))}});
    }
    for (int i = 0; i < kBatchHistory; ++i) {
      const std::string at = utc_text(clock_.now() - std::chrono::hours(4 * (kBatchHistory - i)));
      batches.push_back(Json{{"id", "h-" + std::to_string(i)}, {"business_id", kBatchBiz},
                             {"product_id", "p-" + std::to_string(i % 100)}, {"location_id", "shop"}, {"quantity", 5},
                             {"cost_per_unit", 2}, {"status", "active"}, {"created_at", at}, {"updated_at", at}});
    }
    products.push_back(Json{{"id", "tea"}, {"business_id", kBatchBiz}, {"name", "Tea"}, {"price", 10}, {"stock", 10},
                            {"track_stock", true}, {"updated_at", now}});
    batches.push_back(Json{{"id", "tea-1"}, {"business_id", kBatchBiz}, {"product_id", "tea"}, {"location_id", "shop"},
                           {"quantity", 10}, {"cost_per_unit", 4}, {"status", "active"}, {"created_at", now},
                           {"updated_at", now}});
    cloud_.put_rows("cloud_products", std::move(products));
    cloud_.put_rows("cloud_product_inventory", std::move(batches));
    a_.start(cloud_, "a@example.com", kBatchBiz);
    b_.start(cloud_, "b@example.com", kBatchBiz);
    clock_.advance(1min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
    for (TillKit* till : {&a_, &b_}) {
      auto g = lock_db(*till->store);
      ASSERT_EQ(g->query_int("SELECT count(*) FROM cloud_product_inventory").value_or(-1), kBatchHistory + 1);
    }
    // Once more, so every cursor is past the tea's last write as well.
    clock_.advance(10min);
    ASSERT_TRUE(sync(a_, true).has_value());
    ASSERT_TRUE(sync(b_, true).has_value());
    clock_.advance(5min);
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  static CloudResult<void> sync(TillKit& till, bool full) { return run_sync_cycle(*till.engine, full); }
  static void step_on(TillKit& till, const TeaStep& step) {
    ASSERT_EQ(till.act([&](Tx& tx) { return step.step(tx, till.user); }), std::nullopt);
  }

  // What the till's usable batches of the product hold, and its stock figure.
  double held_in_batches(TillKit& till, const std::string& product) {
    auto g = lock_db(*till.store);
    double sum = 0;
    auto batches = product_batches(*g, kBatchBiz, product);
    EXPECT_TRUE(batches.has_value());
    for (const auto& b : batches.value_or(std::vector<Json>{})) sum += json_f64(b, "quantity").value_or(0);
    return sum;
  }
  double stock_of(TillKit& till, const std::string& product) {
    return json_f64(till.row("cloud_products", product), "stock").value_or(-1);
  }
  double quantity_of(TillKit& till, const std::string& batch) {
    return json_f64(till.row("cloud_product_inventory", batch), "quantity").value_or(-1);
  }
  // The tea's figures on the till are `tea_batch` in its first batch and `stock`, and the cloud's.
  void expect_tea(TillKit& till, double tea_batch, double stock) {
    EXPECT_DOUBLE_EQ(json_f64(test::cloud_row_of(cloud_, "cloud_product_inventory", "tea-1"), "quantity").value_or(-1),
                     tea_batch);
    EXPECT_DOUBLE_EQ(json_f64(test::cloud_row_of(cloud_, "cloud_products", "tea"), "stock").value_or(-1), stock);
    EXPECT_DOUBLE_EQ(quantity_of(till, "tea-1"), tea_batch);
    EXPECT_DOUBLE_EQ(stock_of(till, "tea"), stock);
    EXPECT_DOUBLE_EQ(held_in_batches(till, "tea"), stock);
  }

  // The batch rows the reads logged since the log was cleared were answered with: each asked again.
  std::int64_t batches_answered() {
    std::int64_t rows = 0;
    auto token = valid_access_token(*a_.client);
    EXPECT_TRUE(token.has_value());
    for (const auto& r : cloud_.requests_to("/rest/v1/cloud_product_inventory", "GET")) {
      if (r.path != "/rest/v1/cloud_product_inventory" || r.param("select") == "id") continue;
      auto res = cloud_request(*a_.client, "GET", r.target, token.value_or("")).send();
      EXPECT_TRUE(res.has_value() && res->status == 200) << r.target;
      if (res) rows += static_cast<std::int64_t>(Json::parse(res->body).size());
    }
    return rows;
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

class TwoTillsCursorBatches : public TwoTillsCursorBatchesKit, public ::testing::WithParamInterface<TeaStep> {
 protected:
  void step_on(TillKit& till) { TwoTillsCursorBatchesKit::step_on(till, GetParam()); }
  // The tea's figures are those the step leaves.
  void expect_tea_right(TillKit& till) { expect_tea(till, GetParam().tea_batch, GetParam().stock); }
};

// B's step reaches A with A's next whole business pull: the batches it moved or made, and no other.
TEST_P(TwoTillsCursorBatches, AStepOnTheOtherTillReachesThisTillWithItsBatchesAlone) {
  step_on(b_);
  ASSERT_TRUE(sync(b_, false).has_value());
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  expect_tea_right(a_);
  EXPECT_LE(batches_answered(), 3);
  // The herbs beside it are as they were.
  EXPECT_DOUBLE_EQ(held_in_batches(a_, "p-7"), 5.0 * kBatchHistory / 100);
  clock_.advance(10min);
  ASSERT_TRUE(sync(a_, true).has_value());
  clock_.advance(10min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(batches_answered(), 0);
  expect_tea_right(a_);
}

// B steps while offline and pushes a day later; A pulls every two hours meanwhile, its own sales of
// a herb moving its cursor past B's time of the step. The cloud stamps the batches as the movement
// lands, so A's next pull reads them, and takes the movement once.
TEST_P(TwoTillsCursorBatches, AStepPushedADayLateReachesThisTillOnce) {
  const std::string online = b_.client->base_url;
  b_.client->base_url = FakeCloud::closed_port_url();
  step_on(b_);
  (void)sync(b_, false);
  for (int i = 0; i < 12; ++i) {
    clock_.advance(2h);
    ASSERT_EQ(a_.act([&](Tx& tx) {
      ManualAdjustment a;
      a.business_id = kBatchBiz;
      a.product_id = "p-3";
      a.quantity_change = -1;
      a.reason = "Damaged";
      a.by_user_id = a_.user;
      return batch_step_done(adjust_stock_row(tx, a));
    }),
              std::nullopt);
    ASSERT_TRUE(sync(a_, true).has_value());
  }
  clock_.advance(2h);
  b_.client->base_url = online;
  ASSERT_TRUE(sync(b_, false).has_value());
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  expect_tea_right(a_);
  EXPECT_LE(batches_answered(), 3);
  ASSERT_TRUE(sync(b_, true).has_value());
  expect_tea_right(b_);
  EXPECT_DOUBLE_EQ(held_in_batches(b_, "p-3"), 5.0 * kBatchHistory / 100 - 12);
  EXPECT_DOUBLE_EQ(stock_of(b_, "p-3"), 5.0 * kBatchHistory / 100 - 12);
}

// A's read of the batches loses its answer after the movement came: the movement moved A's copy of
// the tea's batch, and the read asked again from the same cursor brings the cloud's, which holds
// the movement once.
TEST_P(TwoTillsCursorBatches, ABatchesReadWhoseAnswerWasLostTakesNoMovementTwice) {
  step_on(b_);
  ASSERT_TRUE(sync(b_, false).has_value());
  clock_.advance(1min);
  cloud_.cut_answer("/rest/v1/cloud_product_inventory?select=*", FakeCloud::AnswerCut::Dropped, 1, "GET");
  (void)sync(a_, true);
  ASSERT_EQ(cloud_.faults_waiting(), 0u);
  EXPECT_DOUBLE_EQ(quantity_of(a_, "tea-1"), GetParam().tea_batch);
  clock_.advance(10min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  expect_tea_right(a_);
  EXPECT_LE(batches_answered(), 3);
}

INSTANTIATE_TEST_SUITE_P(Steps, TwoTillsCursorBatches, ::testing::ValuesIn(kTeaSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A's write-off the cloud refuses for a reason of its own waits in needs attention, and A discards
// it: the batch and the stock it moved here alone go back to what the cloud holds, which no cursor
// brings (nothing of them changed there), with the next pull.
TEST_F(TwoTillsCursorBatchesKit, AMovementDiscardedFromNeedsAttentionLeavesTheCloudsFigures) {
  step_on(a_, kTeaSteps[2]);
  ASSERT_DOUBLE_EQ(quantity_of(a_, "tea-1"), 8);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 400,
                      R"({"code":"23514","message":"new row violates check constraint"})");
  ASSERT_TRUE(sync(a_, false).has_value());
  std::vector<OutboxRow> failed;
  {
    auto g = lock_db(*a_.store);
    failed = failed_outbox_rows(*g).value();
  }
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].table_name, "cloud_stock_adjustments");
  {
    auto g = lock_db(*a_.store);
    ASSERT_TRUE(discard_failed_entry(*g, failed[0].id).value_or(false));
  }
  clock_.advance(1min);
  ASSERT_TRUE(sync(a_, true).has_value());
  expect_tea(a_, 10, 10);
  // Read from the cursors again after it.
  clock_.advance(10min);
  ASSERT_TRUE(sync(a_, true).has_value());
  clock_.advance(10min);
  cloud_.clear_requests();
  ASSERT_TRUE(sync(a_, true).has_value());
  EXPECT_EQ(batches_answered(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, TwoTillsCursorHistory, ::testing::ValuesIn(kCursorTables),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.table)) {
                             if (c != '_') name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace pos
