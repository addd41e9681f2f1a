// The storefront's catalogue, product pages and start data, read from a real store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/shop_bootstrap.hpp"
#include "core/webshop/shop_products.hpp"
#include "tests/support/previous_release_store.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Writes rows straight into a store's tables, asks shop_catalog, shop_product or shop_bootstrap
// for an answer over the same connection, and compares the JSON that comes back. The helpers here
// file products and orders under business b1, while rows of b2 stand for another shop whose
// products must stay out of b1's answers. A second fixture further down does the same for one
// business row and its settings. The upgrade test builds two stores of its own, since it compares
// one with the other. Where cost matters, the tests count SQLite steps instead of time, so a slow
// computer does not change the result.
class ShopCatalogTest : public StoreTest {
 protected:
  // A product of b1 unless the row names a business; `created_at` orders the catalogue.
  void product(Json row) {
    // The row is taken by value, so this added member stays out of the caller's object, which a
    // test may still compare with the answer.
    if (!row.contains("business_id")) row["business_id"] = "b1";
    UNWRAP(upsert_row(conn(), "cloud_products", row));
  }
  // `items` may be any JSON, not just a list, so that a test can store an order of the wrong
  // shape.
  void order(const std::string& id, const std::string& status, Json items, const std::string& created_at) {
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders",
                      {{"id", id}, {"business_id", "b1"}, {"status", status}, {"items", std::move(items)},
                       {"created_at", created_at}}));
  }
  // Reads the store afresh on each call, so a test can write, look, write again and see the
  // difference.
  Json catalog() { return UNWRAP(shop_catalog(conn(), "b1")); }
  // Keeps the order of the list, so a comparison with a vector checks the sorting as well as the
  // membership. An element that is not a text must be an object with a text `id`.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item["id"].get<std::string>());
    return out;
  }
};

// Each case changes one member of an otherwise plain product. The flags work by real booleans:
// `false` hides, but the text "false" and the number 0 do not. A text in `visibility` is matched
// exactly, so "Visible" hides the product although "visible" shows it. A parent makes a row a
// variant even when it is an empty text.
TEST_F(ShopCatalogTest, ListsShownProductsNewestFirst) {
  struct Case {
    const char* id;
    const char* members;  // merged into the row
    bool shown;
  };
  const Case cases[] = {
      {"plain", "{}", true},
      {"storefront", R"({"is_active":true,"visibility":"storefront"})", true},
      {"visible", R"({"visibility":"visible"})", true},
      {"hidden-text", R"({"visibility":"hidden"})", false},
      {"capital-visible", R"({"visibility":"Visible"})", false},
      {"webshop-false", R"({"visibility":{"webshop":false}})", false},
      {"webshop-text", R"({"visibility":{"webshop":"false"}})", true},
      {"webshop-true", R"({"visibility":{"webshop":true}})", true},
      {"visibility-number", R"({"visibility":0})", true},
      {"visibility-array", R"({"visibility":["hidden"]})", true},
      {"active-text-false", R"({"is_active":"false"})", true},
      {"inactive", R"({"is_active":false})", false},
      {"not-sellable", R"({"is_sellable":false})", false},
      {"off-webshop", R"({"display_in_webshop":false})", false},
      {"off-webshop-number", R"({"display_in_webshop":0})", true},
      {"deleted", R"({"is_deleted":true})", false},
      {"not-for-sale", R"({"not_for_sale":true})", false},
      {"variant", R"({"parent_product_id":"plain"})", false},
      {"empty-parent", R"({"parent_product_id":""})", false},
      {"other-business", R"({"business_id":"b2"})", false},
  };
  std::vector<std::string> expected;
  int minute = 0;
  // Each case is created one minute after the one before, from 10:00 to 10:19, so putting a shown
  // id at the front gives the expected order. The list therefore starts with off-webshop-number
  // (10:14), then active-text-false (10:10), and ends with plain (10:00).
  for (const Case& c : cases) {
    Json row = Json::parse(c.members);
    row["id"] = c.id;
    row["name"] = c.id;
    row["created_at"] = fmt::format("2024-05-01T10:{:02}:00+00:00", minute++);
    product(row);
    if (c.shown) expected.insert(expected.begin(), c.id);  // newest first
  }
  EXPECT_EQ(ids(catalog()["products"]), expected);
}

// A product gets its variants when its `inventory_class` is exactly "variable", and the variants
// pass the same kind of flags as products do. `variants` stays an empty list, not null, when
// nothing is left to show.
TEST_F(ShopCatalogTest, VariableProductsCarryTheirListedVariantsByName) {
  product({{"id", "shirt"}, {"name", "Shirt"}, {"inventory_class", "variable"}, {"created_at", "2024-05-01T10:00:00Z"}});
  // `cost_price` and `supplier_id` are stored here so that the exact comparison below fails if
  // either one reaches the shop's answer.
  product({{"id", "v-red"}, {"parent_product_id", "shirt"}, {"name", "Red"}, {"image", "red.png"}, {"price", 9},
           {"cost_price", 4}, {"supplier_id", "s1"}});
  // Stored after Red but expected before it, which shows that the name decides and not the order
  // of writing.
  product({{"id", "v-blue"}, {"parent_product_id", "shirt"}, {"name", "Blue"}});
  product({{"id", "v-green"}, {"parent_product_id", "shirt"}, {"name", "Green"}, {"is_active", false}});
  // Aqua sorts before Blue, so this variant would turn up first in the list if its flag were
  // ignored.
  product({{"id", "v-gone"}, {"parent_product_id", "shirt"}, {"name", "Aqua"}, {"not_for_sale", true}});
  product({{"id", "cap"}, {"name", "Cap"}, {"inventory_class", "Variable"}, {"created_at", "2024-05-01T09:00:00Z"}});
  // Nothing about this variant itself hides it; the capital letter in its parent's class is what
  // keeps it out of the answer.
  product({{"id", "v-cap"}, {"parent_product_id", "cap"}, {"name", "Small"}});
  product({{"id", "scarf"}, {"name", "Scarf"}, {"inventory_class", "variable"}, {"created_at", "2024-05-01T08:00:00Z"}});
  product({{"id", "v-scarf"}, {"parent_product_id", "scarf"}, {"name", "Long"}, {"is_deleted", true}});

  const Json products = catalog()["products"];
  // An assertion that stops the test, because the lines below index three products.
  ASSERT_EQ(ids(products), (std::vector<std::string>{"shirt", "cap", "scarf"}));  // variants never on their own
  EXPECT_EQ(ids(products[0]["variants"]), (std::vector<std::string>{"v-blue", "v-red"}));
  // Comparing texts checks the whole member set at once, with null for members the row lacks. It
  // can also tell 9 from 9.0, which nlohmann's == counts as equal.
  EXPECT_EQ(dump_json(products[0]["variants"][1]), dump_json(Json::parse(R"({
    "attributes":null,"id":"v-red","image":"/media?u=red.png","images":null,"is_active":null,
    "line_item_discounts":null,"name":"Red","parent_product_id":"shirt","price":9,"regular_price":null,
    "sku":null,"slug":null,"stock":null,"track_stock":null,"variant_attributes":null})")));
  EXPECT_EQ(products[1]["variants"], Json::array());  // "Variable" is not "variable"
  EXPECT_EQ(products[2]["variants"], Json::array());  // every variant left out
}

// Pins the exact set of members a product shows: one more or one fewer fails. Adding a member to
// the shop's view therefore means adding it to this list and to the size checked on the product
// page.
TEST_F(ShopCatalogTest, ProductViewHoldsTheShopMembersWithPicturesAsShopAddresses) {
  const std::vector<std::string> members = {
      "id", "name", "sku", "description", "short_description", "specifications", "gallery_urls", "manual_urls",
      "bundle_items", "price", "regular_price", "image", "images", "slug", "category_id", "brand_id", "stock",
      "track_stock", "is_active", "product_type", "inventory_class", "features", "tax_inclusive", "tax_id",
      "discount_type", "discount_value", "rfq_enabled", "variant_options", "delivery_size", "delivery_units",
      "du_size", "weight_kg", "dim_length_cm", "dim_width_cm", "dim_height_cm", "parent_product_id", "visibility",
      "display_in_webshop", "is_featured", "is_deleted", "base_unit", "unit_content", "selling_units",
      "preorder_enabled", "preorder_deposit_type", "preorder_deposit_value", "preorder_terms",
      "preorder_max_delivery_days", "line_item_discounts", "attributes", "variant_attributes", "created_at"};
  Json row = Json::object();
  // Each member gets a text that names it, so a value that landed under the wrong name would be
  // easy to spot.
  for (const auto& m : members) row[m] = m + " value";
  // These members must not keep their filler texts: a parent of any text would make the lamp a
  // variant, and "visibility value" is not one of the texts that show a product. Once erased, they
  // must still appear in the view.
  row.erase("parent_product_id");
  row.erase("visibility");
  row.erase("is_deleted");
  row["id"] = "lamp";
  row["name"] = "lamp.png";  // only picture members are turned
  row["image"] = "uploads/lamp 1.png";
  // The three shapes a picture list may hold: a plain text is turned, an object has its `url`
  // turned but its `alt` left alone, and a `url` that is not a text passes through as it is.
  row["images"] = Json::parse(R"(["a+b.png", {"url":"c.png","alt":"d.png"}, {"url":7}])");
  // A full web address and a path that starts with a slash can already be loaded by a browser, so
  // both must come back unchanged.
  row["gallery_urls"] = Json::parse(R"(["https://cdn.example/x.png", "/site/y.png"])");
  row["cost_price"] = 12;
  row["supplier_id"] = "s9";
  product(row);

  // `at(0)` throws on an empty list, so a lamp that was left out fails here and not in a puzzling
  // way further down.
  const Json view = catalog()["products"].at(0);
  std::set<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.insert(key);
  std::set<std::string> wanted(members.begin(), members.end());
  wanted.insert("variants");
  EXPECT_EQ(keys, wanted);
  EXPECT_EQ(view["name"], "lamp.png");
  // The stored path travels as one query value, so its slash becomes %2F and its space %20. The
  // plus in a+b.png below becomes %2B, since a bare plus in a query is often read as a space.
  EXPECT_EQ(view["image"], "/media?u=uploads%2Flamp%201.png");
  EXPECT_EQ(view["images"], Json::parse(R"(["/media?u=a%2Bb.png", {"url":"/media?u=c.png","alt":"d.png"}, {"url":7}])"));
  EXPECT_EQ(view["gallery_urls"], row["gallery_urls"]);
  // A member the row lacks is answered as null and is not left out.
  EXPECT_EQ(view["parent_product_id"], nullptr);
  EXPECT_EQ(view["sku"], "sku value");
}

// Fruit comes first with sort order 1. Bread and Tea tie at 2, so the name puts Bread ahead
// although Tea was stored first. Old and Gone have 0 and would lead the list if they were not
// hidden. Fruit stands before its own parent Bread, so the list does not follow the tree, and
// `secret` is dropped.
TEST_F(ShopCatalogTest, CategoriesBySortOrderThenNameWithoutHiddenOnes) {
  const char* rows[] = {
      R"({"id":"c1","name":"Tea","sort_order":2,"icon":"leaf","color":"#0a0","secret":1})",
      R"({"id":"c2","name":"Bread","sort_order":2})",
      R"({"id":"c3","name":"Fruit","sort_order":1,"parent_id":"c2","line_item_discounts":[]})",
      R"({"id":"c4","name":"Old","sort_order":0,"is_active":false})",
      R"({"id":"c5","name":"Gone","sort_order":0,"is_deleted":true})",
      R"({"id":"c6","name":"Kept","sort_order":3,"is_active":"false"})",
  };
  for (const char* text : rows) {
    Json row = Json::parse(text);
    row["business_id"] = "b1";
    UNWRAP(upsert_row(conn(), "cloud_categories", row));
  }
  EXPECT_EQ(dump_json(catalog()["categories"]), dump_json(Json::parse(R"([
    {"color":null,"icon":null,"id":"c3","line_item_discounts":[],"name":"Fruit","parent_id":"c2","sort_order":1},
    {"color":null,"icon":null,"id":"c2","line_item_discounts":null,"name":"Bread","parent_id":null,"sort_order":2},
    {"color":"#0a0","icon":"leaf","id":"c1","line_item_discounts":null,"name":"Tea","parent_id":null,"sort_order":2},
    {"color":null,"icon":null,"id":"c6","line_item_discounts":null,"name":"Kept","parent_id":null,"sort_order":3}])")));
}

// Quantities are added up per product over the orders whose status counts, and the ids come back
// with the largest sum first. The orders that must not count carry large quantities, so that
// counting one by mistake changes the answer.
TEST_F(ShopCatalogTest, BestSellersCountConfirmedAndLaterOrders) {
  const auto item = [](const char* product, Json quantity) { return Json{{"product_id", product}, {"quantity", quantity}}; };
  order("o1", "shipped", Json::array({item("tea", 2)}), "2024-05-01T10:00:00Z");
  // The stray text in the list is passed over without losing the 3 teas beside it, which bring tea
  // to 2 + 3 = 5.
  order("o2", "shipped", Json::array({item("tea", 3), "not an item"}), "2024-05-01T10:01:00Z");
  order("o3", "delivered", Json::array({item("bread", 4)}), "2024-05-01T10:02:00Z");
  // Counting this order would give bread 4 + 10 = 14 and put it ahead of tea's 5.
  order("o4", "cancelled", Json::array({item("bread", 10)}), "2024-05-01T10:03:00Z");
  order("o5", "pending", Json::array({item("jam", 50)}), "2024-05-01T10:04:00Z");
  // Jam would lead the list with 50 if pending orders counted. The next order tries the same with
  // a capital letter, as the status is matched exactly.
  order("o6", "Shipped", Json::array({item("jam", 50)}), "2024-05-01T10:05:00Z");
  // A quantity of zero, one below zero and one given as text: none of the three gets its product
  // listed.
  order("o7", "confirmed", Json::array({item("salt", 0), item("oil", -3), item("rice", "7")}), "2024-05-01T10:06:00Z");
  // With the -3 of the order before, oil stands at -2 and stays out. Were that negative line
  // ignored, oil would be listed with 1.
  order("o8", "processing", Json::array({item("oil", 1)}), "2024-05-01T10:07:00Z");
  // `product_id` present but not a text skips the item; only a missing one lets `productId` count.
  order("o9", "completed",
        Json::parse(R"([{"product_id":null,"productId":"milk","quantity":9},{"productId":"sugar","quantity":1.5}])"),
        "2024-05-01T10:08:00Z");
  // `items` is a single object here and not a list; such an order must not make the whole
  // catalogue fail.
  order("o10", "completed", Json::parse(R"({"product_id":"tea","quantity":100})"), "2024-05-01T10:09:00Z");

  // The sums behind this order are tea 5, bread 4 and sugar 1.5, so fractions count too.
  EXPECT_EQ(catalog()["bestseller_ids"], Json::parse(R"(["tea","bread","sugar"])"));
}

// The old order plus 499 newer ones make exactly 500, so tea is still seen. One more order pushes
// it to place 501 and the list becomes empty. Pending orders use up places although they add no
// sales.
TEST_F(ShopCatalogTest, BestSellersLookAtTheFiveHundredNewestOrdersOnly) {
  order("old", "delivered", Json::array({{{"product_id", "tea"}, {"quantity", 1}}}), "2024-01-01T00:00:00Z");
  // One transaction around the loop spares the store a commit for each order.
  auto tx = UNWRAP(Tx::begin(conn()));
  for (int n = 0; n < 499; ++n) {
    order(fmt::format("new{:03}", n), "pending", Json::array(), fmt::format("2024-05-01T10:{:02}:{:02}Z", n / 60, n % 60));
  }
  UNWRAP(tx.commit());
  EXPECT_EQ(catalog()["bestseller_ids"], Json::parse(R"(["tea"])"));
  order("newest", "pending", Json::array(), "2024-06-01T00:00:00Z");
  EXPECT_EQ(catalog()["bestseller_ids"], Json::array());
}

// Every shown product is in the catalogue, however many there are and however many hidden ones
// are newer: 5,200 shown behind 5,000 newer hidden rows are all listed, newest first.
TEST_F(ShopCatalogTest, EveryShownProductIsListedBehindAnyNumberOfHiddenOnes) {
  auto tx = UNWRAP(Tx::begin(conn()));
  for (int n = 0; n < 10200; ++n) {
    // The number is read as seconds after midnight, so a higher number is always newer: 10199
    // becomes 02:49:59.
    Json row = {{"id", fmt::format("p{:05}", n)},
                {"created_at", fmt::format("2024-05-01T{:02}:{:02}:{:02}Z", n / 3600, n / 60 % 60, n % 60)}};
    // Numbers 5200 to 10199 are hidden and newer than every shown product. A query that cut the
    // rows to a limit before filtering would come back short or empty.
    if (n >= 5200) row["is_active"] = false;
    product(row);
  }
  UNWRAP(tx.commit());
  const auto listed = ids(catalog()["products"]);
  // The size must hold before front() and back() are read, as both are undefined on an empty
  // vector.
  ASSERT_EQ(listed.size(), 5200u);
  EXPECT_EQ(listed.front(), "p05199");
  EXPECT_EQ(listed.back(), "p00000");
}

// The key is tried as an id first and as a slug only when no product has that id. Once an id
// matches, the search ends there, even if that product may not be shown to this shop.
TEST_F(ShopCatalogTest, ProductPageByIdBeforeSlug) {
  product({{"id", "alpha"}, {"name", "Alpha"}, {"slug", "beta"}});
  product({{"id", "beta"}, {"name", "Beta"}, {"slug", "b-slug"}});
  product({{"id", "other"}, {"name", "Theirs"}, {"business_id", "b2"}});
  // This slug equals the id of a product of b2. The page for "other" must be missing, not this
  // product.
  product({{"id", "mine"}, {"name", "Mine"}, {"slug", "other"}});
  product({{"id", "hidden"}, {"name", "Hidden"}, {"slug", "hidden-slug"}, {"display_in_webshop", false}});
  product({{"id", "v1"}, {"name", "Variant"}, {"parent_product_id", "alpha"}, {"slug", "v-slug"}});

  struct Case {
    const char* key;
    const char* found;  // nullptr: no such product
  };
  const Case cases[] = {
      {"beta", "beta"},      // an id wins over another product's slug
      {"b-slug", "beta"},    // found by slug
      {"alpha", "alpha"},
      {"other", nullptr},    // another business's id does not lead on to this business's slug
      {"hidden", nullptr},   {"hidden-slug", nullptr}, {"v-slug", nullptr}, {"v1", nullptr}, {"nothing", nullptr},
  };
  for (const Case& c : cases) {
    // The answer has two layers: a failed read is an error that UNWRAP deals with, while a product
    // that is not there is a successful read with an empty optional.
    const auto page = UNWRAP(shop_product(conn(), "b1", c.key));
    if (!c.found) {
      EXPECT_FALSE(page.has_value()) << c.key;
      continue;
    }
    ASSERT_TRUE(page.has_value()) << c.key;
    EXPECT_EQ((*page)["id"], c.found) << c.key;
    // contains() has to come first: operator[] on a JSON object that can be changed adds a missing
    // member as null, which would then pass the null check and raise the size counted below.
    EXPECT_TRUE((*page).contains("installment") && (*page)["installment"].is_null()) << c.key;
    EXPECT_EQ(page->size(), 54u) << c.key;  // 52 members, `variants` and `installment`
  }
}

// A product page by its slug is a lookup, not a read of every product of the shop: the page of a
// shop of 4,000 products (and of its slug missing, or another shop's) takes about the SQLite steps
// of a shop of 40.
TEST_F(ShopCatalogTest, AProductPageBySlugTakesAboutTheStepsOfASmallShop) {
  // The range leaves out `to`, so the calls for 0 to 40 and 40 to 4000 share no product and grow
  // the same store.
  const auto add_products = [&](int from, int to) {
    auto tx = UNWRAP(Tx::begin(conn()));
    for (int n = from; n < to; ++n) {
      product({{"id", fmt::format("p{:04}", n)}, {"name", fmt::format("Product {}", n)},
               {"slug", fmt::format("product-{}", n)}});
    }
    UNWRAP(tx.commit());
  };
  product({{"id", "theirs"}, {"name", "Theirs"}, {"slug", "their-slug"}, {"business_id", "b2"}});
  struct Case {
    const char* key;
    const char* found;  // nullptr: no such product of b1
  };
  const Case cases[] = {{"product-7", "p0007"}, {"product-missing", nullptr}, {"their-slug", nullptr}};
  // Gives one step count per case, in the order of the cases, so two runs can be compared by
  // index. The answers are checked as well, so a lookup that is cheap but wrong does not pass.
  const auto steps_of_pages = [&] {
    std::vector<std::int64_t> steps;
    for (const Case& c : cases) {
      std::optional<Json> page;
      steps.push_back(sqlite_steps_of(conn(), [&] { page = UNWRAP(shop_product(conn(), "b1", c.key)); }));
      EXPECT_EQ(page.has_value(), c.found != nullptr) << c.key;
      if (page && c.found) {
        EXPECT_EQ((*page)["id"], c.found) << c.key;
      }
    }
    return steps;
  };
  add_products(0, 40);
  const auto small = steps_of_pages();
  add_products(40, 4000);
  const auto large = steps_of_pages();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    // Allows a quarter more steps, as an index gets a little deeper when it grows: 100 steps may
    // become 125. Reading every product would take about a hundred times as many, since 4,000 is a
    // hundred times 40.
    EXPECT_LE(large[n], small[n] + small[n] / 4)
        << cases[n].key << ": " << large[n] << " steps among 4,000 products, " << small[n] << " among 40";
  }
}

// A store the previous release left opens without the slug's lookup and answers a product page by
// slug at once, by the documents; once the first start's background work is done the page is a
// lookup there too, with the same answer.
TEST(ShopProductPageUpgraded, FindsAProductBySlugBeforeAndAfterItsIndexIsMade) {
  TempDir own_dir, upgraded_dir;
  // This store has today's layout from the start. It supplies both the answer and the step count
  // that the upgraded copy is measured against.
  auto own = UNWRAP(open_store(own_dir.path()));
  {
    // The guard and the transaction end with this block, before the store is copied and before
    // `page` takes a guard of its own. The transaction is declared second, so it is gone before
    // the guard is released.
    DbGuard g(*own);
    auto tx = UNWRAP(Tx::begin(g.conn()));
    for (int n = 0; n < 2000; ++n) {
      ASSERT_TRUE(upsert_row(g.conn(), "cloud_products",
                             {{"id", fmt::format("p{:04}", n)}, {"business_id", "b1"},
                              {"name", fmt::format("Product {}", n)}, {"slug", fmt::format("product-{}", n)}}));
    }
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(previous_release::make_previous_copy(own_dir.path() / kStoreFileName, upgraded_dir.path()));
  auto upgraded = UNWRAP(open_store(upgraded_dir.path()));
  // Returns the page as text so that two stores can be compared, and hands back the steps through
  // `steps`. The guard lasts for one call, which leaves the store free for the background work in
  // between.
  const auto page = [](Store& s, std::int64_t& steps) {
    DbGuard g(s);
    std::optional<Json> found;
    steps = sqlite_steps_of(g.conn(), [&] { found = UNWRAP(shop_product(g.conn(), "b1", "product-1500")); });
    return found ? dump_json(*found) : std::string("no page");
  };
  std::int64_t own_steps = 0, before_steps = 0, after_steps = 0;
  const std::string wanted = page(*own, own_steps);
  // Without this check, two stores that both answer "no page" would count as agreeing.
  ASSERT_NE(wanted, "no page");
  EXPECT_EQ(page(*upgraded, before_steps), wanted) << "before the background work";
  // Called directly, so the work runs before the next page is read. A stop_token made by default
  // belongs to no stop source and can never ask for an early end.
  run_kept_builds(*upgraded, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5),
                  std::chrono::milliseconds(0));
  EXPECT_EQ(page(*upgraded, after_steps), wanted) << "after the background work";
  EXPECT_LE(after_steps, own_steps + own_steps / 4) << after_steps << " steps upgraded, " << own_steps << " on today's own";
  // Guards the test itself: if the copy already had the lookup when opened, both counts would be
  // about equal and this would fail. With 10,000 steps before, fewer than 1,000 are allowed after.
  EXPECT_LT(after_steps * 10, before_steps) << after_steps << " steps after the background work, " << before_steps
                                            << " before";
}

// ---- start data ----

class ShopBootstrapTest : public StoreTest {
 protected:
  // The id is fixed, so a second call writes the same business again and does not add another.
  void business(Json row) {
    row["id"] = "b1";
    UNWRAP(upsert_row(conn(), "businesses", row));
  }
  // `key` is JSON so that a test can store one that is not a text. An empty `value` leaves the
  // member out of the row, while nullptr stores a JSON null, and the tests need both.
  void setting(const std::string& id, const Json& key, const std::optional<Json>& value) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"key", key}};
    if (value) row["value"] = *value;
    UNWRAP(upsert_row(conn(), "cloud_settings", row));
  }
  Json boot() { return UNWRAP(shop_bootstrap(conn(), "b1", "reef")); }
};

// With no settings stored, each group still comes back with its members filled from the business
// or from defaults. One row feeds several places: the address is also the pickup address, the
// banner serves as the logo and the name as the title. `cost_centre` must not appear.
TEST_F(ShopBootstrapTest, WithoutSettingsEveryObjectWhole) {
  business({{"name", "Reef Mart"}, {"currency", "mvr"}, {"address", "Majeedhee Magu, Male"},
            {"store_banner_url", "banner.png"}, {"phone", "+960 777 1234"}, {"tax_rate", 8},
            {"store_social_links", {{"instagram", "reef"}}}, {"store_enabled", true}, {"cost_centre", "x"}});
  const char* expected = R"({
    "checkout":{"bankAccounts":[],"codEnabled":true,"codEnabledCurrencies":{},"cryptoWallets":[],"mobileWallets":[],
      "paymentGateways":[],"pickupAddress":"Majeedhee Magu, Male","pickupOnly":true,"serviceAreas":[]},
    "currencies":{"base":"MVR","enabled":[]},
    "local":true,
    "marketing":{"affiliates_cookie_window_days":30,"affiliates_default_commission_pct":0,"affiliates_enabled":false,
      "affiliates_signup_open":false,"affiliates_terms_html":"","coupons_enabled":false,"meta_pixel_id":""},
    "policies":{"updated_at":null,"values":{}},
    "seo":{"description":"","favicon_url":"","logo_url":"/media?u=banner.png","og_image_url":"","title":"Reef Mart"},
    "storefront":{
      "homepage":{"about_button_text":"","about_eyebrow":"","about_section_title":"","about_subheadline":"",
        "about_text":"","categories_eyebrow":"","categories_section_title":"Popular Categories",
        "collection_description":"","collection_eyebrow":"","collection_title":"","feature_1_description":"",
        "feature_1_title":"","feature_2_description":"","feature_2_title":"","feature_3_description":"",
        "feature_3_title":"","feature_4_description":"","feature_4_title":"","footer_headline":"",
        "footer_logo_url":"","footer_show_logo":"true","footer_show_payment_badge":"true","footer_tagline":"",
        "footer_text":"","hero_button_text":"Shop Now","hero_eyebrow":"","hero_headline":"","hero_image_url":"",
        "hero_secondary_button_text":"","hero_subheadline":"","new_arrivals_eyebrow":"",
        "new_arrivals_section_title":"New Arrivals","promo_banner_link":"","promo_banner_text":"",
        "secondary_collection_description":"","secondary_collection_title":"","show_stock_counts":"true",
        "show_store_name":"true","stat_1_label":"","stat_1_value":"","stat_2_label":"","stat_2_value":"",
        "stat_3_label":"","stat_3_value":"","view_all_text":""},
      "page":null,"site":null,"storefront_location_id":null,
      "template_assets":{"template_asset_collection":"","template_asset_hero":"",
        "template_asset_secondary_collection":"","template_asset_story":""},
      "timeouts":{"reservation_timeout_minutes":60,"slip_review_timeout_minutes":30},
      "toggles":{"parent_bank_transfer_enabled":"false","parent_crypto_enabled":"false",
        "parent_mobile_wallets_enabled":"false","parent_qr_pay_enabled":"false","payment_slip_ocr_enabled":"false",
        "storefront_bank_transfer_enabled":"false","storefront_cod_enabled":"true",
        "storefront_crypto_enabled":"false","storefront_mobile_wallets_enabled":"false",
        "storefront_qr_pay_enabled":"false"}},
    "tenant":{"address":"Majeedhee Magu, Male","currency":"MVR","currency_display_symbol":null,"custom_domain":null,
      "custom_domain_verified":false,"delivery_options":{"cod_enabled":true},"email":null,"id":"b1",
      "industry":null,"name":"Reef Mart","open":true,"phone":"+960 777 1234","registration_number":null,
      "slug":"reef","source_app":"zivavavede","store_description":null,
      "store_social_links":{"instagram":"reef"},"store_theme":{},"storefront_template":"quessin",
      "tax_name":null,"tax_rate":8,"timezone":null,"white_label":false}})";
  const Json got = boot();
  // Both sides are dumped by the same function, so the line breaks and spacing of the literal
  // above do not matter.
  EXPECT_EQ(dump_json(got), dump_json(Json::parse(expected)));
  // 38 homepage texts empty, the seven defaults filled.
  const auto& homepage = got["storefront"]["homepage"];
  EXPECT_EQ(homepage.size(), 45u);
  // Going through a JSON object visits its values, not its keys. The 45 - 38 = 7 others are
  // Popular Categories, Shop Now, New Arrivals and four switches with the text "true".
  EXPECT_EQ(std::count(homepage.begin(), homepage.end(), Json("")), 38);
}

// Stored values of any JSON type come out as texts, and picture settings are turned into shop
// addresses by the same rules as product pictures.
TEST_F(ShopBootstrapTest, SettingsBecomeTextsAndPictureSettingsShopAddresses) {
  business({{"name", "Reef Mart"}, {"store_description", "Fresh fish"}});
  // A boolean becomes the text "false" and replaces the default "true", whereas the empty text in
  // the next setting brings the default back.
  setting("s01", "footer_show_logo", false);
  setting("s02", "show_store_name", "");
  setting("s03", "hero_image_url", "uploads/a b.png");
  setting("s04", "footer_logo_url", "https://cdn.example/l.png");
  setting("s05", "stat_1_value", 12);
  setting("s06", "stat_2_value", 2.0);
  // An object is answered as its JSON text with the members sorted by name, so `a` comes before
  // `b` although it was stored second.
  setting("s07", "about_text", Json::parse(R"({"b":[1,"x"],"a":true})"));
  setting("s08", "hero_headline", "Old headline");
  setting("s09", "hero_headline", "New headline");  // the later row wins
  setting("s10", "hero_headline", nullptr);         // a null value is no setting
  setting("s11", 5, "no text key");
  setting("s12", "hero_button_text", "  ");         // blanks are a text of their own
  // This is a link and not a picture, so it must stay as it is, space included.
  setting("s13", "promo_banner_link", "sale page");
  setting("s14", "template_asset_story", "story.jpg");
  setting("s15", "store_meta_title", "Reef Mart | Fresh");
  setting("s16", "businessLogo", "logo-b.png");
  setting("s17", "store_favicon_url", "/favicon.ico");
  setting("s18", "feature_1_title", std::nullopt);  // no `value` at all

  const Json got = boot();
  const Json& home = got["storefront"]["homepage"];
  EXPECT_EQ(home["footer_show_logo"], "false");
  EXPECT_EQ(home["show_store_name"], "true");
  EXPECT_EQ(home["hero_image_url"], "/media?u=uploads%2Fa%20b.png");
  EXPECT_EQ(home["footer_logo_url"], "https://cdn.example/l.png");
  EXPECT_EQ(home["stat_1_value"], "12");
  EXPECT_EQ(home["stat_2_value"], "2.0");
  EXPECT_EQ(home["about_text"], R"({"a":true,"b":[1,"x"]})");
  EXPECT_EQ(home["hero_headline"], "New headline");
  EXPECT_EQ(home["hero_button_text"], "  ");
  EXPECT_EQ(home["promo_banner_link"], "sale page");
  EXPECT_EQ(home["feature_1_title"], "");
  EXPECT_EQ(got["storefront"]["template_assets"]["template_asset_story"], "/media?u=story.jpg");
  // The title comes from its setting, but no description is set yet, so the one of the business is
  // used.
  EXPECT_EQ(dump_json(got["seo"]), dump_json(Json::parse(R"({"description":"Fresh fish","favicon_url":"/favicon.ico",
      "logo_url":"/media?u=logo-b.png","og_image_url":"","title":"Reef Mart | Fresh"})")));

  // A site logo wins over the businessLogo setting, which is still stored. In the same way the
  // description setting below wins over the text of the business.
  setting("s19", "site_logo_url", "https://cdn.example/site.png");
  setting("s20", "store_meta_description", "Caught today");
  EXPECT_EQ(boot()["seo"]["logo_url"], "https://cdn.example/site.png");
  EXPECT_EQ(boot()["seo"]["description"], "Caught today");
}

TEST_F(ShopBootstrapTest, BusinessMembersAndTheirFallbacks) {
  struct Case {
    const char* why;
    const char* row;
    const char* path;  // JSON pointer into the answer
    Json value;
  };
  // A currency of three bytes is taken in capitals, digits and all. Otherwise the symbol is used
  // if it is three letters, and USD if not: "US" is too short, so "eur" gives EUR, while "R1f"
  // fails because of its digit. An empty name or e-mail is kept, but an empty template falls back
  // to the default.
  const Case cases[] = {
      {"lower-case currency", R"({"currency":"mvr"})", "/tenant/currency", "MVR"},
      {"three bytes of anything", R"({"currency":"mv1"})", "/currencies/base", "MV1"},
      {"two-letter currency, three-letter symbol", R"({"currency":"US","currency_symbol":"eur"})",
       "/tenant/currency", "EUR"},
      {"two-letter symbol", R"({"currency_symbol":"Rf"})", "/tenant/currency", "USD"},
      {"symbol with a digit", R"({"currency_symbol":"R1f"})", "/tenant/currency", "USD"},
      {"closed shop", R"({"store_enabled":false})", "/tenant/open", false},
      {"closed shop, no cash on delivery", R"({"store_enabled":false})", "/checkout/codEnabled", false},
      {"false as text stays open", R"({"store_enabled":"false"})", "/tenant/open", true},
      {"false as text keeps cash", R"({"store_enabled":"false"})", "/checkout/codEnabled", true},
      {"empty name", R"({"name":""})", "/tenant/name", ""},
      {"empty name, empty title", R"({"name":""})", "/seo/title", ""},
      {"no name", R"({})", "/tenant/name", "Shop"},
      {"name not a text", R"({"name":7})", "/seo/title", "Shop"},
      {"empty template", R"({"storefront_template":""})", "/tenant/storefront_template", "quessin"},
      {"own template", R"({"storefront_template":"maafushi"})", "/tenant/storefront_template", "maafushi"},
      {"theme null is kept", R"({"store_theme":null})", "/tenant/store_theme", nullptr},
      {"theme copied", R"({"store_theme":{"accent":"#123"}})", "/tenant/store_theme", {{"accent", "#123"}}},
      {"address not a text", R"({"address":{"line":"x"}})", "/checkout/pickupAddress", ""},
      {"e-mail not a text", R"({"email":5})", "/tenant/email", nullptr},
      {"empty e-mail kept", R"({"email":""})", "/tenant/email", ""},
      {"banner not a text", R"({"store_banner_url":5})", "/seo/logo_url", ""},
  };
  for (const Case& c : cases) {
    // Each case relies on the new row replacing the last one whole: "no name" follows two rows
    // with an empty name and still expects "Shop".
    business(Json::parse(c.row));
    // at() throws when the path does not exist, so a missing member cannot pass for an expected
    // null.
    EXPECT_EQ(boot().at(Json::json_pointer(c.path)), c.value) << c.why;
  }
}

// No business row is written, and the answer must be an error and not a shop made of defaults. The
// call skips the boot() helper, which unwraps the result, because the error itself is what is
// checked.
TEST_F(ShopBootstrapTest, ABusinessNotOnThisComputer) {
  auto answer = shop_bootstrap(conn(), "b1", "reef");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, "This shop is not on this computer.");
}

}  // namespace
}  // namespace pos::test
