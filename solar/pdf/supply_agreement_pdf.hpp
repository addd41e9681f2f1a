#pragma once
// The solar supply agreement as one file: the agreement drawn from the request's own paper, then,
// when the request carries pictures of the DC combiner box or the AC protection box, the technical
// annex with one schedule page per picture, joined behind it.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "print/pdf/builder_frame.hpp"
#include "solar/records/paper_requests.hpp"

namespace pos::solar {

inline constexpr std::string_view kSupplyAnnexTitle = "Supply Agreement Technical Annex";
inline constexpr std::string_view kCombinerScheduleTitle = "Schedule C - DC Combiner Box Arrangement";
inline constexpr std::string_view kAcProtectionScheduleTitle = "Schedule D - AC Protection Box Arrangement";
// The largest side a schedule picture keeps.
inline constexpr std::uint32_t kAnnexPictureSide = 2'400;

// One schedule page on the canvas's current A4 portrait page: an accent bar and the title, the
// caption, and the picture centred in the 180 mm column from below the caption to 22 mm above
// the page's foot. Bytes that are no readable picture leave the bar, title and caption alone.
void annex_picture(print::PdfCanvas& canvas, std::string_view title, std::string_view body, std::string_view picture,
                   print::Rgb accent);

// The annex: Schedule C for the combiner picture, then Schedule D on its own page for the AC
// protection picture; one blank page with neither. `accent` as hex_colour reads it, #22A58F when
// absent. The PDF bytes, or "font: ..." / "pdf: ...".
std::expected<std::string, std::string> supply_annex_document(const std::optional<std::string>& accent,
                                                              const std::optional<std::string>& combiner,
                                                              const std::optional<std::string>& ac_protection,
                                                              const print::PdfBuilderIo& io = {});

// The business object's accent for the annex: "document_accent" when the key is there (its text,
// none when it holds anything but a string), else "accent_color" read the same way.
std::optional<std::string> supply_annex_accent(const std::map<std::string, Json>& business);

// The agreement's PDF, followed by the annex when either schedule picture decodes; the error of
// the agreement, the annex or the merge otherwise. Pictures that are blank or not base64 count
// as absent.
std::expected<std::string, std::string> supply_agreement_pdf(const SolarSupplyAgreementRequest& request,
                                                             const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
