// The product pick's narrowing and sort run as SQL on a real store, joined to the business
// condition the product list starts from.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_pick.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class ProductPickQuery : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const char* rows[] = {
        R"({"id":"a","business_id":"b1","name":"apple","price":3,"track_stock":true,"stock":5,"tags":["fruit","sale"],
            "created_at":"2025-01-02"})",
        R"({"id":"b","business_id":"b1","name":"Banana","price":"1.5","track_stock":true,"stock":0,"tags":"sale",
            "created_at":"2025-01-05"})",
        R"({"id":"c","business_id":"b1","name":"cherry","price":null,"track_stock":false,"tags":["Sale"],
            "created_at":"2025-01-01"})",
        R"({"id":"d","business_id":"b1","name":"Date","price":3,"parent_product_id":"a","stock":"2",
            "track_stock":true,"tags":[],"created_at":"2025-01-04"})",
        R"({"id":"e","business_id":"b1","name":"elder","price":"n/a","parent_product_id":null,"tags":["sale"],
            "created_at":"2025-01-03"})",
        R"({"id":"x","business_id":"b2","name":"Other shop","price":1})",
    };
    for (const char* row : rows) UNWRAP(upsert_row(conn(), "cloud_products", Json::parse(row)));
  }

  std::vector<std::string> ids(const char* pick_json) {
    auto pick = ProductPick::json_reader().read(Json::parse(pick_json));
    EXPECT_TRUE(pick.has_value()) << pick_json;
    WhereClause w = where_business("b1");
    where_product_pick(w, pick.value_or(ProductPick{}));
    auto rows = UNWRAP(select_rows(conn(), "cloud_products", w.sql, w.params, product_pick_order(pick->sort), 100, 0));
    return row_ids(rows);
  }
};

TEST_F(ProductPickQuery, NarrowsAndOrders) {
  struct Case {
    const char* pick;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Nothing narrowed: by name, letters compared without regard to case.
      {"{}", {"a", "b", "c", "d", "e"}},
      {"[]", {"a", "b", "c", "d", "e"}},
      {R"({"mainOnly":true})", {"a", "b", "c", "e"}},
      // Not tracked (false or missing) or stock above 0, stock read as a number.
      {R"({"inStock":true,"colour":"red"})", {"a", "c", "d", "e"}},
      // Exactly that text in a tags array: not "Sale", not a tags text.
      {R"({"tag":"sale"})", {"a", "e"}},
      {R"({"tag":""})", {"a", "b", "c", "d", "e"}},
      {R"({"ids":[]})", {}},
      {R"({"ids":["e","a","x","nope"]})", {"a", "e"}},
      {R"({"ids":["e","a"],"sort":"name-desc"})", {"e", "a"}},
      // Price read as a number, missing or not a number as 0; ties by name.
      {R"({"sort":"price-asc"})", {"c", "e", "b", "a", "d"}},
      {R"({"sort":"price-desc"})", {"a", "d", "b", "c", "e"}},
      {R"({"sort":"recent"})", {"b", "d", "e", "a", "c"}},
      {R"({"sort":"Price-Desc"})", {"a", "b", "c", "d", "e"}},
      {R"({"sort":"name-desc","mainOnly":true,"inStock":true,"tag":"sale"})", {"e", "a"}},
      // A text that looks like SQL is a bound value, nothing more.
      {R"({"tag":"sale') OR 1=1 --","ids":["a' OR '1'='1"]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.pick), c.want) << c.pick;
}

TEST(ProductPickOrder, OnlyExactSortKeysChooseAnOrder) {
  const std::string by_name(product_pick_order(std::nullopt));
  for (const char* other : {"", "NAME-DESC", "price", "recent ", "name-asc"}) {
    EXPECT_EQ(product_pick_order(std::string(other)), by_name) << other;
  }
  EXPECT_NE(product_pick_order(std::string("recent")), by_name);
}

}  // namespace
}  // namespace pos::test
