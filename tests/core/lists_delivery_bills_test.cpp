// The deliveries list and the supplier bills list: status tabs, payment words, searching through
// the delivery address and the supplier's name, and what the bills still owe.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/delivery_bill_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Six deliveries for the shop, each with a twin for the other business. D2 and D3 were delivered
// one second apart, on either side of midnight UTC. D6 has a delivery time although its status is
// still shipped.
class DeliveriesPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<Json> deliveries = {
        {{"id", "D1"}, {"order_number", "DL-1"}, {"created_at", "2024-05-01T01:00:00Z"}},
        {{"id", "D2"}, {"order_number", "DL-2"}, {"status", "delivered"},
         {"delivered_at", "2024-05-01T00:00:00.000000+00:00"}, {"created_at", "2024-05-01T02:00:00Z"}},
        {{"id", "D3"}, {"order_number", "DL-3"}, {"status", "delivered"},
         {"delivered_at", "2024-04-30T23:59:59.000000+00:00"}, {"created_at", "2024-05-01T03:00:00Z"}},
        {{"id", "D4"}, {"order_number", "DL-4"}, {"status", "failed"},
         {"delivery_address", {{"contactNo", "9601234"}}}, {"created_at", "2024-05-01T04:00:00Z"}},
        {{"id", "D5"}, {"order_number", "DL-5"}, {"status", "pending"},
         {"delivery_address", {{"phone", "7654321"}, {"city", "Hulhumale"}}}, {"created_at", "2024-05-01T05:00:00Z"}},
        {{"id", "D6"}, {"order_number", "DL-6"}, {"status", "shipped"}, {"tracking_number", "TRK-9"},
         {"delivered_at", "2024-05-02T10:00:00.000000+00:00"}, {"created_at", "2024-05-01T06:00:00Z"}},
    };
    for (const auto& d : deliveries) {
      put("cloud_delivery_orders", d);
      put_twin("cloud_delivery_orders", d);
    }
  }
  ListPageResult page(DeliveriesQuery q) {
    // Overwrites the sort of the query, so the expected ids can be written in order number order.
    // q is a copy, and the caller's query stays as it was.
    q.window.sort = "number_asc";
    return UNWRAP(query_deliveries_page(conn(), test::kListShop, q));
  }
};

TEST_F(DeliveriesPage, TabsCountKnownStatusesOnly) {
  const auto p = page({});
  // Six rows are listed while the tabs add up to five: D5 to prepare, D6 on the way, D2 and D3
  // done, D4 a problem.
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"D1", "D2", "D3", "D4", "D5", "D6"}));
  // D1 has no status: listed, counted under no tab.
  EXPECT_EQ(p.counts, (ListCounts{{"to_prepare", 1}, {"ready", 0}, {"on_the_way", 1}, {"done", 2}, {"problem", 1}}));
  EXPECT_FALSE(p.sum);
  EXPECT_FALSE(p.facets);
}

TEST_F(DeliveriesPage, Filters) {
  struct Case {
    const char* name;
    DeliveriesQuery q;
    std::vector<std::string> ids;
  };
  // Each case is set up with an empty query, and then the one field it tests is filled in.
  std::vector<Case> cases(7);
  // A tab word stands for stored statuses: done finds the rows whose status is delivered.
  cases[0] = {"done lists only delivered", {}, {"D2", "D3"}};
  cases[0].q.status = "done";
  cases[1] = {"a member word is a plain value", {}, {"D4"}};
  cases[1].q.status = "failed";
  // The spaces around the day are ignored. D2, at exactly 00:00 UTC, is in and D3, a second
  // earlier, is out. D6 matches too, because the filter looks at the delivery time and not at the
  // status.
  cases[2] = {"delivered since a plain day keeps that day", {}, {"D2", "D6"}};
  cases[2].q.delivered_since = " 2024-05-01 ";
  cases[3] = {"delivered since a time with an offset", {}, {"D2", "D6"}};
  // 05:00 at +05:00 is 00:00 UTC, the same limit as the plain day above, so the same rows come
  // back.
  cases[3].q.delivered_since = "2024-05-01T05:00:00+05:00";
  cases[4] = {"contactNo", {}, {"D4"}};
  cases[4].q.search = "9601234";
  cases[5] = {"phone", {}, {"D5"}};
  cases[5].q.search = "7654321";
  cases[6] = {"tracking number", {}, {"D6"}};
  // Stored as TRK-9, so the search has to ignore case.
  cases[6].q.search = "trk-9";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(page(c.q).rows), c.ids);
  }
  DeliveriesQuery all;
  // The word all switches the filter off, and deliveries without a delivery time are listed again.
  all.delivered_since = "all";
  EXPECT_EQ(page(all).total, 6);
}

class SupplierBillsPage : public test::ListStore {
 protected:
  // Handed to the query as its today, so lateness does not depend on the day the tests run.
  static constexpr std::string_view kToday = "2024-05-10";
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_suppliers", {{"id", "S1"}, {"name", "Blue Fish Traders"}});
    put("cloud_suppliers", {{"id", "S2"}, {"name", "Island Hardware"}});
    // B1 has neither payment_status nor balance_due: it reads as unpaid and owes 600 - 0. B3 is
    // both part paid and late. B4 is overpaid by 50, and although its due date has passed, being
    // paid keeps it from counting as overdue.
    const std::vector<Json> bills = {
        {{"id", "B1"}, {"bill_number", "SB-1"}, {"supplier_id", "S2"}, {"due_date", "2024-05-10"}, {"total", 600},
         {"amount_paid", 0}, {"bill_date", "2024-05-01"}},
        {{"id", "B2"}, {"bill_number", "SB-2"}, {"supplier_id", "S1"}, {"payment_status", "unpaid"},
         {"due_date", "2024-05-09"}, {"balance_due", 100}, {"bill_date", "2024-04-20"}},
        {{"id", "B3"}, {"bill_number", "SB-3"}, {"supplier_id", "S1"}, {"payment_status", "partial"},
         {"due_date", "2024-05-01"}, {"balance_due", 50}, {"linked_purchase_order_id", "po-1"},
         {"reference_number", "INV-77"}, {"bill_date", "2024-04-10"}},
        {{"id", "B4"}, {"bill_number", "SB-4"}, {"supplier_id", "S2"}, {"payment_status", "paid"},
         {"due_date", "2024-04-01"}, {"balance_due", -50}, {"bill_date", "2024-03-10"}},
        {{"id", "B5"}, {"bill_number", "SB-5"}, {"supplier_id", "S1"}, {"payment_status", "paid"},
         {"balance_due", 0}, {"bill_date", "2024-03-01"}},
    };
    for (const auto& b : bills) {
      put("cloud_supplier_bills", b);
      put_twin("cloud_supplier_bills", b);
    }
  }
  // Sorts by bill number unless a test asks for another order.
  ListPageResult page(BillsQuery q, std::optional<std::string> sort = "number_asc") {
    q.window.sort = std::move(sort);
    return UNWRAP(query_supplier_bills_page(conn(), test::kListShop, kToday, q));
  }
};

TEST_F(SupplierBillsPage, PaymentWordsAndLateness) {
  const auto p = page({});
  EXPECT_EQ(p.total, 5);
  // B3 is partial and past due, so it counts under both.
  EXPECT_EQ(p.counts, (ListCounts{{"all", 5}, {"unpaid", 2}, {"partial", 1}, {"paid", 2}, {"overdue", 2}}));
  // 600 + 100 + 50, with the overpaid B4 adding 0 and not -50.
  EXPECT_EQ(p.sum, 750.0);
  struct Case {
    const char* status;
    std::vector<std::string> ids;
  };
  // A word that matches no payment status gives an empty list, not the whole one.
  const std::vector<Case> cases = {
      {"overdue", {"B2", "B3"}},  // due today (B1) is not late yet
      {"unpaid", {"B1", "B2"}},   // no payment_status reads unpaid
      {"partial", {"B3"}},
      {"paid", {"B4", "B5"}},
      {"void", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    BillsQuery q;
    q.status = c.status;
    const auto filtered = page(q);
    EXPECT_EQ(ids_of(filtered.rows), c.ids);
    EXPECT_EQ(filtered.counts, p.counts);  // counts ignore the page's own status
  }
}

TEST_F(SupplierBillsPage, BalancesSearchAndLinks) {
  BillsQuery s2;
  s2.supplier_id = "S2";
  const auto p = page(s2);
  // The supplier filter narrows the sum as well as the rows.
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"B1", "B4"}));
  EXPECT_EQ(p.sum, 600.0);  // the overpaid -50 counts 0
  // Unfloored, an overpaid bill sorts below the settled one.
  EXPECT_EQ(ids_of(page({}, "balance_desc").rows), (std::vector<std::string>{"B1", "B2", "B3", "B5", "B4"}));
  struct Case {
    const char* name;
    BillsQuery q;
    std::vector<std::string> ids;
  };
  std::vector<Case> cases(5);
  // The name is stored with the supplier and not on the bill, so the search has to go through
  // supplier_id: S1 is Blue Fish Traders, which has B2, B3 and B5.
  cases[0] = {"the supplier's name", {}, {"B2", "B3", "B5"}};
  cases[0].q.search = "blue fish";
  cases[1] = {"the bill number", {}, {"B4"}};
  cases[1].q.search = "sb-4";
  cases[2] = {"the reference", {}, {"B3"}};
  cases[2].q.search = "INV-77";
  cases[3] = {"purchase order", {}, {"B3"}};
  cases[3].q.purchase_order_id = "po-1";
  cases[4] = {"bill dates", {}, {"B2", "B3"}};
  // The range applies to bill_date. B2 from 20 April and B3 from 10 April are in it; by due date
  // it would have been B4, due on 1 April.
  cases[4].q.from = "2024-04-01";
  cases[4].q.to = "2024-04-30";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(page(c.q).rows), c.ids);
  }
}

}  // namespace
}  // namespace pos
