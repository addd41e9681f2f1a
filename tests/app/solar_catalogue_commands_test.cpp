// The suite's catalogue against FakeCloud through the command dispatch: materials kept, changed
// and retired; system packages; a package's quote lines; documents broken down into products and
// product costs; importable and linked products; the suite settings and BOM defaults; and the
// engineers. Every read stays inside the open business.
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The paths as FakeCloud receives them. They serve both to pick requests out of its log and to aim
// the failures and delays it is told to produce, while the fixtures fill the same tables by their
// bare names.
constexpr const char* kCatalogueMaterials = "/rest/v1/cloud_solar_materials";
constexpr const char* kCatalogueProducts = "/rest/v1/cloud_products";
constexpr const char* kCatalogueSettings = "/rest/v1/cloud_settings";
constexpr const char* kCatalogueEngineers = "/rest/v1/cloud_solar_engineers";
constexpr const char* kCatalogueOffline = "This needs an internet connection.";

// 2026-03-04 05:00:00.120 UTC, the time every save of these tests is made at.
TimePoint catalogue_save_time() {
  // Built from calendar parts so the moment does not depend on the machine's time zone. The 120 ms
  // are there to show that saves keep the fraction of a second.
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
         std::chrono::milliseconds{120};
}
// The moment above as a save writes it, with three digits of milliseconds and a numeric offset.
// The two have to be changed together.
constexpr const char* kCatalogueStamp = "2026-03-04T05:00:00.120+00:00";

// Wraps parts the way a product keeps them in dynamic_pricing: an array under "source_products",
// also when there is a single part.
Json catalogue_sources(std::initializer_list<Json> parts) { return Json{{"source_products", Json(parts)}}; }

// Signs in as owner with the catalogue's tables empty. Tests place rows straight into FakeCloud
// through the helpers, run a command, then compare its answer, the requests it made and the rows
// left behind. The open business is b1; rows given to b2 stand for another business and should
// stay unread and unchanged.
class SolarCatalogue : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // Names seven tables with no rows in them. Since put_rows adds to a table, this would not
    // empty one that already held rows.
    for (const char* table : {"cloud_solar_materials", "cloud_products", "cloud_settings", "cloud_solar_engineers",
                              "cloud_invoices", "cloud_installment_plans", "cloud_installment_plan_items"}) {
      cloud_.put_rows(table, {});
    }
  }

  void add(const std::string& table, Json row) {
    cloud_.edit_rows(table, [&](std::vector<Json>& rows) { rows.push_back(std::move(row)); });
  }
  // A product that is neither deleted nor paused unless told otherwise. It has no price, cost, sku
  // or unit until `extra` brings one, so a test can also show what an absent column does.
  void product(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    Json row = {{"id", id}, {"business_id", business}, {"name", "Product " + id}, {"is_deleted", false},
                {"is_active", true}};
    // Merged after the defaults, so a key in `extra` replaces the default: {"is_deleted", true}
    // makes a deleted product.
    row.update(extra);
    add("cloud_products", std::move(row));
  }
  // Like product(), but kind, name and the active flag are required, since listing and package
  // tests turn on them. The link to a product is passed in `extra` as "product_id".
  void material(const std::string& id, const std::string& kind, const std::string& name, bool active,
                Json extra = Json::object(), const std::string& business = "b1") {
    Json row = {{"id", id}, {"business_id", business}, {"kind", kind}, {"name", name}, {"is_active", active}};
    row.update(extra);
    add("cloud_solar_materials", std::move(row));
  }
  // Looks in the table itself, whatever the business, so a test can show that another business's
  // row was left alone. Answers null when no row has the id.
  Json cloud_row(const std::string& table, const std::string& id) const {
    for (const auto& row : cloud_.rows(table)) {
      if (row.value("id", "") == id) return row;
    }
    return nullptr;
  }
  // Keeps the order of the rows, so one comparison covers both which rows came and how they are
  // sorted. A row without the key shows up as "?" instead of being skipped.
  std::vector<std::string> ids_of(const Json& rows, const char* key = "id") const {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value(key, "?"));
    return out;
  }
  // Saves `value` as `key` of `command`: one insert into `path`, its body exactly `sent`, the row
  // asked back. The stored row.
  Json saved_as_new(const char* command, const char* key, const char* path, const Json& value, const Json& sent) {
    // Drops earlier requests, so the count below covers this save alone and the helper can be
    // called in a loop.
    cloud_.clear_requests();
    const Json stored = ok_json(command, {{key, value}});
    const auto posts = cloud_.requests_to(path, "POST");
    EXPECT_EQ(posts.size(), 1u) << value.dump();
    // EXPECT does not stop the function, and gtest's ASSERT cannot be used where a value is
    // returned, so this keeps posts[0] from being read when nothing was posted.
    if (posts.size() != 1) return stored;
    // The row carries the id made here, and the cloud keeps it.
    Json body = posts[0].json();
    EXPECT_TRUE(body["id"].is_string()) << value.dump();
    EXPECT_EQ(body["id"], stored["id"]) << value.dump();
    // The id differs from run to run. It is checked against the stored row first and then removed,
    // so the remaining columns can be compared exactly: one too many fails as well as one too few.
    body.erase("id");
    EXPECT_EQ(body, sent) << value.dump();
    // This header asks the cloud to send the stored row back, which is what the command answers
    // with.
    EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
    EXPECT_TRUE(stored["id"].is_string()) << value.dump();
    return stored;
  }
  // The table holding only `rows` (FakeCloud's own `put_rows` adds to what is there).
  void replace_rows(const std::string& table, std::vector<Json> rows) {
    cloud_.edit_rows(table, [&](std::vector<Json>& kept) { kept = std::move(rows); });
  }
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
};

// ---- materials ----

TEST_F(SolarCatalogue, MaterialsListsActiveRowsUnlessRetiredAreAskedFor) {
  material("m1", "panel", "Mono 550", true);
  material("m2", "inverter", "Hybrid 5k", true);
  material("m3", "panel", "Mono 450", false);
  material("m4", "battery", "LFP 5", true, Json::object(), "b2");
  // An absent, a null and a false "retired" have to mean the same: active materials alone.
  for (const Json& args : {Json::object(), Json{{"retired", nullptr}}, Json{{"retired", false}}}) {
    EXPECT_EQ(ids_of(ok_json("solar_materials", args)), (std::vector<std::string>{"m2", "m1"})) << args.dump();
  }
  // "inverter" sorts before "panel", and within panel "Mono 450" before "Mono 550", hence m2, m3,
  // m1. m4 is active but belongs to b2, so it is missing from both lists.
  EXPECT_EQ(ids_of(ok_json("solar_materials", {{"retired", true}})), (std::vector<std::string>{"m2", "m3", "m1"}));
  const auto reads = cloud_.requests_to(kCatalogueMaterials, "GET");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].param("business_id"), "eq.b1");
  // Read by key, page after page; the list is put in kind-then-name order once it is all in.
  EXPECT_EQ(reads[0].param("order"), "id.asc");
  EXPECT_EQ(reads[0].param("limit"), "1000");
}

TEST_F(SolarCatalogue, RemovedMaterialIsStampedInactiveAndListedOnlyAsRetired) {
  // Starts with an old updated_at, so the check further down can tell that the removal changed it.
  material("m1", "panel", "Mono 550", true, {{"updated_at", "2026-01-01T00:00:00+00:00"}});
  material("m9", "panel", "Theirs", true, Json::object(), "b2");
  {
    // The fixed clock lives in this inner block just for the removal. ScopedClock is declared
    // second, so it is undone before the clock it was given is destroyed.
    ManualClock clock(catalogue_save_time());
    ScopedClock installed(clock);
    EXPECT_TRUE(ok_json("remove_solar_material", {{"id", "m1"}}).is_null());
  }
  const auto patches = cloud_.requests_to(kCatalogueMaterials, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].json(), Json({{"is_active", false}, {"updated_at", kCatalogueStamp}}));
  // No row is asked back, in line with the null the command answers.
  EXPECT_EQ(patches[0].header("Prefer"), "");
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");

  EXPECT_TRUE(ok_json("solar_materials").empty());
  const Json all = ok_json("solar_materials", {{"retired", true}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["is_active"], false);
  EXPECT_NE(all[0]["updated_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(cloud_.rows("cloud_solar_materials").size(), 2u) << "retired, never deleted";

  // Unknown ids and another business's material answer null and change nothing.
  EXPECT_TRUE(ok_json("remove_solar_material", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(ok_json("remove_solar_material", {{"id", "m9"}}).is_null());
  // The command answered null for m9 as it did for an unknown id, so the row itself has to be
  // looked at to see that it stayed active.
  EXPECT_EQ(cloud_row("cloud_solar_materials", "m9")["is_active"], true);
}

TEST_F(SolarCatalogue, SavedMaterialIsCreatedUnlessItHasATextId) {
  ManualClock clock(catalogue_save_time());
  ScopedClock installed(clock);
  // Beyond the plain first case, an empty id and the number 42 both make a new row. The page's
  // business_id and created_by are replaced, and its created_at and the unknown "colour" are
  // dropped. Values pass as they are: the price stays the text "1200" and a null is_active stays
  // null. An array or a bare string brings no columns, so just the command's own are sent.
  const struct {
    Json material;
    Json sent;  // the insert's body
  } cases[] = {
      {{{"name", "Mono 550"}, {"kind", "panel"}},
       {{"business_id", "b1"}, {"name", "Mono 550"}, {"kind", "panel"}, {"updated_at", kCatalogueStamp}, {"created_by", user_}}},
      {{{"id", ""}, {"unit_price", "1200"}, {"spec", {{"wp", 550}}}, {"business_id", "b2"}, {"created_by", "x"},
        {"created_at", "2020-01-01"}, {"colour", "blue"}},
       {{"business_id", "b1"}, {"unit_price", "1200"}, {"spec", {{"wp", 550}}}, {"updated_at", kCatalogueStamp},
        {"created_by", user_}}},
      {{{"id", 42}, {"is_active", nullptr}, {"datasheet_size", 1024}},
       {{"business_id", "b1"}, {"is_active", nullptr}, {"datasheet_size", 1024}, {"updated_at", kCatalogueStamp},
        {"created_by", user_}}},
      {Json::array({1, 2}), {{"business_id", "b1"}, {"updated_at", kCatalogueStamp}, {"created_by", user_}}},
      {"panel", {{"business_id", "b1"}, {"updated_at", kCatalogueStamp}, {"created_by", user_}}},
  };
  for (const auto& c : cases) {
    // The expected bodies hold no id, because the helper checks the generated one by itself.
    const Json stored = saved_as_new("save_solar_material", "material", kCatalogueMaterials, c.material, c.sent);
    EXPECT_EQ(stored["business_id"], "b1");
  }
  // One row per case: no save has replaced the row of an earlier one.
  EXPECT_EQ(cloud_.rows("cloud_solar_materials").size(), std::size(cases));
}

// The cloud stores a new material or engineer, then the connection breaks before its answer. The
// save finds its row by the id made here and answers it; when the read after it fails too, the
// page is asked to look, and the save it tries again is the same row, not a second one.
TEST_F(SolarCatalogue, ANewRowSavedAgainAfterALostAnswerIsOneRow) {
  const struct {
    const char* command;
    const char* key;
    const char* path;
    const char* table;
    Json value;
  } cases[] = {
      {"save_solar_material", "material", kCatalogueMaterials, "cloud_solar_materials",
       {{"name", "Mono 550"}, {"kind", "panel"}}},
      {"save_solar_engineer", "engineer", kCatalogueEngineers, "cloud_solar_engineers", {{"name", "Ali Naseem"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The table starts empty in both rounds, so a size of one means that the save and its recovery
    // made a single row.
    replace_rows(c.table, {});
    cloud_.drop_after_apply(c.path);
    // The insert is stored but its answer is lost, and the command still succeeds because its
    // follow-up read finds the row.
    const Json stored = ok_json(c.command, {{c.key, c.value}});
    ASSERT_EQ(cloud_.rows(c.table).size(), 1u);
    EXPECT_EQ(stored["id"], cloud_.rows(c.table)[0]["id"]);

    replace_rows(c.table, {});
    cloud_.drop_after_apply(c.path);
    // Breaks the follow-up read as well. The row is stored by now, but the save has nothing left
    // to confirm it with, so it has to answer that the outcome is unknown.
    cloud_.fail_next_of("GET", c.path, 503, R"({"code":"XX000","message":"busy"})");
    EXPECT_EQ(error_of(c.command, {{c.key, c.value}}),
              "The cloud did not confirm this. It may already be recorded: look before trying again.");
    // The page sends the same value, still without an id. The table stays at one row because this
    // attempt carries on with the row of the unconfirmed save instead of making another.
    const Json again = ok_json(c.command, {{c.key, c.value}});
    ASSERT_EQ(cloud_.rows(c.table).size(), 1u);
    EXPECT_EQ(again["id"], cloud_.rows(c.table)[0]["id"]);
    EXPECT_EQ(again["name"], c.value["name"]);
  }
}

TEST_F(SolarCatalogue, SavedMaterialWithItsIdChangesOnlyTheKeysSent) {
  material("m1", "panel", "Mono 550", true, {{"sku", "P-550"}, {"created_by", "someone"}});
  material("m9", "panel", "Theirs", true, Json::object(), "b2");
  ManualClock clock(catalogue_save_time());
  ScopedClock installed(clock);
  // Three kinds of key at once: the id picks the row, the null name is a value to write, and the
  // foreign business_id has to be overridden.
  const Json stored = ok_json("save_solar_material", {{"material", {{"id", "m1"}, {"name", nullptr}, {"business_id", "b2"}}}});
  const auto patches = cloud_.requests_to(kCatalogueMaterials, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  // The id is not in the body, it goes in the filter. Unlike an insert, a change sends no
  // created_by, so the first creator stays on the row.
  EXPECT_EQ(patches[0].json(), Json({{"business_id", "b1"}, {"name", nullptr}, {"updated_at", kCatalogueStamp}}));
  EXPECT_EQ(patches[0].param("id"), "eq.m1");
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");
  EXPECT_TRUE(stored["name"].is_null());
  EXPECT_EQ(stored["sku"], "P-550") << "a key left out keeps its value";
  EXPECT_EQ(stored["created_by"], "someone");

  // Another business's material is not reached: the cloud's empty answer comes back.
  EXPECT_EQ(ok_json("save_solar_material", {{"material", {{"id", "m9"}, {"name", "Mine"}}}}), Json::array());
  // The filter on b1 matched no row, so the other business's name is as it was.
  EXPECT_EQ(cloud_row("cloud_solar_materials", "m9")["name"], "Theirs");
}

// A session that names no user cannot write a row without its creator: the open business is
// refused to it before anything is sent.
TEST_F(SolarCatalogue, SavedMaterialNeedsTheSessionsUser) {
  auto session = current_tokens(*app_->cloud);
  // Stops here when there is no session, since the next line dereferences it.
  ASSERT_TRUE(session);
  session->user = nullptr;
  set_session(*app_->cloud, *session);
  EXPECT_EQ(error_of("save_solar_material", {{"material", {{"name", "Mono"}}}}), "You are not a member of that business.");
  // Checked without naming a method, so a read of the materials would fail this as much as a
  // write.
  EXPECT_TRUE(cloud_.requests_to(kCatalogueMaterials).empty());
}

// ---- packages ----

class SolarPackages : public SolarCatalogue {
 protected:
  // Four materials differ in what makes a package count: mp is an active panel, mo a retired one,
  // mx a panel of b2 and mi an inverter. Their product_id links them to the parts of a variant. Of
  // the parents, P2 is deleted and P3 paused.
  void SetUp() override {
    SolarCatalogue::SetUp();
    material("mp", "panel", "Mono 550", true, {{"product_id", "pan"}});
    material("mo", "panel", "Old panel", false, {{"product_id", "pan-old"}});
    material("mx", "panel", "Their panel", true, {{"product_id", "pan-b2"}}, "b2");
    material("mi", "inverter", "Hybrid", true, {{"product_id", "inv"}});
    product("P1", {{"name", "Rooftop kit"}});
    product("P2", {{"name", "Gone kit"}, {"is_deleted", true}});
    product("P3", {{"name", "Paused kit"}, {"is_active", false}});
    product("pan");
    product("inv");
    // A bundle of 10 panels and 1 inverter. It is no panel material itself, so a variant made of
    // B1 counts as a package only once the bundle is broken down. The padded " inv " has to be
    // trimmed to match its product.
    product("B1", {{"dynamic_pricing", catalogue_sources({{{"product_id", "pan"}, {"quantity", 10}},
                                                        {{"product_id", " inv "}, {"quantity", 1}}})}});
  }
  // A variant is an ordinary product with a parent. `extra` is laid over the name and the pricing,
  // and the result over product()'s defaults, so whatever `extra` holds has the last word.
  void variant(const std::string& id, const std::string& parent, const std::string& name, Json pricing,
               Json extra = Json::object(), const std::string& business = "b1") {
    Json row = {{"parent_product_id", parent}, {"name", name}, {"dynamic_pricing", std::move(pricing)}};
    row.update(extra);
    product(id, row, business);
  }
};

TEST_F(SolarPackages, PackagesAreShapedFromRatedVariantsHoldingAPanelMaterial) {
  // Two of B1 give 2 × 10 = 20 panels and 2 × 1 = 2 inverters. The label comes from the
  // attributes, trimmed and joined with " / ": "6.5 kW / Hybrid".
  variant("v6", "P1", "Big kit", catalogue_sources({{{"product_id", "B1"}, {"quantity", 2}}}),
          {{"variant_options", {{"attributes", Json::array({{{"value", " 6.5 kW "}}, {{"value", "Hybrid"}}})}}},
           {"price", 9800}, {"sku", "K-6"}});
  // Without attributes the label is the name less the parent's "Rooftop kit - ", giving "5 kW -
  // Hybrid". The missing quantity counts as 1, the text price becomes the number 1250.5, and the
  // numeric sku stays a number.
  variant("v5a", "P1", "Rooftop kit - 5 kW - Hybrid", catalogue_sources({{{"product_id", "B1"}}}),
          {{"price", "1250.50"}, {"sku", 17}});
  // A blank attribute and one that is not an object leave no label to build, so the name is used
  // as it is. The price "n/a" cannot be read as a number and becomes 0.
  variant("v3", "P1", "Kit 3.3kWp", catalogue_sources({{{"product_id", "pan"}, {"quantity", 6}}}),
          {{"price", "n/a"}, {"variant_options", {{"attributes", Json::array({{{"value", "  "}}, 5})}}}});
  // The quantity 9.2 is rounded up to 10, because a part is counted in whole pieces. A null price
  // becomes 0.
  variant("v5b", "P1", "5kW kit", catalogue_sources({{{"product_id", "pan"}, {"quantity", 9.2}}}),
          {{"price", nullptr}});
  // Left out: an unrated label and name, a parent deleted or paused, no panel among the parts, a
  // retired panel, another business's panel and variant.
  variant("vx1", "P1", "Rooftop kit - Hybrid", catalogue_sources({{{"product_id", "pan"}}}));
  variant("vx2", "P2", "4 kW kit", catalogue_sources({{{"product_id", "pan"}}}));
  variant("vx3", "P3", "4 kW kit", catalogue_sources({{{"product_id", "pan"}}}));
  variant("vx4", "P1", "4 kW kit", catalogue_sources({{{"product_id", "inv"}, {"quantity", 2}}}));
  variant("vx5", "P1", "4 kW kit", catalogue_sources({{{"product_id", "pan-old"}}}));
  variant("vx6", "P1", "4 kW kit", catalogue_sources({{{"product_id", "pan-b2"}}}));
  variant("vx7", "P1", "4 kW kit", catalogue_sources({{{"product_id", "pan"}}}), Json::object(), "b2");
  variant("vx8", "P1", "4 kW kit", catalogue_sources({{{"product_id", "pan"}}}), {{"is_active", false}});

  const Json packages = ok_json("solar_packages");
  // Packages run by rising kW, here 3.3, 5, 5 and 6.5, with v5a ahead of v5b at the same rating.
  // Within a package the components are in order of product id, so "inv" comes before "pan".
  const Json want = Json::array({
      {{"variantId", "v3"}, {"parentId", "P1"}, {"parentName", "Rooftop kit"}, {"label", "Kit 3.3kWp"}, {"kw", 3.3},
       {"sku", nullptr}, {"price", 0}, {"components", Json::array({{{"productId", "pan"}, {"quantity", 6}}})}},
      {{"variantId", "v5a"}, {"parentId", "P1"}, {"parentName", "Rooftop kit"}, {"label", "5 kW - Hybrid"}, {"kw", 5.0},
       {"sku", 17}, {"price", 1250.5},
       {"components", Json::array({{{"productId", "inv"}, {"quantity", 1}}, {{"productId", "pan"}, {"quantity", 10}}})}},
      {{"variantId", "v5b"}, {"parentId", "P1"}, {"parentName", "Rooftop kit"}, {"label", "5kW kit"}, {"kw", 5.0},
       {"sku", nullptr}, {"price", 0}, {"components", Json::array({{{"productId", "pan"}, {"quantity", 10}}})}},
      {{"variantId", "v6"}, {"parentId", "P1"}, {"parentName", "Rooftop kit"}, {"label", "6.5 kW / Hybrid"},
       {"kw", 6.5}, {"sku", "K-6"}, {"price", 9800},
       {"components", Json::array({{{"productId", "inv"}, {"quantity", 2}}, {{"productId", "pan"}, {"quantity", 20}}})}},
  });
  EXPECT_EQ(packages, want);
  // The comparison above cannot show this, since nlohmann treats 1 and 1.0 as equal: the quantity
  // has to be stored as an integer.
  ASSERT_TRUE(packages[1]["components"][0]["quantity"].is_number_integer());

  // The variants read by key to their empty page; the parents asked once, sorted; the parts
  // looked up level by level inside the business. B1's parts (" inv " trimmed) are known by
  // then: no further pass.
  const auto reads = cloud_.requests_to(kCatalogueProducts, "GET");
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0].param("is_deleted"), "eq.false");
  EXPECT_EQ(reads[1].param("is_deleted"), "eq.false");
  // The second page starts after the last id of the first. vx7 belongs to b2 and vx8 is inactive,
  // so neither was in that page and it ended at vx6.
  EXPECT_EQ(reads[1].param("id"), "gt.vx6");
  EXPECT_EQ(reads[2].param("id"), R"(in.("P1","P2","P3"))");
  // The ids come from the variants' own parts, so pan-old and pan-b2 are looked up as well; that
  // they are no active panel of this business is settled by the materials.
  EXPECT_EQ(reads[3].param("id"), R"(in.("B1","inv","pan","pan-b2","pan-old"))");
  EXPECT_EQ(reads[3].param("business_id"), "eq.b1");
}

TEST_F(SolarPackages, RatingsComeFromTheLabelThenTheName) {
  // "5 KW" shows that case does not matter, and "6kW hybrid kit" that a label without a rating
  // falls back to the name. "Panel 450W" is in watts, which is no kW rating, so it yields no
  // package.
  const struct {
    const char* name;
    Json attributes;  // null: none
    Json kw;          // null: left out
  } cases[] = {
      {"Kit", Json::array({{{"value", "5 KW"}}}), 5.0},
      {"Kit 3.3kWp", nullptr, 3.3},
      {"6kW hybrid kit", Json::array({{{"value", "Hybrid"}}}), 6.0},
      {"Rooftop kit - Hybrid", nullptr, nullptr},
      {"Panel 450W", nullptr, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (!c.attributes.is_null()) extra["variant_options"] = {{"attributes", c.attributes}};
    // The variants are numbered v0, v1 and so on in the order of the cases, which is how the loop
    // below finds them again.
    variant("v" + std::to_string(n++), "P1", c.name, catalogue_sources({{{"product_id", "pan"}}}), extra);
  }
  const Json packages = ok_json("solar_packages");
  // Despite its name this map is keyed by variant id and holds the package's kW.
  std::map<std::string, Json> by_name;
  for (const auto& p : packages) by_name[p["variantId"].get<std::string>()] = p["kw"];
  for (int i = 0; i < n; ++i) {
    const auto found = by_name.find("v" + std::to_string(i));
    if (cases[i].kw.is_null()) {
      EXPECT_EQ(found, by_name.end()) << cases[i].name;
    } else {
      // Has to stop the test when the package is missing, because the next line dereferences the
      // iterator.
      ASSERT_NE(found, by_name.end()) << cases[i].name;
      EXPECT_EQ(found->second, cases[i].kw) << cases[i].name;
    }
  }
}

TEST_F(SolarPackages, NoActivePanelOrNoVariantEndsAfterTheTwoFirstReads) {
  // Neither the parents nor any parts are asked for: the only reads are those of the panels and
  // the variants, each to its last page.
  const auto later_reads = [&] {
    std::size_t n = 0;
    // Adds 1 for a read that asks for a list of ids, as the parents' and the parts' reads do. A
    // page of variants has no id filter or one starting with "gt.".
    for (const auto& r : cloud_.requests_to(kCatalogueProducts, "GET")) n += r.param("id").starts_with("in.");
    return n;
  };
  cloud_.clear_requests();
  variant("v1", "P1", "5 kW kit", catalogue_sources({{{"product_id", "inv"}}}));
  // Turns every material into an inverter, so no panel is left although a rated variant exists.
  cloud_.edit_rows("cloud_solar_materials", [](std::vector<Json>& rows) {
    for (auto& r : rows) r["kind"] = "inverter";
  });
  EXPECT_EQ(ok_json("solar_packages"), Json::array());
  EXPECT_EQ(later_reads(), 0u);
  // Shows that the variants were read, so the zero above is not just the result of a command that
  // did nothing.
  EXPECT_FALSE(cloud_.requests_to(kCatalogueProducts).empty());

  cloud_.clear_requests();
  // The reverse case: the materials are reset to one active panel, and below, the last product is
  // removed. That is v1, the most recent one added, so no variant is left.
  replace_rows("cloud_solar_materials", {});
  material("mp", "panel", "Mono 550", true, {{"product_id", "pan"}});
  cloud_.edit_rows("cloud_products", [](std::vector<Json>& rows) { rows.pop_back(); });
  EXPECT_EQ(ok_json("solar_packages"), Json::array());
  EXPECT_EQ(later_reads(), 0u);
  EXPECT_FALSE(cloud_.requests_to(kCatalogueMaterials).empty());
}

// A chain of bundles nine deep is looked up for seven passes, each asking its missing ids once,
// and broken down six levels; a cycle of bundles ends the look-ups where it closes.
TEST_F(SolarPackages, PartsAreLookedUpSevenPassesAtMostAndACycleEndsThem) {
  // X1 to X9 each hold two of the next and one panel. X9 points to X10, which does not exist, but
  // neither the breakdown nor the look-ups get that far.
  for (int level = 1; level <= 9; ++level) {
    product("X" + std::to_string(level),
            {{"dynamic_pricing", catalogue_sources({{{"product_id", "X" + std::to_string(level + 1)}, {"quantity", 2}},
                                                  {{"product_id", "pan"}}})}});
  }
  // Y1 and Y2 contain each other. The three panels beside the way back to Y1 show that the rest of
  // Y2 is still counted.
  product("Y1", {{"dynamic_pricing", catalogue_sources({{{"product_id", "Y2"}}})}});
  product("Y2", {{"dynamic_pricing", catalogue_sources({{{"product_id", "Y1"}}, {{"product_id", "pan"}, {"quantity", 3}}})}});
  // Holds the head of the chain and the cycle together, so their look-ups share the same passes.
  variant("vc", "P1", "7 kW kit", catalogue_sources({{{"product_id", "X1"}}, {{"product_id", "Y1"}}}));

  const Json packages = ok_json("solar_packages");
  // With quantities doubling, X1 to X5 occur 1, 2, 4, 8 and 16 times, which gives 31 panels and 32
  // of X6. Y2 adds 3 panels, hence 34.
  ASSERT_EQ(packages.size(), 1u);
  // X1 (depth 1) to X5 (depth 5) are broken down; X6 at depth 6 counts as a part. Y1 met again
  // inside its own breakdown counts as a part.
  EXPECT_EQ(packages[0]["components"],
            Json::array({{{"productId", "X6"}, {"quantity", 32}}, {{"productId", "Y1"}, {"quantity", 1}},
                         {{"productId", "pan"}, {"quantity", 34}}}));
  // Past the variants' pages and the parents' read, one read per pass.
  std::vector<std::string> passes;
  for (const auto& r : cloud_.requests_to(kCatalogueProducts, "GET")) {
    if (r.param("id").starts_with("in.")) passes.push_back(r.param("id"));
  }
  ASSERT_FALSE(passes.empty());
  // The parents' read is the first to ask for a list of ids. It is checked and taken off, so that
  // what remains are the passes over the parts.
  EXPECT_EQ(passes.front(), R"(in.("P1"))");
  passes.erase(passes.begin());
  // An id already asked for is not asked again: "pan" appears in the second pass alone, and Y1
  // does not return after Y2. The seventh pass asks for X7, and X8 is not reached.
  EXPECT_EQ(passes, (std::vector<std::string>{R"(in.("X1","Y1"))", R"(in.("X2","Y2","pan"))", R"(in.("X3"))",
                                               R"(in.("X4"))", R"(in.("X5"))", R"(in.("X6"))", R"(in.("X7"))"}));
}

// ---- quote lines ----

TEST_F(SolarCatalogue, PackageQuoteLinesPriceEachPartThenTheInstallation) {
  // The text "12.50" is read as a price, but " 12.50" with its leading blank on the next product
  // is not and gives 0. An empty base_unit becomes "pcs".
  product("a", {{"name", "Panel"}, {"price", "12.50"}, {"base_unit", ""}, {"sku", "SKU-A"}});
  product("d", {{"name", ""}, {"price", " 12.50"}, {"base_unit", "set"}});
  product("e", {{"name", "Inverter"}, {"price", 7}, {"base_unit", "unit"}, {"sku", nullptr}});
  product("z", {{"name", "Theirs"}, {"price", 99}}, "b2");
  // Parts with quantity 0 or -1 and the one with a blank id make no line. A missing quantity and
  // the text "3" both count as 1, and 1.5 is kept unrounded. "a" is listed twice and stays two
  // lines. Of the adjustments just 500 and 250.5 count: zero, negative and text amounts are
  // dropped, and so is the entry that is no object.
  product("pv", {{"dynamic_pricing",
                  {{"source_products",
                    Json::array({{{"product_id", "a"}, {"quantity", 2}}, {{"product_id", "b"}, {"quantity", 0}},
                                 {{"product_id", "c"}, {"quantity", -1}}, {{"product_id", " d "}},
                                 {{"product_id", "a"}, {"quantity", 1.5}}, {{"product_id", "missing"}, {"quantity", 1}},
                                 {{"product_id", "z"}, {"quantity", 1}}, {{"product_id", "e"}, {"quantity", "3"}},
                                 {{"product_id", "   "}}})},
                   {"adjustments",
                    Json::array({{{"amount", 500}, {"label", "  Fitting  "}},
                                 {{"amount", 0}, {"label", "Zero"}},
                                 {{"amount", -5}},
                                 {{"amount", "100"}},
                                 {{"amount", 250.5}, {"label", "   "}, {"optional", true}},
                                 "charge"})}}}});
  const auto component = [](const char* id, const char* name, double qty, Json price, const char* unit, Json sku) {
    return Json{{"productId", id}, {"name", name}, {"description", ""}, {"qty", qty},
                {"price", price}, {"unit", unit}, {"sku", sku}};
  };
  // A part that is unknown or belongs to b2 still gets a line, as "Component" at price 0, so
  // nothing of the other business shows. "d" does exist, so its empty name is kept and not
  // replaced.
  const Json parts = Json::array({
      component("a", "Panel", 2, 12.5, "pcs", "SKU-A"),
      component("d", "", 1, 0, "set", nullptr),
      component("a", "Panel", 1.5, 12.5, "pcs", "SKU-A"),
      component("missing", "Component", 1, 0, "pcs", nullptr),
      component("z", "Component", 1, 0, "pcs", nullptr),
      component("e", "Inverter", 1, 7, "unit", nullptr),
  });
  Json with_installation = parts;
  // The label is trimmed to "Fitting". The next one is blank and falls back to "Installation", and
  // its "optional" flag is what fills the description.
  with_installation.push_back({{"productId", nullptr}, {"name", "Fitting"}, {"description", ""}, {"qty", 1},
                               {"price", 500}, {"unit", "job"}, {"sku", nullptr}});
  with_installation.push_back({{"productId", nullptr}, {"name", "Installation"},
                               {"description", "Charged at installation."}, {"qty", 1}, {"price", 250.5},
                               {"unit", "job"}, {"sku", nullptr}});
  // The installation lines are left out for an explicit false; an absent or null flag counts as
  // true.
  const struct {
    Json args;
    Json lines;
  } cases[] = {
      {{{"variantId", "pv"}}, with_installation},
      {{{"variantId", "pv"}, {"includeInstallation", nullptr}}, with_installation},
      {{{"variantId", "pv"}, {"includeInstallation", true}}, with_installation},
      {{{"variantId", "pv"}, {"includeInstallation", false}}, parts},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    EXPECT_EQ(ok_json("solar_package_quote_lines", c.args), c.lines) << c.args.dump();
    const auto reads = cloud_.requests_to(kCatalogueProducts, "GET");
    // One read for the package and one for its parts together, however many there are.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].param("business_id"), "eq.b1");
    // The list includes "b" and "c": their quantities drop them from the lines, not from the
    // look-up.
    EXPECT_EQ(reads[1].param("id"), R"(in.("a","b","c","d","e","missing","z"))") << "each id once, sorted";
    EXPECT_EQ(reads[1].param("business_id"), "eq.b1");
  }
}

TEST_F(SolarCatalogue, PackageQuoteLinesOfNoUsablePackageAreEmpty) {
  // Charges without a usable part must not produce a quote made of installation alone.
  const Json charges = Json::array({{{"amount", 500}}});
  product("none", {{"dynamic_pricing", {{"adjustments", charges}}}});
  // Both parts are unusable, one for a blank id and one for an id that is a number, so this
  // package counts as having none.
  product("blank", {{"dynamic_pricing", {{"source_products", Json::array({{{"product_id", " "}}, {{"product_id", 5}}})},
                                         {"adjustments", charges}}}});
  product("theirs", {{"dynamic_pricing", catalogue_sources({{{"product_id", "a"}}})}}, "b2");
  for (const char* id : {"unknown", "none", "blank", "theirs"}) {
    cloud_.clear_requests();
    EXPECT_EQ(ok_json("solar_package_quote_lines", {{"variantId", id}}), Json::array()) << id;
    // The single request is the read of the package itself; with no part to price there is no
    // second one.
    EXPECT_EQ(cloud_.requests_to(kCatalogueProducts).size(), 1u) << id;
  }
}

// ---- document components and costs ----

TEST_F(SolarCatalogue, DocumentComponentsBreakBundlesDownToWholeQuantities) {
  // One K is 3 panels and 1 inverter, the latter because its quantity is missing.
  product("K", {{"dynamic_pricing", catalogue_sources({{{"product_id", "pan"}, {"quantity", 3}}, {{"product_id", "inv"}}})}});
  add("cloud_invoices",
      {{"id", "q1"}, {"business_id", "b1"},
       {"items", Json::array({{{"productId", "K"}, {"quantity", 2}}, "text", {{"productId", "pan"}, {"quantity", 0.4}}})}});
  // Two of K give 6 panels and 2 inverters. The loose 0.4 of a panel brings the panels to 7 whole
  // pieces, and the item that is plain text is skipped. The kind "quotation" is read from the
  // invoices table.
  EXPECT_EQ(ok_json("solar_document_components", {{"kind", "quotation"}, {"id", "q1"}}),
            Json::array({{{"productId", "inv"}, {"quantity", 2}}, {{"productId", "pan"}, {"quantity", 7}}}));
  const auto reads = cloud_.requests_to("/rest/v1/cloud_invoices", "GET");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].param("business_id"), "eq.b1");
}

TEST_F(SolarCatalogue, DocumentItemsReadTheirIdAndQuantityByTheDocumentRule) {
  // "product_id" is used when "productId" is absent, but a blank or numeric "productId" drops the
  // item instead of falling back to P9. Quantities round up, 2.5 to 3 and 0.4 to 1, and a negative
  // or text one counts as 1. "displayQuantity" steps in when "quantity" is absent, so T gives 4,
  // but not when it is null, so U gives 1.
  add("cloud_invoices",
      {{"id", "inv1"}, {"business_id", "b1"},
       {"items", Json::array({
                     {{"product_id", " P1 "}, {"quantity", 2.5}},
                     {{"productId", "   "}, {"product_id", "P9"}},
                     {{"productId", 7}, {"product_id", "P9"}},
                     {{"productId", "Q"}, {"quantity", 0.4}},
                     {{"productId", "R"}, {"quantity", -3}},
                     {{"productId", "S"}, {"quantity", "2"}},
                     {{"productId", "T"}, {"displayQuantity", 4}},
                     {{"productId", "U"}, {"quantity", nullptr}, {"displayQuantity", 4}},
                 })}});
  EXPECT_EQ(ok_json("solar_document_components", {{"kind", "invoice"}, {"id", "inv1"}}),
            Json::array({{{"productId", "P1"}, {"quantity", 3}}, {{"productId", "Q"}, {"quantity", 1}},
                         {{"productId", "R"}, {"quantity", 1}}, {{"productId", "S"}, {"quantity", 1}},
                         {{"productId", "T"}, {"quantity", 4}}, {{"productId", "U"}, {"quantity", 1}}}));
}

TEST_F(SolarCatalogue, PlanComponentsComeFromTheBusinessPlansItemRows) {
  add("cloud_installment_plans", {{"id", "pl1"}, {"business_id", "b1"}});
  add("cloud_installment_plans", {{"id", "pl2"}, {"business_id", "b2"}});
  // Item rows name their plan and no business, so the plan has to be checked against the open
  // business before its items are read.
  add("cloud_installment_plan_items", {{"id", "i1"}, {"plan_id", "pl1"}, {"product_id", "pan"}, {"quantity", 4}});
  add("cloud_installment_plan_items", {{"id", "i2"}, {"plan_id", "pl1"}, {"product_id", " pan"}, {"quantity", 1.5}});
  add("cloud_installment_plan_items", {{"id", "i3"}, {"plan_id", "pl2"}, {"product_id", "inv"}, {"quantity", 1}});
  for (const char* kind : {"plan", "installment_plan"}) {
    // 4 and 1.5 panels make 6 whole ones. The padded " pan" is the same product as "pan".
    EXPECT_EQ(ok_json("solar_document_components", {{"kind", kind}, {"id", "pl1"}}),
              Json::array({{{"productId", "pan"}, {"quantity", 6}}}))
        << kind;
  }
  // "Plan" is no plan kind: it reads the quotes and invoices, where pl1 is not.
  cloud_.clear_requests();
  EXPECT_EQ(ok_json("solar_document_components", {{"kind", "Plan"}, {"id", "pl1"}}), Json::array());
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_invoices").size(), 1u);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plan").empty());
  // Another business's plan, an unknown document: nothing, and no parts looked up.
  for (const Json& args : {Json{{"kind", "plan"}, {"id", "pl2"}}, Json{{"kind", "quote"}, {"id", "none"}}}) {
    cloud_.clear_requests();
    EXPECT_EQ(ok_json("solar_document_components", args), Json::array()) << args.dump();
    EXPECT_TRUE(cloud_.requests_to(kCatalogueProducts).empty());
    // For pl2 the command stops at the plan, so the other business's items are not even requested.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plan_items").empty());
  }
}

TEST_F(SolarCatalogue, ProductCostsOfTheBusinessAreReadOnceForTrimmedUniqueIds) {
  // A cost follows the same number rule as a price: "12.5" is read, " 12.5" with its leading blank
  // is not. "1e999" is too large for a double and also ends up as null.
  product("A", {{"cost", "12.5"}});
  product("B", {{"cost", " 12.5"}});
  product("C", {{"cost", 7}});
  product("D", {{"cost", nullptr}});
  product("E");
  product("F", {{"cost", "1e999"}});
  product("Z", {{"cost", 3}}, "b2");
  const Json costs = ok_json("solar_product_costs", {{"ids", {" A", "A", "", "B", "C", "D", "E", "F", "Z", "nope"}}});
  // A product of this business without a readable cost is present with null, while Z from b2 and
  // the unknown id are missing altogether. The page can thus tell "no cost" from "not ours".
  EXPECT_EQ(costs, Json({{"A", 12.5}, {"B", nullptr}, {"C", 7}, {"D", nullptr}, {"E", nullptr}, {"F", nullptr}}));
  const auto reads = cloud_.requests_to(kCatalogueProducts, "GET");
  ASSERT_EQ(reads.size(), 1u);
  // " A" and "A" fold into one id and the empty one is dropped. Z and "nope" are still asked for:
  // it is the business filter that keeps Z out of the answer.
  EXPECT_EQ(reads[0].param("id"), R"(in.("A","B","C","D","E","F","Z","nope"))");
  EXPECT_EQ(reads[0].param("business_id"), "eq.b1");

  cloud_.clear_requests();
  EXPECT_EQ(ok_json("solar_product_costs", {{"ids", Json::array()}}), Json::object());
  // The second id is a no-break space, which is trimmed like an ordinary blank, so no id is left
  // and no request follows.
  EXPECT_EQ(ok_json("solar_product_costs", {{"ids", {" ", "\u00a0"}}}), Json::object());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SolarCatalogue, LinkedProductsAreTheBusinessesOwnSentOnceEach) {
  product("A", {{"sku", "S-A"}, {"price", 10}});
  product("B", {{"sku", nullptr}, {"price", "5"}});
  product("Z", {{"sku", "S-Z"}}, "b2");
  const Json linked = ok_json("solar_linked_products", {{"ids", {"B", " A", "A", "Z", "nope"}}});
  // The answer is an object keyed by product id, not a list. The price "5" stays the text the
  // cloud holds, unlike a cost, which is turned into a number.
  EXPECT_EQ(linked, Json({{"A", {{"id", "A"}, {"name", "Product A"}, {"sku", "S-A"}, {"price", 10}}},
                          {"B", {{"id", "B"}, {"name", "Product B"}, {"sku", nullptr}, {"price", "5"}}}}));
  const auto reads = cloud_.requests_to(kCatalogueProducts, "GET");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].param("id"), R"(in.("A","B","Z","nope"))");

  cloud_.clear_requests();
  EXPECT_EQ(ok_json("solar_linked_products", {{"ids", {"", "  "}}}), Json::object());
  EXPECT_TRUE(cloud_.requests().empty());
}

// ---- importable products ----

class SolarImportable : public SolarCatalogue {
 protected:
  // Calls AppTest::SetUp directly and not the parent fixture's, so just the two tables these tests
  // work with are prepared.
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    cloud_.put_rows("cloud_solar_materials", {});
    cloud_.put_rows("cloud_products", {});
  }
  // `count` products of b1 created one second apart, "p0000" the oldest.
  void catalogue(int count) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "p%04d", i);
      char at[32];
      // The index is the number of seconds after midnight: 2499 becomes 00:41:39. It has to stay
      // below 86400 for the hour to be valid.
      std::snprintf(at, sizeof at, "2026-01-01T%02d:%02d:%02d+00:00", i / 3600, i / 60 % 60, i % 60);
      rows.push_back({{"id", id}, {"business_id", "b1"}, {"name", id}, {"is_deleted", false}, {"is_active", true},
                      {"created_at", at}});
    }
    // Replaces the table, so a second call with a smaller count leaves nothing of the larger
    // catalogue behind.
    replace_rows("cloud_products", std::move(rows));
  }
  // The key each page asked for the products after.
  std::vector<std::string> after() const {
    std::vector<std::string> out;
    // The first page has no id filter and is listed as "", so the result shows both how many pages
    // were read and where each one began.
    for (const auto& r : cloud_.requests_to(kCatalogueProducts, "GET")) out.push_back(r.param("id"));
    return out;
  }
};

TEST_F(SolarImportable, CatalogueIsReadByKeyNewestFirstAcrossPages) {
  catalogue(2500);
  const Json rows = ok_json("solar_importable_products");
  ASSERT_EQ(rows.size(), 2500u);
  EXPECT_EQ(rows.front()["id"], "p2499");
  // Position 1000 in newest-first order is 2499 - 1000 = 1499. The pages arrive by rising id, so
  // the order has to be made after the last one is in.
  EXPECT_EQ(rows[1000]["id"], "p1499");
  EXPECT_EQ(rows.back()["id"], "p0000");
  // Pages of 1000, 1000 and 500 products, then the empty one asked for after p2499.
  EXPECT_EQ(after(), (std::vector<std::string>{"", "gt.p0999", "gt.p1999", "gt.p2499"}));
  for (const auto& r : cloud_.requests_to(kCatalogueProducts, "GET")) {
    EXPECT_EQ(r.param("order"), "id.asc");
    EXPECT_EQ(r.param("limit"), "1000");
    // Neither an offset nor a range is sent. Positions would shift when rows come or go during the
    // read, while a key does not.
    EXPECT_EQ(r.param("offset"), "");
    EXPECT_EQ(r.header("X-Range"), "");
    EXPECT_EQ(r.param("business_id"), "eq.b1");
    EXPECT_EQ(r.param("is_deleted"), "eq.false");
  }

  cloud_.clear_requests();
  // Exactly one full page, the case where a full answer says nothing about whether more follows.
  catalogue(1000);
  EXPECT_EQ(ok_json("solar_importable_products").size(), 1000u);
  EXPECT_EQ(after(), (std::vector<std::string>{"", "gt.p0999"}));

  // A service whose row cap is below the page asked for answers shorter pages that are not the
  // last: only the empty page ends the read.
  cloud_.clear_requests();
  cloud_.set_max_rows(400);
  EXPECT_EQ(ok_json("solar_importable_products").size(), 1000u);
  // 1000 products at 400 per answer come as 400, 400 and 200, then the empty page.
  EXPECT_EQ(after(), (std::vector<std::string>{"", "gt.p0399", "gt.p0799", "gt.p0999"}));
  cloud_.set_max_rows(1000);
}

// A product removed or added in the cloud between two pages shifts no page: every other product
// is offered once, the new one once or not at all.
TEST_F(SolarImportable, AProductLeavingOrArrivingBetweenPagesNeitherSkipsNorRepeatsOne) {
  // From 1500 products, one leaving makes 1499. "p0000x" sorts between p0000 and p0001, in a page
  // already read, so it is missed and 1500 remain. "p1000x" sorts after p0999, where the second
  // page begins, so it is picked up and makes 1501.
  const struct {
    const char* why;
    bool remove;           // the newest leaves, or `arriving` arrives
    const char* arriving;  // created the newest of all
    std::size_t offered;
  } cases[] = {
      {"the newest product leaves", true, "", 1499},
      {"a product arrives inside the first page", false, "p0000x", 1500},
      {"a product arrives past the first page", false, "p1000x", 1501},
  };
  for (const auto& c : cases) {
    catalogue(1500);
    cloud_.clear_requests();
    // The second page waits, and the product leaves or arrives while it does.
    cloud_.delay_next(kCatalogueProducts, std::chrono::milliseconds(400), 1, 1);
    // The change has to fall between two pages. Two logged GETs mean that the first page has been
    // answered and the second is being held back, so the edit runs within that delay. The wait is
    // at most 1000 × 5 ms, about five seconds.
    std::thread other_till([&] {
      // Bounded, so a read that stops after its first page fails the test rather than hanging it.
      for (int waited = 0; waited < 1000 && cloud_.requests_to(kCatalogueProducts, "GET").size() < 2; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cloud_.edit_rows("cloud_products", [&](std::vector<Json>& table) {
        if (c.remove) {
          std::erase_if(table, [](const Json& r) { return r["id"] == "p1499"; });
        } else {
          table.push_back({{"id", c.arriving}, {"business_id", "b1"}, {"name", c.arriving}, {"is_deleted", false},
                           {"is_active", true}, {"created_at", "2026-01-02T00:00:00+00:00"}});
        }
      });
    });
    const Json rows = ok_json("solar_importable_products");
    // Joined ahead of the assertions below, since one that leaves the test early would destroy a
    // running thread object, which ends the program.
    other_till.join();
    std::set<std::string> ids;
    for (const auto& r : rows) ids.insert(r["id"].get<std::string>());
    // The set folds equal ids, so it is smaller than the list as soon as a product appears twice.
    EXPECT_EQ(ids.size(), rows.size()) << c.why << ": a product offered twice";
    EXPECT_EQ(rows.size(), c.offered) << c.why;
    // The products that stayed are all offered, newest first.
    for (const char* kept : {"p0000", "p0499", "p0500", "p0999", "p1000", "p1498"}) {
      // The chosen ids include both sides of the page edge, p0999 and p1000, where a shift would
      // lose or repeat a product first.
      EXPECT_TRUE(ids.contains(kept)) << c.why << " " << kept;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()["id"], "p0000") << c.why;
  }
}

// More materials than one answer of the cloud holds: every one is listed, and no product that is
// already a material is offered again (a list cut at the first page would offer the rest twice).
TEST_F(SolarImportable, MaterialsPastOnePageAreListedWholeAndNoneIsOfferedAgain) {
  // 1500 products, of which the 1200 materials below take p0000 to p1199. That leaves 300 to
  // offer.
  catalogue(1500);
  std::vector<Json> materials;
  for (int i = 0; i < 1200; ++i) {
    char id[16], product[16];
    std::snprintf(id, sizeof id, "m%04d", i);
    std::snprintf(product, sizeof product, "p%04d", i);
    materials.push_back({{"id", id}, {"business_id", "b1"}, {"kind", "panel"}, {"name", id}, {"is_active", true},
                         {"product_id", product}});
  }
  replace_rows("cloud_solar_materials", std::move(materials));
  const Json listed = ok_json("solar_materials");
  ASSERT_EQ(listed.size(), 1200u);
  // The materials share one kind, so the order comes down to their names, which equal their ids.
  EXPECT_EQ(listed.front()["id"], "m0000");
  EXPECT_EQ(listed.back()["id"], "m1199");
  const Json offered = ok_json("solar_importable_products");
  ASSERT_EQ(offered.size(), 300u);
  // The ids are padded to four digits, so comparing them as text gives the same order as comparing
  // the numbers.
  for (const auto& row : offered) EXPECT_GE(row["id"].get<std::string>(), "p1200") << row.dump();
  EXPECT_EQ(offered.front()["id"], "p1499");
  EXPECT_EQ(offered.back()["id"], "p1200");
}

TEST_F(SolarImportable, MaterialsAndVariantsAreNotOffered) {
  // Covers the reasons a product is held back: paused, a variant, already a material, deleted, or
  // of another business. A missing or null is_active does not hold it back; an explicit false
  // does.
  cloud_.put_rows("cloud_products",
                  {{{"id", "plain"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", true},
                    {"created_at", "2026-01-06"}},
                   {{"id", "unset"}, {"business_id", "b1"}, {"is_deleted", false}, {"created_at", "2026-01-05"}},
                   {{"id", "nulled"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", nullptr},
                    {"created_at", "2026-01-04"}},
                   {{"id", "paused"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", false}},
                   {{"id", "variant"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", true},
                    {"parent_product_id", "plain"}},
                   {{"id", "taken"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", true}},
                   {{"id", "retired"}, {"business_id", "b1"}, {"is_deleted", false}, {"is_active", true},
                    {"created_at", "2026-01-03"}},
                   {{"id", "deleted"}, {"business_id", "b1"}, {"is_deleted", true}, {"is_active", true}},
                   {{"id", "theirs"}, {"business_id", "b2"}, {"is_deleted", false}, {"is_active", true}}});
  material("m1", "inverter", "Taken", true, {{"product_id", "taken"}});
  // A retired material no longer claims its product, so "retired" is expected among those offered.
  material("m2", "panel", "Retired", false, {{"product_id", "retired"}});
  // Newest first by created_at, from 2026-01-06 down to 2026-01-03.
  EXPECT_EQ(ids_of(ok_json("solar_importable_products")),
            (std::vector<std::string>{"plain", "unset", "nulled", "retired"}));
  // The rows come as the cloud keeps them, with the columns asked for.
  EXPECT_TRUE(ok_json("solar_importable_products")[0].contains("short_description"));
}

// ---- settings ----

TEST_F(SolarCatalogue, SuiteSettingsStoreTheClassicSwitchAlone) {
  // With no row stored yet the switch reads as true.
  EXPECT_EQ(ok_json("solar_suite_settings"), Json({{"classic", true}}));
  // The boolean false is the one value that turns the classic switch off. The text "false", an
  // empty object, a number and null all store true, and the extra key "x" is not stored.
  const struct {
    Json value;
    bool classic;
  } cases[] = {
      {{{"classic", false}, {"x", 1}}, false},
      {{{"classic", "false"}}, true},
      {Json::object(), true},
      {5, true},
      {nullptr, true},
      {{{"classic", false}}, false},
  };
  ManualClock clock(catalogue_save_time());
  ScopedClock installed(clock);
  for (const auto& c : cases) {
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("save_solar_suite_settings", {{"value", c.value}}).is_null()) << c.value.dump();
    const auto posts = cloud_.requests_to(kCatalogueSettings, "POST");
    ASSERT_EQ(posts.size(), 1u);
    // Together with the Prefer header below this makes the POST an upsert: a second save for the
    // same business and key updates the row instead of failing as a duplicate.
    EXPECT_EQ(posts[0].param("on_conflict"), "business_id,key");
    EXPECT_EQ(posts[0].header("Prefer"), "resolution=merge-duplicates");
    EXPECT_EQ(posts[0].json(), Json({{"business_id", "b1"}, {"key", "solar_suite"}, {"value", {{"classic", c.classic}}},
                                     {"updated_at", kCatalogueStamp}}));
    EXPECT_EQ(ok_json("solar_suite_settings"), Json({{"classic", c.classic}})) << c.value.dump();
  }
  EXPECT_EQ(cloud_.rows("cloud_settings").size(), 1u) << "one row, replaced in place";

  // A stored switch that is not a boolean reads as classic; another business's row is not read.
  replace_rows("cloud_settings", {{{"id", "s2"}, {"business_id", "b2"}, {"key", "solar_suite"}, {"value", {{"classic", false}}}},
                                     {{"id", "s1"}, {"business_id", "b1"}, {"key", "solar_suite"}, {"value", {{"classic", 0}}}}});
  // The 0 in b1's row is a number and not the boolean false. b2's row stands first in the table
  // and holds a real false, so a read that ignored the business could have answered false.
  EXPECT_EQ(ok_json("solar_suite_settings"), Json({{"classic", true}}));
}

TEST_F(SolarCatalogue, BomDefaultsAreStoredAsSentAndReadBackOnlyAsAnObject) {
  EXPECT_EQ(ok_json("solar_bom_defaults"), Json::object());
  const Json defaults = {{"cableMargin", 0.1}, {"brands", {"A", "B"}}, {"note", nullptr}};
  // The array and the null are stored as sent, yet read back as an empty object. The real defaults
  // come last, so the loop also shows that they replace an unusable value.
  for (const Json& value : {Json::array({1, 2}), Json(nullptr), defaults}) {
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("save_solar_bom_defaults", {{"value", value}}).is_null());
    const auto posts = cloud_.requests_to(kCatalogueSettings, "POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json()["value"], value);
    EXPECT_EQ(posts[0].json()["key"], "solar_bom_defaults");
    EXPECT_EQ(ok_json("solar_bom_defaults"), value.is_object() ? value : Json::object()) << value.dump();
  }
}

TEST_F(SolarCatalogue, OnlySavingTheSuiteSettingsNeedsTheSetupPermission) {
  // Lowers the signed-in user to cashier in the same business, so what differs between the two
  // saves below is the permission they ask for.
  member("b1", user_, "cashier");
  EXPECT_NE(error_of("save_solar_suite_settings", {{"value", {{"classic", false}}}}).find("this till's setup"),
            std::string::npos);
  // The refusal comes before the settings are touched, so not even a read was sent.
  EXPECT_TRUE(cloud_.requests_to(kCatalogueSettings).empty());
  EXPECT_EQ(ok_json("solar_suite_settings"), Json({{"classic", true}}));
  // The same cashier may save the BOM defaults, which ask for no setup permission.
  EXPECT_TRUE(ok_json("save_solar_bom_defaults", {{"value", {{"a", 1}}}}).is_null());
  EXPECT_EQ(ok_json("solar_bom_defaults"), Json({{"a", 1}}));
}

// ---- engineers ----

TEST_F(SolarCatalogue, SavedEngineerIsSentAsGivenWithAThaanaNameOnCreation) {
  ManualClock clock(catalogue_save_time());
  ScopedClock installed(clock);
  // Compared with a material, an engineer gets no created_by, and an absent or null name_dv is
  // sent as "". What the page sends is not tidied: the blanks around the name and the text "yes"
  // for is_active stay. created_at is dropped, and the number 5 as an id makes a new row, as does
  // an empty one.
  const struct {
    Json engineer;
    Json sent;
  } cases[] = {
      {{{"name", " Ali Naseem "}, {"licence_no", "PV-12"}, {"is_active", "yes"}, {"business_id", "b2"}},
       {{"business_id", "b1"}, {"name", " Ali Naseem "}, {"licence_no", "PV-12"}, {"is_active", "yes"}, {"name_dv", ""},
        {"updated_at", kCatalogueStamp}}},
      {{{"id", ""}, {"name_dv", nullptr}, {"created_at", "x"}},
       {{"business_id", "b1"}, {"name_dv", ""}, {"updated_at", kCatalogueStamp}}},
      {{{"id", 5}, {"name_dv", "ޢަލީ"}, {"address_dv", "މާލެ"}},
       {{"business_id", "b1"}, {"name_dv", "ޢަލީ"}, {"address_dv", "މާލެ"}, {"updated_at", kCatalogueStamp}}},
      {"Ali", {{"business_id", "b1"}, {"name_dv", ""}, {"updated_at", kCatalogueStamp}}},
  };
  for (const auto& c : cases) saved_as_new("save_solar_engineer", "engineer", kCatalogueEngineers, c.engineer, c.sent);
}

TEST_F(SolarCatalogue, ChangedEngineerKeepsWhatIsLeftOutAndStaysInItsBusiness) {
  add("cloud_solar_engineers", {{"id", "e1"}, {"business_id", "b1"}, {"name", "Ali"}, {"name_dv", "ޢަލީ"},
                                {"notes", "Roofs"}, {"is_active", true}});
  add("cloud_solar_engineers", {{"id", "e9"}, {"business_id", "b2"}, {"name", "Theirs"}});
  ManualClock clock(catalogue_save_time());
  ScopedClock installed(clock);
  // Changes one key to null and adds another, while the name and name_dv are left out.
  const Json stored = ok_json("save_solar_engineer", {{"engineer", {{"id", "e1"}, {"notes", nullptr}, {"phone", "7771234"}}}});
  const auto patches = cloud_.requests_to(kCatalogueEngineers, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].json(),
            Json({{"business_id", "b1"}, {"phone", "7771234"}, {"notes", nullptr}, {"updated_at", kCatalogueStamp}}));
  // The empty name_dv belongs to creation alone: had the change sent it too, the stored name would
  // have been wiped here.
  EXPECT_EQ(stored["name_dv"], "ޢަލީ");
  EXPECT_TRUE(stored["notes"].is_null());
  EXPECT_EQ(ok_json("save_solar_engineer", {{"engineer", {{"id", "e9"}, {"name", "Mine"}}}}), Json::array());
  EXPECT_EQ(cloud_row("cloud_solar_engineers", "e9")["name"], "Theirs");
}

TEST_F(SolarCatalogue, EngineersListActiveFirstOldestFirstAndDeleteAnswersNull) {
  EXPECT_EQ(ok_json("solar_engineers"), Json::array());
  // e1 is the oldest of b1's three but inactive, so it has to come last. e3 was created before e2,
  // although it was added after it.
  add("cloud_solar_engineers", {{"id", "e1"}, {"business_id", "b1"}, {"is_active", false}, {"created_at", "2026-01-01"}});
  add("cloud_solar_engineers", {{"id", "e2"}, {"business_id", "b1"}, {"is_active", true}, {"created_at", "2026-01-03"}});
  add("cloud_solar_engineers", {{"id", "e3"}, {"business_id", "b1"}, {"is_active", true}, {"created_at", "2026-01-02"}});
  add("cloud_solar_engineers", {{"id", "e9"}, {"business_id", "b2"}, {"is_active", true}, {"created_at", "2026-01-01"}});
  EXPECT_EQ(ids_of(ok_json("solar_engineers")), (std::vector<std::string>{"e3", "e2", "e1"}));

  // Deleting answers null for a real engineer, for an unknown id and for one of another business,
  // so the answer does not reveal which it was.
  for (const char* id : {"e1", "nope", "e9"}) EXPECT_TRUE(ok_json("delete_solar_engineer", {{"id", id}}).is_null()) << id;
  EXPECT_EQ(ids_of(ok_json("solar_engineers")), (std::vector<std::string>{"e3", "e2"}));
  EXPECT_FALSE(cloud_row("cloud_solar_engineers", "e9").is_null()) << "another business's engineer stays";
  const auto deletes = cloud_.requests_to(kCatalogueEngineers, "DELETE");
  // Three ids, three DELETE requests: the command does not look first whether the engineer exists,
  // and e9 survives because the deletion does not reach another business's row.
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[0].header("Prefer"), "");
  EXPECT_TRUE(deletes[0].body.empty());
}

// ---- what every command checks first ----

// Each command with arguments it takes.
const std::vector<std::pair<const char*, Json>>& catalogue_calls() {
  // Shared by the two tests below, so a command added to this list gets the offline, the
  // no-business and the cloud-failure check together. The list is static because the function
  // returns a reference to it.
  static const std::vector<std::pair<const char*, Json>> calls = {
      {"solar_materials", Json::object()},
      {"save_solar_material", {{"material", {{"name", "A"}}}}},
      {"remove_solar_material", {{"id", "m1"}}},
      {"solar_document_components", {{"kind", "quote"}, {"id", "q1"}}},
      {"solar_product_costs", {{"ids", Json::array()}}},
      {"solar_packages", Json::object()},
      {"solar_importable_products", Json::object()},
      {"solar_linked_products", {{"ids", Json::array()}}},
      {"solar_package_quote_lines", {{"variantId", "pv"}}},
      {"solar_suite_settings", Json::object()},
      {"save_solar_suite_settings", {{"value", {{"classic", true}}}}},
      {"solar_bom_defaults", Json::object()},
      {"save_solar_bom_defaults", {{"value", Json::object()}}},
      {"solar_engineers", Json::object()},
      {"save_solar_engineer", {{"engineer", {{"name", "A"}}}}},
      {"delete_solar_engineer", {{"id", "e1"}}},
  };
  return calls;
}

TEST_F(SolarCatalogue, OfflineOrWithoutABusinessNothingIsSent) {
  go_offline();
  // Clears what setting up may have sent, because the last check of this test expects the whole
  // request log to be empty.
  cloud_.clear_requests();
  // This includes the two commands with an empty id list, which need no request when online but
  // are still refused offline.
  for (const auto& [name, args] : catalogue_calls()) EXPECT_EQ(error_of(name, args), kCatalogueOffline) << name;
  // The cloud is still out of reach here, so the refusals below also show that the missing
  // business is reported ahead of the missing connection.
  app_->set_business_id(std::nullopt);
  for (const auto& [name, args] : catalogue_calls()) {
    const auto refusal = error_of(name, args);
    // The settings save asks for the role first, which also needs the business.
    if (std::string_view(name) != "save_solar_suite_settings") {
      EXPECT_EQ(refusal, "No business is open.") << name;
    }
    EXPECT_FALSE(refusal.empty()) << name;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SolarCatalogue, CloudRefusalsAreTheAnswer) {
  // Each path is set to fail 100 times, far more than the calls below need, so the loop does not
  // have to arm it again.
  cloud_.fail_next(kCatalogueProducts, 500, R"({"code":"XX000","message":"boom"})", 100);
  cloud_.fail_next(kCatalogueMaterials, 500, R"({"code":"XX000","message":"boom"})", 100);
  cloud_.fail_next(kCatalogueSettings, 500, R"({"code":"XX000","message":"boom"})", 100);
  cloud_.fail_next(kCatalogueEngineers, 500, R"({"code":"XX000","message":"boom"})", 100);
  cloud_.fail_next("/rest/v1/cloud_invoices", 500, R"({"code":"XX000","message":"boom"})", 100);
  for (const auto& [name, args] : catalogue_calls()) {
    // Makes the comparisons below look at the characters; two const char* would be compared by
    // address.
    const std::string_view n = name;
    // The empty id lists answer {} without a request.
    if (n == "solar_product_costs" || n == "solar_linked_products") continue;
    // Looks for the cloud's own word inside the message, so the text around it is free to differ
    // between commands.
    EXPECT_NE(error_of(name, args).find("boom"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace pos::test
