#pragma once
// The document language: which language fixed labels print in, and their translations from the
// embedded tables (assets/language). English has no table: labels are written in English.
#include <optional>
#include <string>
#include <string_view>

namespace pos::print {

// A document language from a requested code: the trimmed code when it is one of the table codes
// (exact case), "en" for "zh", for no code and for anything else.
std::string document_language(const std::optional<std::string>& code);

// Normalises `code` as document_language does and keeps it process-wide as the current
// document language.
void paper_language(const std::optional<std::string>& code);

// The stored language, or "en" when none (or an empty one) was stored.
std::string current_language();

// `text` in `language`; the text itself for "en", for a language without a table or a label the
// table lacks. "Subtotal (excl. X)" and "... (incl.)" are translated as composites.
std::string translate(std::string_view language, std::string_view text);

}  // namespace pos::print
