#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/store/rows.hpp"
#include "core/webshop/shop_media.hpp"
#include "core/webshop/shop_products.hpp"
#include "core/webshop/storefront.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

ShopBasketLine basket_line(const char* name, Json product, double quantity) { return {name, std::move(product), quantity}; }

const Json* shortfall_for(const std::vector<Json>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& s) { return s["productId"] == id; });
  return it == list.end() ? nullptr : &*it;
}

TEST(WebshopShortfalls, GroupsLinesByProductAndComparesStrictly) {
  const Json rice = {{"id", "rice"}, {"stock", 4}};
  const Json oil = {{"id", "oil"}, {"stock", 3}};
  const std::vector<ShopBasketLine> basket = {basket_line("Rice 1kg", rice, 2), basket_line("Oil", oil, 3),
                                              basket_line("Rice (bag)", rice, 3)};
  const auto list = stock_shortfalls(basket);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], Json::parse(R"({"productId":"rice","productName":"Rice 1kg","requestedQuantity":5.0,
                                     "availableQuantity":4.0})"));
}

TEST(WebshopShortfalls, StockAndTrackingRules) {
  struct Case {
    const char* why;
    Json product;
    double asked;
    std::optional<double> available;  // none: no shortfall
  };
  const Case cases[] = {
      {"negative stock counts as none", {{"id", "p"}, {"stock", -2}}, 1, 0.0},
      {"not tracked never short", {{"id", "p"}, {"stock", 0}, {"track_stock", false}}, 9, std::nullopt},
      {"text false is still tracked", {{"id", "p"}, {"stock", 0}, {"track_stock", "false"}}, 1, 0.0},
      {"exactly the stock is fine", {{"id", "p"}, {"stock", 4}}, 4, std::nullopt},
      {"stock as text is none", {{"id", "p"}, {"stock", "9"}}, 1, 0.0},
      {"fractional stock", {{"id", "p"}, {"stock", 1.5}}, 2, 1.5},
  };
  for (const auto& c : cases) {
    const std::vector<ShopBasketLine> basket = {basket_line("X", c.product, c.asked)};
    const auto list = stock_shortfalls(basket);
    if (!c.available) {
      EXPECT_TRUE(list.empty()) << c.why;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.why;
    EXPECT_EQ(list[0]["availableQuantity"], *c.available) << c.why;
  }
}

TEST(WebshopShortfalls, ProductsWithoutATextIdShareOneGroup) {
  const std::vector<ShopBasketLine> basket = {basket_line("First", {{"stock", 1}}, 1), basket_line("Second", {{"id", 5}}, 1),
                                              basket_line("Fine", {{"id", "ok"}, {"stock", 10}}, 1)};
  const auto list = stock_shortfalls(basket);
  ASSERT_EQ(list.size(), 1u);
  const Json* s = shortfall_for(list, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ((*s)["productName"], "First");
  EXPECT_EQ((*s)["requestedQuantity"], 2.0);
  EXPECT_TRUE(stock_shortfalls({}).empty());
}

TEST(WebshopSoldQuantities, KeepsOnlyPositiveTotals) {
  const std::unordered_map<std::string, double> sold = {{"a", 5}, {"b", 0}, {"c", -2}, {"d", 0.5}};
  auto kept = positive_sold_quantities(sold);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, double>>{{"a", 5}, {"d", 0.5}}));
  EXPECT_EQ(basket_item_gone_error().text,
            "Something in the basket is no longer sold. Please take it out and try again.");
}

TEST(WebshopMedia, AddressesOfStoredPictures) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"/site/logo.png", "/site/logo.png"},
      {"https://cdn.example.com/a b.png", "https://cdn.example.com/a b.png"},
      {"http://x", "http://x"},
      {"uploads/x.png", "/media?u=uploads%2Fx.png"},
      {"my pic+1.png", "/media?u=my%20pic%2B1.png"},
      {"caf\xC3\xA9.jpg", "/media?u=caf%C3%A9.jpg"},
      {"HTTPS://cdn/x", "/media?u=HTTPS%3A%2F%2Fcdn%2Fx"},
      {"ftp://x", "/media?u=ftp%3A%2F%2Fx"},
      {"a-b_c.d~e%?&", "/media?u=a-b_c.d~e%25%3F%26"},
  };
  for (const auto& [stored, address] : cases) EXPECT_EQ(shop_media_address(stored), address) << stored;
}

TEST(WebshopMedia, RewriteTurnsTextsArraysAndDirectUrlsOnly) {
  const Json value = Json::parse(R"([
    "a.png",
    ["b.png", ["/c.png"]],
    {"url":"d.png","alt":"d.png","inner":{"url":"e.png"}},
    {"url":5},
    null, 3, true
  ])");
  EXPECT_EQ(rewrite_media_value(value), Json::parse(R"([
    "/media?u=a.png",
    ["/media?u=b.png", ["/c.png"]],
    {"url":"/media?u=d.png","alt":"d.png","inner":{"url":"e.png"}},
    {"url":5},
    null, 3, true
  ])"));
}

TEST(WebshopMedia, ProjectSelectsMembersAndTurnsOnlyPictureMembers) {
  const Json row = Json::parse(R"({"id":"p","name":"a.png","image":"a.png","images":[{"url":"b.png"}],
                                   "secret":"x"})");
  const std::string_view names[] = {"id", "name", "image", "images", "gallery_urls", "price"};
  EXPECT_EQ(project_shop_fields(&row, names),
            Json::parse(R"({"id":"p","name":"a.png","image":"/media?u=a.png","images":[{"url":"/media?u=b.png"}],
                            "gallery_urls":null,"price":null})"));
  EXPECT_EQ(project_shop_fields(nullptr, names)["id"], nullptr);
}

TEST(WebshopListing, ProductAndVariantTests) {
  const std::pair<const char*, bool> products[] = {
      {R"({"is_active":true,"visibility":"storefront"})", true},
      {R"({"visibility":"visible"})", true},
      {R"({"visibility":"hidden"})", false},
      {R"({"visibility":"Visible"})", false},
      {R"({"visibility":{"webshop":false}})", false},
      {R"({"visibility":{"webshop":"false"}})", true},
      {R"({"visibility":null})", true},
      {R"({"is_active":"false"})", true},
      {R"({"is_active":false})", false},
      {R"({"is_sellable":false})", false},
      {R"({"display_in_webshop":false})", false},
      {R"({"is_deleted":true})", false},
      {R"({"not_for_sale":true})", false},
      {R"({"parent_product_id":""})", false},
      {R"({"parent_product_id":null})", true},
  };
  for (const auto& [row, shown] : products) EXPECT_EQ(shop_product_visible(Json::parse(row)), shown) << row;

  EXPECT_TRUE(shop_variant_listed(Json::parse(R"({"is_active":"no","parent_product_id":"p"})")));
  EXPECT_FALSE(shop_variant_listed(Json::parse(R"({"is_active":false})")));
  EXPECT_FALSE(shop_variant_listed(Json::parse(R"({"is_deleted":true})")));
  EXPECT_FALSE(shop_variant_listed(Json::parse(R"({"not_for_sale":true})")));
}

class WebshopStorefrontTest : public StoreTest {
 protected:
  void put(Json row) {
    if (!row.contains("business_id")) row["business_id"] = "b1";
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", row));
  }
};

TEST_F(WebshopStorefrontTest, VariableProductsCarryTheirListedVariantsByName) {
  const Json shirt = Json::parse(R"({"id":"shirt","name":"Shirt","inventory_class":"variable","image":"s.png",
                                     "cost_price":4})");
  put(shirt);
  put({{"id", "v-red"}, {"parent_product_id", "shirt"}, {"name", "Red"}, {"image", "r.png"}, {"cost_price", 4}});
  put({{"id", "v-blue"}, {"parent_product_id", "shirt"}, {"name", "Blue"}});
  put({{"id", "v-gone"}, {"parent_product_id", "shirt"}, {"name", "Green"}, {"is_deleted", true}});
  put({{"id", "v-other"}, {"parent_product_id", "shirt"}, {"name", "Other"}, {"business_id", "b2"}});

  const Json view = UNWRAP(shop_product_variants(conn(), "b1", shirt));
  EXPECT_EQ(view.size(), 53u);  // the storefront members and `variants`
  EXPECT_EQ(view["image"], "/media?u=s.png");
  EXPECT_FALSE(view.contains("cost_price"));
  EXPECT_TRUE(view["regular_price"].is_null());
  ASSERT_EQ(view["variants"].size(), 2u);
  EXPECT_EQ(view["variants"][0]["id"], "v-blue");
  EXPECT_EQ(view["variants"][1]["id"], "v-red");
  EXPECT_EQ(view["variants"][1]["image"], "/media?u=r.png");
  EXPECT_EQ(view["variants"][1].size(), 15u);
  EXPECT_FALSE(view["variants"][1].contains("cost_price"));

  // Only exactly "variable" reads variants.
  Json capital = shirt;
  capital["inventory_class"] = "Variable";
  EXPECT_EQ(UNWRAP(shop_product_variants(conn(), "b1", capital))["variants"], Json::array());
}

TEST_F(WebshopStorefrontTest, StorefrontWalkStopsAtTheFirstStoreError) {
  const std::vector<Json> products = {
      {{"id", "plain"}, {"name", "Plain"}},
      {{"id", "shirt"}, {"name", "Shirt"}, {"inventory_class", "variable"}},
      {{"id", "after"}, {"name", "After"}},
  };
  auto all = UNWRAP(storefront_products(conn(), "b1", products));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["id"], "after");

  // A variant whose document cannot be read (invalid UTF-8 in its name) breaks the shirt's variants.
  ASSERT_TRUE(conn().execute(
      "INSERT INTO cloud_products (id, business_id, data) VALUES ('bad', 'b1', CAST(X'"
      "7B22706172656E745F70726F647563745F6964223A227368697274222C226E616D65223A22FF227D' AS TEXT))"));
  std::span<const Json> remaining(products);
  std::optional<StoreError> error;
  auto first = next_storefront_product(conn(), "b1", remaining, error);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], "plain");
  EXPECT_FALSE(next_storefront_product(conn(), "b1", remaining, error));
  ASSERT_TRUE(error.has_value());
  // Nothing more is handed out after the error, though a product remains.
  EXPECT_EQ(remaining.size(), 1u);
  EXPECT_FALSE(next_storefront_product(conn(), "b1", remaining, error));
  EXPECT_EQ(remaining.size(), 1u);

  auto failed = storefront_products(conn(), "b1", products);
  ASSERT_FALSE(failed.has_value());
}

}  // namespace
}  // namespace pos::test
