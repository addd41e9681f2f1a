#pragma once
// A project's drawing sheets as papers of their own: "Drawings", each sheet after the other on
// the pages it needs (full-page sheets unframed on A3, the others framed on A4 and cut into
// overlapping bands), and "Elevations", every sheet a view on one framed A4 portrait sheet.
// Sheets whose picture cannot be used are left out without a message.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "print/pdf/builder_frame.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/records/paper_requests.hpp"

namespace pos::solar {

// "Drawings" from a first page of width x height mm: each sheet in order, a full one on a new
// 420 x 297 page, any other on as many A4 pages (portrait or landscape after its flag) as it
// takes, framed "Sheet n of `total`" and titled "{title} ({k} of {n})" when it takes more than
// one. No sheets: the first page alone, blank. "font: ..." / "pdf: ..." from the builder frame.
std::expected<std::string, std::string> drawings_document(float width, float height,
                                                          const std::vector<PreparedPicture>& sheets,
                                                          const DrawingsPdfRequest& request, std::uint32_t total,
                                                          const print::PdfBuilderIo& io = {});

// "Elevations": the views on one A4 portrait sheet, "Sheet 1 of 1".
std::expected<std::string, std::string> elevations_document(const std::vector<PreparedPicture>& elevations,
                                                            const DrawingsPdfRequest& request,
                                                            const print::PdfBuilderIo& io = {});

// The "solar_drawings_pdf" paper: the request's sheets prepared, counted and drawn, the first
// page sized for the first sheet that can be used (297 x 210 when none can).
std::expected<std::string, std::string> drawings_pdf(const DrawingsPdfRequest& request,
                                                     const print::PdfBuilderIo& io = {});

// The "solar_elevations_pdf" paper: every sheet prepared as a portrait view, whatever its own
// full flag, orientation or group say.
std::expected<std::string, std::string> elevations_pdf(const DrawingsPdfRequest& request,
                                                       const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
