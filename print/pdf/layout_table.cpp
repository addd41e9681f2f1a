// The item table, party blocks and section headings of layout documents.
#include <algorithm>
#include <array>
#include <cmath>

#include "print/pdf/language.hpp"
#include "print/pdf/layout_document.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Lays out and draws the item table, and supplies the party blocks and section headings used
// around it. The column list is settled first: the layout's columns are merged with the default
// set, measured, and shrunk if the item text would get too little room. The head band and the rows
// then use those same positions, and the head is drawn again on each page a row flows onto. Column
// keys are plain strings compared in several functions, so a new key has to be added to this list,
// the default heads, the widths, the default set and the cell drawing alike.
constexpr std::array<std::string_view, 8> kLayoutColumnKeys = {"no",    "item",     "sku", "qty",
                                                              "price", "discount", "tax", "amount"};

float layout_line_height(float size) { return 1.45f * pt_to_mm(size); }

// Both the column choice and the row drawing ask this, so they agree on whether tax is shown. One
// taxed line is enough, even if the document's tax total is zero.
bool layout_has_tax(const DocumentPaper& paper, const std::vector<double>& taxes) {
  return paper.tax_total > 0 || std::any_of(taxes.begin(), taxes.end(), [](double t) { return t > 0; });
}

// The line break in the price head is what makes the band two lines high in
// layout_table_head_height.
std::string layout_default_head(std::string_view key, bool has_tax, const DocumentPaper& paper) {
  if (key == "no") return "#";
  if (key == "sku") return "SKU";
  if (key == "qty") return "Qty";
  if (key == "tax") return tax_label(paper);
  if (key == "item") return "Item";
  if (key == "price") return has_tax ? "Unit price\n(excl.)" : "Unit price";
  if (key == "discount") return "Discount";
  if (key == "amount") return has_tax ? "Amount" : "Total";
  return "";
}

// A tax-exclusive line total holds no tax to take out of its unit price, as in the fixed layout.
ItemTableSwitches layout_switches(const DocumentPaper& paper, bool has_tax) {
  // Filled by position, so the order has to match the fields of ItemTableSwitches.
  return {paper.show_unit_column, has_tax && !paper.tax_exclusive, paper.show_line_discounts};
}

}  // namespace

float item_column_width(const ColumnWidthContext& context, std::string_view key) {
  float base = 0;
  std::string head;
  // Returns before any measuring, so the number column stays 9 mm whatever the fonts.
  if (key == "no") return 9;
  if (key == "qty") {
    base = 18;
    head = "Qty";
  } else if (key == "tax") {
    base = 24;
    head = context.tax_label;
  } else if (key == "sku") {
    base = 26;
    head = "SKU";
  } else if (key == "price") {
    // With tax the head is split over two lines, so the column can start from a narrower base.
    base = context.has_tax ? 24 : 30;
    head = context.has_tax ? "Unit price\n(excl.)" : "Unit price";
  } else if (key == "amount") {
    base = 32;
    head = context.has_tax ? "Amount" : "Total";
  } else if (key == "discount") {
    base = 24;
    head = "Discount";
  } else {
    // Zero for the item column lets the caller add up all widths and get the sum of the others;
    // the item takes what is left.
    return 0;
  }
  if (!context.fonts) return base;
  return fit_column_width(*context.fonts, context.cells, head, base);
}

// Works in three passes: choose the columns, measure them, then scale and place them. The result
// is in drawing order with x running on from the frame's left edge.
std::vector<TableColumn> layout_table_columns(PdfCanvas& canvas, const DocumentPaper& paper,
                                              const TableLayout& table, const PageGeometry& frame) {
  const auto taxes = item_tax_amounts(paper);
  const bool has_tax = layout_has_tax(paper, taxes);

  std::vector<ColumnItem> merged = table.columns;
  // Default columns the layout does not mention are appended in this order, so an empty list gives
  // the whole default set. A layout naming only "amount" and "item" yields amount, item, no, qty,
  // price and, where there is tax, tax; sku and discount are hidden by default.
  for (const auto& [key, label, visible] : std::vector<ColumnItem>{{"no", "", true},   {"item", "", true},
                                                                   {"sku", "", false}, {"qty", "", true},
                                                                   {"price", "", true}, {"discount", "", false},
                                                                   {"tax", "", true},  {"amount", "", true}})
    if (std::none_of(table.columns.begin(), table.columns.end(), [&](const ColumnItem& c) { return c.key == key; }))
      merged.push_back({key, label, visible});

  std::vector<TableColumn> columns;
  std::vector<std::string> met;
  for (const auto& item : merged) {
    if (std::find(kLayoutColumnKeys.begin(), kLayoutColumnKeys.end(), item.key) == kLayoutColumnKeys.end()) continue;
    if (std::find(met.begin(), met.end(), item.key) != met.end()) continue;
    // The key is noted before visibility is looked at, so a hidden first entry also blocks a later
    // visible one with the same key.
    met.push_back(item.key);
    // The item column cannot be hidden: it carries the names and takes up the remaining width.
    if (!item.visible && item.key != "item") continue;
    if (item.key == "tax" && !has_tax) continue;
    const std::string custom = trim_unicode(item.label);
    columns.push_back({item.key, custom.empty() ? layout_default_head(item.key, has_tax, paper) : custom});
    // Amounts and quantities align right so their digits line up; number, SKU and item text align
    // left.
    columns.back().right_aligned = item.key != "item" && item.key != "sku" && item.key != "no";
  }
  const bool sku_taken = std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) { return c.key == "sku"; });
  const bool any_sku = std::any_of(paper.items.begin(), paper.items.end(),
                                   [](const DocumentLine& l) { return l.sku && !is_blank_text(*l.sku); });
  // A document that shows SKUs gets the column just before the item when none was chosen above and
  // at least one line has an SKU. The search finds the item column, since the merge adds it and it
  // is never dropped.
  if (paper.show_sku && !sku_taken && any_sku) {
    const auto item = std::find_if(columns.begin(), columns.end(), [](const TableColumn& c) { return c.key == "item"; });
    columns.insert(item, TableColumn{"sku", "SKU", 0, 0, false});
  }

  const float z = frame.scale;
  const ItemTableSwitches switches = layout_switches(paper, has_tax);
  ColumnWidthContext context{has_tax, tax_label(paper), {}, canvas.fonts.get()};
  float natural = 0;
  for (auto& column : columns) {
    // Cells are measured at the sizes the rows are drawn in, so these must change together with
    // body and sub in draw_layout_item_table.
    context.cells = item_column_cells(paper.items, column.key, switches, taxes, 9.5f * z, 8 * z);
    column.width = item_column_width(context, column.key);
    natural += column.width;
  }
  // The other columns shrink when they would leave the item less than 38 mm, but not below half.
  // With 180 mm and 160 mm of columns the factor is 142 / 160 = 0.8875, which leaves exactly 38.
  // With 300 mm the floor of 0.5 applies, and 30 mm remain.
  const float scale = frame.width - natural < 38 && natural > 0 ? std::max((frame.width - 38) / natural, 0.5f) : 1.0f;
  float fixed = 0;
  for (auto& column : columns)
    if (column.key != "item") fixed += column.width *= scale;
  float x = frame.x;
  for (auto& column : columns) {
    if (column.key == "item") column.width = std::max(frame.width - fixed, 20.0f);
    column.x = x;
    x += column.width;
  }
  return columns;
}

// The row flow is given this height too, so it must stay equal to the band that is drawn. A scale
// under 1 leaves the band at 8 or 11.5 mm; a scale of 1.2 with two lines gives 13.8.
float layout_table_head_height(const std::vector<TableColumn>& columns, const PageGeometry& frame) {
  const bool two_lines =
      std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) { return c.head.find('\n') != std::string::npos; });
  return std::max(frame.scale, 1.0f) * (two_lines ? 11.5f : 8.0f);
}

float draw_layout_table_head(PdfCanvas& canvas, const std::vector<TableColumn>& columns, const PageGeometry& frame) {
  const float z = frame.scale, size = 9 * z;
  const float hb = layout_table_head_height(columns, frame);
  // The 10 mm beyond the band keep a head from standing alone at the foot of a page. The top is
  // read afterwards because a new page moves the cursor.
  if (canvas.cursor_y + 10 + hb > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  const float top = canvas.cursor_y;
  canvas.fill_rect(frame.x, top, frame.x + frame.width, top + hb, canvas.accent);
  const float f = pt_to_mm(size), g = 1.45f * 0.95f * f;
  for (const auto& column : columns) {
    const std::string head = translate(canvas.language, column.head);
    const auto lines = column_head_lines(head);
    const float n = static_cast<float>(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // Centres the lines in the band: two lines sit half a step above and below the middle, a
      // single one exactly on it. The 0.35 of the type size lowers the baseline so that the
      // letters, not their feet, are centred.
      const float baseline = top + hb / 2 + 0.35f * f - (n - 1) * g / 2 + static_cast<float>(k) * g;
      if (column.right_aligned)
        canvas.draw_text_right(lines[k], kMedium, size, column.x + column.width - 2.5f, baseline, kWhite);
      else
        canvas.draw_text(lines[k], kMedium, size, column.x + 2.5f, baseline, kWhite);
    }
  }
  canvas.cursor_y = top + hb;
  return canvas.cursor_y;
}

void draw_layout_item_table(PdfCanvas& canvas, const DocumentPaper& paper, const TableLayout& table,
                            const PageGeometry& frame) {
  const auto columns = layout_table_columns(canvas, paper, table, frame);
  const auto taxes = item_tax_amounts(paper);
  const bool has_tax = layout_has_tax(paper, taxes);
  const ItemTableSwitches switches = layout_switches(paper, has_tax);
  const float z = frame.scale, body = 9.5f * z, sub = 8 * z;
  const auto item_column = std::find_if(columns.begin(), columns.end(), [](const TableColumn& c) { return c.key == "item"; });
  // The text width is the column less 2.5 mm of padding on each side.
  const float wrap = item_column != columns.end() ? item_column->width - 5 : 40;
  const bool discount_column =
      std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) { return c.key == "discount"; });
  const bool plain = table.rows == "plain", zebra = table.rows == "zebra";

  draw_layout_table_head(canvas, columns, frame);
  for (std::size_t i = 0; i < paper.items.size(); ++i) {
    const DocumentLine& line = paper.items[i];
    const double tax = i < taxes.size() ? taxes[i] : 0;
    // The product's picture, when the document shows them, stands left of the item's text as in
    // the fixed layout.
    const auto picture = item_picture(canvas, line);
    // A picture moves the item's text to the right and narrows its wrapping by the same amount;
    // the lines drawn below use this shift again.
    const float shift = picture ? kItemPictureSide + 2 : 0;
    const auto name_lines = wrap_text(*canvas.fonts, kRegular, line.name, body, wrap - shift);
    std::vector<std::string> sub_lines;
    if (paper.show_item_descriptions && line.description && !is_blank_text(*line.description))
      sub_lines = wrap_text(*canvas.fonts, kRegular, trim_unicode(*line.description), sub, wrap - shift);
    std::optional<double> struck;
    // The struck price stands in for a missing discount column, so the two never appear together.
    if (paper.show_line_discounts && !discount_column) struck = item_struck_price(line, tax, switches.net_price);
    // Text height plus 2.5 mm above and below. The struck price and the picture can each need more
    // than a single-line name does, hence the two maximums after it.
    float h = static_cast<float>(name_lines.size()) * layout_line_height(body) + 5 +
              static_cast<float>(sub_lines.size()) * layout_line_height(sub);
    if (struck) h = std::max(h, 5 + layout_line_height(body) + layout_line_height(sub));
    if (picture) h = std::max(h, kItemPictureSide + 4);
    // A row taller than a page goes on over the next ones, cut between its text lines.
    float keep = 2.5f + layout_line_height(body);
    if (struck) keep += layout_line_height(sub);
    if (picture) keep = std::max(keep, kItemPictureSide + 2);
    RowFlow flow(canvas, h,
                 item_row_cuts(name_lines.size(), layout_line_height(body), sub_lines.size(), layout_line_height(sub)),
                 keep, layout_table_head_height(columns, frame), [&] {
                   // Run when the row needs another page; drawing the head again gives the
                   // continued rows their column titles.
                   canvas.new_page(kA4Width, kA4Height);
                   draw_layout_table_head(canvas, columns, frame);
                 });
    // Shades the second, fourth and further even rows, on every page the row touches. This has to
    // come before the text, since later drawing covers what is already there.
    if (zebra && i % 2 == 1)
      for (const auto& part : flow.parts()) {
        canvas.use_page(part.page);
        canvas.fill_rect(frame.x, part.band_top, frame.x + frame.width, part.bottom, kShade);
      }
    // Offsets count from the top of the row and the flow turns them into page positions, so the
    // drawing below need not know where the row was cut.
    auto at = [&](float offset) { return flow.y(offset); };
    // One baseline for the first line of every column, so the cells line up with the item's name.
    const float b = 2.5f + pt_to_mm(body);
    for (const auto& column : columns) {
      const float left = column.x + 2.5f, right = column.x + column.width - 2.5f;
      auto cell = [&](const std::string& text, FaceIndex face, float size, Rgb colour, float y) {
        if (column.right_aligned)
          canvas.draw_text_right(text, face, size, right, y, colour);
        else
          canvas.draw_text(text, face, size, left, y, colour);
      };
      if (column.key == "no") {
        cell(std::to_string(i + 1), kRegular, body, kMuted, at(b));
      } else if (column.key == "sku") {
        cell(line.sku ? trim_unicode(*line.sku) : std::string(), kRegular, sub, kMuted, at(b));
      } else if (column.key == "qty") {
        cell(format_quantity_unit(line.quantity, paper.show_unit_column ? line.unit : std::nullopt), kRegular, body,
             kInk, at(b));
      } else if (column.key == "tax") {
        cell(format_money(tax, ""), kRegular, body, kInk, at(b));
      } else if (column.key == "price") {
        cell(format_money(item_unit_price(line, tax, switches.net_price), ""), kRegular, body, kInk, at(b));
        if (struck) {
          const std::string text = format_money(*struck, "");
          // The old price goes one small line under the current one. Its stroke covers just the
          // width of the digits, measured back from the right edge, and is raised by 0.3 of the
          // type size to run through them.
          const float y = at(b + layout_line_height(sub));
          cell(text, kRegular, sub, kMuted, y);
          canvas.draw_hline(right - canvas.text_width(kRegular, text, sub), right, y - 0.3f * pt_to_mm(sub), 0.2f,
                            kMuted);
        }
      } else if (column.key == "discount") {
        // An undiscounted line leaves the cell empty instead of printing a zero; up to half a cent
        // counts as no discount.
        if (line.discount > 0.005) cell(format_money(line.discount, ""), kRegular, body, kInk, at(b));
      } else if (column.key == "amount") {
        cell(format_money(line.line_total, ""), kMedium, body, kInk, at(b));
      } else if (column.key == "item") {
        draw_item_picture(canvas, picture, left, at(2));
        for (std::size_t k = 0; k < name_lines.size(); ++k) {
          const float line_top = 2.5f + static_cast<float>(k) * layout_line_height(body);
          // The top of the line is mapped first and the type size added afterwards, so a line just
          // after a cut is placed with its own part of the row. Description lines do the same,
          // starting after all the name lines.
          canvas.draw_text(name_lines[k], kRegular, body, left + shift, at(line_top) + pt_to_mm(body), kInk);
        }
        for (std::size_t j = 0; j < sub_lines.size(); ++j) {
          const float line_top = 2.5f + static_cast<float>(name_lines.size()) * layout_line_height(body) +
                                 static_cast<float>(j) * layout_line_height(sub);
          canvas.draw_text(sub_lines[j], kRegular, sub, left + shift, at(line_top) + pt_to_mm(sub), kMuted);
        }
      }
    }
    // Has to come before the rule, which is drawn at the cursor the flow leaves behind.
    flow.finish();
    if (!plain) canvas.draw_hline(frame.x, kA4Width - frame.x, canvas.cursor_y, 0.3f, kRule);
  }
  // Plain tables get a single closing rule; the other styles already have one under each row, and
  // only zebra adds shading.
  if (plain) canvas.draw_hline(frame.x, kA4Width - frame.x, canvas.cursor_y, 0.3f, kRule);
  canvas.cursor_y += 6;
}

// The cursor moves before each line is drawn, so it ends on the last baseline and the caller adds
// the space below. A blank name is skipped without leaving a gap.
void draw_party_block(PdfCanvas& canvas, std::string_view heading, const PartyContact& party, float x,
                      float wrap_width, float scale) {
  canvas.cursor_y += pt_to_mm(8 * scale);
  canvas.draw_text(translate(canvas.language, heading), kMedium, 8 * scale, x, canvas.cursor_y, kMuted);
  const std::string name = trim_unicode(party.name);
  if (!name.empty())
    for (const auto& line : wrap_text(*canvas.fonts, kSemiBold, name, 10.5f * scale, wrap_width)) {
      canvas.cursor_y += layout_line_height(10.5f * scale);
      canvas.draw_text(line, kSemiBold, 10.5f * scale, x, canvas.cursor_y, kInk);
    }
  for (const auto& detail : contact_lines(party))
    for (const auto& line : wrap_text(*canvas.fonts, kRegular, detail, 9 * scale, wrap_width)) {
      canvas.cursor_y += layout_line_height(9 * scale);
      canvas.draw_text(line, kRegular, 9 * scale, x, canvas.cursor_y, kMuted);
    }
}

void draw_layout_section_heading(PdfCanvas& canvas, std::string_view label, float x, float scale) {
  const std::string text = translate(canvas.language, label);
  // Checked before the heading is drawn so that it moves to the next page together with the start
  // of its section. Afterwards the cursor stands 3 mm under the rule.
  if (canvas.cursor_y + 14 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += pt_to_mm(8 * scale);
  canvas.draw_text(text, kMedium, 8 * scale, x, canvas.cursor_y, kMuted);
  canvas.cursor_y += 1.5f;
  canvas.draw_hline(x, kA4Width - x, canvas.cursor_y, 0.3f, kRule);
  canvas.cursor_y += 3;
}

}  // namespace pos::print
