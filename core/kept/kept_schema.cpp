/*
 * Checks a figure's objects with one count over the schema table, and builds the batch that drops
 * them, left to the caller to run.
 */
#include "core/kept/kept_schema.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace pos {

StoreResult<bool> kept_objects_present(Connection& c, const std::vector<std::string>& names) {
  auto present = c.query_int("SELECT count(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?1))",
                             {nlohmann::json(names).dump()});
  if (!present) return std::unexpected(present.error());
  // A repeated name matches one row but counts twice here, so it reads as missing.
  return *present == static_cast<std::int64_t>(names.size());
}

std::string drop_kept_objects_sql(const std::vector<std::string>& triggers, const std::vector<std::string>& tables) {
  std::string sql;
  // Triggers on a source table outlive the kept table they write to.
  for (const auto& t : triggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", t);
  for (const auto& t : tables) sql += fmt::format("DROP TABLE IF EXISTS {};", t);
  return sql;
}

}  // namespace pos
