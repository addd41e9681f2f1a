/*
 * Sets what follows a document's item table, and works out the figures for it. The drawing
 * functions are chained by the canvas cursor: they start from it, and those that stack content
 * move it down and open a new A4 page when their next block or line would pass the flow bottom.
 * The others turn a paper or payment into rows and strings without touching the canvas. The stamp
 * stands apart, placed by its own coordinates and leaving the cursor alone.
 */
#include "print/pdf/totals.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "print/amount_words.hpp"
#include "print/pdf/item_table.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Height reserved per row when testing for a page break, not the step between rows: a plain row
// without a note moves the cursor 6.359514 mm and an emphasised one 10.359514 mm.
constexpr float kTotalsRowPitch = 8.359514f;
constexpr float kTotalsNotePitch = 3.8364584f;  // 7.5 pt x 1.45
constexpr float kPayPitch = 4.60375f;           // 9 pt x 1.45
constexpr float kPayNotePitch = 4.347986f;      // 8.5 pt x 1.45
// The totals' labels start at x 117 and their figures end at 195; between them at least this gap.
constexpr float kTotalsWidth = 195 - 117;
constexpr float kTotalsGap = 3;


}  // namespace

float draw_total_rows(PdfCanvas& canvas, const std::vector<TotalsRow>& rows) {
  if (static_cast<float>(rows.size()) * kTotalsRowPitch + 4 + canvas.cursor_y > kFlowBottom)
    canvas.new_page(kA4Width, kA4Height);
  // Read after the possible page break, so the returned top belongs to the page the rows are
  // really on.
  const float top = canvas.cursor_y;
  for (const auto& row : rows) {
    float c = canvas.cursor_y;
    float size = 9.5f;
    FaceIndex label_face = kRegular, amount_face = kMedium;
    Rgb label_colour = kMuted;
    if (row.emphasised) {
      // The rule is drawn 1 mm below the previous row and the text starts 1.5 mm under it; another
      // 1.5 mm is added after the row when the cursor moves on.
      c += 1;
      canvas.draw_hline(117, 195, c, 0.5f, canvas.accent);
      c += 1.5f;
      size = 11;
      label_face = kSemiBold;
      amount_face = kBold;
      label_colour = kInk;
    }
    const float D = c + 4.351389f;
    // Without a line feed `cut` is npos and substr takes the whole label. The label is translated
    // before it is measured, since the fitting below depends on the width of the drawn text.
    const std::size_t cut = row.label.find('\n');
    const std::string label = translate(canvas.language, std::string_view(row.label).substr(0, cut));
    // A figure too wide for the room its label leaves is drawn smaller, so the two never touch;
    // a label that leaves no room for half its size shrinks with it.
    float label_size = size, amount_size = size;
    const float label_width = canvas.text_width(label_face, label, size);
    const float amount_width = canvas.text_width(amount_face, row.amount, size);
    // 78 mm hold label, gap and figure. Label 25 and figure 60 leave room 50, at least half of 60,
    // so only the figure shrinks, 9.5 pt to about 7.9. Label 50 leaves 25, too little, so both are
    // scaled by 75 / 110 and fill the width exactly with the gap. A row without a figure keeps its
    // size.
    if (label_width + kTotalsGap + amount_width > kTotalsWidth && amount_width > 0) {
      const float room = kTotalsWidth - kTotalsGap - label_width;
      if (room >= amount_width / 2) {
        amount_size = size * room / amount_width;
      } else {
        const float scale = (kTotalsWidth - kTotalsGap) / (label_width + amount_width);
        label_size = size * scale;
        amount_size = size * scale;
      }
    }
    canvas.draw_text(label, label_face, label_size, 117, D, label_colour);
    canvas.draw_text_right(row.amount, amount_face, amount_size, 195, D, kInk);
    std::size_t note_lines = 0;
    if (cut != std::string::npos) {
      // The note starts after the line feed and wraps at 46 mm. The count of its lines also pushes
      // the cursor down, so the next row clears it.
      const auto lines = wrap_text(*canvas.fonts, kRegular, std::string_view(row.label).substr(cut + 1), 7.5f, 46);
      for (const auto& line : lines)
        canvas.draw_text(line, kRegular, 7.5f, 117, D + static_cast<float>(++note_lines) * kTotalsNotePitch, kMuted);
    }
    canvas.cursor_y = c + 6.359514f + static_cast<float>(note_lines) * kTotalsNotePitch + (row.emphasised ? 1.5f : 0);
  }
  canvas.cursor_y += 8;
  return top;
}

// Only the start of the name counts, in any letter case: "gst 8%" gives "GST", while "Sales GST"
// and a blank name give "Tax".
std::string tax_label(const DocumentPaper& paper) {
  std::string name = non_blank_trimmed(paper.tax_name).value_or("");
  if (name.empty()) return "Tax";
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() >= 3 && name.starts_with("gst")) return "GST";
  if (name.size() >= 3 && name.starts_with("vat")) return "VAT";
  return "Tax";
}

// With no tax line or a single one, `label` and the paper's total are used, so a row appears even
// for zero tax. With several, each row has its own label and amount, and `label` is not used.
std::vector<TotalsRow> tax_rows(const DocumentPaper& paper, std::string_view label) {
  std::vector<TotalsRow> rows;
  if (paper.tax_breakdown.size() <= 1) {
    rows.push_back({std::string(label), format_money(paper.tax_total, paper.currency), false});
    return rows;
  }
  for (const auto& tax : paper.tax_breakdown) rows.push_back({tax.label, format_money(tax.amount, paper.currency), false});
  return rows;
}

SubtotalBeforeTax subtotal_before_tax(const DocumentPaper& paper) {
  if (paper.tax_exclusive || paper.tax_total == 0) return {paper.subtotal, paper.discount_total};
  // With no discount the tax inside is the paper's own tax total, to the cent.
  if (paper.discount_total == 0) return {paper.subtotal - paper.tax_total, 0};
  // Example: goods 108 with 8 tax inside, discount 10.80, paper tax 7.20. The subtotal becomes 108
  // - 8 = 100 and the discount 100 + 7.20 - 97.20 = 10, so 100 - 10 + 7.20 gives the 97.20 to pay.
  // Deriving the discount from the other figures makes the printed column add up.
  double inside = 0;
  for (double tax : item_tax_amounts(paper)) inside += tax;
  const double subtotal = paper.subtotal - inside;
  return {subtotal, subtotal + paper.tax_total - (paper.subtotal - paper.discount_total)};
}

std::optional<std::string> tendered_text(const DocumentPayment& payment) {
  if (!payment.tendered_currency) return std::nullopt;
  return "(" + format_money(payment.tendered_amount, *payment.tendered_currency) + ")";
}

// Blank or absent parts are skipped together with their separator, so a payment with only a label
// gives just that label.
std::string payment_line_text(const DocumentPayment& payment) {
  std::string text = payment.label;
  if (auto date = non_blank_trimmed(payment.date)) text += "  \u00b7  " + format_doc_date(*date);
  if (auto ref = non_blank_trimmed(payment.reference)) text += "  \u00b7  ref " + *ref;
  if (auto tendered = tendered_text(payment)) text += "  \u00b7  " + *tendered;
  return text;
}

void draw_payment_lines(PdfCanvas& canvas, const DocumentPaper& paper, float x, float right, float size) {
  const float pitch = 1.45f * pt_to_mm(size);
  const auto line = [&](const std::string& text, const std::string& amount) {
    // Tested line by line, so a long list may run on over a page break, unlike the totals block.
    if (canvas.cursor_y + pitch > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
    const float y = canvas.cursor_y + pt_to_mm(size);
    canvas.draw_text(text, kRegular, size, x, y, kInk);
    canvas.draw_text_right(amount, kMedium, size, right, y, kInk);
    canvas.cursor_y += pitch;
  };
  for (const auto& payment : paper.payments) line(payment_line_text(payment), format_money(payment.amount, paper.currency));
  // Cash handed over beyond the total is listed as paid; what went back keeps the list honest.
  if (paper.change > 0.005) line(translate(canvas.language, "Change"), format_money(paper.change, paper.currency));
}

void draw_amount_in_words(PdfCanvas& canvas, double amount, std::string_view currency, float x, float width,
                          float size) {
  // Any other language leaves the canvas untouched, cursor included, as does an amount without
  // words.
  if (canvas.language != "en") return;
  const std::string words = amount_in_words(amount, currency);
  if (words.empty()) return;
  const auto lines = wrap_text(*canvas.fonts, kMedium, "Amount in words: " + words, size, width);
  const float m = pt_to_mm(size);
  if (static_cast<float>(lines.size()) * 1.45f * m + 4 + canvas.cursor_y > kFlowBottom)
    canvas.new_page(kA4Width, kA4Height);
  // Moves back up into the gap left by what stands above; draw_total_rows leaves 8 mm, of which 4
  // remain. With the 6 mm added at the end, the cursor finishes 2 mm below the lines' total
  // height.
  canvas.cursor_y -= 4;
  for (const auto& line : lines) {
    canvas.draw_text(line, kMedium, size, x, canvas.cursor_y + m, kInk);
    canvas.cursor_y += 1.45f * m;
  }
  canvas.cursor_y += 6;
}

void draw_how_to_pay(PdfCanvas& canvas, const PaymentMethodsBlock& block, std::string_view currency,
                     bool balance_due) {
  if (block.methods.empty()) return;
  draw_section_heading(canvas, balance_due ? "HOW TO PAY" : "PAYMENT INSTRUCTIONS");
  for (const auto& method : block.methods) {
    const bool wallet = method.kind && *method.kind == "wallet";
    std::string first = method.name;
    // The currency is added to a bank's name unless the name already contains it, matched by exact
    // case: with USD, "Savings" becomes "Savings · USD" and "Savings USD" stays as it is.
    if (!wallet && !currency.empty() && method.name.find(currency) == std::string::npos)
      first = method.name + " \u00b7 " + std::string(currency);
    struct PayRow {
      std::string_view label;
      std::string value;
      bool number;
    };
    std::vector<PayRow> rows{{wallet ? "Wallet" : "Bank", first, false}};
    if (auto name = non_blank_trimmed(method.account_name)) rows.push_back({"Account name", *name, false});
    if (auto number = non_blank_trimmed(method.account_number))
      rows.push_back({wallet ? "Number" : "Account no.", *number, true});
    // A method's rows stay together on one page, with one pitch to spare: three rows ask for 4 x
    // 4.60375 = 18.415 mm. The note below breaks line by line instead.
    if (static_cast<float>(rows.size() + 1) * kPayPitch + canvas.cursor_y > kFlowBottom)
      canvas.new_page(kA4Width, kA4Height);
    for (const auto& row : rows) {
      const float y = canvas.cursor_y + pt_to_mm(9);
      canvas.draw_text(translate(canvas.language, row.label), kRegular, 9, 15, y, kMuted);
      canvas.draw_text(row.value, row.number ? kMedium : kRegular, 9, 43, y, kInk);
      canvas.cursor_y += kPayPitch;
    }
    if (auto note = non_blank_trimmed(method.note)) {
      for (const auto& line : wrap_text(*canvas.fonts, kRegular, *note, 8.5f, 152)) {
        if (canvas.cursor_y + kPayNotePitch > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
        canvas.draw_text(line, kRegular, 8.5f, 43, canvas.cursor_y + pt_to_mm(8.5f), kMuted);
        canvas.cursor_y += kPayNotePitch;
      }
    }
    canvas.cursor_y += 3;
  }
  canvas.cursor_y += 4;
}

void draw_status_stamp(PdfCanvas& canvas, std::string_view text, float x, float y) {
  // Translated and put in upper case before measuring, because the frames and the centring both
  // depend on the final text's width.
  const std::string s = unicode_upper(trim_unicode(translate(canvas.language, text)));
  const float w = canvas.text_width(kBold, s, 30);
  constexpr float kTheta = 10.0f * 3.14159265358979323846f / 180.0f;
  const float cs = std::cos(kTheta), sn = std::sin(kTheta);
  // Offsets are worked in PDF axes (y up) and turned into page millimetres (y down).
  auto frame = [&](float p, float line_width) {
    const float hw = w / 2 + p, hh = 3.81f + p;
    std::vector<PdfPoint> corners;
    // The corners go round in order; swapping two would make the outline cross itself.
    static constexpr float kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& [sx, sy] : kSigns) {
      const float dx = sx * hw * cs - sy * hh * sn;
      const float dy = sx * hw * sn + sy * hh * cs;
      corners.push_back({x + dx, y - dy});
    }
    canvas.stroke_polygon(corners, line_width, kStampRed);
  };
  frame(4.5f, 2.2f);
  frame(3.0f, 0.6f);
  // The start of the baseline is the point (-w/2, -3.81) from the centre, turned by the same angle
  // as the frames and with y flipped for the page. The 10 must stay equal to the degrees in
  // kTheta, or text and frames would part.
  canvas.draw_text_rotated(s, kBold, 30, x - (w / 2) * cs + 3.81f * sn, y + (w / 2) * sn + 3.81f * cs, kStampRed, 10);
}

}  // namespace pos::print
