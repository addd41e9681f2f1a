#include "core/store/trigram_search.hpp"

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
  for (unsigned char ch : literal) characters += (ch & 0xC0) != 0x80 ? 1 : 0;
  if (characters < 3) return std::nullopt;
  return quoted_phrase(literal);
}

}  // namespace pos
