// The invoice dashboard's figures on a fixed data set whose rows sit on both sides of the period's
// edges and of midnight in the shop's zone (UTC+5), worked out by hand.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/invoice_analytics.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// Rows go in as JSON documents and the figures come back as the writer's JSON text, so the tests
// that call figures() check the query and the writer together.
class InvoiceAnalyticsTest : public DocumentsStore {
 protected:
  // Fills in the shop's id only when the document names no business, so a row meant for another
  // business can pass through the same helper. The document is taken by value, so the caller's
  // copy stays as it was.
  void row(std::string_view table, Json doc) {
    if (!doc.contains("business_id")) doc["business_id"] = kShop;
    seed(table, doc);
  }
  // Comparing the dumped text also fixes the key order and the number format: counts print as 3,
  // money as 911.0. The day is passed in as today, so lateness does not depend on when the test
  // runs.
  std::string figures(std::string_view from, std::string_view to, std::string_view today) {
    return dump_json(write_invoice_analytics(UNWRAP(query_invoice_analytics(conn(), kShop, from, to, today))));
  }
};

// One data set feeds every figure. Most rows exist to be counted in one figure and left out of
// another, so changing an amount or a date here means working the sums below out again.
TEST_F(InvoiceAnalyticsTest, HandWorkedFigures) {
  // Issued in March (local days): i1, i2 (created 00:30 on 1 March in the zone), i3.
  row("cloud_invoices", {{"id", "i1"}, {"type", "invoice"}, {"status", "sent"}, {"issue_date", "2025-03-05"},
                         {"total", 100}, {"balance_due", 100}, {"due_date", "2025-04-09"}, {"customer_id", "c1"},
                         {"customer_name", "Ali"}});
  // No issue date is given, so the creation time decides the day. In the base currency the total
  // is 50 * 15.42 = 771, which makes the issued value 100 + 771 + 200 = 1071.
  row("cloud_invoices", {{"id", "i2"}, {"type", "invoice"}, {"status", "paid"}, {"created_at", "2025-02-28T19:30:00Z"},
                         {"total", 50}, {"currency", "USD"}, {"exchange_rate", 15.42}, {"balance_due", 0},
                         {"customer_id", "c2"}, {"customer_name", "Bo"}});
  // With no type the row still counts as an invoice, and with no customer id it is grouped under
  // "name:Walk-in". The due date carries a time, yet it is read as a day: 9 January to 10 April is
  // 91 days, just past the 90-day edge.
  row("cloud_invoices", {{"id", "i3"}, {"status", "partial"}, {"issue_date", "2025-03-31"}, {"total", 200},
                         {"balance_due", 80}, {"due_date", "2025-01-09T00:00:00Z"}, {"customer_name", "Walk-in"}});
  // Open but issued outside March.
  row("cloud_invoices", {{"id", "i4"}, {"type", "invoice"}, {"status", "sent"}, {"issue_date", "2025-04-01"},
                         {"total", 300}, {"balance_due", 300}, {"due_date", "2025-03-11"}, {"customer_id", "c1"}});
  // Created at 00:30 on 1 April in the zone, so it is not issued in March. A rate of 0 leaves the
  // 40 as it is instead of wiping it out. The due date lacks its zeros and is not read, so the
  // balance stays in "current" and is not overdue, although the status says so.
  row("cloud_invoices", {{"id", "i5"}, {"type", "invoice"}, {"status", "overdue"},
                         {"created_at", "2025-03-31T19:30:00Z"}, {"total", 40}, {"balance_due", 40},
                         {"exchange_rate", 0}, {"due_date", "2025-3-1"}});
  // Neither issued nor open.
  row("cloud_invoices", {{"id", "i6"}, {"type", "invoice"}, {"status", "draft"}, {"issue_date", "2025-03-05"},
                         {"total", 999}, {"balance_due", 999}});
  // Matches i1 in type, status and issue date, so only the deletion mark keeps its 999 out.
  row("cloud_invoices", {{"id", "i7"}, {"type", "invoice"}, {"status", "sent"}, {"issue_date", "2025-03-05"},
                         {"total", 999}, {"balance_due", 999}, {"deleted_at", "2025-03-06T00:00:00Z"}});
  // A paid invoice is not open even with 10 left on it: the outstanding sum of 520 does not
  // include it. It is here for the days to pay, from 10 February to p4 on 10 March.
  row("cloud_invoices", {{"id", "i8"}, {"type", "invoice"}, {"status", "paid"}, {"issue_date", "2025-02-10"},
                         {"total", 40}, {"balance_due", 10}});
  row("cloud_invoices", {{"id", "other"}, {"business_id", "biz-2"}, {"type", "invoice"}, {"status", "sent"},
                         {"issue_date", "2025-03-05"}, {"total", 999}, {"balance_due", 999}});
  // Quotations: two sent in March, one of them won.
  row("cloud_invoices", {{"id", "q1"}, {"type", "quotation"}, {"status", "accepted"}, {"issue_date", "2025-03-02"},
                         {"total", 500}, {"balance_due", 500}});
  // Sent but not won, which makes the win rate 1 / 2 = 0.5. The balances of q1 and q2 do not enter
  // the outstanding sum either.
  row("cloud_invoices", {{"id", "q2"}, {"type", "quotation"}, {"status", "sent"}, {"issue_date", "2025-03-03"},
                         {"total", 500}, {"balance_due", 500}});
  // A draft quotation does not count as sent.
  row("cloud_invoices", {{"id", "q3"}, {"type", "quotation"}, {"status", "draft"}, {"issue_date", "2025-03-03"}});
  // Neither does one without a status.
  row("cloud_invoices", {{"id", "q4"}, {"type", "quotation"}, {"issue_date", "2025-03-03"}});
  // Converted, but issued in February, so it adds nothing to the quotations sent or won in March.
  row("cloud_invoices", {{"id", "q5"}, {"type", "quotation"}, {"status", "converted"}, {"issue_date", "2025-02-20"}});

  // Payments: p1 falls on 1 March in the zone, p2 on 1 April; p10 on 29 January, the previous
  // period's first day.
  row("cloud_invoice_payments", {{"id", "p1"}, {"invoice_id", "i2"}, {"paid_at", "2025-02-28T19:30:00Z"},
                                 {"amount", 50}, {"exchange_rate", 15.42}, {"payment_method", "cash"}});
  // Split by UTC dates, March would gain this 120 and lose p1's 771, giving 260 instead of 911.
  row("cloud_invoice_payments", {{"id", "p2"}, {"invoice_id", "i3"}, {"paid_at", "2025-03-31T19:30:00Z"},
                                 {"amount", 120}, {"payment_method", "cash"}});
  // The method is trimmed and its case ignored, so this joins p1 under "Cash": 771 + 40 = 811 over
  // two payments.
  row("cloud_invoice_payments", {{"id", "p4"}, {"invoice_id", "i8"}, {"paid_at", "2025-03-10T05:00:00Z"},
                                 {"amount", 40}, {"payment_method", " CASH "}});
  // Without a payment time the creation time is used. The method key is shown as "Bank transfer".
  row("cloud_invoice_payments", {{"id", "p5"}, {"invoice_id", "i3"}, {"created_at", "2025-03-20T00:00:00Z"},
                                 {"amount", 100}, {"payment_method", "bank_transfer"}});
  // A payment counts as collected even when its invoice is not in the store. This one belongs to
  // the previous period.
  row("cloud_invoice_payments", {{"id", "p6"}, {"invoice_id", "gone"}, {"paid_at", "2025-02-15T00:00:00Z"},
                                 {"amount", 30}});
  // A reversed payment is not collected, though it was paid within March.
  row("cloud_invoice_payments", {{"id", "p7"}, {"invoice_id", "i1"}, {"paid_at", "2025-03-15T00:00:00Z"},
                                 {"amount", 1000}, {"reversed_at", "2025-03-16T00:00:00Z"}});
  // With no time at all the payment cannot be placed in a period and is left out.
  row("cloud_invoice_payments", {{"id", "p8"}, {"invoice_id", "i1"}, {"amount", 1000}});
  row("cloud_invoice_payments", {{"id", "p9"}, {"business_id", "biz-2"}, {"invoice_id", "other"},
                                 {"paid_at", "2025-03-15T00:00:00Z"}, {"amount", 1000}});
  // 19:00 UTC on 28 January is midnight on the 29th in the zone. March has 31 days, so the
  // previous period is the 31 days up to 28 February and starts on that very day. The amount is 10
  // * 2 = 20.
  row("cloud_invoice_payments", {{"id", "p10"}, {"invoice_id", "gone"}, {"paid_at", "2025-01-28T19:00:00Z"},
                                 {"amount", 10}, {"exchange_rate", 2}});

  // Collected 771 + 40 + 100; the previous period 30 + 20. Open: i1 100 (1 day late), i3 80
  // (91 days), i4 300 (30 days), i5 40 (no readable due date). Days to pay: i2 0, i8 28.
  EXPECT_EQ(figures("2025-03-01", "2025-03-31", "2025-04-10"),
            R"({"issued":3,"issuedValue":1071.0,"collected":911.0,"collectedCount":3,"previousCollected":50.0,)"
            R"("outstanding":520.0,"overdue":3,"overdueValue":480.0,)"
            R"("ageing":{"current":40.0,"d1_30":400.0,"d31_60":0.0,"d61_90":0.0,"d90_plus":80.0},)"
            R"("daysToPay":14.0,"quotesSent":2,"quotesWon":1,"quoteWinRate":0.5,)"
            R"("methods":[{"key":"Cash","label":"Cash","value":811.0,"count":2},)"
            R"({"key":"Bank transfer","label":"Bank transfer","value":100.0,"count":1}],)"
            R"("topCustomers":[{"key":"c2","label":"Bo","value":771.0,"count":1},)"
            R"({"key":"name:Walk-in","label":"Walk-in","value":200.0,"count":1},)"
            R"({"key":"c1","label":"Ali","value":100.0,"count":1}]})");

  // The open figures are today's whatever the period; bounds that are no days have no previous
  // period; a today that is no day falls back to the clock's UTC date (2025-03-10: i1 and i4 not
  // due yet, i3 60 days late).
  const std::string other = figures("March", "April", "2025-04-10");
  EXPECT_NE(other.find(R"("previousCollected":0.0,"outstanding":520.0,"overdue":3,"overdueValue":480.0)"),
            std::string::npos)
      << other;
  // Current is i1, i4 and i5: 100 + 300 + 40 = 440.
  const std::string fallback = figures("2025-03-01", "2025-03-31", "someday");
  EXPECT_NE(fallback.find(R"("overdue":1,"overdueValue":80.0,)"
                          R"("ageing":{"current":440.0,"d1_30":0.0,"d31_60":80.0,"d61_90":0.0,"d90_plus":0.0})"),
            std::string::npos)
      << fallback;
}

// Each due date sits on one side of a band's edge. Counted back from 30 June, 31 May is 30 days
// late and 30 May 31, 1 May is 60 and 30 April 61, 1 April is 90 and 31 March 91. An invoice due
// today is not late yet.
TEST_F(InvoiceAnalyticsTest, AgeBandsAtTheirEdges) {
  struct Band {
    std::string due;
    std::string band;
  };
  // Today 2025-06-30.
  const std::vector<Band> bands = {{"2025-06-30", "current"}, {"2025-07-01", "current"}, {"2025-06-29", "d1_30"},
                                   {"2025-05-31", "d1_30"},   {"2025-05-30", "d31_60"},  {"2025-05-01", "d31_60"},
                                   {"2025-04-30", "d61_90"},  {"2025-04-01", "d61_90"},  {"2025-03-31", "d90_plus"}};
  for (const auto& b : bands) {
    SCOPED_TRACE(b.due);
    // The overdue count covers all open invoices, so the table must hold just the one under test.
    UNWRAP(conn().execute("DELETE FROM cloud_invoices"));
    row("cloud_invoices", {{"id", "x"}, {"type", "invoice"}, {"status", "sent"}, {"total", 10}, {"balance_due", 10},
                           {"due_date", b.due}});
    const auto f = UNWRAP(query_invoice_analytics(conn(), kShop, "2025-06-01", "2025-06-30", "2025-06-30"));
    OrderedJson out = OrderedJson::object();
    write_ageing(out, f.ageing);
    // A band the writer did not write would read as null here and fail the comparison.
    EXPECT_EQ(out["ageing"][b.band], 10.0);
    EXPECT_EQ(f.overdue, b.band == "current" ? 0u : 1u);
  }
}

// With no rows the sums are 0, but the average days to pay and the win rate are null, since there
// is nothing to divide by.
TEST_F(InvoiceAnalyticsTest, EmptyBusinessAndTopCustomers) {
  EXPECT_EQ(figures("2025-03-01", "2025-03-31", "2025-04-10"),
            R"({"issued":0,"issuedValue":0.0,"collected":0.0,"collectedCount":0,"previousCollected":0.0,)"
            R"("outstanding":0.0,"overdue":0,"overdueValue":0.0,)"
            R"("ageing":{"current":0.0,"d1_30":0.0,"d31_60":0.0,"d61_90":0.0,"d90_plus":0.0},)"
            R"("daysToPay":null,"quotesSent":0,"quotesWon":0,"quoteWinRate":null,"methods":[],"topCustomers":[]})");

  // Seven customers: the six largest stay; equal values keep the order first met; a customer id
  // that no issued invoice names is "Customer"; a later name replaces an earlier one.
  const std::vector<std::pair<Json, double>> bills = {
      {{{"customer_id", "a"}, {"customer_name", "A"}}, 10},   {{{"customer_id", "b"}}, 50},
      {{{"customer_id", "c"}, {"customer_name", "C"}}, 50.004}, {{{"customer_id", "d"}, {"customer_name", "D"}}, 40},
      {{{"customer_id", "e"}, {"customer_name", "E"}}, 30},   {{{"customer_id", "f"}, {"customer_name", "F"}}, 20},
      {{{"customer_id", "g"}, {"customer_name", "G"}}, 5},    {{{"customer_id", "a"}, {"customer_name", "A2"}}, 60},
      {{{"status", "draft"}, {"customer_id", "h"}}, 1000},
  };
  int n = 0;
  for (const auto& [keys, total] : bills) {
    // The nine ids run from t1 to t9, so they sort as text in the order of the list, which the tie
    // between b and c relies on.
    Json doc = {{"id", "t" + std::to_string(++n)}, {"type", "invoice"}, {"status", "sent"},
                {"issue_date", "2025-03-05"},        {"total", total}};
    // This must come after the defaults: it lets the last bill replace "sent" with "draft", which
    // keeps its 1000 out of the ranking.
    doc.update(keys);
    row("cloud_invoices", doc);
  }
  const auto f = UNWRAP(query_invoice_analytics(conn(), kShop, "2025-03-01", "2025-03-31", "2025-04-10"));
  // Customer g, with 5, is the seventh and drops out. The size is asserted because the first entry
  // is read by index below.
  ASSERT_EQ(f.top_customers.size(), 6u);
  std::vector<std::string> order;
  for (const auto& r : f.top_customers) order.push_back(r.key + "=" + r.label + ":" + money_text(r.value));
  // Customer c's 50.004 ranks as 50.00, equal to b's; compared unrounded it would come before b.
  // Customer a reaches 10 + 60 = 70 under the later name.
  EXPECT_EQ(order, (std::vector<std::string>{"a=A2:70.00", "b=Customer:50.00", "c=C:50.00", "d=D:40.00", "e=E:30.00",
                                             "f=F:20.00"}));
  EXPECT_EQ(f.top_customers[0].count, 2);
}

}  // namespace
}  // namespace pos
