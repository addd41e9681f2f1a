// The purchase orders list and the instalment bills list.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/purchase_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Stores nine orders and asks for pages of the purchase orders list as of a fixed day. Most orders
// differ from a plain sent one in a single point, such as a passed date, a reference or a missing
// order date, so that a wrong id in a test points to the rule that broke. P7 and P8 have the
// largest totals and must never appear, which makes a leak plain in the sum.
class PurchaseOrdersPage : public test::ListStore {
 protected:
  static constexpr std::string_view kToday = "2024-05-10";
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_suppliers", {{"id", "S1"}, {"name", "Blue Fish Traders"}});
    const auto order = [](const char* id, const char* status, int total) {
      // `id + 1` skips the first letter of the id, so P1 gets the number PO-1.
      return Json{{"id", id}, {"order_number", std::string("PO-") + (id + 1)}, {"status", status}, {"total", total},
                  {"order_date", "2024-05-01"}};
    };
    std::vector<Json> orders = {order("P1", "sent", 100),   order("P2", "sent", 200),     order("P3", "received", 300),
                                order("P4", "draft", 400),  order("P5", "pending_approval", 50),
                                order("P6", "cancelled", 60), order("P7", "enquiry", 1000), order("P8", "sent", 1000)};
    orders[0]["expected_arrival_date"] = "2024-05-09";
    orders[0]["expected_date"] = "2024-06-01";  // the arrival date wins
    orders[0]["supplier_id"] = "S1";
    // Due on the very day of the test, so not overdue yet.
    orders[1]["expected_arrival_date"] = "2024-05-10";
    // A passed date on a received order does not make it late, while the same date on the draft P4
    // below does.
    orders[2]["expected_date"] = "2024-05-01";
    orders[3]["expected_date"] = "2024-05-01";
    orders[4]["document_reference"] = "ref-po-10";
    orders[7]["import_goods_of"] = "imp-1";
    Json p9 = order("P9", "sent", 70);
    // Without an order date the list must place P9 by its creation in April.
    p9.erase("order_date");
    p9["created_at"] = "2024-04-01T10:00:00Z";
    p9["supplier_id"] = "S1";
    // Lines of every shape: complete, with a blank name, not an object at all, and with an empty
    // id beside a product name that is a number.
    p9["items"] = Json::array({Json{{"id", "a"}, {"name", "Flour"}}, Json{{"name", "  "}, {"productName", "Rice"}},
                               "junk", Json{{"id", ""}, {"productName", 5}}});
    orders.push_back(p9);
    for (const auto& o : orders) {
      put("cloud_purchase_orders", o);
      put_twin("cloud_purchase_orders", o);
    }
  }
  ListPageResult page(PurchaseOrdersQuery q) {
    // Set only when the test chose no sort, so that the expected ids can be written in number
    // order.
    if (!q.window.sort) q.window.sort = "number_asc";
    return UNWRAP(query_purchase_orders_page(conn(), test::kListShop, kToday, q));
  }
};

TEST_F(PurchaseOrdersPage, CountsAlwaysHoldTheSevenWords) {
  // The tabs overlap: P5 is both in approval and open, P1 both open and overdue, and P4 both draft
  // and overdue. The enquiry P7 and the import order P8 are not among the seven.
  const ListCounts all = {{"all", 7},     {"draft", 1},    {"approval", 1}, {"open", 4},
                          {"overdue", 2}, {"received", 1}, {"cancelled", 1}};
  struct Case {
    const char* status;
    std::vector<std::string> ids;
    double sum;
  };
  // The sum takes the totals of the rows under the tab, drafts and cancelled orders included: 100
  // + 200 + 300 + 400 + 50 + 60 + 70 = 1180. A status is trimmed, and an unknown word lists
  // nothing.
  const std::vector<Case> cases = {
      {"all", {"P1", "P2", "P3", "P4", "P5", "P6", "P9"}, 1180},  // enquiries and import orders never
      {"overdue", {"P1", "P4"}, 500},  // sent 9 May and a draft expected earlier; not P2 due today, not P3
      {"open", {"P1", "P2", "P5", "P9"}, 420},
      {"approval", {"P5"}, 50},
      {" received ", {"P3"}, 300},
      {"in_transit", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    PurchaseOrdersQuery q;
    q.status = c.status;
    const auto p = page(q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    EXPECT_EQ(p.counts, all);
    EXPECT_EQ(p.sum, c.sum);
  }
  PurchaseOrdersQuery one;
  one.window.limit = 1;
  const auto p = page(one);
  EXPECT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.total, 7);
  EXPECT_EQ(p.sum, 1180.0);  // the whole filtered set, not the page
}

TEST_F(PurchaseOrdersPage, SearchSupplierDatesAndLines) {
  struct Case {
    const char* name;
    PurchaseOrdersQuery q;
    std::vector<std::string> ids;
  };
  std::vector<Case> cases(4);
  cases[0] = {"supplier name", {}, {"P1", "P9"}};
  cases[0].q.search = "blue fish";
  cases[1] = {"number or reference, any case", {}, {"P1", "P5"}};
  // Finds P1 by its number PO-1 and P5 by its reference ref-po-10, each holding the text in a
  // different field.
  cases[1].q.search = "po-1";
  cases[2] = {"no order date: by creation", {}, {"P9"}};
  cases[2].q.from = "2024-04-01";
  cases[2].q.to = "2024-04-30";
  cases[3] = {"supplier", {}, {"P1", "P9"}};
  cases[3].q.supplier_id = "S1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(page(c.q).rows), c.ids);
  }
  PurchaseOrdersQuery p9;
  p9.search = "PO-9";
  const auto rows = page(p9).rows;
  ASSERT_EQ(rows.size(), 1u);
  // Missing or empty ids are numbered by counting the lines that are objects, so the fourth entry
  // becomes line-3 because "junk" is passed over. A blank name is filled from the product name
  // when that is text; the number 5 gives no name.
  EXPECT_EQ(rows[0]["items"], Json::parse(R"([{"id":"a","name":"Flour"},{"id":"line-2","name":"Rice","productName":"Rice"},
      "junk",{"id":"line-3","productName":5}])"));
  // The stored order keeps its lines as they were.
  EXPECT_FALSE(UNWRAP(get_row(conn(), "cloud_purchase_orders", "P9"))->at("items")[1].contains("id"));
}

// Stores instalment bills with the plans they belong to and asks for pages of the bills list,
// which takes the same query as the invoices list. A bill reaches its customer through its plan,
// so the plans cover a known customer, an unknown one and another business, and IB3 names a plan
// that does not exist.
class InstalmentBillsPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_customers", {{"id", "c1"}, {"name", "Ali Hassan"}});
    // The borrower's name differs from the customer's to show that the customer's own name wins
    // when the customer is known.
    put("cloud_installment_plans", {{"id", "PL1"}, {"customer_id", "c1"}, {"borrower_full_name", "Someone Else"}});
    put("cloud_installment_plans", {{"id", "PL2"}, {"customer_id", "c-gone"}, {"borrower_full_name", "Fathimath Nazeer"}});
    put("cloud_installment_plans", {{"id", "PL9"}, {"customer_id", "c1"}, {"business_id", test::kListOther}});
    const std::vector<Json> bills = {
        {{"id", "IB1"}, {"plan_id", "PL1"}, {"bill_number", "IB-001"}, {"status", "issued"}, {"due_date", "2024-05-09"},
         {"total_due", 100}, {"amount_paid", 0}, {"created_at", "2024-05-05T08:00:00Z"}},
        {{"id", "IB2"}, {"plan_id", "PL2"}, {"bill_number", "BALI-2"}, {"status", "paid"}, {"total_due", 100},
         {"amount_paid", 120}, {"created_at", "2024-05-04T08:00:00Z"}},
        {{"id", "IB3"}, {"plan_id", "gone"}, {"bill_number", "IB-003"}, {"status", "partial"},
         {"due_date", "2024-05-20"}, {"total_due", 80}, {"amount_paid", 30}, {"created_at", "2024-05-03T08:00:00Z"}},
        {{"id", "IB4"}, {"plan_id", "PL1"}, {"bill_number", "IB-004"}, {"status", "draft"},
         {"created_at", "2024-04-01T08:00:00Z"}},
        {{"id", "IB5"}, {"plan_id", "PL2"}, {"bill_number", "IB-005"}, {"status", "cancelled"},
         {"created_at", "2024-03-01T08:00:00Z"}},
        {{"id", "IB6"}, {"plan_id", "PL1"}, {"bill_number", "IB-006"}, {"due_date", "2024-05-10"}, {"total_due", 100},
         {"created_at", "2024-05-06T08:00:00Z"}},
    };
    for (const auto& b : bills) put("cloud_installment_bills", b);
    // Created after all the others, so it would come first on the page if the other business's
    // bills got in.
    put("cloud_installment_bills", {{"id", "IB9"}, {"plan_id", "PL9"}, {"business_id", test::kListOther},
                                    {"created_at", "2024-05-07T08:00:00Z"}});
  }
  ListPageResult page(DocumentsQuery q) {
    return UNWRAP(query_installment_bills_page(conn(), test::kListShop, "2024-05-10", q));
  }
  DocumentsQuery with_status(const char* status) {
    DocumentsQuery q;
    q.status = status;
    return q;
  }
};

TEST_F(InstalmentBillsPage, RowsInTheShapeOfInvoices) {
  const auto p = page({});
  EXPECT_EQ(p.total, 6);
  // Newest creation first, from 6 May down to 1 March.
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"IB6", "IB1", "IB2", "IB3", "IB4", "IB5"}));
  EXPECT_FALSE(p.counts);
  EXPECT_FALSE(p.sum);
  // The stored status is issued, but the due day, 9 May, is before the 10th and 100 is still owed,
  // so the row says overdue. The issue day is cut from the creation time.
  EXPECT_EQ(p.rows[1], Json::parse(R"({"id":"IB1","invoice_number":"IB-001","plan_id":"PL1",
      "customer_name":"Ali Hassan","status":"overdue","total":100.0,"amount_paid":0.0,"balance_due":100.0,
      "due_date":"2024-05-09","created_at":"2024-05-05T08:00:00Z","issue_date":"2024-05-05"})"));
  EXPECT_EQ(p.rows[0]["status"], "sent");  // due today is not late
  // The balance stops at zero instead of going to -20.
  EXPECT_EQ(p.rows[2]["balance_due"], 0.0);  // paid 120 of 100
  EXPECT_EQ(p.rows[2]["customer_name"], "Fathimath Nazeer");  // unknown customer: the borrower
  // The row is const, and reading an absent key of const JSON is undefined, so the member has to
  // be there with null, as the due date below has to.
  EXPECT_TRUE(p.rows[3]["customer_name"].is_null());  // no plan
  EXPECT_TRUE(p.rows[4]["due_date"].is_null());
}

TEST_F(InstalmentBillsPage, Filters) {
  struct Case {
    const char* name;
    DocumentsQuery q;
    std::vector<std::string> ids;
  };
  // The unpaid tab takes in the overdue IB1 as well. "sent" is a word the rows show but not one
  // the filter knows, so it finds nothing.
  std::vector<Case> cases = {
      {"unpaid keeps the late ones", with_status("unpaid"), {"IB6", "IB1"}},
      {"overdue", with_status(" overdue "), {"IB1"}},
      {"paid", with_status("paid"), {"IB2"}},
      {"partial", with_status("partial"), {"IB3"}},
      {"draft", with_status("draft"), {"IB4"}},
      {"cancelled", with_status("cancelled"), {"IB5"}},
      {"an unknown word", with_status("sent"), {}},
      {"customer name or bill number", {}, {"IB6", "IB1", "IB2", "IB4"}},
      {"customer: no plan, no bill", {}, {"IB6", "IB1", "IB4"}},
      {"days of creation", {}, {"IB1", "IB2", "IB3"}},
  };
  // These three cases are reached by position, so a case added above them shifts the numbers. The
  // search is trimmed and ignores case: it finds IB6, IB1 and IB4 by the customer Ali Hassan, and
  // IB2 by its number BALI-2.
  cases[7].q.search = " ALI ";
  cases[8].q.customer_id = "c1";
  cases[9].q.from = "2024-05-01";
  // The last day is included whole: IB1, created at 08:00 on 5 May, stays in, and IB6 of the 6th
  // does not.
  cases[9].q.to = "2024-05-05";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = page(c.q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    EXPECT_EQ(p.total, static_cast<std::int64_t>(c.ids.size()));
  }
  DocumentsQuery first;
  // A limit of 0 still gives one row, and the offset skips IB6, the newest.
  first.window.limit = 0;
  first.window.offset = 1;
  const auto one = page(first);
  EXPECT_EQ(ids_of(one.rows), std::vector<std::string>{"IB1"});
  EXPECT_EQ(one.total, 6);
  DocumentsQuery beyond;
  // Past the end the page is empty, but the total still tells how many bills there are.
  beyond.window.offset = 10;
  EXPECT_TRUE(page(beyond).rows.empty());
  EXPECT_EQ(page(beyond).total, 6);
}

}  // namespace
}  // namespace pos
