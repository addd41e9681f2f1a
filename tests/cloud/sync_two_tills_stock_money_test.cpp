// Two tills of one shop on one cloud, each moving stock or money on a row the other holds between
// syncs, either till pushing first: a batch emptied on one till while the other gives an order's
// stock back to it, a landed cost edited on both, a register session closed on both (a till set
// up from a copy of the other's folder), a receipt's sums worked out on a till whose own change of
// the order is refused, and the rows a till once completed with a second write after their
// insert (a delivery sale's link, a receipt's movement) met by the other till in between. Each is
// checked on the cloud and both tills: nothing lost or counted twice, a refused change said in
// its sentence.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/receiving.hpp"
#include "core/stock/transfers.hpp"
#include "core/store/meta.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/registers.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_actions.hpp"
#include "core/webshop/order_edit.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kMoneyBiz = "biz-1";
constexpr const char* kMoneyNine = "2024-05-01T09:00:00.000000+00:00";
using MoneyStep = std::function<StoreResult<void>(Tx&)>;

template <class T>
StoreResult<void> money_done(const StoreResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The stock a product's batches hold as the shop counts it: the open batches, and any batch drawn
// below nothing (core/stock/reconciliation.cpp).
double counted_in_batches(const std::vector<Json>& batches) {
  double sum = 0;
  for (const auto& b : batches) {
    const double q = json_f64(b, "quantity").value_or(0);
    if (json_str(b, "status") == std::optional<std::string_view>("active") || q < 0) sum += q;
  }
  return sum;
}

class TwoTillsStockAndMoney : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_inventory_locations", "cloud_suppliers", "cloud_purchase_orders", "po_landed_costs",
                   "cloud_webshop_orders", "cloud_inventory_reservations", "cloud_delivery_orders",
                   "cloud_delivery_updates", "cloud_transactions", "cloud_customers", "cloud_customer_balance_changes",
                   "cloud_registers", "cloud_register_sessions"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kMoneyBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kMoneyNine}}});
    // Ten teas came in on one batch; the web-shop order W-1 holds five of them, so five are free.
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kMoneyBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 5}, {"track_stock", true}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_inventory_locations",
                    {Json{{"id", "shop"}, {"business_id", kMoneyBiz}, {"name", "Shop"}, {"is_default", true},
                          {"is_active", true}, {"updated_at", kMoneyNine}},
                     Json{{"id", "store"}, {"business_id", kMoneyBiz}, {"name", "Back store"}, {"is_default", false},
                          {"is_active", true}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_product_inventory",
                    {Json{{"id", "batch-1"}, {"business_id", kMoneyBiz}, {"product_id", "p1"}, {"quantity", 5},
                          {"location_id", "shop"}, {"status", "active"}, {"created_at", kMoneyNine},
                          {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_webshop_orders",
                    {Json{{"id", "web-1"}, {"business_id", kMoneyBiz}, {"order_number", "W-1"},
                          {"status", "processing"}, {"payment_status", "pending"}, {"inventory_status", "reserved"},
                          {"items", Json::array({{{"product_id", "p1"}, {"name", "Tea"}, {"quantity", 5},
                                                  {"price", 10}, {"total", 50}}})},
                          {"total", 50}, {"created_at", kMoneyNine}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_inventory_reservations",
                    {Json{{"id", "res-1"}, {"business_id", kMoneyBiz}, {"order_id", "web-1"}, {"product_id", "p1"},
                          {"inventory_item_id", "batch-1"}, {"quantity", 5}, {"status", "reserved"},
                          {"reserved_at", kMoneyNine}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kMoneyBiz}, {"name", "Tea estate"},
                                             {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-1"}, {"business_id", kMoneyBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-1"},
                          {"status", "sent"}, {"currency_code", "MVR"},
                          {"items", Json::array({{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"},
                                                  {"orderedQuantity", 1000}, {"receivedQuantity", 0},
                                                  {"unitQuantity", 1}, {"costPerUnit", 4}, {"total", 4000}}})},
                          {"subtotal", 4000}, {"total", 4000}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("po_landed_costs",
                    {Json{{"id", "lc-1"}, {"purchase_order_id", "po-1"}, {"cost_category_id", "freight"},
                          {"description", "Freight"}, {"amount", 100}, {"allocatable", true},
                          {"payment_status", "unpaid"}, {"amount_status", "actual"}, {"updated_at", kMoneyNine}}});
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kMoneyBiz}, {"name", "Aminath"},
                                             {"credit_allowed", true}, {"credit_limit", 1000},
                                             {"outstanding_balance", 0}, {"wallet_balance", 0},
                                             {"loyalty_points", 0}, {"updated_at", kMoneyNine}}});
    a_.start(cloud_, "a@example.com", kMoneyBiz);
    b_.start(cloud_, "b@example.com", kMoneyBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }
  // The row on the cloud and on each till, named for the failure's trace.
  std::vector<std::pair<std::string, Json>> everywhere(const std::string& table, const std::string& id) {
    return test::row_everywhere(cloud_, a_, b_, table, id);
  }
  std::vector<std::pair<std::string, std::vector<Json>>> all_rows(const std::string& table) {
    return test::rows_everywhere(cloud_, a_, b_, table);
  }
  TillKit& till(char which) { return which == 'a' ? a_ : b_; }
  TillKit& other(char which) { return which == 'a' ? b_ : a_; }
  void sync_rounds(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      clock_.advance(5min);
      ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
      ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    }
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

// One till empties the batch W-1 holds five of; the other, not having seen that, gives W-1's stock
// back to it (cancelling W-1, or lowering it to one tea). The cloud moves the batch by both
// movements; marked emptied from the first till's copy, it would be closed holding what was given
// back, counted in no batch while the product's stock counts it.
struct EmptiedCase {
  const char* name;
  std::function<MoneyStep(const std::string&)> empty_it;
  double stock_left;  // the product's stock once emptied, before anything is given back
  double in_store;
};

const EmptiedCase kEmptiedCases[] = {
    {"AnAdjustmentTakesItAll",
     [](const std::string& user) -> MoneyStep {
       return [=](Tx& tx) {
         ManualAdjustment a;
         a.business_id = kMoneyBiz;
         a.product_id = "p1";
         a.quantity_change = -5;
         a.reason = "Damaged";
         a.by_user_id = user;
         return money_done(adjust_stock_row(tx, a));
       };
     },
     0, 0},
    {"ATransferMovesItAll",
     [](const std::string& user) -> MoneyStep {
       return [=](Tx& tx) {
         Transfer t;
         t.business_id = kMoneyBiz;
         t.from_location_id = "shop";
         t.to_location_id = "store";
         t.lines = {TransferLine{"p1", 5}};
         t.by_user_id = user;
         return money_done(transfer_stock_row(tx, t));
       };
     },
     5, 5},
};

struct GivenBackCase {
  const char* name;
  std::function<MoneyStep(const std::string&)> give_back;
  double given_back;
  // The reservation as it ends: released whole (its quantity kept as it held), or holding the rest.
  const char* reservation_status;
  double reservation_quantity;
};

const GivenBackCase kGivenBackCases[] = {
    {"OrderCancelled",
     [](const std::string& user) -> MoneyStep {
       return [=](Tx& tx) {
         OrderAction action;
         action.order_id = "web-1";
         action.action = "cancel";
         action.by_user_id = user;
         return money_done(apply_order_action(tx, kMoneyBiz, action));
       };
     },
     5, "released", 5},
    {"OrderLowered",
     [](const std::string& user) -> MoneyStep {
       return [=](Tx& tx) {
         ItemsEdit edit;
         edit.order_id = "web-1";
         edit.lines = {EditLine{"p1", 1}};
         edit.by_user_id = user;
         return money_done(edit_webshop_order_items(tx, kMoneyBiz, edit));
       };
     },
     4, "reserved", 1},
};

class TwoTillsBatchGivenBack : public TwoTillsStockAndMoney,
                               public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t, char>> {};

TEST_P(TwoTillsBatchGivenBack, TheStockGivenBackStaysInItsBatch) {
  const auto& c = kEmptiedCases[std::get<0>(GetParam())];
  const auto& back = kGivenBackCases[std::get<1>(GetParam())];
  const char first = std::get<2>(GetParam());
  test::step_on_both_then_sync(clock_, a_, b_, c.empty_it(a_.user), back.give_back(b_.user), first, 3);
  if (HasFatalFailure()) return;
  const double stock = c.stock_left + back.given_back;
  for (const auto& [who, batch] : everywhere("cloud_product_inventory", "batch-1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(batch, "quantity").value_or(-1), back.given_back);
    EXPECT_EQ(json_str(batch, "status").value_or(""), "active");
  }
  for (const auto& [who, product] : everywhere("cloud_products", "p1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(product, "stock").value_or(-1), stock);
  }
  for (const auto& [who, batches] : all_rows("cloud_product_inventory")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(counted_in_batches(batches), stock);
    double in_store = 0;
    for (const auto& b : batches) {
      if (json_str(b, "location_id") == std::optional<std::string_view>("store")) in_store += json_f64(b, "quantity").value_or(0);
    }
    EXPECT_EQ(in_store, c.in_store);
  }
  for (const auto& [who, reservation] : everywhere("cloud_inventory_reservations", "res-1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_str(reservation, "status").value_or(""), back.reservation_status);
    EXPECT_EQ(json_f64(reservation, "quantity").value_or(-1), back.reservation_quantity);
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsBatchGivenBack,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kEmptiedCases)),
                                            ::testing::Range<std::size_t>(0, std::size(kGivenBackCases)),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(kEmptiedCases[std::get<0>(info.param)].name) + "_" +
                                  kGivenBackCases[std::get<1>(info.param)].name + "_" +
                                  std::string(1, std::get<2>(info.param)) + "First";
                         });

// Two tills, or one till's change and the other's, on one row of money, either pushing first:
// the first to reach the cloud stands everywhere, the second is undone on its till with its
// sentence.
struct ClashCase {
  const char* name;
  std::string table, id, field;
  // The change each till makes (A's, then B's) and the value it leaves in `field`.
  std::function<MoneyStep(TwoTillsStockAndMoney&, char)> change;
  double a_value, b_value;
  std::string_view refusal;
  // Made before the two changes, both tills synced after it.
  std::function<void(TwoTillsStockAndMoney&)> before = [](TwoTillsStockAndMoney&) {};
};

class TwoTillsOneRowOfMoney : public TwoTillsStockAndMoney,
                              public ::testing::WithParamInterface<std::tuple<std::size_t, char>> {
 public:
  static const std::vector<ClashCase>& cases();
  TillKit& kit(char which) { return till(which); }
  FakeCloud& cloud() { return cloud_; }
  ManualClock& clock() { return clock_; }
};

const std::vector<ClashCase>& TwoTillsOneRowOfMoney::cases() {
  static const std::vector<ClashCase> all = {
      // The freight on PO-1 corrected to 150 on A and to 120 on B.
      {"ALandedCostEditedOnBoth", "po_landed_costs", "lc-1", "amount",
       [](TwoTillsStockAndMoney& f, char which) -> MoneyStep {
         auto& self = static_cast<TwoTillsOneRowOfMoney&>(f);
         const std::string user = self.kit(which).user;
         return [=](Tx& tx) {
           LandedCostInput in;
           in.id = "lc-1";
           in.po_id = "po-1";
           in.cost_category_id = "freight";
           in.description = "Freight";
           in.amount = which == 'a' ? 150 : 120;
           in.user_id = user;
           return money_done(save_landed_cost_row(tx, kMoneyBiz, in));
         };
       },
       150, 120, kLandedCostChangedElsewhere},
      // A session opened on A, whose folder B was set up from: both hold it as their own, and each
      // closes it with its own count of the drawer.
      {"ASessionClosedOnBoth", "cloud_register_sessions", "", "closing_cash",
       [](TwoTillsStockAndMoney&, char which) -> MoneyStep {
         return [=](Tx& tx) {
           CloseInput in;
           in.business_id = kMoneyBiz;
           in.closing_cash = which == 'a' ? 500 : 480;
           return money_done(close_register_session(tx, in));
         };
       },
       500, 480, kSessionClosedElsewhere,
       [](TwoTillsStockAndMoney& f) {
         auto& self = static_cast<TwoTillsOneRowOfMoney&>(f);
         std::string session;
         ASSERT_EQ(self.kit('a').act([&](Tx& tx) -> StoreResult<void> {
           OpenInput in;
           in.business_id = kMoneyBiz;
           in.opening_cash = 400;
           auto opened = open_register_session(tx, in);
           if (!opened) return std::unexpected(opened.error());
           session = json_str(*opened, "id").value_or("");
           return {};
         }),
                   std::nullopt);
         self.clock().advance(1min);
         ASSERT_TRUE(run_sync_cycle(*self.kit('a').engine, true).has_value());
         ASSERT_TRUE(run_sync_cycle(*self.kit('b').engine, true).has_value());
         ASSERT_EQ(self.kit('b').act([&](Tx& tx) { return meta_set(tx, register_session_key(kMoneyBiz), session); }),
                   std::nullopt);
       }},
  };
  return all;
}

TEST_P(TwoTillsOneRowOfMoney, TheFirstStandsAndTheSecondIsUndoneWithItsSentence) {
  const auto& c = cases()[std::get<0>(GetParam())];
  const char first = std::get<1>(GetParam());
  c.before(*this);
  if (HasFatalFailure()) return;
  test::step_on_both_then_sync(clock_, a_, b_, c.change(*this, 'a'), c.change(*this, 'b'), first, 3);
  if (HasFatalFailure()) return;
  std::string id = c.id;
  if (id.empty()) {
    const auto rows = cloud_.rows(c.table);
    ASSERT_EQ(rows.size(), 1u);
    id = rows[0].value("id", "");
  }
  const double stands = first == 'a' ? c.a_value : c.b_value;
  for (const auto& [who, row] : everywhere(c.table, id)) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(row, c.field).value_or(-1), stands);
  }
  EXPECT_EQ(other(first).attention(), std::vector<std::string>{std::string(c.refusal)});
  EXPECT_TRUE(till(first).attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsOneRowOfMoney,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 2), ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(TwoTillsOneRowOfMoney::cases()[std::get<0>(info.param)].name) + "_" +
                                  std::string(1, std::get<1>(info.param)) + "First";
                         });

// A receives 10 of PO-1 at 4 and syncs; B checks the supplier's invoice at 5 against the order it
// still holds unreceived, and its push fails on reading the order, so its pull comes first: it
// brings A's batch and movement, and B works the receipt into its own copy of the order, on top of
// its waiting invoice. The invoice is refused on the order A received on, and so is the receipt
// sums' write made on it: the order keeps its price of 4 everywhere, received 10.
TEST_F(TwoTillsStockAndMoney, ReceiptSumsMadeOnARefusedChangeGoWithIt) {
  clock_.advance(1min);
  ASSERT_EQ(a_.act([&](Tx& tx) {
    ReceiveInput in;
    in.po_id = "po-1";
    in.lines = {OrderReceiveLine{"line-1", 10, std::nullopt, std::nullopt}};
    in.location_id = "shop";
    in.received_date = "2024-05-01";
    in.user_id = a_.user;
    return money_done(receive_po_goods(tx, kMoneyBiz, in));
  }),
            std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  clock_.advance(1min);
  ASSERT_EQ(b_.act([&](Tx& tx) {
    InvoicedLine line;
    line.id = "line-1";
    line.product_id = "p1";
    line.name = "Tea";
    line.ordered_quantity = 1000;
    line.cost_per_unit = 5;
    return money_done(apply_invoice_to_po(tx, make_change_context(b_.user, std::string(kMoneyBiz)), kMoneyBiz, "po-1",
                                          {line}, {"SUP-INV-7"}));
  }),
            std::nullopt);
  cloud_.fail_next_of("GET", "/rest/v1/cloud_purchase_orders", 503, "{}");
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  sync_rounds(3);
  if (HasFatalFailure()) return;
  for (const auto& [who, order] : everywhere("cloud_purchase_orders", "po-1")) {
    SCOPED_TRACE(who);
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "costPerUnit").value_or(-1), 4);
    EXPECT_EQ(json_f64(items[0], "receivedQuantity").value_or(-1), 10);
    EXPECT_EQ(json_f64(order, "total").value_or(-1), 4000);
  }
  EXPECT_EQ(b_.attention(), std::vector<std::string>{std::string(kSupplierInvoiceElsewhere)});
  EXPECT_TRUE(a_.attention().empty());
}

// A row a till once wrote again right after inserting it (a delivery sale's link to its delivery,
// a receipt's movement naming its batch and location), the second write's send failing once: the
// other till meets the row in between.
class TwoTillsRowWrittenWhole : public TwoTillsStockAndMoney {};

// A sells Aminath 100 of tea on her account, sent for delivery; B takes her 100 on the sale before
// A's next push. The sale's link to its delivery, sent by A after B pulled the sale, would move its
// version and refuse B's payment as made on a sale paid or voided elsewhere.
TEST_F(TwoTillsRowWrittenWhole, ADeliverySaleNamesItsDeliveryFromTheStart) {
  clock_.advance(1min);
  ASSERT_EQ(a_.act([&](Tx& tx) -> StoreResult<void> {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.quantity = 10;
    tea.unit_price = 10;
    tea.track_stock = false;
    Tender credit;
    credit.id = "credit";
    credit.kind = "credit";
    credit.label = "On account";
    credit.amount = 100;
    SaleInput sale;
    sale.business_id = kMoneyBiz;
    sale.lines = {tea};
    sale.tenders = {credit};
    sale.cashier_id = a_.user;
    sale.transaction_number = "T-A-1";
    sale.customer_id = "c1";
    sale.fulfillment_type = "delivery";
    return money_done(record_sale(tx, sale, [](Connection&) -> StoreResult<std::string> { return std::string("T-A-1"); }));
  }),
            std::nullopt);
  cloud_.fail_next_of("PATCH", "/rest/v1/cloud_transactions", 503, "{}");
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  // Written whole, the sale sent no second write for the fault to meet.
  cloud_.clear_faults();
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  const auto sales = b_.rows("cloud_transactions");
  ASSERT_EQ(sales.size(), 1u);
  const std::string sale_id = sales[0].value("id", "");
  ASSERT_EQ(b_.act([&](Tx& tx) {
    SalePayment p;
    p.transaction_id = sale_id;
    p.amount = 100;
    p.method = "cash";
    p.by_user_id = b_.user;
    return money_done(record_sale_payment(tx, kMoneyBiz, p));
  }),
            std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  sync_rounds(2);
  if (HasFatalFailure()) return;
  const auto deliveries = cloud_.rows("cloud_delivery_orders");
  ASSERT_EQ(deliveries.size(), 1u);
  for (const auto& [who, sale] : everywhere("cloud_transactions", sale_id)) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(sale, "balance_due").value_or(-1), 0);
    EXPECT_EQ(json_str(sale, "delivery_order_id").value_or(""), deliveries[0].value("id", ""));
  }
  for (const auto& [who, customer] : everywhere("cloud_customers", "c1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(customer, "outstanding_balance").value_or(-1), 0);
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

// A takes 20 teas into the back store. B's pull right after A's push brings the movement: it names
// its batch and where it went, as every copy of it does after, never a receipt into nowhere.
TEST_F(TwoTillsRowWrittenWhole, AReceiptsMovementNamesItsBatchAndPlaceFromTheStart) {
  clock_.advance(1min);
  ASSERT_EQ(a_.act([&](Tx& tx) {
    Receipt r;
    r.business_id = kMoneyBiz;
    r.lines = {ReceiveLine{"p1", 20, 4.0, std::nullopt, std::nullopt}};
    r.location_id = "store";
    r.by_user_id = a_.user;
    return money_done(receive_stock_row(tx, r));
  }),
            std::nullopt);
  cloud_.fail_next_of("PATCH", "/rest/v1/cloud_stock_adjustments", 503, "{}");
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  cloud_.clear_faults();
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  std::string batch_id;
  for (const auto& b : cloud_.rows("cloud_product_inventory")) {
    if (json_str(b, "location_id") == std::optional<std::string_view>("store")) batch_id = b.value("id", "");
  }
  ASSERT_FALSE(batch_id.empty());
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& [who, movements] : all_rows("cloud_stock_adjustments")) {
      SCOPED_TRACE(who);
      ASSERT_EQ(movements.size(), 1u);
      EXPECT_EQ(json_str(movements[0], "inventory_item_id").value_or(""), batch_id);
      EXPECT_EQ(json_str(movements[0], "to_location_id").value_or(""), "store");
      EXPECT_EQ(json_f64(movements[0], "quantity_change").value_or(-1), 20);
    }
  };
  check("B's first pull");
  sync_rounds(2);
  check("after both synced");
  for (const auto& [who, product] : everywhere("cloud_products", "p1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(product, "stock").value_or(-1), 25);
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

}  // namespace
}  // namespace pos
