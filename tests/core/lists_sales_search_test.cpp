// The till sales search through the sales' kept text suffixes gives exactly what the plain LIKE
// gives (rows, total, counts, facets and sum), and follows every write of the sales table.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/store/meta.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/lists_plain_sales.hpp"
#include "tests/core/sale_texts_before.hpp"
#include "tests/support/killed_child.hpp"

namespace pos {
namespace {

class TillSalesSearch : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<std::pair<Json, Json>> sales = {
        {"S-1042", "Customer 42"}, {"S-1420", "customer 420"}, {"S-2000", "Café crème"},
        {"S-2001", "CAFÉ CRÈME"},  {"S-2002", "Back\\slash Ltd"}, {"S-2003", "a_b Traders"},
        {"S-2004", "aXb Traders"}, {31415, "Über Markt"},      {"S-2005", "über markt"},
        {"S-2006", nullptr},       {"S-3000", "Deal 50 off"},   {"S-3001", "Say \"hi\" shop"},
    };
    static constexpr const char* kMethods[] = {"cash", "card", "bank"};
    for (std::size_t i = 0; i < sales.size(); ++i) {
      Json s = {{"id", "S" + std::to_string(i + 1)},
                {"transaction_number", sales[i].first},
                {"payment_method", kMethods[i % 3]},
                {"payment_status", i % 4 == 1 ? "partial" : "paid"},
                {"status", i % 5 == 2 ? "cancelled" : "completed"},
                {"total", 10.25 * static_cast<double>(i + 1)},
                {"created_at", "2024-05-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) +
                                   "T08:00:00.000000+00:00"}};
      if (!sales[i].second.is_null()) s["customer_name"] = sales[i].second;
      put("cloud_transactions", s);
      put_twin("cloud_transactions", s);
    }
  }

  // The query of the page: every row on it in date order.
  static SalesQuery query_of(std::string_view search, std::optional<std::string> status) {
    SalesQuery q;
    q.search = std::string(search);
    q.status = std::move(status);
    q.window.sort = "date_asc";
    q.window.limit = 1000;
    return q;
  }

  // The page as the sales list gives it.
  ListPageResult indexed(std::string_view search, std::optional<std::string> status = std::nullopt) {
    return UNWRAP(query_transactions_page(conn(), test::kListShop, query_of(search, std::move(status))));
  }


  // The same page worked out with the plain LIKE over every sale of the business.
  ListPageResult plain(std::string_view search, std::optional<std::string> status = std::nullopt) {
    return test::plain_transactions_page(conn(), query_of(search, std::move(status)));
  }

  void open_as_release_before(bool rows);
  // A search while the rows (or their texts alone) are made, on the store of the release before.
  void expect_search_while_made(bool rows);
};

TEST_F(TillSalesSearch, TheIndexedSearchGivesWhatTheLikeGives) {
  struct Case {
    std::string search;
    std::vector<std::string> ids;  // what both must list
    bool indexed;                  // answered through the index
  };
  const std::vector<Case> cases = {
      {"Customer 42", {"S1", "S2"}, true},  // LIKE folds ASCII case: "customer 420" too
      {"CUSTOMER 420", {"S2"}, true},
      {"  customer 42  ", {"S1", "S2"}, true},
      {"er 4", {"S1", "S2"}, true},
      {"1042", {"S1"}, true},  // the sale number
      {"31415", {"S8"}, true},  // a number stored as a JSON number
      {"1415", {"S8"}, true},
      {"14", {"S2", "S8"}, false},  // two characters: the plain LIKE alone
      {"%", {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S11", "S12"}, false},
      {"50%", {"S11"}, false},  // "%" is dropped, leaving "50"
      {"50% off", {"S11"}, true},
      {"%%deal%%", {"S11"}, true},
      {"_", {"S6"}, false},  // a real underscore, not any one character
      {"a_b", {"S6"}, true},
      {"\\", {"S5"}, false},
      {"k\\s", {"S5"}, true},
      {"café", {"S3"}, true},  // LIKE folds only ASCII letters: É is not é
      {"CAFÉ", {"S4"}, true},
      {"caf", {"S3", "S4"}, true},
      {"über", {"S9"}, true},
      {"ÜBER", {"S8"}, true},
      {"é c", {"S3"}, true},
      {"\"hi\"", {"S12"}, true},
      {"nothing like it", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(trigram_phrase(c.search).has_value(), c.indexed);
    for (const std::optional<std::string>& status :
         {std::optional<std::string>{}, std::optional<std::string>{"paid"}, std::optional<std::string>{"voided"}}) {
      SCOPED_TRACE(status.value_or("no status"));
      const auto want = plain(c.search, status);
      const auto got = indexed(c.search, status);
      if (!status) {
        EXPECT_EQ(ids_of(want.rows), c.ids);
      }
      EXPECT_EQ(ids_of(got.rows), ids_of(want.rows));
      EXPECT_EQ(got.total, want.total);
      EXPECT_EQ(got.counts, want.counts);
      EXPECT_EQ(got.facets, want.facets);
      ASSERT_TRUE(got.sum && want.sum);
      EXPECT_DOUBLE_EQ(*got.sum, *want.sum);
    }
  }
}

TEST_F(TillSalesSearch, TheSearchFollowsEveryWriteOfTheSales) {
  auto& c = conn();
  const auto found = [&](std::string_view search) { return ids_of(indexed(search).rows); };
  // An edit through a pull, a plain update, a deletion and a new sale.
  put("cloud_transactions", {{"id", "S1"}, {"transaction_number", "S-1042"}, {"customer_name", "Mariyam"},
                             {"created_at", "2024-05-01T08:00:00.000000+00:00"}});
  ASSERT_TRUE(c.execute("UPDATE cloud_transactions SET data = json_set(data, '$.customer_name', 'Mariyam Ali') "
                        "WHERE id = 'S7'")
                  .has_value());
  ASSERT_TRUE(c.execute("DELETE FROM cloud_transactions WHERE id = 'S2'").has_value());
  put("cloud_transactions", {{"id", "S13"}, {"transaction_number", "S-4000"}, {"customer_name", "mariyam"},
                             {"created_at", "2024-05-20T08:00:00.000000+00:00"}});
  EXPECT_EQ(found("mariyam"), (std::vector<std::string>{"S1", "S7", "S13"}));
  EXPECT_EQ(found("customer 42"), std::vector<std::string>{});
}

// An older store's trigram index of the sales, its triggers and its build half way are dropped when
// the store is opened; the kept suffixes find what it found, and the sales are written on without it.
TEST_F(TillSalesSearch, AnOlderStoresTrigramIndexIsDroppedWhenOpened) {
  ASSERT_TRUE(conn()
                  .execute_batch(
                      "CREATE VIRTUAL TABLE transaction_search USING fts5(transaction_number, customer_name, "
                      "tokenize = 'trigram');"
                      "INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT rowid, "
                      "data ->> '$.transaction_number', data ->> '$.customer_name' FROM cloud_transactions;"
                      "CREATE TRIGGER transaction_search_insert AFTER INSERT ON cloud_transactions BEGIN INSERT INTO "
                      "transaction_search(rowid, transaction_number, customer_name) VALUES (new.rowid, "
                      "new.data ->> '$.transaction_number', new.data ->> '$.customer_name'); END;"
                      "CREATE TRIGGER transaction_search_delete AFTER DELETE ON cloud_transactions BEGIN DELETE FROM "
                      "transaction_search WHERE rowid = old.rowid; END;"
                      "INSERT INTO kept_builds (name, mark, whole) VALUES ('transaction_search', 3, 0);")
                  .has_value());
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'transaction_search%'")), 0);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM kept_builds WHERE name = 'transaction_search'")), 0);
  put("cloud_transactions", {{"id", "S14"}, {"transaction_number", "S-5000"}, {"customer_name", "Old Mariyam"},
                             {"created_at", "2024-05-21T08:00:00.000000+00:00"}});
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_transactions WHERE id = 'S1'").has_value());
  for (const std::string search : {"mariyam", "S-500", "customer 4", "CAFÉ", "31415"}) {
    SCOPED_TRACE(search);
    const auto want = plain(search);
    const auto got = indexed(search);
    EXPECT_EQ(ids_of(got.rows), ids_of(want.rows));
    EXPECT_EQ(got.total, want.total);
    ASSERT_TRUE(got.sum && want.sum);
    EXPECT_EQ(*got.sum, *want.sum);
  }
  EXPECT_EQ(ids_of(indexed("mariyam").rows), std::vector<std::string>{"S14"});
}


// Numbers and names sharing most of their pieces, in either case, some not text, some too long
// for their suffixes to be kept, written, rewritten with other texts and deleted: every search of
// a piece of one of them lists what the plain LIKE over the documents lists.
TEST_F(TillSalesSearch, KeptSuffixesFindWhatTheLikeFindsOverRandomSales) {
  std::mt19937 rng(20261228);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> stems = {"P-T1-", "p-t2-", "R-T1-", "INV/", "Ålesund-", "x_y\\"};
  const std::vector<Json> names = {"Customer", "customer ali 12", "HAWWA Moosa 12", "Ünal Çelik", "zzzz", 4711, 12.5,
                                   nullptr, std::string(70, 'q') + " Long Name", std::string(64, 'W'),
                                   std::string(63, 'w') + "x"};
  const auto sale = [&](std::size_t i) {
    Json number = pick(8) == 0 ? Json(static_cast<std::int64_t>(100000 + pick(900000)))
                               : Json(stems[pick(stems.size())] + fmt::format("{:06d}", pick(3000)));
    Json s = {{"id", "R" + std::to_string(i)},
              {"transaction_number", number},
              {"payment_method", pick(2) ? "cash" : "card"},
              {"status", pick(6) ? "completed" : "cancelled"},
              {"total", 1.5 * static_cast<double>(pick(100))},
              {"created_at", fmt::format("2024-06-{:02d}T10:00:00.000000+00:00", 1 + pick(28))}};
    if (const Json& name = names[pick(names.size())]; !name.is_null()) s["customer_name"] = name;
    return s;
  };
  for (std::size_t i = 0; i < 300; ++i) put("cloud_transactions", sale(i));
  for (int i = 0; i < 60; ++i) put("cloud_transactions", sale(pick(300)));
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(conn().execute("DELETE FROM cloud_transactions WHERE id = ?1", {"R" + std::to_string(pick(300))}));
  }

  // The searched pieces: parts of the texts the sales hold now and held before, letters in
  // another case, and pieces no text holds.
  std::vector<std::string> searches = {"P-T1", "t1-00", "000", "qqq", "q Long", "wwwwwwwx", "WWWWWWWWWW", "4711",
                                       "12.5", "ÜNAL", "ünal", "ålesund", "ÅLESUND", "x_y\\0", "zzz", "-T1-0012",
                                       "nothing holds this"};
  auto st = conn().prepare("SELECT CAST(json_extract(data, '$.transaction_number') AS TEXT), "
                           "CAST(json_extract(data, '$.customer_name') AS TEXT) FROM cloud_transactions");
  ASSERT_TRUE(st.has_value());
  std::vector<std::string> texts;
  while (*st->step()) {
    for (int column : {0, 1}) {
      auto text = st->opt_text(column);
      if (text && *text) texts.push_back(**text);
    }
  }
  for (int i = 0; i < 60; ++i) {
    const std::string& text = texts[pick(texts.size())];
    if (text.size() < 3) continue;
    const std::size_t from = pick(text.size() - 2);
    const std::size_t length = 3 + pick(text.size() - from - 2);
    // Whole characters, as a search typed holds.
    const auto inside = [&](std::size_t at) { return at < text.size() && (text[at] & 0xC0) == 0x80; };
    if (inside(from) || inside(from + length)) continue;
    std::string piece = text.substr(from, length);
    for (char& ch : piece) {
      if (pick(2) && std::isalpha(static_cast<unsigned char>(ch))) ch = static_cast<char>(ch ^ 0x20);
    }
    searches.push_back(piece);
  }
  for (const auto& search : searches) {
    SCOPED_TRACE(search);
    for (const test::OptText& status : {test::OptText{}, test::OptText{"voided"}}) {
      test::expect_plain_page(conn(), test::sales_query({}, status, search), std::nullopt, 0);
    }
  }
}

// A piece that very many kept suffixes begin with is tested on every sale instead, a narrower one
// still found through the suffixes: both list what the LIKE lists.
TEST_F(TillSalesSearch, APieceManyTextsShareIsFoundAsTheLikeFindsIt) {
  for (int i = 0; i < 400; ++i) {
    put("cloud_transactions", {{"id", "A" + std::to_string(i)},
                               {"transaction_number", fmt::format("A-{}", i)},
                               {"customer_name", std::string(60, i % 2 ? 'a' : 'A') + fmt::format("{:04d}", i)},
                               {"total", 2.0},
                               {"created_at", "2024-07-01T08:00:00.000000+00:00"}});
  }
  for (const std::string search : {"aaa", "AAAAAA", "aaa0042", "A0399", "a-1"}) {
    SCOPED_TRACE(search);
    test::expect_plain_page(conn(), test::sales_query({}, {}, search), std::nullopt, 0);
  }
  EXPECT_EQ(UNWRAP(query_transactions_page(conn(), test::kListShop, test::sales_query({}, {}, "aaa"))).total, 400);
}

// Every search of three or four whole characters `text` holds, at each of its positions.
std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
  }
  starts.push_back(text.size());
  std::vector<std::string> out;
  for (std::size_t k : {std::size_t{3}, std::size_t{4}}) {
    for (std::size_t i = 0; i + k < starts.size(); ++i) out.push_back(text.substr(starts[i], starts[i + k] - starts[i]));
  }
  return out;
}

// An ASCII text keeps the suffixes from every fourth position alone, any other text every suffix;
// a search is found at every position of either, past a kept position through the one to three
// characters before it. "4242" lies in numbers and names at each position modulo 3 and 4, at the
// end and inside, behind runs that some texts' kept suffixes begin with and others' do not follow
// with it ("b", "ac"), and behind none.
TEST_F(TillSalesSearch, EveryPositionOfATextIsFoundFromItsKeptSuffixes) {
  const std::vector<std::pair<std::string, std::string>> sales = {
      {"Q-77-ABCDEFG", "Zainab Ahmed"}, {"Q-78-XYZ", "ހަސަން އަލީ"}, {"Q-79-9876543", "Ëlin Dahl"},
      {"Q-80", "Ali"},                  {"4242", "Ac 4242 Ab"},     {"B4242", "Hawwa 4242"},
      {"AC4242", "Bo 4242"},            {"AB-4242", "Moosa B4242"}, {"ABXY4242", "AB-9999"},
      {"ABX4242-1", "Ali"}};
  for (std::size_t i = 0; i < sales.size(); ++i) {
    put("cloud_transactions", {{"id", "E" + std::to_string(i)},
                               {"transaction_number", sales[i].first},
                               {"customer_name", sales[i].second},
                               {"total", 3.0},
                               {"created_at", "2024-08-01T08:00:00.000000+00:00"}});
  }
  const auto kept = [&](std::string_view text) {
    return UNWRAP(conn().query_texts("SELECT s.suffix FROM text_suffixes AS s CROSS JOIN suffixed_texts AS t ON "
                                     "t.tid = s.tid WHERE t.text = ?1 ORDER BY 1",
                                     {std::string(text)}));
  };
  EXPECT_EQ(kept("Q-80"), (std::vector<std::string>{"q-80"}));
  EXPECT_EQ(kept("Zainab Ahmed"), (std::vector<std::string>{"ab ahmed", "hmed", "zainab ahmed"}));
  EXPECT_EQ(kept("AB-4242"), (std::vector<std::string>{"242", "ab-4242"}));
  EXPECT_EQ(kept("Ëlin Dahl").size(), 7U);  // "Ë" is not ASCII: all seven
  EXPECT_EQ(kept("ހަސަން އަލީ").size(), 9U);
  // The runs behind which a kept suffix goes on with the search, and only those.
  const auto ranges = UNWRAP(sale_suffix_ranges(conn(), *suffix_range("4242")));
  EXPECT_EQ(ranges.prefixes, (std::vector<std::string>{"a ", "a b", "ab-", "abx", "ac", "ac ", "b", "bo "}));
  EXPECT_EQ(indexed("4242").total, 6);
  for (const auto& [number, name] : sales) {
    for (const std::string& text : {number, name}) {
      for (const auto& search : pieces_of(text)) {
        SCOPED_TRACE(search);
        const auto want = plain(search);
        EXPECT_FALSE(want.rows.empty());
        const auto got = indexed(search);
        EXPECT_EQ(ids_of(got.rows), ids_of(want.rows));
        EXPECT_EQ(got.total, want.total);
      }
    }
  }
}

// The store as the release before the kept rows and texts leaves it: its trigram index of the
// sales in that release's form (made whole at its open) and, with `rows`, no kept rows; without,
// the rows kept and their texts alone of another version. Then opened again.
void TillSalesSearch::open_as_release_before(bool rows) {
  for (const auto& sql : release_before_search_sql()) ASSERT_TRUE(conn().execute_batch(sql + ";").has_value());
  ASSERT_TRUE(conn()
                  .execute_batch("INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT "
                                 "rowid, json_extract(data, '$.transaction_number'), json_extract(data, "
                                 "'$.customer_name') FROM cloud_transactions WHERE json_valid(data);")
                  .has_value());
  if (rows) {
    ASSERT_TRUE(conn()
                    .execute_batch("DROP TABLE sale_list_rows; DROP TABLE sale_list_days; DROP TABLE "
                                   "sale_month_hours; DROP TABLE sale_list_shops; DROP TRIGGER sale_list_facts_insert; "
                                   "DROP TRIGGER sale_list_facts_update; DROP TRIGGER sale_list_facts_delete; DELETE "
                                   "FROM meta WHERE key IN ('sale_list_rows_version', 'text_suffixes_version');")
                    .has_value());
  } else {
    ASSERT_TRUE(conn().execute("UPDATE meta SET value = 'older' WHERE key = 'text_suffixes_version'").has_value());
  }
  ASSERT_NO_FATAL_FAILURE(reopen());
}

// While the rows or their texts are made the release before's trigram index names a search's
// candidates (kept by its triggers through every write meanwhile), and every answer is the plain
// LIKE's over the documents: a text found only past the build's mark, one found on both sides of
// it, one rewritten or deleted on the kept side, case and accents the index folds and LIKE does
// not, "%", "_" and "\" as LIKE takes them, and searches too short for trigrams. The index stays
// through a restart meanwhile and goes in the run that makes the rows and texts whole.
void TillSalesSearch::expect_search_while_made(bool rows) {
  const std::vector<std::string> searches = {
      "Customer 42", "CUSTOMER 420", "  customer 4  ", "1042", "31415", "14", "ma", "%", "50% off", "a_b", "_",
      "k\\s", "café", "CAFÉ", "caf", "ÜBER", "über", "\"hi\"", "Mariyam", "S-700", "zahir", "nothing like it"};
  ASSERT_NO_FATAL_FAILURE(open_as_release_before(rows));
  const auto building = rows ? kSaleListRowsBuild : kSaleTextsBuild;
  EXPECT_TRUE(UNWRAP(transaction_search_kept(conn())));
  advance_kept_builds_by(9, 1);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), building)).whole);
  ASSERT_GT(UNWRAP(kept_build_state(conn(), building)).mark, 0);
  // Past the mark: a text no sale before it holds, and one a kept sale holds too; on the kept side
  // a name rewritten (its old text found nowhere now) and a sale deleted.
  put("cloud_transactions", {{"id", "S20"}, {"transaction_number", "S-7000"}, {"customer_name", "Zahir Mariyam"},
                             {"payment_method", "cash"}, {"total", 7.5},
                             {"created_at", "2024-05-23T08:00:00.000000+00:00"}});
  put("cloud_transactions", {{"id", "S21"}, {"transaction_number", "S-7001"}, {"customer_name", "customer 4200"},
                             {"payment_method", "card"}, {"total", 8.25},
                             {"created_at", "2024-05-24T08:00:00.000000+00:00"}});
  ASSERT_TRUE(conn()
                  .execute("UPDATE cloud_transactions SET data = json_set(data, '$.customer_name', 'Mariyam Ali') "
                           "WHERE id = 'S2'")
                  .has_value());
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_transactions WHERE id = 'S3'").has_value());
  const auto expect_agree = [&] {
    EXPECT_EQ(ids_of(indexed("zahir").rows), std::vector<std::string>{"S20"});
    EXPECT_EQ(ids_of(indexed("customer 42").rows), (std::vector<std::string>{"S1", "S21"}));
    EXPECT_EQ(ids_of(indexed("mariyam").rows), (std::vector<std::string>{"S2", "S20"}));
    for (const auto& search : searches) {
      SCOPED_TRACE(search);
      for (const test::OptText& status : {test::OptText{}, test::OptText{"paid"}, test::OptText{"voided"}}) {
        test::expect_plain_page(conn(), test::sales_query({}, status, search), std::nullopt, 0);
      }
      SalesQuery q = test::sales_query({}, {}, search, "2024-05-02", "2024-05-23");
      q.window.sort = "number_desc";
      q.window.limit = 2;
      q.window.offset = 1;
      test::expect_plain_page(conn(), q, std::nullopt, 0);
    }
  };
  {
    SCOPED_TRACE("half made");
    ASSERT_FALSE(UNWRAP(kept_build_state(conn(), building)).whole);
    expect_agree();
  }
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_TRUE(UNWRAP(transaction_search_kept(conn())));
  {
    SCOPED_TRACE("reopened while made");
    expect_agree();
  }
  advance_kept_builds_by(9, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), building)).whole);
  EXPECT_FALSE(UNWRAP(transaction_search_kept(conn())));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'transaction_search%'")), 0);
  SCOPED_TRACE("whole");
  expect_agree();
}

TEST_F(TillSalesSearch, WhileTheRowsAreMadeTheReleaseBeforesIndexFindsWhatTheLikeFinds) {
  expect_search_while_made(true);
}

TEST_F(TillSalesSearch, WhileTheTextsAreMadeTheReleaseBeforesIndexFindsWhatTheLikeFinds) {
  expect_search_while_made(false);
}

// The index kept while the rows are made is the one the release before made: its text is that
// release's schema's. One of another form, or half made by a build of its own, goes at the open.
TEST_F(TillSalesSearch, OnlyTheReleaseBeforesWholeSearchIndexIsKeptWhileTheRowsAreMade) {
  std::ifstream schema(std::string(RADIDEV_PREVIOUS_RELEASE_DIR) + "/schema.sql");
  std::vector<std::string> lines;
  for (std::string line; std::getline(schema, line);) lines.push_back(line);
  for (const auto& sql : release_before_search_sql()) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), sql + ";"), lines.end()) << sql;
  }
  struct Case {
    const char* name;
    const char* change;  // what differs from that release's store
  };
  const std::vector<Case> cases = {
      {"an update trigger of another form", "DROP TRIGGER transaction_search_update; CREATE TRIGGER "
                                            "transaction_search_update AFTER UPDATE ON cloud_transactions BEGIN "
                                            "DELETE FROM transaction_search WHERE rowid = old.rowid; END;"},
      {"no delete trigger", "DROP TRIGGER transaction_search_delete;"},
      {"a build of its own half way", "INSERT INTO kept_builds (name, mark, whole) VALUES ('transaction_search', 3, 0);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& sql : release_before_search_sql()) ASSERT_TRUE(conn().execute_batch(sql + ";").has_value());
    ASSERT_TRUE(conn().execute_batch(c.change).has_value());
    ASSERT_TRUE(conn()
                    .execute_batch("DROP TABLE sale_list_rows; DROP TABLE sale_list_days; DROP TABLE "
                                   "sale_month_hours; DROP TABLE sale_list_shops; DROP TRIGGER sale_list_facts_insert; "
                                   "DROP TRIGGER sale_list_facts_update; DROP TRIGGER sale_list_facts_delete; DELETE "
                                   "FROM meta WHERE key = 'sale_list_rows_version';")
                    .has_value());
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'transaction_search%'")), 0);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM kept_builds WHERE name = 'transaction_search'")), 0);
    for (const std::string search : {"customer 42", "CAFÉ", "31415"}) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), test::sales_query({}, {}, search), std::nullopt, 0);
    }
  }
}

// Once the rows and texts are whole the release before's index is not dropped in that last run
// (at a million sales its pages held the store's lock for seconds): in steps of their own its
// triggers go, then its rows a piece a step, then the index itself. A start killed part way
// through those steps leaves a store the next start drops the rest of (what is left of its segments
// put away and emptied by the put-away runs), the search answering as the LIKE throughout.
TEST_F(TillSalesSearch, TheReleaseBeforesIndexGoesInStepsOnceTheRowsAreWholeAndAKillMeanwhileEndsWhole) {
  ASSERT_NO_FATAL_FAILURE(open_as_release_before(true));
  // The search's rows a few a piece, and put away at a start as a big shop's are.
  const SearchPieceBytesForTests pieces(64);
  const PutAwayFewestRowsForTests few(4);
  ASSERT_TRUE(UNWRAP(transaction_search_kept(conn())));
  const auto search_left = [&] {
    return UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'transaction_search%'"));
  };
  const char* search_rows =
      "SELECT (SELECT count(*) FROM transaction_search_data) + (SELECT count(*) FROM transaction_search_content) + "
      "(SELECT count(*) FROM transaction_search_docsize)";
  const auto expect_agree = [&](std::string_view when) {
    SCOPED_TRACE(when);
    for (const std::string search : {"customer 42", "CAFÉ", "31415", "a_b", "nothing like it"}) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), test::sales_query({}, {}, search), std::nullopt, 0);
    }
  };
  const std::int64_t rows_before = UNWRAP(conn().query_int(search_rows));

  // A start that makes the rows and texts whole and takes the index's triggers and a piece of its
  // rows out, killed before its next step.
  unlock();
  store_.reset();
  const auto said = test::run_killed_after_report(
      [&] {
        auto opened = open_store(dir_.path());
        if (!opened) return 'o';
        for (int drops = 0; drops < 2;) {
          auto step = advance_kept_builds(**opened, 9);
          if (!step || step->name.empty()) return 'n';
          drops += step->dropped ? 1 : 0;
        }
        return 'y';
      },
      [] {
        for (;;) pause();
      });
  ASSERT_EQ(said, 'y');
  {
    // The store as the kill left it, read without the open's settling.
    Connection left(UNWRAP(open_database(dir_.path() / "pos.sqlite", SQLITE_OPEN_READONLY)));
    EXPECT_EQ(UNWRAP(left.query_int(
                  "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'transaction_search_%'")),
              0);
    const std::int64_t rows = UNWRAP(left.query_int(search_rows));
    EXPECT_LT(rows, rows_before);
    EXPECT_GT(rows, 2);
  }
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  EXPECT_FALSE(UNWRAP(transaction_search_kept(conn())));
  EXPECT_EQ(search_left(), 0);
  EXPECT_EQ(UNWRAP(conn().query_texts("PRAGMA integrity_check")), std::vector<std::string>{"ok"});
  expect_agree("killed part way");
  unlock();
  run_kept_builds(*store_, SystemClock{}, std::stop_token{});
  EXPECT_TRUE(UNWRAP(put_away_tables(conn())).empty());
  EXPECT_EQ(search_left(), 0);
  EXPECT_EQ(UNWRAP(conn().query_texts("PRAGMA integrity_check")), std::vector<std::string>{"ok"});
  expect_agree("emptied by the next start");
}

// Its steps while the till sells: each leaves the search as the LIKE answers (no trigger writes
// the index once its rows begin to go), and a sale written between them is found.
TEST_F(TillSalesSearch, TheReleaseBeforesIndexGoingInStepsLeavesEverySearchAsTheLikeFindsIt) {
  ASSERT_NO_FATAL_FAILURE(open_as_release_before(true));
  const SearchPieceBytesForTests pieces(64);
  int drops = 0;
  for (int n = 0;; ++n) {
    unlock();
    const KeptBuildStep step = UNWRAP(advance_kept_builds(*store_, 9));
    if (step.name.empty()) break;
    drops += step.dropped ? 1 : 0;
    put("cloud_transactions", {{"id", fmt::format("T{}", n)}, {"transaction_number", fmt::format("S-9{:03}", n)},
                               {"customer_name", fmt::format("Between {}", n)}, {"payment_method", "cash"},
                               {"total", 1.5}, {"created_at", "2024-05-25T08:00:00.000000+00:00"}});
    SCOPED_TRACE(n);
    const std::vector<std::string> searches = {"customer 42", "S-9", fmt::format("Between {}", n), "CAFÉ"};
    for (const std::string& search : searches) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), test::sales_query({}, {}, search), std::nullopt, 0);
    }
  }
  // Its triggers, a few pieces, the index itself and the documents' figures index.
  EXPECT_GE(drops, 5);
  EXPECT_FALSE(UNWRAP(transaction_search_kept(conn())));
}

// A store made before the kept suffixes gets them, for every sale it holds, when it is opened.
TEST_F(TillSalesSearch, AStoreMadeBeforeTheSuffixesGetsThemWhenOpened) {
  ASSERT_TRUE(conn().execute_batch("DROP TRIGGER text_suffixes_sale; DROP TABLE text_suffixes;").has_value());
  put("cloud_transactions", {{"id", "S20"}, {"transaction_number", "S-7000"}, {"customer_name", "Before Mariyam"},
                             {"created_at", "2024-05-23T08:00:00.000000+00:00"}});
  ASSERT_NO_FATAL_FAILURE(reopen());
  put("cloud_transactions", {{"id", "S21"}, {"transaction_number", "S-7001"}, {"customer_name", "After Mariyam"},
                             {"created_at", "2024-05-24T08:00:00.000000+00:00"}});
  EXPECT_EQ(ids_of(indexed("mariyam").rows), (std::vector<std::string>{"S20", "S21"}));
  for (const std::string search : {"S-700", "customer 4", "CAFÉ", "31415", "k\\s"}) {
    SCOPED_TRACE(search);
    const auto want = plain(search);
    EXPECT_FALSE(want.rows.empty());
    EXPECT_EQ(ids_of(indexed(search).rows), ids_of(want.rows));
  }
}

// The sales' texts hold no index of every text: a text is found again by its first suffix (or,
// kept without suffixes, by the index of those alone). Texts that share that suffix, or are one
// of another's, or have none, are each kept once, by the triggers and by the build alike, and
// found as the LIKE finds them.
TEST_F(TillSalesSearch, EachTextIsKeptOnceAndFoundWithoutAnIndexOfEveryText) {
  const std::string long_text(70, 'q');
  const std::vector<Json> texts = {"ABC-77",  "abc-77", "aBc-77",  "P-T9",    "XXP-T9", "YP-T9", "Al",
                                   long_text, 12,       12.0,      7,         "Ëlin-9", "ëlin-9"};
  int n = 0;
  for (const Json& text : texts) {
    // Each text twice as a number and once as a name: the second sale writes nothing.
    for (int copy = 0; copy < 2; ++copy) {
      put("cloud_transactions", {{"id", fmt::format("K{}", n++)},
                                 {"transaction_number", text},
                                 {"customer_name", copy == 0 ? Json(text) : Json("Walk-in")},
                                 {"total", 5.0},
                                 {"created_at", "2024-06-01T08:00:00.000000+00:00"}});
    }
  }
  const auto expect_kept_once = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) - count(DISTINCT text) FROM suffixed_texts")), 0);
    // Every text of a sale among them.
    EXPECT_EQ(UNWRAP(conn().query_int(
                  "SELECT count(*) FROM (SELECT json_extract(data, '$.transaction_number') AS v FROM cloud_transactions "
                  "UNION SELECT json_extract(data, '$.customer_name') FROM cloud_transactions) WHERE v IS NOT NULL AND "
                  "v NOT IN (SELECT text FROM suffixed_texts)")),
              0);
    EXPECT_EQ(UNWRAP(conn().query_texts(
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'suffixed_texts' ORDER BY 1")),
              (std::vector<std::string>{"suffixed_texts_unsuffixed"}));
    for (const std::string search : {"abc-7", "ABC-77", "p-t9", "xp-t", "YP-T", "qqqq", "12", "ëlin", "Ëlin-9", "n-9"}) {
      SCOPED_TRACE(search);
      const auto want = plain(search);
      EXPECT_FALSE(want.rows.empty());
      EXPECT_EQ(ids_of(indexed(search).rows), ids_of(want.rows));
    }
  };
  expect_kept_once("kept by the triggers");
  // The same texts kept again by the build, from the sales.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM meta WHERE key = 'text_suffixes_version';").has_value());
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  advance_kept_builds_by(7, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  expect_kept_once("kept by the build");
}

// The build's runs keep their values in a table of the connection's own, made at the first run
// alone: a table made and dropped at every run changed the temporary schema, after which SQLite
// prepared every statement of the writer again (the till's sale, the copies of its triggers) at
// its next step. Each text is still kept once, numbered after the last, whatever run reaches it.
TEST_F(TillSalesSearch, TheTextsBuildsRunsLeaveTheWritersStatementsPrepared) {
  for (int n = 0; n < 6; ++n) {
    put("cloud_transactions", {{"id", fmt::format("R{}", n)},
                               {"transaction_number", fmt::format("RUN-{}", n % 4)},
                               {"customer_name", n % 2 == 0 ? "Walk-in" : "Mara Quist"},
                               {"total", 5.0},
                               {"created_at", "2024-06-01T08:00:00.000000+00:00"}});
  }
  ASSERT_TRUE(conn().execute_batch("DELETE FROM meta WHERE key = 'text_suffixes_version';").has_value());
  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  advance_kept_builds_by(5, 1);
  // A statement of the writer's own, prepared after the first run, as the till's are.
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn().handle(), "SELECT count(*) FROM suffixed_texts", -1, &raw, nullptr), SQLITE_OK);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  const auto step_once = [&] {
    EXPECT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    sqlite3_reset(st.get());
  };
  step_once();
  for (int run = 0; run < 3; ++run) {
    advance_kept_builds_by(5, 1);
    step_once();
  }
  advance_kept_builds_by(5, 0);
  step_once();
  EXPECT_EQ(sqlite3_stmt_status(st.get(), SQLITE_STMTSTATUS_REPREPARE, 0), 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) - count(DISTINCT text) FROM suffixed_texts")), 0);
  EXPECT_EQ(test::sale_texts_off_form(conn()), 0);
  for (const std::string search : {"RUN-3", "un-1", "Mara Q", "quist", "S-104"}) {
    SCOPED_TRACE(search);
    const auto want = plain(search);
    EXPECT_FALSE(want.rows.empty());
    EXPECT_EQ(ids_of(indexed(search).rows), ids_of(want.rows));
  }
}

// A store of the form that indexed every kept text (version 3) gets this form when opened: its
// texts made again in the background, the search answering as the LIKE does meanwhile, after a
// stop part way and a second start, and once whole.
TEST_F(TillSalesSearch, TheFormThatIndexedEveryTextIsMadeAgainWhenOpened) {
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER text_suffixes_sale; DROP TABLE text_suffixes; DROP TABLE suffixed_texts;"
                                 "CREATE TABLE suffixed_texts (tid INTEGER PRIMARY KEY, text NOT NULL UNIQUE);"
                                 "CREATE TABLE text_suffixes (suffix NOT NULL, tid INTEGER NOT NULL, PRIMARY KEY "
                                 "(suffix, tid)) WITHOUT ROWID;"
                                 "INSERT INTO suffixed_texts VALUES (1, 'S-1042'); INSERT INTO text_suffixes VALUES "
                                 "('s-1042', 1), ('1042', 1);"
                                 "UPDATE meta SET value = '3' WHERE key = 'text_suffixes_version';")
                  .has_value());
  ASSERT_NO_FATAL_FAILURE(reopen());
  const auto expect_found = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const std::string search : {"S-10", "customer 4", "CAFÉ", "31415", "k\\s", "über"}) {
      SCOPED_TRACE(search);
      const auto want = plain(search);
      EXPECT_FALSE(want.rows.empty());
      EXPECT_EQ(ids_of(indexed(search).rows), ids_of(want.rows));
    }
  };
  EXPECT_EQ(UNWRAP(meta_get(conn(), "text_suffixes_version")), std::optional<std::string>("5"));
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_autoindex_suffixed%'")),
            0);
  expect_found("none made");
  advance_kept_builds_by(5, 2);
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  ASSERT_NO_FATAL_FAILURE(reopen());
  expect_found("part made, started again");
  advance_kept_builds_by(5, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) - count(DISTINCT text) FROM suffixed_texts")), 0);
  expect_found("whole");
}

// A store whose texts were kept in the form before (4: an ASCII text's suffixes from its even
// positions) has them made again when opened, in the background: meanwhile every search is the
// LIKE's over the sales, one written then found too, after a stop part way and a start as well;
// once whole the table holds this form's rows alone, fewer, and every search is still the LIKE's.
TEST_F(TillSalesSearch, TextsKeptFromEvenPositionsAreMadeAgainWhenOpened) {
  const std::vector<std::string> names = {"Aishath Moosa", "Hawwa Ali", "ibrahim 12", "Ëlin Dahl"};
  for (int i = 0; i < 40; ++i) {
    put("cloud_transactions", {{"id", fmt::format("V{}", i)},
                               {"transaction_number", fmt::format("V-T1-{:06d}", 100000 + 37 * i)},
                               {"customer_name", names[static_cast<std::size_t>(i) % names.size()]},
                               {"total", 1.0 + i},
                               {"created_at", "2024-09-01T08:00:00.000000+00:00"}});
  }
  test::keep_sale_texts_in_form_before(conn());
  const auto suffixes = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM text_suffixes")); };
  const std::int64_t before = suffixes();
  ASSERT_GT(test::sale_texts_off_form(conn()), 0);
  std::vector<std::string> searches = {"S-10", "customer 4", "CAFÉ", "31415", "k\\s", "über", "nothing like it",
                                       "Zahir", "T1-999999", "V-T1"};
  for (const std::string text : {"V-T1-101221", "Aishath Moosa", "ibrahim 12", "Zahir Late"}) {
    for (auto& piece : pieces_of(text)) searches.push_back(std::move(piece));
  }
  const auto expect_found = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& search : searches) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), test::sales_query({}, {}, search), std::nullopt, 0);
    }
  };
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(UNWRAP(meta_get(conn(), "text_suffixes_version")), std::optional<std::string>("5"));
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  expect_found("none made");
  advance_kept_builds_by(10, 2);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  put("cloud_transactions", {{"id", "V99"}, {"transaction_number", "V-T1-999999"}, {"customer_name", "Zahir Late"},
                             {"total", 2.5}, {"created_at", "2024-09-02T08:00:00.000000+00:00"}});
  expect_found("part made");
  ASSERT_NO_FATAL_FAILURE(reopen());
  expect_found("part made, started again");
  advance_kept_builds_by(10, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
  EXPECT_EQ(test::sale_texts_off_form(conn()), 0);
  EXPECT_LT(suffixes(), before);
  expect_found("whole");
}

}  // namespace
}  // namespace pos
