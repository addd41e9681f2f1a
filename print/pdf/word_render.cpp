// Lays out and draws a word template: header and footer on every page, the body flowing over pages,
// heading rows repeated, pictures decoded once per name.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>

#include "core/util/log.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/totals.hpp"
#include "print/pdf/word.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {
namespace {

// Tables nested in cells deeper than this are left out: no real design needs it, and each level
// costs stack while measuring and drawing.
constexpr int kWordMaxDepth = 16;
// A design can make a page per character (a huge type size on a long text); past this many pages
// the rest of the body is left out so that drawing stays bounded.
constexpr std::size_t kWordMaxPages = 2000;
// Type sizes outside this range (points) are brought into it for the same reason.
constexpr float kWordMinSize = 1, kWordMaxSize = 200;

struct WordTextItem {
  std::string text;
  float size = 10;
  Rgb colour = kInk;
  FaceIndex face = kRegular;
  bool underline = false;
};
struct WordPictureItem {
  std::string name;
};
struct WordSpaceItem {};

// One unbreakable piece of a line. For a picture the ascent is its drawn height, while the height
// also includes the gap beneath it.
struct WordLineItem {
  std::variant<WordTextItem, WordPictureItem, WordSpaceItem> kind;
  float width = 0, height = 0, ascent = 0;  // the line height the item asks for
  bool is_space() const { return std::holds_alternative<WordSpaceItem>(kind); }
};

// The width counts spaces at the end until they are trimmed; ascent and height are the largest
// among the items, so mixed sizes share one baseline.
struct WordLine {
  std::vector<WordLineItem> items;
  float width = 0, ascent = 0, height = 0;
};

// A run colour: six hex digits after any "#" signs; dark grey otherwise.
Rgb word_run_colour(const std::optional<std::string>& colour) {
  if (!colour) return kInk;
  std::string_view text = *colour;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // isxdigit needs a value in the range of unsigned char, hence the cast for bytes above 127.
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return kInk;
  return hex_colour(text);
}

// Draws one template in a single run. Measuring and drawing go through the same functions
// (block_at, row_at), so a measured height is the height later drawn. It keeps references only:
// canvas, design and paper must outlive it.
class WordRenderer {
 public:
  WordRenderer(PdfCanvas& canvas, const WordTemplate& design, const DocumentPaper& paper)
      : canvas_(canvas), design_(design), paper_(paper), top_scope_{&paper, 0, nullptr} {}

  // The frame comes first because all positions depend on it. The first page must already exist on
  // the canvas and gets its header and footer here; later pages get theirs in new_page. The stamp
  // comes last, as its place depends on where the item table ended.
  WordPageFrame run() {
    compute_frame();
    draw_page_furniture();
    canvas_.cursor_y = frame_.body_top;
    for (const auto& [block, scope] : resolve_blocks(design_.body, top_scope_)) {
      if (truncated_) break;
      draw_body_block(*block, scope);
    }
    if (truncated_)
      log_warn("pos_print::word", "word design: the document passed {} pages; the rest is left out", kWordMaxPages);
    draw_stamp();
    return frame_;
  }

 private:
  // Works in order: side margins, then the heights of header and footer, which depend on the text
  // width, then the body area left between them.
  void compute_frame() {
    const WordPageSetup& page = design_.page;
    frame_.left = static_cast<float>(std::clamp(page.left, 8.0, 40.0));
    frame_.right = static_cast<float>(std::clamp(page.right, 8.0, 40.0));
    frame_.text_width = kA4Width - frame_.left - frame_.right;
    frame_.header_y = static_cast<float>(std::max(page.header, 6.0));
    // NaN margins clamp to NaN; a design that broken gets the defaults.
    if (!std::isfinite(frame_.left) || !std::isfinite(frame_.right)) frame_ = WordPageFrame{};
    if (!std::isfinite(frame_.header_y)) frame_.header_y = 10;
    const float top = static_cast<float>(std::isfinite(page.top) ? std::clamp(page.top, 8.0, 60.0) : 20.0);
    const float bottom = static_cast<float>(std::isfinite(page.bottom) ? std::clamp(page.bottom, 8.0, 60.0) : 20.0);
    // Measured once, in the document's scope. The pictures decoded while measuring stay cached for
    // drawing.
    header_height_ = blocks_height(design_.header, top_scope_, frame_.text_width, 0);
    footer_height_ = blocks_height(design_.footer, top_scope_, frame_.text_width, 0);
    // A tall header pushes the body down and leaves a gap of 2 mm: a header at 10 that is 30 high
    // moves a top margin of 20 to 42.
    frame_.body_top = header_height_ > 0 ? std::max(top, frame_.header_y + header_height_ + 2) : top;
    // The footer blocks end at kFlowBottom, so a taller footer starts higher and pulls the body's
    // end up with it.
    frame_.footer_top = kFlowBottom - footer_height_;
    frame_.body_bottom = footer_height_ > 0 ? std::min(kA4Height - bottom, frame_.footer_top - 2)
                                            : std::min(kA4Height - bottom, kFlowBottom);
    // A header and footer that leave less than 60 mm would put hardly anything on a page, so the
    // body takes the standard flow area instead.
    if (frame_.body_bottom - frame_.body_top < 60) {
      frame_.body_top = kPageTop;
      frame_.body_bottom = kFlowBottom;
    }
  }

  void draw_page_furniture() {
    draw_blocks(design_.header, top_scope_, frame_.left, frame_.text_width, frame_.header_y, 0);
    draw_blocks(design_.footer, top_scope_, frame_.left, frame_.text_width, frame_.footer_top, 0);
  }

  void new_page() {
    // At the limit no page is added and the cursor stays where it was, so callers must check
    // truncated_ after any call that may break the page before they draw.
    if (canvas_.pages.size() >= kWordMaxPages) {
      truncated_ = true;
      return;
    }
    canvas_.new_page(kA4Width, kA4Height);
    draw_page_furniture();
    // Set after the page and its furniture, so the body starts at the frame's top whatever was
    // drawn before.
    canvas_.cursor_y = frame_.body_top;
  }
  // A break for content that does not fit; never on a page that has nothing on it yet.
  void break_if_used() {
    // The half millimetre absorbs rounding. On an unused page the content is drawn even if it is
    // too tall, since another page would have no more room for it.
    if (canvas_.cursor_y > frame_.body_top + 0.5f) new_page();
  }

  // --- paragraphs ---

  static float word_type_size(std::optional<double> size, float fallback) {
    // A missing or non-finite size takes the fallback, and others are brought into range: 500
    // becomes 200.
    if (!size || !std::isfinite(*size)) return fallback;
    return std::clamp(static_cast<float>(*size), kWordMinSize, kWordMaxSize);
  }
  // The paragraph's type size in points, 10 when none is given; runs without their own size and
  // empty lines use it.
  float available_size(const WordPara& para) const { return word_type_size(para.size, 10.0f); }

  // Fills lines greedily: the item goes on the last line, or on a new one when it would pass the
  // available width. `lines` must hold at least one line.
  void add_item(std::vector<WordLine>& lines, WordLineItem item, float available) {
    WordLine* line = &lines.back();
    const bool holds_content = std::any_of(line->items.begin(), line->items.end(),
                                           [](const WordLineItem& i) { return !i.is_space(); });
    // The small tolerance keeps rounding from wrapping an item that fits exactly. A line with no
    // content is not broken, so an item wider than the line does not leave an empty line above it.
    if (line->width + item.width > available + 0.01f && holds_content) {
      // Spaces before a break are dropped and their width taken back, otherwise right and centre
      // alignment would be off by blanks nobody sees.
      while (!line->items.empty() && line->items.back().is_space()) {
        line->width -= line->items.back().width;
        line->items.pop_back();
      }
      lines.emplace_back();
      line = &lines.back();
    }
    // A line does not start with a space. This also swallows the space that caused the wrap, and
    // blanks at the start of a paragraph.
    if (item.is_space() && line->items.empty()) return;
    line->width += item.width;
    line->ascent = std::max(line->ascent, item.ascent);
    line->height = std::max(line->height, item.height);
    line->items.push_back(std::move(item));
  }

  void add_picture(std::vector<WordLine>& lines, std::string name, float w, float h, float available) {
    // The extra 0.6 mm is room below the picture, which stands on the baseline.
    WordLineItem item{WordPictureItem{std::move(name)}, w, h + 0.6f, h};
    add_item(lines, std::move(item), available);
  }

  // A word whole when it fits, else cut into pieces of as many characters as fit (one at least).
  void place_word(std::vector<WordLine>& lines, const std::string& word, const WordTextItem& style, float available) {
    // Line height and ascent follow the type size: 10 pt is about 3.53 mm, giving a line about
    // 4.66 mm high with its baseline about 3.35 mm down.
    const float s_mm = pt_to_mm(style.size);
    auto text_item = [&](std::string text, float width) {
      WordTextItem t = style;
      t.text = std::move(text);
      return WordLineItem{std::move(t), width, 1.32f * s_mm, 0.95f * s_mm};
    };
    const float whole = canvas_.text_width(style.face, word, style.size);
    if (whole <= available) {
      add_item(lines, text_item(word, whole), available);
      return;
    }
    // Measured character by character so that a word of megabytes costs linear time.
    std::string piece;
    float piece_width = 0;
    std::size_t at = 0;
    while (at < word.size()) {
      // The lead byte gives the length of the UTF-8 character, so a cut does not fall inside one.
      // A stray continuation byte counts as one character.
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(word[at]);
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      // A sequence cut short at the end of the word must not carry the position past it.
      len = std::min(len, word.size() - at);
      const std::string ch = word.substr(at, len);
      const float w = canvas_.text_width(style.face, ch, style.size);
      // The check for an empty piece guarantees progress: a character wider than the line is still
      // placed, alone.
      if (!piece.empty() && piece_width + w > available) {
        add_item(lines, text_item(std::move(piece), piece_width), available);
        piece.clear();
        piece_width = 0;
      }
      piece += ch;
      piece_width += w;
      at += len;
    }
    if (!piece.empty()) add_item(lines, text_item(std::move(piece), piece_width), available);
  }

  // Splits a run into words, blanks and forced line breaks. The first piece continues the line the
  // previous run ended on; each newline opens another line, so "a\n" ends with an empty one. A tab
  // is as wide as four blanks.
  void add_text(std::vector<WordLine>& lines, std::string_view text, const WordTextItem& style, float available) {
    const float blank = canvas_.text_width(style.face, " ", style.size);
    std::size_t start = 0;
    bool first_piece = true;
    while (true) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (!first_piece) lines.emplace_back();
      first_piece = false;
      std::string word;
      for (std::size_t i = start; i < end; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
          if (!word.empty()) place_word(lines, word, style, available);
          word.clear();
          add_item(lines, WordLineItem{WordSpaceItem{}, c == '\t' ? 4 * blank : blank, 0, 0}, available);
        } else {
          word.push_back(c);
        }
      }
      // The run's last word is placed at once, so a word spread over two runs is two items and a
      // line may break between them.
      if (!word.empty()) place_word(lines, word, style, available);
      if (end >= text.size()) break;
      start = end + 1;
    }
  }

  // Gives at least one line, even when no run produced anything: a paragraph whose fields are all
  // absent still takes up an empty line unless its condition leaves it out.
  std::vector<WordLine> layout_para(const WordPara& para, const FieldScope& scope, float available) {
    const float para_size = available_size(para);
    std::vector<WordLine> lines(1);
    for (const auto& run : para.runs) {
      if (run.img) {
        const float rw = static_cast<float>(run.w), rh = static_cast<float>(run.h);
        const float w = std::min(rw, available);
        // A picture wider than the line shrinks in proportion: 100 x 50 in a width of 80 becomes
        // 80 x 40. A narrower one keeps its size.
        const float h = rw > 0 && rw > available ? rh * available / rw : rh;
        add_picture(lines, *run.img, std::max(w, 0.0f), std::max(h, 0.0f), available);
        continue;
      }
      std::string text;
      if (run.t) {
        text = *run.t;
      } else if (run.field) {
        const FieldValue value = template_field_value(scope, *run.field);
        if (const auto* image = std::get_if<FieldImage>(&value)) {
          add_field_picture(lines, image->name, available);
          continue;
        }
        const auto* found = std::get_if<FieldText>(&value);
        // An absent field adds nothing, but the runs around it stay, along with any blanks they
        // contain.
        if (!found) continue;
        text = found->text;
      } else {
        continue;
      }
      WordTextItem style;
      style.size = word_type_size(run.size, para_size);
      style.face = run.b ? kBold : kRegular;
      style.colour = word_run_colour(run.color);
      style.underline = run.u;
      add_text(lines, text, style, available);
    }
    const float empty_mm = pt_to_mm(para_size);
    // Lines ended by a newline or by the paragraph's end have not been through add_item's
    // trimming, so it is done here before alignment uses the width.
    for (auto& line : lines) {
      while (!line.items.empty() && line.items.back().is_space()) {
        line.width -= line.items.back().width;
        line.items.pop_back();
      }
      // Only a line without items has no height yet. It gets that of the paragraph's type size, so
      // blank lines take up space.
      if (line.height == 0) {
        line.ascent = 0.95f * empty_mm;
        line.height = 1.32f * empty_mm;
      }
    }
    return lines;
  }

  void add_field_picture(std::vector<WordLine>& lines, const std::string& name, float available) {
    if (name == "qr") {
      const float side = std::min(available, 18.0f);
      add_picture(lines, name, side, side, available);
      return;
    }
    const RgbImage* picture = image(name);
    if (!picture) return;
    const bool logo = name == "logo";
    const float box_w = std::min(logo ? 45.0f : 40.0f, available), box_h = logo ? 22.0f : 20.0f;
    const float pw = static_cast<float>(picture->width), ph = static_cast<float>(picture->height);
    // The smaller ratio fits the picture inside its box with its proportions kept, enlarging small
    // ones too. A logo of 900 x 300 has the ratios 0.05 and 0.073, so it becomes 45 x 15 mm.
    const float f = std::min(box_w / pw, box_h / ph);
    add_picture(lines, name, std::max(pw * f, 1.0f), std::max(ph * f, 1.0f), available);
  }

  // Alignment moves the whole line within `width`; any align value other than "right" or "center"
  // starts at the left. Items then follow one another by their widths on a common baseline.
  void draw_line(const WordLine& line, const std::optional<std::string>& align, float x, float width, float y) {
    float pen = x;
    if (align == "right")
      pen = x + width - line.width;
    else if (align == "center")
      pen = x + (width - line.width) / 2;
    const float baseline = y + line.ascent;
    for (const auto& item : line.items) {
      if (const auto* text = std::get_if<WordTextItem>(&item.kind)) {
        canvas_.draw_text(text->text, text->face, text->size, pen, baseline, text->colour);
        if (text->underline) canvas_.draw_hline(pen, pen + item.width, baseline + 0.6f, 0.25f, text->colour);
      } else if (const auto* picture = std::get_if<WordPictureItem>(&item.kind)) {
        // The ascent is the picture's own height; item.height would add the gap below and stretch
        // it.
        const float h = item.ascent;
        if (picture->name == "qr") {
          if (const QrMatrix* qr = verification_qr()) canvas_.draw_qr(*qr, pen, baseline - h, item.width);
        } else if (const RgbImage* found = image(picture->name)) {
          canvas_.draw_picture(*found, pen, baseline - h, item.width, h);
        }
      }
      pen += item.width;
    }
  }

  // --- pictures ---

  const RgbImage* image(const std::string& name) {
    // A null entry is a result as well: a picture that is missing or cannot be decoded is tried
    // once and then left out. The cache owns the pictures, so the returned pointer stays valid as
    // long as the renderer.
    if (auto cached = pictures_.find(name); cached != pictures_.end()) return cached->second.get();
    std::optional<std::string> bytes;
    // The document's own pictures take precedence, so an image stored in the design under one of
    // these three names is not used.
    if (name == "logo")
      bytes = paper_.logo;
    else if (name == "stamp")
      bytes = paper_.stamp_picture;
    else if (name == "signature")
      bytes = paper_.signature_picture;
    else if (auto stored = design_.images.find(name); stored != design_.images.end())
      bytes = decode_base64(stored->second);
    std::shared_ptr<RgbImage> picture;
    if (bytes && !bytes->empty())
      if (auto decoded = load_logo(*bytes)) picture = std::make_shared<RgbImage>(std::move(*decoded));
    return pictures_.emplace(name, std::move(picture)).first->second.get();
  }

  const QrMatrix* verification_qr() {
    if (!qr_made_) {
      // Set before the attempt, so a document without a usable code is not tried again on each
      // page.
      qr_made_ = true;
      if (auto code = verification_code_or_none(paper_.verification_code)) qr_ = draw_verification_qr(*code);
    }
    return qr_ ? &*qr_ : nullptr;
  }

  // --- blocks without page breaks (header, footer, cells) ---

  float blocks_height(const std::vector<WordBlock>& blocks, const FieldScope& scope, float width, int depth) {
    // The zero position does not matter, because with drawing off block_at uses only the width.
    float height = 0;
    for (const auto& [block, in] : resolve_blocks(blocks, scope))
      height += block_at(*block, in, 0, width, 0, false, depth);
    return height;
  }

  float draw_blocks(const std::vector<WordBlock>& blocks, const FieldScope& scope, float x, float width, float y,
                    int depth) {
    const float top = y;
    // Each block's height moves the next one down. The height returned is the one blocks_height
    // gives for the same blocks, scope, width and depth.
    for (const auto& [block, in] : resolve_blocks(blocks, scope)) y += block_at(*block, in, x, width, y, true, depth);
    return y - top;
  }

  // Draws (or only measures) one block at y; its height.
  float block_at(const WordBlock& block, const FieldScope& scope, float x, float width, float y, bool draw, int depth) {
    if (const auto* para = std::get_if<WordPara>(&block.value)) {
      const float indent = static_cast<float>(para->indent);
      // An indent close to the full width still leaves 5 mm for text; drawing below uses the same
      // minimum, so alignment matches the layout.
      const auto lines = layout_para(*para, scope, std::max(width - indent, 5.0f));
      float lines_height = 0;
      for (const auto& line : lines) lines_height += line.height;
      const float before = static_cast<float>(para->before);
      if (draw) {
        float cursor = y + before;
        // The shade covers the full width, indent included, but not the space before and after the
        // paragraph.
        if (para->shade) canvas_.fill_rect(x, cursor, x + width, cursor + lines_height, hex_colour(*para->shade));
        for (const auto& line : lines) {
          draw_line(line, para->align, x + indent, std::max(width - indent, 5.0f), cursor);
          cursor += line.height;
        }
      }
      return before + lines_height + static_cast<float>(para->after);
    }
    if (const auto* table = std::get_if<WordTable>(&block.value)) {
      if (depth >= kWordMaxDepth) return 0;
      const WordColumnWidths columns = word_column_widths(*table, width);
      float height = 0;
      for (const auto& [row, in] : resolve_rows(table->rows, scope))
        height += row_at(*table, columns, *row, in, x, y + height, draw, depth + 1);
      return height;
    }
    // A page break inside a header, footer or cell has no effect and no height.
    return 0;
  }

  struct WordCellPlace {
    float x = 0, width = 0;
  };
  // Gives each cell its left edge and width from the columns its span covers. With columns of 20,
  // 30 and 50 and spans of 2 and 1, the cells are 50 wide at 0 and 50 wide at 50. A cell past the
  // last column gets width 0.
  std::vector<WordCellPlace> cell_places(const WordColumnWidths& columns, const WordRow& row) const {
    std::vector<WordCellPlace> out;
    std::size_t column = 0;
    float x = 0;
    for (const auto& cell : row.cells) {
      // A span past the table's last column covers the rest; clamped so the sums cannot wrap.
      const std::size_t span = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(cell.span, 1), columns.widths.size() + 1));
      float w = 0;
      for (std::size_t k = column; k < column + span && k < columns.widths.size(); ++k) w += columns.widths[k];
      out.push_back({x, w});
      x += w;
      column += span;
    }
    return out;
  }

  // Returns the row's height, and draws the row as well when `draw` is set. A draw that directly
  // follows the measuring of the same row for the same item reuses its heights, which keeps nested
  // tables from being measured again at that level.
  float row_at(const WordTable& table, const WordColumnWidths& columns, const WordRow& row, const FieldScope& scope,
               float x, float y, bool draw, int depth) {
    const auto places = cell_places(columns, row);
    // A body row is measured for the page break and then drawn: the second call reuses the first.
    // Measuring a row measures the rows nested in it, which replace the kept one.
    const RowKey key{&row, scope.item, scope.position, columns.total, columns.offset};
    std::vector<float> content;
    float height = 0;
    if (measured_key_ == key) {
      // Copied, not referenced: drawing the cells may measure nested rows, which overwrite the
      // kept values.
      content = measured_content_;
      height = measured_height_;
    } else {
      content.assign(row.cells.size(), 0);
      // The row's own height is a minimum that taller content exceeds.
      height = std::isfinite(row.height) ? static_cast<float>(row.height) : 0;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        // The 3.8 is the padding of 1.9 on the left and right; the 1.8 added to the height is 0.9
        // above and below. Drawing must use the same figures or the text would wrap differently
        // from what was measured.
        content[i] = blocks_height(row.cells[i].blocks, scope, std::max(places[i].width - 3.8f, 4.0f), depth);
        height = std::max(height, content[i] + 1.8f);
      }
    }
    // Kept heights serve one draw only. The default key has a null row, which matches no real one.
    measured_key_ = {};
    if (!draw) {
      // Stored after the cells were measured, so that this row, not one nested in it, is what the
      // next call finds.
      measured_key_ = key;
      measured_height_ = height;
      measured_content_ = content;
      return height;
    }
    const float x0 = x + columns.offset;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const WordCell& cell = row.cells[i];
      const WordCellPlace& place = places[i];
      if (cell.shade) canvas_.fill_rect(x0 + place.x, y, x0 + place.x + place.width, y + height, hex_colour(*cell.shade));
      float offset = 0;
      // Shares out the spare height: with a row of 20 and content of 10, "center" moves the
      // content down 4.1 and "bottom" 8.2. Other values stay at the top.
      if (cell.valign == "center")
        offset = (height - 1.8f - content[i]) / 2;
      else if (cell.valign == "bottom")
        offset = height - 1.8f - content[i];
      // Rounding can make the spare height slightly negative, which would lift the content into
      // the padding.
      offset = std::max(offset, 0.0f);
      draw_blocks(cell.blocks, scope, x0 + place.x + 1.9f, std::max(place.width - 3.8f, 4.0f), y + 0.9f + offset,
                  depth);
    }
    if (table.borders) {
      const Rgb colour = hex_colour(*table.borders);
      canvas_.draw_hline(x0, x0 + columns.total, y, 0.25f, colour);
      canvas_.draw_hline(x0, x0 + columns.total, y + height, 0.25f, colour);
      // Lines are drawn at the left edges of cells, not of columns, so none runs through a cell
      // that spans several. The table's right edge is drawn separately below.
      for (const auto& place : places) canvas_.draw_vline(x0 + place.x, y, y + height, 0.25f, colour);
      canvas_.draw_vline(x0 + columns.total, y, y + height, 0.25f, colour);
    }
    return height;
  }

  // --- the body ---

  void draw_body_block(const WordBlock& block, const FieldScope& scope) {
    if (const auto* para = std::get_if<WordPara>(&block.value)) {
      const float indent = static_cast<float>(para->indent);
      const float inner = std::max(frame_.text_width - indent, 5.0f);
      const auto lines = layout_para(*para, scope, inner);
      const float before = static_cast<float>(para->before);
      // The space before counts together with the first line, so a paragraph does not leave its
      // gap at the foot of one page and start on the next.
      if (!lines.empty() && canvas_.cursor_y + before + lines.front().height > frame_.body_bottom) break_if_used();
      canvas_.cursor_y += before;
      for (const auto& line : lines) {
        if (canvas_.cursor_y + line.height > frame_.body_bottom) break_if_used();
        if (truncated_) return;
        // Shaded line by line, because the paragraph may continue on another page.
        if (para->shade)
          canvas_.fill_rect(frame_.left, canvas_.cursor_y, frame_.left + frame_.text_width,
                            canvas_.cursor_y + line.height, hex_colour(*para->shade));
        draw_line(line, para->align, frame_.left + indent, inner, canvas_.cursor_y);
        canvas_.cursor_y += line.height;
      }
      canvas_.cursor_y += static_cast<float>(para->after);
      return;
    }
    if (const auto* table = std::get_if<WordTable>(&block.value)) {
      const WordColumnWidths columns = word_column_widths(*table, frame_.text_width);
      // Only the unbroken run of header rows at the top of the table repeats; a header row further
      // down is drawn once, in its place.
      std::vector<const WordRow*> heading;
      for (const auto& row : table->rows) {
        if (!row.header) break;
        heading.push_back(&row);
      }
      for (const auto& [row, in] : resolve_rows(table->rows, scope)) {
        if (truncated_) return;
        // Measured first, since the row is kept whole and the break has to be decided before
        // anything of it is drawn.
        const float height = row_at(*table, columns, *row, in, frame_.left, canvas_.cursor_y, false, 1);
        if (canvas_.cursor_y + height > frame_.body_bottom && canvas_.cursor_y > frame_.body_top + 0.5f) {
          new_page();
          if (truncated_) return;
          // A heading row that itself moved to the new page must not have the headings drawn above
          // it a second time. Repeated headings use the table's scope, as they belong to no single
          // item.
          if (std::find(heading.begin(), heading.end(), row) == heading.end())
            for (const WordRow* head : heading)
              canvas_.cursor_y += row_at(*table, columns, *head, scope, frame_.left, canvas_.cursor_y, true, 1);
        }
        row_at(*table, columns, *row, in, frame_.left, canvas_.cursor_y, true, 1);
        canvas_.cursor_y += height;
      }
      // Remembers the page and height at which a table with repeated rows ended, for the stamp. A
      // later table of this kind replaces the earlier one.
      const bool repeats = table->items || std::any_of(table->rows.begin(), table->rows.end(),
                                                       [](const WordRow& r) { return r.items.has_value(); });
      if (repeats) item_end_ = std::pair{canvas_.layer, canvas_.cursor_y};
      return;
    }
    // Reached for a page break. It does not ask whether the page was used, so two breaks in a row
    // leave a page with only header and footer.
    new_page();
  }

  void draw_stamp() {
    const auto text = non_blank_trimmed(paper_.stamp);
    if (!text) return;
    // The stamp may belong on an earlier page, so the current one is put back afterwards for
    // whatever is drawn next.
    const std::size_t last = canvas_.layer;
    if (item_end_) {
      canvas_.layer = item_end_->first;
      // Placed 16 mm below the items but at least 10 mm above the body's end: with items ending at
      // 250 and a body ending at 264, it goes at 254, not 266.
      draw_status_stamp(canvas_, *text, frame_.left + 40, std::min(item_end_->second + 16, frame_.body_bottom - 10));
    } else {
      canvas_.layer = canvas_.pages.front();
      // Without an item table the stamp goes near the top right of the first page.
      draw_status_stamp(canvas_, *text, kA4Width - frame_.right - 35, frame_.body_top + 25);
    }
    canvas_.layer = last;
  }

  PdfCanvas& canvas_;
  const WordTemplate& design_;
  const DocumentPaper& paper_;
  FieldScope top_scope_;
  WordPageFrame frame_;
  float header_height_ = 0, footer_height_ = 0;
  std::map<std::string, std::shared_ptr<RgbImage>> pictures_;
  bool qr_made_ = false;
  std::optional<QrMatrix> qr_;
  std::optional<std::pair<std::size_t, float>> item_end_;  // page (document index) and y
  bool truncated_ = false;
  // Identifies a measured row: the row, the item it was filled from, and the table's width and
  // offset. The item is needed because one template row is measured anew for each repeat.
  struct RowKey {
    const WordRow* row = nullptr;
    const DocumentLine* item = nullptr;
    std::size_t position = 0;
    float total = -1, offset = 0;  // of the table's columns
    bool operator==(const RowKey&) const = default;
  };
  RowKey measured_key_;
  float measured_height_ = 0;
  std::vector<float> measured_content_;
};

}  // namespace

WordPageFrame draw_word_template(PdfCanvas& canvas, const WordTemplate& design, const DocumentPaper& paper) {
  return WordRenderer(canvas, design, paper).run();
}

std::expected<std::string, std::string> word_template_document(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& code,
                                                               bool page_numbers, const WordTemplate& design,
                                                               const DocumentPaper& paper) {
  // The language is set before any text is measured or drawn. The page footers come after the
  // body, once all pages exist, because they go on every one of them.
  return build_pdf(title, kA4Width, kA4Height, accent, [&](PdfCanvas& canvas) {
    canvas.language = document_language(paper.language);
    draw_word_template(canvas, design, paper);
    draw_page_footers(canvas, "", code, page_numbers);
  });
}

std::expected<std::string, std::string> word_template_entry(const DocumentPaper& paper, const WordTemplate& design) {
  return word_template_document(paper.title + " " + paper.number, paper.accent, paper.verification_code,
                                paper.show_page_numbers, design, paper);
}

}  // namespace pos::print
