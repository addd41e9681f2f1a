// The chart of accounts kept on this computer and the manual journal entries checked against it:
// what is stored and queued, what is refused before anything is written, and the reader of the
// entry lines the front end sends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/chart_of_accounts.hpp"
#include "core/books/manual_entries.hpp"
#include "core/purchasing/line_records.hpp"
#include "core/store/jobs.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Each test starts with the system account 1010 in business b1 and account 7000 in b2, which b1
// must neither see nor clash with. The starting rows bypass the outbox, so a test can compare the
// whole of it with what its own operations queued.
class BooksChart : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    put("cloud_chart_of_accounts", chart_row("sys-cash", "b1", "1010", "asset", 0, true));
    put("cloud_chart_of_accounts", chart_row("other", "b2", "7000", "expense", 0, false));
  }
  // upsert_row replaces a row that has the same id, which lets a test put the same account again
  // to reset it.
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  // The side is worked out from the type, so a seeded row agrees with itself: asset gives debit,
  // liability gives credit. The name is made from the code, 1010 becoming Account 1010, and shows
  // up in the labels.
  static Json chart_row(const char* id, const char* business, const char* code, const char* type, double balance,
                        bool system) {
    return {{"id", id},
            {"business_id", business},
            {"account_code", code},
            {"name", std::string("Account ") + code},
            {"account_type", type},
            {"normal_balance", normal_balance_of(type).value_or("")},
            {"is_system", system},
            {"is_active", true},
            {"current_balance", balance}};
  }
  Json stored(const std::string& id) { return UNWRAP(get_row(conn(), "cloud_chart_of_accounts", id)).value_or(Json()); }
  static ChangeContext chart_ctx() { return make_change_context(std::string("u1"), std::string("b1")); }
  // "op label" of every outbox entry, in order.
  std::vector<std::string> outbox_labels() {
    // Without coalesce a null label would make the whole joined value null, and the op would be
    // lost with it.
    return UNWRAP(conn().query_texts("SELECT op || ' ' || coalesce(label, '') FROM outbox ORDER BY id"));
  }
  StoreResult<Json> add(std::string code, std::string name, std::string type, std::optional<std::string> subtype = {}) {
    return in_tx([&](Tx& c) { return add_account_row(c, chart_ctx(), "b1", AccountInput{code, name, type, subtype}); });
  }
  StoreResult<Json> edit(std::string id, std::string name, std::string type, std::optional<std::string> subtype = {}) {
    return in_tx([&](Tx& c) { return update_account_row(c, chart_ctx(), "b1", AccountEdit{id, name, type, subtype}); });
  }
  StoreResult<Json> set_active(const std::string& id, bool active) {
    return in_tx([&](Tx& c) { return set_account_active_row(c, chart_ctx(), "b1", id, active); });
  }
  StoreResult<bool> remove(const std::string& id) {
    return in_tx([&](Tx& c) -> StoreResult<bool> {
      auto r = delete_account_row(c, chart_ctx(), "b1", id);
      if (!r) return std::unexpected(r.error());
      return true;
    });
  }
};

// Trimming takes in the no-break space before Boat as well as plain spaces, and a subtype of
// nothing but spaces is stored as null.
TEST_F(BooksChart, AnAddedAccountIsStoredTrimmedWithItsSideAndRefusedWhenItCannotBe) {
  Json loan = UNWRAP(add(" 2000 ", "\u00a0Boat loan ", "liability", "  "));
  EXPECT_EQ(loan["account_code"], "2000");
  EXPECT_EQ(loan["name"], "Boat loan");
  EXPECT_EQ(loan["normal_balance"], "credit");
  EXPECT_TRUE(loan["account_subtype"].is_null());
  EXPECT_EQ(loan["is_system"], false);
  EXPECT_EQ(loan["is_active"], true);
  // Compared as text: as JSON numbers 0 and 0.0 are equal, so a plain comparison would not show
  // that a new balance is the integer 0.
  EXPECT_EQ(dump_json(loan["current_balance"]), "0");
  EXPECT_EQ(loan["currency"], "MVR");
  EXPECT_EQ(stored(loan["id"].get<std::string>()), loan);
  EXPECT_EQ(UNWRAP(add("6100", "Travel", "expense", " Trips "))["account_subtype"], "Trips");

  // The code is taken even by an account put away.
  UNWRAP(set_active("sys-cash", true));
  UNWRAP(set_active(loan["id"].get<std::string>(), false));
  // Taken after two adds and two switches and before the first refusal. Comparing it again after
  // the loop shows that no refusal queued anything.
  const std::vector<std::string> before = outbox_labels();
  struct Refusal {
    std::string code, name, type, sentence;
  };
  // Codes and names are trimmed before they are judged, the type is not: " 1010 " clashes with
  // 1010, but "asset " is refused and quoted with its space, hence the two spaces in its sentence.
  // Case counts too, so Asset is no kind.
  const std::vector<Refusal> refusals = {
      {" ", "Cash", "asset", "An account needs a code and a name."},
      {"1020", "\t", "asset", "An account needs a code and a name."},
      {"1020", "Float", "Asset", "Asset is not a kind of account."},
      {"1020", "Float", "asset ", "asset  is not a kind of account."},
      {" 1010 ", "Cash again", "asset", "Account 1010 is already in the chart."},
      {"2000", "Loan again", "liability", "Account 2000 is already in the chart."},
  };
  for (const auto& r : refusals) {
    auto added = add(r.code, r.name, r.type);
    ASSERT_FALSE(added.has_value()) << r.code;
    EXPECT_EQ(added.error().text, r.sentence);
  }
  EXPECT_EQ(outbox_labels(), before);
  // Another business's code is no clash.
  EXPECT_TRUE(add("7000", "Fuel", "expense").has_value());
  // The snapshot predates the Fuel account, so four labels are expected. Account 1010 was in use
  // already, and switching it on still queues an UPDATE.
  EXPECT_EQ(before, (std::vector<std::string>{"INSERT Account 2000 Boat loan", "INSERT Account 6100 Travel",
                                              "UPDATE Account 1010 back in use", "UPDATE Account 2000 put away"}));
}

// Assets and expenses sit on the debit side, liabilities, equity and revenue on the credit side. A
// balance is kept relative to its side, so crossing over flips the sign: 250 on an asset is -250
// on a liability, while asset to expense leaves 250 alone.
TEST_F(BooksChart, AChangeOfKindTurnsTheBalanceOnlyWhenTheSideTurns) {
  struct Case {
    const char* from;
    double balance;
    const char* to;
    const char* side;
    const char* balance_text;
  };
  const std::vector<Case> cases = {
      {"asset", 250, "expense", "debit", "250.0"},
      {"asset", 250, "liability", "credit", "-250.0"},
      {"revenue", -80.5, "asset", "debit", "80.5"},
      {"equity", 0, "asset", "debit", "0.0"},  // never -0
      {"asset", 250, "asset", "debit", "250.0"},
  };
  for (const auto& c : cases) {
    // The same id is put each time, so each case starts from its own kind and balance and not from
    // what the last edit left.
    put("cloud_chart_of_accounts", chart_row("acct", "b1", "1500", c.from, c.balance, false));
    Json changed = UNWRAP(edit("acct", " Stock ", c.to, "  "));
    EXPECT_EQ(changed["account_type"], c.to) << c.from << " to " << c.to;
    EXPECT_EQ(changed["normal_balance"], c.side) << c.from << " to " << c.to;
    // Text is compared because -0.0 equals 0.0 as a number: the equity case, 0 turned over, would
    // pass a numeric check even with a minus sign.
    EXPECT_EQ(dump_json(changed["current_balance"]), c.balance_text) << c.from << " to " << c.to;
    EXPECT_EQ(changed["name"], "Stock");
    EXPECT_TRUE(changed["account_subtype"].is_null());
    EXPECT_EQ(changed["account_code"], "1500");
  }
  EXPECT_EQ(edit("acct", " ", "asset").error().text, "An account needs a name.");
  EXPECT_EQ(edit("acct", "Stock", "Expense").error().text, "Expense is not a kind of account.");
  EXPECT_EQ(outbox_labels().back(), "UPDATE Account 1500 Stock");
}

// Two separate bars to removal: the system flag, which also bars putting the account away or
// changing its kind, and posted lines, which bar deletion but still allow putting away.
TEST_F(BooksChart, SystemAccountsAndAccountsWithEntriesStayInTheChart) {
  const std::string keeps = "Automatic bookkeeping posts to this account, so it stays in the chart. Make an account "
                            "of your own for anything custom.";
  // A system account takes a new name and subtype when its kind is sent unchanged.
  Json renamed = UNWRAP(edit("sys-cash", "Till cash", "asset", "Drawer"));
  EXPECT_EQ(renamed["name"], "Till cash");
  EXPECT_EQ(renamed["account_subtype"], "Drawer");
  EXPECT_EQ(edit("sys-cash", "Till cash", "liability").error().text,
            "A system account keeps its kind: automatic postings rely on it.");
  EXPECT_EQ(set_active("sys-cash", false).error().text, keeps);
  EXPECT_EQ(remove("sys-cash").error().text, keeps);
  EXPECT_EQ(UNWRAP(set_active("sys-cash", true))["is_active"], true);

  put("cloud_chart_of_accounts", chart_row("rent", "b1", "5100", "expense", 0, false));
  put("cloud_chart_of_accounts", chart_row("travel", "b1", "5200", "expense", 0, false));
  // No entry e1 is stored: a line naming the account is enough to keep it, even without its
  // entry's own row.
  put("cloud_journal_lines", {{"id", "l1"}, {"journal_entry_id", "e1"}, {"account_id", "rent"}, {"debit", 10}});
  EXPECT_EQ(remove("rent").error().text,
            "Entries have posted to this account, so it stays in the books. Put it away instead: it keeps its history "
            "and is no longer offered.");
  EXPECT_EQ(UNWRAP(set_active("rent", false))["is_active"], false);
  EXPECT_TRUE(UNWRAP(remove("travel")));
  EXPECT_TRUE(stored("travel").is_null());
  // Four changes succeeded and the refusals between them left no trace. In the last label the
  // first Account 5200 is the code, the second is the name chart_row gave it.
  EXPECT_EQ(outbox_labels(), (std::vector<std::string>{"UPDATE Account 1010 Till cash", "UPDATE Account 1010 back in use",
                                                        "UPDATE Account 5100 put away",
                                                        "DELETE Account 5200 Account 5200 deleted"}));
}

// A foreign account and an unknown id get the same sentence, so the answer does not tell that
// another business has such an account.
TEST_F(BooksChart, AnotherBusinessAccountIsNotInTheChartForAnyOperation) {
  for (const std::string id : {"other", "no-such-account"}) {
    EXPECT_EQ(edit(id, "Fuel", "expense").error().text, "That account is not in the chart.") << id;
    EXPECT_EQ(set_active(id, false).error().text, "That account is not in the chart.") << id;
    EXPECT_EQ(remove(id).error().text, "That account is not in the chart.") << id;
    EXPECT_EQ(account_row(conn(), "b1", id).error().text, "That account is not in the chart.") << id;
  }
  EXPECT_TRUE(outbox_labels().empty());
  EXPECT_EQ(stored("other")["name"], "Account 7000");
}

// Adds the two accounts the entries post between: rent, 5100, is the business's own, and bank,
// 1100, is a system account. The difference shows in the queued job, which names 5100 and not
// 1100.
class BooksManualEntry : public BooksChart {
 protected:
  void SetUp() override {
    BooksChart::SetUp();
    put("cloud_chart_of_accounts", chart_row("rent", "b1", "5100", "expense", 0, false));
    Json bank = chart_row("bank", "b1", "1100", "asset", 0, true);
    bank["is_active"] = false;  // put away: still takes entries
    put("cloud_chart_of_accounts", bank);
  }
  static ManualEntry entry(std::string description, std::vector<EntryLine> lines, std::string date = "2025-03-31") {
    return ManualEntry{std::move(description), std::move(date), std::move(lines)};
  }
  StoreResult<std::string> post(const ManualEntry& e) {
    return in_tx([&](Tx& c) { return post_manual_entry_rows(c, "b1", e); });
  }
  std::int64_t job_count() { return UNWRAP(conn().query_int("SELECT count(*) FROM jobs")); }
};

// Lines without a code or without an amount above zero are dropped before the rest are counted. So
// 5100 with debit -5 vanishes and leaves one line, too few, while 5100 with debit 5 and credit -1
// stays because of its debit and is refused for its credit.
TEST_F(BooksManualEntry, RefusalsLeaveNoJob) {
  struct Case {
    const char* what;
    ManualEntry input;
    std::string sentence;
  };
  // With 9999 first and a two-sided 1100 second, the sentence is about 9999: the earlier line is
  // the one reported. The two totals are quoted with two decimals, so 100 reads 100.00.
  const std::vector<Case> cases = {
      {"blank description", entry(" \u3000", {{"5100", 10, 0, {}}, {"1100", 0, 10, {}}}),
       "Say what the entry is for: it is what the journal shows."},
      {"lines without a code or an amount dropped",
       entry("Rent", {{"5100", 10, 0, {}}, {"  ", 0, 10, {}}, {"1100", 0, 0, {}}}), "An entry needs two lines at least."},
      {"a line both ways", entry("Rent", {{"5100", 5, 5, {}}, {"1100", 0, 5, {}}}),
       "Each line is a debit or a credit, above nothing."},
      {"a negative debit is dropped", entry("Rent", {{"5100", -5, 0, {}}, {"1100", 0, 5, {}}}),
       "An entry needs two lines at least."},
      {"a negative credit beside a debit", entry("Rent", {{"5100", 5, -1, {}}, {"1100", 0, 5, {}}}),
       "Each line is a debit or a credit, above nothing."},
      {"an unknown code, trimmed", entry("Rent", {{" 9999 ", 10, 0, {}}, {"1100", 0, 10, {}}}),
       "Account 9999 is not in the chart."},
      {"another business's code", entry("Rent", {{"7000", 10, 0, {}}, {"1100", 0, 10, {}}}),
       "Account 7000 is not in the chart."},
      {"the first bad line decides", entry("Rent", {{"9999", 10, 0, {}}, {"1100", 3, 10, {}}}),
       "Account 9999 is not in the chart."},
      {"unbalanced by a cent", entry("Rent", {{"5100", 100.01, 0, {}}, {"1100", 0, 100, {}}}),
       "Debits (100.01) must equal credits (100.00)."},
  };
  for (const auto& c : cases) {
    auto r = post(c.input);
    ASSERT_FALSE(r.has_value()) << c.what << " answered " << *r;
    EXPECT_EQ(r.error().text, c.sentence) << c.what;
    EXPECT_EQ(r.error().kind, StoreError::Kind::Message) << c.what;
  }
  EXPECT_EQ(job_count(), 0);
}

// The debit of 100.004 becomes 100.00 before the two sides are compared, so the entry balances,
// and the job carries the rounded amounts. Codes and notes are trimmed, and a blank note is sent
// as null.
TEST_F(BooksManualEntry, QueuesOneJobCarryingTheEntryForTheCloud) {
  const std::string reference = UNWRAP(post(entry(
      "  Accrue rent ", {{" 5100 ", 100.004, 0, std::string("  ")}, {"1100", 0, 100, std::string(" March ")}},
      "2025-03-31")));
  // ADJ- is four characters and eight capital hex digits follow, so the search below starts at
  // index 4.
  ASSERT_EQ(reference.size(), 12u);
  EXPECT_TRUE(reference.starts_with("ADJ-"));
  EXPECT_EQ(reference.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << reference;

  const auto jobs = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "post_manual_entry");
  EXPECT_EQ(jobs[0].business_id, "b1");
  EXPECT_TRUE(jobs[0].depends_on.empty());
  EXPECT_EQ(jobs[0].label, "Journal entry " + reference + ": Accrue rent");
  // 1100 is missing from namedAccounts although a line uses it: it is a system account, and
  // deleting those is refused.
  EXPECT_EQ(jobs[0].payload,
            Json::parse(R"({"businessId":"b1","date":"2025-03-31","description":"Accrue rent","reference":")" +
                        reference +
                        R"(","lines":[{"account_code":"5100","debit":100.0,"credit":0.0,"description":null},)"
                        R"({"account_code":"1100","debit":0.0,"credit":100.0,"description":"March"}],)"
                        // 5100 is an account a command may delete: the job names it before it posts.
                        R"("namedAccounts":["5100"]})"));
  // The key is built from the reference, not from the content. A new post draws a new reference,
  // so a second entry with the same description is queued as a second job.
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT dedupe FROM jobs")), std::vector<std::string>{"manual:" + reference});
  // Nothing of the journal or the outbox is written here.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM outbox")), 0);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_journal_entries")), 0);

  const std::string again = UNWRAP(post(entry("Accrue rent", {{"5100", 1, 0, {}}, {"1100", 0, 1, {}}})));
  EXPECT_NE(again, reference);
  EXPECT_EQ(job_count(), 2);
}

// A reference is ADJ- and the first eight characters of an id in capitals: an id starting 0d9f3e7a
// gives ADJ-0D9F3E7A. The first three ids each meet a different clash: an entry in the journal, a
// waiting job and a finished job.
TEST_F(BooksManualEntry, AReferenceInUseIsDrawnAgain) {
  // The cloud posts nothing for a reference it already holds, and the queue adds nothing for a
  // dedupe key it already has: either clash would answer a reference for an entry never made.
  put("cloud_journal_entries", {{"id", "e1"}, {"business_id", "b1"}, {"reference", "ADJ-AAAAAAAA"}});
  UNWRAP(enqueue_job(conn(), "b1", "post_manual_entry", {{"reference", "ADJ-BBBBBBBB"}}, {}, "x", "manual:ADJ-BBBBBBBB"));
  auto done = UNWRAP(enqueue_job(conn(), "b1", "post_manual_entry", {{"reference", "ADJ-CCCCCCCC"}}, {}, "y",
                                 "manual:ADJ-CCCCCCCC"));
  // What is left to find this clash by is the reference in the finished job's payload, so finished
  // jobs have to be searched too.
  UNWRAP(mark_job_done(conn(), *done));  // its dedupe key is cleared, its entry may not be pulled yet
  const std::vector<std::string> ids = {"aaaaaaaa-0000-4000-8000-000000000000", "bbbbbbbb-0000-4000-8000-000000000000",
                                        "cccccccc-0000-4000-8000-000000000000", "0d9f3e7a-0000-4000-8000-000000000000"};
  std::size_t next = 0;
  EXPECT_EQ(UNWRAP(unused_manual_reference(conn(), "b1", [&] { return ids.at(next++); })), "ADJ-0D9F3E7A");
  EXPECT_EQ(next, 4u);
  // Another business's entry is no clash.
  next = 0;
  EXPECT_EQ(UNWRAP(unused_manual_reference(conn(), "b2", [&] { return ids.at(next++); })), "ADJ-AAAAAAAA");
  // A source that only repeats itself ends the draw instead of looping.
  EXPECT_FALSE(unused_manual_reference(conn(), "b1", [&] { return ids[0]; }).has_value());
}

// A line comes as an object read by key, or as an array read by place in the order code, debit,
// credit, description. The code is required; a missing amount is 0 and a missing note is none.
TEST(EntryLineReader, ReadsEachLineByKeyOrByPlace) {
  struct Case {
    const char* json;
    std::optional<std::vector<EntryLine>> lines;
    const char* error;
  };
  // Key names are matched exactly, so Debit is passed over as unknown and its 9 does not reach the
  // debit. A null is fine for the description but not for an amount, and one bad element, such as
  // the 7 after a good line, refuses the whole list.
  const std::vector<Case> cases = {
      {R"([])", std::vector<EntryLine>{}, ""},
      {R"([{"accountCode":"5100"}])", std::vector<EntryLine>{{"5100", 0, 0, {}}}, ""},
      {R"([["5100"]])", std::vector<EntryLine>{{"5100", 0, 0, {}}}, ""},
      {R"([["5100", 12, 0.5, "x"], {"accountCode":"1100","credit":3,"description":null,"Debit":9}])",
       std::vector<EntryLine>{{"5100", 12, 0.5, "x"}, {"1100", 0, 3, {}}}, ""},
      {R"([[]])", std::nullopt, "invalid length 0, expected struct EntryLine with 4 elements"},
      {R"([{"debit":5,"credit":5}])", std::nullopt, "missing field `accountCode`"},
      {R"([{"accountCode":"1","debit":null}])", std::nullopt, "invalid type: null, expected f64"},
      {R"([{"accountCode":"1"}, 7])", std::nullopt, "invalid type: integer `7`, expected struct EntryLine"},
      {R"(null)", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"accountCode":"1"})", std::nullopt, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = read_entry_line(Json::parse(c.json));
    if (c.lines) {
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
      EXPECT_EQ(*read, *c.lines) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().message, c.error) << c.json;
    }
  }
  // The entry itself may come as three values in order.
  auto whole = ManualEntry::json_reader().read(Json::parse(R"(["Rent", "2025-03-31", [["5100", 1]]])"));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->description, "Rent");
  EXPECT_EQ(whole->lines, (std::vector<EntryLine>{{"5100", 1, 0, {}}}));
  // Unlike the amounts within a line, the list of lines has no default, so leaving it out is an
  // error.
  EXPECT_EQ(ManualEntry::json_reader().read(Json::parse(R"({"description":"Rent","date":"x"})")).error().message,
            "missing field `lines`");
}

}  // namespace
}  // namespace pos::test
