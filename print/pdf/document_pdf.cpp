/*
 * Draws a business document in the fixed A4 layout by moving one shared cursor down the canvas,
 * all positions in millimetres between x 15 and x 195. Each block starts at canvas.cursor_y and
 * leaves it below itself, so the order of calls in draw_document_pdf is the order on the page. The
 * item table measures its columns first, then draws row by row, letting a tall row flow over
 * pages. The totals rows are built as plain data, apart from the drawing. business_document_pdf
 * wraps it all, setting the language before anything is drawn and adding the footers after the
 * last page exists.
 */
#include "print/pdf/document_pdf.hpp"

#include <algorithm>
#include <cmath>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/item_table.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {
namespace {

// Point sizes; line_pitch and pt_to_mm turn them into the millimetres used for positions.
constexpr float kBodySize = 9, kSmallSize = 7.5f;
constexpr float kColumnMax = 45;

// Baseline-to-baseline distance in mm: 9 pt is 3.175 mm and gives about 4.6, 7.5 pt gives about
// 3.84. Row heights, row cuts and text positions all use it, so they stay in step.
float line_pitch(float size) { return 1.45f * pt_to_mm(size); }

// The key picks what a column measures and draws; the head carries its label, x, width and
// alignment, with x and width at 0 until the columns have been fitted.
struct FixedColumn {
  std::string key;
  ColumnHead head;
};

// The fixed item table: its columns from the defaults and the paper's switches, fitted to 180 mm,
// then one row per line with the head band repeated on each new page.
void draw_fixed_item_table(PdfCanvas& canvas, const DocumentPaper& paper) {
  const auto& items = paper.items;
  const std::vector<double> taxes = item_tax_amounts(paper);
  // Tax on a single line is enough to bring in the tax column, even when the paper's total tax is
  // zero.
  const bool has_tax = paper.tax_total > 0 || std::any_of(taxes.begin(), taxes.end(), [](double t) { return t > 0; });
  const bool prices = !paper.price_request;
  // A tax-exclusive line total holds no tax to take out of the unit price.
  const ItemTableSwitches switches{paper.show_unit_column, has_tax && !paper.tax_exclusive,
                                   paper.show_line_discounts};
  // The SKU column needs both the paper's switch and at least one line with a non-blank SKU, so it
  // never stands empty.
  const bool any_sku = std::any_of(items.begin(), items.end(),
                                   [](const DocumentLine& l) { return l.sku && !is_blank_text(*l.sku); });

  std::vector<FixedColumn> columns;
  auto add = [&](std::string key, std::string label, bool right) {
    columns.push_back({std::move(key), ColumnHead{std::move(label), 0, 0, right}});
  };
  add("no", "#", false);
  if (paper.show_sku && any_sku) add("sku", "SKU", false);
  add("item", "Item", false);
  add("qty", "Qty", true);
  // A price request stops at the quantity, and as the rows loop over these same columns, no money
  // cell is drawn for it either.
  if (prices) {
    add("price", has_tax ? "Unit price\n(excl.)" : "Unit price", true);
    if (has_tax) add("tax", tax_label(paper), true);
    add("amount", has_tax ? "Amount" : "Total", true);
  }

  // Sums the widths of all columns but the item column, which takes what is left of the 180 mm.
  float fixed = 0;
  for (auto& column : columns) {
    if (column.key == "item") continue;
    std::vector<ColumnCell> cells;
    if (column.key == "no") {
      // The row count has as many digits as the longest row number, so measuring it alone covers
      // the whole column.
      cells.push_back({std::to_string(items.size()), kRegular, kBodySize});
    } else {
      cells = item_column_cells(items, column.key, switches, taxes, kBodySize, kSmallSize);
    }
    column.head.width =
        fit_column_width(*canvas.fonts, cells, translate(canvas.language, column.head.label), kColumnMax);
    fixed += column.head.width;
  }
  // Shrinks the other columns when the item text would get under 38 mm, but to no less than half.
  // With 160 mm taken, the scale is 142 / 160 = 0.8875, the others come to 142 and the item column
  // gets 38.
  if (180 - fixed < 38 && fixed > 0) {
    const float scale = std::max((180 - 38) / fixed, 0.5f);
    fixed = 0;
    for (auto& column : columns)
      if (column.key != "item") fixed += column.head.width *= scale;
  }
  float x = 15, item_width = 0;
  std::vector<ColumnHead> heads;
  for (auto& column : columns) {
    // The 20 mm floor matters only when halving the others still leaves less than that.
    if (column.key == "item") column.head.width = item_width = std::max(180 - fixed, 20.0f);
    column.head.x = x;
    x += column.head.width;
    // Copied only once width and x are final, since the head band and its repeats on new pages are
    // drawn from these copies.
    heads.push_back(column.head);
  }

  draw_table_head(canvas, heads);
  const float body_font = pt_to_mm(kBodySize), small_font = pt_to_mm(kSmallSize);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DocumentLine& line = items[i];
    // A line without an entry in taxes counts as untaxed.
    const double tax = i < taxes.size() ? taxes[i] : 0;
    // The product's picture, when the document shows them, stands left of the item's text.
    const auto picture = item_picture(canvas, line);
    const float text_shift = picture ? kItemPictureSide + 2 : 0;
    // The 5 mm are the 2.5 mm padding on both sides; a picture narrows the text further by its
    // side plus a 2 mm gap.
    const auto name_lines = wrap_text(*canvas.fonts, kRegular, line.name, kBodySize, item_width - 5 - text_shift);
    std::vector<std::string> sub_lines;
    if (paper.show_item_descriptions && line.description && !is_blank_text(*line.description))
      sub_lines = wrap_text(*canvas.fonts, kRegular, trim_unicode(*line.description), kSmallSize,
                            item_width - 5 - text_shift);
    std::optional<double> struck;
    if (prices && paper.show_line_discounts) struck = item_struck_price(line, tax, switches.net_price);
    // Text lines plus 2.5 mm padding above and below: a single name line with no description makes
    // a row of about 9.6 mm.
    float h = static_cast<float>(name_lines.size()) * line_pitch(kBodySize) + 5 +
              static_cast<float>(sub_lines.size()) * line_pitch(kSmallSize);
    // The struck price sits on a second, small line under the unit price, so a short row grows to
    // about 13.4 mm to hold it.
    if (struck) h = std::max(h, 5 + line_pitch(kBodySize) + line_pitch(kSmallSize));
    if (picture) h = std::max(h, kItemPictureSide + 4);

    // A row taller than a page goes on over the next ones, cut between its text lines; its first
    // line, struck price and picture stay together.
    float keep = 2.5f + line_pitch(kBodySize);
    if (struck) keep += line_pitch(kSmallSize);
    // The picture starts 2 mm below the row's top, so the part kept together must reach its side
    // plus 2.
    if (picture) keep = std::max(keep, kItemPictureSide + 2);
    // Counts and pitches must match those used to draw the item text below, or a cut could run
    // through a line.
    auto cuts = item_row_cuts(name_lines.size(), line_pitch(kBodySize), sub_lines.size(), line_pitch(kSmallSize));
    RowFlow flow = begin_flowing_table_row(canvas, i % 2 == 1, h, std::move(cuts), keep, heads);
    // Where a piece of the row at `offset` from its top stands, on its part's page.
    auto at = [&](float offset) { return flow.y(offset); };
    // Baseline of the first text line, shared by all columns so that they line up across the row.
    const float b = 2.5f + body_font;
    for (const auto& column : columns) {
      const ColumnHead& c = column.head;
      const float left = c.x + 2.5f, right = c.x + c.width - 2.5f;
      auto cell = [&](const std::string& text, FaceIndex face, float size, Rgb colour, float y) {
        if (c.right_aligned)
          canvas.draw_text_right(text, face, size, right, y, colour);
        else
          canvas.draw_text(text, face, size, left, y, colour);
      };
      if (column.key == "no") {
        cell(std::to_string(i + 1), kRegular, kBodySize, kMuted, at(b));
      } else if (column.key == "sku") {
        cell(line.sku ? trim_unicode(*line.sku) : std::string(), kRegular, kSmallSize, kMuted, at(b));
      } else if (column.key == "qty") {
        cell(format_quantity_unit(line.quantity, paper.show_unit_column ? line.unit : std::nullopt), kRegular,
             kBodySize, kInk, at(b));
      } else if (column.key == "price") {
        cell(format_money(item_unit_price(line, tax, switches.net_price), ""), kRegular, kBodySize, kInk, at(b));
        if (struck) {
          const std::string text = format_money(*struck, "");
          const float y = at(b + line_pitch(kSmallSize));
          cell(text, kRegular, kSmallSize, kMuted, y);
          // The strike line spans exactly the text's width back from the right edge, which relies
          // on the price column being right aligned.
          canvas.draw_hline(right - canvas.text_width(kRegular, text, kSmallSize), right, y - 0.3f * small_font, 0.2f,
                            kMuted);
        }
      } else if (column.key == "tax") {
        cell(format_money(tax, ""), kRegular, kBodySize, kInk, at(b));
      } else if (column.key == "amount") {
        cell(format_money(line.line_total, ""), kMedium, kBodySize, kInk, at(b));
      } else if (column.key == "item") {
        draw_item_picture(canvas, picture, left, at(2));
        for (std::size_t k = 0; k < name_lines.size(); ++k) {
          const float line_top = 2.5f + static_cast<float>(k) * line_pitch(kBodySize);
          // The line's top is mapped to a page and the font height added afterwards, so the
          // baseline stays with the part its top falls in.
          canvas.draw_text(name_lines[k], kRegular, kBodySize, left + text_shift, at(line_top) + body_font, kInk);
        }
        for (std::size_t j = 0; j < sub_lines.size(); ++j) {
          const float line_top = 2.5f + static_cast<float>(name_lines.size()) * line_pitch(kBodySize) +
                                 static_cast<float>(j) * line_pitch(kSmallSize);
          canvas.draw_text(sub_lines[j], kRegular, kSmallSize, left + text_shift, at(line_top) + small_font, kMuted);
        }
      }
    }
    flow.finish();
    // Drawn at the cursor as finish() leaves it, so it has to follow that call.
    canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
  }
  canvas.cursor_y += 6;
}

}  // namespace

std::vector<TotalsRow> document_totals_rows(const DocumentPaper& paper, bool show_subtotal) {
  const std::string& code = paper.currency;
  std::vector<TotalsRow> rows;
  // Subtotal, discount and tax all without tax, whichever way the prices were given: never a
  // subtotal that holds tax beside a tax row that adds it again.
  const SubtotalBeforeTax net = subtotal_before_tax(paper);
  // Any non-zero tax, negative too, selects the rows without tax; otherwise the paper's own
  // subtotal is shown.
  if (paper.tax_total != 0) {
    if (show_subtotal) rows.push_back({"Subtotal (excl. " + tax_label(paper) + ")", format_money(net.subtotal, code)});
    const std::string name = non_blank_trimmed(paper.tax_name).value_or("Tax");
    for (auto& row : tax_rows(paper, name)) rows.push_back(std::move(row));
  } else if (show_subtotal) {
    rows.push_back({"Subtotal", format_money(paper.subtotal, code)});
  }
  // The sign is turned for display: a discount of 25 prints as -25.
  if (net.discount != 0) rows.push_back({"Discount", format_money(-net.discount, code)});
  for (const auto& charge : paper.extra_charges)
    if (charge.amount != 0) rows.push_back({charge.label, format_money(charge.amount, code)});
  if (paper.shipping != 0) rows.push_back({"Shipping", format_money(paper.shipping, code)});
  rows.push_back({"Total", format_money(paper.total, code), true});
  // A recorded payment shows both rows, even when the balance is zero.
  if (paper.paid != 0 || !paper.payments.empty()) {
    rows.push_back({"Paid", format_money(paper.paid, code)});
    // Half a cent is the threshold, so a rounding remainder such as 0.004 counts as settled.
    rows.push_back({"Balance due", format_money(paper.balance_due, code), true});
  } else if (paper.balance_due > 0.005 && paper.show_payment_methods && !paper.payment_methods.methods.empty()) {
    rows.push_back({"Balance due", format_money(paper.balance_due, code), true});
  }
  return rows;
}

namespace {

void draw_fixed_payments(PdfCanvas& canvas, const DocumentPaper& paper) {
  if (paper.payments.empty()) return;
  draw_section_heading(canvas, translate(canvas.language, "PAYMENTS"));
  draw_payment_lines(canvas, paper, 15, 195, kBodySize);
  canvas.cursor_y += 6;
}

}  // namespace

void draw_document_signature(PdfCanvas& canvas, const DocumentPaper& paper, float right) {
  const float kLeft = right - 70;
  if (canvas.cursor_y + 40 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += 8;
  const float y = canvas.cursor_y;
  // Pictures go side by side from the left; one that is absent or does not load leaves x alone,
  // and the next takes its place.
  float x = kLeft;
  for (const auto* bytes : {&paper.stamp_picture, &paper.signature_picture}) {
    if (!*bytes) continue;
    auto picture = load_logo(**bytes);
    if (!picture) continue;
    // Fits each picture into 33 by 24 mm with its proportions kept; two full-width ones and the 4
    // mm gap fill the 70 mm line. A 660 by 240 picture gets f = 0.05 and becomes 33 by 12 mm.
    const float f = std::min(33.0f / static_cast<float>(picture->width), 24.0f / static_cast<float>(picture->height));
    const float w = std::max(static_cast<float>(picture->width) * f, 1.0f);
    const float h = std::max(static_cast<float>(picture->height) * f, 1.0f);
    // Aligned at the bottom, so pictures of any height end 2 mm above the line.
    canvas.draw_picture(*picture, x, y + 24 - h, w, h);
    x += w + 4;
  }
  const float line = y + 26;
  canvas.draw_hline(kLeft, right, line, 0.3f, kInk);
  // A signatory's name replaces the label, and the designation is printed only under a name.
  if (auto name = non_blank_trimmed(paper.signatory_name)) {
    canvas.draw_text(*name, kBold, 8.5f, kLeft, line + 4, kInk);
    if (auto designation = non_blank_trimmed(paper.signatory_designation)) {
      canvas.draw_text(*designation, kRegular, 8, kLeft, line + 8, kMuted);
      canvas.cursor_y = line + 12;
    } else {
      canvas.cursor_y = line + 8;
    }
  } else {
    const std::string label = non_blank_trimmed(paper.signature_label).value_or("Authorised signature");
    canvas.draw_text(translate(canvas.language, label), kRegular, 8, kLeft, line + 4, kMuted);
    canvas.cursor_y = line + 8;
  }
}

NotesAndTerms split_notes_and_terms(const std::optional<std::string>& text) {
  constexpr std::string_view kLead = "Terms & conditions\n", kMarker = "\n\nTerms & conditions\n";
  NotesAndTerms out;
  if (!text) return out;
  const std::string trimmed = trim_unicode(*text);
  if (trimmed.empty()) return out;
  // Tested before the marker, so a text that opens with the heading is all terms even if the
  // heading comes again later.
  if (trimmed.starts_with(kLead)) {
    out.terms = non_blank_trimmed(trimmed.substr(kLead.size()));
  } else if (const auto at = trimmed.find(kMarker); at != std::string::npos) {
    // Splits at the first marker: "Pay in 7 days\n\nTerms & conditions\nNo returns" gives the
    // notes "Pay in 7 days" and the terms "No returns".
    out.notes = non_blank_trimmed(trimmed.substr(0, at));
    out.terms = non_blank_trimmed(trimmed.substr(at + kMarker.size()));
  } else {
    out.notes = trimmed;
  }
  return out;
}

void draw_document_pdf(const DocumentPaper& paper, PdfCanvas& canvas) {
  canvas.banded = paper.banded;
  const bool prices = !paper.price_request;

  std::vector<MetaRow> meta{{"No.", paper.number}};
  if (!is_blank_text(paper.date)) meta.push_back({"Date", format_doc_date(paper.date)});
  if (auto due = non_blank_trimmed(paper.due_date)) meta.push_back({paper.quotation ? "Valid until" : "Due", format_doc_date(*due)});
  if (auto ref = non_blank_trimmed(paper.reference)) meta.push_back({"Ref", *ref});
  draw_letterhead(canvas, paper.business, paper.logo, paper.hide_name, paper.title, 22, meta);

  // A delivery party with neither name nor address is skipped, while a customer is drawn whenever
  // one is set.
  const bool delivery = paper.delivery && (!is_blank_text(paper.delivery->name) ||
                                           (paper.delivery->address && !is_blank_text(*paper.delivery->address)));
  if (paper.customer || delivery) {
    const float top = canvas.cursor_y;
    float end = top;
    if (paper.customer) {
      draw_party_column(canvas, non_blank_trimmed(paper.bill_to_heading).value_or("BILL TO"), *paper.customer, 15, 84);
      end = canvas.cursor_y;
    }
    if (delivery) {
      // Back to the shared top, so both columns start level; the lower end then decides where the
      // table begins. Ends at 80 and 92 put the cursor at 100.
      canvas.cursor_y = top;
      draw_party_column(canvas, "DELIVER TO", *paper.delivery, 105, 84);
      end = std::max(end, canvas.cursor_y);
    }
    canvas.cursor_y = end + 8;
  }

  draw_fixed_item_table(canvas, paper);

  if (prices) {
    const float top = draw_total_rows(canvas, document_totals_rows(paper));
    // Must run before the amount in words moves the cursor, as the stamp's height comes from the
    // rows just drawn: top 100 and cursor 148 give 120.
    if (auto stamp = non_blank_trimmed(paper.stamp)) draw_status_stamp(canvas, *stamp, 61, (top + canvas.cursor_y - 8) / 2);
    draw_amount_in_words(canvas, paper.total, paper.currency, 15, 180, 8.5f);
    if (paper.show_payment_methods)
      draw_how_to_pay(canvas, paper.payment_methods, paper.currency, paper.balance_due > 0.005);
    draw_fixed_payments(canvas, paper);
  }

  const NotesAndTerms texts = split_notes_and_terms(paper.notes);
  if (texts.notes) {
    draw_section_heading(canvas, translate(canvas.language, "NOTES"));
    canvas.draw_paragraph(*texts.notes, kRegular, kBodySize, 15, 180, kInk);
    canvas.cursor_y += 6;
  }
  if (texts.terms) {
    canvas.new_page(kA4Width, kA4Height);
    draw_section_heading(canvas, translate(canvas.language, "TERMS & CONDITIONS"));
    canvas.draw_paragraph(*texts.terms, kRegular, kBodySize, 15, 180, kInk);
    canvas.cursor_y += 6;
  }
  // The label works as the switch for the whole block: without one a signatory's name is not
  // drawn, while a blank one still brings the default wording.
  if (paper.signature_label) draw_document_signature(canvas, paper, 195);
}

std::expected<std::string, std::string> business_document_pdf(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& footer,
                                                               const std::optional<std::string>& code,
                                                               bool page_numbers, const DocumentPaper& paper,
                                                               DocumentFontLoader load_fonts) {
  return build_pdf(
      title, kA4Width, kA4Height, accent,
      [&](PdfCanvas& canvas) {
        canvas.language = document_language(paper.language);
        draw_document_pdf(paper, canvas);
        // Comes after the drawing, because the number of pages is known only then.
        draw_page_footers(canvas, footer.value_or(""), code, page_numbers);
      },
      {load_fonts, &save_pdf_document});
}

}  // namespace pos::print
