/*
 * Draws a computed report down A4 pages as letterhead, fact cards, tables and note, in that order.
 * The path runs from report_document_task, which composes the title, through report_document_page,
 * which gives build_pdf a drawing callback, to draw_report_document. The sections share
 * canvas.cursor_y: each starts where the one before left it and moves it on, so their order in the
 * code is their order on paper.
 */
#include "print/pdf/report_pdf.hpp"

#include <cmath>

#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/report_table.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_text.hpp"

namespace pos::print {

std::string report_fact_text(const ReportFact& fact, std::string_view currency) {
  if (const auto* text = std::get_if<std::string>(&fact.value)) return *text;
  const auto* number = std::get_if<double>(&fact.value);
  if (!number) return {};
  if (fact.kind == "money") return format_money(*number, currency);
  if (fact.kind == "count") return plain_number_text(std::round(*number));
  // Scaling by 1000 around the rounding keeps three decimals: 2.34567 becomes 2345.67, then 2346,
  // then 2.346.
  return plain_number_text(std::round(*number * 1000) / 1000);
}

void draw_report_document(PdfCanvas& canvas, const BusinessPaperHeader& header, const ReportDocument& report) {
  draw_letterhead(canvas, header.business, header.logo, false, unicode_upper(report.title), 18,
                  {{report.period_label.value_or("Period"), report.period}});
  if (!report.facts.empty()) {
    for (std::size_t first = 0; first < report.facts.size(); first += 4) {
      // A row of cards takes 15 mm of band and 2 mm of gap. The check covers the whole row, so a
      // band is not split between pages, and y is read only after a possible page break.
      if (canvas.cursor_y + 17 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
      const float y = canvas.cursor_y;
      canvas.fill_rect(15, y, 195, y + 15, tint_colour(canvas.accent, 0.92f));
      // The second bound ends a short last row: with five facts the second row starts at 4 and
      // draws one card, on a band that still spans the full width.
      for (std::size_t i = 0; i < 4 && first + i < report.facts.size(); ++i) {
        const auto& fact = report.facts[first + i];
        // The 180 mm between the margins gives four cards of 45 mm, with texts starting at 19, 64,
        // 109 and 154.
        const float x = 19 + 45.0f * i;
        canvas.draw_text(unicode_upper(fact.label), kMedium, 7, x, y + 4 + 2.469444f, kMuted);
        canvas.draw_text(report_fact_text(fact, header.currency), kBold, 11, x, y + 11.5f, kInk);
      }
      canvas.cursor_y += 17;
    }
    canvas.cursor_y += 6;
  }
  for (const auto& table : report.tables)
    if (!table.spreadsheet_only) draw_table_rows(canvas, table, header.currency);
  if (auto note = non_blank_trimmed(report.note)) {
    const auto lines = wrap_text(*canvas.fonts, kRegular, *note, 8, 180);
    constexpr float kNoteStep = 4.092222f;  // 1.45 x 8 pt
    // A note that fits one page starts on a fresh one rather than be cut; a longer one goes on
    // line by line over as many pages as it needs.
    const float note_height = static_cast<float>(lines.size()) * kNoteStep + 4;
    if (canvas.cursor_y + note_height > kFlowBottom && kPageTop + note_height <= kFlowBottom)
      canvas.new_page(kA4Width, kA4Height);
    for (const auto& line : lines) {
      if (canvas.cursor_y + kNoteStep > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
      // The cursor moves before the text is drawn because draw_text takes a baseline, so each line
      // stands at the foot of its own step.
      canvas.cursor_y += kNoteStep;
      canvas.draw_text(line, kRegular, 8, 15, canvas.cursor_y, kMuted);
    }
  }
  // Footers wait until the last section is drawn, since any section may still add pages.
  draw_page_footers(canvas, "", std::nullopt, true);
}

std::expected<std::string, std::string> report_document_page(std::string_view title,
                                                             const std::optional<std::string>& accent,
                                                             const BusinessPaperHeader& header,
                                                             const ReportDocument& report, const PdfBuilderIo& io) {
  return build_pdf(title, kA4Width, kA4Height, accent,
                   [&](PdfCanvas& canvas) {
                     canvas.language = document_language(header.language);
                     draw_report_document(canvas, header, report);
                   },
                   io);
}

std::expected<std::string, std::string> report_document_task(const ReportDocument& report,
                                                             const BusinessPaperHeader& header,
                                                             const PdfBuilderIo& io) {
  return report_document_page(report.title + " " + report.period, header.accent, header, report, io);
}

}  // namespace pos::print
