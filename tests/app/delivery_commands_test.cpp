// The delivery order commands through the dispatch on a real store: who made a change, the
// cloud's delivery number or the local "DO" series, drivers and their time limits, marking
// delivered by hand, labels, the ten statuses with their stamps, history and notices, the lists,
// and what delivery costs where.
#include <chrono>
#include <memory>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/delivery/delivery_commands.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/sync/push.hpp"
#include "core/delivery/delivery_log.hpp"
#include "core/store/meta.hpp"
#include "core/store/push_conditions.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kNumberRpc = "/rest/v1/rpc/generate_delivery_order_number";

// Fixture for the delivery commands. A test puts rows straight into the store, sends a command
// through the dispatch with ok_json or error_of, then checks three places: the reply, the stored
// rows (history, outbox and jobs) and the fakes, where cloud_ shows which requests went out and
// sync_ counts the rounds a command woke. The clock stands still at 2026-03-02 08:00 UTC unless a
// test advances it, so time stamps can be compared as exact strings.
class DeliveryCommands : public AppTest {
 protected:
  // The test starts as an owner in a role that passes the delivery gate. The two profiles supply
  // the names that commands write into rows and messages: "Mariyam Ali" for the signed-in user,
  // "Aisha Driver" for drv1. drv1 gets a profile but no membership row, so it does not count as a
  // driver of b1.
  void SetUp() override {
    AppTest::SetUp();
    use_clock_ = std::make_unique<ScopedClock>(clock_);
    as_role("owner");
    put_row("profiles", {{"id", user_}, {"full_name", "Mariyam Ali"}});
    put_row("profiles", {{"id", "drv1"}, {"full_name", "Aisha Driver"}});
    // Besides answering, the handler records which business was asked for, so a test can tell a
    // call that was not made from one made for the wrong business. The fixed DO-0042 cannot be
    // mistaken for a number of the local series such as DO-T1-0001.
    cloud_.on_rpc("generate_delivery_order_number", [this](const FakeRequest& r) {
      // A request without the field is still recorded, as an empty string, so the count of calls
      // stays right.
      number_asked_for.push_back(r.json().value("p_business_id", std::string()));
      return FakeReply{200, Json("DO-0042")};
    });
  }

  // A delivery of the business with `extra` on it.
  void delivery(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    // The row goes into the store without a history row, an outbox entry or a job, so whatever a
    // test later finds in those tables was written by the command under test.
    Json doc = {{"id", id},          {"business_id", business}, {"order_number", "DO-" + id},
                {"status", "pending"}, {"created_at", "2026-03-01T10:00:00.000000+00:00"},
                {"items", Json::array({{{"productName", "Tea"}, {"quantity", 1}}})}};
    // update() replaces whole top-level values and does not merge inside them: an `items` in
    // `extra` takes the place of the Tea line.
    doc.update(extra);
    put_row("cloud_delivery_orders", doc);
  }
  // These commands take their fields under one "input" key; others, such as save_shipping_label,
  // take theirs at the top level and are called without this helper.
  static Json input(Json fields) { return Json{{"input", std::move(fields)}}; }
  // The smallest input that create_delivery accepts. `extra` is laid over it, so a test can add a
  // field or spoil one, as with an empty `items`.
  static Json manual(Json extra = Json::object()) {
    Json in = {{"businessId", "b1"}, {"items", Json::array({{{"productName", "Tea"}, {"quantity", 2}}})},
               {"deliveryAddress", "Majeedhee Magu, Male"}};
    in.update(extra);
    return input(in);
  }
  // The rows a refused command must not leave behind.
  std::int64_t written() {
    // One sum over the three tables a command adds to: entries to push, jobs to run and history.
    // Callers compare it before and after a command, so rows that were there already do not
    // matter.
    return store_count("SELECT (SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs) + "
                 "(SELECT count(*) FROM cloud_delivery_updates)");
  }
  // Joins the messages of one delivery in the order they were written, each followed by "|". An
  // empty message therefore still shows, as a bare "|".
  std::string history_messages(const std::string& id) {
    auto guard = lock_db(*app_->store);
    // The order is by rowid and not by time because the clock stands still: rows written by
    // several commands in one test can carry the same stamp.
    auto texts = guard->query_texts(
        "SELECT json_extract(data, '$.message') FROM cloud_delivery_updates WHERE "
        "json_extract(data, '$.delivery_order_id') = ?1 ORDER BY rowid",
        {id});
    std::string out;
    // A failed query reads as no messages, which then fails the caller's comparison with the
    // expected text.
    for (const auto& t : texts.value_or(std::vector<std::string>{})) out += t + "|";
    return out;
  }
  // Takes one area away from a cashier signed in as the member.
  void cashier_without(std::initializer_list<std::string> areas) {
    // Allows all four areas first and then takes away the listed ones, so each call starts afresh.
    // After cashier_without({"orders"}), a call with {"delivery"} leaves orders allowed again.
    member("b1", user_, "cashier");
    for (const char* area : {"delivery", "orders", "expenses", "settings"}) {
      permission_row(std::string("allow-") + area, "b1", "cashier", area, true);
    }
    // The id is the same as in the loop above, so the denial takes the place of the allowing row
    // and does not stand beside it.
    for (const auto& area : areas) permission_row("allow-" + area, "b1", "cashier", area, false);
  }

  // Pushes the outbox as the sync engine does.
  void push() {
    // Runs the push directly with the session's own token, so a test decides the moment it
    // happens. It needs a signed-in session, since the token is read through the session pointer.
    auto pushed = push_outbox(*app_->cloud, *app_->store, app_->cloud->session.get()->access_token);
    // A failed ASSERT leaves this helper alone; the calling test runs on, with the failure
    // recorded.
    ASSERT_TRUE(pushed.has_value()) << cloud_error_message(pushed.error());
  }
  Json refused_collection();

  // Moves only through advance(). It is declared before use_clock_, and members are destroyed in
  // reverse order, so the clock outlives the scope that was given it.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{8}};
  std::unique_ptr<ScopedClock> use_clock_;
  // One business id per call to the cloud's number function. Empty means the cloud was not asked
  // at all.
  std::vector<std::string> number_asked_for;
};

TEST_F(DeliveryCommands, CreateTakesTheCloudsNumberTheOpenBusinessAndTheSignedInUser) {
  // The page claims another business, a number and another user. None of the three may stick: the
  // open business b1, the cloud's number and the signed-in user are what the checks below expect.
  Json made = ok_json("create_delivery", manual({{"businessId", "b2"}, {"number", "FROM-PAGE"}, {"byUserId", "spoof"}}));
  EXPECT_EQ(number_asked_for, std::vector<std::string>{"b1"});
  EXPECT_EQ(made["order_number"], "DO-0042");
  EXPECT_EQ(made["business_id"], "b1");
  EXPECT_EQ(made["status"], "pending");
  // The reply is the whole stored row, so the page can show it without reading it again.
  EXPECT_EQ(made, stored_row("cloud_delivery_orders", made["id"].get<std::string>()));
  // IS NOT also counts rows where the column is NULL, which <> would pass over, so an entry with
  // no user would fail this check too.
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE user_id IS NOT '" + user_ + "'"), 0);
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE business_id IS NOT 'b1'"), 0);
  EXPECT_EQ(history_messages(made["id"].get<std::string>()), "Delivery order created by hand|");
  // One successful command wakes one sync round.
  EXPECT_EQ(sync_->full_rounds, 1);

  // Offline the page's number is dropped too: the local series numbers it.
  sync_->online = false;
  made = ok_json("create_delivery", manual({{"number", "FROM-PAGE"}}));
  EXPECT_EQ(made["order_number"], "DO-T1-0001");
  // Still the single call from the online create: offline the cloud is not tried first.
  EXPECT_EQ(number_asked_for.size(), 1u);
}

TEST_F(DeliveryCommands, CreateSignedOutRecordsNoMakerAndHandsOnAtOnce) {
  // Without a session there is no cloud user to record and no cloud number to take, so this test
  // covers the purely local path.
  sign_out_cloud(*app_->cloud);
  {
    auto g = lock_db(*app_->store);
    // The local owner stands in for the signed-in user. The membership and the business row below
    // tie the same id "lo" to b1, so the person at the till is still its owner.
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Aisha","email":null,"phone":"7"})"));
  }
  member("b1", "lo", "owner");
  put_row("businesses", {{"id", "b1"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  // Naming a driver while creating does both steps in one: the delivery is made and handed over,
  // which is why its status is ready_to_dispatch and not pending.
  Json made = ok_json("create_delivery", manual({{"byUserId", "spoof"}, {"driverUserId", "drv1"}}));
  EXPECT_TRUE(number_asked_for.empty());
  EXPECT_EQ(made["order_number"], "DO-T1-0001");
  EXPECT_EQ(made["status"], "ready_to_dispatch");
  EXPECT_EQ(made["assigned_to"], "drv1");
  // No minutes were given, so the default of 30 applies: 08:00 becomes 08:30.
  EXPECT_EQ(made["assignment_expires_at"], "2026-03-02T08:30:00.000000+00:00");
  // Neither the local owner "lo" nor the page's "spoof" may end up as the user of an outbox entry;
  // the column stays NULL.
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE user_id IS NOT NULL"), 0);

  // Opening to all is also a hand-over, but with no driver. The history shows the two steps apart:
  // one row for the making, one for the opening.
  made = ok_json("create_delivery", manual({{"openToAll", true}}));
  EXPECT_EQ(made["status"], "ready_to_dispatch");
  EXPECT_TRUE(made["assigned_to"].is_null());
  EXPECT_EQ(history_messages(made["id"].get<std::string>()),
            "Delivery order created by hand|Package prepared and open for all available drivers|");
}

TEST_F(DeliveryCommands, RefusalsWriteNothingAndWakeNoSync) {
  // Three deliveries for three reasons to refuse: one of another business, one already closed, and
  // one that is fine, so that only the time limit can be at fault there.
  delivery("theirs", Json::object(), "b2");
  delivery("done", {{"status", "delivered"}});
  delivery("open");
  // Each case gives a command, its arguments and the exact sentence the page shows. A delivery of
  // another business is "not here", just like an unknown id. The limit of 1,000,000,000,000
  // minutes must come back as a sentence and not as a wrapped-around time.
  const struct {
    const char* command;
    Json args;
    std::string sentence;
  } cases[] = {
      {"create_delivery", manual({{"items", Json::array()}}), "A delivery needs at least one item."},
      {"create_delivery", manual({{"deliveryMethod", "Pickup"}}), "A delivery is either delivered or picked up."},
      {"create_delivery", input({{"items", Json::array()}, {"deliveryAddress", nullptr}}),
       "invalid args `input` for command `create_delivery`: missing field `businessId`"},
      {"assign_delivery", input({{"deliveryId", "theirs"}}), "That delivery is not here."},
      {"assign_delivery", input({{"deliveryId", "open"}, {"driverUserId", "drv1"}, {"minutes", 1'000'000'000'000LL}}),
       "That time limit is too long for a driver."},
      {"save_shipping_label", {{"id", "done"}, {"label", {{"weight", 2}}}},
       "The label cannot change once the delivery is delivered or cancelled."},
      {"set_delivery_status", input({{"deliveryId", "theirs"}, {"status", "shipped"}}), "That delivery is not here."},
      {"set_delivery_status", input({{"deliveryId", "done"}, {"status", "completed"}}),
       "completed is not a delivery status."},
      {"notify_delivery_customer", {{"id", "theirs"}}, "That delivery is not here."},
  };
  for (const auto& c : cases) {
    // The brackets matter: they turn the right side into a std::string first. Without them two
    // character pointers would be added, which does not compile.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    const auto before = written();
    EXPECT_EQ(error_of(c.command, c.args), c.sentence);
    EXPECT_EQ(written(), before);
    // Can be compared with zero because no command in this test succeeds.
    EXPECT_EQ(sync_->full_rounds, 0);
  }
  // A role that may not use deliveries is refused before anything is read.
  cashier_without({"delivery"});
  for (const char* command : {"create_delivery", "assign_delivery", "set_delivery_status"}) {
    // Wrapping one side in std::string makes == compare the text; two plain character pointers
    // would compare addresses.
    EXPECT_EQ(error_of(command, command == std::string("create_delivery")
                                    ? manual()
                                    : input({{"deliveryId", "done"}, {"status", "shipped"}})),
              "Your role does not have access to deliveries. Ask the business owner to allow it on the web app "
              "(Settings \u2192 Team).")
        << command;
  }
}

TEST_F(DeliveryCommands, AssignLimitsTheDriversTimeAndKeepsAPickupCode) {
  // Expected expiry against the 08:00 clock. No minutes gives the default 30, so 08:30. Two
  // minutes gives 08:05, while the message still quotes the 2 that was asked. Zero and -10 both
  // mean no limit and a null expiry. "nobody" has no profile, so the message falls back to "a
  // driver". A null driver opens the delivery to all.
  const struct {
    const char* what;
    Json fields;
    Json assigned_to;
    Json expires;
    std::string message;
  } cases[] = {
      {"no minutes", {{"driverUserId", "drv1"}}, "drv1", "2026-03-02T08:30:00.000000+00:00",
       "Package prepared and assigned directly to Aisha Driver (30 mins limit)"},
      {"two minutes", {{"driverUserId", "drv1"}, {"minutes", 2}}, "drv1", "2026-03-02T08:05:00.000000+00:00",
       "Package prepared and assigned directly to Aisha Driver (2 mins limit)"},
      {"no limit", {{"driverUserId", "drv1"}, {"minutes", 0}}, "drv1", nullptr,
       "Package prepared and assigned directly to Aisha Driver (no time limit)"},
      {"below nothing", {{"driverUserId", "nobody"}, {"minutes", -10}}, "nobody", nullptr,
       "Package prepared and assigned directly to a driver (no time limit)"},
      {"open to all", {{"driverUserId", nullptr}}, nullptr, nullptr,
       "Package prepared and open for all available drivers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("d-") + c.what;
    delivery(id);
    // Copied because the table is const; the id and the two "by" fields are the same for each
    // case.
    Json fields = c.fields;
    fields["deliveryId"] = id;
    fields["by"] = "Front desk";
    fields["byUserId"] = "spoof";
    Json after = ok_json("assign_delivery", input(fields));
    EXPECT_EQ(after["status"], "ready_to_dispatch");
    EXPECT_EQ(after["assigned_to"], c.assigned_to);
    // `after` is not const, so reading a missing key yields null. The null cases therefore hold
    // whether the key is absent or stored as null.
    EXPECT_EQ(after["assignment_expires_at"], c.expires);
    // An ASSERT, because get<std::string>() on the next line throws when the value is not a
    // string.
    ASSERT_TRUE(after["pickup_code"].is_string());
    EXPECT_EQ(after["pickup_code"].get<std::string>().size(), 6u);
    EXPECT_EQ(history_messages(id), c.message + "|");
    // The page's `by` stands beside the signed-in user's id.
    EXPECT_EQ(store_count("SELECT count(*) FROM cloud_delivery_updates WHERE json_extract(data, '$.delivery_order_id') = '" +
                    id + "' AND json_extract(data, '$.user_name') = 'Front desk' AND json_extract(data, '$.user_id') = '" +
                    user_ + "'"),
              1);
  }
  // A code that exists already is kept, leading zeros included, since it may be in someone's
  // hands. The call also shows that leaving driverUserId out altogether is accepted.
  delivery("coded", {{"pickup_code", "004217"}});
  EXPECT_EQ(ok_json("assign_delivery", input({{"deliveryId", "coded"}}))["pickup_code"], "004217");
}

TEST_F(DeliveryCommands, MarkDeliveredChoosesTheAreaByKindAndNumbersOnlyInvoices) {
  // inv1 has no delivery, so marking it must make one. The order o1 has two: of-o1 still open and
  // closed-o1 already completed, to show that only the open one is touched.
  put_row("cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}, {"status", "sent"},
                             {"items", Json::array({{{"name", "Tea"}, {"quantity", 1}}})}});
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-1"}, {"status", "confirmed"}});
  delivery("of-o1", {{"webshop_order_id", "o1"}});
  delivery("closed-o1", {{"webshop_order_id", "o1"}, {"status", "completed"}});

  // A cashier who may use deliveries but not orders, then orders but not deliveries.
  const std::string no_orders =
      "Your role does not have access to orders. Ask the business owner to allow it on the web app (Settings \u2192 Team).";
  const std::string no_deliveries =
      "Your role does not have access to deliveries. Ask the business owner to allow it on the web app (Settings \u2192 "
      "Team).";
  // Which area is needed depends on the kind: "order" needs orders, "invoice" needs deliveries.
  // "Order" with a capital is not the kind "order". It goes through the deliveries gate and is
  // refused there if that area is denied; otherwise it gets past the gate and is refused for its
  // kind. So the gate runs before the kind is checked.
  const struct {
    std::string kind;
    std::string refused_without_orders;      // empty: passes the gate
    std::string refused_without_deliveries;  // empty: passes the gate
  } cases[] = {
      {"order", no_orders, ""},
      {"invoice", "", no_deliveries},
      {"Order", "Only an order or an invoice is marked delivered.", no_deliveries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Json args = input({{"kind", c.kind}, {"id", c.kind == "order" ? "o1" : "inv1"}});
    cashier_without({"orders"});
    // Where no refusal is expected the command is not run. It could succeed, and would then mark
    // inv1 or o1 delivered before the checks further down.
    if (!c.refused_without_orders.empty()) {
      EXPECT_EQ(error_of("mark_delivered", args), c.refused_without_orders);
    }
    cashier_without({"delivery"});
    if (!c.refused_without_deliveries.empty()) {
      EXPECT_EQ(error_of("mark_delivered", args), c.refused_without_deliveries);
    }
  }

  // Back to owner: the last round of the loop left a cashier without deliveries.
  member("b1", user_, "owner");
  // Offline, an invoice's delivery is numbered here and the page's number is dropped.
  sync_->online = false;
  Json made = ok_json("mark_delivered", input({{"kind", "invoice"}, {"id", "inv1"}, {"number", "FROM-PAGE"}}));
  // The reply is a list, because one order can have several deliveries.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["order_number"], "DO-T1-0001");
  EXPECT_EQ(made[0]["status"], "delivered");
  EXPECT_EQ(made[0]["delivered_at"], "2026-03-02T08:00:00.000000+00:00");

  // An order asks the cloud for nothing; its completed delivery is left as it is.
  sync_->online = true;
  made = ok_json("mark_delivered", input({{"kind", "order"}, {"id", "o1"}, {"number", "KEPT"}}));
  EXPECT_TRUE(number_asked_for.empty());
  // Just of-o1 comes back; closed-o1 was not changed and so is not in the reply.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["id"], "of-o1");
  EXPECT_EQ(stored_row("cloud_delivery_orders", "closed-o1")["status"], "completed");
  // The order is closed along with its delivery, and fulfilled_by holds the profile name of the
  // signed-in user, not the id.
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1")["status"], "delivered");
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1")["fulfilled_by"], "Mariyam Ali");
  // of-o1 goes from pending to delivered in one step, with one history row saying so.
  EXPECT_EQ(history_messages("of-o1"), "Marked delivered by hand, without dispatch|");

  // Online, an invoice without a delivery takes the cloud's number.
  put_row("cloud_invoices", {{"id", "inv2"}, {"business_id", "b1"}, {"invoice_number", "INV-2"}, {"status", "sent"},
                             {"items", Json::array({{{"name", "Tea"}, {"quantity", 1}}})}});
  made = ok_json("mark_delivered", input({{"kind", "invoice"}, {"id", "inv2"}, {"number", "FROM-PAGE"}}));
  EXPECT_EQ(made[0]["order_number"], "DO-0042");
}

TEST_F(DeliveryCommands, ShippingLabelIsASetOfDetailsStampedWhenSaved) {
  delivery("d1");
  // A list, a text and null are each refused, and none of them leaves a row behind.
  for (const Json& label : {Json::array({1, 2}), Json("2 kg"), Json(nullptr)}) {
    const auto before = written();
    EXPECT_EQ(error_of("save_shipping_label", {{"id", "d1"}, {"label", label}}), "A shipping label is a set of details.");
    EXPECT_EQ(written(), before);
  }
  Json after = ok_json("save_shipping_label", {{"id", "d1"}, {"label", {{"weightKg", 2.5}}}});
  // The page's details are kept as sent and savedAt is added from the clock, not from the page.
  EXPECT_EQ(after["shipping_label_data"],
            Json({{"weightKg", 2.5}, {"savedAt", "2026-03-02T08:00:00.000000+00:00"}}));
  // The change is queued once, under a label that names the delivery by its order number, DO-d1,
  // and with the signed-in user.
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE row_id = 'd1' AND label = 'Label for DO-d1' AND user_id = '" +
                  user_ + "'"),
            1);
}

TEST_F(DeliveryCommands, DriversAreEveryDeliveryMemberByIdWithTheirProfiles) {
  // 201 drivers, so a list cut at 200 would be noticed. The numbers are padded to three digits so
  // that order by text is also order by number: drv-000 first, drv-200 last.
  for (int i = 0; i < 201; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "drv-%03d", i);
    member("b1", id, "delivery");
  }
  // Two members who must stay out: one of b1 with another role, and a delivery member of another
  // business.
  member("b1", "cashier-1", "cashier");
  member("b2", "drv-far", "delivery");
  put_row("profiles", {{"id", "drv-000"}, {"full_name", "Ali"}, {"email", "ali@shop.test"}, {"phone", "7771234"}});
  Json drivers = ok_json("drivers");
  ASSERT_EQ(drivers.size(), 201u);
  EXPECT_EQ(drivers[0], Json({{"user_id", "drv-000"}, {"full_name", "Ali"}, {"email", "ali@shop.test"},
                              {"phone", "7771234"}}));
  // A member without a profile is still listed, with each detail present as null and not missing.
  EXPECT_EQ(drivers[1], Json({{"user_id", "drv-001"}, {"full_name", nullptr}, {"email", nullptr}, {"phone", nullptr}}));
  EXPECT_EQ(drivers[200]["user_id"], "drv-200");
}

TEST_F(DeliveryCommands, EachStatusStampsItsOwnKeys) {
  const std::string t = "2026-03-02T08:00:00.000000+00:00";
  // For each status, the exact keys it adds. Each call also sends a tracking number and a carrier,
  // but just shipped and out_for_delivery take them. "<code>" stands for a pickup code, whose
  // digits are drawn and cannot be known here. ready_to_dispatch is both a status and, for packed
  // and ready_to_dispatch, a true/false key.
  const struct {
    std::string status;
    Json stamped;  // the keys the change adds, besides status
  } cases[] = {
      {"pending", Json::object()},
      {"preparing", {{"picked_at", t}}},
      {"picking", Json::object()},
      {"packed", {{"packed_at", t}, {"pickup_code", "<code>"}, {"ready_to_dispatch", true}}},
      {"ready_to_dispatch", {{"packed_at", t}, {"pickup_code", "<code>"}, {"ready_to_dispatch", true}}},
      {"shipped", {{"shipped_at", t}, {"tracking_number", "TRK-9"}, {"carrier", "Dhoni 4"}}},
      {"out_for_delivery", {{"shipped_at", t}, {"tracking_number", "TRK-9"}, {"carrier", "Dhoni 4"}}},
      {"delivered", {{"delivered_at", t}}},
      {"failed", {{"failed_at", t}}},
      {"cancelled", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string id = "d-" + c.status;
    delivery(id);
    // Taken before the change, so the loop below can tell new or altered keys from those the
    // delivery had already.
    const Json before = stored_row("cloud_delivery_orders", id);
    // Inputs that belong to other statuses are ignored.
    Json after = ok_json("set_delivery_status", input({{"deliveryId", id}, {"status", c.status},
                                                       {"trackingNumber", "TRK-9"}, {"carrier", "Dhoni 4"}}));
    EXPECT_EQ(after, stored_row("cloud_delivery_orders", id));
    Json added = Json::object();
    for (auto& [k, v] : after.items()) {
      if (k == "status" || k == "updated_at") continue;
      // contains() must come first: `before` is const, and reading a missing key of a const object
      // with [] is undefined.
      if (!before.contains(k) || before[k] != v) added[k] = v;
    }
    // The length of the drawn code is checked, then the placeholder takes its place so that the
    // whole set of keys can be compared at once.
    if (added.contains("pickup_code")) {
      EXPECT_EQ(added["pickup_code"].get<std::string>().size(), 6u);
      added["pickup_code"] = "<code>";
    }
    EXPECT_EQ(after["status"], c.status);
    EXPECT_EQ(added, c.stamped);
    EXPECT_EQ(history_messages(id), "Status set to " + status_words(c.status) + "|");
  }
}

// Another till collected the cash first, so the cloud refuses this till's collection of d1; the
// job queued to tell the customer, as the command answered it.
Json DeliveryCommands::refused_collection() {
  // Both copies carry the same updated_at, so they differ not in age but in what matters here: the
  // cloud's row already holds a payment.
  const std::string seven = "2026-03-02T07:00:00.000000+00:00";
  delivery("d1", {{"status", "out_for_delivery"}, {"updated_at", seven}});
  cloud_.put_rows("cloud_delivery_orders", {Json{{"id", "d1"}, {"business_id", "b1"}, {"order_number", "DO-d1"},
                                                 {"status", "delivered"}, {"payment_collected_amount", 50},
                                                 {"updated_at", seven}}});
  // Starts empty, so any history this till manages to push would show up in it.
  cloud_.put_rows("cloud_delivery_updates", {});
  // The command itself succeeds, because the till does not ask the cloud at this point. The
  // refusal comes with the push.
  ok_json("set_delivery_status", input({{"deliveryId", "d1"}, {"status", "delivered"}, {"collectedAmount", 50}}));
  // Read before the push, since the push is what ends the job.
  const Json queued = ok_json("jobs_list", {{"status", "pending"}});
  // EXPECT and not ASSERT, because ASSERT can be used only in functions that return nothing. The
  // check for an empty list below then keeps queued[0] from reading past the end.
  EXPECT_EQ(queued.size(), 1u);
  push();
  return queued.empty() ? Json() : queued[0];
}

// The step never happened, so its customer notice ends with it, in the jobs list.
TEST_F(DeliveryCommands, ACollectionTheCloudRefusedEndsItsNotice) {
  const Json queued = refused_collection();
  EXPECT_EQ(queued["kind"], "notify_delivery");
  EXPECT_EQ(ok_json("jobs_list", {{"status", "pending"}}), Json::array());
  // The same job, by its id, has moved from pending to failed. Its error joins two sentences: that
  // the notice was not sent, and the refusal that caused it.
  const Json ended = ok_json("jobs_list", {{"status", "failed"}});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["id"], queued["id"]);
  EXPECT_EQ(ended[0]["error"], std::string(kNotSentWithRefusal) + " " + std::string(kCashCollectedElsewhere));
}

// The refused entry stays in needs attention as money taken; a retry says why it cannot go and
// sends nothing.
TEST_F(DeliveryCommands, ACollectionTheCloudRefusedIsNotSentAgain) {
  refused_collection();
  const Json attention = ok_json("needs_attention");
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(attention[0]["error"], std::string(kCashCollectedElsewhere));
  // The retry answers with the reason for the refusal and then with the fact that it is not sent
  // again.
  EXPECT_EQ(error_of("retry_entry", {{"id", attention[0]["id"]}}),
            std::string(kCashCollectedElsewhere) + " " + std::string(kRefusedNotSentAgain));
  // Clears what the first push sent, so the next check sees just the requests made after the
  // retry.
  cloud_.clear_requests();
  push();
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_delivery_orders", "PATCH").empty());
  const Json kept = ok_json("needs_attention");
  ASSERT_EQ(kept.size(), 1u);
  // The entry keeps its id, its failed status and the amount of 50, so the money this till took
  // stays on record.
  EXPECT_EQ(kept[0]["id"], attention[0]["id"]);
  EXPECT_EQ(kept[0]["status"], "failed");
  EXPECT_EQ(kept[0]["data"]["payment_collected_amount"], 50);
  // The cloud still holds the other till's collection alone.
  EXPECT_EQ(cloud_.rows("cloud_delivery_updates"), std::vector<Json>{});
}

TEST_F(DeliveryCommands, CashNotesCodesHistoryAndNotices) {
  // Cash: an amount with its method; an amount alone is cash taken by the signed-in user; none, no keys.
  delivery("cash1");
  // Method and name come from the page when it gives them. The name in `by` wins over the profile
  // of the signed-in user, which cash2 below falls back to.
  Json after = ok_json("set_delivery_status", input({{"deliveryId", "cash1"}, {"status", "delivered"},
                                                     {"collectedAmount", 250.5}, {"collectedMethod", "transfer"},
                                                     {"by", "Hassan"}}));
  EXPECT_EQ(after["payment_collected_amount"], 250.5);
  EXPECT_EQ(after["payment_collected_method"], "transfer");
  EXPECT_EQ(after["payment_collected_by"], "Hassan");
  EXPECT_EQ(after["payment_collected_at"], "2026-03-02T08:00:00.000000+00:00");
  delivery("cash2");
  after = ok_json("set_delivery_status", input({{"deliveryId", "cash2"}, {"status", "delivered"}, {"collectedAmount", 80}}));
  EXPECT_EQ(after["payment_collected_method"], "cash");
  EXPECT_EQ(after["payment_collected_by"], "Mariyam Ali");
  // Cash is taken once per delivery: a second collection is refused, even for the same amount of
  // 80.
  EXPECT_EQ(error_of("set_delivery_status",
                     input({{"deliveryId", "cash2"}, {"status", "delivered"}, {"collectedAmount", 80}})),
            "The cash for this delivery was already collected.");
  // Zero and null both mean that no cash was taken. The four keys must then be absent, not null or
  // 0, since their presence is what says the cash was collected.
  for (const Json& amount : {Json(0), Json(nullptr)}) {
    delivery("cash3");
    after = ok_json("set_delivery_status", input({{"deliveryId", "cash3"}, {"status", "delivered"}, {"collectedAmount", amount}}));
    for (const char* key : {"payment_collected_amount", "payment_collected_at", "payment_collected_by",
                            "payment_collected_method"}) {
      EXPECT_FALSE(after.contains(key)) << key;
    }
  }

  // A pickup code once set is kept; one drawn keeps its leading zeros.
  delivery("coded", {{"pickup_code", "000731"}});
  EXPECT_EQ(ok_json("set_delivery_status", input({{"deliveryId", "coded"}, {"status", "packed"}}))["pickup_code"], "000731");

  // Notes: empty gives an empty message and no notes; "failed" notes are the reason, never notes.
  delivery("noted");
  // Empty notes and missing notes differ. Empty notes give a history row with an empty message;
  // with no notes at all, as in the next call, the row says "Status set to shipped". Neither
  // writes delivery_notes.
  after = ok_json("set_delivery_status", input({{"deliveryId", "noted"}, {"status", "shipped"}, {"notes", ""}}));
  EXPECT_FALSE(after.contains("delivery_notes"));
  ok_json("set_delivery_status", input({{"deliveryId", "noted"}, {"status", "shipped"}}));
  ok_json("set_delivery_status", input({{"deliveryId", "noted"}, {"status", "out_for_delivery"}, {"notes", "Left the jetty"}}));
  after = ok_json("set_delivery_status", input({{"deliveryId", "noted"}, {"status", "failed"}, {"notes", "Nobody home"}}));
  // The reason goes to its own key, so the earlier "Left the jetty" survives the failed attempt.
  EXPECT_EQ(after["failure_reason"], "Nobody home");
  EXPECT_EQ(after["delivery_notes"], "Left the jetty");
  ok_json("set_delivery_status", input({{"deliveryId", "noted"}, {"status", "out_for_delivery"}}));
  // Five changes, five messages. The leading "|" is the empty message of the first one.
  EXPECT_EQ(history_messages("noted"),
            "|Status set to shipped|Left the jetty|Nobody home|Status set to out for delivery|");

  // The same status twice: two history rows, one notice; a notice per real change after that.
  delivery("twice");
  ok_json("set_delivery_status", input({{"deliveryId", "twice"}, {"status", "shipped"}}));
  ok_json("set_delivery_status", input({{"deliveryId", "twice"}, {"status", "shipped"}}));
  EXPECT_EQ(history_messages("twice"), "Status set to shipped|Status set to shipped|");
  // The second change to shipped changes nothing the customer would care about, so it adds history
  // but no second job.
  EXPECT_EQ(store_count("SELECT count(*) FROM jobs WHERE kind = 'notify_delivery' AND json_extract(payload, "
                  "'$.deliveryOrderId') = 'twice'"),
            1);
  // depends_on lists [table, row id] pairs. It ties the notice to the delivery's own row, so the
  // customer is told after that row has reached the cloud.
  EXPECT_EQ(store_count("SELECT count(*) FROM jobs WHERE label = 'Tell the customer DO-twice is shipped' AND depends_on = "
                  "'[[\"cloud_delivery_orders\",\"twice\"]]'"),
            1);

  // A group word is not a status, refused before the row is looked for.
  EXPECT_EQ(error_of("set_delivery_status", input({{"deliveryId", "no-such"}, {"status", "ready"}})),
            "ready is not a delivery status.");
  EXPECT_EQ(error_of("set_delivery_status", input({{"deliveryId", "no-such"}, {"status", "shipped"}})),
            "That delivery is not here.");
}

TEST_F(DeliveryCommands, NoticesByHand) {
  // Statuses with nothing to tell the customer: the answer is false, no job is queued and no sync
  // is woken.
  for (const char* status : {"pending", "picking", "cancelled"}) {
    delivery(std::string("quiet-") + status, {{"status", status}});
    EXPECT_EQ(ok_json("notify_delivery_customer", {{"id", std::string("quiet-") + status}}), Json(false)) << status;
  }
  EXPECT_EQ(store_count("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
  delivery("given", {{"status", "delivered"}, {"webshop_order_id", "o9"}});
  // Sending by hand is a wish of its own, so each of the three calls queues a job, unlike a
  // repeated status, which tells the customer once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ok_json("notify_delivery_customer", {{"id", "given"}}), Json(true));
    clock_.advance(std::chrono::seconds(1));
  }
  // The event follows from the delivery's current status, and orderId is taken from its
  // webshop_order_id. No order o9 is stored in this test.
  EXPECT_EQ(store_count("SELECT count(*) FROM jobs WHERE kind = 'notify_delivery' AND json_extract(payload, '$.eventType') = "
                  "'order_delivered' AND json_extract(payload, '$.orderId') = 'o9'"),
            3);
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox"), 0);  // the delivery and its history stay as they are
  EXPECT_EQ(sync_->full_rounds, 3);
}

TEST_F(DeliveryCommands, ListsByGroupSearchAndSource) {
  // One row per list group or matching rule. Ids are single letters so that a whole result reads
  // as one word. "d" has an underscore in its number where the others have a dash, "e" has a real
  // "%" in its tracking number, and "h" has the odd status "Ready".
  const struct {
    const char* id;
    const char* status;
    const char* number;
    const char* recipient;
    const char* tracking;
  } rows[] = {
      {"a", "pending", "DO-100", "Aminath", "T1"},    {"b", "picking", "DO-101", "Ibrahim", "T2"},
      {"c", "packed", "DO-102", "Fathimath", "T3"},   {"d", "ready_to_dispatch", "DO_103", "Moosa", "T4"},
      {"e", "shipped", "DO-104", "Hawwa", "MV%77"},   {"f", "delivered", "DO-105", "Ali", "T6"},
      {"g", "failed", "DO-106", "Zahir", "T7"},       {"h", "Ready", "DO-107", "Shifa", "T8"},
  };
  // Rows are created a minute apart, a at 10:00 up to h at 10:07, so newest first gives
  // "hgfedcba".
  int minute = 0;
  for (const auto& r : rows) {
    delivery(r.id, {{"status", r.status},
                    {"order_number", r.number},
                    {"delivery_address", {{"recipientName", r.recipient}}},
                    {"tracking_number", r.tracking},
                    {"created_at", fmt::format("2026-03-01T10:{:02}:00.000000+00:00", minute++)}});
  }
  // Belongs to b2 and must not turn up in any list, although its status matches the "ready" group
  // and "packed".
  delivery("far", {{"status", "packed"}}, "b2");
  auto ids = [&](Json args) {
    std::string out;
    for (const auto& d : ok_json("deliveries", std::move(args))) out += d["id"].get<std::string>();
    return out;
  };
  // The group "ready" covers packed and ready_to_dispatch, while "Ready" is matched as written.
  // "_" is an ordinary character and finds d alone. "%" is dropped, so a search for it is a blank
  // search that lists everything, and "MV%" looks for "MV". "ready" with "DO-10" leaves out d,
  // whose number is DO_103. A limit of 0 gives no rows, not all of them.
  const struct {
    Json args;
    std::string ids;  // newest first
  } cases[] = {
      {Json::object(), "hgfedcba"},
      {{{"status", ""}}, "hgfedcba"},
      {{{"status", "all"}}, "hgfedcba"},
      {{{"status", "ready"}}, "dc"},
      {{{"status", "packed"}}, "c"},
      {{{"status", "Ready"}}, "h"},
      {{{"status", "to_prepare"}}, "ba"},
      {{{"status", "on_the_way"}}, "e"},
      {{{"status", "problem"}}, "g"},
      {{{"search", "   "}}, "hgfedcba"},
      {{{"search", "_"}}, "d"},
      {{{"search", "%"}}, "hgfedcba"},
      {{{"search", "fathi"}}, "c"},
      {{{"search", "MV%"}}, "e"},  // the "%" is dropped, not matched
      {{{"status", "ready"}, {"search", "DO-10"}}, "c"},
      {{{"limit", 3}}, "hgf"},
      {{{"limit", 0}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.args), c.ids) << c.args.dump();

  delivery("s1", {{"transaction_id", "t1"}, {"webshop_order_id", "o1"}, {"created_at", "2026-03-02T00:00:00Z"}});
  delivery("s2", {{"webshop_order_id", "o1"}, {"invoice_id", "i1"}, {"created_at", "2026-03-03T00:00:00Z"}});
  auto for_ids = [&](Json args) {
    std::string out;
    for (const auto& d : ok_json("deliveries_for", std::move(args))) out += d["id"].get<std::string>() + " ";
    return out;
  };
  // s2 shares the order o1 but is left out, since it lacks the transaction t1.
  EXPECT_EQ(for_ids({{"transactionId", "t1"}, {"orderId", "o1"}}), "s1 ");
  EXPECT_EQ(for_ids({{"orderId", "o1"}}), "s2 s1 ");
  EXPECT_EQ(for_ids({{"invoiceId", "i1"}}), "s2 ");
  // With no source given the answer is empty, not all deliveries.
  EXPECT_EQ(for_ids(Json::object()), "");

  // An unknown id and a delivery of another business look the same to the page: null, and no
  // error.
  EXPECT_EQ(ok_json("delivery", {{"id", "no-such"}}), Json(nullptr));
  EXPECT_EQ(ok_json("delivery", {{"id", "far"}}), Json(nullptr));
  EXPECT_EQ(ok_json("delivery", {{"id", "c"}}), stored_row("cloud_delivery_orders", "c"));

  for (const char* status : {"preparing", "packed", "shipped"}) {
    ok_json("set_delivery_status", input({{"deliveryId", "a"}, {"status", status}}));
    // Gives each history row its own time, so the order checked below, oldest first, is well
    // defined.
    clock_.advance(std::chrono::minutes(1));
  }
  std::string history;
  for (const auto& u : ok_json("delivery_updates", {{"id", "a"}})) history += u["status"].get<std::string>() + " ";
  EXPECT_EQ(history, "preparing packed shipped ");

  app_->set_business_id(std::nullopt);
  for (const char* command : {"deliveries", "deliveries_for", "delivery_updates", "drivers", "delivery_zones"}) {
    // delivery_updates gets its id so that it is not refused for a missing argument before the
    // business is looked at.
    EXPECT_EQ(error_of(command, command == std::string("delivery_updates") ? Json{{"id", "a"}} : Json::object()),
              "No business is open.")
        << command;
  }
}

TEST_F(DeliveryCommands, ZonesAndTheFulfilmentChannel) {
  // Areas come by sort_order with the missing one first, hence a3, a2, a1. a4 is switched off and
  // a5 belongs to b2, so both are left out. A missing is_active counts as active.
  put_row("cloud_service_areas", {{"id", "a1"}, {"business_id", "b1"}, {"name", "Hulhumale"}, {"sort_order", 2}});
  put_row("cloud_service_areas", {{"id", "a2"}, {"business_id", "b1"}, {"name", "Male"}, {"sort_order", 1}});
  put_row("cloud_service_areas", {{"id", "a3"}, {"business_id", "b1"}, {"name", "Villimale"}});
  put_row("cloud_service_areas", {{"id", "a4"}, {"business_id", "b1"}, {"name", "Closed"}, {"is_active", false}});
  put_row("cloud_service_areas", {{"id", "a5"}, {"business_id", "b2"}, {"name", "Theirs"}});
  // A null is_active counts as active too; only a plain false, as on m2, hides an option.
  put_row("cloud_delivery_options", {{"id", "m1"}, {"business_id", "b1"}, {"service_area_id", "a4"}, {"name", "Boat"},
                                     {"is_active", nullptr}});
  put_row("cloud_delivery_options", {{"id", "m2"}, {"business_id", "b1"}, {"service_area_id", "a1"}, {"name", "Off"},
                                     {"is_active", false}});
  put_row("businesses", {{"id", "b1"}, {"name", "Shop"}});
  Json zones = ok_json("delivery_zones");
  // Checked on the raw reply, because parsing can lose the order of the keys. The 9 characters are
  // exactly {"areas": at the start of the text.
  EXPECT_EQ(call("delivery_zones")->substr(0, 9), R"({"areas":)");
  std::string order;
  for (const auto& a : zones["areas"]) order += a["id"].get<std::string>() + " ";
  EXPECT_EQ(order, "a3 a2 a1 ");
  ASSERT_EQ(zones["options"].size(), 1u);  // an option of an inactive area stays
  EXPECT_EQ(zones["options"][0]["id"], "m1");
  // A business without a shipping mode gives null, and missing rate tiers give an empty list, so
  // the page can loop over them without a check.
  EXPECT_TRUE(zones["shippingMode"].is_null());
  EXPECT_EQ(zones["rateTiers"], Json::array());
  put_row("businesses", {{"id", "b1"}, {"name", "Shop"}, {"shipping_mode", "weight"}});
  EXPECT_EQ(ok_json("delivery_zones")["shippingMode"], "weight");

  EXPECT_EQ(fulfilment_channel("pos"), "pos");
  // The name must match exactly: capitals, another channel and an empty name are each refused with
  // the same sentence.
  for (const char* other : {"POS", "web", ""}) {
    EXPECT_EQ(fulfilment_channel(other), std::unexpected(std::string("Fulfilment does not run on that."))) << other;
  }
}

}  // namespace
}  // namespace pos::test
