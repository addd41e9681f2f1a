// The customers list with what each owes, and the invoices and quotations list.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/people_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Stores four customers and five invoices naming C3, then asks for pages of the customers list
// through page(). Each customer is also passed to put_twin, and the expected ids and total hold
// only if those twins stay out of the list. What a customer owes joins two sources: the stored
// outstanding balance of C1 and C2, and the live invoices of C3.
class CustomersPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    // The two balances lie on either side of half a cent. C1 and C4 have no type, which counts as
    // individual, and C3 was created an hour before May in UTC.
    const std::vector<Json> customers = {
        {{"id", "C1"}, {"name", "Ann"}, {"tags", Json::array({"VIP"})}, {"created_at", "2024-05-01T08:00:00Z"},
         {"outstanding_balance", 0.006}},
        {{"id", "C2"}, {"name", "Bob"}, {"type", "business"}, {"created_at", "2024-05-31T09:00:00Z"},
         {"outstanding_balance", 0.004}},
        {{"id", "C3"}, {"name", "Cara"}, {"type", "individual"}, {"created_at", "2024-04-30T23:00:00Z"},
         {"customer_group", "gold"}, {"credit_allowed", true}},
        {{"id", "C4"}, {"name", "dan"}, {"tags", Json::array({"regular"})}, {"created_at", "2024-05-15T00:00:00Z"}},
    };
    for (const auto& c : customers) {
      put("cloud_customers", c);
      put_twin("cloud_customers", c);
    }
    // C3 owes 60 at rate 2 on a live invoice; a quotation, a draft and a deleted one owe nothing.
    const auto invoice = [&](const char* id, Json extra) {
      // Owes (100 - 40) * 2 = 120 in the base currency. The extras are merged over these defaults,
      // so a row that should add nothing would show up as another 120.
      Json doc = {{"id", id}, {"customer_id", "C3"}, {"total", 100}, {"amount_paid", 40}, {"exchange_rate", 2}};
      doc.update(extra);
      put("cloud_invoices", doc);
    };
    invoice("I1", Json::object());
    invoice("I2", {{"type", "quotation"}});
    // The status alone keeps this one out: it has no type, yet its 120 is not part of what C3
    // owes.
    invoice("I3", {{"status", "accepted"}});
    invoice("I4", {{"deleted_at", "2024-05-01T00:00:00Z"}});
    // Another business's invoice naming C3 adds nothing.
    invoice("I5", {{"business_id", test::kListOther}});
  }
  ListPageResult page(CustomersQuery q) { return UNWRAP(query_customers_page(conn(), test::kListShop, q)); }
};

TEST_F(CustomersPage, FiltersOnTagsKindsDatesAndBalance) {
  struct Case {
    const char* what;
    CustomersQuery q;
    std::vector<std::string> ids;
  };
  // Takes a pointer to a member of the query and sets that one filter, so each case tests a single
  // filter with the others unset.
  const auto with = [](auto field, const char* value) {
    CustomersQuery q;
    q.*field = value;
    return q;
  };
  // The two date bounds behave differently. From 1 May keeps C1, created that day, while up to 31
  // May drops C2, created at 09:00 on the 31st, as comparing the day with the whole time as text
  // would. Search ignores the case of a tag, but the tag filter does not.
  const std::vector<Case> cases = {
      {"a tag found by search", with(&CustomersQuery::search, "vip"), {"C1"}},
      {"owing keeps 0.006, drops 0.004", with(&CustomersQuery::balance, "owing"), {"C1", "C3"}},
      {"credit", with(&CustomersQuery::balance, "credit"), {"C3"}},
      {"no type is an individual", with(&CustomersQuery::kind, "individual"), {"C1", "C3", "C4"}},
      {"business", with(&CustomersQuery::kind, "business"), {"C2"}},
      {"joined from keeps the day", with(&CustomersQuery::joined_from, "2024-05-01"), {"C1", "C2", "C4"}},
      {"joined to leaves the day out", with(&CustomersQuery::joined_to, "2024-05-31"), {"C1", "C3", "C4"}},
      {"tag exactly", with(&CustomersQuery::tag, "VIP"), {"C1"}},
      {"tag case", with(&CustomersQuery::tag, "vip"), {}},
      {"group", with(&CustomersQuery::group, "gold"), {"C3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(page(c.q).rows), c.ids) << c.what;
}

TEST_F(CustomersPage, OwedIsRoundedButSumAndSortAreNot) {
  CustomersQuery q;
  q.balance = "owing";
  // C1 with 0.006 and C3 with 120 pass the filter. The rows show 0.01 and 120, but the sum adds
  // the unrounded amounts to 120.006 rather than 120.01.
  const auto owing = page(q);
  ASSERT_EQ(owing.rows.size(), 2u);
  EXPECT_EQ(owing.rows[0]["owed"], 0.01);
  EXPECT_EQ(owing.rows[1]["owed"], 120);
  ASSERT_TRUE(owing.sum);
  // The tolerance allows for binary fractions and is still far below the 0.004 that summing
  // rounded rows would add.
  EXPECT_NEAR(*owing.sum, 120.006, 1e-9);
  EXPECT_FALSE(owing.counts.has_value());

  CustomersQuery by_balance;
  // C2 with 0.004 and C4 with nothing both show 0 when rounded, so C2 coming first proves that the
  // sort uses the raw amount.
  by_balance.window.sort = "balance_desc";
  const auto all = page(by_balance);
  // 0.004 is still above nothing.
  EXPECT_EQ(ids_of(all.rows), (std::vector<std::string>{"C3", "C1", "C2", "C4"}));
  EXPECT_EQ(all.rows[2]["owed"], 0);
  EXPECT_EQ(all.total, 4);
}

// Stores invoices and quotations in the one table they share and asks for pages of either kind as
// of a fixed day. The rows overlap on purpose: one document can stand under several tabs, and a
// few are kept out by being archived or deleted. The tests compare rows, tab counts and sum of the
// same page.
class DocumentsPage : public test::ListStore {
 protected:
  // Fixed, so that a due date of 5 May is past on whatever day the tests run.
  static constexpr std::string_view kToday = "2024-05-10";
  void SetUp() override {
    ListStore::SetUp();
    // Q2 and Q3 carry no type, and their statuses, rejected and converted, make them quotations.
    // I6 has no issue date and is placed by its creation time, which puts it first.
    const std::vector<Json> docs = {
        // Past due, sent, no payment status: overdue and unpaid.
        {{"id", "I1"}, {"invoice_number", "INV-9"}, {"issue_date", "2024-05-01"}, {"status", "sent"},
         {"due_date", "2024-05-05"}, {"balance_due", 100}, {"customer_id", "K1"}},
        // The same but paid: under paid and, by its status, unpaid; not overdue.
        {{"id", "I2"}, {"invoice_number", "INV-10"}, {"issue_date", "2024-05-01"}, {"status", "sent"},
         {"due_date", "2024-05-05"}, {"payment_status", "paid"}, {"balance_due", 0}},
        {{"id", "I3"}, {"invoice_number", "INV-11"}, {"issue_date", "2024-05-02"}, {"status", "draft"},
         {"balance_due", 50}},
        {{"id", "I4"}, {"invoice_number", "INV-12"}, {"issue_date", "2024-04-28"}, {"status", "cancelled"},
         {"balance_due", 70}},
        {{"id", "I5"}, {"invoice_number", "INV-13"}, {"issue_date", "2024-05-03"}, {"status", "paid"},
         {"archived_at", "2024-05-04T00:00:00Z"}},
        {{"id", "I6"}, {"invoice_number", "INV-14"}, {"created_at", "2024-05-03T10:00:00Z"}, {"status", "overdue"},
         {"balance_due", 30}},
        {{"id", "I7"}, {"invoice_number", "INV-15"}, {"issue_date", "2024-05-03"}, {"status", "sent"},
         {"deleted_at", "2024-05-04T00:00:00Z"}},
        {{"id", "Q1"}, {"invoice_number", "QT-1"}, {"type", "quotation"}, {"status", "sent"}, {"total", 500}},
        {{"id", "Q2"}, {"invoice_number", "QT-2"}, {"status", "rejected"}, {"total", 40}},
        {{"id", "Q3"}, {"invoice_number", "QT-3"}, {"status", "converted"}, {"total", 10}},
    };
    for (const auto& d : docs) {
      put("cloud_invoices", d);
      put_twin("cloud_invoices", d);
    }
  }
  ListPageResult page(DocumentsQuery q) { return UNWRAP(query_documents_page(conn(), test::kListShop, kToday, q)); }
};

TEST_F(DocumentsPage, InvoiceTabsAndSum) {
  // The tabs overlap, so they do not add up to "all": I2 is under both paid and unpaid, and I1
  // under both unpaid and overdue. The archived I5 has its own tab and is not among the five, and
  // the deleted I7 is nowhere.
  const ListCounts counts = {{"all", 5},     {"draft", 1},     {"unpaid", 2},    {"partial", 0},
                             {"paid", 1},    {"overdue", 2},   {"cancelled", 1}, {"archived", 1}};
  struct Case {
    std::optional<std::string> status;
    std::vector<std::string> ids;
    double sum;
  };
  // 130 is 100 of I1 and 30 of I6; the 50 of the draft and the 70 of the cancelled one are listed
  // but not summed. A status is trimmed before it is matched, and a word that is no tab gives an
  // empty list instead of the whole one.
  const std::vector<Case> cases = {
      // INV-10 before INV-9 on one day; drafts and cancelled invoices owe nothing in the sum.
      {std::nullopt, {"I6", "I3", "I2", "I1", "I4"}, 130},
      {"overdue", {"I6", "I1"}, 130},
      {"unpaid", {"I2", "I1"}, 100},
      {"paid", {"I2"}, 0},
      {" archived ", {"I5"}, 0},
      {"void", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or("none"));
    DocumentsQuery q;
    q.kind = "Quote";  // only "quote" itself lists quotations
    q.status = c.status;
    const auto p = page(q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    // The same counts are expected under every status, since the tabs must keep their numbers
    // while one of them is open.
    EXPECT_EQ(p.counts, counts);
    EXPECT_EQ(p.sum, c.sum);
  }
  DocumentsQuery one;
  one.kind = "invoice";
  one.customer_id = "K1";
  EXPECT_EQ(ids_of(page(one).rows), std::vector<std::string>{"I1"});
  DocumentsQuery search;
  search.kind = "invoice";
  // Matches part of a number in any case: INV-10, 11, 12 and 14. INV-13 is archived and INV-15
  // deleted, so neither is found.
  search.search = "inv-1";
  EXPECT_EQ(ids_of(page(search).rows), (std::vector<std::string>{"I6", "I3", "I2", "I4"}));
}

TEST_F(DocumentsPage, QuotationTabsAndTheirValue) {
  DocumentsQuery q;
  q.kind = "quote";
  q.window.sort = "number_asc";
  const auto p = page(q);
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
  // Sent stands under quoted and rejected under cancelled.
  const ListCounts counts = {{"all", 3}, {"draft", 0}, {"quoted", 1}, {"converted", 1}, {"cancelled", 1},
                             {"archived", 0}};
  EXPECT_EQ(p.counts, counts);
  // Quotations are summed by their totals, 500 + 40 + 10, with the rejected and the converted one
  // included, because they have no owed balance to add.
  EXPECT_EQ(p.sum, 550);
}

}  // namespace
}  // namespace pos
