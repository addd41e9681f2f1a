#pragma once
// The shared pieces of a document's item table: the accent head band, the start of each row (page
// break with the band repeated, zebra shading), the value cells the columns are sized from, the
// tax of each line, and the grouping of lines by category.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"
#include "print/pdf/row_flow.hpp"

namespace pos::print {

// A column head: English label (translated when drawn; one "\n" makes two lines).
struct ColumnHead {
  std::string label;
  float x = 0, width = 0;
  bool right_aligned = false;
};

// A value of a column as drawn: its text, face (0 Regular, 1 Medium, 3 Bold, else SemiBold) and size.
struct ColumnCell {
  std::string text;
  FaceIndex face = kRegular;
  float size = 0;
};

struct ItemTableSwitches {
  bool unit = false;          // quantities with their unit
  bool net_price = false;     // unit prices without tax
  bool struck_price = false;  // the price before discount under a discounted one
};

// The lines of a column head, split at line feeds.
std::vector<std::string_view> column_head_lines(std::string_view label);

// Height of the head band: 11.5 mm when a label has two lines, else 8 mm.
float table_head_height(const std::vector<ColumnHead>& heads);
// The band at the cursor (on a new page first when it and 10 mm would pass the flow bottom), its
// labels in white; returns the cursor, moved below the band.
float draw_table_head(PdfCanvas& canvas, const std::vector<ColumnHead>& heads);
// Readies a row of `height` at the cursor: on a new page under a repeated band when it would pass
// the flow bottom; shaded when asked and the canvas is not banded. The cursor stays.
void begin_table_row(PdfCanvas& canvas, bool shaded, float height, const std::vector<ColumnHead>& heads);

// Readies a row of `height` that may be cut at `cuts` and keeps its first `keep` mm together
// (print/pdf/row_flow.hpp): on the pages it needs, each under a repeated band, each part shaded
// when asked and the canvas is not banded. Draw through the flow's `y`, then `finish` it.
RowFlow begin_flowing_table_row(PdfCanvas& canvas, bool shaded, float height, std::vector<float> cuts, float keep,
                                const std::vector<ColumnHead>& heads);
// Where an item row may be cut: the tops of its text lines after the first, `first` lines at
// `first_pitch` and then `second` lines at `second_pitch`, from 2.5 mm below the row's top.
std::vector<float> item_row_cuts(std::size_t first, float first_pitch, std::size_t second, float second_pitch);

// The unit price a line shows: its total over its quantity (1 when it is 0), without tax when
// `net_price`.
double item_unit_price(const DocumentLine& line, double tax_amount, bool net_price);
// The price before discount a line shows struck through, or none when it has no such price.
std::optional<double> item_struck_price(const DocumentLine& line, double tax_amount, bool net_price);

// The cells of column `key` ("qty", "tax", "sku", "price", "amount", "discount"), one per line (two
// for a struck price); none for other keys.
std::vector<ColumnCell> item_column_cells(const std::vector<DocumentLine>& lines, std::string_view key,
                                          const ItemTableSwitches& switches, const std::vector<double>& tax_amounts,
                                          float body_size, float small_size);
// Width for a column: its widest cell or head line (Medium 9 pt) plus 5.6 mm, at least 10 mm and
// never more than `maximum`.
float fit_column_width(PdfFonts& fonts, const std::vector<ColumnCell>& cells, std::string_view head_label,
                       float maximum);

// Side of the square a product picture is fitted into beside its item's name, in mm.
constexpr float kItemPictureSide = 12;
// A line's product picture, decoded and reduced to what the kItemPictureSide square shows at the
// print resolution, once per document for each distinct picture (PdfDocument::picture); none when
// it has none or its bytes are no picture.
std::shared_ptr<const RgbImage> item_picture(PdfCanvas& canvas, const DocumentLine& line);
// Draws the picture inside the kItemPictureSide square whose top-left corner is (x, y), aspect kept;
// `flush_right` puts a narrow picture against the square's right side (right-to-left pages).
// Nothing without a picture.
void draw_item_picture(PdfCanvas& canvas, const std::shared_ptr<const RgbImage>& picture, float x, float y,
                       bool flush_right = false);

// The tax of each line: its own amount, else at its rate the tax on top of its total (a
// tax-exclusive paper) or inside it; with no line tax at all, the paper's tax total spread over
// the lines by size, the last line taking the cents left over. A paper whose line taxes are settled
// gives each line's own amount as it stands.
std::vector<double> item_tax_amounts(const DocumentPaper& paper);

// One line per category in order of first appearance ("Others" for lines without one), named by
// the category and describing its members "2 kg × Rice · 1 × Sugar", totalling their totals and
// their taxes.
// `categories` holds one entry per line by position.
std::vector<DocumentLine> group_items_by_category(const std::vector<DocumentLine>& lines,
                                                  const std::vector<std::optional<std::string>>& categories);

}  // namespace pos::print
