#pragma once
// The two technical papers asked for on their own through the bridge: the bill of materials and
// the yield report, each a titled A4 landscape PDF (creator RADIDEV) in the accent #22A58F.
#include <expected>
#include <string>

#include "print/pdf/builder_frame.hpp"
#include "solar/paper_arms.hpp"

namespace pos::solar {

// "Bill of Materials": the table from sheet 1, as many sheets as it needs. The PDF bytes, or
// "font: ..." / "pdf: ..." from the builder frame.
std::expected<std::string, std::string> bom_document(const BomPdfRequest& request, const print::PdfBuilderIo& io = {});

// "Yield Report": the overview and forecast sheets, "Sheet 1 of 2" and "Sheet 2 of 2".
std::expected<std::string, std::string> yield_report_document(const YieldPdfRequest& request,
                                                              const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
