/*
 * Turns typed search text into fts5 query strings: search_literal cleans the text, then
 * trigram_phrase keeps it whole while trigram_terms cuts it into overlapping three-character
 * pieces, both quoting through quoted_phrase.
 */
#include "core/store/trigram_search.hpp"

#include <set>
#include <vector>

#include "core/util/text.hpp"

namespace pos {

std::string search_literal(std::string_view search) {
  std::string literal;
  for (char ch : trim_ws(search)) {
    if (ch != '%') literal.push_back(ch);
  }
  return literal;
}

std::string quoted_phrase(std::string_view literal) {
  std::string phrase = "\"";
  for (char ch : literal) {
    if (ch == '"') phrase.push_back('"');
    phrase.push_back(ch);
  }
  phrase.push_back('"');
  return phrase;
}

std::optional<std::string> trigram_phrase(std::string_view search) {
  const std::string literal = search_literal(search);
  std::size_t characters = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so "né1" is three characters in four
  // bytes.
  for (unsigned char ch : literal) characters += (ch & 0xC0) != 0x80 ? 1 : 0;
  if (characters < 3) return std::nullopt;
  return quoted_phrase(literal);
}

std::optional<std::string> trigram_terms(std::string_view search) {
  const std::string literal = search_literal(search);
  std::vector<std::size_t> starts;  // where each character begins
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if ((static_cast<unsigned char>(literal[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() < 3) return std::nullopt;
  // The end offset closes the last trigram: "abcd" has starts 0 to 4 and yields "abc" and "bcd".
  starts.push_back(literal.size());
  std::set<std::string, std::less<>> seen;
  std::string terms;
  for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
    std::string gram = literal.substr(starts[k], starts[k + 3] - starts[k]);
    // A repeated trigram narrows nothing: "aaaa" gives one term.
    if (!seen.insert(gram).second) continue;
    // fts5 reads terms separated by a space as an implicit AND.
    if (!terms.empty()) terms.push_back(' ');
    terms += quoted_phrase(gram);
  }
  return terms;
}

}  // namespace pos
