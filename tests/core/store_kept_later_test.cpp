// A sale's kept work left for later: its triggers stand aside in the sale's transaction, their
// copies do the same work straight after, in the same order; reads never see the documents without
// their figures; what a close leaves is done at the next open; triggers made or dropped later are
// followed. And every kept table made again in the background holds what the triggers keep.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/store/backups.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

TEST(KeptLaterText, InsertAndUpdateTriggersAreReadInTheirParts) {
  struct Case {
    bool update;
    const char* sql;
    std::optional<TriggerText> parts;
  };
  const std::vector<Case> cases = {
      {false, "CREATE TRIGGER a AFTER INSERT ON t BEGIN SELECT 1; END",
       TriggerText{"a", "t", "", "BEGIN SELECT 1; END", "INSERT"}},
      // A condition holding a CASE, a subquery, a string with BEGIN in it and a comment.
      {false,
       "CREATE TRIGGER \"b \"\"c\" after insert on \"t\" WHEN CASE WHEN new.x = 'BEGIN' THEN 1 ELSE (SELECT 1 FROM u "
       "WHERE y = ')') END /* BEGIN */ BEGIN INSERT INTO k VALUES (1); END",
       TriggerText{"b \"c", "t",
                         "CASE WHEN new.x = 'BEGIN' THEN 1 ELSE (SELECT 1 FROM u WHERE y = ')') END /* BEGIN */",
                         "BEGIN INSERT INTO k VALUES (1); END", "INSERT"}},
      {false, "CREATE TRIGGER d AFTER INSERT ON t FOR EACH ROW WHEN new.a BEGIN SELECT 2; END",
       TriggerText{"d", "t", "new.a", "BEGIN SELECT 2; END", "INSERT"}},
      {false, "CREATE TRIGGER e AFTER UPDATE OF a ON t BEGIN SELECT 1; END", std::nullopt},
      {false, "CREATE TRIGGER f BEFORE INSERT ON t BEGIN SELECT 1; END", std::nullopt},
      {false, "CREATE TRIGGER g INSTEAD OF INSERT ON v BEGIN SELECT 1; END", std::nullopt},
      {false, "CREATE TRIGGER h AFTER INSERT ON main.t BEGIN SELECT 1; END", std::nullopt},
      {false, "CREATE TRIGGER i AFTER INSERT ON t WHEN BEGIN SELECT 1; END", std::nullopt},
      // Update triggers: the OF list kept as written, the condition reading the row before.
      {true,
       "CREATE TRIGGER j AFTER UPDATE OF local_stock, \"on\" ON \"t\" WHEN old.local_stock IS NOT new.local_stock "
       "BEGIN UPDATE k SET a = new.a WHERE doc = new.rowid; END",
       TriggerText{"j", "t", "old.local_stock IS NOT new.local_stock",
                         "BEGIN UPDATE k SET a = new.a WHERE doc = new.rowid; END", "UPDATE OF local_stock, \"on\""}},
      {true, "CREATE TRIGGER l AFTER UPDATE ON t BEGIN SELECT 1; END",
       TriggerText{"l", "t", "", "BEGIN SELECT 1; END", "UPDATE"}},
      {true, "CREATE TRIGGER m AFTER UPDATE OF ON t BEGIN SELECT 1; END", std::nullopt},
      {true, "CREATE TRIGGER n AFTER INSERT ON t BEGIN SELECT 1; END", std::nullopt},
      {true, "CREATE TRIGGER o BEFORE UPDATE OF a ON t BEGIN SELECT 1; END", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto got = c.update ? parse_update_trigger(c.sql) : parse_insert_trigger(c.sql);
    ASSERT_EQ(got.has_value(), c.parts.has_value());
    if (!got) continue;
    EXPECT_EQ(got->name, c.parts->name);
    EXPECT_EQ(got->table, c.parts->table);
    EXPECT_EQ(got->when, c.parts->when);
    EXPECT_EQ(got->body, c.parts->body);
    EXPECT_EQ(got->event, c.parts->event);
  }
  // An update trigger's body waits only when done once with the row as it ends up leaves what
  // each firing left: one UPDATE of the new row's values.
  const std::vector<std::pair<const char*, bool>> bodies = {
      {"BEGIN UPDATE k SET a = new.a, b = 'old.b' WHERE doc = new.rowid; END", true},
      {"BEGIN UPDATE k SET a = new.a WHERE doc = old.rowid; END", false},
      {"BEGIN UPDATE k SET a = OLD.a WHERE doc = new.rowid; END", false},
      {"BEGIN UPDATE k SET a = new.a WHERE doc = new.rowid; DELETE FROM j; END", false},
      {"BEGIN INSERT INTO k VALUES (new.a); END", false},
      {"BEGIN UPDATE k SET a = new.a WHERE doc = new.rowid END", false},
  };
  for (const auto& [body, later] : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(update_body_kept_later(body), later);
  }
}

// Two businesses' documents as pulls and the till write them: sales, a return of each kind of
// sale, stock movements naming the sales, a batch of a purchase order.
std::vector<std::pair<const char*, Json>> later_batch(int n) {
  const auto sale = [](const std::string& id, const std::string& number, const std::string& at, double total,
                       const char* method, Json extra = {}) {
    Json s = {{"id", id}, {"business_id", "b1"}, {"transaction_number", number}, {"transaction_type", "sale"},
              {"status", "completed"}, {"customer_id", nullptr}, {"customer_name", "Walk-in"},
              {"items", Json::array({{{"productId", "tea"}, {"name", "Tea"}, {"quantity", 2}, {"price", total / 2},
                                      {"unit_price", total / 2}, {"total", total}, {"lineTotal", total},
                                      {"tax_rate", 0}, {"tax_amount", 0}, {"base_quantity", 2}}})},
              {"total", total}, {"amount_paid", total}, {"balance_due", 0}, {"currency", "MVR"},
              {"exchange_rate", 1}, {"base_currency_total", total}, {"created_at", at},
              {"register_session_id", "rs1"},
              {"payments", Json::array({{{"method", method}, {"amount", total}}})}, {"payment_status", "paid"}};
    if (extra.is_object()) s.update(extra);
    return s;
  };
  const auto movement = [](const std::string& id, const std::string& number, const std::string& at) {
    return Json{{"id", id}, {"business_id", "b1"}, {"product_id", "tea"}, {"adjustment_type", "sale"},
                {"quantity_change", -2}, {"reference", number}, {"reason", "Retail POS sale: " + number},
                {"reference_type", "sale"}, {"created_at", at}};
  };
  const std::string k = std::to_string(n);
  // Just past midnight UTC, the business's next local day.
  const std::string at = "2026-12-3" + k + "T19:30:00.000000+00:00";
  std::vector<std::pair<const char*, Json>> out = {
      {"cloud_transactions", sale("s" + k, "P-" + k, at, 20, "cash")},
      {"cloud_stock_adjustments", movement("m" + k, "P-" + k, at)},
      {"cloud_transactions", sale("c" + k, "P-C" + k, at, 35.5, "card", {{"customer_id", "c1"}, {"customer_name", "Aishath"}})},
      // The first sale's return in the same write: its key is kept before its facts look for it.
      {"cloud_transactions", sale("r" + k, "R-" + k, at, -10, "cash",
                                  {{"transaction_type", "return"}, {"invoice_id", "s" + k}})},
      {"cloud_stock_adjustments", movement("m" + k + "b", "R-" + k, at)},
      {"cloud_product_inventory", {{"id", "inv" + k}, {"business_id", "b1"}, {"product_id", "tea"},
                                   {"purchase_order_id", "po1"}, {"quantity", 5}}},
  };
  // A return the write brings before the sale it names (as a pull may): the sale's facts look for it.
  out.push_back({"cloud_transactions", sale("rz" + k, "R-Z" + k, at, -3, "cash",
                                            {{"transaction_type", "return"}, {"invoice_id", "sz" + k}})});
  out.push_back({"cloud_transactions", sale("sz" + k, "P-Z" + k, at, 6, "cash")});
  if (n == 1) {
    // A sale of the other business, with the same number.
    out.push_back({"cloud_transactions", sale("o1", "P-1", at, 7, "cash", {{"business_id", "b2"}})});
  } else {
    // A return of the first write's sale, written a write later.
    out.push_back({"cloud_transactions", sale("r1b", "R-1b", at, -5, "cash",
                                              {{"transaction_type", "return"}, {"invoice_id", "s1"}})});
  }
  return out;
}

// An id as the fixture names it, or in the canonical 36-character form the cloud gives (the kept
// tables hold those packed), the same for the same name.
std::string later_id(const std::string& id, bool canonical) {
  if (!canonical) return id;
  std::uint64_t h = 1469598103934665603ULL;
  for (const char ch : id) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
  return fmt::format("5a1e0003-0000-4000-8000-{:012x}", h & 0xffffffffffffULL);
}

// `row` with every id it names (its own, its business's, a product's, a sale's, a customer's, an
// order's) as `later_id` gives it, in the items too.
Json later_ids(Json row, bool canonical) {
  if (!canonical) return row;
  static constexpr std::array<std::string_view, 7> kIds = {"id", "business_id", "product_id", "productId",
                                                           "invoice_id", "customer_id", "purchase_order_id"};
  for (auto& [key, value] : row.items()) {
    if (value.is_string() && std::ranges::find(kIds, key) != kIds.end()) {
      value = later_id(value.get<std::string>(), true);
    }
  }
  if (row.contains("items")) {
    for (auto& item : row["items"]) item = later_ids(item, true);
  }
  return row;
}

void later_seed(Connection& c, bool canonical = false) {
  for (const auto& [table, row] :
       std::vector<std::pair<const char*, Json>>{
           {"businesses", {{"id", "b1"}, {"business_id", "b1"}, {"name", "Shop"}, {"currency", "MVR"},
                           {"timezone", "Indian/Maldives"}}},
           {"businesses", {{"id", "b2"}, {"business_id", "b2"}, {"name", "Other"}, {"currency", "USD"}}},
           {"cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 10}, {"track_stock", true},
                               {"cost", 4}, {"low_stock_threshold", 6}}},
           {"cloud_products", {{"id", "cake"}, {"business_id", "b1"}, {"name", "Cake"}, {"stock", 3}, {"track_stock", true},
                               {"cost", 2}}},
           {"cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aishath"}}},
       }) {
    auto r = upsert_row(c, table, later_ids(row, canonical));
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
}

std::unique_ptr<Store> later_seeded_store(const TempDir& dir, bool canonical = false) {
  auto store = UNWRAP(open_store(dir.path()));
  auto guard = lock_db(*store);
  later_seed(*guard, canonical);
  return store;
}

// Every kept table's rows, each as its values quoted, in order.
std::map<std::string, std::vector<std::string>> later_kept_rows(Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  const auto tables = UNWRAP(c.query_texts(
      "SELECT k.name FROM kept_objects k JOIN sqlite_master m ON m.name = k.name AND m.type = 'table' WHERE k.type = "
      "'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' UNION SELECT 'po_receipt_rechecks' ORDER BY 1"));
  for (const auto& table : tables) {
    const auto columns = UNWRAP(c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table}));
    std::string row = "''";
    for (const auto& column : columns) row += " || '|' || quote(" + quoted_identifier(column) + ")";
    out[table] = UNWRAP(c.query_texts("SELECT " + row + " FROM " + quoted_identifier(table) + " ORDER BY 1"));
  }
  return out;
}

std::int64_t later_count(Connection& c, const std::string& sql) { return UNWRAP(c.query_int(sql)); }

// The stock figures a batch's sales leave, as the till writes them (the stock column): the tea
// twice in one write, across its low-stock line and out of stock in the second; the cake once,
// then to the figure it already has (no change, nothing to note).
std::vector<std::pair<const char*, double>> later_stock(int n) {
  if (n == 1) return {{"tea", 8}, {"cake", 2}, {"tea", 5}};
  return {{"tea", 1}, {"cake", 2}, {"tea", -1}};
}

const std::string kLaterStockFigures = [] {
  const KeptListTable& t = *kept_list_table("cloud_products");
  return fmt::format(
      "SELECT coalesce(group_concat(pos_id_value(id) || ':' || quote(k_stock) || ':' || {} || {} || {} || ':' || "
      "k_value, ' '), '') FROM (SELECT * FROM product_list_rows ORDER BY id)",
      kept_column_read(t, "k_stock_in"), kept_column_read(t, "k_stock_low"), kept_column_read(t, "k_stock_out"));
}();

// Writes each batch from `first` to `last` in one transaction, its kept work left for later or not.
void later_write_batches(Store& store, bool later, int last, int first = 1, bool canonical = false) {
  for (int n = first; n <= last; ++n) {
    auto guard = lock_db(store);
    std::optional<KeptWorkLater> leave;
    if (later) leave.emplace(store, *guard);
    const auto rows = later_batch(n);
    const std::int64_t facts_before = later_count(*guard, "SELECT count(*) FROM till_sale_facts");
    const auto stock_before = UNWRAP(guard->query_texts(kLaterStockFigures));
    UNWRAP(in_tx_on(*guard, [&](Tx& tx) -> StoreResult<void> {
      for (const auto& [table, row] : rows) {
        if (auto r = upsert_row(tx, table, later_ids(row, canonical)); !r) return std::unexpected(r.error());
      }
      for (const auto& [id, stock] : later_stock(n)) {
        if (auto r = merge_row_local(tx, "cloud_products", later_id(id, canonical), {{"stock", stock}}); !r) return r;
      }
      // As every writer of movements ends.
      return fold_movement_search(tx);
    }));
    if (later) {
      ASSERT_TRUE(leave->leaves_it());
      // Left: every document named and each stock write that moved a figure, none of the facts
      // made yet, the list rows' stock figures as they were.
      EXPECT_EQ(UNWRAP(kept_work_left(*guard)), static_cast<std::int64_t>(rows.size()) + (n == 1 ? 3 : 2));
      EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM till_sale_facts"), facts_before);
      EXPECT_EQ(UNWRAP(guard->query_texts(kLaterStockFigures)), stock_before);
    }
  }
}

TEST(KeptLater, TheWorkLeftForLaterIsTheTriggersOwn) {
  std::map<std::string, std::vector<std::string>> rows[2];
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "left for later" : "in the transaction");
    TempDir dir;
    auto store = later_seeded_store(dir);
    later_write_batches(*store, later, 2);
    auto guard = lock_db(*store);
    EXPECT_EQ(UNWRAP(kept_work_left(*guard)), 0);
    rows[later] = later_kept_rows(*guard);
    // What the figures are made of is there to compare: the sales, their returns and their texts.
    const auto sales = static_cast<std::size_t>(later_count(*guard, "SELECT count(*) FROM cloud_transactions"));
    EXPECT_EQ(sales, 12U);
    EXPECT_EQ(rows[later]["till_sale_facts"].size(), sales);
    EXPECT_EQ(rows[later]["sale_list_rows"].size(), sales);
    EXPECT_EQ(rows[later]["sale_return_keys"].size(), 5U);
    EXPECT_FALSE(rows[later]["till_cash_lines"].empty());
    EXPECT_FALSE(rows[later]["text_suffixes"].empty());
    EXPECT_FALSE(rows[later]["movement_reference_keys"].empty());
    EXPECT_FALSE(rows[later]["po_receipt_rechecks"].empty());
    // The stock figures the last write left, in the list rows and their counts.
    EXPECT_EQ(UNWRAP(guard->query_texts(kLaterStockFigures)),
              std::vector<std::string>{"cake:2.0:100:4.0 tea:-1.0:001:0.0"});
    EXPECT_FALSE(rows[later]["product_class_counts"].empty());
  }
  ASSERT_EQ(rows[0].size(), rows[1].size());
  for (const auto& [table, kept] : rows[0]) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows[1][table], kept);
  }
}

TEST(KeptLater, AReadBetweenTheCommitAndTheWorkWaitsForTheWork) {
  TempDir dir;
  auto store = later_seeded_store(dir);
  KeptLaterWorkerHeldForTests held;
  later_write_batches(*store, true, 1);
  const std::uint64_t waited = kept_later_reads_waited_for_tests();
  std::int64_t facts = -1, sales = -1;
  std::atomic<bool> read_done{false};
  std::thread read([&] {
    auto r = read_db(*store);
    facts = later_count(*r, "SELECT count(*) FROM till_sale_facts");
    sales = later_count(*r, "SELECT count(*) FROM cloud_transactions");
    read_done = true;
  });
  // The read may not answer before the work: it waits for it (or, failing, answers short).
  for (int i = 0; i < 20'000 && !read_done && kept_later_reads_waited_for_tests() == waited; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  { auto take = lock_db(*store); }  // does the work
  read.join();
  EXPECT_GT(kept_later_reads_waited_for_tests(), waited);
  EXPECT_EQ(sales, 6);
  EXPECT_EQ(facts, sales);
}

TEST(KeptLater, WorkLeftAtTheEndIsDoneAtTheNextOpen) {
  TempDir dir;
  auto store = later_seeded_store(dir);
  {
    KeptLaterWorkerHeldForTests held;
    later_write_batches(*store, true, 1);
    store.reset();  // as a stop that came before the work
    {
      // The rows are in the file.
      auto db = UNWRAP(open_database(dir.path() / "pos.sqlite", SQLITE_OPEN_READONLY));
      Connection c(db);
      EXPECT_EQ(later_count(c, "SELECT count(*) FROM kept_later"), 12);
    }
    store = UNWRAP(open_store(dir.path()));
    // Done by the open itself, before anything takes the lock.
    auto db = UNWRAP(open_database(dir.path() / "pos.sqlite", SQLITE_OPEN_READONLY));
    Connection c(db);
    EXPECT_EQ(later_count(c, "SELECT count(*) FROM kept_later"), 0);
    EXPECT_EQ(later_count(c, "SELECT count(*) FROM till_sale_facts"), 6);
    EXPECT_EQ(later_count(c, "SELECT count(*) FROM sale_return_keys"), 2);
    EXPECT_EQ(UNWRAP(c.query_texts(kLaterStockFigures)),
              std::vector<std::string>{"cake:2.0:100:4.0 tea:5.0:010:20.0"});
  }
}

TEST(KeptLater, TriggersMadeOrDroppedSinceAreFollowed) {
  TempDir dir;
  auto store = UNWRAP(open_store(dir.path()));
  {
    auto guard = lock_db(*store);
    later_seed(*guard);
    // As a figure's part makes its trigger while the program runs.
    UNWRAP(guard->execute_batch(
        "CREATE TABLE seen (id TEXT); CREATE TRIGGER seen_insert AFTER INSERT ON cloud_transactions WHEN "
        "new.business_id = 'b1' BEGIN INSERT INTO seen VALUES (new.id); END;"));
  }
  const auto sell = [&](const std::string& id) {
    auto guard = lock_db(*store);
    KeptWorkLater leave(*store, *guard);
    UNWRAP(in_tx_on(*guard, [&](Tx& tx) {
      return upsert_row(tx, "cloud_transactions", {{"id", id}, {"business_id", "b1"}, {"transaction_type", "sale"},
                                                   {"total", 1}, {"created_at", "2026-12-31T10:00:00Z"}});
    }));
    return later_count(*guard, "SELECT count(*) FROM seen");
  };
  EXPECT_EQ(sell("x1"), 0);  // left for later with the others
  {
    // Each insert trigger gated once, the new one as those gated before.
    auto guard = lock_db(*store);
    EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                                  "'cloud_transactions' AND instr(sql, 'pos_kept_later() AND (NOT pos_kept_later()') > 0"),
              0);
    EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'seen_insert' "
                                  "AND instr(sql, 'WHEN NOT pos_kept_later() AND (') > 0"),
              1);
  }
  {
    auto guard = lock_db(*store);
    EXPECT_EQ(UNWRAP(guard->query_texts("SELECT id FROM seen")), std::vector<std::string>{"x1"});
    UNWRAP(guard->execute_batch("DROP TRIGGER seen_insert;"));
  }
  EXPECT_EQ(sell("x2"), 1);
  auto guard = lock_db(*store);
  EXPECT_EQ(UNWRAP(guard->query_texts("SELECT id FROM seen")), std::vector<std::string>{"x1"});
  EXPECT_EQ(UNWRAP(kept_work_left(*guard)), 0);
  EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM till_sale_facts"), 2);
}

// The products' stock trigger waits only while it is of the shape that can: made again reading
// the row before the write, it is back in the sale, without its gate.
TEST(KeptLater, AnUpdateTriggerOfAnotherShapeStaysInTheSale) {
  TempDir dir;
  auto store = later_seeded_store(dir);
  KeptLaterWorkerHeldForTests held;
  const auto stock_write = [&](double stock) {
    auto guard = lock_db(*store);
    KeptWorkLater leave(*store, *guard);
    UNWRAP(in_tx_on(*guard, [&](Tx& tx) { return merge_row_local(tx, "cloud_products", "tea", {{"stock", stock}}); }));
    return std::pair{UNWRAP(kept_work_left(*guard)),
                     UNWRAP(guard->query_texts("SELECT quote(k_stock) FROM product_list_rows WHERE pos_id_value(id) = 'tea'"))};
  };
  const char* gated = "SELECT count(*) FROM sqlite_master WHERE name = 'product_list_rows_stock' AND "
                      "instr(sql, 'WHEN NOT pos_kept_later() AND (old.local_stock IS NOT new.local_stock)') > 0";
  {
    auto guard = lock_db(*store);
    EXPECT_EQ(later_count(*guard, gated), 1);
  }
  EXPECT_EQ(stock_write(7), (std::pair<std::int64_t, std::vector<std::string>>{1, {"10"}}));
  {
    auto guard = lock_db(*store);
    EXPECT_EQ(UNWRAP(guard->query_texts("SELECT quote(k_stock) FROM product_list_rows WHERE pos_id_value(id) = 'tea'")),
              std::vector<std::string>{"7.0"});
    UNWRAP(guard->execute_batch(
        "DROP TRIGGER product_list_rows_stock; CREATE TRIGGER product_list_rows_stock AFTER UPDATE OF local_stock ON "
        "cloud_products WHEN NOT pos_kept_later() AND (old.local_stock IS NOT new.local_stock) BEGIN UPDATE "
        "product_list_rows SET k_stock = json_extract(new.local_stock, '$') WHERE doc = old.rowid; END;"));
  }
  EXPECT_EQ(stock_write(6), (std::pair<std::int64_t, std::vector<std::string>>{0, {"6.0"}}));
  auto guard = lock_db(*store);
  EXPECT_EQ(later_count(*guard, gated), 0);
  EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM sqlite_master WHERE name = 'product_list_rows_stock' AND "
                                "instr(sql, 'pos_kept_later') = 0 AND instr(sql, 'WHEN old.local_stock') > 0"),
            1);
}

// Every kept table made by the background builds, in runs of a few documents with the till writing
// between them, holds what the triggers keep when they write it all: the builds read every
// document again, the triggers see them one write at a time, and the reach each trigger honours
// is where the two meet. The tables are found from the store's own record of its kept objects, so
// a kept table added later is in the check.
void kept_built_both_ways(bool canonical) {
  TempDir by_triggers;
  std::map<std::string, std::vector<std::string>> want;
  {
    auto store = later_seeded_store(by_triggers, canonical);
    later_write_batches(*store, false, 2, 1, canonical);
    auto guard = lock_db(*store);
    want = later_kept_rows(*guard);
  }

  TempDir made;
  auto store = later_seeded_store(made, canonical);
  later_write_batches(*store, false, 1, 1, canonical);
  // A backup leaves the kept figures out: restored, every one is made again in the background.
  const auto copy = UNWRAP(backup_store(*store, made.path(), "manual"));
  ASSERT_TRUE(request_restore(made.path(), copy.file).has_value());
  store.reset();
  ASSERT_TRUE(UNWRAP(restore_store(made.path())).has_value());
  store = UNWRAP(open_store(made.path()));
  {
    auto guard = lock_db(*store);
    for (const auto* name : {"till_sale_facts", "sale_list_rows", "product_list_rows", "sale return keys"}) {
      EXPECT_FALSE(UNWRAP(kept_build_state(*guard, name)).whole) << name;
    }
  }
  // Part way: the second write meets builds short of it, at it and past it.
  for (int run = 0; run < 12; ++run) {
    if (UNWRAP(advance_kept_builds(*store, 3)).name.empty()) break;
  }
  later_write_batches(*store, false, 2, 2, canonical);
  for (;;) {
    if (UNWRAP(advance_kept_builds(*store, 3)).name.empty()) break;
  }
  auto guard = lock_db(*store);
  auto got = later_kept_rows(*guard);
  // Rows keyed by a number of their own are compared by what they hold: the texts' numbers, the
  // search entries' keys and the businesses' numbers are given out as rows come, and only the
  // entries' order is kept.
  std::vector<std::pair<std::string, std::string>> by_content = {
      {"suffixed_texts", "SELECT text FROM suffixed_texts ORDER BY text"},
      {"text_suffixes", "SELECT s.suffix || '|' || t.text FROM text_suffixes s JOIN suffixed_texts t ON t.tid = s.tid "
                        "ORDER BY 1"},
      {"product_search_entries", "SELECT CAST(product_rowid AS TEXT) FROM product_search_entries ORDER BY key"},
      {"sale_list_shops", "SELECT business_id FROM sale_list_shops ORDER BY 1"},
      {"till_product_shops", "SELECT business_id FROM till_product_shops ORDER BY 1"},
  };
  for (const auto& [table, shops] : {std::pair<std::string, std::string>{"sale_list_rows", "sale_list_shops"},
                                     {"till_product_months", "till_product_shops"}}) {
    std::string row = "''";
    const auto columns = UNWRAP(guard->query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table}));
    for (const auto& column : columns) {
      row += column == "shop" ? " || '|' || (SELECT s.business_id FROM " + shops + " s WHERE s.shop = t.shop)"
                              : " || '|' || quote(t." + quoted_identifier(column) + ")";
    }
    by_content.emplace_back(table, "SELECT " + row + " FROM " + table + " t ORDER BY 1");
  }
  for (const auto& [table, sql] : by_content) {
    ASSERT_TRUE(want.contains(table) && got.contains(table)) << table;
    got[table] = UNWRAP(guard->query_texts(sql));
  }
  {
    auto first = UNWRAP(open_store(by_triggers.path()));
    auto g = lock_db(*first);
    for (const auto& [table, sql] : by_content) want[table] = UNWRAP(g->query_texts(sql));
  }
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [table, rows] : want) {
    SCOPED_TRACE(table);
    EXPECT_EQ(got.at(table), rows);
  }
}

TEST(KeptBuildsBothWays, EveryKeptTableMadeInTheBackgroundHoldsWhatTheTriggersKeep) {
  for (const bool canonical : {false, true}) {
    SCOPED_TRACE(canonical ? "ids of the cloud's form" : "short ids");
    kept_built_both_ways(canonical);
  }
}

}  // namespace
}  // namespace pos::test
