#pragma once
// The pages of the customer's solar proposal, in the order proposal_pages draws them. Each page
// after the cover starts itself with proposal_new_page; none fails.
#include <string>
#include <string_view>
#include <vector>

#include "solar/pdf/proposal_kit.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

// One tariff band of the bill page: "101 – 400 kWh" and "MVR 1.50 / kWh".
struct TariffBandRow {
  std::string range;
  std::string rate;
  bool operator==(const TariffBandRow&) const = default;
};

// The category's slabs merged into bands of one rate, then the fuel adjustment row.
std::vector<TariffBandRow> tariff_band_rows(TariffCategory category);

// Whole per cent of a fraction, rounded half away from zero (0.005 gives 1).
long long whole_percent(double fraction);

// "Net metering", "Grid backup, zero export", "Off-grid".
std::string_view proposal_system_mode_text(SystemType type);
// "three-phase" when the phase, in lower case, begins with "three"; "single-phase" otherwise.
std::string_view proposal_phase_word(std::string_view phase);

// Cover, "At a glance", "Your electricity bill".
void draw_proposal_cover(ProposalPageState& state);
void draw_proposal_at_a_glance(ProposalPageState& state);
void draw_proposal_bill_page(ProposalPageState& state);
// "Your solar system", "How it works".
void draw_proposal_system_page(ProposalPageState& state);
void draw_proposal_how_it_works(ProposalPageState& state);

// Where the electrical design's items stand: the page (0 is the heading's) and the top y.
struct ElectricalItemPlace {
  enum Kind { inverter_header, tracker_row, closing_box } kind;
  std::size_t inverter = 0;  // header and row: the inverter's index
  std::size_t first_tracker = 0;  // row: the index of its first tracker
  std::size_t trackers = 0;       // row: 1 or 2
  std::uint32_t page = 0;
  float y = 0;
};
// Every item placed before anything is drawn: a header keeps its first row beside it, and an item
// that would end past 277 mm starts the next page at 34.
std::vector<ElectricalItemPlace> place_electrical_items(print::PdfCanvas& canvas,
                                                        const proposal::ProposalElectricalCheck& check);
// The electrical design section when the proposal carries a check; nothing otherwise.
void electrical_design_page(ProposalPageState& state);

// Dashes of 1.6 mm every 2.8 mm from x 18 to 192 at y.
void proposal_dashed_line(print::PdfCanvas& canvas, float y, float width, print::Rgb colour);
// "Energy and savings": monthly bars, headline figures, the savings curve, environment tiles.
void energy_savings_page(ProposalPageState& state);
// "Room to grow", only when the proposal offers a three-phase upgrade.
void room_to_grow_page(ProposalPageState& state);

// One appliance of the yardstick: its daily energy is watts x hours / 1000 kWh.
struct DailyUse {
  std::string_view key, name, icon, use;
  double watts, hours;
};
// Twelve common appliances, aircon first.
const std::vector<DailyUse>& daily_use_yardstick();
// "What it can power", only when the system makes energy every day.
void capacity_page(ProposalPageState& state);

// "3 pcs", "1 pc", "Included" (one job), "1500 m", "1,234.50 m".
std::string included_quantity_text(double qty, std::string_view unit);

// One item of the included list as planned: its name's lines and its height.
struct IncludedRow {
  const proposal::ProposalIncludedItem* item = nullptr;
  std::vector<std::string> lines;
  float height = 0;
};
// The rows of one section that stand on one page.
struct IncludedChunk {
  const proposal::ProposalIncludedSection* section = nullptr;
  std::vector<IncludedRow> rows;
  bool continued = false;  // the section began on an earlier page
};
using IncludedPlan = std::vector<std::vector<IncludedChunk>>;
// The included list split over pages (always at least one); an installation fee that would not
// fit under the last section gets an empty page of its own.
IncludedPlan plan_included_pages(print::PdfCanvas& canvas, const proposal::ProposalIncludedList& list,
                                 std::string_view subtitle);
// The subtitle naming the quotation: the list's number, else the request's.
std::string included_subtitle(const ProposalPageState& state);
// "What's included", only when the request carries an included list.
void included_pages(ProposalPageState& state);
// "Investment": pay outright and the instalment plans, or the quotation panel without a price.
void investment_page(ProposalPageState& state);

// "Next steps": the numbered timeline on one page; the y below the last step.
float next_steps_page(ProposalPageState& state);
// "Your application pack", only with a pack; the y below its panels, else `y` unchanged.
float application_pack_page(ProposalPageState& state, float y);
// The go-ahead banner (its top held between 194 and 227, over whatever lies there) and the
// assumptions, on the current page.
void closing_block(ProposalPageState& state, float y);
// Where a drawing stands: the picture's box inside the 164 x 234 mm area from (23, 38).
struct DrawingBox {
  float x, y, w, h;
};
DrawingBox drawing_box(float width, float height, std::uint32_t pixel_width, std::uint32_t pixel_height);
// The picture of one drawing's base64 text at most 3,600 px a side, kept as JPEG too when the
// attachment is a JPEG photo; none when it cannot be shown.
std::optional<DrawingPicture> drawing_picture(std::string_view image_base64);
// drawing_picture of every drawing of the request, in order.
DrawingPictures drawing_pictures(const ProposalPdfRequest& request);
// One page per drawing that decodes (the state's pictures when it has them); the others are
// skipped without a word.
void drawing_pages(ProposalPageState& state);

}  // namespace pos::solar
