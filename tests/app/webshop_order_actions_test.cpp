// The order_action command: who acts, when the cloud is asked for a delivery number, the open
// business's orders only, and one transaction for the whole step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kRpc = "/rest/v1/rpc/generate_delivery_order_number";

// Runs order_action against a local store and a fake cloud. The helpers seed rows, run raw SQL and
// read rows back from the store, so a test can check what was written as well as what was
// answered.
class OrderActionCommand : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("profiles", {{"id", user_}, {"full_name", "Mariyam Ali"}});
    // The fixed answer DO-0042 differs from the page's FROM-PAGE and from the local DO-W-{id}, so
    // the number on a delivery shows where it came from. A request without p_business_id is
    // recorded as empty text.
    cloud_.on_rpc("generate_delivery_order_number", [this](const FakeRequest& r) {
      asked_for.push_back(r.json().value("p_business_id", std::string()));
      return FakeReply{200, Json("DO-0042")};
    });
  }
  // Keys in `extra` replace or join the defaults. There is no default status, so an order seeded
  // without one in `extra` really lacks the key.
  void order(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    Json doc = {{"id", id}, {"business_id", business}, {"order_number", "W-" + id}, {"total", 100},
                {"items", Json::array({{{"product_name", "Tea"}, {"quantity", 1}}})}};
    for (auto& [k, v] : extra.items()) doc[k] = v;
    put_row("cloud_webshop_orders", doc);
  }
  // Gives null both for a failed read and for a row that is not there. The lock ends with the
  // call, so a command can run right after.
  Json row(std::string_view table, std::string_view id) {
    auto guard = lock_db(*app_->store);
    auto r = get_row(*guard, table, id);
    return r && *r ? **r : Json();
  }
  // A failed query gives -1, which no count can be, so it cannot pass for an expected 0.
  std::int64_t count(const std::string& sql) {
    auto guard = lock_db(*app_->store);
    return guard->query_int(sql).value_or(-1);
  }
  // Finds deliveries by the order they point at, since the id of a newly made one is not known to
  // the test. The limit of 10 leaves room for an unwanted second one to show.
  std::vector<Json> deliveries_of(const std::string& order_id) {
    auto guard = lock_db(*app_->store);
    return select_rows(*guard, "cloud_delivery_orders", "json_extract(data, '$.webshop_order_id') = ?1", {order_id},
                       "id", 10, 0)
        .value_or(std::vector<Json>{});
  }
  // The ASSERT ends only this helper when the SQL fails; the calling test is marked failed but
  // runs on.
  void sql(const std::string& text) {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute_batch(text).has_value());
  }
  static Json input(const std::string& order_id, const std::string& action, Json extra = Json::object()) {
    Json in = {{"orderId", order_id}, {"action", action}};
    in.update(extra);
    return Json{{"input", in}};
  }

  // The handler only appends, so tests that loop over cases clear this before each command.
  std::vector<std::string> asked_for;  // the business of each number request
};

TEST_F(OrderActionCommand, ConfirmTakesTheCloudsNumberAndTheSignedInUser) {
  order("o1", {{"status", "pending"}});
  Json after = ok_json("order_action", input("o1", "confirm", {{"deliveryNumber", "FROM-PAGE"}, {"byUserId", "spoof"}}));
  EXPECT_EQ(asked_for, std::vector<std::string>{"b1"});
  EXPECT_EQ(after["status"], "confirmed");
  EXPECT_EQ(after["confirmed_by"], "Mariyam Ali");
  // The answer is the stored document itself, not a separate summary of the step.
  EXPECT_EQ(after, row("cloud_webshop_orders", "o1"));
  auto made = deliveries_of("o1");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["order_number"], "DO-0042");
  // Every row of the change is the session user's, not the one the page named.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE user_id IS NOT '" + user_ + "'"), 0);
  // Shows that the zero above was not counted over an empty outbox.
  EXPECT_GT(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'notify_order'"), 1);
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(OrderActionCommand, WhenANumberIsAskedFor) {
  struct Case {
    Json status;  // null: the order has none
    std::string action;
    bool online;
    bool asks;
    std::string delivery;  // the number of the delivery made; empty: none made
  };
  // Without the cloud's number the delivery is named from the order: order_number W-o1 gives
  // DO-W-o1. Moving a confirmed order to paid, or a pending one to processing, makes no delivery
  // and so asks for nothing.
  const std::vector<Case> cases = {
      {"awaiting_payment", "paid", true, true, "DO-0042"},
      {"confirmed", "paid", true, false, ""},
      // Counted as pending by the store, but the probe sees no status: no number is asked for.
      {nullptr, "paid", true, false, "DO-W-o1"},
      {"pending", "confirm", false, false, "DO-W-o1"},  // offline: the page's number is not used either
      {"pending", "processing", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.dump() + " " + c.action);
    // Every case reuses the id o1, so a delivery left from the case before would be found by
    // deliveries_of and counted again.
    sql("DELETE FROM cloud_webshop_orders; DELETE FROM cloud_delivery_orders; DELETE FROM jobs");
    asked_for.clear();
    sync_->online = c.online;
    // A null status leaves the key out of the document instead of storing a null.
    order("o1", c.status.is_null() ? Json::object() : Json{{"status", c.status}});
    ok_json("order_action", input("o1", c.action, {{"deliveryNumber", "FROM-PAGE"}}));
    EXPECT_EQ(asked_for.size(), c.asks ? 1u : 0u);
    auto made = deliveries_of("o1");
    if (c.delivery.empty()) {
      EXPECT_TRUE(made.empty());
    } else {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0]["order_number"], c.delivery);
    }
  }
}

TEST_F(OrderActionCommand, RefusalsLeaveTheOrderAlone) {
  order("cancelled", {{"status", "cancelled"}});
  order("theirs", {{"status", "pending"}}, "b2");
  struct Case {
    Json args;
    std::string refusal;
    bool asks;
  };
  // The number is asked for before the order is checked, so confirming a missing, cancelled or
  // foreign order asks once and is then refused. Cancelling, an unknown action and unreadable
  // arguments are refused without asking. Action names are case-sensitive: Confirm is not confirm.
  const std::vector<Case> cases = {
      {input("missing", "confirm"), "That order is not here.", true},
      {input("cancelled", "confirm"), "A cancelled order cannot be confirmed.", true},
      {input("theirs", "confirm"), "That order is not here.", true},
      {input("theirs", "cancel"), "That order is not here.", false},
      {input("cancelled", "Confirm"), "Unknown order action Confirm.", false},
      {Json{{"input", {{"action", "confirm"}}}},
       "invalid args `input` for command `order_action`: missing field `orderId`", false},
      {Json{{"input", {{"orderId", "o1"}, {"action", 5}}}},
       "invalid args `input` for command `order_action`: invalid type: integer `5`, expected a string", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    asked_for.clear();
    EXPECT_EQ(error_of("order_action", c.args), c.refusal);
    EXPECT_EQ(asked_for.size(), c.asks ? 1u : 0u);
  }
  // Checked once after the loop, so a write by any of the cases would show here.
  EXPECT_EQ(row("cloud_webshop_orders", "theirs")["status"], "pending");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_delivery_orders"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
}

TEST_F(OrderActionCommand, TheArrayFormIsRead) {
  order("o1", {{"status", "confirmed"}});
  // The values are read by position, order id first and action second; the remaining fields may be
  // left off the end.
  Json after = ok_json("order_action", Json{{"input", Json::array({"o1", "shipped"})}});
  EXPECT_EQ(after["status"], "shipped");
}

TEST_F(OrderActionCommand, ARoleWithoutOrdersIsRefusedBeforeAnythingIsRead) {
  member("b1", user_, "godown_staff");
  order("o1", {{"status", "pending"}});
  // The order exists and is pending, so a permitted role could confirm it; only the role stands in
  // the way.
  EXPECT_EQ(error_of("order_action", input("o1", "confirm")),
            "Your role does not have access to orders. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
  EXPECT_TRUE(asked_for.empty());
  EXPECT_EQ(row("cloud_webshop_orders", "o1")["status"], "pending");
}

TEST_F(OrderActionCommand, AFailureAfterTheFirstWritesLeavesNothing) {
  // Confirming: the order and its delivery are written before the notice is refused.
  order("o1", {{"status", "pending"}});
  // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction's earlier
  // writes standing. The rows can be back as they were only if the command rolls the whole
  // transaction back.
  sql("CREATE TRIGGER refuse_jobs BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'jobs refused'); END");
  EXPECT_EQ(error_of("order_action", input("o1", "confirm")), "jobs refused");
  EXPECT_EQ(row("cloud_webshop_orders", "o1")["status"], "pending");
  EXPECT_TRUE(deliveries_of("o1").empty());
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  sql("DROP TRIGGER refuse_jobs");

  // Cancelling: stock and deliveries are released before the order's own write is refused.
  order("o2", {{"status", "confirmed"}});
  // The batch stands at 0 with 2 reserved from it, so a release that survived the failure would
  // show as a quantity of 2.
  put_row("cloud_product_inventory", {{"id", "batch"}, {"business_id", "b1"}, {"product_id", "p1"}, {"quantity", 0},
                                      {"status", "reserved"}, {"order_id", "o2"}});
  put_row("cloud_inventory_reservations", {{"id", "r1"}, {"business_id", "b1"}, {"order_id", "o2"},
                                           {"product_id", "p1"}, {"inventory_item_id", "batch"}, {"quantity", 2}});
  put_row("cloud_delivery_orders", {{"id", "d1"}, {"business_id", "b1"}, {"webshop_order_id", "o2"},
                                    {"status", "pending"}});
  sql("CREATE TRIGGER refuse_orders BEFORE UPDATE ON cloud_webshop_orders BEGIN SELECT RAISE(ABORT, 'orders refused'); "
      "END");
  EXPECT_EQ(error_of("order_action", input("o2", "cancel")), "orders refused");
  // The reservation was seeded without a status, so a null here means that no release was stored
  // on it.
  EXPECT_EQ(row("cloud_inventory_reservations", "r1").value("status", Json()), Json());
  EXPECT_EQ(row("cloud_product_inventory", "batch")["quantity"], 0);
  EXPECT_EQ(row("cloud_delivery_orders", "d1")["status"], "pending");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_delivery_updates"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
}

}  // namespace
}  // namespace pos::test
