// Commands of several cloud steps, and inserts checked for a clash first: when a later step fails
// (or an answer and the read after it are both lost), the page's retry goes on from the first step
// not done. Every row is in the cloud once, and a row this till made is never taken for another's.
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "cloud/client/cloud_error.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class CommandSteps : public AppTest {
 public:
  using AppTest::cloud_;

  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    for (const char* table : {"cloud_pipeline_cards", "cloud_pipeline_card_links", "cloud_crm_events", "support_tickets",
                              "ticket_messages", "cloud_fulfillment_runs", "cloud_fulfillment_step_runs",
                              "cloud_fulfillment_events", "cloud_coupons", "cloud_affiliates"}) {
      cloud_.put_rows(table, {});
    }
    cloud_.put_rows("profiles", {{{"id", user_}, {"full_name", "Owner"}}});
    cloud_.put_rows("cloud_pipeline_stages", {{{"id", "s1"}, {"business_id", "b1"}, {"pipeline_id", "pl1"}}});
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      stored_.insert(r.part("path")->value);
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + r.part("path")->value}}};
    });
  }

  std::string picked_photo(const std::string& name, char fill) {
    const auto path = app_->data_dir / name;
    std::ofstream(path, std::ios::binary) << std::string(64, fill);
    remember_picked_file(path);
    return path.string();
  }
  std::size_t count(const char* table, const char* key = nullptr, const char* value = nullptr) const {
    std::size_t n = 0;
    for (const auto& row : cloud_.rows(table)) n += !key || row.value(key, Json()) == value;
    return n;
  }

  std::set<std::string> stored_;
};

// A later step refused once, then the page's retry: what the first attempt made stays one.
TEST_F(CommandSteps, ARetryAfterALaterStepFailedGoesOnFromThatStep) {
  using S = CommandSteps;
  struct Case {
    const char* name;
    std::function<Json(S&)> args;  // sets up the cloud and gives the command's arguments
    const char* method;
    const char* failing;  // the later step's path, refused once
    int skip;             // requests of it that pass first
    std::function<void(const S&)> held_once;
  };
  const Case cases[] = {
      {"start_deal",
       [](S&) {
         return Json{{"input",
                      {{"pipelineId", "pl1"}, {"stageId", "s1"}, {"title", "Shop fit-out"}, {"docType", "quote"},
                       {"docId", "q1"}, {"label", "QUO-1"}}}};
       },
       "POST", "/rest/v1/cloud_pipeline_card_links", 0,
       [](const S& s) {
         EXPECT_EQ(s.count("cloud_pipeline_cards"), 1u);
         EXPECT_EQ(s.count("cloud_pipeline_card_links"), 1u);
         EXPECT_EQ(s.count("cloud_crm_events", "kind", "created"), 1u);
         EXPECT_EQ(s.count("cloud_crm_events", "kind", "link"), 1u);
       }},
      // The second photo's message refused: the ticket, the first photo and its message are not
      // made again, and the second photo goes to the place its first attempt picked.
      {"open_support_ticket",
       [](S& s) {
         return Json{{"input",
                      {{"title", "Till frozen"},
                       {"priority", "high"},
                       {"photos", {s.picked_photo("till.jpg", 'a'), s.picked_photo("screen.png", 'b')}}}}};
       },
       "POST", "/rest/v1/ticket_messages", 1,
       [](const S& s) {
         EXPECT_EQ(s.count("support_tickets"), 1u);
         EXPECT_EQ(s.count("ticket_messages"), 2u);
         EXPECT_EQ(s.stored_.size(), 2u);
       }},
      // The run's own change refused after the step's: the step's history line is written once.
      {"set_fulfilment_step",
       [](S& s) {
         s.cloud_.put_rows("cloud_fulfillment_runs", {{{"id", "run1"}, {"business_id", "b1"}, {"status", "active"}}});
         s.cloud_.put_rows("cloud_fulfillment_step_runs", {{{"id", "sr1"}, {"run_id", "run1"}, {"status", "pending"}}});
         return Json{{"runId", "run1"}, {"stepId", "sr1"}, {"status", "done"}, {"name", "Cut the cloth"}};
       },
       "PATCH", "/rest/v1/cloud_fulfillment_runs", 0,
       [](const S& s) {
         EXPECT_EQ(s.count("cloud_fulfillment_events", "kind", "step_done"), 1u);
         EXPECT_EQ(s.count("cloud_fulfillment_events", "kind", "completed"), 1u);
         EXPECT_EQ(s.count("cloud_fulfillment_runs", "status", "completed"), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json args = c.args(*this);
    cloud_.fail_next_of(c.method, c.failing, 503, R"({"code":"XX000","message":"busy"})", c.skip);
    auto first = call(c.name, args);
    ASSERT_FALSE(first.has_value()) << *first;
    EXPECT_NE(first.error().find("busy"), std::string::npos) << first.error();
    auto again = call(c.name, args);
    ASSERT_TRUE(again.has_value()) << again.error();
    c.held_once(*this);
  }
}

// Once a command answered done, the same request made afresh is a new one: its rows are its own.
TEST_F(CommandSteps, TheSameRequestAfterADoneAnswerMakesRowsOfItsOwn) {
  const Json deal = {{"input",
                      {{"pipelineId", "pl1"}, {"stageId", "s1"}, {"title", "Shop fit-out"}, {"docType", "quote"},
                       {"docId", "q1"}, {"label", "QUO-1"}}}};
  cloud_.fail_next_of("POST", "/rest/v1/cloud_pipeline_card_links", 503, R"({"code":"XX000","message":"busy"})");
  EXPECT_FALSE(call("start_deal", deal).has_value());
  const Json first = ok_json("start_deal", deal);
  const Json second = ok_json("start_deal", deal);
  EXPECT_NE(first, second);
  EXPECT_EQ(count("cloud_pipeline_cards"), 2u);
  EXPECT_EQ(count("cloud_pipeline_card_links"), 2u);
  EXPECT_EQ(count("cloud_crm_events"), 4u);
}

// A new coupon or partner whose insert lost its answer and whose read after it failed too: its
// retry finds the code (or the e-mail) on the row this till made, and answers that row as saved.
TEST_F(CommandSteps, ANewRowWhoseAnswerAndReadWereLostIsThisTillsOwnOnTheRetry) {
  struct Case {
    const char* command;
    Json args;
    const char* table;
    const char* taken;  // the refusal the retry must not answer
  };
  const Case cases[] = {
      {"save_coupon",
       {{"input", {{"fields", {{"code", "SUMMER10"}, {"discount_type", "percentage"}, {"discount_value", 10}}}}}},
       "cloud_coupons", "Another coupon already uses the code SUMMER10."},
      {"save_affiliate", {{"input", {{"fields", {{"name", "Reef Partner"}, {"email", "p@reef.test"}}}}}},
       "cloud_affiliates", "p@reef.test is already one of your partners."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    cloud_.edit_rows(c.table, [](std::vector<Json>& all) { all.clear(); });
    const std::string path = std::string("/rest/v1/") + c.table;
    cloud_.drop_after_apply(path, 1, "POST");
    // The clash check passes; the read after the lost answer fails.
    cloud_.fail_next_of("GET", path, 503, R"({"code":"XX000","message":"busy"})", 1);
    EXPECT_EQ(error_of(c.command, c.args), kCloudNotConfirmed);
    EXPECT_EQ(cloud_.rows(c.table).size(), 1u);
    auto again = call(c.command, c.args);
    if (!again) {
      ADD_FAILURE() << "the retry was refused: " << again.error();
      continue;
    }
    const auto rows = cloud_.rows(c.table);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Json::parse(*again), rows[0]["id"]);
    // Asked again once the save answered done, the code is taken: that row is no retry's any more.
    EXPECT_EQ(error_of(c.command, c.args), c.taken);
  }
}

}  // namespace
}  // namespace pos::test
