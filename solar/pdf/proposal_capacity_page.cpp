/*
 * Draws the proposal page that turns the system's average daily energy into things a household
 * knows. Two boxes come first, then up to three scenario cards, then a grid of typical appliances.
 * Each band's top is worked out from the one above, so a changed height must be carried into the
 * offset that follows it.
 */
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

namespace {


// The shortest plain decimal that reads back as the same double: 5 gives "5", 3.68 "3.68".
std::string shortest_plain(double value) {
  // A double in fixed form can run past 300 characters, hence the large buffer. `to_chars` writes
  // no terminating zero, so the string is built from the end pointer.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buffer, end) : fmt::format("{}", value);
}

// "Aircon, 12,000 BTU inverter" gives "Aircon"; a name without a comma comes back whole. The
// result is a view into the argument, which must outlive it.
std::string_view before_first_comma(std::string_view name) { return name.substr(0, name.find(',')); }

}  // namespace

// Built on the first call and shared afterwards, so the returned reference stays valid. The page
// prints the use text but calculates from the hours, so "30 minutes" and 0.5 must be changed
// together.
const std::vector<DailyUse>& daily_use_yardstick() {
  static const std::vector<DailyUse> kYardstick{
      {"ac", "Aircon, 12,000 BTU inverter", "ac", "8 hours a night at 25 °C", 330, 8},
      {"fridge", "Fridge, double door", "fridge", "all day", 50, 24},
      {"freezer", "Chest freezer", "freezer", "all day", 42, 24},
      {"fan", "Ceiling fan", "fan", "12 hours", 75, 12},
      {"light", "LED light", "light", "6 hours", 9, 6},
      {"tv", "TV, 55 inch", "tv", "5 hours", 100, 5},
      {"router", "Wi-Fi and phones", "router", "all day", 15, 24},
      {"washer", "Washing machine", "washer", "one load", 500, 1.2},
      {"pump", "Water pump", "pump", "1 hour", 750, 1},
      {"heater", "Water heater", "heater", "1.5 hours", 2000, 1.5},
      {"kettle", "Kettle and microwave", "kettle", "30 minutes", 1500, 0.5},
      {"laptop", "Laptop", "laptop", "8 hours", 60, 8},
  };
  return kYardstick;
}

void capacity_page(ProposalPageState& state) {
  const auto& capacity = state.doc().capacity;
  // Written as a negation so that NaN is turned away along with zero and negative figures. It
  // comes before the new page, so no blank page is left behind.
  if (!(capacity.daily_kwh > 0)) return;
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const float y0 = proposal_section_heading(
      state, "What it can power", "A day of your system's energy",
      fmt::format("On an average day your system makes about {} kWh.", format_figure_trimmed(capacity.daily_kwh)));

  fill_rounded_rect(canvas, 18, y0, 100.92f, 42, 3.5f, kProposalInk);
  canvas.draw_text(fmt::format("{} {}", capacity.rooms, capacity.rooms == 1 ? "room" : "rooms"), print::kBold, 26, 25, y0 + 23,
                   kProposalWhite);
  canvas.draw_text(fmt::format("cooled through the night: 12,000 BTU inverter units at 25 °C, {} hours", 8), print::kRegular,
                   7.5f, 25, y0 + 34, kProposalInk65);

  fill_rounded_rect(canvas, 123.92f, y0, 68.08f, 42, 3.5f, kProposalPanel);
  // With no count of units to show, the box falls back to the daily energy figure.
  if (capacity.at_once != 0) {
    proposal_text(canvas, "AT ANY ONE MOMENT", 130.92f, y0 + 10, kProposalMuted);
    canvas.draw_text(fmt::format("{} units at once", capacity.at_once), print::kBold, 19, 130.92f, y0 + 25, kProposalInk);
    canvas.draw_text(fmt::format("{} kW inverter peak", shortest_plain(capacity.inverter_kw)), print::kRegular, 7.5f, 130.92f,
                     y0 + 34, kProposalBody);
  } else {
    proposal_text(canvas, "EVERY DAY", 130.92f, y0 + 10, kProposalMuted);
    canvas.draw_text(fmt::format("{} kWh", format_figure_trimmed(capacity.daily_kwh)), print::kBold, 22, 130.92f, y0 + 25,
                     kProposalInk);
  }

  const float y1 = y0 + 49;
  const std::size_t cards = std::min<std::size_t>(capacity.scenarios.size(), 3);
  for (std::size_t i = 0; i < cards; ++i) {
    const auto& scenario = capacity.scenarios[i];
    // Cards are 55.33 wide and 59.33 apart, so the third ends at 192, level with the boxes above.
    const float x = 18 + float(i) * 178.0f / 3.0f;
    fill_rounded_rect(canvas, x, y1, 166.0f / 3.0f, 84, 3, i == 0 ? state.tint : kProposalPanel);
    canvas.draw_text(scenario.title, print::kSemiBold, 10, x + 5, y1 + 8.5f, kProposalInk);
    proposal_paragraph(canvas, scenario.description, x + 5, y1 + 13.5f, 136.0f / 3.0f, 6.8f, kProposalMuted);
    // The small allowance keeps a share that is a hair over 1 through rounding from being shown as
    // over the system's energy.
    const bool within = scenario.share <= 1.0001;
    canvas.draw_text(fmt::format("{}%", whole_percent(scenario.share)), print::kBold, 16, x + 5, y1 + 32,
                     within ? kProposalInk : state.accent);
    fill_rounded_rect(canvas, x + 5, y1 + 38, 136.0f / 3.0f, 2.5f, 1.2f, kProposalInk88);
    // The bar shows at least 5% and at most its full track: a share of 0.02 draws as 0.05, and 1.4
    // as 1. NaN is replaced first because `clamp` would let it through.
    const double held = std::clamp(std::isnan(scenario.share) ? 0.0 : scenario.share, 0.05, 1.0);
    fill_rounded_rect(canvas, x + 5, y1 + 38, 136.0f / 3.0f * float(held), 2.5f, 1.2f, within ? state.accent : kProposalInk);
    // Six lines end at y1 + 73.5, inside the card's height of 84.
    const std::size_t lines = std::min<std::size_t>(scenario.items.size(), 6);
    for (std::size_t m = 0; m < lines; ++m) {
      const auto& item = scenario.items[m];
      canvas.draw_text(fmt::format("{}× {}", item.count, before_first_comma(item.name)), print::kRegular, 7.2f, x + 5,
                       y1 + 46 + 5.5f * float(m), kProposalBody);
    }
  }
  // The cards' 84 plus a gap of 7; without scenarios the yardstick moves up into their place.
  const float y2 = cards > 0 ? y1 + 91 : y1;

  proposal_text(canvas, "Typical daily use yardstick", 18, y2, kProposalMuted);
  const auto& yardstick = daily_use_yardstick();
  for (std::size_t i = 0; i < yardstick.size(); ++i) {
    // Four tiles to a row: index 5 lands in the second column of the second row, at x 62.25 and y2
    // + 23.
    const float x = 18 + float(i % 4) * 44.25f, y = y2 + 4 + float(i / 4) * 19;
    fill_rounded_rect(canvas, x, y, 41.25f, 16, 2.5f, kProposalPanel);
    canvas.draw_text(before_first_comma(yardstick[i].name), print::kMedium, 6.8f, x + 3.5f, y + 6.5f, kProposalInk);
    // Watts times hours over 1000 gives kWh: the aircon's 330 W for 8 hours is 2.64, shown to one
    // decimal.
    canvas.draw_text(fmt::format("{} kWh · {}", fixed_1(yardstick[i].watts * yardstick[i].hours / 1000), yardstick[i].use),
                     print::kRegular, 6.2f, x + 3.5f, y + 12.5f, kProposalMuted);
  }
}

}  // namespace pos::solar
