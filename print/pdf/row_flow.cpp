/*
 * Works out where a table row stands before any of it is drawn. The constructor splits the height
 * into parts, starting pages through new_page and recording the canvas's page and cursor for each
 * part. The caller then maps offsets with y(), which moves the canvas between pages, and calls
 * finish() last to leave it at the row's end.
 */
#include "print/pdf/row_flow.hpp"

#include <algorithm>

namespace pos::print {
namespace {

std::size_t current_page_index(const PdfCanvas& canvas) {
  const auto at = std::find(canvas.pages.begin(), canvas.pages.end(), canvas.layer);
  return at == canvas.pages.end() ? canvas.pages.size() - 1 : static_cast<std::size_t>(at - canvas.pages.begin());
}

}  // namespace

RowFlow::RowFlow(PdfCanvas& canvas, float height, std::vector<float> cuts, float keep, float head_height,
                 const std::function<void()>& new_page)
    : canvas_(canvas) {
  auto add_part = [&](float from, float to, float pad) {
    RowPart part;
    part.page = current_page_index(canvas);
    part.from = from;
    part.to = to;
    part.band_top = canvas.cursor_y;
    part.top = canvas.cursor_y + pad;
    part.bottom = part.top + (to - from);
    parts_.push_back(part);
  };
  const float fresh = kFlowBottom - kPageTop - head_height;
  if (canvas.cursor_y + height > kFlowBottom && height <= fresh) new_page();
  if (canvas.cursor_y + height <= kFlowBottom || height <= fresh) {
    add_part(0, height, 0);
    return;
  }

  // Taller than a page: cut only between lines, never inside the stretch kept together.
  std::sort(cuts.begin(), cuts.end());
  // Cuts outside the row, or inside the stretch kept together, are dropped. A cut exactly at
  // `keep` stays.
  std::erase_if(cuts, [&](float c) { return c <= 0 || c >= height || c < keep; });
  const float first = cuts.empty() ? height : cuts.front();
  if (canvas.cursor_y + first > kFlowBottom) new_page();
  float from = 0;
  for (bool continued = false;; continued = true) {
    const float pad = continued ? kContinuedPad : 0;
    const float room = kFlowBottom - canvas.cursor_y - pad;
    if (height - from <= room) {
      add_part(from, height, pad);
      return;
    }
    float cut = -1;
    // The cuts are sorted, so the last one that passes is the furthest that still fits.
    for (float c : cuts)
      if (c > from && c - from <= room) cut = c;
    // A single line taller than a whole page cannot be cut: it stands alone and runs over.
    if (cut < 0) {
      const auto next = std::upper_bound(cuts.begin(), cuts.end(), from);
      cut = next == cuts.end() ? height : *next;
    }
    add_part(from, cut, pad);
    if (cut >= height) return;
    new_page();
    from = cut;
  }
}

float RowFlow::y(float offset) {
  // An offset equal to a cut belongs to the later part, so a line starting at the cut moves to the
  // new page. With a part from 40 whose top is at 60, offset 44 gives 64.
  const RowPart* part = &parts_.front();
  for (const auto& p : parts_)
    if (p.from <= offset) part = &p;
  canvas_.use_page(part->page);
  return part->top + (offset - part->from);
}

void RowFlow::finish() {
  canvas_.use_page(parts_.back().page);
  canvas_.cursor_y = parts_.back().bottom;
}

}  // namespace pos::print
