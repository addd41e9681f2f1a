#pragma once
// What a canvas recorded, in a form tests can search: the texts with where and how they were
// set, and the filled shapes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "print/pdf/canvas.hpp"

namespace pos::print::testing {

// A fresh document with its four faces and a canvas on its first page, for each test.
class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = pdf_fonts(*document);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    fonts = *loaded;
    canvas = std::make_unique<PdfCanvas>(document, fonts);
  }

  std::shared_ptr<PdfDocument> document = std::make_shared<PdfDocument>("Test");
  std::shared_ptr<PdfFonts> fonts;
  std::unique_ptr<PdfCanvas> canvas;
};

struct DrawnText {
  std::string text;  // the characters its glyphs stand for
  float x = 0, y = 0, size = 0, angle = 0;
  const FontFace* face = nullptr;
  Rgb colour;
};

inline std::vector<DrawnText> drawn_texts(const PdfDocument& document, std::size_t page) {
  std::vector<DrawnText> out;
  for (const auto& op : document.pages().at(page).ops)
    if (const auto* t = std::get_if<PdfTextOp>(&op)) {
      DrawnText d{"", t->x, t->y, t->size, t->angle, t->face.get(), t->colour};
      for (const auto& g : t->glyphs) d.text += g.text;
      out.push_back(std::move(d));
    }
  return out;
}

inline const DrawnText* find_drawn(const std::vector<DrawnText>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

inline std::vector<PdfFillOp> drawn_fills(const PdfDocument& document, std::size_t page) {
  std::vector<PdfFillOp> out;
  for (const auto& op : document.pages().at(page).ops)
    if (const auto* f = std::get_if<PdfFillOp>(&op)) out.push_back(*f);
  return out;
}

// A binary PPM picture of one grey level: a format the picture decoder reads like PNG.
inline std::string ppm_picture(unsigned width, unsigned height, unsigned char level = 90) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(std::size_t(width) * height * 3, static_cast<char>(level));
}

}  // namespace pos::print::testing
