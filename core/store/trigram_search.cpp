#include "core/store/trigram_search.hpp"

#include "core/util/text.hpp"

namespace pos {

std::optional<std::string> trigram_phrase(std::string_view search) {
  std::string literal;
  for (char ch : trim_ws(search)) {
    if (ch != '%') literal.push_back(ch);
  }
  std::size_t characters = 0;
  for (unsigned char ch : literal) characters += (ch & 0xC0) != 0x80 ? 1 : 0;
  if (characters < 3) return std::nullopt;
  // One phrase: inside double quotes every character is literal, a quote written twice.
  std::string phrase = "\"";
  for (char ch : literal) {
    if (ch == '"') phrase.push_back('"');
    phrase.push_back(ch);
  }
  phrase.push_back('"');
  return phrase;
}

}  // namespace pos
