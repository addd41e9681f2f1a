/*
 * Builds the payment receipt PDF by running its blocks down one canvas. payment_receipt_task
 * unpacks the paper's look for payment_receipt_page, which gives build_pdf a callback that sets
 * the language and then calls draw_payment_receipt. The order of the blocks matters, because they
 * start from the cursor_y left by the one before. Amounts use the currency of the invoice's paper,
 * and the three totals are taken as given, not summed from the payments.
 */
#include "print/pdf/payment_receipt.hpp"

#include <algorithm>

#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr float kReceiptPitch = 4.60375f;  // 9 pt x 1.45
constexpr float kReceiptGap = 3;           // between a cell's text and the next column

// The payments table. Each text keeps to its column: a date or method too long for it wraps onto
// more lines and the row grows; the reference takes what the amounts leave, its first line only.
void draw_receipt_payments(PdfCanvas& canvas, const DocumentPaper& paper) {
  constexpr float kDate = 15, kMethod = 57, kReference = 97, kRight = 195;
  // The head takes about 6.1 mm and a two-line row 11.7, plus 1 spare, so 20 mm keeps the head on
  // the same page as a first row of up to two lines.
  if (canvas.cursor_y + 20 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += pt_to_mm(8);
  const float head = canvas.cursor_y;
  const std::string amount_head = translate(canvas.language, "AMOUNT");
  canvas.draw_text(translate(canvas.language, "DATE"), kMedium, 8, kDate, head, kMuted);
  canvas.draw_text(translate(canvas.language, "METHOD"), kMedium, 8, kMethod, head, kMuted);
  canvas.draw_text(translate(canvas.language, "REFERENCE"), kMedium, 8, kReference, head, kMuted);
  canvas.draw_text_right(amount_head, kMedium, 8, kRight, head, kMuted);
  canvas.cursor_y += 1.8f;
  canvas.draw_hline(15, kRight, canvas.cursor_y, 0.5f, canvas.accent);
  canvas.cursor_y += 1.5f;

  // The widest text in the amount column, counting its heading and the tendered lines. All
  // payments are measured before any is drawn, so the reference column has one width throughout.
  float amounts = canvas.text_width(kMedium, amount_head, 8);
  for (const auto& payment : paper.payments) {
    amounts = std::max(amounts, canvas.text_width(kMedium, format_money(payment.amount, paper.currency), 9));
    if (auto tendered = tendered_text(payment)) amounts = std::max(amounts, canvas.text_width(kRegular, *tendered, 7.5f));
  }
  // From 97 to 195 less the gap there are 95 mm to share: amounts 50 mm wide leave 45 for the
  // reference, amounts 25 mm wide would leave 70 and are held to 64. The floor of 10 keeps the
  // width positive for very wide amounts.
  const float reference_width = std::clamp(kRight - amounts - kReceiptGap - kReference, 10.0f, 64.0f);
  for (const auto& payment : paper.payments) {
    const std::string date = payment.date ? format_doc_date(trim_unicode(*payment.date)) : std::string();
    // A missing or blank date gives no lines at all, so the cell stays empty and does not affect
    // the row height.
    const auto dates = date.empty() ? std::vector<std::string>{}
                                    : wrap_text(*canvas.fonts, kRegular, date, 9, kMethod - kDate - kReceiptGap);
    const auto methods = wrap_text(*canvas.fonts, kRegular, payment.label, 9, kReference - kMethod - kReceiptGap);
    const auto tendered = tendered_text(payment);
    // Tendered text sits on a second line under the amount, so it needs two. The minimum of 1 also
    // keeps `lines - 1` below from wrapping round when date and method are both empty.
    const std::size_t lines = std::max({dates.size(), methods.size(), std::size_t(tendered ? 2 : 1)});
    // One line takes a pitch plus 2.5 mm of padding, and each further line adds a pitch: two lines
    // make 11.7075 mm.
    const float height = 7.10375f + static_cast<float>(lines - 1) * kReceiptPitch;
    // Rows run on over the page without a repeated head: a receipt seldom has more than a few.
    if (canvas.cursor_y + height + 1 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
    // The first baseline: 1.2 mm of padding plus the 9 pt text size, 3.175 mm. It is taken after
    // the page check, since a new page moves the cursor.
    const float base = canvas.cursor_y + 3.175f + 1.2f;
    for (std::size_t k = 0; k < dates.size(); ++k)
      canvas.draw_text(dates[k], kRegular, 9, kDate, base + static_cast<float>(k) * kReceiptPitch, kInk);
    for (std::size_t k = 0; k < methods.size(); ++k)
      canvas.draw_text(methods[k], kRegular, 9, kMethod, base + static_cast<float>(k) * kReceiptPitch, kInk);
    const std::string reference = payment.reference ? trim_unicode(*payment.reference) : std::string();
    // A missing or blank reference becomes a dash, so there is text to wrap and front() has a line
    // to return. Further lines are left out, which is why the reference plays no part in the row
    // height.
    const auto references =
        wrap_text(*canvas.fonts, kRegular, reference.empty() ? "\u2014" : reference, 9, reference_width);
    canvas.draw_text(references.front(), kRegular, 9, kReference, base, kMuted);
    canvas.draw_text_right(format_money(payment.amount, paper.currency), kMedium, 9, kRight, base, kInk);
    if (tendered) canvas.draw_text_right(*tendered, kRegular, 7.5f, kRight, base + kReceiptPitch, kMuted);
    canvas.cursor_y += height;
    canvas.draw_hline(15, kRight, canvas.cursor_y, 0.2f, kRule);
  }
}

}  // namespace

void draw_payment_receipt(PdfCanvas& canvas, const ReceiptPaper& receipt, const std::optional<std::string>& footer,
                          const std::optional<std::string>& code, bool page_numbers) {
  const DocumentPaper& paper = receipt.document;
  std::vector<MetaRow> rows = {{"No.", paper.number}, {"Date", format_doc_date(paper.date)}};
  if (receipt.for_text && !receipt.for_text->empty()) rows.push_back({"For", *receipt.for_text});
  draw_letterhead(canvas, paper.business, paper.logo, paper.hide_name, "PAYMENT RECEIPT", 20, rows);
  if (receipt.received_from && !is_blank_text(*receipt.received_from)) {
    draw_party_column(canvas, "RECEIVED FROM", PartyContact{*receipt.received_from}, 15, 95);
    // The party column ends on a baseline, so the space below it is added here.
    canvas.cursor_y += 8;
  }
  draw_receipt_payments(canvas, paper);
  canvas.cursor_y += 6;

  const std::vector<TotalsRow> totals = {
      {"Invoice total", format_money(receipt.invoice_total, paper.currency), false},
      {paper.payments.size() == 1 ? "Paid" : "Total paid", format_money(receipt.total_paid, paper.currency), true},
      {"Balance due", format_money(receipt.balance_due, paper.currency), false}};
  const float top = draw_total_rows(canvas, totals);
  // Centred between the top of the totals and 8 mm above the cursor: a top of 100 and a cursor of
  // 128 give 110. It has to come before the amount in words, which is drawn from the cursor too.
  if (receipt.stamp_text && !is_blank_text(*receipt.stamp_text))
    draw_status_stamp(canvas, *receipt.stamp_text, 61, (top + canvas.cursor_y - 8) / 2);
  draw_amount_in_words(canvas, receipt.total_paid, paper.currency, 15, 180, 8.5f);
  if (auto notes = non_blank_trimmed(paper.notes)) {
    draw_section_heading(canvas, "NOTES");
    canvas.draw_paragraph(*notes, kRegular, 9, 15, 180, kInk);
    canvas.cursor_y += 6;
  }
  // Comes last because "Page n of N" needs the final page count, and the rows and notes above can
  // add pages.
  draw_page_footers(canvas, footer.value_or(""), code, page_numbers, true);
}

std::expected<std::string, std::string> payment_receipt_page(std::string_view title,
                                                             const std::optional<std::string>& accent,
                                                             const std::optional<std::string>& footer,
                                                             const std::optional<std::string>& code, bool page_numbers,
                                                             const ReceiptPaper& paper, const PdfBuilderIo& io) {
  return build_pdf(
      title, kA4Width, kA4Height, accent,
      [&](PdfCanvas& canvas) {
        // The receipt's own language: another paper being built meanwhile never changes it.
        canvas.language = document_language(paper.document.language);
        draw_payment_receipt(canvas, paper, footer, code, page_numbers);
      },
      io);
}

std::expected<std::string, std::string> payment_receipt_task(const ReceiptPaper& paper, const PdfBuilderIo& io) {
  const DocumentPaper& d = paper.document;
  return payment_receipt_page(d.title + " " + d.number, d.accent, d.footer, d.verification_code, d.show_page_numbers,
                              paper, io);
}

}  // namespace pos::print
