// The movements list's search against the same LIKE over every movement: the rows in order, the
// count and the net change, for texts the movements' search index answers (three characters and
// more) and texts it cannot (shorter ones), found in a reference, a reason, or a product's name,
// SKU or barcode; after movements are changed and deleted, and on a store made before the index.
// Over random movements, the till's sale movements (found by their references' kept suffixes)
// beside returns, voids, counts, transfers, receipts and texts that only look like a sale's.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/trigram_search.hpp"
#include "core/time/list_bounds.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/sale_texts_before.hpp"

namespace pos {
namespace {

class MovementSearch : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_products", {{"id", "P1"}, {"name", "Reef Tea"}, {"sku", "SKU-100"}, {"barcode", "8901234"}});
    put("cloud_products", {{"id", "P2"}, {"name", "Rice"}, {"sku", "SKU-200"}});
    put_twin("cloud_products", {{"id", "P3"}, {"name", "Reef Tea"}});
    // A product id a movement holds as a JSON number: the list's IN matches it through the id's text.
    put("cloud_products", {{"id", "7"}, {"name", "Numbered tray"}});
    put("cloud_stock_adjustments", {{"id", "N1"}, {"product_id", 7}, {"reason", "Count"}, {"quantity_change", 2},
                                    {"created_at", "2026-03-01T10:00:00Z"}});
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"P-T1-0000120", "Retail POS sale: P-T1-0000120"}, {"P-T1-0001200", "Retail POS sale: P-T1-0001200"},
        {"R-T1-0000001", "Return R-T1-0000001 of P-T1-0000120"}, {"", "Count"},
        {"100%_off", "Damage in the STORE"}, {"Ünïcode", "ünïcode reason"}};
    int n = 0;
    for (const auto& [reference, reason] : texts) {
      for (const char* product : {"P1", "P2", "P9"}) {
        Json m = {{"id", "M" + std::to_string(++n)}, {"product_id", product}, {"reason", reason},
                  {"adjustment_type", "sale"}, {"quantity_change", -n / 4.0},
                  {"created_at", "2026-03-1" + std::to_string(n % 10) + "T10:00:00Z"}};
        if (*reference) m["reference"] = reference;
        put("cloud_stock_adjustments", m);
        if (n % 4 == 0) put_twin("cloud_stock_adjustments", m);
      }
    }
  }

  // The ids the LIKE finds over every movement, in the list's order, and their net change.
  std::pair<std::vector<std::string>, double> by_like(const std::string& search) {
    const std::string p = list_search_pattern(search);
    const std::string business(test::kListShop);
    const std::string like =
        "(json_extract(data, '$.reference') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.reason') LIKE ?2 ESCAPE '\\' "
        "OR json_extract(data, '$.product_id') IN (SELECT id FROM cloud_products WHERE business_id = ?1 AND "
        "(json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.sku') LIKE ?2 ESCAPE '\\' OR "
        "json_extract(data, '$.barcode') LIKE ?2 ESCAPE '\\')))";
    auto ids = UNWRAP(conn().query_texts("SELECT id FROM cloud_stock_adjustments WHERE business_id = ?1 AND " + like +
                                             " ORDER BY json_extract(data, '$.created_at') DESC, id",
                                         {business, p}));
    const auto millionths = UNWRAP(conn().query_int(
        "SELECT coalesce(sum(CAST(round(coalesce(CAST(json_extract(data, '$.quantity_change') AS REAL), 0) * "
        "1000000) AS INTEGER)), 0) FROM cloud_stock_adjustments WHERE business_id = ?1 AND " + like,
        {business, p}));
    return {std::move(ids), static_cast<double>(millionths) / 1e6};
  }

  // The page of a search against the LIKE's: the rows in order, the count and the net change.
  void expect_search_agrees(const std::string& search) {
    SCOPED_TRACE(search);
    MovementsQuery q;
    q.search = search;
    q.window.limit = 1000;
    const auto page = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
    const auto [ids, sum] = by_like(search);
    EXPECT_EQ(ids_of(page.rows), ids);
    EXPECT_EQ(page.total, static_cast<std::int64_t>(ids.size()));
    ASSERT_TRUE(page.counts.has_value());
    EXPECT_EQ(page.counts->at("all"), static_cast<std::int64_t>(ids.size()));
    EXPECT_EQ(page.sum, sum);
  }

  void expect_agree(const char* when) {
    SCOPED_TRACE(when);
    // Found in a reference, a reason, a product's name, SKU and barcode; of ASCII case or not; with
    // "%" and "_" as themselves; one and two characters (which the index cannot answer); nothing.
    for (const char* search : {"P-T1-00012", "t1-0000120", "sale: p-t", "reef tea", "SKU-1", "8901234", "100%_",
                               "store", "ünï", "ÜNÏ", "numbered", "Ri", "1", "no such text"}) {
      expect_search_agrees(search);
    }
  }
};

TEST_F(MovementSearch, FindsWhatTheLikeFindsThroughWritesChangesAndDeletes) {
  expect_agree("written");
  // A reference changed, a reason changed, a product changed, a movement deleted.
  put("cloud_stock_adjustments", {{"id", "M1"}, {"reference", "X-9"}, {"reason", "moved"}, {"product_id", "P2"}});
  put("cloud_stock_adjustments", {{"id", "M2"}, {"reference", "P-T1-0000120"}, {"reason", "store count"},
                                  {"product_id", "P1"}});
  put("cloud_stock_adjustments", {{"id", "M4"}, {"product_id", "P1"}, {"reason", "Count"}});
  UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", "M5"));
  expect_agree("changed and deleted");
}

// A writer of movements folds the waiting entries at its end: they go into the index and out of
// the waiting table. With none waiting (a till sale's movements, whose entries wait for its kept
// work after the commit) the fold writes no page.
TEST_F(MovementSearch, AFoldWritesOnlyWhatWaits) {
  const auto waiting = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_search_waiting")); };
  const auto pages_written_by = [&](auto work) {
    sqlite3* db = conn().handle();
    int now = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 1);
    UNWRAP(in_tx(work));
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 1);
    return now;
  };
  // The fixture's movements, written row by row, wait.
  ASSERT_GT(waiting(), 0);
  EXPECT_GT(pages_written_by([](Tx& tx) { return fold_movement_search(tx); }), 0);
  EXPECT_EQ(waiting(), 0);
  expect_agree("folded");

  EXPECT_EQ(pages_written_by([](Tx& tx) { return fold_movement_search(tx); }), 0);
  expect_agree("folded again");
}

TEST_F(MovementSearch, AStoreMadeBeforeTheIndexGetsItFromItsRows) {
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER movement_search_insert; DROP TRIGGER movement_search_update;"
                                 "DROP TRIGGER movement_search_delete; DROP TABLE movement_search;")
                  .has_value());
  put("cloud_stock_adjustments", {{"id", "M100"}, {"reference", "P-T1-0000123"}, {"product_id", "P2"}});
  unlock();
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  expect_agree("reopened");
}

// A search inside the till's sale reasons ("POS sale") finds every sale movement: its counts by
// kind and its net change, over the whole history and over periods whose bounds fall inside a day,
// are those the movements' documents give (the figures read from each document, as they are while
// the kept figures are being made), and its rows those of the LIKE over every movement. Beside the
// sale movements, of both reasons: other movements the text finds in a reference, a reason, or a
// product's name, others it does not, others whose texts give NULL, types that are not text or
// missing, changes that are missing or not numbers.
TEST_F(MovementSearch, ASearchInsideTheSaleReasonsCountsAsTheDocumentsDo) {
  put("cloud_products", {{"id", "P4"}, {"name", "POS sale tray"}});
  const std::vector<Json> others = {
      {{"id", "O1"}, {"reason", "Received"}, {"adjustment_type", "received"}, {"quantity_change", 12.5},
       {"product_id", "P2"}, {"created_at", "2026-03-12T08:00:00Z"}},
      {{"id", "O2"}, {"reason", "Count"}, {"adjustment_type", "adjustment"}, {"quantity_change", -1},
       {"product_id", "P4"}, {"created_at", "2026-03-13T09:00:00Z"}},
      {{"id", "O3"}, {"reference", "T-1"}, {"reason", "To Shop"}, {"adjustment_type", "transfer"},
       {"quantity_change", "x"}, {"created_at", "2026-03-14T23:59:00Z"}},
      {{"id", "O4"}, {"adjustment_type", 5}, {"quantity_change", 3}, {"created_at", "2026-03-15T00:00:00Z"}},
      {{"id", "O5"}, {"reference", "P-T1-0000999"}, {"reason", "retail pos sale: P-T1-0000888"},
       {"adjustment_type", "sale"}, {"quantity_change", -2}, {"created_at", "2026-03-15T10:00:00Z"}},
      {{"id", "O6"}, {"reason", "Damaged POS sale stock"}, {"quantity_change", -0.125},
       {"created_at", "2026-03-16T10:00:00Z"}},
      {{"id", "O7"}, {"reference", 44}, {"reason", "Return"}, {"adjustment_type", "return"},
       {"quantity_change", 1}, {"product_id", "P1"}, {"created_at", "2026-03-17T10:00:00Z"}},
      {{"id", "O8"}, {"reference", "P-T1-0000777"}, {"reason", "Retail POS sale (oversell): P-T1-0000777"},
       {"adjustment_type", "sale"}, {"quantity_change", -4}, {"product_id", "P2"}, {"created_at", "2026-03-18T11:00:00Z"}},
      {{"id", "O9"}, {"reference", "P-T1-0000778"}, {"reason", "Retail POS sale: P-T1-0000778"},
       {"adjustment_type", "order_cancelled"}, {"quantity_change", 4}, {"created_at", "2026-03-11T11:30:00Z"}}};
  for (const auto& m : others) {
    put("cloud_stock_adjustments", m);
    put_twin("cloud_stock_adjustments", m);
  }
  const std::string business(test::kListShop);
  const auto pages = [&](const MovementsQuery& q) {
    const auto kept = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
    // The same page while the kept figures are not whole: counted from the documents.
    UNWRAP(conn().execute("INSERT OR REPLACE INTO kept_builds (name, mark, whole) VALUES (?1, 0, 0)",
                          {std::string(kMovementFiguresBuild)}));
    const auto documents = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
    UNWRAP(conn().execute("DELETE FROM kept_builds WHERE name = ?1", {std::string(kMovementFiguresBuild)}));
    return std::pair{kept, documents};
  };
  for (const char* search : {"POS sale", " pos SALE ", "sale", "e", "%", "Retail POS sale: ", "(oversell)", "tray"}) {
    for (const char* kind : {"", "sales", "received", "returned", "orders", "transfers", "manual", "all", "nonsense"}) {
      for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
               {"", ""}, {"2026-03-12T09:00:00Z", "2026-03-15T10:00:00Z"}, {"2026-03-13", ""}, {"", "2026-03-16"}}) {
        SCOPED_TRACE(fmt::format("{} / {} / {} - {}", search, kind, from, to));
        MovementsQuery q;
        q.search = search;
        if (*kind) q.kind = kind;
        if (*from) q.from = from;
        if (*to) q.to = to;
        q.window.limit = 1000;
        const auto [kept, documents] = pages(q);
        EXPECT_EQ(ids_of(kept.rows), ids_of(documents.rows));
        EXPECT_EQ(kept.total, documents.total);
        EXPECT_EQ(kept.counts, documents.counts);
        EXPECT_EQ(kept.sum, documents.sum);
        if (!*kind && !*from && !*to) {
          const auto [ids, sum] = by_like(search);
          EXPECT_EQ(ids_of(kept.rows), ids);
          EXPECT_EQ(kept.total, static_cast<std::int64_t>(ids.size()));
          EXPECT_EQ(kept.sum, sum);
        }
      }
    }
  }
}

// Random movements of every form: references made of pieces sale numbers share, of either case,
// with "%", "_", a backslash, a non-ASCII letter and spaces; short, long and numeric references.
class RandomMovementSearch : public MovementSearch {
 protected:
  std::mt19937 rng_{77};
  int next_id_ = 1000;

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string pieces(int most) {
    static constexpr std::array<const char*, 16> kPieces = {"P-T1-", "p-t1-", "R-T1-", "0001", "0012", "12", "%",
                                                           "_", "\\",   "Ab",    "aB",    "ü", "Ü", " ",
                                                           ": ",    "sale"};
    std::string out;
    for (int n = 1 + pick(most); n > 0; --n) out += kPieces[static_cast<std::size_t>(pick(static_cast<int>(kPieces.size())))];
    return out;
  }

  // A sale's number: mostly one of the shop's own, sometimes very short or longer than the kept
  // suffixes go.
  std::string number() {
    const int form = pick(10);
    if (form == 0) return pick(2) ? "P1" : "x";
    if (form == 1) return std::string(70, 'P') + pieces(2);
    return (pick(4) ? "P-T1-" : "p-t1-") + pieces(3);
  }

  Json movement(int form) {
    Json m = {{"id", "R" + std::to_string(next_id_++)},
              {"product_id", pick(3) ? "P2" : "P1"},
              {"quantity_change", (pick(2000) - 1000) / 8.0},
              {"created_at", "2026-04-" + std::to_string(10 + pick(20)) + "T10:00:0" + std::to_string(pick(10)) + "Z"}};
    const std::string n = number();
    const std::array<std::string, 2> till = {std::string(kSaleMovementReasons[0]), std::string(kSaleMovementReasons[1])};
    switch (form) {
      case 0:  // the till's sale and oversold sale
        m["reference"] = n;
        m["reason"] = till[static_cast<std::size_t>(pick(2))] + n;
        m["adjustment_type"] = "sale";
        break;
      case 1: {  // looks like a sale's and is not: another case, another number, more words, no reference
        const int how = pick(4);
        m["reference"] = n;
        m["reason"] = how == 0   ? "retail pos sale: " + n
                      : how == 1 ? till[0] + number()
                      : how == 2 ? till[1] + n + " " + pieces(1)
                                 : till[0] + n;
        if (how == 3) m.erase("reference");
        m["adjustment_type"] = "sale";
        break;
      }
      case 2:  // a return of a sale
        m["reference"] = "R-T1-" + pieces(2);
        m["reason"] = "Return " + m["reference"].get<std::string>() + " of " + n;
        m["adjustment_type"] = "return";
        break;
      case 3:  // a void
        m["reference"] = n;
        m["reason"] = "Voided sale " + n + ": " + pieces(2);
        m["adjustment_type"] = "order_cancelled";
        break;
      case 4:  // a count, a transfer, a receipt
        m["reason"] = pick(2) ? "Count " + pieces(2) : "To Shop";
        if (pick(2)) m["reference"] = pieces(3);
        m["adjustment_type"] = pick(2) ? "adjustment" : (pick(2) ? "transfer" : "received");
        break;
      default:  // a numeric reference with the till's words, or no reason at all
        if (pick(2)) {
          m["reference"] = 120012;
          m["reason"] = till[0] + "120012";
        } else {
          m["reference"] = n;
        }
        m["adjustment_type"] = "sale";
        break;
    }
    return m;
  }

  // Pieces of the movements' own texts, of either case, and texts that cross a sale reason's words
  // into its number.
  std::vector<std::string> searches(const std::vector<Json>& written) {
    std::vector<std::string> out = {"P-T1-00012", "p-t1-0001", "sale: p-t", "e: P", ": P-T1-", "POS sale",
                                    "(oversell): p", "sale (", "le: r-t1", "%_", "\\12", "ü", "Üab",
                                    "e: P1", "sale: x", "PPPP", "0001p-", "120012", "Return R-T1"};
    for (int k = 0; k < 40; ++k) {
      const Json& m = written[static_cast<std::size_t>(pick(static_cast<int>(written.size())))];
      const char* key = pick(2) ? "reason" : "reference";
      if (!m.contains(key) || !m[key].is_string()) continue;
      std::string text = m[key].get<std::string>();
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      text = text.substr(at, 1 + static_cast<std::size_t>(pick(14)));
      for (char& ch : text) {
        if (pick(2) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      out.push_back(text);
    }
    return out;
  }

  void expect_random_agree(const std::vector<Json>& written, const char* when) {
    SCOPED_TRACE(when);
    int through_references = 0;
    int through_every_movement = 0;
    for (const auto& search : searches(written)) {
      if (trigram_phrase(search)) {
        const auto ranges = UNWRAP(sale_movement_ranges(conn(), search, 20000));
        ++(ranges ? through_references : through_every_movement);
      }
      expect_search_agrees(search);
    }
    // Both ways of finding the sale movements were taken.
    EXPECT_GT(through_references, 10);
    EXPECT_GT(through_every_movement, 3);
  }
};

TEST_F(RandomMovementSearch, FindsWhatTheLikeFindsThroughWritesChangesDeletesAndAnOlderStore) {
  std::vector<Json> written;
  for (int k = 0; k < 400; ++k) {
    written.push_back(movement(k % 3 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
    if (k % 9 == 0) put_twin("cloud_stock_adjustments", written.back());
  }
  expect_random_agree(written, "written");

  // Movements written again in another form (a sale's becoming another's and the other way), and
  // some deleted.
  for (int k = 0; k < 120; ++k) {
    Json& m = written[static_cast<std::size_t>(pick(static_cast<int>(written.size())))];
    Json again = movement(pick(2) ? 0 : pick(6));
    again["id"] = m["id"];
    m = again;
    put("cloud_stock_adjustments", m);
  }
  for (int k = 0; k < 30; ++k) {
    UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", written[static_cast<std::size_t>(k * 7)]["id"].get<std::string>()));
  }
  expect_random_agree(written, "written again and deleted");

  // A store made before the other movements' index and the kept references: both made in the
  // background, the search answering as the LIKE does before and after.
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER movement_other_search_insert; DROP TRIGGER movement_other_search_update;"
                                 "DROP TRIGGER movement_other_search_delete; DROP TABLE movement_other_search;"
                                 "DROP TRIGGER text_suffixes_movement; DROP TRIGGER text_suffixes_movement_update;"
                                 "DELETE FROM text_suffixes;")
                  .has_value());
  unlock();
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  expect_random_agree(written, "reopened");
  advance_kept_builds_by(1000, 0);
  expect_random_agree(written, "made in the background");
}

// Every (trigram, movement) the index of every movement holds, against an index made now from the
// movements' documents: the same entries, each once.
std::vector<std::string> movement_index_entries(Connection& c, std::string_view schema, std::string_view table) {
  UNWRAP(c.execute_batch(fmt::format("DROP TABLE IF EXISTS temp.entries_of; CREATE VIRTUAL TABLE temp.entries_of "
                                     "USING fts5vocab({}, {}, 'instance');",
                                     schema, table)));
  auto entries = UNWRAP(c.query_texts("SELECT term || ' ' || doc FROM temp.entries_of ORDER BY term, doc"));
  UNWRAP(c.execute_batch("DROP TABLE temp.entries_of;"));
  return entries;
}

// The entries of an index made now of the rows of `source` (rowid, reference, reason).
std::vector<std::string> index_entries_made_of(Connection& c, std::string_view source) {
  UNWRAP(c.execute_batch(fmt::format(
      "DROP TABLE IF EXISTS temp.made_from_documents;"
      "CREATE VIRTUAL TABLE temp.made_from_documents USING fts5(reference, reason, tokenize = 'trigram', content = '', "
      "detail = none, columnsize = 0);"
      "INSERT INTO temp.made_from_documents(rowid, reference, reason) SELECT * FROM ({});",
      source)));
  auto entries = movement_index_entries(c, "temp", "made_from_documents");
  UNWRAP(c.execute_batch("DROP TABLE temp.made_from_documents;"));
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> movement_index_from_documents(Connection& c) {
  return index_entries_made_of(c, "SELECT rowid, json_extract(data, '$.reference'), json_extract(data, '$.reason') "
                                  "FROM cloud_stock_adjustments WHERE json_valid(data)");
}

// What the index of every movement holds with the entries still waiting to go into it (rows
// written outside a command, as `put` writes them, are not folded in).
std::vector<std::string> movement_search_held(Connection& c) {
  auto entries = movement_index_entries(c, "main", "movement_search");
  auto waiting = index_entries_made_of(c, fmt::format("SELECT rowid, reference, reason FROM {}", kMovementSearchWaiting));
  entries.insert(entries.end(), waiting.begin(), waiting.end());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A store whose index of every movement is of the older form (a copy of the texts and their
// positions) gets it made again in the background: the search answers as the LIKE does before
// any of it is made, part way, with movements written on both sides of the build's mark, and
// after a stop and a new start; it ends holding each movement's entries once, as an index made
// from the documents at once does.
TEST_F(RandomMovementSearch, AnOlderIndexIsMadeAgainInTheBackground) {
  std::vector<Json> written;
  for (int k = 0; k < 300; ++k) {
    written.push_back(movement(k % 3 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
  }
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER movement_search_insert; DROP TRIGGER movement_search_update; DROP TRIGGER movement_search_delete;"
      "DROP TABLE movement_search;"
      "CREATE VIRTUAL TABLE movement_search USING fts5(reference, reason, tokenize = 'trigram');"
      "INSERT INTO movement_search(rowid, reference, reason) SELECT rowid, json_extract(data, '$.reference'), "
      "json_extract(data, '$.reason') FROM cloud_stock_adjustments WHERE json_valid(data);"
      "DELETE FROM meta WHERE key = 'movement_search_version';"));
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).whole);
  EXPECT_TRUE(movement_index_entries(conn(), "main", "movement_search").empty());
  expect_random_agree(written, "none made");

  advance_kept_builds_by(40, 2);
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).mark, 80);
  expect_random_agree(written, "part made");
  // Rewritten, added and deleted on both sides of the mark while it is made.
  for (const std::size_t k : {std::size_t{3}, std::size_t{60}, std::size_t{250}}) {
    Json again = movement(pick(6));
    again["id"] = written[k]["id"];
    written[k] = again;
    put("cloud_stock_adjustments", written[k]);
  }
  for (int k = 0; k < 5; ++k) {
    written.push_back(movement(k % 2 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
  }
  for (const std::size_t k : {std::size_t{5}, std::size_t{200}}) {
    UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", written[k]["id"].get<std::string>()));
  }
  expect_random_agree(written, "written while made");

  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(50, 1);
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).mark, 130);
  advance_kept_builds_by(64, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).whole);
  EXPECT_EQ(movement_search_held(conn()), movement_index_from_documents(conn()));
  expect_random_agree(written, "whole");
  // Kept by the triggers alone from now on.
  put("cloud_stock_adjustments", movement(0));
  UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", written[7]["id"].get<std::string>()));
  EXPECT_EQ(movement_search_held(conn()), movement_index_from_documents(conn()));
}

// What the other movements' index and the kept references hold, against what the movements'
// documents give: the index's rows (each the other movements' own texts, once), and the suffixes of
// the sale movements' references the kept texts lack (none when whole).
struct MovementTextsHeld {
  std::vector<std::string> other_index;
  std::vector<std::string> from_documents;
  std::vector<std::string> references_missing;
  // The other movements' figures by business, day and type, kept and counted from the documents.
  std::vector<std::string> other_days;
  std::vector<std::string> other_days_from_documents;
};

MovementTextsHeld movement_texts_held(Connection& c) {
  MovementTextsHeld out;
  const std::string row = "rowid || '|' || coalesce(reference, '~') || '|' || coalesce(reason, '~')";
  out.other_index = UNWRAP(c.query_texts(fmt::format("SELECT {} FROM {} ORDER BY rowid", row, kMovementOtherSearch)));
  out.from_documents = UNWRAP(c.query_texts(fmt::format(
      "SELECT {} FROM (SELECT rowid, json_extract(data, '$.reference') AS reference, json_extract(data, '$.reason') AS "
      "reason FROM cloud_stock_adjustments WHERE json_valid(data) AND NOT {}) ORDER BY rowid",
      row, sale_movement_condition(""))));
  out.references_missing = UNWRAP(c.query_texts(fmt::format(
      "SELECT suffix || '|' || text FROM ({}) EXCEPT SELECT s.suffix || '|' || t.text FROM text_suffixes AS s "
      "CROSS JOIN suffixed_texts AS t ON t.tid = s.tid",
      text_suffix_rows("t.v", fmt::format("(SELECT json_extract(data, '$.reference') AS v FROM cloud_stock_adjustments "
                                          "WHERE {})",
                                          sale_movement_condition("")),
                       "", true))));
  const std::string figure = "business_id || '|' || day || '|' || type || '|' || movements || '|' || millionths";
  out.other_days = UNWRAP(c.query_texts(fmt::format("SELECT {} FROM {} ORDER BY 1", figure, kOtherMovementDaysTable)));
  out.other_days_from_documents = UNWRAP(c.query_texts(fmt::format(
      "SELECT {} FROM (SELECT business_id, {} AS day, {} AS type, count(*) AS movements, sum({}) AS millionths FROM "
      "cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_valid(data) AND NOT {} GROUP BY 1, 2, 3) ORDER "
      "BY 1",
      figure, fmt::format(fmt::runtime(kMovementDayExpr), ""), fmt::format(fmt::runtime(kMovementTypeExpr), ""),
      fmt::format(fmt::runtime(kMovementMillionthsExpr), ""), sale_movement_condition(""))));
  return out;
}

// A store made before the other movements' index and the kept references (the sales' kept texts
// made again take the references with them) gets both in the background: the search answers as
// the LIKE does before any of it is made, part way, with movements written on both sides of the
// build's mark, and after a stop and a new start; it ends holding what the documents give.
TEST_F(RandomMovementSearch, TheOtherIndexAndTheReferencesAreMadeInTheBackground) {
  std::vector<Json> written;
  for (int k = 0; k < 300; ++k) {
    written.push_back(movement(k % 3 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
  }
  const auto older_form = [&] {
    UNWRAP(conn().execute_batch(
        "DROP TRIGGER movement_other_search_insert; DROP TRIGGER movement_other_search_update;"
        "DROP TRIGGER movement_other_search_delete; DROP TABLE movement_other_search;"
        "DROP TRIGGER text_suffixes_movement; DROP TRIGGER text_suffixes_movement_update;"
        "DELETE FROM text_suffixes; DELETE FROM suffixed_texts;"));
    reopen();
  };
  older_form();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).whole);
  const auto none = movement_texts_held(conn());
  EXPECT_TRUE(none.other_index.empty());
  EXPECT_FALSE(none.references_missing.empty());
  expect_random_agree(written, "none made");

  advance_kept_builds_by(40, 2);
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).mark, 80);
  expect_random_agree(written, "part made");
  // Rewritten, added and deleted on both sides of the mark while it is made.
  for (const std::size_t k : {std::size_t{3}, std::size_t{60}, std::size_t{250}}) {
    Json again = movement(pick(2) ? 0 : pick(6));
    again["id"] = written[k]["id"];
    written[k] = again;
    put("cloud_stock_adjustments", written[k]);
  }
  for (int k = 0; k < 5; ++k) {
    written.push_back(movement(k % 2 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
  }
  for (const std::size_t k : {std::size_t{5}, std::size_t{200}}) {
    UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", written[k]["id"].get<std::string>()));
  }
  expect_random_agree(written, "written while made");

  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(50, 1);
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).mark, 130);
  advance_kept_builds_by(64, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).whole);
  const auto resumed = movement_texts_held(conn());
  EXPECT_EQ(resumed.other_index, resumed.from_documents);
  EXPECT_EQ(resumed.other_days, resumed.other_days_from_documents);
  EXPECT_FALSE(resumed.other_days.empty());
  EXPECT_TRUE(resumed.references_missing.empty()) << resumed.references_missing.front();
  expect_random_agree(written, "whole");

  // The same as one build from the start over the same movements.
  older_form();
  advance_kept_builds_by(100000, 0);
  const auto at_once = movement_texts_held(conn());
  EXPECT_EQ(resumed.other_index, at_once.other_index);
  EXPECT_EQ(resumed.other_days, at_once.other_days);
  EXPECT_TRUE(at_once.references_missing.empty());

  // Kept by the triggers alone from now on.
  put("cloud_stock_adjustments", movement(0));
  put("cloud_stock_adjustments", movement(4));
  UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", written[7]["id"].get<std::string>()));
  // A movement of the others rewritten in place as a sale's, and one moved to another business.
  for (const std::size_t k : {std::size_t{11}, std::size_t{12}, std::size_t{13}}) {
    Json again = movement(k == 11 ? 0 : 4);
    again["id"] = written[k]["id"];
    if (k == 13) again["business_id"] = test::kListOther;
    put("cloud_stock_adjustments", again);
  }
  const auto after = movement_texts_held(conn());
  EXPECT_EQ(after.other_index, after.from_documents);
  EXPECT_EQ(after.other_days, after.other_days_from_documents);
  EXPECT_TRUE(after.references_missing.empty());

  // A store with the index and the references but made before the other movements' figures: the
  // figures alone are made, the index left as its triggers kept it.
  UNWRAP(conn().execute_batch("DROP TRIGGER other_movement_days_insert; DROP TRIGGER other_movement_days_delete;"
                              "DROP TRIGGER other_movement_days_update; DROP TABLE other_movement_days;"));
  // The index's own pages: written again, even with the same entries, they would differ.
  const auto index_pages = [&] {
    return UNWRAP(conn().query_texts("SELECT id || ':' || hex(block) FROM movement_other_search_data ORDER BY id"));
  };
  const auto index_before = index_pages();
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).whole);
  expect_random_agree(written, "figures none made");
  advance_kept_builds_by(100, 1);
  expect_random_agree(written, "figures part made");
  advance_kept_builds_by(100, 0);
  const auto figures = movement_texts_held(conn());
  EXPECT_EQ(figures.other_days, figures.other_days_from_documents);
  EXPECT_EQ(index_pages(), index_before);
  expect_random_agree(written, "figures whole");
}

// A store whose sales' texts were kept in the form before (4: an ASCII text's suffixes from its
// even positions) has them made again, the sale movements' references among them, in the
// background: the search answers as the LIKE does before any of it is made, part way, after a
// start again and once whole, when the references are kept in this form alone.
TEST_F(RandomMovementSearch, ReferencesKeptInTheFormBeforeAreKeptAgainWhenOpened) {
  std::vector<Json> written;
  for (int k = 0; k < 300; ++k) {
    written.push_back(movement(k % 3 == 0 ? 0 : pick(6)));
    put("cloud_stock_adjustments", written.back());
  }
  test::keep_sale_texts_in_form_before(conn());
  ASSERT_GT(test::sale_texts_off_form(conn()), 0);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).whole);
  EXPECT_FALSE(movement_texts_held(conn()).references_missing.empty());
  expect_random_agree(written, "none made");
  advance_kept_builds_by(40, 2);
  expect_random_agree(written, "part made");
  reopen();
  expect_random_agree(written, "part made, started again");
  advance_kept_builds_by(1000, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementTextsBuild)).whole);
  EXPECT_TRUE(movement_texts_held(conn()).references_missing.empty());
  EXPECT_EQ(test::sale_texts_off_form(conn()), 0);
  expect_random_agree(written, "whole");
}

}  // namespace
}  // namespace pos
