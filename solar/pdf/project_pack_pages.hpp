#pragma once
// Every page of a project pack drawn into one document, in one fixed order: full-page sheets,
// framed sheets, the elevations, each block's single line diagram and installation plan, the
// yield report, the panel and inverter datasheets and the bill of materials, numbered as one set
// of sheets. Each further page is added in the size its content needs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "solar/pdf/pack_pieces.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "solar/records/project_pack.hpp"

namespace pos::solar {

// One inverter block's pages.
struct PackBlockPages {
  std::string label;  // shown after the sheet titles, " - {label}", when not empty
  std::optional<PreparedPicture> single_line_diagram;
  std::optional<PreparedPicture> installation_plan;
  std::optional<InverterFacts> inverter_facts;  // none: no inverter datasheet for the block
  DesignResult design;
};

// What the pack hands to its page set. The request is borrowed: its pictures and datasheets are
// megabytes and the pages read only its facts.
struct ProjectPackInput {
  std::vector<PreparedPicture> full_sheets;    // A3 landscape, unframed
  std::vector<PreparedPicture> framed_sheets;  // A4 after their portrait flag
  const ProjectPdfRequest* request = nullptr;
  std::uint32_t sheet_total = 0;  // printed on every frame as given
  std::vector<PreparedPicture> elevations;
  std::vector<PackBlockPages> block_pages;  // one per block, in block order
  // The request's blocks (or the one made from its own facts), for the bill of materials and, the
  // first one's inverter facts, the panel datasheet. Their picture texts are not read.
  std::vector<ProjectBlockInput> blocks;
};

// A page's width and height in mm.
struct PackPageSize {
  float width = 0, height = 0;
  bool operator==(const PackPageSize&) const = default;
};
inline constexpr PackPageSize kPackA3Landscape{kFullSheetWidth, kFullSheetHeight};
inline constexpr PackPageSize kPackA4Portrait{kElevationsWidth, kElevationsHeight};
inline constexpr PackPageSize kPackA4Landscape{kSheetWidth, kSheetHeight};

// The A4 sheet a framed picture is drawn on.
inline PackPageSize framed_sheet_size(const PreparedPicture& picture) {
  return picture.portrait ? kPackA4Portrait : kPackA4Landscape;
}

// All pages of the pack. On entry the document has one page, current, in the size of the first
// page drawn (the caller's first-page rule); the request must be set. Cannot fail.
void project_pack_pages(print::PdfCanvas& canvas, const ProjectPackInput& pack);

}  // namespace pos::solar
