/*
 * Draws the pages that list the system's parts and the page that sets out price and installment
 * plans. The parts list works in two steps: plan_included_pages measures and splits the sections
 * into pages without drawing, then included_pages draws that plan. The two hold matching row
 * heights, gaps and page limits, so a measure changed in one must be changed in the other. The
 * investment page works downwards with a running y and stops early when there is no price or no
 * plan.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print/pdf/text_format.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

namespace {

constexpr std::string_view kIncludedTitle = "Everything in your system";
// The lowest y that list content may reach, 7 mm above the footer rule that proposal_new_page
// draws at 282.
constexpr float kIncludedFoot = 275;
// Where content starts on pages without a section heading. The planner and the drawer both use it,
// so their positions agree.
constexpr float kIncludedTop = 40;

// Changes only the bytes a to z, so the bytes of multi-byte UTF-8 characters, such as the dash in
// a continued title, pass through intact.
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// The block is 26 mm high, and plan_included_pages reserves the same 26 when it decides whether
// the block needs a page of its own.
void draw_installation_block(ProposalPageState& state, const proposal::ProposalInstallationFee& fee, float c) {
  print::PdfCanvas& canvas = state.canvas;
  fill_rounded_rect(canvas, 18, c, 174, 26, 3, kProposalWhite);
  stroke_rounded_rect(canvas, 18, c, 174, 26, 3, 0.35f, kProposalRule);
  // fill_rect takes two corners rather than a size, so this is a strip 1.4 mm wide over the
  // panel's left edge. It comes after the outline in order to cover it.
  canvas.fill_rect(18, c, 19.4f, c + 26, state.accent);
  proposal_text(canvas, "INSTALLATION · NOT INCLUDED IN THE SYSTEM PRICE", 25, c + 8, state.accent);
  canvas.draw_text(fee.rate_per_kw ? fmt::format("{} per kW", proposal_money(state, *fee.rate_per_kw))
                                   : std::string("Charged separately"),
                   print::kSemiBold, 11, 25, c + 15.5f, kProposalInk);
  canvas.draw_text(fmt::format("For this {} kWp system, paid when installed.", fixed_2(fee.kw)), print::kRegular, 7.5f, 25,
                   c + 21, kProposalMuted);
  canvas.draw_text_right(proposal_money(state, fee.amount), print::kBold, 15, 185, c + 16, kProposalInk);
}

}  // namespace

// Builds the quantity column: 1 job gives "Included", 1 pcs gives "1 pc" and 1200 pcs gives "1200
// pcs", without grouping. Quantities with a fraction go through format_grouped_number with 2
// decimals.
std::string included_quantity_text(double qty, std::string_view unit) {
  // The tolerance lets a quantity that is a hair off 1 after arithmetic still count as one.
  const bool one = std::fabs(qty - 1) < 0.01;
  if (unit == "job" && one) return "Included";
  const std::string_view shown = unit == "pcs" && one ? std::string_view("pc") : unit;
  std::string number;
  if (qty - std::trunc(qty) == 0) {
    // This literal becomes 2^63 as a double, one more than the largest int64. Converting a value
    // outside the integer's range is undefined in C++, so such quantities are held at the limits
    // before the cast.
    const double max = 9223372036854775807.0;
    const auto whole = qty >= max    ? std::numeric_limits<std::int64_t>::max()
                       : qty <= -max ? std::numeric_limits<std::int64_t>::min()
                                     : static_cast<std::int64_t>(qty);
    number = std::to_string(whole);
  } else {
    number = format_grouped_number(qty, 2);
  }
  return fmt::format("{} {}", number, shown);
}

std::string included_subtitle(const ProposalPageState& state) {
  // The number stored with the included list wins over the one in the page state; with neither,
  // the sentence about the quotation is dropped.
  std::optional<std::string> q = state.included ? state.included->quotation_number : std::nullopt;
  if (!q) q = state.quotation_number;
  return fmt::format(
      "Every part on your system's bill of materials — what generates, converts, holds it up, connects and protects it.{}",
      q ? fmt::format(" Priced on quotation {}.", *q) : std::string());
}

// Returns one entry per page, and at least one even for an empty list. The canvas serves only to
// measure text. Chunks and rows point into the list, so the list must outlive the plan.
IncludedPlan plan_included_pages(print::PdfCanvas& canvas, const proposal::ProposalIncludedList& list, std::string_view subtitle) {
  IncludedPlan pages(1);
  // Page one starts below the heading. The title and subtitle must be the ones included_pages
  // later draws, or the measured start will not match the real one.
  float y = measure_section_heading(canvas, kIncludedTitle, subtitle);
  for (const auto& section : list.sections) {
    IncludedChunk chunk{&section, {}, false};
    // The fixed part of a section: 3.5 mm from title to panel, 2 mm of padding in the panel and a
    // 6 mm gap after it come to 11.5, taken here as 12. Three rows of 10 mm thus count as 42 and
    // are drawn in 41.5.
    float h = 12;
    for (const auto& item : section.items) {
      IncludedRow row{&item, print::wrap_text(*canvas.fonts, print::kMedium, item.name, 9, 130), 0};
      // One line gives 10 mm and two give 14.2. The 4.2 is also the line spacing used in drawing,
      // and a name that wraps to no lines still gets the height of one.
      row.height = 5.8f + 4.2f * float(std::max<std::size_t>(row.lines.size(), 1));
      // The 6 taken off is the gap below the panel, which may run past the foot. With y = 230 and
      // two rows of 10, h is 32: a third row ends at 266 and stays, a fourth would end at 276 and
      // moves to the next page.
      if (y + h - 6 + row.height > kIncludedFoot) {
        // A section whose first row does not fit starts on the next page instead: nothing of it
        // stands before, so it is not marked continued.
        const bool had_rows = !chunk.rows.empty();
        // had_rows has to be read before this move empties the chunk; the assignment below then
        // gives chunk a fresh value.
        if (had_rows) pages.back().push_back(std::move(chunk));
        pages.emplace_back();
        y = kIncludedTop;
        chunk = IncludedChunk{&section, {}, had_rows};
        h = 12;
      }
      h += row.height;
      chunk.rows.push_back(std::move(row));
    }
    pages.back().push_back(std::move(chunk));
    y += h;
  }
  // y already includes the gap after the last section. If the block does not fit, an entry without
  // chunks is added, and included_pages draws the block alone at the top of that page.
  if (list.installation && y + 26 > kIncludedFoot) pages.emplace_back();
  return pages;
}

void included_pages(ProposalPageState& state) {
  if (!state.included) return;
  const auto& list = *state.included;
  print::PdfCanvas& canvas = state.canvas;
  const std::string subtitle = included_subtitle(state);
  const IncludedPlan plan = plan_included_pages(canvas, list, subtitle);
  for (std::size_t p = 0; p < plan.size(); ++p) {
    proposal_new_page(state);
    float c = kIncludedTop;
    if (p == 0) c = proposal_section_heading(state, "What's included", kIncludedTitle, std::string_view(subtitle));
    for (const auto& chunk : plan[p]) {
      const auto& section = *chunk.section;
      canvas.draw_text(upper_ascii(chunk.continued ? fmt::format("{} — continued", section.title) : section.title),
                       print::kSemiBold, 7.2f, 18, c, kProposalMuted);
      // Counts the whole section, so a section split over two pages shows the same number on both.
      canvas.draw_text_right(fmt::format("{} items", section.items.size()), print::kMedium, 7, 192, c, kProposalMuted);
      c += 3.5f;
      // The panel is the sum of its rows plus 1 mm above and 1 mm below, which is why t starts at
      // c + 1.
      float b = 2;
      for (const auto& row : chunk.rows) b += row.height;
      fill_rounded_rect(canvas, 18, c, 174, b, 3, kProposalPanel);
      float t = c + 1;
      for (std::size_t r = 0; r < chunk.rows.size(); ++r) {
        const auto& row = chunk.rows[r];
        if (r > 0) canvas.draw_hline(24, 186, t, 0.25f, kProposalRule);
        circle_points(canvas, 24.5f, t + 5, 0.8f, state.accent);
        for (std::size_t l = 0; l < row.lines.size(); ++l)
          canvas.draw_text(row.lines[l], print::kMedium, 9, 28, t + 6 + 4.2f * float(l), kProposalInk);
        canvas.draw_text_right(included_quantity_text(row.item->qty, row.item->unit), print::kSemiBold, 9, 186, t + 6,
                               kProposalInk);
        t += row.height;
      }
      c += b + 6;
    }
    // The block follows the last chunk of the last planned page, where the planner kept room for
    // it.
    if (p + 1 == plan.size() && list.installation) draw_installation_block(state, *list.installation, c);
  }
}

void investment_page(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  float c = proposal_section_heading(
      state, "Investment", "Ways to own your system",
      "Pay outright, or spread it across an installment plan and let the savings carry the monthly payment.");
  // Without a price, the page points to the quotation and ends here, even if the proposal holds
  // plans.
  if (!doc.system.price) {
    fill_rounded_rect(canvas, 18, c, 174, 26, 3, kProposalPanel);
    canvas.draw_text("Your price is on the accompanying quotation", print::kSemiBold, 11, 26, c + 11, kProposalInk);
    canvas.draw_text("Installment plans are worked out from it and set out with the quotation.", print::kRegular, 8.5f, 26,
                     c + 18, kProposalBody);
    return;
  }
  fill_rounded_rect(canvas, 18, c, 174, 38, 3.5f, kProposalInk);
  proposal_text(canvas, "PAY OUTRIGHT", 26, c + 11, kProposalInk60);
  canvas.draw_text(proposal_money(state, *doc.system.price), print::kBold, 24, 26, c + 26, kProposalWhite);
  canvas.draw_text("Supply of the complete system", print::kRegular, 8.5f, 26, c + 33, kProposalInk65);
  if (doc.savings.payback_year)
    canvas.draw_text_right(fmt::format("Paid back by savings in year {}", *doc.savings.payback_year), print::kSemiBold, 10, 184,
                           c + 26, state.accent);
  // The dark card is 38 mm high, which leaves 7 mm before whatever follows.
  c += 45;
  if (doc.system.installation_fee && *doc.system.installation_fee > 0) {
    // The paragraph returns the baseline after its last line, so a sentence that wraps moves the
    // plans down with it.
    c = proposal_paragraph(canvas,
                           fmt::format("Installation is {}, charged when the system is installed and never financed.",
                                       proposal_money(state, *doc.system.installation_fee)),
                           18, c, 174, 8.5f, kProposalBody) +
        4;
  }
  const auto& plans = doc.plans;
  if (plans.empty()) return;
  c += 4;
  proposal_text(canvas, "Installment plans", 18, c, kProposalMuted);
  const float top = c + 6;
  const std::size_t n = plans.size();
  // The cards share what is left of 174 mm after the 4 mm gaps: three plans get 55.3 mm each, a
  // single plan the full width.
  const float w = (174 - 4 * float(n - 1)) / float(n);
  // front() needs at least one plan, which the return above ensures.
  double lowest = plans.front().monthly;
  for (const auto& plan : plans) lowest = std::min(lowest, plan.monthly);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& plan = plans[i];
    const float x = 18 + float(i) * (w + 4);
    // Plans whose payments lie within 0.01 of the lowest count as equal, so a tie marks more than
    // one card.
    const bool marked = std::fabs(plan.monthly - lowest) < 0.01;
    fill_rounded_rect(canvas, x, top, w, 62, 3.5f, marked ? state.tint : kProposalPanel);
    if (marked) {
      stroke_rounded_rect(canvas, x, top, w, 62, 3.5f, 0.6f, state.accent);
      // The badge starts 3.5 mm above the card and straddles its top edge, so it has to be drawn
      // after the card and its outline.
      fill_rounded_rect(canvas, x + 5, top - 3.5f, 28, 6.5f, 3, state.accent);
      const std::string_view badge = "LOWEST MONTHLY";
      canvas.draw_text(badge, print::kSemiBold, 6.2f, x + 19 - canvas.text_width(print::kSemiBold, badge, 6.2f) / 2, top + 1,
                       kProposalWhite);
    }
    canvas.draw_text(fmt::format("{} months", plan.months), print::kSemiBold, 9, x + 6, top + 12,
                     marked ? state.accent : kProposalInk);
    canvas.draw_text(format_figure_trimmed(plan.monthly), print::kBold, 17, x + 6, top + 26, kProposalInk);
    canvas.draw_text(fmt::format("{} a month", doc.currency), print::kRegular, 7.5f, x + 6, top + 31.5f, kProposalMuted);
    canvas.draw_hline(x + 6, x + w - 6, top + 37, 0.2f, kProposalRule);
    canvas.draw_text("Advance", print::kRegular, 7, x + 6, top + 44, kProposalMuted);
    canvas.draw_text(format_figure_trimmed(plan.advance), print::kMedium, 8.5f, x + 6, top + 49, kProposalInk);
    canvas.draw_text("Total", print::kRegular, 7, x + 6, top + 55.5f, kProposalMuted);
    canvas.draw_text_right(format_figure_trimmed(plan.total), print::kMedium, 8.5f, x + w - 6, top + 55.5f, kProposalInk);
  }
  // Keeps the division below away from a zero payment. A saving of 3,000 against a lowest payment
  // of 4,000 gives k = 0.75 and the sentence with a percentage; from k = 1 the other sentence is
  // used.
  if (lowest > 0) {
    const float b = c + 70;
    fill_rounded_rect(canvas, 18, b, 174, 22, 3, kProposalPanel);
    const double k = doc.savings.monthly / lowest;
    const std::string first =
        k < 1 ? fmt::format("Your saving covers {}% of the lowest monthly payment.", whole_percent(k))
              : fmt::format("Your saving of {} a month more than covers the lowest plan.",
                            proposal_money(state, doc.savings.monthly));
    canvas.draw_text(first, print::kSemiBold, 9.5f, 25, b + 9.5f, kProposalInk);
    canvas.draw_text("Plans are settled against a signed agreement.", print::kRegular, 8, 25, b + 16.5f, kProposalMuted);
  }
}

}  // namespace pos::solar
