/*
 * Draws an A4 statement from a StatementPaper and wraps it in a PDF through build_pdf.
 * render_statement_pdf derives the titles and calls statement_of_account_page, which sets the
 * canvas language and then runs draw_statement. That function lays the blocks down the page in
 * order, and the shared state between them is canvas.cursor_y: a block starts where the one above
 * left it. Positions are in millimetres measured down from the top, between the margins 15 and
 * 195, and text sizes are in points.
 */
#include "print/pdf/statement.hpp"

#include <algorithm>
#include <array>

#include "print/pdf/item_table.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr float kStatementBody = 8.5f;
constexpr float kStatementLine = 4.347986f;     // 1.45 x 8.5 pt
constexpr float kStatementAscent = 2.998611f;  // 8.5 pt in mm

// Each column starts where the one before ends, so the widths add up to the 180 mm between 15 and
// 195. The first four hold wrapped text; the flag is true on the three whose figures are
// right-aligned. draw_statement_lines repeats the right edges of those three as literals, so a
// changed x or width has to be changed there too.
const std::vector<ColumnHead>& statement_columns() {
  static const std::vector<ColumnHead> columns = {
      {"Date", 15, 24, false},   {"Reference", 39, 32, false}, {"Type", 71, 32, false}, {"Due", 103, 24, false},
      {"Amount", 127, 22, true}, {"Paid", 149, 20, true},      {"Balance", 169, 26, true}};
  return columns;
}

void draw_centred(PdfCanvas& canvas, std::string_view text, FaceIndex face, float size, float centre, float y,
                  Rgb colour) {
  canvas.draw_text(text, face, size, centre - canvas.text_width(face, text, size) / 2, y, colour);
}

void draw_amount_due_panel(PdfCanvas& canvas, const StatementPaper& paper, float top) {
  // The tint goes down first because the 1.2 mm accent bar lies on its left edge and would be
  // covered in the other order.
  canvas.fill_rect(117, top, 195, top + 26, tint_colour(canvas.accent, 0.9f));
  canvas.fill_rect(117, top, 118.2f, top + 26, canvas.accent);
  // Baselines are stacked from the type sizes: 4 mm of padding plus the label's height, then 2 mm
  // plus the amount's own height. At 20 pt the amount stands about 15.9 mm below top, at 12 pt
  // about 13.1 mm, both above the currency line at 22 mm.
  const float label_base = top + 4 + pt_to_mm(8);
  canvas.draw_text(translate(canvas.language, "AMOUNT DUE"), kMedium, 8, 123, label_base, kMuted);
  const std::string amount = format_money(paper.amount_due, paper.currency);
  const float size = amount_due_size(*canvas.fonts, amount);
  canvas.draw_text(amount, kBold, size, 123, label_base + 2 + pt_to_mm(size), kInk);
  // A blank currency reads as MVR in this sentence, while the amount above is formatted with the
  // currency as given.
  const std::string code = trim_unicode(paper.currency);
  canvas.draw_text("All amounts in " + (code.empty() ? std::string("MVR") : code), kRegular, 7.5f, 123, top + 22,
                   kMuted);
}

void draw_ageing_strip(PdfCanvas& canvas, const StatementAgeing& ageing, float top) {
  static constexpr std::array<const char*, 5> kBuckets = {"Current", "1\u201330 days", "31\u201360 days",
                                                          "61\u201390 days", "Over 90 days"};
  // Same order as kBuckets; the colour rule below also counts on the two oldest standing at
  // indexes 3 and 4.
  const std::array<double, 5> values = {ageing.current, ageing.d1_30, ageing.d31_60, ageing.d61_90, ageing.d90_plus};
  canvas.fill_rect(15, top, 195, top + 7, tint_colour(canvas.accent, 0.85f));
  for (std::size_t i = 0; i < 5; ++i) {
    // Middle of a 36 mm cell: 33 for the first bucket, 177 for the last. The verticals drawn below
    // stand at the same 36 mm steps.
    const float centre = (i + 0.5f) * 36 + 15;
    draw_centred(canvas, translate(canvas.language, kBuckets[i]), kMedium, 8, centre, top + 3.5f + 0.98778f, kInk);
    // The two oldest buckets stand out: that money is the one to chase.
    const Rgb colour = values[i] == 0 ? kMuted : (i >= 3 ? canvas.accent : kInk);
    // The value is centred in the 9 mm under the 7 mm label band; the last term lowers the
    // baseline by 0.35 of the type size so that the digits look centred. Zero is tested before
    // age, so an empty old bucket stays grey.
    draw_centred(canvas, format_money(values[i], ""), kMedium, 9.5f, centre, top + 7 + 4.5f + 1.17299f, colour);
  }
  for (float y : {top, top + 7, top + 16}) canvas.draw_hline(15, 195, y, 0.3f, kRule);
  for (float x : {15.0f, 51.0f, 87.0f, 123.0f, 159.0f, 195.0f}) canvas.draw_vline(x, top, top + 16, 0.3f, kRule);
  // 16 mm of strip and 8 mm of space before the table.
  canvas.cursor_y = top + 24;
}

void draw_statement_lines(PdfCanvas& canvas, const std::vector<StatementPaperLine>& lines) {
  const auto& columns = statement_columns();
  draw_table_head(canvas, columns);
  if (lines.empty()) {
    // The height is that of a one-line row: 4.347986 for the line and 5 for the padding.
    begin_table_row(canvas, false, 9.347986f, columns);
    canvas.draw_text(translate(canvas.language, "No transactions in this period."), kRegular, kStatementBody, 17.5f,
                     canvas.cursor_y + 2.5f + kStatementAscent, kMuted);
    canvas.cursor_y += 9.347986f;
    canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
    return;
  }
  const std::string dash = "\u2013";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto& line = lines[k];
    // A due date of nothing but spaces counts as missing, just like an absent one, and gets the
    // grey dash.
    const std::string due = line.due_date ? trim_unicode(*line.due_date) : std::string();
    const bool no_due = due.empty();
    const std::array<std::string, 4> texts = {format_doc_date(line.date), line.reference, line.kind,
                                              no_due ? dash : format_doc_date(due)};
    std::array<std::vector<std::string>, 4> wrapped;
    std::size_t most = 1;
    for (std::size_t c = 0; c < 4; ++c) {
      // 5 mm less than the column, for 2.5 mm of padding on either side.
      wrapped[c] = wrap_text(*canvas.fonts, kRegular, texts[c], kStatementBody, columns[c].width - 5);
      most = std::max(most, wrapped[c].size());
    }
    // The cell with the most lines sets the row height: a reference that wraps to two lines gives
    // 2 x 4.347986 + 5, about 13.7 mm.
    const float h = static_cast<float>(most) * kStatementLine + 5;
    // The row is begun before the baseline is worked out, so the text follows cursor_y as
    // begin_table_row leaves it.
    begin_table_row(canvas, k % 2 == 1, h, columns);
    const float base = canvas.cursor_y + 2.5f + kStatementAscent;
    for (std::size_t c = 0; c < 4; ++c) {
      const Rgb colour = c == 3 && no_due ? kMuted : kInk;
      for (std::size_t j = 0; j < wrapped[c].size(); ++j)
        canvas.draw_text(wrapped[c][j], kRegular, kStatementBody, columns[c].x + 2.5f, base + j * kStatementLine,
                         colour);
    }
    auto figure = [&](double value, float right) {
      if (value == 0)
        canvas.draw_text_right(dash, kRegular, kStatementBody, right, base, kMuted);
      else
        canvas.draw_text_right(format_money(value, ""), kRegular, kStatementBody, right, base, kInk);
    };
    // The right edges are column end less padding: 127 + 22 - 2.5 = 146.5, and likewise 166.5 and
    // 192.5.
    figure(line.amount, 146.5f);
    figure(line.paid, 166.5f);
    // The balance bypasses `figure`, so a balance of zero is printed as money and not as a dash.
    canvas.draw_text_right(format_money(line.balance, ""), kMedium, kStatementBody, 192.5f, base, kInk);
    canvas.cursor_y += h;
    canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
  }
}

}  // namespace

// 66 mm is the room from the text's left edge at 123 to 6 mm inside the panel's right edge at 195.
// An amount still wider at 12 pt is returned as 12 and runs past that.
float amount_due_size(PdfFonts& fonts, std::string_view amount) {
  float size = 20;
  while (size > 12 && text_width(fonts, kBold, amount, size) > 66) size -= 1;
  return size;
}

void draw_statement(PdfCanvas& canvas, const StatementPaper& paper, std::string_view page_title,
                    const std::optional<std::string>& code) {
  std::vector<MetaRow> rows = {{"Date", format_doc_date(paper.date)}};
  // A paper with a title of its own labels this row "Plan"; a blank period leaves the row out.
  if (auto period = non_blank_trimmed(paper.period)) rows.push_back({paper.title ? "Plan" : "Period", *period});
  draw_letterhead(canvas, paper.business, paper.logo, false, unicode_upper(page_title), 18, rows);
  const float top = canvas.cursor_y;
  draw_amount_due_panel(canvas, paper, top);
  if (!is_blank_text(paper.customer.name)) draw_party_column(canvas, "TO", paper.customer, 15, 94);
  // The taller of the party block and the 26 mm panel decides where the strip starts, so neither
  // is overlapped when the address is long or the name is blank.
  float next = std::max(canvas.cursor_y, top + 26) + 8;
  // The strip is drawn at fixed offsets and cannot be split, so its 24 mm must fit above
  // kFlowBottom or it moves to a new page whole.
  if (next + 24 > kFlowBottom) {
    canvas.new_page(kA4Width, kA4Height);
    next = kPageTop;
  }
  draw_ageing_strip(canvas, paper.ageing, next);
  draw_statement_lines(canvas, paper.lines);

  canvas.cursor_y += 6;
  std::vector<TotalsRow> totals;
  if (paper.till_balance != 0)
    totals.push_back({"Till balance (credit sales)", format_money(paper.till_balance, paper.currency), false});
  totals.push_back({"Total due", format_money(paper.amount_due, paper.currency), true});
  draw_total_rows(canvas, totals);
  // The last argument is true from just over half a cent, so a rounding remainder such as 0.004
  // does not count as money due.
  draw_how_to_pay(canvas, paper.payment_methods, paper.currency, paper.amount_due > 0.005);
  if (auto notes = non_blank_trimmed(paper.notes)) {
    draw_section_heading(canvas, "NOTES");
    canvas.draw_paragraph(*notes, kRegular, 9, 15, 180, kInk);
    canvas.cursor_y += 6;
  }
  // Comes last so that the pages opened by the blocks above already exist.
  draw_page_footers(canvas, "", code, true);
}

std::expected<std::string, std::string> statement_of_account_page(std::string_view document_title,
                                                                   const std::optional<std::string>& accent,
                                                                   const std::optional<std::string>& code,
                                                                   const StatementPaper& paper,
                                                                   std::string_view page_title,
                                                                   const PdfBuilderIo& io) {
  return build_pdf(document_title, kA4Width, kA4Height, accent,
                   [&](PdfCanvas& canvas) {
                     // Set before drawing starts, because the fixed wordings are translated at the
                     // moment they are drawn.
                     canvas.language = document_language(paper.language);
                     draw_statement(canvas, paper, page_title, code);
                   },
                   io);
}

std::expected<std::string, std::string> render_statement_pdf(const StatementPaper& paper, const PdfBuilderIo& io) {
  const std::string title = paper.title.value_or("Statement of account");
  const std::string name = trim_unicode(paper.customer.name);
  const std::string document_title = name.empty() ? title : title + " " + name;
  return statement_of_account_page(document_title, paper.accent_color, paper.verification_code, paper, title, io);
}

}  // namespace pos::print
