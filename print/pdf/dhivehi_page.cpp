/*
 * Draws a bill or quotation as right-to-left A4 pages in Thaana and returns the finished PDF. The
 * entry points hand build_pdf a callback that sets the canvas language and then draws the whole
 * document. The letterhead and customer block stand at heights worked out locally. From the items
 * on, the sections share canvas.cursor_y: each starts there and moves it down, so their calls must
 * stay in page order. Page footers come last, once the number of pages is settled.
 */
#include "print/pdf/dhivehi_page.hpp"

#include <cmath>

#include "print/pdf/item_table.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/pdf/thaana_invoice.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr float kDvLabel = 8.5f;
constexpr float kDvLabelStep = 4.797778f;  // 1.6 x 8.5 pt
// The line steps are a factor times the font size turned into millimetres: 1.7 x 9 = 15.3 pt, and
// 15.3 x 25.4 / 72 = 5.3975 mm. A changed font size needs its step changed too.
constexpr float kDvHeadStep = 5.3975f;     // 1.7 x 9 pt
// The two item pitches are used for the row height, the places a row may be cut and the drawn
// lines, so all three agree.
constexpr float kDvNamePitch = 5.08f;      // 1.6 x 9 pt, an item name's lines
constexpr float kDvNotePitch = 4.233333f;  // 1.6 x 7.5 pt, its description's

std::string dv_labelled(std::string_view label, std::string_view value) {
  return std::string(label) + " " + std::string(value);
}


// One line of the totals block. The amount is signed, a discount being negative, and an emphasised
// row gets a tinted band, bold figures and a larger size.
struct DvTotal {
  std::string label;
  double amount = 0;
  bool emphasised = false;
};

// Lists the rows from top to bottom. The subtotal and the total are always there; the others
// depend on the paper.
std::vector<DvTotal> dv_totals(const DocumentPaper& paper) {
  // The subtotal is labelled without tax: on a paper whose prices include it, it comes out.
  const SubtotalBeforeTax net = subtotal_before_tax(paper);
  std::vector<DvTotal> rows = {{"ޖުމްލަ (ޓެކްސް ނުލައި)", net.subtotal}};
  // Amounts up to 0.005 would print as zero, so their row is left out: 0.004 gives none, 0.01
  // does. The discount is held as a positive number and negated here.
  if (net.discount > 0.005) rows.push_back({"ޑިސްކައުންޓް", -net.discount});
  for (const auto& fee : paper.extra_charges) rows.push_back({fee.label, fee.amount});
  if (paper.shipping > 0.005) {
    std::string label = "ފޮނުވުމުގެ ޚަރަދު";
    if (auto method = non_blank_trimmed(paper.shipping_method)) label += " · " + *method;
    rows.push_back({label, paper.shipping});
  }
  // Two or more taxes get a row each with their own label. With a single one the plain tax row
  // says enough, and it takes tax_total.
  if (paper.tax_breakdown.size() >= 2) {
    for (const auto& tax : paper.tax_breakdown) rows.push_back({"ޖީ.އެސް.ޓީ · " + tax.label, tax.amount});
  } else if (paper.tax_total > 0.005) {
    rows.push_back({"ޖީ.އެސް.ޓީ", paper.tax_total});
  }
  rows.push_back({"ޖުމްލަ ޢަދަދު", paper.total, true});
  // The balance row appears only with a payment, since without one it would repeat the total.
  if (paper.paid > 0.005) {
    rows.push_back({"ދައްކާފައިވާ", paper.paid});
    rows.push_back({"ދައްކަން ޖެހޭ ބާކީ", paper.balance_due, true});
  }
  return rows;
}

// Draws the business block against the right margin and returns the height where it ends, which
// the caller needs to place the rule below it. A blank Dhivehi name falls back to the business
// name.
float draw_dv_business(PdfCanvas& canvas, const DocumentPaper& paper, const DhivehiNames& names) {
  const auto dv_name = non_blank_trimmed(names.name);
  draw_thaana_text(canvas, dv_name ? *dv_name : paper.business.name, 16, 195, 22, kInk);
  float y = 24.5f;
  const std::optional<std::string>& address = names.address ? names.address : paper.business.address;
  if (address) {
    const std::string joined = join_dhivehi_address(*address);
    if (!joined.empty()) y += draw_thaana_box(canvas, joined, kDvLabel, 195, 95, 24.5f, kMuted);
  }
  const std::pair<const char*, const std::optional<std::string>*> lines[] = {
      {"ފޯން", &paper.business.phone}, {"އީމެއިލް", &paper.business.email}, {"ޓިން", &paper.business.tin}};
  for (const auto& [label, value] : lines)
    if (auto text = non_blank_trimmed(*value)) {
      // The step comes before the drawing, so y is the baseline just drawn. Without an address the
      // first contact line stands at 24.5 + 4.80 = 29.30 mm, and missing details leave no gap.
      y += kDvLabelStep;
      draw_thaana_text(canvas, dv_labelled(label, *text), kDvLabel, 195, y, kMuted);
    }
  return y;
}

void draw_dv_items(PdfCanvas& canvas, const DocumentPaper& paper) {
  // Room for the column heads and the start of a row: with the cursor below 240 mm the table
  // begins on a new page.
  if (canvas.cursor_y + 24 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  thaana_invoice_heads(canvas);
  for (std::size_t k = 0; k < paper.items.size(); ++k) {
    const auto& item = paper.items[k];
    // The product's picture, when the document shows them, stands where the name begins: at the
    // right, the name moved left of it.
    const auto picture = item_picture(canvas, item);
    // The name column runs from 192.5 down to 97.5 mm. A picture takes its side plus a 2 mm gap
    // off the right, and the width shrinks by as much, so the left edge stays clear of the
    // quantities.
    const float shift = picture ? kItemPictureSide + 2 : 0, name_width = 95 - shift;
    const auto name_lines = wrap_thaana(canvas, item.name, 9, name_width);
    const auto description = paper.show_item_descriptions ? non_blank_trimmed(item.description) : std::nullopt;
    const auto description_lines =
        description ? wrap_thaana(canvas, *description, 7.5f, name_width) : std::vector<ThaanaLine>{};
    // The texts are wrapped before anything is drawn because the height decides the page breaks.
    // One name line and two description lines give 5.08 + 5 + 8.47 = 18.55 mm, the 5 being 2.5
    // above and 2.5 below.
    float h = static_cast<float>(name_lines.size()) * kDvNamePitch + 5 +
              static_cast<float>(description_lines.size()) * kDvNotePitch;
    if (picture) h = std::max(h, kItemPictureSide + 4);
    // A row taller than a page goes on over the next ones, cut between its lines.
    const float keep = picture ? std::max(2.5f + kDvNamePitch, kItemPictureSide + 2) : 2.5f + kDvNamePitch;
    RowFlow flow(canvas, h, item_row_cuts(name_lines.size(), kDvNamePitch, description_lines.size(), kDvNotePitch),
                 keep, 8, [&] {
                   canvas.new_page(kA4Width, kA4Height);
                   thaana_invoice_heads(canvas);
                 });
    // Every second row is shaded, before its text, as a later fill would cover it. A row split
    // over pages is shaded part by part, each on its own page.
    if (k % 2 == 1)
      for (const auto& part : flow.parts()) {
        canvas.use_page(part.page);
        canvas.fill_rect(15, part.band_top, 195, part.bottom, kShade);
      }
    draw_item_picture(canvas, picture, 192.5f - kItemPictureSide, flow.y(2), true);
    const float name_right = 192.5f - shift;
    const float name_space = thaana_space_width(*canvas.fonts, 9), note_space = thaana_space_width(*canvas.fonts, 7.5f);
    for (std::size_t i = 0; i < name_lines.size(); ++i) {
      const float line_top = 2.5f + static_cast<float>(i) * kDvNamePitch;
      draw_rtl_line(canvas, name_lines[i], name_right, flow.y(line_top) + 1.1f * pt_to_mm(9), name_space, kInk);
    }
    for (std::size_t j = 0; j < description_lines.size(); ++j) {
      const float line_top =
          2.5f + static_cast<float>(name_lines.size()) * kDvNamePitch + static_cast<float>(j) * kDvNotePitch;
      draw_rtl_line(canvas, description_lines[j], name_right, flow.y(line_top) + 1.1f * pt_to_mm(7.5f), note_space,
                    kMuted);
    }
    const float y = flow.y(0);
    // 3.4925 mm is 1.1 x 9 pt, the same drop the name lines use, so the figures share the baseline
    // of the name's first line.
    const float base = y + 2.5f + 3.4925f;
    canvas.draw_text_right(plain_number_text(item.quantity), kRegular, 9, 92.5f, base, kInk);
    canvas.draw_text_right(format_money(item.unit_price, paper.currency), kRegular, 9, 74.5f, base, kInk);
    canvas.draw_text_right(format_money(item.line_total, paper.currency), kMedium, 9, 44.5f, base, kInk);
    // The rule below is drawn at the cursor, so the flow has to be finished first.
    flow.finish();
    canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
  }
}

void draw_dv_totals(PdfCanvas& canvas, const DocumentPaper& paper) {
  canvas.cursor_y += 4;
  const auto rows = dv_totals(paper);
  // The block is kept together: seven rows need 7 x 6.5 + 4 = 49.5 mm, so it moves to a new page
  // once the cursor is past 214.5.
  if (canvas.cursor_y + static_cast<float>(rows.size()) * 6.5f + 4 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  for (const auto& row : rows) {
    const float y = canvas.cursor_y;
    if (row.emphasised) canvas.fill_rect(15, y, 97, y + 6.5f, tint_colour(canvas.accent, 0.9f));
    const float size = row.emphasised ? 9.5f : 9;
    draw_thaana_text(canvas, row.label, size, 94.5f, y + 4.55f, kInk);
    canvas.draw_text(format_money(row.amount, paper.currency), row.emphasised ? kBold : kRegular, size, 17.5f,
                     y + 4.55f, kInk);
    canvas.cursor_y += 6.5f;
  }
}

void draw_dv_payment_methods(PdfCanvas& canvas, const DocumentPaper& paper) {
  if (!paper.show_payment_methods || paper.payment_methods.methods.empty()) return;
  // 20 mm covers the heading (5.675) and the 14 asked for by the first method, so the heading is
  // never parted from it.
  if (canvas.cursor_y + 20 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  draw_thaana_text(canvas, "ފައިސާ ދެއްކެވުމަށް", 9, 195, canvas.cursor_y + 3.175f, canvas.accent);
  canvas.cursor_y += 5.675f;
  for (const auto& method : paper.payment_methods.methods) {
    if (canvas.cursor_y + 14 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
    draw_thaana_text(canvas, method.name, 9, 195, canvas.cursor_y + 3.175f, kInk);
    canvas.cursor_y += 5.08f;
    const std::pair<const char*, const std::optional<std::string>*> lines[] = {
        {"އެކައުންޓް ނަން", &method.account_name}, {"އެކައުންޓް ނަންބަރު", &method.account_number}};
    for (const auto& [label, value] : lines)
      if (auto text = non_blank_trimmed(*value)) {
        draw_thaana_text(canvas, dv_labelled(label, *text), kDvLabel, 195, canvas.cursor_y + 2.998611f, kMuted);
        canvas.cursor_y += kDvLabelStep;
      }
    canvas.cursor_y += 1.5f;
  }
}

}  // namespace

// Puts a multi-line address on one line, dropping blank lines: "A", an empty line and " B " become
// "A، B". The loop runs while start <= size, so the text after the last newline is included and an
// empty address gives an empty string.
std::string join_dhivehi_address(std::string_view address) {
  std::string joined;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t end = std::min(address.find('\n', start), address.size());
    const std::string line = trim_unicode(address.substr(start, end - start));
    if (!line.empty()) joined += (joined.empty() ? "" : "، ") + line;
    start = end + 1;
  }
  return joined;
}

// Any title containing "quot" in any letter case gets the quotation heading; all others get the
// bill heading.
std::string dhivehi_title(std::string_view title) {
  return unicode_upper(title).find("QUOT") != std::string::npos ? "އެސްޓިމޭޓް (ކޮޓޭޝަން)" : "ބިލް";
}

void draw_dhivehi_document(PdfCanvas& canvas, const DocumentPaper& paper, const DhivehiNames& names,
                           const std::optional<std::string>& code, const std::optional<std::string>& footer,
                           bool page_numbers) {
  const float business_end = draw_dv_business(canvas, paper, names);

  const std::string title = dhivehi_title(paper.title);
  // The text is placed by its right end, so adding its width to 15 puts its left end on the left
  // margin.
  draw_thaana_text(canvas, title, 20, 15 + thaana_line_width(*canvas.fonts, title, 20), 23, canvas.accent);
  std::vector<std::string> head = {dv_labelled("ނަންބަރު", paper.number),
                                   dv_labelled("ތާރީޙް", thaana_invoice_date(paper.date))};
  if (paper.due_date && !paper.due_date->empty())
    head.push_back(dv_labelled("މުއްދަތުހަމަވާ ތާރީޙް", thaana_invoice_date(*paper.due_date)));
  if (paper.reference && !paper.reference->empty()) head.push_back(dv_labelled("ރެފަރެންސް", *paper.reference));
  for (std::size_t i = 0; i < head.size(); ++i) draw_thaana_text(canvas, head[i], 9, 95, 29 + kDvHeadStep * i, kInk);

  // The rule clears whichever side reaches lower. Two head lines give 29 + 10.795 = 39.795, so a
  // business block ending at 38.9 leaves the rule at 42.795 mm.
  float y = std::max(business_end, 29 + static_cast<float>(head.size()) * kDvHeadStep) + 3;
  canvas.draw_hline(15, 195, y, 0.6f, canvas.accent);
  y += 6;

  // Without a customer name the whole block is skipped, contact details included.
  if (paper.customer && !paper.customer->name.empty()) {
    const PartyContact& customer = *paper.customer;
    draw_thaana_text(canvas, "ބިލް ކުރެވުނީ", 8, 195, y + 2.8222f, kMuted);
    y += 4.8222f;
    draw_thaana_text(canvas, customer.name, 11, 195, y + 3.8806f, kInk);
    y += 6.2089f;
    for (const auto* detail : {&customer.address, &customer.phone, &customer.email})
      if (auto text = non_blank_trimmed(*detail)) y += draw_thaana_box(canvas, *text, kDvLabel, 195, 100, y, kMuted);
    y += 5;
  }
  canvas.cursor_y = y;

  draw_dv_items(canvas, paper);
  draw_dv_totals(canvas, paper);
  canvas.cursor_y += 5;
  draw_amount_in_words(canvas, paper.total, paper.currency, 15, 180, 8.5f);
  draw_dv_payment_methods(canvas, paper);
  if (auto notes = non_blank_trimmed(paper.notes)) {
    // Keeps the notes heading together with the start of the text.
    if (canvas.cursor_y + 16 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
    canvas.cursor_y += 4;
    draw_thaana_text(canvas, "ނޯޓް", kDvLabel, 195, canvas.cursor_y + 2.998611f, kMuted);
    canvas.cursor_y += 4.498611f;
    draw_thaana_paragraph(canvas, *notes, 9.5f, kInk);
  }
  draw_page_footers(canvas, footer.value_or(""), code, page_numbers);
}

std::expected<std::string, std::string> dhivehi_quotation_page(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& code,
                                                               const std::optional<std::string>& footer,
                                                               bool page_numbers, const DocumentPaper& paper,
                                                               const DhivehiNames& names, const PdfBuilderIo& io) {
  // The callback captures by reference, so it must run before build_pdf returns. The language is
  // set first because a new canvas starts in English.
  return build_pdf(
      title, kA4Width, kA4Height, accent,
      [&](PdfCanvas& canvas) {
        canvas.language = document_language(paper.language);
        draw_dhivehi_document(canvas, paper, names, code, footer, page_numbers);
      },
      io);
}

std::expected<std::string, std::string> dhivehi_document_pdf(const DocumentPaper& paper, const DhivehiNames& names,
                                                             const PdfBuilderIo& io) {
  return dhivehi_quotation_page(paper.title + " " + paper.number, paper.accent, paper.verification_code, paper.footer,
                                paper.show_page_numbers, paper, names, io);
}

}  // namespace pos::print
