#pragma once
// The project pack paper ("solar_project_pdf"): the project's drawing sheets and block pictures
// prepared, every page of the pack drawn as one set of sheets, then the datasheet files attached
// to the project appended; an attachment that cannot be added is named on a last page instead of
// failing the paper.
#include <expected>
#include <string>
#include <string_view>

#include "print/pdf/builder_frame.hpp"
#include "solar/pdf/project_pack_pages.hpp"
#include "solar/records/project_pack.hpp"

namespace pos::solar {

// The pack's contents from the request, which it borrows: sheets sorted into full-page, framed
// and elevation lists (a picture that cannot be used is dropped), each block's diagram and plan,
// and the sheet total of the drawn pages (attached datasheets are not counted). A request without
// blocks gets one made from its own top-level facts.
ProjectPackInput project_pack_input(const ProjectPdfRequest& request);

// The size of the first page the page set draws: A3 landscape for a full-page sheet, else the
// first framed sheet's, else A4 portrait for the elevations, else the first block picture's, else
// A4 landscape for the yield report.
PackPageSize project_pack_first_page(const ProjectPackInput& pack);

// The pack's own pages as a PDF titled `title` on a first page of `first`, accent #22A58F. Errors:
// "font: ..." and "pdf: ..." from the builder frame.
std::expected<std::string, std::string> project_pack_document(std::string_view title, PackPageSize first,
                                                              const ProjectPackInput& pack,
                                                              const print::PdfBuilderIo& io = {});

// "Project Pack — {projectName}": the pack's pages, then datasheets 1, 2, ... in order, then the
// page of those left out. Errors: the document's, or the merge's.
std::expected<std::string, std::string> project_pack_pdf(const ProjectPdfRequest& request,
                                                         const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
