#include "print/pdf/canvas.hpp"

#include <Magick++.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/util/text.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/picture_streams.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"

namespace pos::print {
namespace {

constexpr double kPt = kPointsPerMm;

// Cairo hands over the file in pieces, in order; closure is the string save passed when it made
// the surface.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void path(cairo_t* cr, const std::vector<PdfPoint>& points) {
  // Starts afresh, so no point left over from an earlier operation joins this shape. Closing the
  // outline is up to the caller.
  cairo_new_path(cr);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0)
      cairo_move_to(cr, points[i].x * kPt, points[i].y * kPt);
    else
      cairo_line_to(cr, points[i].x * kPt, points[i].y * kPt);
  }
}

// One cairo surface per picture of a document, so that a picture drawn on many rows or pages
// is written into the PDF once. In a document of large pictures, those without a JPEG get a
// 1 x 1 stand-in that is replaced once cairo is done (print/pdf/picture_streams.hpp).
struct PictureSurfaces {
  // Keyed by address, which works because the page operations hold their pictures alive for the
  // whole save. The map owns one reference to each surface, released by save.
  std::unordered_map<const RgbImage*, cairo_surface_t*> made;
  bool own_streams = false;
  std::vector<const RgbImage*> own;  // by stand-in index
};

bool whole_picture(const RgbImage& im) {
  // The product is taken in size_t, as width x height x 3 could pass 32 bits.
  return im.width > 0 && im.height > 0 && im.rgb.size() >= std::size_t(im.width) * im.height * 3;
}

cairo_surface_t* picture_surface(PictureSurfaces& surfaces, const RgbImage& im,
                                 const std::shared_ptr<const std::string>& jpeg) {
  auto& made = surfaces.made;
  // The first operation to use a picture settles its surface; the jpeg of a later one with the
  // same picture is not looked at.
  if (auto it = made.find(&im); it != made.end()) return it->second;
  // Past kMostStandIns, or for a picture that is not whole, the ordinary surface below is used.
  if (surfaces.own_streams && !jpeg && whole_picture(im) && surfaces.own.size() < kMostStandIns) {
    cairo_surface_t* stand_in = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or
    // it may go on using what it had cached.
    cairo_surface_flush(stand_in);
    const auto pixel = stand_in_pixel(static_cast<std::uint32_t>(surfaces.own.size()));
    // RGB24 keeps each pixel as one 32-bit word in the machine's own byte order, red in bits 16 to
    // 23. Building the word and copying it whole gets the order right on any machine.
    const std::uint32_t px = 0xFF000000u | (std::uint32_t(pixel[0]) << 16) | (std::uint32_t(pixel[1]) << 8) | pixel[2];
    std::memcpy(cairo_image_surface_get_data(stand_in), &px, 4);
    cairo_surface_mark_dirty(stand_in);
    surfaces.own.push_back(&im);
    made.emplace(&im, stand_in);
    return stand_in;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(im.width), static_cast<int>(im.height));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < im.height; ++y)
    for (std::uint32_t x = 0; x < im.width; ++x) {
      // Relies on rgb holding width x height x 3 bytes, which draw_image checks before it records
      // a picture.
      const std::uint8_t* p = &im.rgb[(static_cast<std::size_t>(y) * im.width + x) * 3];
      std::uint32_t px = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
      // Rows are found by cairo's stride, which may be longer than width x 4 bytes.
      std::memcpy(data + static_cast<std::size_t>(y) * stride + x * 4, &px, 4);
    }
  cairo_surface_mark_dirty(surface);
  if (jpeg) {
    // The surface keeps its own hold on the file until the writer is done with it.
    auto* held = new std::shared_ptr<const std::string>(jpeg);
    // With this data attached, cairo can embed the JPEG file as it is and need not compress the
    // pixels again. The callback frees the holder when cairo lets go of the data.
    const auto status = cairo_surface_set_mime_data(
        surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
        [](void* data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
    // A refused attachment leaves the holder with us, so it is freed here.
    if (status != CAIRO_STATUS_SUCCESS) delete held;
  }
  made.emplace(&im, surface);
  return surface;
}

// Visitor with one overload per kind of operation. It only borrows the cairo context and the
// picture surfaces, both of which belong to the save call that made it.
struct Replay {
  cairo_t* cr;
  PictureSurfaces* pictures;

  void operator()(const PdfTextOp& op) const {
    if (op.glyphs.empty()) return;
    cairo_set_font_face(cr, op.face->cairo_face());
    cairo_set_font_size(cr, op.size);
    set_colour(cr, op.colour);
    std::string utf8;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    // Points per font unit: a 10 pt text in a face of 1000 units per em moves 0.01 pt for each
    // unit.
    const double per_unit = op.size / static_cast<double>(op.face->units_per_em());
    // A turned text is set about its origin: glyphs relative to it, the page turned under them.
    const bool turned = op.angle != 0;
    const double origin_x = turned ? 0 : op.x * kPt, origin_y = turned ? 0 : op.y * kPt;
    if (turned) {
      cairo_save(cr);
      cairo_translate(cr, op.x * kPt, op.y * kPt);
      cairo_rotate(cr, -op.angle * 3.14159265358979323846 / 180.0);  // y runs down the page
    }
    // Each glyph is tied by a cluster to its characters so PDF readers take the text back as
    // written; a glyph without text joins the cluster before it.
    for (const PlacedGlyph& g : op.glyphs) {
      // Font units run upwards and the page downwards, hence the minus for y.
      glyphs.push_back({g.id, origin_x + g.x_units * per_unit, origin_y - g.y_units * per_unit});
      // A glyph for "fi" makes a cluster of two bytes and one glyph. A first glyph without text
      // has no cluster to join, so it starts one of zero bytes.
      if (!g.text.empty() || clusters.empty()) {
        clusters.push_back({static_cast<int>(g.text.size()), 1});
        utf8 += g.text;
      } else {
        ++clusters.back().num_glyphs;
      }
    }
    // The clusters must add up to exactly the bytes and glyphs passed here, otherwise cairo
    // refuses the call and goes into an error state that fails the whole save.
    cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                           cairo_text_cluster_flags_t(0));
    if (turned) cairo_restore(cr);
  }
  void operator()(const PdfStrokeOp& op) const {
    path(cr, op.points);
    // Closing gives the starting corner a proper join, which merely drawing back to the first
    // point would not.
    if (op.closed) cairo_close_path(cr);
    cairo_set_line_width(cr, op.width);
    set_colour(cr, op.colour);
    cairo_stroke(cr);
  }
  void operator()(const PdfFillOp& op) const {
    path(cr, op.points);
    cairo_close_path(cr);
    set_colour(cr, op.colour);
    cairo_fill(cr);
  }
  void operator()(const PdfImageOp& op) const {
    const RgbImage& im = *op.image;
    cairo_surface_t* surface = picture_surface(*pictures, im, op.jpeg);
    // The surface's own size: a stand-in's 1 x 1 fills the same box as the picture would. A side
    // of 0 px counts as 1.
    const int sw = std::max(cairo_image_surface_get_width(surface), 1);
    const int sh = std::max(cairo_image_surface_get_height(surface), 1);
    cairo_save(cr);
    cairo_translate(cr, op.x * kPt, op.y * kPt);
    // The source is measured in surface pixels, so the scale is points per pixel: 100 px across 50
    // mm is 141.7 / 100 = 1.417.
    cairo_scale(cr, op.w * kPt / sw, op.h * kPt / sh);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_restore(cr);
  }
};

}  // namespace

Rgb hex_colour(std::string_view text) {
  auto read = [](std::string_view t) -> std::optional<Rgb> {
    t = trim_ws(t);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    // Exactly six hex digits are accepted after any leading '#', so the short form "#fff" falls
    // back to the default colour, as does a text with another character in it.
    if (t.size() != 6) return std::nullopt;
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    float channel[3];
    for (int i = 0; i < 3; ++i) {
      int hi = nibble(t[i * 2]), lo = nibble(t[i * 2 + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Two digits make one channel from 0 to 1: "80" is 128 / 255 = 0.502.
      channel[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return Rgb{channel[0], channel[1], channel[2]};
  };
  if (auto c = read(text)) return *c;
  return *read("#22A58F");
}

std::size_t PdfDocument::add_page(float width, float height) {
  pages_.push_back(PdfPage{width, height, {}});
  return pages_.size() - 1;
}

std::expected<std::string, std::string> PdfDocument::save() const {
  // The surface below is created with the first page's size, so there must be one.
  if (pages_.empty()) return std::unexpected("pdf: the document has no page");
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      append_bytes, &out, pages_.front().width * kPt, pages_.front().height * kPt);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, std::string(kPdfCreator).c_str());
  cairo_t* cr = cairo_create(surface);
  // Glyph positions are ours; no hinting may move them.
  cairo_font_options_t* options = cairo_font_options_create();
  // With hinted metrics cairo could round advances to whole units and shift the text from where it
  // was measured.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  PictureSurfaces pictures;
  for (const auto& page : pages_)
    for (const auto& op : page.ops)
      if (const auto* image = std::get_if<PdfImageOp>(&op);
          image != nullptr && !image->jpeg && std::uint64_t(image->image->width) * image->image->height >= kOwnStreamPixels)
        pictures.own_streams = true;
  for (const auto& page : pages_) {
    // Each page may have its own size, and cairo takes it only before anything is drawn on that
    // page.
    cairo_pdf_surface_set_size(surface, page.width * kPt, page.height * kPt);
    for (const auto& op : page.ops) std::visit(Replay{cr, &pictures}, op);
    cairo_show_page(cr);
  }
  // Cairo keeps its first error and ignores later drawing, so this one check covers all the pages.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the file through append_bytes; before this, out is incomplete. An
  // error raised while finishing is picked up by the second status check.
  cairo_surface_finish(surface);
  for (const auto& [image, picture] : pictures.made) cairo_surface_destroy(picture);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string("pdf: ") + cairo_status_to_string(status));
  if (pictures.own.empty()) return out;
  auto placed = put_pictures_in_place(out, pictures.own);
  if (!placed) return std::unexpected("pdf: " + placed.error());
  return std::move(*placed);
}

std::shared_ptr<const RgbImage> PdfDocument::picture(std::string_view bytes, std::uint32_t max_width,
                                                     std::uint32_t max_height) {
  // The hash only narrows the search. The full bytes and both limits are compared as well, so a
  // hash collision or another size cannot return the wrong picture. Handing out the same pointer
  // again is also what lets save write the picture once.
  auto& made = pictures_[std::hash<std::string_view>{}(bytes)];
  for (const auto& m : made)
    if (m.max_width == max_width && m.max_height == max_height && m.bytes == bytes) return m.image;
  std::shared_ptr<const RgbImage> image;
  if (auto decoded = load_logo(bytes, max_width, max_height))
    image = std::make_shared<const RgbImage>(reduce_picture(*decoded, max_width, max_height));
  // A failed decode is stored too, as a null picture, so the same bad bytes are not decoded again.
  made.push_back({std::string(bytes), max_width, max_height, image});
  return image;
}

PdfCanvas::PdfCanvas(std::shared_ptr<PdfDocument> doc, std::shared_ptr<PdfFonts> f, float width, float height)
    : document(std::move(doc)), fonts(std::move(f)) {
  // Opens the first page at once, so there is a page to draw on from the start.
  new_page(width, height);
}

void PdfCanvas::new_page(float width, float height) {
  // layer is the page's index in the document, whereas use_page takes an index into this canvas's
  // own pages list.
  layer = document->add_page(width, height);
  pages.push_back(layer);
  page_height = height;
  cursor_y = kPageTop;
}

void PdfCanvas::use_page(std::size_t index) {
  // An index past the end throws. cursor_y is left as it was, so flowing text needs it set after a
  // switch of page.
  layer = pages.at(index);
  page_height = document->page(layer).height;
}

float PdfCanvas::text_width(FaceIndex face, std::string_view text, float size) const {
  return pos::print::text_width(*fonts, face, text, size, shape_all);
}

void PdfCanvas::draw_text(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour) {
  if (has_thaana_script(text)) {
    draw_ltr_line(*this, text, face, size, x, y, colour, shape_all);
    return;
  }
  // An index of 4 or more falls back to the first face.
  const std::shared_ptr<FontFace>& f = fonts->faces[face < 4 ? face : 0];
  draw_glyphs(f, size, x, y, colour, f->layout(text));
}

void PdfCanvas::draw_text_rotated(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour,
                                  float degrees) {
  // Remembers where the list ends, so that only the text operations added by this call are turned.
  const std::size_t before = current().ops.size();
  draw_text(text, face, size, x, y, colour);
  // A right-to-left text may be several runs; each turns about the text's own origin.
  const float rad = degrees * 3.14159265358979323846f / 180.0f;
  for (std::size_t i = before; i < current().ops.size(); ++i)
    if (auto* op = std::get_if<PdfTextOp>(&current().ops[i])) {
      // Offsets from the text's origin are turned against the clock with y running down: at 90
      // degrees a run 10 mm to the right (dx = 10, dy = 0) ends up 10 mm above the origin.
      const float dx = op->x - x, dy = op->y - y;
      op->x = x + dx * std::cos(rad) + dy * std::sin(rad);
      op->y = y - dx * std::sin(rad) + dy * std::cos(rad);
      op->angle = degrees;
    }
}

void PdfCanvas::draw_glyphs(std::shared_ptr<const FontFace> face, float size, float x, float y, Rgb colour,
                            std::vector<PlacedGlyph> glyphs) {
  current().ops.push_back(PdfTextOp{std::move(face), size, x, y, colour, std::move(glyphs)});
}

void PdfCanvas::draw_text_right(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour) {
  // x is the right edge: the measured width is taken off it to get the starting point.
  draw_text(text, face, size, x - text_width(face, text, size), y, colour);
}

void PdfCanvas::draw_hline(float x1, float x2, float y, float width, Rgb colour) {
  current().ops.push_back(PdfStrokeOp{{{x1, y}, {x2, y}}, false, width, colour});
}

void PdfCanvas::draw_vline(float x, float y1, float y2, float width, Rgb colour) {
  current().ops.push_back(PdfStrokeOp{{{x, y1}, {x, y2}}, false, width, colour});
}

void PdfCanvas::draw_polyline(const std::vector<PdfPoint>& points, float width, Rgb colour) {
  if (points.size() < 2) return;
  current().ops.push_back(PdfStrokeOp{points, false, width, colour});
}

void PdfCanvas::draw_rect(float x, float y, float w, float h, float width, Rgb colour) {
  current().ops.push_back(PdfStrokeOp{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true, width, colour});
}

void PdfCanvas::stroke_polygon(const std::vector<PdfPoint>& points, float width, Rgb colour) {
  if (points.size() < 2) return;
  current().ops.push_back(PdfStrokeOp{points, true, width, colour});
}

void PdfCanvas::fill_rect(float left, float top, float right, float bottom, Rgb colour) {
  current().ops.push_back(PdfFillOp{{{left, top}, {right, top}, {right, bottom}, {left, bottom}}, colour});
}

void PdfCanvas::fill_polygon(const std::vector<PdfPoint>& points, Rgb colour) {
  // Fewer than three points enclose no area.
  if (points.size() < 3) return;
  current().ops.push_back(PdfFillOp{points, colour});
}

void PdfCanvas::draw_paragraph(std::string_view text, FaceIndex face, float size, float x, float width, Rgb colour) {
  const float m = pt_to_mm(size);
  for (const auto& line : wrap_text(*fonts, face, text, size, width)) {
    // Checked for each line, so a paragraph can begin on one page and end on the next. The
    // continuation page is A4 whatever size the canvas began with, and its cursor starts at the
    // top.
    if (cursor_y + 1.45f * m > kFlowBottom) new_page(kA4Width, kA4Height);
    // Down by the text size to the baseline, then by 0.45 of it after the line: at 8.5 pt that is
    // 3.00 + 1.35 = 4.35 mm per line.
    cursor_y += m;
    draw_text(line, face, size, x, cursor_y, colour);
    cursor_y += 0.45f * m;
  }
}

namespace {

// `image` averaged down to `out_w` x `out_h` (each no larger than the source): every output pixel
// is the mean of the source block it covers, the blocks' edges at whole source pixels, so the
// whole picture is kept and every source pixel counts once.
RgbImage average_picture_down(const RgbImage& image, std::uint32_t out_w, std::uint32_t out_h) {
  const std::uint32_t W = image.width, H = image.height;
  // One edge more than there are columns, so column x covers source pixels col_start[x] up to but
  // not including col_start[x + 1]. Ten pixels to four columns gives the edges 0, 2, 5, 7 and 10,
  // that is widths of 2, 3, 2 and 3.
  std::vector<std::uint32_t> col_start(out_w + 1);
  for (std::uint32_t x = 0; x <= out_w; ++x)
    col_start[x] = static_cast<std::uint32_t>(std::uint64_t(x) * W / out_w);
  RgbImage out{out_w, out_h, std::vector<std::uint8_t>(std::size_t(out_w) * out_h * 3)};
  std::vector<std::uint32_t> sums(std::size_t(out_w) * 3);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t(y) * H / out_h);
    const auto y1 = static_cast<std::uint32_t>(std::uint64_t(y + 1) * H / out_h);
    // The sums gather all source rows of one output row and must start from zero for the next.
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = image.rgb.data() + std::size_t(sy) * W * 3;
      for (std::uint32_t x = 0; x < out_w; ++x) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t sx = col_start[x]; sx < col_start[x + 1]; ++sx) {
          r += row[sx * 3];
          g += row[sx * 3 + 1];
          b += row[sx * 3 + 2];
        }
        sums[x * 3] += r;
        sums[x * 3 + 1] += g;
        sums[x * 3 + 2] += b;
      }
    }
    std::uint8_t* dst = out.rgb.data() + std::size_t(y) * out_w * 3;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      // At least 1 because the output is no larger than the source; a larger output would leave
      // empty blocks and divide by zero.
      const std::uint32_t n = (col_start[x + 1] - col_start[x]) * (y1 - y0);
      // Adding n / 2 rounds to the nearest value: a sum of 7 over 2 pixels gives (7 + 1) / 2 = 4.
      for (int k = 0; k < 3; ++k) dst[x * 3 + k] = static_cast<std::uint8_t>((sums[x * 3 + k] + n / 2) / n);
    }
  }
  return out;
}

// The fine step: Lanczos to exactly w x h.
RgbImage reduce_picture_finely(const RgbImage& image, std::uint32_t w, std::uint32_t h) {
  Magick::Image im(image.width, image.height, "RGB", Magick::CharPixel, image.rgb.data());
  im.filterType(Magick::LanczosFilter);
  // Magick would otherwise keep the proportions and could settle on a size a pixel off, while the
  // buffer below holds exactly w x h pixels.
  Magick::Geometry size(w, h);
  size.aspect(true);  // exactly w x h, already in proportion
  im.resize(size);
  RgbImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  im.write(0, 0, w, h, "RGB", Magick::CharPixel, out.rgb.data());
  return out;
}

}  // namespace

std::uint32_t print_pixels(float mm) {
  // Rounds up so the print never has too few pixels. The small amount taken off first absorbs
  // float error, so 25.4 mm gives kPrintDpi and not one more.
  return static_cast<std::uint32_t>(std::max(std::ceil(mm / 25.4f * kPrintDpi - 1e-3f), 1.0f));
}

RgbImage reduce_picture(const RgbImage& image, std::uint32_t max_width, std::uint32_t max_height) {
  // Never enlarges: a picture within both limits comes back as a plain copy.
  if (image.width <= max_width && image.height <= max_height) return image;
  magick_ready();
  // The tighter side decides: 4000 x 3000 px into 900 x 426 gives min(0.225, 0.142) = 0.142, so
  // 568 x 426. Each side keeps at least 1 px.
  const double s = std::min(double(max_width) / image.width, double(max_height) / image.height);
  const auto w = static_cast<std::uint32_t>(std::lround(std::max(s * image.width, 1.0)));
  const auto h = static_cast<std::uint32_t>(std::lround(std::max(s * image.height, 1.0)));
  // Lanczos over a camera picture costs seconds; averaging it down to about twice the final size
  // first costs milliseconds and leaves the fine filter the detail it needs at the final size.
  const std::uint32_t factor = std::min(image.width / (2 * w), image.height / (2 * h));
  // For that picture the factor is min(4000 / 1136, 3000 / 852) = 3, so it is averaged to 1333 x
  // 1000 before the fine filter. Below 2 there is nothing worth averaging.
  if (factor >= 2) {
    const RgbImage coarse = average_picture_down(image, image.width / factor, image.height / factor);
    return reduce_picture_finely(coarse, w, h);
  }
  return reduce_picture_finely(image, w, h);
}


void PdfCanvas::draw_picture(const RgbImage& image, float x, float y, float w, float h) {
  if (image.width > kPictureMaxWidth || image.height > kPictureMaxHeight)
    draw_image(reduce_picture(image), x, y, w, h);
  else
    draw_image(image, x, y, w, h);
}

void PdfCanvas::draw_image(const RgbImage& image, float x, float y, float w, float h) {
  if (image.width == 0 || image.height == 0 || image.rgb.size() < std::size_t(image.width) * image.height * 3) return;
  // Copies the pixels into a new shared picture, so two calls with the same image count as two
  // pictures in the file. To have one shared between pages, use the overload that takes a shared
  // pointer.
  draw_image(std::make_shared<const RgbImage>(image), x, y, w, h);
}

void PdfCanvas::draw_image(std::shared_ptr<const RgbImage> picture, float x, float y, float w, float h,
                           std::shared_ptr<const std::string> jpeg) {
  if (!picture) return;
  const RgbImage& image = *picture;
  // A picture without pixels is measured as 1 px so the box still comes out right; nothing to draw.
  const double width_px = std::max<double>(image.width, 1), height_px = std::max<double>(image.height, 1);
  // The density at which the picture is w mm wide: 600 px across 50 mm is 304.8. drawn_w therefore
  // comes out as w, or 0.1 mm for anything narrower, and drawn_h as h unless the natural height h0
  // is below 0.1 mm.
  const double dpi = width_px * 25.4 / std::max(w, 0.1f);
  const double h0 = height_px * 25.4 / dpi;
  const double drawn_w = width_px * 25.4 / dpi;
  const double drawn_h = h0 * (h / std::max(h0, 0.1));
  // Picture data that is empty or too short is never recorded, so the replay can read every pixel
  // without checking.
  if (image.width == 0 || image.height == 0 || image.rgb.size() < std::size_t(image.width) * image.height * 3) return;
  current().ops.push_back(
      PdfImageOp{std::move(picture), x, y, static_cast<float>(drawn_w), static_cast<float>(drawn_h), std::move(jpeg)});
}

void PdfCanvas::draw_qr(const QrMatrix& matrix, float x, float y, float size) {
  // Also prevents a division by zero in the next line.
  if (matrix.width == 0) return;
  const float f = size / static_cast<float>(matrix.width);
  for (const auto& run : qr_dark_runs(matrix)) {
    const float left = x + run.column * f, top = y + run.row * f;
    // Each run is drawn 0.02 mm too wide and too high so that it overlaps its neighbours; edges
    // that only touch can show as fine white lines in a viewer.
    fill_rect(left, top, left + run.length * f + 0.02f, top + f + 0.02f, kBlack);
  }
}

}  // namespace pos::print
