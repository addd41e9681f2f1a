/*
 * Remembers in the meta table, under one key per row, the version a row had before a pull replaced
 * it. Noting must come before the page is stored, as it reads the old version from the table
 * itself. A delete then looks for a note first, and clearing the notes ends their effect.
 */
#include "core/store/pulled_versions.hpp"

#include <algorithm>
#include <string>

#include "core/store/meta.hpp"
#include "core/store/registry.hpp"

namespace pos {
namespace {

constexpr std::string_view kPulledOver = "pulled_over:";

bool named_by_another(std::string_view table) {
  for (const auto& t : mirror_tables()) {
    if (std::ranges::any_of(t.references, [&](const RowReference& r) { return r.parent_table == table; })) return true;
  }
  return false;
}

std::string pulled_over_key(std::string_view table, std::string_view id) {
  return std::string(kPulledOver) + std::string(table) + ":" + std::string(id);
}

}  // namespace

// The first note wins: if a row goes from v1 to v2 and then v3 within one pull, the insert for v2
// is ignored and v1 stays.
StoreResult<void> note_versions_pulled_over(Connection& c, std::string_view table, const std::vector<Json>& rows) {
  if (rows.empty() || !named_by_another(table)) return {};
  Json page = Json::array();
  for (const auto& row : rows) {
    const auto id = row.find("id");
    if (id == row.end() || !id->is_string()) continue;
    const auto version = row.find("updated_at");
    // A missing version becomes null, which the query's IS NOT still counts as different from a
    // held one.
    page.push_back(Json{{"id", *id}, {"v", version == row.end() ? Json(nullptr) : *version}});
  }
  // The table's name passed the registry's check above (named_by_another found it there).
  auto r = c.execute(
      "INSERT OR IGNORE INTO meta (key, value) SELECT ?1 || t.id, t.updated_at FROM json_each(?2) p JOIN \"" +
          std::string(table) + "\" t ON t.id = json_extract(p.value, '$.id') WHERE t.updated_at IS NOT NULL AND "
          "t.updated_at IS NOT json_extract(p.value, '$.v')",
      {std::string(kPulledOver) + std::string(table) + ":", dump_json(page)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<Json> version_to_delete_on(Connection& c, std::string_view table, std::string_view id, Json read) {
  auto held = meta_get(c, pulled_over_key(table, id));
  if (!held) return std::unexpected(held.error());
  if (*held) return Json(**held);
  return read;
}

StoreResult<void> forget_versions_pulled_over(Connection& c) {
  // The character after ':' is ';', so this range covers exactly the keys that begin with
  // "pulled_over:".
  auto r = c.execute("DELETE FROM meta WHERE key >= ?1 AND key < ?2",
                     {std::string(kPulledOver), std::string("pulled_over;")});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace pos
