#include "core/catalog/product_search.hpp"

#include <fmt/core.h>

#include "core/store/trigram_search.hpp"

namespace pos {

std::optional<std::string> product_search_match(std::string_view search) {
  auto phrase = trigram_phrase(search);
  if (!phrase) return std::nullopt;
  return "{name sku barcode} : " + *phrase;
}

std::string product_search_condition(std::string_view parameter) {
  return fmt::format("rowid IN (SELECT rowid FROM product_search WHERE product_search MATCH {})", parameter);
}

}  // namespace pos
