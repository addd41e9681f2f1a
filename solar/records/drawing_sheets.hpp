#pragma once
// The pictures and files of the solar papers: drawing sheets of a project (drawings, elevations
// and project pack papers), files of the net-metering package and drawings appended to the
// proposal; with the rules that place them, drawn by nothing here: how many pages a sheet takes and
// which band of the picture each page shows, the package's order, labels and PDF test, and the
// size a proposal drawing is shown at.
//
// Every field of the three records is defaulted: {} and [] read, any prefix of the array form
// reads, an array longer than the record fails with "fewer elements in array". Null is refused for
// the texts that default to empty ("a string"), for `full` ("a boolean") and for width and height
// ("f32"); it is none for group, orientation, mimeType and fileName.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

struct ProjectDrawingSheetInput {
  std::string title;
  std::optional<std::string> group;  // "elevation" (exactly) in the project pack; else a drawing
  bool full = false;                 // one whole A3 landscape page, no frame
  std::optional<std::string> orientation;  // "portrait" in any ASCII case; else landscape
  std::string image_base64;                // "imageBase64"

  bool operator==(const ProjectDrawingSheetInput&) const = default;
  static const RecordReader<ProjectDrawingSheetInput>& json_reader();
};

struct BundleAttachment {
  std::string slot;            // one of kNetMeteringSlots, exactly; others are not packed
  std::string content_base64;  // "contentBase64"
  std::optional<std::string> mime_type;  // "mimeType"
  std::optional<std::string> file_name;  // "fileName"

  bool operator==(const BundleAttachment&) const = default;
  static const RecordReader<BundleAttachment>& json_reader();
};

struct ProposalDrawingInput {
  std::string image_base64;  // "imageBase64"
  float width = 0;           // only the ratio to height counts; 0 or less: the picture's pixels
  float height = 0;

  bool operator==(const ProposalDrawingInput&) const = default;
  static const RecordReader<ProposalDrawingInput>& json_reader();
};

std::expected<ProjectDrawingSheetInput, JsonError> read_project_drawing_sheet_input(const Json& value,
                                                                                   const ReadContext& ctx = {});
std::expected<BundleAttachment, JsonError> read_bundle_attachment(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalDrawingInput, JsonError> read_proposal_drawing_input(const Json& value,
                                                                           const ReadContext& ctx = {});
// JSON arrays only ("a sequence", null included); the first bad element fails the list.
std::expected<std::vector<ProjectDrawingSheetInput>, JsonError> read_project_drawing_sheet_input_list(
    const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<BundleAttachment>, JsonError> read_bundle_attachment_list(const Json& value,
                                                                                   const ReadContext& ctx = {});
std::expected<std::vector<ProposalDrawingInput>, JsonError> read_proposal_drawing_input_list(
    const Json& value, const ReadContext& ctx = {});

// --- drawing sheets ---

// "portrait" compared without regard to ASCII case and without trimming (" portrait" is not).
bool is_portrait_sheet(const std::optional<std::string>& orientation);
// Pages a sheet of `width` x `height` pixels takes: 1 when full, else
// ceil(h * 186 / max(w, 1) / 286.35) portrait or ceil(h * 273 / max(w, 1) / 186.3) landscape,
// held to 1..4.
int drawing_sheet_page_count(bool full, bool portrait, std::uint32_t width, std::uint32_t height);

// Rows [top, bottom) of the picture one page shows.
struct SheetBand {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  bool operator==(const SheetBand&) const = default;
};
// The band of each of `pages` pages of a picture `height` rows high: with r = h / n, page k from
// floor(k r - 0.04 r) (row 0 first) to (k + 1) r + 0.04 r cut to a whole row (the picture's end
// last), at least one row; neighbours overlap by 4 % of r. One page shows the whole picture.
std::vector<SheetBand> drawing_sheet_bands(std::uint32_t height, int pages);
// The page title: the sheet's own, or "<title> (<k> of <n>)" with k from 1 when it takes more.
std::string drawing_sheet_page_title(std::string_view title, int page, int pages);

// --- the net-metering package ---

// The slots in the order the package takes them.
inline constexpr std::string_view kNetMeteringSlots[] = {
    "ownerId",   "applicantId",     "sld",         "landPlan",         "roofStructure", "buildingRegistration",
    "engineerLicence", "authorisationLetter", "yieldReport", "inverterDatasheet", "panelDatasheet"};

// A PDF by its first bytes "%PDF", a media type holding "pdf" or a name ending ".pdf" (both in
// any letter case).
bool is_pdf_file(std::string_view bytes, const std::optional<std::string>& mime_type,
                 const std::optional<std::string>& file_name);
// The file's label: its name when present and not blank, else its slot.
std::string attachment_label(const BundleAttachment& attachment);

struct PackagePart {
  std::string label;
  std::string bytes;     // decoded; empty for the application form, which the package fills
  bool is_pdf = false;   // joined with all its pages; otherwise read as a picture
  bool is_form = false;  // the filled application form, always first
};
struct LeftOutFile {
  std::string label;
  std::string reason;
  bool operator==(const LeftOutFile&) const = default;
};
struct PackageOrder {
  std::vector<PackagePart> parts;
  std::vector<LeftOutFile> left_out;
};
inline constexpr std::string_view kEmptyAttachmentReason = "empty or not downloaded";
// "Application form" first, then the attachments slot by slot in kNetMeteringSlots order, within a
// slot in list order. A file that gives no bytes is left out "empty or not downloaded"; a file of
// another slot is in neither list, nor is "engineerLicence" when `without_engineer` is set.
PackageOrder net_metering_package_order(const std::vector<BundleAttachment>& attachments, bool without_engineer);

// --- proposal drawings ---

struct DrawingSizeMm {
  double width = 0;
  double height = 0;
  bool operator==(const DrawingSizeMm&) const = default;
};
// The size a drawing is shown at on its proposal page, in mm: with w and h its width and height
// (the picture's pixels where they are 0 or less), each cut to a whole number, w s by h s with s the
// smaller of 164 / w and 234 / h, each side at least 1 mm.
DrawingSizeMm proposal_drawing_size(const ProposalDrawingInput& drawing, std::uint32_t pixel_width,
                                    std::uint32_t pixel_height);

}  // namespace pos::solar
