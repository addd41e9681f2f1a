// Two tills of one business on one cloud change the same web-shop order and the same delivery
// between syncs. An order's edit or cancel goes to the cloud only while the cloud's order is the
// one it was made on, so the stock its edits moved and its cancel gave back always equals what its
// lines hold; a delivery's cash is recorded once, the second collection kept in needs attention,
// and a change whose answer was lost is known as this till's own when the row read right after it
// holds what it sent, and whatever the other till did to the row since when the row could be read
// only on a later push. The same edit or cancel made on both tills is still two changes: the second to
// reach the cloud is refused and undone, its stock never moved twice.
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/row_read.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_actions.hpp"
#include "core/webshop/order_edit.hpp"
#include "core/webshop/order_reservations.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/cloud/two_tills_kit.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kShopBiz = "biz-1";
constexpr const char* kNine = "2024-05-01T09:00:00.000000+00:00";

// One till: its data folder, store and sync engine.
struct ShopTill : test::TillKit {
  void start(FakeCloud& cloud, const std::string& email) { TillKit::start(cloud, email, kShopBiz); }
  // The order's Cake line set to `quantity`, as the edit command commits it; the refusal if any.
  std::optional<std::string> edit(double quantity) {
    ItemsEdit edit;
    edit.order_id = "o1";
    edit.lines = {EditLine{"cake", quantity}};
    edit.by_user_id = user;
    return commit([&](Tx& tx) { return edit_webshop_order_items(tx, kShopBiz, edit); });
  }
  // A step from the order's page: "cancel", "delivered" ...
  std::optional<std::string> order_step(const char* step) {
    OrderAction action;
    action.order_id = "o1";
    action.action = step;
    action.by_user_id = user;
    return commit([&](Tx& tx) { return apply_order_action(tx, kShopBiz, action); });
  }
  std::optional<std::string> cancel() { return order_step("cancel"); }
  // Delivered with `cash` collected (none: the delivery cancelled, clearing what it collected);
  // d1 is a delivery of no order, d2 the order's own.
  std::optional<std::string> deliver(std::optional<double> cash, const char* delivery = "d1") {
    DeliveryStatusChange change;
    change.business_id = kShopBiz;
    change.delivery_id = delivery;
    change.status = cash ? "delivered" : "cancelled";
    change.collected_amount = cash;
    change.by = user;
    return commit([&](Tx& tx) { return delivery_status_row(tx, change); });
  }
  // The order's own delivery d2 stepped to `status` short of handing it over ("shipped" ...).
  std::optional<std::string> step_delivery(const char* status) {
    DeliveryStatusChange change;
    change.business_id = kShopBiz;
    change.delivery_id = "d2";
    change.status = status;
    change.by = user;
    return commit([&](Tx& tx) { return delivery_status_row(tx, change); });
  }
  // The order marked delivered from its page, its open deliveries with it.
  std::optional<std::string> mark_order_delivered() {
    MarkDelivered input;
    input.business_id = kShopBiz;
    input.kind = "order";
    input.id = "o1";
    input.by = user;
    input.by_user_id = user;
    return commit([&](Tx& tx) -> StoreResult<Json> {
      auto r = mark_delivered_row(tx, input);
      if (!r) return std::unexpected(r.error());
      return Json(nullptr);
    });
  }
  template <class F>
  std::optional<std::string> commit(F work) {
    auto g = lock_db(*store);
    auto tx = Tx::begin(*g);
    EXPECT_TRUE(tx.has_value());
    if (auto r = work(*tx); !r) return r.error().text;
    EXPECT_TRUE(tx->commit().has_value());
    return std::nullopt;
  }
  Json row(const std::string& table, const std::string& id) {
    auto g = lock_db(*store);
    return get_row(*g, table, id).value().value_or(Json::object());
  }
  double held() {
    auto g = lock_db(*store);
    return order_holds_of(*g, kShopBiz, "o1", std::string_view("cake")).value_or(-1);
  }
  // The outcome of each customer notice of a delivery step, oldest first.
  std::vector<std::string> delivery_notices() {
    auto g = lock_db(*store);
    return g->query_texts("SELECT status FROM jobs WHERE kind = 'notify_delivery' ORDER BY id").value();
  }
  // The entries waiting in needs attention, their sentences.
  std::vector<std::string> attention() {
    auto g = lock_db(*store);
    std::vector<std::string> out;
    const auto rows = failed_outbox_rows(*g).value();
    for (const auto& r : rows) {
      out.push_back(r.error.value_or(""));
    }
    return out;
  }
};

// The quantity of Cake on an order document.
double cake_on(const Json& order) {
  double quantity = 0;
  for (const auto& line : order.value("items", Json::array())) {
    if (line.value("product_id", "") == "cake") quantity += json_f64(line, "quantity").value_or(0);
  }
  return quantity;
}

class TwoTillsOneOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_inventory_reservations",
                   "cloud_stock_adjustments", "cloud_webshop_orders", "cloud_delivery_orders", "cloud_delivery_updates"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kShopBiz}, {"name", "Cake shop"}, {"updated_at", kNine}}});
    // 1000 Cake, of which the order of 2 holds 2.
    cloud_.put_rows("cloud_products", {Json{{"id", "cake"}, {"business_id", kShopBiz}, {"name", "Cake"}, {"price", 10},
                                            {"stock", 998}, {"track_stock", true}, {"updated_at", kNine}}});
    cloud_.put_rows("cloud_product_inventory",
                    {Json{{"id", "batch-cake"}, {"business_id", kShopBiz}, {"product_id", "cake"}, {"quantity", 998},
                          {"status", "active"}, {"created_at", kNine}, {"updated_at", kNine}}});
    cloud_.put_rows("cloud_inventory_reservations",
                    {Json{{"id", "rv1"}, {"business_id", kShopBiz}, {"order_id", "o1"}, {"product_id", "cake"},
                          {"inventory_item_id", "batch-cake"}, {"quantity", 2}, {"status", "reserved"},
                          {"updated_at", kNine}}});
    cloud_.put_rows("cloud_webshop_orders",
                    {Json{{"id", "o1"}, {"business_id", kShopBiz}, {"order_number", "W-T1-0001"}, {"status", "confirmed"},
                          {"items", Json::array({{{"product_id", "cake"}, {"name", "Cake"}, {"unit_price", 10},
                                                  {"quantity", 2}, {"total", 20}}})},
                          {"subtotal", 20}, {"total", 20}, {"updated_at", kNine}}});
    cloud_.put_rows("cloud_delivery_orders", {Json{{"id", "d1"}, {"business_id", kShopBiz}, {"order_number", "DO-0001"},
                                                   {"status", "out_for_delivery"}, {"updated_at", kNine}}});
    register_sync_jobs();
    cloud_.on_function("retail-send-delivery-notification", [](const test::FakeRequest&) {
      return test::FakeReply{200, Json{{"sent", true}}};
    });
    a_.start(cloud_, "a@example.com");
    b_.start(cloud_, "b@example.com");
    clock_.advance(1h);
    ASSERT_TRUE(a_.sync_ok(true));
    ASSERT_TRUE(b_.sync_ok(true));
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // Runs the steps: "A5" A sets the line to 5 ("B3" likewise), "Ac"/"Bc" A/B cancel the order,
  // "Bm" B marks the order delivered and its deliveries, "BD" B steps the order alone to delivered,
  // "Bd50" B's driver delivers the order's own delivery with 50,
  // "b~a!" B's sync held once the cloud answered its read of the order while A syncs, B's send's
  // answer then lost ("b~a!-": and its read right after failing); "$50"/"&50" A/B deliver with cash ("&0": B marks it delivered, collecting nothing; "&x": B
  // cancels the delivery), "a"/"b" a sync of A/B, "a!" ("a?") A's sync whose answer to its order's
  // (delivery's) change is lost, and "a!-" ("a?-") one where the cloud cannot be read right after
  // either; "a~b" A's sync held once the cloud has answered its read of the order, while B syncs.
  // Then both take turns pulling the whole business.
  void run(const std::string& steps) {
    std::size_t at = 0;
    while (at < steps.size()) {
      const std::size_t end = steps.find(' ', at);
      const std::string step = steps.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? steps.size() : end + 1;
      SCOPED_TRACE(step);
      clock_.advance(1min);
      Till& till = (step[0] == 'A' || step[0] == 'a' || step[0] == '$') ? a_ : b_;
      if ((step[0] == 'A' || step[0] == 'B') && step.substr(1) == "c") {
        EXPECT_EQ(till.cancel(), std::nullopt);
      } else if ((step[0] == 'A' || step[0] == 'B') && step.substr(1) == "D") {
        EXPECT_EQ(till.order_step("delivered"), std::nullopt);
      } else if ((step[0] == 'A' || step[0] == 'B') && step.substr(1) == "s") {
        EXPECT_EQ(till.step_delivery("shipped"), std::nullopt);
      } else if ((step[0] == 'A' || step[0] == 'B') && step.substr(1) == "m") {
        EXPECT_EQ(till.mark_order_delivered(), std::nullopt);
      } else if ((step[0] == 'A' || step[0] == 'B') && step[1] == 'd') {
        EXPECT_EQ(till.deliver(std::stod(step.substr(2)), "d2"), std::nullopt);
      } else if (step[0] == 'A' || step[0] == 'B') {
        EXPECT_EQ(till.edit(std::stod(step.substr(1))), std::nullopt);
      } else if (step[0] == '$' || step[0] == '&') {
        EXPECT_EQ(till.deliver(step.substr(1) == "x" ? std::nullopt : std::optional(std::stod(step.substr(1)))),
                  std::nullopt);
      } else if (step == "b~a!" || step == "b~a!-") {
        // B's read of the order answered, A's sync lands meanwhile, and B's send then loses its
        // answer (the cloud took nothing: the order was no longer at the version B sent it on);
        // "b~a!-": B's read right after fails too, so the pull after it reads the order first.
        cloud_.hold_next("/rest/v1/cloud_webshop_orders", /*after_apply=*/true);
        std::thread held([&] { (void)b_.sync(); });
        const bool waits = cloud_.wait_for_held(std::chrono::seconds(10));
        EXPECT_TRUE(waits);
        if (waits) (void)a_.sync();
        cloud_.drop_after_apply("/rest/v1/cloud_webshop_orders", 1, "PATCH");
        if (step == "b~a!-") {
          cloud_.fail_next_of("GET", "/rest/v1/cloud_webshop_orders", 503, R"({"message":"try again later"})");
        }
        cloud_.let_held_go();
        held.join();
      } else if (step == "a~b") {
        cloud_.hold_next("/rest/v1/cloud_webshop_orders", /*after_apply=*/true);
        std::thread held([&] { (void)a_.sync(); });
        const bool waits = cloud_.wait_for_held(std::chrono::seconds(10));
        EXPECT_TRUE(waits);
        if (waits) (void)b_.sync();
        cloud_.let_held_go();
        held.join();
      } else {
        if (step.size() > 1) {
          const std::string table = step[1] == '!' ? "/rest/v1/cloud_webshop_orders" : "/rest/v1/cloud_delivery_orders";
          cloud_.drop_after_apply(table, 1, "PATCH");
          // The read before the change passes; the one after it fails.
          if (step.size() > 2) cloud_.fail_next_of("GET", table, 503, R"({"message":"try again later"})", 1);
        }
        (void)till.sync();
      }
    }
    for (int round = 0; round < 3; ++round) {
      clock_.advance(5min);
      ASSERT_TRUE(a_.sync_ok(true));
      ASSERT_TRUE(b_.sync_ok(true));
    }
  }

  std::optional<Json> cloud_row(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return std::nullopt;
  }
  double cloud_held() {
    double sum = 0;
    for (const auto& r : cloud_.rows("cloud_inventory_reservations")) {
      if (r.value("order_id", "") == "o1" && r.value("status", "reserved") == "reserved") {
        sum += json_f64(r, "quantity").value_or(0);
      }
    }
    return sum;
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  struct Till : ShopTill {
    CloudResult<void> sync(bool full = false) { return run_sync_cycle(*engine, full); }
    bool sync_ok(bool full) {
      auto r = sync(full);
      EXPECT_TRUE(r.has_value()) << (r ? "" : cloud_error_message(r.error()));
      return r.has_value();
    }
  };
  Till a_, b_;
};

struct OrderEditsCase {
  const char* name;
  const char* steps;
  double lines;  // Cake on the order once both tills have synced
  std::size_t refused_a, refused_b;
};

class TwoTillsEditOneOrder : public TwoTillsOneOrder, public ::testing::WithParamInterface<OrderEditsCase> {};

TEST_P(TwoTillsEditOneOrder, TheStockMovedEqualsWhatTheOrderHolds) {
  const auto& c = GetParam();
  run(c.steps);
  const Json order = cloud_row("cloud_webshop_orders", "o1").value_or(Json::object());
  EXPECT_EQ(cake_on(order), c.lines);
  EXPECT_EQ(cloud_held(), c.lines);
  EXPECT_EQ(json_f64(cloud_row("cloud_product_inventory", "batch-cake").value_or(Json::object()), "quantity"),
            1000 - c.lines);
  EXPECT_EQ(json_f64(cloud_row("cloud_products", "cake").value_or(Json::object()), "stock"), 1000 - c.lines);
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_EQ(cake_on(till->row("cloud_webshop_orders", "o1")), c.lines);
    EXPECT_EQ(till->held(), c.lines);
    EXPECT_EQ(json_f64(till->row("cloud_product_inventory", "batch-cake"), "quantity"), 1000 - c.lines);
    EXPECT_EQ(json_f64(till->row("cloud_products", "cake"), "stock"), 1000 - c.lines);
  }
  EXPECT_EQ(a_.attention(), std::vector<std::string>(c.refused_a, std::string(kOrderEditedElsewhere)));
  EXPECT_EQ(b_.attention(), std::vector<std::string>(c.refused_b, std::string(kOrderEditedElsewhere)));
}

INSTANTIATE_TEST_SUITE_P(
    PushesAndPulls, TwoTillsEditOneOrder,
    ::testing::Values(OrderEditsCase{"OneAfterTheOther", "A5 a b B3 b a", 3, 0, 0},
                      OrderEditsCase{"BothBeforeEitherSyncsAFirst", "A5 B3 a b", 5, 0, 1},
                      OrderEditsCase{"BothBeforeEitherSyncsBFirst", "A5 B3 b a", 3, 1, 0},
                      OrderEditsCase{"LoweredHereRaisedThere", "A1 B6 a b", 1, 0, 1},
                      OrderEditsCase{"RemovedHereRaisedThereFirst", "A0 B3 b a", 3, 1, 0},
                      OrderEditsCase{"TwoEditsInARowThenTheOther", "A5 A4 a b B2 b a", 2, 0, 0},
                      OrderEditsCase{"TwoEditsInARowBeatenByTheOther", "A5 A4 B1 b a", 1, 2, 0},
                      OrderEditsCase{"AnAnswerLostAndSentAgain", "A5 a! a b B3 b a", 3, 0, 0},
                      // The same edit on both: the one that lands second is still the other's.
                      OrderEditsCase{"BothRaiseTheSameBeforeEitherSyncs", "A5 B5 a b", 5, 0, 1},
                      OrderEditsCase{"BothRaiseTheSameTheFirstAnswerLost", "A5 B5 a! b a", 5, 0, 1},
                      OrderEditsCase{"BothRaiseTheSameTheFirstAnswerLostUnread", "A5 B5 a!- b a", 5, 0, 1},
                      // A's first edit landed unheard and B changed it on top: A's second edit,
                      // made on the first, is not sent over B's.
                      OrderEditsCase{"AnAnswerLostUnreadThenChangedThere", "A5 A4 a!- b B3 b a", 3, 1, 0},
                      // A lowers the order while B raises it; A's edit lands between B's read and
                      // B's send, whose answer is lost: B's edit is refused, not taken for B's own.
                      OrderEditsCase{"LandedBetweenTheOthersReadAndItsLostSend", "A1 B5 b~a!", 1, 0, 1},
                      // The same, B's read right after its send failing too: the pull after it read
                      // A's order, and B's edit is refused on that read, not taken for B's own on
                      // the next push (it would hold 5 on the stock of an order of 1).
                      OrderEditsCase{"LandedBetweenTheOthersReadAndItsLostSendUnread", "A1 B5 b~a!- b", 1, 0, 1},
                      OrderEditsCase{"FifteenEditsBetweenTwoTills",
                                     "A3 a B4 b A5 B6 a b A7 a b B8 B9 b A1 a b A2 B3 B4 a b A6 a B7 b B8 b A9 a", 8,
                                     2, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// 1000 Cake in all: the batch and the stock figure read 1000 less what the order still holds. A
// cancel refused as made on an order the other till changed is undone on its till; cancelled again
// there, it gives back everything the cloud's order holds.
struct OrderCancelCase {
  const char* name;
  const char* steps;
  const char* status;  // of the order once both tills have synced
  double lines;        // Cake on the order's lines
  double held;         // Cake its reservations still hold
  const char* refused_a;  // what waits in needs attention: "c" a cancel, "e" an edit, refused
  const char* refused_b;
};

class TwoTillsCancelOneOrder : public TwoTillsOneOrder, public ::testing::WithParamInterface<OrderCancelCase> {};

std::vector<std::string> refused_order_sentences(std::string_view codes) {
  std::vector<std::string> out;
  for (char code : codes) out.emplace_back(code == 'c' ? kOrderCancelledElsewhere : kOrderEditedElsewhere);
  return out;
}

TEST_P(TwoTillsCancelOneOrder, WhatTheCancelGivesBackIsWhatTheOrderHeld) {
  const auto& c = GetParam();
  run(c.steps);
  const Json order = cloud_row("cloud_webshop_orders", "o1").value_or(Json::object());
  EXPECT_EQ(order.value("status", ""), c.status);
  EXPECT_EQ(cake_on(order), c.lines);
  EXPECT_EQ(cloud_held(), c.held);
  EXPECT_EQ(json_f64(cloud_row("cloud_product_inventory", "batch-cake").value_or(Json::object()), "quantity"),
            1000 - c.held);
  EXPECT_EQ(json_f64(cloud_row("cloud_products", "cake").value_or(Json::object()), "stock"), 1000 - c.held);
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    const Json local = till->row("cloud_webshop_orders", "o1");
    EXPECT_EQ(local.value("status", ""), c.status);
    EXPECT_EQ(cake_on(local), c.lines);
    EXPECT_EQ(till->held(), c.held);
    EXPECT_EQ(json_f64(till->row("cloud_product_inventory", "batch-cake"), "quantity"), 1000 - c.held);
    EXPECT_EQ(json_f64(till->row("cloud_products", "cake"), "stock"), 1000 - c.held);
  }
  EXPECT_EQ(a_.attention(), refused_order_sentences(c.refused_a));
  EXPECT_EQ(b_.attention(), refused_order_sentences(c.refused_b));
}

INSTANTIATE_TEST_SUITE_P(
    PushesAndPulls, TwoTillsCancelOneOrder,
    ::testing::Values(OrderCancelCase{"RaisedThereThenCancelledHere", "A5 a Bc b a", "confirmed", 5, 5, "", "c"},
                      OrderCancelCase{"RaisedThereCancelledHereThenAgain", "A5 a Bc b a Bc b a", "cancelled", 5, 0, "",
                                      "c"},
                      OrderCancelCase{"LoweredThereThenCancelledHere", "A1 a Bc b a", "confirmed", 1, 1, "", "c"},
                      OrderCancelCase{"LoweredThereCancelledHereThenAgain", "A1 a Bc b a Bc b a", "cancelled", 1, 0,
                                      "", "c"},
                      OrderCancelCase{"CancelledThereBeforeTheRaiseLands", "A5 Bc b a", "cancelled", 2, 0, "e", ""},
                      OrderCancelCase{"RaisedThenCancelledOnOneTill", "A5 Ac a b", "cancelled", 5, 0, "", ""},
                      OrderCancelCase{"ACancelsAnswerLostAndSentAgain", "Ac a! a b", "cancelled", 2, 0, "", ""},
                      OrderCancelCase{"ACancelsAnswerLostUnread", "Ac a!- a b", "cancelled", 2, 0, "", ""},
                      // Both cancel: one cancel gives the stock back, the other is undone.
                      OrderCancelCase{"BothCancelBeforeEitherSyncs", "Ac Bc a b", "cancelled", 2, 0, "", "c"},
                      OrderCancelCase{"BothCancelBFirst", "Ac Bc b a", "cancelled", 2, 0, "c", ""},
                      OrderCancelCase{"BothCancelTheFirstAnswerLost", "Ac Bc a! b a", "cancelled", 2, 0, "", "c"},
                      OrderCancelCase{"BothCancelTheFirstAnswerLostUnread", "Ac Bc a!- b a", "cancelled", 2, 0, "",
                                      "c"},
                      // B's cancel lands after A read the order and before A's own reaches it.
                      OrderCancelCase{"BothCancelTheOtherLandsBetweenReadAndSend", "Ac Bc a~b a b", "cancelled", 2, 0,
                                      "c", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// B cancels the order (its 2 Cake go back: a movement of +2 and the batch at 1000). A's pull of
// what changed brings the order, and with it the order's held stock and the batch it held, while
// its read of the products fails once, so the movement behind the cancel is not stored here yet.
// The batch must not take that movement twice: once in the batch read with the held stock, once
// when the movement comes with the products at the next pull.
TEST_F(TwoTillsOneOrder, AHeldStockPullWhoseProductsDidNotComeLeavesTheBatchToTheMovements) {
  clock_.advance(1min);
  ASSERT_EQ(b_.cancel(), std::nullopt);
  ASSERT_TRUE(b_.sync_ok(false));
  ASSERT_EQ(json_f64(cloud_row("cloud_product_inventory", "batch-cake").value_or(Json::object()), "quantity"), 1000);
  clock_.advance(1min);
  cloud_.fail_next_of("GET", "/rest/v1/cloud_products", 503, R"({"message":"busy"})");
  (void)a_.sync(false);
  EXPECT_EQ(a_.row("cloud_webshop_orders", "o1").value("status", ""), "cancelled");
  clock_.advance(1min);
  ASSERT_TRUE(a_.sync_ok(false));
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_EQ(json_f64(till->row("cloud_product_inventory", "batch-cake"), "quantity"), 1000);
    EXPECT_EQ(json_f64(till->row("cloud_products", "cake"), "stock"), 1000);
    EXPECT_EQ(till->held(), 0);
  }
  EXPECT_EQ(json_f64(cloud_row("cloud_product_inventory", "batch-cake").value_or(Json::object()), "quantity"), 1000);
}

struct DeliveryCashCase {
  const char* name;
  const char* steps;
  std::size_t refused_a, refused_b;
  const char* status = "delivered";  // of the delivery once both tills have synced
  double cash = 50;                  // the collection it holds then (0: none)
};

class TwoTillsDeliverOnce : public TwoTillsOneOrder, public ::testing::WithParamInterface<DeliveryCashCase> {};

TEST_P(TwoTillsDeliverOnce, TheCashIsRecordedOnceAndTheSecondShown) {
  const auto& c = GetParam();
  run(c.steps);
  const Json delivery = cloud_row("cloud_delivery_orders", "d1").value_or(Json::object());
  EXPECT_EQ(delivery.value("status", ""), c.status);
  EXPECT_EQ(json_f64(delivery, "payment_collected_amount").value_or(0), c.cash);
  // One collection in the history the cloud keeps.
  int collections = 0;
  for (const auto& u : cloud_.rows("cloud_delivery_updates")) {
    if (json_f64(u, "payment_collected_amount").value_or(0) > 0) ++collections;
  }
  EXPECT_EQ(collections, 1);
  for (Till* till : {&a_, &b_}) {
    const Json local = till->row("cloud_delivery_orders", "d1");
    EXPECT_EQ(local.value("status", ""), c.status);
    EXPECT_EQ(json_f64(local, "payment_collected_amount").value_or(0), c.cash);
  }
  EXPECT_EQ(a_.attention(), std::vector<std::string>(c.refused_a, std::string(kCashCollectedElsewhere)));
  EXPECT_EQ(b_.attention(), std::vector<std::string>(c.refused_b, std::string(kCashCollectedElsewhere)));
  // The collection that stands is in the history of every copy, and its notice went out; the
  // refused one's notice never did.
  Till& stands = c.refused_a ? b_ : a_;
  std::optional<std::string> logged;
  for (const auto& u : cloud_.rows("cloud_delivery_updates")) {
    if (json_f64(u, "payment_collected_amount").value_or(0) > 0) {
      EXPECT_EQ(u.value("status", ""), "delivered");
      EXPECT_EQ(u.value("user_name", ""), stands.user);
      logged = u.value("id", "");
    }
  }
  ASSERT_TRUE(logged.has_value());
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_EQ(json_f64(till->row("cloud_delivery_updates", *logged), "payment_collected_amount"), 50);
  }
  const auto notices = stands.delivery_notices();
  EXPECT_FALSE(notices.empty());
  EXPECT_EQ(notices, std::vector<std::string>(notices.size(), "done"));
  if (c.refused_a + c.refused_b > 0) {
    EXPECT_EQ((c.refused_a ? a_ : b_).delivery_notices(), std::vector<std::string>{"failed"});
  }
  // The refused collection stays in view as money taken.
  Till& refused = c.refused_a ? a_ : b_;
  if (c.refused_a + c.refused_b > 0) {
    auto g = lock_db(*refused.store);
    const auto rows = failed_outbox_rows(*g).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].table_name, "cloud_delivery_orders");
    EXPECT_EQ(json_f64(rows[0].data.value_or(Json::object()), "payment_collected_amount"), 50);
  }
}

INSTANTIATE_TEST_SUITE_P(PushesAndPulls, TwoTillsDeliverOnce,
                         ::testing::Values(DeliveryCashCase{"BothBeforeEitherSyncsAFirst", "$50 &50 a b", 0, 1},
                                           DeliveryCashCase{"BothBeforeEitherSyncsBFirst", "$50 &50 b a", 1, 0},
                                           DeliveryCashCase{"AnAnswerLostAndSentAgain", "$50 a? a b", 0, 0},
                                           DeliveryCashCase{"AnAnswerLostThenTheOther", "$50 &50 a? b a", 0, 1},
                                           // The other order: B's collection lands unheard, A's is
                                           // refused, and B knows the one that stands for its own.
                                           DeliveryCashCase{"TheOthersAnswerLostThenThisOne", "$50 &50 b? a b", 1, 0},
                                           DeliveryCashCase{"TheOthersAnswerLostUnreadThenThisOne",
                                                            "$50 &50 b?- a b", 1, 0},
                                           DeliveryCashCase{"AnAnswerLostThenTheOtherDelivers", "$50 a? &0 b a", 0, 0},
                                           DeliveryCashCase{"AnAnswerLostThenTheOtherPullsAndDelivers",
                                                            "$50 a? b &0 b a", 0, 0},
                                           // Landed unheard, then cleared by the other's cancel:
                                           // it is not collected a second time.
                                           DeliveryCashCase{"AnAnswerLostThenCancelledThere", "$50 a? b &x b a", 0, 0,
                                                            "cancelled", 0},
                                           DeliveryCashCase{"AnAnswerLostUnreadThenCancelledThere",
                                                            "$50 a?- b &x b a", 0, 0, "cancelled", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order cancelled on one till while the other, offline, hands its goods over (its delivery
// delivered with cash, or the order marked delivered) or takes a step of its delivery (shipped). The first to reach the cloud stands: the
// cancel gives the 2 held back once and the delivery is undone on its till, told so; or the goods
// stay out of stock as delivered, the cash on the delivery, and the cancel is undone on its till.
struct CancelWhileDeliveredCase {
  const char* name;
  const char* steps;
  const char* order_status;     // of the order once both tills have synced
  double held;                  // Cake the order's reservations hold then
  const char* delivery_status;  // of the order's own delivery
  double cash;                  // the collection it holds
  std::vector<std::string> attention_a, attention_b;
  const char* b_notice;         // how B's notice of its delivery ended; none: it queued none
};

class TwoTillsCancelWhileDelivered : public TwoTillsOneOrder,
                                     public ::testing::WithParamInterface<CancelWhileDeliveredCase> {
 protected:
  void SetUp() override {
    TwoTillsOneOrder::SetUp();
    // The notice of a web-shop order's delivery goes to the customer through the order's function.
    cloud_.on_function("retail-send-order-customer-notification", [](const test::FakeRequest&) {
      return test::FakeReply{200, Json{{"sent", true}}};
    });
    cloud_.put_rows("cloud_delivery_orders",
                    {Json{{"id", "d2"}, {"business_id", kShopBiz}, {"order_number", "DO-0002"}, {"webshop_order_id", "o1"},
                          {"status", "out_for_delivery"}, {"updated_at", cloud_.stamp()}}});
    clock_.advance(1min);
    ASSERT_TRUE(a_.sync_ok(true));
    ASSERT_TRUE(b_.sync_ok(true));
  }
};

TEST_P(TwoTillsCancelWhileDelivered, OneWayWinsAndTheOtherTillIsTold) {
  const auto& c = GetParam();
  run(c.steps);
  const Json order = cloud_row("cloud_webshop_orders", "o1").value_or(Json::object());
  const Json delivery = cloud_row("cloud_delivery_orders", "d2").value_or(Json::object());
  EXPECT_EQ(order.value("status", ""), c.order_status);
  EXPECT_EQ(cloud_held(), c.held);
  EXPECT_EQ(json_f64(cloud_row("cloud_product_inventory", "batch-cake").value_or(Json::object()), "quantity"),
            1000 - c.held);
  EXPECT_EQ(json_f64(cloud_row("cloud_products", "cake").value_or(Json::object()), "stock"), 1000 - c.held);
  EXPECT_EQ(delivery.value("status", ""), c.delivery_status);
  EXPECT_EQ(json_f64(delivery, "payment_collected_amount").value_or(0), c.cash);
  for (Till* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_EQ(till->row("cloud_webshop_orders", "o1").value("status", ""), c.order_status);
    EXPECT_EQ(till->held(), c.held);
    EXPECT_EQ(json_f64(till->row("cloud_product_inventory", "batch-cake"), "quantity"), 1000 - c.held);
    EXPECT_EQ(json_f64(till->row("cloud_products", "cake"), "stock"), 1000 - c.held);
    const Json local = till->row("cloud_delivery_orders", "d2");
    EXPECT_EQ(local.value("status", ""), c.delivery_status);
    EXPECT_EQ(json_f64(local, "payment_collected_amount").value_or(0), c.cash);
  }
  EXPECT_EQ(a_.attention(), c.attention_a);
  EXPECT_EQ(b_.attention(), c.attention_b);
  const auto notices = b_.delivery_notices();
  if (c.b_notice) {
    EXPECT_EQ(notices, std::vector<std::string>{c.b_notice});
  } else {
    EXPECT_TRUE(notices.empty());
  }
}

const std::string kDeliveredRefused(kOrderDeliveredElsewhere);
const std::string kCancelRefused(kOrderCancelledElsewhere);
const std::string kStepRefused(kOrderDeliveryStepElsewhere);

INSTANTIATE_TEST_SUITE_P(
    BothOrders, TwoTillsCancelWhileDelivered,
    ::testing::Values(
        CancelWhileDeliveredCase{"CancelledFirstThenDeliveredWithCash", "Ac Bd50 a b", "cancelled", 0, "cancelled", 0,
                                 {}, {kDeliveredRefused}, "failed"},
        CancelWhileDeliveredCase{"DeliveredWithCashFirstThenCancelled", "Ac Bd50 b a", "confirmed", 2, "delivered", 50,
                                 {kCancelRefused}, {}, "done"},
        CancelWhileDeliveredCase{"CancelledFirstThenMarkedDelivered", "Ac Bm a b", "cancelled", 0, "cancelled", 0, {},
                                 {kDeliveredRefused}, nullptr},
        CancelWhileDeliveredCase{"MarkedDeliveredFirstThenCancelled", "Ac Bm b a", "delivered", 2, "delivered", 0,
                                 {kCancelRefused}, {}, nullptr},
        // The cancel landed while B was away; B, never having pulled it, delivers.
        CancelWhileDeliveredCase{"CancelSyncedBeforeTheOfflineDelivery", "Ac a Bd50 b a", "cancelled", 0, "cancelled",
                                 0, {}, {kDeliveredRefused}, "failed"},
        CancelWhileDeliveredCase{"CancelledFirstThenSteppedToDelivered", "Ac BD a b", "cancelled", 0, "cancelled", 0,
                                 {}, {kDeliveredRefused}, nullptr},
        // A step short of the handing over goes on the order the same way.
        CancelWhileDeliveredCase{"CancelledFirstThenShipped", "Ac Bs a b", "cancelled", 0, "cancelled", 0, {},
                                 {kStepRefused}, "failed"},
        CancelWhileDeliveredCase{"ShippedFirstThenCancelled", "Ac Bs b a", "confirmed", 2, "shipped", 0,
                                 {kCancelRefused}, {}, "done"},
        // Delivered on purpose on the till that holds it cancelled: nothing refuses that.
        CancelWhileDeliveredCase{"CancelledThenDeliveredOnTheSameTill", "Ac a AD a b", "delivered", 0, "cancelled", 0,
                                 {}, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pos
