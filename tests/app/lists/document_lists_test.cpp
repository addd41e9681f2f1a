// The document lists end to end through the headless shell: quotes and invoices with their tabs,
// instalment bills, the invoicing months, and the documents and purchase orders linked to one.
// Another business's documents on this computer never answer, not even by id.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {
namespace {

// Works in whole UTC days and lets the calendar conversion roll over months and years, so -1 on 1
// March gives the last day of February. It reads the system clock directly, so a ManualClock does
// not move it.
std::string utc_day_from_today(int days_from_today) {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
                   std::chrono::days{days_from_today};
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

TEST(DocumentListsEndToEnd, QuotesAndInvoicesWithTheirTabs) {
  ListShop shop;
  // Fills in the fields the cases share, then lets `fields` overwrite any of them, since update()
  // replaces keys already present. A row has no type unless its case gives one, and the untyped
  // ones below count as invoices unless their status says otherwise.
  const auto doc = [&](const char* id, Json fields) {
    Json row = {{"id", id}, {"invoice_number", std::string("N-") + id}, {"created_at", "2026-03-01T10:00:00+00:00"}};
    row.update(fields);
    shop.add("cloud_invoices", row);
  };
  // Yesterday by UTC is past in the shop's zone too: five hours ahead, its day is the same as
  // UTC's or one later.
  doc("late", {{"status", "sent"}, {"due_date", utc_day_from_today(-1)}, {"total", 100}, {"balance_due", 100},
               {"issue_date", "2026-03-05"}});
  doc("paid", {{"status", "paid"}, {"total", 50}, {"balance_due", 0}, {"issue_date", "2026-03-04"}});
  doc("draft", {{"status", "draft"}, {"total", 30}, {"balance_due", 30}, {"issue_date", "2026-03-03"}});
  // Archiving takes precedence over the stored status: this row adds to "archived" but not to
  // "all" or "paid", which stay at 3 and 1.
  doc("old", {{"status", "paid"}, {"total", 10}, {"archived_at", "2026-03-06T00:00:00Z"}, {"issue_date", "2026-01-01"}});
  // A deleted row adds to no tab, so "unpaid" stays at 1 although this one was sent.
  doc("gone", {{"status", "sent"}, {"total", 10}, {"deleted_at", "2026-03-06T00:00:00Z"}});
  doc("q1", {{"type", "quotation"}, {"status", "sent"}, {"total", 70}, {"issue_date", "2026-03-02"}});
  // It carries no type, yet the status "converted" alone puts it among the quotes.
  doc("q2", {{"status", "converted"}, {"total", 20}, {"issue_date", "2026-03-01"}});
  auto run = shop.start();
  const auto page = [&](Json q) { return run->value("documents_page", {{"q", std::move(q)}}); };

  // All the rows share one created_at, so that cannot set the order; the issue dates run 5, 4, 3
  // March.
  const Json invoices = page({{"kind", "invoice"}});
  EXPECT_EQ(list_ids(invoices), (std::vector<std::string>{"late", "paid", "draft"}));
  // Eight invoice tabs; the sent invoice due yesterday is both unpaid and overdue.
  EXPECT_EQ(invoices["counts"], Json::parse(R"({"all":3,"archived":1,"cancelled":0,"draft":1,"overdue":1,
                                                "paid":1,"partial":0,"unpaid":1})"));
  // What is still owed, the draft left out.
  EXPECT_EQ(invoices["sum"], 100);
  EXPECT_FALSE(invoices.contains("facets"));
  EXPECT_EQ(list_ids(page({{"kind", "invoice"}, {"status", "archived"}})), std::vector<std::string>{"old"});
  // Blanks around the status are dropped before it is matched.
  EXPECT_EQ(list_ids(page({{"kind", "invoice"}, {"status", " overdue "}})), std::vector<std::string>{"late"});

  const Json quotes = page({{"kind", "quote"}, {"sort", "total_asc"}});
  EXPECT_EQ(list_ids(quotes), (std::vector<std::string>{"q2", "q1"}));
  // A quote stored as "sent" is counted under "quoted"; there is no "sent" tab.
  EXPECT_EQ(quotes["counts"], Json::parse(R"({"all":2,"archived":0,"cancelled":0,"converted":1,"draft":0,"quoted":1})"));
  // For quotes the sum adds up the totals, 70 + 20, with the converted one included, where the
  // invoice sum adds what is owed.
  EXPECT_EQ(quotes["sum"], 90);
  // "Quote" with a capital is not "quote".
  EXPECT_EQ(page({{"kind", "Quote"}})["total"], 3);

  // A missing kind and a null one are both refused, each with its own sentence.
  EXPECT_EQ(run->error("documents_page", {{"q", {{"status", "paid"}}}}),
            "invalid args `q` for command `documents_page`: missing field `kind`");
  EXPECT_EQ(run->error("documents_page", {{"q", {{"kind", nullptr}}}}),
            "invalid args `q` for command `documents_page`: invalid type: null, expected a string");
  // Any string will do for kind as far as reading goes, so "x" passes and the negative limit is
  // what gets refused.
  EXPECT_EQ(run->error("installment_bills_page", {{"q", {{"kind", "x"}, {"limit", -1}}}}),
            "invalid args `q` for command `installment_bills_page`: invalid value: integer `-1`, expected usize");
}

// An invoice is late from the shop's own midnight after its due day (b1 keeps Male time, five
// hours ahead of UTC), not from UTC's.
TEST(DocumentListsEndToEnd, AnInvoiceIsLateFromTheShopsMidnight) {
  using namespace std::chrono;
  // Midnight UTC at the start of the 27th. Adding 18 hours gives 18:00 UTC, which is 23:00 in the
  // shop; adding 20 gives 01:00 on the 28th there.
  const sys_days dec27 = year{2026} / 12 / 27;
  struct Case {
    const char* at;
    sys_time<minutes> now;
    std::vector<std::string> late;
  };
  const std::vector<Case> cases = {
      {"23:00 on the 27th there", dec27 + hours(18), {}},
      {"01:00 on the 28th there, still the 27th in UTC", dec27 + hours(20), {"due27"}},
      {"the 28th in UTC too", dec27 + hours(25), {"due27"}},
  };
  for (const Case& c : cases) {
    // The clock is set before the shop is filled and the shell started. Locals go in reverse
    // order, so the run ends before the scoped clock is lifted, and the clock outlives both.
    ManualClock clock(c.now);
    ScopedClock use(clock);
    ListShop shop;
    // "due28" is late in none of the cases, which catches a comparison that runs a day early.
    for (const char* id : {"due27", "due28"}) {
      // `id + 3` steps past "due", so "due27" gives the due date 2026-12-27. Ids here must keep a
      // three-letter prefix followed by the day.
      shop.add("cloud_invoices", {{"id", id}, {"status", "sent"}, {"due_date", std::string("2026-12-") + (id + 3)},
                                  {"total", 10}, {"balance_due", 10}, {"created_at", "2026-12-01T10:00:00+00:00"}});
    }
    auto run = shop.start();
    const Json late = run->value("documents_page", {{"q", {{"kind", "invoice"}, {"status", "overdue"}}}});
    EXPECT_EQ(list_ids(late), c.late) << c.at;
    EXPECT_EQ(late["counts"]["overdue"], c.late.size()) << c.at;
  }
}

TEST(DocumentListsEndToEnd, InstalmentBills) {
  ListShop shop;
  shop.add("cloud_customers", {{"id", "c1"}, {"name", "Aminath"}});
  // The borrower name differs from the customer's on purpose: the bill's row must show "Aminath",
  // the name on the customer record.
  shop.add("cloud_installment_plans", {{"id", "plan1"}, {"customer_id", "c1"}, {"borrower_full_name", "A. Old"}});
  shop.add("cloud_installment_bills", {{"id", "bill1"}, {"plan_id", "plan1"}, {"bill_number", "IB-1"},
                                       {"status", "sent"}, {"total_due", 100}, {"amount_paid", 30},
                                       {"due_date", utc_day_from_today(-3)}, {"created_at", "2026-03-01T10:00:00+00:00"}});
  shop.add("cloud_installment_bills", {{"id", "bill2"}, {"plan_id", "plan1"}, {"bill_number", "IB-2"},
                                       {"status", "paid"}, {"total_due", 100}, {"amount_paid", 100},
                                       {"created_at", "2026-04-01T10:00:00+00:00"}});
  auto run = shop.start();
  // The query needs a kind to be read at all, so each call gets one here.
  const auto page = [&](Json q) {
    q["kind"] = "invoice";
    return run->value("installment_bills_page", {{"q", std::move(q)}});
  };

  const Json all = page(Json::object());
  EXPECT_EQ(list_ids(all), (std::vector<std::string>{"bill2", "bill1"}));
  EXPECT_EQ(all["total"], 2);
  EXPECT_FALSE(all.contains("counts"));
  EXPECT_FALSE(all.contains("sum"));
  const Json late = all["rows"][1];
  // The stored status is "sent"; with money still owed and the due date three days past, the row
  // answers "overdue".
  EXPECT_EQ(late["status"], "overdue");
  EXPECT_EQ(late["invoice_number"], "IB-1");
  EXPECT_EQ(late["customer_name"], "Aminath");
  // Worked out as total_due less amount_paid: 100 - 30.
  EXPECT_EQ(late["balance_due"], 70);
  // The bill stores no issue date; this is the day of its created_at.
  EXPECT_EQ(late["issue_date"], "2026-03-01");

  // The unpaid filter takes in a bill whose row reads "overdue".
  EXPECT_EQ(list_ids(page({{"status", "unpaid"}})), std::vector<std::string>{"bill1"});
  // "sent" is a stored status but not a filter the page knows, and an unknown filter gives no rows
  // instead of all of them.
  const Json unknown = page({{"status", "sent"}});
  EXPECT_TRUE(unknown["rows"].empty());
  EXPECT_EQ(unknown["total"], 0);
  // The search matches the customer's name, so both bills qualify, and a limit of 0 still returns
  // one row, the newest.
  EXPECT_EQ(list_ids(page({{"search", "amin"}, {"limit", 0}})), std::vector<std::string>{"bill2"});
}

TEST(DocumentListsEndToEnd, InvoiceMonths) {
  ListShop shop;
  // Created this month as the business's zone sees it.
  const std::string today = today_in_zone("Indian/Maldives");
  // 06:00 UTC is 11:00 in the Maldives, so the row falls on `today` there and in the same month in
  // either zone.
  const std::string created = today + "T06:00:00+00:00";
  // No due date is given, so the stored status alone makes the remaining 60 late.
  shop.add("cloud_invoices", {{"id", "i1"}, {"status", "overdue"}, {"total", 100}, {"amount_paid", 40},
                              {"created_at", created}});
  // The far due date keeps this one's 50 waiting, whatever day the test runs.
  shop.add("cloud_invoices", {{"id", "i2"}, {"status", "sent"}, {"total", 50}, {"amount_paid", 0},
                              {"due_date", "9999-01-01"}, {"created_at", created}});
  shop.add("cloud_invoices", {{"id", "i3"}, {"status", "draft"}, {"total", 999}, {"created_at", created}});
  shop.add("cloud_invoices", {{"id", "i4"}, {"status", "cancelled"}, {"total", 999}, {"created_at", created}});
  auto run = shop.start();

  const Json six = run->value("invoice_months");
  ASSERT_EQ(six.size(), 6u);
  // The last entry is the current month. Its total of 100 + 50 splits into 40 settled, 50 waiting
  // and 60 late; the draft and the cancelled invoice add to neither the money nor the count.
  EXPECT_EQ(six[5], (Json{{"month", today.substr(0, 7)}, {"total", 150.0}, {"settled", 40.0}, {"waiting", 50.0},
                          {"late", 60.0}, {"sales", 2}}));
  EXPECT_EQ(six[0]["sales"], 0);
  struct Case {
    Json count;
    std::size_t months;
  };
  // The count is held between 1 and 24, so 0 and -4 give one month and 100 gives 24, while null
  // means the usual six.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{100, 24}, Case{nullptr, 6}, Case{-4, 1}}) {
    EXPECT_EQ(run->value("invoice_months", {{"count", c.count}}).size(), c.months) << c.count;
  }
  EXPECT_EQ(run->error("invoice_months", {{"count", 6.0}}),
            "invalid args `count` for command `invoice_months`: invalid type: floating point `6.0`, expected i32");
  // A number too large for 32 bits (the limit is 2147483647) is refused, not cut down to 24 as 100
  // is.
  EXPECT_EQ(run->error("invoice_months", {{"count", 3000000000LL}}),
            "invalid args `count` for command `invoice_months`: invalid value: integer `3000000000`, expected i32");
}

TEST(DocumentListsEndToEnd, LinksOfOneDocument) {
  ListShop shop;
  shop.add("cloud_invoices", {{"id", "q1"}, {"type", "quotation"}, {"status", "converted"}, {"invoice_number", "Q-1"},
                              {"total", 70}, {"created_at", "2026-03-01T10:00:00+00:00"}});
  // Only the invoice records the conversion. The quote's "invoicedAs" has to be found by searching
  // for invoices whose converted_from names it.
  shop.add("cloud_invoices", {{"id", "i1"}, {"status", "sent"}, {"invoice_number", "I-1"}, {"converted_from", "q1"},
                              {"installment_plan_id", "plan1"}, {"transaction_id", "t1"}, {"total", 70},
                              {"created_at", "2026-03-02T10:00:00+00:00"}});
  shop.add("cloud_installment_plans", {{"id", "plan1"}, {"plan_number", "P-1"}});
  shop.add("cloud_transactions", {{"id", "t1"}, {"transaction_number", "S-1"}, {"total", 70}});
  shop.add("cloud_purchase_orders", {{"id", "po1"}, {"order_number", "PO-1"}, {"total", 40}});
  shop.add("cloud_purchase_order_links", {{"id", "l1"}, {"purchase_order_id", "po1"}, {"doc_type", "invoice"},
                                          {"doc_id", "i1"}});
  auto run = shop.start();

  const Json links = run->value("document_links", {{"id", "i1"}});
  EXPECT_EQ(links["fromQuote"]["id"], "q1");
  EXPECT_EQ(links["fromQuote"]["number"], "Q-1");
  EXPECT_EQ(links["invoicedAs"], Json::array());
  EXPECT_EQ(links["plan"]["id"], "plan1");
  EXPECT_EQ(links["sale"]["id"], "t1");
  const Json of_quote = run->value("document_links", {{"id", "q1"}});
  ASSERT_EQ(of_quote["invoicedAs"].size(), 1u);
  EXPECT_EQ(of_quote["invoicedAs"][0]["id"], "i1");
  EXPECT_TRUE(of_quote["fromQuote"].is_null());

  const Json empty = Json::parse(R"({"fromQuote":null,"invoicedAs":[],"plan":null,"sale":null})");
  // An id that matches nothing gives the same four keys, empty, and no error.
  EXPECT_EQ(run->value("document_links", {{"id", "nope"}}), empty);
  // Another business's invoice, kept on this computer, is not read through the open business.
  EXPECT_EQ(run->value("document_links", {{"id", other_business_id("i1")}}), empty);

  // A bill's screen asks with "bill": the invoice links answer.
  const Json orders = run->value("document_purchase_orders", {{"kind", "bill"}, {"id", "i1"}});
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0], Json::parse(R"({"id":"po1","number":"PO-1","status":null,"total":40.0,"currency":null,
                                       "orderDate":null,"supplier":null,"importOf":null})"));
  EXPECT_EQ(run->value("document_purchase_orders", {{"kind", "invoice"}, {"id", "i1"}}), orders);
  // A link matches on document type as well as id, so asking for a quote with the invoice's id
  // finds nothing.
  EXPECT_EQ(run->value("document_purchase_orders", {{"kind", "quote"}, {"id", "i1"}}), Json::array());
  EXPECT_EQ(run->value("document_purchase_orders", {{"kind", "invoice"}, {"id", other_business_id("i1")}}),
            Json::array());
}

}  // namespace
}  // namespace pos::test
