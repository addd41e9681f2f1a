// The suite's cloud operations on their own: a tie's answers and refusals as the cloud words
// them, document codes, and a solar row's insert answered in its several shapes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/solar/solar_projects.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/made_ids.hpp"

namespace pos::test {
namespace {

// Each test gets its own fake cloud, since gtest builds a new fixture object for every test, so
// queued replies and recorded requests don't carry over. The cloud member must stay declared
// first: members are initialised in declaration order, and the client and the token are both made
// from it.
class SolarCloudOps : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.put_rows("cloud_solar_project_documents", {});
    cloud.put_rows("cloud_solar_projects", {});
  }
  FakeCloud cloud;
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
  std::string tok = cloud.user_token();
};

TEST_F(SolarCloudOps, ATieAnswersTheStoredRowInWhateverShapeTheCloudGives) {
  const char* links = "/rest/v1/cloud_solar_project_documents";
  const struct {
    int status;
    const char* body;
    // An engaged optional holding JSON null is an accepted tie with nothing to show, which is
    // different from none. The empty body with 201 expects exactly that.
    std::optional<Json> answer;   // none: refused with `refusal`
    const char* refusal;
  } cases[] = {
      {201, "", Json(nullptr), nullptr},
      {201, "[]", Json::array(), nullptr},
      {201, R"([{"id":"l1"},{"id":"l2"}])", Json({{"id", "l1"}}), nullptr},
      {201, R"({"id":"l3"})", Json({{"id", "l3"}}), nullptr},
      {409, "", std::nullopt, "That document is already attached to a project."},
      {400, R"({"code":"23505","message":"duplicate key"})", std::nullopt, "That document is already attached to a project."},
      {403, R"({"message":"denied"})", std::nullopt, "denied"},
  };
  for (const auto& c : cases) {
    // The queued reply need not be a failure: the 201 rows use it to dictate a success body. Two
    // returned rows answer only the first, l1, and code 23505 under a 400 gets the same words as a
    // plain 409.
    cloud.fail_next(links, c.status, c.body);
    auto tied = attach_solar_project_document(*client, tok, "b1", "p1", "quote", "q1");
    if (c.answer) {
      ASSERT_TRUE(tied.has_value()) << c.body;
      EXPECT_EQ(*tied, *c.answer) << c.body;
    } else {
      ASSERT_FALSE(tied.has_value()) << c.body;
      EXPECT_EQ(cloud_error_message(tied.error()), c.refusal) << c.body;
    }
  }
  const auto sent = cloud.requests_to(links, "POST");
  // Seven cases make seven POSTs, so a refused tie is not sent again.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].header("Prefer"), "return=representation");
  EXPECT_EQ(without_made_id(sent[0].json()), Json({{"business_id", "b1"}, {"project_id", "p1"}, {"source_type", "quote"}, {"source_id", "q1"}}));

  cloud.fail_next("/rest/v1/cloud_solar_projects", 201, "[]");
  EXPECT_EQ(insert_solar_row(*client, tok, kSolarProjectsTable, Json::object()), Json::array());
}

TEST_F(SolarCloudOps, DocumentCodesAreNonEmptyTextsOnly) {
  const struct {
    Json answer;
    // The result has two layers: the outer one fails when the call fails, the inner one is empty
    // when the call succeeded without a usable code. The number 7 under a 200 is therefore no
    // error.
    std::optional<std::string> code;
  } cases[] = {{Json("VC-1234"), "VC-1234"}, {Json(""), std::nullopt}, {Json(nullptr), std::nullopt},
               {Json(7), std::nullopt}, {Json({{"code", "x"}}), std::nullopt}};
  for (const auto& c : cases) {
    cloud.on_rpc("issue_document_code", [&](const FakeRequest&) { return FakeReply{200, c.answer}; });
    auto code = issue_document_code(*client, tok, "solar_project", "p1");
    ASSERT_TRUE(code.has_value()) << c.answer.dump();
    EXPECT_EQ(*code, c.code) << c.answer.dump();
  }
  const auto calls = cloud.requests_to("/rest/v1/rpc/issue_document_code");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].json(), Json({{"p_kind", "solar_project"}, {"p_ref_id", "p1"}}));
  // Words sent with a 500 are passed on as they are.
  cloud.fail_next("/rest/v1/rpc/issue_document_code", 500, R"({"code":"XX000","message":"down"})");
  EXPECT_EQ(cloud_error_message(issue_document_code(*client, tok, "solar_project", "p1").error()), "down");
  // A gateway's words for its upstream are no refusal: the code may have been issued.
  cloud.fail_next("/rest/v1/rpc/issue_document_code", 504, R"({"message":"The upstream server is timing out"})");
  EXPECT_EQ(cloud_error_message(issue_document_code(*client, tok, "solar_project", "p1").error()), kCloudNotConfirmed);
}

}  // namespace
}  // namespace pos::test
