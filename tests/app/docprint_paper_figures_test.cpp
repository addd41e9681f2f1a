// The figures the invoice, receipt and sale invoice PDFs print, through the commands that make
// them on a prepared shop: amounts in the invoice's currency, the discount and tax the totals were
// worked out with, the balance a receipt was written at, the change of a cash sale, the columns of
// the receipt's payments and the language each paper keeps. Read back with poppler.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/docprint/document_renderers.hpp"
#include "app/docprint/kind_renderers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/papers/sale_papers.hpp"
#include "app/update/minisign.hpp"  // decode_base64
#include "core/util/base64.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/payment_receipt.hpp"
#include "print/receipt_pdf.hpp"
#include "tests/app/paper_invoice_row.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"

namespace pos::test {
namespace {

using print::testing::pdf_layout_text;
using print::testing::pdf_readers_installed;
using print::testing::pdf_text;
using print::testing::pdf_words;
using print::testing::PdfWord;

constexpr double kPointsInMm = 72 / 25.4;

// What stands right of `label` on the last line of a laid-out page that has it (the totals come
// after the table's head): the label must start the line or follow a space, and be followed by a
// gap; "(no label)" when no line has it so.
std::string figure_beside(const std::string& text, const std::string& label) {
  std::string found = "(no " + label + ")";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t at = line.find(label); at != std::string::npos; at = line.find(label, at + 1)) {
      const std::size_t end = at + label.size();
      if ((at > 0 && line[at - 1] != ' ') || line.compare(end, 2, "  ") != 0) continue;
      const std::size_t from = line.find_first_not_of(' ', end);
      if (from == std::string::npos) continue;
      const std::size_t to = line.find("  ", from);
      found = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
      break;
    }
  }
  return found;
}

// The texts after the item's name on its row of the item table, each cell one text.
std::vector<std::string> item_cells(const std::string& text, const std::string& item) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("  " + item + "  ");
    if (at == std::string::npos) continue;
    std::istringstream cells(line.substr(at + item.size() + 2));
    std::vector<std::string> out;
    for (std::string cell; cells >> cell;) out.push_back(cell);
    return out;
  }
  return {};
}

// A shop in rufiyaa in the Maldives, with a customer and the invoices the cases save.
class PaperFigures : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("cloud_customers", {{"id", "cu1"}, {"business_id", "b1"}, {"name", "Island Hardware"}});
  }
  void TearDown() override {
    print::paper_language(std::nullopt);
    PrintingTest::TearDown();
  }

  // An invoice saved as the invoice page saves it; its id.
  std::string saved_invoice(Json input) {
    Json in = {{"businessId", "b1"}, {"kind", "invoice"}, {"customerName", "Island Hardware"}, {"issueDate", "2026-12-01"}};
    in.update(input);
    const Json row = shell_value("save_document", {{"input", in}});
    return row.value("id", std::string());
  }
  // The page a command answered as base64, as poppler lays it out.
  std::string answered_text(const std::string& cmd, const Json& args, const std::string& name) {
    return pdf_layout_text(answered_file(cmd, args, name));
  }
  std::string answered_file(const std::string& cmd, const Json& args, const std::string& name) {
    const Json value = shell_value(cmd, args);
    EXPECT_TRUE(value.is_string()) << cmd << ": " << value.dump();
    const std::string path = (dir_.path() / name).string();
    print::testing::write_bytes(path, decode_base64(value.is_string() ? value.get<std::string>() : "").value_or(""));
    return path;
  }
  std::string drawn_text(const std::string& bytes, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    print::testing::write_bytes(path, bytes);
    return pdf_layout_text(path);
  }
  Json stored_invoice(const std::string& id) {
    auto guard = lock_db(*app_->store);
    auto row = get_row(*guard, "cloud_invoices", id);
    return row && *row ? **row : Json();
  }
  void payment_row(const std::string& id, const std::string& invoice, double amount, const std::string& at,
                   const std::string& method = "cash", const Json& reference = nullptr) {
    put_row("cloud_invoice_payments", {{"id", id}, {"business_id", "b1"}, {"invoice_id", invoice}, {"amount", amount},
                                       {"payment_method", method}, {"paid_at", at}, {"reference", reference}});
  }
};

// A USD invoice paid in rufiyaa at its rate: the store has it half paid, and every paper says so
// in dollars, with the rufiyaa handed over beside the payment.
TEST_F(PaperFigures, ReceiptsAndTheInvoiceInTheInvoicesCurrency) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const std::string id = saved_invoice({{"currency", "USD"}, {"exchangeRate", 15.42},
                                        {"lines", Json::array({{{"name", "Survey"}, {"quantity", 1}, {"unitPrice", 100}}})}});
  ASSERT_FALSE(id.empty());
  shell_value("record_payment",
              {{"input", {{"invoiceId", id}, {"amount", 771}, {"method", "bank_transfer"}, {"currency", "MVR"}}}});
  const Json stored = stored_invoice(id);
  ASSERT_NEAR(stored.value("amount_paid", 0.0), 50, 1e-9) << stored.dump();
  ASSERT_EQ(stored.value("status", ""), "partial");

  const std::string receipt = answered_text("receipt_pdf", {{"invoiceId", id}}, "usd-receipt.pdf");
  EXPECT_EQ(figure_beside(receipt, "Invoice total"), "USD 100.00") << receipt;
  EXPECT_EQ(figure_beside(receipt, "Paid"), "USD 50.00") << receipt;
  EXPECT_EQ(figure_beside(receipt, "Balance due"), "USD 50.00") << receipt;
  EXPECT_NE(receipt.find("(MVR 771.00)"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("USD 771.00"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("PAID"), std::string::npos) << "no stamp on a half-paid invoice\n" << receipt;
  EXPECT_EQ(receipt.find("paid in full"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("USD 50.00 is still to pay"), std::string::npos) << receipt;

  const std::string invoice = answered_text("document_pdf", {{"id", id}}, "usd-invoice.pdf");
  EXPECT_EQ(figure_beside(invoice, "Paid"), "USD 50.00") << invoice;
  EXPECT_EQ(figure_beside(invoice, "Balance due"), "USD 50.00") << invoice;
  EXPECT_NE(invoice.find("(MVR 771.00)"), std::string::npos) << invoice;
  EXPECT_EQ(invoice.find("USD 771.00"), std::string::npos) << invoice;
  // The method by its label, as the till's receipts word it.
  EXPECT_NE(invoice.find("Bank transfer"), std::string::npos) << invoice;
  EXPECT_EQ(invoice.find("bank_transfer"), std::string::npos) << invoice;

  // The slip prints the same figures.
  EXPECT_EQ(shell_value("print_payment_slip", {{"invoiceId", id}, {"target", printer_target()}}), Json(nullptr));
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("PAID" + std::string(33, ' ') + "50.00"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("Still to pay" + std::string(25, ' ') + "50.00"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("  Paid MVR 771.00"), std::string::npos) << jobs[0];
  EXPECT_EQ(jobs[0].find("771.00"), jobs[0].rfind("771.00")) << "771 only as what was handed over\n" << jobs[0];
}

// The first payment of a large invoice, receipted after a second one came in: its receipt shows
// what was left right after it, written in groups as the totals are.
TEST_F(PaperFigures, AReceiptShowsWhatWasLeftRightAfterItsPayment) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  Json row = three_line_invoice("big", "INV-0077", "2026-12-01");
  row["total"] = 1000000.99;
  row["status"] = "partial";
  put_row("cloud_invoices", row);
  payment_row("first", "big", 0.01, "2026-12-20T05:00:00Z");
  payment_row("second", "big", 650000.49, "2026-12-27T05:00:00Z");
  struct Case {
    std::optional<std::string> payment;
    std::string paid, left;
  };
  const Case cases[] = {
      {"first", "MVR 0.01", "MVR 1,000,000.98"},
      {"second", "MVR 650,000.49", "MVR 350,000.49"},
      {std::nullopt, "MVR 650,000.50", "MVR 350,000.49"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payment.value_or("every payment"));
    Json args = {{"invoiceId", "big"}};
    if (c.payment) args["paymentId"] = *c.payment;
    const std::string text = answered_text("receipt_pdf", args, "big-" + c.payment.value_or("all") + ".pdf");
    EXPECT_EQ(figure_beside(text, c.payment ? "Paid" : "Total paid"), c.paid) << text;
    EXPECT_EQ(figure_beside(text, "Balance due"), c.left) << text;
    EXPECT_NE(text.find("Thank you. " + c.left + " is still to pay on this invoice."), std::string::npos) << text;
  }
}

// Payment dates in the form the other papers give a day, and every cell kept inside its column:
// a long method label wraps, a wide amount leaves the reference less room.
TEST_F(PaperFigures, ReceiptRowsKeepToTheirColumns) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  Json row = three_line_invoice("cols", "INV-0078", "2026-09-01");
  row["total"] = 1000000;
  put_row("cloud_invoices", row);
  // 21:46 in the Maldives on 27 December; 09:00 on 30 September.
  payment_row("p1", "cols", 20, "2026-12-27T16:46:00Z", "bank_transfer");
  payment_row("p2", "cols", 999000.5, "2026-09-30T04:00:00Z", "mobile_wallet_transfer_from_a_bank_abroad",
              "TRANSFER FROM ACCOUNT 7730000123456 AT BANK OF MALDIVES FOR INVOICE INV-0078");
  const std::string path = answered_file("receipt_pdf", {{"invoiceId", "cols"}}, "columns.pdf");
  const std::string text = pdf_text(path);
  for (const char* shown : {"27 December 2026", "30 September 2026", "Bank transfer", "Mobile wallet transfer"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  for (const char* hidden : {"9:46", "PM", "Bank_transfer", "bank_transfer"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << "\n" << text;

  const auto words = pdf_words(path);
  const PdfWord* head = print::testing::find_word(words, "METHOD");
  const PdfWord* totals = print::testing::find_word(words, "total");  // of "Invoice total", under the rows
  ASSERT_NE(head, nullptr);
  ASSERT_NE(totals, nullptr);
  const double method = 57 * kPointsInMm, reference = 97 * kPointsInMm;
  std::size_t checked = 0;
  for (const auto& w : words) {
    if (w.y_min <= head->y_max || w.y_min >= totals->y_min) continue;  // the rows only
    ++checked;
    if (w.x_min < method - 0.5) {
      EXPECT_LT(w.x_max, method) << w.text << " runs into the method column";
    } else if (w.x_min < reference - 0.5) {
      EXPECT_LT(w.x_max, reference) << w.text << " runs into the reference column";
    }
  }
  EXPECT_GT(checked, 8u) << text;
  // No two texts of a row touch.
  for (const auto& a : words)
    for (const auto& b : words) {
      if (&a == &b || a.y_min <= head->y_max || a.y_min >= totals->y_min || std::abs(a.y_min - b.y_min) > 1) continue;
      if (a.x_min < b.x_min) {
        EXPECT_LT(a.x_max + 1, b.x_min) << a.text << " touches " << b.text;
      }
    }
}

// The discount the total was worked out with, the unit price without tax under a head that says
// so, and subtotal, discount and tax rows that add up to the total.
TEST_F(PaperFigures, TheInvoicePrintsTheFiguresItsTotalsUsed) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const Json pen = Json::array({{{"name", "Pen"}, {"quantity", 1}, {"unitPrice", 19.01}}});
  const Json lamps = Json::array({{{"name", "Lamp"}, {"quantity", 2}, {"unitPrice", 100}, {"taxRate", 10}}});
  const Json lamp_with_tax = Json::array({{{"name", "Lamp"}, {"quantity", 1}, {"unitPrice", 110}, {"taxRate", 10}}});
  struct Case {
    std::string name;
    Json input;
    std::vector<std::pair<std::string, std::string>> rows;  // label, figure
    std::vector<std::string> lamp_row;                       // qty, unit price, tax, amount
  };
  const std::vector<Case> cases = {
      {"an amount off larger than the subtotal",
       {{"lines", pen}, {"discount", 300}, {"discountType", "fixed"}, {"shippingFee", 10}},
       {{"Subtotal", "MVR 19.01"}, {"Discount", "-MVR 19.01"}, {"Shipping", "MVR 10.00"}, {"Total", "MVR 10.00"}},
       {}},
      {"a percentage above 100", {{"lines", pen}, {"discount", 150}, {"discountType", "percentage"}, {"shippingFee", 10}},
       {{"Discount", "-MVR 19.01"}, {"Total", "MVR 10.00"}}, {}},
      {"an amount below nothing", {{"lines", pen}, {"discount", -5}, {"discountType", "fixed"}},
       {{"Discount", "(no Discount)"}, {"Total", "MVR 19.01"}}, {}},
      {"tax on top", {{"lines", lamps}, {"taxExclusive", true}},
       {{"Subtotal (excl. Tax)", "MVR 200.00"}, {"Tax", "MVR 20.00"}, {"Total", "MVR 220.00"}},
       {"2", "100.00", "20.00", "200.00"}},
      {"tax in the prices, half off", {{"lines", lamp_with_tax}, {"taxExclusive", false}, {"discount", 50}, {"discountType", "percentage"}},
       {{"Subtotal (excl. Tax)", "MVR 100.00"}, {"Tax", "MVR 5.00"}, {"Discount", "-MVR 50.00"}, {"Total", "MVR 55.00"}},
       {"1", "100.00", "5.00", "100.00"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = saved_invoice(c.input);
    ASSERT_FALSE(id.empty());
    const std::string text = answered_text("document_pdf", {{"id", id}}, "figures-" + std::to_string(i) + ".pdf");
    for (const auto& [label, figure] : c.rows) EXPECT_EQ(figure_beside(text, label), figure) << label << "\n" << text;
    if (!c.lamp_row.empty()) {
      EXPECT_EQ(item_cells(text, "Lamp"), c.lamp_row) << text;
    }
  }
}

// The figure a money text such as "MVR 1,234.50" or "-MVR 5.00" stands for.
double money_of(std::string text) {
  const bool negative = text.starts_with("-");
  std::string digits;
  for (char ch : text)
    if ((ch >= '0' && ch <= '9') || ch == '.') digits.push_back(ch);
  const double value = digits.empty() ? std::nan("") : std::stod(digits);
  return negative ? -value : value;
}

// An invoice line as the page sends it.
Json invoice_item(const char* name, double qty, double price, double rate) {
  return Json{{"name", name}, {"quantity", qty}, {"unitPrice", price}, {"taxRate", rate}};
}

// One set of cent figures on the invoice: the Amount column adds up to the subtotal row, on its
// basis (without tax when the subtotal is without it), and the rows to the total, whether the
// prices hold tax or not, with discounts and prices of three decimals.
TEST_F(PaperFigures, TheColumnsAndRowsOfAnInvoiceAddUp) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const auto item = invoice_item;
  struct Case {
    std::string name;
    Json input;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"tax in the prices, half off",
       {{"lines", Json::array({item("Lamp", 1, 110, 10)})}, {"taxExclusive", false}, {"discount", 50},
        {"discountType", "percentage"}},
       {"Lamp"}},
      {"tax on top, three decimals",
       {{"lines", Json::array({item("Bolt", 3, 3.335, 8)})}, {"taxExclusive", true}},
       {"Bolt"}},
      {"tax on top, three decimals, two lines",
       {{"lines", Json::array({item("Bolt", 3, 3.335, 8), item("Nut", 3, 3, 8)})}, {"taxExclusive", true}},
       {"Bolt", "Nut"}},
      {"tax in the prices, three decimals, an amount off",
       {{"lines", Json::array({item("Bolt", 3, 3.335, 8), item("Nut", 7, 1.115, 8)})}, {"taxExclusive", false},
        {"discount", 1.255}, {"discountType", "fixed"}},
       {"Bolt", "Nut"}},
      {"no tax, three decimals",
       {{"lines", Json::array({item("Bolt", 3, 3.335, 0), item("Nut", 7, 1.115, 0)})}, {"discount", 10},
        {"discountType", "percentage"}},
       {"Bolt", "Nut"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = saved_invoice(c.input);
    ASSERT_FALSE(id.empty());
    const std::string text = answered_text("document_pdf", {{"id", id}}, "adds-up-" + std::to_string(i) + ".pdf");
    double amounts = 0;
    for (const auto& name : c.items) {
      const auto cells = item_cells(text, name);
      ASSERT_FALSE(cells.empty()) << name << "\n" << text;
      amounts += money_of(cells.back());
    }
    const bool taxed = text.find("Subtotal (excl.") != std::string::npos;
    const double subtotal = money_of(figure_beside(text, taxed ? "Subtotal (excl. Tax)" : "Subtotal"));
    EXPECT_NEAR(amounts, subtotal, 1e-9) << text;
    double rows = subtotal;
    const std::string discount = figure_beside(text, "Discount");
    if (!discount.starts_with("(no")) rows += money_of(discount);
    if (taxed) rows += money_of(figure_beside(text, "Tax"));
    EXPECT_NEAR(rows, money_of(figure_beside(text, "Total")), 1e-9) << text;
  }
}

// The Tax column adds up to the Tax row under it, a document discount taken off the tax as the row
// takes it; with no tax left there is neither row nor column.
TEST_F(PaperFigures, TheTaxColumnAddsUpToTheTaxRow) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const auto item = invoice_item;
  struct Case {
    std::string name;
    Json input;
    std::vector<std::pair<std::string, std::string>> taxes;  // item, its Tax cell; none: no Tax row
  };
  const std::vector<Case> cases = {
      {"tax in the prices, half off",
       {{"lines", Json::array({item("Lamp", 1, 110, 10)})}, {"taxExclusive", false}, {"discount", 50},
        {"discountType", "percentage"}},
       {{"Lamp", "5.00"}}},
      {"tax on top, an eighth off two lines",
       {{"lines", Json::array({item("Bolt", 1, 75, 8), item("Nut", 1, 40, 8)})}, {"taxExclusive", true},
        {"discount", 12.5}, {"discountType", "percentage"}},
       {{"Bolt", "5.25"}, {"Nut", "2.80"}}},
      {"tax in the prices, three lines, an amount off",
       {{"lines", Json::array({item("Bolt", 3, 3.335, 8), item("Nut", 7, 1.115, 8), item("Washer", 1, 0.5, 8)})},
        {"taxExclusive", false}, {"discount", 1.255}, {"discountType", "fixed"}},
       {}},
      {"the whole subtotal off", {{"lines", Json::array({item("Bolt", 1, 10, 8), item("Nut", 1, 9, 8)})},
        {"taxExclusive", true}, {"discount", 100}, {"discountType", "percentage"}},
       {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = saved_invoice(c.input);
    ASSERT_FALSE(id.empty());
    const std::string text = answered_text("document_pdf", {{"id", id}}, "tax-column-" + std::to_string(i) + ".pdf");
    for (const auto& [name, tax] : c.taxes) {
      const auto cells = item_cells(text, name);
      ASSERT_EQ(cells.size(), 4u) << name << "\n" << text;
      EXPECT_EQ(cells[2], tax) << name << "\n" << text;
    }
    const std::string row = figure_beside(text, "Tax");
    double column = 0;
    std::size_t taxed = 0;
    for (const auto& line : c.input["lines"]) {
      const auto cells = item_cells(text, line["name"].get<std::string>());
      ASSERT_FALSE(cells.empty()) << line << "\n" << text;
      if (cells.size() == 4) column += money_of(cells[2]), ++taxed;
    }
    if (row.starts_with("(no")) {
      EXPECT_EQ(taxed, 0u) << "a Tax column without a Tax row\n" << text;
    } else {
      EXPECT_EQ(taxed, c.input["lines"].size()) << text;
      EXPECT_NEAR(column, money_of(row), 1e-9) << text;
    }
  }
}

// The largest figures a shop may meet still leave a gap between each totals label and its figure.
TEST_F(PaperFigures, TotalsLabelsAndFiguresNeverTouch) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  Json row = three_line_invoice("huge", "INV-0099", "2026-09-01");
  row["subtotal"] = 338703947349912.8;
  row["tax_amount"] = 27096315787993.02;
  row["total"] = 365800263137905.82;
  row["amount_paid"] = 1;
  row["balance_due"] = 365800263137904.82;
  row["discount"] = 1000;
  row["discount_type"] = "fixed";
  row["shipping_fee"] = 999999999999.99;
  put_row("cloud_invoices", row);
  const std::string path = answered_file("document_pdf", {{"id", "huge"}}, "huge.pdf");
  const auto words = pdf_words(path);
  const double labels = 117 * kPointsInMm;
  std::size_t rows = 0;
  for (const auto& figure : words) {
    if (figure.text.find("MVR") == std::string::npos || figure.x_min < labels) continue;
    ++rows;
    // A label run into its figure reads as one word, "Tax)MVR".
    EXPECT_TRUE(figure.text.starts_with("MVR") || figure.text.starts_with("-MVR")) << figure.text;
    for (const auto& label : words) {
      if (&label == &figure || label.x_min < labels - 1 || label.x_min >= figure.x_min) continue;
      if (label.y_max < figure.y_min || label.y_min > figure.y_max) continue;  // another row
      EXPECT_LT(label.x_max + 1, figure.x_min) << label.text << " touches " << figure.text;
    }
  }
  EXPECT_GE(rows, 5u);
}

// A cash sale paid with a 100 note on a 62.50 total: the change goes back under the payment, as on
// the sale's receipt. A sale with tax on top lists its prices without it.
TEST_F(PaperFigures, TheSaleInvoiceListsTheChangeAndPricesWithoutTax) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  put_row("cloud_transactions",
          {{"id", "cash-sale"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0009"},
           {"created_at", "2026-12-05T09:07:09Z"}, {"customer_id", "cu1"},
           {"items", Json::array({{{"name", "Tuna"}, {"quantity", 5}, {"price", 12.5}, {"total", 62.5}}})},
           {"payments", Json::array({{{"method", "cash"}, {"amount", 100}}})}, {"change_given", 37.5},
           {"subtotal", 62.5}, {"total", 62.5}, {"amount_paid", 62.5}, {"balance_due", 0}});
  const std::string path = answered_file("pdf_base64", {{"kind", "sale_invoice"}, {"id", "cash-sale"}}, "cash.pdf");
  const std::string text = pdf_layout_text(path);
  EXPECT_EQ(figure_beside(text, "Paid"), "MVR 62.50") << text;
  EXPECT_EQ(figure_beside(text, "Change"), "MVR 37.50") << text;
  EXPECT_EQ(figure_beside(text, "Cash"), "MVR 100.00") << text;
  EXPECT_EQ(print::testing::find_word(pdf_words(path), "cash"), nullptr) << "the method by its label\n" << text;

  put_row("cloud_transactions",
          {{"id", "on-top"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0010"},
           {"created_at", "2026-12-05T09:07:09Z"}, {"customer_id", "cu1"}, {"tax_exclusive", true}, {"tax_rate", 10},
           {"items", Json::array({{{"name", "Lamp"}, {"quantity", 2}, {"price", 100}, {"total", 220}, {"tax_rate", 10},
                                   {"tax_exclusive", true}}})},
           {"payments", Json::array({{{"method", "card"}, {"amount", 220}}})},
           {"subtotal", 200}, {"tax_amount", 20}, {"total", 220}, {"amount_paid", 220}, {"balance_due", 0}});
  const std::string on_top = answered_text("pdf_base64", {{"kind", "sale_invoice"}, {"id", "on-top"}}, "on-top.pdf");
  EXPECT_EQ(item_cells(on_top, "Lamp"), (std::vector<std::string>{"2", "100.00", "20.00", "200.00"})) << on_top;
  EXPECT_EQ(figure_beside(on_top, "Total"), "MVR 220.00") << on_top;
}

// A cash sale rounded to the half rufiyaa: 13.75 and its GST of 1.10 come to 14.85, paid as 15.00.
// The invoice's totals carry the rounding as the receipt does, so its rows add up to its total.
TEST_F(PaperFigures, TheSaleInvoiceOfARoundedSaleCarriesItsRounding) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                         {"tax_name", "GST"}});
  put_row("cloud_transactions",
          {{"id", "rounded"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0011"},
           {"created_at", "2026-12-05T09:07:09Z"}, {"customer_id", "cu1"}, {"tax_exclusive", true}, {"tax_rate", 8},
           {"items", Json::array({{{"name", "Tuna"}, {"quantity", 1}, {"price", 13.75}, {"total", 14.85}, {"tax_rate", 8},
                                   {"tax_exclusive", true}}})},
           {"payments", Json::array({{{"method", "cash"}, {"amount", 20}}})}, {"change_given", 5},
           {"subtotal", 13.75}, {"tax_amount", 1.1}, {"total", 15}, {"adjustments", {{"cash_rounding", 0.15}}},
           {"amount_paid", 15}, {"balance_due", 0}});
  const std::string text = answered_text("pdf_base64", {{"kind", "sale_invoice"}, {"id", "rounded"}}, "rounded.pdf");
  EXPECT_EQ(figure_beside(text, "Subtotal (excl. GST)"), "MVR 13.75") << text;
  EXPECT_EQ(figure_beside(text, "GST"), "MVR 1.10") << text;
  EXPECT_EQ(figure_beside(text, "Rounding"), "MVR 0.15") << text;

  // Rounded down: the row is negative.
  put_row("cloud_transactions",
          {{"id", "down"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0012"},
           {"created_at", "2026-12-05T09:07:09Z"}, {"customer_id", "cu1"},
           {"items", Json::array({{{"name", "Tuna"}, {"quantity", 1}, {"price", 10.26}, {"total", 10.26}}})},
           {"payments", Json::array({{{"method", "cash"}, {"amount", 10}}})}, {"subtotal", 10.26}, {"total", 10},
           {"adjustments", {{"cash_rounding", -0.26}}}, {"amount_paid", 10}, {"balance_due", 0}});
  const std::string down = answered_text("pdf_base64", {{"kind", "sale_invoice"}, {"id", "down"}}, "down.pdf");
  EXPECT_EQ(figure_beside(down, "Rounding"), "-MVR 0.26") << down;
}

// The receipt of a return of one 17.35 can out of a sale rounded down in cash: its quantity, line,
// subtotal, rounding, total and refund are all below zero, each with the one minus sign the
// rounding has, never a hyphen beside it.
TEST_F(PaperFigures, AReturnsReceiptHasOneMinusSign) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}};
  const Json back = {{"id", "r1"}, {"transaction_number", "R-T1-0001"}, {"transaction_type", "return"},
                     {"created_at", "2026-12-05T09:07:09Z"},
                     {"items", Json::array({{{"name", "Tuna"}, {"quantity", -1}, {"price", 17.35}, {"total", -15.96}}})},
                     {"subtotal", -17.35}, {"discount_amount", 0}, {"total", -15.96},
                     {"adjustments", {{"cash_rounding", 1.39}}},
                     {"payments", Json::array({{{"method", "cash"}, {"amount", -15.96}}})}};
  const print::SaleReceiptPaper paper = sale_receipt_paper(business, back, std::nullopt, std::nullopt);
  auto bytes = print::fit_receipt_pdf(paper, "80mm");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string text = drawn_text(*bytes, "return-receipt.pdf");
  for (const char* shown : {"\u221217.35", "\u221215.96", "\u22121 \u00d7"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 1)) {
    // A sign stands first in its cell; the hyphens of the receipt's number do not.
    const bool sign = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
    const bool before_figure = sign && at + 1 < text.size() &&
                               (std::isdigit(static_cast<unsigned char>(text[at + 1])) || text.compare(at + 1, 3, "MVR") == 0);
    EXPECT_FALSE(before_figure) << "a hyphen as a minus sign at " << at << "\n" << text;
  }
}

// Papers built for English drawn while another paper (a German invoice) has set the program's
// language in between: each keeps its own.
TEST_F(PaperFigures, EachPaperKeepsItsOwnLanguage) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  put_row("cloud_invoices", three_line_invoice("inv-en", "INV-0079", "2026-12-01"));
  payment_row("pay-en", "inv-en", 20, "2026-12-02T05:00:00Z");
  const Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}};
  const Json invoice = three_line_invoice("inv-en", "INV-0079", "2026-12-01");

  auto receipt = invoice_payment_receipt(*app_, business, invoice, std::nullopt);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  print::paper_language(std::string("de"));
  auto receipt_bytes = print::payment_receipt_task(*receipt);
  ASSERT_TRUE(receipt_bytes.has_value()) << receipt_bytes.error();
  const std::string receipt_text = drawn_text(*receipt_bytes, "en-receipt.pdf");
  for (const char* shown : {"No.", "Balance due", "Amount in words:"})
    EXPECT_NE(receipt_text.find(shown), std::string::npos) << shown << "\n" << receipt_text;
  for (const char* hidden : {"Nr.", "Datum", "Offener Betrag"})
    EXPECT_EQ(receipt_text.find(hidden), std::string::npos) << hidden << "\n" << receipt_text;

  auto stored = stored_document_paper(*app_, "inv-en", false);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  print::paper_language(std::string("de"));
  auto dhivehi = print::dhivehi_document_pdf(stored->paper, business_names_dv(stored->identity, stored->row));
  ASSERT_TRUE(dhivehi.has_value()) << dhivehi.error();
  EXPECT_NE(drawn_text(*dhivehi, "en-dhivehi.pdf").find("Amount in words:"), std::string::npos);

  const Json sale = {{"id", "s-en"}, {"transaction_number", "P-T1-0011"}, {"created_at", "2026-12-05T09:07:09Z"},
                     {"items", Json::array({{{"name", "Tuna"}, {"quantity", 2}, {"price", 25}}})},
                     {"payments", Json::array({{{"method", "cash"}, {"amount", 50}}})}, {"subtotal", 50}, {"total", 50}};
  const print::SaleReceiptPaper till = sale_receipt_paper(business, sale, std::nullopt, std::nullopt);
  print::paper_language(std::string("de"));
  auto till_bytes = print::fit_receipt_pdf(till, "80mm");
  ASSERT_TRUE(till_bytes.has_value()) << till_bytes.error();
  const std::string till_text = drawn_text(*till_bytes, "en-till.pdf");
  EXPECT_NE(till_text.find("Subtotal"), std::string::npos) << till_text;
  EXPECT_EQ(till_text.find("Zwischensumme"), std::string::npos) << till_text;

  print::paper_language(std::string("de"));
  auto statement = pdf_for_kind(*app_, "customer_statement", "cu1");
  ASSERT_TRUE(statement.has_value()) << statement.error();
  const std::string statement_text = drawn_text(statement->bytes, "en-statement.pdf");
  EXPECT_NE(statement_text.find("Date"), std::string::npos) << statement_text;
  EXPECT_EQ(statement_text.find("Datum"), std::string::npos) << statement_text;
}

}  // namespace
}  // namespace pos::test
