/*
 * Draws a sale receipt as a PDF whose page is as tall as its content. fit_receipt_pdf lays the
 * receipt out twice with the same parameters, first on a very tall page to learn where the cursor
 * ends, then on a page cut to that height, and returns only the second PDF. The layout draws from
 * logo to footer, and its text, row, item and rule helpers each move the shared canvas cursor
 * below what they drew, so the order of calls is the order on paper. Font and save errors go back
 * to the caller.
 */
#include "print/receipt_pdf.hpp"

#include <algorithm>
#include <cmath>

#include "print/amount_words.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {
namespace {

constexpr Rgb kGrey{0.38f, 0.38f, 0.38f};
constexpr float kMeasureHeight = 2000;  // tall enough for any receipt's first pass
// Lower limit of the final page height: a receipt whose cursor and bottom margin add up to 45
// still gets a page of 60.
constexpr float kMinHeight = 60;

// Blank text counts as absent, so the callers leave the whole line out and do not print an empty
// one.
std::optional<std::string> trimmed_text_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// One minus sign for every negative figure of the receipt, U+2212 as its adjustments have always
// shown theirs, so a return's quantities, lines, subtotal and total match its rounding.
std::string receipt_signed(std::string text) {
  // Only a leading ASCII hyphen is replaced; hyphens further on, for instance in a unit, stay.
  if (!text.empty() && text.front() == '-') text.replace(0, 1, "\u2212");
  return text;
}

std::string receipt_money(double value, std::string_view currency) {
  return receipt_signed(format_money(value, currency));
}

// Amounts without a currency code, for lines, subtotal, adjustments and payments. The code is
// printed with the total and the balance due.
std::string amount(double value) { return receipt_money(value, ""); }

void dashed_rule(ReceiptPdfState& s) {
  PdfCanvas& c = s.canvas;
  c.cursor_y += 1.6f;
  // Dashes of 1.2 start every 2.0, which leaves gaps of 0.8. The minimum ends the last dash at the
  // right edge.
  for (float x = s.left(); x < s.right(); x += 2.0f)
    c.draw_hline(x, std::min(x + 1.2f, s.right()), c.cursor_y, 0.25f, kGrey);
  c.cursor_y += 1.8f;
}

// One item: name lines with the line amount (and the struck amount before discount) on the
// first, then the quantity line and the note.
void item_block(ReceiptPdfState& s, const SaleReceiptItem& item) {
  PdfCanvas& c = s.canvas;
  const ReceiptPdfParams& p = s.params;
  const std::string total_text = amount(item.line_amount);
  std::optional<std::string> before;
  float allowance = 0;
  // A difference of half a cent or less is not shown as a discount: 10.00 against 9.996 prints no
  // struck amount.
  if (item.amount_before_discount && std::fabs(*item.amount_before_discount - item.line_amount) > 0.005) {
    before = amount(*item.amount_before_discount);
    // The 1.5 is the gap between the struck amount and the line amount; it has to match the one
    // used for `before_right` below.
    allowance = c.text_width(kRegular, *before, p.small) + 1.5f;
  }
  const float total_width = c.text_width(kMedium, total_text, p.body);
  // The name gets what the amounts leave less a gap of 2, but at least 40 % of the width: with 50
  // available and amounts taking 35, the rest is 13 and the name gets 20.
  const float name_width = std::max(0.4f * s.text_width(), s.text_width() - total_width - allowance - 2);
  const auto lines = wrap_text(*c.fonts, kRegular, item.name, p.body, name_width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The cursor is moved to the baseline before drawing, and by another 0.45 of the size after
    // it, so lines follow each other at 1.45 times the type size. The other text helpers keep the
    // same spacing.
    c.cursor_y += pt_to_mm(p.body);
    c.draw_text(lines[i], kRegular, p.body, s.left(), c.cursor_y, kBlack);
    if (i == 0) {
      c.draw_text_right(total_text, kMedium, p.body, s.right(), c.cursor_y, kBlack);
      if (before) {
        const float before_right = s.right() - total_width - 1.5f;
        const float before_left = before_right - c.text_width(kRegular, *before, p.small);
        c.draw_text_right(*before, kRegular, p.small, before_right, c.cursor_y, kGrey);
        // Raises the line about a third of the type size above the baseline, so that it crosses
        // the digits.
        const float strike_y = c.cursor_y - 0.32f * pt_to_mm(p.small);
        c.draw_hline(before_left, before_right, strike_y, 0.2f, kGrey);
      }
    }
    c.cursor_y += 0.45f * pt_to_mm(p.body);
  }
  c.cursor_y += pt_to_mm(p.small);
  c.draw_text(receipt_signed(format_quantity_unit(item.quantity, item.unit)) + " \u00d7 " + amount(item.unit_price), kRegular,
              p.small, s.left(), c.cursor_y, kGrey);
  c.cursor_y += 0.45f * pt_to_mm(p.small);
  if (auto note = trimmed_text_of(item.note)) {
    for (const auto& line : wrap_text(*c.fonts, kRegular, *note, p.small, s.text_width())) {
      c.cursor_y += pt_to_mm(p.small);
      c.draw_text(line, kRegular, p.small, s.left(), c.cursor_y, kGrey);
      c.cursor_y += 0.45f * pt_to_mm(p.small);
    }
  }
  c.cursor_y += 0.8f;
}

}  // namespace

ReceiptPdfParams receipt_pdf_params(std::string_view paper_name) {
  ReceiptPdfParams p;
  if (paper_name == "58mm") p = {58, 3.5f, 6.6f, 5.8f, 8.6f, 8.0f, 16};
  // Set after the paper is chosen, so it replaces any earlier value: a width of 58 is below 70 and
  // gives 16.
  p.qr = p.page_width >= 70 ? 20 : 16;
  return p;
}

void receipt_pdf_text(ReceiptPdfState& s, std::string_view text, FaceIndex face, float size, Rgb colour,
                      float wrap_width, float centre_x) {
  PdfCanvas& c = s.canvas;
  for (const auto& line : wrap_text(*c.fonts, face, text, size, wrap_width)) {
    c.cursor_y += pt_to_mm(size);
    // Each wrapped line is measured and centred on its own. `wrap_width` is separate from
    // `centre_x`, so a caller can set text in a narrower column around any centre.
    c.draw_text(line, face, size, centre_x - c.text_width(face, line, size) / 2, c.cursor_y, colour);
    c.cursor_y += 0.45f * pt_to_mm(size);
  }
}

void receipt_pdf_row(ReceiptPdfState& s, std::string_view label, std::string_view value, FaceIndex face,
                     float size, Rgb colour) {
  PdfCanvas& c = s.canvas;
  // Only the label is translated; the value is printed as given. Labels of adjustments and
  // payments pass through here too.
  const std::string translated = translate(c.language, label);
  const float value_width = c.text_width(face, value, size);
  // The value is never wrapped, so the label takes what is left, but at least 35 % of the width:
  // with 50 available and a value of 40, the rest is 8 and the label gets 17.5.
  const float label_width = std::max(s.text_width() - value_width - 2, 0.35f * s.text_width());
  const auto lines = wrap_text(*c.fonts, face, translated, size, label_width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    c.cursor_y += pt_to_mm(size);
    c.draw_text(lines[i], face, size, s.left(), c.cursor_y, colour);
    if (i == 0) c.draw_text_right(value, face, size, s.right(), c.cursor_y, colour);
    c.cursor_y += 0.45f * pt_to_mm(size);
  }
}

std::expected<ReceiptPdfResult, std::string> receipt_pdf_layout(const SaleReceiptPaper& paper,
                                                                const ReceiptPdfParams& p, float page_height) {
  auto document = std::make_shared<PdfDocument>("Receipt " + paper.transaction_number);
  auto fonts = pdf_fonts(*document);
  if (!fonts) return std::unexpected(fonts.error());
  PdfCanvas canvas(document, *fonts, p.page_width, page_height);
  // Must be set before the first row or heading, since they read the language from the canvas when
  // they translate.
  canvas.language = document_language(paper.language);
  canvas.cursor_y = p.margin;
  ReceiptPdfState s{canvas, p};

  if (paper.logo) {
    if (auto logo = load_logo(*paper.logo)) {
      // The logo keeps its proportions within half the text width and a height of 14: at a text
      // width of 50, a 400 x 100 picture gets min(25/400, 14/100) = 0.0625 and is drawn 25 x 6.25.
      // load_logo returns no picture without pixels, so neither division is by zero.
      const float scale = std::min(0.5f * s.text_width() / static_cast<float>(logo->width),
                                   14.0f / static_cast<float>(logo->height));
      const float w = logo->width * scale, h = logo->height * scale;
      canvas.draw_picture(*logo, s.centre() - w / 2, canvas.cursor_y, w, h);
      canvas.cursor_y += h + 2;
    }
  }

  std::string heading = trim_unicode(paper.business_name);
  if (heading.empty()) heading = translate(canvas.language, "Receipt");
  receipt_pdf_text(s, heading, kBold, p.title, kBlack, s.text_width(), s.centre());
  if (auto address = trimmed_text_of(paper.address)) receipt_pdf_text(s, *address, kRegular, p.body, kBlack, s.text_width(), s.centre());
  if (auto phone = trimmed_text_of(paper.phone)) receipt_pdf_text(s, *phone, kRegular, p.body, kBlack, s.text_width(), s.centre());
  if (auto tin = trimmed_text_of(paper.tin)) receipt_pdf_text(s, "TIN " + *tin, kRegular, p.body, kBlack, s.text_width(), s.centre());
  dashed_rule(s);

  receipt_pdf_row(s, "Receipt", paper.transaction_number, kRegular, p.body, kBlack);
  receipt_pdf_row(s, "Date", paper.date_text, kRegular, p.body, kBlack);
  if (auto cashier = trimmed_text_of(paper.cashier_name)) receipt_pdf_row(s, "Cashier", *cashier, kRegular, p.body, kBlack);
  if (auto customer = trimmed_text_of(paper.customer_name)) receipt_pdf_row(s, "Customer", *customer, kRegular, p.body, kBlack);
  dashed_rule(s);

  for (const auto& item : paper.items) item_block(s, item);
  dashed_rule(s);

  receipt_pdf_row(s, "Subtotal", amount(paper.subtotal), kRegular, p.body, kBlack);
  for (const auto& [label, value] : paper.adjustments)
    receipt_pdf_row(s, label, amount(value), kRegular, p.body, kBlack);
  canvas.cursor_y += 0.6f;
  receipt_pdf_row(s, "TOTAL", receipt_money(paper.total, paper.currency), kBold, p.total, kBlack);
  receipt_pdf_text(s, amount_in_words(paper.total, paper.currency), kRegular, p.small, kGrey, s.text_width(), s.centre());
  dashed_rule(s);

  for (const auto& [label, value] : paper.payments) receipt_pdf_row(s, label, amount(value), kRegular, p.body, kBlack);
  // Half a cent or less counts as nothing here and for the balance below, so rounding leftovers
  // print no row. The due date is printed only together with a balance.
  if (paper.change > 0.005) receipt_pdf_row(s, "Change", amount(paper.change), kSemiBold, p.body, kBlack);
  if (paper.balance_due > 0.005) {
    receipt_pdf_row(s, "Balance due", receipt_money(paper.balance_due, paper.currency), kSemiBold, p.body, kBlack);
    if (auto due = trimmed_text_of(paper.due_date_text)) receipt_pdf_row(s, "Due by", *due, kRegular, p.body, kBlack);
  }

  // A code without digits leaves out the whole block. If only the QR picture cannot be made, the
  // address and the code are still printed as text.
  if (paper.verification_code && !verification_digits(*paper.verification_code).empty()) {
    canvas.cursor_y += 3;
    if (auto qr = draw_verification_qr(*paper.verification_code)) {
      canvas.draw_qr(*qr, s.centre() - p.qr / 2, canvas.cursor_y, p.qr);
      canvas.cursor_y += p.qr + 1.5f;
    }
    receipt_pdf_text(s,
                     "Verify at " + verification_base() + " \u00b7 Code " +
                         verification_code_text(*paper.verification_code),
                     kRegular, p.small, kGrey, s.text_width(), s.centre());
  }
  canvas.cursor_y += 3;
  std::string footer = trimmed_text_of(paper.footer).value_or("Thank you for your visit!");
  receipt_pdf_text(s, footer, kRegular, p.body, kBlack, s.text_width(), s.centre());

  // Saving comes after all drawing. The cursor goes back with the bytes because the measuring pass
  // needs it.
  auto bytes = document->save();
  if (!bytes) return std::unexpected(bytes.error());
  return ReceiptPdfResult{std::move(*bytes), canvas.cursor_y};
}

std::expected<std::string, std::string> fit_receipt_pdf(const SaleReceiptPaper& paper, std::string_view paper_name) {
  const ReceiptPdfParams params = receipt_pdf_params(paper_name);
  // The measured cursor fits the second pass only because no block is placed by `page_height`.
  // Anything positioned from the bottom of the page would make the two passes differ.
  auto measured = receipt_pdf_layout(paper, params, kMeasureHeight);
  if (!measured) return std::unexpected(measured.error());
  const float height = std::max(measured->cursor + params.margin, kMinHeight);
  auto fitted = receipt_pdf_layout(paper, params, height);
  if (!fitted) return std::unexpected(fitted.error());
  return std::move(fitted->pdf);
}

}  // namespace pos::print
