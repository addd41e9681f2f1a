#pragma once
// Quotations and invoices drawn through the business's own page layout: the header as the layout
// places it, the party blocks, the item table with the layout's columns, the totals in the
// layout's style and the sections after them in the layout's order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"
#include "print/pdf/item_table.hpp"
#include "print/pdf/layout.hpp"

namespace pos::print {

// Left margin, content width and type scale of a layout document.
struct PageGeometry {
  float x = 15, width = 180, scale = 1;
};

struct LayoutContext {
  std::vector<std::string> order;  // layout_section_order of the sections
  const DocumentPaper* paper = nullptr;
  Layout layout;  // normalised
  std::string title;
  PageGeometry geometry;
  std::optional<std::string> notes, terms;
};

// What the natural width of an item table column is measured from.
struct ColumnWidthContext {
  bool has_tax = false;
  std::string tax_label;              // "GST", "VAT" or "Tax"
  std::vector<ColumnCell> cells;      // the column's cell texts
  PdfFonts* fonts = nullptr;          // none: the base width
};
// The column's base width shrunk to its widest text plus 5.6 mm, never below 10 mm; "no" is 9 and
// "item" (or an unknown key) 0, unmeasured.
float item_column_width(const ColumnWidthContext& context, std::string_view key);

// A drawn column of the layout item table.
struct TableColumn {
  std::string key;
  std::string head;  // English unless the layout gave its own
  float x = 0, width = 0;
  bool right_aligned = false;
};

// The columns the layout gives, merged with the default set, fitted to the frame.
std::vector<TableColumn> layout_table_columns(PdfCanvas& canvas, const DocumentPaper& paper,
                                              const TableLayout& table, const PageGeometry& frame);
// Height of the head band: 8 mm, 11.5 mm when a head has two lines, grown with a frame scale over 1.
float layout_table_head_height(const std::vector<TableColumn>& columns, const PageGeometry& frame);
// The accent head band at the cursor (on a new page first when it and 10 mm would pass 264 mm);
// returns the cursor below it.
float draw_layout_table_head(PdfCanvas& canvas, const std::vector<TableColumn>& columns, const PageGeometry& frame);
// Head band and rows; the cursor ends 6 mm under the table.
void draw_layout_item_table(PdfCanvas& canvas, const DocumentPaper& paper, const TableLayout& table,
                            const PageGeometry& frame);
// Heading, name and detail lines of one party from the cursor down.
void draw_party_block(PdfCanvas& canvas, std::string_view heading, const PartyContact& party, float x,
                      float wrap_width, float scale);
// A small heading with a rule under it (on a new page when fewer than 14 mm are left).
void draw_layout_section_heading(PdfCanvas& canvas, std::string_view label, float x, float scale);

// The whole document following the layout, from the canvas's cursor; page footers are the caller's.
void draw_layout_document(const LayoutContext& context, PdfCanvas& canvas);

}  // namespace pos::print
