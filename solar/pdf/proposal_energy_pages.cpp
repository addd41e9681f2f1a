/*
 * Draws two pages of the solar proposal: modelled output with the savings it brings, and a
 * comparison of the single-phase and three-phase options. Both read their figures from
 * state.doc(), open a page with proposal_new_page and place everything else relative to the y that
 * proposal_section_heading returns, so a heading that wraps pushes the rest down. Across the page
 * the layout is fixed between x = 18 and x = 192, a width of 174 mm. Shapes drawn later cover
 * earlier ones, so the order of the drawing calls is part of the result.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

namespace {

// These are palette colours mixed with white by hand: kProposalAmber moved 32 % of the way,
// kProposalGreen 84 % and kProposalInk 20 %. For the first red value, 1 - (1 - 0.949) * 0.68 =
// 0.9653. A change to one of those palette colours does not reach these constants, so they must be
// worked out again.
constexpr print::Rgb kLightAmber{0.9653f, 0.7627f, 0.352f};
constexpr print::Rgb kLightGreen{0.8525f, 0.924f, 0.8864f};
constexpr print::Rgb kDarkSeparator{0.2568f, 0.2568f, 0.2688f};

// Shifts the start left by half the measured width. The measurement must use the same face and
// size as the drawing, or the text sits off centre.
void proposal_centred(print::PdfCanvas& canvas, std::string_view text, print::FaceIndex face, float size, float x, float y, print::Rgb colour) {
  canvas.draw_text(text, face, size, x - canvas.text_width(face, text, size) / 2, y, colour);
}

// An unset utility gives a phrase that still reads well inside a sentence; a set value other than
// stelco takes the second name.
std::string_view utility_name(const std::optional<ElectricUtility>& utility) {
  if (!utility) return "the utility";
  return *utility == ElectricUtility::stelco ? "STELCO" : "Fenaka";
}

}  // namespace

void proposal_dashed_line(print::PdfCanvas& canvas, float y, float width, print::Rgb colour) {
  for (float x = 18; x < 192; x += 2.8f) canvas.draw_hline(x, std::min(x + 1.6f, 192.0f), y, width, colour);
}

void energy_savings_page(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  // The atoll is named only when the sun figure was based on it and a name is present; otherwise
  // the clause is empty and the sentence closes up around it.
  const std::string clause = doc.site.sun_basis == "atoll" && doc.site.atoll
                                 ? fmt::format(" — the figure for {}", *doc.site.atoll)
                                 : std::string();
  const float y0 = proposal_section_heading(
      state, "Energy and savings", "What your roof will produce",
      fmt::format("Modelled at {} peak sun hours a day{}, after heat, salt, wiring and inverter losses.",
                  fixed_2(doc.site.sun_hours), clause));

  const float b1 = y0 + 50;
  const auto& months = doc.generation.monthly;
  const double use = doc.bill.units_per_month;
  double largest = std::max(1.0, use);
  for (const auto& m : months) largest = std::max(largest, m.kwh);
  const double m1 = 1.08 * largest;
  // Twelve months give slots of 14.5 mm. The empty case avoids a division by zero; the loop below
  // then draws no bars.
  const float slot = months.empty() ? 174.0f : 174.0f / float(months.size());
  for (std::size_t i = 0; i < months.size(); ++i) {
    // A month with little or no output still gets a bar 1 mm high, so its place in the row stays
    // visible. The side margins of 0.21 slot and the width of 0.58 add up to one slot, which
    // centres the bar over its label.
    const float height = std::max(float(46 * months[i].kwh / m1), 1.0f);
    fill_rounded_rect(canvas, 18 + float(i) * slot + 0.21f * slot, b1 - height, 0.58f * slot, height, 1,
                      i == 2 ? kProposalAmber : kLightAmber);
    proposal_centred(canvas, months[i].month, print::kRegular, 6.5f, 18 + (float(i) + 0.5f) * slot, b1 + 4.5f, kProposalMuted);
  }
  // Uses the same 46 mm and m1 as the bars, so the line can be compared with them directly. It is
  // drawn after the bars in order to cross over them.
  const float y_use = b1 - float(46 * use / m1);
  proposal_dashed_line(canvas, y_use, 0.45f, kProposalInk);
  canvas.draw_text_right(fmt::format("Your use, {} kWh a month", format_figure_trimmed(use)), print::kMedium, 7.2f, 192,
                         y_use - 2, kProposalInk);
  canvas.draw_hline(18, 192, b1, 0.3f, kProposalRule);

  const std::string figures[4][2] = {
      {"A YEAR", fmt::format("{} kWh", format_figure_trimmed(doc.generation.annual_kwh))},
      {"A MONTH", fmt::format("{} kWh", format_figure_trimmed(doc.generation.monthly_average_kwh))},
      {"PER KWP", fmt::format("{} kWh", format_figure_trimmed(doc.generation.specific_yield))},
      {"PERFORMANCE", fmt::format("{}%", whole_percent(doc.generation.performance_ratio))},
  };
  for (int c = 0; c < 4; ++c) {
    const float x = 18 + 43.5f * float(c);
    canvas.draw_text(figures[c][1], print::kSemiBold, 12.5f, x, b1 + 17, kProposalInk);
    canvas.draw_text(figures[c][0], print::kRegular, 7.2f, x, b1 + 22.5f, kProposalMuted);
  }

  const float l = b1 + 32;
  proposal_text(canvas, fmt::format("{} years of savings", 25), 18, l, kProposalMuted);
  float e = l + 4;
  const auto& points = doc.years;
  // The curve needs two points, because its x positions divide by n - 1. With fewer, the chart is
  // left out and e stays just below the caption, so the tiles move up.
  if (points.size() >= 2) {
    const std::size_t n = points.size();
    const float b2 = l + 64;
    const double price = doc.system.price.value_or(0);
    // The scale takes the last year's running total as the curve's peak, which holds as long as
    // the totals do not fall over the years. Including the price keeps its line inside the chart
    // even when the savings never reach it. For a last total of 200,000 and a price of 120,000, m2
    // is 212,000 and the price line lies about 30.6 mm above the base.
    const double m2 = 1.06 * std::max({1.0, points.back().cumulative, price});
    std::vector<print::PdfPoint> curve;
    curve.reserve(n + 2);
    // Year 1 sits on the left margin and the last year on the right one; 25 years are 7.25 mm
    // apart.
    for (std::size_t i = 0; i < n; ++i)
      curve.push_back({18 + 174 * float(i) / float(n - 1), b2 - float(54 * points[i].cumulative / m2)});
    // The fill needs the two base corners to close down to the axis. They go into a copy, since
    // the stroked curve must not run along the base, and curve is indexed by year further down.
    auto area = curve;
    area.push_back({192, b2});
    area.push_back({18, b2});
    canvas.fill_polygon(area, kLightGreen);
    canvas.draw_polyline(curve, 0.9f, kProposalGreen);
    if (doc.system.price && *doc.system.price > 0) {
      const float y_price = b2 - float(54 * *doc.system.price / m2);
      proposal_dashed_line(canvas, y_price, 0.4f, kProposalInk);
      canvas.draw_text_right(fmt::format("System price {}", proposal_money(state, *doc.system.price)), print::kMedium, 7.2f, 192,
                             y_price + 4.5f, kProposalInk);
    }
    // Payback years count from 1 and the curve from 0, so year 6 is curve[5]. A payback beyond the
    // listed years has no point on the curve and gets no marker.
    if (const auto k = doc.savings.payback_year; k && *k >= 1 && *k <= n) {
      const auto& p = curve[*k - 1];
      // The smaller white disc on top of the accent one leaves a ring, so the order of these two
      // calls matters.
      circle_points(canvas, p.x, p.y, 2, state.accent);
      circle_points(canvas, p.x, p.y, 0.8f, kProposalWhite);
      canvas.draw_text(fmt::format("Paid for itself — year {}", *k), print::kSemiBold, 7.8f, p.x + 3, p.y + 5, state.accent);
    }
    canvas.draw_text_right(proposal_money(state, points.back().cumulative), print::kSemiBold, 9, curve.back().x,
                           curve.back().y - 3, kProposalGreen);
    canvas.draw_hline(18, 192, b2, 0.3f, kProposalRule);
    // The labels use the curve's own x formula, so they stand under their years: with 25 years,
    // year 5 is at x = 47. Years past the end of the data are skipped.
    for (const std::size_t t : {1, 5, 10, 15, 20, 25}) {
      if (t > n) continue;
      proposal_centred(canvas, fmt::format("Yr {}", t), print::kRegular, 6.5f, 18 + 174 * float(t - 1) / float(n - 1), b2 + 4.5f,
                   kProposalMuted);
    }
    e = b2 + 14;
  }

  const std::string tiles[3][3] = {
      {format_figure_trimmed(doc.impact.diesel_litres_year), "litres of diesel", "not burnt at powerhouse/yr"},
      {fixed_1(doc.impact.co2_tonnes_year), "tonnes of CO2", "kept out of the air/yr"},
      {format_figure_trimmed(doc.impact.trees_year), "trees", "equivalent yearly absorption"},
  };
  for (int j = 0; j < 3; ++j) {
    // Three tiles of 164/3 mm with 5 mm gaps fill the 174 mm exactly; the step of 179/3 is one
    // tile plus one gap.
    const float x = 18 + float(j) * 179.0f / 3.0f;
    fill_rounded_rect(canvas, x, e, 164.0f / 3.0f, 28, 3, kProposalPanel);
    canvas.draw_text(tiles[j][0], print::kSemiBold, 15, x + 6, e + 11, kProposalInk);
    canvas.draw_text(tiles[j][1], print::kMedium, 8, x + 6, e + 17.5f, kProposalGreen);
    canvas.draw_text(tiles[j][2], print::kRegular, 7, x + 6, e + 23, kProposalMuted);
  }
}

void room_to_grow_page(ProposalPageState& state) {
  const auto& doc = state.doc();
  // Returning before proposal_new_page means that a proposal without an upgrade adds no page and
  // leaves the page number alone.
  if (!doc.upgrade) return;
  const auto& up = *doc.upgrade;
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const float y0 = proposal_section_heading(
      state, "Room to grow", fmt::format("Three-phase would let you install the full {} kWp", fixed_2(up.full.kw)),
      fmt::format("Your bill calls for about {} kWp. Single-phase is capped at 8 kW, so the system quoted today is {} kWp.",
                  fixed_1(up.required_kw), fixed_2(up.today.kw)));
  // Holds all that differs between the two cards, so one loop can draw both. The option is a
  // reference into the proposal, and the initialisers below depend on the member order.
  struct CardLook {
    const proposal::ProposalPhaseOption& option;
    float x;
    print::Rgb fill;
    std::string_view label;
    bool badge;
    print::Rgb primary, secondary, separator;
  };
  const CardLook cards[2] = {
      {up.today, 18, kProposalPanel, "SINGLE-PHASE · TODAY", false, kProposalInk, kProposalMuted, kProposalRule},
      {up.full, 108, kProposalInk, "WITH THREE-PHASE", true, kProposalWhite, kProposalCardLabel, kDarkSeparator},
  };
  for (const auto& card : cards) {
    const float x = card.x;
    fill_rounded_rect(canvas, x, y0, 84, 84, 3.5f, card.fill);
    if (card.badge) {
      fill_rounded_rect(canvas, x + 48, y0 + 6, 30, 6, 3, state.accent);
      proposal_centred(canvas, "FULL CAPACITY", print::kSemiBold, 6, x + 63, y0 + 10.2f, kProposalWhite);
    }
    canvas.draw_text(card.label, print::kMedium, 7, x + 7, y0 + 11, card.secondary);
    canvas.draw_text(fmt::format("{} kWp", fixed_2(card.option.kw)), print::kBold, 22, x + 7, y0 + 26, card.primary);
    canvas.draw_text(fmt::format("{} panels", card.option.panel_count), print::kRegular, 8, x + 7, y0 + 32.5f, card.secondary);
    const std::string rows[4][2] = {
        {"Covers your bill", fmt::format("{}%", whole_percent(card.option.coverage))},
        {"Saves a month", proposal_money(state, card.option.monthly_saving)},
        {"Makes a month", fmt::format("{} kWh", format_figure_trimmed(card.option.monthly_kwh))},
        {"Payback", card.option.payback_year ? fmt::format("Year {}", *card.option.payback_year) : std::string("-")},
    };
    for (int r = 0; r < 4; ++r) {
      const float baseline = y0 + 43 + 9.5f * float(r);
      // The first row has no line above it; the others get one 4.5 mm above their baseline,
      // halfway up the 9.5 mm row step at a glance.
      if (r > 0) canvas.draw_hline(x + 7, x + 77, baseline - 4.5f, 0.2f, card.separator);
      canvas.draw_text(rows[r][0], print::kRegular, 8, x + 7, baseline, card.secondary);
      canvas.draw_text_right(rows[r][1], print::kSemiBold, 8.5f, x + 77, baseline, card.primary);
    }
  }
  float y = y0 + 92;
  // The banner appears only for a real gain. Its 17 mm and a 6 mm gap make up the 23 added to y,
  // so without it the steps below close the space.
  if (up.extra_monthly > 0) {
    fill_rounded_rect(canvas, 18, y, 174, 17, 3, state.tint);
    canvas.draw_text(fmt::format("{} more saved every month", proposal_money(state, up.extra_monthly)), print::kSemiBold, 11, 25,
                     y + 8, kProposalInk);
    canvas.draw_text(fmt::format("About {} more over {} years, at today's tariff.",
                                 proposal_money(state, up.full.lifetime - up.today.lifetime), 25),
                     print::kRegular, 8, 25, y + 13.5f, kProposalBody);
    y += 23;
  }
  proposal_text(canvas, "What the upgrade takes", 18, y, kProposalMuted);
  const std::string_view utility = utility_name(doc.bill.utility);
  const std::string steps[3][2] = {
      {"1. Apply", fmt::format("Ask {} for a three-phase connection.", utility)},
      {"2. Connect", fmt::format("{} upgrades service cable and meter.", utility)},
      {"3. Install", "We fit the full array with a three-phase inverter."},
  };
  for (int j = 0; j < 3; ++j) {
    // Same scheme as a three-column row with 4 mm gaps: 166/3 wide, stepping by 178/3. The
    // paragraph width of 130/3 is the panel less 6 mm of padding on each side.
    const float x = 18 + float(j) * 178.0f / 3.0f;
    fill_rounded_rect(canvas, x, y + 5, 166.0f / 3.0f, 26, 3, kProposalPanel);
    canvas.draw_text(steps[j][0], print::kSemiBold, 9, x + 6, y + 14, kProposalInk);
    proposal_paragraph(canvas, steps[j][1], x + 6, y + 20, 130.0f / 3.0f, 7, kProposalBody);
  }
}

}  // namespace pos::solar
