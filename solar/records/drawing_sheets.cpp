/*
 * Reads the pictures and attachments sent along for printing and works out how they fall on paper.
 * Three record tables turn JSON into sheets, attachments and proposal drawings. For a sheet,
 * drawing_sheet_page_count gives the number of pages, and that number goes into
 * drawing_sheet_bands for the rows of each page and into drawing_sheet_page_title for the
 * headings. Attachments are decoded, told apart as PDF or not and put in package order. The
 * functions keep no state beyond the reader tables, which are built once.
 */
#include "solar/records/drawing_sheets.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/util/text.hpp"
#include "solar/records/pictures.hpp"
#include "solar/records/record_lists.hpp"

namespace pos::solar {
namespace {

// Folds only A to Z, independent of the locale, and leaves every other byte as it is. The length
// check comes first because the loop indexes b by the length of a.
bool drawing_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string drawing_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

const RecordReader<ProjectDrawingSheetInput>& ProjectDrawingSheetInput::json_reader() {
  using S = ProjectDrawingSheetInput;
  static const auto reader = RecordReader<S>("ProjectDrawingSheetInput")
                                 .required("title", &S::title)
                                 .required("group", &S::group)
                                 .required("full", &S::full)
                                 .required("orientation", &S::orientation)
                                 .required("imageBase64", &S::image_base64)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BundleAttachment>& BundleAttachment::json_reader() {
  static const auto reader = RecordReader<BundleAttachment>("BundleAttachment")
                                 .required("slot", &BundleAttachment::slot)
                                 .required("contentBase64", &BundleAttachment::content_base64)
                                 .required("mimeType", &BundleAttachment::mime_type)
                                 .required("fileName", &BundleAttachment::file_name)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// Width and height go through read_single_precision; proposal_drawing_size later handles them as
// float and replaces sizes that are not usable.
const RecordReader<ProposalDrawingInput>& ProposalDrawingInput::json_reader() {
  static const auto reader = RecordReader<ProposalDrawingInput>("ProposalDrawingInput")
                                 .required("imageBase64", &ProposalDrawingInput::image_base64)
                                 .required("width", &ProposalDrawingInput::width, &read_single_precision)
                                 .required("height", &ProposalDrawingInput::height, &read_single_precision)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<ProjectDrawingSheetInput, JsonError> read_project_drawing_sheet_input(const Json& value,
                                                                                   const ReadContext& ctx) {
  return ProjectDrawingSheetInput::json_reader().read(value, ctx);
}
std::expected<BundleAttachment, JsonError> read_bundle_attachment(const Json& value, const ReadContext& ctx) {
  return BundleAttachment::json_reader().read(value, ctx);
}
std::expected<ProposalDrawingInput, JsonError> read_proposal_drawing_input(const Json& value, const ReadContext& ctx) {
  return ProposalDrawingInput::json_reader().read(value, ctx);
}
std::expected<std::vector<ProjectDrawingSheetInput>, JsonError> read_project_drawing_sheet_input_list(
    const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<ProjectDrawingSheetInput>>::read(value, ctx);
}
std::expected<std::vector<BundleAttachment>, JsonError> read_bundle_attachment_list(const Json& value,
                                                                                   const ReadContext& ctx) {
  return JsonRead<std::vector<BundleAttachment>>::read(value, ctx);
}
std::expected<std::vector<ProposalDrawingInput>, JsonError> read_proposal_drawing_input_list(const Json& value,
                                                                                           const ReadContext& ctx) {
  return JsonRead<std::vector<ProposalDrawingInput>>::read(value, ctx);
}

// A missing orientation counts as not portrait. Case is ignored but nothing is trimmed, so
// "PORTRAIT" matches and "portrait " does not.
bool is_portrait_sheet(const std::optional<std::string>& orientation) {
  return orientation && drawing_ascii_iequals(*orientation, "portrait");
}

// Scales the picture to the usable width, 186 for portrait and 273 otherwise, and counts how many
// page heights the result fills. For 1000 by 2000 pixels, portrait gives 372 / 286.35, so 2 pages,
// and the other case gives 546 / 186.3, so 3. A full sheet takes one page whatever its size.
int drawing_sheet_page_count(bool full, bool portrait, std::uint32_t width, std::uint32_t height) {
  if (full) return 1;
  // A width of 0 counts as 1, which keeps the division below defined.
  const double w = std::max<double>(width, 1);
  const double h = height;
  const double pages = portrait ? std::ceil(h * 186.0 / w / 286.35) : std::ceil(h * 273.0 / w / 186.3);
  // The clamp must come before the cast: a very tall, narrow picture can give a quotient beyond
  // the range of int. It also lifts the 0 of a picture without height to one page.
  return static_cast<int>(std::clamp(pages, 1.0, 4.0));
}

// Cuts the picture into one band of rows per page, from the top row up to but not including the
// bottom one. Neighbouring bands overlap by 4 percent of a page share on each side of the cut, so
// detail at the cut shows on both pages. With height 1000 and 2 pages the share is 500 and the
// margin 20, which gives 0 to 520 and 480 to 1000.
std::vector<SheetBand> drawing_sheet_bands(std::uint32_t height, int pages) {
  if (pages <= 1) return {SheetBand{0, height}};
  std::vector<SheetBand> bands;
  bands.reserve(static_cast<std::size_t>(pages));
  const double r = static_cast<double>(height) / pages;
  for (int k = 0; k < pages; ++k) {
    const double from = k == 0 ? 0.0 : std::floor(k * r - 0.04 * r);
    // The last band ends at the exact height, not at a rounded product, so rounding cannot lose
    // the bottom rows.
    const double to = k + 1 == pages ? static_cast<double>(height) : std::trunc((k + 1) * r + 0.04 * r);
    auto top = static_cast<std::uint32_t>(std::max(from, 0.0));
    auto bottom = static_cast<std::uint32_t>(std::min(to, static_cast<double>(height)));
    // For example, height 1 on 2 pages would end the first band at 0; this makes it 0 to 1.
    if (bottom <= top) bottom = top + 1;  // a page always shows a row, even of a tiny picture
    bands.push_back({top, bottom});
  }
  return bands;
}

// The page index counts from 0 and the printed number from 1: page 0 of 2 for "Roof" gives "Roof
// (1 of 2)". A single page keeps its bare title.
std::string drawing_sheet_page_title(std::string_view title, int page, int pages) {
  if (pages <= 1) return std::string(title);
  return std::string(title) + " (" + std::to_string(page + 1) + " of " + std::to_string(pages) + ")";
}

// One sign is enough, tried in order: the leading bytes, the stated type, the file name. Content
// comes first, so a PDF sent under an image type is still recognised, and an absent type or name
// simply moves on to the next test.
bool is_pdf_file(std::string_view bytes, const std::optional<std::string>& mime_type,
                 const std::optional<std::string>& file_name) {
  if (bytes.starts_with("%PDF")) return true;
  if (mime_type && drawing_ascii_lower(*mime_type).find("pdf") != std::string::npos) return true;
  return file_name && drawing_ascii_lower(*file_name).ends_with(".pdf");
}

std::string attachment_label(const BundleAttachment& attachment) {
  if (attachment.file_name && !is_blank(*attachment.file_name)) return *attachment.file_name;
  return attachment.slot;
}

// The form opens the package as a part with no bytes, marked by its last flag. Attachments follow
// in the order of kNetMeteringSlots, and several in one slot keep their order in the list. One
// whose slot is not in that list enters neither parts nor left_out.
PackageOrder net_metering_package_order(const std::vector<BundleAttachment>& attachments, bool without_engineer) {
  PackageOrder order;
  order.parts.push_back(PackagePart{"Application form", {}, false, true});
  for (const std::string_view slot : kNetMeteringSlots) {
    // Skips the slot before its attachments are looked at, so a licence dropped this way is not
    // reported in left_out.
    if (without_engineer && slot == "engineerLicence") continue;
    for (const auto& a : attachments) {
      if (a.slot != slot) continue;
      auto bytes = decode_picture_text(a.content_base64);
      // An attachment that cannot be decoded is listed with its label and a reason, and the
      // package goes on without it.
      if (!bytes) {
        order.left_out.push_back({attachment_label(a), std::string(kEmptyAttachmentReason)});
        continue;
      }
      // Must run before the next line, which moves the bytes out.
      const bool pdf = is_pdf_file(*bytes, a.mime_type, a.file_name);
      order.parts.push_back(PackagePart{attachment_label(a), std::move(*bytes), pdf, false});
    }
  }
  return order;
}

DrawingSizeMm proposal_drawing_size(const ProposalDrawingInput& drawing, std::uint32_t pixel_width,
                                    std::uint32_t pixel_height) {
  // A size that is not a positive finite number stands for the picture's own; a side that cuts to
  // nothing counts as one unit, so the ratio never divides by zero.
  const auto side = [](float given, std::uint32_t pixels) {
    // The finite test comes first, so NaN and infinity never reach trunc.
    const double v = std::isfinite(given) && given > 0 ? std::trunc(static_cast<double>(given)) : pixels;
    return std::max(v, 1.0);
  };
  const double w = side(drawing.width, pixel_width);
  const double h = side(drawing.height, pixel_height);
  // The smaller factor makes both sides fit into 164 by 234 with the proportions kept. 1000 by 500
  // gives a factor of 0.164 and so 164 by 82. Small drawings are enlarged in the same way: 82 by
  // 50 becomes 164 by 100.
  const double s = std::min(164.0 / w, 234.0 / h);
  // A very flat drawing keeps a visible side: 10000 by 10 scales to 164 by 0.164, and the height
  // is raised to 1.
  return {std::max(w * s, 1.0), std::max(h * s, 1.0)};
}

}  // namespace pos::solar
