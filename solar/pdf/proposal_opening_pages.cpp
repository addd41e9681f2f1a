/*
 * Draws the first three pages of the solar proposal: the cover, the summary tiles and the bill
 * comparison. Each drawing function reads its figures through state.doc() and paints straight onto
 * state.canvas in millimetres, y growing downwards, so a later fill covers what was drawn before
 * it in the same place. The cover uses the page already open, while the other two call
 * proposal_new_page before drawing anything and then place their blocks as offsets from the y that
 * proposal_section_heading returns. The text helpers turn enums, fractions and tariff slabs into
 * printable words, and the bill page sizes its tariff panel from the rows it gets.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/util/text.hpp"
#include "print/pdf/text_format.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/pdf/proposal_pages.hpp"
#include "solar/tariff.hpp"

namespace pos::solar {

namespace {

// The logo's largest side on the cover: ample for a 24 x 14 mm plate.
constexpr std::uint32_t kCoverLogoSide = 600;

// Joins address, island and atoll in that order, leaving out the absent and blank ones. Without an
// address, island "Maafushi" and atoll "Kaafu" give "Maafushi, Kaafu"; with none of the three the
// line falls back to the country.
std::string cover_site_line(const proposal::ProposalSite& site) {
  std::string line;
  for (const auto* part : {&site.address, &site.island, &site.atoll}) {
    // The optional is tested first because the trim dereferences it. Trimming only decides whether
    // a part is blank: the part itself is appended untrimmed.
    if (!*part || trim_ws(**part).empty()) continue;
    if (!line.empty()) line += ", ";
    line += **part;
  }
  return line.empty() ? std::string("Maldives") : line;
}

}  // namespace

// The views point at string literals, so a caller may keep them. Net metering leaves the switch
// for the final return, which also answers for a value outside the enumerators.
std::string_view proposal_system_mode_text(SystemType type) {
  switch (type) {
    case SystemType::grid_backup:
      return "Grid backup, zero export";
    case SystemType::off_grid:
      return "Off-grid";
    case SystemType::net_metering:
      break;
  }
  return "Net metering";
}

// Nothing caps the result at 100: 0.654 gives 65 and 1.2 gives 120.
long long whole_percent(double fraction) {
  const double v = std::round(fraction * 100);
  // Casting NaN, an infinity or an oversized double to long long is undefined behaviour. NaN needs
  // its own test because clamp would pass it through; the clamp then bounds the rest.
  if (std::isnan(v)) return 0;
  return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

// Slabs carry only an upper limit, so a band's lower limit is the upper limit of the slab before
// it, which relies on slabs in ascending order. Slabs ending at 100, 200 and infinity with rates
// 2, 3 and 3 would give "0 – 100 kWh" and "101+ kWh".
std::vector<TariffBandRow> tariff_band_rows(TariffCategory category) {
  struct Band {
    double lower, upper;
    double rate;
  };
  std::vector<Band> bands;
  double previous_upper = 0;
  for (const auto& slab : tariff_slabs(category)) {
    // Only neighbouring slabs merge. The tolerance absorbs floating-point noise in the rates, and
    // the empty test guards back() on the first slab.
    if (!bands.empty() && std::fabs(bands.back().rate - slab.rate) < 1e-9) {
      bands.back().upper = slab.upper_limit;
    } else {
      bands.push_back({previous_upper, slab.upper_limit, slab.rate});
    }
    // This must run for merged slabs too, or the band after a merge would start at a limit that is
    // too low.
    previous_upper = slab.upper_limit;
  }
  std::vector<TariffBandRow> rows;
  for (const auto& band : bands) {
    // Bands print as whole units that don't overlap: a band ending at 100 is followed by one shown
    // from 101. The first band keeps its 0.
    const std::string lower = band.lower == 0 ? "0" : fmt::format("{}", static_cast<long long>(band.lower) + 1);
    // The open-ended last band has an infinite upper limit, which must be caught before the cast
    // to an integer.
    std::string range = std::isinf(band.upper) ? fmt::format("{}+ kWh", lower)
                                               : fmt::format("{} – {} kWh", lower, static_cast<long long>(band.upper));
    rows.push_back({std::move(range), fmt::format("MVR {:.2f} / kWh", band.rate)});
  }
  // The format string writes the minus sign ahead of the currency, so the constant, negative as a
  // discount, is negated to print its size alone.
  rows.push_back({"Fuel adjustment, every kWh", fmt::format("-MVR {:.2f} / kWh", -kFuelAdjustmentPerUnit)});
  return rows;
}

// The accent strip, logo and business lines have fixed places. From the title down, each block's y
// follows from the one above, so a long title or subtitle pushes the cards down instead of running
// into them.
void draw_proposal_cover(ProposalPageState& state) {
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  canvas.fill_rect(0, 0, print::kA4Width, 3, state.accent);

  if (state.logo) {
    if (auto picture = picture_for_pdf(*state.logo, kCoverLogoSide)) {
      fill_rounded_rect(canvas, 18, 26, 24, 14, 2.5f, kProposalPlate);
      // The smaller ratio fits the picture into 20 x 11 mm, inside the plate's edges, with its
      // shape kept. At 600 x 200 px the scale is 1/30, giving 20 x 6.67 mm placed at x 20, y
      // 29.67. The 1 mm floor keeps a very thin logo visible, at the cost of its proportions.
      const float s = std::min(20.0f / float(picture->width), 11.0f / float(picture->height));
      const float w = std::max(s * float(picture->width), 1.0f), h = std::max(s * float(picture->height), 1.0f);
      // The sizes are computed above because the picture is moved from here and must not be read
      // afterwards.
      canvas.draw_image(std::make_shared<const PdfPicture>(std::move(*picture)), 18 + (24 - w) / 2, 26 + (14 - h) / 2,
                        w, h);
    }
  }
  // The column leaves the plate's room whenever logo bytes came, usable or not.
  const float left = state.logo ? 46 : 18;
  // The reference stands under the business name and is dropped along with it; the date does not
  // depend on either.
  if (!doc.business_name.empty()) {
    canvas.draw_text(doc.business_name, print::kSemiBold, 11, left, 32.5f, kProposalInk);
    if (!doc.reference.empty()) canvas.draw_text(doc.reference, print::kRegular, 8.5f, left, 37.5f, kProposalMuted);
  }
  if (!doc.date_label.empty()) canvas.draw_text_right(doc.date_label, print::kRegular, 8.5f, 192, 34.5f, kProposalMuted);

  proposal_text(canvas, "Solar PV Proposal", 18, 72, state.accent);
  const std::string_view name = trim_ws(doc.customer_name);
  const std::string title =
      name.empty() ? std::string("Clean solar power for your property") : fmt::format("Solar system designed for {}", name);
  const auto lines = print::wrap_text(*canvas.fonts, print::kBold, title, 28, 174);
  for (std::size_t i = 0; i < lines.size(); ++i) canvas.draw_text(lines[i], print::kBold, 28, 18, 84 + 12.5f * float(i), kProposalInk);
  // The y after the last title line, at the same 12.5 mm pitch: two lines give 109, so the
  // subtitle starts at 111.
  float y = 84 + 12.5f * float(lines.size());
  const std::string sub =
      doc.project_name.empty() ? doc.system.label : fmt::format("{}  ·  {}", doc.project_name, doc.system.label);
  y = proposal_paragraph(canvas, sub, 18, y + 2, 174, 11, kProposalBody);

  // The card stays at 145 for short titles and moves down only when the subtitle ends below 127.
  const float c = std::max(y + 18, 145.0f);
  fill_rounded_rect(canvas, 18, c, 174, 54, 4, kProposalInk);
  const std::string figures[4][2] = {
      {"ARRAY CAPACITY", fmt::format("{} kWp", fixed_2(doc.system.kwp))},
      {"PANELS", fmt::format("{} pcs", doc.system.panel_count)},
      {"EST. SAVING / MO", proposal_money(state, doc.savings.monthly)},
      {"PAYBACK", doc.savings.payback_year ? fmt::format("Year {}", *doc.savings.payback_year) : std::string("Custom")},
  };
  for (int i = 0; i < 4; ++i) {
    // Four columns of 43.5 mm fill the 174 mm card. Text starts 8 mm inside its column, and the
    // dividers stand on the column edges at 61.5, 105 and 148.5.
    const float x = 26 + 43.5f * float(i);
    canvas.draw_text(figures[i][0], print::kMedium, 6.8f, x, c + 16, kProposalCardLabel);
    canvas.draw_text(figures[i][1], print::kBold, 15, x, c + 32, kProposalWhite);
    if (i > 0) canvas.draw_vline(18 + 43.5f * float(i), c + 11, c + 43, 0.25f, kProposalCardRule);
  }

  // The card is 54 mm high, so this leaves a 10 mm gap whatever c came to.
  const float p = c + 64;
  fill_rounded_rect(canvas, 18, p, 174, 42, 3.5f, kProposalPanel);
  proposal_text(canvas, "Prepared site", 25, p + 10, kProposalMuted);
  canvas.draw_text(cover_site_line(doc.site), print::kSemiBold, 10, 25, p + 18, kProposalInk);
  proposal_text(canvas, "Key hardware", 25, p + 28, kProposalMuted);
  canvas.draw_text(fmt::format("{}  ·  {}", doc.system.panel_label, doc.system.inverter_label), print::kRegular, 8.5f, 25,
                   p + 35.5f, kProposalBody);

  draw_verification_footer(canvas, state.code, 18, 285, 192, 279, 10);
}

// Four tiles in a two by two grid, then a panel of label and value rows. The heights are fixed and
// the values are drawn as single lines without wrapping, so longer wording has to be checked
// against the tile and row widths.
void draw_proposal_at_a_glance(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  const float h = proposal_section_heading(
      state, "At a glance", "What this system does for you",
      "A summary of capacity, energy yield, bill savings, and equipment included in this proposal.");
  struct Tile {
    std::string label, value, note;
    bool highlighted;
  };
  const Tile tiles[4] = {
      {"SOLAR CAPACITY", fmt::format("{} kWp", fixed_2(doc.system.kwp)),
       fmt::format("{} panels on {} m2 of roof", doc.system.panel_count, fixed_1(doc.system.roof_m2)), false},
      {"AVERAGE GENERATION", fmt::format("{} kWh/mo", format_figure_trimmed(doc.generation.monthly_average_kwh)),
       fmt::format("{} kWh expected across an average year", format_figure_trimmed(doc.generation.annual_kwh)), false},
      {"MONTHLY SAVING", proposal_money(state, doc.savings.monthly),
       fmt::format("Offsets ~{}% of current electricity use", whole_percent(doc.bill.coverage)), true},
      {"25-YEAR VALUE", proposal_money(state, doc.savings.lifetime),
       doc.savings.payback_year ? fmt::format("Estimated payback in year {}", *doc.savings.payback_year)
                                : std::string("Calculated at current tariff"),
       false},
  };
  for (int i = 0; i < 4; ++i) {
    // Two 84.5 mm tiles and a 5 mm gap make up the 174 mm width. The integer division picks the
    // row: tile 3 lands at x 107.5, y h + 39.
    const float x = 18 + 89.5f * float(i % 2), y = h + 39 * float(i / 2);
    const Tile& tile = tiles[i];
    fill_rounded_rect(canvas, x, y, 84.5f, 34, 3.5f, tile.highlighted ? state.tint : kProposalPanel);
    proposal_text(canvas, tile.label, x + 6, y + 10, tile.highlighted ? state.accent : kProposalMuted);
    canvas.draw_text(tile.value, print::kBold, 17, x + 6, y + 21, kProposalInk);
    canvas.draw_text(tile.note, print::kRegular, 7.6f, x + 6, y + 28.5f, kProposalBody);
  }

  // The second tile row ends at h + 73, so the panel starts 11 mm below it.
  const float b = h + 84;
  fill_rounded_rect(canvas, 18, b, 174, 62, 3.5f, kProposalPanel);
  proposal_text(canvas, "Recommended configuration", 25, b + 10, state.accent);
  const std::string rows[5][2] = {
      {"Modules", fmt::format("{} × {}", doc.system.panel_count, doc.system.panel_label)},
      {"Inverter", fmt::format("{} ({} kW {})", doc.system.inverter_label, fixed_1(doc.system.inverter_kw), doc.system.phase)},
      {"Battery storage", doc.system.battery_kwh > 0 ? fmt::format("{} kWh battery bank", fixed_1(doc.system.battery_kwh))
                                                     : std::string("Grid-tied (no battery bank)")},
      {"System mode", std::string(proposal_system_mode_text(doc.system.system_type))},
      {"Site sun resource", fmt::format("{} peak sun hours/day ({})", fixed_2(doc.site.sun_hours), doc.site.sun_basis)},
  };
  for (int k = 0; k < 5; ++k) {
    const float r = b + 20 + 8.6f * float(k);
    canvas.draw_text(rows[k][0], print::kRegular, 8.5f, 25, r, kProposalMuted);
    canvas.draw_text_right(rows[k][1], print::kSemiBold, 8.5f, 185, r, kProposalInk);
    // The rule lies 4.8 mm above the next row's baseline, and the last row has none. Changing the
    // 8.6 mm pitch means changing it here as well.
    if (k < 4) canvas.draw_hline(25, 185, r + 8.6f - 4.8f, 0.2f, kProposalRule);
  }
}

// The tariff category picks the wording, and any category other than business reads as domestic.
// The same category selects the bands below, so text and table agree.
void draw_proposal_bill_page(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  const bool business = doc.bill.category == TariffCategory::business;
  const float h = proposal_section_heading(
      state, "Your electricity bill", "How solar cuts down high-band charges",
      business ? "Maldives business electricity tariffs climb steeply above 100 and 300 units (up to MVR 6.00/kWh). "
                 "Solar offsets your most expensive units first."
               : "Maldives domestic electricity tariffs climb steeply above 100 and 400 units. Solar offsets your most "
                 "expensive units first.");
  const std::string_view word = business ? "Business" : "Domestic";
  const std::string_view letter = business ? "B" : "D";

  fill_rounded_rect(canvas, 18, h, 84, 48, 3.5f, kProposalPanel);
  proposal_text(canvas, "Current monthly bill", 25, h + 10, kProposalMuted);
  canvas.draw_text(proposal_money(state, doc.bill.bill_before), print::kBold, 22, 25, h + 25, kProposalInk);
  canvas.draw_text(fmt::format("~{} kWh / month  ·  {} tariff ({})", format_figure_trimmed(doc.bill.units_per_month),
                               word, letter),
                   print::kRegular, 8, 25, h + 36, kProposalBody);

  fill_rounded_rect(canvas, 108, h, 84, 48, 3.5f, kProposalInk);
  proposal_text(canvas, "Estimated bill with solar", 115, h + 10, state.accent);
  // A negative bill is shown as zero, while the saving beneath is printed as given.
  canvas.draw_text(proposal_money(state, std::max(doc.bill.bill_after, 0.0)), print::kBold, 22, 115, h + 25, kProposalWhite);
  canvas.draw_text(fmt::format("Saves {} / month ({} / yr)", proposal_money(state, doc.savings.monthly),
                               proposal_money(state, doc.savings.annual)),
                   print::kSemiBold, 8.2f, 115, h + 36, kProposalGreen);

  proposal_text(canvas, "Bill reduction share", 18, h + 58, kProposalMuted);
  fill_rounded_rect(canvas, 18, h + 63, 174, 7, 3, kProposalRule);
  // A NaN coverage draws the shortest bar rather than none at all.
  const double share = std::isnan(doc.bill.coverage) ? 0.0 : doc.bill.coverage;
  // The bar is held between 4 mm and the full 174 mm track: coverage 0.5 draws 87 mm, 0.01 draws 4
  // mm and 1.2 draws 174 mm. The caption under it isn't capped and would read 120%.
  fill_rounded_rect(canvas, 18, h + 63, std::clamp(174.0f * float(share), 4.0f, 174.0f), 7, 3, kProposalGreen);
  canvas.draw_text(fmt::format("{}% covered by solar generation", whole_percent(doc.bill.coverage)), print::kSemiBold, 8.5f, 18,
                   h + 76, kProposalInk);

  const auto rows = tariff_band_rows(doc.bill.category);
  const float t = h + 85;
  // The panel grows by 9 mm a row: four rows make it 56 mm high, with the last baseline at t + 47.
  // The fuel adjustment row means there is at least one.
  fill_rounded_rect(canvas, 18, t, 174, 20 + 9 * float(rows.size()), 3.5f, kProposalPanel);
  proposal_text(canvas, fmt::format("{} tariff bands per month, with the fuel adjustment", word), 25, t + 10, state.accent);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const float baseline = t + 20 + 9 * float(k);
    if (k >= 1) canvas.draw_hline(25, 185, baseline - 4.8f, 0.2f, kProposalRule);
    canvas.draw_text(rows[k].range, print::kRegular, 8.5f, 25, baseline, kProposalBody);
    canvas.draw_text_right(rows[k].rate, print::kSemiBold, 8.5f, 185, baseline, kProposalInk);
  }
}

}  // namespace pos::solar
