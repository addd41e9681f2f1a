// Two tills of one business on one cloud, each with its own data folder and engine, on one
// timeline: what one till rings up or edits reaches the other however old the stamp its own clock
// gave the change, because the cloud stamps every row it takes with its own time.
#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "core/catalog/categories.hpp"
#include "core/catalog/product_changes.hpp"
#include "core/catalog/product_save.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/numbering/local_series.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/sales/record_sale.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/reconciliation.hpp"
#include "core/stock/transfers.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/cloud/two_tills_kit.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kTwoTillsBiz = "biz-1";

struct Till : test::TillKit {
  void start(FakeCloud& cloud, const std::string& email) { TillKit::start(cloud, email, kTwoTillsBiz); }
  CloudResult<void> sync(bool full = false) { return run_sync_cycle(*engine, full); }
  void write(const std::string& table, const std::string& id, const Json& patch_or_row, bool insert) {
    auto g = lock_db(*store);
    const auto ctx = make_change_context(user, std::string(kTwoTillsBiz));
    auto r = insert ? pos::test::in_tx_on(*g, [&](Tx& wtx) { return insert_row(wtx, ctx, table, patch_or_row); })
                    : pos::test::in_tx_on(*g, [&](Tx& wtx) { return update_row(wtx, ctx, table, id, patch_or_row); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  std::optional<Json> row(const std::string& table, const std::string& id) {
    auto g = lock_db(*store);
    return get_row(*g, table, id).value();
  }
  // A cash sale of `quantity` teas at 10.00, committed as the till's sale command commits one.
  // `kind` names the tender and `customer` the buyer, when there is one.
  void sell(double quantity, const std::string& number, const std::string& kind = "cash",
            const std::optional<std::string>& customer = std::nullopt) {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.quantity = quantity;
    tea.unit_price = 10;
    tea.track_stock = true;
    sell_line(tea, number, kind, customer);
  }
  // A sale of one line, paid exactly.
  void sell_line(const Line& line, const std::string& number, const std::string& kind = "cash",
                 const std::optional<std::string>& customer = std::nullopt) {
    Tender cash;
    cash.id = kind;
    cash.kind = kind;
    cash.label = kind;
    cash.amount = line.quantity * line.unit_price;
    SaleInput sale;
    sale.business_id = kTwoTillsBiz;
    sale.lines = {line};
    sale.tenders = {cash};
    sale.cashier_id = user;
    sale.transaction_number = number;
    sale.customer_id = customer;
    auto g = lock_db(*store);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value()) << tx.error().text;
    auto r = record_sale(*tx, sale, [&](Connection&) -> StoreResult<std::string> { return number; });
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_TRUE(tx->commit().has_value());
  }
  // A payment on the bill or invoice `id`, in the command's one transaction; the refusal's
  // sentence when refused.
  std::optional<std::string> pay(const std::string& kind, const std::string& id, double amount) {
    auto g = lock_db(*store);
    auto tx = Tx::begin(*g);
    EXPECT_TRUE(tx.has_value()) << tx.error().text;
    StoreResult<Json> paid = std::unexpected(store_error("nothing paid"));
    if (kind == "bill") {
      BillPaymentInput input;
      input.bill_id = id;
      input.amount = amount;
      input.method = "cash";
      input.user_id = user;
      paid = pay_bill_row(*tx, kTwoTillsBiz, input);
    } else {
      PaymentInput input;
      input.invoice_id = id;
      input.amount = amount;
      input.method = "cash";
      input.user_id = user;
      paid = record_invoice_payment(*tx, kTwoTillsBiz, input);
    }
    if (!paid) return paid.error().text;
    EXPECT_TRUE(tx->commit().has_value());
    return std::nullopt;
  }
  // The till's next local number of `series`, as its commands take one.
  std::string next_number(const std::string& series) {
    auto g = lock_db(*store);
    auto n = next_local_number(*g, kTwoTillsBiz, series);
    EXPECT_TRUE(n.has_value()) << n.error().text;
    return n.value_or("");
  }
  std::optional<std::string> notice() {
    auto g = lock_db(*store);
    auto n = till_code_notice(*g);
    EXPECT_TRUE(n.has_value()) << n.error().text;
    return n && *n ? std::optional<std::string>((*n)->text) : std::nullopt;
  }
  void set_till(const std::string& code, std::optional<std::string> register_id = std::nullopt) {
    auto g = lock_db(*store);
    Settings s = default_settings();
    s.till_code = code;
    s.register_id = std::move(register_id);
    ASSERT_TRUE(write_till_settings(*g, s).has_value());
  }
  // Goods against the one line of the order "po-1", as the receive command records them.
  void receive(double quantity) {
    ReceiveInput input;
    input.po_id = "po-1";
    input.lines = {OrderReceiveLine{"line-1", quantity, std::nullopt, std::nullopt}};
    input.user_id = user;
    input.by = "Staff";
    auto g = lock_db(*store);
    auto r = pos::test::in_tx_on(*g, [&](Tx& tx) { return receive_po_goods(tx, kTwoTillsBiz, input); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  // A stock count of the tea, as the count command records it.
  void count(double counted) {
    StockCount count;
    count.business_id = kTwoTillsBiz;
    count.lines = {{"p1", counted}};
    auto g = lock_db(*store);
    auto r = pos::test::in_tx_on(*g, [&](Tx& tx) { return apply_stock_count_row(tx, count); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  // A hand adjustment of the tea by `change`, as the adjust command records it.
  void adjust(double change) {
    ManualAdjustment a;
    a.business_id = kTwoTillsBiz;
    a.product_id = "p1";
    a.quantity_change = change;
    a.reason = change > 0 ? "Restock" : "Damaged";
    auto g = lock_db(*store);
    auto r = pos::test::in_tx_on(*g, [&](Tx& tx) { return adjust_stock_row(tx, a); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  // The tea's stock set to what its batches hold, as the reconciliation's fix does; the movement
  // it made, none when the figures agreed.
  std::optional<Json> fix_to_batches() {
    auto g = lock_db(*store);
    auto r = pos::test::in_tx_on(*g, [&](Tx& tx) { return reconcile_stock_to_batches(tx, kTwoTillsBiz, "p1", "Staff", user); });
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return r.value_or(std::nullopt);
  }
  // What the tea's movements held here add up to.
  double moved() {
    double sum = 0;
    for (const auto& m : rows("cloud_stock_adjustments")) {
      if (m.value("product_id", "") == "p1") sum += m.value("quantity_change", 0.0);
    }
    return sum;
  }
  Json stock() { return row("cloud_products", "p1").value_or(Json::object()).value("stock", Json()); }
  Json customer(const std::string& key) {
    return row("cloud_customers", "c1").value_or(Json::object()).value(key, Json());
  }
  Json batch() { return row("cloud_product_inventory", "batch-p1").value_or(Json::object()).value("quantity", Json()); }
};

// One step of a script both tills play.
struct TillStep {
  enum Kind { Receive, Count, Sell, Adjust, Fix, Sync, Offline, Online } kind;
  char till;  // 'A' or 'B'
  double amount = 0;
};

class TwoTills : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_categories", "cloud_customers", "cloud_transactions",
                   "cloud_invoices", "cloud_webshop_orders", "cloud_delivery_orders", "cloud_expenses",
                   "cloud_bill_inbox", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_loyalty_rules", "cloud_loyalty_transactions", "cloud_customer_balance_changes",
                   "cloud_registers", "cloud_suppliers", "cloud_supplier_bills", "cloud_supplier_bill_payments",
                   "cloud_invoice_payments", "cloud_purchase_orders", "po_landed_costs", "cloud_inventory_locations"}) {
      cloud_.put_rows(t, {});
    }
    const std::string nine = "2024-05-01T09:00:00.000000+00:00";
    cloud_.put_rows("businesses", {Json{{"id", kTwoTillsBiz}, {"name", "Tea house"}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kTwoTillsBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 40}, {"track_stock", true}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_product_inventory",
                    {Json{{"id", "batch-p1"}, {"business_id", kTwoTillsBiz}, {"product_id", "p1"}, {"quantity", 40},
                          {"status", "active"}, {"created_at", nine}, {"updated_at", nine}}});
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kTwoTillsBiz}, {"name", "Aminath"},
                                             {"credit_allowed", true}, {"credit_limit", 1000},
                                             {"outstanding_balance", 10}, {"wallet_balance", 60},
                                             {"loyalty_points", 5}, {"updated_at", nine}}});
    // A point for every 1.00 spent.
    cloud_.put_rows("cloud_loyalty_rules", {Json{{"id", "rule-1"}, {"business_id", kTwoTillsBiz},
                                                 {"points_per_amount", 1}, {"redemption_value_per_point", 0.1},
                                                 {"is_active", true}, {"updated_at", nine}}});
    a_.start(cloud_, "a@example.com");
    b_.start(cloud_, "b@example.com");
    // Both start from the cloud as it stands at 10:00, batches included.
    ASSERT_TRUE(a_.sync(true).has_value());
    ASSERT_TRUE(b_.sync(true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // Two rounds of A then B, a minute apart.
  void take_turns() {
    for (int round = 0; round < 2; ++round) {
      clock_.advance(1min);
      ASSERT_TRUE(a_.sync().has_value());
      clock_.advance(1min);
      ASSERT_TRUE(b_.sync().has_value());
    }
  }
  // Batches come down with the whole business, as the engine pulls it every few minutes.
  void pull_whole_business() {
    clock_.advance(5min);
    ASSERT_TRUE(a_.sync(true).has_value());
    ASSERT_TRUE(b_.sync(true).has_value());
  }

  // B writes 5 off the batch both tills drew on and sends it: 35 in the cloud.
  void b_writes_off_five() {
    clock_.advance(1min);
    b_.adjust(-5);
    ASSERT_TRUE(b_.sync().has_value());
    ASSERT_EQ(cloud_row("cloud_product_inventory", "batch-p1")->at("quantity"), 35);
    clock_.advance(1min);
  }

  // A holds `movements` movements, its stock and its batch at `n` with nothing for the
  // reconciliation to fix, and so does everyone once settled.
  void expect_a_drew_once(std::int64_t movements, int n) {
    {
      auto g = lock_db(*a_.store);
      ASSERT_EQ(g->query_int("SELECT count(*) FROM cloud_stock_adjustments").value_or(-1), movements);
    }
    EXPECT_EQ(a_.stock(), n);
    EXPECT_EQ(a_.batch(), n);
    EXPECT_EQ(a_.fix_to_batches(), std::nullopt);
    expect_settled_stock_and_batch(n);
  }

  // Once both tills took turns and pulled the whole business: the stock and the batch at `n` in
  // the cloud and on both tills.
  void expect_settled_stock_and_batch(int n) {
    take_turns();
    pull_whole_business();
    EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), n);
    EXPECT_EQ(cloud_row("cloud_product_inventory", "batch-p1")->at("quantity"), n);
    for (Till* till : {&a_, &b_}) {
      EXPECT_EQ(till->stock(), n);
      EXPECT_EQ(till->batch(), n);
    }
  }

  // Both tills back on `online`; the first answer to A's push to `lost` is lost, so A sends it
  // again. Then the tills take turns and pull the whole business.
  void come_back_losing_one_answer(const std::string& online, const std::string& lost) {
    a_.client->base_url = online;
    b_.client->base_url = online;
    cloud_.drop_after_apply(lost);
    clock_.advance(1min);
    (void)a_.sync();
    take_turns();
    pull_whole_business();
  }

  // A supplier and its unpaid bill "bill-1" of 100 in the cloud, stamped after the tills' first pull.
  void put_bill_of_100() {
    const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kTwoTillsBiz}, {"name", "Tea estate"},
                                             {"updated_at", stamp}}});
    cloud_.put_rows("cloud_supplier_bills",
                    {Json{{"id", "bill-1"}, {"business_id", kTwoTillsBiz}, {"supplier_id", "sup-1"}, {"bill_number", "B-1"},
                          {"total", 100}, {"amount_paid", 0}, {"payment_status", "unpaid"}, {"status", "received"},
                          {"updated_at", stamp}}});
  }

  // Plays the steps on both tills, a minute apart.
  void play(const std::vector<TillStep>& steps) {
    const std::string online = a_.client->base_url;
    int sales = 0;
    for (const TillStep& step : steps) {
      SCOPED_TRACE(::testing::Message() << "step " << step.kind << " on " << step.till);
      Till& till = step.till == 'A' ? a_ : b_;
      clock_.advance(1min);
      switch (step.kind) {
        case TillStep::Receive:
          till.receive(step.amount);
          break;
        case TillStep::Count:
          till.count(step.amount);
          break;
        case TillStep::Sell:
          till.sell(step.amount, fmt::format("S-{}{}", step.till, ++sales));
          break;
        case TillStep::Adjust:
          till.adjust(step.amount);
          break;
        case TillStep::Fix:
          ASSERT_TRUE(till.fix_to_batches().has_value());
          break;
        case TillStep::Sync:
          // Offline the round fails; online it goes through.
          if (till.client->base_url == online) {
            const auto synced = till.sync();
            ASSERT_TRUE(synced.has_value()) << synced.error().text;
          } else {
            ASSERT_FALSE(till.sync().has_value());
          }
          break;
        case TillStep::Offline:
          till.client->base_url = FakeCloud::closed_port_url();
          break;
        case TillStep::Online:
          till.client->base_url = online;
          break;
      }
    }
  }

  std::optional<Json> cloud_row(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return std::nullopt;
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  Till a_, b_;
};

TEST_F(TwoTills, ASaleRungUpOfflineReachesTheTillThatKeptPullingMeanwhile) {
  // B loses the cloud and sells at 10:00; its clock stamps the sale then.
  const std::string online = b_.client->base_url;
  b_.client->base_url = FakeCloud::closed_port_url();
  b_.write("cloud_transactions", "s-b1", Json{{"id", "s-b1"}, {"business_id", kTwoTillsBiz}, {"total", 25}}, true);
  auto offline = b_.sync();
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().kind, CloudError::Kind::Unreachable);

  // A keeps pulling; its cursor passes B's stamp by far.
  for (int i = 0; i < 2; ++i) {
    clock_.advance(20min);
    ASSERT_TRUE(a_.sync().has_value());
  }
  EXPECT_FALSE(a_.row("cloud_transactions", "s-b1").has_value());

  // B comes back at 10:41 and pushes the sale; A's next round brings it in.
  clock_.advance(1min);
  b_.client->base_url = online;
  ASSERT_TRUE(b_.sync().has_value());
  const auto in_cloud = cloud_row("cloud_transactions", "s-b1");
  ASSERT_TRUE(in_cloud.has_value());
  EXPECT_EQ(in_cloud->at("updated_at"), "2024-05-01T10:41:00.000000+00:00");  // the cloud's stamp, not B's

  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(a_.row("cloud_transactions", "s-b1"), in_cloud);
}

TEST_F(TwoTills, EditsOfOneProductOnBothTillsEndTheSameOnBoth) {
  // A renames the tea at 11:00, but the cloud refuses A's pushes for a while.
  clock_.advance(1h);
  a_.write("cloud_products", "p1", Json{{"name", "Green tea"}}, false);
  cloud_.fail_next("/rest/v1/cloud_products", 503, R"({"message":"busy"})");
  ASSERT_TRUE(a_.sync().has_value());

  // B changes the price at 11:05 and gets it through.
  clock_.advance(5min);
  b_.write("cloud_products", "p1", Json{{"price", 12}}, false);
  ASSERT_TRUE(b_.sync().has_value());

  // A is refused again; its pull skips the tea, which still holds A's unpushed change.
  clock_.advance(5min);
  cloud_.fail_next("/rest/v1/cloud_products", 503, R"({"message":"busy"})");
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(a_.row("cloud_products", "p1")->at("price"), 10);
  clock_.advance(5min);
  ASSERT_TRUE(b_.sync().has_value());

  // At 11:20 A's change goes through; both tills then pull.
  clock_.advance(5min);
  ASSERT_TRUE(a_.sync().has_value());
  clock_.advance(5min);
  ASSERT_TRUE(b_.sync().has_value());

  const auto in_cloud = cloud_row("cloud_products", "p1");
  ASSERT_TRUE(in_cloud.has_value());
  EXPECT_EQ(in_cloud->at("name"), "Green tea");
  EXPECT_EQ(in_cloud->at("price"), 12);
  EXPECT_EQ(a_.row("cloud_products", "p1"), in_cloud);
  EXPECT_EQ(b_.row("cloud_products", "p1"), in_cloud);
}

// One till is offline while the other changes the tea and syncs; then it comes back and syncs. A
// field it changed is sent only while the cloud still holds the value its change was made on; the
// other till's other fields and its stock movements refuse nothing.
class TeaEditedOnTwoTills : public TwoTills {
 protected:
  // 'a' or 'b': the till that is away while the other edits.
  virtual char away_till() const = 0;
  Till& away() { return away_till() == 'a' ? a_ : b_; }
  Till& online() { return away_till() == 'a' ? b_ : a_; }
  // The product page's save of the tea with `changes` over its name.
  void save_tea(Till& till, const Json& changes) {
    Json page{{"id", "p1"}, {"name", till.row("cloud_products", "p1")->at("name")}};
    page.update(changes);
    auto g = lock_db(*till.store);
    const auto ctx = make_change_context(till.user, std::string(kTwoTillsBiz));
    auto saved = pos::test::in_tx_on(*g, [&](Tx& wtx) { return save_product_row(wtx, ctx, kTwoTillsBiz, page); });
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
  }
  // The away till changes the tea offline; the other does `elsewhere` and syncs; the away till
  // comes back and both sync twice.
  void edit_while_away(const Json& changes, const std::function<void()>& elsewhere) {
    edit_while_away([&] { save_tea(away(), changes); }, elsewhere);
  }
  void edit_while_away(const std::function<void()>& here, const std::function<void()>& elsewhere) {
    const std::string url = away().client->base_url;
    away().client->base_url = FakeCloud::closed_port_url();
    clock_.advance(1h);
    elsewhere();
    ASSERT_TRUE(online().sync().has_value());
    clock_.advance(5min);
    here();
    ASSERT_FALSE(away().sync().has_value());
    clock_.advance(5min);
    away().client->base_url = url;
    take_turns();
  }
  // The tea as the cloud holds it, the same on both tills.
  Json tea_everywhere() {
    const auto in_cloud = cloud_row("cloud_products", "p1");
    EXPECT_TRUE(in_cloud.has_value());
    if (!in_cloud) return Json::object();
    EXPECT_EQ(a_.row("cloud_products", "p1"), in_cloud);
    EXPECT_EQ(b_.row("cloud_products", "p1"), in_cloud);
    return *in_cloud;
  }
};

class TwoTillsOfflineEdit : public TeaEditedOnTwoTills, public ::testing::WithParamInterface<char> {
 protected:
  char away_till() const override { return GetParam(); }
};

TEST_P(TwoTillsOfflineEdit, APriceSetOnTheOtherTillFirstRefusesTheOlderOne) {
  edit_while_away(Json{{"price", 12}}, [&] { save_tea(online(), Json{{"price", 15}}); });
  EXPECT_EQ(tea_everywhere().at("price"), 15);
  EXPECT_EQ(away().attention(), std::vector<std::string>{"The price was changed on another till first: the product "
                                                         "keeps the price set there (15), so the price set here was "
                                                         "undone."});
  EXPECT_TRUE(online().attention().empty());
}

// The price list's change goes the way the product page's does: each is a change of the field.
TEST_P(TwoTillsOfflineEdit, ABulkPriceChangeOfAPriceSetOnTheOtherTillFirstIsRefused) {
  edit_while_away(
      [&] {
        PriceRule rule;
        rule.field = "price";
        rule.method = "set";
        rule.value = 12;
        auto g = lock_db(*away().store);
        const auto ctx = make_change_context(away().user, std::string(kTwoTillsBiz));
        auto changed = pos::test::in_tx_on(*g, [&](Tx& wtx) {
          return apply_price_rule(wtx, ctx, kTwoTillsBiz, {"p1"}, rule);
        });
        ASSERT_TRUE(changed.has_value()) << changed.error().text;
        EXPECT_EQ(*changed, 1);
      },
      [&] { save_tea(online(), Json{{"price", 15}}); });
  EXPECT_EQ(tea_everywhere().at("price"), 15);
  EXPECT_EQ(away().attention(), std::vector<std::string>{"The price was changed on another till first: the product "
                                                         "keeps the price set there (15), so the price set here was "
                                                         "undone."});
}

// A category's tax passed on to the tea is the program's working-out of the category's save: it
// goes the save's way (last write wins), so set on both tills the category and the tea end on one
// tax, with nothing for a person to do.
TEST_P(TwoTillsOfflineEdit, ACategorysTaxSetOnBothTillsLeavesTheTeaOnTheCategorysTax) {
  const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
  cloud_.put_rows("cloud_categories", {Json{{"id", "cat-1"}, {"business_id", kTwoTillsBiz}, {"name", "Green"},
                                            {"tax_id", "tax-std"}, {"updated_at", stamp}}});
  cloud_.put_rows("cloud_taxes", {Json{{"id", "tax-std"}, {"business_id", kTwoTillsBiz}, {"name", "Standard"}},
                                  Json{{"id", "tax-low"}, {"business_id", kTwoTillsBiz}, {"name", "Low rate"}},
                                  Json{{"id", "tax-zero"}, {"business_id", kTwoTillsBiz}, {"name", "Zero rate"}}});
  pull_whole_business();
  save_tea(online(), Json{{"category_id", "cat-1"}, {"tax_follows_category", true}});
  take_turns();
  ASSERT_EQ(away().row("cloud_products", "p1")->value("tax_id", Json()), "tax-std");
  auto set_tax = [&](Till& till, const char* tax) {
    till.write("cloud_categories", "cat-1", Json{{"tax_id", tax}}, false);
    auto g = lock_db(*till.store);
    const auto ctx = make_change_context(till.user, std::string(kTwoTillsBiz));
    auto passed = pos::test::in_tx_on(*g, [&](Tx& wtx) { return apply_category_tax(wtx, ctx, "cat-1"); });
    ASSERT_TRUE(passed.has_value()) << passed.error().text;
    EXPECT_EQ(*passed, 1);
  };
  edit_while_away([&] { set_tax(away(), "tax-low"); }, [&] { set_tax(online(), "tax-zero"); });
  const auto category = cloud_row("cloud_categories", "cat-1");
  ASSERT_TRUE(category.has_value());
  EXPECT_EQ(category->value("tax_id", Json()), "tax-low");
  EXPECT_EQ(tea_everywhere().value("tax_id", Json()), "tax-low");
  EXPECT_EQ(a_.row("cloud_categories", "cat-1"), category);
  EXPECT_EQ(b_.row("cloud_categories", "cat-1"), category);
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

TEST_P(TwoTillsOfflineEdit, AStockMovementOnTheOtherTillRefusesNoPrice) {
  edit_while_away(Json{{"price", 12}}, [&] { online().sell(2, "S-1"); });
  const Json tea = tea_everywhere();
  EXPECT_EQ(tea.at("price"), 12);
  EXPECT_EQ(tea.at("stock"), 38);
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

TEST_P(TwoTillsOfflineEdit, ANameOnOneTillAndAPriceOnTheOtherBothStand) {
  for (const bool price_away : {true, false}) {
    SCOPED_TRACE(price_away ? "price set on the till away" : "name set on the till away");
    const std::string name = price_away ? "Green tea" : "Black tea";
    const double price = price_away ? 12 : 14;
    const Json on_away = price_away ? Json{{"price", price}} : Json{{"name", name}};
    const Json on_other = price_away ? Json{{"name", name}} : Json{{"price", price}};
    edit_while_away(on_away, [&] { save_tea(online(), on_other); });
    const Json tea = tea_everywhere();
    EXPECT_EQ(tea.at("name"), name);
    EXPECT_EQ(tea.at("price"), price);
    EXPECT_TRUE(a_.attention().empty());
    EXPECT_TRUE(b_.attention().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EitherTillAway, TwoTillsOfflineEdit, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "AAway" : "BAway"); });

// Fields of the tea besides its price, set on both tills between syncs or each on one.
struct TeaFieldCase {
  const char* name;
  Json here;   // saved on the till that was away
  Json there;  // saved first on the other
  // What the cloud and both tills end on, field by field.
  Json after;
  // What the till that was away is told; none when both changes stand.
  const char* said;
};

void PrintTo(const TeaFieldCase& c, std::ostream* out) { *out << c.name; }

std::vector<TeaFieldCase> tea_field_cases() {
  return {
      {"Name", {{"name", "Green tea"}}, {{"name", "Black tea"}}, {{"name", "Black tea"}},
       "The name was changed on another till first: the product keeps the name set there (\"Black tea\"), so the "
       "name set here was undone."},
      {"Sku", {{"sku", "T-2"}}, {{"sku", "T-3"}}, {{"sku", "T-3"}},
       "The SKU was changed on another till first: the product keeps the SKU set there (\"T-3\"), so the SKU set "
       "here was undone."},
      // "0123" and "123" are two barcodes, not one number.
      {"Barcode", {{"barcode", "123"}}, {{"barcode", "0456"}}, {{"barcode", "0456"}},
       "The barcode was changed on another till first: the product keeps the barcode set there (\"0456\"), so the "
       "barcode set here was undone."},
      {"Cost", {{"cost", 5}}, {{"cost", 6}}, {{"cost", 6}},
       "The cost was changed on another till first: the product keeps the cost set there (6), so the cost set here "
       "was undone."},
      {"Tax", {{"tax_id", "tax-low"}}, {{"tax_id", "tax-zero"}}, {{"tax_id", "tax-zero"}},
       "The tax was changed on another till first: the product keeps the tax set there (\"Zero rate\"), so the tax "
       "set here was undone."},
      {"Category", {{"category_id", "cat-2"}}, {{"category_id", "cat-3"}}, {{"category_id", "cat-3"}},
       "The category was changed on another till first: the product keeps the category set there (\"Black\"), so "
       "the category set here was undone."},
      {"StockAlertLevel", {{"low_stock_threshold", 8}}, {{"low_stock_threshold", 3}}, {{"low_stock_threshold", 3}},
       "The stock alert level was changed on another till first: the product keeps the stock alert level set there "
       "(3), so the stock alert level set here was undone."},
      // A save is one change: its field the other till changed first undoes it whole, and says so.
      {"NameWithTheCost", {{"name", "Green tea"}, {"cost", 5}}, {{"name", "Black tea"}},
       {{"name", "Black tea"}, {"cost", 4}},
       "The name was changed on another till first: the product keeps the name set there (\"Black tea\"), so the "
       "name set here was undone. The cost saved with it here was undone too: set it again if it is still wanted."},
      // The same value set on both is no clash.
      {"SameNameOnBoth", {{"name", "Black tea"}, {"cost", 5}}, {{"name", "Black tea"}},
       {{"name", "Black tea"}, {"cost", 5}}, nullptr},
      {"NameHereCostThere", {{"name", "Green tea"}}, {{"cost", 6}}, {{"name", "Green tea"}, {"cost", 6}}, nullptr},
      {"BarcodeHereCategoryThere", {{"barcode", "0456"}}, {{"category_id", "cat-2"}},
       {{"barcode", "0456"}, {"category_id", "cat-2"}}, nullptr},
      {"HiddenHereAlertLevelThere", {{"is_active", false}}, {{"low_stock_threshold", 3}},
       {{"is_active", false}, {"low_stock_threshold", 3}}, nullptr},
      {"TaxHereSkuThere", {{"tax_id", "tax-low"}}, {{"sku", "T-9"}}, {{"tax_id", "tax-low"}, {"sku", "T-9"}}, nullptr},
  };
}

class TwoTillsTeaFields : public TeaEditedOnTwoTills,
                          public ::testing::WithParamInterface<std::tuple<TeaFieldCase, char>> {
 protected:
  char away_till() const override { return std::get<1>(GetParam()); }
  void SetUp() override {
    TwoTills::SetUp();
    const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
    auto named = [&](const char* id, const char* name) {
      return Json{{"id", id}, {"business_id", kTwoTillsBiz}, {"name", name}, {"updated_at", stamp}};
    };
    cloud_.put_rows("cloud_categories", {named("cat-1", "Green"), named("cat-2", "Herbal"), named("cat-3", "Black")});
    cloud_.put_rows("cloud_taxes", {named("tax-std", "Standard"), named("tax-low", "Low rate"),
                                    named("tax-zero", "Zero rate")});
    clock_.advance(5min);
    // The tea as both tills hold it before either goes its own way.
    save_tea(a_, Json{{"sku", "T-1"}, {"barcode", "0123"}, {"cost", 4}, {"tax_id", "tax-std"}, {"category_id", "cat-1"},
                      {"low_stock_threshold", 5}, {"is_active", true}});
    take_turns();
    pull_whole_business();
  }
};

TEST_P(TwoTillsTeaFields, EachFieldGoesOnTheValueItWasChangedFrom) {
  const TeaFieldCase& c = std::get<0>(GetParam());
  ASSERT_EQ(a_.row("cloud_products", "p1")->value("cost", Json()), 4);
  edit_while_away(c.here, [&] { save_tea(online(), c.there); });
  const Json tea = tea_everywhere();
  for (const auto& [field, value] : c.after.items()) EXPECT_EQ(tea.value(field, Json()), value) << field;
  // Nothing either till did moves the stock.
  EXPECT_EQ(tea.at("stock"), 40);
  EXPECT_EQ(away().attention(), c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{});
  EXPECT_TRUE(online().attention().empty());
}

INSTANTIATE_TEST_SUITE_P(EitherTillAway, TwoTillsTeaFields,
                         ::testing::Combine(::testing::ValuesIn(tea_field_cases()), ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 'a' ? "AAway" : "BAway");
                         });

TEST_F(TwoTills, ASaleWaitingForItsPushKeepsItsStockThroughAPull) {
  // A sells 2 teas at 11:00, but the cloud asks A to try later; B renames the tea meanwhile.
  clock_.advance(1h);
  a_.sell(2, "S-A1");
  b_.write("cloud_products", "p1", Json{{"name", "Green tea"}}, false);
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  cloud_.fail_next("/rest/v1/cloud_transactions", 503, R"({"message":"busy"})");
  ASSERT_TRUE(a_.sync().has_value());

  // A's pull brought the renamed tea, but the cloud's 40 does not count A's sale yet.
  EXPECT_EQ(a_.row("cloud_products", "p1")->at("name"), "Green tea");
  EXPECT_EQ(a_.stock(), 38);

  // Once the sale goes through, the cloud counts it and A keeps the same figure.
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), 38);
  EXPECT_EQ(a_.stock(), 38);
}

TEST_F(TwoTills, BothTillsSellingOneProductEndOnTheCloudsFigure) {
  // Each till sells from the 40 it pulled; A's movement is sent twice (the first answer is lost).
  clock_.advance(1h);
  a_.sell(2, "S-A1");
  b_.sell(3, "S-B1");
  b_.sell(1, "S-B2");
  cloud_.drop_after_apply("/rest/v1/cloud_stock_adjustments");
  (void)a_.sync();
  take_turns();

  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), 34);
  EXPECT_EQ(a_.stock(), 34);
  EXPECT_EQ(b_.stock(), 34);
  EXPECT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 3u);
}

TEST_F(TwoTills, AnOversoldSaleReachesTheCloudAsTheFigureTheTillShows) {
  // The batches hold 40; selling 41 sends the till's figure on the product and the movement too.
  clock_.advance(1h);
  a_.sell(41, "S-A1");
  EXPECT_EQ(a_.stock(), -1);
  ASSERT_TRUE(a_.sync().has_value());
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), -1);
  EXPECT_EQ(a_.stock(), -1);
  clock_.advance(1min);
  ASSERT_TRUE(b_.sync().has_value());
  EXPECT_EQ(b_.stock(), -1);
}

TEST_F(TwoTills, AProductSwitchedToVariantsHoldsNoStockOnEitherTillOrTheCloud) {
  // A gives the tea variants at 11:00: its own 40 go, through a movement.
  clock_.advance(1h);
  {
    auto g = lock_db(*a_.store);
    const auto ctx = make_change_context(a_.user, std::string(kTwoTillsBiz));
    auto saved = pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return save_product_row(wtx, ctx, kTwoTillsBiz,
                              Json{{"id", "p1"}, {"name", "Tea"}, {"inventory_class", "variable"}});
    });
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
  }
  EXPECT_EQ(a_.stock(), 0);
  take_turns();
  const auto in_cloud = cloud_row("cloud_products", "p1");
  ASSERT_TRUE(in_cloud.has_value());
  EXPECT_EQ(in_cloud->at("inventory_class"), "variable");
  EXPECT_EQ(in_cloud->at("stock"), 0);
  EXPECT_EQ(a_.stock(), 0);
  EXPECT_EQ(b_.stock(), 0);
  const auto moves = cloud_.rows("cloud_stock_adjustments");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].at("quantity_change"), -40);
}

TEST_F(TwoTills, BothTillsSellingFromOneBatchOfflineCountBothSalesOnIt) {
  // Both tills lose the cloud and sell from the batch of 40 they pulled.
  clock_.advance(1h);
  const std::string online = a_.client->base_url;
  a_.client->base_url = FakeCloud::closed_port_url();
  b_.client->base_url = FakeCloud::closed_port_url();
  a_.sell(2, "S-A1");
  b_.sell(3, "S-B1");
  EXPECT_EQ(a_.batch(), 38);
  EXPECT_EQ(b_.batch(), 37);
  ASSERT_FALSE(a_.sync().has_value());
  ASSERT_FALSE(b_.sync().has_value());

  // Back online; A's movement goes twice (its first answer is lost), then both pull.
  come_back_losing_one_answer(online, "/rest/v1/cloud_stock_adjustments");

  const auto in_cloud = cloud_row("cloud_product_inventory", "batch-p1");
  ASSERT_TRUE(in_cloud.has_value());
  EXPECT_EQ(in_cloud->at("quantity"), 35);
  EXPECT_EQ(in_cloud->at("status"), "active");
  EXPECT_EQ(a_.batch(), 35);
  EXPECT_EQ(b_.batch(), 35);
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), 35);
  EXPECT_EQ(a_.stock(), 35);
  EXPECT_EQ(b_.stock(), 35);
}

TEST_F(TwoTills, ABatchDrawWaitingForItsMovementKeepsItsFigureThroughAPull) {
  // A sells 5; the batch's own change goes through, but the cloud asks A to send the movement later.
  clock_.advance(1h);
  a_.sell(5, "S-A1");
  cloud_.fail_next("/rest/v1/cloud_stock_adjustments", 503, R"({"message":"busy"})");
  ASSERT_TRUE(a_.sync().has_value());
  // The pull brought the batch back as the cloud holds it (40, the movement not counted yet).
  EXPECT_EQ(cloud_row("cloud_product_inventory", "batch-p1")->at("quantity"), 40);
  EXPECT_EQ(a_.batch(), 35);

  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(cloud_row("cloud_product_inventory", "batch-p1")->at("quantity"), 35);
  EXPECT_EQ(a_.batch(), 35);
  clock_.advance(1min);
  ASSERT_TRUE(b_.sync(true).has_value());
  EXPECT_EQ(b_.batch(), 35);
}

TEST_F(TwoTills, TheSaleThatEmptiesABatchAndAnotherTillsSaleBothCount) {
  // A empties the batch offline while B sells 4 from it: the cloud holds what both took.
  clock_.advance(1h);
  const std::string online = a_.client->base_url;
  a_.client->base_url = FakeCloud::closed_port_url();
  a_.sell(40, "S-A1");
  EXPECT_EQ(a_.row("cloud_product_inventory", "batch-p1")->at("status"), "sold");
  b_.sell(4, "S-B1");
  ASSERT_TRUE(b_.sync().has_value());
  a_.client->base_url = online;
  take_turns();
  pull_whole_business();
  const auto in_cloud = cloud_row("cloud_product_inventory", "batch-p1");
  ASSERT_TRUE(in_cloud.has_value());
  EXPECT_EQ(in_cloud->at("quantity"), -4);
  // Kept open: the emptied mark stays on the till that emptied it until its pull, so stock the
  // other till gives back to the batch is counted in it (K TwoTillsBatchGivenBack.*).
  EXPECT_EQ(in_cloud->at("status"), "active");
  EXPECT_EQ(a_.row("cloud_product_inventory", "batch-p1"), in_cloud);
  EXPECT_EQ(b_.row("cloud_product_inventory", "batch-p1"), in_cloud);
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), -4);
}

// A count is "this many at this moment": whatever order the tills push and pull in, once both have
// synced the stock is the counted figure and what moved after the count, on both tills and in the
// cloud, also when the till that counted had not pulled the other's earlier sale, and when the
// figure counted is the counting till's own stale one (a count that changes nothing here).
struct CountCase {
  const char* name;
  bool b_pushes_its_sale_before_the_count;  // else B's earlier sale waits offline until after
  bool b_sells_after_the_count;
  double counted;
  double expected;
};
class TwoTillsCounting : public TwoTills, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TwoTillsCounting, ACountOnATillThatHasNotPulledTheOthersSalesSetsTheStockCounted) {
  const CountCase& c = GetParam();
  clock_.advance(1h);
  const std::string online = b_.client->base_url;
  if (!c.b_pushes_its_sale_before_the_count) b_.client->base_url = FakeCloud::closed_port_url();
  b_.sell(5, "S-B1");
  (void)b_.sync();
  clock_.advance(1min);
  {
    StockCount count;
    count.business_id = kTwoTillsBiz;
    count.lines = {{"p1", c.counted}};
    auto g = lock_db(*a_.store);
    auto counted = pos::test::in_tx_on(*g, [&](Tx& tx) { return apply_stock_count_row(tx, count); });
    ASSERT_TRUE(counted.has_value()) << counted.error().text;
  }
  ASSERT_EQ(a_.stock(), c.counted);
  const auto synced = a_.sync();
  ASSERT_TRUE(synced.has_value()) << synced.error().text;
  b_.client->base_url = online;
  clock_.advance(1min);
  if (c.b_sells_after_the_count) b_.sell(2, "S-B2");
  take_turns();
  pull_whole_business();
  take_turns();

  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), c.expected);
  EXPECT_EQ(a_.stock(), c.expected);
  EXPECT_EQ(b_.stock(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(PushesAndPulls, TwoTillsCounting,
                         ::testing::Values(CountCase{"EarlierSaleInTheCloudNotYetOnTheCounter", true, false, 30, 30},
                                           CountCase{"EarlierSalePushedAfterTheCount", false, false, 30, 30},
                                           CountCase{"EarlierSaleAndASaleAfterTheCount", true, true, 30, 28},
                                           // A still holds 40, B's sale of 5 unseen: the count is 40.
                                           CountCase{"CountOfTheCountersOwnStaleFigure", true, false, 40, 40},
                                           CountCase{"CountOfTheOwnFigureEarlierSalePushedAfter", false, false, 40, 40},
                                           CountCase{"CountOfTheOwnFigureAndASaleAfter", true, true, 40, 38}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts on both tills, each not having pulled the other's count (or the correction the other
// made after its count): the later count is the stock, whoever pushes first, and once both have
// synced every till and the cloud hold it and what moved after it.
struct BothCountCase {
  const char* name;
  std::vector<TillStep> steps;
  double expected;
};
class TwoTillsBothCounting : public TwoTills, public ::testing::WithParamInterface<BothCountCase> {};

TEST_P(TwoTillsBothCounting, TheLaterCountIsTheStockOnBothTillsAndTheCloud) {
  clock_.advance(1h);
  play(GetParam().steps);
  take_turns();
  pull_whole_business();
  take_turns();
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), GetParam().expected);
  EXPECT_EQ(a_.stock(), GetParam().expected);
  EXPECT_EQ(b_.stock(), GetParam().expected);
}

using S = TillStep;
INSTANTIATE_TEST_SUITE_P(
    CountsOfBoth, TwoTillsBothCounting,
    ::testing::Values(
        BothCountCase{"TheSecondCountPushedLast", {{S::Count, 'A', 30}, {S::Sync, 'A'}, {S::Count, 'B', 20}, {S::Sync, 'B'}},
                      20},
        // B counts first offline; A's later count reaches the cloud first.
        BothCountCase{"TheEarlierCountPushedLast",
                      {{S::Offline, 'B'}, {S::Count, 'B', 20}, {S::Count, 'A', 30}, {S::Sync, 'A'}, {S::Online, 'B'},
                       {S::Sync, 'B'}},
                      30},
        // A's count puts B's earlier sale right; B, not having pulled since, counts after that.
        BothCountCase{"ACountAfterTheOthersCorrection",
                      {{S::Sell, 'B', 5}, {S::Sync, 'B'}, {S::Count, 'A', 30}, {S::Sync, 'A'}, {S::Sync, 'A'},
                       {S::Count, 'B', 10}, {S::Sync, 'B'}},
                      10},
        BothCountCase{"BothOfflineThenASaleAfterTheLaterCount",
                      {{S::Offline, 'A'}, {S::Offline, 'B'}, {S::Count, 'A', 30}, {S::Count, 'B', 25}, {S::Sell, 'A', 2},
                       {S::Online, 'A'}, {S::Online, 'B'}, {S::Sync, 'B'}, {S::Sync, 'A'}},
                      23},
        // B's round has nothing to push, so it pulls only what changed: the tea's new figure comes
        // without A's sale behind it, and B's count must not take that sale in twice.
        BothCountCase{"ACountAfterAPullOfTheFigureAlone",
                      {{S::Sell, 'A', 5}, {S::Sync, 'A'}, {S::Sync, 'B'}, {S::Count, 'B', 30}, {S::Sync, 'B'}},
                      30}),
    [](const auto& info) { return std::string(info.param.name); });

// The tea's figure says 50 while its batch holds 40, and both tills fix the figure to the batches
// between syncs, one offline: the fix is taken once (40, not 30) whichever till pushes first or
// fixed first, the batch is not moved, and neither till is offered the fix again. A sale the
// fixing till had not seen is no part of the batches it fixed to: it still counts.
struct FixCase {
  const char* name;
  std::vector<TillStep> steps;
  double expected = 40;
};
class TwoTillsFixingToBatches : public TwoTills, public ::testing::WithParamInterface<FixCase> {};

TEST_P(TwoTillsFixingToBatches, TheFigureIsTheBatchesOnceEverywhere) {
  clock_.advance(1h);
  const std::string stamp = cloud_.stamp();
  cloud_.edit_rows("cloud_products", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      r["stock"] = 50;
      r["updated_at"] = stamp;
    }
  });
  pull_whole_business();
  ASSERT_EQ(a_.stock(), 50);
  ASSERT_EQ(b_.stock(), 50);
  play(GetParam().steps);
  take_turns();
  pull_whole_business();
  take_turns();

  double cloud_moved = 0;
  for (const auto& m : cloud_.rows("cloud_stock_adjustments")) cloud_moved += m.value("quantity_change", 0.0);
  const double expected = GetParam().expected;
  double batches = 0;
  for (const auto& b : cloud_.rows("cloud_product_inventory")) batches += b.value("quantity", 0.0);
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), expected);
  EXPECT_DOUBLE_EQ(batches, expected);
  EXPECT_DOUBLE_EQ(cloud_moved, expected - 50);
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "A" : "B");
    double held = 0;
    for (const auto& b : till->rows("cloud_product_inventory")) held += b.value("quantity", 0.0);
    EXPECT_DOUBLE_EQ(till->stock().get<double>(), expected);
    EXPECT_DOUBLE_EQ(held, expected);
    // The figure is where the movements take it from the 50 it was given.
    EXPECT_DOUBLE_EQ(till->moved(), expected - 50);
    EXPECT_EQ(till->fix_to_batches(), std::nullopt);
    EXPECT_TRUE(till->attention().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    FixesOfBoth, TwoTillsFixingToBatches,
    ::testing::Values(
        FixCase{"AFixesAndPushesFirst",
                {{S::Offline, 'B'}, {S::Fix, 'A'}, {S::Sync, 'A'}, {S::Fix, 'B'}, {S::Online, 'B'}, {S::Sync, 'B'}}},
        FixCase{"BFixesAndPushesFirst",
                {{S::Offline, 'A'}, {S::Fix, 'B'}, {S::Sync, 'B'}, {S::Fix, 'A'}, {S::Online, 'A'}, {S::Sync, 'A'}}},
        // The earlier fix made offline; the later one reaches the cloud first.
        FixCase{"BFixedFirstOfflineAPushesFirst",
                {{S::Offline, 'B'}, {S::Fix, 'B'}, {S::Fix, 'A'}, {S::Sync, 'A'}, {S::Online, 'B'}, {S::Sync, 'B'}}},
        FixCase{"AFixedFirstOfflineBPushesFirst",
                {{S::Offline, 'A'}, {S::Fix, 'A'}, {S::Fix, 'B'}, {S::Sync, 'B'}, {S::Online, 'A'}, {S::Sync, 'A'}}},
        // A sells five and syncs; B, offline, fixes without that sale: 40 - 5.
        FixCase{"ASaleTheFixHadNotSeen",
                {{S::Offline, 'B'}, {S::Sell, 'A', 5}, {S::Sync, 'A'}, {S::Fix, 'B'}, {S::Online, 'B'}, {S::Sync, 'B'}},
                35},
        FixCase{"ASaleTheFixHadNotSeenThenAFixOnTheSeller",
                {{S::Offline, 'B'}, {S::Sell, 'A', 5}, {S::Sync, 'A'}, {S::Fix, 'B'}, {S::Fix, 'A'}, {S::Sync, 'A'},
                 {S::Online, 'B'}, {S::Sync, 'B'}},
                35}),
    [](const auto& info) { return std::string(info.param.name); });

// Two damaged teas taken off on A wait in its outbox (the cloud failed their send) while B's sale
// of three reaches the cloud; A's pull then brings B's sale but keeps A's own figure, which lacks
// it. A counts 30 from that figure: the stock ends on 30 however the pull came, the whole business
// or only what changed.
class TwoTillsCountingAfterACutPush : public TwoTills, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoTillsCountingAfterACutPush, TheCountIsTheStock) {
  const bool whole_business = GetParam();
  clock_.advance(1min);
  a_.adjust(-2);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})");
  ASSERT_TRUE(a_.sync().has_value());
  clock_.advance(1min);
  b_.sell(3, "S-B1");
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})");
  ASSERT_TRUE(a_.sync(whole_business).has_value());
  // The figure A counts from is behind every movement it holds: its own and B's sale.
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 35);
  clock_.advance(1min);
  a_.count(30);
  take_turns();
  pull_whole_business();
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), 30);
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 30);
  EXPECT_DOUBLE_EQ(b_.stock().get<double>(), 30);
}

INSTANTIATE_TEST_SUITE_P(PullKind, TwoTillsCountingAfterACutPush, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "WholeBusiness" : "Changes"); });

// A pull stores another till's movements and moves the stock figures by them; a till killed inside
// it must not keep the movements with a figure that lacks them, or its next count measures from
// that figure and the gap stays in every copy. From 1000: A takes 5 off while its push fails (so
// its pull keeps A's own figure), B adds 10, and A's next pull is killed once it has stored B's
// movement. Started again A counts 995, which is what the stock ends on everywhere.
class TwoTillsPullKilled : public TwoTills, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoTillsPullKilled, AfterStoringTheOthersMovementsTheCountIsTheStock) {
  const bool whole_business = GetParam();
  const std::string stamp = "2024-05-01T10:30:00.000000+00:00";
  for (const auto& [table, key] : {std::pair{"cloud_products", "stock"}, std::pair{"cloud_product_inventory", "quantity"}}) {
    cloud_.edit_rows(table, [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        r[key] = 1000;
        r["updated_at"] = stamp;
      }
    });
  }
  // Stock added by hand goes into a batch of the shop's one location.
  cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "loc-1"}, {"business_id", kTwoTillsBiz}, {"name", "Main"},
                                                     {"is_default", true}, {"created_at", stamp}, {"updated_at", stamp}}});
  clock_.advance(1h);
  pull_whole_business();
  ASSERT_DOUBLE_EQ(a_.stock().get<double>(), 1000);
  clock_.advance(1min);
  a_.adjust(-5);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})");
  ASSERT_TRUE(a_.sync().has_value());
  clock_.advance(1min);
  b_.adjust(10);
  ASSERT_TRUE(b_.sync().has_value());
  ASSERT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), 1010);

  clock_.advance(1min);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})");
  a_.engine->tuning.pull.cut = [](std::string_view point) { return point == "tables"; };
  ASSERT_FALSE(a_.sync(whole_business).has_value());
  a_.restart(kTwoTillsBiz);
  // B's movement is held here, and so is the figure it moved.
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 1005);

  clock_.advance(1min);
  a_.count(995);
  take_turns();
  pull_whole_business();
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), 995);
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 995);
  EXPECT_DOUBLE_EQ(b_.stock().get<double>(), 995);
}

INSTANTIATE_TEST_SUITE_P(PullKind, TwoTillsPullKilled, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "WholeBusiness" : "Changes"); });

// A pull of what changed reads a page of products, then the movements behind it, then stores the
// page. When a request fails after some of those movements were stored, the page is not: the
// figures here must still be behind the movements held, or a count measures from a figure that
// lacks them. B sells 3; A's pull of the changes stores B's sale and fails; A counts 30, and 30
// is the stock everywhere.
TEST_F(TwoTills, AChangesPullCutAfterTheMovementsBehindItsProductsLeavesTheFigureBehindThem) {
  clock_.advance(1min);
  b_.sell(3, "S-B1");
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  // The movements are counted, read, and counted again: the second count fails.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})", 2);
  (void)a_.sync();
  {
    auto g = lock_db(*a_.store);
    ASSERT_EQ(g->query_int("SELECT count(*) FROM cloud_stock_adjustments").value_or(-1), 1);
  }
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 37);
  clock_.advance(1min);
  a_.count(30);
  take_turns();
  pull_whole_business();
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), 30);
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 30);
  EXPECT_DOUBLE_EQ(b_.stock().get<double>(), 30);
}

// A pull of what changed brings the other till's movements behind the products it brings, but no
// batch: the batches those movements drew on must take them here, or the batches and the stock
// part and the reconciliation's fix makes stock of the gap. B writes 5 off; A pulls the changes
// only: its batch holds 35, as its stock does, with nothing to fix.
TEST_F(TwoTills, AChangesPullPutsTheOthersDrawOnTheBatchItDrewOn) {
  ASSERT_NO_FATAL_FAILURE(b_writes_off_five());
  ASSERT_TRUE(a_.sync().has_value());
  expect_a_drew_once(1, 35);
}

// A shop keeps years on one computer: a product sold every day has thousands of movements. A pull
// of what changed brings that product whenever a movement of it lands, and must read only the
// movements this till lacks, not every one the product ever had, also for one another till made
// offline and pushed hours later, below movements this till already pulled.
class TwoTillsLongHistory : public TwoTills {
 protected:
  // 2,000 movements of the tea made over the days before, adding up to nothing, held by both.
  void hold_history() {
    std::vector<Json> history;
    for (int i = 0; i < 2000; ++i) {
      history.push_back(Json{{"id", new_id()}, {"business_id", kTwoTillsBiz}, {"product_id", "p1"},
                             {"quantity_change", i % 2 == 0 ? 1 : -1}, {"adjustment_type", "adjustment"},
                             {"created_at", utc_text(clock_.now() - std::chrono::hours(2001 - i))}});
    }
    cloud_.put_rows("cloud_stock_adjustments", std::move(history));
    pull_whole_business();
    ASSERT_EQ(held_movements(a_), 2000);
    ASSERT_EQ(held_movements(b_), 2000);
  }
  static std::int64_t held_movements(Till& till) {
    auto g = lock_db(*till.store);
    return g->query_int("SELECT count(*) FROM cloud_stock_adjustments").value_or(-1);
  }
  // The most movement rows the reads logged since the log was cleared could have brought: the
  // limits of those that ask for the rows (a count asks for one id), a read without one unbounded.
  std::int64_t movement_rows_asked() const {
    std::int64_t asked = 0;
    for (const auto& r : cloud_.requests_to("/rest/v1/cloud_stock_adjustments", "GET")) {
      if (r.param("select") == "id" && r.param("limit") == "1") continue;
      asked += r.param("limit").empty() ? 1'000'000 : std::stoll(r.param("limit"));
    }
    return asked;
  }
  void expect_stock_everywhere(double n) {
    EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), n);
    EXPECT_DOUBLE_EQ(a_.stock().get<double>(), n);
    EXPECT_DOUBLE_EQ(b_.stock().get<double>(), n);
  }
};

// B changes the tea's price, then writes 5 off it: A's pulls of the changes read no movement for
// the price and B's one movement for the write-off, and the stock is 35 everywhere.
TEST_F(TwoTillsLongHistory, AChangesPullReadsOnlyTheMovementsThisTillLacks) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  b_.write("cloud_products", "p1", Json{{"price", 12}}, false);
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(a_.row("cloud_products", "p1").value_or(Json::object()).value("price", Json()), 12);
  EXPECT_EQ(movement_rows_asked(), 0);

  clock_.advance(1min);
  b_.adjust(-5);
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(movement_rows_asked(), 1);
  EXPECT_EQ(held_movements(a_), 2001);
  expect_stock_everywhere(35);
}

// B sells 3 while offline; A writes one off three times over the next hours, syncing each time;
// then B comes back and pushes its sale, stamped hours before A's movements. A's next pull of the
// changes still brings the sale, reading down past its own three and not the history below: 34
// everywhere.
TEST_F(TwoTillsLongHistory, AMovementPushedLateBelowNewerOnesStillReachesTheOtherTill) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  const std::string online = b_.client->base_url;
  b_.client->base_url = FakeCloud::closed_port_url();
  clock_.advance(1min);
  b_.sell(3, "S-B1");
  (void)b_.sync();
  for (int i = 0; i < 3; ++i) {
    clock_.advance(1h);
    a_.adjust(-1);
    ASSERT_TRUE(a_.sync().has_value());
  }
  clock_.advance(1h);
  b_.client->base_url = online;
  ASSERT_TRUE(b_.sync().has_value());
  ASSERT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 2004U);
  clock_.advance(1min);
  cloud_.clear_requests();
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(held_movements(a_), 2004);
  EXPECT_LT(movement_rows_asked(), 100);
  expect_stock_everywhere(34);
  take_turns();
  pull_whole_business();
  expect_stock_everywhere(34);
}

// A write-off of 2 on A lands on the cloud with its answer lost, so it still waits on A; B writes 5
// off. A's next send of it is turned away once, and its pull of the changes finds its own movement
// beside B's: the cloud's too, it is not taken for one still missing, and the read stops there,
// not at the end of the history. 33 everywhere once A's send goes through.
TEST_F(TwoTillsLongHistory, AMovementThatLandedUnansweredIsFoundAndTheReadStops) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  cloud_.drop_after_apply("/rest/v1/cloud_stock_adjustments", 1, "POST");
  a_.adjust(-2);
  (void)a_.sync();
  ASSERT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 2001U);
  clock_.advance(1min);
  b_.adjust(-5);
  ASSERT_TRUE(b_.sync().has_value());
  clock_.advance(1min);
  cloud_.fail_next_of("POST", "/rest/v1/cloud_stock_adjustments", 503, R"({"message":"try again later"})");
  cloud_.clear_requests();
  (void)a_.sync();
  EXPECT_EQ(held_movements(a_), 2002);
  EXPECT_LT(movement_rows_asked(), 100);
  take_turns();
  pull_whole_business();
  EXPECT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 2002U);
  expect_stock_everywhere(33);
}

// Every sale is followed by a pull of the whole business: B sells 3, then A sells 2 and syncs. A's
// pull counts the business's movements and reads B's sale and a few beside it, not the 2,000;
// 35 everywhere.
TEST_F(TwoTillsLongHistory, AWholeBusinessPullAfterASaleReadsOnlyTheMovementsThisTillLacks) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  clock_.advance(1min);
  b_.sell(3, "S-B1");
  cloud_.clear_requests();
  ASSERT_TRUE(b_.sync().has_value());
  EXPECT_LT(movement_rows_asked(), 100);
  clock_.advance(1min);
  a_.sell(2, "S-A1");
  cloud_.clear_requests();
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_LT(movement_rows_asked(), 100);
  EXPECT_EQ(held_movements(a_), 2002);
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), 35);
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), 35);
  take_turns();
  EXPECT_EQ(held_movements(b_), 2002);
  expect_stock_everywhere(35);
}

// The counts hide a movement: the cloud lost one of the history that A holds, and B's write-off of
// 5 evens it out. A's whole business pulls read none of it until a day has gone since A last read
// every movement, a restart in between; that pull reads them all and brings B's, taken as in the
// stock A pulled already. Once the cloud has its lost one back the counts agree and the next pull
// is counted again. 35 everywhere all along.
TEST_F(TwoTillsLongHistory, EveryMovementIsReadOnceADayUnderTheCounts) {
  ASSERT_NO_FATAL_FAILURE(hold_history());
  const auto last_whole_read = clock_.now();
  Json lost;
  cloud_.edit_rows("cloud_stock_adjustments", [&](std::vector<Json>& rows) {
    lost = rows.front();
    rows.erase(rows.begin());
  });
  clock_.advance(1min);
  b_.adjust(-5);
  ASSERT_TRUE(b_.sync().has_value());
  std::string b_movement;
  for (const auto& m : cloud_.rows("cloud_stock_adjustments")) {
    if (m.value("quantity_change", 0.0) == -5) b_movement = m.value("id", "");
  }
  ASSERT_FALSE(b_movement.empty());

  struct Step {
    std::chrono::minutes after_last_whole_read;
    bool restart;
    bool lost_comes_back;
    bool whole;
  };
  for (const Step& step : {Step{60min, false, false, false}, Step{24h - 1min, true, false, false},
                           Step{24h, false, false, true}, Step{24h + 5min, false, true, false}}) {
    SCOPED_TRACE(testing::Message() << step.after_last_whole_read.count() << " min");
    clock_.set(last_whole_read + step.after_last_whole_read);
    if (step.restart) ASSERT_NO_FATAL_FAILURE(a_.restart(kTwoTillsBiz));
    if (step.lost_comes_back) {
      cloud_.edit_rows("cloud_stock_adjustments", [&](std::vector<Json>& rows) { rows.push_back(lost); });
    }
    cloud_.clear_requests();
    ASSERT_TRUE(a_.sync(true).has_value());
    if (step.whole) {
      EXPECT_GE(movement_rows_asked(), 2000);
    } else {
      EXPECT_LT(movement_rows_asked(), 100);
    }
    EXPECT_EQ(a_.row("cloud_stock_adjustments", b_movement).has_value(), step.after_last_whole_read >= 24h);
    expect_stock_everywhere(35);
  }
}

// A sale here while a pull of the whole business waits for the other till's movements: the sale
// writes the batch both tills drew on, and the batch must still take the other till's draw when
// its movement comes, as the product's figure does, or the batches and the stock part and the
// reconciliation's fix makes stock of the gap. B writes 5 off; A's pull asks for the movements
// and A sells 2 before they come: the batch holds 33, as the stock does, with nothing to fix.
TEST_F(TwoTills, ASaleMadeWhileAPullBringsTheOthersMovementsLeavesItsBatchOnThem) {
  ASSERT_NO_FATAL_FAILURE(b_writes_off_five());
  cloud_.hold_next("/rest/v1/cloud_stock_adjustments", /*after_apply=*/true);
  std::thread pulling([&] { (void)a_.sync(true); });
  const bool waits = cloud_.wait_for_held(std::chrono::seconds(60));
  EXPECT_TRUE(waits);
  if (waits) a_.sell(2, "S-A1");
  cloud_.let_held_go();
  pulling.join();
  ASSERT_TRUE(waits);
  expect_a_drew_once(2, 33);
}

// Both tills counting, adjusting and selling the tea at random, going offline and back, with rounds
// that push nothing and so pull only what changed: once both have synced, the stock is the last
// count and what moved after it, on both tills and in the cloud.
class TwoTillsCountingAtRandom : public TwoTills, public ::testing::WithParamInterface<std::uint64_t> {
 protected:
  // Plays the seed's walk of ninety steps, with `faults` of the cloud's answers failing and as many
  // of its writes' answers lost; the stock it leaves: the last count and what moved after it.
  double walk(std::uint64_t seed, double faults = 0) {
    // Stock added by hand goes into a batch of the shop's one location.
    cloud_.put_rows("cloud_inventory_locations",
                    {Json{{"id", "loc-1"}, {"business_id", kTwoTillsBiz}, {"name", "Main"}, {"is_default", true},
                          {"created_at", "2024-05-01T09:00:00.000000+00:00"},
                          {"updated_at", "2024-05-01T09:00:00.000000+00:00"}}});
    pull_whole_business();
    clock_.advance(1h);
    if (faults > 0) cloud_.random_faults("/rest/v1/", faults, faults, seed);
    std::mt19937_64 random(seed);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<std::uint64_t>(below)); };
    cloud_.keep_request_log(false);
    online_ = a_.client->base_url;
    double expected = 40;
    std::vector<TillStep> steps;
    for (int i = 0; i < 90; ++i) {
      const char till = pick(2) == 0 ? 'A' : 'B';
      switch (pick(9)) {
        case 0:
        case 1:
          steps.push_back({S::Count, till, static_cast<double>(pick(50))});
          expected = steps.back().amount;
          break;
        case 2:
          steps.push_back({S::Adjust, till, static_cast<double>(pick(13) - 6)});
          if (steps.back().amount == 0) steps.back().amount = 3;
          expected += steps.back().amount;
          break;
        case 3:
        case 4:
          steps.push_back({S::Sell, till, static_cast<double>(1 + pick(4))});
          expected -= steps.back().amount;
          break;
        case 5:
          steps.push_back({(till == 'A' ? a_ : b_).client->base_url == online_ ? S::Offline : S::Online, till});
          break;
        default:
          steps.push_back({S::Sync, till});
          break;
      }
      // Played one at a time: whether a till is offline decides the next step.
      const TillStep step = steps.back();
      Till& t = step.till == 'A' ? a_ : b_;
      clock_.advance(1min);
      switch (step.kind) {
        case S::Count:
          t.count(step.amount);
          break;
        case S::Adjust:
          t.adjust(step.amount);
          break;
        case S::Sell:
          t.sell(step.amount, fmt::format("S-{}{}", step.till, i));
          break;
        case S::Offline:
          t.client->base_url = FakeCloud::closed_port_url();
          break;
        case S::Online:
          t.client->base_url = online_;
          break;
        default:
          // Offline the round fails; the next round online sends what waited.
          (void)t.sync();
          break;
      }
    }
    cloud_.random_faults("/rest/v1/", 0, 0, 0);
    return expected;
  }
  // Both back online and synced until settled: the stock is `expected` on both tills and the cloud.
  void settle_on(double expected) {
    a_.client->base_url = online_;
    b_.client->base_url = online_;
    take_turns();
    pull_whole_business();
    take_turns();
    pull_whole_business();

    EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), expected);
    EXPECT_DOUBLE_EQ(a_.stock().get<double>(), expected);
    EXPECT_DOUBLE_EQ(b_.stock().get<double>(), expected);
  }
  std::string online_;
};

TEST_P(TwoTillsCountingAtRandom, TheLastCountAndTheLaterMovesAreTheStock) { settle_on(walk(GetParam())); }

// The same walk with a tenth of the cloud's answers failing and a tenth of its writes' answers lost
// (the same faults for the same seed), the faults gone before the tills settle: nothing a failed
// or lost answer left half done moves the stock off the last count and the later moves.
TEST_P(TwoTillsCountingAtRandom, FailedAndLostAnswersLeaveTheSameStock) {
  const double expected = walk(GetParam(), 0.1);
  EXPECT_GT(cloud_.random_failed(), 0);
  EXPECT_GT(cloud_.random_dropped(), 0);
  settle_on(expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoTillsCountingAtRandom, ::testing::Values(1u, 7u, 42u, 2024u));

// The shop's walk: both tills counting, adjusting, selling, moving stock between two rooms and
// receiving an order at random, going offline and back, against a cloud that fails a tenth of the
// requests and loses the answers of a tenth of the writes, a till now and then killed inside its
// sync (at a commit of its pull drawn at random) and started again. Once both have synced with the
// faults gone, the stock is the last count and what moved after it, on both tills and the cloud.
// After every step each batch a till holds is the cloud's, unless something still has to move it
// there or here. Each run draws a fresh seed and prints it; POS_WALK_SEED plays one again.
class TwoTillsWalk : public TwoTills {
 protected:
  // Each batch here holds what the cloud's holds, but for those a change of this till still waits
  // on (its own row or a movement drawing on it) and those a movement the cloud holds and this till
  // has not pulled yet moves: a batch behind the movements stored with it would be counted from.
  void expect_batches_as_in_the_cloud(Till& till) {
    std::set<std::string> waiting, here;
    {
      auto g = lock_db(*till.store);
      const auto own = g->query_texts("SELECT row_id FROM outbox WHERE table_name = 'cloud_product_inventory' AND "
                                      "status IN ('pending', 'failed')");
      const auto drawn = g->query_texts(
          "SELECT json_extract(b.value, '$.inventory_item_id') FROM outbox, json_each(outbox.data, '$.batch_changes') "
          "AS b WHERE outbox.table_name = 'cloud_stock_adjustments' AND outbox.status IN ('pending', 'failed')");
      const auto held = g->query_texts("SELECT id FROM cloud_stock_adjustments");
      ASSERT_TRUE(own && drawn && held);
      waiting.insert(own->begin(), own->end());
      waiting.insert(drawn->begin(), drawn->end());
      here.insert(held->begin(), held->end());
    }
    for (const Json& m : cloud_.rows("cloud_stock_adjustments")) {
      if (here.contains(m.value("id", ""))) continue;
      const auto changes = m.find("batch_changes");
      if (changes == m.end() || !changes->is_array()) continue;
      for (const Json& change : *changes) waiting.insert(change.value("inventory_item_id", ""));
    }
    std::map<std::string, Json> in_cloud;
    for (Json& b : cloud_.rows("cloud_product_inventory")) {
      const std::string id = b.value("id", "");
      in_cloud[id] = std::move(b);
    }
    for (const Json& b : till.rows("cloud_product_inventory")) {
      const std::string id = b.value("id", "");
      if (waiting.contains(id)) continue;
      const auto cloud = in_cloud.find(id);
      if (cloud == in_cloud.end()) {
        ADD_FAILURE() << "batch " << id << " is not in the cloud and nothing of it waits";
        continue;
      }
      EXPECT_EQ(b.value("quantity", Json()), cloud->second.value("quantity", Json())) << "batch " << id;
    }
  }
  static std::uint64_t walk_seed() {
    if (const char* given = std::getenv("POS_WALK_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
  }
  // The till's next sync killed at its `at`-th commit point inside a pull, then started again.
  void sync_killed(Till& till, int at) {
    // Counted by every pull worker at once: the tables are pulled side by side.
    auto seen = std::make_shared<std::atomic<int>>(0);
    till.engine->tuning.pull.cut = [seen, at](std::string_view) { return seen->fetch_add(1) + 1 >= at; };
    (void)till.sync();
    till.restart(kTwoTillsBiz);
  }
  void transfer(Till& till, double quantity, bool out) {
    Transfer t;
    t.business_id = kTwoTillsBiz;
    t.from_location_id = out ? "loc-1" : "back";
    t.to_location_id = out ? "back" : "loc-1";
    t.lines = {{"p1", quantity}};
    t.by = "Staff";
    auto g = lock_db(*till.store);
    // Refused (the room holds too little here), it moves nothing: the stock is the same either way.
    (void)pos::test::in_tx_on(*g, [&](Tx& tx) { return transfer_stock_row(tx, t); });
  }
};

TEST_F(TwoTillsWalk, TheLastCountAndWhatMovedAfterItAreTheStockEverywhere) {
  const std::uint64_t seed = walk_seed();
  std::printf("two-till walk seed %llu (POS_WALK_SEED=%llu plays it again)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
  cloud_.put_rows("cloud_inventory_locations",
                  {Json{{"id", "loc-1"}, {"business_id", kTwoTillsBiz}, {"name", "Main"}, {"is_default", true},
                        {"created_at", stamp}, {"updated_at", stamp}},
                   Json{{"id", "back"}, {"business_id", kTwoTillsBiz}, {"name", "Back"}, {"created_at", stamp},
                        {"updated_at", stamp}}});
  cloud_.edit_rows("cloud_product_inventory", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      r["location_id"] = "loc-1";
      r["updated_at"] = stamp;
    }
  });
  cloud_.put_rows("cloud_purchase_orders",
                  {Json{{"id", "po-1"}, {"business_id", kTwoTillsBiz}, {"order_number", "PO-1"}, {"status", "approved"},
                        {"items", Json::array({Json{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"},
                                                    {"orderedQuantity", 100000}, {"receivedQuantity", 0},
                                                    {"unitQuantity", 1}, {"costPerUnit", 2}}})},
                        {"updated_at", stamp}}});
  pull_whole_business();
  clock_.advance(1h);
  cloud_.keep_request_log(false);
  cloud_.random_faults("/rest/v1/", 0.1, 0.1, seed);
  std::mt19937_64 random(seed);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<std::uint64_t>(below)); };
  const std::string online = a_.client->base_url;
  double expected = 40;
  int kills = 0;
  for (int i = 0; i < 240; ++i) {
    Till& till = pick(2) == 0 ? a_ : b_;
    SCOPED_TRACE(::testing::Message() << "step " << i << " on " << (&till == &a_ ? 'A' : 'B'));
    clock_.advance(1min);
    switch (pick(12)) {
      case 0:
      case 1: {
        const double counted = pick(50);
        till.count(counted);
        expected = counted;
        break;
      }
      case 2: {
        double change = pick(13) - 6;
        if (change == 0) change = 3;
        till.adjust(change);
        expected += change;
        break;
      }
      case 3:
      case 4: {
        const double sold = 1 + pick(4);
        till.sell(sold, fmt::format("S-{}{}", &till == &a_ ? 'A' : 'B', i));
        expected -= sold;
        break;
      }
      case 5:
        transfer(till, 1 + pick(3), pick(2) == 0);
        break;
      case 6: {
        const double received = 1 + pick(3);
        till.receive(received);
        expected += received;
        break;
      }
      case 7:
        till.client->base_url = till.client->base_url == online ? FakeCloud::closed_port_url() : online;
        break;
      case 8:
        ++kills;
        sync_killed(till, 1 + pick(8));
        break;
      default:
        // Offline the round fails; the next round online sends what waited.
        (void)till.sync();
        break;
    }
    expect_batches_as_in_the_cloud(a_);
    expect_batches_as_in_the_cloud(b_);
  }
  EXPECT_GT(kills, 0);
  cloud_.random_faults("/rest/v1/", 0, 0, 0);
  a_.client->base_url = online;
  b_.client->base_url = online;
  take_turns();
  pull_whole_business();
  take_turns();
  pull_whole_business();
  EXPECT_DOUBLE_EQ(cloud_row("cloud_products", "p1")->at("stock").get<double>(), expected);
  EXPECT_DOUBLE_EQ(a_.stock().get<double>(), expected);
  EXPECT_DOUBLE_EQ(b_.stock().get<double>(), expected);
}

// A purchase order received on both tills between syncs: every receipt comes into stock, and the
// order's received quantity is what all of them add up to, on both tills and the cloud.
struct BothReceiveCase {
  const char* name;
  std::vector<TillStep> steps;
  double received;
  const char* status;
};
class TwoTillsReceiving : public TwoTills, public ::testing::WithParamInterface<BothReceiveCase> {};

TEST_P(TwoTillsReceiving, TheOrderHasReceivedWhatCameIntoStock) {
  const BothReceiveCase& c = GetParam();
  const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
  cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "front"}, {"business_id", kTwoTillsBiz}, {"name", "Front"},
                                                     {"is_default", true}, {"updated_at", stamp}}});
  cloud_.put_rows("cloud_purchase_orders",
                  {Json{{"id", "po-1"}, {"business_id", kTwoTillsBiz}, {"order_number", "PO-1"}, {"status", "approved"},
                        {"items", Json::array({Json{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"},
                                                    {"orderedQuantity", 10}, {"receivedQuantity", 0},
                                                    {"unitQuantity", 1}, {"costPerUnit", 2}}})},
                        {"updated_at", stamp}}});
  pull_whole_business();
  play(c.steps);
  take_turns();
  pull_whole_business();
  take_turns();

  const double in_stock = 40 + c.received;
  const auto order = cloud_row("cloud_purchase_orders", "po-1").value_or(Json::object());
  EXPECT_EQ(order["items"][0].value("receivedQuantity", Json()), c.received);
  EXPECT_EQ(order.value("status", Json()), c.status);
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), in_stock);
  for (Till* till : {&a_, &b_}) {
    const auto here = till->row("cloud_purchase_orders", "po-1").value_or(Json::object());
    EXPECT_EQ(here["items"][0].value("receivedQuantity", Json()), c.received);
    EXPECT_EQ(here.value("status", Json()), c.status);
    EXPECT_EQ(till->stock(), in_stock);
    auto g = lock_db(*till->store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM cloud_product_inventory WHERE "
                           "json_extract(data, '$.purchase_order_id') = 'po-1'")
                  .value_or(-1),
              2);
  }
  EXPECT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 2u);
  EXPECT_EQ(std::ranges::count_if(cloud_.rows("cloud_product_inventory"),
                                  [](const Json& b) { return b.value("purchase_order_id", Json()) == "po-1"; }),
            2);
}

INSTANTIATE_TEST_SUITE_P(
    ReceiptsOfBoth, TwoTillsReceiving,
    ::testing::Values(
        // B's copy still says nothing came: both receive all of it.
        BothReceiveCase{"BothReceiveAll", {{S::Receive, 'A', 10}, {S::Sync, 'A'}, {S::Receive, 'B', 10}, {S::Sync, 'B'}},
                        20, "received"},
        BothReceiveCase{"TheRestOnTheOther", {{S::Receive, 'A', 6}, {S::Sync, 'A'}, {S::Receive, 'B', 4}, {S::Sync, 'B'}},
                        10, "received"},
        BothReceiveCase{"BothOffline",
                        {{S::Offline, 'A'}, {S::Offline, 'B'}, {S::Receive, 'A', 6}, {S::Receive, 'B', 4},
                         {S::Online, 'A'}, {S::Sync, 'A'}, {S::Online, 'B'}, {S::Sync, 'B'}},
                        10, "received"},
        BothReceiveCase{"StillShortAfterBoth", {{S::Receive, 'A', 3}, {S::Sync, 'A'}, {S::Receive, 'B', 4}, {S::Sync, 'B'}},
                        7, "partial"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both tills move 30 of the 40 in one batch to the back room, neither having pulled the other's
// move: the batch ends drawn 20 below nothing, and that shortfall stays the batches' own, so the
// reconciliation finds them agreeing with the stock and its fix makes no stock of it.
TEST_F(TwoTills, TwoTransfersOutOfOneBatchLeaveTheShortfallWithTheBatches) {
  const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
  cloud_.put_rows("cloud_inventory_locations",
                  {Json{{"id", "front"}, {"business_id", kTwoTillsBiz}, {"name", "Front"}, {"is_default", true},
                        {"updated_at", stamp}},
                   Json{{"id", "back"}, {"business_id", kTwoTillsBiz}, {"name", "Back"}, {"updated_at", stamp}}});
  cloud_.put_rows("cloud_product_inventory",
                  {Json{{"id", "batch-p1"}, {"business_id", kTwoTillsBiz}, {"product_id", "p1"}, {"quantity", 40},
                        {"location_id", "front"}, {"status", "active"}, {"created_at", stamp}, {"updated_at", stamp}}});
  pull_whole_business();
  ASSERT_EQ(a_.batch(), 40);
  ASSERT_EQ(b_.batch(), 40);

  auto move_30 = [&](Till& till) {
    Transfer t;
    t.business_id = kTwoTillsBiz;
    t.from_location_id = "front";
    t.to_location_id = "back";
    t.lines = {{"p1", 30}};
    t.by = "Staff";
    auto g = lock_db(*till.store);
    auto moved = pos::test::in_tx_on(*g, [&](Tx& tx) { return transfer_stock_row(tx, t); });
    ASSERT_TRUE(moved.has_value()) << moved.error().text;
  };
  clock_.advance(1min);
  move_30(a_);
  ASSERT_TRUE(a_.sync().has_value());
  clock_.advance(1min);
  move_30(b_);  // B's copy of the batch still holds 40
  ASSERT_TRUE(b_.sync().has_value());
  take_turns();
  pull_whole_business();

  EXPECT_EQ(cloud_row("cloud_product_inventory", "batch-p1")->at("quantity"), -20);
  for (Till* till : {&a_, &b_}) {
    EXPECT_EQ(till->batch(), -20);
    auto g = lock_db(*till->store);
    const auto rows = stock_rows(*g, kTwoTillsBiz);
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().batches, 40);
    EXPECT_EQ(rows->front().stored, 40);
    // The shop sees where the shortfall sits: the batch on a line of its own.
    ASSERT_EQ(rows->front().below_zero.size(), 1u);
    EXPECT_EQ(rows->front().below_zero[0].id, "batch-p1");
    EXPECT_EQ(rows->front().below_zero[0].location_id, "front");
    EXPECT_EQ(rows->front().below_zero[0].quantity, -20);
    const Json answer = Json::parse(stock_reconciliation_text(*rows));
    EXPECT_EQ(answer[0]["batchesBelowZero"],
              Json::parse(R"([{"id":"batch-p1","locationId":"front","quantity":-20.0}])"));
    auto fixed = pos::test::in_tx_on(*g, [&](Tx& tx) { return reconcile_stock_to_batches(tx, kTwoTillsBiz, "p1", "Staff", std::nullopt); });
    ASSERT_TRUE(fixed.has_value()) << fixed.error().text;
    EXPECT_FALSE(fixed->has_value()) << "the fix made stock of the shortfall: " << fixed->value().dump();
  }
  EXPECT_EQ(a_.stock(), 40);
  EXPECT_EQ(b_.stock(), 40);
  EXPECT_EQ(cloud_row("cloud_products", "p1")->at("stock"), 40);
}

// The tender both tills take from the customer, and what the customer then owes and holds.
struct CustomerSaleCase {
  const char* kind;
  double owed, wallet;
};

class TwoTillsOneCustomer : public TwoTills, public ::testing::WithParamInterface<CustomerSaleCase> {};

TEST_P(TwoTillsOneCustomer, BothTillsSellingOfflineCountBothSalesOnTheCustomer) {
  // Each till sells to the customer as it pulled it (owing 10, 60 in the wallet, 5 points); every
  // sale earns a point per 1.00.
  const auto& [kind, owed, wallet] = GetParam();
  clock_.advance(1h);
  const std::string online = a_.client->base_url;
  a_.client->base_url = FakeCloud::closed_port_url();
  b_.client->base_url = FakeCloud::closed_port_url();
  a_.sell(2, "S-A1", kind, "c1");
  b_.sell(3, "S-B1", kind, "c1");
  ASSERT_FALSE(a_.sync().has_value());
  ASSERT_FALSE(b_.sync().has_value());

  // Back online; A's customer change goes twice (its first answer is lost), then both pull.
  come_back_losing_one_answer(online, "/rest/v1/cloud_customer_balance_changes");

  const auto in_cloud = cloud_row("cloud_customers", "c1");
  ASSERT_TRUE(in_cloud.has_value());
  for (const auto& [key, want] : {std::pair{"outstanding_balance", owed}, std::pair{"wallet_balance", wallet},
                                  std::pair{"loyalty_points", 55.0}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(in_cloud->value(key, Json()), want);
    EXPECT_EQ(a_.customer(key), want);
    EXPECT_EQ(b_.customer(key), want);
  }
}

// A bill's paid figures are worked out from its payment rows. A pull of the bill while a payment
// waits in the outbox keeps what the till knows, a second payment is checked against what the
// payment rows say the bill owes, and once the payment is pushed the cloud's bill takes the
// worked-out figures, so a pull brings them back unchanged.
TEST_F(TwoTills, ABillPulledBeforeItsPaymentIsPushedKeepsWhatThePaymentsSay) {
  put_bill_of_100();
  clock_.advance(5min);
  ASSERT_TRUE(a_.sync(true).has_value());

  ASSERT_EQ(a_.pay("bill", "bill-1", 40), std::nullopt);
  // The payment's push is turned away; the round goes on to pull the whole business.
  cloud_.fail_next("/rest/v1/cloud_supplier_bill_payments", 503, R"({"message":"busy"})");
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync(true).has_value());
  EXPECT_EQ(a_.row("cloud_supplier_bills", "bill-1").value_or(Json::object()).value("amount_paid", Json()), 40);
  EXPECT_EQ(a_.pay("bill", "bill-1", 100), "The bill owes 60.00.");
  {
    auto g = lock_db(*a_.store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM jobs WHERE kind = 'post_bill_payment'").value_or(-1), 1);
  }

  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(a_.sync(true).has_value());
    ASSERT_TRUE(b_.sync(true).has_value());
  }
  const auto in_cloud = cloud_row("cloud_supplier_bills", "bill-1").value_or(Json::object());
  EXPECT_EQ(in_cloud.value("amount_paid", Json()), 40);
  EXPECT_EQ(in_cloud.value("payment_status", Json()), "partial");
  for (Till* till : {&a_, &b_}) {
    const auto bill = till->row("cloud_supplier_bills", "bill-1").value_or(Json::object());
    EXPECT_EQ(bill.value("amount_paid", Json()), 40);
    EXPECT_EQ(bill.value("balance_due", Json()), 60);
    EXPECT_EQ(bill.value("payment_status", Json()), "partial");
  }
  EXPECT_EQ(b_.pay("bill", "bill-1", 70), "The bill owes 60.00.");
}

// A payment taken back on one till: while its removal waits for the push, a pull of the bill keeps
// the figures without it; once it is pushed, the other till's pull drops the payment row the cloud
// no longer has, and every copy of the bill ends unpaid (no till goes on counting it and sending
// the figures back).
TEST_F(TwoTills, ABillPaymentTakenBackOnOneTillIsTakenOutEverywhere) {
  put_bill_of_100();
  pull_whole_business();
  ASSERT_EQ(a_.pay("bill", "bill-1", 40), std::nullopt);
  pull_whole_business();
  pull_whole_business();
  ASSERT_EQ(cloud_row("cloud_supplier_bills", "bill-1").value_or(Json::object()).value("amount_paid", Json()), 40);
  ASSERT_EQ(b_.row("cloud_supplier_bills", "bill-1").value_or(Json::object()).value("amount_paid", Json()), 40);

  const auto payments = cloud_.rows("cloud_supplier_bill_payments");
  ASSERT_EQ(payments.size(), 1u);
  {
    auto g = lock_db(*b_.store);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    const auto ctx = make_change_context(b_.user, std::string(kTwoTillsBiz));
    ASSERT_TRUE(undo_bill_payment_row(*tx, ctx, payments[0].value("id", "")).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  cloud_.fail_next("/rest/v1/cloud_supplier_bill_payments", 503, R"({"message":"busy"})");
  clock_.advance(5min);
  ASSERT_TRUE(b_.sync(true).has_value());
  EXPECT_EQ(b_.row("cloud_supplier_bills", "bill-1").value_or(Json::object()).value("amount_paid", Json()), 0);

  for (int round = 0; round < 3; ++round) pull_whole_business();
  EXPECT_TRUE(cloud_.rows("cloud_supplier_bill_payments").empty());
  EXPECT_EQ(cloud_row("cloud_supplier_bills", "bill-1").value_or(Json::object()).value("amount_paid", Json()), 0);
  for (Till* till : {&a_, &b_}) {
    const auto bill = till->row("cloud_supplier_bills", "bill-1").value_or(Json::object());
    EXPECT_EQ(bill.value("amount_paid", Json()), 0);
    EXPECT_EQ(bill.value("payment_status", Json()), "unpaid");
  }
  // Both tills agree, so the last rounds sent no figures back and forth.
  cloud_.clear_requests();
  pull_whole_business();
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_supplier_bills", "PATCH").empty());
}

// Two tills take payments on one invoice before either pushes. Each sends the figures it worked
// out, so the cloud's invoice holds the last one's alone; the till that pulls both payment rows
// works the figures out again and sends them, and both tills and the cloud end on what the payment
// rows add up to.
TEST_F(TwoTills, TwoTillsPayingOneInvoiceEndOnWhatBothPaymentsAddUpTo) {
  const std::string stamp = "2024-05-01T10:04:00.000000+00:00";
  cloud_.put_rows("cloud_invoices",
                  {Json{{"id", "inv-1"}, {"business_id", kTwoTillsBiz}, {"invoice_number", "INV-0001"},
                        {"type", "invoice"}, {"status", "sent"}, {"currency", "MVR"}, {"exchange_rate", 1},
                        {"total", 100}, {"amount_paid", 0}, {"balance_due", 100}, {"payment_status", "unpaid"},
                        {"payments", Json::array()}, {"updated_at", stamp}}});
  clock_.advance(5min);
  ASSERT_TRUE(a_.sync(true).has_value());
  ASSERT_TRUE(b_.sync(true).has_value());

  const std::string online = a_.client->base_url;
  a_.client->base_url = FakeCloud::closed_port_url();
  b_.client->base_url = FakeCloud::closed_port_url();
  ASSERT_EQ(a_.pay("invoice", "inv-1", 30), std::nullopt);
  ASSERT_EQ(b_.pay("invoice", "inv-1", 50), std::nullopt);
  a_.client->base_url = online;
  b_.client->base_url = online;
  take_turns();
  pull_whole_business();
  pull_whole_business();

  ASSERT_EQ(cloud_.rows("cloud_invoice_payments").size(), 2u);
  const auto in_cloud = cloud_row("cloud_invoices", "inv-1").value_or(Json::object());
  EXPECT_EQ(in_cloud.value("amount_paid", Json()), 80);
  EXPECT_EQ(in_cloud.value("balance_due", Json()), 20);
  EXPECT_EQ(in_cloud.value("payment_status", Json()), "partial");
  for (Till* till : {&a_, &b_}) {
    const auto invoice = till->row("cloud_invoices", "inv-1").value_or(Json::object());
    EXPECT_EQ(invoice.value("amount_paid", Json()), 80);
    EXPECT_EQ(invoice.value("balance_due", Json()), 20);
  }
  EXPECT_EQ(a_.pay("invoice", "inv-1", 30), "That is more than the balance. The most it can take is MVR 20.00.");
}

// Three 100 g packs of loose tea are 0.3 of a kilo, though 3 x 0.1 adds up to 0.30000000000000004.
// The cloud moves its stock and batch by what the movement says, so the movement carries the figure
// as the till snaps its own: the cloud ends at 0, and no residue comes back with the next pull.
TEST_F(TwoTills, AMovementOfDecimalPacksLeavesNoResidueInTheCloudOrTheTill) {
  const std::string nine = "2024-05-01T10:04:00.000000+00:00";
  std::vector<Json> products = cloud_.rows("cloud_products");
  products.push_back(Json{{"id", "p2"}, {"business_id", kTwoTillsBiz}, {"name", "Loose tea"}, {"price", 50},
                          {"stock", 0.3}, {"track_stock", true}, {"updated_at", nine}});
  cloud_.put_rows("cloud_products", products);
  std::vector<Json> batches = cloud_.rows("cloud_product_inventory");
  batches.push_back(Json{{"id", "batch-p2"}, {"business_id", kTwoTillsBiz}, {"product_id", "p2"}, {"quantity", 0.3},
                         {"status", "active"}, {"created_at", nine}, {"updated_at", nine}});
  cloud_.put_rows("cloud_product_inventory", batches);
  clock_.advance(5min);
  ASSERT_TRUE(a_.sync(true).has_value());

  Line packs;
  packs.line_id = "l1";
  packs.product_id = "p2";
  packs.name = "Loose tea";
  packs.quantity = 3;
  packs.unit_price = 5;
  packs.track_stock = true;
  packs.unit = SaleUnit{"100 g", 0.1, 5};
  a_.sell_line(packs, "S-G1");
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  pull_whole_business();

  const auto movements = cloud_.rows("cloud_stock_adjustments");
  ASSERT_EQ(movements.size(), 1u);
  EXPECT_EQ(movements[0].value("quantity_change", Json()), -0.3);
  EXPECT_EQ(movements[0]["batch_changes"][0].value("quantity_change", Json()), -0.3);
  EXPECT_EQ(cloud_row("cloud_products", "p2").value_or(Json::object()).value("stock", Json()), 0.0);
  EXPECT_EQ(cloud_row("cloud_product_inventory", "batch-p2").value_or(Json::object()).value("quantity", Json()), 0.0);
  for (Till* till : {&a_, &b_}) {
    EXPECT_EQ(till->row("cloud_products", "p2").value_or(Json::object()).value("stock", Json()), 0.0);
    EXPECT_EQ(till->row("cloud_product_inventory", "batch-p2").value_or(Json::object()).value("quantity", Json()), 0.0);
  }
}

// Two tills that were never given a code of their own both number as "T1". Each goes on past every
// number of its code that a pull shows it, so neither hands out a number the other's documents
// already carry, and each is told once that another till uses its code; a till given a code of its
// own has nothing more to be told.
TEST_F(TwoTills, TwoTillsOfOneCodeNumberPastEachOtherAndAreToldOnce) {
  const std::string online = a_.client->base_url;
  a_.client->base_url = FakeCloud::closed_port_url();
  b_.client->base_url = FakeCloud::closed_port_url();
  EXPECT_EQ(a_.next_number("P"), "P-T1-0001");
  a_.sell(1, "P-T1-0001");
  EXPECT_EQ(a_.next_number("P"), "P-T1-0002");
  a_.sell(1, "P-T1-0002");
  EXPECT_EQ(b_.next_number("P"), "P-T1-0001");
  b_.sell(1, "P-T1-0001");
  a_.client->base_url = online;
  b_.client->base_url = online;

  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(a_.notice(), std::nullopt);  // the cloud held nothing of B's yet
  clock_.advance(1min);
  ASSERT_TRUE(b_.sync().has_value());
  const std::string told = "Another till of this business uses the till code T1. Give this till its own code in Settings.";
  EXPECT_EQ(b_.notice(), told);
  EXPECT_EQ(b_.next_number("P"), "P-T1-0003");  // past A's P-T1-0002
  // A's pull brings B's P-T1-0001, a second row with a number A gave.
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync().has_value());
  EXPECT_EQ(a_.notice(), told);

  b_.set_till("T2");
  EXPECT_EQ(b_.notice(), std::nullopt);
  EXPECT_EQ(b_.next_number("P"), "P-T2-0001");
}

// A register of another id named for this till's code ("Till T1", as a till names the register it
// makes) tells the same: another device uses the code. The till's own register tells nothing.
TEST_F(TwoTills, ARegisterOfAnotherTillNamedForThisCodeIsTold) {
  cloud_.put_rows("cloud_registers", {Json{{"id", "reg-other"}, {"business_id", kTwoTillsBiz}, {"name", "Till t1"},
                                           {"is_active", true}, {"updated_at", "2024-05-01T09:00:00.000000+00:00"}}});
  a_.set_till("T1", "reg-other");
  b_.set_till("");
  clock_.advance(5min);
  ASSERT_TRUE(a_.sync(true).has_value());
  ASSERT_TRUE(b_.sync(true).has_value());
  EXPECT_EQ(a_.notice(), std::nullopt);
  EXPECT_EQ(b_.notice(),
            "Another till of this business uses the till code T1. Give this till its own code in Settings.");
}

INSTANTIATE_TEST_SUITE_P(Tenders, TwoTillsOneCustomer,
                         ::testing::Values(CustomerSaleCase{"credit", 60, 60}, CustomerSaleCase{"wallet", 10, 10},
                                           CustomerSaleCase{"cash", 10, 60}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace pos
