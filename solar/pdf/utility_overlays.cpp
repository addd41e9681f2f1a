/*
 * Draws the values for a utility's printed form onto a page of their own, at the places where the
 * form expects them. Both forms walk their field list, skip rows without a value or a place, and
 * choose between Thaana and Latin setting by the characters in the value. They differ in where
 * positions come from: Fenaka rows look up named boxes passed in by the caller, while STELCO rows
 * carry their own coordinates and can also be ticked choices. Positions are kept in points from
 * the lower edge and converted to canvas millimetres just before drawing.
 */
#include "solar/pdf/utility_overlays.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/util/text.hpp"
#include "print/pdf/thaana.hpp"
#include "print/print_text.hpp"
#include "solar/pdf/net_metering.hpp"
#include "solar/records/form_fields.hpp"

namespace pos::solar {

namespace {

// Starting sizes and step are in points; a Latin value that fits its field at once is drawn at the
// starting size.
constexpr float kFenakaLatinStart = 8.0f;
constexpr float kStelcoLatinStart = 8.5f;
constexpr float kLatinStep = 0.35f;

float overlay_mm(float points) { return points * 25.4f / 72.0f; }

// The value of a row as it is drawn: trimmed, dates turned day first; none when nothing is left.
std::optional<std::string> overlay_value(const UtilityFormField& row, const OverlayValues& values) {
  const auto found = values.find(std::string(row.key));
  if (found == values.end()) return std::nullopt;
  std::string value(trim_ws(found->second));
  if (row.kind == "date") value = slashed_date(value, row.date_style == "spaced");
  // Tested after the date conversion, so a date that comes out empty is dropped just like a blank
  // value.
  if (value.empty()) return std::nullopt;
  return value;
}

// Thaana letters, or the Arabic ligature of "Allah" Dhivehi texts use.
bool overlay_is_thaana(std::string_view value) {
  for (const char32_t c : print::to_u32(value))
    if ((c >= 0x0780 && c <= 0x07BF) || c == 0xFDF2) return true;
  return false;
}

// The Latin size: lowered a step at a time from `start` while too wide, never below the floor.
float overlay_latin_size(print::PdfCanvas& canvas, std::string_view value, float start, float width_mm) {
  float size = start;
  // From a start of 8 the sizes tried are 8, 7.65, 7.3 and so on. The last step can land below the
  // floor, so the result is raised back to it, and a very long value may then still be wider than
  // its field.
  while (print::text_width(*canvas.fonts, print::kRegular, value, size) > width_mm) {
    size -= kLatinStep;
    if (size <= kFitFloor) break;
  }
  return std::max(size, kFitFloor);
}

// x and the height above the lower edge in points, as canvas millimetres from the top.
struct OverlayAt {
  float x, y;
};
// Takes x and the height in points but the page height in mm. On a 297 mm page, 72 points across
// and 72 up become x = 25.4 and y = 271.6.
OverlayAt overlay_at(float x, float above, float page_height) {
  return {overlay_mm(x), page_height - overlay_mm(above)};
}

// The width, right edge and height are in points; the text ends at the right edge and grows to the
// left.
void overlay_thaana(print::PdfCanvas& canvas, const std::string& value, float available, float right, float above,
                    float page_height) {
  const float size = fit_text_size(*canvas.fonts, value, overlay_mm(available));
  const auto at = overlay_at(right, above, page_height);
  print::draw_thaana_text(canvas, value, size, at.x, at.y, kOverlayInk);
}

}  // namespace

void draw_fenaka_overlay(print::PdfCanvas& canvas, const OverlayValues& values, const FieldRects& rects,
                         float page_height) {
  for (const auto& row : utility_form_fields(ElectricUtility::fenaka)) {
    const auto value = overlay_value(row, values);
    // A row needs both a value and a box name; a name absent from the caller's boxes is skipped
    // just below, without an error.
    if (!value || !row.acro) continue;
    const auto box = rects.find(std::string(*row.acro));
    if (box == rects.end()) continue;
    const FieldRect& r = box->second;
    // Leaves 2 points free on both sides, but fits to at least 12 points, so a box narrower than
    // 16 does not shrink its text any further.
    const float available = std::max(r.width - 4, 12.0f);
    if (overlay_is_thaana(*value)) {
      // Short boxes sit the Thaana lower: its marks above the letters need the room.
      const bool short_box = r.height < 15;
      const float base = short_box ? r.y - 3.5f : r.y;
      // A box 10 points high gives 0.28 x 17 = 4.76 above a base lowered by 3.5, so the baseline
      // is 1.26 above the lower edge, against 2.8 for Latin. A box 20 high gives 5.6 for both.
      const float offset = std::max(0.28f * (short_box ? r.height + 7 : r.height), 2.0f);
      overlay_thaana(canvas, *value, available, r.x + r.width - 2, base + offset, page_height);
      continue;
    }
    const float size = overlay_latin_size(canvas, *value, kFenakaLatinStart, overlay_mm(available));
    const float above = r.y + std::max(0.28f * r.height, 2.0f);
    // A Latin value in a Thaana row, such as a number, still lines up with the right edge where
    // Thaana would begin; other rows start at the left.
    if (row.script == "thaana") {
      const auto at = overlay_at(r.x + r.width - 2, above, page_height);
      canvas.draw_text_right(*value, print::kRegular, size, at.x, at.y, kOverlayInk);
    } else {
      const auto at = overlay_at(r.x + 2, above, page_height);
      canvas.draw_text(*value, print::kRegular, size, at.x, at.y, kOverlayInk);
    }
  }
}

void draw_stelco_overlay(print::PdfCanvas& canvas, const OverlayValues& values, float page_height) {
  for (const auto& row : utility_form_fields(ElectricUtility::stelco)) {
    const auto value = overlay_value(row, values);
    if (!value) continue;
    // Choices are handled before the position test below because their coordinates belong to the
    // chosen option, not to the row.
    if (row.kind == "choice") {
      const auto chosen = std::ranges::find(row.options, std::string_view(*value), &FormOption::value);
      // The trimmed value must equal an option's value exactly; anything else leaves all options
      // unticked.
      if (chosen == row.options.end()) continue;
      // Three points make a tick: for an option at (100, 200) it runs from (96.4, 200.2) down to
      // (99, 197.4) and up to (104.2, 203.4), in points from the lower left.
      const auto a = overlay_at(chosen->x - 3.6f, chosen->y + 0.2f, page_height);
      const auto b = overlay_at(chosen->x - 1, chosen->y - 2.6f, page_height);
      const auto c = overlay_at(chosen->x + 4.2f, chosen->y + 3.4f, page_height);
      canvas.draw_polyline({{a.x, a.y}, {b.x, b.y}, {c.x, c.y}}, 1.3f, kOverlayInk);
      continue;
    }
    if (!row.at) continue;
    const float available = std::max(row.at->width - 4, 12.0f);
    const float right = row.at->x + row.at->width - 2;
    const float above = row.at->y + 2.5f;
    if (overlay_is_thaana(*value)) {
      overlay_thaana(canvas, *value, available, right, above, page_height);
      continue;
    }
    // Latin values are right-aligned here whatever the row's script, unlike on the Fenaka form.
    const float size = overlay_latin_size(canvas, *value, kStelcoLatinStart, overlay_mm(available));
    const auto at = overlay_at(right, above, page_height);
    canvas.draw_text_right(*value, print::kRegular, size, at.x, at.y, kOverlayInk);
  }
}

std::expected<std::string, std::string> fenaka_form_overlay(float width, float height, const OverlayValues& values,
                                                            const FieldRects& rects, float page_height,
                                                            const print::PdfBuilderIo& io) {
  // The page is made from width and height, but positions are flipped with page_height, so a
  // mismatch between the two heights shifts every value vertically.
  return print::build_pdf("Fenaka overlay", width, height, std::nullopt, [&](print::PdfCanvas& canvas) {
    draw_fenaka_overlay(canvas, values, rects, page_height);
  }, io);
}

std::expected<std::string, std::string> stelco_form_overlay(float width, float height, const OverlayValues& values,
                                                            float page_height, const print::PdfBuilderIo& io) {
  // The same split applies here: page_height decides where the values land, not the height of the
  // page created.
  return print::build_pdf("STELCO overlay", width, height, std::nullopt, [&](print::PdfCanvas& canvas) {
    draw_stelco_overlay(canvas, values, page_height);
  }, io);
}

}  // namespace pos::solar
