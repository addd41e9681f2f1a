// The papers of an instalment plan and of a web-shop order, built from their rows alone.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/papers/plan_papers.hpp"
#include "core/documents/plan_figures.hpp"

namespace pos::test {
namespace {

Json plan_paper_detail(Json plan, Json customer = nullptr) {
  return {{"plan", std::move(plan)},
          {"customer", std::move(customer)},
          {"items", Json::array({{{"product_name", "Fridge"}, {"quantity", 1}, {"unit_price", 1000}, {"total_price", 1000}}})},
          {"schedules", Json::array()},
          {"summary", {{"collected", 0}}}};
}

TEST(PlanPaperNames, CodeThenNumberThenPlan) {
  struct Case {
    Json plan;
    std::string name, schedule, quote, margin_quote;
  };
  const std::vector<Case> cases = {
      {{{"plan_code", "HP/2025/12"}, {"plan_number", "N-1"}}, "HP-2025-12 2025-03-05.pdf", "HP-2025-12 Schedule.pdf",
       "HP-2025-12 Plan Quote.pdf", "HP-2025-12 Ali.pdf"},
      {{{"plan_number", "N/1"}}, "N-1 2025-03-05.pdf", "N-1 Schedule.pdf", "N-1 Plan Quote.pdf", "N-1 Ali.pdf"},
      {Json::object(), "Plan 2025-03-05.pdf", "Plan Schedule.pdf", "Plan Plan Quote.pdf", "Plan Ali.pdf"},
  };
  for (const auto& c : cases) {
    const Json detail = plan_paper_detail(c.plan, {{"name", "Ali"}});
    EXPECT_EQ(plan_file_name(detail, "2025-03-05"), c.name);
    EXPECT_EQ(plan_schedule_file_name(detail), c.schedule);
    EXPECT_EQ(plan_quote_file_name(plan_quotation_paper(Json::object(), detail, "2025-03-05", false), false), c.quote);
    EXPECT_EQ(plan_quote_file_name(plan_quotation_paper(Json::object(), detail, "2025-03-05", true), true), c.margin_quote);
  }
  // No customer: the name is empty after the number.
  EXPECT_EQ(plan_quote_file_name(plan_quotation_paper(Json::object(), plan_paper_detail({{"plan_code", "Q"}}), "2025-03-05", true), true),
            "Q .pdf");
}

// The terms under a plan quotation: the plan's own copy of the quotation lines, else the built-in
// ones, filled with the plan's figures; a line that fills to nothing is left out.
TEST(PlanQuotation, TermsLinesFromTheSnapshotOrTheBuiltInText) {
  const auto terms_of = [](const Json& extra) {
    Json plan = {{"plan_code", "Q"}, {"payment_due_day", 5}, {"late_payment_fine_percentage", 2.5},
                 {"quote_valid_until", "2026-03-05"}, {"currency", "MVR"}};
    plan.update(extra);
    const std::string notes = plan_quotation_paper(Json::object(), plan_paper_detail(plan), "2025-03-05", false).notes.value_or("");
    const std::string heading = "\n\nTerms & conditions\n";
    const auto at = notes.find(heading);
    return at == std::string::npos ? std::optional<std::string>() : notes.substr(at + heading.size());
  };
  const auto built_in = terms_of(Json::object());
  ASSERT_TRUE(built_in.has_value());
  for (const char* piece : {"This quotation is valid until 5 March 2026", "Monthly installments are due on the 5th of each month.",
                            "A late payment charge of 2.5%", "The advance payment of MVR 0.00 is payable on acceptance",
                            "Installation is not included in this quotation."}) {
    EXPECT_NE(built_in->find(piece), std::string::npos) << piece << "\n" << *built_in;
  }
  EXPECT_EQ(built_in->find("{{"), std::string::npos) << *built_in;
  // Nine lines: the fee line fills to nothing without fees.
  EXPECT_EQ(std::count(built_in->begin(), built_in->end(), '\n'), 8) << *built_in;

  struct Case {
    Json snapshot;
    std::optional<std::string> terms;
  };
  const std::vector<Case> cases = {
      {{{"quotation_terms", Json::array({" Pay by the {{due_day}}. ", "{{fee_terms}}", "12."})}}, "Pay by the 5th."},
      {{{"quotation_terms", Json::array()}}, std::nullopt},
      {{{"quotation_terms", "Our own terms."}}, "Our own terms."},
      {{{"agreement_terms", Json::array()}}, built_in},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terms_of({{"terms_snapshot", c.snapshot}}), c.terms) << c.snapshot.dump();
  }
}

// A plan without a validity date or a late fine: neither sentence is printed with a gap where its
// value would stand, on the quotation with its interest line and on the one with it in the prices.
TEST(PlanQuotation, ASentenceWhoseValueIsMissingIsLeftOut) {
  for (const bool margin : {false, true}) {
    const Json plan = {{"plan_code", "Q"}, {"payment_due_day", 5}, {"currency", "MVR"}};
    const std::string notes =
        plan_quotation_paper(Json::object(), plan_paper_detail(plan), "2025-03-05", margin).notes.value_or("");
    EXPECT_EQ(notes.find("valid until"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("late payment charge"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Monthly installments are due on the 5th of each month."), std::string::npos) << notes;
  }
}

TEST(PlanQuotation, InterestOnItsLineOrInThePrices) {
  struct Case {
    std::string method;
    double interest;
    bool margin;
    double price;
    std::optional<std::string> line;
    double total;
  };
  const std::vector<Case> cases = {
      {"flat", 100, false, 1000, "Markup", 1100},
      {"conventional_apr", 100, false, 1000, "Interest", 1100},
      {"flat", 100, true, 1100, std::nullopt, 1100},
      // Interest of half a cent or less is no line.
      {"flat", 0.005, false, 1000, std::nullopt, 1000},
  };
  for (const auto& c : cases) {
    const Json detail = plan_paper_detail({{"interest_rate", 10}, {"interest_method", c.method}, {"total_interest_amount", c.interest},
                                     {"currency", "USD"}});
    const auto paper = plan_quotation_paper({{"currency", "MVR"}}, detail, "2025-03-05", c.margin);
    ASSERT_EQ(paper.items.size(), 1u);
    EXPECT_NEAR(paper.items[0].unit_price, c.price, 1e-9) << c.method;
    EXPECT_NEAR(paper.items[0].line_total, c.price, 1e-9);
    if (c.line) {
      ASSERT_EQ(paper.extra_charges.size(), 1u) << c.method;
      EXPECT_EQ(paper.extra_charges[0].label, *c.line);
      EXPECT_EQ(paper.extra_charges[0].amount, c.interest);
    } else {
      EXPECT_TRUE(paper.extra_charges.empty()) << c.method;
    }
    EXPECT_NEAR(paper.total, c.total, 1e-9);
    EXPECT_EQ(paper.currency, "USD");
    EXPECT_TRUE(paper.quotation);
  }
}

// Stored times are UTC; the paper's days are the business's. 20:00 UTC is 01:00 the next day in
// the Maldives (UTC+5), and without a zone the UTC day stands.
TEST(PlanStatement, TheAdvanceIsDatedByTheBusinessesDay) {
  struct Case {
    Json business;
    std::string day;
  };
  const std::vector<Case> cases = {
      {{{"timezone", "Indian/Maldives"}}, "2025-01-11"},
      {{{"timezone", "America/Los_Angeles"}}, "2025-01-10"},
      {Json::object(), "2025-01-10"},
  };
  for (const auto& c : cases) {
    const Json detail = plan_paper_detail(
        {{"advance_payment_amount", 200}, {"advance_payment_status", "paid"}, {"created_at", "2025-01-10T20:00:00Z"}});
    const auto paper = plan_statement_paper(c.business, detail, "2025-03-05");
    ASSERT_FALSE(paper.lines.empty());
    EXPECT_EQ(paper.lines[0].kind, "Advance");
    EXPECT_EQ(paper.lines[0].date, c.day) << c.business.dump();
  }
}

// An advance paid in part: the statement owes what is left of it, as the plan's own figures do,
// and that rest is aged with the instalments.
TEST(PlanStatement, AnAdvancePaidInPartOwesTheRest) {
  const Json plan = {{"advance_payment_amount", 200}, {"advance_paid_amount", 50}, {"advance_payment_status", "partial"},
                     {"grand_total", 971.80}, {"duration_months", 2}, {"created_at", "2025-01-10T08:00:00Z"}};
  const Json schedules = Json::array(
      {{{"installment_number", 1}, {"due_date", "2025-02-05"}, {"total_amount", 385.90}, {"paid_amount", 0}, {"status", "pending"}},
       {{"installment_number", 2}, {"due_date", "2025-03-05"}, {"total_amount", 385.90}, {"paid_amount", 0}, {"status", "pending"}}});
  Json detail = plan_paper_detail(plan);
  detail["schedules"] = schedules;
  const auto paper = plan_statement_paper({{"timezone", "Indian/Maldives"}}, detail, "2025-03-05");
  ASSERT_EQ(paper.lines.size(), 3u);
  EXPECT_EQ(paper.lines[0].kind, "Advance");
  EXPECT_NEAR(paper.lines[0].amount, 200, 1e-9);
  EXPECT_NEAR(paper.lines[0].paid, 50, 1e-9);
  EXPECT_NEAR(paper.lines[0].balance, 150, 1e-9);

  const std::vector<Json> rows(schedules.begin(), schedules.end());
  const PlanSummary figures = plan_figures(plan, rows, "2025-03-05");
  EXPECT_NEAR(figures.balance, 921.80, 1e-9);
  EXPECT_NEAR(paper.amount_due, figures.balance, 1e-9);
  const auto& a = paper.ageing;
  EXPECT_NEAR(a.current + a.d1_30 + a.d31_60 + a.d61_90 + a.d90_plus, paper.amount_due, 1e-9);
  // The advance fell due when the plan was made, 54 days before; the instalments 28 days ago and today.
  EXPECT_NEAR(a.d31_60, 150, 1e-9);
  EXPECT_NEAR(a.d1_30, 385.90, 1e-9);
  EXPECT_NEAR(a.current, 385.90, 1e-9);

  // Paid in full, or nothing of it yet.
  for (const auto& [paid, due] : {std::pair{200.0, 0.0}, {0.0, 200.0}}) {
    Json settled = plan;
    settled["advance_paid_amount"] = paid;
    const auto line = plan_statement_paper({}, plan_paper_detail(settled), "2025-03-05").lines.at(0);
    EXPECT_NEAR(line.paid, paid, 1e-9);
    EXPECT_NEAR(line.balance, due, 1e-9);
  }
}

// A plan at a yearly rate over two years: the margin quotation's items carry all of the plan's
// interest, so they add up to the goods and that interest, and its total is the plain quotation's.
TEST(PlanQuotation, TheMarginFormCarriesTheWholeInterest) {
  Json detail = plan_paper_detail({{"interest_method", "conventional_apr"}, {"interest_rate", 12}, {"duration_months", 24},
                                   {"total_amount", 1200}, {"total_interest_amount", 288}, {"grand_total", 1488},
                                   {"installation_option", "chargeable"}, {"installation_fee", 150}});
  detail["items"] = Json::array({{{"product_name", "Panels"}, {"quantity", 4}, {"unit_price", 250}, {"total_price", 1000}},
                                 {{"product_name", "Inverter"}, {"quantity", 1}, {"unit_price", 200}, {"total_price", 200}}});
  const auto plain = plan_quotation_paper({{"currency", "MVR"}}, detail, "2025-03-05", false);
  const auto margin = plan_quotation_paper({{"currency", "MVR"}}, detail, "2025-03-05", true);
  EXPECT_NEAR(plain.total, 1638, 1e-9);
  EXPECT_NEAR(margin.total, plain.total, 1e-9);
  ASSERT_EQ(margin.items.size(), 2u);
  EXPECT_NEAR(margin.items[0].line_total + margin.items[1].line_total, 1488, 1e-9);
  EXPECT_NEAR(margin.items[0].unit_price * 4, margin.items[0].line_total, 1e-9);
  EXPECT_NEAR(margin.items[1].line_total, 200 * 1488.0 / 1200, 1e-9);
  ASSERT_EQ(margin.extra_charges.size(), 1u);
  EXPECT_EQ(margin.extra_charges[0].label, "Installation");
  // The monthly figure beside it is of the same plan: 1,488 over 24 months.
  EXPECT_NE(margin.notes.value_or("").find("Monthly instalment: MVR 62.00 for 24 months"), std::string::npos)
      << margin.notes.value_or("");
}

TEST(PlanSchedule, NoScheduleYetIsSaid) {
  const auto report = plan_schedule_paper(plan_paper_detail({{"plan_code", "Q"}}), "2025-03-05");
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "This plan has no repayment schedule yet.");
}

TEST(WebshopOrderPaper, TheOrderInInvoiceForm) {
  const Json order = {{"order_number", "WEB/12"}, {"created_at", "2024-06-01T10:00:00Z"}, {"payment_status", "pending"},
                      {"items", Json::array({{{"name", "Cap"}, {"variant", "Blue"}, {"quantity", 2}, {"price", 50}},
                                             {{"productName", "Mug"}, {"quantity", 1}, {"unitPrice", 30}, {"total", 30}},
                                             "not an item"})},
                      {"payments", Json::array({{{"payment_method", "card"}, {"amount", 40}}})},
                      {"delivery_fee", 10},
                      {"total", 140}};
  const Json doc = webshop_order_paper({{"currency", "MVR"}}, order);
  EXPECT_EQ(doc["invoice_number"], "WEB/12");
  EXPECT_EQ(doc["issue_date"], "2024-06-01");
  EXPECT_EQ(doc["currency"], "MVR");
  ASSERT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(doc["items"][0]["name"], "Cap \u2014 Blue");
  EXPECT_EQ(doc["items"][0]["total"], 100);
  EXPECT_EQ(doc["subtotal"], 130);
  EXPECT_EQ(doc["shipping_fee"], 10);
  EXPECT_EQ(doc["amount_paid"], 40);
  EXPECT_EQ(doc["balance_due"], 100);
  EXPECT_EQ(doc["status"], "sent");
  const auto paper = invoice_paper({{"name", "Shop"}}, doc);
  EXPECT_EQ(paper.title, "Invoice");
  EXPECT_FALSE(paper.quotation);
  EXPECT_EQ(paper.number, "WEB/12");
}

// A coupon is a row of its own, so that the order's rows add up to its total.
TEST(WebshopOrderPaper, TheCouponIsARowOfItsOwn) {
  const Json order = {{"order_number", "WEB/14"}, {"payment_status", "pending"},
                      {"items", Json::array({{{"name", "Cap"}, {"quantity", 2}, {"unitPrice", 50}, {"total", 100}}})},
                      {"subtotal", 100}, {"coupon_code", "SAVE10"}, {"coupon_discount", 10}, {"delivery_fee", 25},
                      {"total", 115}};
  const auto paper = invoice_paper({{"currency", "MVR"}}, webshop_order_paper({{"currency", "MVR"}}, order));
  ASSERT_EQ(paper.extra_charges.size(), 1u);
  EXPECT_EQ(paper.extra_charges[0].label, "Coupon SAVE10");
  EXPECT_EQ(paper.extra_charges[0].amount, -10);
  double rows = paper.subtotal - paper.discount_total + paper.shipping + paper.tax_total;
  for (const auto& charge : paper.extra_charges) rows += charge.amount;
  EXPECT_NEAR(rows, paper.total, 1e-9);
}

// The order's day and its payments' days are the business's, not UTC's: an order placed at 20:30
// UTC is dated the next day in the Maldives.
TEST(WebshopOrderPaper, DaysInTheBusinessesZone) {
  const Json order = {{"order_number", "WEB/13"},
                      {"created_at", "2025-03-04T20:30:00Z"},
                      {"payment_status", "paid"},
                      {"total", 50},
                      {"payments", Json::array({{{"payment_method", "card"}, {"amount", 20}, {"paid_at", "2025-03-04T19:10:00Z"}},
                                                {{"payment_method", "cash"}, {"amount", 30}, {"paid_at", "2025-03-04"}},
                                                {{"payment_method", "bank"}, {"amount", 0}}})}};
  struct Case {
    Json business;
    std::string day, first_paid;
  };
  const std::vector<Case> cases = {
      {{{"timezone", "Indian/Maldives"}}, "2025-03-05", "2025-03-05"},
      {Json::object(), "2025-03-04", "2025-03-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.business.dump());
    const Json doc = webshop_order_paper(c.business, order);
    EXPECT_EQ(doc["issue_date"], c.day);
    const auto paper = invoice_paper(c.business, doc);
    EXPECT_EQ(paper.date, c.day);
    ASSERT_EQ(paper.payments.size(), 3u);
    EXPECT_EQ(paper.payments[0].date, c.first_paid);
    // A bare day stays that day; a payment without a time has no day.
    EXPECT_EQ(paper.payments[1].date, "2025-03-04");
    EXPECT_FALSE(paper.payments[2].date.has_value());
  }
  // A paid order without a list of payments shows one payment on the order's day.
  Json settled = order;
  settled.erase("payments");
  const auto paper = invoice_paper({}, webshop_order_paper({{"timezone", "Indian/Maldives"}}, settled));
  ASSERT_EQ(paper.payments.size(), 1u);
  EXPECT_EQ(paper.payments[0].date, "2025-03-05");
  EXPECT_EQ(paper.payments[0].amount, 50);
}

}  // namespace
}  // namespace pos::test
