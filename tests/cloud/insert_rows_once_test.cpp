// Table inserts that a lost answer never doubles, against FakeCloud: the rows carry ids made here,
// a lost answer or a duplicate key is settled by reading the rows back, the retry of an attempt
// whose read failed too sends the same ids, and a refusal by another unique column stays one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos::test {
namespace {

class InsertRowsOnce : public ::testing::Test {
 protected:
  void SetUp() override { cloud_.put_rows("items", {}); }
  std::vector<std::string> ids_sent() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to("/rest/v1/items", "POST")) {
      Json body = r.json();
      if (body.is_object()) body = Json::array({body});
      for (const auto& row : body) out.push_back(row.value("id", "<none>"));
    }
    return out;
  }

  FakeCloud cloud_;
  std::string token_ = cloud_.user_token();
  std::shared_ptr<CloudClient> client_ = test_client(cloud_.url());
};

TEST_F(InsertRowsOnce, ALostAnswerIsSettledByTheRowsIds) {
  const Json rows = Json::array({{{"name", "Bolt"}}, {{"name", "Nut"}}});
  cloud_.drop_after_apply("/rest/v1/items");
  auto answer = insert_rows_once(*client_, token_, "/rest/v1/items", rows);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  ASSERT_TRUE(answer->is_array());
  EXPECT_EQ(answer->size(), 2u);
  EXPECT_EQ(cloud_.rows("items").size(), 2u);
  // Without the representation asked for, the found rows answer null, as the insert would.
  cloud_.drop_after_apply("/rest/v1/items");
  auto minimal = insert_rows_once(*client_, token_, "/rest/v1/items", Json{{"name", "Washer"}}, "return=minimal");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text;
  EXPECT_TRUE(minimal->is_null());
  EXPECT_EQ(cloud_.rows("items").size(), 3u);
}

TEST_F(InsertRowsOnce, TheRetryOfAnUnsettledAttemptSendsItsIdsAgain) {
  const Json rows = Json::array({{{"name", "Bolt"}, {"updated_at", "1"}}, {{"name", "Nut"}, {"updated_at", "1"}}});
  cloud_.drop_after_apply("/rest/v1/items");
  cloud_.fail_next_of("GET", "/rest/v1/items", 503, R"({"message":"busy"})");
  auto first = insert_rows_once(*client_, token_, "/rest/v1/items", rows);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(may_have_landed(first.error()));
  // The same rows asked again, stamped anew: the same ids, refused as duplicates, found, done.
  Json again = rows;
  for (auto& row : again) row["updated_at"] = "2";
  auto second = insert_rows_once(*client_, token_, "/rest/v1/items", again);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  const auto sent = ids_sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], sent[2]);
  EXPECT_EQ(sent[1], sent[3]);
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_EQ(cloud_.rows("items").size(), 2u);
  // Settled: the same rows once more are new rows.
  ASSERT_TRUE(insert_rows_once(*client_, token_, "/rest/v1/items", rows).has_value());
  EXPECT_EQ(cloud_.rows("items").size(), 4u);
}

TEST_F(InsertRowsOnce, ADuplicateOfAnotherColumnStaysARefusal) {
  cloud_.unique_column("items", "sku");
  cloud_.put_rows("items", {{{"id", "i1"}, {"sku", "A-1"}}});
  auto answer = insert_rows_once(*client_, token_, "/rest/v1/items", Json{{"sku", "A-1"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, CloudError::Kind::Api);
  EXPECT_TRUE(answer.error().text.starts_with("409: ")) << answer.error().text;
  EXPECT_EQ(cloud_.rows("items").size(), 1u);
  // An id the caller gave is kept as it is.
  ASSERT_TRUE(insert_rows_once(*client_, token_, "/rest/v1/items", Json{{"id", "mine"}, {"sku", "B-2"}}).has_value());
  EXPECT_EQ(ids_sent().back(), "mine");
}

TEST(PlainTableInsert, OnlyAPostToATableWithoutAnUpsertKey) {
  EXPECT_TRUE(plain_table_insert("POST", "/rest/v1/items", ""));
  EXPECT_TRUE(plain_table_insert("POST", "/rest/v1/items?select=id", "return=representation"));
  EXPECT_FALSE(plain_table_insert("PATCH", "/rest/v1/items?id=eq.1", ""));
  EXPECT_FALSE(plain_table_insert("POST", "/rest/v1/rpc/make_item", ""));
  EXPECT_FALSE(plain_table_insert("POST", "/rest/v1/items?on_conflict=business_id,key", ""));
  EXPECT_FALSE(plain_table_insert("POST", "/rest/v1/items", "resolution=merge-duplicates"));
  EXPECT_FALSE(plain_table_insert("POST", "/functions/v1/make-item", ""));
}

}  // namespace
}  // namespace pos::test
