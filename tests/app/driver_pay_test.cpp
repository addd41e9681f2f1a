// Drivers' pay against FakeCloud: each procedure gets exactly its parameters, the gates come
// before the connection, the cloud's reply and refusals pass through unchanged; and a proof
// photo's signed address only for a key inside the open business's folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kNoDeliveries =
    "Your role does not have access to deliveries. Ask the business owner to allow it on the web app (Settings \u2192 "
    "Team).";
constexpr const char* kNoExpenses =
    "Your role does not have access to expenses. Ask the business owner to allow it on the web app (Settings \u2192 "
    "Team).";

// All ten procedures share one handler that records the request and returns `reply`. A test
// therefore steers the cloud's answer by assigning `reply`, and proves that a command stopped at a
// gate by finding `sent` empty. The tests run as the owner until they call cashier().
class DriverPay : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    for (const char* name : {"delivery_driver_detail", "delivery_driver_set_terms", "delivery_driver_add_entry",
                             "delivery_driver_void_entry", "delivery_set_driver_fee", "delivery_pay_month",
                             "delivery_pay_plans", "delivery_set_pay_plan", "delivery_remove_pay_plan",
                             "delivery_drivers_overview"}) {
      // `name` is captured by value and points at a string literal, so it outlives the loop.
      // `reply` is read through `this` when the request arrives, so a test may change it long
      // after SetUp has run.
      cloud_.on_rpc(name, [this, name](const FakeRequest& r) {
        sent.push_back({name, r.json()});
        return reply;
      });
    }
  }
  // A cashier who may use deliveries, and expenses only when asked.
  void cashier(bool expenses) {
    // The permission rows have fixed ids, so a later permission_row call with the same id changes
    // the grant instead of adding a second one. The deliveries test relies on this to take
    // "p-delivery" away and give it back.
    member("b1", user_, "cashier");
    permission_row("p-delivery", "b1", "cashier", "delivery", true);
    permission_row("p-expenses", "b1", "cashier", "expenses", expenses);
  }

  struct Sent {
    std::string procedure;
    Json body;
  };
  // Requests pile up over the whole test. Clear the list before a step that counts calls, or
  // earlier ones are counted with it.
  std::vector<Sent> sent;
  FakeReply reply{200, Json{{"ok", true}}};
};

// The expected body is the whole request, so a missing parameter fails as surely as a surplus one.
// The rows show three rules: unknown fields such as "extra" are dropped, an absent optional field
// is sent as null, and a value keeps its JSON type, so the amount "12.50" stays text and a note
// may be an object.
TEST_F(DriverPay, EachProcedureGetsExactlyItsParameters) {
  // The three set_driver_terms rows pin down p_active. A given false stays false and a given null
  // stays null, but when `terms` is an array and so has no "active" field at all, true is sent. A
  // default that treated null like absent would fail the second row.
  const struct {
    const char* command;
    Json args;
    const char* procedure;
    Json body;
  } cases[] = {
      {"driver_detail", {{"userId", "drv1"}}, "delivery_driver_detail", {{"p_business_id", "b1"}, {"p_user_id", "drv1"}}},
      {"set_driver_terms",
       {{"userId", "drv1"}, {"terms", {{"pay_per_delivery", 15}, {"phone", "7771234"}, {"active", false}, {"extra", 1}}}},
       "delivery_driver_set_terms",
       {{"p_business_id", "b1"}, {"p_user_id", "drv1"}, {"p_pay_per_delivery", 15}, {"p_pay_per_boat", nullptr},
        {"p_pay_per_failed", nullptr}, {"p_phone", "7771234"}, {"p_vehicle_type", nullptr}, {"p_vehicle_no", nullptr},
        {"p_active", false}, {"p_notes", nullptr}}},
      {"set_driver_terms", {{"userId", "drv1"}, {"terms", {{"active", nullptr}}}}, "delivery_driver_set_terms",
       {{"p_business_id", "b1"}, {"p_user_id", "drv1"}, {"p_pay_per_delivery", nullptr}, {"p_pay_per_boat", nullptr},
        {"p_pay_per_failed", nullptr}, {"p_phone", nullptr}, {"p_vehicle_type", nullptr}, {"p_vehicle_no", nullptr},
        {"p_active", nullptr}, {"p_notes", nullptr}}},
      {"set_driver_terms", {{"userId", "drv1"}, {"terms", Json::array({1})}}, "delivery_driver_set_terms",
       {{"p_business_id", "b1"}, {"p_user_id", "drv1"}, {"p_pay_per_delivery", nullptr}, {"p_pay_per_boat", nullptr},
        {"p_pay_per_failed", nullptr}, {"p_phone", nullptr}, {"p_vehicle_type", nullptr}, {"p_vehicle_no", nullptr},
        {"p_active", true}, {"p_notes", nullptr}}},
      {"add_driver_entry",
       {{"userId", "drv1"}, {"entry", {{"kind", "fuel"}, {"amount", "12.50"}, {"note", {{"x", 1}}}, {"other", 2}}}},
       "delivery_driver_add_entry",
       {{"p_business_id", "b1"}, {"p_user_id", "drv1"}, {"p_kind", "fuel"}, {"p_amount", "12.50"}, {"p_method", nullptr},
        {"p_note", {{"x", 1}}}, {"p_expense_id", nullptr}, {"p_delivery_id", nullptr}}},
      {"void_driver_entry", {{"id", "e1"}}, "delivery_driver_void_entry", {{"p_id", "e1"}}},
      {"set_driver_fee", {{"deliveryId", "d1"}, {"fee", 25}}, "delivery_set_driver_fee", {{"p_id", "d1"}, {"p_fee", 25}}},
      {"set_driver_fee", {{"deliveryId", "d1"}, {"fee", nullptr}}, "delivery_set_driver_fee",
       {{"p_id", "d1"}, {"p_fee", nullptr}}},
      {"set_driver_fee", {{"deliveryId", "d1"}}, "delivery_set_driver_fee", {{"p_id", "d1"}, {"p_fee", nullptr}}},
      {"driver_pay_month", {{"month", "2026-03"}}, "delivery_pay_month", {{"p_business_id", "b1"}, {"p_month", "2026-03"}}},
      {"driver_pay_month", Json::object(), "delivery_pay_month", {{"p_business_id", "b1"}, {"p_month", nullptr}}},
      {"pay_plans", Json::object(), "delivery_pay_plans", {{"p_business_id", "b1"}}},
      {"set_pay_plan", {{"plan", {{"tiers", Json::array({5, 10})}}}}, "delivery_set_pay_plan",
       {{"p_business_id", "b1"}, {"p_user_id", nullptr}, {"p_plan", {{"tiers", Json::array({5, 10})}}},
        {"p_effective_from", nullptr}}},
      {"set_pay_plan", {{"userId", "drv1"}, {"plan", "flat"}, {"effectiveFrom", "2026-04-01"}}, "delivery_set_pay_plan",
       {{"p_business_id", "b1"}, {"p_user_id", "drv1"}, {"p_plan", "flat"}, {"p_effective_from", "2026-04-01"}}},
      {"remove_pay_plan", {{"id", "pl1"}}, "delivery_remove_pay_plan", {{"p_id", "pl1"}}},
      {"drivers_overview", {{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"month", true}}, "delivery_drivers_overview",
       {{"p_business_id", "b1"}, {"p_from", "2026-03-01"}, {"p_to", "2026-03-31"}, {"p_month", true}}},
  };
  // Keep drivers_overview as the last row: the check after the loop reads the request that the
  // last pass left in `sent`.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    sent.clear();
    EXPECT_EQ(ok_json(c.command, c.args), Json({{"ok", true}}));
    // An entry reads the driver's entries first, to settle a lost answer.
    if (std::string_view(c.procedure) != "delivery_driver_detail") {
      // The read before an entry makes two requests for add_driver_entry, and dropping it leaves
      // the one under test. The driver_detail row is kept out of this filter because the read is
      // its own call, and erasing it would leave nothing to compare.
      std::erase_if(sent, [](const Sent& s) { return s.procedure == "delivery_driver_detail"; });
    }
    // This has to be an ASSERT, since the next lines index the first element and the list may be
    // empty when a command fails.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].procedure, c.procedure);
    EXPECT_EQ(sent[0].body, c.body);
  }
  // The month of the overview is a JSON boolean, never its text.
  EXPECT_TRUE(sent[0].body["p_month"].is_boolean());
}

TEST_F(DriverPay, RepliesAndRefusalsPassThrough) {
  reply = FakeReply{200, nullptr};  // no body
  EXPECT_EQ(ok_json("pay_plans"), Json(nullptr));
  // The "message" field of a refused request becomes the command's error word for word, with no
  // prefix and no status code.
  reply = FakeReply{400, Json{{"message", "That driver has no entries."}}};
  EXPECT_EQ(error_of("driver_detail", {{"userId", "drv1"}}), "That driver has no entries.");

  // Arguments of the wrong kind are refused before any gate or call.
  app_->set_business_id(std::nullopt);
  sent.clear();
  // No business is open here, so the wording shows which check ran first. An error that names the
  // command comes from reading the arguments; had the gate come first, it would be "No business is
  // open.", which holds no command name. The rows are a fee given as text, a numeric user id and
  // an overview without its month.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"set_driver_fee", {{"deliveryId", "d1"}, {"fee", "25"}}},
           {"driver_detail", {{"userId", 7}}},
           {"drivers_overview", {{"from", "a"}, {"to", "b"}}}}) {
    const std::string error = error_of(command, args);
    EXPECT_NE(error.find(command), std::string::npos) << error;
  }
  // These arguments are well formed, so the gate is reached. The first three commands send no
  // business id to the cloud, yet they need an open business all the same.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"void_driver_entry", {{"id", "e1"}}},
           {"set_driver_fee", {{"deliveryId", "d1"}}},
           {"remove_pay_plan", {{"id", "pl1"}}},
           {"pay_plans", Json::object()}}) {
    EXPECT_EQ(error_of(command, args), "No business is open.") << command;
  }
  EXPECT_TRUE(sent.empty());
}

// The till is offline, so "This needs an internet connection." means that the command got past
// both role gates, and a role refusal means that it was stopped before the connection was looked
// at.
TEST_F(DriverPay, CashHandedOverIsTheOnlyEntryWithoutExpenses) {
  cashier(false);
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // Only an object whose "kind" is exactly "cash_handover" escapes the expenses gate. Another
  // letter case, a missing kind or the bare text instead of an object counts as an ordinary entry
  // and needs expenses.
  const struct {
    Json entry;
    std::string answer;  // what the offline cashier sees
  } cases[] = {
      {{{"kind", "cash_handover"}, {"amount", 300}}, "This needs an internet connection."},
      {{{"kind", "Cash_Handover"}}, kNoExpenses},
      {{{"amount", 300}}, kNoExpenses},
      {"cash_handover", kNoExpenses},
      {{{"kind", "fuel"}}, kNoExpenses},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("add_driver_entry", {{"userId", "drv1"}, {"entry", c.entry}}), c.answer) << c.entry.dump();
  }
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"set_driver_terms", {{"userId", "drv1"}, {"terms", Json::object()}}},
           {"set_driver_fee", {{"deliveryId", "d1"}}},
           {"set_pay_plan", {{"plan", Json::object()}}},
           {"remove_pay_plan", {{"id", "pl1"}}}}) {
    EXPECT_EQ(error_of(command, args), kNoExpenses) << command;
  }
  EXPECT_EQ(error_of("driver_detail", {{"userId", "drv1"}}), "This needs an internet connection.");
  // With deliveries withdrawn the exception for cash no longer helps: the hand-over is refused for
  // deliveries, the gate that every driver command here has to pass.
  permission_row("p-delivery", "b1", "cashier", "delivery", false);
  EXPECT_EQ(error_of("driver_detail", {{"userId", "drv1"}}), kNoDeliveries);
  EXPECT_EQ(error_of("add_driver_entry", {{"userId", "drv1"}, {"entry", {{"kind", "cash_handover"}}}}), kNoDeliveries);
  EXPECT_TRUE(sent.empty());

  // Online, the hand-over goes through for the same cashier.
  permission_row("p-delivery", "b1", "cashier", "delivery", true);
  sync_->online = true;
  sync_->probe_finds_cloud = true;
  ok_json("add_driver_entry", {{"userId", "drv1"}, {"entry", {{"kind", "cash_handover"}, {"amount", 300}}}});
  // The read that goes ahead of an entry is dropped, so the count below covers the entry alone.
  std::erase_if(sent, [](const Sent& s) { return s.procedure == "delivery_driver_detail"; });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["p_amount"], 300);
}

TEST_F(DriverPay, AFeeForAnotherBusinesssDeliveryIsRefusedBeforeTheCall) {
  put_row("cloud_delivery_orders", {{"id", "theirs"}, {"business_id", "b2"}});
  put_row("cloud_delivery_orders", {{"id", "mine"}, {"business_id", "b1"}});
  EXPECT_EQ(error_of("set_driver_fee", {{"deliveryId", "theirs"}, {"fee", 10}}), "That delivery is not here.");
  EXPECT_TRUE(sent.empty());
  ok_json("set_driver_fee", {{"deliveryId", "mine"}, {"fee", 10}});
  // A delivery missing from this computer's copy is not refused here, because the copy may lag
  // behind; the cloud gets to decide. Only a row known to belong to another business stops the
  // call, which is why two requests are expected.
  ok_json("set_driver_fee", {{"deliveryId", "not-mirrored-yet"}, {"fee", 10}});
  EXPECT_EQ(sent.size(), 2u);

  // A role without expenses gets the one refusal whether the delivery is another business's,
  // ours or unknown: it learns nothing of which deliveries lie here.
  cashier(false);
  sent.clear();
  for (const char* id : {"theirs", "mine", "unknown"}) {
    EXPECT_EQ(error_of("set_driver_fee", {{"deliveryId", id}, {"fee", 10}}), kNoExpenses) << id;
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(DriverPay, ProofLinksOnlyInsideTheBusinesssFolder) {
  std::vector<Json> asked;
  // The handler captures `answer` by reference, so the assignments further down change what the
  // cloud returns without registering it again.
  Json answer = {{"url", "https://files.test/signed?x=1"}};
  cloud_.on_function("retail-private-files", [&](const FakeRequest& r) {
    asked.push_back(r.json());
    return FakeReply{200, answer};
  });
  // The business id is in capitals on purpose. The table then shows that the folder in a key is
  // matched without regard to letter case, while the request carries the id as the app holds it,
  // "B1".
  app_->set_business_id("B1");
  member("B1", user_, "owner");

  const struct {
    std::string key;
    std::string answer;  // a link, or the refusal
    bool asks;
  } cases[] = {
      {"https://cdn.test/p.jpg", "https://cdn.test/p.jpg", false},
      {"http://cdn.test/p.jpg", "http://cdn.test/p.jpg", false},
      {"HTTPS://cdn.test/p.jpg", "That photo is not this business's.", false},
      {"delivery-proofs/B1/d1/photo.jpg", "https://files.test/signed?x=1", true},
      {"delivery-proofs/b1/d1/photo.jpg", "https://files.test/signed?x=1", true},
      {"delivery-proofs/B2/d1/photo.jpg", "That photo is not this business's.", false},
      {"delivery-proofs/B1", "That photo is not this business's.", false},
      {"delivery-proofs/B1/", "That photo is not this business's.", false},
      {"", "That photo is not this business's.", false},
      {"delivery-proofs/B1/../B2/photo.jpg", "That photo is not this business's.", false},
      {"delivery-proofs/B1/./photo.jpg", "That photo is not this business's.", false},
      {"delivery-proofs/B1//photo.jpg", "That photo is not this business's.", false},
      {"delivery-proofs/B1/d1\\..\\..\\B2\\photo.jpg", "That photo is not this business's.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    asked.clear();
    auto r = call("delivery_proof_link", {{"key", c.key}});
    if (c.answer.starts_with("http")) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(Json::parse(*r), c.answer);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.answer);
    }
    ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      // The key goes as it was sent, its letter case kept.
      EXPECT_EQ(asked[0], Json({{"action", "download-url"}, {"businessId", "B1"}, {"key", c.key}}));
    }
  }
  // An empty address is still text and passes through as the answer. An answer without "url", with
  // a number in its place, or that is not an object counts as no link.
  answer = {{"url", ""}};
  EXPECT_EQ(ok_json("delivery_proof_link", {{"key", "delivery-proofs/B1/p.jpg"}}), Json(""));
  for (const Json& without : {Json::object(), Json{{"url", 5}}, Json::array()}) {
    answer = without;
    EXPECT_EQ(error_of("delivery_proof_link", {{"key", "delivery-proofs/B1/p.jpg"}}), "No link came back.");
  }

  // The gate and the connection come first, even for a web address.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("delivery_proof_link", {{"key", "https://cdn.test/p.jpg"}}), "This needs an internet connection.");
  // The till is still offline, so getting the role refusal here shows that the gate is asked
  // before the connection.
  member("B1", user_, "cashier");
  permission_row("p-delivery", "B1", "cashier", "delivery", false);
  EXPECT_EQ(error_of("delivery_proof_link", {{"key", "https://cdn.test/p.jpg"}}), kNoDeliveries);
}

}  // namespace
}  // namespace pos::test
