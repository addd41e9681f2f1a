#pragma once
// A table row placed on the pages it needs. A row that fits where the cursor is stays there, one
// that fits a fresh page moves there whole, and one taller than a page is cut between its text
// lines into parts, each on a page of its own under the table's head, none past the flow bottom.
#include <cstddef>
#include <functional>
#include <vector>

#include "print/pdf/canvas.hpp"

namespace pos::print {

// One stretch of a row on one page.
struct RowPart {
  std::size_t page = 0;   // index into the canvas's pages
  float from = 0, to = 0; // the stretch, in mm from the row's top
  float top = 0;          // where `from` stands on that page
  float band_top = 0;     // the top of the part's background (above `top` on a continued part)
  float bottom = 0;       // where the part ends on that page
};

class RowFlow {
 public:
  // The room left above the first line of a part that goes on from an earlier page.
  static constexpr float kContinuedPad = 2.5f;

  // Lays out a row of `height` mm at the canvas's cursor. `cuts` are the offsets from the row's
  // top where it may be cut (the tops of its text lines after the first), `keep` the stretch from
  // its top that stays together (the first line, a picture). `head_height` is what a new page's
  // head takes; `new_page` starts a page and draws the head there, the cursor under it.
  RowFlow(PdfCanvas& canvas, float height, std::vector<float> cuts, float keep, float head_height,
          const std::function<void()>& new_page);

  const std::vector<RowPart>& parts() const { return parts_; }
  // The y at which something at `offset` from the row's top stands, in the part that holds
  // `offset`; the canvas draws on that part's page from now on.
  float y(float offset);
  // The canvas back on the row's last page, the cursor at the row's end.
  void finish();

 private:
  PdfCanvas& canvas_;
  std::vector<RowPart> parts_;
};

}  // namespace pos::print
