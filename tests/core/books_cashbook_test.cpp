// The cash book of a period, worked out by hand from a small fixture of every source: sales and
// returns by the business's own day, invoice and customer payments in the base currency, expense
// payments, and bill payments with their bank charges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/cashbook.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class CashBookTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  }
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  void sale(const char* id, const char* at, Json payments, Json extra = Json::object()) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"transaction_number", id}, {"created_at", at},
                {"status", "completed"}, {"payments", std::move(payments)}};
    row.update(extra);
    put("cloud_transactions", row);
  }
  // January 2025, the fixture of the cash book worked by hand.
  void january() {
    sale("S4", "2024-12-31T19:30:00+00:00", {{{"method", "cash"}, {"amount", 10}}});  // 1 January in Malé
    sale("S1", "2025-01-10T10:00:00+00:00", {{{"method", "cash"}, {"amount", 100}}}, {{"change_given", 5}});
    sale("R1", "2025-01-11T10:00:00+00:00", {{{"method", "cash"}, {"amount", -20}}},
         {{"transaction_type", "return"}, {"change_given", 5}});
    sale("S2", "2025-01-12T10:00:00+00:00", {{{"method", "card"}, {"amount", 50}}, {{"method", "credit"}, {"amount", 30}}});
    sale("S3", "2025-01-31T19:30:00+00:00", {{{"method", "cash"}, {"amount", 40}}});  // 1 February there
    sale("V1", "2025-01-13T10:00:00+00:00", {{{"method", "cash"}, {"amount", 70}}}, {{"status", "voided"}});
    put("cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"}, {"invoice_number", "INV-0001"}, {"currency", "USD"}});
    put("cloud_invoice_payments", {{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 100},
                                   {"currency", "USD"}, {"exchange_rate", 15.42}, {"payment_method", "bank_transfer"},
                                   {"paid_at", "2025-01-15T08:00:00+00:00"}});
    put("cloud_invoice_payments", {{"id", "ip2"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 60},
                                   {"payment_method", "cash"}, {"paid_at", "2025-01-16T08:00:00+00:00"},
                                   {"reversed_at", "2025-01-17T08:00:00+00:00"}});
    // The allocated customer payment shows through its invoice payment, made in December.
    put("cloud_invoice_payments", {{"id", "ip3"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 70},
                                   {"payment_method", "cash"}, {"paid_at", "2024-12-20T08:00:00+00:00"},
                                   {"customer_payment_id", "cp2"}});
    put("cloud_customer_payments", {{"id", "cp1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"amount", 200},
                                    {"payment_method", "transfer"}, {"reference", "TT-9"},
                                    {"received_at", "2025-01-20T09:00:00+00:00"}});
    put("cloud_customer_payments", {{"id", "cp2"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"amount", 70},
                                    {"payment_method", "cash"}, {"received_at", "2025-01-21T09:00:00+00:00"}});
    put("cloud_expenses", {{"id", "exp1"}, {"business_id", "b1"}, {"expense_number", "EXP-0003"}});
    put("cloud_expense_payments", {{"id", "ep1"}, {"business_id", "b1"}, {"expense_id", "exp1"}, {"amount", 216},
                                   {"payment_method", "cash"}, {"payment_date", "2025-01-25"}});
    put("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"bill_number", "B-1"}, {"exchange_rate", 99}});
    put("cloud_supplier_bill_payments", {{"id", "bp1"}, {"business_id", "b1"}, {"bill_id", "bill1"}, {"amount", 100},
                                         {"exchange_rate", 15.42}, {"bank_charges", 25},
                                         {"payment_method", "bank_transfer"}, {"payment_date", "2025-01-28"}});
  }
  CashBook book(const char* first, const char* last) { return UNWRAP(cashbook_lines(conn(), "b1", first, last)); }
};

// Every line carries its time in the business's zone: S4, at 00:30 on 1 January in Malé, is dated
// that day in the January book, as the expense lines are dated by their own day.
TEST_F(CashBookTest, JanuaryWorkedByHand) {
  january();
  const CashBook b = book("2025-01-01", "2025-01-31");
  const std::vector<CashBookLine> expected = {
      {"2025-01-01T00:30:00+05:00", "in", "Sale", "S4", "cash", 10, "S4"},
      {"2025-01-10T15:00:00+05:00", "in", "Sale", "S1", "cash", 95, "S1"},
      {"2025-01-11T15:00:00+05:00", "out", "Return", "R1", "cash", 20, "R1"},
      {"2025-01-12T15:00:00+05:00", "in", "Sale", "S2", "card", 50, "S2"},
      {"2025-01-15T13:00:00+05:00", "in", "Invoice payment", "INV-0001", "bank_transfer", 1542, "inv1"},
      {"2025-01-20T14:00:00+05:00", "in", "Customer payment", "TT-9", "transfer", 200, "c1"},
      {"2025-01-25", "out", "Expense", "EXP-0003", "cash", 216, "exp1"},
      {"2025-01-28", "out", "Bill", "B-1", "bank_transfer", 1542, "bill1"},
      {"2025-01-28", "out", "Bank charges", "B-1", "bank_transfer", 25, "bill1"},
  };
  ASSERT_EQ(b.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(b.lines[i], expected[i]) << i << " " << b.lines[i].source << " " << b.lines[i].amount;
  }
  EXPECT_DOUBLE_EQ(b.total_in, 1897);
  EXPECT_DOUBLE_EQ(b.total_out, 1803);
  EXPECT_EQ(b.by_method, (std::map<std::string, double>{{"bank_transfer", 175}, {"card", 50}, {"cash", -131}}));
}

TEST_F(CashBookTest, SmallAndOddRows) {
  struct Case {
    const char* what;
    const char* table;
    Json row;
    std::size_t lines;
    std::map<std::string, double> by_method;
  };
  const Case cases[] = {
      {"an expense payment under half a cent", "cloud_expense_payments",
       {{"id", "x"}, {"business_id", "b1"}, {"amount", 0.004}, {"payment_date", "2025-01-05"}}, 0, {}},
      {"an empty method counts as other", "cloud_expense_payments",
       {{"id", "x"}, {"business_id", "b1"}, {"amount", 3}, {"payment_method", ""}, {"payment_date", "2025-01-05"}}, 1,
       {{"other", -3}}},
      {"no method", "cloud_customer_payments",
       {{"id", "x"}, {"business_id", "b1"}, {"amount", 3}, {"created_at", "2025-01-05T01:00:00+00:00"}}, 1,
       {{"other", 3}}},
      {"another business", "cloud_expense_payments",
       {{"id", "x"}, {"business_id", "b2"}, {"amount", 3}, {"payment_date", "2025-01-05"}}, 0, {}},
      {"a bill without rate or charges and no bill row", "cloud_supplier_bill_payments",
       {{"id", "x"}, {"business_id", "b1"}, {"amount", 40}, {"bill_id", "gone"}, {"bank_charges", 0},
        {"payment_method", "cash"}, {"payment_date", "2025-01-05"}},
       1, {{"cash", -40}}},
      {"an invoice payment with reversed_at null", "cloud_invoice_payments",
       {{"id", "x"}, {"business_id", "b1"}, {"amount", 8}, {"reversed_at", nullptr}, {"payment_method", "cash"},
        {"paid_at", "2025-01-05T01:00:00+00:00"}},
       1, {{"cash", 8}}},
      {"a sale with no payments list", "cloud_transactions",
       {{"id", "x"}, {"business_id", "b1"}, {"status", "completed"}, {"created_at", "2025-01-05T01:00:00+00:00"}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UNWRAP(conn().execute(std::string("DELETE FROM ") + c.table));
    put(c.table, c.row);
    const CashBook b = book("2025-01-01", "2025-01-31");
    EXPECT_EQ(b.lines.size(), c.lines);
    EXPECT_EQ(b.by_method, c.by_method);
    UNWRAP(conn().execute(std::string("DELETE FROM ") + c.table));
  }
}

// The change handed back comes out of the cash taken once, however many cash tenders the sale
// took (dollars and rufiyaa in notes, say), as the register session counts it.
TEST_F(CashBookTest, ChangeComesOffTheCashTakenOnce) {
  struct Case {
    const char* what;
    Json payments;
    double change;
    std::map<std::string, double> by_method;
    double total_in;
  };
  const Case cases[] = {
      {"two cash tenders", {{{"method", "cash"}, {"amount", 50}}, {{"method", "cash"}, {"amount", 50}}}, 5,
       {{"cash", 95}}, 95},
      {"change past the first tender", {{{"method", "cash"}, {"amount", 3}}, {{"method", "cash"}, {"amount", 100}}}, 8,
       {{"cash", 95}}, 95},
      {"card and two cash tenders",
       {{{"method", "card"}, {"amount", 60}}, {{"method", "cash"}, {"amount", 30}}, {{"method", "cash"}, {"amount", 20}}},
       10, {{"card", 60}, {"cash", 40}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    sale("S1", "2025-01-10T10:00:00+00:00", c.payments, {{"change_given", c.change}});
    const CashBook b = book("2025-01-01", "2025-01-31");
    EXPECT_EQ(b.by_method, c.by_method);
    EXPECT_DOUBLE_EQ(b.total_in, c.total_in);
    EXPECT_DOUBLE_EQ(b.total_out, 0);
  }
}

// An invoice payment shows its invoice's number when the invoice is there with a number of text,
// and an empty reference otherwise; the payment's invoice id stays as the line's id when it is text.
TEST_F(CashBookTest, AnInvoicePaymentShowsItsInvoicesNumberOrNone) {
  struct Case {
    const char* what;
    Json invoice_id;
    const char* invoice_data;  // the stored document of invoice "inv1", or none
    const char* reference;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"its invoice's number", "inv1", R"({"id":"inv1","business_id":"b1","invoice_number":"INV-7"})", "INV-7", "inv1"},
      {"a number that is no text", "inv1", R"({"id":"inv1","business_id":"b1","invoice_number":7})", "", "inv1"},
      {"an invoice without a number", "inv1", R"({"id":"inv1","business_id":"b1"})", "", "inv1"},
      {"an invoice not yet pulled", "inv1", nullptr, "", "inv1"},
      {"an invoice id that is a number", 1, R"({"id":"1","business_id":"b1","invoice_number":"INV-1"})", "", std::nullopt},
      {"no invoice id", nullptr, R"({"id":"inv1","business_id":"b1","invoice_number":"INV-7"})", "", std::nullopt},
      // The number's text as SQLite reads it out of the document.
      {"a number with escapes", "inv1", R"({"id":"inv1","business_id":"b1","invoice_number":"INV-\u00e9\"7\\"})",
       "INV-\xc3\xa9\"7\\", "inv1"},
      {"a number whose bytes are no UTF-8", "inv1", "{\"id\":\"inv1\",\"business_id\":\"b1\",\"invoice_number\":\"INV-\xff\"}",
       "INV-\xff", "inv1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UNWRAP(conn().execute("DELETE FROM cloud_invoices"));
    UNWRAP(conn().execute("DELETE FROM cloud_invoice_payments"));
    if (c.invoice_data) {
      UNWRAP(conn().execute("INSERT INTO cloud_invoices (id, business_id, data) VALUES (?1, 'b1', ?2)",
                            {std::string(c.invoice_id.is_number() ? "1" : "inv1"), std::string(c.invoice_data)}));
    }
    Json payment = {{"id", "ip"}, {"business_id", "b1"}, {"amount", 8}, {"payment_method", "cash"},
                    {"paid_at", "2025-01-05T01:00:00+00:00"}};
    if (!c.invoice_id.is_null()) payment["invoice_id"] = c.invoice_id;
    put("cloud_invoice_payments", payment);
    const CashBook b = book("2025-01-01", "2025-01-31");
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_EQ(b.lines[0].source, "Invoice payment");
    EXPECT_EQ(b.lines[0].reference, c.reference);
    EXPECT_EQ(b.lines[0].id, c.id);
  }
}

// An expense payment shows its expense's number the same way, and a bill payment without a rate of
// its own turns its amount by its bill's rate when that is a number above 0.
TEST_F(CashBookTest, ExpenseAndBillPaymentsReadTheirDocuments) {
  struct Case {
    const char* what;
    const char* table;
    Json document;  // the expense or the bill, its stored text, or null for none
    const char* reference;
    double amount;
  };
  const auto bill = [](Json rate) {
    return Json{{"id", "d1"}, {"business_id", "b1"}, {"bill_number", "B-7"}, {"exchange_rate", std::move(rate)}};
  };
  const Case cases[] = {
      {"an expense's number", "cloud_expense_payments",
       {{"id", "d1"}, {"business_id", "b1"}, {"expense_number", "EXP-9"}}, "EXP-9", 40},
      {"an expense's number that is no text", "cloud_expense_payments",
       {{"id", "d1"}, {"business_id", "b1"}, {"expense_number", 9}}, "", 40},
      {"an expense not yet pulled", "cloud_expense_payments", nullptr, "", 40},
      {"a bill's rate", "cloud_supplier_bill_payments", bill(2.5), "B-7", 100},
      {"a bill's whole-number rate", "cloud_supplier_bill_payments", bill(3), "B-7",
       120},
      {"a bill's rate that rounds the amount", "cloud_supplier_bill_payments",
       bill(15.4213), "B-7", 616.85},
      {"a bill's rate of 0", "cloud_supplier_bill_payments", bill(0), "B-7", 40},
      {"a bill's rate as text", "cloud_supplier_bill_payments", bill("2"), "B-7", 40},
      {"a bill not yet pulled", "cloud_supplier_bill_payments", nullptr, "", 40},
      {"a bill's number whose bytes are no UTF-8, and its rate", "cloud_supplier_bill_payments",
       "{\"id\":\"d1\",\"business_id\":\"b1\",\"bill_number\":\"B-\xff\",\"exchange_rate\":2.5}", "B-\xff", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool is_bill = std::string_view(c.table) == "cloud_supplier_bill_payments";
    for (const char* table : {"cloud_expenses", "cloud_expense_payments", "cloud_supplier_bills",
                              "cloud_supplier_bill_payments"}) {
      UNWRAP(conn().execute(std::string("DELETE FROM ") + table));
    }
    if (c.document.is_string()) {
      // Stored as the text stands, bytes the program's writer would mend kept.
      UNWRAP(conn().execute(std::string("INSERT INTO ") + (is_bill ? "cloud_supplier_bills" : "cloud_expenses") +
                                " (id, business_id, data) VALUES ('d1', 'b1', ?1)",
                            {c.document.get<std::string>()}));
    } else if (!c.document.is_null()) {
      put(is_bill ? "cloud_supplier_bills" : "cloud_expenses", c.document);
    }
    put(c.table, {{"id", "p1"}, {"business_id", "b1"}, {is_bill ? "bill_id" : "expense_id", "d1"}, {"amount", 40},
                  {"payment_method", "cash"}, {"payment_date", "2025-01-05"}});
    const CashBook b = book("2025-01-01", "2025-01-31");
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_EQ(b.lines[0].source, is_bill ? "Bill" : "Expense");
    EXPECT_EQ(b.lines[0].reference, c.reference);
    EXPECT_EQ(b.lines[0].amount, c.amount);
    EXPECT_EQ(b.lines[0].id, std::optional<std::string>("d1"));
  }
}

TEST_F(CashBookTest, AnEmptyPeriodAndTheBusinessesOwnDays) {
  january();
  const CashBook empty = book("2025-03-01", "2025-03-31");
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_EQ(empty.total_in, 0);
  EXPECT_EQ(empty.total_out, 0);
  EXPECT_TRUE(empty.by_method.empty());
  // 19:30 UTC on 31 January is 1 February in Malé.
  const CashBook february = book("2025-02-01", "2025-02-28");
  ASSERT_EQ(february.lines.size(), 1u);
  EXPECT_EQ(february.lines[0].reference, "S3");
  EXPECT_EQ(february.lines[0].date, "2025-02-01T00:30:00+05:00");
  // In UTC the same sales fall on their stored days.
  put("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}});
  const CashBook utc = book("2025-02-01", "2025-02-28");
  EXPECT_TRUE(utc.lines.empty());
  EXPECT_EQ(book("2025-01-31", "2025-01-31").lines.at(0).date, "2025-01-31T19:30:00+00:00");
}

// The book of 31 December in Malé: a sale at 01:31 there (20:31 UTC the day before), a customer
// payment and a sale late that evening, and the day's expense, each dated that day and in the
// order of their times, the expense's plain day first.
TEST_F(CashBookTest, TheLinesOfADayCarryItsDateInOrder) {
  sale("S1", "2026-12-30T20:31:00Z", {{{"method", "cash"}, {"amount", 10}}});
  sale("S2", "2026-12-31T18:59:59.5Z", {{{"method", "card"}, {"amount", 30}}});
  sale("S0", "2026-12-30T18:59:00Z", {{{"method", "cash"}, {"amount", 99}}});  // 30 December there
  put("cloud_customer_payments", {{"id", "cp1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"amount", 20},
                                  {"payment_method", "cash"}, {"received_at", "2026-12-31T10:00:00+00:00"}});
  put("cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"}, {"invoice_number", "INV-0001"}});
  put("cloud_invoice_payments", {{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 5},
                                 {"payment_method", "cash"}, {"paid_at", "2026-12-31T03:30:00.25+05:00"}});
  put("cloud_expense_payments", {{"id", "ep1"}, {"business_id", "b1"}, {"amount", 7}, {"payment_method", "cash"},
                                 {"payment_date", "2026-12-31"}});
  const CashBook b = book("2026-12-31", "2026-12-31");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2026-12-31", "Expense"},
      {"2026-12-31T01:31:00+05:00", "Sale"},
      {"2026-12-31T03:30:00.25+05:00", "Invoice payment"},
      {"2026-12-31T15:00:00+05:00", "Customer payment"},
      {"2026-12-31T23:59:59.5+05:00", "Sale"},
  };
  ASSERT_EQ(b.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::make_pair(b.lines[i].date, b.lines[i].source), expected[i]) << i;
  }
  // The command's text carries the same dates in the same order.
  const std::string text = UNWRAP(cashbook_text(conn(), "b1", "2026-12-31", "2026-12-31"));
  std::size_t at = 0;
  for (const auto& [date, source] : expected) {
    at = text.find("\"date\":\"" + date + "\"", at);
    EXPECT_NE(at, std::string::npos) << date << "\n" << text;
  }
}

}  // namespace
}  // namespace pos::test
