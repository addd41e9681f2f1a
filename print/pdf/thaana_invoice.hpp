#pragma once
// Pieces of the Dhivehi invoice: the Thaana head band of its item table and its date.
#include <string>
#include <string_view>

#include "print/pdf/canvas.hpp"

namespace pos::print {

// The accent band of the Dhivehi item table at the cursor (15 to 195 mm, 8 mm high) with its four
// Thaana heads in white: details, quantity, price, total. The cursor moves below it.
void thaana_invoice_heads(PdfCanvas& canvas);

// "7 {month} 2025" with the Dhivehi month name for a text starting with a YYYY-MM-DD date; any
// other text unchanged.
std::string thaana_invoice_date(std::string_view text);

}  // namespace pos::print
