// Every printable kind by its name and row id, through the headless shell on a prepared shop: the
// PDFs read back with qpdf and poppler, the names they are offered under, the refusals, and the
// papers of instalment plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/docprint/kind_renderers.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "tests/app/paper_invoice_row.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/print_doubles.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

using print::testing::expect_sound_pdf;
using print::testing::pdf_checkers_installed;
using print::testing::pdf_text;

// A shop with one of everything that prints: documents, a web-shop order from before the owner
// changed, a purchase order, a delivery, a customer and a supplier, a till sale, and two
// instalment plans (one with a code and a rate of 10, one with neither code nor number). Another
// business's rows stand beside them.
class DocumentsByKind : public PrintingTest {
 protected:
  // The base SetUp must come first, because the rows below need its store. Many document numbers
  // contain slashes on purpose, as they are printed with the slash in titles but cannot keep it in
  // file names. The rows of b2 are there to be refused or left off the papers.
  void SetUp() override {
    PrintingTest::SetUp();
    print_through(spooler_);
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                           {"tin_number", "T-NOW"}, {"name_dv", "\u0783\u07a9\u078a\u07aa"}});
    // The history says that until 1 January 2025 the tax number was T-OLD. The web-shop order of
    // June 2024 falls before that day and the invoice of March 2025 after it, so the two papers
    // must show different numbers.
    put_row("cloud_settings", {{"id", "hist"}, {"business_id", "b1"}, {"key", "legal_identity_history"},
                               {"value", Json::array({{{"until", "2025-01-01"}, {"tin_number", "T-OLD"},
                                                       {"recorded_at", "2025-01-01T00:00:00Z"}}})}});
    Json invoice = three_line_invoice("inv1", "INV/0003", "2025-03-05");
    invoice["customer_id"] = "cu1";
    put_row("cloud_invoices", invoice);
    // One JSON value is stored three times with fields changed in between, so each later row
    // inherits what was not changed. The row of b2 is therefore also a quotation with the number
    // QUO-0001, and differs from quo1 in its id and business alone.
    invoice["id"] = "quo1";
    invoice["type"] = "quotation";
    invoice["invoice_number"] = "QUO-0001";
    put_row("cloud_invoices", invoice);
    invoice["id"] = "inv-theirs";
    invoice["business_id"] = "b2";
    put_row("cloud_invoices", invoice);
    put_row("cloud_webshop_orders",
            {{"id", "wo1"}, {"business_id", "b1"}, {"order_number", "WEB/12"}, {"created_at", "2024-06-01T10:00:00Z"},
             {"customer_name", "Mariyam Ali"}, {"payment_status", "paid"}, {"payment_method", "bank_transfer"},
             {"delivery_address", {{"formatted", "Blue House, Hulhumale"}}},
             {"items", Json::array({{{"productName", "T-shirt"}, {"variant", {{"name", "Large / Red"}}},
                                     {"quantity", 2}, {"unitPrice", 150}, {"total", 300}}})},
             {"subtotal", 300}, {"shipping_fee", 25}, {"total", 325}});
    put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
    put_row("cloud_purchase_orders",
            {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO/2024/0012"}, {"status", "draft"},
             {"supplier_id", "s1"}, {"order_date", "2024-05-01"},
             {"items", Json::array({{{"productName", "Bolt"}, {"orderedQuantity", 4}, {"costPerUnit", 12.5}}})},
             {"subtotal", 50}, {"total", 50}});
    put_row("cloud_delivery_orders",
            {{"id", "do1"}, {"business_id", "b1"}, {"order_number", "DO/2025/0007"},
             {"created_at", "2025-03-04T20:30:00+00:00"},
             {"items", Json::array({{{"productName", "Tuna can"}, {"quantity", 3}}})}});
    put_row("cloud_customers", {{"id", "cu1"}, {"business_id", "b1"}, {"name", "Island Hardware"}, {"mobile", "7771234"}});
    put_row("cloud_customers", {{"id", "cu-theirs"}, {"business_id", "b2"}, {"name", "Their Customer"}});
    put_row("cloud_transactions",
            {{"id", "tx1"}, {"business_id", "b1"}, {"transaction_number", "P/T1/0007"},
             {"created_at", "2025-03-05T09:07:09Z"}, {"customer_id", "cu1"},
             {"items", Json::array({{{"name", "Tuna"}, {"quantity", 2}, {"price", 25}}})},
             {"payments", Json::array({{{"method", "cash"}, {"amount", 50}}})}, {"subtotal", 50}, {"total", 50}});
    plan("hp1", "HP/2025/12", "cu1");
    plan("hp2", std::nullopt, "cu1");
    plan("hp-theirs", "X", "cu1", "b2");
  }

  // Stores a plan, its two items and three instalments whose figures agree: 2 x 400 + 200 = 1000
  // of goods, 10% flat = 100, together 1100. Less the advance of 200 that leaves 900, or three
  // times 300. Change one of these and the totals expected by the tests below change too. The
  // defaults for code and business let a test add odd plans.
  void plan(const std::string& id, const std::optional<std::string>& code, const std::string& customer,
            const std::string& business = "b1") {
    Json row = {{"id", id},
                {"business_id", business},
                {"customer_id", customer},
                {"currency", "MVR"},
                {"interest_rate", 10},
                {"interest_method", "flat"},
                {"total_amount", 1000},
                {"total_interest_amount", 100},
                {"grand_total", 1100},
                {"advance_payment_amount", 200},
                {"advance_payment_status", "paid"},
                {"advance_paid_amount", 200},
                {"duration_months", 3},
                {"payment_due_day", 5},
                {"late_payment_fine_percentage", 2},
                {"created_at", "2025-01-10T08:00:00Z"},
                {"status", "active"}};
    // Without a code the key is left out of the row entirely, which is how the papers of hp2 come
    // to fall back to names such as "Plan Schedule.pdf".
    if (code) row["plan_code"] = *code;
    put_row("cloud_installment_plans", row);
    put_row("cloud_installment_plan_items", {{"id", id + "-i1"}, {"plan_id", id}, {"business_id", business},
                                             {"product_name", "Washing machine"}, {"quantity", 2},
                                             {"unit_price", 400}, {"total_price", 800}});
    put_row("cloud_installment_plan_items", {{"id", id + "-i2"}, {"plan_id", id}, {"business_id", business},
                                             {"product_name", "Stand"}, {"quantity", 1},
                                             {"unit_price", 200}, {"total_price", 200}});
    // The first instalment is paid, the second carries a fine of 6, which is 2% of 300, and the
    // third is open. That leaves 306 + 300 = 606 owing. The due month is n + 1 behind a fixed
    // zero, giving February to April, so this text form holds up to n = 8.
    for (int n = 1; n <= 3; ++n) {
      put_row("cloud_installment_schedules",
              {{"id", id + "-s" + std::to_string(n)}, {"plan_id", id}, {"business_id", business},
               {"installment_number", n}, {"due_date", "2025-0" + std::to_string(n + 1) + "-05"},
               {"total_amount", 300}, {"paid_amount", n == 1 ? 300 : 0}, {"fine_amount", n == 2 ? 6 : 0},
               {"status", n == 1 ? "paid" : "pending"}});
    }
  }

  // The readers are command line tools that need a file, so the bytes go into the test's own
  // folder. Using the same name twice replaces the earlier file.
  std::string write_pdf(const std::string& bytes, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    print::testing::write_bytes(path, bytes);
    return path;
  }
  // Some file names carry the day of printing, which is the shop's day and not the machine's, so
  // the expected name has to be built in the same zone.
  static std::string today() { return today_in_zone("Indian/Maldives"); }
  // The text of the kind's PDF of row `id`; empty, and a failure, when it cannot be made.
  std::string kind_text(const std::string& kind, const std::string& id) {
    // This uses EXPECT because a fatal assertion cannot be used in a method that returns a value.
    // After a failure the caller goes on with empty text; its checks that something is absent
    // would then pass, but the failure recorded here still fails the test.
    auto pdf = pdf_for_kind(*app_, kind, id);
    EXPECT_TRUE(pdf.has_value()) << kind << ": " << (pdf ? "" : pdf.error());
    return pdf ? pdf_text(write_pdf(pdf->bytes, kind + "-" + id + ".pdf")) : std::string();
  }

  std::shared_ptr<print::testing::RecordingSpooler> spooler_ = std::make_shared<print::testing::RecordingSpooler>();
};

// Each kind is made twice: once through the shell command, whose base64 answer is decoded and read
// back for title and content, and once through pdf_for_kind, which also gives the file name the
// command's answer does not carry. Without the PDF tools the test is skipped, not failed.
TEST_F(DocumentsByKind, EveryKindThroughItsBase64AnswerWithItsTitleAndName) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  struct Case {
    std::string kind, id, title, file_name, shows;
  };
  // Slashes in a number become hyphens in the file name but stay in the title. An empty title or
  // file name in a row means it is not checked against a fixed text. A plan with a code puts it at
  // the front of its file names, and one without starts with "Plan".
  const std::vector<Case> cases = {
      {"invoice", "inv1", "Invoice INV/0003", "INV-0003.pdf", "Island Hardware"},
      {"quotation", "quo1", "Quotation QUO-0001", "QUO-0001.pdf", "Island Hardware"},
      // The row decides: "quotation" with an invoice's id draws the invoice.
      {"quotation", "inv1", "Invoice INV/0003", "INV-0003.pdf", "Island Hardware"},
      {"invoice_thaana", "inv1", "Invoice INV/0003", "INV-0003 (Dhivehi).pdf", "INV/0003"},
      {"order_invoice", "wo1", "Invoice WEB/12", "Invoice WEB-12.pdf", "Large / Red"},
      {"purchase_order", "po1", "PURCHASE ORDER PO/2024/0012", "PO-2024-0012.pdf", "Atoll Traders"},
      {"delivery_note", "do1", "DELIVERY NOTE DO/2025/0007", "DO-2025-0007.pdf", "Tuna can"},
      {"customer_statement", "cu1", "Statement of account Island Hardware", "", "INV/0003"},
      {"supplier_statement", "s1", "Statement of account Atoll Traders", "", "Atoll Traders"},
      {"sale_invoice", "tx1", "Invoice P/T1/0007", "P-T1-0007.pdf", "Island Hardware"},
      {"sale_receipt", "tx1", "", "P-T1-0007 receipt.pdf", "Tuna"},
      {"plan_quote", "hp1", "Quotation HP/2025/12", "HP-2025-12 Plan Quote.pdf", "Markup"},
      {"plan_quote_margin", "hp1", "Quotation HP/2025/12", "HP-2025-12 Island Hardware.pdf", "Washing machine"},
      {"installment_plan", "hp1", "Statement of account Island Hardware", "HP-2025-12 " + today() + ".pdf",
       "Instalment 2"},
      {"plan_schedule", "hp2", "", "Plan Schedule.pdf", "REPAYMENT SCHEDULE"},
      {"installment_plan", "hp2", "Statement of account Island Hardware", "Plan " + today() + ".pdf", "Advance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.id);
    const Json value = shell_value("pdf_base64", {{"kind", c.kind}, {"id", c.id}});
    ASSERT_TRUE(value.is_string()) << value.dump();
    // An answer that is not valid base64 becomes an empty file, which then fails the check as a
    // PDF instead of stopping the test with an exception.
    const std::string path = write_pdf(print::decode_base64(value.get<std::string>()).value_or(""), c.kind + ".pdf");
    // For a kind without a fixed title the document's own Title field is read first and handed
    // back as the expected one. The title check is then met by itself, while the rest of the
    // soundness check still applies.
    const std::string info = expect_sound_pdf(path, c.title.empty() ? print::testing::pdf_info_field(
                                                                           print::testing::run_tool({"pdfinfo", path}).out, "Title")
                                                                     : c.title);
    EXPECT_NE(pdf_text(path).find(c.shows), std::string::npos) << pdf_text(path);
    auto named = pdf_for_kind(*app_, c.kind, c.id);
    ASSERT_TRUE(named.has_value()) << named.error();
    if (!c.file_name.empty()) EXPECT_EQ(named->file_name, c.file_name);
  }
}

TEST_F(DocumentsByKind, PapersShowWhatTheirKindPromises) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The web-shop order of June 2024 shows the identity of its day.
  const std::string order = kind_text("order_invoice", "wo1");
  EXPECT_NE(order.find("T-OLD"), std::string::npos) << order;
  EXPECT_EQ(order.find("T-NOW"), std::string::npos);
  EXPECT_NE(order.find("T-shirt \u2014 Large / Red"), std::string::npos) << order;
  EXPECT_NE(kind_text("invoice", "inv1").find("T-NOW"), std::string::npos);

  // Rate 10: the plain quotation lists the prices and the markup on its own line; the margin one
  // has every price times 1.10 and no such line.
  const std::string quote = kind_text("plan_quote", "hp1");
  // Under it, the quotation terms filled with the plan's figures.
  for (const char* piece : {"400.00", "800.00", "200.00", "Markup", "100.00", "Monthly installments are due on the",
                            "5th of each month.", "A late payment charge of 2%"}) {
    EXPECT_NE(quote.find(piece), std::string::npos) << piece << "\n" << quote;
  }
  const std::string margin = kind_text("plan_quote_margin", "hp1");
  for (const char* piece : {"440.00", "880.00", "220.00"}) {
    EXPECT_NE(margin.find(piece), std::string::npos) << piece << "\n" << margin;
  }
  EXPECT_EQ(margin.find("Markup"), std::string::npos) << margin;
  EXPECT_EQ(margin.find("400.00"), std::string::npos) << margin;

  // A customer of another business kept on this computer is not the plan's borrower on paper.
  plan("hp3", "HP3", "cu-theirs");
  auto foreign = pdf_for_kind(*app_, "plan_quote_margin", "hp3");
  ASSERT_TRUE(foreign.has_value()) << foreign.error();
  EXPECT_EQ(foreign->file_name, "HP3 .pdf");
  EXPECT_EQ(kind_text("installment_plan", "hp3").find("Their Customer"), std::string::npos);

  // The plan statement is a statement of account under the business's logo.
  std::filesystem::create_directories(dir_.path() / "logos");
  // The logo is a tiny binary PPM image: a header for 40 by 20 pixels and 40 x 20 x 3 bytes of one
  // grey. The plus binds before the stream operator, so the whole image is one string, and the
  // unnamed stream closes at the end of the statement, before the PDF is made.
  std::ofstream(dir_.path() / "logos" / "b1", std::ios::binary)
      << "P6\n40 20\n255\n" + std::string(40 * 20 * 3, '\x50');
  auto with_logo = pdf_for_kind(*app_, "installment_plan", "hp1");
  ASSERT_TRUE(with_logo.has_value()) << with_logo.error();
  const std::string statement_path = write_pdf(with_logo->bytes, "plan-statement.pdf");
  expect_sound_pdf(statement_path, "Statement of account Island Hardware");
  const std::string images = print::testing::run_tool({"pdfimages", "-list", statement_path}).out;
  // The listing of pdfimages has two heading lines and then one for each image, so three line ends
  // mean exactly one image: the logo, placed once.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
  const std::string statement = pdf_text(statement_path);
  // 606.00 is what remains after the paid first instalment and the paid advance: 300 and its fine
  // of 6, then another 300.
  for (const char* piece : {"STATEMENT OF ACCOUNT", "Advance", "Instalment 3", "606.00"}) {
    EXPECT_NE(statement.find(piece), std::string::npos) << piece << "\n" << statement;
  }
  const std::string schedule = kind_text("plan_schedule", "hp1");
  EXPECT_NE(schedule.find("5th"), std::string::npos) << schedule;
  EXPECT_NE(schedule.find("306.00"), std::string::npos) << "the second instalment with its fine\n" << schedule;
}

// The plan and order papers add up: an advance paid in part owes only its rest, a plan at a yearly
// rate over two years quotes the same total in both forms, a coupon has its row, and the schedule
// keeps each due date whole.
TEST_F(DocumentsByKind, PlanAndOrderPapersAddUp) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // 50 of the 200 advance paid; instalments of 300 (paid), 306 with its fine and 300 left.
  plan("hp4", "HP4", "cu1");
  // The lambda keeps the store locked just for the read, so the guard is gone before put_row
  // writes. The first value() is for the read having worked and the second for the row being
  // there; each throws if that is not so, which ends the test. The changed row is then stored
  // again under the same id in place of the old one.
  Json partial = [&] {
    auto guard = lock_db(*app_->store);
    return get_row(*guard, "cloud_installment_plans", "hp4").value().value();
  }();
  partial["advance_paid_amount"] = 50;
  partial["advance_payment_status"] = "partial";
  put_row("cloud_installment_plans", partial);
  const std::string statement = kind_text("installment_plan", "hp4");
  // Of the advance 150 is left, so 150 + 306 + 300 = 756 is owing. 806 would be the sum if the
  // part payment were ignored and the whole 200 still counted.
  EXPECT_NE(statement.find("MVR 756.00"), std::string::npos) << statement;
  EXPECT_EQ(statement.find("806.00"), std::string::npos) << statement;

  // 1,200 of goods at 12 % a year for 24 months (288 of interest) and a 150 installation.
  put_row("cloud_installment_plans",
          {{"id", "hp5"}, {"business_id", "b1"}, {"customer_id", "cu1"}, {"currency", "MVR"}, {"plan_code", "HP5"},
           {"interest_rate", 12}, {"interest_method", "conventional_apr"}, {"total_amount", 1200},
           {"total_interest_amount", 288}, {"grand_total", 1488}, {"advance_payment_amount", 0},
           {"duration_months", 24}, {"payment_due_day", 5}, {"installation_option", "chargeable"},
           {"installation_fee", 150}, {"created_at", "2026-01-10T08:00:00Z"}, {"status", "active"}});
  put_row("cloud_installment_plan_items", {{"id", "hp5-i1"}, {"plan_id", "hp5"}, {"business_id", "b1"},
                                           {"product_name", "Solar panels"}, {"quantity", 4}, {"unit_price", 300},
                                           {"total_price", 1200}});
  for (const char* kind : {"plan_quote", "plan_quote_margin"}) {
    const std::string quote = kind_text(kind, "hp5");
    EXPECT_NE(quote.find("MVR 1,638.00"), std::string::npos) << kind << "\n" << quote;
    EXPECT_EQ(quote.find("1,494.00"), std::string::npos) << kind << "\n" << quote;
  }
  // The margin form puts the interest into the goods, so their sum is 1488 and the installation
  // fee stays apart from it.
  EXPECT_NE(kind_text("plan_quote_margin", "hp5").find("1,488.00"), std::string::npos) << "the items with their interest";

  // The order adds up as 100 - 10 + 25 = 115. The coupon needs a row of its own with a minus sign,
  // or the printed lines would not lead to the printed total.
  put_row("cloud_webshop_orders",
          {{"id", "wo3"}, {"business_id", "b1"}, {"order_number", "WEB/14"}, {"created_at", "2026-03-01T10:00:00Z"},
           {"customer_name", "Mariyam Ali"}, {"payment_status", "pending"},
           {"items", Json::array({{{"productName", "Cap"}, {"quantity", 2}, {"unitPrice", 50}, {"total", 100}}})},
           {"subtotal", 100}, {"coupon_code", "SAVE10"}, {"coupon_discount", 10}, {"delivery_fee", 25}, {"total", 115}});
  const std::string order = kind_text("order_invoice", "wo3");
  for (const char* piece : {"Coupon SAVE10", "-MVR 10.00", "MVR 25.00", "MVR 115.00"})
    EXPECT_NE(order.find(piece), std::string::npos) << piece << "\n" << order;
  // The paid order of the fixture names its method as the till's receipts do.
  const std::string paid_order = kind_text("order_invoice", "wo1");
  EXPECT_NE(paid_order.find("Bank transfer"), std::string::npos) << paid_order;
  EXPECT_EQ(paid_order.find("bank_transfer"), std::string::npos) << paid_order;

  // September is the longest month name, which makes its date the one most likely to break over
  // two lines in a narrow column. The search is for the whole date on one line, so a wrapped date
  // fails it.
  put_row("cloud_installment_schedules", {{"id", "hp5-s1"}, {"plan_id", "hp5"}, {"business_id", "b1"},
                                          {"installment_number", 1}, {"due_date", "2026-09-30"}, {"total_amount", 62},
                                          {"paid_amount", 0}, {"fine_amount", 0}, {"status", "pending"}});
  put_row("cloud_installment_schedules", {{"id", "hp5-s2"}, {"plan_id", "hp5"}, {"business_id", "b1"},
                                          {"installment_number", 2}, {"due_date", "2026-11-05"}, {"total_amount", 62},
                                          {"paid_amount", 0}, {"fine_amount", 0}, {"status", "pending"}});
  const std::string schedule = kind_text("plan_schedule", "hp5");
  for (const char* day : {"30 September 2026", "5 November 2026"})
    EXPECT_NE(schedule.find(day), std::string::npos) << day << "\n" << schedule;
}

// Stored times are UTC; the papers print the business's days. An order placed at 20:30 UTC on
// 4 March was placed on 5 March in the Maldives, and so was a plan made at 20:00 UTC.
TEST_F(DocumentsByKind, PapersAreDatedByTheBusinessesDay) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The order and its payment are both stamped on the evening of 4 March in UTC, so each date on
  // the paper has to be moved. The last check also rules out a stored stamp printed in its raw
  // form.
  put_row("cloud_webshop_orders",
          {{"id", "wo2"}, {"business_id", "b1"}, {"order_number", "WEB/13"}, {"created_at", "2025-03-04T20:30:00Z"},
           {"customer_name", "Mariyam Ali"}, {"payment_status", "paid"},
           {"payments", Json::array({{{"payment_method", "card"}, {"amount", 50}, {"paid_at", "2025-03-04T20:31:00Z"}}})},
           {"items", Json::array({{{"productName", "Cap"}, {"quantity", 1}, {"unitPrice", 50}, {"total", 50}}})},
           {"subtotal", 50}, {"total", 50}});
  const std::string order = kind_text("order_invoice", "wo2");
  EXPECT_NE(order.find("5 March 2025"), std::string::npos) << order;
  EXPECT_EQ(order.find("4 March 2025"), std::string::npos) << order;
  EXPECT_EQ(order.find("2025-03-04"), std::string::npos) << order;

  Json late = [&] {
    auto guard = lock_db(*app_->store);
    return get_row(*guard, "cloud_installment_plans", "hp2").value().value();
  }();
  // 20:00 UTC is 01:00 the next morning in the Maldives, so the statement must say 11 January. The
  // fixture's own time of 08:00 UTC falls on the same day in both zones and would not show a
  // difference.
  late["created_at"] = "2025-01-10T20:00:00Z";
  put_row("cloud_installment_plans", late);
  const std::string statement = kind_text("installment_plan", "hp2");
  EXPECT_NE(statement.find("11 January"), std::string::npos) << statement;
  EXPECT_EQ(statement.find("10 January"), std::string::npos) << statement;
}

// The row's own type names the document: a quotation drawn in Dhivehi files its verification code
// as a quotation's.
TEST_F(DocumentsByKind, TheDhivehiQuotationFilesItsCodeAsAQuotation) {
  // The kind asked for is an invoice in Dhivehi but the row is a quotation, and the row decides.
  // Neither the file name nor the queued job needs the PDF tools, so this test runs without them.
  auto pdf = pdf_for_kind(*app_, "invoice_thaana", "quo1");
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(pdf->file_name, "QUO-0001 (Dhivehi).pdf");
  // The pattern relies on the payload being compact JSON with "kind" directly followed by "refId".
  // The second count shows that no job was filed for the same row as an invoice, which would give
  // the paper a code for the wrong kind of document.
  EXPECT_EQ(count(R"(SELECT count(*) FROM jobs WHERE kind = 'issue_code' AND payload LIKE '%"kind":"quotation","refId":"quo1"%')"), 1);
  EXPECT_EQ(count(R"(SELECT count(*) FROM jobs WHERE kind = 'issue_code' AND payload LIKE '%"kind":"invoice","refId":"quo1"%')"), 0);
}

// The kind is matched exactly: a capital, a leading blank or a plural makes it unknown, and the
// message repeats the name as it was given. A row of another business gets the same answer as a
// row that does not exist, so the reply does not reveal that it is kept on this computer.
TEST_F(DocumentsByKind, KindsNotInTheListAndRowsNotHere) {
  struct Case {
    std::string kind, id, error;
  };
  const std::vector<Case> cases = {
      {"Invoice", "inv1", "Nothing prints as Invoice."},
      {" invoice", "inv1", "Nothing prints as  invoice."},
      {"", "inv1", "Nothing prints as ."},
      {"invoices", "inv1", "Nothing prints as invoices."},
      {"invoice", "inv-theirs", "That document is not here."},
      {"quotation", "nope", "That document is not here."},
      {"invoice_thaana", "inv-theirs", "That document is not here."},
      {"order_invoice", "nope", "That order is not here."},
      {"purchase_order", "nope", "That order is not here."},
      {"delivery_note", "nope", "That delivery is not here."},
      {"customer_statement", "cu-theirs", "That customer is not here."},
      {"supplier_statement", "nope", "That supplier is not here."},
      {"sale_invoice", "nope", "That sale is not here."},
      {"sale_receipt", "nope", "That sale is not here."},
      {"plan_quote", "hp-theirs", "That plan is not here."},
      {"plan_quote_margin", "nope", "That plan is not here."},
      {"installment_plan", "nope", "That plan is not here."},
      {"plan_schedule", "hp-theirs", "That plan is not here."},
  };
  for (const auto& c : cases) {
    // The three commands must refuse with the same sentence, and the empty spooler afterwards
    // shows that the refusal came before anything was sent to a printer.
    for (const char* cmd : {"pdf_base64", "print_pdf", "save_pdf"}) {
      EXPECT_EQ(shell_error(cmd, {{"kind", c.kind}, {"id", c.id}}), c.error) << cmd << " " << c.kind << " " << c.id;
    }
  }
  EXPECT_TRUE(spooler_->recorded_files().empty());
}

// The refusals have two sources. Purchase orders are closed to a cashier by the role itself, and
// the three invoice kinds by the permission row that takes "invoices" away. The receipt of a till
// sale belongs to the till and still prints, so the check is made for each area and not for
// printing as a whole.
TEST_F(DocumentsByKind, KindsOfAnAreaNeedItsRight) {
  // A cashier has the till and no purchase orders; this business also takes invoices away.
  member("b1", user_, "cashier");
  permission_row("pr1", "b1", "cashier", "invoices", false);
  for (const char* kind : {"invoice", "quotation", "invoice_thaana", "purchase_order"}) {
    const std::string id = std::string(kind) == "purchase_order" ? "po1" : "inv1";
    const std::string error = shell_error("pdf_base64", {{"kind", kind}, {"id", id}});
    // Just the fixed start of the sentence is compared, because the rest depends on the area the
    // kind belongs to.
    EXPECT_NE(error.find("Your role does not have access to"), std::string::npos) << kind << ": " << error;
  }
  EXPECT_TRUE(shell_value("pdf_base64", {{"kind", "sale_receipt"}, {"id", "tx1"}}).is_string());
}

TEST_F(DocumentsByKind, PrintedThroughTheDocumentPrinterAndSavedUnderItsName) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The sale receipt as a PDF goes to the document printer named, never to the receipt printer.
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "80mm"}; });
  const Json office = {{"kind", "system"}, {"name", "Office"}};
  // A successful print answers null, since it has nothing to return.
  EXPECT_EQ(shell_value("print_pdf", {{"kind", "sale_receipt"}, {"id", "tx1"}, {"target", office}}), Json(nullptr));
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  EXPECT_EQ(spooler_->recorded_files()[0],
            (std::pair<std::string, std::string>{"Office", (dir_.path() / "print" / "P-T1-0007 receipt.pdf").string()}));
  EXPECT_TRUE(nothing_printed());
  // Without a target and without a document printer of the till, nothing prints.
  EXPECT_EQ(shell_error("print_pdf", {{"kind", "sale_receipt"}, {"id", "tx1"}}),
            "No document printer is set up. Choose one in Settings.");

  const auto chosen = dir_.path() / "saved" / "order.pdf";
  // The folder has to be made here, as saving does not create missing folders and would fail with
  // a system error.
  std::filesystem::create_directories(chosen.parent_path());
  script_dialog(Json::array({chosen.string()}));
  EXPECT_EQ(shell_value("save_pdf", {{"kind", "order_invoice"}, {"id", "wo1"}}), chosen.string());
  expect_sound_pdf(chosen.string(), "Invoice WEB/12");
  // A null script stands for the user closing the dialog, and the command then answers null and
  // not an error. When a file is saved, the answer is its path.
  script_dialog(nullptr);
  EXPECT_EQ(shell_value("save_pdf", {{"kind", "plan_schedule"}, {"id", "hp1"}}), Json(nullptr));
}

// The two agreements reach the cloud for their signatures.
class AgreementsByKind : public DocumentsByKind {
 protected:
  // Both flags are needed: the first says the till is offline now, and the second keeps a fresh
  // probe from finding the cloud and going online again.
  void offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // Checks what the agreements have in common before giving their text: the file name unless it is
  // empty, a clean exit from qpdf, and the Creator field. The checks inside also count for callers
  // that ignore the returned text.
  std::string agreement_text(const std::string& kind, const std::string& id, const std::string& file_name) {
    auto pdf = pdf_for_kind(*app_, kind, id);
    EXPECT_TRUE(pdf.has_value()) << kind << ": " << (pdf ? "" : pdf.error());
    if (!pdf) return {};
    if (!file_name.empty()) EXPECT_EQ(pdf->file_name, file_name);
    const std::string path = write_pdf(pdf->bytes, kind + "-" + id + ".pdf");
    EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
    EXPECT_EQ(print::testing::pdf_info_field(print::testing::run_tool({"pdfinfo", path}).out, "Creator"), "RADIDEV");
    return pdf_text(path);
  }
};

// The same plan is printed in three states: offline, online, and online with the signatures
// failing. The times tell them apart, since they appear on paper only with a signature: 05:00 UTC
// prints as 10:00 AM in the business's zone.
TEST_F(AgreementsByKind, ThePlanAgreementOfflineWithoutSignaturesAndOnlineWithThem) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  serve_agreement_signing(cloud_);
  cloud_.put_rows("cloud_agreement_links", {Json{{"id", "pl1"}, {"business_id", "b1"}, {"subject_type", "installment_plan"},
                                                 {"subject_id", "hp1"}, {"token", "tok-pl1"}, {"party_scope", nullptr},
                                                 {"revoked_at", nullptr}, {"created_at", "2025-02-01T00:00:00+00:00"}}});
  // The signatures are stored out of party order, the guarantor's before the buyer's, so the paper
  // has to sort them. Index 0 is the buyer and 1 the first guarantor. The fourth has the right
  // index but a name the plan does not carry, and it is the newest, so taking the latest signature
  // of an index would pick the wrong one.
  cloud_.put_rows("cloud_agreement_signatures",
                  {Json{{"id", "g2"}, {"link_id", "pl1"}, {"party_index", 1}, {"party_name", "Hawwa Saeed"},
                        {"signed_at", "2025-02-02T05:00:00+00:00"}},
                   Json{{"id", "g1"}, {"link_id", "pl1"}, {"party_index", 0}, {"party_name", "Island Hardware"},
                        {"signed_at", "2025-02-01T05:00:00+00:00"}},
                   Json{{"id", "g3"}, {"link_id", "pl1"}, {"party_index", 1.5}, {"party_name", "Half Party"}},
                   // Given for a guarantor the plan no longer names.
                   Json{{"id", "g4"}, {"link_id", "pl1"}, {"party_index", 1}, {"party_name", "Guarantor Hawwa"},
                        {"signed_at", "2025-02-03T05:00:00+00:00"}}});
  put_row("cloud_installment_guarantors", {{"id", "hp1-g1"}, {"plan_id", "hp1"}, {"business_id", "b1"},
                                           {"full_name", "Hawwa Saeed"}, {"sort_order", 1}});

  offline();
  const std::string unsigned_text = agreement_text("plan_agreement", "hp1", "HP-2025-12 Agreement.pdf");
  EXPECT_EQ(unsigned_text.find("1 February 2025, 10:00 AM"), std::string::npos);
  // Offline the cloud is not even asked for links, so printing an agreement does not wait on a
  // request that cannot succeed.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links").empty());

  sync_->online = true;
  sync_->probe_finds_cloud = true;
  const std::string signed_text = agreement_text("plan_agreement", "hp1", "HP-2025-12 Agreement.pdf");
  // In party order: the buyer's signature in the buyer's block, the guarantor's after it; a party
  // index of 1.5 is no party's, and a signature given for another guarantor is drawn over nobody.
  const auto buyer = signed_text.find("1 February 2025, 10:00 AM"), guarantor = signed_text.find("2 February 2025, 10:00 AM");
  ASSERT_NE(buyer, std::string::npos) << signed_text;
  ASSERT_NE(guarantor, std::string::npos) << signed_text;
  EXPECT_LT(buyer, guarantor);
  EXPECT_EQ(signed_text.find("Half Party"), std::string::npos);
  EXPECT_EQ(signed_text.find("Guarantor Hawwa"), std::string::npos);
  EXPECT_EQ(signed_text.find("3 February 2025"), std::string::npos);
  // Of the plan without a code the file name is the point; the text is not needed, and the helper
  // makes the checks.
  agreement_text("plan_agreement", "hp2", "Plan Agreement.pdf");

  // Signatures the cloud cannot give leave the agreement unsigned rather than failing it.
  cloud_.fail_next("/rest/v1/cloud_agreement_signatures", 500, R"({"message":"signatures are unavailable"})");
  const std::string unread_text = agreement_text("plan_agreement", "hp1", "HP-2025-12 Agreement.pdf");
  EXPECT_EQ(unread_text.find("1 February 2025, 10:00 AM"), std::string::npos);
  EXPECT_NE(unread_text.find("Hawwa Saeed"), std::string::npos) << unread_text;

  // An unknown plan is refused before any cloud request.
  const auto asked = cloud_.requests_to("/rest/v1/cloud_agreement_links").size();
  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "plan_agreement"}, {"id", "hp-theirs"}}), "That plan is not here.");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_agreement_links").size(), asked);
}

// A customer row of another business kept on this computer is not the plan's buyer in its
// agreement, as on the plan's other papers.
TEST_F(AgreementsByKind, ThePlanAgreementNamesNoOtherBusinesssCustomer) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  offline();
  plan("hp3", "HP3", "cu-theirs");
  const std::string text = agreement_text("plan_agreement", "hp3", "HP3 Agreement.pdf");
  EXPECT_EQ(text.find("Their Customer"), std::string::npos) << text;
  // The business's own customer is named.
  EXPECT_NE(agreement_text("plan_agreement", "hp1", "HP-2025-12 Agreement.pdf").find("Island Hardware"),
            std::string::npos);
}

// This agreement is drawn from the document as the cloud holds it. The row put there has the id
// inv1; quo1 exists in the local store but not in the cloud, and is therefore answered as not
// synced yet.
TEST_F(AgreementsByKind, TheSupplyAgreementIsTheClouds) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  serve_agreement_signing(cloud_);
  Json document = three_line_invoice("inv1", "INV/0003", "2025-03-05");
  cloud_.put_rows("cloud_invoices", {document});
  const std::string text = agreement_text("supply_agreement", "inv1", "");
  EXPECT_NE(text.find("Island Hardware"), std::string::npos) << text;

  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "supply_agreement"}, {"id", "quo1"}}),
            "That document is not in the cloud yet. Let it sync, then try again.");
  // An id that would add to the query is never sent as one.
  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "supply_agreement"}, {"id", "inv1&business_id=eq.b2"}}),
            "That document is not in the cloud yet. Let it sync, then try again.");
  // If the odd id had been joined into the query as it stands, it would have added a second filter
  // on the business. Looking through the targets of all requests for "b2" shows that no such text
  // was sent.
  for (const auto& request : cloud_.requests_to("/rest/v1/cloud_invoices")) {
    EXPECT_EQ(request.target.find("b2"), std::string::npos) << request.target;
  }

  // Offline it answers before the local store is read: even with no business on this computer.
  offline();
  open_business("b-gone");
  member("b-gone", user_, "owner");  // a member, whose business has not come down yet
  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "supply_agreement"}, {"id", "inv1"}}), "This needs an internet connection.");
  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "plan_schedule"}, {"id", "hp1"}}), "The business is not on this computer.");
}

// The match is exact and case matters, so "Quote" and " plan" are not recognised. What is not
// recognised becomes "invoice", the empty string included; pdf_for_kind, by contrast, refuses a
// kind it does not know.
TEST(NormalizeDocumentKind, QuotesPlansAndEverythingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plan", "installment_plan"}, {"installment_plan", "installment_plan"}, {"quote", "quote"},
      {"quotation", "quote"},       {"Quote", "invoice"},                    {"invoice", "invoice"},
      {"", "invoice"},              {" plan", "invoice"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(normalize_document_kind(given), want) << given;
}

}  // namespace
}  // namespace pos::test
