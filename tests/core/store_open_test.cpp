#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/stock/count_settles.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

std::int64_t count_objects(Connection& c, const char* type) {
  return *c.query_int("SELECT count(*) FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
                      {std::string(type)});
}

// The kept objects the stores record, by type (tests/fixtures/kept/forms.txt, "name type form"): a
// figure added or gone writes the file again by its documented command, and the counts below
// follow it.
std::map<std::string, std::set<std::string>> recorded_kept_objects() {
  std::ifstream in(std::filesystem::path(RADIDEV_SOURCE_ROOT) / "tests" / "fixtures" / "kept" / "forms.txt");
  EXPECT_TRUE(in);
  std::map<std::string, std::set<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(' ');
    if (at == std::string::npos || line.starts_with("version:") || line.starts_with("in-place:")) continue;
    out[line.substr(at + 1, line.find(' ', at + 1) - at - 1)].insert(line.substr(0, at));
  }
  return out;
}

// The objects of `type` of the store's own: not a kept object the stores record, nor a table a
// recorded search keeps its index in ("{search}_data", ...).
std::vector<std::string> own_objects(Connection& c, const char* type, const std::set<std::string>& kept) {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& name : kept) names.push_back(name);
  return *c.query_texts(
      "SELECT name FROM sqlite_master m WHERE type = ?1 AND name NOT LIKE 'sqlite_%' AND name NOT IN (SELECT value "
      "FROM json_each(?2)) AND NOT EXISTS (SELECT 1 FROM json_each(?2) k JOIN sqlite_master v ON v.name = k.value AND "
      "v.sql LIKE 'CREATE VIRTUAL TABLE%' WHERE m.name GLOB k.value || '_*') ORDER BY name",
      {std::string(type), names.dump()});
}

// The store's own tables by name: the registry's mirror tables and the fixed ones.
std::set<std::string> own_tables_by_hand() {
  std::set<std::string> out = {"meta",        "outbox",       "outbox_conditions", "jobs",       "print_jobs",
                               "held_sales",  "till_movements", "drawer_events",   "kept_builds", "kept_objects",
                               "kept_later",  "cloud_unconfirmed_writes", "stock_count_rechecks", "po_receipt_rechecks"};
  for (const auto& t : mirror_tables()) out.insert(std::string(t.name));
  return out;
}

std::string pragma_text(Connection& c, const char* sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(*st->step());
  if (st->is_null(0)) return "";
  auto t = st->text(0);
  return t ? *t : std::to_string(*st->int64(0));
}

// Whether SQLite's program for `sql` builds a temporary b-tree (a CHECK with an `IN (...)` list of
// three values does, for every row written).
bool opens_ephemeral(Connection& c, const std::string& sql) {
  auto st = c.prepare("EXPLAIN " + sql);
  EXPECT_TRUE(st.has_value()) << sql;
  if (!st) return false;
  while (auto row = st->step()) {
    if (!*row) break;
    if (st->text(1).value_or("") == "OpenEphemeral") return true;
  }
  return false;
}

const char* const kQueueWritesChecked[] = {
    "INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 'UPDATE', 'r')",
    "UPDATE outbox SET status = 'failed' WHERE id = 1",
    "INSERT INTO jobs (created_at, kind, payload) VALUES ('t', 'k', '{}')",
    "UPDATE jobs SET status = 'done' WHERE id = 1",
};

// The queues' checks, on whichever store `c` holds: what they let through and what they refuse.
void expect_queue_checks(Connection& c) {
  const struct {
    const char* sql;
    bool ok;
  } cases[] = {
      {"INSERT INTO outbox (created_at, group_id, table_name, op, row_id, status) VALUES ('t', 'g', 'x', 'DELETE', "
       "'r', 'done')",
       true},
      {"INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 'MOVE', 'r')", false},
      {"INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 'insert', 'r')",
       false},
      {"INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 1, 'r')", false},
      {"INSERT INTO outbox (created_at, group_id, table_name, op, row_id, status) VALUES ('t', 'g', 'x', 'INSERT', "
       "'r', 'queued')",
       false},
      {"UPDATE outbox SET status = 'failed'", true},
      {"UPDATE outbox SET status = 'sent'", false},
      {"UPDATE outbox SET op = 'UPSERT'", false},
      {"INSERT INTO jobs (created_at, kind, payload, status) VALUES ('t', 'k', '{}', 'pending')", true},
      {"INSERT INTO jobs (created_at, kind, payload, status) VALUES ('t', 'k', '{}', 'running')", false},
      {"UPDATE jobs SET status = 'Done'", false},
      {"UPDATE jobs SET status = 'done'", true},
  };
  for (const auto& k : cases) {
    auto r = c.execute(k.sql);
    EXPECT_EQ(r.has_value(), k.ok) << k.sql;
    if (!k.ok && !r) {
      EXPECT_NE(r.error().text.find("CHECK constraint failed"), std::string::npos) << r.error().text;
    }
  }
  for (const char* sql : kQueueWritesChecked) EXPECT_FALSE(opens_ephemeral(c, sql)) << sql;
}

TEST_F(StoreTest, NewFileHasEveryTableIndexAndPragma) {
  EXPECT_TRUE(std::filesystem::exists(dir_ / "pos.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "pos.sqlite-wal"));
  auto& c = conn();
  // Every kept object the stores record is in a new store, and nothing kept beside them.
  const auto recorded = recorded_kept_objects();
  for (const char* type : {"table", "index", "trigger", "view"}) {
    SCOPED_TRACE(type);
    std::vector<std::string> missing;
    for (const auto& name : recorded.at(type)) {
      if (*c.query_int("SELECT count(*) FROM sqlite_master WHERE type = ?1 AND name = ?2", {std::string(type), name}) != 1) {
        missing.push_back(name);
      }
    }
    EXPECT_TRUE(missing.empty()) << fmt::format("{}", fmt::join(missing, ", "));
  }
  // The store's own tables: the registry's mirror tables, and beside them the fixed ones (meta, the
  // outbox and the queued changes' conditions, jobs, print jobs, held sales, till movements, drawer
  // events), the kept builds' marks and the record of the kept objects, the documents a sale left its
  // kept work of for later, the cloud writes whose outcome is not known yet, and the movements the
  // stock counts' settle and the purchase orders whose receipts are looked at again.
  {
    const auto own = own_objects(c, "table", recorded.at("table"));
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()), own_tables_by_hand());
  }
  // 3 fixed-table indexes in the first batch and jobs' and the two session ones; 55 business
  // indexes, one per listed JSON key and one per list of keys.
  std::int64_t json_keys = 0;
  std::int64_t key_lists = 0;
  for (const auto& t : mirror_tables()) {
    json_keys += static_cast<std::int64_t>(t.json_keys.size());
    key_lists += static_cast<std::int64_t>(t.key_lists.size());
  }
  EXPECT_EQ(json_keys, 74);
  EXPECT_EQ(key_lists, 8);
  // Beside them the mirror tables' own by name: the products, the suppliers and the customers by
  // name ignoring case, the products with a slug by it, a customer's invoices and a supplier's bills
  // with their amounts owed, the journal lines by entry and the entries not posted, an instalment
  // plan's rows in its six child tables by the plan, the lists' indexes of several keys. Five keys begin a list of keys and have no
  // index of their own (a movement's product, a document's status, a batch's product, a web-shop
  // order's time, a delivery's time). The kept figures' indexes are the recorded ones, above.
  EXPECT_EQ(own_objects(c, "index", recorded.at("index")).size(), 5 + 55 + 74 - 5 + 8 + 20);
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_stock_adjustments_x0', "
                         "'cloud_invoices_x0', 'cloud_product_inventory_x0', 'cloud_product_inventory_x1', "
                         "'cloud_delivery_orders_x1')"),
            0);
  // The outbox by row: only the entries not yet pushed, which every lookup by row asks for.
  for (const char* sql :
       {"SELECT count(*) FROM outbox WHERE table_name = 'x' AND row_id = 'r' AND status IN ('pending', 'failed')",
        "SELECT DISTINCT row_id FROM outbox WHERE table_name = 'x' AND status IN ('pending', 'failed')"}) {
    auto plan = c.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(*plan->step());
    EXPECT_NE(plan->text(3).value_or("").find("INDEX outbox_row"), std::string::npos) << sql << ": " << *plan->text(3);
  }
  // A sale's returns, looked up at every sale's commit, return and void: a till with a year of
  // sales must not read them all. Their kept keys are searched, and the sales past the keys' mark
  // by their rowids (none once whole), never every sale of the business.
  {
    auto plan = c.prepare(fmt::format(
        "EXPLAIN QUERY PLAN SELECT id FROM cloud_transactions WHERE rowid IN ({}) AND business_id = 'b' AND "
        "json_extract(data, '$.invoice_id') = 's'",
        sale_return_docs_sql("'b'", "'s'")));
    ASSERT_TRUE(plan.has_value());
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_NE(steps.find("SEARCH k USING PRIMARY KEY (business_id=? AND sale=?)"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH d USING INDEX cloud_transactions_business (business_id=? AND rowid>?)"),
              std::string::npos)
        << steps;
    EXPECT_EQ(steps.find("SCAN "), std::string::npos) << steps;
  }
  // A sale's stock movements, by its id or its number, for the sale's context: one lookup each in
  // the kept keys of what the movements name, the movements past the keys' reach by their rowids
  // (none once whole), never every movement of the business. The reach is read off its own table
  // of one row at most.
  {
    auto plan = c.prepare(fmt::format(
        "EXPLAIN QUERY PLAN SELECT id FROM cloud_stock_adjustments WHERE rowid IN (SELECT rowid FROM "
        "cloud_stock_adjustments WHERE rowid IN ({}) AND +business_id = 'b' AND json_extract(data, '$.reference_id') "
        "IN ('s', 'o') UNION SELECT rowid FROM cloud_stock_adjustments WHERE rowid IN ({}) AND +business_id = 'b' AND "
        "'n' <> '' AND json_extract(data, '$.reference') = 'n')",
        movement_reference_docs_sql("'s', 'o'"), movement_reference_docs_sql("'n'")));
    ASSERT_TRUE(plan.has_value());
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_NE(steps.find("SEARCH k USING PRIMARY KEY (key=?)"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH d USING INTEGER PRIMARY KEY (rowid>?)"), std::string::npos) << steps;
    const std::string reach = "SCAN movement_reference_keys_reach";
    for (auto at = steps.find(reach); at != std::string::npos; at = steps.find(reach)) steps.erase(at, reach.size());
    EXPECT_EQ(steps.find("SCAN "), std::string::npos) << steps;
    EXPECT_EQ(steps.find("(business_id=?)"), std::string::npos) << steps;
  }
  // After a pull, each arrived movement looks for a count of its product by this till before it,
  // and the latest count of its product by each till that counted: seeks in the counts' kept keys
  // by product and time.
  for (const auto& [sql, search] :
       {std::pair{fmt::format("SELECT 1 FROM cloud_stock_adjustments a WHERE a.rowid = 9 AND EXISTS ({})",
                              own_count_before_sql(true)),
                  std::string("SEARCH k USING COVERING INDEX stock_count_keys_by_product (shop=? AND till=? AND "
                              "product=?)")},
        std::pair{latest_count_sql(true),
                  std::string("SEARCH k USING COVERING INDEX stock_count_keys_by_product (shop=? AND till=? AND "
                              "product=? AND created>?)")}}) {
    auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.has_value()) << plan.error().text;
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_NE(steps.find(search), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
  }
  // A customer's amount owed reads its invoices' figures from their index, and a supplier's its
  // bills': the expressions the lists write are the ones the indexes hold.
  for (const auto& [sql, index] :
       {std::pair{"SELECT " + list_outstanding_expr() + " FROM cloud_customers WHERE business_id = 'b'",
                  std::string("INDEX cloud_invoices_by_customer (<expr>=? AND business_id=? AND <expr>=?)")},
        std::pair{"SELECT sum(" + list_balance_expr() +
                      ") FROM cloud_supplier_bills WHERE business_id = 'b' AND json_extract(data, '$.supplier_id') = 's'",
                  std::string("INDEX cloud_supplier_bills_by_supplier (<expr>=? AND business_id=?)")}}) {
    auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.has_value());
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_NE(steps.find(index), std::string::npos) << steps;
  }
  // The sales waiting for a payment's confirmation come from their own few kept keys, a session's
  // sales from the session's keys, and a day's outside any session from the sales list's rows by
  // time: each a seek, each sale then read by its rowid, never a walk of every sale.
  for (const auto& [sql, search] :
       {std::pair{fmt::format("SELECT data FROM cloud_transactions WHERE rowid IN ({}) AND +business_id = 'b' AND "
                              "instr(json_extract(data, '$.payments'), '\"verification\":\"pending\"') > 0 ORDER BY "
                              "json_extract(data, '$.created_at') DESC, rowid DESC LIMIT 5000",
                              marked_sale_docs_sql("'b'", true)),
                  std::string("SEARCH k USING PRIMARY KEY (business_id=?)")},
        std::pair{fmt::format("SELECT count(*) FROM cloud_transactions WHERE rowid IN ({}) AND +business_id = 'b' AND "
                              "json_extract(data, '$.created_at') >= 'a'",
                              marked_sale_docs_sql("'b'", false, "'a'")),
                  std::string("SEARCH k USING PRIMARY KEY (business_id=?)")},
        std::pair{fmt::format("SELECT data FROM cloud_transactions WHERE rowid IN ({}) AND +business_id = 'b' AND "
                              "json_extract(data, '$.register_session_id') = 's'",
                              session_sale_docs_sql("'b'", "'s'")),
                  std::string("SEARCH k USING PRIMARY KEY (no=?)")},
        std::pair{fmt::format("SELECT count(*) FROM cloud_transactions WHERE rowid IN ({}) AND +business_id = 'b' AND "
                              "json_extract(data, '$.register_session_id') IS NULL",
                              day_sale_docs_sql("'b'", "'a'", "'b'")),
                  std::string("SEARCH r USING COVERING INDEX sale_list_rows_dates (shop=? AND created>? AND created<?)")}}) {
    auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.has_value()) << plan.error().text;
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_NE(steps.find(search), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH cloud_transactions USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH d USING INTEGER PRIMARY KEY (rowid>?)"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
  }
  // A customer's web-shop orders, counted before the customer is deleted and read for their
  // history: by the customer's own index, not a walk of the orders' list index.
  {
    auto plan = c.prepare(
        "EXPLAIN QUERY PLAN SELECT count(*) FROM cloud_webshop_orders WHERE business_id = 'b' AND json_extract(data, "
        "'$.customer_id') = 'c'");
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(*plan->step());
    EXPECT_NE(plan->text(3).value_or("").find("INDEX cloud_webshop_orders_x3 (business_id=? AND <expr>=?)"),
              std::string::npos)
        << *plan->text(3);
  }
  // The orders list's every order newest first and by customer walks an index in that order (no
  // sort of the orders up to a deep page); the other readers of the orders newest first cannot
  // take it, and keep the list index's order for orders of the same time.
  for (const auto& [sql, index] :
       {std::pair{std::string("SELECT data FROM cloud_webshop_orders INDEXED BY cloud_webshop_orders_by_date WHERE "
                              "business_id = 'b' AND id IS NOT NULL ORDER BY json_extract(data, '$.created_at') DESC, "
                              "id LIMIT 50 OFFSET 10000"),
                  std::string("INDEX cloud_webshop_orders_by_date (business_id=?); ")},
        std::pair{std::string("SELECT data FROM cloud_webshop_orders INDEXED BY cloud_webshop_orders_by_customer WHERE "
                              "business_id = 'b' AND id IS NOT NULL ORDER BY coalesce(json_extract(data, "
                              "'$.customer_name'), 'zzzz') COLLATE NOCASE ASC, id LIMIT 50 OFFSET 10000"),
                  std::string("INDEX cloud_webshop_orders_by_customer (business_id=?); ")},
        std::pair{std::string("SELECT data FROM cloud_webshop_orders WHERE business_id = 'b' ORDER BY "
                              "json_extract(data, '$.created_at') DESC LIMIT 500"),
                  std::string("INDEX cloud_webshop_orders_l0 (business_id=?); ")}}) {
    auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.has_value());
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_EQ(steps, "SEARCH cloud_webshop_orders USING " + index) << sql;
  }
  // The customers' summary index is taken only by a read that names its condition: another read of
  // a business's customers (here one that it would hold whole) keeps the index it walks, and its order.
  {
    auto plan = c.prepare(
        "EXPLAIN QUERY PLAN SELECT json_extract(data, '$.type'), json_extract(data, '$.created_at') FROM "
        "cloud_customers WHERE business_id = 'b'");
    ASSERT_TRUE(plan.has_value());
    std::string steps;
    while (*plan->step()) steps += plan->text(3).value_or("") + "; ";
    EXPECT_EQ(steps.find("cloud_customers_summary"), std::string::npos) << steps;
  }
  // What those indexes served, the lists serve.
  for (const char* sql :
       {"SELECT id FROM cloud_stock_adjustments WHERE business_id = 'b' AND json_extract(data, '$.product_id') = 'p'",
        "SELECT id FROM cloud_invoices WHERE business_id = 'b' AND json_extract(data, '$.status') = 'paid'",
        "SELECT id FROM cloud_product_inventory WHERE business_id = 'b' AND json_extract(data, '$.product_id') = 'p'"}) {
    auto plan = c.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(*plan->step());
    EXPECT_NE(plan->text(3).value_or("").find("USING INDEX"), std::string::npos) << sql << ": " << *plan->text(3);
  }
  // Every trigger and view is a kept figure's, recorded above: none of the store's own.
  EXPECT_TRUE(own_objects(c, "trigger", recorded.at("trigger")).empty());
  EXPECT_EQ(count_objects(c, "trigger"), static_cast<std::int64_t>(recorded.at("trigger").size()));
  EXPECT_TRUE(own_objects(c, "view", recorded.at("view")).empty());
  EXPECT_EQ(count_objects(c, "view"), static_cast<std::int64_t>(recorded.at("view").size()));
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'cloud_invoices_l1' AND "
                         "sql LIKE '%(business_id, json_extract(data, ''$.status''), json_extract(data, "
                         "''$.created_at''), json_extract(data, ''$.type'')%'"),
            1);
  for (const char* fixed : {"meta", "outbox", "jobs", "held_sales", "print_jobs", "till_movements", "drawer_events"}) {
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1", {std::string(fixed)}),
              1)
        << fixed;
  }
  EXPECT_EQ(pragma_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(c, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(pragma_text(c, "PRAGMA foreign_keys"), "1");
  {
    // The open drops older kept forms without writing over their pages; the documents' deletes
    // afterwards keep SQLite's own setting.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    Connection fresh(plain);
    EXPECT_EQ(pragma_text(c, "PRAGMA secure_delete"), pragma_text(fresh, "PRAGMA secure_delete"));
  }
  EXPECT_EQ(pragma_text(c, "SELECT sql FROM sqlite_master WHERE name = 'cloud_products_x3'"),
            "CREATE INDEX \"cloud_products_x3\" ON \"cloud_products\"(business_id, json_extract(data, '$.category_id'))");
  EXPECT_EQ(pragma_text(c, "SELECT sql FROM sqlite_master WHERE name = 'cloud_journal_lines_x1'"),
            "CREATE INDEX \"cloud_journal_lines_x1\" ON \"cloud_journal_lines\"(business_id, json_extract(data, "
            "'$.account_id'))");
}

// The fast secure delete is the connection's only for the work: whatever it was before comes back,
// "fast" among them (it reads back as 2, and 2 set back would mean plain "on"), and so when the
// work fails.
TEST(FastSecureDelete, TheConnectionsSettingComesBackAfterTheWork) {
  struct Case {
    const char* before;
    std::string reads_back;
    bool work_fails;
  };
  for (const Case& k : {Case{"OFF", "0", false}, Case{"ON", "1", false}, Case{"FAST", "2", false},
                        Case{"FAST", "2", true}, Case{"ON", "1", true}}) {
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    Connection c(plain);
    ASSERT_TRUE(c.execute_batch(std::string("PRAGMA secure_delete = ") + k.before + ";"));
    std::string during;
    auto out = with_fast_secure_delete(c, [&]() -> StoreResult<std::int64_t> {
      during = pragma_text(c, "PRAGMA secure_delete");
      if (k.work_fails) return std::unexpected(StoreError{StoreError::Kind::Message, "refused"});
      return 7;
    });
    EXPECT_EQ(during, "2") << k.before;
    EXPECT_EQ(pragma_text(c, "PRAGMA secure_delete"), k.reads_back) << k.before << " fails " << k.work_fails;
    ASSERT_EQ(out.has_value(), !k.work_fails) << k.before;
    if (out) {
      EXPECT_EQ(*out, 7);
    }
  }
}

TEST_F(StoreTest, ReopeningKeepsRowsAndRestoresWhatWasDropped) {
  auto& c = conn();
  ASSERT_TRUE(upsert_row(c, "cloud_taxes", Json{{"id", "t1"}, {"rate", 8}}).value());
  // A store from before the list indexes: the products' index of the name alone, the sales' raw
  // figure keys and the figures index the kept facts replace, the movements' and batches' key
  // indexes that lists now serve, an index of a key the registry no longer has, none of the rest.
  ASSERT_TRUE(c.execute_batch("DROP TABLE cloud_registers; DROP INDEX cloud_products_x1; CREATE INDEX "
                              "cloud_transactions_figures ON cloud_transactions(business_id, json_extract(data, "
                              "'$.payment_method')); DROP INDEX cloud_suppliers_by_name; DROP INDEX "
                              "cloud_products_name_codes; CREATE INDEX cloud_products_by_name ON "
                              "cloud_products(business_id, json_extract(data, '$.name') COLLATE NOCASE); CREATE INDEX "
                              "cloud_transactions_l0 ON cloud_transactions(business_id, json_extract(data, "
                              "'$.payment_method'), json_extract(data, '$.status')); CREATE INDEX "
                              "cloud_stock_adjustments_x0 ON cloud_stock_adjustments(business_id, json_extract(data, "
                              "'$.product_id')); CREATE INDEX cloud_product_inventory_x1 ON "
                              "cloud_product_inventory(business_id, json_extract(data, '$.status')); CREATE INDEX "
                              "cloud_product_inventory_x0 ON cloud_product_inventory(business_id, json_extract(data, "
                              "'$.product_id')); CREATE INDEX cloud_product_inventory_x10 ON "
                              "cloud_product_inventory(business_id); CREATE INDEX cloud_product_inventory_extra ON "
                              "cloud_product_inventory(updated_at); DROP INDEX outbox_row; CREATE INDEX outbox_row ON "
                              "outbox(table_name, row_id, status); DROP INDEX cloud_webshop_orders_l0; CREATE INDEX "
                              "cloud_webshop_orders_l0 ON cloud_webshop_orders(business_id, json_extract(data, "
                              "'$.created_at'), json_extract(data, '$.status'));")
                  .has_value());
  unlock();
  store_.reset();

  auto again = open_store(dir_.path());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  auto g = lock_db(**again);
  {
    const auto recorded = recorded_kept_objects();
    const auto own = own_objects(*g, "table", recorded.at("table"));
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()), own_tables_by_hand());
    for (const auto& name : recorded.at("table")) {
      EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {name}), 1) << name;
    }
  }
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_products_x1'"), 1);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_suppliers_by_name', "
                          "'cloud_products_name_codes')"),
            2);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_products_by_name', "
                          "'cloud_transactions_figures', "
                          "'cloud_transactions_l0', 'cloud_stock_adjustments_x0', 'cloud_product_inventory_x0', "
                          "'cloud_product_inventory_x1', 'cloud_product_inventory_x10')"),
            0);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_product_inventory_l0'"), 1);
  EXPECT_EQ(pragma_text(*g, "SELECT sql FROM sqlite_master WHERE name = 'outbox_row'"),
            "CREATE INDEX outbox_row ON outbox(table_name, row_id, status) WHERE status IN ('pending', 'failed')");
  // A list's index made while the list held fewer keys is made again with the registry's keys.
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_webshop_orders_l0' AND sql LIKE "
                          "'%$.status''), json_extract(data, ''$.payment_status''), %$.delivery_method''))'"),
            1);
  // An index named otherwise is not the registry's to drop.
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_product_inventory_extra'"), 1);
  // The movements by time are the key's own index.
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_stock_adjustments_x1' AND sql LIKE "
                          "'%(business_id, json_extract(data, ''$.created_at''))'"),
            1);
  auto row = get_row(*g, "cloud_taxes", "t1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)["rate"], 8);
}

// A store of a release that had the sales' returns' index: the keys that replace it are read off
// it at the open, whole at once, so no commit meanwhile tests every sale's facts on its document.
TEST_F(StoreTest, AStoreWithTheReturnsIndexHasItsReturnsKeysWholeAtOpen) {
  auto& c = conn();
  const auto sale = [&](const char* id, const char* business, Json invoice) {
    Json doc{{"id", id}, {"business_id", business}, {"transaction_type", invoice.is_null() ? "sale" : "return"},
             {"status", "completed"}, {"created_at", "2026-05-01T10:00:00Z"}, {"total", 10}};
    if (!invoice.is_null()) doc["invoice_id"] = std::move(invoice);
    ASSERT_TRUE(upsert_row(c, "cloud_transactions", doc).has_value());
  };
  sale("s1", "b1", nullptr);
  sale("r1", "b1", "s1");
  sale("r2", "b1", 42);
  sale("r3", "b2", "s1");
  sale("s2", "b2", nullptr);
  ASSERT_TRUE(c.execute_batch("DROP TRIGGER sale_return_keys_insert; DROP TRIGGER sale_return_keys_delete; "
                              "DROP TRIGGER sale_return_keys_update; DROP TABLE sale_return_keys; "
                              "DELETE FROM kept_builds WHERE name = 'sale return keys'; CREATE INDEX "
                              "cloud_transactions_x4 ON cloud_transactions(business_id, json_extract(data, '$.invoice_id'));")
                  .has_value());
  unlock();
  reopen();
  auto& again = conn();
  EXPECT_TRUE(UNWRAP(kept_build_state(again, kSaleReturnKeysBuild)).whole);
  EXPECT_EQ(*again.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_transactions_x4'"), 0);
  EXPECT_EQ(UNWRAP(again.query_texts("SELECT k.business_id || ' ' || quote(k.sale) || ' ' || t.id FROM sale_return_keys k "
                                     "JOIN cloud_transactions t ON t.rowid = k.doc ORDER BY 1")),
            (std::vector<std::string>{"b1 's1' r1", "b1 42 r2", "b2 's1' r3"}));
}

// A store of a release that had the sales' session and payment-mark indexes keeps them while the
// keys that replace them are made in runs (the documents past the mark are read meanwhile), and
// the run that makes the keys whole drops them. The keys then hold exactly the sales that name a
// session or a mark, as the documents do.
TEST_F(StoreTest, AStoreWithTheSalesSessionAndMarkIndexesKeepsThemUntilTheKeysAreWhole) {
  auto& c = conn();
  const auto sale = [&](const char* id, const char* business, Json session, Json payments) {
    Json doc{{"id", id}, {"business_id", business}, {"transaction_type", "sale"}, {"status", "completed"},
             {"created_at", "2026-05-01T10:00:00Z"}, {"total", 10}, {"register_session_id", std::move(session)}};
    if (!payments.is_null()) doc["payments"] = std::move(payments);
    ASSERT_TRUE(upsert_row(c, "cloud_transactions", doc).has_value());
  };
  const Json pending = Json::array({{{"method", "bank_transfer"}, {"amount", 10}, {"verification", "pending"}}});
  const Json verified = Json::array({{{"method", "bank_transfer"}, {"amount", 10}, {"verification", "verified"}}});
  const Json cash = Json::array({{{"method", "cash"}, {"amount", 10}}});
  sale("t1", "b1", "s1", pending);
  sale("t2", "b1", nullptr, verified);
  sale("t3", "b1", "", cash);
  sale("t4", "b2", 7, nullptr);
  sale("t5", "b1", nullptr, cash);
  constexpr std::string_view kIndexes =
      "CREATE INDEX cloud_transactions_verifying ON cloud_transactions(business_id, json_extract(data, "
      "'$.created_at')) WHERE instr(json_extract(data, '$.payments'), '\"verification\":\"pending\"') > 0;"
      "CREATE INDEX cloud_transactions_marked ON cloud_transactions(business_id, json_extract(data, '$.created_at')) "
      "WHERE instr(json_extract(data, '$.payments'), '\"verification\"') > 0;"
      "CREATE INDEX cloud_transactions_session ON cloud_transactions(business_id, json_extract(data, "
      "'$.register_session_id'), json_extract(data, '$.transaction_type'), json_extract(data, '$.created_at'));";
  ASSERT_TRUE(c.execute_batch("DROP TABLE sale_session_keys; DROP TABLE sale_mark_keys; DELETE FROM kept_builds WHERE "
                              "name = 'sale till keys';" + std::string(kIndexes))
                  .has_value());
  unlock();
  reopen();
  const auto indexes = [&] {
    return *conn().query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_transactions_verifying', "
                             "'cloud_transactions_marked', 'cloud_transactions_session')");
  };
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTillKeysBuild)).whole);
  EXPECT_EQ(indexes(), 3);
  EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s1")), 1) << "the documents past the mark";
  unlock();
  // Two runs: the first leaves the indexes, the last drops them.
  const std::size_t through_keys =
      std::ranges::find(kept_builds(), kSaleTillKeysBuild, &KeptBuild::name) - kept_builds().begin() + 1;
  for (const auto& [rows, whole] : {std::pair{std::int64_t{2}, false}, std::pair{std::int64_t{100}, true}}) {
    auto step = advance_kept_builds(*store_, rows, through_keys);
    ASSERT_TRUE(step.has_value()) << step.error().text;
    EXPECT_EQ(step->name, kSaleTillKeysBuild);
    EXPECT_EQ(step->whole, whole);
    EXPECT_EQ(indexes(), whole ? 0 : 3) << step->mark;
    EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s1")), 1) << step->mark;
    unlock();
  }
  auto& again = conn();
  EXPECT_EQ(UNWRAP(again.query_texts("SELECT s.business_id || ' ' || quote(s.session) || ' ' || t.id || ' ' || k.sale "
                                     "FROM sale_session_keys k JOIN sale_sessions s ON s.no = k.no JOIN "
                                     "cloud_transactions t ON t.rowid = k.doc ORDER BY 1")),
            (std::vector<std::string>{"b1 '' t3 1", "b1 's1' t1 1", "b2 7 t4 1"}));
  EXPECT_EQ(UNWRAP(again.query_texts("SELECT k.business_id || ' ' || t.id || ' ' || k.pending FROM sale_mark_keys k "
                                     "JOIN cloud_transactions t ON t.rowid = k.doc ORDER BY 1")),
            (std::vector<std::string>{"b1 t1 1", "b1 t2 0"}));
  EXPECT_EQ(UNWRAP(session_sale_count(again, "b2", "7")), 0) << "a session stored as a number is not its digits";
}

// Each movement's keys, named by the member whose value each is the key of.
constexpr const char* kReferenceKeysNamed =
    "SELECT t.id || ' ' || CASE k.key WHEN pos_reference_key(json_extract(t.data, '$.reference_id')) THEN "
    "'reference_id' WHEN pos_reference_key(json_extract(t.data, '$.reference')) THEN 'reference' ELSE quote(k.key) END "
    "FROM movement_reference_keys k JOIN cloud_stock_adjustments t ON t.rowid = k.doc ORDER BY 1";

// A store of the form before the sessions were numbered, whose session keys held each sale's
// business and session id: its keys and their triggers are made again in the new form, filled in
// the background, the documents past the mark answering meanwhile, and a sale written meanwhile is
// kept by the new triggers.
TEST_F(StoreTest, SessionKeysOfTheFormBeforeTheNumberedSessionsAreMadeAgainInTheBackground) {
  // The connection of the store as it is at each call: the store is opened again below, and a
  // connection taken before that belongs to the store that was closed.
  const auto sale = [&](const char* id, const char* type, Json session) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_transactions",
                           Json{{"id", id}, {"business_id", "b1"}, {"transaction_type", type},
                                {"created_at", "2026-05-01T10:00:00Z"}, {"register_session_id", std::move(session)}})
                    .has_value());
  };
  sale("t1", "sale", "s1");
  sale("t2", "return", "s1");
  sale("t3", "sale", "s2");
  sale("t4", "sale", "s1");
  // The form before: the keys by business and session, their triggers of that form, the build whole.
  ASSERT_TRUE(
      conn().execute_batch(
           "DROP TABLE sale_sessions; DROP TABLE sale_session_keys; DROP TRIGGER sale_session_keys_insert;"
           "CREATE TABLE sale_session_keys (business_id TEXT NOT NULL, session NOT NULL, doc INTEGER NOT NULL, kind, "
           "PRIMARY KEY (business_id, session, doc)) WITHOUT ROWID;"
           "INSERT INTO sale_session_keys SELECT business_id, json_extract(data, '$.register_session_id'), rowid, "
           "json_extract(data, '$.transaction_type') FROM cloud_transactions;"
           "CREATE TRIGGER sale_session_keys_insert AFTER INSERT ON cloud_transactions WHEN new.business_id IS NOT NULL "
           "AND json_extract(new.data, '$.register_session_id') IS NOT NULL BEGIN INSERT OR REPLACE INTO "
           "sale_session_keys (business_id, session, doc, kind) VALUES (new.business_id, json_extract(new.data, "
           "'$.register_session_id'), new.rowid, json_extract(new.data, '$.transaction_type')); END;"
           "UPDATE kept_builds SET mark = (SELECT max(rowid) FROM cloud_transactions), whole = 1 WHERE name = "
           "'sale till keys';")
          .has_value());
  unlock();
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTillKeysBuild)).whole);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM pragma_table_info('sale_session_keys') WHERE name = 'no'"), 1);
  EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s1")), 2) << "the documents past the mark";
  // Meanwhile a sale, one written again as a pull writes it, one moved to another session.
  sale("t5", "sale", "s1");
  sale("t1", "sale", "s1");
  sale("t2", "sale", "s2");
  unlock();
  const std::size_t through_keys =
      std::ranges::find(kept_builds(), kSaleTillKeysBuild, &KeptBuild::name) - kept_builds().begin() + 1;
  for (int run = 0;; ++run) {
    ASSERT_LT(run, 10);
    auto step = advance_kept_builds(*store_, 2, through_keys);
    ASSERT_TRUE(step.has_value()) << step.error().text;
    ASSERT_EQ(step->name, kSaleTillKeysBuild);
    EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s1")), 3) << step->mark;
    EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s2")), 2) << step->mark;
    unlock();
    if (step->whole) break;
  }
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT s.session || ' ' || t.id || ' ' || k.sale FROM sale_session_keys k "
                                      "JOIN sale_sessions s ON s.no = k.no JOIN cloud_transactions t ON "
                                      "t.rowid = k.doc ORDER BY 1")),
            (std::vector<std::string>{"s1 t1 1", "s1 t4 1", "s1 t5 1", "s2 t2 1", "s2 t3 1"}));
  // Once whole, a sale written again as it was, and one made a return in its numbered session.
  sale("t4", "sale", "s1");
  sale("t5", "return", "s1");
  EXPECT_EQ(UNWRAP(session_sale_count(conn(), "b1", "s1")), 2);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sale_session_keys"), 5);
}

// A store of the release that had the movements' indexes of what they name and their list index
// by time: the keys that replace the two are read off them at the open, whole at once, and the
// indexes dropped; the list index stays as the index by time, which is not made over it.
TEST_F(StoreTest, AStoreWithTheMovementsReferenceIndexesHasItsKeysWholeAtOpen) {
  auto& c = conn();
  const auto movement = [&](const char* id, const char* business, Json sale, Json number) {
    Json doc{{"id", id}, {"business_id", business}, {"product_id", "p1"}, {"created_at", "2026-05-01T10:00:00Z"}};
    if (!sale.is_null()) doc["reference_id"] = std::move(sale);
    if (!number.is_null()) doc["reference"] = std::move(number);
    ASSERT_TRUE(upsert_row(c, "cloud_stock_adjustments", doc).has_value());
  };
  movement("m1", "b1", "s1", "P-1");
  movement("m2", "b1", 42, nullptr);
  movement("m3", "b2", "s1", "s1");
  movement("m4", "b1", nullptr, nullptr);
  movement("m5", "b1", "0f8e2a64-1b3c-4d5e-8f70-123456789abc", nullptr);
  ASSERT_TRUE(c.execute_batch(
                   "DROP TRIGGER movement_reference_keys_insert; DROP TRIGGER movement_reference_keys_delete; "
                   "DROP TRIGGER movement_reference_keys_update; DROP TABLE movement_reference_keys; "
                   "DELETE FROM kept_builds WHERE name = 'movement reference keys'; DROP INDEX cloud_stock_adjustments_x1;"
                   "CREATE INDEX cloud_stock_adjustments_x2 ON cloud_stock_adjustments(business_id, json_extract(data, "
                   "'$.reference_id'));"
                   "CREATE INDEX cloud_stock_adjustments_x3 ON cloud_stock_adjustments(business_id, json_extract(data, "
                   "'$.reference'));"
                   "CREATE INDEX cloud_stock_adjustments_l1 ON cloud_stock_adjustments(business_id, json_extract(data, "
                   "'$.created_at'), json_extract(data, '$.adjustment_type'));")
                  .has_value());
  unlock();
  reopen();
  auto& again = conn();
  EXPECT_TRUE(UNWRAP(kept_build_state(again, "movement reference keys")).whole);
  EXPECT_EQ(UNWRAP(again.query_texts("SELECT name FROM sqlite_master WHERE name GLOB 'cloud_stock_adjustments_[xl]*' "
                                     "ORDER BY name")),
            (std::vector<std::string>{"cloud_stock_adjustments_l0", "cloud_stock_adjustments_l1"}));
  EXPECT_EQ(std::ranges::count(UNWRAP(document_indexes_left(again)), std::string("cloud_stock_adjustments_x1")), 0);
  EXPECT_EQ(UNWRAP(again.query_texts(kReferenceKeysNamed)),
            (std::vector<std::string>{"m1 reference", "m1 reference_id", "m2 reference_id", "m3 reference_id",
                                      "m5 reference_id"}));
}

// The key of a value keeps its type: a text is not the number of its digits, while numbers SQLite
// holds equal (an integer and a real, zero of either sign) are one key.
TEST_F(StoreTest, MovementReferenceKeysAreOneForValuesSQLiteHoldsEqual) {
  auto& c = conn();
  const auto same = [&](const char* a, const char* b) {
    return UNWRAP(c.query_int(fmt::format("SELECT pos_reference_key({}) IS pos_reference_key({})", a, b))) == 1;
  };
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"'s1'", "'s1'", true},
      {"'s1'", "'s2'", false},
      {"'0f8e2a64-1b3c-4d5e-8f70-123456789abc'", "'0f8e2a64-1b3c-4d5e-8f70-123456789abd'", false},
      {"'42'", "42", false},
      {"42", "42.0", true},
      {"0.0", "-0.0", true},
      {"'P-1'", "'p-1'", false},
      {"''", "NULL", false},
      {"x'7331'", "'s1'", false},
  };
  for (const auto& t : cases) EXPECT_EQ(same(t.a, t.b), t.same) << t.a << " and " << t.b;
  EXPECT_EQ(UNWRAP(c.query_texts("SELECT typeof(pos_reference_key(NULL)) || ' ' || typeof(pos_reference_key('s1'))")),
            std::vector<std::string>{"null integer"});
}

// A store of the form before, its movements' keys held as their texts: the open makes them again
// in the background as their hashes, and the readers find the movements meanwhile and after.
TEST_F(StoreTest, MovementKeysKeptAsTextAreMadeAgainHashed) {
  auto& c = conn();
  const std::string sale = "0f8e2a64-1b3c-4d5e-8f70-123456789abc";
  for (const auto& [id, reference] : {std::pair{"m1", Json(sale)}, std::pair{"m2", Json("P-7")}, std::pair{"m3", Json(42)}}) {
    Json doc{{"id", id}, {"business_id", "b1"}, {"product_id", "p1"}, {"created_at", "2026-05-01T10:00:00Z"},
             {"reference_id", reference}, {"reference", "P-7"}};
    ASSERT_TRUE(upsert_row(c, "cloud_stock_adjustments", doc).has_value());
  }
  // The form before: the same table and triggers, each key its document's value.
  const auto text_form = [](std::string sql) {
    for (std::size_t at; (at = sql.find("pos_reference_key(")) != std::string::npos;) {
      sql.erase(at, std::string_view("pos_reference_key(").size());
      int depth = 0;
      std::size_t end = at;
      for (; end < sql.size(); ++end) {
        if (sql[end] == '(') ++depth;
        if (sql[end] == ')' && depth-- == 0) break;
      }
      sql.erase(end, 1);
    }
    return sql;
  };
  auto triggers = UNWRAP(c.query_texts("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name GLOB "
                                       "'movement_reference_keys_*' ORDER BY name"));
  ASSERT_EQ(triggers.size(), 3U);
  std::string before = "DROP TRIGGER movement_reference_keys_insert; DROP TRIGGER movement_reference_keys_delete; "
                       "DROP TRIGGER movement_reference_keys_update; DELETE FROM movement_reference_keys;"
                       "INSERT INTO movement_reference_keys (key, doc) SELECT json_extract(data, '$.reference_id'), "
                       "rowid FROM cloud_stock_adjustments UNION SELECT json_extract(data, '$.reference'), rowid FROM "
                       "cloud_stock_adjustments;";
  for (const auto& t : triggers) before += text_form(t) + ";";
  ASSERT_TRUE(c.execute_batch(before).has_value());
  ASSERT_EQ(UNWRAP(c.query_int("SELECT count(*) FROM movement_reference_keys WHERE key = ?1", {sale})), 1);
  unlock();
  reopen();
  auto& again = conn();
  EXPECT_FALSE(UNWRAP(kept_build_state(again, "movement reference keys")).whole);
  // Meanwhile every movement past the build's mark is a candidate.
  const auto found = [&](Connection& on, const std::string& value) {
    return UNWRAP(on.query_texts(fmt::format("SELECT id FROM cloud_stock_adjustments WHERE rowid IN ({}) AND "
                                             "json_extract(data, '$.reference_id') = ?1 ORDER BY id",
                                             movement_reference_docs_sql("?1")),
                                 {value}));
  };
  EXPECT_EQ(found(again, sale), std::vector<std::string>{"m1"});
  advance_kept_builds_by(0, 0);
  auto& built = conn();
  EXPECT_TRUE(UNWRAP(kept_build_state(built, "movement reference keys")).whole);
  EXPECT_EQ(UNWRAP(built.query_texts(kReferenceKeysNamed)),
            (std::vector<std::string>{"m1 reference", "m1 reference_id", "m2 reference_id", "m3 reference",
                                      "m3 reference_id"}));
  EXPECT_EQ(found(built, sale), std::vector<std::string>{"m1"});
  EXPECT_EQ(found(built, "P-7"), std::vector<std::string>{"m2"});
  // A movement written from now on is kept in the packed form by the triggers made again.
  ASSERT_TRUE(upsert_row(built, "cloud_stock_adjustments",
                         Json{{"id", "m4"}, {"business_id", "b1"}, {"product_id", "p1"}, {"reference_id", sale}})
                  .has_value());
  EXPECT_EQ(found(built, sale), (std::vector<std::string>{"m1", "m4"}));
  EXPECT_EQ(UNWRAP(built.query_int("SELECT count(*) FROM movement_reference_keys WHERE typeof(key) <> 'integer'")), 0);
}

TEST_F(StoreTest, ConstraintsOfTheQueues) {
  auto& c = conn();
  auto bad_op = c.execute(
      "INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 'MOVE', 'r')");
  ASSERT_FALSE(bad_op.has_value());
  EXPECT_EQ(bad_op.error().kind, StoreError::Kind::Sqlite);
  EXPECT_NE(bad_op.error().text.find("CHECK constraint failed"), std::string::npos) << bad_op.error().text;
  EXPECT_FALSE(c.execute("INSERT INTO outbox (created_at, group_id, table_name, op, row_id, status) "
                         "VALUES ('t', 'g', 'x', 'INSERT', 'r', 'queued')")
                   .has_value());

  ASSERT_TRUE(c.execute("INSERT INTO jobs (created_at, kind, payload) VALUES ('t', 'k', '{}')").has_value());
  EXPECT_EQ(pragma_text(c, "SELECT depends_on FROM jobs"), "[]");
  const char* with_key = "INSERT INTO jobs (created_at, kind, payload, dedupe) VALUES ('t', 'k', '{}', ?1)";
  EXPECT_TRUE(c.execute(with_key, {std::string("d")}).has_value());
  EXPECT_FALSE(c.execute(with_key, {std::string("d")}).has_value());
  EXPECT_TRUE(c.execute(with_key, {SqlValue{}}).has_value());
  EXPECT_TRUE(c.execute(with_key, {SqlValue{}}).has_value());
  expect_queue_checks(c);
}

// The queues as a store made before their checks were comparisons has them: the CREATE text of
// that time (the outbox of the oldest stores, before its retry columns), its indexes, and a
// trigger of the kind a later change might add, which the rebuild has to keep.
constexpr const char* kQueuesWithListChecks = R"(
DROP TABLE outbox;
DROP TABLE jobs;
CREATE TABLE outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  group_id TEXT NOT NULL,
  user_id TEXT,
  business_id TEXT,
  table_name TEXT NOT NULL,
  op TEXT NOT NULL CHECK (op IN ('INSERT','UPDATE','DELETE')),
  row_id TEXT NOT NULL,
  data TEXT,
  changed TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','failed','done')),
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  pushed_at TEXT,
  label TEXT
);
CREATE INDEX outbox_status ON outbox(status, id);
CREATE INDEX outbox_row ON outbox(table_name, row_id, status);
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  business_id TEXT,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  depends_on TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','failed','done')),
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  done_at TEXT,
  label TEXT,
  dedupe TEXT UNIQUE
);
CREATE INDEX jobs_status ON jobs(status, id);
INSERT INTO meta(key, value) VALUES ('entries written', 0);
CREATE TRIGGER outbox_counted AFTER INSERT ON outbox BEGIN
  UPDATE meta SET value = value + 1 WHERE key = 'entries written';
END;
INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, label)
  VALUES ('2026-01-02T10:00:00Z', 'g1', 'u1', 'b1', 'cloud_transactions', 'INSERT', 's1', '{"id":"s1","total":12.5}',
          NULL, 'Sale S-1');
INSERT INTO outbox (created_at, group_id, business_id, table_name, op, row_id, data, changed, status, attempts,
                    error)
  VALUES ('2026-01-02T10:00:01Z', 'g1', 'b1', 'cloud_products', 'UPDATE', 'p1', '{"id":"p1"}', '["stock"]',
          'failed', 3, 'timed out');
INSERT INTO outbox (created_at, group_id, table_name, op, row_id, status, pushed_at)
  VALUES ('2026-01-02T10:00:02Z', 'g2', 'cloud_customers', 'DELETE', 'c1', 'done', '2026-01-02T10:05:00Z');
DELETE FROM outbox WHERE id = 3;
INSERT INTO jobs (created_at, business_id, kind, payload, depends_on, dedupe)
  VALUES ('2026-01-02T10:00:00Z', 'b1', 'document_code', '{"sale":"s1"}', '["g1"]', 'code:s1');
INSERT INTO jobs (created_at, kind, payload, status, attempts, error, done_at, label)
  VALUES ('2026-01-02T10:00:03Z', 'upload', '{}', 'done', 1, NULL, '2026-01-02T10:01:00Z', 'Photo');
INSERT INTO jobs (created_at, kind, payload) VALUES ('2026-01-02T10:00:04Z', 'upload', '{}');
DELETE FROM jobs WHERE id = 3;
)";

// Every row of both queues, in one text.
constexpr const char* kQueueRows =
    "SELECT (SELECT json_group_array(json_array(id, created_at, group_id, user_id, business_id, table_name, op, "
    "row_id, data, changed, status, attempts, error, pushed_at, label)) FROM (SELECT * FROM outbox ORDER BY id)) || "
    "(SELECT json_group_array(json_array(id, created_at, business_id, kind, payload, depends_on, status, attempts, "
    "error, done_at, label, dedupe)) FROM (SELECT * FROM jobs ORDER BY id))";

// Where each queue table and its schema entries sit, to tell a rebuilt table from one left alone.
constexpr const char* kQueueSchema =
    "SELECT json_group_array(json_array(type, name, rootpage, sql)) FROM (SELECT * FROM sqlite_master WHERE "
    "tbl_name IN ('outbox', 'jobs') ORDER BY name)";

TEST_F(StoreTest, QueuesWithListChecksAreRebuiltOnceKeepingRowsAndIds) {
  auto& c = conn();
  ASSERT_TRUE(c.execute_batch(kQueuesWithListChecks).has_value());
  // The old form is what it was: a temporary b-tree for every entry.
  ASSERT_TRUE(opens_ephemeral(c, kQueueWritesChecked[0]));
  ASSERT_TRUE(opens_ephemeral(c, kQueueWritesChecked[2]));
  const std::string rows = pragma_text(c, kQueueRows);
  ASSERT_NE(rows.find("timed out"), std::string::npos) << rows;
  unlock();
  store_.reset();

  auto opened = open_store(dir_.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  std::string schema;
  {
    auto g = lock_db(**opened);
    EXPECT_EQ(pragma_text(*g, kQueueRows), rows);
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM outbox WHERE retries = 0 AND retry_since IS NULL"), 2);
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('outbox', 'jobs') "
                            "AND sql LIKE '% IN (%'"),
              0);
    // The old store's index of every entry by row now holds the unpushed ones.
    EXPECT_EQ(pragma_text(*g, "SELECT sql FROM sqlite_master WHERE name = 'outbox_row'"),
              "CREATE INDEX outbox_row ON outbox(table_name, row_id, status) WHERE status IN ('pending', 'failed')");
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE '%rebuilt%'"), 0);
    EXPECT_EQ(g->query_texts("SELECT name FROM sqlite_master WHERE tbl_name IN ('outbox', 'jobs') AND type <> "
                             "'table' ORDER BY name")
                  .value(),
              (std::vector<std::string>{"jobs_counts_delete", "jobs_counts_insert", "jobs_counts_status",
                                        "jobs_status", "outbox_counted", "outbox_counts_delete",
                                        "outbox_counts_insert", "outbox_counts_status", "outbox_row",
                                        "outbox_status", "sqlite_autoindex_jobs_1"}));
    schema = pragma_text(*g, kQueueSchema);
    // The rebuilt queues are counted as they hold (the counts made again in the background, the
    // entries not yet counted read meanwhile): one entry waiting and one failed, one job waiting.
    const auto counted = [&] {
      const auto jobs = job_counts(*g).value();
      const auto outbox = outbox_counts(*g).value();
      return fmt::format("jobs failed {}, jobs pending {}, outbox failed {}, outbox pending {}", jobs.second,
                         jobs.first, outbox.second, outbox.first);
    };
    EXPECT_EQ(counted(), "jobs failed 0, jobs pending 1, outbox failed 1, outbox pending 1");

    // The next ids follow the deleted rows' ids, not the highest kept; the trigger still runs and the
    // unique key still holds.
    ASSERT_TRUE(g->execute(kQueueWritesChecked[0]).has_value());
    EXPECT_EQ(g->last_insert_rowid(), 4);
    ASSERT_TRUE(g->execute(kQueueWritesChecked[2]).has_value());
    EXPECT_EQ(g->last_insert_rowid(), 4);
    EXPECT_EQ(pragma_text(*g, "SELECT value FROM meta WHERE key = 'entries written'"), "4");
    EXPECT_EQ(counted(), "jobs failed 0, jobs pending 2, outbox failed 1, outbox pending 2");
    EXPECT_FALSE(g->execute("INSERT INTO jobs (created_at, kind, payload, dedupe) VALUES ('t', 'k', '{}', 'code:s1')")
                     .has_value());
    expect_queue_checks(*g);
    EXPECT_EQ(pragma_text(*g, "PRAGMA integrity_check"), "ok");
  }
  opened->reset();

  // Opened again, the tables are left where they are.
  auto again = open_store(dir_.path());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  auto g = lock_db(**again);
  EXPECT_EQ(pragma_text(*g, kQueueSchema), schema);
}

// `execute` binds its texts without copying them: each comes back byte for byte, an embedded NUL
// included, and SQLite's own functions read them whole.
TEST_F(StoreTest, ExecutedTextsKeepEveryByte) {
  auto& c = conn();
  const std::string texts[] = {"", "plain", std::string("a\0b", 3), std::string("\0", 1), "caf\xc3\xa9",
                               R"({"a":"x\u0000y","b":[1,2]})"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string key = "bound " + std::to_string(i);
    ASSERT_TRUE(c.execute("INSERT INTO meta (key, value) VALUES (?1, ?2)", {key, texts[i]}).has_value());
    auto st = c.prepare("SELECT value, length(CAST(value AS BLOB)) FROM meta WHERE key = ?1");
    ASSERT_TRUE(st && st->bind_all({key}) && *st->step());
    EXPECT_EQ(st->text(0).value(), texts[i]) << i;
    EXPECT_EQ(st->int64(1).value(), static_cast<std::int64_t>(texts[i].size())) << i;
  }
  ASSERT_TRUE(c.execute("INSERT INTO meta (key, value) VALUES (?1, json_extract(?2, '$.b[1]') || length(?3))",
                        {std::string("json"), texts[5], texts[1]})
                  .has_value());
  EXPECT_EQ(pragma_text(c, "SELECT value FROM meta WHERE key = 'json'"), "25");
}

TEST_F(StoreTest, LockStillWorksAfterAHolderFailedAndTransactionsRollBack) {
  unlock();
  try {
    auto g = lock_db(*store_);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "gone"}}).has_value());
    throw std::runtime_error("a task failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  auto g = lock_db(*store_);
  EXPECT_FALSE(g->in_transaction());
  auto row = get_row(*g, "cloud_taxes", "gone");
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
}

TEST(StoreOpen, RefusesAFileInPlaceOfTheFolderAndANonDatabase) {
  TempDir tmp;
  const auto file = tmp / "not-a-folder";
  std::ofstream(file) << "x";
  auto r = open_store(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Other);
  EXPECT_TRUE(r.error().text.starts_with("creating " + file.string() + ": ")) << r.error().text;

  const std::string junk(4096, 'j');
  std::ofstream(tmp / "pos.sqlite", std::ios::binary) << junk;
  auto bad = open_store(tmp.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(bad.error().text, "file is not a database");
  std::ifstream in(tmp / "pos.sqlite", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, junk);
}

TEST(StoreOpen, CreatesMissingParentFolders) {
  TempDir tmp;
  auto r = open_store(tmp / "a/b/c");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(std::filesystem::exists(tmp / "a/b/c/pos.sqlite"));
}

TEST(StoreDataDir, EnvironmentDecides) {
  struct Case {
    const char* pos_data;
    const char* xdg;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/srv/till", "/x", "/h", "/srv/till"},                      // explicit folder, nothing appended
      {"", "/x", "/h", ""},                                         // empty means the current folder
      {nullptr, "/x/data", "/h", "/x/data/com.radidev.pos"},       // the user's data folder
      {nullptr, nullptr, "/home/ann", "/home/ann/.local/share/com.radidev.pos"},
      {nullptr, "", "/home/ann", "/home/ann/.local/share/com.radidev.pos"},
      {nullptr, nullptr, nullptr, "./com.radidev.pos"},              // last resort: the current folder
      {"\xff\xfe", nullptr, "/h", "/h/.local/share/com.radidev.pos"},  // not Unicode counts as unset
  };
  for (const auto& c : cases) {
    ScopedEnv a("RADIDEV_POS_DATA", c.pos_data);
    ScopedEnv b("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(data_dir().string(), c.want);
  }
}

}  // namespace
}  // namespace pos::test
