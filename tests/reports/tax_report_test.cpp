// The tax report: output tax by rate over the period's sales, input tax claimed per purchase
// payment, the totals, and the stored filing written with its paid flag.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reports/tax_report.hpp"
#include "tests/reports/report_fixtures.hpp"

namespace pos {
namespace {

using testing_reports::rows_of;

// `gross` already includes the tax, so the taxable part is `gross - tax`. Without a `rate`, the
// report has to work it out from the amounts: `line(108, 8)` is 8 on 100, so 8%.
SaleRowLine line(double gross, double tax, std::optional<double> rate = std::nullopt) {
  SaleRowLine l;
  l.name = "x";
  l.gross = gross;
  l.tax = tax;
  l.tax_rate = rate;
  return l;
}

// Three sales are folded into one bucket per rate. The second sale's `line(108, 8)` states no rate
// but joins the first sale's lines at 8%. Buckets are compared by position, so the order matters
// too: highest rate first, the zero bucket last.
TEST(TaxReport, OutputTaxByRate) {
  SaleRow first;
  first.lines = {line(50, 0, 0.0), line(108, 8, 8.0), line(54, 4, 8.0)};
  SaleRow second;
  second.lines = {line(20, 0), line(108, 8), line(106.25, 6.25), line(10.004, 0.004)};
  // A fee's amount is before tax, unlike a line's gross: the 40 reaches the zero bucket whole. The
  // 0.0 on the first fee does not hold it at zero, since 10 on 100 puts it at 10%, whereas the
  // third sale's line with a stated 0.0 stays in the zero bucket.
  second.taxed_fees = {{0.0, 100, 10}, {std::nullopt, 40, 0.004}};
  SaleRow third;
  third.lines = {line(110, 10, 0.0)};

  const std::vector<SaleRow> sales = {first, second, third};
  const auto supplies = output_tax_by_rate(sales);
  struct Bucket {
    std::string key;
    std::string label;
    double rate;
    double taxable;
    double tax;
    // Counts sales, not lines: the first sale has two lines at 8% and the second has one, which
    // gives 2.
    std::int64_t count;
  };
  const std::vector<Bucket> want = {
      {"10", "10%", 10, 100, 10, 1},
      {"8", "8%", 8, 100 + 50 + 100, 8 + 4 + 8, 2},
      {"6.25", "6.25%", 6.25, 100, 6.25, 1},
      // Untaxed lines, tiny taxes and a stated 0% that carries tax anyway.
      {"zero", "Zero-rated or exempt", 0, 50 + 20 + 10 + 40 + 100, 0.004 + 0.004 + 10, 3},
  };
  ASSERT_EQ(supplies.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(supplies[i].key, want[i].key);
    EXPECT_EQ(supplies[i].label, want[i].label);
    EXPECT_DOUBLE_EQ(supplies[i].rate, want[i].rate);
    EXPECT_NEAR(supplies[i].taxable, want[i].taxable, 1e-9) << want[i].key;
    EXPECT_NEAR(supplies[i].tax, want[i].tax, 1e-9) << want[i].key;
    EXPECT_EQ(supplies[i].count, want[i].count) << want[i].key;
  }

  // A stated rate is kept as it is; its label is rounded to cents of a percent.
  SaleRow odd;
  // Tax of 1 on a net 9 would work out at about 11.11%, so these buckets show the stated rate
  // winning over the amounts. The key keeps the decimals that the label drops.
  odd.lines = {line(10, 1, 12.3456), line(10, 1, 12.5)};
  const std::vector<SaleRow> odd_sales = {odd};
  const auto odd_supplies = output_tax_by_rate(odd_sales);
  ASSERT_EQ(odd_supplies.size(), 2u);
  EXPECT_EQ(odd_supplies[0].key, "12.5");
  EXPECT_EQ(odd_supplies[0].label, "12.5%");
  EXPECT_EQ(odd_supplies[1].key, "12.3456");
  EXPECT_EQ(odd_supplies[1].label, "12.35%");
}

// Each payment claims tax in proportion to how much of its bill it pays. `bp1` pays 400 of 1000,
// so it claims 0.4 of the 900 subtotal and of the 100 tax: 360 and 40. `ep1` pays half of its
// expense and claims 50 and 5.
TEST(TaxReport, InputTaxPerPaymentAndTotals) {
  TaxPurchaseRows purchases;
  // `sup2` is listed twice, and the later name is the one reported.
  purchases.suppliers = rows_of(R"([
      {"id":"sup1","name":" Island Traders ","tax_id":"GST-1"},
      {"id":"sup2","name":"Old name"},{"id":"sup2","name":"Fuel Co"}])");
  // `b2` has an exchange rate, so its payment is multiplied up: 400 * 15.4 = 6160 paid, 5544 net
  // and 616 tax. `b3` has a total of 0, which leaves no share to divide out, so its payment claims
  // nothing.
  purchases.bills = rows_of(R"([
      {"id":"b1","bill_number":"B-1","reference_number":"R-77","supplier_id":"sup1","total":1000,"subtotal":900,"tax_amount":100},
      {"id":"b2","bill_number":"B-2","supplier_id":"sup2","total":1000,"subtotal":900,"tax_amount":100,"exchange_rate":15.4},
      {"id":"b3","bill_number":"B-3","total":0,"subtotal":0,"tax_amount":5}])");
  // The last day counts to its end: `bp4` at 23:59 is in, while `bp3` and `bp7` fall outside the
  // period and `bp8` has no date to place it. `bp5` names a bill that is not in the list, yet it
  // is still reported, without number, supplier or claim. `bp6` is converted at its own rate, 50 *
  // 2 = 100.
  purchases.bill_payments = rows_of(R"([
      {"id":"bp1","bill_id":"b1","amount":400,"payment_date":"2024-03-10"},
      {"id":"bp2","bill_id":"b2","amount":400,"payment_date":"2024-03-10T08:00:00Z"},
      {"id":"bp3","bill_id":"b1","amount":100,"payment_date":"2024-04-01T09:00:00"},
      {"id":"bp4","bill_id":"b1","amount":100,"payment_date":"2024-03-31T23:59:00"},
      {"id":"bp5","bill_id":"gone","amount":50,"payment_date":"2024-03-05"},
      {"id":"bp6","bill_id":"b3","amount":50,"payment_date":"2024-03-05","exchange_rate":2},
      {"id":"bp7","bill_id":"b1","amount":50,"payment_date":"2024-02-29"},
      {"id":"bp8","bill_id":"b1","amount":50}])");
  purchases.expenses = rows_of(R"([
      {"id":"e1","expense_number":"EXP-1","supplier_id":"sup2","total":110,"subtotal":100,"tax_amount":10}])");
  purchases.expense_payments = rows_of(R"([
      {"id":"ep1","expense_id":"e1","amount":55,"payment_date":"2024-03-05"}])");

  SalesReport sales;
  sales.totals.gross = 1234.5;
  for (double charge : {1.004, 2.003, 0.0}) {
    SaleRow s;
    s.service_charge = charge;
    sales.sales.push_back(s);
  }

  const TaxReport report = build_tax_report(sales, purchases, "2024-03-01", "2024-03-31");
  struct Claim {
    std::string id;
    std::string kind;
    std::string paid_on;
    std::optional<std::string> number;
    std::optional<std::string> supplier;
    double net;
    double tax;
    double paid;
  };
  // Rows run by payment day across both kinds, so the expense payment `ep1` comes before the bill
  // payments of the 10th. `paid_on` loses its time of day.
  const std::vector<Claim> want = {
      {"bp5", "bill", "2024-03-05", std::nullopt, std::nullopt, 0, 0, 50},
      {"bp6", "bill", "2024-03-05", "B-3", std::nullopt, 0, 0, 100},
      {"ep1", "expense", "2024-03-05", "EXP-1", "Fuel Co", 50, 5, 55},
      {"bp1", "bill", "2024-03-10", "B-1", "Island Traders", 360, 40, 400},
      {"bp2", "bill", "2024-03-10", "B-2", "Fuel Co", 5544, 616, 6160},
      {"bp4", "bill", "2024-03-31", "B-1", "Island Traders", 90, 10, 100},
  };
  ASSERT_EQ(report.input_tax.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const InputTaxRow& got = report.input_tax[i];
    EXPECT_EQ(got.id, want[i].id);
    EXPECT_EQ(got.kind, want[i].kind) << want[i].id;
    EXPECT_EQ(got.paid_on, want[i].paid_on) << want[i].id;
    EXPECT_EQ(got.number, want[i].number) << want[i].id;
    EXPECT_EQ(got.supplier, want[i].supplier) << want[i].id;
    EXPECT_NEAR(got.net, want[i].net, 1e-9) << want[i].id;
    EXPECT_NEAR(got.tax, want[i].tax, 1e-9) << want[i].id;
    EXPECT_NEAR(got.paid, want[i].paid, 1e-9) << want[i].id;
  }
  EXPECT_EQ(report.input_tax[3].reference, "R-77");
  EXPECT_EQ(report.input_tax[3].supplier_tin, "GST-1");
  EXPECT_EQ(report.input_tax[4].supplier_tin, std::nullopt);
  EXPECT_NEAR(report.input_tax_total, 5 + 40 + 616 + 10, 1e-9);
  EXPECT_TRUE(report.supplies.empty());
  EXPECT_DOUBLE_EQ(report.output_tax, 0);
  EXPECT_DOUBLE_EQ(report.sales_total, 1234.5);
  // Rounded once over the period: rounding each sale first would give 3.
  EXPECT_DOUBLE_EQ(report.service_charge, 3.01);
  EXPECT_EQ(report.registered_on, std::nullopt);

  const TaxReport empty = build_tax_report(SalesReport{}, TaxPurchaseRows{}, "2024-03-01", "2024-03-31");
  EXPECT_EQ(dump_json(write_tax_report(empty)),
            R"({"from":"2024-03-01","to":"2024-03-31","registeredOn":null,"supplies":[],"outputTax":0.0,)"
            R"("inputTax":[],"inputTaxTotal":0.0,"salesTotal":0.0,"serviceCharge":0.0})");
}

// The report is filled by hand, so this checks key names, key order and nulls apart from the
// calculation. The brace lists fill fields by position, so reordering a struct's fields changes
// what these values mean.
TEST(TaxReport, WrittenRecords) {
  TaxReport report;
  report.from = "2024-01-01";
  report.to = "2024-03-31";
  report.registered_on = "2024-02-01";
  report.supplies = {{"8", "8%", 8, 100, 8, 2}};
  report.output_tax = 8;
  report.input_tax = {{"bp1", "bill", "2024-03-10", "B-1", std::nullopt, "Island Traders", std::nullopt, 360, 40, 400}};
  report.input_tax_total = 40;
  EXPECT_EQ(dump_json(write_tax_report(report)),
            R"({"from":"2024-01-01","to":"2024-03-31","registeredOn":"2024-02-01",)"
            R"("supplies":[{"key":"8","label":"8%","rate":8.0,"taxable":100.0,"tax":8.0,"count":2}],"outputTax":8.0,)"
            R"("inputTax":[{"id":"bp1","kind":"bill","paidOn":"2024-03-10","number":"B-1","reference":null,)"
            R"("supplier":"Island Traders","supplierTin":null,"net":360.0,"tax":40.0,"paid":400.0}],)"
            R"("inputTaxTotal":40.0,"salesTotal":0.0,"serviceCharge":0.0})");

  // The stored `paid` is false and the argument true: the argument wins, and the flag is written
  // last. The other keys come out sorted, inside `lines` as well, with their values unchanged.
  const auto filing = parse_json(R"({"status":"filed","period_end":"2024-03-31","net_tax_due":12.5,
      "lines":{"b":1,"a":[2]},"paid":false})");
  ASSERT_TRUE(filing);
  EXPECT_EQ(dump_json(write_tax_filing_paid(*filing, true)),
            R"({"lines":{"a":[2],"b":1},"net_tax_due":12.5,"period_end":"2024-03-31","status":"filed","paid":true})");
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

// The answer's text written straight is the records' dump, byte for byte: texts to escape (quotes,
// a control character, Thaana, a broken UTF-8 byte), absent texts, numbers of every kind (whole,
// negative zero, tiny, huge, not finite) and counts.
TEST(TaxReport, TextIsTheRecordsDump) {
  // The same answer is produced by two routes, so a change to a key, its order or a number format
  // has to be made in both.
  const double inf = std::numeric_limits<double>::infinity();
  TaxReport odd;
  odd.from = "2026-01-01";
  odd.to = "2026-12-31\"\\";
  odd.registered_on = "2026-03-01";
  // The count 9'007'199'254'740'993 is 2^53 + 1, which a double cannot hold, so passing it through
  // one would change the last digit. JSON has no infinity or NaN; nlohmann's dump writes them as
  // null.
  odd.supplies = {{"12.5", "12.5%", 12.5, 1234.567, -0.0, 3},
                  {"zero", "Zero-rated or exempt", 0, 1e-300, 1e21, 9'007'199'254'740'993},
                  {"8", "\xde\x86 \x01 \xff", 8, inf, std::nan(""), -2}};
  odd.output_tax = 0.1 + 0.2;
  odd.input_tax = {
      {"ep1", "expense", "2026-05-01", "EXP-1", std::nullopt, " Island \"Traders\"", "GST/1", 50, 5, 55},
      {"", "bill", "", std::nullopt, "R\n9", std::nullopt, std::nullopt, -1e-7, 1.0 / 3, -inf}};
  odd.input_tax_total = 5.000000000000001;
  odd.sales_total = 123456789.01;
  odd.service_charge = -3.5;
  TaxReport plain;
  for (const TaxReport& r : {TaxReport{}, plain, odd}) {
    EXPECT_EQ(tax_report_text(r), dump_json(write_tax_report(r)));
  }
}

}  // namespace
}  // namespace pos
