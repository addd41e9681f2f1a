#include "core/store/named_rows.hpp"

#include <set>
#include <utility>

#include <fmt/core.h>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/util/named_ids.hpp"

namespace pos {
namespace {

// The first id of the key's line from `id` on that no row of `table` here holds and no change of
// this till ever named.
StoreResult<std::string> unused_from(Connection& c, std::string_view table, std::string_view key, std::string id) {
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

// `text` with every quoted `from` written as `to`.
std::string renamed_in(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

StoreResult<std::string> unused_named_id(Connection& c, std::string_view table, std::string_view key) {
  return unused_from(c, table, key, named_id(key));
}

StoreResult<std::string> take_next_named_id(Connection& c, std::string_view table, std::string_view row_id,
                                            std::string_view key) {
  auto fresh = unused_from(c, table, key, named_id(fmt::format("{}#after:{}", key, row_id)));
  if (!fresh) return fresh;
  const std::string from = "\"" + std::string(row_id) + "\"";
  const std::string to = "\"" + *fresh + "\"";
  // The rows this till's waiting changes name it by (the row itself, a method added under the
  // area), each with its changes: none of them has reached the cloud, which holds the id's other row.
  auto named = c.query_texts(
      "SELECT DISTINCT table_name || char(31) || row_id FROM outbox WHERE status IN ('pending', 'failed') AND "
      "(instr(data, ?1) > 0 OR (table_name = ?2 AND row_id = ?3))",
      {from, std::string(table), std::string(row_id)});
  if (!named) return std::unexpected(named.error());
  std::set<std::pair<std::string, std::string>> rows;
  for (const auto& text : *named) {
    const auto cut = text.find('\x1f');
    rows.emplace(text.substr(0, cut), text.substr(cut + 1));
  }
  for (const auto& [t, id] : rows) {
    auto row = get_row(c, t, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    auto moved = parse_json(renamed_in(dump_json(**row), from, to));
    if (!moved) return std::unexpected(store_error("a renamed row does not read back: " + moved.error().message));
    if (t == table && id == row_id) {
      if (auto r = delete_row_tx(c, t, id); !r) return std::unexpected(r.error());
    }
    if (auto r = upsert_row(c, t, *moved); !r) return std::unexpected(r.error());
  }
  if (auto r = c.execute("UPDATE outbox SET data = replace(data, ?1, ?2) WHERE status IN ('pending', 'failed') AND "
                         "instr(data, ?1) > 0",
                         {from, to});
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = c.execute("UPDATE outbox SET row_id = ?3 WHERE table_name = ?1 AND row_id = ?2 AND status IN "
                         "('pending', 'failed')",
                         {std::string(table), std::string(row_id), *fresh});
      !r) {
    return std::unexpected(r.error());
  }
  return fresh;
}

}  // namespace pos
