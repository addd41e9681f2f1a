#pragma once
// What frames a business document: the letterhead on its first page, the BILL TO and DELIVER TO
// columns, the small headings between blocks, and the footer of every page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// A row under the document title: an English label (translated when drawn) and its value.
struct MetaRow {
  std::string label;
  std::string value;
};

// The detail lines of a business or party: the address lines, phone and e-mail on one line,
// "TIN ..." and "Reg. No. ...", each only when it is there.
std::vector<std::string> contact_lines(const PartyContact& contact);

// The letterhead at the cursor: the logo (in a 38 x 18 mm box) and the business name and details
// on the left, the title and `rows` on the right, a rule (or, banded, an accent band) under it.
// The name shrinks from 18 pt to fit, down to 13 pt, then wraps. The cursor ends 8 mm below.
void draw_letterhead(PdfCanvas& canvas, const PartyContact& business, const std::optional<std::string>& logo,
                      bool hide_name, std::string_view title, float title_size, const std::vector<MetaRow>& rows);

// One party column from the cursor down: the heading (translated), the name and the detail lines,
// each wrapped to `width`. The cursor ends on the last baseline.
void draw_party_column(PdfCanvas& canvas, std::string_view heading, const PartyContact& party, float x,
                       float width);

// A small heading (drawn as given) with a hairline across the content width; a new page first
// when fewer than 14 mm are left above the flow bottom.
void draw_section_heading(PdfCanvas& canvas, std::string_view text);

// The footer band of the current page: rule, verification line with its QR (when there is a code),
// up to two lines of footer text, "Page n of N" (when page numbers are on). The cursor stays.
void draw_page_footer(PdfCanvas& canvas, std::string_view footer, const std::optional<std::string>& code,
                      const std::optional<QrMatrix>& qr, std::size_t page, std::size_t pages, bool page_numbers);

}  // namespace pos::print
