/*
 * Draws the electrical check of a proposal: three summary cards, then for each inverter a heading
 * and its trackers two to a row, then a box explaining the checks. The layout is settled first:
 * `place_electrical_items` gives each item a page and a y, and `electrical_design_page` draws from
 * that list, opening a page when the number changes. The heights used for placing and the sizes
 * used for drawing are separate numbers that must be kept in step.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "print/pdf/text_format.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

namespace {

constexpr std::string_view kElectricalTitle = "Checked against your inverter's own limits";
constexpr std::string_view kElectricalSubtitle =
    "Every string on your roof is sized for two extremes: the hottest afternoon, when panel voltage falls, and the "
    "coolest morning, when it rises.";
// No item may reach below this y. Continued pages start at `kContinuedTop`, which leaves room for
// their short title at 28.
constexpr float kElectricalFoot = 277;
constexpr float kContinuedTop = 34;

constexpr print::Rgb kWarnAmber{0.761f, 0.471f, 0.012f};
constexpr print::Rgb kFailRed{0.776f, 0.157f, 0.157f};
constexpr print::Rgb kCheckDark{0.149f, 0.149f, 0.173f};
constexpr print::Rgb kTrackGrey{0.9248f, 0.9152f, 0.9024f};
constexpr print::Rgb kWindowGreen{0.76028f, 0.8765f, 0.8154f};

// One status is worded for two places: the `check_` texts go on the summary card and `pill` on a
// tracker's card, with the colour shared.
struct StatusLook {
  print::Rgb colour;
  std::string_view check_value, check_caption, pill;
};

StatusLook status_look(std::string_view status) {
  if (status == "pass") return {kProposalGreen, "All clear", "every input inside limits", "Within limits"};
  if (status == "warn") return {kWarnAmber, "Review", "check limits", "Review"};
  if (status == "fail") return {kFailRed, "Review", "check limits", "Over limit"};
  return {kProposalGreen, "Review", "check limits", "Within limits"};
}

// Heights include the gap below the item: a tracker card is 64 high in a row of 69, and the
// closing box fills 4 to 42 of its 50. Headings are taller with several inverters because they are
// then set in larger type.
float item_height(ElectricalItemPlace::Kind kind, std::size_t inverters) {
  switch (kind) {
    case ElectricalItemPlace::inverter_header:
      return inverters >= 2 ? 14 : 10;
    case ElectricalItemPlace::tracker_row:
      return 69;
    case ElectricalItemPlace::closing_box:
      break;
  }
  return 50;
}

void ring_dot(print::PdfCanvas& canvas, float x, float y, float r, print::Rgb fill, float line, print::Rgb ring) {
  circle_points(canvas, x, y, r, fill);
  constexpr float kDegree = 3.14159265358979f / 180.0f;
  std::vector<print::PdfPoint> points;
  for (int k = 0; k <= 24; ++k) {
    // The last point wraps round to angle 0, so it equals the first exactly and the outline
    // closes.
    const float a = float(k % 24) * 15.0f * kDegree;
    points.push_back({x + r * std::cos(a), y + r * std::sin(a)});
  }
  canvas.draw_polyline(points, line, ring);
}

// Everything on the card is placed from its corner: `x0` and `xr` are the inner edges, 72.5 apart,
// and `b` is the top of the voltage bar. Changing the card's size means changing these, the bar
// lengths and `item_height` together.
void draw_tracker_card(ProposalPageState& state, const ProposalTrackerCheck& t, float x, float y) {
  print::PdfCanvas& canvas = state.canvas;
  const StatusLook look = status_look(t.status);
  const print::Rgb c = look.colour;
  const float x0 = x + 6, xr = x + 78.5f, b = y + 34;
  fill_rounded_rect(canvas, x, y, 84.5f, 64, 3, kProposalPanel);
  canvas.draw_text(fmt::format("MPPT {}", t.mppt), print::kSemiBold, 11, x0, y + 9, kProposalInk);

  // The pill is as wide as its text plus 8 for the dot and padding, and it grows leftwards from
  // the card's inner right edge.
  const float w = canvas.text_width(print::kSemiBold, look.pill, 7) + 8, left = xr - w;
  fill_rounded_rect(canvas, left, y + 4.5f, w, 5.5f, 2.5f, print::tint_colour(c, 0.86f));
  circle_points(canvas, left + 3, y + 7.2f, 0.9f, c);
  canvas.draw_text(look.pill, print::kSemiBold, 7, left + 5.2f, y + 8.2f, c);

  const std::string strings_line = t.strings.size() == 1
                                       ? fmt::format("String {} · {} panels", t.strings[0].ref, t.strings[0].panels)
                                       : fmt::format("{} strings", t.strings.size());
  canvas.draw_text(strings_line, print::kRegular, 7.8f, x0, y + 15.5f, kProposalBody);

  // An input count far beyond any inverter's is a bad record: its dots would run off the card.
  const std::uint64_t n = std::min<std::uint64_t>(std::max(t.ports_used, t.ports_max), 20);
  const print::Rgb dot = t.ports_used > t.ports_max ? kWarnAmber : kCheckDark;
  for (std::uint64_t j = 0; j < n; ++j) {
    // Counted back from the right edge, so the last dot sits at the edge whatever the count. `j`
    // is below `n`, so the unsigned subtraction cannot wrap.
    const float cx = xr - 1.3f - 3.6f * float(n - 1 - j);
    if (j < t.ports_used)
      circle_points(canvas, cx, y + 14.4f, 1.3f, dot);
    else
      ring_dot(canvas, cx, y + 14.4f, 1.3f, kProposalPanel, 0.3f, dot);
  }
  canvas.draw_text_right(fmt::format("{} of {} inputs", t.ports_used, t.ports_max), print::kRegular, 6.2f, xr, y + 19.5f,
                         kProposalMuted);

  proposal_text(canvas, "VOLTAGE", x0, y + 25, kProposalMuted);
  double top = std::isnan(t.voc_cold) ? t.voc_max : std::max(t.voc_max, t.voc_cold);
  // The scale runs 10% past the larger of the inverter's limit and the cold voltage, so a string
  // over the limit still fits on the bar. With a limit of 600 and a cold voltage of 520 it ends at
  // 660, putting the limit 65.9 along and the cold voltage 57.1. The floor of 1 prevents division
  // by zero when both are zero.
  const double m = std::max(top * 1.1, 1.0);
  // Values off the scale are held at the bar's ends. The order of the arguments matters: with 0.0
  // first, `std::max` returns 0.0 for a NaN value, which then lands at the left end.
  auto at = [&](double v) { return x0 + 72.5f * float(std::min(1.0, std::max(0.0, v / m))); };
  fill_rounded_rect(canvas, x0, b, 72.5f, 2.6f, 1.3f, kTrackGrey);
  // The window the inverter accepts is drawn over the track and under the string's own range, so
  // this order must stay. The minimum width keeps a sliver visible when the two limits coincide.
  if (t.voc_max > 0)
    fill_rounded_rect(canvas, at(t.vmp_min), b, std::max(at(t.voc_max) - at(t.vmp_min), 1.0f), 2.6f, 1.3f, kWindowGreen);
  // The string's range, from hot afternoon to cold morning, is 0.5 taller than the track on both
  // sides so that it stands out from the window behind it.
  fill_rounded_rect(canvas, at(t.vmp_hot), b - 0.5f, std::max(at(t.voc_cold) - at(t.vmp_hot), 1.2f), 3.6f, 1.8f, c);
  for (const double v : {t.vmp_hot, t.voc_cold}) ring_dot(canvas, at(v), b + 1.3f, 1.4f, kProposalWhite, 0.5f, c);
  canvas.draw_text(fmt::format("{} V", format_figure_trimmed(t.vmp_hot)), print::kSemiBold, 7.8f, x0, b - 2, kProposalInk);
  canvas.draw_text_right(fmt::format("{} V", format_figure_trimmed(t.voc_cold)), print::kSemiBold, 7.8f, xr, b - 2, kProposalInk);
  if (t.vmp_min > 0) {
    const float px = at(t.vmp_min);
    canvas.draw_vline(px, b - 0.6f, b + 4, 0.35f, kCheckDark);
    canvas.draw_text(fmt::format("min {} V", format_figure_trimmed(t.vmp_min)), print::kRegular, 6, px, b + 7.2f, kProposalMuted);
  }
  if (t.voc_max > 0) {
    const float px = at(t.voc_max);
    canvas.draw_vline(px, b - 0.6f, b + 4, 0.35f, kCheckDark);
    // Right-aligned at its tick, since the upper limit lies near the card's right edge, while the
    // lower limit's label runs to the right of its own tick.
    canvas.draw_text_right(fmt::format("max {} V", format_figure_trimmed(t.voc_max)), print::kRegular, 6, px, b + 7.2f,
                           kProposalMuted);
  }

  proposal_text(canvas, "CURRENT", x0, b + 14.5f, kProposalMuted);
  const std::string suffix = t.isc_max > 0 ? fmt::format(" of {} A", format_figure_trimmed(t.isc_max)) : std::string();
  canvas.draw_text_right(fmt::format("{} A{}", fixed_1(t.isc), suffix), print::kSemiBold, 7.5f, xr, b + 14.5f, kProposalInk);
  fill_rounded_rect(canvas, x0, b + 17, 72.5f, 2.6f, 1.3f, kTrackGrey);
  // Without a rated current there is nothing to divide by, so the track stays empty and the text
  // above leaves out the "of" part.
  if (t.isc_max > 0) {
    const float f = float(std::min(1.0, std::max(0.0, t.isc / t.isc_max)));
    // A small current still gets a bar as long as it is high, which keeps the rounded ends whole.
    // A current of 9.5 A against 12 A fills about 57.4 of 72.5, and anything over the limit fills
    // the track.
    if (f > 0) fill_rounded_rect(canvas, x0, b + 17, std::max(72.5f * f, 2.6f), 2.6f, 1.3f, c);
  }
}

// The wording is fixed and does not depend on the check's status; only the two temperatures come
// from the check, printed as whole degrees.
void draw_closing_box(ProposalPageState& state, const proposal::ProposalElectricalCheck& check, float y) {
  print::PdfCanvas& canvas = state.canvas;
  fill_rounded_rect(canvas, 18, y + 4, 174, 38, 3, state.tint);
  const std::string columns[3][2] = {
      {"Hot afternoon",
       fmt::format("At {:.0f} C cell temperature, string Vmp remains above inverter MPPT tracking floor.", check.max_cell_c)},
      {"Cool morning",
       fmt::format("At {:.0f} C ambient, cold open-circuit Voc stays safely beneath inverter DC ceiling.",
                   check.min_ambient_c)},
      {"Current", "String short-circuit current stays within rated MPPT input current limits."},
  };
  for (int i = 0; i < 3; ++i) {
    const float x = 25 + 55.333332f * float(i);
    canvas.draw_text(columns[i][0], print::kSemiBold, 8.5f, x, y + 12, kProposalInk);
    float line_y = y + 17.5f;
    // Wrapped with the same font and size as the drawing call below; if they differ, lines can run
    // into the next column, which starts 6 further on.
    for (const auto& line : print::wrap_text(*canvas.fonts, print::kRegular, columns[i][1], 7.2f, 49.333332f)) {
      canvas.draw_text(line, print::kRegular, 7.2f, x, line_y, kProposalBody);
      line_y += 3.556f;
    }
  }
}

}  // namespace

// Lists the items in drawing order first, then gives them positions, because a heading must look
// at the item after it. The canvas is needed to measure the page heading.
std::vector<ElectricalItemPlace> place_electrical_items(print::PdfCanvas& canvas, const proposal::ProposalElectricalCheck& check) {
  std::vector<ElectricalItemPlace> items;
  for (std::size_t i = 0; i < check.inverters.size(); ++i) {
    items.push_back({ElectricalItemPlace::inverter_header, i, 0, 0, 0, 0});
    const auto count = check.inverters[i].trackers.size();
    // Five trackers give rows of 2, 2 and 1; an inverter without trackers gets its heading alone.
    for (std::size_t t = 0; t < count; t += 2)
      items.push_back({ElectricalItemPlace::tracker_row, i, t, std::min<std::size_t>(2, count - t), 0, 0});
  }
  items.push_back({ElectricalItemPlace::closing_box, 0, 0, 0, 0, 0});

  const std::size_t inverters = check.inverters.size();
  // The start has to match what `electrical_design_page` draws: the measured heading, summary
  // cards 25 high and a gap of 9.
  float s = measure_section_heading(canvas, kElectricalTitle, kElectricalSubtitle) + 25 + 9;
  std::uint32_t page = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const float height = item_height(items[k].kind, inverters);
    float room = height;
    // A header stays with the row or box that follows it.
    if (items[k].kind == ElectricalItemPlace::inverter_header && k + 1 < items.size() &&
        items[k + 1].kind != ElectricalItemPlace::inverter_header)
      room += item_height(items[k + 1].kind, inverters);
    // `room` may include the next item, but only the item's own height is added to `s`. A heading
    // of 10 at y 200 with a row of 69 would reach 279, past 277, so the heading moves to 34 on a
    // new page and the row follows at 44.
    if (s + room > kElectricalFoot) {
      ++page;
      s = kContinuedTop;
    }
    items[k].page = page;
    items[k].y = s;
    s += height;
  }
  return items;
}

void electrical_design_page(ProposalPageState& state) {
  const auto& electrical = state.doc().electrical;
  if (!electrical) return;
  const auto& check = *electrical;
  print::PdfCanvas& canvas = state.canvas;
  proposal_new_page(state);
  const float y0 = proposal_section_heading(state, "Electrical design", kElectricalTitle, kElectricalSubtitle);

  double total_kwp = 0, total_kw = 0;
  std::size_t inputs = 0;
  // The ratio is taken over all inverters together, and each tracker counts as one input.
  for (const auto& inverter : check.inverters) {
    total_kwp += inverter.kwp;
    total_kw += inverter.kw;
    inputs += inverter.trackers.size();
  }
  const StatusLook look = status_look(check.status);
  struct Card {
    std::string label, value, caption;
    print::Rgb fill, label_colour, value_colour;
  };
  // 12 kWp on 10 kW is a ratio of 1.2. Without any inverter power a dash is shown in place of a
  // division by zero.
  const Card cards[3] = {
      {"STRINGS", std::to_string(check.strings), fmt::format("on {} MPPT inputs", inputs), kProposalPanel, kProposalMuted,
       kProposalInk},
      {"DC TO AC RATIO", total_kw > 0 ? fmt::format("{}×", fixed_2(total_kwp / total_kw)) : std::string("-"),
       fmt::format("{} kWp on {} kW", fixed_2(total_kwp), format_figure_trimmed(total_kw)), kProposalPanel, kProposalMuted,
       kProposalInk},
      {"DESIGN CHECK", std::string(look.check_value), std::string(look.check_caption), print::tint_colour(look.colour, 0.88f),
       look.colour, look.colour},
  };
  for (int i = 0; i < 3; ++i) {
    const float x = 18 + 59.666668f * float(i);
    fill_rounded_rect(canvas, x, y0, 54.666668f, 25, 3, cards[i].fill);
    proposal_text(canvas, cards[i].label, x + 6, y0 + 8, cards[i].label_colour);
    canvas.draw_text(cards[i].value, print::kSemiBold, 15, x + 6, y0 + 16.5f, cards[i].value_colour);
    canvas.draw_text(cards[i].caption, print::kRegular, 7, x + 6, y0 + 21.5f, kProposalBody);
  }

  // Page 0 is the one already opened for the heading. Placed pages rise by one at a time, so one
  // new page per change is enough.
  std::uint32_t page = 0;
  for (const auto& item : place_electrical_items(canvas, check)) {
    if (item.page != page) {
      proposal_new_page(state);
      proposal_text(canvas, "Electrical design, continued", 18, 28, state.accent);
      page = item.page;
    }
    switch (item.kind) {
      case ElectricalItemPlace::inverter_header: {
        const auto& inverter = check.inverters[item.inverter];
        // A lone inverter needs only a quiet line with its name and power; several are numbered
        // from 1 and show their own kWp.
        if (check.inverters.size() == 1)
          canvas.draw_text(fmt::format("{} · {} kW", inverter.name, format_figure_trimmed(inverter.kw)), print::kRegular, 8, 18,
                           item.y + 4.5f, kProposalMuted);
        else
          canvas.draw_text(fmt::format("Inverter {} — {} ({} kW · {} kWp)", item.inverter + 1, inverter.name,
                                       format_figure_trimmed(inverter.kw), fixed_2(inverter.kwp)),
                           print::kSemiBold, 9.5f, 18, item.y + 5, kProposalInk);
        break;
      }
      case ElectricalItemPlace::tracker_row: {
        const auto& trackers = check.inverters[item.inverter].trackers;
        // `item.trackers` is 1 or 2, so an odd last tracker stands alone on the left. Cards 84.5
        // wide at 18 and 107.5 leave a gap of 5.
        for (std::size_t k = 0; k < item.trackers; ++k)
          draw_tracker_card(state, trackers[item.first_tracker + k], k == 0 ? 18.0f : 107.5f, item.y);
        break;
      }
      case ElectricalItemPlace::closing_box:
        draw_closing_box(state, check, item.y);
        break;
    }
  }
}

}  // namespace pos::solar
