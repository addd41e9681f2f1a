#pragma once
// Thaana (Dhivehi) text on PDF pages. Thaana is written right to left with vowel signs placed
// over and under the letters, so its words are shaped by HarfBuzz in the Noto Sans Thaana face
// and a line is laid from its right end leftwards, runs of Latin words and numbers kept left to
// right inside it. The face is embedded into a document the first time it draws Thaana.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "print/pdf/fonts.hpp"

namespace pos::print {

// A letter or vowel sign of the Thaana block (U+0780..U+07BF).
bool is_thaana(char32_t c);
// Whether a text holds a Thaana character or one of the Arabic comma, semicolon or question mark,
// which Dhivehi uses: characters only the Thaana face draws.
bool has_thaana_script(std::string_view text);
// A word set right to left: one with a Thaana character, or one made only of the three Arabic
// marks. A Latin word carrying an Arabic comma ("Lagoon\u060C") reads left to right.
bool is_rtl_word(std::string_view word);

// How the words of a Thaana line that are not Thaana (Latin words, numbers) are written: in a
// Latin face at a share of the line's size.
struct LatinStyle {
  FaceIndex face = kRegular;
  float scale = 0.92f;  // Latin letters stand taller than Thaana ones at one size
  // The canvas's shape-all switch: words without Thaana are shaped in the Thaana face too
  // (left to right), what that face lacks (Latin letters, digits) staying in the Latin face.
  bool shape_all = false;
};

// The Latin style of a canvas's Thaana routines: Regular at 0.92 of the size, shaped or not as
// the canvas's shape-all switch says.
LatinStyle thaana_latin(const PdfCanvas& canvas);

// One stretch of a word drawn in one face.
struct RunPiece {
  bool shaped = false;              // Thaana face glyphs set right to left; else plain Latin text
  std::vector<PlacedGlyph> glyphs;  // shaped: visual order, font units from the piece's left end
  std::string text;                 // plain: the text as written
  FaceIndex face = kRegular;        // plain: the Latin face
  float size = 0;                   // points
  float width = 0;                  // mm
};

// One word ready to draw: its pieces in reading order and their total width.
struct WordRun {
  std::vector<RunPiece> pieces;
  bool rtl = false;
  float width = 0;  // mm
};

// The document's Thaana face: embedded and parsed into the extra slot of `fonts` on first use.
// Error "the Thaana face embeds" or "the Thaana face parses" (it is compiled into the program).
std::expected<std::shared_ptr<FontFace>, std::string> thaana_face_check(PdfFonts& fonts);

// A whole text shaped right to left with the Thaana face; characters it lacks are left out.
WordRun shape_text(PdfFonts& fonts, std::string_view text, float size);
// One word. A right-to-left word is shaped with the Thaana face, its Latin letters and digits in
// the Latin face, placed right to left; any other word is one plain run in the Latin face, or,
// with `latin.shape_all`, shaped left to right where the Thaana face has its characters. An
// Arabic mark in a left-to-right word is shaped in its place, the word still left to right.
WordRun shape_word(PdfFonts& fonts, std::string_view word, float size, LatinStyle latin);
// The words of `text`, split at runs of Unicode white space, in reading order.
std::vector<WordRun> word_runs(PdfFonts& fonts, std::string_view text, float size, LatinStyle latin);
// Width of a space shaped with the Thaana face: the gap between the words of a line.
float thaana_space_width(PdfFonts& fonts, float size);
// Width of `runs` set on one line: the words and one space between each two; 0 without words.
float runs_width(const std::vector<WordRun>& runs, float space);
// Width of `text` set on one line with these rules.
float thaana_line_width(PdfFonts& fonts, std::string_view text, float size, LatinStyle latin = {});

// Places a line from `right_x` leftwards: a right-to-left word at the pen, then the pen moves by
// its width and a space; a stretch of other words keeps its left-to-right order and moves the
// pen by its width (spaces between included) and a space.
void draw_rtl_line(PdfCanvas& canvas, const std::vector<WordRun>& runs, float right_x, float baseline, float space,
                   Rgb colour);
// One word with its left end at x: the pieces of a right-to-left word from its right end
// leftwards, shaped glyphs where the shaper put them.
void write_word_run(PdfCanvas& canvas, const WordRun& run, float x, float baseline, Rgb colour);
// One line of Thaana text, not wrapped, ending at `right_x`.
void draw_thaana_text(PdfCanvas& canvas, std::string_view text, float size, float right_x, float baseline,
                      Rgb colour, LatinStyle latin = {});

// A line drawn outside the Thaana routines reads left to right: its words in reading order from
// `x`, a Latin face space between them, except that right-to-left words standing together are set
// as one right-to-left stretch (a Thaana space apart) in their place. Words in `face` at full
// size (shaped when `shape_all`).
void draw_ltr_line(PdfCanvas& canvas, std::string_view text, FaceIndex face, float size, float x, float baseline,
                   Rgb colour, bool shape_all = false);

// Width of `text` in `face` as the canvas draws it: a text with Thaana script as draw_ltr_line sets
// it, any other text from the face's own advances.
float text_width(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, bool shape_all = false);

// One line of a wrapped Thaana text: its words in reading order.
using ThaanaLine = std::vector<WordRun>;
// `text` cut at line feeds, each piece packed into lines of at most `max_width` mm: a word goes
// to a new line when the line already holds one and the word with a space would pass the width.
// A word wider than the width stands alone (and overflows); a piece without words is one empty
// line. Words are shaped once, here; the lines are drawn from these runs.
std::vector<ThaanaLine> wrap_thaana(PdfCanvas& canvas, std::string_view text, float size, float max_width);
// Wrapped lines in a column ending at `right_x`: line i on the baseline top + 1.1 s + 1.6 s i
// (s the size in mm). Returns the column's height, 1.6 s per line, at least one line.
float draw_thaana_box(PdfCanvas& canvas, std::string_view text, float size, float right_x, float max_width,
                      float top_y, Rgb colour);
// Wrapped to 180 mm and set from x 195 at the cursor, 1.75 s per line, a new A4 page whenever a
// line would pass the flow bottom.
void draw_thaana_paragraph(PdfCanvas& canvas, std::string_view text, float size, Rgb colour);

}  // namespace pos::print
