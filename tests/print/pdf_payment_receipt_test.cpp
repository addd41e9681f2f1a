// The payment receipt: its payments table, totals and stamp on the display list, then the file as
// qpdf, poppler and zbar read it.
#include <gtest/gtest.h>

#include "print/amount_words.hpp"
#include "print/pdf/payment_receipt.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::payment_receipt_tests {
namespace {

using namespace pos::print::testing;

ReceiptPaper sample_receipt(std::size_t payments) {
  ReceiptPaper receipt;
  DocumentPaper& paper = receipt.document;
  paper.title = "Payment receipt";
  paper.number = "RCT-0001";
  paper.date = "2025-03-07";
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.currency = "MVR";
  paper.verification_code = "1234567890";
  for (std::size_t i = 0; i < payments; ++i)
    paper.payments.push_back({"Bank transfer", "2025-03-0" + std::to_string(1 + i % 9), "TRX-" + std::to_string(i), 75});
  receipt.received_from = "Aminath Ali";
  receipt.stamp_text = "Paid";
  receipt.invoice_total = 400;
  receipt.total_paid = 75.0 * payments;
  receipt.balance_due = 400 - receipt.total_paid;
  return receipt;
}

class PaymentReceiptTest : public CanvasTest {
 protected:
  void draw(const ReceiptPaper& paper) {
    draw_payment_receipt(*canvas, paper, std::nullopt, paper.document.verification_code, true);
  }
  std::vector<DrawnText> all_texts() const {
    std::vector<DrawnText> out;
    for (std::size_t p = 0; p < canvas->pages.size(); ++p)
      for (auto& t : drawn_texts(*document, p)) out.push_back(t);
    return out;
  }
  // The page (index into the canvas's pages) holding a text.
  std::optional<std::size_t> page_of(const std::string& text, std::optional<float> angle = std::nullopt) const {
    for (std::size_t p = 0; p < canvas->pages.size(); ++p)
      for (const auto& t : drawn_texts(*document, p))
        if (t.text == text && (!angle || t.angle != 0)) return p;
    return std::nullopt;
  }
};

TEST_F(PaymentReceiptTest, PaidForOnePaymentTotalPaidForMore) {
  for (std::size_t payments : {1u, 2u, 3u}) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    draw(sample_receipt(payments));
    const auto all = all_texts();
    EXPECT_EQ(find_drawn(all, "Paid") != nullptr, payments == 1) << payments;
    EXPECT_EQ(find_drawn(all, "Total paid") != nullptr, payments > 1) << payments;
    EXPECT_NE(find_drawn(all, "Invoice total"), nullptr);
    EXPECT_NE(find_drawn(all, "Balance due"), nullptr);
  }
}

TEST_F(PaymentReceiptTest, ReferenceCellsDashOrFirstLine) {
  ReceiptPaper receipt = sample_receipt(0);
  const std::string long_reference =
      "TRANSFER FROM ACCOUNT 7730000123456 AT BANK OF MALDIVES FOR INVOICE INV-0042 AND INV-0043";
  receipt.document.payments = {{"Cash", std::nullopt, std::nullopt, 10},
                               {"Card", "2025-03-02", "   ", 20},
                               {"Bank", "2025-03-03", long_reference, 30}};
  draw(receipt);
  std::vector<DrawnText> references;
  for (const auto& t : all_texts())
    if (t.x == 97 && t.colour == kMuted && t.size == 9) references.push_back(t);
  ASSERT_EQ(references.size(), 3u);
  EXPECT_EQ(references[0].text, "\u2014");
  EXPECT_EQ(references[1].text, "\u2014");
  EXPECT_TRUE(long_reference.starts_with(references[2].text)) << references[2].text;
  EXPECT_LT(references[2].text.size(), long_reference.size());
  EXPECT_LE(canvas->text_width(kRegular, references[2].text, 9), 64);
  // A payment without a date leaves its date cell empty: the first row's baseline has no text at 15.
  for (const auto& t : all_texts())
    if (std::abs(t.y - references[0].y) < 0.01f) EXPECT_NE(t.x, 15) << t.text;
}

TEST_F(PaymentReceiptTest, ForRowOnlyWhenGivenEvenIfSpaces) {
  struct Case {
    std::optional<std::string> for_text;
    bool row;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"", false}, {"   ", true}, {"INV-0042", true}}) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    ReceiptPaper receipt = sample_receipt(1);
    receipt.for_text = c.for_text;
    draw(receipt);
    EXPECT_EQ(find_drawn(all_texts(), "For") != nullptr, c.row) << c.for_text.value_or("(none)");
  }
}

TEST_F(PaymentReceiptTest, BlankReceivedFromDrawsNothingAndKeepsTheCursor) {
  ReceiptPaper with = sample_receipt(1), without = sample_receipt(1);
  without.received_from = "   ";
  draw(without);
  const auto bare_texts = all_texts();
  const auto* head = find_drawn(bare_texts, "DATE");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(find_drawn(all_texts(), "RECEIVED FROM"), nullptr);
  const float bare = head->y;
  document = std::make_shared<PdfDocument>("Test");
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  draw(with);
  EXPECT_NE(find_drawn(all_texts(), "RECEIVED FROM"), nullptr);
  EXPECT_GT(find_drawn(all_texts(), "DATE")->y, bare + 8);
}

TEST_F(PaymentReceiptTest, StampFollowsTheTotalsOntoANewPage) {
  // Enough payments that the rows fill the first page and the totals no longer fit under them.
  for (std::size_t payments = 20; payments <= 32; ++payments) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    draw(sample_receipt(payments));
    const auto totals = page_of("Invoice total");
    const auto stamp = page_of("PAID", 10.0f);
    ASSERT_TRUE(totals.has_value());
    ASSERT_TRUE(stamp.has_value()) << payments;
    EXPECT_EQ(*stamp, *totals) << payments;
  }
  // One of those runs put the totals on the second page.
  document = std::make_shared<PdfDocument>("Test");
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  draw(sample_receipt(28));
  EXPECT_EQ(page_of("Invoice total"), std::optional<std::size_t>(1));
}

TEST_F(PaymentReceiptTest, AmountInWordsIsOfTheTotalPaid) {
  ReceiptPaper receipt = sample_receipt(2);  // 150 of 400
  draw(receipt);
  std::string words;
  for (const auto& t : all_texts())
    if (t.text.starts_with("Amount in words: ")) words = t.text;
  ASSERT_FALSE(words.empty());
  EXPECT_TRUE(("Amount in words: " + amount_in_words(150, "MVR")).starts_with(words)) << words;
  EXPECT_FALSE(("Amount in words: " + amount_in_words(400, "MVR")).starts_with(words)) << words;
}

std::expected<std::shared_ptr<PdfFonts>, std::string> receipt_without_faces(PdfDocument&) {
  return std::unexpected("font: unreadable");
}
std::expected<std::string, std::string> receipt_writer_fails(const PdfDocument&) {
  return std::unexpected("pdf: no space");
}

TEST(PaymentReceiptPdf, FileReadsBackAndErrorsPassThrough) {
  auto no_faces = payment_receipt_task(sample_receipt(1), {&receipt_without_faces, &save_pdf_document});
  ASSERT_FALSE(no_faces.has_value());
  EXPECT_EQ(no_faces.error(), "font: unreadable");
  auto no_writer = payment_receipt_task(sample_receipt(1), {&pdf_fonts, &receipt_writer_fails});
  ASSERT_FALSE(no_writer.has_value());
  EXPECT_EQ(no_writer.error(), "pdf: no space");

  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  ReceiptPaper receipt = sample_receipt(2);
  receipt.document.notes = "Thank you.";
  receipt.document.footer = "Reef Traders, Male'";
  auto bytes = payment_receipt_task(receipt);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "receipt.pdf").string();
  write_bytes(path, *bytes);
  const std::string info = expect_sound_pdf(path, "Payment receipt RCT-0001");
  EXPECT_EQ(pdf_info_field(info, "Pages"), "1");
  const std::string text = pdf_layout_text(path);
  std::size_t at = 0;
  for (const char* piece : {"PAYMENT RECEIPT", "RCT-0001", "RECEIVED FROM", "Aminath Ali", "DATE", "METHOD", "REFERENCE",
                            "AMOUNT", "1 March 2025", "Bank transfer", "TRX-0", "MVR 75.00", "2 March 2025", "TRX-1",
                            "Invoice total", "MVR 400.00", "Total paid", "Balance due", "MVR 150.00", "MVR 250.00",
                            "Amount in words:", "NOTES", "Thank you.", "Page 1 of 1", "Reef Traders, Male'"}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after byte " << at << "\n" << text;
    at = found + 1;
  }
  EXPECT_EQ(pdf_qr_codes_at(path, (dir / "page").string(), 150, 2), "QR-Code:" + verification_url("1234567890"));
}

}  // namespace
}  // namespace pos::print::payment_receipt_tests
