#pragma once
// The drawing surface of every PDF the program writes. Lengths are millimetres from the top-left
// corner of the page, font sizes points. Drawing is recorded per page and the PDF is written
// when the document is saved, so earlier pages can still be drawn on (page footers "n of N").
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "print/pdf/fonts.hpp"
#include "print/print_services.hpp"
#include "print/verification.hpp"

namespace pos::print {

struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kInk{0.13f, 0.15f, 0.17f};
inline constexpr Rgb kMuted{0.45f, 0.48f, 0.52f};
inline constexpr Rgb kRule{0.85f, 0.87f, 0.89f};
inline constexpr Rgb kShade{0.965f, 0.97f, 0.975f};
inline constexpr Rgb kWhite{1, 1, 1};
inline constexpr Rgb kBlack{0, 0, 0};

inline constexpr float kPointsPerMm = 2.834646f;
inline constexpr float kA4Width = 210, kA4Height = 297;
inline constexpr float kPageTop = 15;       // where the cursor starts on a new page
inline constexpr float kFlowBottom = 264;   // a block passing this starts a new page

// A size in points as millimetres.
inline float pt_to_mm(float size) { return size * 25.4f / 72.0f; }

// "#22A58F", "22a58f", "##22A58F" read alike; anything malformed gives #22A58F.
Rgb hex_colour(std::string_view text);

// `colour` lightened towards white: each channel c becomes c + (1 - c) x t.
inline Rgb tint_colour(Rgb colour, float t) {
  return {colour.r + (1 - colour.r) * t, colour.g + (1 - colour.g) * t, colour.b + (1 - colour.b) * t};
}

struct PdfPoint {
  float x = 0, y = 0;
};

// One recorded drawing operation; coordinates in mm from the page's top-left corner.
struct PdfTextOp {
  std::shared_ptr<const FontFace> face;
  float size = 0, x = 0, y = 0;
  Rgb colour;
  std::vector<PlacedGlyph> glyphs;
  float angle = 0;  // degrees counter-clockwise about (x, y)
};
struct PdfStrokeOp {
  std::vector<PdfPoint> points;
  bool closed = false;
  float width = 0;  // PDF line width in points
  Rgb colour;
};
struct PdfFillOp {
  std::vector<PdfPoint> points;
  Rgb colour;
};
struct PdfImageOp {
  std::shared_ptr<const RgbImage> image;
  float x = 0, y = 0, w = 0, h = 0;
  // The same pixels as a JPEG file, which the writer embeds as it is instead of compressing them.
  std::shared_ptr<const std::string> jpeg;
};
using PdfOp = std::variant<PdfTextOp, PdfStrokeOp, PdfFillOp, PdfImageOp>;

struct PdfPage {
  float width = 0, height = 0;
  std::vector<PdfOp> ops;
};

// What the document information names as the program that made every PDF.
inline constexpr std::string_view kPdfCreator = "RADIDEV";

// The pages of one PDF with the faces they draw with.
class PdfDocument {
 public:
  explicit PdfDocument(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  // Appends a page and returns its number (from 0).
  std::size_t add_page(float width, float height);
  PdfPage& page(std::size_t index) { return pages_.at(index); }
  const std::vector<PdfPage>& pages() const { return pages_; }
  void register_face(std::shared_ptr<FontFace> face) { faces_.push_back(std::move(face)); }
  // The picture in `bytes` decoded and reduced to fit max_width x max_height px (aspect kept,
  // never enlarged), made once per document: the same bytes at the same size give back the same
  // picture, which the written PDF then holds once however often it is drawn. None for bytes
  // that are no picture.
  std::shared_ptr<const RgbImage> picture(std::string_view bytes, std::uint32_t max_width, std::uint32_t max_height);

  // The finished PDF, its title and creator in the document information; "pdf: " and the
  // writer's message when it cannot be written.
  std::expected<std::string, std::string> save() const;

 private:
  std::string title_;
  std::vector<PdfPage> pages_;
  std::vector<std::shared_ptr<FontFace>> faces_;
  struct MadePicture {
    std::string bytes;
    std::uint32_t max_width = 0, max_height = 0;
    std::shared_ptr<const RgbImage> image;  // null: the bytes are no picture
  };
  std::unordered_map<std::size_t, std::vector<MadePicture>> pictures_;  // by the hash of the bytes
};

// A cursor over a document's pages. Belongs to one drawing task.
class PdfCanvas {
 public:
  // Enters a first page of width x height mm.
  PdfCanvas(std::shared_ptr<PdfDocument> document, std::shared_ptr<PdfFonts> fonts,
            float width = kA4Width, float height = kA4Height);

  std::vector<std::size_t> pages;  // page numbers in the document, in creation order
  std::shared_ptr<PdfDocument> document;
  std::shared_ptr<PdfFonts> fonts;
  std::size_t layer = 0;  // the page that drawing goes to
  Rgb accent = hex_colour("#22A58F");
  float cursor_y = kPageTop;
  float page_height = kA4Height;
  bool banded = false;     // a full-width accent band behind the letterhead, no zebra rows
  bool shape_all = false;  // Thaana routines shape Latin words with the Thaana face too
  // The language the fixed labels are translated into. It travels with the drawing so that two
  // documents drawn at once in different languages keep their own: each drawing sets its paper's,
  // and a new canvas starts in English, never from whichever paper last set the process-wide one.
  std::string language = "en";

  // Adds a page, draws on it from now on, cursor at the top.
  void new_page(float width, float height);
  // Makes an earlier page (an index into `pages`) the one drawn on.
  void use_page(std::size_t index);

  // Width of `text` as draw_text sets it (print/pdf/thaana.hpp for a text with Thaana in it);
  // characters no face has add nothing.
  float text_width(FaceIndex face, std::string_view text, float size) const;
  // Text with the left end of its baseline at (x, y), read left to right. Characters the face
  // lacks are left out; Thaana words in it are shaped in the Thaana face and stand where they are
  // written, right-to-left words in a row read from their stretch's right end (draw_ltr_line).
  // Only the Thaana routines (print/pdf/thaana.hpp) set whole lines right to left.
  void draw_text(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour);
  // Text turned `degrees` counter-clockwise about the left end of its baseline (x, y).
  void draw_text_rotated(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour,
                         float degrees);
  // Text with the right end of its baseline at (x, y).
  void draw_text_right(std::string_view text, FaceIndex face, float size, float x, float y, Rgb colour);
  void draw_hline(float x1, float x2, float y, float width, Rgb colour);
  void draw_vline(float x, float y1, float y2, float width, Rgb colour);
  // Fewer than two points draw nothing.
  void draw_polyline(const std::vector<PdfPoint>& points, float width, Rgb colour);
  void draw_rect(float x, float y, float w, float h, float width, Rgb colour);
  // The outline of the closed polygon through `points`; fewer than two points draw nothing.
  void stroke_polygon(const std::vector<PdfPoint>& points, float width, Rgb colour);
  void fill_rect(float left, float top, float right, float bottom, Rgb colour);
  void fill_polygon(const std::vector<PdfPoint>& points, Rgb colour);
  // Wraps `text` to `width` at the cursor, starting a new A4 page when a line would pass the
  // flow bottom; the cursor ends 0.45 x the line size below the last baseline.
  void draw_paragraph(std::string_view text, FaceIndex face, float size, float x, float width, Rgb colour);
  // The image in the box; pictures over 900 x 426 px are reduced first (see reduce_picture).
  void draw_picture(const RgbImage& image, float x, float y, float w, float h);
  // The image stretched to fill the box exactly.
  void draw_image(const RgbImage& image, float x, float y, float w, float h);
  // The same, the picture shared rather than copied: drawn any number of times, it is written
  // into the PDF once; with `jpeg` (the same pixels as a JPEG file) written as that file.
  void draw_image(std::shared_ptr<const RgbImage> image, float x, float y, float w, float h,
                  std::shared_ptr<const std::string> jpeg = nullptr);
  // Black modules of `matrix` in a size x size mm square.
  void draw_qr(const QrMatrix& matrix, float x, float y, float size);
  // Glyphs already placed (font units from x) as one text on the baseline y.
  void draw_glyphs(std::shared_ptr<const FontFace> face, float size, float x, float y, Rgb colour,
                   std::vector<PlacedGlyph> glyphs);

 private:
  PdfPage& current() { return document->page(layer); }
};

// The largest picture embedded in a PDF; larger ones are reduced to fit.
inline constexpr std::uint32_t kPictureMaxWidth = 900, kPictureMaxHeight = 426;

// The resolution a picture needs on paper: what printers give at their usual finest setting.
inline constexpr float kPrintDpi = 300;
// The pixels `mm` takes at the print resolution, rounded up (at least 1).
std::uint32_t print_pixels(float mm);

// `image` reduced to fit max_width x max_height px with its aspect kept (Lanczos; a large picture
// is first averaged down to about twice that size), or unchanged when it fits.
RgbImage reduce_picture(const RgbImage& image, std::uint32_t max_width = kPictureMaxWidth,
                        std::uint32_t max_height = kPictureMaxHeight);

}  // namespace pos::print
