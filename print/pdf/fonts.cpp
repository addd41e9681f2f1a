#include "print/pdf/fonts.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <hb.h>

#include <fmt/core.h>

#include <algorithm>
#include <mutex>

#include "print/pdf/canvas.hpp"
#include "print/pdf/embedded.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// FreeType asks that faces of one library are created and freed one at a time; cairo may free
// its last reference on any thread, so the library is process-wide and guarded.
std::mutex ft_lock;

FT_Library ft_library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return static_cast<FT_Library>(nullptr);
    return lib;
  }();
  return library;
}

const cairo_user_data_key_t ft_face_key{};

void done_face(void* face) {
  std::lock_guard lock(ft_lock);
  FT_Done_Face(static_cast<FT_Face>(face));
}

std::string ft_message(FT_Error error) {
  const char* text = FT_Error_String(error);
  return text ? text : fmt::format("FreeType error {}", error);
}

}  // namespace

FontFace::~FontFace() {
  if (shaper_) hb_font_destroy(shaper_);
  if (cairo_face_) cairo_font_face_destroy(cairo_face_);
}

std::expected<std::shared_ptr<FontFace>, std::string> FontFace::parse(std::string_view bytes) {
  FT_Face face = nullptr;
  {
    std::lock_guard lock(ft_lock);
    FT_Library lib = ft_library();
    if (lib == nullptr) return std::unexpected("the font library could not start");
    FT_Error error = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                        static_cast<FT_Long>(bytes.size()), 0, &face);
    if (error != 0) return std::unexpected(ft_message(error));
  }
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    done_face(face);
    return std::unexpected("not a scalable font");
  }
  std::shared_ptr<FontFace> out(new FontFace());
  out->face_ = face;
  out->units_per_em_ = face->units_per_EM;
  // Outlines unhinted: the PDF carries the outlines, positions come from our own advances.
  out->cairo_face_ = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  if (cairo_font_face_set_user_data(out->cairo_face_, &ft_face_key, face, done_face) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(out->cairo_face_);
    out->cairo_face_ = nullptr;
    done_face(face);
    return std::unexpected("the PDF writer could not take the face");
  }
  // The shaper reads the same bytes through its own parser (thread-safe, unlike the FreeType face);
  // positions come back in font units.
  hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* shaping_face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  out->shaper_ = hb_font_create(shaping_face);
  hb_face_destroy(shaping_face);
  hb_font_set_scale(out->shaper_, static_cast<int>(out->units_per_em_), static_cast<int>(out->units_per_em_));
  return out;
}

std::uint32_t FontFace::glyph(char32_t c) const { return FT_Get_Char_Index(face_, c); }

std::int64_t FontFace::advance(std::uint32_t glyph_id) const {
  FT_Fixed adv = 0;
  if (FT_Get_Advance(face_, glyph_id, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  return adv;
}

std::vector<PlacedGlyph> FontFace::layout(std::string_view text) const {
  std::vector<PlacedGlyph> out;
  std::int64_t x = 0;
  for (char32_t c : to_u32(text)) {
    std::uint32_t id = glyph(c);
    if (id == 0) continue;
    out.push_back({id, x, to_utf8(std::u32string_view(&c, 1))});
    x += advance(id);
  }
  return out;
}

ShapedText FontFace::shape(std::string_view text, bool right_to_left) const {
  ShapedText out;
  if (text.empty()) return out;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
  hb_shape(shaper_, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

  // A cluster's text runs from its start byte to the next cluster's start.
  std::vector<std::uint32_t> starts;
  for (unsigned i = 0; i < count; ++i) starts.push_back(info[i].cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  auto cluster_text = [&](std::uint32_t start) {
    auto next = std::upper_bound(starts.begin(), starts.end(), start);
    const std::size_t end = next == starts.end() ? text.size() : *next;
    return std::string(text.substr(start, end - start));
  };

  std::vector<hb_position_t> advances;  // of the kept glyphs
  for (unsigned i = 0; i < count;) {
    unsigned j = i;
    while (j < count && info[j].cluster == info[i].cluster) ++j;
    const std::size_t first = out.glyphs.size();
    for (unsigned k = i; k < j; ++k) {
      if (info[k].codepoint == 0) continue;  // a character this face cannot draw
      out.glyphs.push_back({info[k].codepoint, out.width_units + pos[k].x_offset, "", pos[k].y_offset});
      advances.push_back(pos[k].x_advance);
      out.width_units += pos[k].x_advance;
    }
    if (out.glyphs.size() > first) out.glyphs[first].text = cluster_text(info[i].cluster);
    i = j;
  }
  hb_buffer_destroy(buffer);
  if (right_to_left) {
    // Set right to left, a letter's marks come out before it; PDF readers expect a mark right
    // after the letter it sits on. Positions stay as they are.
    std::vector<PlacedGlyph> ordered;
    ordered.reserve(out.glyphs.size());
    std::size_t marks = 0;
    for (std::size_t k = 0; k < out.glyphs.size(); ++k) {
      const bool mark = k + 1 < out.glyphs.size() && advances[k] == 0;
      if (mark) continue;
      ordered.push_back(std::move(out.glyphs[k]));
      for (std::size_t m = marks; m < k; ++m) ordered.push_back(std::move(out.glyphs[m]));
      marks = k + 1;
    }
    out.glyphs = std::move(ordered);
  }
  return out;
}

float text_width(const FontFace& face, std::string_view text, float size) {
  std::int64_t units = 0;
  for (char32_t c : to_u32(text))
    if (std::uint32_t id = face.glyph(c); id != 0) units += face.advance(id);
  return static_cast<float>(static_cast<double>(units) / face.units_per_em() * size * 25.4 / 72.0);
}

std::expected<std::shared_ptr<FontFace>, std::string> load_font_face(PdfDocument& document,
                                                                     std::string_view bytes) {
  auto face = FontFace::parse(bytes);
  if (!face) return std::unexpected("font: " + face.error());
  document.register_face(*face);
  return *face;
}

std::expected<std::shared_ptr<PdfFonts>, std::string> pdf_fonts(PdfDocument& document) {
  static constexpr std::array<std::string_view, 4> kNames = {
      "poppins_400Regular", "poppins_500Medium", "poppins_600SemiBold", "poppins_700Bold"};
  auto fonts = std::make_shared<PdfFonts>();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    auto bytes = embedded_file(kNames[i]);
    if (!bytes) return std::unexpected(fmt::format("font: {} is not in the program", kNames[i]));
    auto face = load_font_face(document, *bytes);
    if (!face) return std::unexpected(face.error());
    fonts->faces[i] = *face;
  }
  return fonts;
}

}  // namespace pos::print
