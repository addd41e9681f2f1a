#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/rest/rest_query.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

// The double's own promises that the sync engine and the tests above lean on.
TEST(FakeCloud, WritesAnswerEvenWhenNothingMatchedAndCarryDate) {
  FakeCloud cloud;
  cloud.put_rows("items", {Json{{"id", "i1"}, {"qty", 1}}});
  auto client = test_client(cloud.url());
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("items").eq("id", "nope").build().value(), "tok");
  patch.json(Json{{"qty", 5}});
  auto r = patch.send();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(r->header("Date").empty());
  auto del = cloud_request(*client, "DELETE", RestQuery::table("items").eq("id", "nope").build().value(), "tok").send();
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->status, 204);
  EXPECT_EQ(cloud.rows("items").size(), 1u);

  auto dup = cloud_request(*client, "POST", "/rest/v1/items", "tok");
  dup.json(Json{{"id", "i1"}, {"qty", 2}});
  EXPECT_EQ(cloud_send_json(dup).error(), CloudError::api("duplicate key value violates unique constraint"));
  auto upsert = cloud_request(*client, "POST", "/rest/v1/items?on_conflict=id", "tok");
  upsert.header("Prefer", "resolution=merge-duplicates,return=representation");
  upsert.json(Json{{"id", "i1"}, {"qty", 2}});
  EXPECT_EQ(cloud_send_json(upsert).value(), Json::array({Json{{"id", "i1"}, {"qty", 2}}}));
}

TEST(FakeCloud, PagingAndEmbeds) {
  FakeCloud cloud;
  cloud.put_rows("orders", {Json{{"id", "o1"}, {"cat", "c1"}}, Json{{"id", "o2"}, {"cat", "c2"}}, Json{{"id", "o3"}}});
  cloud.put_rows("categories", {Json{{"id", "c1"}, {"name", "Tea"}, {"code", "T"}}, Json{{"id", "c2"}, {"name", "Rice"}}});
  cloud.relate("orders", "categories", "cat", "id", true);
  auto client = test_client(cloud.url());
  auto req = cloud_request(*client, "GET", "/rest/v1/orders?select=id,categories(name)&order=id&offset=1&limit=2", "tok");
  req.header("Prefer", "count=exact");
  auto r = req.send();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->header("Content-Range"), "1-2/3");
  EXPECT_EQ(json_or_null(r->body), (Json::array({Json{{"id", "o2"}, {"categories", {{"name", "Rice"}}}},
                                                 Json{{"id", "o3"}, {"categories", nullptr}}})));
  auto unknown = cloud_send_json(cloud_request(*client, "GET", "/rest/v1/orders?select=id,nope(x)", "tok"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().text.starts_with("Could not find a relationship"));
}

TEST(FakeCloud, ApplyThenDropLosesTheAnswerButKeepsTheChange) {
  FakeCloud cloud;
  cloud.put_rows("items", {Json{{"id", "i1"}, {"qty", 1}}});
  auto client = test_client(cloud.url());
  cloud.drop_after_apply("/rest/v1/items");
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("items").eq("id", "i1").build().value(), "tok");
  patch.json(Json{{"qty", 9}});
  EXPECT_EQ(cloud_send_json(patch).error(), CloudError::unreachable());
  EXPECT_EQ(cloud.rows("items")[0]["qty"], 9);
}

TEST(FakeCloud, RefreshTokensServeOnceAndBearerCanBeRequired) {
  FakeCloud cloud;
  const auto user = cloud.add_user("a@b.test", "pw");
  auto client = test_client(cloud.url());
  const auto first = read_tokens(cloud.issue_session(user)).value();
  // Nobody holds this session here, so the renewal is dropped; the refresh token is spent anyway.
  EXPECT_EQ(refresh_session(*client, first).error(), CloudError::session_ended());
  auto again = cloud_request(*client, "POST", "/auth/v1/token?grant_type=refresh_token");
  again.json(Json{{"refresh_token", first.refresh_token}});
  auto r = cloud_send_json(again);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Invalid Refresh Token: Refresh Token Not Found");
  EXPECT_EQ(cloud.refreshes_granted(), 1);
  EXPECT_EQ(cloud.refreshes_refused(), 1);

  cloud.require_bearer(true);
  cloud.put_rows("items", {});
  EXPECT_EQ(cloud_send_json(cloud_request(*client, "GET", "/rest/v1/items?select=*", "bogus")).error(),
            CloudError::api("JWT expired"));
  EXPECT_TRUE(cloud_send_json(cloud_request(*client, "GET", "/rest/v1/items?select=*", first.access_token)).has_value());
}

}  // namespace
}  // namespace pos::test
