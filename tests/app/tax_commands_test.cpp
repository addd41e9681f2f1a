// The tax commands through the dispatch: the filing commands' arguments, gates and answers, the
// GST report of a small period worked out by hand, and the GST return's bounds as the cloud's
// procedure receives them.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_cloud_books.hpp"

namespace pos::test {
namespace {

// Runs the tax commands by name for business b1 and compares the JSON or the refusal sentence they
// return. Filings are kept in the local store, and a successful save asks for a full sync round.
// The GST report is worked out from stored sales and payments with no cloud at all, while the GST
// return sends its bounds to a cloud procedure and passes on the answer. TaxCommands starts
// offline with an owner; GstReport adds fixed sales and payments to it, and GstReturn goes online
// with a prepared answer. Rows put again under the same id replace the earlier ones.
std::string role_refusal(const std::string& area) {
  return "Your role does not have access to " + area +
         ". Ask the business owner to allow it on the web app (Settings \u2192 Team).";
}

// The common start is an owner, offline, with one business in Maldives time. A test that needs the
// cloud has to call go_online() itself.
class TaxCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    sync_->online = false;
    // The flag alone would not keep the till offline: a probe that finds the cloud sets it back to
    // online.
    sync_->probe_finds_cloud = false;
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  }
  // Sales are simply ten times the tax, so 80 collected gives 800. Tests that care about the sales
  // figure set their own.
  static Json filing(const std::string& label, double collected, double input) {
    return {{"input",
             {{"businessId", "b1"}, {"quarterLabel", label}, {"grossSales", collected * 10}, {"taxCollected", collected},
              {"inputTax", input}}}};
  }
  // Each call is a real save, so it also adds one to the count of full rounds.
  std::string new_filing(const std::string& label, double collected, double input) {
    return ok_json("save_tax_filing", filing(label, collected, input))["id"].get<std::string>();
  }
  // A failed query is reported by the expectation and gives -1, which no count(*) can return, so
  // it cannot pass for a real result.
  std::int64_t count(const std::string& sql) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql);
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  void go_online() {
    sync_->online = true;
    sync_->probe_finds_cloud = true;
  }
};

TEST_F(TaxCommands, RoleGatesAndTheOpenBusiness) {
  // These rows close the two areas whatever a cashier's defaults are. They take effect once the
  // member row below turns the owner into a cashier.
  permission_row("no-ledger", "b1", "cashier", "accounting", false);
  permission_row("no-reports", "b1", "cashier", "analytics", false);
  member("b1", user_, "cashier");
  // No filing f1 exists, yet the role's refusal is expected, so the gate has to come before the
  // lookup of the filing.
  const std::vector<std::pair<std::string, Json>> ledger = {
      {"tax_filings", Json::object()},
      {"save_tax_filing", filing("Q1 2025", 80, 16)},
      {"delete_tax_filing", {{"id", "f1"}}},
      {"set_tax_filing_filed", {{"id", "f1"}, {"filed", true}}},
      {"pay_tax_filing", {{"id", "f1"}, {"from", "cash"}}},
  };
  for (const auto& [name, args] : ledger) EXPECT_EQ(error_of(name, args), role_refusal("the ledger")) << name;
  for (const char* name : {"gst_report", "gst_return"}) {
    EXPECT_EQ(error_of(name, {{"from", "2025-01-01"}, {"to", "2025-03-31"}}), role_refusal("reports")) << name;
  }
  // The refused save left no row, and the line below shows that it asked for no round either.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_tax_filings"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
  // The user is still a cashier without access, but the missing business is reported first.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("tax_filings"), "No business is open.");
}

TEST_F(TaxCommands, SavingTakesTheOpenBusinessAndDefaultsTheOptionalFigures) {
  // The net is tax collected, less input tax, plus adjustments: 1500.25 - 400.5 - 20 = 1079.75.
  Json args = filing("Q1 2025", 1500.25, 400.5);
  // The business named by the page is overruled by the open one, as business_id shows below.
  args["input"]["businessId"] = "someone-else";
  args["input"]["adjustments"] = -20;
  const Json saved = ok_json("save_tax_filing", args);
  EXPECT_EQ(saved["business_id"], "b1");
  EXPECT_EQ(saved["net_tax_due"], 1079.75);
  EXPECT_EQ(sync_->full_rounds, 1);

  // Input tax and adjustments are left out and count as zero, so the net is the 8 collected. The
  // notes stay null and do not become an empty text.
  const Json plain = ok_json("save_tax_filing", {{"input",
                                                  {{"businessId", "b1"},
                                                   {"quarterLabel", "Q2 2025"},
                                                   {"grossSales", 100},
                                                   {"taxCollected", 8}}}});
  EXPECT_EQ(plain["input_tax"], 0.0);
  EXPECT_EQ(plain["adjustments"], 0.0);
  EXPECT_TRUE(plain["adjustment_notes"].is_null());
  EXPECT_EQ(plain["net_tax_due"], 8.0);

  // Unlike those figures, the sales have no default: leaving them out is refused by the name of
  // the field.
  Json no_sales = filing("Q3 2025", 8, 0);
  no_sales["input"].erase("grossSales");
  EXPECT_EQ(error_of("save_tax_filing", no_sales),
            "invalid args `input` for command `save_tax_filing`: missing field `grossSales`");
  EXPECT_EQ(error_of("save_tax_filing", filing("Q9 2025", 8, 0)), "Choose the quarter the report is for.");
  // Refusals commit nothing and ask for no round.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_tax_filings"), 2);
  // One round for each of the two saves that succeeded.
  EXPECT_EQ(sync_->full_rounds, 2);
}

TEST_F(TaxCommands, PayingPostsInTheBusinessesTaxNameAndLocalDay) {
  // Replaces the business row to add the tax's name, which the posting's description and reference
  // are built from.
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"}, {"tax_name", "VAT"}});
  // 20:00 UTC on 10 April is 01:00 on 11 April in the Maldives, so the UTC day and the business's
  // day differ while the test runs.
  ManualClock evening(std::chrono::sys_days(std::chrono::year{2025} / 4 / 10) + std::chrono::hours(20));
  ScopedClock scoped(evening);

  // Saved out of calendar order on purpose: the list checked further down must be ordered by
  // quarter, not by time of saving.
  const std::string q1 = new_filing("Q1 2025", 80, 16);
  new_filing("Q4 2024", 10, 0);
  const std::string q2 = new_filing("Q2 2025", 10, 0);
  // Payment is refused until the report is marked as filed, and the sentence names the quarter
  // concerned.
  EXPECT_EQ(error_of("pay_tax_filing", {{"id", q1}, {"from", "cash"}}),
            "Mark Q1 2025 as filed before recording its payment.");
  EXPECT_EQ(ok_json("set_tax_filing_filed", {{"id", q1}, {"filed", true}})["status"], "filed");

  const auto paid = call("pay_tax_filing", {{"id", q1}, {"from", "cash"}});
  ASSERT_TRUE(paid.has_value()) << paid.error();
  // The report's stored keys in byte order, then its paid flag.
  const Json answer = Json::parse(*paid);
  // adjustment_notes comes before adjustments because the underscore sorts before the letter s in
  // byte order.
  EXPECT_EQ(paid->substr(0, 14), R"({"adjustment_n)");
  // The paid flag is added after the sorted keys, so it closes the text although other keys sort
  // after it.
  EXPECT_EQ(paid->substr(paid->size() - 12), R"("paid":true})");
  // Paying does not change the status; being paid is a flag of its own.
  EXPECT_EQ(answer["status"], "filed");

  // The lambda holds the database guard only while the jobs are read, so the commands below find
  // the store free.
  const auto jobs = [&] {
    auto g = lock_db(*app_->store);
    return jobs_by_status(*g, "pending");
  }();
  ASSERT_TRUE(jobs.has_value());
  // Just one job: the payment refused earlier queued nothing.
  ASSERT_EQ(jobs->size(), 1u);
  const Json& payload = jobs->front().payload;
  // The local day at the moment of paying, not the UTC day, which is still 10 April.
  EXPECT_EQ(payload["date"], "2025-04-11");
  EXPECT_EQ(payload["description"], "VAT paid for Q1 2025");
  // The space inside the quarter's label becomes a hyphen in the reference.
  EXPECT_EQ(payload["reference"], "VAT-Q1-2025");
  EXPECT_EQ(payload["lines"][0]["description"], "VAT settled \u2014 Q1 2025");
  EXPECT_EQ(payload["lines"][1]["account_code"], "1010");

  const Json list = ok_json("tax_filings");
  ASSERT_EQ(list.size(), 3u);
  // Newest quarter first. Ordered by time of saving, the last two would change places, as Q4 2024
  // was saved after Q1 2025.
  EXPECT_EQ(list[0]["quarter_label"], "Q2 2025");
  EXPECT_EQ(list[1]["quarter_label"], "Q1 2025");
  EXPECT_EQ(list[2]["quarter_label"], "Q4 2024");
  EXPECT_EQ(list[1]["paid"], true);
  EXPECT_EQ(list[0]["paid"], false);

  // Deleting answers null, and the list is then one shorter.
  EXPECT_TRUE(ok_json("delete_tax_filing", {{"id", q2}}).is_null());
  EXPECT_EQ(ok_json("tax_filings").size(), 2u);
}

// Sales S1 and S2 and one expense paid half, in the first quarter of 2025 (Maldives time):
//   S1 2025-01-20  one line: gross 108, tax 8 at 8%
//   S2 2025-02-15  gross 216, tax 16 at 8%; gross 50 at 0%
//   expense: total 1080 = 1000 + 80 tax, paid 540 on 2025-03-01 -> net 500, tax 40
// Supplies: 8% taxable 300, tax 24, in 2 sales; zero-rated 50 in 1. Sales total 374.
class GstReport : public TaxCommands {
 protected:
  void SetUp() override {
    TaxCommands::SetUp();
    // 05:00 UTC is 10:00 in the Maldives, so each sale falls on the same day in both zones.
    sale("s1", "2025-01-20T05:00:00Z", {line("Tea", 108, 8, 8)});
    sale("s2", "2025-02-15T05:00:00Z", {line("Cups", 216, 16, 8), line("Rice", 50, 0, 0)});
    // The expense alone claims nothing. Its tax is claimed through its payments, each in
    // proportion to what was paid of the total.
    put_row("cloud_expenses", {{"id", "x1"}, {"business_id", "b1"}, {"expense_number", "EXP-1"}, {"total", 1080},
                               {"subtotal", 1000}, {"tax_amount", 80}, {"supplier_id", "sup1"}});
    put_row("cloud_suppliers", {{"id", "sup1"}, {"business_id", "b1"}, {"name", "Atoll Supplies"}, {"tax_id", "TIN-9"}});
    // 540 of 1080 is half, so it claims half of the 80 tax and half of the 1000 net.
    put_row("cloud_expense_payments", {{"id", "p1"}, {"business_id", "b1"}, {"expense_id", "x1"}, {"amount", 540},
                                       {"payment_date", "2025-03-01"}});
  }
  // gross includes the tax, so the taxable amount is what is left after taking it off: 108 - 8 =
  // 100.
  static Json line(const std::string& name, double gross, double tax, double rate) {
    return {{"product_id", name}, {"name", name}, {"quantity", 1}, {"total", gross}, {"tax_amount", tax}, {"tax_rate", rate}};
  }
  // Adds up the sale's total and tax from its lines, so the sale and its items cannot disagree; S2
  // comes to 266 and 16. It is paid in full in cash.
  void sale(const std::string& id, const std::string& at, const std::vector<Json>& lines) {
    double total = 0, tax = 0;
    for (const Json& l : lines) total += l["total"].get<double>(), tax += l["tax_amount"].get<double>();
    put_row("cloud_transactions",
            {{"id", id}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_number", id},
             {"created_at", at}, {"total", total}, {"tax_amount", tax},
             {"payments", Json::array({{{"method", "cash"}, {"amount", total}}})}, {"items", lines}});
  }
  // The range takes in both sales and the payment of 1 March. Tests add rows or change the
  // business, then call it again.
  Json quarter() { return ok_json("gst_report", {{"from", "2025-01-01"}, {"to", "2025-03-31"}}); }
};

TEST_F(GstReport, TheQuarterWorkedByHand) {
  const Json r = quarter();
  EXPECT_EQ(r["from"], "2025-01-01");
  EXPECT_EQ(r["to"], "2025-03-31");
  EXPECT_TRUE(r["registeredOn"].is_null());
  ASSERT_EQ(r["supplies"].size(), 2u) << r["supplies"];
  EXPECT_EQ(r["supplies"][0]["label"], "8%");
  // 100 from S1 and 200 from S2, each the line's gross less its tax.
  EXPECT_EQ(r["supplies"][0]["taxable"], 300.0);
  EXPECT_EQ(r["supplies"][0]["tax"], 24.0);
  EXPECT_EQ(r["supplies"][0]["count"], 2);
  EXPECT_EQ(r["supplies"][1]["label"], "Zero-rated or exempt");
  EXPECT_EQ(r["supplies"][1]["taxable"], 50.0);
  EXPECT_EQ(r["supplies"][1]["tax"], 0.0);
  // S2 is counted under both rates, since it has a line in each.
  EXPECT_EQ(r["supplies"][1]["count"], 1);
  EXPECT_EQ(r["outputTax"], 24.0);
  EXPECT_EQ(r["inputTax"], Json::parse(R"([{"id":"p1","kind":"expense","paidOn":"2025-03-01","number":"EXP-1",
      "reference":null,"supplier":"Atoll Supplies","supplierTin":"TIN-9","net":500.0,"tax":40.0,"paid":540.0}])"));
  EXPECT_EQ(r["inputTaxTotal"], 40.0);
  // Sales are totalled with their tax: 108 + 216 + 50, which equals 350 taxable plus 24 tax.
  EXPECT_EQ(r["salesTotal"], 374.0);
  EXPECT_EQ(r["serviceCharge"], 0.0);
}

TEST_F(GstReport, CountsFromTheRegistrationDayWhenItFallsInThePeriod) {
  // registered_on is null where the registration day must leave the report alone.
  struct Case {
    const char* registered;
    Json registered_on;
    double sales_total;
    std::size_t payments;
  };
  // A start on 10 February drops S1 and leaves 374 - 108 = 266, while the payment of 1 March
  // stays. With a time and offset the written day counts, though that moment is still 9 February
  // in UTC. A day after the period empties the report but is still shown.
  const Case cases[] = {
      {"2025-02-10", "2025-02-10", 266, 1},
      {"2025-02-10T00:00:00+05:00", "2025-02-10", 266, 1},
      {"2025-01-01", nullptr, 374, 1},  // the period's own first day moves nothing
      {"2025-1-1", nullptr, 374, 1},    // too short to be a day
      {"2025-05-01", "2025-05-01", 0, 0},
  };
  for (const Case& c : cases) {
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"},
                           {"gst_registered_on", c.registered}});
    const Json r = quarter();
    // The from date stays the one asked for; the later start shows only in registeredOn and in the
    // figures.
    EXPECT_EQ(r["from"], "2025-01-01") << c.registered;
    EXPECT_EQ(r["registeredOn"], c.registered_on) << c.registered;
    EXPECT_EQ(r["salesTotal"], c.sales_total) << c.registered;
    EXPECT_EQ(r["inputTax"].size(), c.payments) << c.registered;
  }
  put_row("businesses", {{"id", "b1"}, {"gst_registered_on", "2025-02-10"}});
  const Json r = quarter();
  ASSERT_EQ(r["supplies"].size(), 2u);
  // Only S2 is left: 216 - 16 = 200, in one sale.
  EXPECT_EQ(r["supplies"][0]["taxable"], 200.0);
  EXPECT_EQ(r["supplies"][0]["tax"], 16.0);
  EXPECT_EQ(r["supplies"][0]["count"], 1);
}

TEST_F(GstReport, PaymentsCountByTheirDayAndTheReportWorksOffline) {
  put_row("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"bill_number", "B-7"}, {"total", 110},
                                   {"subtotal", 100}, {"tax_amount", 10}});
  // The last day counts to its end: the day part decides, so the time of 23:59 does not push this
  // payment out.
  put_row("cloud_supplier_bill_payments", {{"id", "bp1"}, {"business_id", "b1"}, {"bill_id", "bill1"},
                                           {"amount", 110}, {"payment_date", "2025-03-31T23:59:00"}});
  // One day past the period, so it must be missing from the list below.
  put_row("cloud_supplier_bill_payments", {{"id", "bp2"}, {"business_id", "b1"}, {"bill_id", "bill1"},
                                           {"amount", 110}, {"payment_date", "2025-04-01"}});
  // A payment whose bill is gone still counts what it paid.
  put_row("cloud_supplier_bill_payments", {{"id", "bp3"}, {"business_id", "b1"}, {"bill_id", "gone"},
                                           {"amount", 5}, {"payment_date", "2025-02-01"}});
  const Json r = quarter();
  std::vector<std::string> ids;
  for (const Json& p : r["inputTax"]) ids.push_back(p["id"].get<std::string>());
  // Expense and bill payments form one list ordered by the day paid: 1 February, 1 March, 31
  // March.
  EXPECT_EQ(ids, (std::vector<std::string>{"bp3", "p1", "bp1"}));
  // The bill is paid in full, so all of its 10 tax is claimed.
  EXPECT_EQ(r["inputTax"][2]["tax"], 10.0);
  EXPECT_EQ(r["inputTax"][2]["paidOn"], "2025-03-31");
  EXPECT_EQ(r["inputTax"][0]["paid"], 5.0);
  // 40 from the expense and 10 from the bill; the payment whose bill is gone adds no tax.
  EXPECT_EQ(r["inputTaxTotal"], 50.0);
  // Nothing was asked of the cloud's tables, so the report needs only the local store.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

// A payment naming another business's expense or bill claims none of that document's tax, and
// shows none of its number: it stands as a payment whose document is not here, whether the claims
// are kept or worked out from the payments.
TEST_F(GstReport, APaymentNamingAnotherBusinesssDocumentClaimsNoneOfItsTax) {
  put_row("cloud_expenses", {{"id", "x9"}, {"business_id", "b2"}, {"expense_number", "THEIRS-1"}, {"total", 1080},
                             {"subtotal", 1000}, {"tax_amount", 80}, {"reference_number", "R-9"}});
  put_row("cloud_supplier_bills", {{"id", "bill9"}, {"business_id", "b2"}, {"bill_number", "THEIRS-2"}, {"total", 110},
                                   {"subtotal", 100}, {"tax_amount", 10}});
  put_row("cloud_expense_payments", {{"id", "p9"}, {"business_id", "b1"}, {"expense_id", "x9"}, {"amount", 540},
                                     {"payment_date", "2025-03-02"}});
  put_row("cloud_supplier_bill_payments", {{"id", "bp9"}, {"business_id", "b1"}, {"bill_id", "bill9"},
                                           {"amount", 110}, {"payment_date", "2025-03-03"}});
  // The documents' numbers, tax and reference must not appear, but the amounts paid do, since the
  // payments themselves belong to b1.
  const Json unclaimed = Json::parse(R"([
      {"id":"p9","kind":"expense","paidOn":"2025-03-02","number":null,"reference":null,"supplier":null,
       "supplierTin":null,"net":0.0,"tax":0.0,"paid":540.0},
      {"id":"bp9","kind":"bill","paidOn":"2025-03-03","number":null,"reference":null,"supplier":null,
       "supplierTin":null,"net":0.0,"tax":0.0,"paid":110.0}])");
  std::string version;
  for (const bool kept : {true, false}) {
    if (!kept) {
      auto g = lock_db(*app_->store);
      // Remembered so that it can be put back later. With a different version in place the report
      // stops using the kept claims and works them out from the payments.
      version = meta_get(*g, "tax_input_rows_version")->value_or("");
      ASSERT_TRUE(meta_set(*g, "tax_input_rows_version", "another").has_value());
    }
    const Json r = quarter();
    // The business's own payment of 1 March comes first, so the two foreign ones are at 1 and 2.
    ASSERT_EQ(r["inputTax"].size(), 3u) << r["inputTax"];
    EXPECT_EQ(r["inputTax"][1], unclaimed[0]) << "kept " << kept;
    EXPECT_EQ(r["inputTax"][2], unclaimed[1]) << "kept " << kept;
    EXPECT_EQ(r["inputTaxTotal"], 40.0) << "kept " << kept;  // the own expense's half only
  }
  // The document moved into this business claims from then on.
  put_row("cloud_expenses", {{"id", "x9"}, {"business_id", "b1"}, {"expense_number", "EXP-9"}, {"total", 1080},
                             {"subtotal", 1000}, {"tax_amount", 80}});
  {
    auto g = lock_db(*app_->store);
    // With the old version back the report reads the kept claims again, so the check below shows
    // that they followed the document's move.
    ASSERT_TRUE(meta_set(*g, "tax_input_rows_version", version).has_value());
  }
  // The own expense gives 40, and x9, now in b1, gives half of its 80 tax for the 540 paid of
  // 1080.
  EXPECT_EQ(quarter()["inputTaxTotal"], 80.0);
}

TEST_F(GstReport, MoneyIsRoundedToCentsAndAFilingMadeFromItCarriesTheSameFigures) {
  // A third of 4/3 of tax on one more sale, and a third of the expense paid besides: figures a
  // division leaves with endless decimals.
  sale("s3", "2025-03-10T05:00:00Z", {line("Pens", 44.444444444444445, 4.444444444444445, 11.11)});
  put_row("cloud_expense_payments", {{"id", "p2"}, {"business_id", "b1"}, {"expense_id", "x1"}, {"amount", 360},
                                     {"payment_date", "2025-03-02"}});
  // Expected by hand: the new sale is 44.44 with 4.44 tax, so 40.00 taxable. The second payment is
  // 360 of 1080, a third, giving 333.33 net and 26.67 tax.
  const Json r = quarter();
  ASSERT_EQ(r["supplies"].size(), 3u) << r["supplies"];
  // The highest rate comes first, so the new sale's row stands ahead of the 8% one.
  EXPECT_EQ(r["supplies"][0]["label"], "11.11%");
  EXPECT_EQ(r["supplies"][0]["taxable"], 40.0);
  EXPECT_EQ(r["supplies"][0]["tax"], 4.44);
  // 24 from the first two sales and 4.44 from the third.
  EXPECT_EQ(r["outputTax"], 28.44);
  ASSERT_EQ(r["inputTax"].size(), 2u);
  EXPECT_EQ(r["inputTax"][1]["net"], 333.33);
  EXPECT_EQ(r["inputTax"][1]["tax"], 26.67);
  // 40 and 26.67, the claims of the two payments.
  EXPECT_EQ(r["inputTaxTotal"], 66.67);
  EXPECT_EQ(r["salesTotal"], 418.44);

  // The filing saved from the report's figures owes what the report shows.
  const Json saved = ok_json("save_tax_filing", {{"input",
                                                  {{"businessId", "b1"},
                                                   {"quarterLabel", "Q1 2025"},
                                                   {"grossSales", r["salesTotal"]},
                                                   {"taxCollected", r["outputTax"]},
                                                   {"inputTax", r["inputTaxTotal"]}}}});
  EXPECT_EQ(saved["tax_collected"], r["outputTax"]);
  EXPECT_EQ(saved["input_tax"], r["inputTaxTotal"]);
  // 28.44 - 66.67. A negative net is kept and not cut to zero. It is compared exactly, so the
  // difference has to come out in whole cents too.
  EXPECT_EQ(saved["net_tax_due"], -38.23);
}

TEST_F(TaxCommands, AFilingsNetIsWhatItsStoredFiguresAddUpTo) {
  // Sent unrounded, each figure is stored in cents; the net must agree with them, not with the
  // figures as sent (10.006 - 5.004 would round to 5.00 beside 10.01 and 5.00).
  const Json saved = ok_json("save_tax_filing", {{"input",
                                                  {{"businessId", "b1"},
                                                   {"quarterLabel", "Q1 2025"},
                                                   {"grossSales", 100},
                                                   {"taxCollected", 10.006},
                                                   {"inputTax", 5.004}}}});
  EXPECT_EQ(saved["tax_collected"], 10.01);
  EXPECT_EQ(saved["input_tax"], 5.0);
  // 10.01 - 5.00, taken from the two stored figures above.
  EXPECT_EQ(saved["net_tax_due"], 5.01);
}

// Online, with a prepared answer from the tax_quarter_summary procedure. books_ is filled while
// the object is built, before SetUp runs, so answer() can already use it there.
class GstReturn : public TaxCommands {
 protected:
  void SetUp() override {
    TaxCommands::SetUp();
    go_online();
    // The value old is a marker: it shows whether the command left the procedure's registration
    // day alone or put its own in.
    answer({{"output_tax", 24}, {"registered_on", "old"}});
  }
  // Writes the whole business row anew, so a zone or registration day from an earlier case does
  // not linger. The base row has no zone.
  void business(Json extra) {
    Json doc = {{"id", "b1"}, {"name", "Reef Mart"}};
    doc.update(extra);
    put_row("businesses", doc);
  }
  // The answer is shared with the fake cloud's side, so it is changed under the mutex.
  void answer(Json value) {
    std::lock_guard lock(books_->mutex);
    books_->tax_summary_answer = std::move(value);
  }
  Json quarter(const std::string& from = "2025-01-01", const std::string& to = "2025-03-31") {
    return ok_json("gst_return", {{"from", from}, {"to", to}});
  }
  // The calls come in the order they were made, so the latest is at the back.
  std::vector<Json> received() { return books_->received_by("tax_quarter_summary"); }
  std::shared_ptr<BooksCalls> books_ = serve_books(cloud_);
};

TEST_F(GstReturn, BoundsInTheBusinessZoneFromTheRegistrationDay) {
  struct Case {
    Json extra;
    std::string p_start, p_end;
    Json registered_on;  // null: not added, the procedure's own value stays
  };
  // Midnight in the Maldives is 19:00 UTC the day before. That zone is also used when none is
  // given or the name is unknown. The end is the midnight that closes the last day. A registration
  // day inside the period moves the start; one after it sets the start equal to the end, an empty
  // period.
  const Case cases[] = {
      {Json::object(), "2024-12-31T19:00:00+00:00", "2025-03-31T19:00:00+00:00", nullptr},
      {{{"timezone", "Mars/Olympus"}}, "2024-12-31T19:00:00+00:00", "2025-03-31T19:00:00+00:00", nullptr},
      {{{"timezone", "UTC"}}, "2025-01-01T00:00:00+00:00", "2025-04-01T00:00:00+00:00", nullptr},
      {{{"gst_registered_on", "2025-02-10"}}, "2025-02-09T19:00:00+00:00", "2025-03-31T19:00:00+00:00",
       "2025-02-10"},
      {{{"gst_registered_on", "2025-01-01"}}, "2024-12-31T19:00:00+00:00", "2025-03-31T19:00:00+00:00", nullptr},
      {{{"gst_registered_on", "2025-05-01"}}, "2025-03-31T19:00:00+00:00", "2025-03-31T19:00:00+00:00",
       "2025-05-01"},
  };
  for (const Case& c : cases) {
    business(c.extra);
    const Json answer = quarter();
    const auto sent = received();
    // Asserted because back() must not be called on an empty list.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (Json{{"p_business_id", "b1"}, {"p_start", c.p_start}, {"p_end", c.p_end}})) << c.extra;
    EXPECT_EQ(answer["output_tax"], 24) << c.extra;
    EXPECT_EQ(answer["registered_on"], c.registered_on.is_null() ? Json("old") : c.registered_on) << c.extra;
  }
  // A time after the last day is read as that day.
  business(Json::object());
  quarter("2025-01-01", "2025-03-31T23:59");
  EXPECT_EQ(received().back()["p_end"], "2025-03-31T19:00:00+00:00");
}

TEST_F(GstReturn, AnArrayAnswerComesBackAsItIs) {
  // With an object as the answer this registration day would be added. A list has no place for it,
  // so it must come back untouched.
  business({{"gst_registered_on", "2025-02-10"}});
  const Json lines = Json::array({{{"line", "output"}, {"amount", 16}}});
  answer(lines);
  EXPECT_EQ(quarter(), lines);
}

TEST_F(GstReturn, BadDaysOfflineAndCloudRefusals) {
  // A registration day may move the start, but the first day asked for still has to be a real one.
  business({{"gst_registered_on", "2025-02-10"}});
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-13-01"}, {"to", "2025-03-31"}}), "2025-13-01 is not a day.");
  business(Json::object());
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-13-01"}, {"to", "2025-03-31"}}), "2025-13-01 is not a day.");
  // Online, the last day is checked as well, and the refusal repeats it as it was typed.
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-01-01"}, {"to", "31/03/2025"}}), "31/03/2025 is not a day.");

  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-01-01"}, {"to", "2025-03-31"}}),
            "This needs an internet connection.");
  // Offline, a bad last day is not reached.
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-01-01"}, {"to", "nope"}}), "This needs an internet connection.");
  // The order of the checks shows here: the first day before the connection, the last day after
  // it.
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-13-01"}, {"to", "2025-03-31"}}), "2025-13-01 is not a day.");
  // None of the refusals so far sent a call to the procedure.
  EXPECT_TRUE(received().empty());

  go_online();
  // The next call fails with a 500, and the message in its body must reach the user's sentence.
  cloud_.fail_next("/rest/v1/rpc/tax_quarter_summary", 500, R"({"code":"XX000","message":"boom"})");
  EXPECT_NE(error_of("gst_return", {{"from", "2025-01-01"}, {"to", "2025-03-31"}}).find("boom"), std::string::npos);
  app_->set_business_id("b9");
  // The member row lets the user through the gate, but b9 has no business row here, so the command
  // stops at the missing business.
  member("b9", user_, "owner");
  EXPECT_EQ(error_of("gst_return", {{"from", "2025-01-01"}, {"to", "2025-03-31"}}),
            "The business is not on this computer.");
}

}  // namespace
}  // namespace pos::test
