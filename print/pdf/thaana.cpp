/*
 * Measures and draws text that mixes Thaana, written right to left, with Latin words and numbers.
 * shape_word turns a word into a WordRun of pieces with glyphs and widths, word_runs does so for a
 * whole text, and the line functions place those runs from the right or from the left. Wrapping
 * and drawing work on the same runs, so measured and drawn widths agree. The Thaana face is loaded
 * on first need into fonts.extra, which is also where write_word_run finds it for shaped pieces.
 */
#include "print/pdf/thaana.hpp"

#include <algorithm>
#include <utility>

#include "core/util/log.hpp"
#include "print/pdf/embedded.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// The Arabic comma, semicolon and question mark, which lie outside the Thaana block.
bool is_arabic_mark(char32_t c) { return c == 0x060C || c == 0x061B || c == 0x061F; }

// Font units to millimetres by way of points: 500 units of a 1000-unit face at 12 pt are 6 pt,
// about 2.12 mm.
float units_to_mm(std::int64_t units, const FontFace& face, float size) {
  return static_cast<float>(static_cast<double>(units) / face.units_per_em() * size * 25.4 / 72.0);
}

RunPiece plain_piece(const PdfFonts& fonts, std::string text, FaceIndex face, float size) {
  RunPiece piece;
  piece.glyphs = fonts.face(face).layout(text);
  piece.width = text_width(fonts.face(face), text, size);
  // Moved only after the two lines above have read it.
  piece.text = std::move(text);
  piece.face = face;
  piece.size = size;
  return piece;
}

// `text` and `face` stay at their defaults; the `shaped` flag is what tells write_word_run to use
// the Thaana face.
RunPiece shaped_piece(const FontFace& thaana, std::string_view text, float size, bool right_to_left) {
  ShapedText shaped = thaana.shape(text, right_to_left);
  RunPiece piece;
  piece.shaped = true;
  piece.glyphs = std::move(shaped.glyphs);
  piece.size = size;
  piece.width = units_to_mm(shaped.width_units, thaana, size);
  return piece;
}

bool has_glyphs(const WordRun& run) {
  for (const auto& piece : run.pieces)
    if (!piece.glyphs.empty()) return true;
  return false;
}

}  // namespace

bool is_thaana(char32_t c) { return c >= 0x0780 && c <= 0x07BF; }

bool has_thaana_script(std::string_view text) {
  for (char32_t c : to_u32(text))
    if (is_thaana(c) || is_arabic_mark(c)) return true;
  return false;
}

// One Thaana character anywhere makes the word right-to-left, even after Latin letters. Without
// one, the word must consist of Arabic marks alone, so a number followed by an Arabic comma stays
// left-to-right. An empty word counts as right-to-left.
bool is_rtl_word(std::string_view word) {
  bool marks_only = true;
  for (char32_t c : to_u32(word)) {
    if (is_thaana(c)) return true;
    marks_only = marks_only && is_arabic_mark(c);
  }
  return marks_only;
}

std::expected<std::shared_ptr<FontFace>, std::string> thaana_face_check(PdfFonts& fonts) {
  // Only a successful load is remembered; after a failure the next call looks for the face again
  // and logs again.
  if (fonts.extra) return fonts.extra;
  auto bytes = embedded_file("noto_sans_thaana");
  if (!bytes) {
    log_warn("pos_print::pdf", "the Thaana face embeds: it is not in the program; Thaana text is left out");
    return std::unexpected(std::string("the Thaana face embeds"));
  }
  auto face = FontFace::parse(*bytes);
  if (!face) {
    log_warn("pos_print::pdf", "the Thaana face parses: {}; Thaana text is left out", face.error());
    return std::unexpected(std::string("the Thaana face parses"));
  }
  fonts.extra = *face;
  return fonts.extra;
}

// Shapes the whole text as one piece without splitting it into words. Without the Thaana face the
// run has no pieces and zero width, where shape_word would fall back to the Latin face.
WordRun shape_text(PdfFonts& fonts, std::string_view text, float size) {
  WordRun run;
  run.rtl = true;
  if (auto thaana = thaana_face_check(fonts)) {
    run.pieces.push_back(shaped_piece(**thaana, text, size, true));
    run.width = run.pieces.back().width;
  }
  return run;
}

WordRun shape_word(PdfFonts& fonts, std::string_view word, float size, LatinStyle latin) {
  const float latin_size = size * latin.scale;
  WordRun run;
  run.rtl = is_rtl_word(word);
  // Starts as an error so that a word with no need of the Thaana face takes the same plain path as
  // one whose face failed to load, and purely Latin documents never load it.
  std::expected<std::shared_ptr<FontFace>, std::string> thaana = std::unexpected(std::string());
  if (run.rtl || latin.shape_all || has_thaana_script(word)) thaana = thaana_face_check(fonts);
  if (!thaana) {
    run.pieces.push_back(plain_piece(fonts, std::string(word), latin.face, latin_size));
    run.width = run.pieces.back().width;
    return run;
  }
  // The word in stretches: what the Thaana face draws (its letters, the Arabic marks, the
  // punctuation it carries) is shaped; Latin letters and digits, which it lacks, are plain.
  // A character neither face has stays in the stretch it stands in, to be left out there.
  const FontFace& face = **thaana;
  std::u32string stretch;
  bool stretch_thaana = true;
  // Ends the current stretch as one piece. It reads stretch_thaana, so it has to run before that
  // flag is changed for the next character.
  auto close = [&] {
    if (stretch.empty()) return;
    if (stretch_thaana)
      run.pieces.push_back(shaped_piece(face, to_utf8(stretch), size, run.rtl));
    else
      run.pieces.push_back(plain_piece(fonts, to_utf8(stretch), latin.face, latin_size));
    run.width += run.pieces.back().width;
    stretch.clear();
  };
  for (char32_t c : to_u32(word)) {
    // Glyph 0 means the face lacks the character. The Thaana face is asked first, so punctuation
    // found in both faces is shaped with the Thaana letters around it.
    const bool in_thaana = face.glyph(c) != 0;
    const bool in_latin = fonts.face(latin.face).glyph(c) != 0;
    const bool goes_thaana = in_thaana || (!in_latin && (stretch.empty() ? true : stretch_thaana));
    // Thaana letters followed by "25" close here once, giving a shaped piece at `size` and a plain
    // one at the scaled Latin size.
    if (!stretch.empty() && goes_thaana != stretch_thaana) close();
    stretch_thaana = goes_thaana;
    stretch.push_back(c);
  }
  // The last stretch has no change of face after it to close it.
  close();
  return run;
}

std::vector<WordRun> word_runs(PdfFonts& fonts, std::string_view text, float size, LatinStyle latin) {
  std::vector<WordRun> runs;
  for (const auto& word : split_words(text)) {
    WordRun run = shape_word(fonts, word, size, latin);
    // A word of characters no face has (an emoji) is left out with the space it would take.
    if (has_glyphs(run)) runs.push_back(std::move(run));
  }
  return runs;
}

float thaana_space_width(PdfFonts& fonts, float size) {
  // The space is shaped in the Thaana face itself; the regular Latin space stands in when that
  // face cannot be had.
  if (auto thaana = thaana_face_check(fonts)) return units_to_mm((*thaana)->shape(" ", true).width_units, **thaana, size);
  return text_width(fonts.face(kRegular), " ", size);
}

float runs_width(const std::vector<WordRun>& runs, float space) {
  if (runs.empty()) return 0;
  // Gaps stand between runs only: three runs of 10 mm with a space of 2 make 34 mm.
  float width = space * static_cast<float>(runs.size() - 1);
  for (const auto& run : runs) width += run.width;
  return width;
}

float thaana_line_width(PdfFonts& fonts, std::string_view text, float size, LatinStyle latin) {
  return runs_width(word_runs(fonts, text, size, latin), thaana_space_width(fonts, size));
}

// `x` is the left edge of the word in both directions. Pieces are stored in reading order, so a
// right-to-left word is filled from its right end: at x = 100 with pieces of 20 and 10 mm, the
// first is drawn at 110 and the second at 100.
void write_word_run(PdfCanvas& canvas, const WordRun& run, float x, float baseline, Rgb colour) {
  auto draw = [&](const RunPiece& piece, float left) {
    // A shaped piece needs fonts.extra of the canvas's own fonts, so runs must have been made with
    // the same PdfFonts they are drawn with.
    if (piece.shaped)
      canvas.draw_glyphs(canvas.fonts->extra, piece.size, left, baseline, colour, piece.glyphs);
    else
      canvas.draw_glyphs(canvas.fonts->faces[piece.face < 4 ? piece.face : 0], piece.size, left, baseline, colour,
                         piece.glyphs);
  };
  if (run.rtl) {
    float pen = x + run.width;
    for (const auto& piece : run.pieces) {
      pen -= piece.width;
      draw(piece, pen);
    }
  } else {
    float pen = x;
    for (const auto& piece : run.pieces) {
      draw(piece, pen);
      pen += piece.width;
    }
  }
}

void draw_rtl_line(PdfCanvas& canvas, const std::vector<WordRun>& runs, float right_x, float baseline, float space,
                   Rgb colour) {
  // The pen is the right edge of the space still free and moves left by a word and a gap at a
  // time.
  float pen = right_x;
  for (std::size_t i = 0; i < runs.size();) {
    if (runs[i].rtl) {
      pen -= runs[i].width;
      write_word_run(canvas, runs[i], pen, baseline, colour);
      pen -= space;
      ++i;
      continue;
    }
    // Latin words and numbers in a row keep their own order.
    std::size_t j = i;
    // The stretch is measured first to find its left end, then drawn forwards. With the pen at 88,
    // Latin words of 8 and 6 mm and a space of 2, the width is 16: they stand at 72 and 82, and
    // the pen moves to 70.
    float width = 0;
    for (; j < runs.size() && !runs[j].rtl; ++j) width += runs[j].width + (j > i ? space : 0);
    float x = pen - width;
    for (std::size_t k = i; k < j; ++k) {
      write_word_run(canvas, runs[k], x, baseline, colour);
      x += runs[k].width + space;
    }
    pen -= width + space;
    i = j;
  }
}

void draw_thaana_text(PdfCanvas& canvas, std::string_view text, float size, float right_x, float baseline,
                      Rgb colour, LatinStyle latin) {
  // Either the caller or the canvas can ask for shaping of every word; `latin` is a copy, so the
  // caller's style is unchanged.
  latin.shape_all = latin.shape_all || canvas.shape_all;
  const float space = thaana_space_width(*canvas.fonts, size);
  draw_rtl_line(canvas, word_runs(*canvas.fonts, text, size, latin), right_x, baseline, space, colour);
}

namespace {

// The words of a left-to-right line and the gap after each: a Thaana space inside a stretch of
// right-to-left words, else the Latin face's space.
struct LtrLine {
  std::vector<WordRun> runs;
  // Runs parallel to `runs`, with 0 after the last word.
  std::vector<float> gap_after;
  float thaana_space = 0;
  float width = 0;
};

// Used for both measuring and drawing a left-to-right line, so the width text_width reports is the
// one draw_ltr_line fills.
LtrLine ltr_line(PdfFonts& fonts, std::string_view text, FaceIndex face, float size, bool shape_all) {
  LtrLine line;
  line.runs = word_runs(fonts, text, size, LatinStyle{face, 1.0f, shape_all});
  line.thaana_space = thaana_space_width(fonts, size);
  const float latin_space = text_width(fonts.face(face), " ", size);
  for (std::size_t i = 0; i < line.runs.size(); ++i) {
    const bool last = i + 1 == line.runs.size();
    // The Thaana space applies only between two right-to-left neighbours; where the direction
    // changes the Latin space is used.
    const float gap = last ? 0 : line.runs[i].rtl && line.runs[i + 1].rtl ? line.thaana_space : latin_space;
    line.gap_after.push_back(gap);
    line.width += line.runs[i].width + gap;
  }
  return line;
}

}  // namespace

void draw_ltr_line(PdfCanvas& canvas, std::string_view text, FaceIndex face, float size, float x, float baseline,
                   Rgb colour, bool shape_all) {
  const LtrLine line = ltr_line(*canvas.fonts, text, face, size, shape_all);
  float pen = x;
  for (std::size_t i = 0; i < line.runs.size();) {
    if (!line.runs[i].rtl) {
      write_word_run(canvas, line.runs[i], pen, baseline, colour);
      pen += line.runs[i].width + line.gap_after[i];
      ++i;
      continue;
    }
    // Right-to-left words in a row read from their stretch's right end, where the first stands.
    std::size_t j = i;
    float width = 0;
    for (; j < line.runs.size() && line.runs[j].rtl; ++j) width += line.runs[j].width + (j > i ? line.thaana_space : 0);
    const std::vector<WordRun> stretch(line.runs.begin() + static_cast<std::ptrdiff_t>(i),
                                       line.runs.begin() + static_cast<std::ptrdiff_t>(j));
    // The stretch is handed over by its right edge. At pen 50, words of 10 and 14 mm with a space
    // of 2 are 26 wide, so the first stands at 66 and the second at 50.
    draw_rtl_line(canvas, stretch, pen + width, baseline, line.thaana_space, colour);
    // The gaps inside the stretch are already in `width`; what is left to add is the one after its
    // last word.
    pen += width + line.gap_after[j - 1];
    i = j;
  }
}

float text_width(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, bool shape_all) {
  // Text without Thaana letters or Arabic marks skips word splitting and shaping and is measured
  // in the Latin face, whatever shape_all says.
  if (!has_thaana_script(text)) return text_width(fonts.face(face), text, size);
  return ltr_line(fonts, text, face, size, shape_all).width;
}

// Latin words inside Thaana text are set a little smaller: 9.2 pt beside Thaana at 10 pt.
LatinStyle thaana_latin(const PdfCanvas& canvas) { return LatinStyle{kRegular, 0.92f, canvas.shape_all}; }

// Packs words into lines without ever cutting one, unlike wrap_text: a word wider than max_width
// gets a line to itself and overhangs. A paragraph without drawable words becomes an empty line,
// so there is at least one line.
std::vector<ThaanaLine> wrap_thaana(PdfCanvas& canvas, std::string_view text, float size, float max_width) {
  PdfFonts& fonts = *canvas.fonts;
  const float space = thaana_space_width(fonts, size);
  const LatinStyle latin = thaana_latin(canvas);
  std::vector<ThaanaLine> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ThaanaLine line;
    float width = 0;
    for (WordRun& run : word_runs(fonts, piece, size, latin)) {
      if (!line.empty() && width + space + run.width > max_width) {
        // The exchange leaves `line` empty, so the word that did not fit starts the next line
        // without a space in front.
        lines.push_back(std::exchange(line, {}));
        width = 0;
      }
      // Must come before push_back, since it asks whether this word is the first on its line.
      width += line.empty() ? run.width : space + run.width;
      line.push_back(std::move(run));
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Returns the height used and leaves cursor_y and page breaks to the caller. At 10 pt the
// baselines lie about 3.9 and 9.5 mm below top_y, and two lines return about 11.3 mm.
float draw_thaana_box(PdfCanvas& canvas, std::string_view text, float size, float right_x, float max_width,
                      float top_y, Rgb colour) {
  const float s = pt_to_mm(size);
  const float space = thaana_space_width(*canvas.fonts, size);
  const auto lines = wrap_thaana(canvas, text, size, max_width);
  for (std::size_t i = 0; i < lines.size(); ++i)
    draw_rtl_line(canvas, lines[i], right_x, top_y + 1.1f * s + 1.6f * s * static_cast<float>(i), space, colour);
  return 1.6f * s * static_cast<float>(std::max<std::size_t>(lines.size(), 1));
}

void draw_thaana_paragraph(PdfCanvas& canvas, std::string_view text, float size, Rgb colour) {
  const float s = pt_to_mm(size);
  const float space = thaana_space_width(*canvas.fonts, size);
  for (const auto& line : wrap_thaana(canvas, text, size, 180)) {
    // Checked for each line before it is drawn, so a long paragraph runs on over pages without a
    // line crossing kFlowBottom. Empty lines take their height as well.
    if (canvas.cursor_y + 1.75f * s > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
    draw_rtl_line(canvas, line, 195, canvas.cursor_y + 1.2f * s, space, colour);
    canvas.cursor_y += 1.75f * s;
  }
}

}  // namespace pos::print
