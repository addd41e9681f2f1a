#include "core/catalog/product_search.hpp"

#include <fmt/core.h>

#include "core/util/text.hpp"

namespace pos {

std::optional<std::string> product_search_match(std::string_view search) {
  std::string literal;
  for (char ch : trim_ws(search)) {
    if (ch != '%') literal.push_back(ch);
  }
  std::size_t characters = 0;
  for (unsigned char ch : literal) characters += (ch & 0xC0) != 0x80 ? 1 : 0;
  if (characters < 3) return std::nullopt;
  // One phrase: inside double quotes every character is literal, a quote written twice.
  std::string phrase = "{name sku barcode} : \"";
  for (char ch : literal) {
    if (ch == '"') phrase.push_back('"');
    phrase.push_back(ch);
  }
  phrase.push_back('"');
  return phrase;
}

std::string product_search_condition(std::string_view parameter) {
  return fmt::format("rowid IN (SELECT rowid FROM product_search WHERE product_search MATCH {})", parameter);
}

}  // namespace pos
