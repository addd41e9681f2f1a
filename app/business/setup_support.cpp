/*
 * Answers a list command with the open business's rows of one table, as a JSON array read under a
 * single lock.
 */
#include "app/business/setup_support.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"

namespace pos {

CommandResult business_list_rows(const App& app, std::string_view table, std::string_view order_path, bool all) {
  auto business = open_business_id(app);
  if (!business) return command_error(business.error());
  std::string condition = "business_id = ?1";
  if (!all) condition += " AND coalesce(json_extract(data, '$.is_active'), 1) = 1";
  // The path becomes part of the SQL text, not a bound value, so it has to be a constant such as
  // "$.name".
  const std::string order = "json_extract(data, '" + std::string(order_path) + "')";
  auto guard = lock_db(*app.store);
  auto rows = select_rows(*guard, table, condition, {*business}, order, kEveryRow, 0);
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

}  // namespace pos
