// Web-shop order steps on the store: the status rules, the confirming path with its delivery and
// notice, the cancel notes and refund line, and the stock an order gives back when cancelled.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_status.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_actions.hpp"
#include "core/webshop/order_reservations.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

using namespace std::chrono;
using test::StoreTest;

constexpr std::string_view kShopBiz = "biz-1";
// This is the fixture's clock written the way the store stamps times, with six decimals and a
// numeric offset. It must change together with the date in the constructor.
constexpr std::string_view kNoon = "2026-03-01T12:00:00.000000+00:00";

// Tests seed rows, run one order step through act() and read the tables back. Time stands still at
// noon, so the stamps a step writes can be compared exactly.
class WebshopOrderStore : public StoreTest {
 protected:
  WebshopOrderStore() : clock_(sys_days(year{2026} / March / 1) + hours{12}), scoped_(clock_) {}

  // Seeded rows leave the outbox empty; the refusal tests rely on that when they expect no
  // entries.
  void seed(std::string_view table, Json doc) { UNWRAP(upsert_row(conn(), table, doc)); }
  // Order "o1", number W-0001, of the business; `extra` keys replace the defaults (null removes).
  void order(Json extra = Json::object()) {
    Json doc = {{"id", "o1"},
                {"business_id", kShopBiz},
                {"order_number", "W-0001"},
                {"status", "pending"},
                {"total", 250},
                {"items", Json::array({{{"product_name", "Tea"}, {"quantity", 2}}})}};
    for (auto& [k, v] : extra.items()) {
      // Null erases the member instead of storing a null, so a test can build an order that has no
      // status or no payment method at all.
      if (v.is_null()) doc.erase(k);
      else doc[k] = v;
    }
    seed("cloud_webshop_orders", doc);
  }
  // The row has to exist: value() on an empty result fails the test instead of passing on a null
  // that later checks could misread.
  Json stored(std::string_view table, std::string_view id) { return UNWRAP(get_row(conn(), table, id)).value(); }
  Json the_order() { return stored("cloud_webshop_orders", "o1"); }

  // Runs the step in its own transaction, committed only when it succeeds.
  StoreResult<Json> act(OrderAction in) {
    // A refused step leaves the transaction without a commit, so tests can demand that the order
    // and the outbox are just as before.
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = apply_order_action(tx, kShopBiz, in);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  // A step carries nothing but the order and the action. Tests add a name, reason, user or number
  // when that is what they look at, which leaves the defaults visible elsewhere.
  static OrderAction step(std::string action) {
    OrderAction a;
    a.order_id = "o1";
    a.action = std::move(action);
    return a;
  }
  std::int64_t count(const std::string& table) { return UNWRAP(conn().query_int("SELECT count(*) FROM " + table)); }
  // Lists pending jobs, the state in which a queued notice waits; confirming twice is judged by
  // this list.
  std::vector<JobRow> jobs() { return UNWRAP(jobs_by_status(conn(), "pending")); }
  std::vector<Json> deliveries() {
    return UNWRAP(select_rows(conn(), "cloud_delivery_orders", "", {}, "id", 100, 0));
  }

  // Keep this order: scoped_ is built from clock_, and members are initialised in the order they
  // are declared, whatever the constructor's list says.
  ManualClock clock_;
  ScopedClock scoped_;
};

// Each case puts an order in one status, runs one action and expects either a refusal that changes
// nothing or the new status. Action names are matched exactly, so "Confirm" and "cancelled" are
// unknown.
TEST_F(WebshopOrderStore, StatusRules) {
  struct Case {
    Json status;  // null: the order has no status
    std::string action;
    std::string refusal;     // empty: allowed
    std::string new_status;  // when allowed
  };
  // A cancelled order cannot be moved to pending, processing or shipped, but may be marked
  // delivered or completed. Paid leaves cancelled and shipped as they are. Reject shares the
  // refusals of cancel, which treat completed like delivered.
  const std::vector<Case> cases = {
      {"cancelled", "confirm", "A cancelled order cannot be confirmed.", ""},
      {"delivered", "confirm", "", "confirmed"},
      {"cancelled", "cancel", "That order is already cancelled.", ""},
      {"delivered", "cancel", "A delivered order cannot be cancelled.", ""},
      {"completed", "reject", "A delivered order cannot be cancelled.", ""},
      {"cancelled", "reject", "That order is already cancelled.", ""},
      {"cancelled", "processing", "A cancelled order is reopened, not moved.", ""},
      {"cancelled", "pending", "A cancelled order is reopened, not moved.", ""},
      {"cancelled", "shipped", "A cancelled order is reopened, not moved.", ""},
      {"confirmed", "shipped", "", "shipped"},
      {"cancelled", "delivered", "", "delivered"},
      {"cancelled", "completed", "", "completed"},
      {"cancelled", "paid", "", "cancelled"},
      {"shipped", "paid", "", "shipped"},
      {nullptr, "cancel", "", "cancelled"},
      {"pending", "Confirm", "Unknown order action Confirm.", ""},
      {"pending", "cancelled", "Unknown order action cancelled.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.dump() + " " + c.action);
    // All cases use the same order id, so the tables are emptied first; otherwise an entry from an
    // earlier step would spoil the outbox count of a refused one.
    UNWRAP(conn().execute_batch("DELETE FROM cloud_webshop_orders; DELETE FROM outbox; DELETE FROM jobs"));
    order({{"status", c.status}});
    const Json before = the_order();
    auto r = act(step(c.action));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.refusal);
      // The whole row is compared, so a refusal that had already touched a stamp or a note would
      // show as well.
      EXPECT_EQ(the_order(), before);
      EXPECT_EQ(count("outbox"), 0);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(json_str(*r, "status"), c.new_status);
      // The row handed back must equal the stored one member for member, since callers may use it
      // without reading the order again.
      EXPECT_EQ(*r, the_order());
    }
  }
}

TEST_F(WebshopOrderStore, ConfirmMakesOneDeliveryAndQueuesOneNotice) {
  // Both expiry times are set beforehand so that the test can see confirming clear them; a
  // confirmed order must no longer run out.
  order({{"expires_at", "2026-03-02T00:00:00Z"}, {"reservation_expires_at", "2026-03-02T00:00:00Z"}});
  Json first = UNWRAP(act(step("confirm")));
  EXPECT_EQ(first["status"], "confirmed");
  EXPECT_EQ(first["confirmed_at"], kNoon);
  // No name was given, so confirming falls back to "admin". The step that marks an order delivered
  // has no such fallback and stores null.
  EXPECT_EQ(first["confirmed_by"], "admin");
  EXPECT_TRUE(first["expires_at"].is_null());
  EXPECT_TRUE(first["reservation_expires_at"].is_null());

  auto made = deliveries();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["order_number"], "DO-W-0001");  // no number from the cloud
  EXPECT_EQ(made[0]["webshop_order_id"], "o1");
  EXPECT_EQ(made[0]["status"], "pending");
  // The delivery's id is generated, so it is read here and then looked for in the notice's payload
  // and dependencies.
  const std::string delivery_id = made[0]["id"];

  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "notify_order");
  EXPECT_EQ(queued[0].business_id, std::string(kShopBiz));
  EXPECT_EQ(queued[0].payload, (Json{{"businessId", kShopBiz},
                                     {"orderId", "o1"},
                                     {"eventType", "order_confirmed"},
                                     {"deliveryOrderId", delivery_id}}));
  // The notice depends on both rows, the order first and then the delivery. The comparison is of
  // the whole list, so the order of the two counts.
  EXPECT_EQ(queued[0].depends_on,
            (std::vector<JobDependency>{{"cloud_webshop_orders", "o1"}, {"cloud_delivery_orders", delivery_id}}));
  EXPECT_EQ(queued[0].label, "Tell the customer W-0001 is confirmed");

  // Again, with a number and a name: the delivery is kept as it is and no second notice waits.
  auto again = step("confirm");
  again.delivery_number = "DO-0099";
  again.by = "Mariyam";
  Json second = UNWRAP(act(again));
  // Confirming again does rewrite who confirmed, from "admin" to the new name, although the
  // delivery keeps its first number and DO-0099 is not used.
  EXPECT_EQ(second["confirmed_by"], "Mariyam");
  made = deliveries();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["order_number"], "DO-W-0001");
  EXPECT_EQ(jobs().size(), 1u);
}

// One step writes several rows, and their outbox entries must share a group, a user and a business
// so that they can be recognised as one change.
TEST_F(WebshopOrderStore, ConfirmingWritesShareOneGroupAndTheActingUser) {
  order();
  auto in = step("confirm");
  // A number that is given is used as it is; without one, as in the test above, the delivery is
  // numbered after its order.
  in.delivery_number = "DO-0042";
  in.by_user_id = "user-7";
  UNWRAP(act(in));
  EXPECT_EQ(deliveries().at(0)["order_number"], "DO-0042");
  // Sorting by id puts the entries in the order they were written, which the checks on the first
  // row need: the order itself is written before its delivery.
  auto st = UNWRAP(conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id"));
  std::vector<OutboxRow> rows;
  while (UNWRAP(st.step())) rows.push_back(UNWRAP(read_outbox_row(st)));
  // At least the order and its delivery must be there. Checking this first keeps rows[0] from
  // being read out of an empty list.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].table_name, "cloud_webshop_orders");
  EXPECT_EQ(rows[0].label, "Order W-0001");
  for (const auto& r : rows) {
    EXPECT_EQ(r.group_id, rows[0].group_id);
    EXPECT_EQ(r.user_id, "user-7");
    EXPECT_EQ(r.business_id, std::string(kShopBiz));
  }
}

// Payment confirms an order that is still waiting, with the same delivery and notice as the
// confirm step. One already confirmed or further along keeps its status and gets neither.
TEST_F(WebshopOrderStore, PaidConfirmsOnlyAnOrderStillWaiting) {
  struct Case {
    Json status;
    std::string after;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"awaiting_payment", "confirmed", true},
      {"awaiting_confirmation", "confirmed", true},
      {nullptr, "confirmed", true},  // no status counts as pending
      {"confirmed", "confirmed", false},
      {"shipped", "shipped", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.dump());
    UNWRAP(conn().execute_batch("DELETE FROM cloud_webshop_orders; DELETE FROM cloud_delivery_orders; DELETE FROM jobs"));
    // The method is seeded and the step gives none, so the check below can tell "left alone" from
    // "cleared".
    order({{"status", c.status}, {"payment_method", "cash"}});
    auto in = step("paid");
    in.payment_reference = "TRX-1";
    Json after = UNWRAP(act(in));
    EXPECT_EQ(after["status"], c.after);
    EXPECT_EQ(after["payment_status"], "paid");
    EXPECT_EQ(after["payment_method"], "cash");  // not given: left alone
    EXPECT_EQ(after["payment_reference"], "TRX-1");
    // Delivery and notice come together or not at all, so one flag in the table answers for both
    // counts.
    EXPECT_EQ(jobs().size(), c.notice ? 1u : 0u);
    EXPECT_EQ(deliveries().size(), c.notice ? 1u : 0u);
  }
}

// Cancelling adds to the notes, after what is already there, a line for the reason if one was
// given and a line for the refund if the order was paid. Only a paid order becomes refunded.
TEST_F(WebshopOrderStore, CancelRewritesNotesAndRefundsAPaidOrder) {
  struct Case {
    Json notes;
    Json reason;
    Json payment_status;
    Json total;
    Json method;
    Json expected_notes;  // null: the notes stay as they were
    std::string expected_payment;
  };
  // Amounts are written without needless decimals, 250 and 12.5, and a missing total reads as 0.
  // The method is written with blanks for underscores, so bank_transfer becomes "bank transfer";
  // without a method the line says "the way it was paid".
  const std::vector<Case> cases = {
      {"Called twice", "Out of stock", "paid", 250, "bank_transfer",
       "Called twice\nCancelled: Out of stock\nRefunded 250 by bank transfer", "refunded"},
      {nullptr, nullptr, "paid", 12.5, nullptr, "Refunded 12.5 by the way it was paid", "refunded"},
      {nullptr, "Changed mind", "paid", nullptr, "cash_on_delivery",
       "Cancelled: Changed mind\nRefunded 0 by cash on delivery", "refunded"},
      {"Leave at door", nullptr, "unpaid", 100, "cash", nullptr, "unpaid"},
      {"Leave at door", "No stock", "pending", 100, "cash", "Leave at door\nCancelled: No stock", "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_notes.dump());
    UNWRAP(conn().execute_batch("DELETE FROM cloud_webshop_orders"));
    order({{"notes", c.notes}, {"payment_status", c.payment_status}, {"total", c.total}, {"payment_method", c.method}});
    auto in = step("cancel");
    // With a null in the table the reason stays unset, which must give no "Cancelled:" line at
    // all, not one with nothing after it.
    if (c.reason.is_string()) in.reason = c.reason.get<std::string>();
    Json after = UNWRAP(act(in));
    EXPECT_EQ(after["status"], "cancelled");
    // The stock mark is set to released even though these orders hold no reservations.
    EXPECT_EQ(after["inventory_status"], "released");
    EXPECT_EQ(after["payment_status"], c.expected_payment);
    // value() with a null default treats an absent note and a null one alike, as the cases without
    // notes were seeded without that member.
    EXPECT_EQ(after.value("notes", Json()), c.expected_notes.is_null() ? c.notes : c.expected_notes);
  }
}

// Reject ends in the same status as cancel but is recorded differently: the reason gets a member
// of its own, the notes stay untouched, and even a paid order is marked rejected and not refunded.
TEST_F(WebshopOrderStore, RejectLeavesNotesAndPaymentAlone) {
  order({{"notes", "Gift wrap"}, {"payment_status", "paid"}});
  auto in = step("reject");
  in.reason = "Fake address";
  Json after = UNWRAP(act(in));
  EXPECT_EQ(after["status"], "cancelled");
  EXPECT_EQ(after["payment_status"], "rejected");
  EXPECT_EQ(after["rejection_reason"], "Fake address");
  EXPECT_EQ(after["notes"], "Gift wrap");

  // Starts over with a fresh order, as a cancelled one cannot be rejected again.
  UNWRAP(conn().execute_batch("DELETE FROM cloud_webshop_orders"));
  order();
  after = UNWRAP(act(step("reject")));
  EXPECT_TRUE(after["rejection_reason"].is_null());
}

// Delivered and completed both stamp the time and the name, and a delivered order may still go on
// to completed. No name leaves null, and neither step queues a notice.
TEST_F(WebshopOrderStore, FulfilledStampsTimeAndName) {
  order({{"status", "shipped"}});
  Json after = UNWRAP(act(step("delivered")));
  EXPECT_EQ(after["fulfilled_at"], kNoon);
  EXPECT_TRUE(after["fulfilled_by"].is_null());
  auto in = step("completed");
  in.by = "Ali";
  after = UNWRAP(act(in));
  EXPECT_EQ(after["status"], "completed");
  EXPECT_EQ(after["fulfilled_by"], "Ali");
  EXPECT_EQ(jobs().size(), 0u);
}

// An order of another business is answered exactly like one that does not exist, so the reply does
// not give away that the id is in use.
TEST_F(WebshopOrderStore, AnotherBusinesssOrderIsNotHere) {
  order({{"business_id", "biz-2"}});
  const Json before = the_order();
  // Even "nonsense" gets the answer about the order, which shows that the order is looked up
  // before the action's name is judged.
  for (const char* action : {"confirm", "cancel", "delivered", "nonsense"}) {
    SCOPED_TRACE(action);
    auto r = act(step(action));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That order is not here.");
  }
  auto missing = step("confirm");
  missing.order_id = "nope";
  EXPECT_EQ(act(missing).error().text, "That order is not here.");
  EXPECT_EQ(the_order(), before);
  EXPECT_EQ(count("outbox"), 0);
}

// Four reservations cover what can be found on cancelling: one with its batch, one whose batch is
// gone, one of quantity 0 and one released earlier. Two deliveries, one open and one done, go with
// them.
TEST_F(WebshopOrderStore, CancelGivesBackHeldStockAndCancelsOpenDeliveries) {
  order({{"status", "confirmed"}});
  // The product's stock of 2 matches the free batch b2 alone. The 3 the order took from b1 are not
  // part of it until they come back.
  seed("cloud_products", {{"id", "p1"}, {"business_id", kShopBiz}, {"name", "Tea"}, {"stock", 2}});
  // b1 was emptied by the order; b2 is free stock.
  seed("cloud_product_inventory",
       {{"id", "b1"}, {"business_id", kShopBiz}, {"product_id", "p1"}, {"quantity", 0}, {"status", "reserved"},
        {"order_id", "o1"}, {"created_at", "2026-01-01"}});
  seed("cloud_product_inventory",
       {{"id", "b2"}, {"business_id", kShopBiz}, {"product_id", "p1"}, {"quantity", 2}, {"status", "active"},
        {"created_at", "2026-01-02"}});
  // The base document has no status and no batch, so each reservation below states what makes it
  // different.
  auto reservation = [&](const char* id, Json extra) {
    Json doc = {{"id", id}, {"business_id", kShopBiz}, {"order_id", "o1"}, {"product_id", "p1"}};
    doc.update(extra);
    seed("cloud_inventory_reservations", doc);
  };
  reservation("r1", {{"inventory_item_id", "b1"}, {"quantity", 3}, {"status", "reserved"}});
  reservation("r2", {{"inventory_item_id", "gone"}, {"quantity", 1}});  // no status: still held
  reservation("r3", {{"inventory_item_id", "b2"}, {"quantity", 0}});    // nothing held: left alone
  reservation("r4", {{"inventory_item_id", "b2"}, {"quantity", 5}, {"status", "released"}});
  // The open delivery d1 must be cancelled along with the order; d2 is already delivered and must
  // keep its status.
  seed("cloud_delivery_orders",
       {{"id", "d1"}, {"business_id", kShopBiz}, {"webshop_order_id", "o1"}, {"status", "pending"}});
  seed("cloud_delivery_orders",
       {{"id", "d2"}, {"business_id", kShopBiz}, {"webshop_order_id", "o1"}, {"status", "delivered"}});

  UNWRAP(act(step("cancel")));

  const Json b1 = stored("cloud_product_inventory", "b1");
  // The 3 of r1 return to the emptied batch, 0 + 3, and the batch is free again, with no order
  // attached.
  EXPECT_EQ(b1["quantity"], 3);
  EXPECT_EQ(b1["status"], "active");
  EXPECT_TRUE(b1["order_id"].is_null());
  // r3 and r4 both point at b2. Had the quantity of r4, which was released before, been given back
  // again, this would read 7.
  EXPECT_EQ(stored("cloud_product_inventory", "b2")["quantity"], 2);
  for (const char* id : {"r1", "r2"}) {
    const Json r = stored("cloud_inventory_reservations", id);
    EXPECT_EQ(r["status"], "released") << id;
    EXPECT_EQ(r["release_reason"], "order_cancelled") << id;
    EXPECT_EQ(r["released_at"], kNoon) << id;
  }
  // r3 still has no status at all: with nothing held it is passed over, not marked released.
  EXPECT_EQ(stored("cloud_inventory_reservations", "r3").value("status", Json()), Json());
  EXPECT_EQ(stored("cloud_inventory_reservations", "r4")["quantity"], 5);

  // Stock is what the free batches hold; the movement counts what the order gave back.
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 5);
  auto moves = UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "", {}, "id", 10, 0));
  ASSERT_EQ(moves.size(), 1u);
  // The movement counts 3 from r1 and 1 from r2, which makes 4. Stock rises only from 2 to 5,
  // because the unit of the missing batch has nowhere to go; so previous plus change need not
  // equal the new stock.
  EXPECT_EQ(moves[0]["quantity_change"], 4);
  EXPECT_EQ(moves[0]["previous_stock"], 2);
  EXPECT_EQ(moves[0]["new_stock"], 5);
  EXPECT_EQ(moves[0]["adjustment_type"], "order_cancelled");
  EXPECT_EQ(moves[0]["reason"], "Order W-0001 cancelled - stock restored");
  EXPECT_EQ(moves[0]["reference_id"], "o1");
  EXPECT_EQ(moves[0]["reference_type"], "order");
  // The cloud moves b1 by what came back to it; the batch that is gone takes nothing.
  EXPECT_EQ(moves[0]["batch_changes"], Json::parse(R"([{"inventory_item_id":"b1","quantity_change":3}])"));

  EXPECT_EQ(stored("cloud_delivery_orders", "d1")["status"], "cancelled");
  EXPECT_EQ(stored("cloud_delivery_orders", "d1")["delivery_notes"], "Auto-cancelled: webshop order cancelled");
  EXPECT_EQ(stored("cloud_delivery_orders", "d2")["status"], "delivered");
}

// An order without reservations must not leave an empty movement of quantity 0 behind.
TEST_F(WebshopOrderStore, CancellingAnOrderThatHoldsNothingMovesNoStock) {
  order();
  UNWRAP(act(step("cancel")));
  EXPECT_EQ(count("cloud_stock_adjustments"), 0);
}

// Marking a cancelled order delivered (which the order's steps allow) gives it no goods back: its
// delivery takes no step and collects no cash, whatever the order's status reads, until the order
// is reopened and holds its goods again.
TEST_F(WebshopOrderStore, ACancelledOrderMarkedDeliveredSendsNoDeliveryUntilReopened) {
  order({{"status", "confirmed"}});
  seed("cloud_delivery_orders",
       {{"id", "d1"}, {"business_id", kShopBiz}, {"webshop_order_id", "o1"}, {"status", "pending"}});
  UNWRAP(act(step("cancel")));
  EXPECT_EQ(UNWRAP(act(step("delivered")))["status"], "delivered");
  // The status now reads delivered and no longer tells of the cancelling; this mark still does,
  // and has to survive the delivered step.
  EXPECT_EQ(the_order()["inventory_status"], "released");

  // Runs one step on d1 in a transaction of its own, with the cash collected when there is any.
  auto delivery_step = [&](const char* status, std::optional<double> cash) {
    return in_tx([&](Tx& tx) {
      return delivery_status_row(
          tx, {.business_id = std::string(kShopBiz), .delivery_id = "d1", .status = status, .collected_amount = cash});
    });
  };
  struct Case {
    const char* status;
    std::optional<double> cash;
  };
  // One case moves the delivery back to pending, one finishes it with cash and one sends it on its
  // way, so the refusal is tested beyond the final step.
  const std::vector<Case> held_back = {{"pending", std::nullopt}, {"delivered", 40}, {"ready_to_dispatch", std::nullopt}};
  // Cancelling and marking delivered have written entries of their own, so the count is taken here
  // and compared, not expected to be 0.
  const auto queued = count("outbox");
  for (const auto& c : held_back) {
    SCOPED_TRACE(c.status);
    auto refused = delivery_step(c.status, c.cash);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "This order was cancelled, so its delivery does not go out.");
  }
  EXPECT_EQ(count("outbox"), queued);
  EXPECT_EQ(stored("cloud_delivery_orders", "d1")["status"], "cancelled");
  // The refused step with 40 in cash must leave no trace of the money on the delivery.
  EXPECT_FALSE(stored("cloud_delivery_orders", "d1").contains("payment_collected_amount"));

  // Reopened in the cloud, the order comes back holding its goods; its delivery goes out again.
  Json reopened = the_order();
  // Both members change together: the status leaves cancelled or delivered behind, and the stock
  // mark says that the goods are held again.
  reopened["status"] = "pending";
  reopened["inventory_status"] = "reserved";
  UNWRAP(conn().execute("DELETE FROM outbox"));  // the order's changes went out before the reopening
  UNWRAP(apply_cloud_row(conn(), "cloud_webshop_orders", reopened));
  // The delivery was cancelled with its order, so it first goes back to pending. After that, the
  // delivered step with 40 that was refused above succeeds and records the cash.
  EXPECT_EQ(UNWRAP(delivery_step("pending", std::nullopt))["status"], "pending");
  EXPECT_EQ(UNWRAP(delivery_step("delivered", 40))["payment_collected_amount"], 40);
}

}  // namespace
}  // namespace pos
