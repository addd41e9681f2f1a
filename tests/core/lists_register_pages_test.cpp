// The expenses list and the suppliers list.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/register_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Fills a store with expenses and, through a second fixture, with suppliers, their bills and
// purchase orders, then checks the page queries: row order, totals, status counts and sums. Each
// SetUp runs ListStore's own before it writes rows, and gtest repeats this for every test. The
// page helpers fix the business (and for expenses the day), unwrap the result and leave a test to
// fill in the query alone. Expected figures are added up from the seeded rows, so changing one row
// can shift several expectations.
class ExpensesPage : public test::ListStore {
 protected:
  // Handed to the query in place of the clock, so overdue comes out the same whenever the tests
  // run. E5, due 2024-05-09, is one day late; E4, due 2024-06-01, is not late yet.
  static constexpr std::string_view kToday = "2024-05-10";
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<Json> expenses = {
        {{"id", "E1"}, {"expense_date", "2024-05-01"}, {"total", 100}, {"payment_status", "unpaid"},
         {"due_date", "2024-05-05"}, {"category_id", "K1"}, {"supplier_id", "S1"}, {"description", "Rent May"}},
        {{"id", "E2"}, {"expense_date", "2024-05-02"}, {"total", 50}, {"payment_status", "paid"},
         {"due_date", "2024-05-01"}, {"category_id", "K1"}},
        // No payment status reads as unpaid; no due date is never overdue.
        {{"id", "E3"}, {"expense_date", "2024-05-03"}, {"total", 30}, {"created_at", "2024-05-03T08:00:00Z"},
         {"category_id", "K2"}},
        {{"id", "E4"}, {"expense_date", "2024-04-20"}, {"total", 20}, {"payment_status", "partial"},
         {"due_date", "2024-06-01"}, {"supplier_id", "S2"}, {"reference_number", "REF-9"}},
        {{"id", "E5"}, {"expense_date", "2024-05-03"}, {"total", 10}, {"payment_status", "unpaid"},
         {"due_date", "2024-05-09"}, {"created_at", "2024-05-03T09:00:00Z"}, {"expense_number", "EXP-5"}},
    };
    // A twin is written beside each expense, yet the tests expect five rows in all: twins must
    // stay out of rows, counts and sums.
    for (const auto& e : expenses) {
      put("cloud_expenses", e);
      put_twin("cloud_expenses", e);
    }
  }
  ListPageResult page(ExpensesQuery q) { return UNWRAP(query_expenses_page(conn(), test::kListShop, kToday, q)); }
};

TEST_F(ExpensesPage, CountsIgnoreTheStatusButFollowEveryOtherFilter) {
  // Unpaid, partial and paid split the five as 3 + 1 + 1. Overdue overlaps them: E1 and E5 are
  // also unpaid. E2 is past its due date too, but paid, so it is not overdue.
  const ListCounts all = {{"all", 5}, {"unpaid", 3}, {"partial", 1}, {"paid", 1}, {"overdue", 2}};
  struct Case {
    const char* status;
    std::vector<std::string> ids;
    double sum;
  };
  // The sum covers the rows of the chosen status: overdue is 100 + 10, unpaid 100 + 30 + 10.
  // Spaces around a status do not matter, and an unknown one matches nothing, with a sum of 0. E5
  // and E3 share a date; the one created later comes first.
  const std::vector<Case> cases = {
      {nullptr, {"E5", "E3", "E2", "E1", "E4"}, 210},
      {"overdue", {"E5", "E1"}, 110},
      {" unpaid ", {"E5", "E3", "E1"}, 140},
      {"paid", {"E2"}, 50},
      {"refunded", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "none");
    ExpensesQuery q;
    // A null leaves the query's default in place, which is how the unfiltered case is reached.
    if (c.status) q.status = c.status;
    const auto p = page(q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    // The total follows the status while the counts do not: for "paid" it is 1, and the counts
    // still say 5 in all.
    EXPECT_EQ(p.total, static_cast<std::int64_t>(c.ids.size()));
    EXPECT_EQ(p.counts, all);
    EXPECT_EQ(p.sum, c.sum);
  }

  struct Narrowed {
    const char* what;
    ExpensesQuery q;
    ListCounts counts;
    std::vector<std::string> ids;
  };
  ExpensesQuery category;
  category.category_id = "K1";
  // Set together with the category to tell the two filters apart: the rows shrink to E1, but the
  // counts keep both K1 expenses, E1 and E2.
  category.status = "overdue";
  ExpensesQuery supplier;
  supplier.supplier_id = "S2";
  ExpensesQuery dates;
  dates.from = "2024-05-01";
  // Both ends belong to the range: E1 lies on its first day, E2 on its last.
  dates.to = "2024-05-02";
  ExpensesQuery search;
  // Matches E4's reference number REF-9 although the case differs.
  search.search = "ref-9";
  const std::vector<Narrowed> narrowed = {
      {"category", category, {{"all", 2}, {"unpaid", 1}, {"partial", 0}, {"paid", 1}, {"overdue", 1}}, {"E1"}},
      {"supplier", supplier, {{"all", 1}, {"unpaid", 0}, {"partial", 1}, {"paid", 0}, {"overdue", 0}}, {"E4"}},
      {"dates", dates, {{"all", 2}, {"unpaid", 1}, {"partial", 0}, {"paid", 1}, {"overdue", 1}}, {"E2", "E1"}},
      {"search", search, {{"all", 1}, {"unpaid", 0}, {"partial", 1}, {"paid", 0}, {"overdue", 0}}, {"E4"}},
  };
  for (const auto& n : narrowed) {
    SCOPED_TRACE(n.what);
    const auto p = page(n.q);
    EXPECT_EQ(p.counts, n.counts);
    EXPECT_EQ(ids_of(p.rows), n.ids);
  }
}

TEST_F(ExpensesPage, SortsPutUndatedDueDatesLast) {
  // E3 has no due date and goes last even in ascending order, where an empty value would otherwise
  // lead. With date_asc it precedes E5 on their shared date, the reverse of the default order.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"due_asc", {"E2", "E1", "E5", "E4", "E3"}},
      {"date_asc", {"E4", "E1", "E2", "E3", "E5"}},
      {"total_desc", {"E1", "E2", "E3", "E4", "E5"}},
      {"DUE_ASC", {"E5", "E3", "E2", "E1", "E4"}},  // unknown keys sort by date_desc
  };
  for (const auto& [sort, ids] : cases) {
    ExpensesQuery q;
    q.window.sort = sort;
    EXPECT_EQ(ids_of(page(q).rows), ids) << sort;
  }
}

class SuppliersPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    // S1 has neither is_active nor country_code and is expected to be active and local. Both false
    // and 0 read as inactive.
    const std::vector<Json> suppliers = {
        {{"id", "S1"}, {"name", "Acme"}, {"created_at", "2024-01-01"}},
        {{"id", "S2"}, {"name", "Bolt"}, {"country_code", "IN"}, {"is_active", true}, {"created_at", "2024-02-01"}},
        {{"id", "S3"}, {"name", "Cargo"}, {"is_active", false}, {"email", "cargo@example.com"}},
        {{"id", "S4"}, {"name", "delta"}, {"is_active", 0}, {"country_code", "MV"}},
    };
    for (const auto& s : suppliers) {
      put("cloud_suppliers", s);
      put_twin("cloud_suppliers", s);
    }
    // S1 owes 600 on one bill; an overpaid bill counts 0, not -50.
    put("cloud_supplier_bills", {{"id", "B1"}, {"supplier_id", "S1"}, {"balance_due", 600}, {"status", "paid"}});
    put("cloud_supplier_bills", {{"id", "B2"}, {"supplier_id", "S1"}, {"balance_due", -50}});
    // Without a balance_due the debt is total less amount_paid: 80 - 80 = 0.
    put("cloud_supplier_bills", {{"id", "B3"}, {"supplier_id", "S2"}, {"total", 80}, {"amount_paid", 80}});
    // A balance_due of 0 is taken as it stands; falling back to the total would make S2 owe 10.
    put("cloud_supplier_bills", {{"id", "B4"}, {"supplier_id", "S2"}, {"balance_due", 0}, {"total", 10}});
    put("cloud_supplier_bills",
        {{"id", "B5"}, {"business_id", test::kListOther}, {"supplier_id", "S1"}, {"balance_due", 1000}});
    // Just PO1 (sent) and PO8 (pending_approval) count as open, which gives S1 its 2.
    const std::vector<std::pair<const char*, Json>> orders = {
        {"PO1", {{"status", "sent"}}},
        {"PO2", {{"status", "draft"}}},
        {"PO3", {{"status", "received"}}},
        {"PO4", {{"status", "cancelled"}}},
        {"PO5", {{"status", "enquiry"}}},
        {"PO6", Json::object()},
        {"PO7", {{"status", "sent"}, {"import_goods_of", "IMP-1"}}},
        {"PO8", {{"status", "pending_approval"}}},
    };
    for (const auto& [id, extra] : orders) {
      Json doc = {{"id", id}, {"supplier_id", "S1"}};
      // Lays the extra fields over the common ones. PO6's empty object adds nothing, so that order
      // has no status.
      doc.update(extra);
      put("cloud_purchase_orders", doc);
    }
    // Open by its status but another business's; counting it would turn S1's 2 into 3.
    put("cloud_purchase_orders",
        {{"id", "PO9"}, {"business_id", test::kListOther}, {"supplier_id", "S1"}, {"status", "sent"}});
  }
  ListPageResult page(SuppliersQuery q) { return UNWRAP(query_suppliers_page(conn(), test::kListShop, q)); }
};

TEST_F(SuppliersPage, StandingsAndWhatIsOwed) {
  // Local and overseas split the active suppliers only: S4 has country MV but is inactive, so
  // local stays at 1.
  const ListCounts counts = {{"active", 2}, {"inactive", 2}, {"local", 1}, {"overseas", 1}};
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"ALL", {"S1", "S2", "S3", "S4"}},
      {"all", {"S1", "S2", "S3", "S4"}},
      {" local ", {"S1"}},
      {"overseas", {"S2"}},
      {"inactive", {"S3", "S4"}},
  };
  for (const auto& [status, ids] : cases) {
    SCOPED_TRACE(status);
    SuppliersQuery q;
    q.status = status;
    const auto p = page(q);
    EXPECT_EQ(ids_of(p.rows), ids);
    EXPECT_EQ(p.counts, counts);
    // Suppliers have no sum at all, which is different from a sum of 0.
    EXPECT_FALSE(p.sum.has_value());
  }

  const auto p = page({});
  // Ends the test here when rows are missing, because the lines below index into them.
  ASSERT_EQ(p.rows.size(), 4u);
  // Open orders leave out drafts, received and cancelled ones, enquiries, import orders and
  // orders without a status.
  EXPECT_EQ(p.rows[0]["owed"], 600);
  EXPECT_EQ(p.rows[0]["open_orders"], 2);
  EXPECT_EQ(p.rows[1]["owed"], 0);
  EXPECT_EQ(p.rows[1]["open_orders"], 0);

  SuppliersQuery owed;
  owed.window.sort = "owed_desc";
  // Only the first place is checked, since the other three owe 0 and tie.
  EXPECT_EQ(ids_of(page(owed).rows).front(), "S1");
  SuppliersQuery search;
  // The @ can match only the e-mail address, not the name Cargo; case is ignored here too.
  search.search = "CARGO@";
  EXPECT_EQ(ids_of(page(search).rows), std::vector<std::string>{"S3"});
}

}  // namespace
}  // namespace pos
