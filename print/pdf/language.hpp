#pragma once
// The document language: which language fixed labels print in, and their translations from the
// embedded tables (assets/language). English has no table: labels are written in English.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/util/text.hpp"

namespace pos::print {

// One language's fixed texts: English text to translation, both exact (case and spacing count).
using DocumentTexts = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The shared document text table: each language code with its texts. Built once, never changed.
class DocumentTextTable {
 public:
  // The texts of `code`, or null when the table has no such language.
  const DocumentTexts* language(std::string_view code) const;
  // The translation of `text` in `code`, or none.
  std::optional<std::string_view> find(std::string_view code, std::string_view text) const;
  const std::map<std::string, DocumentTexts, std::less<>>& languages() const { return languages_; }

  // One language from its JSON text: an object of texts. A text that does not read (not an
  // object, a value that is not a text, malformed JSON, anything after the object) gives the
  // language no texts, so its labels stay in English; a code given twice keeps the last.
  void add(std::string_view code, std::string_view json_text);

 private:
  std::map<std::string, DocumentTexts, std::less<>> languages_;
};

// The table built from the embedded texts, in the order "ms", "id", "zh", "es", "fr", "pt", "de";
// built on the first call (callers arriving meanwhile wait) and shared by every thread after.
const DocumentTextTable& document_text_table();
// A table from the given (code, JSON text) pairs, in order.
DocumentTextTable build_document_text_table(std::span<const std::pair<std::string_view, std::string_view>> texts);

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
// The same from a given table (the shared one above, or one built for a test).
std::string translate(const DocumentTextTable& table, std::string_view language, std::string_view text);

}  // namespace pos::print
