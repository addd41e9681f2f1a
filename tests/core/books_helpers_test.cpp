/*
 * Checks the small helpers the books are built on: readers of single fields, date steps, cash book
 * sums, role permissions, tax filings and readers of query rows. The first tests work on plain
 * values, and those from BooksStoreTest on need a store with its tables. Two of the helpers walk a
 * span: each call takes the next item and moves the span on, and an empty answer ends the loop.
 * The row readers are fed by read_all, mostly with literal SELECTs, so that a test can put a wrong
 * type in a chosen column.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/books/cashbook.hpp"
#include "core/books/ledger_rows.hpp"
#include "core/books/recurrence.hpp"
#include "core/books/role_permissions.hpp"
#include "core/books/tax_filings.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Text that is blank after trimming counts as none, just like text that was never there, so
// callers have one case to handle instead of two.
TEST(BooksFields, DefaultsRefusalsAndReaders) {
  EXPECT_EQ(default_tax_name(), "GST");
  EXPECT_EQ(err_expense_not_here(), store_error("That expense is not here."));
  EXPECT_EQ(err_payment_gone(), store_error("That payment is no longer on the sale."));

  EXPECT_EQ(trimmed_text(std::string_view("  Trading  ")), "Trading");
  EXPECT_EQ(trimmed_text(std::string_view(" \t\n ")), std::nullopt);
  EXPECT_EQ(trimmed_text(std::string_view("")), std::nullopt);
  EXPECT_EQ(trimmed_text(std::nullopt), std::nullopt);

  const Json row = {{"id", "e1"}, {"currency", "MVR"}, {"expense_number", "EXP-1"}, {"bill_number", "B-9"}};
  // A field of the wrong type reads as none. Nothing is converted: the number 3 does not become
  // the expense number "3".
  const Json wrong = {{"id", 1}, {"currency", nullptr}, {"expense_number", 3}, {"bill_number", false}};
  EXPECT_EQ(id_of(row), "e1");
  EXPECT_EQ(currency_of_row(row), "MVR");
  EXPECT_EQ(take_expense_number(row), "EXP-1");
  EXPECT_EQ(bill_number_of(row), "B-9");
  EXPECT_EQ(id_of(wrong), std::nullopt);
  EXPECT_EQ(currency_of_row(wrong), std::nullopt);
  EXPECT_EQ(take_expense_number(wrong), std::nullopt);
  EXPECT_EQ(bill_number_of(wrong), std::nullopt);
}

TEST(BooksFields, StampDefaultRowKeepsPresentKeysAndAlwaysRenewsUpdatedAt) {
  const std::string now = "2025-02-01T08:00:00.000000+00:00";
  // A key that is present counts even when its value is null, so the id stays null here. A caller
  // who wants a new id has to leave the key out.
  const Json kept = stamp_default_row(Json::parse(R"({"id":null,"created_at":"old","updated_at":"old","name":"x"})"),
                                      now);
  EXPECT_EQ(kept, Json::parse(R"({"id":null,"created_at":"old","updated_at":")" + now + R"(","name":"x"})"));

  const Json fresh = stamp_default_row(Json::object(), now);
  ASSERT_TRUE(fresh["id"].is_string());
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(fresh["created_at"], now);
  EXPECT_EQ(fresh["updated_at"], now);
  EXPECT_NE(stamp_default_row(Json::object(), now)["id"], fresh["id"]);
}

// The day is clamped to the end of the target month, so 31 January gives 28 February, or 29 in a
// leap year. A time after the date is dropped. The name weekly has no step of its own here and
// moves by a month, from 10 December to 10 January.
TEST(BooksRecurrence, MovesByTheIntervalClampingTheDay) {
  struct Case {
    const char* date;
    const char* interval;
    const char* next;
  };
  const Case cases[] = {
      {"2025-01-31", "monthly", "2025-02-28"},
      {"2024-01-31", "monthly", "2024-02-29"},
      {"2025-03-31", "quarterly", "2025-06-30"},
      {"2024-02-29", "yearly", "2025-02-28"},
      {"2025-11-15", "quarterly", "2026-02-15"},
      {"2025-12-10", "weekly", "2026-01-10"},
      {"2025-05-05T10:00:00Z", "monthly", "2025-06-05"},
      {"9999-12-01", "monthly", "9999-12-01"},
      {"2025-02-30", "monthly", "2025-02-30"},
      {"not a date", "monthly", "not a date"},
      {"", "yearly", ""},
  };
  // A date that can't be moved comes back as it was given, with no error: text that is no date, a
  // day that does not exist such as 30 February, or December 9999, whose next month would need a
  // fifth digit in the year. A caller can notice this only by comparing the result with the input.
  for (const auto& c : cases) EXPECT_EQ(next_recurrence_date(c.date, c.interval), c.next) << c.date << " " << c.interval;

  EXPECT_EQ(next_expense_date({{"expense_date", "2025-01-31"}}, "monthly"), "2025-02-28");
  // The date is read only as text. A number such as 20250131 counts as missing, and both give an
  // empty string.
  EXPECT_EQ(next_expense_date({{"expense_date", 20250131}}, "monthly"), "");
  EXPECT_EQ(next_expense_date(Json::object(), "monthly"), "");
}

// Each line adds to the list, to one of the two totals and to the balance of its method. Methods
// are folded for the balance only: transfer and bank_transfer share one entry, and an empty method
// goes under other.
TEST(BooksCashbook, AddsLinesByDirectionAndFoldedMethod) {
  CashBook book;
  const CashBookLine cases[] = {
      {"2025-01-01", "in", "Sale", "S-1", "cash", 0.004},
      {"2025-01-01", "out", "Bill", "B-1", "cash", -0.004},
      {"2025-01-02", "in", "Sale", "S-2", "cash", 0.005},
      {"2025-01-03", "out", "Bill", "B-2", "transfer", 20},
      {"2025-01-04", "in", "Invoice payment", "I-1", "bank_transfer", 50},
      {"2025-01-05", "In", "Customer payment", "C-1", "card", 7},
      {"2025-01-06", "in", "Sale", "S-3", "", 3},
  };
  for (const auto& line : cases) add_cashbook_line(book, line);

  // Seven lines go in and five stay. The amounts 0.004 and -0.004 come to less than half a cent
  // and are left out altogether, while 0.005 is kept, which makes S-2 the first line.
  ASSERT_EQ(book.lines.size(), 5u);
  EXPECT_EQ(book.lines[0].reference, "S-2");
  EXPECT_EQ(book.lines[1].method, "transfer");  // listed as given
  EXPECT_EQ(book.lines[4].method, "");
  EXPECT_DOUBLE_EQ(book.total_in, 0.005 + 50 + 3);
  // Only the exact text "in" counts as money in. The card line says "In", so its 7 is added to the
  // 20 going out.
  EXPECT_DOUBLE_EQ(book.total_out, 20 + 7);
  // Each balance is money in less money out: 50 less 20 leaves 30 for bank_transfer, and the card
  // has only its 7 going out. The 0.005 in cash shows that amounts are added up unrounded.
  const std::map<std::string, double> want = {{"bank_transfer", 30}, {"card", -7}, {"cash", 0.005}, {"other", 3}};
  EXPECT_EQ(book.by_method, want);
}

// Rows whose role or key is missing or not text are skipped, which leaves four of the six. A
// permission is on only for the JSON value true: the text "true", the number 1 and a missing
// is_enabled all read as off.
TEST(BooksRolePermissions, ReadsRowsWithTextRoleAndKey) {
  const std::vector<Json> rows = {
      Json::parse(R"({"role":"cashier","permission_key":"pos","is_enabled":true})"),
      Json::parse(R"({"role":"cashier","permission_key":"expenses","is_enabled":"true"})"),
      Json::parse(R"({"role":"cashier"})"),
      Json::parse(R"({"role":"manager","permission_key":"books","is_enabled":1})"),
      Json::parse(R"({"role":5,"permission_key":"books","is_enabled":true})"),
      Json::parse(R"({"role":"manager","permission_key":"stock"})"),
  };
  // The walk moves this view and not the vector. Each call also steps over the rows it skips, so
  // an empty answer means that no usable row is left.
  std::span<const Json> unread(rows);
  std::vector<RolePermission> got;
  while (auto p = next_role_permission(unread)) got.push_back(*p);
  const std::vector<RolePermission> want = {{"cashier", "pos", true},
                                            {"cashier", "expenses", false},
                                            {"manager", "books", false},
                                            {"manager", "stock", false}};
  EXPECT_EQ(got, want);
}

using BooksStoreTest = StoreTest;

TEST_F(BooksStoreTest, FindSupplierBillGivesNoneForMissingOrUnreadableBills) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_supplier_bills", {{"id", "b1"}, {"bill_number", "B-1"}}));
  // Planted with plain SQL because this data must be something the store cannot read back as a
  // row.
  ASSERT_TRUE(conn().execute(
      "INSERT INTO cloud_supplier_bills (id, data) VALUES ('bad', CAST(X'7B226E223A22FF227D' AS TEXT))"));
  EXPECT_EQ((*find_supplier_bill(conn(), "b1"))["bill_number"], "B-1");
  EXPECT_FALSE(find_supplier_bill(conn(), "nope"));
  // First makes sure that get_row really reports an error for this row. find_supplier_bill turns
  // that error into none, so its callers can't tell a damaged bill from a missing one.
  ASSERT_FALSE(get_row(conn(), "cloud_supplier_bills", "bad"));
  EXPECT_FALSE(find_supplier_bill(conn(), "bad"));
}

// A filing counts as posted if its own business has a tax_payment entry for it in the journal, or
// if a job with its key is waiting. Of the entries, f2 has the wrong source type and f3 belongs to
// b2, so neither counts.
TEST_F(BooksStoreTest, TaxPaymentPostedByJournalEntryOrWaitingJob) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_journal_entries",
                         {{"id", "j1"}, {"business_id", "b1"}, {"source_type", "tax_payment"}, {"source_id", "f1"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_journal_entries",
                         {{"id", "j2"}, {"business_id", "b1"}, {"source_type", "expense"}, {"source_id", "f2"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_journal_entries",
                         {{"id", "j3"}, {"business_id", "b2"}, {"source_type", "tax_payment"}, {"source_id", "f3"}}));
  // This filing has no journal entry. It is found by the key tax:f4 alone, although the job was
  // queued under b9 and the question is asked for b1.
  ASSERT_TRUE(enqueue_job(conn(), "b9", "post_tax_payment", Json::object(), {}, std::nullopt, "tax:f4"));

  const std::pair<const char*, bool> cases[] = {{"f1", true}, {"f2", false}, {"f3", false}, {"f4", true}, {"f5", false}};
  for (const auto& [id, posted] : cases) EXPECT_EQ(UNWRAP(tax_payment_posted(conn(), "b1", id)), posted) << id;

  // A job given up frees its key, so the filing reads as unpaid again.
  const auto job = UNWRAP(conn().query_int("SELECT id FROM jobs WHERE dedupe = 'tax:f4'"));
  ASSERT_TRUE(mark_job_failed(conn(), job, "refused by the cloud"));
  EXPECT_FALSE(UNWRAP(tax_payment_posted(conn(), "b1", "f4")));
}

TEST_F(BooksStoreTest, FilingsWalkPairsEachRowWithItsAnswerAndStopsAtAnError) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_journal_entries",
                         {{"id", "j1"}, {"business_id", "b1"}, {"source_type", "tax_payment"}, {"source_id", "f1"}}));
  // The last filing has no id to ask about. It is still handed out, with the answer false, and
  // does not end the walk.
  const std::vector<Json> filings = {{{"id", "f1"}}, {{"id", "f2"}}, {{"label", "no id"}}};
  std::span<const Json> unread(filings);
  std::vector<bool> posted;
  while (true) {
    auto next = UNWRAP(next_filing_with_posted(unread, conn(), "b1"));
    // An empty answer is the normal end, while an error would already have stopped the test in
    // UNWRAP.
    if (!next) break;
    posted.push_back(next->second);
  }
  EXPECT_EQ(posted, (std::vector<bool>{true, false, false}));

  // Without the jobs table the second filing's question fails, and the walk ends with that error.
  ASSERT_TRUE(conn().execute("DROP TABLE jobs"));
  std::span<const Json> again(filings);
  // Still answered without the jobs table, because the journal entry for f1 settles the question
  // first.
  auto first = UNWRAP(next_filing_with_posted(again, conn(), "b1"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->second);
  // The span has moved past f1, so this call asks about f2. That filing has no journal entry, so
  // the jobs table is needed, and the database's error comes through as it is.
  auto r = next_filing_with_posted(again, conn(), "b1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite);
}

class BooksRowReadersTest : public StoreTest {
 protected:
  // Runs a query through one of the row readers until it is used up. The reader steps the
  // statement itself and answers with an error, with none at the end, or with a row. The row type
  // is taken from the reader's own return type, so one helper serves each kind of row.
  template <class Read>
  auto read_all(std::string_view sql, Read read)
      -> StoreResult<std::vector<typename std::decay_t<decltype(*read(std::declval<Stmt&>()))>::value_type>> {
    using Row = typename std::decay_t<decltype(*read(std::declval<Stmt&>()))>::value_type;
    auto st = conn().prepare(sql);
    if (!st) return std::unexpected(st.error());
    std::vector<Row> out;
    while (true) {
      auto r = read(*st);
      // An error ends the read, and the rows collected so far are dropped with it.
      if (!r) return std::unexpected(r.error());
      if (!*r) return out;
      // The first star opens the result and the second the optional inside it; both were checked
      // just above.
      out.push_back(std::move(**r));
    }
  }
};

TEST_F(BooksRowReadersTest, TrialBalanceRows) {
  auto rows = UNWRAP(read_all("SELECT 'a1', '1000', 'Cash', 'asset', 'debit', 150, 20.5", read_trial_balance_row));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "a1");
  EXPECT_EQ(rows[0].normal_balance, "debit");
  EXPECT_EQ(rows[0].debit, 150);
  EXPECT_EQ(rows[0].credit, 20.5);
  // Columns are read by position, and their types are checked. A whole number is fine as an
  // amount, as 150 shows, but the text '1' is not, and neither is a NULL code.
  for (const char* bad : {"SELECT 'a1', NULL, 'Cash', 'asset', 'debit', 1, 2",
                          "SELECT 'a1', '1000', 'Cash', 'asset', 'debit', '1', 2"}) {
    EXPECT_FALSE(read_all(bad, read_trial_balance_row).has_value()) << bad;
  }
}

// The session, the transaction and the name may be NULL and then read as none. The reason may not:
// a NULL in its place makes the whole read fail.
TEST_F(BooksRowReadersTest, DrawerEvents) {
  ASSERT_TRUE(conn().execute(
      "INSERT INTO drawer_events (id, business_id, session_id, created_at, reason, transaction_id, by_name) VALUES "
      "('d1', 'b1', 's1', '2025-01-01T09:00:00.000000+00:00', 'sale', 't1', 'Ali'), "
      "('d2', 'b1', NULL, '2025-01-01T10:00:00.000000+00:00', 'no sale', NULL, NULL)"));
  auto rows = UNWRAP(read_all("SELECT id, business_id, session_id, created_at, reason, transaction_id, by_name "
                              "FROM drawer_events ORDER BY created_at",
                              read_drawer_event));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].session_id, "s1");
  EXPECT_EQ(rows[0].transaction_id, "t1");
  EXPECT_EQ(rows[0].by_name, "Ali");
  EXPECT_EQ(rows[1].session_id, std::nullopt);
  EXPECT_EQ(rows[1].transaction_id, std::nullopt);
  EXPECT_EQ(rows[1].reason, "no sale");
  EXPECT_FALSE(read_all("SELECT id, business_id, session_id, created_at, NULL, transaction_id, by_name "
                        "FROM drawer_events",
                        read_drawer_event)
                   .has_value());
}

// The time is cut off without any shift of zone, so 23:30 UTC on 4 March stays on 4 March.
TEST_F(BooksRowReadersTest, LedgerLinesCutTheirDateToTheDay) {
  auto rows = UNWRAP(read_all("SELECT 'l1', 'e1', 'JE-1', '2025-03-04T23:30:00.000000+00:00', 'Rent', NULL, "
                              "'expense', 100, 0 "
                              "UNION ALL SELECT 'l2', 'e2', '', NULL, NULL, 'R-2', NULL, 0, 2.5",
                              read_ledger_line));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entry_date, "2025-03-04");
  EXPECT_EQ(rows[0].description, "Rent");
  EXPECT_EQ(rows[0].reference, std::nullopt);
  EXPECT_EQ(rows[0].source_type, "expense");
  EXPECT_EQ(rows[0].debit, 100);
  // A NULL date reads as empty text, unlike a NULL reference, which reads as none. Callers have to
  // test the date for being empty.
  EXPECT_EQ(rows[1].entry_date, "");
  EXPECT_EQ(rows[1].entry_number, "");
  EXPECT_EQ(rows[1].reference, "R-2");
  EXPECT_EQ(rows[1].credit, 2.5);
  // Each query spoils one column: a NULL id, a date stored as a number, and a NULL debit. A date
  // may therefore be NULL, but if it is there it has to be text.
  for (const char* bad : {"SELECT NULL, 'e1', 'JE-1', NULL, NULL, NULL, NULL, 0, 0",
                          "SELECT 'l1', 'e1', 'JE-1', 20250304, NULL, NULL, NULL, 0, 0",
                          "SELECT 'l1', 'e1', 'JE-1', NULL, NULL, NULL, NULL, NULL, 0"}) {
    EXPECT_FALSE(read_all(bad, read_ledger_line).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pos::test
