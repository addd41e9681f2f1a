#pragma once
// What stands under a document's item table: the totals rows, the amount in words, the ways to pay
// and the rotated status stamp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// A totals row. The label is English and translated when drawn; what follows its first "\n" is a
// small note printed, untranslated, under it. Emphasised rows are the total and the balance.
struct TotalsRow {
  std::string label;
  std::string amount;  // already formatted
  bool emphasised = false;
};

inline constexpr Rgb kStampRed{0.824f, 0.2344f, 0.252f};

// The rows as one block from the cursor (the whole block on a new page when it would pass the flow
// bottom), labels at x 117, amounts ending at 195. The cursor ends 8 mm below the block. Returns
// where the block starts.
float draw_total_rows(PdfCanvas& canvas, const std::vector<TotalsRow>& rows);

// "GST", "VAT" or "Tax" from the paper's tax name.
std::string tax_label(const DocumentPaper& paper);
// The tax rows: one with `label` and the tax total, or one per tax line when there are several.
std::vector<TotalsRow> tax_rows(const DocumentPaper& paper, std::string_view label);

// The subtotal and discount a paper prints above its tax rows. A tax-exclusive paper's as stored. On
// a paper whose prices include tax, both without the tax inside them: the lines' tax before the
// discount comes out of the subtotal, and what the discount took off that tax out of the discount;
// so subtotal - discount + tax is what the goods came to, as on a tax-exclusive paper.
struct SubtotalBeforeTax {
  double subtotal = 0;
  double discount = 0;
};
SubtotalBeforeTax subtotal_before_tax(const DocumentPaper& paper);

// What a payment made in another currency than its paper's handed over, "(MVR 771.00)"; none for
// a payment in the paper's currency.
std::optional<std::string> tendered_text(const DocumentPayment& payment);
// A payment as a document's PAYMENTS list writes it left of its amount: the method, its day, its
// reference and what was handed over, joined by " · ".
std::string payment_line_text(const DocumentPayment& payment);

// The PAYMENTS list from the cursor, text from x and amounts ending at `right`, at `size` points: a
// line per payment, then the change handed back out of them when there is any. The cursor ends
// below the last line.
void draw_payment_lines(PdfCanvas& canvas, const DocumentPaper& paper, float x, float right, float size);

// "Amount in words: ..." wrapped to `width` from the cursor; only in English, and only when the
// amount has words.
void draw_amount_in_words(PdfCanvas& canvas, double amount, std::string_view currency, float x, float width,
                          float size);

// HOW TO PAY (PAYMENT INSTRUCTIONS when nothing is due) with a block of rows per method.
void draw_how_to_pay(PdfCanvas& canvas, const PaymentMethodsBlock& methods, std::string_view currency,
                     bool balance_due);

// The stamp text (translated, upper case) in Bold 30 pt inside two red frames, turned 10 degrees
// counter-clockwise and centred on (x, y).
void draw_status_stamp(PdfCanvas& canvas, std::string_view text, float x, float y);

}  // namespace pos::print
