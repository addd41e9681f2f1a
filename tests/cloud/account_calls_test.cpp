/*
 * Checks the account calls at two levels: a scripted HTTP client with one fixed reply shows how
 * odd bodies are read, and a fake cloud holding rows shows which requests go out and what they
 * leave stored. Tests on the fake cloud seed its tables, make the call with a user token, then
 * look at both the result and the recorded requests. Where a call reads two tables joined, the
 * test relates them first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/account/account_calls.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

// Answers every request with one scripted reply and keeps what was asked.
class ScriptedHttp : public HttpClient {
 public:
  // Hands out a copy of `reply`, so one script answers any number of calls until a test changes
  // it.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    asked.push_back(request);
    return reply;
  }
  HttpResponse reply{200, {}, "null"};
  std::vector<HttpRequest> asked;
};

// With status 200 the call succeeds whatever the body holds, with an empty list where no
// identities can be read; the refused status at the end is what becomes an error.
TEST(AccountIdentities, ListOrEmptyWhateverTheShape) {
  // The test keeps its own pointer to the client's transport, so it can change the reply between
  // calls and read back what was asked.
  auto http = std::make_shared<ScriptedHttp>();
  CloudClient client;
  client.base_url = "https://cloud.test";
  client.anon_key = "anon";
  client.http = http;

  http->reply.body = R"({"id":"u1","identities":[{"provider":"email"},{"provider":"google","id":"g1"}]})";
  auto listed = sign_in_identities(client, "tok");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<Json>{Json{{"provider", "email"}}, Json{{"provider", "google"}, {"id", "g1"}}}));
  ASSERT_EQ(http->asked.size(), 1u);
  EXPECT_EQ(http->asked[0].method, "GET");
  EXPECT_EQ(http->asked[0].url, "https://cloud.test/auth/v1/user");

  // In turn: no `identities` member, an object where the list should be, an array at the top, an
  // empty body, and text that is not JSON.
  for (const char* body : {R"({"id":"u1"})", R"({"identities":{"a":1}})", "[]", "", "not json"}) {
    http->reply.body = body;
    auto r = sign_in_identities(client, "tok");
    ASSERT_TRUE(r.has_value()) << body;
    EXPECT_TRUE(r->empty()) << body;
  }
  // The error text is taken from the `msg` member of the refused reply.
  http->reply = HttpResponse{401, {}, R"({"msg":"invalid JWT"})"};
  EXPECT_EQ(sign_in_identities(client, "tok").error(), CloudError::api("invalid JWT"));
}

class AccountCloud : public ::testing::Test {
 protected:
  // Declared first because the two members below are built from it, and members are initialised in
  // the order they are declared.
  FakeCloud cloud;
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
  std::string tok = cloud.user_token();
};

TEST_F(AccountCloud, SettingsUpsertUpdatesAndInserts) {
  // s1 already holds one of the two keys for b1. s2 holds the other key but belongs to b2, so it
  // must not count as a match: one row is updated, one is inserted, and 2 rows become 3.
  cloud.put_rows("cloud_settings", {Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "businessLogo"}, {"value", "old"}},
                                    Json{{"id", "s2"}, {"business_id", "b2"}, {"key", "site_logo_url"}, {"value", "other"}}});
  auto stored = upsert_cloud_settings(*client, tok, "b1", {"businessLogo", "site_logo_url"}, "https://cdn.test/l.png");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0]["id"], "s1");
  std::map<std::pair<std::string, std::string>, Json> rows;
  for (const auto& r : cloud.rows("cloud_settings")) rows[{r["business_id"], r["key"]}] = r["value"];
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ((rows[{"b1", "businessLogo"}]), "https://cdn.test/l.png");
  EXPECT_EQ((rows[{"b1", "site_logo_url"}]), "https://cdn.test/l.png");
  EXPECT_EQ((rows[{"b2", "site_logo_url"}]), "other");
  const auto req = cloud.requests_to("/rest/v1/cloud_settings").at(0);
  // `merge-duplicates` turns a clash on business and key into an update, and
  // `return=representation` makes the cloud send the written rows back, which the two rows in
  // `stored` depend on.
  EXPECT_EQ(req.header("Prefer"), "resolution=merge-duplicates,return=representation");
  EXPECT_EQ(req.param("on_conflict"), "business_id,key");

  cloud.clear_requests();
  auto none = upsert_cloud_settings(*client, tok, "b1", {}, "v");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // With no keys to write, the request is still sent, its body an empty array.
  EXPECT_EQ(cloud.requests_to("/rest/v1/cloud_settings").at(0).json(), Json::array());

  cloud.fail_next("/rest/v1/cloud_settings", 403, R"({"message":"permission denied"})");
  EXPECT_EQ(upsert_cloud_settings(*client, tok, "b1", {"k"}, "v").error(), CloudError::api("permission denied"));
}

TEST_F(AccountCloud, TeamMembersOldestFirstWithProfiles) {
  cloud.put_rows("profiles", {Json{{"id", "u1"}, {"email", "a@x.mv"}, {"full_name", "Aisha"}},
                              Json{{"id", "u2"}, {"email", "b@x.mv"}, {"full_name", "Badru"}}});
  // Seeded newest first, so the order has to come from the read. m9 is older than both but belongs
  // to b9, so it would lead the list if the business filter were dropped.
  cloud.put_rows("business_members",
                 {Json{{"id", "m2"}, {"business_id", "b1"}, {"user_id", "u2"}, {"role", "cashier"}, {"created_at", "2024-02-01"}},
                  Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "u1"}, {"role", "owner"}, {"created_at", "2024-01-01"}},
                  Json{{"id", "m9"}, {"business_id", "b9"}, {"user_id", "u1"}, {"role", "owner"}, {"created_at", "2023-01-01"}}});
  cloud.relate("business_members", "profiles", "user_id", "id", true);
  auto team = team_members(*client, tok, "b1");
  ASSERT_TRUE(team.has_value()) << team.error().text;
  ASSERT_TRUE(team->is_array());
  ASSERT_EQ(team->size(), 2u);
  // Comparing the whole object also shows what is left out: the member's business_id and the
  // profile's own id.
  EXPECT_EQ((*team)[0], (Json{{"id", "m1"},
                              {"user_id", "u1"},
                              {"role", "owner"},
                              {"created_at", "2024-01-01"},
                              {"profiles", {{"email", "a@x.mv"}, {"full_name", "Aisha"}}}}));
  EXPECT_EQ((*team)[1]["role"], "cashier");
  // A business id carrying filter syntax cannot widen the query.
  EXPECT_TRUE(team_members(*client, tok, "b1&business_id=eq.b9")->empty());
}

TEST_F(AccountCloud, ImportShipmentOfAPurchaseOrder) {
  cloud.put_rows("import_shipments", {Json{{"id", "s1"}, {"reference", "IMP-1"}, {"status", "at_sea"}, {"eta", "2024-06-01"},
                                           {"mode", "sea"}, {"vessel", "MV Dhonis"}, {"container_numbers", {"C1"}},
                                           {"notes", "not selected"}}});
  // po123 is what `po 12/3` becomes once its space and slash are dropped.
  cloud.put_rows("import_shipment_orders", {Json{{"id", "o1"}, {"purchase_order_id", "po123"}, {"shipment_id", "s1"}},
                                            Json{{"id", "o2"}, {"purchase_order_id", ""}, {"shipment_id", "s1"}}});
  cloud.relate("import_shipment_orders", "import_shipments", "shipment_id", "id", true);

  auto shipment = import_shipment_orders(*client, tok, "po 12/3");
  ASSERT_TRUE(shipment.has_value()) << shipment.error().text;
  // The shipment comes back on its own, taken out of the order row that led to it, and without its
  // notes.
  EXPECT_EQ(*shipment, (Json{{"id", "s1"}, {"reference", "IMP-1"}, {"status", "at_sea"}, {"eta", "2024-06-01"},
                             {"mode", "sea"}, {"vessel", "MV Dhonis"}, {"container_numbers", {"C1"}}}));
  EXPECT_EQ(cloud.requests_to("/rest/v1/import_shipment_orders").at(0).param("purchase_order_id"), "eq.po123");

  // An expected that holds an error is never equal to a plain value, so this shows that an unknown
  // order succeeds with null.
  EXPECT_EQ(import_shipment_orders(*client, tok, "po-404"), Json(nullptr));
  cloud.clear_requests();
  (void)import_shipment_orders(*client, tok, "./%");
  // Nothing of `./%` survives the same cleaning, so the filter goes out with an empty value after
  // `eq.`.
  EXPECT_EQ(cloud.requests_to("/rest/v1/import_shipment_orders").at(0).param("purchase_order_id"), "eq.");
}

}  // namespace
}  // namespace pos::test
