/*
 * Picks one of three SQL conditions by the table's scope, as text only; the caller binds and runs
 * it.
 */
#include "core/store/business_rows.hpp"

#include <fmt/core.h>

#include "core/store/rows.hpp"

namespace pos {

std::string business_rows_condition(const MirrorTable& table, std::string_view ids) {
  if (table.scope == TableScope::BusinessItself) return fmt::format("id IN {}", ids);
  if (table.scope == TableScope::Child) {
    // `ids` lands here twice, so its parameter must be numbered: "(?1)" is bound once, "(?)" would
    // need two values.
    return fmt::format(
        "(business_id IN {0} OR json_extract(data, '$.{1}') IN (SELECT p.id FROM {2} p WHERE p.business_id IN {0}))", ids,
        table.parent_key, sql_identifier(table.parent_table));
  }
  return fmt::format("business_id IN {}", ids);
}

}  // namespace pos
