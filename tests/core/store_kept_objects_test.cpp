// A store holding kept objects of another build (a later version, or one where a figure changed)
// whose triggers call SQL functions this build does not register: opened, it sells, the objects
// are put away with their version keys so the build that made them makes them again, this
// build's own figures come out whole and equal to those of a store that never held them, and
// tables of documents are left as they are. A store this build made records each of its kept
// objects in its own form, so opening it again puts nothing away.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/kept/kept_objects.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A shop in the Maldives with till sales either side of its midnight, a web-shop order, an
// invoice and a stock movement: rows for the sales', tax days', lists' and movements' figures.
constexpr std::string_view kShopRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["cloud_products", {"id": "p1", "business_id": "mv", "name": "Tea", "sku": "TEA-1", "price": 53}],
  ["cloud_transactions", {"id": "s1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2026-04-30T18:30:00Z", "total": 106,
    "tax_amount": 6, "payments": [{"method": "cash", "amount": 106}],
    "items": [{"product_id": "p1", "name": "Tea", "quantity": 2, "total": 106, "tax_rate": 6}]}],
  ["cloud_transactions", {"id": "s2", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-2", "created_at": "2026-04-30T19:30:00Z", "total": 53,
    "tax_amount": 3, "payments": [{"method": "card", "amount": 53}],
    "items": [{"product_id": "p1", "name": "Tea", "quantity": 1, "total": 53, "tax_rate": 6}]}],
  ["cloud_webshop_orders", {"id": "wo1", "business_id": "mv", "order_number": "WO-1", "status": "completed",
    "created_at": "2026-04-30T18:59:00Z", "total": 108, "tax_amount": 8,
    "items": [{"product_id": "p1", "quantity": 2, "unit_price": 54, "tax_rate": 8}]}],
  ["cloud_invoices", {"id": "inv1", "business_id": "mv", "type": "invoice", "status": "paid",
    "invoice_number": "INV-1", "issue_date": "2026-05-02", "total": 112, "subtotal": 100, "tax_amount": 12,
    "items": [{"description": "Parts", "quantity": 4, "unit_price": 25, "tax_rate": 12, "tax_amount": 12,
               "total": 112}]}],
  ["cloud_stock_adjustments", {"id": "m1", "business_id": "mv", "product_id": "p1", "type": "sale",
    "quantity_change": -2, "reference": "T1-1", "created_at": "2026-04-30T18:30:00Z"}]
])";

// A product the other build writes, by its own SQL.
constexpr std::string_view kOtherBuildsProduct =
    "INSERT INTO cloud_products (id, business_id, updated_at, data) VALUES ('p2', 'mv', '2026-05-01', "
    "'{\"id\": \"p2\", \"business_id\": \"mv\", \"name\": \"Mug\", \"tags\": [\"kitchen\", \"gift\"]}');";

// The sale written once the store is open again.
constexpr std::string_view kLaterSale = R"({"id": "s3", "business_id": "mv", "source": "pos",
  "status": "completed", "transaction_type": "sale", "transaction_number": "T1-3",
  "created_at": "2026-05-01T09:00:00Z", "total": 212, "tax_amount": 12, "payments": [{"method": "cash", "amount": 212}],
  "items": [{"product_id": "p1", "name": "Tea", "quantity": 4, "total": 212, "tax_rate": 6}]})";

// Stands for a function of another build, registered only on the connection that writes its
// objects: the store opened again has no such function.
void other_build_part(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int64(ctx, 1); }

void put_rows(Connection& c, std::string_view rows) {
  for (const auto& r : Json::parse(rows)) UNWRAP(upsert_row(c, r[0].get<std::string>(), r[1]));
}

// Every row of every kept table (a search table aside), as text, by table: what a store's kept
// figures hold, to hold them to another store's. With `ids_as_texts`, packed ids are read back as
// their texts: what a figure holds whichever of its two forms its rows are in.
std::map<std::string, std::vector<std::string>> kept_contents(Connection& c, bool ids_as_texts = false) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto name : kept_table_names()) {
    if (name == "kept_builds" || name == "kept_objects") continue;
    const auto sql = UNWRAP(c.query_texts("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                          {std::string(name)}));
    if (sql.empty() || sql[0].starts_with("CREATE VIRTUAL")) continue;
    std::string row;
    for (const auto& column :
         UNWRAP(c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {std::string(name)}))) {
      row += fmt::format(fmt::runtime(ids_as_texts ? "{0}CASE WHEN typeof(\"{1}\") = 'blob' AND pos_unpacked_ids(\"{1}\") IS NOT NULL "
                                        "THEN quote(pos_unpacked_ids(\"{1}\")) ELSE quote(\"{1}\") END"
                                      : "{0}quote(\"{1}\")"),
                         row.empty() ? "" : " || '|' || ", column);
    }
    auto rows = UNWRAP(c.query_texts(fmt::format("SELECT {} FROM \"{}\" ORDER BY 1", row, name)));
    std::sort(rows.begin(), rows.end());
    out[std::string(name)] = std::move(rows);
  }
  return out;
}

std::vector<std::string> texts(Connection& c, const std::string& sql, const SqlParams& params = {}) {
  return UNWRAP(c.query_texts(sql, params));
}

std::int64_t count_of(Connection& c, const std::string& sql, const SqlParams& params = {}) {
  return UNWRAP(c.query_int(sql, params));
}

// A shop's store in a folder of its own, opened again as the program does at its next start.
class ShopStore {
 public:
  ShopStore() { open(); }
  Connection& conn() { return guard_ ? guard_->conn() : (guard_.emplace(*store_), guard_->conn()); }
  // The store, for a step that takes its lock itself.
  Store& store() {
    guard_.reset();
    return *store_;
  }
  void reopen() {
    guard_.reset();
    store_.reset();
    open();
  }
  // Every build whole, as the background work leaves them.
  void builds_done() {
    guard_.reset();
    for (;;) {
      auto step = advance_kept_builds(*store_, 1000);
      ASSERT_TRUE(step.has_value()) << step.error().text;
      if (step->name.empty()) break;
    }
  }
  // Every put-away table emptied and dropped, as the runner's share leaves them.
  void put_away_done() {
    guard_.reset();
    for (;;) {
      auto step = put_away_step(*store_, 1000);
      ASSERT_TRUE(step.has_value()) << step.error().text;
      if (step->table.empty()) break;
    }
  }
  bool every_build_whole() {
    for (const auto& build : kept_builds()) {
      if (!UNWRAP(kept_build_state(conn(), build.name)).whole) return false;
    }
    return true;
  }

 private:
  void open() {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::move(*s);
  }
  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::optional<DbGuard> guard_;
};

std::vector<std::string> version_values(Connection& c) {
  return texts(c, fmt::format("SELECT key || '=' || value FROM meta WHERE {} ORDER BY key", kKeptMetaKeys));
}

TEST(KeptObjects, AStoreRecordsItsKeptObjectsInThisBuildsFormAndPutsNoneAwayWhenOpenedAgain) {
  ShopStore shop;
  put_rows(shop.conn(), kShopRows);
  shop.builds_done();
  shop.reopen();
  const auto* forms = UNWRAP(kept_object_forms());
  // Every trigger and view of the store is a kept object, each recorded; so is each kept table.
  const auto unrecorded = texts(
      shop.conn(),
      "SELECT name FROM sqlite_master WHERE (type IN ('trigger', 'view') OR (type = 'table' AND name IN (SELECT value "
      "FROM json_each(?1)))) AND name NOT IN (SELECT name FROM kept_objects) ORDER BY name",
      {Json(std::vector<std::string>(kept_table_names().begin(), kept_table_names().end())).dump()});
  EXPECT_EQ(unrecorded, (std::vector<std::string>{"kept_builds", "kept_objects"}));
  // Each held in this build's own form.
  {
    auto st = UNWRAP(shop.conn().prepare("SELECT name, type, form FROM kept_objects WHERE name <> ''"));
    std::size_t rows = 0;
    while (UNWRAP(st.step())) {
      ++rows;
      const std::string name(st.bytes(0));
      SCOPED_TRACE(name);
      const auto it = forms->objects.find(name);
      ASSERT_NE(it, forms->objects.end());
      EXPECT_EQ(st.bytes(1), it->second.type);
      EXPECT_EQ(st.bytes(2), it->second.form);
    }
    EXPECT_EQ(rows, forms->objects.size());
  }
  // So another open puts nothing away: no figure made again, none of its rows changed.
  const auto versions = version_values(shop.conn());
  const auto before = kept_contents(shop.conn());
  shop.reopen();
  EXPECT_TRUE(shop.every_build_whole());
  EXPECT_EQ(version_values(shop.conn()), versions);
  EXPECT_EQ(kept_contents(shop.conn()), before);
  // A copy leaves the record out with the figures: recorded again when opened.
  const auto record = texts(shop.conn(), "SELECT name || type || form FROM kept_objects ORDER BY name");
  UNWRAP(shop.conn().execute_batch("DROP TABLE kept_objects;"));
  shop.reopen();
  EXPECT_EQ(texts(shop.conn(), "SELECT name || type || form FROM kept_objects ORDER BY name"), record);
}

// What this build makes is the same whether worked out on a store in memory (a program opening
// a store it made before) or on a new store file (one whose first store is new).
TEST(KeptObjects, ThisBuildsObjectsAreTheSameLearnedInMemoryOrOnANewStore) {
  TempDir dir;
  auto db = UNWRAP(open_database(dir.path() / "new.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close_v2);
  Connection c(db);
  const auto learned = UNWRAP(learn_kept_object_forms(c));
  const auto* forms = UNWRAP(kept_object_forms());
  const auto described = [](const KeptObjectForms& f) {
    std::vector<std::string> out;
    for (const auto& [name, o] : f.objects) {
      out.push_back(
          fmt::format("{} {} on {} {} in {} [{}]", o.type, name, o.table, o.form, o.step, fmt::join(o.keys, " ")));
    }
    for (const auto& name : f.own_names) out.push_back("own " + name);
    return out;
  };
  EXPECT_EQ(described(learned), described(*forms));
  // The figures' parts and their keys are seen: a trigger and the version key of its figure.
  const auto& trigger = forms->objects.at("till_sale_facts_tax_days_insert");
  EXPECT_EQ(trigger.type, "trigger");
  EXPECT_EQ(trigger.keys, (std::vector<std::string>{"tax_day_figures_version"}));
  EXPECT_TRUE(forms->own_names.contains("cloud_transactions"));
  EXPECT_FALSE(forms->objects.contains("kept_builds"));
}

struct OtherBuild {
  std::string name;
  std::string objects;  // SQL of the other build's objects and record, on a store this build made
  std::vector<std::string> gone;       // what the open puts away
  std::vector<std::string> forgotten;  // the version keys it forgets
  std::vector<std::string> remade;     // this build's version keys, made again at its version
};

const std::vector<OtherBuild>& other_builds() {
  static const std::vector<OtherBuild> kCases = {
      {"a figure this build does not make",
       "CREATE TABLE future_hour_figures (business_id TEXT, hour TEXT, figures BLOB, PRIMARY KEY (business_id, hour));"
       "CREATE TRIGGER future_hour_figures_insert AFTER INSERT ON cloud_transactions BEGIN "
       "INSERT OR REPLACE INTO future_hour_figures VALUES (new.business_id, '', other_build_part(new.data)); END;"
       "CREATE INDEX future_hour_figures_by_hour ON future_hour_figures(hour);"
       "CREATE VIEW future_hours AS SELECT hour FROM future_hour_figures;"
       "INSERT INTO meta (key, value) VALUES ('future_hour_figures_version', '1');"
       "INSERT INTO kept_objects VALUES ('future_hour_figures', 'table', 'f1', 'future_hour_figures_version'),"
       "('future_hour_figures_insert', 'trigger', 'f2', 'future_hour_figures_version'),"
       "('future_hour_figures_by_hour', 'index', 'f3', 'future_hour_figures_version'),"
       "('future_hours', 'view', 'f4', 'future_hour_figures_version');",
       {"future_hour_figures", "future_hour_figures_insert", "future_hour_figures_by_hour", "future_hours"},
       {"future_hour_figures_version"},
       {}},
      // A build where the tax days changed at the same version: its trigger of the same name
      // calls a function of its own.
      {"this build's figure in another form at its version",
       "DROP TRIGGER till_sale_facts_tax_days_insert;"
       "CREATE TRIGGER till_sale_facts_tax_days_insert AFTER INSERT ON till_sale_facts BEGIN "
       "INSERT INTO tax_day_figures VALUES (new.business_id, 'x', 0, other_build_part(new.facts)) "
       "ON CONFLICT DO NOTHING; END;"
       "UPDATE kept_objects SET form = 'other' WHERE name = 'till_sale_facts_tax_days_insert';",
       {},
       {},
       {"tax_day_figures_version"}},
      // A later version of the tax days, with a trigger this build has no name for.
      {"this build's figure at a later version with a trigger more",
       "CREATE TRIGGER till_sale_facts_tax_hours_insert AFTER INSERT ON till_sale_facts BEGIN "
       "UPDATE tax_day_figures SET figures = other_build_part(figures) WHERE business_id = new.business_id; END;"
       "UPDATE meta SET value = '9' WHERE key = 'tax_day_figures_version';"
       "INSERT INTO kept_objects VALUES ('till_sale_facts_tax_hours_insert', 'trigger', 'f5', "
       "'tax_day_figures_version');",
       {"till_sale_facts_tax_hours_insert"},
       {},
       {"tax_day_figures_version"}},
      // A build before the pick lists put them away, and wrote a product while they were gone.
      {"this build's figure without a version key put away by another build",
       "DROP TRIGGER product_pick_lists_insert; DROP TRIGGER product_pick_lists_update;"
       "DROP TRIGGER product_pick_lists_delete;"
       "UPDATE kept_objects SET type = 'put away', form = '' WHERE name LIKE 'product_pick_lists_%';",
       {},
       {},
       {}},
  };
  return kCases;
}

TEST(KeptObjects, KeptObjectsOfAnotherBuildArePutAwayBeforeTheStoreIsWrittenAndDocumentsLeftAlone) {
  // The same documents written in the same order on a store that never held another build's
  // objects: what the kept figures must come back to.
  ShopStore reference;
  put_rows(reference.conn(), kShopRows);
  UNWRAP(reference.conn().execute_batch(kOtherBuildsProduct));
  UNWRAP(upsert_row(reference.conn(), "cloud_transactions", Json::parse(kLaterSale)));
  reference.builds_done();
  const auto wanted = kept_contents(reference.conn());
  const auto* forms = UNWRAP(kept_object_forms());

  for (const auto& other : other_builds()) {
    SCOPED_TRACE(other.name);
    ShopStore shop;
    put_rows(shop.conn(), kShopRows);
    shop.builds_done();
    // The other build's objects, and tables of documents: one of another build's documents the
    // record does not name, and one a record names by mistake.
    ASSERT_EQ(sqlite3_create_function_v2(shop.conn().handle(), "other_build_part", 1, SQLITE_UTF8, nullptr,
                                         other_build_part, nullptr, nullptr, nullptr),
              SQLITE_OK);
    UNWRAP(shop.conn().execute_batch(other.objects));
    UNWRAP(shop.conn().execute_batch(
        "CREATE TABLE cloud_future_notes (id TEXT PRIMARY KEY, business_id TEXT, updated_at TEXT, data TEXT NOT NULL);"
        "INSERT INTO cloud_future_notes VALUES ('n1', 'mv', '2026-05-01', '{}');"
        "CREATE TABLE cloud_future_orders (id TEXT PRIMARY KEY, business_id TEXT, updated_at TEXT, data TEXT NOT NULL);"
        "INSERT INTO cloud_future_orders VALUES ('o1', 'mv', '2026-05-01', '{}');"
        "INSERT INTO kept_objects VALUES ('cloud_future_orders', 'table', 'f9', '');"
        // The record is the other build's.
        "UPDATE kept_objects SET form = 'another build' WHERE name = '' AND type = 'build';"));
    UNWRAP(shop.conn().execute_batch(kOtherBuildsProduct));
    shop.reopen();

    // It sells.
    auto sold = upsert_row(shop.conn(), "cloud_transactions", Json::parse(kLaterSale));
    EXPECT_TRUE(sold.has_value()) << sold.error().text;
    if (!sold) continue;
    for (const auto& name : other.gone) {
      EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM sqlite_master WHERE name = ?1", {name}), 0) << name;
      EXPECT_EQ(texts(shop.conn(), "SELECT type FROM kept_objects WHERE name = ?1", {name}),
                (std::vector<std::string>{"put away"}))
          << name;
    }
    // Forgotten, so the build that made them makes them again when it opens the store; this
    // build's own made again at its own version.
    for (const auto& key : other.forgotten) EXPECT_FALSE(UNWRAP(meta_get(shop.conn(), key)).has_value()) << key;
    for (const auto& key : other.remade) {
      EXPECT_EQ(UNWRAP(meta_get(shop.conn(), key)), UNWRAP(meta_get(reference.conn(), key))) << key;
    }
    EXPECT_EQ(texts(shop.conn(), "SELECT id FROM cloud_future_notes"), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(texts(shop.conn(), "SELECT id FROM cloud_future_orders"), (std::vector<std::string>{"o1"}));
    EXPECT_EQ(texts(shop.conn(), "SELECT form FROM kept_objects WHERE name = 'till_sale_facts_tax_days_insert'"),
              (std::vector<std::string>{forms->objects.at("till_sale_facts_tax_days_insert").form}));

    shop.builds_done();
    EXPECT_TRUE(shop.every_build_whole());
    EXPECT_EQ(kept_contents(shop.conn()), wanted);
    // Opened again, nothing more is put away.
    const auto record = texts(shop.conn(), "SELECT name || form FROM kept_objects ORDER BY name");
    shop.reopen();
    EXPECT_TRUE(shop.every_build_whole());
    EXPECT_EQ(texts(shop.conn(), "SELECT name || form FROM kept_objects ORDER BY name"), record);
  }
}

// The shop's documents with ids of the form the program makes, which the kept copies hold packed:
// a till sale, a web-shop order and the sale's journal entry naming it.
constexpr std::string_view kCanonicalRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["cloud_products", {"id": "5a1e0001-0001-4001-a007-00009e3779b1", "business_id": "mv", "name": "Tea", "price": 53}],
  ["cloud_transactions", {"id": "5a1e0002-0002-4002-a00e-00013c6ef362", "business_id": "mv", "source": "pos",
    "status": "completed", "transaction_type": "sale", "transaction_number": "T1-1",
    "created_at": "2026-04-30T18:30:00Z", "total": 106, "tax_amount": 6, "payments": [{"method": "cash", "amount": 106}],
    "items": [{"product_id": "5a1e0001-0001-4001-a007-00009e3779b1", "name": "Tea", "quantity": 2, "total": 106,
               "tax_rate": 6}]}],
  ["cloud_webshop_orders", {"id": "5a1e0003-0003-4003-a015-0001da5ed513", "business_id": "mv", "order_number": "WO-1",
    "status": "completed", "created_at": "2026-04-30T18:59:00Z", "total": 108, "tax_amount": 8,
    "items": [{"product_id": "5a1e0001-0001-4001-a007-00009e3779b1", "quantity": 2, "unit_price": 54, "tax_rate": 8}]}],
  ["cloud_journal_entries", {"id": "5a1e0004-0004-4004-a01c-00027bdcc6c4", "business_id": "mv",
    "entry_number": "JE-1", "entry_date": "2026-04-30", "is_posted": true,
    "description": "pos_sale 5a1e0002-0002-4002-a00e-00013c6ef362"}],
  ["cloud_journal_lines", {"id": "5a1e0005-0005-4005-a023-00031ad4f875",
    "journal_entry_id": "5a1e0004-0004-4004-a01c-00027bdcc6c4", "account_id": "cash", "debit": 106}],
  ["cloud_journal_lines", {"id": "5a1e0006-0006-4006-a02a-0003b9c2a026",
    "journal_entry_id": "5a1e0004-0004-4004-a01c-00027bdcc6c4", "account_id": "sales", "credit": 106}]
])";

constexpr std::string_view kLaterCanonicalSale = R"({"id": "5a1e0007-0007-4007-a031-000458b0d237",
  "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "sale",
  "transaction_number": "T1-2", "created_at": "2026-05-01T09:00:00Z", "total": 212, "tax_amount": 12,
  "payments": [{"method": "cash", "amount": 212}],
  "items": [{"product_id": "5a1e0001-0001-4001-a007-00009e3779b1", "name": "Tea", "quantity": 4, "total": 212,
             "tax_rate": 6}]})";

struct FigureInPlace {
  std::string key;    // its version key
  std::string older;  // the version before
  std::string rows;   // SQL that puts its rows (or indexes) in that version's form
  // What the version before's triggers said in place of this build's: each text and its older one.
  std::vector<std::pair<std::string, std::string>> trigger_texts;
};

// A store the build before this one made, recorded by it, holding a figure this build keeps in a
// new form whose older rows read the same: the open leaves the figure to its part, which makes its
// triggers again (its rows stay, or are written again in the background), so nothing is put away
// and no figure is made again before the first answer; every figure then holds what one made by
// this build holds, the new sale in this build's form.
TEST(KeptObjects, AFigureOfTheVersionBeforeIsBroughtToThisFormWhereItStands) {
  ShopStore reference;
  put_rows(reference.conn(), kCanonicalRows);
  UNWRAP(upsert_row(reference.conn(), "cloud_transactions", Json::parse(kLaterCanonicalSale)));
  reference.builds_done();
  const auto wanted = kept_contents(reference.conn(), true);
  const auto* forms = UNWRAP(kept_object_forms());

  const std::vector<FigureInPlace> cases = {
      // The products' parts holding their instant and their fact's id as a text.
      {"sale_fact_products_version", "4",
       "UPDATE sale_fact_products SET product_id = pos_unpacked_ids(product_id), sale = (SELECT "
       "sale_fact_product_sale(f.facts, pos_unpacked_ids(sale_fact_products.product_id)) FROM till_sale_facts f WHERE "
       "f.business_id = sale_fact_products.business_id AND f.at = sale_fact_products.at AND f.doc = "
       "sale_fact_products.doc) WHERE kind = 0 AND sale IS NOT NULL;"},
      // The same parts keyed by their product's id as text.
      {"sale_fact_products_version", "8",
       "UPDATE sale_fact_products SET product_id = pos_unpacked_ids(product_id);",
       {{"pos_packed_ids(j.value)", "j.value"},
        {"SELECT pos_packed_ids(value) FROM json_each(sale_fact_product_ids(old.facts)) UNION ALL SELECT value",
         "SELECT value"}}},
      {"sale_fact_figures_version", "1",
       "UPDATE webshop_order_figures SET id = pos_unpacked_ids(id);",
       {{"pos_packed_ids(", "("}}},
      // The same rows and figures, the facts' insert triggers writing the facts' build's too.
      {"sale_fact_products_version", "5", "", {{" WHEN NOT pos_run_keeps_row_work()", ""}}},
      {"sale_fact_figures_version", "2", "", {{" WHEN NOT pos_run_keeps_row_work()", ""}}},
      // The same entries, each movement's written into the movements' search index by its own insert.
      {"movement_search_version", "2",
       "DROP TABLE movement_search_waiting; DELETE FROM kept_objects WHERE name = 'movement_search_waiting';",
       {{"INSERT INTO movement_search_waiting(rowid", "INSERT INTO movement_search(rowid"},
        {" AND NOT EXISTS (SELECT 1 FROM movement_search_waiting WHERE rowid = old.rowid)", ""},
        {"DELETE FROM movement_search_waiting WHERE rowid = old.rowid;", ""}}},
  };
  for (const auto& figure : cases) {
    SCOPED_TRACE(figure.key);
    ShopStore shop;
    put_rows(shop.conn(), kCanonicalRows);
    shop.builds_done();
    const auto schema = [&] { return texts(shop.conn(), "SELECT name || ' ' || sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"); };
    const auto before = std::make_tuple(kept_contents(shop.conn()), schema(), version_values(shop.conn()));
    // The build before: its rows, its triggers (which wrote the ids as texts), its version and
    // its record of the figure's objects.
    UNWRAP(shop.conn().execute_batch(figure.rows));
    std::vector<std::string> own;
    for (const auto& [name, object] : forms->objects) {
      if (std::find(object.keys.begin(), object.keys.end(), figure.key) != object.keys.end()) own.push_back(name);
    }
    ASSERT_FALSE(own.empty());
    for (const auto& name : own) {
      const auto sql = texts(shop.conn(), "SELECT sql FROM sqlite_master WHERE name = ?1", {name});
      if (sql.empty()) continue;
      std::string older = sql[0];
      if (forms->objects.at(name).type == "trigger") {
        for (const auto& [text, was] : figure.trigger_texts) {
          for (std::size_t at; (at = older.find(text)) != std::string::npos;) older.replace(at, text.size(), was);
        }
        if (older != sql[0]) {
          UNWRAP(shop.conn().execute_batch(fmt::format("DROP TRIGGER \"{}\"; {};", name, older)));
        }
      }
      UNWRAP(shop.conn().execute(
          "UPDATE kept_objects SET form = ?2 WHERE name = ?1",
          {name, kept_object_form(forms->objects.at(name).type, older, {{figure.key, figure.older}})}));
    }
    UNWRAP(shop.conn().execute("UPDATE meta SET value = ?2 WHERE key = ?1", {figure.key, figure.older}));
    UNWRAP(shop.conn().execute_batch("UPDATE kept_objects SET form = 'the build before' WHERE name = '' AND type = 'build';"));
    ASSERT_NE(std::make_tuple(kept_contents(shop.conn()), schema(), version_values(shop.conn())), before);
    PutAwayFewestRowsForTests fewest(1);
    shop.reopen();

    EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM kept_objects WHERE type = 'put away'"), 0);
    EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'kept\\_put\\_away\\_%' ESCAPE '\\'"),
              0);
    EXPECT_EQ(UNWRAP(meta_get(shop.conn(), figure.key)), UNWRAP(meta_get(reference.conn(), figure.key)));
    for (const auto& name : own) {
      SCOPED_TRACE(name);
      EXPECT_EQ(texts(shop.conn(), "SELECT form FROM kept_objects WHERE name = ?1", {name}),
                (std::vector<std::string>{forms->objects.at(name).form}));
      if (forms->objects.at(name).type == "trigger") {
        EXPECT_EQ(texts(shop.conn(), "SELECT sql FROM sqlite_master WHERE name = ?1", {name}),
                  texts(reference.conn(), "SELECT sql FROM sqlite_master WHERE name = ?1", {name}));
      }
    }
    auto sold = upsert_row(shop.conn(), "cloud_transactions", Json::parse(kLaterCanonicalSale));
    ASSERT_TRUE(sold.has_value()) << sold.error().text;
    shop.builds_done();
    shop.put_away_done();
    EXPECT_TRUE(shop.every_build_whole());
    EXPECT_EQ(kept_contents(shop.conn(), true), wanted);
  }
}

// A put-away table is emptied a run at a time, each run its first rows. A table without a rowid
// (a ledger's lines keyed by their account first, the cash lines by their one business) is deleted
// by a range of its whole key: a list of whole keys, or a range up to a subquery's row, is searched
// by the key's first column alone, so each run passed every row sharing it, at a big shop's size
// seconds a run. A key held in another order is deleted by the list still.
TEST(KeptObjects, APutAwayTableIsEmptiedByRunsOfItsFirstRows) {
  struct Table {
    std::string name, sql;
    std::string range;  // the key's range a run searches, empty where it deletes by a list
  };
  const std::vector<Table> tables = {
      {"kept_put_away_1_lines",
       "CREATE TABLE kept_put_away_1_lines (account_n INTEGER NOT NULL, sort_date NOT NULL, line_id TEXT NOT NULL, "
       "description TEXT, PRIMARY KEY (account_n, sort_date, line_id)) WITHOUT ROWID",
       "(account_n,sort_date,line_id)<"},
      {"kept_put_away_1_cash",
       "CREATE TABLE kept_put_away_1_cash (business_id TEXT NOT NULL, instant TEXT NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, description TEXT, PRIMARY KEY "
       "(business_id, instant, created_rank, created, sale_rowid, n)) WITHOUT ROWID",
       "(business_id,instant,created_rank,created,sale_rowid,n)<"},
      {"kept_put_away_1_lines_desc",
       "CREATE TABLE kept_put_away_1_lines_desc (account_n INTEGER NOT NULL, sort_date NOT NULL, line_id TEXT NOT "
       "NULL, description TEXT, PRIMARY KEY (account_n, sort_date DESC, line_id)) WITHOUT ROWID",
       ""},
      {"kept_put_away_1_rows", "CREATE TABLE kept_put_away_1_rows (account_n INTEGER, sort_date, line_id TEXT, description TEXT)",
       ""},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.name);
    ShopStore shop;
    // One account's (one business's) lines over a few days, many on each, some keys blobs: 250
    // rows.
    UNWRAP(shop.conn().execute_batch(table.sql + ";"));
    const bool cash = table.name == "kept_put_away_1_cash";
    UNWRAP(shop.conn().execute(fmt::format(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 250) INSERT INTO {} SELECT {} FROM n",
        table.name,
        cash ? "'b1', '2026-05-0' || (k % 3 + 1), 1, CASE WHEN k % 5 = 0 THEN x'0102' ELSE 0 END, k, 0, 'pos_sale x'"
             : "7, CASE WHEN k % 7 = 0 THEN x'0a' ELSE '2026-05-0' || (k % 3 + 1) END, printf('line-%04d', k), 'pos_sale x'")));
    const auto sql = UNWRAP(put_away_delete_sql(shop.conn(), table.name));
    std::string searched;
    {
      auto st = UNWRAP(shop.conn().prepare("EXPLAIN QUERY PLAN " + sql.del));
      while (UNWRAP(st.step())) searched += std::string(st.bytes(3)) + "\n";
    }
    if (!table.range.empty()) {
      EXPECT_NE(searched.find(table.range), std::string::npos) << searched;
    }
    // Each run takes its hundred rows and no more; the last the rest, and the table with them.
    std::vector<std::int64_t> runs;
    for (;;) {
      const auto step = UNWRAP(put_away_step(shop.store(), 100));
      if (step.table.empty()) break;
      ASSERT_EQ(step.table, table.name);
      runs.push_back(step.rows);
      if (step.dropped) break;
      EXPECT_EQ(count_of(shop.conn(), fmt::format("SELECT count(*) FROM {}", table.name)),
                250 - 100 * static_cast<std::int64_t>(runs.size()));
    }
    EXPECT_EQ(runs, (std::vector<std::int64_t>{100, 100, 50}));
    EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM sqlite_master WHERE name = ?1", {table.name}), 0);
  }
}

// A figure of another version is put away whole, but for the indexes its part keeps on the
// documents (the journal's on its entries and lines) where the store holds them as this build makes
// them: they stand on the documents alone, and making them again walks every document before the
// first answer. One dropped and made again takes a new row of the schema.
TEST(KeptObjects, AFigurePutAwayLeavesItsIndexesOnTheDocumentsAsTheyAre) {
  ShopStore shop;
  put_rows(shop.conn(), kCanonicalRows);
  shop.builds_done();
  const auto* forms = UNWRAP(kept_object_forms());
  const std::string key = "journal_figures_version";
  const auto made = UNWRAP(meta_get(shop.conn(), key));
  ASSERT_TRUE(made.has_value());
  // The journal's figure as the version before recorded it.
  std::vector<std::string> on_documents;
  for (const auto& [name, object] : forms->objects) {
    if (std::find(object.keys.begin(), object.keys.end(), key) == object.keys.end()) continue;
    const auto sql = texts(shop.conn(), "SELECT sql FROM sqlite_master WHERE name = ?1", {name});
    if (sql.empty()) continue;
    if (object.type == "index" && forms->own_names.contains(object.table)) on_documents.push_back(name);
    UNWRAP(shop.conn().execute("UPDATE kept_objects SET form = ?2 WHERE name = ?1",
                               {name, kept_object_form(object.type, sql[0], {{key, "before"}})}));
  }
  ASSERT_FALSE(on_documents.empty());
  UNWRAP(shop.conn().execute("UPDATE meta SET value = 'before' WHERE key = ?1", {key}));
  UNWRAP(shop.conn().execute_batch("UPDATE kept_objects SET form = 'the build before' WHERE name = '' AND type = 'build';"));
  const auto rows_of = [&] {
    std::vector<std::string> out;
    for (const auto& name : on_documents) {
      out.push_back(name + " " + texts(shop.conn(), "SELECT rowid || ' ' || sql FROM sqlite_master WHERE name = ?1", {name}).at(0));
    }
    return out;
  };
  const auto before = rows_of();
  const auto ledger = kept_contents(shop.conn());
  shop.reopen();
  // The figure made again, of this version; its indexes on the documents the same schema rows.
  EXPECT_EQ(UNWRAP(meta_get(shop.conn(), key)), made);
  EXPECT_EQ(rows_of(), before);
  shop.builds_done();
  shop.put_away_done();
  EXPECT_EQ(kept_contents(shop.conn()), ledger);
}

// A later build's form of one of this build's big tables (a version bumped) goes the way an
// older form does at an upgrade: renamed aside at the open and emptied in the background, not
// dropped under the store's lock before the first answer.
TEST(KeptObjects, ThisBuildsTableInAnotherBuildsFormIsPutAwayInTheBackground) {
  ShopStore reference;
  put_rows(reference.conn(), kShopRows);
  UNWRAP(upsert_row(reference.conn(), "cloud_transactions", Json::parse(kLaterSale)));
  reference.builds_done();
  const auto wanted = kept_contents(reference.conn());

  PutAwayFewestRowsForTests fewest(1);
  ShopStore shop;
  put_rows(shop.conn(), kShopRows);
  shop.builds_done();
  UNWRAP(shop.conn().execute_batch("UPDATE kept_objects SET form = 'later' WHERE name = 'till_sale_facts';"
                                   "UPDATE kept_objects SET form = 'another build' WHERE name = '' AND type = 'build';"));
  shop.reopen();
  EXPECT_EQ(texts(shop.conn(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'kept\\_put\\_away\\_%' "
                               "ESCAPE '\\' AND name LIKE '%till_sale_facts'"),
            (std::vector<std::string>{"kept_put_away_1_till_sale_facts"}));
  auto sold = upsert_row(shop.conn(), "cloud_transactions", Json::parse(kLaterSale));
  ASSERT_TRUE(sold.has_value()) << sold.error().text;
  shop.builds_done();
  shop.put_away_done();
  EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'kept\\_put\\_away\\_%' ESCAPE '\\'"), 0);
  EXPECT_TRUE(shop.every_build_whole());
  EXPECT_EQ(kept_contents(shop.conn()), wanted);
}

// The short search's form on `c`, and that search put in the form of a build before the texts'
// view, which named the entries as its texts.
std::vector<std::string> short_search_form(Connection& c) {
  return texts(c, "SELECT sql FROM sqlite_master WHERE name = 'product_short_search'");
}
constexpr std::string_view kShortSearchOverTheEntries =
    "DROP TABLE product_short_search;"
    "CREATE VIRTUAL TABLE product_short_search USING fts5(name, sku, barcode, content = 'product_search_entries', "
    "content_rowid = 'key', tokenize = 'product_grams', detail = none, columnsize = 0);";

// A search over another table's texts, in another build's form, is put away with that table: the
// search goes first whatever their names' order, since a search whose texts' table was renamed
// aside cannot be read, and one left so keeps its other form for good. Here the short search
// names the entries as its texts (as a build before the texts' view did).
TEST(KeptObjects, ASearchOverATablePutAwayWithItGoesAndIsMadeAgainInThisForm) {
  PutAwayFewestRowsForTests fewest(1);
  ShopStore shop;
  put_rows(shop.conn(), kShopRows);
  shop.builds_done();
  const auto this_form = short_search_form(shop.conn());
  ASSERT_EQ(this_form.size(), 1u);
  UNWRAP(shop.conn().execute_batch(std::string(kShortSearchOverTheEntries) +
      "UPDATE kept_objects SET form = 'later' WHERE name = 'product_search_entries';"
      "UPDATE kept_objects SET form = 'another build' WHERE name = '' AND type = 'build';"));
  shop.reopen();
  EXPECT_EQ(short_search_form(shop.conn()), this_form);
  shop.builds_done();
  shop.put_away_done();
  EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'kept\\_put\\_away\\_%' ESCAPE '\\'"), 0);
  EXPECT_TRUE(shop.every_build_whole());
  // Two characters: the short search's own answer.
  EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM product_short_search WHERE product_short_search MATCH '\"Te\"'"), 1);
}

// A store where that search did keep its other form (opened by a build before the fix above, which
// recorded it as this build's): the next open makes it again in this form, and it answers.
TEST(KeptObjects, AShortSearchLeftInAnotherFormIsMadeAgainAtTheNextOpen) {
  ShopStore shop;
  put_rows(shop.conn(), kShopRows);
  shop.builds_done();
  const auto this_form = short_search_form(shop.conn());
  ASSERT_EQ(this_form.size(), 1u);
  UNWRAP(shop.conn().execute_batch(std::string(kShortSearchOverTheEntries)));
  shop.reopen();
  EXPECT_EQ(short_search_form(shop.conn()), this_form);
  shop.builds_done();
  EXPECT_TRUE(shop.every_build_whole());
  EXPECT_EQ(count_of(shop.conn(), "SELECT count(*) FROM product_short_search WHERE product_short_search MATCH '\"Te\"'"), 1);
  UNWRAP(shop.conn().execute_batch("INSERT INTO product_short_search(product_short_search) VALUES ('integrity-check');"));
}

// What the stores this build opens record, one line an entry, "name what": each kept object's
// form ("name type form"), each version value a new store holds in meta ("version:key value")
// and the older versions brought to it in place, in forms.txt; each background build's name and walked table in their order ("build:NN name
// source pass") and how many come first, in builds.txt.
std::filesystem::path recorded_kept_file(std::string_view name) {
  return std::filesystem::path(RADIDEV_SOURCE_ROOT) / "tests" / "fixtures" / "kept" / name;
}

// `ours` against the file's lines, written first when RADIDEV_WRITE_KEPT_FORMS is set.
void expect_as_recorded(std::string_view file, const std::map<std::string, std::string>& ours) {
  const auto path = recorded_kept_file(file);
  if (std::getenv("RADIDEV_WRITE_KEPT_FORMS") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    for (const auto& [name, form] : ours) out << name << ' ' << form << '\n';
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::map<std::string, std::string> recorded;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(' ');
    ASSERT_NE(at, std::string::npos) << line;
    recorded[line.substr(0, at)] = line.substr(at + 1);
  }
  std::vector<std::string> changed;
  for (const auto& [name, form] : ours) {
    const auto it = recorded.find(name);
    if (it == recorded.end()) {
      changed.push_back("new: " + name);
    } else if (it->second != form) {
      changed.push_back(fmt::format("another form: {} ({}, recorded {})", name, form, it->second));
    }
  }
  for (const auto& [name, form] : recorded) {
    if (!ours.contains(name)) changed.push_back("gone: " + name);
  }
  EXPECT_TRUE(changed.empty()) << fmt::format("{}", fmt::join(changed, "\n"));
}

// A kept object's form is what every shop's store holds of it: one that changes is put away at the
// next open of each store and its figure made again in the background (minutes at a million
// sales). So a change of form is made on purpose, the file written again with it (run this test
// with RADIDEV_WRITE_KEPT_FORMS=1) and the commit saying which figures every store makes again;
// a change that was not meant shows here. The version values are held apart as well: a figure's
// objects are made again when one moves; and so are the older versions some parts bring to this
// form in place ("in-place:key versions"): one dropped has its stores' figure made again whole.
TEST(KeptObjects, EveryKeptObjectKeepsTheFormTheStoresRecord) {
  const auto* forms = UNWRAP(kept_object_forms());
  std::map<std::string, std::string> ours;
  for (const auto& [name, o] : forms->objects) ours[name] = o.type + " " + o.form;
  ShopStore shop;
  auto st = UNWRAP(shop.conn().prepare(fmt::format("SELECT key, value FROM meta WHERE {}", kKeptMetaKeys)));
  while (UNWRAP(st.step())) ours["version:" + std::string(st.bytes(0))] = st.bytes(1);
  for (const KeptOlderForms& figure :
       {sale_fact_products_older_forms(), sale_fact_figures_older_forms(), sale_product_months_older_forms(),
        sales_list_older_forms(), movement_search_older_forms(), channel_product_months_older_forms()}) {
    ours["in-place:" + std::string(figure.key)] =
        figure.older.empty() ? std::string("none") : fmt::format("{}", fmt::join(figure.older, " "));
  }
  expect_as_recorded("forms.txt", ours);
}

// A store's marks of its builds name them: a build renamed reads as one never started, so whole
// (its figure read as made, wrongly); one moved in the order makes another's wait, or come before
// the figures it is made from.
TEST(KeptObjects, EveryBuildKeepsTheNameAndPlaceTheStoresRecord) {
  std::map<std::string, std::string> ours;
  const auto& builds = kept_builds();
  for (std::size_t i = 0; i < builds.size(); ++i) {
    ours[fmt::format("build:{:02}", i)] =
        fmt::format("{} {} {}", builds[i].name, builds[i].source, static_cast<int>(builds[i].pass));
  }
  ours["builds:made-first"] = std::to_string(kept_builds_made_first());
  expect_as_recorded("builds.txt", ours);
}

// A sale leaves the insert triggers of its documents' tables for after its commit only while every
// one of them is of the plain shape it copies (kept_later.hpp): one of another shape keeps all of
// that table's in the sale's transaction, unseen but for a slower commit. So does an update
// trigger named to wait that reads the row before the write.
TEST(KeptObjects, TheTriggersASaleLeavesForLaterAreOfTheShapeItCopies) {
  // Every trigger of a new store, the kept figures' and the store's own alike: a sale meets them all.
  ShopStore shop;
  // Compared whole with its own form by another part, so left in the sale on purpose.
  constexpr std::string_view kInTheSale[] = {"transaction_search_insert"};
  std::map<std::string, int> inserts;
  auto st = UNWRAP(shop.conn().prepare("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"));
  while (UNWRAP(st.step())) {
    const std::string name(st.bytes(0)), table(st.bytes(1)), sql(st.bytes(2));
    if (std::ranges::find(kKeptLaterTables, table) == std::end(kKeptLaterTables) ||
        std::ranges::find(kInTheSale, name) != std::end(kInTheSale)) {
      continue;
    }
    // Its event: the words before ON.
    std::string head = sql.substr(0, sql.find(" ON "));
    std::ranges::transform(head, head.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (head.find(" INSERT") == std::string::npos) continue;
    SCOPED_TRACE(name);
    ++inserts[table];
    const auto parsed = parse_insert_trigger(sql);
    ASSERT_TRUE(parsed.has_value()) << sql;
    EXPECT_EQ(parsed->name, name);
    EXPECT_EQ(parsed->table, table);
  }
  // Each of the tables has its figures' insert triggers to leave.
  for (const std::string_view table : kKeptLaterTables) EXPECT_GT(inserts[std::string(table)], 0) << table;
  const auto* forms = UNWRAP(kept_object_forms());
  for (const auto& [table, trigger] : kKeptLaterUpdates) {
    SCOPED_TRACE(trigger);
    const auto it = forms->objects.find(trigger);
    ASSERT_NE(it, forms->objects.end());
    const auto parsed = parse_update_trigger(it->second.sql);
    ASSERT_TRUE(parsed.has_value()) << it->second.sql;
    EXPECT_EQ(parsed->table, table);
    EXPECT_TRUE(update_body_kept_later(parsed->body)) << parsed->body;
  }
}

}  // namespace
}  // namespace pos::test
