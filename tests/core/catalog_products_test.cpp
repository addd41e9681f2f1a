// Saving, showing, deleting, repricing and copying products, and the tax that follows a category.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/catalog/catalog_text.hpp"
#include "core/catalog/categories.hpp"
#include "core/catalog/duplicate.hpp"
#include "core/catalog/product_changes.hpp"
#include "core/catalog/product_save.hpp"
#include "core/catalog/variants.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Both businesses live in the same store. Most calls act for kBiz, and rows under kOther are there
// to show that a lookup, a bulk change or a refusal stops at the border between businesses.
constexpr const char* kBiz = "biz-1";
constexpr const char* kOther = "biz-2";

// One outbox row as the tests read it back. The label is optional because the column may be NULL:
// the variants written by a duplication carry none, while their parent does.
struct OutboxEntry {
  std::string table, op, row_id;
  std::optional<std::string> label;
  std::string group_id;
};

// Fixture for the tests that need a store. Rows are seeded with put, which leaves the outbox
// alone, so what outbox() returns comes from the catalog call under test and its length can be
// checked exactly.
class CatalogStore : public StoreTest {
 protected:
  // gtest builds a fresh fixture for each test, so saves within one test share this context and
  // its group_id. That is why entries from one operation are compared with ctx.group_id.
  ChangeContext ctx = make_change_context(std::string("user-1"), std::string(kBiz));

  // A stored product of `business`; written locally, so the outbox starts empty.
  Json put(std::string id, Json doc, std::string business = kBiz) {
    // The id and business arguments win over anything the document says, and a missing name
    // becomes the id. A test that cares about a name in a sentence or a sort order therefore sets
    // it itself.
    doc["id"] = id;
    doc["business_id"] = business;
    if (!doc.contains("name")) doc["name"] = id;
    UNWRAP(upsert_row(conn(), "cloud_products", doc));
    return doc;
  }
  // A missing row comes back as a null Json instead of failing. Indexing that temporary by key
  // yields null, so a comparison reports a wrong value and does not throw.
  Json product(const std::string& id) { return UNWRAP(get_row(conn(), "cloud_products", id)).value_or(Json()); }
  std::vector<OutboxEntry> outbox() {
    std::vector<OutboxEntry> out;
    // Ordering by id gives the entries a fixed order, which the tests rely on when they pick
    // entries by position, for example the parent before its variants.
    auto st = UNWRAP(conn().prepare("SELECT table_name, op, row_id, label, group_id FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) {
      out.push_back({UNWRAP(st.text(0)), UNWRAP(st.text(1)), UNWRAP(st.text(2)), UNWRAP(st.opt_text(3)),
                     UNWRAP(st.text(4))});
    }
    return out;
  }
  std::int64_t products_count() { return UNWRAP(count_rows(conn(), "cloud_products", "", {})); }
  // Turns a result into one string, with "<ok>" for success, so a table can list accepted and
  // refused cases in the same column. This plain overload takes results without a value; the
  // template below takes the rest.
  std::string error_of(const StoreResult<void>& r) { return r ? std::string("<ok>") : r.error().text; }
  template <class T>
  std::string error_of(const StoreResult<T>& r) {
    return r ? std::string("<ok>") : r.error().text;
  }
};

// --- web address ---

TEST(CatalogSlug, WritesLowerCaseAsciiWithSingleDashes) {
  // Runs of other characters collapse to one dash and dashes at the ends go: "--A--b--" gives
  // "a-b", and " (" before Large leaves a single dash. Text with no usable character gives an
  // empty string, which prepare_product has to deal with. The Kelvin sign shows that lower-casing
  // comes before non-ASCII is dropped; the other way round the result would be "elvin".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Café Latte (Large)! ", "caf-latte-large"},
      {"Summer Sale!!", "summer-sale"},
      {"--A--b--", "a-b"},
      {"!!!", ""},
      {"\u0783\u07a8\u0788\u07ac\u0780\u07a8", ""},  // Thaana only
      {"ABC 123", "abc-123"},
      {"\u212Aelvin", "kelvin"},  // the Kelvin sign lower-cases to an ASCII k
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(slugify(in), want) << in;
}

TEST_F(CatalogStore, SlugIsKeptOnlyWhenFreeAndTheProductHasAnId) {
  put("p1", {{"name", "Mug"}, {"slug", "mug"}});

  // Without an id there is no row to tell apart from others holding the address, so the key is
  // taken out of the document and the call still succeeds.
  Json fresh = {{"name", "New"}, {"slug", "Summer Sale!!"}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, fresh));
  EXPECT_FALSE(fresh.contains("slug")) << "a new product gets its address once it has an id";

  // The address is normalised before it is compared, so "MUG" becomes "mug" and then matches p1.
  // The match is ignored because the holder has the same id as the document.
  Json own = {{"id", "p1"}, {"name", "Mug"}, {"slug", "MUG"}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, own)) << "its own address is not a clash";
  EXPECT_EQ(own["slug"], "mug");

  // The sentence names the product that holds the address, Mug, not the one being saved, Cup, and
  // shows the normalised address instead of the text typed.
  Json clash = {{"id", "p2"}, {"name", "Cup"}, {"slug", "Mug"}};
  EXPECT_EQ(error_of(prepare_product(conn(), kBiz, clash)), "Mug already has the web address mug. Choose another.");

  // Another business may use the same address.
  Json elsewhere = {{"id", "p9"}, {"name", "Cup"}, {"slug", "mug"}};
  EXPECT_TRUE(prepare_product(conn(), kOther, elsewhere));

  // "!!" normalises to nothing, and the key is removed so that no empty address is stored. The
  // document has no name and still passes: the name is checked by save_product_row, not here.
  Json symbols = {{"id", "p2"}, {"slug", "!!"}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, symbols));
  EXPECT_FALSE(symbols.contains("slug"));
}

TEST_F(CatalogStore, NegativePriceIsRefusedAndOtherPricesPass) {
  // Prices may arrive as numbers or as text, and text is read as its number, so "-3" is refused
  // just as -5 is. Zero is the lowest price that passes, and null means no price was given.
  const std::vector<std::pair<Json, bool>> cases = {
      {-0.01, false}, {-5, false}, {"-3", false}, {0, true}, {12.5, true}, {"12.50", true}, {nullptr, true}};
  for (const auto& [price, ok] : cases) {
    Json d = {{"name", "X"}, {"price", price}};
    const auto r = prepare_product(conn(), kBiz, d);
    EXPECT_EQ(r.has_value(), ok) << price.dump();
    if (!ok) {
      EXPECT_EQ(r.error().text, "A price cannot be below nothing.");
    }
  }
}

TEST_F(CatalogStore, SellingUnitsAreStoredInTheirNormalForm) {
  // Box gives its size only under quantity, so its 12 has to move to baseQty and the old key has
  // to go. Its name loses the spaces around it, a missing sku becomes an explicit null, and a
  // missing id is filled in. One of the three units is dropped, and Box keeps its place at the
  // front.
  Json d = {{"name", "Water"},
            {"selling_units", Json::array({{{"name", " Box "}, {"quantity", 12}, {"price", 50}},
                                           {{"name", "Bad"}, {"baseQty", 0}, {"quantity", 6}, {"price", 1}},
                                           {{"name", "Free"}, {"baseQty", 1}, {"price", 0}}})}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, d));
  ASSERT_EQ(d["selling_units"].size(), 2u);
  const Json& box = d["selling_units"][0];
  EXPECT_EQ(box["name"], "Box");
  EXPECT_EQ(box["baseQty"], 12);
  EXPECT_FALSE(box.contains("quantity"));
  EXPECT_TRUE(box["sku"].is_null());
  EXPECT_EQ(box["id"].get<std::string>().size(), 36u);

  // The braces build an object, {"a": 1}, not an array. A value of the wrong shape is replaced by
  // an empty array and does not make the save fail.
  Json not_array = {{"name", "W"}, {"selling_units", {{"a", 1}}}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, not_array));
  EXPECT_EQ(not_array["selling_units"], Json::array());
}

TEST_F(CatalogStore, ProductFollowingItsCategoryTakesTheCategoryTax) {
  // c1 belongs to the business being saved for and cx to the other one. The stored product p1
  // follows c1, for the case whose document leaves out both the flag and the category.
  UNWRAP(upsert_row(conn(), "cloud_categories", {{"id", "c1"}, {"business_id", kBiz}, {"tax_id", "gst"}}));
  UNWRAP(upsert_row(conn(), "cloud_categories", {{"id", "cx"}, {"business_id", kOther}, {"tax_id", "their"}}));
  put("p1", {{"tax_follows_category", true}, {"category_id", "c1"}});

  struct Case {
    const char* what;
    Json doc;
    Json want_tax;
  };
  // Following needs the flag to be true and the product not to be a variant; then the category's
  // tax replaces whatever the document says. With no category, or one of another business, the
  // result is null and "old" does not survive. In the p1 case the flag and category_id come from
  // the stored row, because a save may carry just some of the fields.
  const std::vector<Case> cases = {
      {"follows, category given", {{"tax_follows_category", true}, {"category_id", "c1"}, {"tax_id", "old"}}, "gst"},
      {"follows, no category", {{"tax_follows_category", true}, {"category_id", nullptr}, {"tax_id", "old"}}, nullptr},
      {"does not follow", {{"tax_follows_category", false}, {"category_id", "c1"}, {"tax_id", "old"}}, "old"},
      {"variant keeps its own",
       {{"tax_follows_category", true}, {"category_id", "c1"}, {"parent_product_id", "pp"}, {"tax_id", "old"}},
       "old"},
      {"stored row follows, stored category", {{"id", "p1"}, {"tax_id", "old"}}, "gst"},
      {"another business's category lends nothing",
       {{"tax_follows_category", true}, {"category_id", "cx"}, {"tax_id", "old"}},
       nullptr},
  };
  for (const auto& c : cases) {
    Json d = c.doc;
    d["name"] = "X";
    ASSERT_TRUE(prepare_product(conn(), kBiz, d)) << c.what;
    // The "<absent>" default keeps a missing key apart from a key that holds null, so the null
    // cases prove that the tax is really written as null.
    EXPECT_EQ(d.value("tax_id", Json("<absent>")), c.want_tax) << c.what;
  }
}

TEST_F(CatalogStore, InventoryClassDecidesStockTrackingAndBundleChecks) {
  // "standard" is rewritten to "regular", and such a product keeps the stock tracking it asked
  // for. The manufacturing and bundled classes below have it switched off even though the document
  // says true.
  Json standard = {{"name", "A"}, {"inventory_class", "standard"}, {"track_stock", true}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, standard));
  EXPECT_EQ(standard["inventory_class"], "regular");
  EXPECT_EQ(standard["track_stock"], true);

  // The part names a product that does not exist and uses the product_id key. Both would matter
  // for a bundle, so getting the array back untouched shows that this class skips lookup and
  // normalising alike.
  const Json raw_items = Json::array({{{"product_id", "nowhere"}}});
  Json made = {{"name", "M"}, {"inventory_class", "manufacturing"}, {"track_stock", true}, {"bundle_items", raw_items}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, made));
  EXPECT_EQ(made["track_stock"], false);
  EXPECT_EQ(made["bundle_items"], raw_items) << "a manufactured product's parts are not looked at";

  // A bundle saved without the bundle_items key passes, since the document may be a partial one.
  // An array that is present but empty is refused, as the test of bad bundles shows.
  Json bundle_without_key = {{"name", "B"}, {"inventory_class", "bundled"}, {"track_stock", true}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, bundle_without_key));
  EXPECT_EQ(bundle_without_key["track_stock"], false);
}

TEST_F(CatalogStore, BundlePartsAreNormalised) {
  put("a", {});
  put("b", {});
  // The first part comes out with productId in place of product_id, its quantity of 0 raised to 1,
  // and its extra note kept. The bare string and the part with an empty id are dropped without an
  // error, and the fraction 2.5 stays as it is.
  Json d = {{"name", "Kit"},
            {"inventory_class", "bundled"},
            {"bundle_items", Json::array({{{"product_id", "a"}, {"quantity", 0}, {"note", "x"}},
                                          "junk",
                                          {{"productId", ""}},
                                          {{"productId", "b"}, {"quantity", 2.5}}})}};
  ASSERT_TRUE(prepare_product(conn(), kBiz, d));
  EXPECT_EQ(d["bundle_items"], Json::parse(R"([{"note":"x","productId":"a","quantity":1.0},
                                               {"productId":"b","quantity":2.5}])"));
  EXPECT_EQ(d["track_stock"], false);
}

TEST_F(CatalogStore, BadBundlesAreRefusedWithTheirSentence) {
  put("a", {});
  put("theirs", {}, kOther);
  // Stored bundles: outer holds inner, inner holds kit (the product being saved).
  put("inner", {{"bundle_items", Json::array({{{"productId", "kit"}, {"quantity", 1}}})}});
  // Two steps lie between outer and the product being saved: outer holds inner, and inner holds
  // kit. The check therefore has to walk down through stored bundles, not just look at the parts
  // it was given.
  put("outer", {{"bundle_items", Json::array({{{"productId", "inner"}, {"quantity", 1}}})}});
  // Two stored bundles that already loop must not hang the check.
  put("loop1", {{"bundle_items", Json::array({{{"productId", "loop2"}}})}});
  // Neither loop leads to kit, so a bundle holding loop1 is accepted. The walk has to remember
  // where it has been, or it would go from loop1 to loop2 and back without end.
  put("loop2", {{"bundle_items", Json::array({{{"productId", "loop1"}}})}});

  auto items = [](std::vector<std::string> ids) {
    Json a = Json::array();
    for (auto& id : ids) a.push_back({{"productId", id}, {"quantity", 1}});
    return a;
  };
  struct Case {
    Json bundle_items;
    std::string sentence;
  };
  // A part whose id is the number 5 is dropped as unusable, which leaves nothing and gives the
  // same sentence as an empty array. In the case of "a" and "inner" the harmless part comes first,
  // so the check must go on past it. Self-containment has two sentences, one for a direct part and
  // one for a path through another bundle.
  const std::vector<Case> cases = {
      {Json::array(), "A bundle needs at least one product in it."},
      {Json::array({{{"productId", 5}}}), "A bundle needs at least one product in it."},
      {items({"kit"}), "A bundle cannot contain itself."},
      {items({"a", "a"}), "A product is in the bundle twice; set its quantity instead."},
      {items({"ghost"}), "A product in the bundle is not here."},
      {items({"theirs"}), "A product in the bundle belongs to another business."},
      {items({"a", "inner"}), "A bundle cannot contain itself, also not through another bundle."},
      {items({"outer"}), "A bundle cannot contain itself, also not through another bundle."},
      {items({"loop1", "a"}), "<ok>"},
  };
  for (const auto& c : cases) {
    // kit is not stored in this test, so a bundle containing itself has to be recognised by the id
    // in the document being saved.
    Json d = {{"id", "kit"}, {"name", "Kit"}, {"inventory_class", "bundled"}, {"bundle_items", c.bundle_items}};
    EXPECT_EQ(error_of(prepare_product(conn(), kBiz, d)), c.sentence) << c.bundle_items.dump();
  }
}

TEST_F(CatalogStore, SavingANewProductFillsDefaultsAndQueuesItsInsert) {
  // The document brings fields that a caller must not decide or that do not belong in the row: a
  // foreign business_id, image_pending, variant_label, and a slug before the product has an id.
  // The business comes from the kBiz argument instead.
  Json saved = UNWRAP(in_tx([&](Tx& wtx) {
    return save_product_row(
        wtx, ctx, kBiz,
        {{"name", " Tea "}, {"image_pending", true}, {"variant_label", "x"}, {"business_id", kOther}, {"slug", "tea"}});
  }));
  const std::string id = saved["id"];
  const Json stored = product(id);
  // The returned document has to equal the stored row, so a caller can use it without reading
  // again and gets the generated id and the defaults with it.
  EXPECT_EQ(stored, saved);
  EXPECT_EQ(stored["business_id"], kBiz) << "a save cannot place a product in another business";
  EXPECT_EQ(stored["track_stock"], false);
  EXPECT_EQ(stored["is_active"], true);
  EXPECT_EQ(stored["is_deleted"], false);
  EXPECT_EQ(stored["stock"], 0);
  EXPECT_EQ(stored["prices"], Json::object());
  EXPECT_FALSE(stored.contains("image_pending") || stored.contains("variant_label") || stored.contains("slug"));

  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].op, "INSERT");
  EXPECT_EQ(entries[0].row_id, id);
  // The stored name was typed as " Tea ", and the label shows it without the spaces.
  EXPECT_EQ(entries[0].label, "Product Tea");
  EXPECT_EQ(entries[0].group_id, ctx.group_id);
}

TEST_F(CatalogStore, SavingAnExistingProductNeverChangesItsStock) {
  // The save sends stock 99 and leaves out the kept field. The stock stays at 7 and kept survives,
  // so an update merges the given fields into the row and ignores stock.
  put("p1", {{"stock", 7}, {"kept", "yes"}, {"price", 1}});
  UNWRAP(in_tx([&](Tx& wtx) {
    return save_product_row(wtx, ctx, kBiz, {{"id", "p1"}, {"name", "P"}, {"stock", 99}, {"price", 3}});
  }));
  const Json stored = product("p1");
  EXPECT_EQ(stored["stock"], 7);
  EXPECT_EQ(stored["price"], 3);
  EXPECT_EQ(stored["kept"], "yes");

  // Turning a product with 4 in stock into one with variants is the case where a save does bring
  // the stock to 0.
  put("v1", {{"stock", 4}});
  UNWRAP(in_tx([&](Tx& wtx) {
    return save_product_row(wtx, ctx, kBiz, {{"id", "v1"}, {"name", "V"}, {"inventory_class", "variable"}});
  }));
  EXPECT_EQ(product("v1")["stock"], 0) << "a product with variants holds no stock of its own";
  // The 4 leave through a movement, as any stock change does, in the save's own change group.
  auto entries = outbox();
  // One entry comes from saving p1 and two from saving v1: first the product row, then the stock
  // movement.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].op, "UPDATE");
  EXPECT_EQ(entries[1].row_id, "v1");
  EXPECT_EQ(entries[2].table, "cloud_stock_adjustments");
  EXPECT_EQ(entries[2].op, "INSERT");
  EXPECT_EQ(entries[2].group_id, ctx.group_id);
  const auto moves = UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "", {}, "id", 10, 0));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["product_id"], "v1");
  // The movement explains the step in full: 4 before, minus 4, 0 after. The three figures have to
  // agree with the 0 stored on the product.
  EXPECT_EQ(moves[0]["quantity_change"], -4);
  EXPECT_EQ(moves[0]["previous_stock"], 4);
  EXPECT_EQ(moves[0]["new_stock"], 0);

  // Saved again, it has nothing left to move.
  UNWRAP(in_tx([&](Tx& wtx) {
    return save_product_row(wtx, ctx, kBiz, {{"id", "v1"}, {"name", "V2"}, {"inventory_class", "variable"}});
  }));
  // Three entries were there already and this save adds one for the product row. With the stock at
  // 0 no second movement is written, which the last entry's table confirms.
  EXPECT_EQ(outbox().size(), 4u);
  EXPECT_EQ(outbox().back().table, "cloud_products");
}

TEST_F(CatalogStore, RefusedSavesWriteNothing) {
  put("theirs", {{"name", "Theirs"}, {"price", 1}}, kOther);
  // A name that is blank or not text counts as missing. The document with the id "theirs" is
  // otherwise valid, so it is refused for ownership alone, with a sentence that does not reveal
  // that the id exists elsewhere.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"name", "  "}}, "The product needs a name."},
      {{{"name", 5}}, "The product needs a name."},
      {{{"name", "X"}, {"price", -1}}, "A price cannot be below nothing."},
      {{{"id", "theirs"}, {"name", "Mine now"}, {"price", 0}}, "That product is not here."},
      {{{"name", "K"}, {"inventory_class", "bundled"}, {"bundle_items", Json::array({{{"productId", "theirs"}}})}},
       "A product in the bundle belongs to another business."},
  };
  for (const auto& [doc, sentence] : cases) {
    EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return save_product_row(wtx, ctx, kBiz, doc); })), sentence) << doc.dump();
  }
  // The one remaining row is the seeded one. Together with its unchanged name and the empty outbox
  // this shows that a refused save leaves neither a row nor a queued change behind.
  EXPECT_EQ(products_count(), 1);
  EXPECT_EQ(product("theirs")["name"], "Theirs");
  EXPECT_TRUE(outbox().empty());
}

// --- categories ---

TEST_F(CatalogStore, CategoryTaxReachesFollowingProductsAndTheirVariants) {
  UNWRAP(upsert_row(conn(), "cloud_categories", {{"id", "c1"}, {"business_id", kBiz}, {"tax_id", "gst"}}));
  put("follow", {{"category_id", "c1"}, {"tax_follows_category", true}, {"tax_id", "old"}});
  put("follow-deleted", {{"category_id", "c1"}, {"tax_follows_category", true}, {"is_deleted", true}});
  put("own", {{"category_id", "c1"}, {"tax_follows_category", false}, {"tax_id", "own"}});
  put("already", {{"category_id", "c1"}, {"tax_follows_category", true}, {"tax_id", "gst"}});
  // A variant with no tax_follows_parent key counts as following its parent; the next row has to
  // say false to keep its own tax.
  put("var-follows", {{"parent_product_id", "follow"}, {"tax_id", "old"}});
  put("var-own", {{"parent_product_id", "follow"}, {"tax_follows_parent", false}, {"tax_id", "vown"}});
  // This variant names the category and sets the flag itself, but a variant goes by its parent.
  // Its parent "own" does not follow the category, so the tax "x" stays.
  put("var-listed", {{"parent_product_id", "own"}, {"category_id", "c1"}, {"tax_follows_category", true},
                     {"tax_id", "x"}});
  put("var-of-own", {{"parent_product_id", "own"}, {"tax_id", "y"}});
  put("elsewhere", {{"category_id", "c1"}, {"tax_follows_category", true}, {"tax_id", "z"}}, kOther);

  // The three rows are follow, follow-deleted and var-follows. A deleted product is updated too,
  // "already" holds gst and is not written, and the same category id on a product of another
  // business has no effect.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return apply_category_tax(wtx, ctx, "c1"); })), 3);
  EXPECT_EQ(product("follow")["tax_id"], "gst");
  EXPECT_EQ(product("follow-deleted")["tax_id"], "gst");
  EXPECT_EQ(product("var-follows")["tax_id"], "gst");
  EXPECT_EQ(product("own")["tax_id"], "own");
  EXPECT_EQ(product("var-own")["tax_id"], "vown");
  EXPECT_EQ(product("var-listed")["tax_id"], "x");
  EXPECT_EQ(product("var-of-own")["tax_id"], "y");
  EXPECT_EQ(product("elsewhere")["tax_id"], "z");
  EXPECT_EQ(outbox().size(), 3u);

  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return apply_category_tax(wtx, ctx, "c1"); })), 0)
      << "a second run writes nothing";
  // An unknown category is no error: it changes nothing and returns 0, and the outbox keeps the
  // three entries of the first run.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return apply_category_tax(wtx, ctx, "missing"); })), 0);
  EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(CatalogStore, ACategorysTaxPassReachesTheProductsThatFollowIt) {
  UNWRAP(upsert_row(conn(), "cloud_categories", {{"id", "c1"}, {"business_id", kBiz}, {"name", "Drinks"}}));
  put("p", {{"category_id", "c1"}, {"tax_follows_category", true}, {"tax_id", "old"}});
  put("blank", {{"category_id", "c1"}, {"tax_follows_category", true}});
  // Saving a category and passing its tax on are separate calls. A caller that changes the tax has
  // to run apply_category_tax as well, or the products keep their old one.
  UNWRAP(in_tx([&](Tx& wtx) {
    return save_category_row(wtx, ctx, kBiz, {{"id", "c1"}, {"name", "Drinks"}, {"description", "Teas"}});
  }));
  EXPECT_EQ(product("p")["tax_id"], "old") << "saving the category alone changes no product";

  UNWRAP(in_tx([&](Tx& wtx) {
    return save_category_row(wtx, ctx, kBiz, {{"id", "c1"}, {"name", "Drinks"}, {"tax_id", nullptr}});
  }));
  // The category's tax is now null, so p goes from "old" to null and is counted. blank has no tax
  // key, which already equals no tax, so it is left alone and the count is 1.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return apply_category_tax(wtx, ctx, "c1"); })), 1);
  EXPECT_TRUE(product("p")["tax_id"].is_null());
  EXPECT_FALSE(product("blank").contains("tax_id")) << "a product without a tax is not written for null";

  const auto entries = outbox();
  // Two category saves and one product write make three entries. The three refused saves further
  // down must leave that number as it is.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Category Drinks");
  EXPECT_EQ(entries[2].row_id, "p");

  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) {
              return save_category_row(wtx, ctx, kBiz, {{"name", " "}});
            })),
            "The category needs a name.");
  EXPECT_EQ(error_of(pos::test::in_tx_on(
                conn(),
                [&](Tx& wtx) {
                  return save_category_row(wtx, ctx, kBiz, {{"id", "c1"}, {"name", "D"}, {"parent_id", "c1"}});
                })),
            "A category cannot be inside itself.");
  // The id exists but belongs to kBiz, so a save for kOther is told it is not here, as with
  // products.
  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) {
              return save_category_row(wtx, ctx, kOther, {{"id", "c1"}, {"name", "Taken"}});
            })),
            "That category is not here.");
  EXPECT_EQ(outbox().size(), 3u);
}

// --- visibility, deletion, prices ---

TEST_F(CatalogStore, VisibilityWritesOnlyProductsThatChange) {
  // These rows cover the states of is_active: a missing key counts as shown, while null and false
  // count as hidden.
  put("missing-key", {});
  put("null", {{"is_active", nullptr}});
  put("hidden", {{"is_active", false}});
  put("shown", {{"is_active", true}});
  put("theirs", {{"is_active", true}}, kOther);

  EXPECT_EQ(
      UNWRAP(pos::test::in_tx_on(
          conn(),
          [&](Tx& wtx) {
            // Of the five ids only missing-key changes. The next two are hidden already, and the
            // foreign and unknown ids are passed over without an error, so one bad id does not
            // stop the rest.
            return set_product_visibility(wtx, ctx, kBiz, {"missing-key", "null", "hidden", "theirs", "ghost"}, false);
          })),
      1);
  EXPECT_EQ(product("missing-key")["is_active"], false);
  EXPECT_TRUE(product("null")["is_active"].is_null()) << "null already counts as hidden";
  EXPECT_EQ(product("theirs")["is_active"], true);
  // "shown" is visible already, so the one write is the null row, which becomes true.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return set_product_visibility(wtx, ctx, kBiz, {"shown", "null"}, true); })), 1);
  EXPECT_EQ(product("null")["is_active"], true);

  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Product hidden");
  EXPECT_EQ(entries[1].label, "Product shown");
}

TEST_F(CatalogStore, DeletionTakesLiveVariantsAndStopsWhileAnotherProductNeedsIt) {
  put("a", {{"name", "A"}});
  put("a-red", {{"parent_product_id", "a"}});
  put("a-old", {{"parent_product_id", "a"}, {"is_deleted", true}, {"deleted_at", "then"}});
  // Box contains the variant a-red, not the product a. Deleting a takes its live variants along,
  // so the check for who still needs it has to cover those variants too.
  put("box", {{"name", "Box"}, {"bundle_items", Json::array({{{"productId", "a-red"}}})}});
  put("gift", {{"name", "Gift"}, {"optional_items", Json::array({{{"productId", "a"}}})}});
  // The last two rows refer to a but do not hold its deletion back: one has its pricing from other
  // products switched off, the other names its part with the product_id key. Neither appears in
  // the sentences below.
  put("priced", {{"name", "Priced"},
                 {"dynamic_pricing", {{"enabled", false}, {"source_products", Json::array({{{"product_id", "a"}}})}}}});
  put("legacy", {{"bundle_items", Json::array({{{"product_id", "a"}}})}});

  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return delete_products_rows(wtx, ctx, kBiz, {"a"}); })),
            "Box, Gift need it. Take it out of those products first.");
  // gift is being deleted in the same call, so its need for a no longer counts. Box is left as the
  // single blocker, and the sentence changes to the singular.
  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) {
              return delete_products_rows(wtx, ctx, kBiz, {"a", "gift"});
            })),
            "Box needs it. Take it out of that product first.");
  EXPECT_TRUE(outbox().empty());

  // With both blockers in the set nothing stands in the way. The four are a, its variant a-red,
  // gift and box; the unknown id adds nothing.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) {
              return delete_products_rows(wtx, ctx, kBiz, {"a", "gift", "box", "nothing"});
            })),
            4);
  for (const char* id : {"a", "a-red", "gift", "box"}) {
    EXPECT_EQ(product(id)["is_deleted"], true) << id;
    EXPECT_TRUE(product(id)["deleted_at"].is_string()) << id;
  }
  // "then" is a marker that a fresh deletion would overwrite, so finding it still there shows the
  // row was not written again.
  EXPECT_EQ(product("a-old")["deleted_at"], "then") << "a deleted variant is not taken along again";
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) EXPECT_EQ(e.label, "Product deleted");

  put("theirs", {}, kOther);
  // A product of another business is skipped and counts 0, where a duplication of one is refused
  // with a sentence.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return delete_products_rows(wtx, ctx, kBiz, {"theirs"}); })), 0);
  EXPECT_FALSE(product("theirs").contains("is_deleted"));
}

TEST(CatalogPriceRule, ComputesRoundsAndNeverGoesBelowNothing) {
  struct Case {
    double x;
    PriceRule rule;
    double want;
  };
  // The rule's fields are field, method, direction, value and rounding. In the first case 19.99
  // less 10 percent is 17.991, and the nearest 0.5 is 18. Taking 12 from 10 stops at 0. A rounding
  // text that is no number falls back to two decimals, so 12.345 becomes 12.35. A method it does
  // not know is worked as an amount. "set" ignores the old price and the direction.
  const std::vector<Case> cases = {
      {19.99, {"price", "percent", "decrease", 10, "0.5"}, 18},
      {10, {"price", "percent", "increase", 15, ""}, 11.5},
      {10, {"price", "amount", "decrease", 12, ""}, 0},
      {10, {"price", "amount", "up", 2.345, "abc"}, 12.35},
      {3, {"price", "set", "decrease", 5, ""}, 5},
      {10, {"price", "other", "increase", 1, ""}, 11},
      {0.125, {"price", "amount", "increase", 0, ""}, 0.13},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(price_after_rule(c.x, c.rule), c.want) << c.rule.method;
}

TEST(CatalogPriceRule, ReadsTheRuleAndWorksItsExamples) {
  struct Case {
    double x;
    const char* rule;
    double want;
  };
  // A rule can be read from an object by key or from an array by position. Rounding to 5 takes 107
  // to 105, and 10.125 goes up to 10.13. A direction other than "decrease" raises the figure, so a
  // change in capitals turns a cut into an increase.
  const std::vector<Case> cases = {
      {100, R"({"field":"price","method":"percent","direction":"increase","value":10,"rounding":"none"})", 110},
      {100, R"({"field":"price","method":"percent","direction":"decrease","value":10,"rounding":"none"})", 90},
      {100, R"({"field":"price","method":"percent","direction":"up","value":7,"rounding":"5"})", 105},
      {10, R"({"field":"price","method":"amount","direction":"up","value":0.125,"rounding":""})", 10.13},
      {10, R"({"field":"price","method":"amount","direction":"decrease","value":15,"rounding":""})", 0},
      {12.34, R"(["price","set","",9.99,"0.5"])", 10},
      // Only the exact word lowers the figure.
      {100, R"({"field":"price","method":"percent","direction":"Decrease","value":10,"rounding":""})", 110},
  };
  for (const auto& c : cases) {
    auto rule = PriceRule::json_reader().read(Json::parse(c.rule));
    ASSERT_TRUE(rule.has_value()) << c.rule << ": " << rule.error().message;
    EXPECT_DOUBLE_EQ(price_after_rule(c.x, *rule), c.want) << c.rule;
  }
  // The whole message is compared, so its wording is part of what callers get. An array must have
  // exactly five elements, and an object must have each key, even rounding, whose value may be an
  // empty string.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"(["price","set","",4])", "invalid length 4, expected struct PriceRule with 5 elements"},
      {R"({"field":"price","method":"set","direction":"","value":null,"rounding":""})",
       "invalid type: null, expected f64"},
      {R"({"method":"set","direction":"","value":1,"rounding":""})", "missing field `field`"},
      {R"({"field":"price","method":"set","direction":"","value":1})", "missing field `rounding`"},
  };
  for (const auto& [text, message] : refused) {
    auto rule = PriceRule::json_reader().read(Json::parse(text));
    ASSERT_FALSE(rule.has_value()) << text;
    EXPECT_EQ(rule.error().message, message) << text;
  }
}

TEST_F(CatalogStore, PriceRulePreviewsAndAppliesOnlyWhatChanges) {
  // The five products cover the separate paths: a cost kept as text, a price taken from other
  // products, no cost at all, a cost text with spaces, and a row of another business.
  put("plain", {{"name", "Plain"}, {"price", 10}, {"cost", "4"}});
  put("dyn", {{"name", "Dyn"}, {"price", 20}, {"cost", 8}, {"dynamic_pricing", {{"enabled", true}}}});
  put("nocost", {{"price", 5}});
  put("spaced", {{"name", "Spaced"}, {"price", 7}, {"cost", " 3 "}});
  put("theirs", {{"price", 10}}, kOther);
  const std::vector<std::string> ids = {"plain", "dyn", "nocost", "theirs", "ghost"};

  const auto preview = UNWRAP(preview_price_rule(conn(), kBiz, ids, {"price", "amount", "increase", 1, ""}));
  // Foreign and unknown ids are left out of the preview, while a product that cannot be changed
  // stays in it with a reason. The lines follow the order of the ids given.
  ASSERT_EQ(preview.size(), 3u);
  EXPECT_EQ(preview[0].after, 11);
  EXPECT_EQ(preview[1].skipped, "Priced from other products");
  // The JSON text is compared as a whole, key order included. Prices stored as whole numbers come
  // out as 10.0 because the preview holds them as floating point.
  EXPECT_EQ(dump_json(price_preview_json(preview[0])),
            R"({"productId":"plain","name":"Plain","before":10.0,"after":11.0,"skipped":null})");
  EXPECT_EQ(dump_json(price_preview_json(preview[1])),
            R"({"productId":"dyn","name":"Dyn","before":20.0,"after":null,"skipped":"Priced from other products"})");

  auto cost_ids = ids;
  cost_ids.push_back("spaced");
  const auto costs = UNWRAP(preview_price_rule(conn(), kBiz, cost_ids, {"cost", "percent", "increase", 50, ""}));
  EXPECT_EQ(costs[0].before, 4) << "a cost kept as text reads as its number";
  // Pricing from other products blocks a price rule but not a cost rule, so 8 plus 50 percent
  // gives 12 here, though the same product was skipped above.
  EXPECT_EQ(costs[1].after, 12) << "a cost rule changes products priced from others";
  EXPECT_EQ(costs[2].skipped, "No cost to change");
  EXPECT_EQ(costs[3].before, std::nullopt) << "a cost text with spaces around it does not read";
  EXPECT_EQ(costs[3].skipped, "No cost to change");

  // plain goes from 10 to 11 and nocost from 5 to 6. dyn is skipped as in the preview and the last
  // two ids do not count, which leaves 2.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) {
              return apply_price_rule(wtx, ctx, kBiz, ids, {"price", "amount", "increase", 1, ""});
            })),
            2);
  EXPECT_EQ(product("plain")["price"], 11);
  EXPECT_EQ(product("dyn")["price"], 20);
  EXPECT_EQ(product("theirs")["price"], 10);
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) {
              return apply_price_rule(wtx, ctx, kBiz, ids, {"price", "set", "", 6, ""});
            })),
            1)
      << "only the products not already at 6 are written";
  // The first rule already brought nocost to 6, so setting 6 left it alone, and the one write of
  // the second rule was plain. That makes 2 + 1 = 3 entries.
  EXPECT_EQ(product("nocost")["price"], 5 + 1);
  EXPECT_EQ(outbox().size(), 3u);
  EXPECT_EQ(outbox()[0].label, "Price changed");
}

TEST_F(CatalogStore, PriceRuleRefusesUnknownRulesAndBadFigures) {
  put("plain", {{"price", 10}});
  // The field and the method are checked before any figure is worked out; price_after_rule on its
  // own would treat "double" as an amount. The value is checked as entered: -0.001 is refused
  // although it would round to nothing.
  const std::vector<std::pair<PriceRule, std::string>> cases = {
      {{"stock", "set", "", 1, ""}, "That price change is not one this till knows."},
      {{"price", "double", "", 1, ""}, "That price change is not one this till knows."},
      {{"price", "set", "", -1, ""}, "Enter a figure of zero or more."},
      {{"price", "set", "", -0.001, ""}, "Enter a figure of zero or more."},
  };
  for (const auto& [rule, sentence] : cases) {
    EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return apply_price_rule(wtx, ctx, kBiz, {"plain"}, rule); })), sentence);
  }
  EXPECT_EQ(product("plain")["price"], 10);
  EXPECT_TRUE(outbox().empty());
}

// --- variants ---

TEST(CatalogVariantLabel, JoinsTheFirstOptionsValues) {
  // The label is built from the first entry of variant_options, and attributes without a text
  // value are passed over, so {"x":1} leaves no gap in "M / Red". When no text is left, as with
  // the number 3, there is no label at all, not an empty one.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {{{"variant_options", Json::parse(R"([{"attributes":[{"value":"M"},{"x":1},{"value":"Red"}]},
                                            {"attributes":[{"value":"ignored"}]}])")}},
       "M / Red"},
      {{{"variant_options", Json::parse(R"([{"attributes":[{"value":3}]}])")}}, std::nullopt},
      {{{"variant_options", Json::array()}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(variant_label(doc), want) << doc.dump();
}

TEST_F(CatalogStore, LiveVariantsAreTheBusinesssUndeletedChildrenByName) {
  put("s", {});
  // A hidden variant still counts as live, since being live depends on deletion alone. v3 is
  // deleted and v4 belongs to the other business, so two rows remain, sorted by name.
  put("v2", {{"parent_product_id", "s"}, {"name", "shirt M"}, {"is_active", false},
             {"variant_options", Json::parse(R"([{"attributes":[{"value":"M"}]}])")}});
  put("v1", {{"parent_product_id", "s"}, {"name", "Shirt L"}, {"is_deleted", false}});
  put("v3", {{"parent_product_id", "s"}, {"name", "Shirt S"}, {"is_deleted", true}});
  put("v4", {{"parent_product_id", "s"}, {"name", "Shirt XL"}}, kOther);
  const auto rows = UNWRAP(variants_for_list(conn(), kBiz, "s"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "v1");
  // Without options to build it from, the key is left out and not set to null.
  EXPECT_FALSE(rows[0].contains("variant_label"));
  EXPECT_EQ(rows[1]["variant_label"], "M");
}

// --- duplication ---

TEST(CatalogSku, PrefixIsUpToThreeAsciiLettersOrDigits) {
  // Characters other than ASCII letters and digits are skipped, not counted, so "é-x9z" still
  // yields three: X9Z. A name with fewer gives a shorter prefix, down to a bare dash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Copy of Shirt", "COP-"}, {"a1", "A1-"}, {"\u0783 !", "-"}, {"é-x9z", "X9Z-"}};
  for (const auto& [name, prefix] : cases) {
    const std::string sku = make_sku(name);
    // The number part varies from call to call, so the test checks its shape, four digits, and not
    // its value.
    ASSERT_EQ(sku.size(), prefix.size() + 4) << sku;
    EXPECT_EQ(sku.substr(0, prefix.size()), prefix);
    EXPECT_EQ(sku.substr(prefix.size()).find_first_not_of("0123456789"), std::string::npos) << sku;
  }
}

TEST_F(CatalogStore, FreeSkuSkipsNumbersInUseEvenWhenAlmostAllAreTaken) {
  // Fill every number but 7345 for this prefix; random draws then almost surely meet used ones.
  auto tx = UNWRAP(Tx::begin(conn()));
  for (std::uint32_t n = 0; n < 10000; ++n) {
    if (n == 7345) continue;
    UNWRAP(upsert_row(conn(), "cloud_products",
                      {{"id", "k" + std::to_string(n)}, {"business_id", kBiz}, {"sku", sku_text("COP", n)}}));
  }
  UNWRAP(tx.commit());
  // With one number free the result is certain, whatever was drawn first. The search therefore
  // cannot give up after some unlucky draws; it has to find the gap.
  EXPECT_EQ(UNWRAP(free_sku(conn(), kBiz, "Copy of X")), "COP-7345");
  EXPECT_EQ(UNWRAP(free_sku(conn(), kOther, "Copy of X")).substr(0, 4), "COP-") << "other businesses do not count";
  // This fills the last four-digit number. The next call has to go on to five digits, 10000, and
  // neither fail nor hand out a number in use.
  put("last", {{"sku", "COP-7345"}});
  EXPECT_EQ(UNWRAP(free_sku(conn(), kBiz, "Copy of X")), "COP-10000");
}

TEST_F(CatalogStore, DuplicateCopiesAProductAndItsLiveVariantsHidden) {
  const Json units = Json::array({{{"id", "u1"}, {"name", "Box"}, {"baseQty", 6}, {"price", 10}, {"sku", "BX"},
                                   {"isDefault", false}}});
  // The original is itself deleted and can still be copied; its deletion marks must not pass to
  // the copy. Its sku already has the prefix COP, the one that "Copy of Shirt" leads to, so the
  // copy has to draw a number other than 0001.
  put("shirt", {{"name", "Shirt"}, {"inventory_class", "variable"}, {"slug", "shirt"}, {"barcode", "123"},
                {"stock", 5}, {"is_deleted", true}, {"deleted_at", "then"}, {"price", 9}, {"selling_units", units},
                {"sku", "COP-0001"}});
  put("m", {{"name", "Shirt M"}, {"parent_product_id", "shirt"}, {"stock", 2}, {"selling_units", units}});
  put("l", {{"name", "Large"}, {"parent_product_id", "shirt"}});
  put("gone", {{"name", "Shirt S"}, {"parent_product_id", "shirt"}, {"is_deleted", true}});

  const Json copy = UNWRAP(in_tx([&](Tx& wtx) { return duplicate_product_rows(wtx, ctx, kBiz, "shirt"); }));
  const std::string cid = copy["id"];
  EXPECT_NE(cid, "shirt");
  EXPECT_EQ(copy["name"], "Copy of Shirt");
  EXPECT_EQ(copy["is_active"], false);
  EXPECT_EQ(copy["stock"], 0);
  EXPECT_EQ(copy["price"], 9);
  // The copy stands on its own: it has no parent, and its variants are tied to its new id, which
  // is how live_variants finds them below.
  EXPECT_TRUE(copy["parent_product_id"].is_null());
  for (const char* key : {"slug", "barcode", "is_deleted", "deleted_at"}) EXPECT_FALSE(copy.contains(key)) << key;
  EXPECT_EQ(copy["sku"].get<std::string>().substr(0, 4), "COP-");
  EXPECT_NE(copy["sku"], "COP-0001");
  EXPECT_NE(copy["selling_units"][0]["id"], "u1");
  EXPECT_EQ(copy["selling_units"][0]["sku"], nullptr) << "a copy's units scan as nothing of the original's";
  EXPECT_EQ(copy["selling_units"][0]["name"], "Box");

  const auto variants = UNWRAP(live_variants(conn(), kBiz, cid));
  ASSERT_EQ(variants.size(), 2u);
  // The parent's name inside a variant's name is replaced, so "Shirt M" becomes "Copy of Shirt M".
  // "Large" does not contain it and stays as it was.
  EXPECT_EQ(variants[0]["name"], "Copy of Shirt M");
  EXPECT_EQ(variants[1]["name"], "Large");
  std::set<std::string> skus{copy["sku"].get<std::string>()};
  for (const auto& v : variants) {
    EXPECT_EQ(v["is_active"], false);
    EXPECT_EQ(v["stock"], 0);
    skus.insert(v["sku"].get<std::string>());
  }
  // The copy and its first variant share the prefix COP, so the number for the variant has to
  // avoid the one just given to the parent in the same transaction. A set of three shows that no
  // two are the same.
  EXPECT_EQ(skus.size(), 3u);
  EXPECT_NE(variants[0]["selling_units"][0]["id"], "u1");
  EXPECT_EQ(variants[0]["selling_units"][0]["sku"], nullptr);
  // The prefix comes from the variant's own name, not from the parent's.
  EXPECT_EQ(variants[1]["sku"].get<std::string>().substr(0, 4), "LAR-");

  const auto entries = outbox();
  // One parent and two live variants are written; the deleted "gone" is not copied. Putting the
  // parent first means that a variant's entry follows that of the product it refers to.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].row_id, cid) << "the parent goes first";
  EXPECT_EQ(entries[0].label, "Product Copy of Shirt");
  EXPECT_FALSE(entries[1].label.has_value());
  for (const auto& e : entries) EXPECT_EQ(e.group_id, ctx.group_id);
}

TEST_F(CatalogStore, DuplicateRefusesMissingAndForeignProducts) {
  put("theirs", {}, kOther);
  // The name is a number, not text. Copying still works and uses "Product" in its place, while
  // save_product_row refuses such a name when it is given one.
  put("odd", {{"name", 5}});
  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return duplicate_product_rows(wtx, ctx, kBiz, "theirs"); })),
            "That product is not here.");
  EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return duplicate_product_rows(wtx, ctx, kBiz, "ghost"); })),
            "That product is not here.");
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return duplicate_product_rows(wtx, ctx, kBiz, "odd"); }))["name"],
            "Copy of Product");
}

}  // namespace
}  // namespace pos::test
