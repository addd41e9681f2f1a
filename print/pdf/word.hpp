#pragma once
// Documents drawn through a word template: the placeholders a template may use and what each gives
// from the document, the blocks and rows that conditions and repeat groups leave to draw, and the
// renderer that lays them out like a simple word processor.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"
#include "print/pdf/word_template.hpp"

namespace pos::print {

// What a placeholder is looked up in: the document and, inside a repeat group, one of its items.
struct FieldScope {
  const DocumentPaper* document = nullptr;
  std::size_t position = 0;
  const DocumentLine* item = nullptr;
};

struct FieldText {
  std::string text;  // never empty
};
struct FieldImage {
  std::string name;  // "logo", "stamp", "signature", "qr"
};
using FieldValue = std::variant<std::monostate, FieldText, FieldImage>;

FieldValue template_field_value(const FieldScope& scope, std::string_view name);
// The number behind a money or rate placeholder; none for any other name.
std::optional<double> numeric_field_value(const FieldScope& scope, std::string_view name);
std::string trimmed_or_empty(const std::optional<std::string>& text);
// Whether every name of `when` is present in the scope: a number of at least 0.005 either way, a
// text or a picture.
bool word_conditions_hold(const std::vector<std::string>& when, const FieldScope& scope);

template <class T>
using Resolved = std::vector<std::pair<const T*, FieldScope>>;
// The blocks (rows) to draw: conditions applied, repeat groups expanded once per item.
Resolved<WordBlock> resolve_blocks(const std::vector<WordBlock>& blocks, const FieldScope& scope);
Resolved<WordRow> resolve_rows(const std::vector<WordRow>& rows, const FieldScope& scope);

struct WordColumnWidths {
  std::vector<float> widths;
  float total = 0;
  float offset = 0;  // from the left of the available width
};
WordColumnWidths word_column_widths(const WordTable& table, float width);

// Where a template's content goes on every page (mm from the top-left corner).
struct WordPageFrame {
  float left = 15, right = 15, text_width = 180;
  float header_y = 10;  // top of the header blocks
  float body_top = 20, body_bottom = 264;
  float footer_top = 264;
};

// Draws the template's pages on the canvas from its first page: header and footer blocks on each,
// the body flowing over as many as it needs, then the status stamp. Returns the frame it used.
WordPageFrame draw_word_template(PdfCanvas& canvas, const WordTemplate& design, const DocumentPaper& paper);

// The document drawn from its template as PDF bytes, titled `title`; the status stamp, and on every
// page the standard footer with the verification line and QR when `code` has digits. Errors:
// "font: ..." and "pdf: ...".
std::expected<std::string, std::string> word_template_document(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& code,
                                                               bool page_numbers, const WordTemplate& design,
                                                               const DocumentPaper& paper);

// The template path of the document entry: "{title} {number}" and the paper's own accent, code and
// page-number switch.
std::expected<std::string, std::string> word_template_entry(const DocumentPaper& paper, const WordTemplate& design);

}  // namespace pos::print
