/*
 * Looks up the time zone named in a business's row and works out the business's current day from
 * it. One reader passes a store error on; the other drops it, and the day functions build on that
 * one.
 */
#include "core/books/business_zone.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {

StoreResult<std::optional<std::string>> read_business_timezone(Connection& c, std::string_view business_id) {
  auto row = get_row(c, "businesses", business_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || !(*row)->is_object()) return std::optional<std::string>();
  const auto zone = (*row)->find("timezone");
  if (zone == (*row)->end() || !zone->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(zone->get<std::string>());
}

std::optional<std::string> business_timezone(Connection& c, std::string_view business_id) {
  auto zone = read_business_timezone(c, business_id);
  // A failed read looks the same as no zone, so callers that must tell them apart need
  // read_business_timezone.
  return zone ? std::move(*zone) : std::nullopt;
}

std::string today_in_business_zone(Connection& c, std::string_view business_id) {
  return today_in_zone(business_timezone(c, business_id));
}

std::string given_day_or_today(Connection& c, std::string_view business_id, const std::optional<std::string>& given) {
  // Only blankness is tested: other text goes back untrimmed, even if it is no date.
  if (given && !is_blank(*given)) return *given;
  return today_in_business_zone(c, business_id);
}

}  // namespace pos
