#pragma once
// The twenty administrative atolls of the Maldives with a representative position and the sun
// hours the suite assumes for a site there, and the lookups that turn a written address such as
// "K. Maafushi" into its atoll and island.
//   auto place = find_place("K. Maafushi");  // Kaafu, Maafushi, 5.6 sun hours
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "solar/records/bill_results.hpp"

namespace pos::solar {

// The atoll table in its search order.
std::span<const AtollInfo> atoll_table();

// By code (capitalised, dots dropped, the Dhaalu codes also without their final H) or by name
// (ASCII case ignored); the first row of the table that matches.
const AtollInfo* find_atoll(std::string_view text);

// An address whose atoll and island are parted by a dot. The atoll is the shortest dotted start
// that names one ("A.Dh. Mahibadhoo" is Alif Dhaalu), so dots further on stay in the island.
std::optional<PlaceMatch> find_place(std::string_view text);

struct SiteSunHours {
  std::string basis;                 // "atoll" or "national"
  std::optional<std::string> atoll;  // the table's name; none with the national figure
  double peak_sun_hours = 0;

  bool operator==(const SiteSunHours&) const = default;
};

// The atoll's sun hours, or `fallback_hours` as the national figure when no atoll is named.
SiteSunHours site_sun_hours(std::string_view atoll_text, double fallback_hours);

// The request of "solar_find_place".
struct QueryReq {
  std::string query;  // required

  bool operator==(const QueryReq&) const = default;
  static const RecordReader<QueryReq>& json_reader();  // "struct QueryReq", 1 element
};

std::expected<QueryReq, JsonError> read_query_req(const Json& value, std::string_view op, const ReadContext& ctx = {});

}  // namespace pos::solar
