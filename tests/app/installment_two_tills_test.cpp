// Two tills of one business on one instalment plan, neither pulling between the steps: payments
// and steps go to the cloud's procedures, which put them in order, and each till shows the plan
// as the cloud holds it once it has read it back.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_plan_cloud.hpp"

namespace pos::test {
namespace {

constexpr const char* kTwoTillPlan =
    R"({"customerId":"c1","items":[{"name":"Fridge","quantity":1,"unitPrice":1000}],"durationMonths":10,)"
    R"("paymentDueDay":15,"interestMethod":"flat","interestRate":10,"advanceMode":"amount","advanceValue":0})";

// What a cloud procedure refuses with, in its own words.
FakeReply two_till_refusal(const std::string& sentence) { return FakeReply{400, Json{{"message", sentence}}}; }

// The plan's status in the cloud; empty when it has no such plan.
std::string two_till_cloud_status(FakeCloud& cloud, const std::string& plan_id) {
  for (const auto& row : cloud.rows("cloud_installment_plans")) {
    if (row.value("id", "") == plan_id) return row.value("status", "");
  }
  return {};
}

// The ids of the cloud's rows of `table` that belong to the plan.
std::set<std::string> two_till_cloud_ids(FakeCloud& cloud, const std::string& table, const std::string& plan_id) {
  std::set<std::string> out;
  for (const auto& row : cloud.rows(table)) {
    if (row.value("plan_id", "") == plan_id) out.insert(row.value("id", ""));
  }
  return out;
}

// Till A is the fixture's own app; till B has its data folder and sync link, signed in as
// another user of the same business on the same cloud.
class InstalmentTwoTills : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    serve_instalment_plans(cloud_);
    for (const char* table : {"cloud_agreement_links", "cloud_agreement_signatures"}) cloud_.put_rows(table, {});
    auto s = open_store(b_dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    b_app_ = std::make_shared<App>();
    b_app_->store = std::shared_ptr<Store>(std::move(*s));
    b_app_->data_dir = b_dir_.path();
    b_app_->cloud = test_client(cloud_.url());
    b_app_->sync_link = b_sync_;
    for (const auto& [which, name] : {std::pair{'a', "u1"}, std::pair{'b', "u2"}}) {
      on_till(which, [&] {
        sign_in(name);
        open_business("b1");
        member("b1", user_, "owner");
        put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}});
        put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha Ali"}});
      });
    }
  }

  // Runs `work` on till `which` ('a' or 'b'): the fixture's app, user and handle are that till's
  // for its length, so the fixture's command and store helpers act on it.
  void on_till(char which, const std::function<void()>& work) {
    if (which == 'a') return work();
    std::swap(app_, b_app_);
    std::swap(user_, b_user_);
    handle_.manage(app_);
    struct Back {
      InstalmentTwoTills& t;
      ~Back() {
        std::swap(t.app_, t.b_app_);
        std::swap(t.user_, t.b_user_);
        t.handle_.manage(t.app_);
      }
    } back{*this};
    work();
  }
  CommandResult call_on(char which, std::string_view name, const Json& args) {
    CommandResult out = std::unexpected(std::string("not run"));
    on_till(which, [&] { out = call(name, args); });
    return out;
  }
  Json detail_on(char which, const std::string& plan_id) {
    Json out;
    on_till(which, [&] { out = ok_json("installment_plan", {{"id", plan_id}}); });
    return out;
  }
  void read_back_on(char which, const std::string& plan_id) {
    on_till(which, [&] { ok_json("refresh_installment_plan", {{"planId", plan_id}}); });
  }
  // A whole pull of the business by till A's sync engine, as its loop runs one: plans are not in
  // the change feed, so a full round is what brings them.
  void pull_on_a() {
    auto client = test_client(cloud_.range_url());
    ASSERT_TRUE(adopt_token_response(*client, cloud_.issue_session(user_)).has_value());
    auto engine = make_sync_engine(app_->store, client, dir_.path());
    refresh_sync_status(*engine, "b1");
    auto pulled = run_sync_cycle(*engine, true);
    ASSERT_TRUE(pulled.has_value()) << pulled.error().text;
  }
  CommandResult pay_on(char which, const std::string& plan_id, double amount) {
    return call_on(which, "record_installment_payment",
                   {{"input", {{"planId", plan_id}, {"amount", amount}, {"method", "cash"}}}});
  }
  CommandResult step_on(char which, const std::string& plan_id, const std::string& step) {
    return call_on(which, "installment_plan_step", {{"planId", plan_id}, {"step", step}});
  }

  // A plan of 1000 over ten months at 10 % flat (ten instalments of 110), no advance, its schedule
  // started, made on A; B holds it as the cloud had it then, as a pull would have brought it.
  std::string plan_on_both() {
    const Json made = ok_json("create_installment_plan", {{"input", Json::parse(kTwoTillPlan)}});
    EXPECT_TRUE(made.is_string());
    const std::string id = made.is_string() ? made.get<std::string>() : std::string();
    ok_json("installment_plan_step", {{"planId", id}, {"step", "start"}, {"date", "2025-02-01"}});
    const Json plan = stored_row("cloud_installment_plans", id);
    on_till('b', [&] { put_row("cloud_installment_plans", plan); });
    read_back_on('b', id);
    EXPECT_EQ(detail_on('b', id), detail_on('a', id));
    return id;
  }

  // Every allocation a till shows is one the cloud holds.
  void holds_nothing_the_cloud_lacks(char which, const std::string& plan_id) {
    const auto cloud_ids = two_till_cloud_ids(cloud_, "cloud_installment_allocations", plan_id);
    // Held here: a range over a member of a call's result would outlive the result.
    const Json detail = detail_on(which, plan_id);
    for (const auto& row : detail["payments"]) {
      EXPECT_TRUE(cloud_ids.contains(row.value("id", ""))) << which << " shows " << row.dump();
    }
  }
  // Once read back, the till shows the plan the cloud holds: its status, every allocation of it
  // and each instalment's paid figure.
  void shows_the_clouds_plan(char which, const std::string& plan_id) {
    const Json detail = detail_on(which, plan_id);
    EXPECT_EQ(detail["plan"].value("status", ""), two_till_cloud_status(cloud_, plan_id)) << which;
    std::set<std::string> shown;
    for (const auto& row : detail["payments"]) shown.insert(row.value("id", ""));
    EXPECT_EQ(shown, two_till_cloud_ids(cloud_, "cloud_installment_allocations", plan_id)) << which;
    std::vector<std::pair<std::string, double>> cloud_paid;
    for (const auto& row : cloud_.rows("cloud_installment_schedules")) {
      if (row.value("plan_id", "") == plan_id) cloud_paid.emplace_back(row.value("id", ""), row.value("paid_amount", 0.0));
    }
    std::vector<std::pair<std::string, double>> till_paid;
    for (const auto& row : detail["schedules"]) till_paid.emplace_back(row.value("id", ""), row.value("paid_amount", 0.0));
    std::ranges::sort(cloud_paid);
    std::ranges::sort(till_paid);
    EXPECT_EQ(till_paid, cloud_paid) << which;
  }

  // B's call on its stale copy got `answer`: the cloud's refusal in its words (`refusal`), with
  // B's copy as it was until it reads the plan back, or taken, with B's refresh bringing the plan
  // as the cloud holds it, A's earlier step with it. Either way neither till shows anything the
  // cloud lacks, and once both read the plan back they show the same plan, the cloud's.
  void ends_as_the_cloud_answered(const CommandResult& answer, const std::optional<std::string>& refusal,
                                  const Json& b_before, const std::string& plan_id) {
    if (refusal) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *refusal);
      EXPECT_EQ(detail_on('b', plan_id), b_before);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      shows_the_clouds_plan('b', plan_id);
    }
    for (char till : {'a', 'b'}) holds_nothing_the_cloud_lacks(till, plan_id);
    for (char till : {'a', 'b'}) {
      read_back_on(till, plan_id);
      shows_the_clouds_plan(till, plan_id);
    }
    EXPECT_EQ(detail_on('a', plan_id), detail_on('b', plan_id));
  }

  TempDir b_dir_;
  std::shared_ptr<App> b_app_;
  std::shared_ptr<ScriptedSync> b_sync_ = std::make_shared<ScriptedSync>();
  std::string b_user_;
};

TEST_F(InstalmentTwoTills, PaymentsFromBothTillsBothCountOnThePlan) {
  const std::string id = plan_on_both();
  ASSERT_TRUE(pay_on('a', id, 100).has_value());
  // B's copy still shows nothing paid when it takes its payment.
  EXPECT_EQ(detail_on('b', id)["summary"]["collected"], 0.0);
  ASSERT_TRUE(pay_on('b', id, 50).has_value());

  // The cloud holds each payment once: 100 on the first instalment, then B's 50 finishing it (10)
  // and starting the second (40).
  std::map<std::string, double> by_payment;
  for (const auto& row : cloud_.rows("cloud_installment_allocations")) {
    if (row.value("plan_id", "") == id) by_payment[row.value("payment_id", "")] += row.value("amount", 0.0);
  }
  std::vector<double> amounts;
  for (const auto& [payment, amount] : by_payment) amounts.push_back(amount);
  std::ranges::sort(amounts);
  EXPECT_EQ(amounts, (std::vector<double>{50, 100}));

  // B's refresh after its payment brought A's with it; A pulls the business.
  pull_on_a();
  const Json on_a = detail_on('a', id);
  const Json on_b = detail_on('b', id);
  for (char till : {'a', 'b'}) shows_the_clouds_plan(till, id);
  EXPECT_EQ(on_a, on_b);
  const Json& s = on_b["summary"];
  EXPECT_EQ(s["collected"], 150.0);
  EXPECT_EQ(s["balance"], 950.0);
  EXPECT_EQ(s["nextId"], id + "-s2");
  EXPECT_EQ(s["nextAmount"], 70.0);
  EXPECT_EQ(on_b["payments"].size(), 3u);
}

// A closes the plan; B, holding it open, takes a payment on it. Whatever the cloud's procedure
// answers stands: a refusal reaches B's page in the procedure's words with nothing recorded on
// either till, a payment it takes is on the plan once.
struct ClosedPlanPayment {
  const char* name;
  const char* step;
  const char* ends_on;
  bool refused;  // the cloud refuses money on a closed plan
};
void PrintTo(const ClosedPlanPayment& c, std::ostream* os) { *os << c.name; }

class InstalmentTwoTillsClosedPlan : public InstalmentTwoTills, public ::testing::WithParamInterface<ClosedPlanPayment> {};

TEST_P(InstalmentTwoTillsClosedPlan, ThePaymentIsWhatTheCloudAnswered) {
  const ClosedPlanPayment& c = GetParam();
  const std::string closed = "This plan is closed; it takes no more payments.";
  cloud_.on_rpc("apply_installment_payment", [&](const FakeRequest& r) {
    const Json args = r.json();
    const std::string status = two_till_cloud_status(cloud_, args.value("p_plan_id", ""));
    if (c.refused && (status == "cancelled" || status == "defaulted")) return two_till_refusal(closed);
    return pay_instalment_plan(cloud_, args);
  });
  const std::string id = plan_on_both();
  ASSERT_TRUE(pay_on('a', id, 100).has_value());
  ASSERT_TRUE(step_on('a', id, c.step).has_value());
  EXPECT_EQ(two_till_cloud_status(cloud_, id), c.ends_on);
  const Json b_before = detail_on('b', id);
  EXPECT_EQ(b_before["plan"]["status"], "active");

  const auto paid = pay_on('b', id, 50);
  double in_cloud = 0;
  for (const auto& row : cloud_.rows("cloud_installment_allocations")) {
    if (row.value("plan_id", "") == id) in_cloud += row.value("amount", 0.0);
  }
  EXPECT_EQ(in_cloud, c.refused ? 100.0 : 150.0);
  EXPECT_EQ(two_till_cloud_status(cloud_, id), c.ends_on);
  ends_as_the_cloud_answered(paid, c.refused ? std::optional(closed) : std::nullopt, b_before, id);
}

INSTANTIATE_TEST_SUITE_P(Closings, InstalmentTwoTillsClosedPlan,
                         ::testing::Values(ClosedPlanPayment{"CancelledRefused", "cancel", "cancelled", true},
                                           ClosedPlanPayment{"DefaultedRefused", "default", "defaulted", true},
                                           ClosedPlanPayment{"CancelledTaken", "cancel", "cancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both tills take the same step one after the other. The command leaves the judging to the cloud:
// both calls reach the procedure, the plan ends on the one step, and the second till's answer is
// the procedure's (taken again, or refused in its words).
struct SameStep {
  const char* name;
  const char* step;
  const char* procedure;
  const char* from;  // the plan's status before the step
  const char* ends_on;
  bool repeat_refused;  // the procedure refuses a step the plan has already taken
};
void PrintTo(const SameStep& c, std::ostream* os) { *os << c.name; }

class InstalmentTwoTillsSameStep : public InstalmentTwoTills, public ::testing::WithParamInterface<SameStep> {};

TEST_P(InstalmentTwoTillsSameStep, OneStepInTheCloudAndBothTillsOnIt) {
  const SameStep& c = GetParam();
  const std::string already = "The plan has already taken this step.";
  const std::string path = std::string("/rest/v1/rpc/") + c.procedure;
  if (c.repeat_refused) {
    cloud_.on_rpc(c.procedure, [&](const FakeRequest& r) {
      const std::string plan = r.json().value("p_plan_id", "");
      if (two_till_cloud_status(cloud_, plan) == c.ends_on) return two_till_refusal(already);
      cloud_.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row.value("id", "") == plan) row["status"] = c.ends_on;
        }
      });
      return FakeReply{200, Json{{"id", plan}}};
    });
  }
  const std::string id = plan_on_both();
  // The plan as both tills hold it before the step.
  cloud_.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
    for (auto& row : rows) {
      if (row.value("id", "") == id) row["status"] = c.from;
    }
  });
  for (char till : {'a', 'b'}) read_back_on(till, id);
  const Json b_before = detail_on('b', id);
  EXPECT_EQ(b_before["plan"]["status"], c.from);

  const auto before_calls = cloud_.requests_to(path).size();
  ASSERT_TRUE(step_on('a', id, c.step).has_value());
  const auto second = step_on('b', id, c.step);
  EXPECT_EQ(cloud_.requests_to(path).size(), before_calls + 2);
  EXPECT_EQ(two_till_cloud_status(cloud_, id), c.ends_on);
  ends_as_the_cloud_answered(second, c.repeat_refused ? std::optional(already) : std::nullopt, b_before, id);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InstalmentTwoTillsSameStep,
    ::testing::Values(SameStep{"AcceptTakenAgain", "accept", "accept_installment_plan", "pending", "accepted", false},
                      SameStep{"AcceptRefusedAgain", "accept", "accept_installment_plan", "pending", "accepted", true},
                      SameStep{"CancelTakenAgain", "cancel", "close_installment_plan", "active", "cancelled", false},
                      SameStep{"CancelRefusedAgain", "cancel", "close_installment_plan", "active", "cancelled", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pos::test
