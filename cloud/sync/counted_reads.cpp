/*
 * Works out, in SQL on the local store, how many of a table's rows the cloud should also have, and
 * keeps the time of the last whole read. The held count and the count of found ids apply the same
 * outbox test, an INSERT still pending or failed, so a row left out of the first is counted by the
 * second. Stock movements go to counting functions of their own. The engine asks whether a whole
 * read is due before a pull and notes the time only after the table came whole.
 */
#include "cloud/sync/counted_reads.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/sync/stock_arrivals.hpp"
#include "core/store/meta.hpp"
#include "core/store/paid_figures.hpp"

namespace pos {

bool pulled_by_counts(const MirrorTable& table) {
  return !table.cloud_version && table.rows_only_added &&
         (table.scope == TableScope::Business || table.scope == TableScope::Child);
}

bool rows_can_go(const MirrorTable& table) {
  // A table that paid figures are summed from qualifies even when its own rows_deleted flag is
  // off.
  return table.rows_deleted || paid_figures_paid_by(table.name) != nullptr;
}

std::string rows_of_business_condition(const MirrorTable& table, std::string_view alias) {
  // The names are the registry's own constants.
  const std::string at = alias.empty() ? std::string() : std::string(alias) + ".";
  // A child row is matched through its parent's id inside the JSON data, so it counts only while
  // that parent is held here.
  if (table.scope == TableScope::Child) {
    return fmt::format("json_extract({}data, '$.{}') IN (SELECT id FROM \"{}\" WHERE business_id = ?1)", at,
                       table.parent_key, table.parent_table);
  }
  return at + "business_id = ?1";
}

// With 120 rows held and 3 of them waiting, the result is 117. DISTINCT keeps a row with two
// waiting inserts from being subtracted twice, and the join skips inserts whose row is no longer
// held.
StoreResult<std::int64_t> rows_held_from_cloud(Connection& c, const MirrorTable& table, const std::string& business_id,
                                               const std::vector<std::string>* products) {
  if (table.name == "cloud_stock_adjustments") return movements_held_from_cloud(c, business_id, products);
  // Counted from the table's index on the business (or on the parent key), never row by row; the
  // waiting inserts are a few rows of the outbox.
  return c.query_int(
      fmt::format("SELECT (SELECT count(*) FROM \"{0}\" WHERE {1}) - (SELECT count(DISTINCT o.row_id) FROM outbox o "
                  "JOIN \"{0}\" m ON m.id = o.row_id WHERE o.table_name = '{0}' AND o.op = 'INSERT' AND o.status IN "
                  "('pending', 'failed') AND {2})",
                  table.name, rows_of_business_condition(table), rows_of_business_condition(table, "m")),
      {business_id});
}

// For ids a (held and sent), b (held, insert waiting) and c (not held), the result is 2.
StoreResult<std::int64_t> rows_found_not_counted(Connection& c, const MirrorTable& table,
                                                 const std::set<std::string>& ids) {
  if (table.name == "cloud_stock_adjustments") return movements_found_not_counted(c, ids);
  if (ids.empty()) return 0;
  return c.query_int(
      fmt::format("SELECT count(*) FROM json_each(?1) AS f WHERE NOT EXISTS (SELECT 1 FROM \"{0}\" m WHERE m.id = "
                  "f.value) OR EXISTS (SELECT 1 FROM outbox o WHERE o.table_name = '{0}' AND o.row_id = f.value AND "
                  "o.op = 'INSERT' AND o.status IN ('pending', 'failed'))",
                  table.name),
      {Json(ids).dump()});
}

namespace {
// The movements' key is the one stores already hold.
std::string whole_read_key(const MirrorTable& table, const std::string& business_id) {
  if (table.name == "cloud_stock_adjustments") return "movements_read_whole@" + business_id;
  return "read_whole:" + std::string(table.name) + "@" + business_id;
}
}  // namespace

StoreResult<bool> whole_read_due(Connection& c, const MirrorTable& table, const std::string& business_id,
                                 TimePoint now, std::chrono::seconds every) {
  auto kept = meta_get(c, whole_read_key(table, business_id));
  if (!kept) return std::unexpected(kept.error());
  // At most 18 digits fit a 64-bit integer, so std::stoll below cannot throw; a missing or
  // malformed value makes the read due.
  if (!*kept || (*kept)->empty() || (*kept)->size() > 18 ||
      !std::ranges::all_of(**kept, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return true;
  }
  const auto at = TimePoint(std::chrono::seconds(std::stoll(**kept)));
  return at > now || now - at >= every;
}

StoreResult<void> note_whole_read(Connection& c, const MirrorTable& table, const std::string& business_id,
                                  TimePoint at) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // A negative time is stored as 0, since a minus sign would fail the digits check in
  // whole_read_due.
  return meta_set(c, whole_read_key(table, business_id), std::to_string(std::max<std::int64_t>(s, 0)));
}

}  // namespace pos
