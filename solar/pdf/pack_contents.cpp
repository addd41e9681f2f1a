/*
 * Draws the list of left-out files with a heading on each page, either onto a canvas the caller
 * already has or into a PDF of its own. Both ways run through draw_pack_contents, so the pages
 * look the same.
 */
#include "solar/pdf/pack_contents.hpp"

#include <algorithm>

namespace pos::solar {

namespace {
constexpr print::Rgb kPackContentsInk{0.1f, 0.1f, 0.12f};
constexpr print::Rgb kPackContentsMuted{0.4f, 0.42f, 0.45f};

void pack_contents_heading(print::PdfCanvas& canvas) {
  canvas.draw_text("Not included in this pack", print::kBold, 14, 20, 30, kPackContentsInk);
  canvas.draw_text("These files could not be added. Check each one and attach it again.", print::kRegular, 9.5f, 20,
                   38, kPackContentsMuted);
}
}  // namespace

void draw_pack_contents(print::PdfCanvas& canvas, const std::vector<LeftOutFile>& files) {
  pack_contents_heading(canvas);
  const std::size_t listed = std::min(files.size(), kPackContentsMostEntries);
  for (std::size_t i = 0; i < listed; ++i) {
    const std::size_t on_page = i % kPackContentsPerPage;
    // The caller supplies the first page, so a new one starts only from the second group on: 40
    // files put entries 0 to 20 on the first page and 21 to 39 on the next.
    if (i > 0 && on_page == 0) {
      canvas.new_page(print::kA4Width, print::kA4Height);
      pack_contents_heading(canvas);
    }
    // Counted within the page, so entry 21 starts again at 50 mm.
    const float y = 50 + 12 * static_cast<float>(on_page);
    canvas.draw_text("\u2022 " + files[i].label, print::kSemiBold, 10, 20, y, kPackContentsInk);
    canvas.draw_text(files[i].reason, print::kRegular, 9, 26, y + 5, kPackContentsMuted);
  }
}

std::expected<std::string, std::string> pack_contents_page(std::string_view title, const std::vector<LeftOutFile>& files,
                                                           const print::PdfBuilderIo& io) {
  return print::build_pdf(title, print::kA4Width, print::kA4Height, std::nullopt,
                          [&](print::PdfCanvas& canvas) { draw_pack_contents(canvas, files); }, io);
}

}  // namespace pos::solar
