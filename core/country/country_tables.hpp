#pragma once
// The built-in JSON texts behind the country pack and the zone-to-country map (generated).
#include <array>
#include <cstddef>
#include <string_view>

namespace pos::country_tables {

inline constexpr std::size_t kPackEntries = 11;

struct PackText {
  std::string_view key;   // "default" or an ISO 3166-1 alpha-2 code
  std::string_view json;  // the entry as one compact JSON object
};

extern const std::array<PackText, kPackEntries> kPackTexts;
// One JSON object: IANA zone name -> ISO 3166-1 alpha-2 code.
extern const std::string_view kTimezoneCountriesText;

}  // namespace pos::country_tables
