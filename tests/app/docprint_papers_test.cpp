// Statements of account, purchase orders, delivery notes and A4 label sheets through the headless
// shell and their renderers on a prepared shop, read back with qpdf, poppler and zbarimg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/docprint/delivery_renderers.hpp"
#include "app/docprint/document_business.hpp"
#include "app/docprint/label_content.hpp"
#include "app/papers/delivery_papers.hpp"
#include "app/docprint/purchase_order_renderers.hpp"
#include "app/docprint/statement_renderers.hpp"
#include "app/papers/statement_papers.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/update/minisign.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "core/util/clock.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/print_doubles.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using print::testing::expect_sound_pdf;
using print::testing::pdf_page_size;
using print::testing::pdf_checkers_installed;
using print::testing::pdf_text;

// Shared shop for the paper tests: business b1 in the Maldives zone, one customer with four open
// invoices, one customer of another business, and a spooler that records files. Tests add their
// own suppliers, orders and accounts on top, so a change to the rows in SetUp shifts the balances
// that several tests expect.
class PaperCommands : public PrintingTest {
 protected:
  // The base setup runs first because the rows below and the spooler hookup need the app and the
  // store it prepares.
  void SetUp() override {
    PrintingTest::SetUp();
    print_through(spooler_);
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    // The slash in the name is deliberate: file names must turn it into a dash, while the title
    // inside the PDF keeps it.
    put_row("cloud_customers", {{"id", "cu1"}, {"business_id", "b1"}, {"name", "A/B Traders"}, {"mobile", "7771234"}});
    // A row of business b2 in the same store, used to show that an id from another business is
    // refused just like an unknown one.
    put_row("cloud_customers", {{"id", "theirs"}, {"business_id", "b2"}, {"name", "Other Shop"}});
    // The four dates sit around the period 1 to 4 March: the day before it, its first day, its
    // last day and the day after. Running balances are 50, 150, 180 and 1,179.
    invoice("i0", "INV-0", "2025-02-28", 50);
    invoice("i1", "INV-1", "2025-03-01", 100);
    invoice("i2", "INV-2", "2025-03-04", 30);
    invoice("i3", "INV-3", "2025-03-05", 999);
  }

  // Writes an invoice that is sent and wholly unpaid, since the balance due equals the total. It
  // names no currency, and the currency test expects this customer's statement to offer the MVR
  // account.
  void invoice(const std::string& id, const std::string& number, const std::string& date, double total) {
    put_row("cloud_invoices", {{"id", id},
                               {"business_id", "b1"},
                               {"customer_id", "cu1"},
                               {"type", "invoice"},
                               {"status", "sent"},
                               {"invoice_number", number},
                               {"issue_date", date},
                               {"due_date", date},
                               {"total", total},
                               {"balance_due", total}});
  }
  // The row id is made from the key, so setting the same key twice in a test targets the same row
  // instead of adding a second one.
  void setting(const std::string& key, const Json& value) {
    put_row("cloud_settings", {{"id", "set-" + key}, {"business_id", "b1"}, {"key", key}, {"value", value}});
  }
  // Puts the bytes in the test's own folder, because the PDF readers take a path and not a buffer.
  // Give each document of a test its own name so that they stay apart.
  std::string write_pdf(const std::string& bytes, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    print::testing::write_bytes(path, bytes);
    return path;
  }
  // The PDF a command answered as base64, written to a file of the test's folder.
  std::string answered_pdf(const std::string& cmd, const Json& args, const std::string& name) {
    // An answer that is no string, or no valid base64, ends up as an empty file. The expectation
    // reports the wrong type but does not stop the test, so the reader called next will complain
    // as well.
    const Json value = shell_value(cmd, args);
    EXPECT_TRUE(value.is_string()) << value.dump();
    return write_pdf(decode_base64(value.is_string() ? value.get<std::string>() : "").value_or(""), name);
  }
  // The same zone as business b1 has in SetUp, so dates and file names expected by the tests
  // follow the business's calendar and not that of the machine running them.
  static std::string today() { return today_in_zone("Indian/Maldives"); }

  // Shared with the app through print_through, so the tests can read what was spooled. The
  // initializer runs before SetUp, which hands the pointer over.
  std::shared_ptr<print::testing::RecordingSpooler> spooler_ = std::make_shared<print::testing::RecordingSpooler>();
};

// Where each text first appears, so that order can be checked.
std::size_t text_at(const std::string& text, const std::string& piece) {
  // A missing piece gives npos, the largest size. On the right of a less-than check that would
  // pass unnoticed, which is why the next line reports it separately.
  const auto found = text.find(piece);
  EXPECT_NE(found, std::string::npos) << piece << " in\n" << text;
  return found;
}

// Renders a period whose two ends both carry an invoice, then checks order, balances and the
// amount due in the text, and last the ledger rows behind it.
TEST_F(PaperCommands, CustomerStatementTakesThePeriodsBoundsAndNothingAfter) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  auto pdf = render_customer_statement_pdf(*app_, "cu1", "2025-03-01", "2025-03-04");
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  // The slash of the customer's name becomes a dash here, and the date is today, not the end of
  // the period.
  EXPECT_EQ(pdf->file_name, "Statement A-B Traders " + today() + ".pdf");
  const std::string path = write_pdf(pdf->bytes, "statement.pdf");
  expect_sound_pdf(path, "Statement of account A/B Traders");
  const std::string text = pdf_text(path);
  // Brought forward 50, then the invoice of the first day (150) and of the last day (180).
  EXPECT_LT(text_at(text, "Brought forward"), text_at(text, "INV-1"));
  EXPECT_LT(text_at(text, "INV-1"), text_at(text, "INV-2"));
  // Order of first appearance stands in for the running balance column: 50 + 100 = 150 comes
  // before 150 + 30 = 180.
  EXPECT_LT(text_at(text, "150.00"), text_at(text, "180.00"));
  EXPECT_LT(text_at(text, "180.00"), text_at(text, "Total due"));
  EXPECT_NE(text.find("1 March 2025 to 4 March 2025"), std::string::npos) << text;
  // The day after the period is no line and its 999 moves no balance; it is still owed.
  EXPECT_EQ(text.find("INV-3"), std::string::npos);
  // 50 + 100 + 30 + 999 = 1,179, so the amount due is not the closing balance of the period.
  EXPECT_NE(text.find("1,179.00"), std::string::npos) << "the amount due counts every open invoice";
  // The store is locked only now, after the rendering is done, and stays locked until the test
  // ends.
  auto guard = lock_db(*app_->store);
  const auto data = customer_ledger_rows(*guard, "cu1", "2025-03-01", "2025-03-04", today());
  ASSERT_TRUE(data.has_value());
  // The closing balance stops at the last day of the period: 50 brought forward + 100 + 30 = 180,
  // without the 999 of 5 March.
  EXPECT_EQ(data->closing_balance, 180);
}

// This customer has no invoices, only a balance of 40 kept on the customer row. The statement must
// still show it, as an opening balance line.
TEST_F(PaperCommands, CustomerStatementOpeningBalanceOfTheTill) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_customers",
          {{"id", "cu2"}, {"business_id", "b1"}, {"name", "Till Friend"}, {"outstanding_balance", 40}});
  const std::string text = pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu2"}}, "till.pdf"));
  EXPECT_NE(text.find("Opening balance"), std::string::npos) << text;
  // The call gives no dates, yet the text names an end, so the command fills in the closing date
  // itself. With no end at all the period would read just "All activity".
  EXPECT_NE(text.find("All activity to"), std::string::npos) << text;
  EXPECT_NE(text.find("40.00"), std::string::npos);
}

// The fallback for statements is UTC, unlike the delivery note and shipping label, which fall back
// to Male. Only file names are compared, so the test runs without the PDF tools.
TEST_F(PaperCommands, StatementDateIsTodayInTheBusinessZone) {
  // 20:30 UTC on 4 March is already 5 March in Male; a business without a zone, or with a name
  // that is no zone, keeps the UTC calendar.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{20} +
                    std::chrono::minutes{30});
  // Puts the fixed time in force for this scope. The clock is declared first, so it outlives the
  // object that refers to it.
  ScopedClock scoped(clock);
  struct Case {
    Json zone;
    std::string date;
  };
  for (const Case& c : {Case{"Indian/Maldives", "2025-03-05"}, Case{nullptr, "2025-03-04"}, Case{"Mars/Base", "2025-03-04"}}) {
    Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}};
    // For the null case the key is left out altogether. The row written next must then replace the
    // one from SetUp, zone included, or the expected 4 March would come out as 5 March.
    if (!c.zone.is_null()) business["timezone"] = c.zone;
    put_row("businesses", business);
    auto pdf = render_customer_statement_pdf(*app_, "cu1", std::nullopt, std::nullopt);
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    EXPECT_EQ(pdf->file_name, "Statement A-B Traders " + c.date + ".pdf") << c.zone.dump();
  }
}

// The account number is the marker: it is in the text exactly when the how-to-pay block is drawn.
// The same statement is rendered three times, with no setting, with false and with a string.
TEST_F(PaperCommands, HowToPayFollowsTheStatementSwitch) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_bank_accounts", {{"id", "ba1"}, {"business_id", "b1"}, {"bank_name", "MIB"},
                                  {"account_number", "9900000222"}, {"is_active", true}});
  const std::string shown = pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu1"}}, "shown.pdf"));
  EXPECT_NE(shown.find("9900000222"), std::string::npos) << shown;
  // Only the boolean false switches the block off, and it is read under the statement's own kind,
  // in its options.
  setting("document_settings", {{"byKind", {{"statement", {{"options", {{"showPaymentMethods", false}}}}}}}});
  const std::string hidden = pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu1"}}, "hidden.pdf"));
  EXPECT_EQ(hidden.find("9900000222"), std::string::npos) << hidden;
  // Any other value leaves the block on.
  setting("document_settings", {{"byKind", {{"statement", {{"options", {{"showPaymentMethods", "no"}}}}}}}});
  // The string "no" is not the boolean false, so the account number is back on the paper.
  EXPECT_NE(pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu1"}}, "other.pdf")).find("9900000222"),
            std::string::npos);
}

// The how-to-pay block offers the accounts that take the statement's currency, as every other
// paper's does: a statement kept in dollars shows the dollar account, not the rufiyaa one.
TEST_F(PaperCommands, HowToPayOffersAccountsInTheStatementsCurrency) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // Both accounts are active and differ in currency, so only the currency can decide which one a
  // statement shows.
  put_row("cloud_bank_accounts", {{"id", "ba-mvr"}, {"business_id", "b1"}, {"bank_name", "BML"}, {"currency", "MVR"},
                                  {"account_number", "7701111111"}, {"is_active", true}});
  put_row("cloud_bank_accounts", {{"id", "ba-usd"}, {"business_id", "b1"}, {"bank_name", "MIB"}, {"currency", "USD"},
                                  {"account_number", "7702222222"}, {"is_active", true}});
  put_row("cloud_customers", {{"id", "cu-usd"}, {"business_id", "b1"}, {"name", "Dollar Resort"}});
  // The invoice is in USD, and the statement is then kept in USD: its 200 is not turned into
  // rufiyaa by the rate of 15.42.
  put_row("cloud_invoices", {{"id", "iu1"}, {"business_id", "b1"}, {"customer_id", "cu-usd"}, {"type", "invoice"},
                             {"status", "sent"}, {"invoice_number", "INV-U1"}, {"issue_date", "2025-03-01"},
                             {"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 200}, {"balance_due", 200}});
  const std::string dollars = pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu-usd"}}, "usd.pdf"));
  EXPECT_NE(dollars.find("All amounts in USD"), std::string::npos) << dollars;
  EXPECT_NE(dollars.find("7702222222"), std::string::npos) << dollars;
  EXPECT_EQ(dollars.find("7701111111"), std::string::npos) << dollars;
  // The reverse case: the customer from SetUp has invoices without a currency, and the statement
  // shows the rufiyaa account alone.
  const std::string rufiyaa = pdf_text(answered_pdf("statement_pdf", {{"customerId", "cu1"}}, "mvr.pdf"));
  EXPECT_NE(rufiyaa.find("7701111111"), std::string::npos) << rufiyaa;
  EXPECT_EQ(rufiyaa.find("7702222222"), std::string::npos) << rufiyaa;
}

// Asks for the PDF, the print and the save of each statement, with an id that does not exist and
// with one of business b2. Both get the same words, so the answer does not tell whether the id
// exists elsewhere.
TEST_F(PaperCommands, StatementsOfNobodyHereAreRefusedBeforeAnythingIsDrawn) {
  for (const char* cmd : {"statement_pdf", "print_statement", "save_statement_pdf"}) {
    EXPECT_EQ(shell_error(cmd, {{"customerId", "nobody"}}), "That customer is not here.") << cmd;
    EXPECT_EQ(shell_error(cmd, {{"customerId", "theirs"}}), "That customer is not here.") << cmd;
  }
  put_row("cloud_suppliers", {{"id", "s-theirs"}, {"business_id", "b2"}, {"name", "Their Supplier"}});
  for (const char* cmd : {"supplier_statement_pdf", "print_supplier_statement", "save_supplier_statement_pdf"}) {
    EXPECT_EQ(shell_error(cmd, {{"supplierId", "nobody"}}), "That supplier is not here.") << cmd;
    EXPECT_EQ(shell_error(cmd, {{"supplierId", "s-theirs"}}), "That supplier is not here.") << cmd;
  }
  // A refused print leaves no trace: nothing reached the spooler and the print folder was not even
  // created, so the check comes before any file is written.
  EXPECT_TRUE(spooler_->recorded_files().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "print"));
}

// Follows both statements through print, PDF and save. The printed files are read back from the
// print folder, so they must still be there after the job was handed over.
TEST_F(PaperCommands, StatementsPrintedAndSavedUnderTheirNames) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll/Traders"}});
  // Dated today so that it falls inside the default 30 days, whenever the test runs.
  put_row("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"total", 75},
                                   {"amount_paid", 0}, {"bill_date", today()}, {"bill_number", "B-77"}});
  const Json office = {{"kind", "system"}, {"name", "Office"}};
  EXPECT_EQ(shell_value("print_statement", {{"customerId", "cu1"}, {"target", office}}), Json(nullptr));
  // Only the end is given, so the file name below says "start to 2025-03-04". The customer
  // statement before it has no bounds and is named by today's date.
  EXPECT_EQ(shell_value("print_supplier_statement", {{"supplierId", "s1"}, {"to", "2025-03-04"}, {"target", office}}),
            Json(nullptr));
  // Fatal on purpose, as the next lines index the two entries. Their order is the order of the
  // print calls.
  ASSERT_EQ(spooler_->recorded_files().size(), 2u);
  const fs::path customer_file = dir_.path() / "print" / ("Statement A-B Traders " + today() + ".pdf");
  const fs::path supplier_file = dir_.path() / "print" / "Supplier statement Atoll-Traders start to 2025-03-04.pdf";
  EXPECT_EQ(spooler_->recorded_files()[0], (std::pair<std::string, std::string>{"Office", customer_file.string()}));
  EXPECT_EQ(spooler_->recorded_files()[1], (std::pair<std::string, std::string>{"Office", supplier_file.string()}));
  expect_sound_pdf(customer_file.string(), "Statement of account A/B Traders");
  expect_sound_pdf(supplier_file.string(), "Statement of account Atoll/Traders");

  // The 30-day default, and a bound that is no date counting as none.
  const std::string recent = pdf_text(answered_pdf("supplier_statement_pdf", {{"supplierId", "s1"}}, "recent.pdf"));
  EXPECT_NE(recent.find("What is owed to this supplier, and activity in the last 30 days"), std::string::npos) << recent;
  EXPECT_NE(recent.find("B-77"), std::string::npos);
  EXPECT_LT(text_at(recent, "B-77"), text_at(recent, "Total due"));
  const fs::path chosen = dir_.path() / "chosen.pdf";
  // Scripts the save dialog's answer before the command that opens it: an array with the chosen
  // path picks that file, and null stands for a cancelled dialog.
  script_dialog(Json::array({chosen.string()}));
  // A successful save answers with the path that was chosen. The bad start date raises no error.
  EXPECT_EQ(shell_value("save_supplier_statement_pdf", {{"supplierId", "s1"}, {"from", "not a day"}}), chosen.string());
  EXPECT_NE(pdf_text(chosen.string()).find("What is owed to this supplier"), std::string::npos);
  expect_sound_pdf(chosen.string(), "Statement of account Atoll/Traders");
  // A period: its first day and the lines of it.
  const std::string period =
      pdf_text(answered_pdf("supplier_statement_pdf", {{"supplierId", "s1"}, {"from", today()}, {"to", today()}}, "p.pdf"));
  EXPECT_NE(period.find("B-77"), std::string::npos) << period;
  // Cancelling is no failure: the command answers null and not an error.
  script_dialog(nullptr);
  EXPECT_EQ(shell_value("save_statement_pdf", {{"customerId", "cu1"}}), Json(nullptr));
}

// Checks the naming rules alone, without an app or a PDF. The customer name uses the paper's date;
// the supplier name also depends on the period asked for.
TEST(StatementFileNames, NamesOfBothStatements) {
  print::StatementPaper paper;
  paper.customer.name = "A/B Traders";
  paper.date = "2025-03-05";
  EXPECT_EQ(statement_file_name(paper), "Statement A-B Traders 2025-03-05.pdf");
  struct Case {
    std::optional<std::string> from, to;
    std::string name;
  };
  // With no bounds the paper's date stands alone. With one bound the other side is filled in: a
  // missing start becomes "start", a missing end becomes the paper's date, here 2025-03-05.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Supplier statement A-B Traders 2025-03-05.pdf"},
      {std::nullopt, "2025-03-01", "Supplier statement A-B Traders start to 2025-03-01.pdf"},
      {"2025-02-01", std::nullopt, "Supplier statement A-B Traders 2025-02-01 to 2025-03-05.pdf"},
      {"2025-02-01", "2025-02-28", "Supplier statement A-B Traders 2025-02-01 to 2025-02-28.pdf"},
  };
  for (const auto& c : cases) {
    SupplierStatementData data;
    data.from = c.from;
    data.to = c.to;
    EXPECT_EQ(supplier_statement_file_name(paper, data), c.name);
  }
}

// Builds the papers straight from row data to check two things: the wording of the period for each
// mix of bounds, and when the opening balance gets a line of its own.
TEST(StatementPapers, PeriodTextsAndTheBroughtForwardRow) {
  const Json business = {{"name", "Reef Mart"}};
  StatementData data;
  data.customer = {{"name", "Ali"}, {"billing_address", "Male'"}};
  data.opening_balance = 12.5;
  // The running balance carries on from the opening one: 12.5 + 10 = 22.5.
  data.lines.push_back({"2025-03-02", "INV-1", "Invoice", std::nullopt, 10, 0, 22.5, "i1", false});
  struct Case {
    std::optional<std::string> from, to;
    std::string period;
    std::size_t rows;
  };
  // One ledger line goes in each time. Only a given start adds the brought-forward row, making
  // two; an end alone changes the wording but not the rows.
  for (const auto& c : {Case{std::nullopt, std::nullopt, "All activity", 1},
                        Case{std::nullopt, "2025-03-04", "All activity to 4 March 2025", 1},
                        Case{"2025-03-01", "2025-03-04", "1 March 2025 to 4 March 2025", 2}}) {
    data.from = c.from;
    data.to = c.to;
    const auto paper = statement_customer_block(data, business, std::nullopt, "123");
    EXPECT_EQ(paper.period, c.period);
    ASSERT_EQ(paper.lines.size(), c.rows);
    if (c.rows == 2) {
      EXPECT_EQ(paper.lines[0].kind, "Brought forward");
      // The added row comes first, is dated on the first day of the period and carries the opening
      // balance of 12.5.
      EXPECT_EQ(paper.lines[0].date, "2025-03-01");
      EXPECT_EQ(paper.lines[0].balance, 12.5);
    }
    EXPECT_EQ(paper.customer.address, "Male'");
    EXPECT_EQ(paper.verification_code, "123");
    EXPECT_FALSE(paper.title.has_value());
  }
  SupplierStatementData supplier;
  supplier.supplier = {{"name", "Acme"}};
  // The supplier wording differs when a bound is missing: no bounds means the last 30 days, and a
  // single bound reads "From" or "To". The row count in these cases is not looked at.
  for (const auto& c : {Case{std::nullopt, std::nullopt, "What is owed to this supplier, and activity in the last 30 days", 0},
                        Case{"2025-03-01", std::nullopt, "From 1 March 2025", 0},
                        Case{std::nullopt, "2025-03-04", "To 4 March 2025", 0},
                        Case{"2025-03-01", "2025-03-04", "1 March 2025 to 4 March 2025", 0}}) {
    supplier.from = c.from;
    supplier.to = c.to;
    const auto paper = supplier_statement_paper(business, supplier, std::nullopt);
    EXPECT_EQ(paper.period, c.period);
    // A supplier statement is about money the business itself owes, so it offers no ways to pay,
    // and it carries no verification code.
    EXPECT_TRUE(paper.payment_methods.methods.empty());
    EXPECT_FALSE(paper.verification_code.has_value());
  }
}

// --- purchase orders ---

TEST_F(PaperCommands, PurchaseOrdersAndPriceRequests) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}, {"email", "po@atoll.test"}});
  // The line amounts to 4 x 12.5 = 50, matching the totals stored on the orders. The unit price
  // 12.50 later tells an order from a request.
  const Json items = Json::array({{{"productName", "Bolt"}, {"orderedQuantity", 4}, {"costPerUnit", 12.5}, {"unit", "box"}}});
  put_row("cloud_purchase_orders", {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO/2024/0012"},
                                    {"status", "draft"}, {"supplier_id", "s1"}, {"order_date", "2024-05-01"},
                                    {"currency_code", "MVR"}, {"items", items}, {"subtotal", 50}, {"total", 50}});
  // Its supplier id matches no row, to show that a lost supplier does not stop the order from
  // being printed.
  put_row("cloud_purchase_orders", {{"id", "po2"}, {"business_id", "b1"}, {"order_number", "PO-0013"},
                                    {"status", "draft"}, {"supplier_id", "gone"}, {"items", items}, {"total", 50}});
  // The status "enquiry" turns the same kind of row into a price and stock request.
  put_row("cloud_purchase_orders", {{"id", "rq1"}, {"business_id", "b1"}, {"order_number", "PO-0014"},
                                    {"status", "enquiry"}, {"supplier_id", "s1"}, {"items", items}, {"total", 50}});
  put_row("cloud_purchase_orders", {{"id", "po-theirs"}, {"business_id", "b2"}, {"order_number", "X"}});

  // Counts the queued jobs that ask for a verification code, so the test can see a side effect of
  // rendering that the PDF does not show.
  const auto issue_jobs = [&] { return count("SELECT count(*) FROM jobs WHERE kind = 'issue_code'"); };
  auto order = render_purchase_order_pdf(*app_, "po1");
  ASSERT_TRUE(order.has_value()) << order.error();
  EXPECT_EQ(order->file_name, "PO-2024-0012.pdf");
  // Rendering the order queued exactly one such job. This is checked before the other orders are
  // rendered, which could change the count.
  EXPECT_EQ(issue_jobs(), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'issue_code' AND payload LIKE '%purchase_order%'"), 1);
  const std::string text = pdf_text(write_pdf(order->bytes, "po.pdf"));
  EXPECT_NE(text.find("PURCHASE ORDER"), std::string::npos) << text;
  EXPECT_NE(text.find("Atoll Traders"), std::string::npos);
  EXPECT_NE(text.find("12.50"), std::string::npos);

  auto orphan = render_purchase_order_pdf(*app_, "po2");
  ASSERT_TRUE(orphan.has_value()) << orphan.error();
  const std::string orphan_text = pdf_text(write_pdf(orphan->bytes, "orphan.pdf"));
  // Without a supplier row the supplier block is left out whole, heading included, while the items
  // stay.
  EXPECT_EQ(orphan_text.find("SUPPLIER"), std::string::npos) << orphan_text;
  EXPECT_NE(orphan_text.find("Bolt"), std::string::npos);

  auto request = render_purchase_order_pdf(*app_, "rq1");
  ASSERT_TRUE(request.has_value()) << request.error();
  const std::string path = write_pdf(request->bytes, "request.pdf");
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  const std::string request_text = pdf_text(path);
  EXPECT_NE(request_text.find("PRICE AND STOCK REQUEST"), std::string::npos) << request_text;
  EXPECT_NE(request_text.find("Bolt"), std::string::npos);
  EXPECT_EQ(request_text.find("12.50"), std::string::npos) << "a request carries no prices";

  // An unknown order and one of another business are refused with the same words.
  for (const char* id : {"nope", "po-theirs"}) {
    auto refused = render_purchase_order_pdf(*app_, id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "That order is not here.");
  }
}

// --- delivery notes ---

TEST_F(PaperCommands, DeliveryNoteFetchedAndPrinted) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_delivery_orders",
          {{"id", "do1"},
           {"business_id", "b1"},
           {"order_number", "DO/2025/0007"},
           {"created_at", "2025-03-04T20:30:00+00:00"},
           {"tracking_number", "TRK-555"},
           {"delivery_address", {{"recipientName", "Mariyam Ali"}, {"formatted", "Blue House, Hulhumale"}, {"phone", "7654321"}}},
           {"items", Json::array({{{"productName", "Tuna can"}, {"quantity", 3}}, {{"productName", "Rice 1kg"}, {"quantity", 2}}})}});
  put_row("cloud_delivery_orders", {{"id", "do-theirs"}, {"business_id", "b2"}, {"order_number", "X"}});

  const std::string path = answered_pdf("delivery_note_pdf", {{"id", "do1"}}, "note.pdf");
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  const std::string text = pdf_text(path);
  EXPECT_LT(text_at(text, "Mariyam Ali"), text_at(text, "Tuna can"));
  EXPECT_LT(text_at(text, "Tuna can"), text_at(text, "Rice 1kg"));
  EXPECT_NE(text.find("TRK-555"), std::string::npos);
  EXPECT_NE(text.find("Received in good order \u2014 signature:"), std::string::npos) << text;
  EXPECT_NE(text.find("5 March 2025"), std::string::npos) << "dated in the business's zone";

  EXPECT_EQ(shell_value("print_delivery_note", {{"id", "do1"}, {"target", {{"kind", "system"}, {"name", "Office"}}}}),
            Json(nullptr));
  // One file and not two: fetching the PDF above sent nothing to the printer.
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  EXPECT_EQ(spooler_->recorded_files()[0].second, (dir_.path() / "print" / "DO-2025-0007.pdf").string());

  for (const char* id : {"nope", "do-theirs"}) {
    EXPECT_EQ(shell_error("delivery_note_pdf", {{"id", id}}), "That delivery is not here.");
    EXPECT_EQ(shell_error("print_delivery_note", {{"id", id}}), "That delivery is not here.");
  }
}

// One delivery, one date: the note and the shipping label read the order's times in the
// business's zone, and both take Male's when the business names no zone or one nobody knows.
TEST_F(PaperCommands, TheDeliveryNoteAndItsLabelShareTheZoneFallback) {
  // Both times are late in the UTC evening, so the zone shows in the date: 20:30 on 4 March and
  // 21:15 on 6 March become 5 and 7 March in Male.
  put_row("cloud_delivery_orders", {{"id", "do1"},
                                    {"business_id", "b1"},
                                    {"order_number", "DO-9"},
                                    {"created_at", "2025-03-04T20:30:00+00:00"},
                                    {"delivery_deadline", "2025-03-06T21:15:00Z"}});
  struct Case {
    Json zone;  // null: none
    std::string date, due, label_date;
  };
  // Only the row with a real UTC zone keeps the UTC days. The note gives its dates as
  // year-month-day, the label as day, short month and year.
  const std::vector<Case> cases = {
      {nullptr, "2025-03-05", "2025-03-07", "05 Mar 2025"},
      {"", "2025-03-05", "2025-03-07", "05 Mar 2025"},
      {"Mars/Base", "2025-03-05", "2025-03-07", "05 Mar 2025"},
      {"Indian/Maldives", "2025-03-05", "2025-03-07", "05 Mar 2025"},
      {"UTC", "2025-03-04", "2025-03-06", "04 Mar 2025"},
  };
  for (const auto& c : cases) {
    Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}};
    if (!c.zone.is_null()) business["timezone"] = c.zone;
    put_row("businesses", business);
    // Loaded anew in each pass, after the business row was rewritten, because the note takes its
    // zone from this loaded copy.
    auto loaded = load_document_business(*app_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto order = document_row(*app_, *loaded, "cloud_delivery_orders", "do1", "That delivery is not here.");
    ASSERT_TRUE(order.has_value()) << order.error();
    const print::DocumentPaper note = delivery_note_paper(*loaded, *order);
    EXPECT_EQ(note.date, c.date) << c.zone;
    EXPECT_EQ(note.due_date, c.due) << c.zone;
    // No label is passed in and this order stores none, so the label has to be made from the order
    // itself.
    auto label = shipping_label_for_order(*app_, "do1", std::nullopt);
    ASSERT_TRUE(label.has_value()) << label.error();
    EXPECT_EQ(label->date_text, c.label_date) << c.zone;
  }
}

// --- shipping labels ---

TEST_F(PaperCommands, ShippingLabelOfADelivery) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_delivery_orders",
          {{"id", "do1"},
           {"business_id", "b1"},
           {"order_number", "DO/2025/0007"},
           {"created_at", "2025-03-04T20:30:00+00:00"},
           {"shipping_label_data", {{"recipientName", "Mariyam Ali"}, {"labelSize", "4x6"}, {"senderName", "Reef Mart"}}}});
  put_row("cloud_delivery_orders", {{"id", "do-theirs"}, {"business_id", "b2"}, {"order_number", "X"}});

  const std::string saved = answered_pdf("shipping_label_pdf", {{"id", "do1"}}, "label.pdf");
  expect_sound_pdf(saved, "Shipping label DO/2025/0007");
  // The stored size is 4x6 inches, and 6 x 72 points gives a height of 432.
  EXPECT_NEAR(pdf_page_size(saved).height_pt, 432, 0.5);
  const std::string text = pdf_text(saved);
  // The label prints the recipient in capitals, so the stored spelling would not be found here.
  EXPECT_NE(text.find("MARIYAM ALI"), std::string::npos) << text;
  EXPECT_NE(text.find("05 Mar 2025"), std::string::npos) << "dated in Male";

  // A label given with the call wins over the stored one.
  const std::string given =
      pdf_text(answered_pdf("shipping_label_pdf", {{"id", "do1"}, {"label", {{"recipientName", "Ahmed"}}}}, "given.pdf"));
  EXPECT_NE(given.find("AHMED"), std::string::npos) << given;
  // The given label replaces the stored one; the stored recipient must not show through.
  EXPECT_EQ(given.find("MARIYAM"), std::string::npos);

  EXPECT_EQ(shell_value("print_shipping_label", {{"id", "do1"}, {"target", {{"kind", "system"}, {"name", "Office"}}}}),
            Json(nullptr));
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  // The "label-" prefix keeps this file apart from the delivery note of the same order, which is
  // printed as DO-2025-0007.pdf in the same folder.
  EXPECT_EQ(spooler_->recorded_files()[0].second, (dir_.path() / "print" / "label-DO-2025-0007.pdf").string());
  const fs::path chosen = dir_.path() / "picked.pdf";
  script_dialog(Json::array({chosen.string()}));
  EXPECT_EQ(shell_value("save_shipping_label_pdf", {{"id", "do1"}}), chosen.string());
  expect_sound_pdf(chosen.string(), "Shipping label DO/2025/0007");

  for (const char* cmd : {"shipping_label_pdf", "print_shipping_label", "save_shipping_label_pdf"}) {
    EXPECT_EQ(shell_error(cmd, {{"id", "do-theirs"}}), "That delivery is not here.") << cmd;
  }
}

// --- A4 label sheets ---

TEST_F(PaperCommands, LabelSheetOfTheTillsPreset) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const Json items = Json::array({{{"productId", "p1"}, {"copies", 25}}});
  const std::string path = answered_pdf("label_sheet_pdf", {{"items", items}, {"guides", true}}, "sheet.pdf");
  expect_sound_pdf(path, "Labels");
  // 25 copies need a second sheet, so the preset holds fewer than 25 labels. The next check proves
  // that the rest really lands on page two.
  EXPECT_EQ(pdf_page_size(path).pages, 2);
  EXPECT_NE(pdf_text(path, 2).find("Tuna can"), std::string::npos);

  // Printed on the document printer, each sheet under a name of its own.
  set_till([](Settings& s) { s.document_printer = PrinterSetting{PrintTarget::System{"Office"}, "a4"}; });
  EXPECT_EQ(shell_value("print_label_sheet", {{"items", items}}), Json(nullptr));
  EXPECT_EQ(shell_value("print_label_sheet", {{"items", items}}), Json(nullptr));
  ASSERT_EQ(spooler_->recorded_files().size(), 2u);
  // The same items printed twice must not share a file, or the second sheet could overwrite the
  // first while it is still waiting to print.
  EXPECT_NE(spooler_->recorded_files()[0].second, spooler_->recorded_files()[1].second);
  EXPECT_TRUE(fs::path(spooler_->recorded_files()[0].second).filename().string().starts_with("labels-"));

  // Nothing to label is said before any product is read; an unknown product fails the sheet.
  EXPECT_EQ(shell_error("label_sheet_pdf", {{"items", Json::array({{{"productId", "nope"}, {"copies", 0}}})}}),
            "Nothing to label.");
  // The first product is fine, but one unknown product refuses the whole sheet instead of printing
  // a part of it.
  EXPECT_EQ(shell_error("label_sheet_pdf",
                        {{"items", Json::array({{{"productId", "p1"}, {"copies", 1}}, {{"productId", "nope"}, {"copies", 1}}})}}),
            "A product to label is not here.");
  // The setting stays in force for the rest of the test, so this case comes last. An unknown sheet
  // name is refused by name and does not fall back to a default.
  set_till([](Settings& s) { s.label_sheet = "9x99"; });
  EXPECT_EQ(shell_error("label_sheet_pdf", {{"items", items}}), "9x99 is not a label sheet this app knows.");
  EXPECT_EQ(shell_error("print_label_sheet", {{"items", items}}), "9x99 is not a label sheet this app knows.");
  // Still the two files from before, so the refused print put nothing in the queue.
  EXPECT_EQ(spooler_->recorded_files().size(), 2u);
}

}  // namespace
}  // namespace pos::test
