/*
 * Draws the hardware page and the explanatory page of the proposal. Both start their own page,
 * take the y below the heading as h and place fixed-height panels at regular steps from it. Text
 * is first gathered into small local tables and then drawn in loops, so wording and layout can be
 * changed separately. The system type and the phase text choose between alternative phrases, and
 * the battery panel appears only when there is storage.
 */
#include <fmt/core.h>

#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

// The comparison needs an owned copy because the view can't be changed in place. substr from 0
// accepts a shorter or empty text, which then simply fails to match. "Three Phase" is cut to
// "Three", lowered to "three" and gives "three-phase". The result points at a literal, not at the
// local copy.
std::string_view proposal_phase_word(std::string_view phase) {
  std::string lower(phase.substr(0, 5));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower == "three" ? "three-phase" : "single-phase";
}

// Three cards of title, headline and wrapped paragraph, with an optional fourth panel for the
// battery. The headline is a single unwrapped line; only the paragraph breaks to fit.
void draw_proposal_system_page(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& system = state.doc().system;
  const float h = proposal_section_heading(
      state, "Your solar system", "Engineered for coastal Maldives roofs",
      "The hardware on your quotation, sized for a hot roof and checked against the utility's limits.");
  const std::string cards[3][3] = {
      {"SOLAR MODULES", fmt::format("{} × {}", system.panel_count, system.panel_label),
       fmt::format("{} modules of {:.0f} W each, {} kWp in all. Make, model and warranty as on the datasheet with your "
                   "quotation.",
                   system.panel_count, system.panel_watts, fixed_2(system.kwp))},
      {"INVERTER STAGE", fmt::format("{} ({} kW, {})", system.inverter_label, fixed_1(system.inverter_kw), system.phase),
       fmt::format("Converts the array's DC to {} AC for the property and the grid. The strings are sized to stay inside "
                   "its voltage and current limits on the hottest and coolest days.",
                   proposal_phase_word(system.phase))},
      {"PROTECTION & BOS", fmt::format("{} system", proposal_system_mode_text(system.system_type)),
       "Solar cabling, string protection, DC and AC isolation and surge protection, rated from the design and listed on "
       "your quotation."},
  };
  for (int k = 0; k < 3; ++k) {
    // Cards are 34 mm high at a 40 mm pitch, so they start at h, h + 40 and h + 80 with 6 mm
    // between them.
    const float y = h + 40 * float(k);
    fill_rounded_rect(canvas, 18, y, 174, 34, 3.5f, kProposalPanel);
    // fill_rect takes two corners, unlike fill_rounded_rect, which takes a width and a height:
    // this is a bar 1.5 mm wide. It is drawn after the panel so that it lies on top of its left
    // edge.
    canvas.fill_rect(18, y, 19.5f, y + 34, state.accent);
    proposal_text(canvas, cards[k][0], 25, y + 9, state.accent);
    canvas.draw_text(cards[k][1], print::kSemiBold, 11, 25, y + 17, kProposalInk);
    // A width of 160 mm from x 25 ends at 185, leaving the same 7 mm margin on both sides of the
    // panel. The card doesn't grow with its text, so the paragraph has 11 mm from its first
    // baseline to the card's edge.
    proposal_paragraph(canvas, cards[k][2], 25, y + 23, 160, 8.2f, kProposalBody);
  }
  if (system.battery_kwh > 0) {
    // This is the slot a fourth card would take, three pitches of 40 mm below h. It must move if
    // the number of cards or their pitch changes.
    const float b = h + 120;
    fill_rounded_rect(canvas, 18, b, 174, 30, 3.5f, state.tint);
    proposal_text(canvas, "BATTERY ENERGY STORAGE", 25, b + 9, state.accent);
    canvas.draw_text(fmt::format("{} kWh battery bank included", fixed_1(system.battery_kwh)), print::kSemiBold, 10.5f, 25,
                     b + 18, kProposalInk);
    canvas.draw_text("Stores the midday surplus for the evening's loads.", print::kRegular, 8.2f, 25, b + 24.5f, kProposalBody);
  }
}

// A row of four numbered steps above three explanatory panels. The steps read the same for every
// system type; only the surplus note changes with it.
void draw_proposal_how_it_works(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto type = state.doc().system.system_type;
  const float h = proposal_section_heading(state, "How it works", "From daylight on your roof to lower utility bills",
                                           std::nullopt);
  struct Step {
    std::string_view title, caption;
    print::Rgb disc;
  };
  const Step steps[4] = {
      {"1. Sunlight", "PV array generates DC power", state.accent},
      {"2. Inverter", "Converts DC to clean AC", kProposalAmber},
      {"3. Building", "Powers appliances first", kProposalInk},
      {"4. Grid / Bank", "Surplus credited / stored", kProposalGreen},
  };
  for (int i = 0; i < 4; ++i) {
    // Four tiles of 40.5 mm with 4 mm gaps span the 174 mm width, and c is the tile's middle. The
    // last tile starts at 151.5, has its middle at 171.75 and ends at 192.
    const float x = 18 + 44.5f * float(i), c = x + 20.25f;
    fill_rounded_rect(canvas, x, h, 40.5f, 44, 3, kProposalPanel);
    circle_points(canvas, c, h + 14, 6, steps[i].disc);
    const std::string number = std::to_string(i + 1);
    // Text is drawn from its left edge, so centring subtracts half the measured width. The
    // measurement must use the same font and size as the drawing. The baseline lies 1.2 mm below
    // the disc's centre to make the digit look centred in height too.
    canvas.draw_text(number, print::kBold, 9, c - canvas.text_width(print::kBold, number, 9) / 2, h + 15.2f, kProposalWhite);
    canvas.draw_text(steps[i].title, print::kSemiBold, 9, c - canvas.text_width(print::kSemiBold, steps[i].title, 9) / 2, h + 28,
                     kProposalInk);
    canvas.draw_text(steps[i].caption, print::kRegular, 7, c - canvas.text_width(print::kRegular, steps[i].caption, 7) / 2, h + 35,
                     kProposalMuted);
  }
  // Net metering is the fallback, as in proposal_system_mode_text. The texts are literals, so the
  // view stored in the table below stays valid.
  const std::string_view surplus =
      type == SystemType::grid_backup
          ? "Configured for zero export with smart CT clamps throttling inverter generation instantaneously to match site "
            "demand."
      : type == SystemType::off_grid
          ? "Surplus daytime solar generation charges the battery bank automatically for night-time and overcast loads "
            "without relying on utility supply."
          : "When daytime generation exceeds site consumption under Net Metering, surplus kilowatt-hours export through "
            "the bi-directional meter to offset night-time usage.";
  const std::string_view notes[3][2] = {
      {"Daytime appliances run on solar first",
       "Every kilowatt generated on your roof feeds air-conditioners, fridges, lighting, and pumps directly before "
       "drawing a single unit from the utility meter."},
      {"Surplus power earns credit automatically", surplus},
      {"Designed for island weather & live monitoring",
       "Weather-sealed enclosures, corrosion-resistant fasteners, and real-time mobile app telemetry track daily "
       "production and savings."},
  };
  for (int j = 0; j < 3; ++j) {
    // The first note starts 14 mm below the 44 mm tiles. Each is 30 mm high with a 5 mm gap, so
    // the last one ends at h + 158.
    const float y = h + 58 + 35 * float(j);
    fill_rounded_rect(canvas, 18, y, 174, 30, 3, kProposalPanel);
    canvas.draw_text(notes[j][0], print::kSemiBold, 10, 25, y + 10, kProposalInk);
    proposal_paragraph(canvas, notes[j][1], 25, y + 16.5f, 160, 8.3f, kProposalBody);
  }
}

}  // namespace pos::solar
