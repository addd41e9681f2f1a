#pragma once
// The net-metering application: the utility's blank form with the applicant's values drawn over
// its first page (FENAKA's form flattened, its fields replaced by the printed values), and the
// two helpers its overlays share: dates in the forms' day-first order and the size a Thaana or
// mixed value is set in to fit its box.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/fonts.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

// Sizes tried in turn, largest first; below the last, the floor is used unmeasured.
inline constexpr float kFitSizes[] = {8.5f, 8.15f, 7.8f, 7.45f, 7.1f, 6.75f, 6.4f, 6.05f, 5.7f};
inline constexpr float kFitFloor = 5.5f;

// The first listed size at which `text` (Thaana runs shaped) is no wider than `width` mm, else
// the floor.
float fit_text_size(print::PdfFonts& fonts, std::string_view text, float width);

// "2025-03-07" (or the first ten bytes of "2025-03-07T10:30:00Z") as "07/03/2025", or with
// `spaced` "07   03   2025"; any text that is not year-month-day comes back whole.
std::string slashed_date(std::string_view text, bool spaced);

// The utility's blank form compiled into this build (the folder named at configure time held
// it), or none: the forms are the utilities' own documents and do not come with the sources.
std::optional<std::string_view> utility_blank_form(ElectricUtility utility);

// "The FENAKA application form is not part of this build." (or STELCO's).
std::string utility_form_missing(ElectricUtility utility);

// Where the blank forms come from: the build's own, or other bytes in tests.
struct NetMeteringIo {
  std::function<std::optional<std::string_view>(ElectricUtility)> form = &utility_blank_form;
  print::PdfBuilderIo overlay;
};

// The utility's form with the values drawn over its first page: FENAKA's inside its fields'
// boxes and flattened, STELCO's at its fixed places with its annotations kept. With
// `without_engineer` the installer section is left blank whatever the values say. Errors: the
// missing-form sentence, the page-size, overlay and stamp errors unchanged.
std::expected<std::string, std::string> net_metering_application_pdf(
    ElectricUtility utility, const std::optional<std::map<std::string, std::string>>& values, bool without_engineer,
    const NetMeteringIo& io = {});

}  // namespace pos::solar
