/*
 * Answers country and currency lookups from the country pack's tables, with USD when no currency
 * is found.
 */
#include "core/country/country_defaults.hpp"

#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"

namespace pos {

std::optional<std::string> country_of_zone(std::string_view zone) {
  const auto& map = timezone_countries();
  // The map's std::less<> lets find take the string_view without building a string first.
  if (const auto it = map.find(zone); it != map.end()) return it->second;
  return std::nullopt;
}

std::string default_currency() {
  const CountryConfig& entry = country_config(device_country());
  if (entry.is_object()) {
    const auto it = entry.find("currency");
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "USD";
}

}  // namespace pos
