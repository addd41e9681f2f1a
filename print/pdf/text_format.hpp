#pragma once
// Line breaking in a face and the value texts printed on documents. Money text is
// format_money (print/print_services.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/fonts.hpp"

namespace pos::print {

// Lines of `text` no wider than `width` mm at `size` points in `face` of `fonts`, measured as the
// canvas draws them (Thaana lines included): split at line feeds, words packed with one space, a
// word wider than the width cut between characters (at least one per line, never before a vowel
// sign or other combining mark). Always at least one line; an empty paragraph is an empty line.
std::vector<std::string> wrap_text(PdfFonts& fonts, FaceIndex face, std::string_view text, float size,
                                   float width);

// The largest size from `size` down to `smallest`, in steps of 0.5 pt, at which `text` in `face`
// is no wider than `width` mm; `smallest` when even that is wider.
float size_to_fit(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float smallest, float width);

// `text` cut between whole characters (marks kept with their letter) and ended with "…" so that
// it is no wider than `width` mm; the text itself when it fits.
std::string cut_to_width(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float width);

// "3" for a whole number, else its shortest exact decimal form ("2.5", "1.235").
std::string plain_number_text(double value);

// "2.5 kg", "3 pcs", "0.333": up to three decimals without trailing zeros, then the trimmed unit.
std::string format_quantity_unit(double quantity, const std::optional<std::string>& unit);

// The date a stored text starts with: its first ten bytes read as YYYY-MM-DD, a real day.
struct DocDate {
  int year = 0;
  unsigned month = 0, day = 0;
};
std::optional<DocDate> leading_doc_date(std::string_view text);

// "5 March 2025" for a text starting with a YYYY-MM-DD date; any other text trimmed, as written.
std::string format_doc_date(std::string_view text);

}  // namespace pos::print
