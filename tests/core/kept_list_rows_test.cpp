// The documents', expenses', supplier bills', invoice payments' and products' kept list rows against their documents: each kept
// column against the member read from the document (value and type), then each list page's answer
// (counts, rows in order, total, and the sum to its last bit) read from the kept rows against the
// same page read from the documents. Random documents of two businesses and none, whose members
// come in every type a document may give them (texts, numbers as text, whole and fractional
// numbers, true, null, missing), through writes, rewrites, deletions, stock moved as a sale moves
// it, a pull, a rebuild's emptying and a store opened from before the rows were kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/legal_identity.hpp"
#include "core/catalog/product_search.hpp"
#include "core/images/pending_photos.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/expense_figures.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/money_dashboard.hpp"
#include "core/lists/people_pages.hpp"
#include "core/lists/register_pages.hpp"
#include "core/stock/reconciliation.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/meta.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/query_plans.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr std::string_view kKeptPagesToday = "2026-03-15";

class KeptListRowsTest : public StoreTest {
 protected:
  std::mt19937 rng{77};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  void put(const char* table, const Json& row) {
    UNWRAP(upsert_row(conn(), table, row));
  }

  // A member in one of the types a document may give it; missing when null is drawn twice.
  Json word(std::initializer_list<const char*> words) {
    const int n = static_cast<int>(words.size());
    const int k = pick(n + 3);
    if (k < n) return *(words.begin() + k);
    if (k == n) return nullptr;
    if (k == n + 1) return 7;
    return true;
  }
  Json day() {
    const int month = 1 + pick(6), d = 1 + pick(28);
    switch (pick(7)) {
      case 0: return fmt::format("2026-{:02d}-{:02d}T23:30:00+00:00", month, d);
      case 1: return "";
      case 2: return 20260101;
      case 3: return nullptr;
      default: return fmt::format("2026-{:02d}-{:02d}", month, d);
    }
  }
  Json amount() {
    switch (pick(8)) {
      case 0: return nullptr;
      case 1: return "12.5";
      case 2: return pick(100000) / 1000.0;  // fractions of a cent
      case 3: return pick(500);
      case 4: return -pick(5000) / 100.0;
      default: return pick(1000000) / 100.0;
    }
  }
  // Sets `key` unless it draws "missing".
  void maybe(Json& doc, const char* key, Json value) {
    if (pick(9) > 0) doc[key] = std::move(value);
  }
  Json base(const char* prefix, int n) {
    Json doc = {{"id", fmt::format("{}{}", prefix, n)}};
    const int b = pick(10);
    if (b < 7) doc["business_id"] = "b1";
    if (b >= 7 && b < 9) doc["business_id"] = "b2";
    maybe(doc, "created_at", fmt::format("2026-{:02d}-{:02d}T{:02d}:00:00.000000+00:00", 1 + pick(6), 1 + pick(28),
                                         pick(24)));
    return doc;
  }

  Json invoice(int n) {
    Json doc = base("inv", n);
    maybe(doc, "type", word({"quotation", "invoice", "invoice"}));
    maybe(doc, "status", word({"paid", "draft", "unpaid", "sent", "issued", "partial", "overdue", "cancelled",
                               "quoted", "converted", "accepted", "rejected", "expired"}));
    maybe(doc, "payment_status", word({"paid", "unpaid", "partial"}));
    if (pick(8) == 0) doc["archived_at"] = "2026-02-01T00:00:00Z";
    if (pick(12) == 0) doc["deleted_at"] = pick(2) ? Json("2026-02-02T00:00:00Z") : Json(nullptr);
    maybe(doc, "due_date", day());
    maybe(doc, "issue_date", pick(3) ? day() : written_time());
    maybe(doc, "invoice_number", pick(6) ? Json(fmt::format("INV-{:04d}", pick(300))) : Json(pick(50)));
    maybe(doc, "customer_name", word({"Aminath", "hawwa", "Zahir", ""}));
    maybe(doc, "customer_id", word({"c1", "c2", "c3"}));
    for (const char* key : {"total", "balance_due", "amount_paid", "exchange_rate"}) maybe(doc, key, amount());
    return doc;
  }

  Json expense(int n) {
    Json doc = base("exp", n);
    maybe(doc, "category_id", word({"ec1", "ec2"}));
    maybe(doc, "supplier_id", word({"s1", "s2"}));
    maybe(doc, "expense_date", day());
    maybe(doc, "due_date", day());
    maybe(doc, "description", word({"Rent", "Electricity", "rent for March"}));
    maybe(doc, "expense_number", fmt::format("EXP-{:04d}", n));
    maybe(doc, "reference_number", word({"R-1", "R-22"}));
    maybe(doc, "payment_status", word({"paid", "unpaid", "partial"}));
    for (const char* key : {"total", "balance_due", "amount_paid", "tax_amount"}) maybe(doc, key, amount());
    const Json recurring[] = {true, false, 1, "true", "no"};
    maybe(doc, "is_recurring", recurring[pick(5)]);
    maybe(doc, "recurring_next_date", day());
    return doc;
  }

  Json bill(int n) {
    Json doc = base("bill", n);
    maybe(doc, "supplier_id", word({"s1", "s2", "gone"}));
    maybe(doc, "linked_purchase_order_id", word({"po1", "po2"}));
    maybe(doc, "bill_number", pick(5) ? Json(fmt::format("SB-{:04d}", pick(300))) : Json(3));
    maybe(doc, "reference_number", word({"REF-1", "ref-2"}));
    maybe(doc, "bill_date", day());
    maybe(doc, "due_date", day());
    maybe(doc, "payment_status", word({"paid", "unpaid", "partial"}));
    for (const char* key : {"total", "balance_due", "amount_paid"}) maybe(doc, key, amount());
    return doc;
  }

  // A time written with its own offset, up to the largest, so its day is not the one written; or
  // one that reads only once trimmed or with its space for a "T", or does not read at all.
  Json written_time() {
    const char* offsets[] = {"-23:59", "+23:59", "-11:00", "+13:45", "Z"};
    switch (pick(6)) {
      case 0: return fmt::format("  2026-{:02d}-{:02d}T10:00:00Z", 1 + pick(6), 1 + pick(28));
      case 1: return fmt::format("2026-{:02d}-{:02d} 23:00:00-09:00", 1 + pick(6), 1 + pick(28));
      case 2: return fmt::format("2026-{:02d}-{:02d}T99:00:00Z", 1 + pick(6), 1 + pick(28));
      default:
        return fmt::format("2026-{:02d}-{:02d}T{:02d}:00:00{}", 1 + pick(6), 1 + pick(28), pick(24), offsets[pick(5)]);
    }
  }

  // A time of day in UTC that falls on either side of the local midnight of b1's zone.
  Json moment() {
    if (pick(5) == 0) return day();
    return fmt::format("2026-{:02d}-{:02d}T{:02d}:{:02d}:00Z", 1 + pick(6), 1 + pick(28), pick(24), pick(2) * 30);
  }

  // A payment of an invoice drawn among those written, for the days to pay; some reversed, some
  // dated by their creation alone, some naming no invoice.
  Json invoice_payment(int n) {
    Json doc = {{"id", fmt::format("pay{}", n)}, {"business_id", pick(4) ? "b1" : "b2"},
                {"invoice_id", pick(12) ? Json(fmt::format("inv{}", pick(n + 1))) : Json(pick(2))}};
    maybe(doc, "amount", amount());
    maybe(doc, "exchange_rate", amount());
    maybe(doc, "payment_method", word({"cash", "card", "bank_transfer"}));
    maybe(doc, "paid_at", moment());
    if (pick(2) == 0) doc["created_at"] = moment();
    if (pick(8) == 0) doc["reversed_at"] = pick(3) ? Json("2026-03-01T00:00:00Z") : Json(nullptr);
    return doc;
  }

  // A product with and without stock tracking (the boolean, or a look-alike that is not it), its
  // stock below zero, fractional, as text or missing, hidden, not for sale or deleted, a variant or
  // a bundle, with and without a photo.
  // A product's id: "p" and its number, and every eighth one of another form, so ties by id mix
  // them: of the canonical form, capitals, a byte outside those of times and ids, a letter not
  // ASCII, digits alone.
  static std::string product_id(int n) {
    if (n % 8 != 7) return fmt::format("p{}", n);
    switch ((n / 8) % 5) {
      case 0: return fmt::format("5a1e0003-0000-4000-8000-{:012d}", n);
      case 1: return fmt::format("P{}", n);
      case 2: return fmt::format("p{}_x", n);
      case 3: return fmt::format("p{}\u00e9", n);
      default: return fmt::format("{}", n);
    }
  }

  Json product(int n) {
    Json doc = base("p", n);
    doc["id"] = product_id(n);
    // Names that tie, and the odd ones: a number, texts the parser must read (escapes, not ASCII),
    // a text only in its escapes' order different, an object.
    const Json odd_names[] = {pick(9), "Caf\u00e9 \"fresh\"", "tea\t2", "", Json::object({{"a", 1}}), "\U0001F375 Tea"};
    maybe(doc, "name", pick(7) ? Json(fmt::format("{} {}", pick(2) ? "Tea" : "rice", pick(40))) : odd_names[pick(6)]);
    maybe(doc, "sku", pick(8) ? Json(fmt::format("SKU-{:03d}", pick(200))) : Json(pick(50)));
    maybe(doc, "barcode", pick(5) ? Json(fmt::format("{:08d}", pick(100000))) : Json(pick(1000)));
    maybe(doc, "category_id", word({"cat1", "cat2"}));
    maybe(doc, "image", word({"a.png", ""}));
    if (pick(4) == 0) doc["parent_product_id"] = pick(5) ? Json("p0") : Json(nullptr);
    maybe(doc, "inventory_class", word({"simple", "bundled", "variable"}));
    const Json tracking[] = {true, true, false, 1, "true", nullptr};
    maybe(doc, "track_stock", tracking[pick(6)]);
    maybe(doc, "stock", pick(3) ? amount() : Json(-pick(40) / 3.0));
    for (const char* key : {"cost", "low_stock_threshold", "price"}) maybe(doc, key, amount());
    // Stock and cost of nothing in each form a number can take, which add nothing to a value.
    const Json zeros[] = {0, 0.0, -0.0, "0"};
    if (pick(6) == 0) doc["stock"] = zeros[pick(4)];
    if (pick(6) == 0) doc["cost"] = zeros[pick(4)];
    // Created on either side of the summary's six months and of their local midnights (the
    // business's zone is five hours behind), or at a time that is no RFC 3339 instant.
    if (pick(3) == 0) doc["created_at"] = odd_creation_time();
    const Json flags[] = {true, false, 0, 1, nullptr};
    if (pick(6) == 0) doc["is_active"] = flags[pick(5)];
    if (pick(8) == 0) doc["not_for_sale"] = flags[pick(5)];
    if (pick(10) == 0) doc["is_deleted"] = flags[pick(5)];
    if (pick(10) == 0) doc["deleted_at"] = pick(2) ? Json("2026-02-02T00:00:00Z") : Json(nullptr);
    if (pick(3) == 0) doc["updated_at"] = moment();
    return doc;
  }

  Json odd_creation_time() {
    static const char* const kTimes[] = {
        "2025-12-31T23:30:00-05:00", "2026-01-01T03:00:00Z",  "2025-12-29T12:00:00Z", "2025-12-28T23:59:59-12:00",
        "2026-06-30T23:30:00-05:00", "2026-07-01T03:59:59Z",  "2026-07-01T05:00:00Z", "2026-07-02T00:00:00+14:00",
        "2026-07-03T01:00:00+23:59", "2024-03-05T10:00:00Z",  "2027-02-01T00:00:00Z", " 2026-03-05T10:00:00Z",
        "\t2026-02-05",             "2026-02",                "2026-13-40T10:00:00Z", "2026-06-31",
        "March 2026",                "",                       "+2026-03-05T10:00:00Z", "2026-03-05 10:00:00+05:00"};
    // Not a text: a number, null, and an array or object holding a day (json_extract gives their
    // JSON text, which no month may count).
    if (pick(10) == 0) {
      const Json others[] = {20260305, nullptr, Json::array({"2026-03-05T10:00:00Z"}),
                             Json{{"at", "2026-03-05T10:00:00Z"}}};
      return others[pick(4)];
    }
    return kTimes[pick(20)];
  }

  // The CREATE text of the store's object `name` of `type`; empty where there is none.
  std::string schema_sql(std::string_view type, const std::string& name) {
    const auto sql = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2",
                                               {std::string(type), name}));
    return sql.empty() ? std::string() : sql.front();
  }

  // Stock moved as a sale, a return or a count moves it: the movement (some drawing on a batch)
  // and the product's new figure, kept beside its document.
  void move_stock(int products) {
    const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
    for (int k = 0; k < products; ++k) {
      if (pick(2) == 0) continue;
      const auto id = product_id(k);
      StockMovement m;
      m.business_id = "b1";
      m.product_id = id;
      // A sale, a count, a return, a void (the sale's stock put back), a receipt or another kind.
      const char* kinds[] = {"sale", "count", "returned", "order_cancelled", "received", "other"};
      m.adjustment_type = kinds[pick(6)];
      m.reason = "Retail POS sale";
      m.quantity_change = (m.adjustment_type == "sale" ? -1 : 1) * pick(30) / 4.0;
      m.new_stock = pick(4) ? pick(200000) / 1000.0 - 40 : -pick(9);
      if (pick(3) == 0) m.batch_changes.push_back({"bt" + id, m.quantity_change});
      UNWRAP(in_tx([&](Tx& tx) { return record_stock_adjustment(tx, ctx, m); }));
    }
  }

  // The products' kept rows remade as a build before kept them: the column declared `declared` in
  // today's form (as "k_value REAL,") without its declaration (`undeclared`, as "k_value,"), the
  // rows copied over, then `then` run on them.
  void product_rows_in_older_form(const std::string& declared, const std::string& undeclared,
                                  const std::string& then) {
    const auto shape = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = 'product_list_rows'"));
    ASSERT_EQ(shape.size(), 1u);
    std::string older = shape.front();
    ASSERT_NE(older.find(declared), std::string::npos) << older;
    older.replace(older.find(declared), declared.size(), undeclared);
    UNWRAP(conn().execute_batch(
        "ALTER TABLE product_list_rows RENAME TO product_list_rows_new; " + older +
        "; INSERT INTO product_list_rows SELECT * FROM product_list_rows_new; DROP TABLE product_list_rows_new;" +
        then));
  }

  // Opened again, the products' rows of a form before are made again in the background: not whole
  // at first, whole after the runs, and `older_rows` (a count of rows still of the older form) none;
  // `check` reads the pages at both points.
  void expect_product_rows_made_again(const std::string& older_rows,
                                      const std::function<void(const std::string&)>& check) {
    reopen();
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
    check("reopened, the rows made again");
    advance_kept_builds_by(25, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
    EXPECT_EQ(UNWRAP(conn().query_int(older_rows)), 0);
    check("made again");
  }

  void write_all(int from, int to) {
    for (int n = from; n < to; ++n) {
      if (pick(2) == 0) put("cloud_invoice_payments", invoice_payment(n));
      put("cloud_invoices", invoice(n));
      put("cloud_expenses", expense(n));
      put("cloud_supplier_bills", bill(n));
      put("cloud_products", product(n));
      if (pick(3) == 0) {
        put("cloud_product_inventory", {{"id", fmt::format("btp{}", n)}, {"business_id", "b1"},
                                        {"product_id", product_id(n)}, {"quantity", pick(50)}});
      }
      if (pick(9) == 0 || n % 8 == 7) UNWRAP(meta_set(conn(), pending_photo_key(product_id(n)), "photo.jpg"));
    }
    move_stock(to);
  }

  // Every kept row against its document: one per document, each column the member as
  // `json_extract` reads it, of the same type.
  void expect_kept_rows_agree(const std::string& when) {
    for (const auto& t : kept_list_tables()) {
      std::string differs = fmt::format(
          "k.doc IS NULL OR k.business_id IS NOT m.business_id OR {} IS NOT m.id OR typeof(k.id) <> '{}'",
          kept_row_id_sql(t, "k"), t.id_order_key ? "blob" : "text");
      for (const auto key : t.keys) {
        differs += fmt::format(
            " OR k.f_{0} IS NOT json_extract(m.data, '$.{0}') OR typeof(k.f_{0}) <> typeof(json_extract(m.data, "
            "'$.{0}'))",
            key);
      }
      // A kept figure is what its text gives for the document, of the same type and bits; one
      // declared REAL holds a whole number as the real it sums as.
      for (const auto& f : t.figures) {
        std::string over_m(f.documents_sql);
        for (std::size_t at = over_m.find("(data,"); at != std::string::npos; at = over_m.find("(data,", at)) {
          over_m.replace(at, 6, "(m.data,");
        }
        // The row's own id (the kept row has one too).
        for (std::size_t at = over_m.find("|| id ||"); at != std::string::npos; at = over_m.find("|| id ||", at)) {
          over_m.replace(at, 8, "|| m.id ||");
        }
        if (f.real) over_m = fmt::format("CASE WHEN typeof({0}) = 'integer' THEN CAST({0} AS REAL) ELSE {0} END", over_m);
        // A flag held in another column's bits is read back out of it.
        differs += fmt::format(" OR {0} IS NOT ({1}) OR typeof({0}) <> typeof({1})", kept_figure_read(f, "k"), over_m);
      }
      const auto mirror = sql_identifier(t.mirror);
      EXPECT_EQ(UNWRAP(conn().query_int(
                    fmt::format("SELECT count(*) FROM {} m LEFT JOIN {} k ON k.doc = m.rowid WHERE {}", mirror, t.kept,
                                differs))),
                0)
          << t.kept << " " << when;
      EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", t.kept))),
                UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", mirror))))
          << t.kept << " " << when;
    }
    // The kept counts hold each class of the kept invoices not deleted with its number of rows,
    // and no class without rows.
    const std::string recount =
        "SELECT business_id, k_quote, substr(f_issue_date, 1, 10), f_status, f_payment_status, CASE WHEN "
        "f_archived_at IS NOT NULL THEN 1 END, f_due_date, count(*) FROM invoice_list_rows WHERE f_deleted_at IS NULL "
        "GROUP BY 1, 2, 3, 4, 5, 6, 7";
    const std::string kept = "SELECT business_id, k_quote, k_issue_day, f_status, f_payment_status, f_archived_at, "
                             "f_due_date, n FROM invoice_status_counts";
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({} EXCEPT {})", recount, kept))), 0) << when;
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({} EXCEPT {})", kept, recount))), 0) << when;
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", kept))),
              UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", recount))))
        << when;
    // The products' kept counts likewise: each class of their kept rows with its number of rows.
    std::string classes = "business_id";
    for (const auto& f : kept_product_counts().figures) {
      if (f.held_in.empty()) classes += fmt::format(", {}", f.column);
    }
    const std::string product_recount =
        fmt::format("SELECT {0}, count(*) FROM product_list_rows GROUP BY {0}", classes);
    const std::string product_kept = fmt::format("SELECT {}, n FROM product_class_counts", classes);
    for (const auto& [a, b] : {std::pair{product_recount, product_kept}, std::pair{product_kept, product_recount}}) {
      EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({} EXCEPT {})", a, b))), 0) << when;
    }
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", product_kept))),
              UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", product_recount))))
        << when;
  }

  static void expect_same_page(const ListPageResult& kept, const ListPageResult& docs, const std::string& what) {
    EXPECT_EQ(kept.total, docs.total) << what;
    EXPECT_EQ(kept.counts, docs.counts) << what;
    ASSERT_EQ(kept.rows.size(), docs.rows.size()) << what;
    for (std::size_t i = 0; i < kept.rows.size(); ++i) EXPECT_EQ(kept.rows[i], docs.rows[i]) << what << " row " << i;
    ASSERT_EQ(kept.sum.has_value(), docs.sum.has_value()) << what;
    // To the last bit: the kept rows are added in the documents' order.
    if (kept.sum) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*kept.sum), std::bit_cast<std::uint64_t>(*docs.sum)) << what;
    }
  }

  void expect_pages_agree(const std::string& when) {
    std::size_t listed = 0;
    const auto compare = [&](const std::string& what, auto page) {
      auto kept = page(ListRowsFrom::kept_rows);
      auto docs = page(ListRowsFrom::documents);
      ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
      ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
      listed += docs->rows.size();
      expect_same_page(*kept, *docs, when + " " + what);
    };
    for (const char* business : {"b1", "b2"}) {
      for (const char* kind : {"invoice", "quote"}) {
        for (const char* status : {"all", "draft", "unpaid", "partial", "paid", "overdue", "cancelled", "archived",
                                   "quoted", "converted", "sent"}) {
          for (const char* sort : {"date_desc", "date_asc", "total_desc", "total_asc", "balance_desc", "number_asc",
                                   "number_desc", "customer_asc"}) {
            DocumentsQuery q{.kind = kind, .status = status};
            q.window.sort = sort;
            q.window.limit = 7;
            q.window.offset = pick(4);
            if (pick(3) == 0) q.search = pick(2) ? "inv-00" : "hawwa";
            if (pick(4) == 0) q.customer_id = "c2";
            if (pick(3) == 0) {
              q.from = "2026-02-01";
              q.to = pick(2) ? "2026-04-30" : "2026-04-30T12:00:00Z";
            }
            compare(fmt::format("documents {} {} {} {} search={} customer={} from={}", business, kind, status, sort,
                                q.search.value_or("-"), q.customer_id.value_or("-"), q.from.value_or("-")),
                    [&](ListRowsFrom from) { return query_documents_page(conn(), business, kKeptPagesToday, q, from); });
          }
        }
      }
      for (const char* status : {"all", "unpaid", "partial", "paid", "overdue"}) {
        for (const char* sort : {"date_desc", "date_asc", "total_desc", "total_asc", "due_asc", "number_asc",
                                 "balance_desc"}) {
          ExpensesQuery e{.status = status};
          e.window.sort = sort;
          e.window.limit = 9;
          if (pick(3) == 0) e.search = pick(2) ? "rent" : "EXP-00";
          if (pick(4) == 0) e.category_id = "ec1";
          if (pick(4) == 0) e.supplier_id = "s2";
          if (pick(3) == 0) e.from = "2026-02-01", e.to = "2026-03-31";
          compare(fmt::format("expenses {} {} {}", business, status, sort),
                  [&](ListRowsFrom from) { return query_expenses_page(conn(), business, kKeptPagesToday, e, from); });
          BillsQuery b{.status = status};
          b.window.sort = sort;
          b.window.limit = 9;
          if (pick(3) == 0) b.search = pick(2) ? "sb-00" : "Atoll";
          if (pick(4) == 0) b.supplier_id = "s1";
          if (pick(4) == 0) b.purchase_order_id = "po2";
          if (pick(3) == 0) b.from = "2026-02-01", b.to = "2026-03-31";
          compare(fmt::format("bills {} {} {}", business, status, sort),
                  [&](ListRowsFrom from) { return query_supplier_bills_page(conn(), business, kKeptPagesToday, b, from); });
        }
      }
    }
    // The comparisons saw rows, not empty pages only.
    EXPECT_GT(listed, 500u) << when;
    expect_product_pages_agree(when);
    expect_figures_agree(when);
  }

  // A store holding the product rows' `older` indexes, reopened: they are dropped, the rows kept as
  // they are (a table made again starts empty until its build runs), and every kept row and product
  // page answers as the documents do.
  void expect_older_indexes_dropped_in_place(const std::vector<std::string>& older, const std::string& when) {
    const auto rows = UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows"));
    ASSERT_GT(rows, 100);
    reopen();
    for (const auto& t : kept_list_tables()) EXPECT_TRUE(UNWRAP(kept_build_state(conn(), t.kept)).whole) << t.kept;
    for (const auto& name : older) {
      EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {name})), 0) << name;
    }
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows")), rows);
    expect_kept_rows_agree(when);
    expect_product_pages_agree(when);
  }

  // The products page read from the kept rows against the same page read from the documents,
  // under every type, stock filter and sort with random other filters; and the catalogue summary.
  void expect_product_pages_agree(const std::string& when) {
    std::size_t listed = 0;
    double value = 0;
    for (const char* business : {"b1", "b2"}) {
      for (const char* type : {"", "all", "skus", "main", "variants", "bundles"}) {
        for (const char* stock : {"", "tracked", "low", "out", "in", "untracked"}) {
          for (const char* sort : {"name_asc", "name_desc", "updated_desc", "created_desc", "created_asc",
                                   "price_asc", "price_desc", "stock_asc", "stock_desc"}) {
            ProductsQuery q;
            if (*type) q.type = type;
            if (*stock) q.stock = stock;
            q.window.sort = sort;
            q.window.limit = 7;
            q.window.offset = pick(4);
            if (pick(4) == 0) q.search = pick(2) ? "tea 1" : "sku-01";
            if (pick(5) == 0) q.category_id = "cat2";
            if (pick(5) == 0) q.photo = pick(2) ? "has" : "missing";
            if (pick(3) == 0) q.include_hidden = true;
            if (pick(3) == 0) q.include_not_for_sale = true;
            if (pick(12) == 0) q.ids = std::vector<std::string>{"p1", "p3", "p5", "p150", product_id(7), product_id(15)};
            const std::string what = fmt::format("{} products {} type={} stock={} {} search={} category={} photo={}",
                                                 when, business, type, stock, sort, q.search.value_or("-"),
                                                 q.category_id.value_or("-"), q.photo.value_or("-"));
            auto kept = query_products_page(conn(), business, q, ListRowsFrom::kept_rows);
            auto docs = query_products_page(conn(), business, q, ListRowsFrom::documents);
            ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
            ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
            expect_same_page(*kept, *docs, what);
            listed += docs->rows.size();
            value += std::abs(docs->sum.value_or(0));
          }
        }
      }
    }
    EXPECT_GT(listed, 500u) << when;
    EXPECT_GT(value, 0) << when;
    std::int64_t in_months = 0;
    for (const char* business : {"b1", "b2", "none"}) {
      for (const auto zone : {std::optional<std::string_view>(), std::optional<std::string_view>("America/New_York")}) {
       for (const char* today : {"2026-06-30", "2026-02-10"}) {
        const std::string what =
            fmt::format("{} catalogue summary {} {} {}", when, business, zone.value_or("-"), today);
        auto kept = query_catalogue_summary(conn(), business, today, zone, ListRowsFrom::kept_rows);
        auto docs = query_catalogue_summary(conn(), business, today, zone, ListRowsFrom::documents);
        ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
        ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
        EXPECT_EQ(kept->total, docs->total) << what;
        EXPECT_EQ(kept->tracking, docs->tracking) << what;
        EXPECT_TRUE(same_bits(kept->stock_value, docs->stock_value)) << what << " " << kept->stock_value;
        ASSERT_EQ(kept->months.size(), docs->months.size()) << what;
        for (std::size_t i = 0; i < kept->months.size(); ++i) {
          EXPECT_EQ(kept->months[i].month, docs->months[i].month) << what;
          EXPECT_EQ(kept->months[i].total, docs->months[i].total) << what << " " << docs->months[i].month;
          in_months += docs->months[i].sales;
        }
        if (std::string_view(business) == "b1") {
          EXPECT_GT(docs->tracking, 10) << what;
          EXPECT_GT(docs->stock_value, 0) << what;
        }
       }
      }
    }
    EXPECT_GT(in_months, 100) << when;
    expect_reconciliation_agrees(when);
  }

  // The stock reconciliation read from the kept rows against the plain read of whole documents
  // (every product document parsed, its rows sorted as rows), to the byte; and through its index.
  void expect_reconciliation_agrees(const std::string& when) {
    std::size_t listed = 0, unmatched = 0;
    for (const char* business : {"b1", "b2", "none"}) {
      const std::string what = fmt::format("{} stock reconciliation {}", when, business);
      const auto in = stock_reconciliation_inputs(conn(), business);
      ASSERT_TRUE(in.has_value()) << what << ": " << in.error().text;
      auto plain = stock_reconciliation_rows(in->products, in->movements, in->batches);
      const auto gap = [](const StockReconciliationRow& r) {
        return std::max(std::abs(r.ledger - r.stored), std::abs(r.batches - r.stored));
      };
      std::stable_sort(plain.begin(), plain.end(), [&](const StockReconciliationRow& a, const StockReconciliationRow& b) {
        if (a.matches != b.matches) return !a.matches;
        return gap(a) > gap(b);
      });
      const auto kept = stock_rows(conn(), business, ListRowsFrom::kept_rows);
      const auto docs = stock_rows(conn(), business, ListRowsFrom::documents);
      ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
      ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
      const std::string want = stock_reconciliation_text(plain);
      EXPECT_EQ(stock_reconciliation_text(*kept), want) << what;
      EXPECT_EQ(stock_reconciliation_text(*docs), want) << what;
      listed += plain.size();
      for (const auto& r : plain) unmatched += r.matches ? 0 : 1;
    }
    // Rows of both kinds were compared.
    EXPECT_GT(listed, 50u) << when;
    EXPECT_GT(unmatched, 10u) << when;
    EXPECT_LT(unmatched, listed) << when;
    auto explain = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + stock_reconciliation_products_sql(ListRowsFrom::kept_rows)));
    std::string plan;
    while (UNWRAP(explain.step())) plan += UNWRAP(explain.text(3)) + " | ";
    // Walked in order on the products' own index by name, each kept row found by its key.
    EXPECT_NE(plan.find("cloud_products_x0"), std::string::npos) << plan;
    EXPECT_NE(plan.find("SEARCH r USING INTEGER PRIMARY KEY"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }

  static bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

  // The expense and purchasing figures read from the kept rows against the same read from the
  // documents, with every sum to its last bit.
  void expect_figures_agree(const std::string& when) {
    std::int64_t owing = 0;
    std::size_t due = 0;
    for (const char* business : {"b1", "b2", "none"}) {
      for (const char* today : {"2026-03-15", "2026-06-30", "2026-01-02"}) {
        for (const auto& [from, to] : {std::pair<const char*, const char*>{nullptr, nullptr},
                                       {"2026-02-01", "2026-04-30"},
                                       {"all", "2026-03-31T10:00:00Z"}}) {
          ExpenseFiguresQuery q;
          if (from) q.from = from;
          if (to) q.to = to;
          const std::string what = fmt::format("{} expense figures {} {} {}..{}", when, business, today,
                                               from ? from : "-", to ? to : "-");
          auto kept = query_expense_figures(conn(), business, today, q, ListRowsFrom::kept_rows);
          auto docs = query_expense_figures(conn(), business, today, q, ListRowsFrom::documents);
          ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
          ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
          EXPECT_TRUE(same_bits(kept->owed, docs->owed)) << what << " " << kept->owed << " " << docs->owed;
          EXPECT_EQ(kept->owed_count, docs->owed_count) << what;
          EXPECT_TRUE(same_bits(kept->overdue, docs->overdue)) << what;
          EXPECT_EQ(kept->overdue_count, docs->overdue_count) << what;
          EXPECT_TRUE(same_bits(kept->input_tax, docs->input_tax)) << what;
          ASSERT_EQ(kept->months.size(), docs->months.size()) << what;
          for (std::size_t i = 0; i < kept->months.size(); ++i) {
            EXPECT_EQ(kept->months[i].month, docs->months[i].month) << what;
            EXPECT_EQ(kept->months[i].total, docs->months[i].total) << what << " " << kept->months[i].month;
            EXPECT_EQ(kept->months[i].sales, docs->months[i].sales) << what << " " << kept->months[i].month;
          }
          EXPECT_EQ(kept->due, docs->due) << what;
          owing += docs->owed_count;
          due += docs->due.size();
        }
        const std::string what = fmt::format("{} purchasing figures {} {}", when, business, today);
        auto kept = query_purchasing_figures(conn(), business, today, ListRowsFrom::kept_rows);
        auto docs = query_purchasing_figures(conn(), business, today, ListRowsFrom::documents);
        ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
        ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
        EXPECT_TRUE(same_bits(kept->owed, docs->owed)) << what << " " << kept->owed << " " << docs->owed;
        EXPECT_EQ(kept->owing_count, docs->owing_count) << what;
        EXPECT_TRUE(same_bits(kept->overdue, docs->overdue)) << what;
        EXPECT_EQ(kept->overdue_count, docs->overdue_count) << what;
        EXPECT_TRUE(same_bits(kept->due_soon, docs->due_soon)) << what;
        EXPECT_EQ(kept->due_soon_count, docs->due_soon_count) << what;
        owing += docs->owing_count;
      }
    }
    std::uint64_t issued = 0;
    std::uint64_t collected = 0;
    for (const char* business : {"b1", "b2"}) {
      for (const auto& [from, to] : {std::pair<const char*, const char*>{"2026-01-01", "2026-12-31"},
                                     {"2026-02-01", "2026-03-31"},
                                     {"2026-03-01T00:00:00Z", "2026-04-15"},
                                     {"2026-2-1", "2026-3-31"}}) {
        const std::string what = fmt::format("{} invoice analytics {} {}..{}", when, business, from, to);
        auto kept = query_invoice_analytics(conn(), business, from, to, kKeptPagesToday, ListRowsFrom::kept_rows);
        auto docs = query_invoice_analytics(conn(), business, from, to, kKeptPagesToday, ListRowsFrom::documents);
        ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
        ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
        // The written answer holds every figure with its full bits.
        EXPECT_EQ(write_invoice_analytics(*kept).dump(), write_invoice_analytics(*docs).dump()) << what;
        issued += docs->issued + docs->quotes_sent;
        collected += docs->collected_count;
        if (docs->days_to_pay) ++due;
      }
    }
    EXPECT_GT(issued, 10u) << when;
    EXPECT_GT(collected, 10u) << when;
    double receivable = 0;
    for (const char* business : {"b1", "b2"}) {
      for (const char* today : {"2026-03-15", "2026-06-30"}) {
        for (const auto& [from, to] : {std::pair<const char*, const char*>{"2026-03-01", "2026-03-31"},
                                       {"2026-01-01", "2026-12-31"}}) {
          const std::string what = fmt::format("{} money dashboard {} {} {}..{}", when, business, today, from, to);
          auto kept = query_dashboard_money(conn(), business, today, from, to, ListRowsFrom::kept_rows);
          auto docs = query_dashboard_money(conn(), business, today, from, to, ListRowsFrom::documents);
          ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
          ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
          EXPECT_EQ(write_money_dashboard(*kept).dump(), write_money_dashboard(*docs).dump()) << what;
          receivable += docs->receivable + docs->payable + docs->expenses_this_period;
        }
      }
    }
    EXPECT_GT(receivable, 0) << when;
    // The figures saw owed expenses and bills and recurring expenses come due, not zeros only.
    EXPECT_GT(owing, 100) << when;
    EXPECT_GT(due, 10u) << when;
  }
};

TEST_F(KeptListRowsTest, AgreeWithTheDocumentsThroughWritesPullsAndRebuilds) {
  // A zone with clock changes within the documents' months, so days turn at a local midnight.
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  put("cloud_suppliers", {{"id", "s2"}, {"business_id", "b1"}, {"name", "Male Goods"}});
  write_all(0, 150);
  expect_kept_rows_agree("written");
  expect_pages_agree("written");

  // Rewritten in place (every member drawn again), new ones, and deletions.
  write_all(0, 150);
  write_all(150, 180);
  UNWRAP(conn().execute("DELETE FROM cloud_invoices WHERE id IN ('inv1', 'inv2', 'inv170')"));
  UNWRAP(conn().execute("DELETE FROM cloud_expenses WHERE id IN ('exp3', 'exp160')"));
  UNWRAP(conn().execute("DELETE FROM cloud_supplier_bills WHERE id IN ('bill4', 'bill5')"));
  UNWRAP(conn().execute("DELETE FROM cloud_invoice_payments WHERE id IN ('pay6', 'pay7', 'pay8', 'pay9')"));
  UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id IN ('p10', 'p11', 'p175')"));
  expect_kept_rows_agree("rewritten and deleted");
  expect_pages_agree("rewritten and deleted");

  // A pull of changed and new rows.
  std::vector<Json> invoices, expenses, bills, payments, products;
  for (int n = 100; n < 220; ++n) {
    invoices.push_back(invoice(n));
    expenses.push_back(expense(n));
    bills.push_back(bill(n));
    payments.push_back(invoice_payment(n));
    products.push_back(product(n));
  }
  const auto pull = [&] {
    UNWRAP(apply_cloud_rows(conn(), "cloud_invoices", invoices));
    UNWRAP(apply_cloud_rows(conn(), "cloud_expenses", expenses));
    UNWRAP(apply_cloud_rows(conn(), "cloud_supplier_bills", bills));
    UNWRAP(apply_cloud_rows(conn(), "cloud_invoice_payments", payments));
    UNWRAP(apply_cloud_rows(conn(), "cloud_products", products));
  };
  pull();
  expect_kept_rows_agree("pulled");
  expect_pages_agree("pulled");
  // The pulled products' stock moved again.
  move_stock(220);
  expect_kept_rows_agree("moved after the pull");
  expect_pages_agree("moved after the pull");

  // Emptied and filled again, as a rebuild from the cloud does.
  for (const auto& t : kept_list_tables()) {
    UNWRAP(conn().execute(fmt::format("DELETE FROM {}", sql_identifier(t.mirror))));
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", t.kept))), 0) << t.kept;
  }
  pull();
  expect_kept_rows_agree("rebuilt");
  expect_pages_agree("rebuilt");
}

// A store from before the rows: opened, they are made in the background a run of rowids at a
// time, every list reading the documents until its rows are whole; writes meanwhile on either side
// of the mark, and a stop part way with the store opened again, leave each row kept once.
TEST_F(KeptListRowsTest, AStoreFromBeforeTheRowsGetsThemWhenOpened) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 60);
  for (const auto& t : kept_list_tables()) {
    UNWRAP(conn().execute_batch(fmt::format("DROP TRIGGER {0}_insert; DROP TRIGGER {0}_update; DROP TRIGGER "
                                            "{0}_delete; DROP TRIGGER IF EXISTS {0}_stock; DROP TRIGGER IF EXISTS {0}_time; DROP TABLE {0};",
                                            t.kept)));
  }
  // Written while nothing kept them.
  write_all(60, 120);
  reopen();
  const auto building = [&] {
    std::vector<std::string> out;
    for (const auto& t : kept_list_tables()) {
      if (!UNWRAP(kept_build_state(conn(), t.kept)).whole) out.emplace_back(t.kept);
    }
    return out;
  };
  EXPECT_EQ(building().size(), kept_list_tables().size());
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM invoice_list_rows")), 0);
  const auto expect_lists_agree = [&](const std::string& when) {
    expect_pages_agree(when);
    expect_product_pages_agree(when);
    expect_reconciliation_agrees(when);
    expect_figures_agree(when);
  };
  expect_lists_agree("reopened, none made");
  // A run of a few rows at a time; each table read part made, writes on both sides of the
  // invoices' mark, and a stop in the middle of the products' with the store opened again.
  std::set<std::string> part_made;
  for (;;) {
    unlock();
    const auto step = UNWRAP(advance_kept_builds(*store_, 25));
    if (step.name.empty()) break;
    if (step.whole || !part_made.insert(step.name).second) continue;
    EXPECT_GT(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", step.name))), 0) << step.name;
    expect_lists_agree("part made " + step.name);
    if (step.name == "invoice_list_rows") {
      write_all(0, 10);
      write_all(100, 140);
      UNWRAP(conn().execute("DELETE FROM cloud_invoices WHERE id IN ('inv1', 'inv90')"));
      UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id IN ('p2', 'p95')"));
      move_stock(140);
      expect_lists_agree("written while made");
    }
    if (step.name == "product_list_rows") {
      reopen();
      EXPECT_FALSE(UNWRAP(kept_build_state(conn(), step.name)).whole);
      expect_lists_agree("opened again part made");
    }
  }
  EXPECT_EQ(part_made.size(), kept_list_tables().size());
  EXPECT_TRUE(building().empty());
  expect_kept_rows_agree("made in the background");
  expect_lists_agree("made in the background");
  move_stock(140);
  expect_kept_rows_agree("moved once made");
}

// A store of a version before one of the rows' indexes (a later sort's), or with one in another
// form under its name: the open makes none of them over the rows it has (one statement under the
// store's lock, seconds on a large table) but makes that table's rows again in the background, the
// lists reading the documents meanwhile; the tables whose indexes are all there stay as they are,
// and so does every table at the open after.
TEST_F(KeptListRowsTest, AStoreBeforeAnIndexOfTheRowsMakesThemAgainInTheBackground) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 120);
  const auto index_sql = [&](const std::string& name) { return schema_sql("index", name); };
  const std::string expense_sort = "expense_list_rows_sort_total_desc";
  const std::string product_sort = "product_list_rows_sort_stock_asc";
  const std::string expense_form = index_sql(expense_sort);
  const std::string product_form = index_sql(product_sort);
  ASSERT_FALSE(expense_form.empty());
  ASSERT_FALSE(product_form.empty());
  // This build's store opened again remakes nothing.
  reopen();
  for (const auto& t : kept_list_tables()) EXPECT_TRUE(UNWRAP(kept_build_state(conn(), t.kept)).whole) << t.kept;

  UNWRAP(conn().execute_batch("DROP INDEX " + expense_sort + "; DROP INDEX " + product_sort + ";"
                              "CREATE INDEX " + product_sort + " ON product_list_rows(business_id, id);"));
  reopen();
  for (const auto& t : kept_list_tables()) {
    const bool remade = t.kept == "expense_list_rows" || t.kept == "product_list_rows";
    EXPECT_EQ(UNWRAP(kept_build_state(conn(), t.kept)).whole, !remade) << t.kept;
  }
  // Made over the table made again, still empty, in this build's form.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM expense_list_rows")), 0);
  EXPECT_EQ(index_sql(expense_sort), expense_form);
  EXPECT_EQ(index_sql(product_sort), product_form);
  expect_pages_agree("reopened, two tables made again");
  expect_product_pages_agree("reopened, two tables made again");
  expect_figures_agree("reopened, two tables made again");

  for (;;) {
    unlock();
    if (UNWRAP(advance_kept_builds(*store_, 25)).name.empty()) break;
  }
  for (const auto& t : kept_list_tables()) EXPECT_TRUE(UNWRAP(kept_build_state(conn(), t.kept)).whole) << t.kept;
  expect_kept_rows_agree("made again in the background");
  expect_pages_agree("made again in the background");
  expect_product_pages_agree("made again in the background");
  reopen();
  for (const auto& t : kept_list_tables()) EXPECT_TRUE(UNWRAP(kept_build_state(conn(), t.kept)).whole) << t.kept;
}

// A store whose rows' triggers are of a text this build does not write (a build before's: the
// expenses' update that kept no row again, the products' stock trigger without its test of the
// column, the bills' delete that left the row): opened, each is made again over the rows as they
// are, none made again, and every write after it is kept as the documents make it.
TEST_F(KeptListRowsTest, AStoreWithTriggersOfAnotherTextMakesThemAgainOverItsRows) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 120);
  const auto trigger_sql = [&](const std::string& name) { return schema_sql("trigger", name); };
  const std::vector<std::string> names = {"expense_list_rows_update", "product_list_rows_stock",
                                          "supplier_bill_list_rows_delete"};
  std::vector<std::string> made;
  for (const auto& name : names) made.push_back(trigger_sql(name));
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER expense_list_rows_update; CREATE TRIGGER expense_list_rows_update AFTER UPDATE ON "
      "\"cloud_expenses\" BEGIN SELECT 1; END;"
      "DROP TRIGGER product_list_rows_stock; CREATE TRIGGER product_list_rows_stock AFTER UPDATE OF local_stock ON "
      "\"cloud_products\" BEGIN UPDATE product_list_rows SET doc = doc WHERE doc = new.rowid; END;"
      "DROP TRIGGER supplier_bill_list_rows_delete; CREATE TRIGGER supplier_bill_list_rows_delete AFTER DELETE ON "
      "\"cloud_supplier_bills\" BEGIN SELECT 1; END;"));
  const auto rows = UNWRAP(conn().query_int("SELECT count(*) FROM expense_list_rows"));
  reopen();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(trigger_sql(names[i]), made[i]) << names[i];
  for (const auto& t : kept_list_tables()) EXPECT_TRUE(UNWRAP(kept_build_state(conn(), t.kept)).whole) << t.kept;
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM expense_list_rows")), rows);
  write_all(0, 120);
  UNWRAP(conn().execute("DELETE FROM cloud_supplier_bills WHERE rowid IN (SELECT rowid FROM cloud_supplier_bills "
                        "ORDER BY rowid LIMIT 5)"));
  expect_kept_rows_agree("rewritten after the triggers were made again");
  expect_pages_agree("rewritten after the triggers were made again");
  expect_product_pages_agree("rewritten after the triggers were made again");
}

// A store whose products' rows kept their stock value undeclared (a whole value as an integer or
// in the eight bytes of a real): opened, the rows are made again in the background, the pages
// answering as the documents meanwhile and after a stop part way; once whole every value is held
// as the real it sums as.
TEST_F(KeptListRowsTest, AStoreWithTheStockValueUndeclaredMakesTheProductsRowsAgain) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 120);
  ASSERT_NO_FATAL_FAILURE(product_rows_in_older_form("k_value REAL,", "k_value,",
                                                     "UPDATE product_list_rows SET k_value = 0 WHERE k_value = 0;"));
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows WHERE typeof(k_value) = 'integer'")), 0);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  expect_product_pages_agree("reopened, the rows made again");
  advance_kept_builds_by(25, 2);
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  expect_product_pages_agree("part made");
  // Stopped part way; the next start goes on.
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  advance_kept_builds_by(25, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows WHERE typeof(k_value) <> 'real'")), 0);
  expect_kept_rows_agree("made again");
  expect_product_pages_agree("made again");
  reopen();
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
}

// The products page by update time, latest first, reads the kept order keys of the times: the
// order is the times' own (texts of every form, numbers, ties by id, the row's time where the
// document has none) on the kept rows and on the documents alike. A store whose rows held the
// times' texts makes them again in the background, answering as the documents meanwhile.
TEST_F(KeptListRowsTest, TheProductsByUpdateTimeKeepTheTimesOrderAndRowsOfTheTextsAreMadeAgain) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 120);
  const std::vector<Json> times = {"2026-03-01T10:00:00.000000+00:00", "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z",
                                   "2026-03-01 10:00", "2026-03-01T09:59:59.999999+00:00", 20260301, 7.5, "",
                                   "Zeit", "2026-03-01T10:00:00.000000-05:00"};
  for (std::size_t i = 0; i < times.size(); ++i) {
    put("cloud_products", {{"id", fmt::format("t{}", i)}, {"business_id", "b1"}, {"name", fmt::format("Timed {}", i)},
                           {"updated_at", times[i]}});
  }
  const auto expect_times_order = [&](const std::string& when) {
    SCOPED_TRACE(when);
    ProductsQuery q;
    q.window.sort = "updated_desc";
    q.window.limit = 1000;
    q.include_hidden = true;
    q.include_not_for_sale = true;
    for (const auto from : {ListRowsFrom::kept_rows, ListRowsFrom::documents}) {
      const auto page = UNWRAP(query_products_page(conn(), "b1", q, from));
      std::vector<std::string> ids;
      for (const auto& row : page.rows) ids.push_back(row.value("id", ""));
      EXPECT_EQ(ids, UNWRAP(conn().query_texts(
                         "SELECT id FROM cloud_products WHERE business_id = 'b1' AND coalesce(json_extract(data, "
                         "'$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL ORDER BY "
                         "coalesce(json_extract(data, '$.updated_at'), updated_at) DESC, id")));
      EXPECT_GT(ids.size(), times.size());
    }
  };
  expect_times_order("kept");
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows WHERE typeof(k_updated) = 'text'")), 0);

  // Updated when created (the row holds no time of its own then), updated at another time, never
  // updated with or without a creation time, created at no time of its own but updated: each
  // listed by its update time as its document gives it, then written again so each moves to
  // another of those cases, through a pull (the time alone changed, or the creation time) and
  // through a write that changes only the time.
  const std::string at = "2026-02-01T10:00:00.000000+00:00", later = "2026-02-03T08:00:00.000000+00:00";
  const std::vector<Json> updates = {
      Json{{"id", "u0"}, {"created_at", at}, {"updated_at", at}},
      Json{{"id", "u1"}, {"created_at", at}, {"updated_at", later}},
      Json{{"id", "u2"}, {"created_at", at}},
      Json{{"id", "u3"}},
      Json{{"id", "u4"}, {"updated_at", later}},
      Json{{"id", "u5"}, {"created_at", 20260201}, {"updated_at", 20260201}},
  };
  for (Json doc : updates) {
    doc["business_id"] = "b1";
    doc["name"] = fmt::format("Updated {}", doc["id"].get<std::string>());
    put("cloud_products", doc);
  }
  const auto null_times = [&] {
    return UNWRAP(conn().query_int(
        "SELECT count(*) FROM product_list_rows k JOIN cloud_products p ON p.rowid = k.doc WHERE p.id IN ('u0', "
        "'u5') AND k.k_updated IS NULL"));
  };
  // The times a row repeats from its creation are held as no bytes.
  EXPECT_EQ(null_times(), 2);
  expect_times_order("updated when created");
  expect_kept_rows_agree("updated when created");
  const std::vector<Json> moved = {
      Json{{"id", "u0"}, {"created_at", at}, {"updated_at", later}},
      Json{{"id", "u1"}, {"created_at", later}, {"updated_at", later}},
      Json{{"id", "u2"}, {"created_at", at}, {"updated_at", at}},
      Json{{"id", "u3"}, {"created_at", at}},
      Json{{"id", "u4"}, {"created_at", later}, {"updated_at", later}},
      Json{{"id", "u5"}, {"created_at", 20260201}, {"updated_at", "2026-02-01"}},
  };
  for (Json doc : moved) {
    doc["business_id"] = "b1";
    doc["name"] = fmt::format("Updated {}", doc["id"].get<std::string>());
    UNWRAP(apply_cloud_rows(conn(), "cloud_products", {doc}));
  }
  expect_times_order("written again");
  expect_kept_rows_agree("written again");
  // The time alone stamped again, to the creation time and away from it.
  UNWRAP(conn().execute("UPDATE cloud_products SET data = json_set(data, '$.updated_at', ?1) WHERE id IN ('u0', 'u3')",
                        {at}));
  UNWRAP(conn().execute("UPDATE cloud_products SET data = json_set(data, '$.updated_at', ?1) WHERE id = 'u2'", {later}));
  expect_times_order("stamped again");
  expect_kept_rows_agree("stamped again");
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM product_list_rows k JOIN cloud_products p ON p.rowid = k.doc WHERE p.id IN ('u0', "
                "'u1', 'u4') AND k.k_updated IS NULL")),
            3);

  // The rows as the build before kept them: every update time's key, whatever the creation's.
  ASSERT_NO_FATAL_FAILURE(product_rows_in_older_form(
      "k_updated TIME_KEY UNLESS_k_created BLOB,", "k_updated TIME_KEY BLOB,",
      "UPDATE product_list_rows SET k_updated = (SELECT pos_time_key(coalesce(json_extract(p.data, '$.updated_at'), "
      "p.updated_at)) FROM cloud_products p WHERE p.rowid = product_list_rows.doc);"));
  expect_product_rows_made_again("SELECT count(*) FROM product_list_rows WHERE k_updated IS NOT NULL AND k_updated = "
                                 "k_created",
                                 expect_times_order);
  EXPECT_EQ(null_times(), 1);

  // The rows as a build before kept them: the times' texts, in a column of no declared type.
  ASSERT_NO_FATAL_FAILURE(product_rows_in_older_form(
      "k_updated TIME_KEY UNLESS_k_created BLOB,", "k_updated,",
      "UPDATE product_list_rows SET k_updated = (SELECT coalesce(json_extract(p.data, '$.updated_at'), p.updated_at) "
      "FROM cloud_products p WHERE p.rowid = product_list_rows.doc);"));
  expect_product_rows_made_again("SELECT count(*) FROM product_list_rows WHERE typeof(k_updated) = 'text'",
                                 expect_times_order);
  expect_product_pages_agree("made again");
}

// The products' ids kept as their order keys list the ties of every sort by id as the documents
// do, among ids of every form (a BLOB sorts above every text, so a form that packed only the
// canonical ids would list those last); a store whose rows held the ids' texts makes them again
// in the background, its pages read from the documents meanwhile.
TEST_F(KeptListRowsTest, TheProductsIdsKeptAsKeysOrderAsTheirTextsAndRowsOfTheTextsAreMadeAgain) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 150);
  // One name, price, stock and time each, so every sort's order is the ids' alone.
  const std::vector<std::string> ids = {"5a1e0003-0000-4000-8000-000000000010", "5a1e0003-0000-4000-8000-00000000000f",
                                        "tie", "Tie", "tie-", "tie_", "ti\u00e9", "10", "9", "5A1E0003-0000-4000-8000-000000000010"};
  for (const auto& id : ids) {
    put("cloud_products", {{"id", id}, {"business_id", "b1"}, {"name", "Tied"}, {"price", 99999}, {"stock", 99999},
                           {"track_stock", true}, {"created_at", "2020-01-01T00:00:00Z"},
                           {"updated_at", "2020-01-01T00:00:00Z"}});
  }
  const auto expect_ties_by_id = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<std::string> want = ids;
    std::ranges::sort(want);
    for (const std::string sort : {"name_asc", "updated_desc", "created_asc", "price_asc", "price_desc", "stock_desc"}) {
      ProductsQuery q;
      q.search = "Tied";
      q.window.sort = sort;
      q.window.limit = 100;
      for (const auto from : {ListRowsFrom::kept_rows, ListRowsFrom::documents}) {
        std::vector<std::string> listed;
        for (const auto& row : UNWRAP(query_products_page(conn(), "b1", q, from)).rows) listed.push_back(row.value("id", ""));
        EXPECT_EQ(listed, want) << sort;
      }
      // Without the search, the ties are the last page by price and stock and the first by name.
      q.search.reset();
      q.ids = std::vector<std::string>{ids[2], ids[0], ids[6], "missing"};
      const auto kept = UNWRAP(query_products_page(conn(), "b1", q, ListRowsFrom::kept_rows));
      const auto docs = UNWRAP(query_products_page(conn(), "b1", q, ListRowsFrom::documents));
      expect_same_page(kept, docs, sort + " of given ids");
      EXPECT_EQ(kept.rows.size(), 3u) << sort;
    }
    expect_reconciliation_agrees(when);
  };
  expect_ties_by_id("kept");
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows WHERE typeof(id) <> 'blob'")), 0);

  // The rows as a build before kept them: the ids' texts.
  ASSERT_NO_FATAL_FAILURE(
      product_rows_in_older_form("id ID_KEY BLOB,", "id TEXT,", "UPDATE product_list_rows SET id = pos_id_value(id);"));
  expect_product_rows_made_again("SELECT count(*) FROM product_list_rows WHERE typeof(id) <> 'blob'",
                                 expect_ties_by_id);
  expect_kept_rows_agree("made again");
  expect_product_pages_agree("made again");

  // And as the build before this one kept them: the ids' and times' keys of every text alike
  // (pos_order_key), which order as the texts do but are not this form's keys.
  const std::string of_every_text = "SELECT count(*) FROM product_list_rows WHERE id <> pos_id_key(pos_id_value(id))";
  ASSERT_NO_FATAL_FAILURE(product_rows_in_older_form(
      "id ID_KEY BLOB,", "id BLOB,",
      "UPDATE product_list_rows SET id = pos_order_key(pos_id_value(id)), k_updated = "
      "pos_order_key(pos_time_value(k_updated)), k_created = pos_order_key(pos_time_value(k_created));"));
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM product_list_rows WHERE pos_id_value(id) IS NOT "
                                    "pos_order_value(id)")),
            100);
  expect_product_rows_made_again(
      "SELECT count(*) FROM product_list_rows WHERE pos_id_value(id) IS NOT (SELECT p.id FROM cloud_products p WHERE "
      "p.rowid = product_list_rows.doc)",
      expect_ties_by_id);
  EXPECT_EQ(UNWRAP(conn().query_int(of_every_text)), 0);
  expect_kept_rows_agree("made again from the keys before");
  expect_product_pages_agree("made again from the keys before");
}

// A store of a build whose products' rows held four more indexes (of the business alone, by name
// last first, and the stock reconciliation's two: the wider one and the live tracked rows by name):
// opened, it drops them over its rows as they are, none made again; the pages by name both ways
// (names that tie, odd names, deleted products) and the stock reconciliation answer as the
// documents do.
TEST_F(KeptListRowsTest, AStoreWithTheProductsOlderIndexesDropsThemAndKeepsItsRows) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 150);
  UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id IN ('p10', 'p11', 'p75')"));
  const std::vector<std::string> older = {"product_list_rows_business", "product_list_rows_sort_name_desc",
                                          "product_list_rows_reconcile", "product_list_rows_reconciled"};
  UNWRAP(conn().execute_batch(
      "CREATE INDEX product_list_rows_business ON product_list_rows(business_id);"
      "CREATE INDEX product_list_rows_sort_name_desc ON product_list_rows(business_id, f_name COLLATE NOCASE DESC, "
      "id);"
      "CREATE INDEX product_list_rows_reconcile ON product_list_rows(business_id, f_name, doc, k_texts_json) WHERE "
      "coalesce(f_is_deleted, 0) = 0 AND coalesce(f_track_stock, 1) = 1;"
      "CREATE INDEX product_list_rows_reconciled ON product_list_rows(business_id, f_name, doc) WHERE "
      "coalesce(f_is_deleted, 0) = 0 AND coalesce(f_track_stock, 1) = 1;"));
  expect_older_indexes_dropped_in_place(older, "reopened without the older indexes");
}

// A store of a build whose products' rows held an index by business and id (for the products
// page of given ids): opened, it drops it over its rows as they are, none made again, and the
// pages of given ids (of both businesses and none, deleted, missing and repeated ones) answer as
// they did before it went, and as the documents do.
TEST_F(KeptListRowsTest, AStoreWithTheProductsIndexByIdDropsItAndKeepsItsRows) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 150);
  UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id IN ('p10', 'p11')"));
  UNWRAP(conn().execute_batch("CREATE INDEX IF NOT EXISTS product_list_rows_by_id ON product_list_rows(business_id, id);"));
  const auto pages_of_ids = [&](const std::string& when) {
    const std::vector<std::vector<std::string>> lists = {
        {"p1", "p3", "p5", "p150"},
        {"p20", "p2", "p140", "p10", "p11", "p9999", "p2", "p20", ""},
        {"p12", "p13", "p14", product_id(15), "p16", "p17", "p18", "p19", "p21", "p22", product_id(23), "p24", "p25",
         "p26", product_id(31), product_id(39)},
        {},
    };
    std::vector<ListPageResult> out;
    std::size_t listed = 0;
    double value = 0;
    for (const char* business : {"b1", "b2"}) {
      for (const auto& ids : lists) {
        for (const char* stock : {"", "low", "in"}) {
          for (const char* sort : {"name_asc", "name_desc", "updated_desc", "created_desc", "created_asc",
                                   "price_asc", "price_desc", "stock_asc", "stock_desc"}) {
            ProductsQuery q;
            q.ids = ids;
            if (*stock) q.stock = stock;
            q.window.sort = sort;
            q.window.limit = 4;
            q.include_hidden = true;
            const std::string what =
                fmt::format("{} ids {} {} of {} stock={} {}", when, business, ids.size(), ids.empty() ? "-" : ids[0],
                            stock, sort);
            auto kept = query_products_page(conn(), business, q, ListRowsFrom::kept_rows);
            auto docs = query_products_page(conn(), business, q, ListRowsFrom::documents);
            EXPECT_TRUE(kept.has_value() && docs.has_value()) << what;
            if (!kept || !docs) return out;
            expect_same_page(*kept, *docs, what);
            listed += kept->rows.size();
            value += std::abs(kept->sum.value_or(0));
            out.push_back(std::move(*kept));
          }
        }
      }
    }
    // Rows and stock values of both businesses were compared, not empty pages only.
    EXPECT_GT(listed, 50u) << when;
    EXPECT_GT(value, 0) << when;
    return out;
  };
  const auto before = pages_of_ids("with the index by id");
  expect_older_indexes_dropped_in_place({"product_list_rows_by_id"}, "reopened without the index by id");
  const auto after = pages_of_ids("without the index by id");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) expect_same_page(after[i], before[i], fmt::format("page {}", i));
}

// The descending price, stock and creation sorts walk their ascending twin's index backward, a run
// of one value at a time: in a catalogue where most products share a price, a stock figure and a
// time (or have none), whose ids sort otherwise than they were written, hidden and deleted ones
// among them, every window of each sort both ways lists what the documents list.
TEST_F(KeptListRowsTest, TheDescendingSortsOnTheirTwinsIndexesListTiesAsTheDocuments) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}});
  std::vector<int> order(48);
  for (int i = 0; i < 48; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  // Whole and fractional values in every form, -0, and values past what an integer holds exactly.
  const Json prices[] = {10, 10, 10, 10.0, "10", 4.5, nullptr, "abc", -0.0, 1e300};
  const Json stocks[] = {0, 0, 0, 5, 5.0, nullptr, -2, "0", std::int64_t{9223372036854775807}, 9.2233720368547758e18};
  const Json times[] = {"2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", nullptr, 20260101,
                        "2026-01-01T00:00:00Z", "2025-12-31T00:00:00Z", nullptr, nullptr, "", "2026-01-01T00:00:00Z"};
  for (const int n : order) {
    Json doc = {{"id", fmt::format("p{}", n)}, {"business_id", "b1"}, {"name", fmt::format("Tea {}", n % 5)}};
    if (n % 7 != 3) doc["price"] = prices[n % 10];
    if (n % 11 != 4) doc["stock"] = stocks[(n / 2) % 10];
    if (n % 9 != 2) doc["created_at"] = times[(n / 3) % 10];
    if (n % 8 == 5) doc["is_active"] = false;
    if (n % 13 == 6) doc["is_deleted"] = true;
    put("cloud_products", doc);
  }
  // A few stock figures the till moved (the stock column, not the document).
  for (const char* id : {"p1", "p17", "p30"}) {
    UNWRAP(conn().execute("UPDATE cloud_products SET local_stock = '0' WHERE id = ?1", {std::string(id)}));
  }
  for (const std::string sort : {"price_desc", "stock_desc", "created_desc"}) {
    EXPECT_FALSE(kept_sort_twin(*kept_list_table("cloud_products"), sort).empty()) << sort;
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1",
                                      {"product_list_rows_sort_" + sort})),
              0)
        << sort;
  }
  std::size_t listed = 0;
  for (const char* sort : {"price_desc", "price_asc", "stock_desc", "stock_asc", "created_desc", "created_asc"}) {
    for (const bool hidden : {false, true}) {
      for (const std::int64_t limit : {1, 4, 50}) {
        for (std::int64_t offset = 0; offset <= 48; offset += limit == 50 ? 16 : 1) {
          ProductsQuery q;
          q.window.sort = sort;
          q.window.limit = limit;
          q.window.offset = offset;
          if (hidden) q.include_hidden = true;
          const std::string what = fmt::format("{} hidden={} limit={} offset={}", sort, hidden, limit, offset);
          auto kept = query_products_page(conn(), "b1", q, ListRowsFrom::kept_rows);
          auto docs = query_products_page(conn(), "b1", q, ListRowsFrom::documents);
          ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
          ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
          expect_same_page(*kept, *docs, what);
          listed += docs->rows.size();
        }
      }
    }
  }
  EXPECT_GT(listed, 2000u);
  // The price and stock sorts' indexes hold a whole value as an integer, any other as the real.
  const KeptListTable& t = *kept_list_table("cloud_products");
  // (Prices of 10, 0 or none, 4.5 and 1e300; stocks of 0, 5, -2 and two past 2^63.)
  for (const auto& [sort, held] : {std::pair{"price_asc", std::vector<std::string>{"integer 1", "real 0"}},
                                   std::pair{"stock_asc", std::vector<std::string>{"integer 0", "integer 1", "real 0"}}}) {
    const auto order = std::ranges::find(PRODUCT_SORTS, std::string_view(sort), &ListSort::key)->order;
    const std::string key = *kept_list_sql(t, kept_sort_order(t, order.substr(0, order.size() - 4)));
    EXPECT_EQ(UNWRAP(conn().query_texts(fmt::format("SELECT DISTINCT typeof({0}) || ' ' || ({0} = 10 OR {0} = 0) "
                                                    "FROM product_list_rows INDEXED BY product_list_rows_sort_{1} "
                                                    "WHERE business_id = 'b1' ORDER BY 1",
                                                    key, sort))),
              held)
        << sort;
  }
}

// A store of a build that held an index of each descending sort: opened, it drops them and keeps
// its rows as they are (none made again), and those sorts answer as the documents.
TEST_F(KeptListRowsTest, AStoreWithTheDescendingSortsOwnIndexesDropsThemAndKeepsItsRows) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  put("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  write_all(0, 150);
  move_stock(150);
  const std::vector<std::string> older = {"product_list_rows_sort_price_desc", "product_list_rows_sort_stock_desc",
                                          "product_list_rows_sort_created_desc"};
  UNWRAP(conn().execute_batch(
      "CREATE INDEX product_list_rows_sort_price_desc ON product_list_rows(business_id, coalesce(CAST(f_price AS "
      "REAL), 0) DESC, id);"
      "CREATE INDEX product_list_rows_sort_stock_desc ON product_list_rows(business_id, coalesce(CAST(k_stock AS "
      "REAL), 0) DESC, id);"
      "CREATE INDEX product_list_rows_sort_created_desc ON product_list_rows(business_id, k_created DESC, id);"));
  expect_older_indexes_dropped_in_place(older, "reopened without the descending sorts' indexes");
}

// Writes that change one member of a product: the owner change giving every untaxed product its
// tax (a member no list reads, so only the time each write stamps moves), then each member the
// rows read, one the lists do not, and a document whose stock figure waits in its own column; from
// a store whose update trigger rewrote every row on any write too.
// The owner change that gives every untaxed product the rate, from `from`: the bulk rewrite's case.
OwnerChange owner_change_taxing_products(const char* from = "2026-03-01") {
  OwnerChange change;
  change.business_type = "Company";
  change.effective_from = from;
  change.registration_number = "C-22";
  change.tin_number = "TIN-9";
  change.tax_rate = 8;
  change.gst_enabled = true;
  change.tax_products = true;
  return change;
}

TEST_F(KeptListRowsTest, AgreeWithTheDocumentsThroughWritesOfOneMember) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"},
                     {"business_type", "Sole trader"}, {"tax_rate", 6}, {"gst_enabled", true}});
  put("cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}, {"name", "GST 6%"}, {"rate", 6}, {"is_default", true},
                      {"is_active", true}});
  write_all(0, 150);
  const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  const auto change_owner = [&](const char* from) {
    const OwnerChange change = owner_change_taxing_products(from);
    return UNWRAP(in_tx([&](Tx& tx) { return owner_change_row(tx, ctx, "b1", change, kKeptPagesToday); }));
  };
  const auto untaxed = UNWRAP(products_without_tax(conn(), "b1"));
  ASSERT_GT(untaxed, 50);
  EXPECT_EQ(change_owner("2026-03-01"), static_cast<std::uint64_t>(untaxed));
  expect_kept_rows_agree("taxed");
  expect_product_pages_agree("taxed");

  // Each member the rows read written alone, with a value of another type or none, and one they
  // do not; the stock figures moved first, so some documents' figures wait in their column.
  move_stock(150);
  const Json values[] = {nullptr, 0, 1, true, "x", 2.5, "2026-02-02T00:00:00Z", Json::array({1})};
  const auto keys = kept_list_table("cloud_products")->keys;
  std::vector<std::string> members(keys.begin(), keys.end());
  for (const char* more : {"stock", "updated_at", "tax_id", "tags"}) members.emplace_back(more);
  for (const auto& member : members) {
    for (int n = pick(4); n < 150; n += 4 + pick(8)) {
      const std::string id = product_id(n);
      UNWRAP(in_tx([&](Tx& tx) { return update_row(tx, ctx, "cloud_products", id, Json{{member, values[pick(8)]}}); }));
    }
    expect_kept_rows_agree("written: " + member);
  }

  // The update triggers of before, which rewrote the row and its stock figures on any write, give
  // way to these when the store is opened; the next owner change keeps the rows as they were kept.
  for (const char* name : {"product_list_rows_update", "product_list_rows_stock"}) {
    std::string before =
        UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", {name})).at(0);
    const auto when = before.find(" WHEN "), body = before.find(" BEGIN ");
    ASSERT_TRUE(when != std::string::npos && body != std::string::npos && when < body) << before;
    before.erase(when, body - when);
    UNWRAP(conn().execute_batch(fmt::format("DROP TRIGGER {};", name)));
    UNWRAP(conn().execute_batch(before));
  }
  UNWRAP(conn().execute_batch("DROP TRIGGER product_list_rows_time;"));
  unlock();
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                    "('product_list_rows_update', 'product_list_rows_stock') AND instr(sql, ' WHEN ') > 0")),
            2);
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'product_list_rows_time'")),
            1);
  UNWRAP(conn().execute("UPDATE cloud_products SET data = json_remove(data, '$.tax_id')"));
  EXPECT_EQ(change_owner("2026-03-10"), static_cast<std::uint64_t>(UNWRAP(conn().query_int(
                                            "SELECT count(*) FROM cloud_products WHERE business_id = 'b1'"))));
  expect_kept_rows_agree("taxed after reopening");
}

// What is kept of every product beside it, each table's rows as their values' SQL literals: the
// list rows and their counts, the pick lists' counts, the selling units' codes, the search entries
// in their keys' order (the keys themselves follow the order the entries came in) and what each
// search index finds, by product.
std::vector<std::string> products_kept(Connection& c) {
  std::vector<std::string> out;
  const auto all_of = [&](std::string_view table) {
    std::string values;
    for (const auto& column : UNWRAP(c.query_texts("SELECT name FROM pragma_table_info(?1)", {std::string(table)}))) {
      values += fmt::format("{}quote(\"{}\")", values.empty() ? "" : " || '|' || ", column);
    }
    auto rows = UNWRAP(c.query_texts(fmt::format("SELECT '{}|' || {} FROM {}", table, values, table)));
    std::sort(rows.begin(), rows.end());
    out.insert(out.end(), rows.begin(), rows.end());
  };
  for (const std::string_view table : {std::string_view("product_list_rows"), std::string_view("product_class_counts"),
                                       kProductTagCounts, kProductFeatureCounts, std::string_view("product_unit_codes")}) {
    all_of(table);
  }
  for (auto& row : UNWRAP(c.query_texts("SELECT 'entry|' || e.product_rowid || '|' || quote(t.name) || '|' || "
                                        "quote(t.sku) || '|' || quote(t.barcode) FROM product_search_entries e JOIN "
                                        "product_search_texts t ON t.key = e.key ORDER BY e.key"))) {
    out.push_back(std::move(row));
  }
  for (const std::string index : {"product_search", "product_short_search"}) {
    EXPECT_TRUE(c.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", index))) << index;
    for (const char* word : {"tea", "rice", "caf", "sku-01", "0001", "box", "renamed"}) {
      for (auto& hit : UNWRAP(c.query_texts(
               fmt::format("SELECT '{0} {1} ' || e.product_rowid FROM {0} s JOIN product_search_entries e ON e.key = "
                           "s.rowid WHERE {0} MATCH ?1 ORDER BY e.product_rowid",
                           index, word),
               {index == "product_search" ? product_search_match(word).value_or("") : fmt::format("\"{}\"", word)}))) {
        out.push_back(std::move(hit));
      }
    }
  }
  return out;
}

// The owner change taxing a whole catalogue writes its products with their triggers off where
// those would change nothing: what is kept of the products after it is what a store given the
// same documents makes of them, whether a product's stock figure waited in its column (the write
// takes it into the document), its text was this program's or not (written again whole, through
// the triggers), it was another business's or taxed already. Bulk writes of members the kept
// tables read go through their triggers, and leave the same.


TEST_F(KeptListRowsTest, ABulkTaxChangeLeavesWhatIsKeptOfTheProductsAsTheirDocumentsMakeIt) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"},
                     {"business_type", "Sole trader"}, {"tax_rate", 6}, {"gst_enabled", true}});
  put("cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}, {"name", "GST 6%"}, {"rate", 6}, {"is_default", true},
                      {"is_active", true}});
  constexpr int kProducts = 120;
  for (int n = 0; n < kProducts; ++n) {
    Json doc = product(n);
    if (pick(2)) doc["tags"] = Json::array({pick(2) ? "hot" : "cold", fmt::format("shelf {}", pick(4))});
    if (pick(2)) doc["features"] = Json::array({{{"key", pick(2) ? "Size" : "Colour"}, {"value", pick(3) ? "L" : ""}}});
    if (pick(2)) {
      doc["selling_units"] = Json::array({{{"name", "Box"}, {"sku", fmt::format("BOX-{}", pick(60))}, {"conversion_factor", 6}}});
    }
    if (pick(8) == 0) doc["tax_id"] = "t0";
    put("cloud_products", doc);
  }
  // Texts this program would not write (keys out of order, a number as typed), one sold.
  for (int n = kProducts; n < kProducts + 3; ++n) {
    UNWRAP(conn().execute(
        "INSERT INTO cloud_products (id, business_id, data) VALUES (?1, 'b1', ?2)",
        {fmt::format("p{}", n), fmt::format(R"({{"name": "Tea raw {0}", "id": "p{0}", "business_id": "b1", "tags": ["hot"],)"
                                           R"( "stock": 1.50, "track_stock": true}})",
                                           n)}));
  }
  move_stock(kProducts + 3);
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL")), 10);

  // A store given the documents as they are now, under the same rowids.
  const auto expect_as_made_from_documents = [&](const std::string& when) {
    SCOPED_TRACE(when);
    TempDir other_dir;
    auto other = UNWRAP(open_store(other_dir.path()));
    DbGuard g(*other);
    auto st = UNWRAP(conn().prepare("SELECT rowid, id, business_id, updated_at, data, local_stock FROM cloud_products"));
    while (UNWRAP(st.step())) {
      UNWRAP(g.conn().execute(
          "INSERT INTO cloud_products (rowid, id, business_id, updated_at, data, local_stock) VALUES (?1, ?2, ?3, ?4, "
          "?5, ?6)",
          {st.value(0), st.value(1), st.value(2), st.value(3), st.value(4), st.value(5)}));
    }
    EXPECT_EQ(products_kept(conn()), products_kept(g.conn()));
  };
  const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  const OwnerChange change = owner_change_taxing_products();
  const auto untaxed = UNWRAP(products_without_tax(conn(), "b1"));
  ASSERT_GT(untaxed, 60);
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& tx) { return owner_change_row(tx, ctx, "b1", change, kKeptPagesToday); })),
            static_cast<std::uint64_t>(untaxed));
  EXPECT_EQ(UNWRAP(products_without_tax(conn(), "b1")), 0);
  expect_as_made_from_documents("taxed");

  // The tax again with each member a kept table reads, over every product read as text, some of
  // whose stock figures moved again first.
  const std::vector<std::pair<std::string, Json>> patches = {
      {"name", {{"tax_id", "t2"}, {"name", "Renamed tea"}}},
      {"tags", {{"tax_id", "t3"}, {"tags", Json::array({"cold"})}}},
      {"features", {{"tax_id", "t4"}, {"features", Json::array({{{"key", "Size"}, {"value", "S"}}})}}},
      {"selling_units", {{"tax_id", "t5"}, {"selling_units", Json::array({{{"name", "Box"}, {"sku", "BOX-9"}}})}}},
      {"stock", {{"tax_id", "t6"}, {"stock", 4}}},
      {"is_active", {{"tax_id", "t7"}, {"is_active", false}}},
      {"tax alone", {{"tax_id", "t8"}}},
  };
  for (const auto& [what, patch] : patches) {
    move_stock(kProducts + 3);
    UNWRAP(in_tx([&](Tx& tx) -> StoreResult<std::int64_t> {
      auto texts = tx.query_texts(fmt::format("SELECT {} FROM cloud_products WHERE business_id = 'b1' ORDER BY id",
                                              row_document_sql("cloud_products")));
      if (!texts) return std::unexpected(texts.error());
      return update_read_row_texts(tx, ctx, "cloud_products", *texts, patch);
    }));
    expect_as_made_from_documents("written: " + what);
  }
}

// The owner change taxing a whole catalogue writes it in bulk (the products' indexes, and the list
// rows' indexes of their times, set aside and made again; the rows quietly, found by their rowids):
// every product, its list row, what else is kept of it, its outbox entry and the tables' indexes
// end as the same change written one product at a time through every trigger makes them. The
// catalogue is past the bulk write's set-aside; among it a product sold (its figure in its stock
// column), one never sold, a variant's parent with its variants and a selling unit, one with stock
// in two places, one taxed already and one whose text this program would not write (its row and
// entry the tree's way, between quiet ones). With a stock trigger of another build the sold
// products are not written quietly but through the triggers, beside the others written quietly.
TEST_F(KeptListRowsTest, ABulkTaxChangeEndsAsTheProductsWrittenOneAtATime) {
  const ManualClock fixed(std::chrono::sys_days{std::chrono::year{2026} / 3 / 15} + std::chrono::hours{9});
  const ScopedClock at(fixed);
  constexpr int kCatalogue = 6'000;
  std::vector<Json> docs;
  for (int n = 0; n < kCatalogue; ++n) {
    docs.push_back(n < 200 ? product(n)
                           : Json{{"id", fmt::format("p{}", n)}, {"business_id", "b1"}, {"name", fmt::format("Item {}", n)},
                                  {"price", n % 40}, {"stock", n % 7}, {"track_stock", true}});
  }
  struct Case {
    const char* what;
    Json doc;
  };
  const std::vector<Case> cases = {
      {"sold", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Tea sold"}, {"stock", 12}, {"track_stock", true}}},
      {"never sold", {{"id", "s2"}, {"business_id", "b1"}, {"name", "Rice kept"}, {"stock", 3}, {"track_stock", true}}},
      {"variants' parent",
       {{"id", "s3"}, {"business_id", "b1"}, {"name", "Tea box"}, {"inventory_class", "variable"}, {"stock", 0},
        {"selling_units", Json::array({{{"name", "Box"}, {"sku", "BOX-S3"}, {"conversion_factor", 6}}})}}},
      {"variant", {{"id", "s3a"}, {"business_id", "b1"}, {"name", "Tea box red"}, {"parent_product_id", "s3"}, {"stock", 4}}},
      {"variant", {{"id", "s3b"}, {"business_id", "b1"}, {"name", "Tea box blue"}, {"parent_product_id", "s3"}, {"stock", 5}}},
      {"stock in two places", {{"id", "s4"}, {"business_id", "b1"}, {"name", "Rice two"}, {"stock", 9}, {"track_stock", true}}},
      {"taxed already", {{"id", "s5"}, {"business_id", "b1"}, {"name", "Tea taxed"}, {"tax_id", "t0"}, {"stock", 1}}},
  };
  const auto fill = [&](Connection& c, bool other_stock_trigger) {
    UNWRAP(upsert_row(c, "businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"},
                                        {"business_type", "Sole trader"}, {"tax_rate", 6}, {"gst_enabled", true}}));
    UNWRAP(upsert_row(c, "cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}, {"name", "GST 6%"}, {"rate", 6},
                                         {"is_default", true}, {"is_active", true}}));
    for (const Json& doc : docs) UNWRAP(upsert_row(c, "cloud_products", doc));
    for (const Case& k : cases) UNWRAP(upsert_row(c, "cloud_products", k.doc));
    UNWRAP(c.execute(R"(INSERT INTO cloud_products (id, business_id, data) VALUES ('s6', 'b1', '{"name": "Tea raw", )"
                     R"("id": "s6", "business_id": "b1", "stock": 1.50}'))"));
    for (const char* place : {"north", "south"}) {
      UNWRAP(upsert_row(c, "cloud_product_inventory", {{"id", fmt::format("bt-s4-{}", place)}, {"business_id", "b1"},
                                                       {"product_id", "s4"}, {"location_id", place}, {"quantity", 4}}));
    }
    const ChangeContext sale = make_change_context(std::string("u1"), std::string("b1"));
    for (const char* id : {"s1", "s4", "p6", "p4000"}) {
      StockMovement m;
      m.business_id = "b1";
      m.product_id = id;
      m.adjustment_type = "sale";
      m.reason = "Retail POS sale";
      m.quantity_change = -2;
      m.new_stock = 7;
      if (std::string_view(id) == "s4") m.batch_changes.push_back({"bt-s4-south", -2});
      UNWRAP(in_tx_on(c, [&](Tx& tx) { return record_stock_adjustment(tx, sale, m); }));
    }
    if (other_stock_trigger) {
      // The same figures set, in a text this build does not write.
      auto made = UNWRAP(c.query_texts("SELECT sql FROM sqlite_master WHERE name = 'product_list_rows_stock'"));
      ASSERT_EQ(made.size(), 1u);
      std::string other = made[0];
      const auto at = other.find("UPDATE product_list_rows SET");
      ASSERT_NE(at, std::string::npos);
      other.replace(at, 28, "UPDATE  product_list_rows  SET");
      UNWRAP(c.execute_batch("DROP TRIGGER product_list_rows_stock; " + other));
    }
  };
  const OwnerChange change = owner_change_taxing_products();
  const auto rows_of = [](Connection& c, const char* sql) { return UNWRAP(c.query_texts(sql)); };
  constexpr const char* kProducts =
      "SELECT rowid || '|' || quote(id) || '|' || quote(business_id) || '|' || quote(updated_at) || '|' || quote(data) "
      "|| '|' || quote(local_stock) FROM cloud_products ORDER BY rowid";
  constexpr const char* kEntries =
      "SELECT quote(created_at) || '|' || group_id || '|' || quote(user_id) || '|' || quote(business_id) || '|' || op || "
      "'|' || row_id || '|' || quote(data) || '|' || quote(changed) || '|' || quote(label) || '|' || status FROM outbox "
      "WHERE table_name = 'cloud_products' ORDER BY id";
  constexpr const char* kIndexes =
      "SELECT name || ' ' || coalesce(sql, '') FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
      "('cloud_products', 'product_list_rows') ORDER BY name";
  for (const bool other_stock_trigger : {false, true}) {
    SCOPED_TRACE(other_stock_trigger ? "a stock trigger of another build" : "this build's triggers");
    TempDir bulk_dir, single_dir;
    auto bulk_store = UNWRAP(open_store(bulk_dir.path()));
    auto single_store = UNWRAP(open_store(single_dir.path()));
    DbGuard bulk(*bulk_store), single(*single_store);
    fill(bulk.conn(), other_stock_trigger);
    fill(single.conn(), other_stock_trigger);
    ASSERT_EQ(UNWRAP(bulk.conn().query_int("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL")), 4);

    const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
    const auto untaxed = UNWRAP(products_without_tax(bulk.conn(), "b1"));
    // Past the few thousand rows from which the bulk write sets the indexes aside.
    ASSERT_GT(untaxed, 5'500);
    EXPECT_EQ(UNWRAP(in_tx_on(bulk.conn(), [&](Tx& tx) { return owner_change_row(tx, ctx, "b1", change, kKeptPagesToday); })),
              static_cast<std::uint64_t>(untaxed));
    // One product at a time, in the order the change takes them, each through every trigger.
    UNWRAP(in_tx_on(single.conn(), [&](Tx& tx) -> StoreResult<void> {
      auto ids = tx.query_texts(
          "SELECT id FROM cloud_products WHERE business_id = 'b1' AND json_extract(data, '$.tax_id') IS NULL ORDER BY id");
      if (!ids) return std::unexpected(ids.error());
      for (const auto& id : *ids) {
        if (auto w = update_row(tx, ctx, "cloud_products", id, Json{{"tax_id", "t1"}}); !w) return std::unexpected(w.error());
      }
      return {};
    }));

    const auto bulk_products = rows_of(bulk.conn(), kProducts);
    ASSERT_EQ(bulk_products.size(), static_cast<std::size_t>(kCatalogue) + cases.size() + 1);
    EXPECT_EQ(bulk_products, rows_of(single.conn(), kProducts));
    const auto bulk_entries = rows_of(bulk.conn(), kEntries);
    EXPECT_EQ(bulk_entries.size(), static_cast<std::size_t>(untaxed));
    EXPECT_EQ(bulk_entries, rows_of(single.conn(), kEntries));
    EXPECT_EQ(rows_of(bulk.conn(), kIndexes), rows_of(single.conn(), kIndexes));
    EXPECT_EQ(products_kept(bulk.conn()), products_kept(single.conn()));
    EXPECT_EQ(rows_of(bulk.conn(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      const std::string id = k.doc["id"];
      const auto doc = UNWRAP(get_row(bulk.conn(), "cloud_products", id));
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ((*doc)["tax_id"], k.doc.contains("tax_id") ? "t0" : "t1");
      constexpr const char* kKept = "SELECT quote(k_updated) || '|' || quote(k_stock) FROM product_list_rows WHERE id = ?1";
      EXPECT_EQ(UNWRAP(bulk.conn().query_texts(kKept, {id})), UNWRAP(single.conn().query_texts(kKept, {id})));
    }
  }
}

// A store whose products' kept rows came before their kept counts and the summary's indexes of their
// stock value and creation times: opened again, the counts are counted from the rows written meanwhile.
TEST_F(KeptListRowsTest, AStoreFromBeforeTheProductCountsGetsThemWhenOpened) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 60);
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER product_class_counts_add; DROP TRIGGER product_class_counts_take; DROP TRIGGER "
      "product_class_counts_move; DROP TABLE product_class_counts; DROP INDEX product_list_rows_costed; DROP INDEX "
      "product_list_rows_sort_created_asc;"));
  write_all(60, 150);
  unlock();
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  // Without two of their indexes the products' rows are made again in the background, the page
  // reading the documents meanwhile.
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  expect_product_pages_agree("reopened");
  for (;;) {
    unlock();
    if (UNWRAP(advance_kept_builds(*store_, 40)).name.empty()) break;
  }
  expect_kept_rows_agree("reopened");
  expect_product_pages_agree("reopened");
  move_stock(150);
  expect_kept_rows_agree("moved after reopening");
  expect_product_pages_agree("moved after reopening");
}

// Counts of a class declared in the test alone (the invoices' kept rows not deleted, by business,
// status and issue month), kept by the engine from the declaration: counted at the open of a store
// that held the rows already, then through each write of the rows (documents written, edited and
// deleted, and an update of a row itself moving it to another class or out of the counted ones and
// back), a class left without rows gone; a trigger missing, or one of a form before beside the
// figure's own, counted again at the next open. Each time, the counts of the rows themselves.
constexpr kept::Key kStatusMonthKeys[] = {{.column = "business_id", .decl = "TEXT", .expr = "business_id"},
                                          {.column = "f_status", .expr = "f_status"},
                                          {.column = "month", .expr = "substr({row}.f_issue_date, 1, 7)"}};
constexpr kept::Side kStatusMonthSides[] = {{.table = "invoice_list_rows",
                                             .update_of = "business_id, f_status, f_issue_date, f_deleted_at",
                                             .filed = "{row}.f_deleted_at IS NULL"}};
constexpr std::string_view kStatusMonthsBefore[] = {"invoice_status_months_changed"};
constexpr kept::Figure kStatusMonths[] = {{.step = "invoice status months",
                                           .name = "invoice_status_months",
                                           .kind = kept::Kind::counts,
                                           .sides = kStatusMonthSides,
                                           .keys = kStatusMonthKeys,
                                           .counts = {.older_triggers = kStatusMonthsBefore},
                                           .remake = kept::Remake::shape}};

TEST_F(KeptListRowsTest, ADeclaredClassIsCountedThroughEveryWriteOfItsRows) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 40);
  unlock();
  store_.reset();
  std::optional<kept::KeptFiguresForTests> declared(std::in_place, kStatusMonths);
  reopen();
  const auto expect_counted = [&](const std::string& when) {
    const std::string recount =
        "SELECT business_id, f_status, substr(f_issue_date, 1, 7), count(*) FROM invoice_list_rows WHERE "
        "f_deleted_at IS NULL GROUP BY 1, 2, 3";
    const std::string kept = "SELECT business_id, f_status, month, n FROM invoice_status_months";
    for (const auto& [a, b] : {std::pair{recount, kept}, std::pair{kept, recount}}) {
      EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({} EXCEPT {})", a, b))), 0) << when;
    }
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", kept))),
              UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", recount))))
        << when;
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM invoice_status_months WHERE n <= 0")), 0) << when;
  };
  expect_counted("opened over the rows there");
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM invoice_status_months WHERE f_status IS NULL OR month IS "
                                    "NULL")),
            0)
      << "no class with a value of none";
  const std::function<void()> writes[] = {
      [&] { write_all(40, 90); },
      [&] { write_all(0, 40); },  // every document of the first written again, most to another class
      [&] { UNWRAP(conn().execute("DELETE FROM cloud_invoices WHERE id IN ('inv1', 'inv2', 'inv50')")); },
      [&] { UNWRAP(conn().execute("UPDATE invoice_list_rows SET f_status = 'moved' WHERE doc % 3 = 0")); },
      [&] { UNWRAP(conn().execute("UPDATE invoice_list_rows SET f_deleted_at = 'x' WHERE doc % 4 = 1")); },
      [&] { UNWRAP(conn().execute("UPDATE invoice_list_rows SET f_deleted_at = NULL, f_issue_date = NULL")); },
  };
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    writes[i]();
    expect_counted(fmt::format("write {}", i));
  }
  // Opened again as it is, nothing is counted again.
  const std::int64_t classes = UNWRAP(conn().query_int("SELECT max(rowid) FROM invoice_status_months"));
  reopen();
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT max(rowid) FROM invoice_status_months")), classes);
  // A trigger gone lets a write by uncounted; one of a form before would count an update twice.
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER invoice_status_months_take;"
      "CREATE TRIGGER invoice_status_months_changed AFTER UPDATE ON invoice_list_rows BEGIN UPDATE "
      "invoice_status_months SET n = n + 1; END;"));
  UNWRAP(conn().execute("DELETE FROM cloud_invoices WHERE id IN ('inv3', 'inv60')"));
  reopen();
  expect_counted("a trigger gone and one of a form before");
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM sqlite_master WHERE name = 'invoice_status_months_changed'")),
            0);
  UNWRAP(conn().execute("UPDATE invoice_list_rows SET f_status = 'again' WHERE doc % 5 = 0"));
  expect_counted("updated after");
  unlock();
  store_.reset();
  declared.reset();
  reopen();
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'invoice_status_months%'")),
            0)
      << "put away once the declaration is gone";
}

// A store whose products' rows held their creation time twice, in the member's column and in a
// column of its texts alone with an index of its own for the summary's months, and whose creation
// sort's index held no live flag: opened, the rows are made again in the background (the pages and
// the summary answering as the documents meanwhile), the older index and column gone, and the
// months read from the creation sort's index alone.
TEST_F(KeptListRowsTest, AStoreWithTheCreationTimesKeptTwiceMakesTheProductRowsAgain) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 150);
  UNWRAP(conn().execute_batch(
      "ALTER TABLE product_list_rows ADD COLUMN k_created_text;"
      "UPDATE product_list_rows SET k_created_text = CASE WHEN typeof(pos_time_value(k_created)) = 'text' THEN "
      "pos_time_value(k_created) END;"
      "CREATE INDEX product_list_rows_created ON product_list_rows(business_id, k_created_text, k_class) WHERE "
      "k_created_text IS NOT NULL;"
      "DROP INDEX product_list_rows_sort_created_asc;"
      "CREATE INDEX product_list_rows_sort_created_asc ON product_list_rows(business_id, k_created, id);"));
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  expect_product_pages_agree("reopened, the rows made again");
  advance_kept_builds_by(25, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), "product_list_rows")).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_list_rows_created'")), 0);
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM pragma_table_info('product_list_rows') WHERE name = 'k_created_text'")),
            0);
  // The months' read of a period, as the summary writes it, from the index alone.
  const std::string months = fmt::format(
      "SELECT pos_time_value(k_created) FROM product_list_rows INDEXED BY product_list_rows_sort_created_asc WHERE "
      "business_id = ?1 AND {} AND typeof(k_created) = 'blob' AND k_created >= pos_time_key(?2) AND k_created < "
      "pos_time_key(?3)",
      kept_column_read(*kept_list_table("cloud_products"), "k_live"));
  const SqlParams params{std::string("b1"), std::string("2026-01-01"), std::string("2026-07-04")};
  EXPECT_TRUE(query_plan_is(conn(), months,
                            "SEARCH product_list_rows USING COVERING INDEX product_list_rows_sort_created_asc "
                            "(business_id=? AND k_created>? AND k_created<?)"));
  EXPECT_GT(UNWRAP(conn().query_texts(months, params)).size(), 20u);
  expect_kept_rows_agree("made again");
  expect_product_pages_agree("made again");
}

// A store whose products' rows held the creation times' texts (where today's hold their order
// keys): opened, the rows are made again in the background, the pages and the summary answering as
// the documents meanwhile and after.
TEST_F(KeptListRowsTest, AStoreWithTheCreationTimesAsTextsMakesTheProductRowsAgain) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  write_all(0, 150);
  ASSERT_NO_FATAL_FAILURE(product_rows_in_older_form(
      "k_created TIME_KEY BLOB", "f_created_at",
      "UPDATE product_list_rows SET f_created_at = pos_time_value(f_created_at);"
      "CREATE INDEX product_list_rows_sort_created_asc ON product_list_rows(business_id, f_created_at ASC, id, "
      "k_class);"));
  expect_product_rows_made_again("SELECT count(*) FROM product_list_rows WHERE typeof(k_created) = 'text'",
                                 [&](const std::string& when) { expect_product_pages_agree(when); });
  expect_kept_rows_agree("made again");
}

// The analytics read only the rows near the period from the kept rows: an issue time written with
// a large offset still counts on its local day inside the period, a payment after the local
// midnight in UTC still counts in it, and an invoice paid in the period whose last payment came
// later gives no days to pay.
TEST_F(KeptListRowsTest, TheAnalyticsReadEveryRowTheirFiguresNeed) {
  put("businesses", {{"id", "b3"}, {"name", "Late Payers"}, {"timezone", "America/New_York"}});
  const auto invoice = [&](const char* id, const char* status, const char* issued, double total, double balance) {
    put("cloud_invoices", {{"id", id}, {"business_id", "b3"}, {"type", "invoice"}, {"status", status},
                           {"issue_date", issued}, {"total", total}, {"balance_due", balance}, {"due_date", issued}});
  };
  invoice("a", "paid", "2026-03-01", 100, 0);
  invoice("b", "paid", "2026-03-01", 50, 0);
  invoice("c", "sent", "2026-02-28T20:00:00-23:59", 30, 30);  // 14:59 on 1 March in New York
  invoice("d", "sent", "2026-02-25T10:00:00Z", 7, 7);
  const auto payment = [&](const char* id, const char* invoice_id, const char* paid_at, double amount) {
    put("cloud_invoice_payments", {{"id", id}, {"business_id", "b3"}, {"invoice_id", invoice_id},
                                   {"paid_at", paid_at}, {"amount", amount}, {"payment_method", "cash"}});
  };
  payment("p1", "a", "2026-03-10T12:00:00Z", 60);
  payment("p2", "a", "2026-05-20T12:00:00Z", 40);  // long after the period: a's last payment
  payment("p3", "b", "2026-03-05T12:00:00Z", 50);
  payment("p4", "c", "2026-04-01T02:00:00Z", 10);  // 22:00 on 31 March in New York
  for (const auto from : {ListRowsFrom::kept_rows, ListRowsFrom::documents}) {
    auto f = query_invoice_analytics(conn(), "b3", "2026-03-01", "2026-03-31", "2026-03-15", from);
    ASSERT_TRUE(f.has_value()) << f.error().text;
    EXPECT_EQ(f->issued, 3u);
    EXPECT_EQ(f->issued_value, 180);
    EXPECT_EQ(f->collected, 120);
    EXPECT_EQ(f->collected_count, 3u);
    EXPECT_EQ(f->outstanding, 37);
    EXPECT_EQ(f->days_to_pay, std::optional<double>(4));
  }
}

// The documents page's period and search read only the kept rows they can come from (by issue day,
// by time of creation, by the kept suffixes of numbers and names; a period alone counts from the
// kept counts by issue day), and answer as the page read from the documents does: the same rows in
// order, counts, total and sum to its last bit. The documents fall on both sides of the business's
// local midnight (an issue time written with an offset, a day written as a number, or no issue day
// and a creation time near midnight), and their texts hold LIKE's own characters,
// accents in either case, backslashes, numbers stored as JSON numbers and a name too long for its
// suffixes to be kept.
TEST_F(KeptListRowsTest, ThePagesPeriodAndSearchReadTheirRowsAloneAndAnswerAsTheDocuments) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "America/New_York"}});
  const std::string long_name(70, 'k');
  const Json numbers[] = {"INV-0001", "inv-0002", "INV_03", "INV%04", "IN\\V-05", "QT-Ünï", "QT-ünï", 1234, "12"};
  const Json names[] = {"Café Ærø", "CAFÉ ÆRØ", "café", "100% Tea", "a_b", "aXb", "Hawwa", "HAWWA", long_name + "ab",
                        nullptr, 77, ""};
  // Times on either side of New York's midnight (05:00 UTC in winter, 04:00 in summer).
  const auto near_midnight = [&] {
    const int d = 1 + pick(28), month = 1 + pick(6);
    const int hour = pick(2) ? 3 + pick(3) : pick(24);
    return fmt::format("2026-{:02d}-{:02d}T{:02d}:{:02d}:00.000000+00:00", month, d, hour, pick(2) * 59);
  };
  const auto document = [&](int n) {
    Json doc = invoice(n);
    doc["business_id"] = pick(8) ? "b1" : "b2";
    doc["invoice_number"] = numbers[pick(9)];
    if (pick(3) == 0) doc["invoice_number"] = fmt::format("{}-{}", numbers[pick(8)].dump(), n);
    doc["customer_name"] = names[pick(12)];
    if (pick(6) == 0) doc.erase("customer_name");
    doc["created_at"] = near_midnight();
    switch (pick(6)) {
      case 0: doc.erase("issue_date"); break;
      case 1: doc["issue_date"] = written_time(); break;
      case 2: doc["issue_date"] = nullptr; break;
      // A day written as a number, compared as its text.
      case 3: doc["issue_date"] = 20260301; break;
      default: doc["issue_date"] = fmt::format("2026-{:02d}-{:02d}", 1 + pick(6), 1 + pick(28));
    }
    if (pick(6) == 0) doc["status"] = "cancelled";
    return doc;
  };
  // Enough documents of each kind that a long period or a common piece of text finds more than the
  // page reads by key, and walks instead.
  for (int n = 0; n < 800; ++n) put("cloud_invoices", document(n));

  const std::pair<const char*, const char*> periods[] = {
      {nullptr, nullptr}, {"2026-02-01", "2026-02-28"}, {"2026-03-08", "2026-03-08"}, {"2026-01-01", nullptr},
      {nullptr, "2026-04-01"}, {"all", "2026-05-31"}, {"2026-02-01", "2026-04-30T12:00:00Z"},
      {"2026-03-01T05:00:00Z", "2026-03-31"}};
  // Each search, and whether any document holds it as LIKE takes it: "%" is dropped, "_" and "\"
  // stand for themselves, ASCII letters fold and others do not.
  const std::pair<const char*, bool> search_cases[] = {
      {"%", true},      {"_", true},      {"\\", true},    {"inv_0", true},  {"INV%0", false}, {"inv-00", true},
      {"café", true},   {"CAFÉ", true},   {"é", true},       {"ærø", false},   {"Ærø", true},    {"100%", true},
      {"% tea", true},  {"a_b", true},    {"1234", true},    {"23", true},     {"12", true},     {"in", true},
      {"hawwa", true},  {"kkkkab", true}, {"kkk", true},     {"qt-ün", true},  {"ÜNÏ", false},   {"Ünï", true},
      {"  Hawwa  ", true}, {"all", false}, {"77", true},     {"-1", true}};
  std::vector<const char*> searches = {nullptr};
  for (const auto& [text, finds] : search_cases) searches.push_back(text);
  std::size_t listed = 0;
  std::size_t narrowed = 0;
  std::size_t walked = 0;
  std::map<std::string, std::size_t> found_by_search;
  const auto compare_all = [&](const std::string& when) {
    for (const char* business : {"b1", "b2"}) {
      for (const char* kind : {"invoice", "quote"}) {
        for (const auto& [from, to] : periods) {
          for (const char* search : searches) {
            DocumentsQuery q{.kind = kind};
            if (from) q.from = from;
            if (to) q.to = to;
            if (search) q.search = search;
            if (pick(5) == 0) q.customer_id = "c2";
            const char* statuses[] = {"all", "paid", "overdue", "cancelled", "archived", "quoted"};
            const char* sorts[] = {"date_desc", "date_asc", "total_desc", "number_asc", "customer_asc"};
            q.status = statuses[pick(6)];
            q.window.sort = sorts[pick(5)];
            q.window.limit = pick(2) ? 4 : 500;
            q.window.offset = pick(3);
            const std::string what = fmt::format("{} {} {} {}..{} search={} customer={} {} {}", when, business,
                                                 kind, from ? from : "-", to ? to : "-", search ? search : "-",
                                                 q.customer_id.value_or("-"), *q.status, *q.window.sort);
            auto kept = query_documents_page(conn(), business, kKeptPagesToday, q, ListRowsFrom::kept_rows);
            auto docs = query_documents_page(conn(), business, kKeptPagesToday, q, ListRowsFrom::documents);
            ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
            ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
            expect_same_page(*kept, *docs, what);
            listed += docs->rows.size();
            if (search) found_by_search[search] += docs->rows.size();
            auto zone = business_tz(conn(), business);
            const auto candidates = UNWRAP(documents_page_candidates(conn(), business, q, zone));
            if (!candidates.parts.empty()) ++narrowed;
            // A part that finds more than a few hundred leaves the page to walk the kind's rows.
            for (const auto& part : candidates.parts) {
              SqlParams params(part.params.begin(), part.params.end());
              if (UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM ({})", part.sql), params)) > 200) {
                ++walked;
                break;
              }
            }
          }
        }
      }
    }
  };
  compare_all("written");
  // Rewritten with other numbers and names (the old texts stay kept, finding nothing), new ones,
  // and deletions, by single writes and by a pull.
  for (int n = 0; n < 800; n += 7) put("cloud_invoices", document(n));
  std::vector<Json> pulled;
  for (int n = 700; n < 900; ++n) pulled.push_back(document(n));
  UNWRAP(apply_cloud_rows(conn(), "cloud_invoices", pulled));
  UNWRAP(conn().execute("DELETE FROM cloud_invoices WHERE id IN ('inv4', 'inv5', 'inv250', 'inv710')"));
  compare_all("rewritten");
  // The comparisons saw rows, each search found rows or none as LIKE does, and most pages read
  // their candidates alone.
  EXPECT_GT(listed, 1000u);
  for (const auto& [text, finds] : search_cases) EXPECT_EQ(found_by_search[text] > 0, finds) << text;
  EXPECT_GT(narrowed, 400u);
  EXPECT_GT(walked, 50u);
}

// A customer, a period and a search read the kept invoice rows through their indexes, never a walk
// of the business's rows; without them, or with a search too short for the suffixes, nothing narrows.
TEST_F(KeptListRowsTest, ThePagesCandidatesComeFromIndexes) {
  put("businesses", {{"id", "b1"}, {"name", "Reef Shop"}, {"timezone", "Indian/Maldives"}});
  for (int n = 0; n < 40; ++n) put("cloud_invoices", invoice(n));
  const auto plan_of = [&](const DocumentsQuery& q) {
    auto candidates = UNWRAP(documents_page_candidates(conn(), "b1", q, std::string("Indian/Maldives")));
    if (candidates.parts.empty()) return std::string("none");
    std::string steps;
    for (const auto& part : candidates.parts) {
      auto plan = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + part.sql));
      while (UNWRAP(plan.step())) steps += plan.text(3).value_or("") + "\n";
    }
    return steps;
  };
  struct Case {
    DocumentsQuery q;
    std::vector<const char*> indexes;
  };
  const Case cases[] = {
      {{.kind = "invoice", .from = "2026-03-01", .to = "2026-03-31"},
       {"COVERING INDEX invoice_list_rows_issue_day", "COVERING INDEX invoice_list_rows_undated"}},
      {{.kind = "quote", .from = "2026-03-01"}, {"COVERING INDEX invoice_list_rows_issue_day", "COVERING INDEX invoice_list_rows_undated"}},
      {{.kind = "invoice", .search = "INV-00"},
       {"document_text_suffixes", "invoice_list_rows_sort_number_asc", "invoice_list_rows_sort_customer_asc"}},
      {{.kind = "invoice", .from = "2026-03-01", .to = "2026-03-31", .search = "hawwa"},
       {"COVERING INDEX invoice_list_rows_issue_day", "COVERING INDEX invoice_list_rows_undated", "document_text_suffixes",
        "invoice_list_rows_sort_number_asc", "invoice_list_rows_sort_customer_asc"}},
  };
  for (const auto& c : cases) {
    const std::string steps = plan_of(c.q);
    for (const char* index : c.indexes) EXPECT_NE(steps.find(index), std::string::npos) << index << "\n" << steps;
    EXPECT_EQ(steps.find("SCAN r"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN invoice_list_rows"), std::string::npos) << steps;
  }
  EXPECT_EQ(plan_of({.kind = "invoice", .search = "in"}), "none");
  EXPECT_NE(plan_of({.kind = "invoice", .customer_id = "c1"}).find("INDEX invoice_list_rows_customer (business_id=? AND k_quote=? AND f_customer_id=?)"),
            std::string::npos);
  EXPECT_EQ(plan_of({.kind = "invoice", .customer_id = "all"}), "none");
  EXPECT_EQ(plan_of({.kind = "invoice", .from = "all", .to = " "}), "none");
}

// A store whose kept invoice rows were made before their texts' suffixes were kept gets them when
// opened, and its searches find every document again.
TEST_F(KeptListRowsTest, AStoreFromBeforeTheDocumentSuffixesGetsThemWhenOpened) {
  for (int n = 0; n < 80; ++n) put("cloud_invoices", invoice(n));
  UNWRAP(conn().execute_batch("DROP TRIGGER document_text_suffixes_row; DROP TABLE document_text_suffixes;"));
  for (int n = 80; n < 120; ++n) put("cloud_invoices", invoice(n));
  reopen();
  std::size_t listed = 0;
  for (const char* search : {"inv-00", "INV-01", "hawwa", "zah", "inv-0", "ami"}) {
    DocumentsQuery q{.kind = "invoice", .search = search};
    q.window.limit = 500;
    auto kept = UNWRAP(query_documents_page(conn(), "b1", kKeptPagesToday, q, ListRowsFrom::kept_rows));
    auto docs = UNWRAP(query_documents_page(conn(), "b1", kKeptPagesToday, q, ListRowsFrom::documents));
    expect_same_page(kept, docs, search);
    listed += docs.rows.size();
  }
  EXPECT_GT(listed, 20u);
}

// A list condition on a member the table does not keep fails instead of reading the documents.
// The older bills list (newest bill day first, up to a limit) sorted on the kept rows: the same
// texts in the same order as the documents' own statement, rows of the same day included, in
// the order its walk meets them (a few days and numbers shared by many bills, numbers as JSON
// numbers, bills without a day), under each filter the list offers and limits that cut a day.
TEST_F(KeptListRowsTest, TheOlderBillsListSortsOnItsKeptRowsAsTheDocuments) {
  const Json days[] = {"2026-03-01", "2026-03-02", "2026-03-02T10:00:00+00:00", nullptr, 20260301};
  const Json numbers[] = {"SB-0003", "SB-0001", "SB-0002", 7, nullptr};
  for (int n = 0; n < 120; ++n) {
    Json doc = bill(n);
    doc["bill_date"] = days[pick(5)];
    doc["bill_number"] = numbers[pick(5)];
    if (pick(6) == 0) doc.erase("bill_date");
    put("cloud_supplier_bills", doc);
  }
  // Rewritten: a rewrite keeps its rowid, a delete and new write takes another.
  for (int n = 0; n < 120; n += 7) put("cloud_supplier_bills", bill(n));
  UNWRAP(conn().execute("DELETE FROM cloud_supplier_bills WHERE id IN ('bill3', 'bill4')"));
  const struct {
    const char* what;
    std::string filter;
    std::vector<std::string> params;
  } filters[] = {
      {"every bill", "business_id = ?1", {"b1"}},
      {"unpaid",
       "business_id = ?1 AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') = ?2",
       {"b1", "unpaid"}},
      {"overdue",
       "business_id = ?1 AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') <> 'paid' AND "
       "json_extract(data, '$.due_date') < ?2",
       {"b1", "2026-04-01"}},
      {"a supplier's", "business_id = ?1 AND json_extract(data, '$.supplier_id') = ?2", {"b1", "s1"}},
      {"an order's", "business_id = ?1 AND json_extract(data, '$.linked_purchase_order_id') = ?2", {"b2", "po2"}},
  };
  const auto kept = list_rows_source("cloud_supplier_bills", ListRowsFrom::kept_rows);
  const auto docs = list_rows_source("cloud_supplier_bills", ListRowsFrom::documents);
  std::size_t listed = 0;
  for (const auto& f : filters) {
    for (const std::uint64_t limit : {1000, 5, 1}) {
      SCOPED_TRACE(fmt::format("{} up to {}", f.what, limit));
      const WhereClause where{f.filter, f.params};
      const std::string newest = "json_extract(data, '$.bill_date') DESC";
      const auto from_kept = UNWRAP(source_row_texts(conn(), kept, where, newest, limit));
      const auto from_docs = UNWRAP(source_row_texts(conn(), docs, where, newest, limit));
      EXPECT_EQ(from_kept, from_docs);
      listed += from_docs.size();
    }
  }
  EXPECT_GT(listed, 60u);
}

TEST_F(KeptListRowsTest, AMemberNotKeptIsRefused) {
  const auto& invoices = *kept_list_table("cloud_invoices");
  EXPECT_EQ(kept_list_sql(invoices, "json_extract(data, '$.status') = ?2 AND json_extract(\"cloud_invoices\".data, "
                                    "'$.total') > 0",
                          "k"),
            std::optional<std::string>("k.f_status = ?2 AND k.f_total > 0"));
  EXPECT_EQ(kept_list_sql(invoices, "json_extract(data, '$.notes') IS NULL"), std::nullopt);
  EXPECT_EQ(kept_list_sql(invoices, "json_each(data, '$.items')"), std::nullopt);
}

// The expense figures write their balance, paid tax and total as the kept figures' texts, so they sum
// the kept numbers; a text that drifted would still answer alike, only work each row out again.
TEST_F(KeptListRowsTest, TheExpenseFiguresSumTheirKeptFigures) {
  const auto& expenses = *kept_list_table("cloud_expenses");
  const auto paid_tax = fmt::format("CASE WHEN {0} > 0 THEN {1} * min(max({2} / {0}, 0), 1) ELSE 0 END",
                                    list_money("total"), list_money("tax_amount"), list_money("amount_paid"));
  EXPECT_EQ(kept_list_sql(expenses, fmt::format("{} > 0.005", list_balance_expr()), "k"),
            std::optional<std::string>("k.k_balance > 0.005"));
  EXPECT_EQ(kept_list_sql(expenses, paid_tax), std::optional<std::string>("k_paid_tax"));
  EXPECT_EQ(kept_list_sql(expenses, fmt::format("sum({})", list_money("total"))), std::optional<std::string>("sum(k_total)"));
}

// Every sort of the products and expenses pages walks an index of the kept rows in its order up to
// the page (the products' stock sorts too, whose figure every sale moves), rather than sorting all
// of the business's rows for one page.
TEST_F(KeptListRowsTest, TheProductsAndExpensesSortsWalkAnIndexInTheirOrder) {
  write_all(0, 40);
  const struct {
    std::string_view mirror;
    std::span<const ListSort> sorts;
    std::string_view where;
  } pages[] = {
      {"cloud_products", PRODUCT_SORTS,
       "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL"},
      {"cloud_expenses", EXPENSE_SORTS, "1"},
  };
  for (const auto& page : pages) {
    const KeptListTable& t = *kept_list_table(page.mirror);
    for (const auto& sort : page.sorts) {
      const std::string order = kept_sort_order(t, sort.order);
      const auto sql = kept_list_sql(t, fmt::format("SELECT doc FROM {} WHERE business_id = ?1 AND {} ORDER BY {}, id "
                                                    "LIMIT 50 OFFSET 5000",
                                                    t.kept, page.where, order));
      ASSERT_TRUE(sql.has_value()) << sort.key;
      auto explain = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + *sql));
      std::string plan;
      while (UNWRAP(explain.step())) plan += UNWRAP(explain.text(3)) + " | ";
      // The names last first walk the name order's index backwards, each run of one name sorted
      // by id; no sort of every row.
      if (page.mirror == "cloud_products" && sort.key == "name_desc") {
        EXPECT_NE(plan.find("USING COVERING INDEX product_list_rows_documents_walk"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
      } else if (const auto twin = kept_sort_twin(t, sort.key); !twin.empty()) {
        // Walked on the twin's index: backward to the window's first value, then a run of one
        // value forward by id; neither sorts.
        const std::string key(order.substr(0, order.size() - 5));
        for (const auto& step : {fmt::format("SELECT {1} FROM {0} INDEXED BY {2} WHERE business_id = ?1 AND {3} "
                                             "ORDER BY {1} DESC LIMIT 1 OFFSET 5000",
                                             t.kept, key, twin, page.where),
                                 fmt::format("SELECT doc FROM {0} INDEXED BY {2} WHERE business_id = ?1 AND {3} AND "
                                             "{1} IS ?2 ORDER BY id LIMIT 50 OFFSET 5000",
                                             t.kept, key, twin, page.where)}) {
          const auto walked = kept_list_sql(t, step);
          ASSERT_TRUE(walked.has_value()) << sort.key;
          auto steps = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + *walked));
          std::string walk;
          while (UNWRAP(steps.step())) walk += UNWRAP(steps.text(3)) + " | ";
          // Alone where it holds every column the step reads (the creation sort's holds the live flag).
          EXPECT_NE(walk.find(fmt::format("INDEX {} (", twin)), std::string::npos) << sort.key << ": " << walk;
          EXPECT_EQ(walk.find("TEMP B-TREE"), std::string::npos) << sort.key << ": " << walk;
        }
      } else {
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << t.kept << " " << sort.key << ": " << plan;
      }
    }
  }
}

// The products page writes its conditions and stock value as the kept flags' texts, so its pass
// over the catalogue reads one flag per condition; a text that drifted would still answer alike
// (from the kept members), only work each row out again.
TEST_F(KeptListRowsTest, TheProductsPageReadsItsKeptFlags) {
  const auto& products = *kept_list_table("cloud_products");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {list_stock_filter("tracked"), "k_stock_tracked"},     {list_stock_filter("untracked"), "k_stock_untracked"},
      {list_stock_filter("low"), "k_stock_low"},             {list_stock_filter("out"), "k_stock_out"},
      {list_stock_filter("in"), "k_stock_in"},               {list_variant_filter("main"), "k_type_main"},
      {list_variant_filter("variants"), "k_type_variants"}, {list_variant_filter("bundles"), "k_type_bundles"},
      {list_variant_filter("skus"), "k_type_skus"},
  };
  for (const auto& [condition, flag] : cases) {
    ASSERT_TRUE(condition.has_value()) << flag;
    EXPECT_EQ(kept_list_sql(products, *condition), std::optional<std::string>(kept_column_read(products, flag)))
        << *condition;
  }
  const auto stock = fmt::format("coalesce(CAST({} AS REAL), 0)", product_stock_sql());
  EXPECT_EQ(kept_list_sql(products, fmt::format("sum(CASE WHEN coalesce({}, 0) = 1 THEN max(0, {}) * {} ELSE 0 END)",
                                                list_field("track_stock"), stock, list_money("cost"))),
            std::optional<std::string>("sum(k_value)"));
  EXPECT_EQ(kept_list_sql(products, fmt::format("{} ASC", stock)),
            std::optional<std::string>("coalesce(CAST(k_stock AS REAL), 0) ASC"));
}

}  // namespace
}  // namespace pos::test
