#pragma once
// A canvas on an A4 landscape sheet for the technical solar pages, with what they drew read back:
// texts with their right ends, strokes and filled shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "tests/print/pdf_ops.hpp"

namespace pos::solar::test {

struct SheetBox {
  float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
};

class SolarSheetTest : public ::testing::Test {
 protected:
  void SetUp() override { start_sheet(); }

  // A new document whose first page is a 297 x 210 sheet.
  void start_sheet() {
    document = std::make_shared<print::PdfDocument>("Sheet");
    auto loaded = print::pdf_fonts(*document);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    fonts = *loaded;
    canvas = std::make_unique<print::PdfCanvas>(document, fonts, 297, 210);
  }

  std::vector<print::testing::DrawnText> texts(std::size_t page = 0) const {
    return print::testing::drawn_texts(*document, canvas->pages.at(page));
  }
  // The text drawn exactly as `text` on `page`; a failed test when there is none.
  print::testing::DrawnText text(const std::string& text, std::size_t page = 0) const {
    const auto all = texts(page);
    const auto* found = print::testing::find_drawn(all, text);
    if (found == nullptr) {
      ADD_FAILURE() << "not drawn on page " << page << ": " << text;
      return {};
    }
    return *found;
  }
  bool drawn(const std::string& text, std::size_t page = 0) const {
    const auto all = texts(page);
    return print::testing::find_drawn(all, text) != nullptr;
  }
  print::FaceIndex face_of(const print::testing::DrawnText& t) const {
    for (print::FaceIndex i = 0; i < 4; ++i)
      if (fonts->faces[i].get() == t.face) return i;
    return 255;
  }
  // Where a text ends on its baseline, measured as it was drawn.
  float right_end(const print::testing::DrawnText& t) const {
    return t.x + canvas->text_width(face_of(t), t.text, t.size);
  }
  std::vector<print::PdfStrokeOp> strokes(std::size_t page = 0) const {
    std::vector<print::PdfStrokeOp> out;
    for (const auto& op : document->pages().at(canvas->pages.at(page)).ops)
      if (const auto* s = std::get_if<print::PdfStrokeOp>(&op)) out.push_back(*s);
    return out;
  }
  std::vector<print::PdfFillOp> fills(std::size_t page = 0) const {
    return print::testing::drawn_fills(*document, canvas->pages.at(page));
  }
  std::vector<print::PdfFillOp> fills_in(print::Rgb colour, std::size_t page = 0) const {
    auto all = fills(page);
    std::erase_if(all, [&](const print::PdfFillOp& f) { return !(f.colour == colour); });
    return all;
  }
  std::vector<print::PdfStrokeOp> strokes_in(print::Rgb colour, std::size_t page = 0) const {
    auto all = strokes(page);
    std::erase_if(all, [&](const print::PdfStrokeOp& s) { return !(s.colour == colour); });
    return all;
  }
  static SheetBox box_of(const std::vector<print::PdfPoint>& points) {
    SheetBox b;
    for (const auto& p : points) {
      b.left = std::min(b.left, p.x);
      b.right = std::max(b.right, p.x);
      b.top = std::min(b.top, p.y);
      b.bottom = std::max(b.bottom, p.y);
    }
    return b;
  }

  std::shared_ptr<print::PdfDocument> document;
  std::shared_ptr<print::PdfFonts> fonts;
  std::unique_ptr<print::PdfCanvas> canvas;
};

}  // namespace pos::solar::test
