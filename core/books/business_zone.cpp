#include "core/books/business_zone.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"

namespace pos {

std::optional<std::string> business_timezone(Connection& c, std::string_view business_id) {
  auto row = get_row(c, "businesses", business_id);
  if (!row || !*row || !(*row)->is_object()) return std::nullopt;
  const auto zone = (*row)->find("timezone");
  if (zone == (*row)->end() || !zone->is_string()) return std::nullopt;
  return zone->get<std::string>();
}

}  // namespace pos
