#pragma once
// A till sale's receipt as a PDF: one page the width of the receipt roll and as long as its
// content.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "print/pdf/canvas.hpp"

namespace pos::print {

struct SaleReceiptItem {
  std::string name;
  std::optional<std::string> unit;
  std::optional<std::string> note;
  double quantity = 0;
  double unit_price = 0;
  double line_amount = 0;
  std::optional<double> amount_before_discount;
};

// The receipt content as the paper builder gives it.
struct SaleReceiptPaper {
  std::string business_name;
  std::string transaction_number;
  std::string date_text;
  std::vector<SaleReceiptItem> items;
  std::vector<std::pair<std::string, double>> adjustments;  // label, signed amount
  std::string currency;
  std::vector<std::pair<std::string, double>> payments;  // label, amount
  std::optional<std::string> address, phone, tin;
  std::optional<std::string> cashier_name, customer_name;
  std::optional<std::string> due_date_text;
  std::optional<std::string> footer;
  std::optional<std::string> logo;  // encoded image bytes
  std::optional<std::string> verification_code;
  double subtotal = 0, total = 0, change = 0, balance_due = 0;
  std::optional<std::string> language;  // of the fixed labels, a document language code; none: English
};

// Sizes of one paper width; lengths in mm, font sizes in points.
struct ReceiptPdfParams {
  float page_width = 80, margin = 5;
  float body = 8, small = 7, title = 10.5f, total = 9.6f;
  float qr = 20;
};

// "58mm" exactly gives the narrow roll; any other name the 80 mm one.
ReceiptPdfParams receipt_pdf_params(std::string_view paper_name);

struct ReceiptPdfResult {
  std::string pdf;
  float cursor = 0;  // where the content ended, mm from the top
};

// The receipt laid out on a page `page_height` mm tall. Failure: "font: ..." or "pdf: ...".
std::expected<ReceiptPdfResult, std::string> receipt_pdf_layout(const SaleReceiptPaper& paper,
                                                                const ReceiptPdfParams& params,
                                                                float page_height);

// Lays the receipt out once to measure it, then on a page cut to its content plus the bottom
// margin (60 mm at least). Failure as receipt_pdf_layout.
std::expected<std::string, std::string> fit_receipt_pdf(const SaleReceiptPaper& paper,
                                                        std::string_view paper_name);

// The layout state of one receipt: its canvas and the roll's sizes.
struct ReceiptPdfState {
  PdfCanvas& canvas;
  const ReceiptPdfParams& params;
  float text_width() const { return params.page_width - 2 * params.margin; }
  float left() const { return params.margin; }
  float right() const { return params.page_width - params.margin; }
  float centre() const { return params.page_width / 2; }
};

// A centred block of wrapped lines at the cursor.
void receipt_pdf_text(ReceiptPdfState& state, std::string_view text, FaceIndex face, float size,
                      Rgb colour, float wrap_width, float centre_x);
// A translated label on the left and `value` right-aligned on the same baseline; a long label
// wraps below.
void receipt_pdf_row(ReceiptPdfState& state, std::string_view label, std::string_view value,
                     FaceIndex face, float size, Rgb colour);

}  // namespace pos::print
