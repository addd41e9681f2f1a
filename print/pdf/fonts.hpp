#pragma once
// The embedded faces every PDF draws with, and text measured from their own glyph advances.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct FT_FaceRec_* FT_Face;
typedef struct _cairo_font_face cairo_font_face_t;
typedef struct hb_font_t hb_font_t;

namespace pos::print {

class PdfDocument;

// 0 Regular, 1 Medium, 2 SemiBold, 3 Bold.
using FaceIndex = std::uint8_t;
inline constexpr FaceIndex kRegular = 0, kMedium = 1, kSemiBold = 2, kBold = 3;

// One glyph of a text as it is drawn: the face's glyph id, where it starts (in font units from
// the text's start) and the UTF-8 bytes it stands for. When the shaper makes one cluster of
// several glyphs, its first glyph carries the cluster's text and the others carry none.
struct PlacedGlyph {
  std::uint32_t id = 0;
  std::int64_t x_units = 0;
  std::string text;
  std::int64_t y_units = 0;  // upwards, as the shaper places marks
};

// A text shaped as one run: glyphs in visual order from its left end, and its advance.
struct ShapedText {
  std::vector<PlacedGlyph> glyphs;
  std::int64_t width_units = 0;
};

// A parsed TrueType face: glyph lookup, advances and units per em, and the same face as cairo
// draws it.
class FontFace {
 public:
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace();

  // Parses `bytes` (face 0 of the file); they must outlive the face. Error: the parser's message.
  static std::expected<std::shared_ptr<FontFace>, std::string> parse(std::string_view bytes);

  unsigned units_per_em() const { return units_per_em_; }
  // Glyph id of `c`, 0 when the face has none.
  std::uint32_t glyph(char32_t c) const;
  // Horizontal advance of a glyph in font units.
  std::int64_t advance(std::uint32_t glyph_id) const;
  // The glyphs of `text` one per character, no kerning; characters without a glyph are left out.
  std::vector<PlacedGlyph> layout(std::string_view text) const;
  // `text` shaped by HarfBuzz with this face's own tables, set right to left or left to right;
  // script and language come from the text. Each character keeps its own cluster where the face
  // allows, and a mark follows the letter it sits on. Glyphs the face lacks are left out with
  // their advance (no replacement glyph).
  ShapedText shape(std::string_view text, bool right_to_left) const;
  cairo_font_face_t* cairo_face() const { return cairo_face_; }

 private:
  FontFace() = default;
  FT_Face face_ = nullptr;
  cairo_font_face_t* cairo_face_ = nullptr;
  hb_font_t* shaper_ = nullptr;
  unsigned units_per_em_ = 1000;
};

// Width of `text` in millimetres at `size` points: the sum of its glyph advances over units per
// em. Characters the face lacks add nothing.
float text_width(const FontFace& face, std::string_view text, float size);

// The four Poppins faces in FaceIndex order, then an extra slot for the Thaana face, empty until
// the document first draws Thaana (thaana_face_check, print/pdf/thaana.hpp).
struct PdfFonts {
  std::array<std::shared_ptr<FontFace>, 4> faces;
  std::shared_ptr<FontFace> extra;
  const FontFace& face(FaceIndex index) const { return *faces[index < 4 ? index : 0]; }
};

// Registers `bytes` as a face of `document`. Error "font: " and the parser's message.
std::expected<std::shared_ptr<FontFace>, std::string> load_font_face(PdfDocument& document,
                                                                     std::string_view bytes);
// The four embedded faces registered with `document`; "font: ..." when one does not load.
std::expected<std::shared_ptr<PdfFonts>, std::string> pdf_fonts(PdfDocument& document);

}  // namespace pos::print
