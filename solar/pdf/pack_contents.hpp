#pragma once
// The closing page of a pack naming the files that could not be added to it, each with why.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/builder_frame.hpp"
#include "solar/records/drawing_sheets.hpp"

namespace pos::solar {

// The most files the page lists; more are not named.
inline constexpr std::size_t kPackContentsMostEntries = 40;
// Entries on one A4 page: the 21st entry's reason stands at 295 mm.
inline constexpr std::size_t kPackContentsPerPage = 21;

// "Not included in this pack", the instruction and "• label" over its reason for each file, 12 mm
// apart from 50 mm, on A4 portrait pages titled `title`. A list longer than a page goes on over
// further pages, heading and instruction repeated, so no file listed falls off the paper. The PDF
// bytes, or "font: ..." / "pdf: ...".
// The same pages drawn from the canvas's current A4 page on.
void draw_pack_contents(print::PdfCanvas& canvas, const std::vector<LeftOutFile>& files);

std::expected<std::string, std::string> pack_contents_page(std::string_view title, const std::vector<LeftOutFile>& files,
                                                           const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
