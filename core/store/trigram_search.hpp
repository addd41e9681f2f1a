#pragma once
// The store's trigram search indexes (fts5, tokenize = 'trigram') answer "which rows hold this
// text" without reading every document. A search asks one for candidates and still applies its
// LIKE to them: the index folds case beyond ASCII where LIKE does not, so it may offer more rows
// than the LIKE keeps, never fewer.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// The index phrase that finds every entry holding the search text as the lists' LIKE takes it
// (trimmed, without "%"), ignoring case; none when that text is shorter than three characters,
// which a trigram index cannot answer.
std::optional<std::string> trigram_phrase(std::string_view search);

// For an index without positions (detail = none), which cannot match a phrase: every distinct
// trigram of the text as the lists' LIKE takes it, each its own quoted term, so the index finds
// the entries holding them all (a superset of those holding the text); none as for trigram_phrase.
std::optional<std::string> trigram_terms(std::string_view search);

// The search text as the lists' LIKE takes it: trimmed, without "%".
std::string search_literal(std::string_view search);

// One index phrase holding `literal` as it stands: inside double quotes every character is
// literal, a quote written twice.
std::string quoted_phrase(std::string_view literal);

}  // namespace pos
