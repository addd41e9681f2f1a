#include "core/kept/movement_texts.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The stock movements' search index: a trigram index of each movement's reference and reason (the
// movement's own texts the movements list searches), kept by triggers as the sales' index is, so
// a search takes its candidates from here instead of testing every movement. An update writes the
// entry again only when one of the two texts changed.
//
// It keeps only which movements hold each trigram: no copy of the texts (content=''), no positions
// and no column sizes. A search asks for every trigram of its text (the rows holding them all,
// a superset of those holding the text) and its LIKE decides, as it does for every index here.
// Without a copy of the texts an entry is taken out by naming what it was made of, which the old
// row still holds. Made (again) in the background (kept_builds.hpp): until it is whole the
// triggers leave the movements past the build's mark to the build.
//
// A new movement's entry waits in movement_search_waiting until its writer folds the command's
// entries into the index in one statement (fold_movement_search): fts5 writes its pending entries
// out as a segment of their own at every statement's savepoint, so an entry inserted statement by
// statement cost a segment (and the merges after) per movement, a ten-line sale ten. A search takes
// every waiting movement as a candidate too; a writer leaves none waiting at its commit.
constexpr std::string_view kMovementSearchVersionKey = "movement_search_version";
constexpr std::string_view kMovementSearchVersion = "3";
// The form before this one: the same entries, the triggers writing them into the index at once.
// Its triggers are made again at open, its entries kept.
constexpr std::array<std::string_view, 1> kMovementSearchOlderForms = {"2"};

// The movement `row` ("new" or "old") is one the index holds, or is to hold: its document reads
// and the build has passed it.
std::string movement_search_keeps(std::string_view row) {
  return fmt::format(
      "json_valid({0}.data) AND NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{1}' AND whole = 0 AND mark < "
      "{0}.rowid)",
      row, kMovementSearchBuild);
}

std::string movement_search_entry() {
  return fmt::format(
      "INSERT INTO {0}(rowid, reference, reason) SELECT new.rowid, json_extract(new.data, '$.reference'), "
      "json_extract(new.data, '$.reason') WHERE {1};",
      kMovementSearchWaiting, movement_search_keeps("new"));
}

// An entry still waiting is only taken out of the waiting ones; any other out of the index.
std::string movement_search_removal() {
  return fmt::format(
      "INSERT INTO movement_search(movement_search, rowid, reference, reason) SELECT 'delete', old.rowid, "
      "json_extract(old.data, '$.reference'), json_extract(old.data, '$.reason') WHERE {1} AND NOT EXISTS (SELECT 1 "
      "FROM {0} WHERE rowid = old.rowid);"
      "DELETE FROM {0} WHERE rowid = old.rowid;",
      kMovementSearchWaiting, movement_search_keeps("old"));
}

std::string movement_search_triggers_sql() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {2} (rowid INTEGER PRIMARY KEY, reference, reason);"
      "CREATE TRIGGER IF NOT EXISTS movement_search_insert AFTER INSERT ON cloud_stock_adjustments BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_search_delete AFTER DELETE ON cloud_stock_adjustments BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_search_update AFTER UPDATE OF data ON cloud_stock_adjustments WHEN "
      "old.rowid IS NOT new.rowid OR NOT json_valid(old.data) OR NOT json_valid(new.data) OR "
      "json_extract(old.data, '$.reference') IS NOT json_extract(new.data, '$.reference') OR "
      "json_extract(old.data, '$.reason') IS NOT json_extract(new.data, '$.reason') BEGIN {1} {0} END;",
      movement_search_entry(), movement_search_removal(), kMovementSearchWaiting);
}

constexpr std::string_view kDropMovementSearchTriggers =
    "DROP TRIGGER IF EXISTS movement_search_insert;"
    "DROP TRIGGER IF EXISTS movement_search_update;"
    "DROP TRIGGER IF EXISTS movement_search_delete;";

}  // namespace

KeptOlderForms movement_search_older_forms() { return {kMovementSearchVersionKey, kMovementSearchOlderForms}; }

StoreResult<void> create_movement_search(Connection& c) {
  auto version = meta_get(c, kMovementSearchVersionKey);
  if (!version) return std::unexpected(version.error());
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'movement_search'");
  if (!had) return std::unexpected(had.error());
  const std::string batch = fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS movement_search USING fts5(reference, reason, tokenize = 'trigram', "
      "content = '', detail = none, columnsize = 0);{}",
      movement_search_triggers_sql());
  if (*version == kMovementSearchVersion && *had > 0) return c.execute_batch(batch);
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  const bool older = *had > 0 && *version &&
                     std::find(kMovementSearchOlderForms.begin(), kMovementSearchOlderForms.end(), **version) !=
                         kMovementSearchOlderForms.end();
  if (older) {
    // The same entries: only the triggers (and the waiting entries' table) are made again, a
    // build under way going on.
    if (auto r = c.execute_batch(std::string(kDropMovementSearchTriggers) + batch); !r) return r;
  } else {
    // New, or kept in another form (a copy of the texts and their positions): made again from the
    // movements in the background, the search reading the movements it has not reached meanwhile.
    if (auto r = c.execute_batch(fmt::format("{}DROP TABLE IF EXISTS movement_search; DROP TABLE IF EXISTS {};",
                                             kDropMovementSearchTriggers, kMovementSearchWaiting));
        !r) {
      return r;
    }
    if (auto r = c.execute_batch(batch); !r) return r;
    if (auto r = start_kept_build(c, kMovementSearchBuild); !r) return r;
  }
  if (auto r = meta_set(c, kMovementSearchVersionKey, kMovementSearchVersion); !r) return r;
  return tx->commit();
}

StoreResult<void> fold_movement_search(Connection& c) {
  // In rowid order, the order the triggers before wrote them in.
  static const std::string fold = fmt::format(
      "INSERT INTO movement_search(rowid, reference, reason) SELECT rowid, reference, reason FROM {} ORDER BY rowid",
      kMovementSearchWaiting);
  static const std::string emptied = fmt::format("DELETE FROM {}", kMovementSearchWaiting);
  // Nothing waits when the movements' entries are left to the kept work after a sale's commit: the
  // emptying would still write the table's page out with the sale's.
  static const std::string any = fmt::format("SELECT EXISTS (SELECT 1 FROM {})", kMovementSearchWaiting);
  auto waits = c.query_int(any);
  if (!waits) return std::unexpected(waits.error());
  if (*waits == 0) return {};
  if (auto r = c.execute(fold); !r) return std::unexpected(r.error());
  return without_count(c.execute(emptied));
}

}  // namespace pos
