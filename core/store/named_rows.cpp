#include "core/store/named_rows.hpp"

#include <fmt/core.h>

#include "core/store/rows.hpp"
#include "core/util/named_ids.hpp"

namespace pos {

StoreResult<std::string> unused_named_id(Connection& c, std::string_view table, std::string_view key) {
  std::string id = named_id(key);
  // Each freed row of the key adds one step; a key freed this many times is not a person's doing.
  for (int step = 0; step < 10000; ++step) {
    auto held = get_row(c, table, id);
    if (!held) return std::unexpected(held.error());
    bool used = held->has_value();
    if (!used) {
      // A row this till deleted is no longer here, but its change remembers the id.
      auto named = c.query_int("SELECT count(*) FROM (SELECT 1 FROM outbox WHERE table_name = ?1 AND row_id = ?2 LIMIT 1)",
                               {std::string(table), id});
      if (!named) return std::unexpected(named.error());
      used = *named > 0;
    }
    if (!used) return id;
    id = named_id(fmt::format("{}#after:{}", key, id));
  }
  return std::unexpected(store_error("No id is left for this name."));
}

}  // namespace pos
