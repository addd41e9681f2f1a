// A sale's kept work left for later: its triggers stand aside in the sale's transaction, their
// copies do the same work straight after, in the same order; reads never see the documents without
// their figures; what a close leaves is done at the next open; triggers made or dropped later are
// followed. And every kept table made again in the background holds what the triggers keep.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/store/backups.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/sha256.hpp"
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
  static constexpr std::array<std::string_view, 12> kIds = {
      "id",      "business_id", "product_id", "productId",  "invoice_id",      "customer_id",
      "plan_id", "schedule_id", "expense_id", "bill_id",    "journal_entry_id", "purchase_order_id"};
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
           {"businesses", {{"id", "b2"}, {"business_id", "b2"}, {"name", "Other"}, {"currency", "USD"},
                           {"timezone", "Asia/Kolkata"}}},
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

// Every kept table's rows, each as its values quoted (blobs in hex, reals to their last bit), in
// the order of the table's key and then of its other columns.
std::map<std::string, std::vector<std::string>> later_kept_rows(Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  const auto tables = UNWRAP(c.query_texts(
      "SELECT k.name FROM kept_objects k JOIN sqlite_master m ON m.name = k.name AND m.type = 'table' WHERE k.type = "
      "'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' UNION SELECT 'po_receipt_rechecks' ORDER BY 1"));
  for (const auto& table : tables) {
    const auto columns = UNWRAP(c.query_texts(
        "SELECT name FROM pragma_table_info(?1) ORDER BY CASE WHEN pk > 0 THEN pk ELSE 1000 + cid END", {table}));
    std::string row = "''", order;
    for (const auto& column : columns) {
      row += " || '|' || quote(" + quoted_identifier(column) + ")";
      order += (order.empty() ? "" : ", ") + quoted_identifier(column);
    }
    out[table] = UNWRAP(c.query_texts("SELECT " + row + " FROM " + quoted_identifier(table) + " ORDER BY " + order));
  }
  return out;
}

// The kept tables whose rows are numbered as they come (a text's number, a search entry's key, a
// business's number, and the rows that name a business by it): the triggers (one write at a time,
// every figure together) and the builds (one figure after another) give the numbers out in other
// orders, so the two ways hold the same rows but for the numbers.
constexpr std::string_view kLaterNumberedTables[] = {"product_search_entries", "sale_list_rows", "sale_list_shops",
                                                     "suffixed_texts",         "text_suffixes",  "till_product_months",
                                                     "till_product_shops"};

// The kept tables of texts, not rows: a text once kept stays (a search reads the documents after
// them), so what the triggers kept holds the texts of documents since rewritten or deleted as
// well, which the builds, reading the documents as they are, never see.
constexpr std::string_view kLaterTextsThatStay[] = {"document_text_suffixes", "expense_text_suffixes",
                                                    "order_text_suffixes"};

// The kept tables whose triggers leave a row at zero when its last document goes (their readers
// add them up, a zero adding nothing), which the builds never make: compared but for such rows,
// each with how many sums end its rows.
struct ZerosThatStay {
  std::string_view table;
  int sums;
};
constexpr ZerosThatStay kLaterZerosThatStay[] = {{"sale_list_days", 2}, {"sale_month_hours", 3}, {"till_product_totals", 1}};

// Whether the last `sums` values of a row as `later_kept_rows` quotes it are zero (a blob of zero bytes too).
bool at_zero(const std::string& row, int sums) {
  std::size_t end = row.size();
  for (int i = 0; i < sums; ++i) {
    const std::size_t at = row.rfind('|', end - 1);
    if (at == std::string::npos) return false;
    const std::string value = row.substr(at + 1, end - at - 1);
    end = at;
    const bool zero_blob = value.starts_with("X'") && value.find_first_not_of('0', 2) == value.size() - 1;
    if (value != "0" && value != "0.0" && !zero_blob) return false;
  }
  return true;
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

// The back office's documents of a write `n`, beside its till batch: a web-shop order, an
// invoice with a payment, an instalment plan with a schedule and an allocation, an expense and a
// supplier bill each with a payment, a posted journal entry, a voided sale, and an order and an
// invoice of the other business (in another zone); and beside the till's, a product with tags,
// features and a unit of its own, a damage and a count among the movements, a card sale waiting
// for its confirmation. The second write pays the first invoice off, changes the product's tags
// and deletes the first expense, so the update and delete triggers have their part.
void later_write_back_office(Store& store, int n, bool canonical = false) {
  const std::string k = std::to_string(n);
  const std::string day = "2026-12-3" + k;
  const std::string at = day + "T19:30:00.000000+00:00";
  const auto invoice = [&](const std::string& id, const std::string& business, double paid,
                           const std::string& number) {
    return Json{{"id", id}, {"business_id", business}, {"type", "invoice"}, {"status", paid >= 112 ? "paid" : "partial"},
                {"invoice_number", number}, {"issue_date", day}, {"due_date", "2027-01-15"},
                {"customer_id", "c1"}, {"customer_name", "Aishath"}, {"currency", "MVR"}, {"subtotal", 100},
                {"tax_amount", 12}, {"total", 112}, {"amount_paid", paid}, {"balance_due", 112 - paid},
                {"created_at", at},
                {"items", Json::array({{{"product_id", "tea"}, {"description", "Tea"}, {"quantity", 4},
                                        {"unit_price", 25}, {"tax_rate", 12}, {"tax_amount", 12}, {"total", 112}}})}};
  };
  const auto order = [&](const std::string& id, const std::string& business) {
    return Json{{"id", id}, {"business_id", business}, {"order_number", "WO-" + k}, {"status", "completed"},
                {"created_at", at}, {"currency", "MVR"}, {"total", 108}, {"tax_amount", 8},
                {"items", Json::array({{{"product_id", "tea"}, {"quantity", 2}, {"unit_price", 54}, {"tax_rate", 8},
                                        {"total", 108}}})}};
  };
  std::vector<std::pair<const char*, Json>> rows = {
      {"cloud_webshop_orders", order("wo" + k, "b1")},
      {"cloud_invoices", invoice("iv" + k, "b1", 50, "INV-" + k)},
      {"cloud_invoice_payments", {{"id", "ip" + k}, {"business_id", "b1"}, {"invoice_id", "iv" + k}, {"amount", 50},
                                  {"payment_method", "card"}, {"payment_date", day}, {"created_at", at}}},
      {"cloud_installment_plans", {{"id", "pl" + k}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "active"},
                                   {"grand_total", 300}, {"advance_payment_amount", 100}, {"advance_paid_amount", 100},
                                   {"created_at", at}, {"activated_at", at}}},
      {"cloud_installment_schedules", {{"id", "sc" + k}, {"business_id", "b1"}, {"plan_id", "pl" + k},
                                       {"status", "partial"}, {"total_amount", 200}, {"paid_amount", 50},
                                       {"fine_amount", 5}, {"due_date", "2027-01-1" + k}}},
      {"cloud_installment_allocations", {{"id", "al" + k}, {"business_id", "b1"}, {"plan_id", "pl" + k},
                                         {"schedule_id", "sc" + k}, {"component", "installment"}, {"amount", 50},
                                         {"payment_method", "cash"}, {"applied_at", at}}},
      {"cloud_expenses", {{"id", "ex" + k}, {"business_id", "b1"}, {"expense_number", "EX-" + k},
                          {"description", "Ice"}, {"category", "Supplies"}, {"payment_status", "paid"}, {"total", 33},
                          {"subtotal", 30}, {"tax_amount", 3}, {"tax_rate", 10}, {"expense_date", day},
                          {"created_at", at}}},
      {"cloud_expense_payments", {{"id", "ep" + k}, {"business_id", "b1"}, {"expense_id", "ex" + k}, {"amount", 33},
                                  {"payment_method", "cash"}, {"payment_date", day}, {"created_at", at}}},
      {"cloud_supplier_bills", {{"id", "bl" + k}, {"business_id", "b1"}, {"bill_number", "BILL-" + k},
                                {"supplier_name", "Fish Co"}, {"payment_status", "partial"}, {"subtotal", 200},
                                {"tax_amount", 20}, {"total", 220}, {"amount_paid", 100}, {"balance_due", 120},
                                {"bill_date", day}, {"due_date", "2027-01-20"}, {"created_at", at}}},
      {"cloud_supplier_bill_payments", {{"id", "bp" + k}, {"business_id", "b1"}, {"bill_id", "bl" + k},
                                        {"amount", 100}, {"payment_method", "bank_transfer"}, {"payment_date", day},
                                        {"created_at", at}}},
      {"cloud_journal_entries", {{"id", "je" + k}, {"business_id", "b1"}, {"entry_number", "JE-" + k},
                                 {"entry_date", day}, {"is_posted", true}, {"description", "Sales of the day"}}},
      {"cloud_journal_lines", {{"id", "jl" + k + "a"}, {"business_id", "b1"}, {"journal_entry_id", "je" + k},
                               {"account_id", "cash"}, {"debit", 20}}},
      {"cloud_journal_lines", {{"id", "jl" + k + "b"}, {"business_id", "b1"}, {"journal_entry_id", "je" + k},
                               {"account_id", "sales"}, {"credit", 20}}},
      {"cloud_transactions", {{"id", "v" + k}, {"business_id", "b1"}, {"transaction_number", "P-V" + k},
                              {"transaction_type", "sale"}, {"status", "cancelled"}, {"total", 12},
                              {"created_at", at}, {"payments", Json::array({{{"method", "cash"}, {"amount", 12}}})},
                              {"items", Json::array({{{"productId", "cake"}, {"name", "Cake"}, {"quantity", 1},
                                                      {"total", 12}}})}}},
      {"cloud_webshop_orders", order("wo-b2-" + k, "b2")},
      {"cloud_invoices", invoice("iv-b2-" + k, "b2", 0, "INV-" + k)},
      {"cloud_products", {{"id", "mug"}, {"business_id", "b1"}, {"name", "Mug"}, {"sku", "MUG-1"},
                          {"barcode", "4000001"}, {"price", 15}, {"stock", 12}, {"track_stock", true},
                          {"tags", n == 1 ? Json::array({"kitchen", "gift"}) : Json::array({"kitchen"})},
                          {"features", Json::array({{{"key", "colour"}, {"value", "blue"}}})},
                          {"selling_units", Json::array({{{"sku", "MUG-6"}, {"name", "Box of 6"}, {"quantity", 6}}})}}},
      {"cloud_stock_adjustments", {{"id", "md" + k}, {"business_id", "b1"}, {"product_id", "mug"},
                                   {"adjustment_type", "damage"}, {"quantity_change", -1},
                                   {"reason", "Broken on the shelf"}, {"created_at", at}}},
      {"cloud_stock_adjustments", {{"id", "mc" + k}, {"business_id", "b1"}, {"product_id", "mug"},
                                   {"adjustment_type", "count"}, {"quantity_change", 2},
                                   {"reference_type", "stock_count"}, {"reference_id", "till-1"},
                                   {"reason", "Counted"}, {"created_at", at}}},
      {"cloud_transactions", {{"id", "vf" + k}, {"business_id", "b1"}, {"transaction_number", "P-F" + k},
                              {"transaction_type", "sale"}, {"status", "completed"}, {"total", 15},
                              {"register_session_id", "rs1"}, {"created_at", at},
                              {"payments", Json::array({{{"method", "card"}, {"amount", 15},
                                                         {"verification", "pending"}}})},
                              {"items", Json::array({{{"productId", "mug"}, {"name", "Mug"}, {"quantity", 1},
                                                      {"total", 15}}})}}},
  };
  if (n == 2) rows.push_back({"cloud_invoices", invoice("iv1", "b1", 112, "INV-1")});
  auto guard = lock_db(store);
  UNWRAP(in_tx_on(*guard, [&](Tx& tx) -> StoreResult<void> {
    for (const auto& [table, row] : rows) {
      if (auto r = upsert_row(tx, table, later_ids(row, canonical)); !r) return std::unexpected(r.error());
    }
    return fold_movement_search(tx);
  }));
  if (n == 2) UNWRAP(delete_row_tx(*guard, "cloud_expenses", later_id("ex1", canonical)));
}

// The whole shop's writes from `first` to `last`: each till batch, then its back office.
void later_write_shop(Store& store, int last, int first = 1, bool canonical = false) {
  for (int n = first; n <= last; ++n) {
    later_write_batches(store, false, n, n, canonical);
    later_write_back_office(store, n, canonical);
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

// The triggers a sale gated for its kept work after the commit are this build's still: a store
// opened again keeps each as it stands and in its place (a trigger made last fires first), the
// gated cash lines' and the products' stock trigger among them, and its sales' work is still left
// for later.
TEST(KeptLater, TheGatedTriggersStayAsTheyAreWhenTheStoreIsOpenedAgain) {
  TempDir dir;
  auto store = later_seeded_store(dir);
  later_write_batches(*store, true, 1);
  constexpr const char* kTriggers =
      "SELECT name || ' ' || sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('cloud_transactions', "
      "'cloud_products') ORDER BY rowid";
  const auto before = [&] {
    auto guard = lock_db(*store);
    return UNWRAP(guard->query_texts(kTriggers));
  }();
  for (const std::string_view name : {"till_cash_lines_insert", "product_list_rows_stock"}) {
    EXPECT_EQ(std::ranges::count_if(before, [&](const std::string& t) {
                return t.starts_with(std::string(name) + " ") && t.find("pos_kept_later()") != std::string::npos;
              }),
              1)
        << name;
  }
  store.reset();
  store = UNWRAP(open_store(dir.path()));
  {
    auto guard = lock_db(*store);
    EXPECT_EQ(UNWRAP(guard->query_texts(kTriggers)), before);
  }
  later_write_batches(*store, true, 2, 2);
  auto guard = lock_db(*store);
  EXPECT_EQ(UNWRAP(kept_work_left(*guard)), 0);
  EXPECT_EQ(later_count(*guard, "SELECT count(*) FROM till_sale_facts"),
            later_count(*guard, "SELECT count(*) FROM cloud_transactions"));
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

// Where the kept rows of `made` (its figures made again from its documents) differ from those of
// `want` (kept by the triggers as they were written), a sentence a table. Rows keyed by a number
// of their own are compared by what they hold: the texts' numbers, the search entries' keys and
// the businesses' numbers are given out as rows come, and only the entries' order is kept.
std::vector<std::string> kept_ways_differ(Connection& want_conn, Connection& made_conn) {
  std::map<std::string, std::vector<std::string>> want = later_kept_rows(want_conn), got = later_kept_rows(made_conn);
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
    const auto columns = UNWRAP(made_conn.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table}));
    for (const auto& column : columns) {
      row += column == "shop" ? " || '|' || (SELECT s.business_id FROM " + shops + " s WHERE s.shop = t.shop)"
                              : " || '|' || quote(t." + quoted_identifier(column) + ")";
    }
    by_content.emplace_back(table, "SELECT " + row + " FROM " + table + " t ORDER BY 1");
  }
  std::vector<std::string_view> numbered;
  for (const auto& [table, sql] : by_content) numbered.push_back(table);
  std::ranges::sort(numbered);
  EXPECT_TRUE(std::ranges::equal(numbered, kLaterNumberedTables));
  std::vector<std::string> out;
  for (const auto& [table, sql] : by_content) {
    if (!want.contains(table) || !got.contains(table)) {
      out.push_back("not kept both ways: " + table);
      continue;
    }
    got[table] = UNWRAP(made_conn.query_texts(sql));
    want[table] = UNWRAP(want_conn.query_texts(sql));
  }
  if (got.size() != want.size()) out.push_back(fmt::format("{} kept tables, {} made again", want.size(), got.size()));
  for (const auto& [table, rows] : want) {
    const auto it = got.find(table);
    if (it == got.end()) {
      out.push_back("not made again: " + table);
    } else if (std::ranges::find(kLaterTextsThatStay, table) != std::end(kLaterTextsThatStay)) {
      // Every text the documents now hold, and texts of none but the documents written over.
      auto kept = rows, built = it->second;
      std::ranges::sort(kept);
      std::ranges::sort(built);
      if (built.empty()) out.push_back(table + ": no texts made again");
      if (!std::ranges::includes(kept, built)) out.push_back(fmt::format("{}: texts made that were not kept:\n{}", table, fmt::join(built, "\n")));
    } else if (const auto zeros = std::ranges::find(kLaterZerosThatStay, table, &ZerosThatStay::table);
               zeros != std::end(kLaterZerosThatStay)) {
      // What is made again, and rows at zero beside it.
      std::vector<std::string> extra;
      auto kept = rows, built = it->second;
      std::ranges::sort(kept);
      std::ranges::sort(built);
      std::ranges::set_difference(kept, built, std::back_inserter(extra));
      if (!std::ranges::includes(kept, built)) out.push_back(fmt::format("{}: rows made again that were not kept", table));
      for (const std::string& row : extra) {
        if (!at_zero(row, zeros->sums)) out.push_back(fmt::format("{}: kept, not made again: {}", table, row));
      }
    } else if (it->second != rows) {
      out.push_back(fmt::format("{}: kept\n  {}\nmade again\n  {}", table, fmt::join(rows, "\n  "), fmt::join(it->second, "\n  ")));
    }
  }
  return out;
}

// Every kept table made by the background builds, in runs of a few documents with the till writing
// between them, holds what the triggers keep when they write it all: the builds read every
// document again, the triggers see them one write at a time, and the reach each trigger honours
// is where the two meet. The tables are found from the store's own record of its kept objects, so
// a kept table added later is in the check.
void kept_built_both_ways(bool canonical) {
  TempDir by_triggers;
  {
    auto store = later_seeded_store(by_triggers, canonical);
    later_write_shop(*store, 2, 1, canonical);
  }

  TempDir made;
  auto store = later_seeded_store(made, canonical);
  later_write_shop(*store, 1, 1, canonical);
  // A backup leaves the kept figures out: restored, every one is made again in the background.
  const auto copy = UNWRAP(backup_store(*store, made.path(), "manual"));
  ASSERT_TRUE(request_restore(made.path(), copy.file, RestoreConsent{}).has_value());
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
  later_write_shop(*store, 2, 2, canonical);
  for (;;) {
    if (UNWRAP(advance_kept_builds(*store, 3)).name.empty()) break;
  }
  auto first = UNWRAP(open_store(by_triggers.path()));
  auto g = lock_db(*first);
  auto guard = lock_db(*store);
  for (const std::string& fault : kept_ways_differ(*g, *guard)) ADD_FAILURE() << fault;
}

TEST(KeptBuildsBothWays, EveryKeptTableMadeInTheBackgroundHoldsWhatTheTriggersKeep) {
  for (const bool canonical : {false, true}) {
    SCOPED_TRACE(canonical ? "ids of the cloud's form" : "short ids");
    kept_built_both_ways(canonical);
  }
}

// The odd documents every kept figure meets, of each table one is kept from: a plain one, and the
// same with no time, a time that is none, no lines, its lists (lines, payments, tags) that are not
// lists, amounts as text, of the other business, of a business the store does not hold, of none,
// voided, and a return of the plain sale.
struct OddCase {
  const char* name;
  Json patch;
  std::vector<const char*> erased = {};
  // Its documents are their business's only ones: never all deleted, as the businesses' numbers,
  // given once, stay (the builds, reading the documents left, would not give them).
  bool business_of_its_own = false;
};

const std::vector<OddCase>& odd_cases() {
  static const std::vector<OddCase> cases = {
      {"as written", Json::object()},
      {"no time", Json::object(),
       {"created_at", "issue_date", "payment_date", "applied_at", "entry_date", "expense_date", "bill_date", "due_date",
        "activated_at", "updated_at"}},
      {"a time that is none", {{"created_at", "yesterday"}, {"issue_date", "2026-13-45"}, {"payment_date", "soon"},
                               {"applied_at", 17}, {"entry_date", ""}, {"expense_date", true}}},
      {"no lines", {{"items", Json::array()}, {"payments", Json::array()}, {"tags", Json::array()},
                    {"features", Json::array()}}},
      {"lists that are not lists", {{"items", "tea"}, {"payments", "cash"}, {"tags", "kitchen"}, {"features", "blue"},
                                    {"selling_units", 6}}},
      {"amounts as text", {{"total", "12,50"}, {"amount", "ten"}, {"quantity_change", "two"}, {"debit", "1e999"},
                           {"tax_amount", ""}, {"price", "free"}}},
      {"another business", {{"business_id", "b2"}}, {}, true},
      {"a business the store does not hold", {{"business_id", "b9"}}, {}, true},
      {"no business", Json::object(), {"business_id"}, true},
      {"voided", {{"status", "voided"}}},
      {"a return", {{"transaction_type", "return"}, {"invoice_id", "odd-sale"}, {"total", -5}}},
  };
  return cases;
}

// The plain document of each table, naming the plain documents of the others.
std::vector<std::pair<std::string, Json>> odd_plain_documents() {
  const std::string at = "2026-12-31T19:30:00.000000+00:00", day = "2026-12-31";
  return {
      {"cloud_customers", {{"id", "odd-customer"}, {"business_id", "b1"}, {"name", "Mariyam"}, {"created_at", at}}},
      {"cloud_products", {{"id", "odd-product"}, {"business_id", "b1"}, {"name", "Jug"}, {"sku", "JUG-1"},
                          {"barcode", "4000009"}, {"price", 9}, {"stock", 4}, {"track_stock", true}, {"created_at", at},
                          {"tags", Json::array({"kitchen"})}, {"features", Json::array({{{"key", "size"}, {"value", 2}}})},
                          {"selling_units", Json::array({{{"sku", "JUG-2"}, {"name", "Pair"}, {"quantity", 2}}})}}},
      {"cloud_transactions", {{"id", "odd-sale"}, {"business_id", "b1"}, {"source", "pos"}, {"transaction_number", "P-ODD"},
                              {"transaction_type", "sale"}, {"status", "completed"}, {"total", 18}, {"tax_amount", 0},
                              {"customer_id", "odd-customer"}, {"register_session_id", "rs1"}, {"created_at", at},
                              {"payments", Json::array({{{"method", "cash"}, {"amount", 18}}})},
                              {"items", Json::array({{{"productId", "odd-product"}, {"product_id", "odd-product"},
                                                      {"name", "Jug"}, {"quantity", 2}, {"price", 9}, {"total", 18},
                                                      {"tax_rate", 0}}})}}},
      {"cloud_stock_adjustments", {{"id", "odd-movement"}, {"business_id", "b1"}, {"product_id", "odd-product"},
                                   {"adjustment_type", "sale"}, {"quantity_change", -2}, {"reference", "P-ODD"},
                                   {"reference_id", "odd-sale"}, {"reason", "Retail POS sale: P-ODD"}, {"created_at", at}}},
      {"cloud_webshop_orders", {{"id", "odd-order"}, {"business_id", "b1"}, {"order_number", "WO-ODD"},
                                {"status", "completed"}, {"created_at", at}, {"total", 18}, {"tax_amount", 2},
                                {"customer_name", "Mariyam"},
                                {"items", Json::array({{{"product_id", "odd-product"}, {"quantity", 2}, {"unit_price", 9},
                                                        {"tax_rate", 8}, {"total", 18}}})}}},
      {"cloud_invoices", {{"id", "odd-invoice"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "partial"},
                          {"invoice_number", "INV-ODD"}, {"issue_date", day}, {"due_date", "2027-01-15"},
                          {"customer_id", "odd-customer"}, {"subtotal", 100}, {"tax_amount", 12}, {"total", 112},
                          {"amount_paid", 12}, {"balance_due", 100}, {"created_at", at},
                          {"items", Json::array({{{"product_id", "odd-product"}, {"description", "Jug"}, {"quantity", 4},
                                                  {"unit_price", 25}, {"tax_rate", 12}, {"total", 112}}})}}},
      {"cloud_invoice_payments", {{"id", "odd-invoice-payment"}, {"business_id", "b1"}, {"invoice_id", "odd-invoice"},
                                  {"amount", 12}, {"payment_method", "card"}, {"payment_date", day}, {"created_at", at}}},
      {"cloud_installment_plans", {{"id", "odd-plan"}, {"business_id", "b1"}, {"customer_id", "odd-customer"},
                                   {"status", "active"}, {"grand_total", 300}, {"advance_payment_amount", 100},
                                   {"advance_paid_amount", 100}, {"created_at", at}, {"activated_at", at}}},
      {"cloud_installment_schedules", {{"id", "odd-schedule"}, {"business_id", "b1"}, {"plan_id", "odd-plan"},
                                       {"status", "partial"}, {"total_amount", 200}, {"paid_amount", 50},
                                       {"due_date", "2027-01-11"}}},
      {"cloud_installment_allocations", {{"id", "odd-allocation"}, {"business_id", "b1"}, {"plan_id", "odd-plan"},
                                         {"schedule_id", "odd-schedule"}, {"component", "installment"}, {"amount", 50},
                                         {"payment_method", "cash"}, {"applied_at", at}}},
      {"cloud_expenses", {{"id", "odd-expense"}, {"business_id", "b1"}, {"expense_number", "EX-ODD"},
                          {"description", "Ice"}, {"payment_status", "paid"}, {"total", 33}, {"subtotal", 30},
                          {"tax_amount", 3}, {"tax_rate", 10}, {"expense_date", day}, {"created_at", at}}},
      {"cloud_expense_payments", {{"id", "odd-expense-payment"}, {"business_id", "b1"}, {"expense_id", "odd-expense"},
                                  {"amount", 33}, {"payment_method", "cash"}, {"payment_date", day}, {"created_at", at}}},
      {"cloud_supplier_bills", {{"id", "odd-bill"}, {"business_id", "b1"}, {"bill_number", "BILL-ODD"},
                                {"supplier_name", "Fish Co"}, {"payment_status", "partial"}, {"subtotal", 200},
                                {"tax_amount", 20}, {"total", 220}, {"amount_paid", 100}, {"balance_due", 120},
                                {"bill_date", day}, {"created_at", at}}},
      {"cloud_supplier_bill_payments", {{"id", "odd-bill-payment"}, {"business_id", "b1"}, {"bill_id", "odd-bill"},
                                        {"amount", 100}, {"payment_method", "bank_transfer"}, {"payment_date", day},
                                        {"created_at", at}}},
      {"cloud_journal_entries", {{"id", "odd-entry"}, {"business_id", "b1"}, {"entry_number", "JE-ODD"},
                                 {"entry_date", day}, {"is_posted", true}, {"description", "Odd day"}}},
      {"cloud_journal_lines", {{"id", "odd-line"}, {"business_id", "b1"}, {"journal_entry_id", "odd-entry"},
                               {"account_id", "cash"}, {"debit", 20}}},
      {"cloud_product_inventory", {{"id", "odd-batch"}, {"business_id", "b1"}, {"product_id", "odd-product"},
                                   {"purchase_order_id", "po1"}, {"quantity", 5}}},
  };
}

// Every kept figure of the table taken through the odd documents, each written, half of them
// written again a day later, a third deleted: what went wrong, a sentence a fault. A write that
// fails is one (a figure's SQL must never refuse a document), and so is a kept table whose rows
// differ from those its figure makes again from the documents (a backup restored, the builds
// run). The tables come from the entries themselves: one kept from a table with no odd documents
// is a fault too.
std::vector<std::string> odd_document_faults() {
  std::vector<std::string> out;
  const auto plain = odd_plain_documents();
  const auto has_odd = [&](std::string_view table) {
    return std::ranges::any_of(plain, [&](const auto& p) { return p.first == table; });
  };
  for (const kept::Figure& e : kept::kept_figures()) {
    std::vector<std::string_view> tables;
    for (const kept::Figure* f : {&e, e.with}) {
      for (const kept::Side& s : f ? f->sides : std::span<const kept::Side>()) tables.push_back(s.walks);
    }
    for (const KeptBuild& b : e.builds) tables.push_back(b.source);
    for (const std::string_view table : tables) {
      // The store's own queues are no documents: their counts are the queues' own writes.
      if (table.empty() || table == "outbox" || table == "jobs" || has_odd(table)) continue;
      out.push_back(fmt::format("{} is kept from {}, which has no odd documents", e.step, table));
    }
  }
  // Written twice alike: one store kept by the triggers, the other's figures made again.
  const auto write_odd = [&](Store& store, std::vector<std::string>& faults) {
    auto guard = lock_db(store);
    const auto write = [&](const std::string& what, const std::function<StoreResult<void>(Tx&)>& work) {
      if (auto r = in_tx_on(*guard, work); !r) faults.push_back(fmt::format("{} refused: {}", what, r.error().text));
    };
    const auto& cases = odd_cases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
      for (const auto& [table, doc] : plain) {
        Json odd = doc;
        if (k > 0) odd["id"] = fmt::format("{}-{}", doc["id"].get<std::string>(), k);
        odd.update(cases[k].patch);
        for (const char* key : cases[k].erased) odd.erase(key);
        write(fmt::format("{} {} ({})", table, odd["id"].get<std::string>(), cases[k].name),
              [&](Tx& tx) -> StoreResult<void> {
                if (auto r = upsert_row(tx, table, odd); !r) return std::unexpected(r.error());
                return fold_movement_search(tx);
              });
      }
    }
    for (std::size_t k = 1; k < cases.size(); ++k) {
      for (const auto& [table, doc] : plain) {
        const std::string id = fmt::format("{}-{}", doc["id"].get<std::string>(), k);
        if (k % 2 == 1) {
          write(fmt::format("{} {} ({}) written again", table, id, cases[k].name), [&](Tx& tx) -> StoreResult<void> {
            if (auto r = merge_row_local(tx, table, id, {{"created_at", "2027-01-01T20:15:00Z"}, {"total", 7}, {"amount", 7}});
                !r) {
              return r;
            }
            return fold_movement_search(tx);
          });
        }
        if (k % 3 == 0 && !cases[k].business_of_its_own) {
          write(fmt::format("{} {} ({}) deleted", table, id, cases[k].name),
                [&](Tx& tx) -> StoreResult<void> { return delete_row_tx(tx, table, id); });
        }
      }
    }
  };
  TempDir by_triggers, made;
  std::vector<std::string> twice;
  {
    auto store = later_seeded_store(by_triggers);
    write_odd(*store, out);
  }
  {
    auto store = later_seeded_store(made);
    write_odd(*store, twice);
    // The same documents counted again: a backup leaves the kept figures out, restored each is
    // made again in the background from the documents alone.
    const auto copy = UNWRAP(backup_store(*store, made.path(), "manual"));
    if (!request_restore(made.path(), copy.file, RestoreConsent{}).has_value()) out.push_back("no restore");
  }
  if (!UNWRAP(restore_store(made.path())).has_value()) out.push_back("not restored");
  auto again = UNWRAP(open_store(made.path()));
  while (!UNWRAP(advance_kept_builds(*again, 1000)).name.empty()) {
  }
  auto first = UNWRAP(open_store(by_triggers.path()));
  auto kept_guard = lock_db(*first);
  auto made_guard = lock_db(*again);
  for (std::string& fault : kept_ways_differ(*kept_guard, *made_guard)) out.push_back(std::move(fault));
  return out;
}

TEST(KeptOddDocuments, EveryEntryTakesThemAndAgreesWithThemCountedAgain) {
  const auto faults = odd_document_faults();
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// A figure of a business's till sales and their payments by local day, declared here alone as one
// entry and nothing else (its build's runs are the engine's, found by its name): `payments` the
// SQL that counts a sale's payments.
constexpr std::string_view kPaymentCountsBuild = "till payment counts";
constexpr KeptBuild kPaymentCountBuilds[] = {{kPaymentCountsBuild, "cloud_transactions"}};
constexpr kept::Key kPaymentCountKeys[] = {
    {.column = "business_id", .expr = "business_id"},
    {.column = "day", .expr = "json_extract({row}.data, '$.created_at')", .make = kept::Make::local_day}};
constexpr std::string_view kPaymentCountColumns[] = {"sales", "payments"};
constexpr std::string_view kRaisingParts[] = {"1",
                                              "(SELECT count(*) FROM json_each(json_extract({row}.data, '$.payments')))"};
constexpr std::string_view kSoundParts[] = {
    "1", "CASE WHEN json_type({row}.data, '$.payments') = 'array' THEN json_array_length({row}.data, '$.payments') "
         "ELSE 0 END"};
constexpr kept::Side payment_count_side(std::span<const std::string_view> parts) {
  return {.table = "cloud_transactions", .walks = "cloud_transactions", .doc = "rowid", .update_of = "business_id, data",
          .filed = "{row}.business_id IS NOT NULL", .parts = parts, .build = kPaymentCountsBuild,
          .triggers = "payment_counts"};
}
constexpr kept::Side kRaisingSides[] = {payment_count_side(kRaisingParts)};
constexpr kept::Side kSoundSides[] = {payment_count_side(kSoundParts)};
constexpr kept::Figure payment_counts(std::span<const kept::Side> sides) {
  return {.step = "till payment counts",
          .name = "till_payment_counts",
          .table_sql = "CREATE TABLE IF NOT EXISTS till_payment_counts (business_id TEXT NOT NULL, day TEXT NOT NULL, "
                       "sales INTEGER NOT NULL, payments INTEGER NOT NULL, PRIMARY KEY (business_id, day)) WITHOUT ROWID",
          .kind = kept::Kind::sums,
          .sides = sides,
          .keys = kPaymentCountKeys,
          // A sale with no time files under no day.
          .sums = {.columns = kPaymentCountColumns, .day_may_be_none = true},
          .version = {"till_payment_counts_version", "1"},
          .remake = kept::Remake::version | kept::Remake::zone,
          .zone_triggers = "payment_counts",
          .builds = kPaymentCountBuilds};
}
constexpr kept::Figure kRaisingPaymentCounts[] = {payment_counts(kRaisingSides)};
constexpr kept::Figure kSoundPaymentCounts[] = {payment_counts(kSoundSides)};

// The same figure twice: counting the payments with json_each over a member that is not a list
// raises ("malformed JSON") and would refuse that sale at the till, so the odd documents refuse
// the entry; counted only where they are a list, it takes them all, its rows those of its
// documents counted again, and a sale past it counts.
TEST(KeptOddDocuments, AnEntryWhoseSqlRaisesOnOneIsRefusedAndItsSoundFormTakesThemAll) {
  {
    const kept::KeptFiguresForTests declared(kRaisingPaymentCounts);
    EXPECT_TRUE(kept::entry_faults(kRaisingPaymentCounts[0]).empty());
    const auto faults = odd_document_faults();
    EXPECT_TRUE(std::ranges::any_of(faults, [](const std::string& f) {
      return f.find("cloud_transactions odd-sale-4 (lists that are not lists) refused") != std::string::npos &&
             f.find("malformed JSON") != std::string::npos;
    })) << fmt::format("{}", fmt::join(faults, "\n"));
  }
  const kept::KeptFiguresForTests declared(kSoundPaymentCounts);
  const auto faults = odd_document_faults();
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  TempDir dir;
  auto store = later_seeded_store(dir);
  later_write_shop(*store, 1);
  auto guard = lock_db(*store);
  // The first batch's till documents of b1 with a time, each with one payment.
  EXPECT_EQ(UNWRAP(guard->query_texts("SELECT business_id || ' ' || day || ' ' || sales || ' ' || payments FROM "
                                      "till_payment_counts ORDER BY 1")),
            (std::vector<std::string>{"b1 2027-01-01 7 7", "b2 2027-01-01 1 1"}));
  // A sale without its time is filed under no day, not under the first day of 1970.
  UNWRAP(upsert_row(*guard, "cloud_transactions",
                    {{"id", "untimed"}, {"business_id", "b1"}, {"transaction_type", "sale"}, {"total", 4},
                     {"payments", Json::array({{{"method", "cash"}, {"amount", 4}}})}}));
  EXPECT_EQ(UNWRAP(guard->query_int("SELECT count(*) FROM till_payment_counts WHERE day NOT LIKE '2027-%'")), 0);
  EXPECT_EQ(UNWRAP(guard->query_int("SELECT local_day_of(NULL, 'Indian/Maldives') IS NULL AND local_hour_of(NULL, "
                                    "'Indian/Maldives') IS NULL")),
            1);
}

// The rows every kept table of the shop holds, one line a table: "<ids> <table> <rows> <digest>",
// the shop written once with short ids and once with ids of the cloud's form (held packed).
std::filesystem::path recorded_rows_file() {
  return std::filesystem::path(RADIDEV_SOURCE_ROOT) / "tests" / "fixtures" / "kept" / "rows.txt";
}

std::map<std::string, std::string> later_kept_digests(Connection& c, std::string_view ids) {
  std::map<std::string, std::string> out;
  for (const auto& [table, rows] : later_kept_rows(c)) {
    std::string all;
    for (const auto& row : rows) all += row + '\n';
    out[fmt::format("{} {}", ids, table)] = fmt::format("{} {}", rows.size(), sha256_hex(all).substr(0, 32));
  }
  return out;
}

// What each kept table holds is what users' stores hold: a change of one of its rows (a sign, a
// rounding, a blob's byte, a key's form) reads differently in every report made from it, and the
// store keeps it until the figure's version changes. So the rows are recorded, and a change that
// alters them on purpose writes the file again in the same commit (run this test with
// RADIDEV_WRITE_KEPT_ROWS=1), with the figure's version moved on. The shop's tables are made by the
// triggers as it is written, then made again by the background builds, in runs of 3 rowids, of the
// same documents restored from a backup; both must hold the recorded rows.
TEST(KeptTables, TheirRowsAreTheRowsBefore) {
  // Of the tables numbered as they come, and of those of texts that stay, only what the triggers
  // made is held to the record: the builds number those rows in another order, and keep no text of
  // a document deleted or written over (KeptBuildsBothWays holds what they keep to the triggers').
  const auto triggers_only = [](std::string_view table) {
    return std::ranges::find(kLaterNumberedTables, table) != std::end(kLaterNumberedTables) ||
           std::ranges::find(kLaterTextsThatStay, table) != std::end(kLaterTextsThatStay);
  };
  std::map<std::string, std::string> by_triggers, built;
  for (const bool canonical : {false, true}) {
    const std::string_view ids = canonical ? "cloud-ids" : "short-ids";
    TempDir dir;
    auto store = later_seeded_store(dir, canonical);
    later_write_shop(*store, 2, 1, canonical);
    {
      auto guard = lock_db(*store);
      by_triggers.merge(later_kept_digests(*guard, ids));
    }
    const auto copy = UNWRAP(backup_store(*store, dir.path(), "manual"));
    ASSERT_TRUE(request_restore(dir.path(), copy.file, RestoreConsent{}).has_value());
    store.reset();
    ASSERT_TRUE(UNWRAP(restore_store(dir.path())).has_value());
    store = UNWRAP(open_store(dir.path()));
    while (!UNWRAP(advance_kept_builds(*store, 3)).name.empty()) {
    }
    auto guard = lock_db(*store);
    built.merge(later_kept_digests(*guard, ids));
  }
  if (std::getenv("RADIDEV_WRITE_KEPT_ROWS") != nullptr) {
    std::filesystem::create_directories(recorded_rows_file().parent_path());
    std::ofstream out(recorded_rows_file());
    for (const auto& [table, digest] : by_triggers) out << table << ' ' << digest << '\n';
  }
  std::ifstream in(recorded_rows_file());
  ASSERT_TRUE(in) << recorded_rows_file();
  std::map<std::string, std::string> recorded;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(' ', line.find(' ') + 1);
    ASSERT_NE(at, std::string::npos) << line;
    recorded[line.substr(0, at)] = line.substr(at + 1);
  }
  const auto differences = [&](const std::map<std::string, std::string>& made, bool every_table) {
    std::vector<std::string> out;
    for (const auto& [table, digest] : recorded) {
      const auto name = std::string_view(table).substr(table.find(' ') + 1);
      if (!every_table && triggers_only(name)) continue;
      const auto it = made.find(table);
      if (it == made.end()) {
        out.push_back("gone: " + table);
      } else if (it->second != digest) {
        out.push_back(fmt::format("other rows: {} ({}, recorded {})", table, it->second, digest));
      }
    }
    for (const auto& [table, digest] : made) {
      if (!recorded.contains(table)) out.push_back("new: " + table);
    }
    return out;
  };
  EXPECT_EQ(differences(by_triggers, true), std::vector<std::string>{}) << "made by the triggers";
  EXPECT_EQ(differences(built, false), std::vector<std::string>{}) << "made by the builds";
  // The shop reaches every kind of kept table: none of them is recorded empty but the entries a
  // command's movements wait in, emptied as it ends, and the reaches of rows made after their
  // build's runs (the product months' years from the months, the movements' change keys and the
  // till's fact products in their order), emptied once they are.
  std::vector<std::string> empty;
  for (const auto& [table, digest] : recorded) {
    if (digest.starts_with("0 ") && !table.ends_with(" movement_search_waiting") &&
        !table.ends_with("_reach")) {
      empty.push_back(table);
    }
  }
  EXPECT_EQ(empty, std::vector<std::string>{});
}

}  // namespace
}  // namespace pos::test
