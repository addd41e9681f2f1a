/*
 * Turns a blank form and a map of values into one finished PDF. The form's first page sets the
 * size of the overlay, the values are drawn on that overlay alone, and stamp_overlay joins the
 * two. The first step that fails ends the work, and its error goes back as it came. The size and
 * date helpers keep no state of their own.
 */
#include "solar/pdf/net_metering.hpp"

#include <vector>

#include <fmt/format.h>

#include "print/pdf/embedded.hpp"
#include "print/pdf/thaana.hpp"
#include "solar/documents/utility_forms.hpp"
#include "solar/pdf/form_overlay.hpp"
#include "solar/pdf/utility_overlays.hpp"

namespace pos::solar {

// A text 50 mm wide at 8.5 would, if its width follows its size, need 7.65 to fit 45 mm, and so
// gets 7.45, the next size listed.
float fit_text_size(print::PdfFonts& fonts, std::string_view text, float width) {
  for (const float size : kFitSizes)
    if (print::text_width(fonts, print::kRegular, text, size) <= width) return size;
  return kFitFloor;
}

std::string slashed_date(std::string_view text, bool spaced) {
  if (text.empty()) return {};
  std::string_view taken = text;
  // Ten bytes only when they end a character: a cut through one would leave a broken text.
  if (text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80))
    taken = text.substr(0, 10);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dash = taken.find('-', start);
    parts.push_back(taken.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The whole text goes back, not the ten bytes taken, so nothing is lost: "07-03-2025" also
  // splits in three, but its first part has two bytes instead of four.
  if (parts.size() != 3 || parts[0].size() != 4) return std::string(text);
  return spaced ? fmt::format("{}   {}   {}", parts[2], parts[1], parts[0])
                : fmt::format("{}/{}/{}", parts[2], parts[1], parts[0]);
}

std::optional<std::string_view> utility_blank_form(ElectricUtility utility) {
  return print::embedded_file(utility == ElectricUtility::fenaka ? "utility_form_fenaka.pdf" : "utility_form_stelco.pdf");
}

std::string utility_form_missing(ElectricUtility utility) {
  return fmt::format("The {} application form is not part of this build.",
                     utility == ElectricUtility::fenaka ? "FENAKA" : "STELCO");
}

std::expected<std::string, std::string> net_metering_application_pdf(
    ElectricUtility utility, const std::optional<std::map<std::string, std::string>>& values, bool without_engineer,
    const NetMeteringIo& io) {
  FormValues drawn = values.value_or(FormValues{});
  if (without_engineer) drawn = utility_installer_fields(utility, std::move(drawn));
  // An empty std::function throws when called, so an io without a source of forms is answered like
  // a missing form.
  const auto form = io.form ? io.form(utility) : std::nullopt;
  if (!form) return std::unexpected(utility_form_missing(utility));
  const auto size = template_page_size(*form);
  if (!size) return std::unexpected(size.error());
  // The page size comes in points and the overlay is drawn in millimetres: 595.28 x 841.89 pt
  // becomes 210 x 297 mm.
  const float width = size->width * 25.4f / 72.0f;
  const float height = size->height * 25.4f / 72.0f;
  if (utility == ElectricUtility::fenaka) {
    const auto overlay = fenaka_form_overlay(width, height, drawn, collect_field_rects(*form), height, io.overlay);
    if (!overlay) return std::unexpected(overlay.error());
    return stamp_overlay(*form, *overlay, true);
  }
  const auto overlay = stelco_form_overlay(width, height, drawn, height, io.overlay);
  if (!overlay) return std::unexpected(overlay.error());
  return stamp_overlay(*form, *overlay, false);
}

}  // namespace pos::solar
