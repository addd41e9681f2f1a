// The product and stock commands over a real store: the open business replaces what the page
// sends, refusals write nothing and wake no sync, and every stock write has its outbox entry.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/time/list_bounds.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Commands are called as the page calls them, while the helpers below read the store directly, so
// a test compares what a command answered with what was really written. Each helper takes the
// store's lock for its own duration; a test that holds a guard itself does so in a narrow block
// and lets go before the next command or helper.
class InventoryCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The owner's role keeps permission refusals out of the way; the one test about permissions
    // switches to a cashier itself.
    as_role("owner");
  }
  // Gives -1 when the count cannot be read, after marking the test as failed. EXPECT is used since
  // ASSERT cannot return from a function that has a value to give.
  std::int64_t outbox_count() {
    auto guard = lock_db(*app_->store);
    auto st = guard->prepare("SELECT count(*) FROM outbox");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->int64(0).value_or(-1) : -1;
  }
  // Reads the row as stored, with none of the fields that the read commands add. There are two
  // things to check: the read went through, and it found a row. If either fails the test is marked
  // and null comes back, so the caller's comparisons fail as well instead of dereferencing
  // nothing.
  Json stored(std::string_view table, const std::string& id) {
    auto guard = lock_db(*app_->store);
    auto row = get_row(*guard, table, id);
    EXPECT_TRUE(row && *row) << table << " " << id;
    return row && *row ? **row : Json();
  }
  // Pending jobs of one kind. The list is walked backwards to put the oldest first, so index 0 is
  // the job that was queued first. A failed read marks the test and gives an empty list.
  std::vector<JobRow> jobs(std::string_view kind) {
    auto guard = lock_db(*app_->store);
    std::vector<JobRow> out;
    auto all = jobs_by_status(*guard, "pending");
    EXPECT_TRUE(all.has_value()) << (all ? "" : all.error().text);
    if (!all) return out;
    // Oldest first.
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      if (it->kind == kind) out.push_back(*it);
    }
    return out;
  }
  // Expects a refusal that leaves the outbox as it was and asks for no sync round.
  void expect_refused(std::string_view name, const Json& args, const std::string& sentence) {
    // Both figures are taken just before the call, so a test may write and sync as much as it
    // likes before it expects a refusal.
    const auto outbox_before = outbox_count();
    const int rounds_before = sync_->full_rounds.load();
    EXPECT_EQ(error_of(name, args), sentence) << name << " " << args.dump();
    EXPECT_EQ(outbox_count(), outbox_before) << name;
    EXPECT_EQ(sync_->full_rounds.load(), rounds_before) << name;
  }
};

TEST_F(InventoryCommands, SaveProductDefaultsEditsAndRefusals) {
  // image_pending and variant_label are fields that the read commands add to their answers. A page
  // that sends back a row it was shown sends them too, and they must not end up in the stored row.
  const Json made = ok_json("save_product", {{"row", {{"name", " Tea "}, {"image_pending", "x"}, {"variant_label", "L"}}}});
  const std::string id = made["id"];
  const Json row = stored("cloud_products", id);
  // The name is stored with its blanks. They count for nothing when the command decides whether
  // there is a name, as the refusals at the end of this test show.
  EXPECT_EQ(row["name"], " Tea ");
  // The page sent no business; the open one is filled in, and the lines below check the other
  // defaults of a new product.
  EXPECT_EQ(row["business_id"], "b1");
  EXPECT_EQ(row["track_stock"], false);
  EXPECT_EQ(row["is_active"], true);
  EXPECT_EQ(row["is_deleted"], false);
  EXPECT_EQ(row["stock"], 0);
  EXPECT_EQ(row["prices"], Json::object());
  EXPECT_FALSE(row.contains("image_pending"));
  EXPECT_FALSE(row.contains("variant_label"));
  // One successful save asks for one sync round.
  EXPECT_EQ(sync_->full_rounds.load(), 1);

  // An edit never carries the stock figure, except a variable product's forced 0.
  put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Jam"}, {"stock", 12}, {"image", "old.jpg"}});
  // The page sends 40, perhaps from an old view of the product; the stored 12 stays, since stock
  // is moved by the stock commands.
  ok_json("save_product", {{"row", {{"id", "p1"}, {"name", "Jam"}, {"stock", 40}}}});
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 12);
  // Neither the 40 sent nor the 12 stored survives here: a variable product is set to 0.
  ok_json("save_product", {{"row", {{"id", "p1"}, {"name", "Jam"}, {"stock", 40}, {"inventory_class", "variable"}}}});
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 0);

  // While a photo waits for its upload, the page's image does not replace the stored one.
  {
    // The inner block gives the lock back before the save below, which works on the same store.
    auto guard = lock_db(*app_->store);
    // The key is "pending_photo:" followed by the product's id, and the value is the path of the
    // waiting file.
    ASSERT_TRUE(meta_set(*guard, "pending_photo:p1", "/tmp/p1.jpg"));
  }
  ok_json("save_product", {{"row", {{"id", "p1"}, {"name", "Jam"}, {"image", "new.jpg"}}}});
  EXPECT_EQ(stored("cloud_products", "p1")["image"], "old.jpg");
  // The path is added to the answer from that note when the product is read; it is not part of the
  // stored row.
  EXPECT_EQ(ok_json("product", {{"id", "p1"}})["image_pending"], "/tmp/p1.jpg");

  // A blank text, a number and null all count as no name.
  for (const Json& name : {Json("   "), Json(5), Json(nullptr)}) {
    expect_refused("save_product", {{"row", {{"name", name}}}}, "The product needs a name.");
  }
  // An edit is held to the same rule: leaving the name out does not mean keeping the stored one,
  // it refuses the save.
  expect_refused("save_product", {{"row", {{"id", "p1"}}}}, "The product needs a name.");
}

// The page edits rows it was shown: an id that no row has creates nothing, and an edit never
// moves a row's id, business or creation time.
TEST_F(InventoryCommands, EditsReachOnlyStoredRowsAndKeepTheirIdentity) {
  put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Jam"}, {"created_at", "2025-01-01"}});
  put_row("cloud_categories", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Food"}, {"created_at", "2025-01-01"}});
  struct Case {
    const char* command;
    const char* table;
    const char* id;
  };
  // Products and categories keep the same rule, so one body runs for both commands.
  for (const Case& c : {Case{"save_product", "cloud_products", "p1"}, Case{"save_category", "cloud_categories", "c1"}}) {
    expect_refused(c.command, {{"row", {{"id", "ghost"}, {"name", "Tea"}}}},
                   fmt::format("{} ghost is not here", c.table));
    {
      auto guard = lock_db(*app_->store);
      auto ghost = get_row(*guard, c.table, "ghost");
      // The outer value says that the read worked, the inner one whether there is a row. The first
      // is asserted because the next line looks inside it.
      ASSERT_TRUE(ghost.has_value());
      EXPECT_FALSE(ghost->has_value()) << c.table;
    }

    // A real change goes along with two values that must be ignored, so the checks below cannot
    // pass merely because nothing was saved.
    ok_json(c.command, {{"row", {{"id", c.id}, {"name", "Renamed"}, {"created_at", "2001-01-01"}, {"business_id", "b2"}}}});
    const Json row = stored(c.table, c.id);
    EXPECT_EQ(row["name"], "Renamed") << c.table;
    EXPECT_EQ(row["created_at"], "2025-01-01") << c.table;
    EXPECT_EQ(row["business_id"], "b1") << c.table;
    // Taken after the calls to stored(), each of which locks the store itself, and given back at
    // the end of the pass before the next command.
    auto guard = lock_db(*app_->store);
    // The highest id is the entry this save has just written; its "changed" column is a JSON list
    // of field names.
    auto st = guard->prepare("SELECT changed FROM outbox ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(st && st->step().value_or(false));
    const Json changed = Json::parse(st->text(0).value_or("[]"));
    for (const char* key : {"id", "business_id", "created_at"}) {
      // The stored row alone would not show this: a key could keep its old value there and still
      // be listed as changed in the outbox.
      EXPECT_EQ(std::count(changed.begin(), changed.end(), Json(key)), 0) << c.table << " " << key;
    }
  }

  // A category whose id is an empty text is a new one, with an id of its own.
  const Json made = ok_json("save_category", {{"row", {{"id", ""}, {"name", "Spices"}}}});
  // A made row without an id reads as "" here and fails the check, where a plain look-up of the
  // key would not give a clear failure.
  EXPECT_FALSE(made.value("id", "").empty());
  EXPECT_EQ(stored("cloud_categories", made["id"])["name"], "Spices");
}

TEST_F(InventoryCommands, ReplacingOrRemovingADigitalFileReleasesTheOldOne) {
  put_row("cloud_products",
          {{"id", "d1"}, {"business_id", "b1"}, {"name", "Book"}, {"digital_settings", {{"file_key", "k1"}}}});
  struct Case {
    Json settings;  // null: the key left out
    bool releases;
  };
  // The cases run in this order on one product, each starting from the key the one before it left:
  // k1, k1, k2, then none. Moving one changes what the next should release.
  const std::vector<Case> cases = {
      {nullptr, false},                      // no digital_settings: the old key stays
      {{{"file_key", "k1"}}, false},         // the same key
      {{{"file_key", "k2"}}, true},          // replaced: k1 goes
      {{{"file_key", ""}}, true},            // emptied: k2 goes
  };
  // A running total, since earlier jobs stay pending: the counts after the four saves are 0, 0, 1
  // and 2.
  std::size_t released = 0;
  for (const auto& c : cases) {
    Json row = {{"id", "d1"}, {"name", " Book "}};
    // A null case leaves the key out of the row altogether. Sending it as null would be a
    // different request from the page.
    if (!c.settings.is_null()) row["digital_settings"] = c.settings;
    ok_json("save_product", {{"row", row}});
    released += c.releases ? 1 : 0;
    ASSERT_EQ(jobs("release_files").size(), released) << row.dump();
  }
  // Oldest first, so entry 0 is the release of k1 and entry 1 that of k2.
  const auto all = jobs("release_files");
  EXPECT_EQ(all[0].payload, Json::parse(R"({"businessId":"b1","urls":["k1"]})"));
  EXPECT_EQ(all[1].payload, Json::parse(R"({"businessId":"b1","urls":["k2"]})"));
  // The product was saved as " Book "; the label shows the name without its blanks.
  EXPECT_EQ(all[0].label, "Let go of Book's old file");
  // The job names the product's row, by table and id, as what it depends on.
  EXPECT_EQ(all[0].depends_on, (std::vector<JobDependency>{{"cloud_products", "d1"}}));
}

TEST_F(InventoryCommands, ProductListsFiltersAndSorts) {
  // The id doubles as the name, so the expected lists below can be read as names. Fields in extra
  // are laid over these three and may replace them.
  auto p = [&](const std::string& id, Json extra) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"name", id}};
    doc.update(extra);
    put_row("cloud_products", doc);
  };
  // Tracked with a stock of 0, which makes it the one product out of stock. Its tag is there twice
  // to show that the product is still listed once.
  p("apple", {{"price", 3}, {"track_stock", true}, {"stock", 0}, {"tags", {"fruit", "fruit"}}, {"created_at", "2025-01-02"}});
  // The price is text and must sort as the number 2 beside cherry's. The barcode is the decoy for
  // the underscore search.
  p("Banana", {{"price", "2"}, {"category_id", "c1"}, {"barcode", "50xoff"}, {"created_at", "2025-01-03"}});
  p("cherry", {{"price", 2}, {"is_active", false}, {"created_at", "2025-01-01"}});
  // It has no created_at, which puts it last under "recent".
  p("date", {{"price", 5}, {"not_for_sale", true}, {"parent_product_id", "apple"}, {"sku", "50_off"}});
  // There are two marks of deletion, the flag here and the date on the next row. Either one keeps
  // a product out of the lists, even with includeHidden.
  p("gone", {{"is_deleted", true}});
  p("removed", {{"deleted_at", "2025-01-01"}});
  put_row("cloud_products", {{"id", "other"}, {"business_id", "b2"}, {"name", "other"}});

  auto ids = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& row : ok_json("products", std::move(args))) out.push_back(row["id"]);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    Json args;
    V want;
  };
  // Names sort without regard to case, so Banana stands between apple and cherry. Products that do
  // not track stock count as in stock. An empty id list picks nothing rather than everything, and
  // the order of the ids sent does not matter. Banana and cherry cost the same and keep their name
  // order in both price directions. Searching " 50%_off " becomes 50_off, which is date's SKU;
  // with the underscore as a wildcard it would also match Banana's 50xoff.
  const std::vector<Case> cases = {
      {Json::object(), V{"apple", "Banana", "date"}},
      {{{"includeHidden", true}}, V{"apple", "Banana", "cherry", "date"}},
      {{{"forSale", true}}, V{"apple", "Banana"}},
      {{{"categoryId", "c1"}}, V{"Banana"}},
      {{{"pick", {{"mainOnly", true}}}}, V{"apple", "Banana"}},
      {{{"pick", {{"inStock", true}}}}, V{"Banana", "date"}},
      {{{"pick", {{"tag", "fruit"}}}}, V{"apple"}},
      {{{"pick", {{"ids", Json::array()}}}}, V{}},
      {{{"pick", {{"ids", {"date", "apple"}}}}}, V{"apple", "date"}},
      {{{"pick", {{"sort", "price-desc"}}}, {"includeHidden", true}}, V{"date", "apple", "Banana", "cherry"}},
      {{{"pick", {{"sort", "price-asc"}}}, {"includeHidden", true}}, V{"Banana", "cherry", "apple", "date"}},
      {{{"pick", {{"sort", "name-desc"}}}}, V{"date", "Banana", "apple"}},
      {{{"pick", {{"sort", "recent"}}}}, V{"Banana", "apple", "date"}},
      {{{"limit", 1}, {"offset", 1}}, V{"Banana"}},
      // The percent sign is dropped and the underscore matches only itself.
      {{{"search", " 50%_off "}}, V{"date"}},
      {{{"search", "AN"}}, V{"Banana"}},
      {{{"search", "   "}}, V{"apple", "Banana", "date"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.args), c.want) << c.args.dump();

  // One business only: another's product reads as missing.
  EXPECT_EQ(ok_json("product", {{"id", "other"}}), Json(nullptr));
  // A deleted product is out of the lists but can still be read by its id.
  EXPECT_EQ(ok_json("product", {{"id", "gone"}})["id"], "gone");
  EXPECT_EQ(ok_json("product", {{"id", "nobody"}}), Json(nullptr));
}

TEST_F(InventoryCommands, ProductSearchThroughTheIndexesGivesWhatAScanGives) {
  // Out of name order, with case and accent variants, ties, codes that match where names do not,
  // a numeric name and SKU, no name, hidden and deleted rows.
  const std::vector<Json> rows = {
      {{"name", "Mango juice"}, {"sku", "MJ-1"}},
      {{"name", "mango Juice"}, {"barcode", "4001"}},
      {{"name", "Aroma oil"}, {"sku", "AR_OMA"}},
      {{"name", "Café Mocha"}},
      {{"name", "CAFÉ MOCHA"}, {"is_active", false}},
      {{"name", "Tea"}, {"sku", "MANGO-TEA"}},
      {{"name", "Tea"}, {"barcode", "ma123"}},
      {{"name", 42}, {"sku", 4242}},
      {{"sku", "MA"}},
      {{"name", "50% off_mango"}},
      {{"name", "Mango"}, {"is_deleted", true}},
      {{"name", "ma"}, {"deleted_at", "2025-01-01"}},
      {{"name", "Back\\slash mango"}},
      {{"name", "Mangosteen"}, {"not_for_sale", true}},
  };
  // The number is padded to two digits so that the ids sort as text in the order of the rows. This
  // decides ties: q00 and q01 have the same name apart from case, and q05 and q06 are both Tea.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json doc = rows[i];
    doc["id"] = fmt::format("q{:02}", i);
    doc["business_id"] = "b1";
    put_row("cloud_products", doc);
  }
  // Matches several of the searches but belongs to another business, so it must turn up in neither
  // list.
  put_row("cloud_products", {{"id", "zz"}, {"business_id", "b2"}, {"name", "Mango elsewhere"}});
  // The yardstick: the same filter, order and page written as one plain query. NOT INDEXED makes
  // SQLite read the table itself, so an error in an index cannot hide in both results. With hidden
  // set, the "1 OR " makes the is_active condition true for any row; deleted rows stay out either
  // way. A change to how the products command filters or sorts has to be made here too.
  const auto scanned = [&](const std::string& search, bool hidden, std::int64_t limit, std::int64_t offset) {
    auto g = lock_db(*app_->store);
    auto ids = g->query_texts(
        fmt::format("SELECT id FROM cloud_products NOT INDEXED WHERE business_id = 'b1' AND "
                    "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL "
                    "AND ({}coalesce(json_extract(data, '$.is_active'), 1) = 1) AND (json_extract(data, '$.name') LIKE ?1 "
                    "ESCAPE '\\' OR json_extract(data, '$.sku') LIKE ?1 ESCAPE '\\' OR json_extract(data, '$.barcode') LIKE "
                    "?1 ESCAPE '\\') ORDER BY json_extract(data, '$.name') COLLATE NOCASE, id LIMIT ?2 OFFSET ?3",
                    hidden ? "1 OR " : ""),
        {list_search_pattern(search), limit, offset});
    // A query that fails also gives an empty list, which could equal an empty answer; this marks
    // the test in that case.
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<std::string>{});
  };
  const auto listed = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& row : ok_json("products", std::move(args))) out.push_back(row["id"]);
    return out;
  };
  // One and two characters go through the short-search index; three and more through the trigrams.
  for (const char* search : {"m", "M", "ma", "MA", "a_", "4", "42", "é", "%", "\\", "mango", "MANGO J", "café",
                             "CAFÉ", "_mango", "ma1", "k\\s", "nothing"}) {
    // The large limit compares whole results. The two small pages show that rows are filtered and
    // sorted before the page is cut: with limit 2 and offset 1, the second and third matches are
    // expected.
    for (const auto& [hidden, limit, offset] : std::vector<std::tuple<bool, std::int64_t, std::int64_t>>{
             {false, 500, 0}, {true, 500, 0}, {false, 2, 1}, {true, 3, 2}}) {
      EXPECT_EQ(listed({{"search", search}, {"includeHidden", hidden}, {"limit", limit}, {"offset", offset}}),
                scanned(search, hidden, limit, offset))
          << search << " hidden " << hidden << " " << limit << "/" << offset;
    }
  }
}

TEST_F(InventoryCommands, ProductByCodeAndVariants) {
  put_row("cloud_products", {{"id", "a"}, {"business_id", "b1"}, {"name", "A"}, {"sku", "123"}});
  // This product is hidden and shares its code with a visible product's SKU. It is still the one
  // found below, so a barcode match goes before an SKU match whatever the visibility.
  put_row("cloud_products", {{"id", "b"}, {"business_id", "b1"}, {"name", "B"}, {"barcode", "123"}, {"is_active", false}});
  // The second unit has a code but no name, for the check that such a scan reports no
  // scanned_unit.
  put_row("cloud_products", {{"id", "c"}, {"business_id", "b1"}, {"name", "C"},
                             {"selling_units", {{{"sku", "BOX"}, {"name", "Box of 6"}}, {{"sku", "X"}}}}});
  // Stored before its sister v1, so the order expected below cannot come from the order of
  // storing.
  put_row("cloud_products", {{"id", "v2"}, {"business_id", "b1"}, {"name", "c small"}, {"parent_product_id", "c"}});
  put_row("cloud_products", {{"id", "v1"}, {"business_id", "b1"}, {"name", "C big"}, {"parent_product_id", "c"},
                             {"variant_options", Json::parse(R"([{"attributes":[{"value":"Big"},{"value":"Red"}]}])")}});
  put_row("cloud_products", {{"id", "z"}, {"business_id", "b2"}, {"name", "Z"}, {"barcode", "999"}});

  EXPECT_EQ(ok_json("product_by_code", {{"code", " 123 "}})["id"], "b");  // the barcode wins
  // A unit's code leads to the product that has the unit, and the unit's name comes along as
  // scanned_unit so the caller can tell a box from a single piece.
  const Json unit = ok_json("product_by_code", {{"code", "BOX"}});
  EXPECT_EQ(unit["id"], "c");
  EXPECT_EQ(unit["scanned_unit"], "Box of 6");
  EXPECT_FALSE(ok_json("product_by_code", {{"code", "X"}}).contains("scanned_unit"));
  // Codes are compared with their case, unlike the searches in the product list.
  EXPECT_EQ(ok_json("product_by_code", {{"code", "box"}}), Json(nullptr));
  EXPECT_EQ(ok_json("product_by_code", {{"code", "999"}}), Json(nullptr));
  // A blank code finds nothing, where a blank search in the product list shows everything.
  EXPECT_EQ(ok_json("product_by_code", {{"code", "  "}}), Json(nullptr));

  const Json variants = ok_json("product_variants", {{"id", "c"}});
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0]["id"], "v1");
  // The label is put together from the values of the attributes, in their order. A variant without
  // options gets no label field at all, as the next line checks.
  EXPECT_EQ(variants[0]["variant_label"], "Big / Red");
  EXPECT_FALSE(variants[1].contains("variant_label"));
  EXPECT_EQ(variants[1]["id"], "v2");

  // Without an open business there is nothing to limit the rows to, so these reads are refused
  // instead of answering with an empty result. Both arguments are sent each time, so one loop
  // serves commands that need a code and commands that need an id.
  app_->set_business_id(std::nullopt);
  for (const char* name : {"product_by_code", "products", "product_variants", "product"}) {
    EXPECT_EQ(error_of(name, {{"code", "1"}, {"id", "a"}}), "No business is open.") << name;
  }
}

// A scan at the till finds the product on sale: a copy's selling units carry none of the
// original's codes, as its barcode is cleared, and of two products that share a unit's code the
// shown one wins over the hidden one whichever id sorts first.
TEST_F(InventoryCommands, AUnitScanFindsTheShownProductNotItsCopies) {
  // One unit with its own code; the same JSON is reused below with another id and name to make a
  // rival for that code.
  const Json box = Json::parse(R"([{"id": "u12", "name": "Box of 12", "baseQty": 12, "price": 15, "sku": "BOX-2",
                                    "isDefault": false}])");
  // The id begins with z, so a look-up that settled shared codes by the lowest id would pick
  // another product, such as a-old below.
  put_row("cloud_products", {{"id", "z-cola"}, {"business_id", "b1"}, {"name", "Cola"}, {"stock", 24},
                             {"barcode", "5901234123457"}, {"selling_units", box}});
  // Each copy keeps the unit itself, with its name, and has null where the code was. A copy made
  // from a copy is not covered here; all six come from the original.
  for (int i = 0; i < 6; ++i) {
    const Json copy = ok_json("duplicate_product", {{"id", "z-cola"}});
    ASSERT_EQ(copy["selling_units"].size(), 1u) << i;
    EXPECT_EQ(copy["selling_units"][0]["sku"], nullptr) << i;
    EXPECT_EQ(copy["selling_units"][0]["name"], "Box of 12") << i;
  }
  const Json found = ok_json("product_by_code", {{"code", "BOX-2"}});
  EXPECT_EQ(found["id"], "z-cola");
  EXPECT_EQ(found["scanned_unit"], "Box of 12");

  // A hidden product with the same unit code, its id before the shown one's.
  Json old_box = box;
  // The code is left as it was, so two products now answer to BOX-2.
  old_box[0]["id"] = "u-old";
  old_box[0]["name"] = "Old box";
  put_row("cloud_products", {{"id", "a-old"}, {"business_id", "b1"}, {"name", "Old cola"}, {"is_active", false},
                             {"selling_units", old_box}});
  // By id alone a-old would come first; being hidden, it gives way to the product on sale.
  EXPECT_EQ(ok_json("product_by_code", {{"code", "BOX-2"}})["id"], "z-cola");
  // Hidden products are still found when nothing shown has the code.
  ok_json("set_products_active", {{"ids", {"z-cola"}}, {"active", false}});
  // Now both are hidden, so visibility no longer decides between them and the lower id is found.
  EXPECT_EQ(ok_json("product_by_code", {{"code", "BOX-2"}})["id"], "a-old");
}

// A label prints a 12-digit code as an EAN-13 symbol, with the check digit added or a leading 0
// for a UPC-A; the scan then reads 13 digits. Such a scan also finds the code stored without its
// check digit or its leading zero (and a scanned UPC-A the code without its check digit), for a
// barcode, an SKU and a unit's SKU alike; a code stored exactly as scanned comes first.
TEST_F(InventoryCommands, AScannedEanFindsTheCodeStoredWithoutItsCheckDigit) {
  // The symbol's thirteenth digit is worked out from these twelve: the digits in odd places add up
  // to 7, those in even places to 16, and 7 + 3 x 16 = 55, which needs 5 to reach the next ten.
  // The scan therefore reads 2026122700015.
  put_row("cloud_products", {{"id", "dated"}, {"business_id", "b1"}, {"name", "Dated"}, {"sku", "202612270001"}});
  // A full UPC-A, its check digit included. Printed as an EAN-13 it gains a leading 0, which the
  // look-up has to take off again.
  put_row("cloud_products", {{"id", "upc"}, {"business_id", "b1"}, {"name", "Imported"}, {"barcode", "036000291452"}});
  // Eleven digits, a UPC-A without its check digit; the scan adds a 5 at the end.
  put_row("cloud_products", {{"id", "short"}, {"business_id", "b1"}, {"name", "Short"}, {"barcode", "01234567890"}});
  // This code and the next belong together: 400638133393 with its check digit 1 is 4006381333931.
  // A scan of the long form fits both products, and x13 has to win because it stores the code
  // exactly.
  put_row("cloud_products", {{"id", "x12"}, {"business_id", "b1"}, {"name", "Twelve"}, {"barcode", "400638133393"}});
  put_row("cloud_products", {{"id", "x13"}, {"business_id", "b1"}, {"name", "Thirteen"}, {"sku", "4006381333931"}});
  // The same shortening applied to a unit's SKU: 590123412345 with the check digit 7 is the
  // 5901234123457 scanned below.
  put_row("cloud_products", {{"id", "multi"}, {"business_id", "b1"}, {"name", "Multi"},
                             {"selling_units", Json::parse(R"([{"id": "u", "name": "Pack", "baseQty": 6,
                                                                "price": 8, "sku": "590123412345"}])")}});
  struct Case {
    const char* code;
    Json product;  // its id, or null for no product
    Json unit;
  };
  // The last three must find nothing. They show that a digit is dropped just when it is the right
  // check digit, that a letter in its place does not pass, and that a code cut short is not
  // matched by how it begins.
  const std::vector<Case> cases = {
      {"2026122700015", "dated", nullptr},   // the check digit the symbol added
      {" 2026122700015 ", "dated", nullptr},
      {"0036000291452", "upc", nullptr},     // the leading zero of a UPC-A in an EAN-13
      {"012345678905", "short", nullptr},    // a UPC-A scanned as 12 digits
      {"4006381333931", "x13", nullptr},     // stored exactly as scanned wins
      {"400638133393", "x12", nullptr},
      {"5901234123457", "multi", "Pack"},
      {"2026122700016", nullptr, nullptr},   // a wrong check digit is no EAN-13
      {"202612270001X", nullptr, nullptr},
      {"20261227000", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json found = ok_json("product_by_code", {{"code", c.code}});
    // No product is turned into JSON null so it can be compared with the case. The next line does
    // the same for a product without scanned_unit, asking first whether there is an object, as
    // value() throws on null.
    EXPECT_EQ(found.is_null() ? Json(nullptr) : found["id"], c.product) << c.code;
    EXPECT_EQ(found.is_object() ? found.value("scanned_unit", Json()) : Json(), c.unit) << c.code;
  }
}

TEST_F(InventoryCommands, CopiesDeletionsVisibilityAndTags) {
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 7}, {"barcode", "1"},
                             {"tags", {"hot", "hot", "leaf"}}});
  // The bundle holds tea, which is what blocks tea's deletion further down.
  put_row("cloud_products", {{"id", "kit"}, {"business_id", "b1"}, {"name", "Kit"}, {"tags", {"leaf"}},
                             {"bundle_items", {{{"productId", "tea"}, {"quantity", 1}}}}});
  put_row("cloud_products", {{"id", "hid"}, {"business_id", "b1"}, {"name", "Hid"}, {"is_active", false}, {"tags", {"x"}}});

  // A copy starts hidden, with no stock and no barcode, so it can be neither sold by accident nor
  // confused with the original at a scan.
  const Json copy = ok_json("duplicate_product", {{"id", "tea"}});
  EXPECT_EQ(copy["name"], "Copy of Tea");
  EXPECT_EQ(copy["is_active"], false);
  EXPECT_EQ(copy["stock"], 0);
  // A barcode left out and one set to null are both accepted.
  EXPECT_FALSE(copy.contains("barcode") && !copy["barcode"].is_null());
  // The copy gets an SKU of its own. Just its beginning is checked, as the rest is not fixed by
  // this test.
  EXPECT_TRUE(copy["sku"].get<std::string>().starts_with("COP-"));
  expect_refused("duplicate_product", {{"id", "nowhere"}}, "That product is not here.");

  // A product a bundle uses stays; nothing of the deletion is written.
  expect_refused("delete_products", {{"ids", {"tea"}}}, "Kit needs it. Take it out of that product first.");
  // The refusal also has to leave the row itself alone, which the outbox count in expect_refused
  // does not show by itself.
  EXPECT_EQ(stored("cloud_products", "tea").value("is_deleted", false), false);
  // With the bundle in the same call nothing is left that needs tea, so both go. The answer is the
  // number of products deleted.
  EXPECT_EQ(ok_json("delete_products", {{"ids", {"tea", "kit"}}}), 2);

  // Only products whose state changes are written.
  EXPECT_EQ(ok_json("set_products_active", {{"ids", {"hid", copy["id"]}}, {"active", true}}), 2);
  // Hid was shown by the call before, so there is nothing to change and the count is 0.
  EXPECT_EQ(ok_json("set_products_active", {{"ids", {"hid"}}, {"active", true}}), 0);

  // Hidden and deleted products leave their tags out; a tag twice on one product counts twice.
  put_row("cloud_products", {{"id", "mug"}, {"business_id", "b1"}, {"name", "Mug"}, {"tags", {"leaf", "hot"}}});
  // It is neither hidden nor deleted, yet its tag is left out as well: with it, hot would stand at
  // 4 below.
  put_row("cloud_products", {{"id", "ns"}, {"business_id", "b1"}, {"name", "Ns"}, {"not_for_sale", true}, {"tags", {"hot"}}});
  const Json tags = ok_json("product_tags");
  // Copy of Tea (now shown) carries hot twice and leaf; Mug hot and leaf; Hid x.
  EXPECT_EQ(tags, Json::parse(R"([["hot",3],["leaf",2],["x",1]])"));
}

TEST_F(InventoryCommands, BulkPricesFollowTheRule) {
  struct Case {
    double before;
    std::string method, direction;
    double value;
    std::string rounding;
    Json after;
  };
  // 10 plus 15% is 11.5. Rounded to steps of 1 the half goes up to 12; to steps of 5 it goes to
  // 10, which is nearer than 15. 9.99 less 10% is 8.991, kept to two decimals as 8.99. 3 less 5
  // would be negative and stops at 0.
  const std::vector<Case> cases = {
      {10, "percent", "increase", 15, "", 11.5},  {10, "percent", "increase", 15, "1", 12},
      {10, "percent", "increase", 15, "5", 10},   {9.99, "percent", "decrease", 10, "", 8.99},
      {3, "amount", "decrease", 5, "", 0},
  };
  for (const auto& c : cases) {
    // The product is written afresh for each case, so a price changed by one case is not the
    // starting point of the next.
    put_row("cloud_products", {{"id", "p"}, {"business_id", "b1"}, {"name", "P"}, {"price", c.before}});
    const Json rule = {{"field", "price"}, {"method", c.method}, {"direction", c.direction}, {"value", c.value},
                       {"rounding", c.rounding}};
    // The preview must not write. If it did, the rule would be applied twice and the stored price
    // below would not match: 11.5 would become more than 13.
    const Json preview = ok_json("preview_bulk_price", {{"ids", {"p"}}, {"rule", rule}});
    EXPECT_EQ(preview[0]["after"], c.after) << rule.dump();
    // An unchanged price (10 rounded back to 10) is neither written nor counted.
    const int written = c.after.get<double>() != c.before ? 1 : 0;
    EXPECT_EQ(ok_json("apply_bulk_price", {{"ids", {"p"}}, {"rule", rule}}), written) << rule.dump();
    EXPECT_EQ(stored("cloud_products", "p")["price"], c.after) << rule.dump();
  }
  // Priced from other products: skipped; +0 changes nothing and is not counted.
  put_row("cloud_products", {{"id", "dyn"}, {"business_id", "b1"}, {"name", "D"}, {"price", 4},
                             {"dynamic_pricing", {{"enabled", true}}}});
  // At this point p costs 0, left by the last case, and adding 0 keeps it there. The other product
  // is skipped for its dynamic pricing, so the count is 0 for two different reasons.
  const Json plus_zero = {{"field", "price"}, {"method", "amount"}, {"direction", "increase"}, {"value", 0}, {"rounding", ""}};
  EXPECT_EQ(ok_json("apply_bulk_price", {{"ids", {"dyn", "p"}}, {"rule", plus_zero}}), 0);
  // The preview does not drop such a product; it lists it with the reason as text in "skipped".
  EXPECT_TRUE(ok_json("preview_bulk_price", {{"ids", {"dyn"}}, {"rule", plus_zero}})[0]["skipped"].is_string());
  // Only the apply refuses a rule it does not know.
  const Json odd = {{"field", "weight"}, {"method", "set"}, {"direction", ""}, {"value", 1}, {"rounding", ""}};
  // The preview answers without an error, so a page that has a rule half filled in gets a reply;
  // nothing is written by it.
  EXPECT_TRUE(call("preview_bulk_price", {{"ids", {"p"}}, {"rule", odd}}).has_value());
  expect_refused("apply_bulk_price", {{"ids", {"p"}}, {"rule", odd}}, "That price change is not one this till knows.");
}

TEST_F(InventoryCommands, CategoriesListInTheirOrdersAndPassTheirTax) {
  // Bread has a small first letter and no sort_order, while Zinc has the last name but an order of
  // -1.
  put_row("cloud_categories", {{"id", "c1"}, {"business_id", "b1"}, {"name", "bread"}});
  put_row("cloud_categories", {{"id", "c2"}, {"business_id", "b1"}, {"name", "Apples"}});
  put_row("cloud_categories", {{"id", "c3"}, {"business_id", "b1"}, {"name", "Zinc"}, {"sort_order", -1}});
  put_row("cloud_categories", {{"id", "c4"}, {"business_id", "b1"}, {"name", "Beans"}, {"is_active", false}});
  auto ids = [&](const char* name) {
    std::vector<std::string> out;
    for (const auto& row : ok_json(name)) out.push_back(row["id"]);
    return out;
  };
  // sort_order goes before the name, which puts Zinc first; the rows without one follow by name,
  // without regard to case. The hidden Beans appears in the second list alone.
  EXPECT_EQ(ids("categories"), (std::vector<std::string>{"c3", "c2", "c1"}));
  EXPECT_EQ(ids("all_categories"), (std::vector<std::string>{"c3", "c2", "c4", "c1"}));

  put_row("cloud_products", {{"id", "p"}, {"business_id", "b1"}, {"name", "P"}, {"category_id", "c1"},
                             {"tax_follows_category", true}, {"tax_id", "old"}});
  // The variant does not say that it follows the category. It gets the new tax through its parent
  // p, which does.
  put_row("cloud_products", {{"id", "v"}, {"business_id", "b1"}, {"name", "V"}, {"parent_product_id", "p"},
                             {"tax_id", "old"}});
  // Saving a category with another tax also writes to products: those that follow it, and their
  // variants.
  ok_json("save_category", {{"row", {{"id", "c1"}, {"name", "bread"}, {"tax_id", "t5"}}}});
  EXPECT_EQ(stored("cloud_products", "p")["tax_id"], "t5");
  EXPECT_EQ(stored("cloud_products", "v")["tax_id"], "t5");
  {
    // A tax pass that fails answers its error; the category it followed stays saved.
    auto guard = lock_db(*app_->store);
    // The trigger makes any update of a product fail while categories can still be written, so the
    // save gets through its first half and fails in its second.
    ASSERT_TRUE(guard->execute_batch("CREATE TRIGGER refuse_tax BEFORE UPDATE ON cloud_products BEGIN "
                                     "SELECT RAISE(ABORT, 'products are locked'); END;"));
  }
  const auto outbox_before = outbox_count();
  EXPECT_EQ(error_of("save_category", {{"row", {{"id", "c1"}, {"name", "rye"}, {"tax_id", "t6"}}}}),
            "products are locked");
  // Saving the category and passing on its tax are not all-or-nothing together. The caller gets an
  // error although the category has changed, so an error from this command does not mean that
  // nothing was written.
  EXPECT_EQ(outbox_count(), outbox_before + 1) << "the category's own entry, none of the pass's";
  EXPECT_EQ(stored("cloud_categories", "c1")["name"], "rye");
  EXPECT_EQ(stored("cloud_categories", "c1")["tax_id"], "t6");
  // The pass itself leaves no half-done work: both products keep the tax from the save before.
  EXPECT_EQ(stored("cloud_products", "p")["tax_id"], "t5");
  EXPECT_EQ(stored("cloud_products", "v")["tax_id"], "t5");
  {
    auto guard = lock_db(*app_->store);
    // Until the trigger is gone, any later product update in this test would fail.
    ASSERT_TRUE(guard->execute_batch("DROP TRIGGER refuse_tax;"));
  }
  // No id is sent, so this makes a new category: it is active by default and, like a product,
  // keeps the blanks around its name.
  const Json made = ok_json("save_category", {{"row", {{"name", " Tins "}}}});
  EXPECT_EQ(made["is_active"], true);
  EXPECT_EQ(made["name"], " Tins ");

  expect_refused("save_category", {{"row", {{"name", "  "}}}}, "The category needs a name.");
  expect_refused("save_category", {{"row", {{"id", "c1"}, {"parent_id", "c1"}, {"name", "x"}}}},
                 "A category cannot be inside itself.");
}

TEST_F(InventoryCommands, LocationsKeepOneDefaultAndTheirHistory) {
  // Builds the command's input with a business that is not the open one and the name Shop. What a
  // case passes is laid over these, so a case without a name means Shop.
  const auto save = [&](Json extra) {
    Json in = {{"businessId", "forged"}, {"name", "Shop"}};
    in.update(extra);
    return Json{{"input", in}};
  };
  const Json first = ok_json("save_location", save({{"name", " Shop "}}));
  EXPECT_EQ(first["is_default"], true);  // the first one always
  EXPECT_EQ(first["business_id"], "b1");
  // A location's name is stored without its blanks, unlike the names of products and categories.
  EXPECT_EQ(first["name"], "Shop");
  // Making this one the default takes the mark off the first, which the next line reads from the
  // store.
  const Json second = ok_json("save_location", save({{"name", "Store"}, {"isDefault", true}}));
  EXPECT_EQ(stored("cloud_inventory_locations", first["id"])["is_default"], false);

  // Names are compared without regard to case, and the sentence repeats the name as it was sent,
  // not as it is stored.
  expect_refused("save_location", save({{"name", "SHOP"}}), "There is already a location called SHOP.");
  expect_refused("save_location", save({{"name", "  "}}), "Give the location a name.");
  expect_refused("save_location", save({{"name", "Van"}, {"isDefault", true}, {"isActive", false}}),
                 "The default location cannot be switched off. Make another the default first.");
  // Null is not read as false. The argument is refused while it is being read, before the name,
  // which is also already taken, is looked at.
  expect_refused("save_location", save({{"isDefault", nullptr}}),
                 "invalid args `input` for command `save_location`: invalid type: null, expected a boolean");
  // A location of another business is answered as if it did not exist, for saving here and for
  // deleting further down.
  put_row("cloud_inventory_locations", {{"id", "far"}, {"business_id", "b2"}, {"name", "Far"}});
  expect_refused("save_location", save({{"id", "far"}, {"name", "Mine"}}), "That location is not here.");

  std::vector<std::string> listed;
  for (const auto& row : ok_json("locations")) listed.push_back(row["name"]);
  // The default comes first; by name alone Shop would stand before Store.
  EXPECT_EQ(listed, (std::vector<std::string>{"Store", "Shop"}));

  expect_refused("delete_location", {{"id", second["id"]}}, "The default location stays. Make another the default first.");
  expect_refused("delete_location", {{"id", "far"}}, "That location is not here.");
  // An emptied batch is enough to keep the place: its quantity is 0 and it is sold, but the record
  // still names the location.
  put_row("cloud_product_inventory", {{"id", "k"}, {"business_id", "b1"}, {"product_id", "p"},
                                      {"location_id", first["id"]}, {"quantity", 0}, {"status", "sold"}});
  expect_refused("delete_location", {{"id", first["id"]}},
                 "Stock has been kept here, and its history names this place. Switch it off instead; it stays on record.");
  // The earlier try to save a Van was refused and left nothing behind, so the name is free. With
  // no stock ever kept there, and not being the default, it can be deleted.
  const Json van = ok_json("save_location", save({{"name", "Van"}}));
  EXPECT_EQ(ok_json("delete_location", {{"id", van["id"]}}), Json(nullptr));
}

// The starting stock is 9 in both records: the product's own figure, and two batches of 5 at shop
// and 4 at store. The tests rely on the two agreeing, so a change to one figure here needs the
// same change in the other.
class StockCommands : public InventoryCommands {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the rows below are written with the app in place and the
    // owner signed in.
    InventoryCommands::SetUp();
    // The default location, which is where stock goes when a call names none.
    put_row("cloud_inventory_locations", {{"id", "shop"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true},
                                          {"created_at", "2025-01-01"}});
    put_row("cloud_inventory_locations",
            {{"id", "store"}, {"business_id", "b1"}, {"name", "Store"}, {"created_at", "2025-01-02"}});
    // This place and the product q below belong to another business; the refusals use them to show
    // that a foreign id reads as not here.
    put_row("cloud_inventory_locations", {{"id", "far"}, {"business_id", "b2"}, {"name", "Far"}});
    put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 9}, {"cost", 2},
                               {"track_stock", true}});
    // The earlier expiry date puts this batch first in line when stock is taken, ahead of k2,
    // though they lie in different places.
    batch("k1", "shop", 5, "2025-03-01");
    batch("k2", "store", 4, "2025-04-01");
    put_row("cloud_products", {{"id", "q"}, {"business_id", "b2"}, {"name", "Theirs"}, {"stock", 3}});
  }
  void batch(const std::string& id, const std::string& location, double quantity, const std::string& expiry) {
    put_row("cloud_product_inventory", {{"id", id}, {"business_id", "b1"}, {"product_id", "p1"},
                                        {"location_id", location}, {"quantity", quantity}, {"status", "active"},
                                        {"expiry_date", expiry}, {"created_at", "2025-01-01"}});
  }
  // The business sent is not the open one, and no result may follow it. Fields in extra replace
  // the ones set here, such as the reason or the product.
  Json input(Json extra) {
    Json in = {{"businessId", "someone-else"}, {"productId", "p1"}, {"reason", "Restock"}};
    in.update(extra);
    return {{"input", in}};
  }
  // The three records of the product's stock agree.
  void expect_agrees(double stock) {
    EXPECT_EQ(stored("cloud_products", "p1")["stock"].get<double>(), stock);
    double batches = 0;
    // The batches are added up from the command's answer, so this also checks what the page would
    // show. The sum is compared with room for rounding, the product's own figure exactly.
    for (const auto& b : ok_json("inventory_lots", {{"productId", "p1"}})) batches += b["quantity"].get<double>();
    EXPECT_DOUBLE_EQ(batches, stock);
  }
};

TEST_F(StockCommands, AdjustStockAddsAndTakesWithTheSignedInUser) {
  const auto outbox_before = outbox_count();
  // The user id sent along is ignored for the signed-in user's. With no "by" given, the name
  // recorded is that user's e-mail address.
  const Json added = ok_json("adjust_stock", input({{"quantityChange", 3}, {"byUserId", "forged"}}));
  EXPECT_EQ(added["business_id"], "b1");
  EXPECT_EQ(added["adjusted_by_user_id"], user_);
  EXPECT_EQ(added["adjusted_by"], "u1@shop.test");
  // No location was named, so the stock went to the default one.
  EXPECT_EQ(added["to_location_id"], "shop");
  // The new batch takes its cost from the product, which is 2.
  EXPECT_EQ(stored("cloud_product_inventory", added["inventory_item_id"])["cost_per_unit"], 2);
  // The naming of the location the batch is put in (core/store/registry.hpp), the batch, the
  // movement naming its batch and place in its insert.
  EXPECT_EQ(outbox_count(), outbox_before + 3);
  expect_agrees(12);

  // 6 taken: the earliest expiry first, across locations; the emptied batch is "sold".
  const Json taken = ok_json("adjust_stock", input({{"quantityChange", -6}, {"reason", " DAMAGED "}, {"by", "Ali"}}));
  EXPECT_EQ(taken["adjustment_type"], "damage");
  EXPECT_EQ(taken["adjusted_by"], "Ali");
  // The movement names each batch it drew on with its draw: the cloud moves those batches by it.
  EXPECT_EQ(taken["batch_changes"], Json::parse(R"([{"inventory_item_id":"k1","quantity_change":-5.0},
                                                    {"inventory_item_id":"k2","quantity_change":-1.0}])"));
  EXPECT_EQ(stored("cloud_product_inventory", "k1")["status"], "sold");
  EXPECT_EQ(stored("cloud_product_inventory", "k2")["quantity"], 3.0);
  expect_agrees(6);
  // One round for each of the two adjustments; reading asks for none.
  EXPECT_EQ(sync_->full_rounds.load(), 2);

  const Json history = ok_json("stock_adjustments", {{"productId", "p1"}, {"limit", 1}});
  EXPECT_EQ(history.size(), 1u);
  // A limit of 0 means no rows, not a missing limit.
  EXPECT_EQ(ok_json("stock_adjustments", {{"productId", "p1"}, {"limit", 0}}), Json::array());

  // The refusals come after the successful calls, and each compares the outbox with its state just
  // before, so the adjustments above do not disturb them.
  expect_refused("adjust_stock", input({{"quantityChange", 0}}), "The quantity must not be zero.");
  expect_refused("adjust_stock", input({{"quantityChange", 1}, {"locationId", "far"}}), "That location is not here.");
  expect_refused("adjust_stock", input({{"quantityChange", 1}, {"productId", "q"}}), "That product is not here.");
  // A number sent as text is refused, not converted.
  expect_refused("adjust_stock", input({{"quantityChange", "1"}}),
                 "invalid args `input` for command `adjust_stock`: invalid type: string \"1\", expected f64");
  // This comes last on purpose of order: from here on the user is a cashier without access to
  // stock, and any further adjustment in this test would be refused.
  member("b1", user_, "cashier");
  permission_row("r1", "b1", "cashier", "inventory", false);
  expect_refused("adjust_stock", input({{"quantityChange", 1}}),
                 "Your role does not have access to stock. Ask the business owner to allow it on the web app "
                 "(Settings \u2192 Team).");
}

TEST_F(StockCommands, CountIsAllOrNothing) {
  // A second product of the same business, with a stock of 1 and no batches, for the line that is
  // counted within the tolerance.
  put_row("cloud_products", {{"id", "p2"}, {"business_id", "b1"}, {"name", "Jam"}, {"stock", 1}});
  const auto count = [](Json lines) {
    return Json{{"input", {{"businessId", "x"}, {"lines", std::move(lines)}, {"notes", "Friday"}}}};
  };
  // A bad third line undoes the first two.
  expect_refused("apply_stock_count", count(Json::parse(R"([{"productId":"p1","counted":4},["p2",3],["q",1]])")),
                 "A counted product is not here.");
  // The first line alone would have set the stock to 4; both the figure and the batches are back
  // at 9.
  expect_agrees(9);
  // A line may be an object or a pair of product and count, as the call above mixes them. A third
  // element is refused while the arguments are read.
  expect_refused("apply_stock_count", count(Json::parse(R"([["p1",4,1]])")),
                 "invalid args `input` for command `apply_stock_count`: invalid length 3, expected fewer elements in "
                 "array");

  // p1 goes from 9 to 4 and gets a movement. p2 is counted at 1.0004 against 1, close enough to be
  // taken as unchanged, so it gets none.
  const Json moved = ok_json("apply_stock_count", count(Json::parse(R"([["p1",4],["p2",1.0004]])")));
  ASSERT_EQ(moved.size(), 1u);  // p2 within the tolerance
  EXPECT_EQ(moved[0]["adjustment_type"], "count");
  EXPECT_EQ(moved[0]["notes"], "Friday");
  expect_agrees(4);
}

// A batch whose quantity is no number holds nothing the transfer can count, so it moves nothing
// and stays as it is; the stock behind it is moved from the batches that hold it.
TEST_F(StockCommands, TransferPassesOverABatchItCannotRead) {
  // Its quantity is the text "3", and its expiry is before k1's. If it were read as a number it
  // would be first in line, and the 2 pieces would come out of it.
  put_row("cloud_product_inventory", {{"id", "text"}, {"business_id", "b1"}, {"product_id", "p1"},
                                      {"location_id", "shop"}, {"quantity", "3"}, {"status", "active"},
                                      {"expiry_date", "2024-01-01"}, {"created_at", "2025-01-01"}});
  const auto outbox_before = outbox_count();
  const Json moved = ok_json("transfer_stock", {{"input", {{"businessId", "x"},
                                                           {"fromLocationId", "shop"},
                                                           {"toLocationId", "store"},
                                                           {"lines", Json::parse(R"([["p1",2]])")}}}});
  // A transfer from one batch answers with two movements, first the one out of the old place, then
  // the one into the new.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["quantity_change"], -2.0);
  EXPECT_EQ(moved[0]["inventory_item_id"], "k1");
  EXPECT_EQ(moved[1]["quantity_change"], 2.0);
  const Json untouched = stored("cloud_product_inventory", "text");
  EXPECT_EQ(untouched["quantity"], "3");
  EXPECT_EQ(untouched["status"], "active");
  // One slice: the naming of the location it goes to (core/store/registry.hpp), the new batch, two
  // movements; the source batch is drawn on here alone, the cloud moving it by the outgoing half.
  EXPECT_EQ(outbox_count(), outbox_before + 4);
  EXPECT_EQ(stored("cloud_product_inventory", "k1")["quantity"], 3.0);
  // The pieces arrive as a batch of their own and are not added to k2, which already lies in that
  // place.
  EXPECT_EQ(stored("cloud_product_inventory", moved[1]["inventory_item_id"])["quantity"], 2.0);
  // Moving stock between places leaves the product's total as it was.
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 9.0);
}

TEST_F(StockCommands, TransferMovesBatchSlicesAndReconciliationRepairs) {
  // A place with no batches yet, so what is found there can come from the transfer alone.
  put_row("cloud_inventory_locations",
          {{"id", "back"}, {"business_id", "b1"}, {"name", "Back"}, {"created_at", "2025-01-03"}});
  const auto outbox_before = outbox_count();
  const Json moved = ok_json("transfer_stock", {{"input", {{"businessId", "x"},
                                                           {"fromLocationId", "shop"},
                                                           {"toLocationId", "back"},
                                                           {"lines", Json::parse(R"([["p1",2]])")}}}});
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["quantity_change"], -2.0);
  EXPECT_EQ(moved[1]["quantity_change"], 2.0);
  // Transfers record the signed-in user's e-mail address as well when no name is sent.
  EXPECT_EQ(moved[0]["adjusted_by"], "u1@shop.test");
  // Only the half out of the source batch draws on a batch; the new batch holds its own quantity.
  EXPECT_EQ(moved[0]["batch_changes"], Json::parse(R"([{"inventory_item_id":"k1","quantity_change":-2.0}])"));
  EXPECT_FALSE(moved[1].contains("batch_changes"));
  EXPECT_GT(outbox_count(), outbox_before);
  expect_agrees(9);

  const auto transfer = [](const char* from, const char* to, const char* lines) {
    return Json{{"input", {{"businessId", "x"}, {"fromLocationId", from}, {"toLocationId", to}, {"lines", Json::parse(lines)}}}};
  };
  // These three stand for the three things looked at: the places must differ, both must belong to
  // the open business, and so must each product.
  expect_refused("transfer_stock", transfer("shop", "shop", R"([["p1",1]])"), "Pick two different locations.");
  expect_refused("transfer_stock", transfer("shop", "far", R"([["p1",1]])"), "That location is not here.");
  expect_refused("transfer_stock", transfer("shop", "store", R"([["q",1]])"), "A product to move is not here.");

  // The stored figure drifts from the batches; the fix brings it back with one movement.
  put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 20}, {"cost", 2},
                             {"track_stock", true}});
  // One row, for p1: the other product belongs to another business. The stored 20 is compared with
  // the 9 in the batches.
  const Json rows = ok_json("stock_reconciliation");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["matches"], false);
  // The batches are taken as the truth and the product's figure is brought to them: 9 - 20 = -11.
  // The batches themselves do not change.
  const Json fix = ok_json("fix_stock_to_batches", {{"productId", "p1"}});
  EXPECT_EQ(fix["quantity_change"], -11.0);
  EXPECT_EQ(fix["reason"], "Reconciliation fix");
  expect_agrees(9);
  // With the two in agreement there is nothing to write, and the answer is null instead of a
  // movement of 0.
  EXPECT_EQ(ok_json("fix_stock_to_batches", {{"productId", "p1"}}), Json(nullptr));
  expect_refused("fix_stock_to_batches", {{"productId", "q"}}, "That product is not here.");
}

}  // namespace
}  // namespace pos::test
