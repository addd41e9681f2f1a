#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/store/sqlite_setup.hpp"

namespace pos {
namespace {

// The index and its triggers as the release before the kept texts made them: their text in
// sqlite_master. Kept only in that form, whose entries are every sale's number and name.
constexpr std::array<std::string_view, 4> kReleaseBeforeSearch = {
    "CREATE VIRTUAL TABLE transaction_search USING fts5(transaction_number, customer_name, tokenize = 'trigram')",
    "CREATE TRIGGER transaction_search_insert AFTER INSERT ON cloud_transactions BEGIN INSERT INTO "
    "transaction_search(rowid, transaction_number, customer_name) SELECT new.rowid, json_extract(new.data, "
    "'$.transaction_number'), json_extract(new.data, '$.customer_name') WHERE json_valid(new.data); END",
    "CREATE TRIGGER transaction_search_delete AFTER DELETE ON cloud_transactions BEGIN DELETE FROM "
    "transaction_search WHERE rowid = old.rowid; END",
    "CREATE TRIGGER transaction_search_update AFTER UPDATE ON cloud_transactions BEGIN DELETE FROM "
    "transaction_search WHERE rowid = old.rowid; INSERT INTO transaction_search(rowid, transaction_number, "
    "customer_name) SELECT new.rowid, json_extract(new.data, '$.transaction_number'), json_extract(new.data, "
    "'$.customer_name') WHERE json_valid(new.data); END",
};
constexpr std::array<std::string_view, 4> kSearchNames = {"transaction_search", "transaction_search_insert",
                                                           "transaction_search_delete", "transaction_search_update"};

// The index's triggers and a build of it an earlier store was making.
constexpr std::string_view kDropSearchTriggers =
    "DROP TRIGGER IF EXISTS transaction_search_insert; DROP TRIGGER IF EXISTS transaction_search_update; "
    "DROP TRIGGER IF EXISTS transaction_search_delete; DELETE FROM kept_builds WHERE name = 'transaction_search';";

// The index, its triggers and a build of it an earlier store was making, in the caller's
// transaction. The index's rows are put away (core/kept/kept_put_away.hpp): dropped whole, a
// million sales' trigrams held the store's lock for seconds. Without secure delete, which would
// write over every page a drop frees while the store's lock is held.
StoreResult<void> drop_search(Connection& c) {
  return with_fast_secure_delete(c, [&]() -> StoreResult<void> {
    if (auto r = c.execute_batch(kDropSearchTriggers); !r) return r;
    if (auto put = put_away_search_table(c, "transaction_search"); !put) return std::unexpected(put.error());
    return {};
  });
}

// The search's rows taken out a piece at a time, each piece some 256 KB of pages, once nothing
// reads or writes it any more, before it is dropped: dropped with them (a million sales' texts,
// their sizes, and its segments renamed out of the way) it held the store's lock some 55 ms in one
// go, and a sale waited behind it; a piece of 1 MB took 4.8 ms on a loaded machine, and the sales
// beside those steps (back to back, some 140 at a million sales) took 3.6 times their time alone.
// Its segments' records 1 and 10 (its averages and its structure) stay: opening it to drop it
// reads them. The segments' keys (a row for some pages) go with it.
struct SearchPiece {
  std::string_view table;
  std::string_view kept;   // the rows that stay
  std::int64_t row_bytes;  // about what a row takes
};
constexpr std::array<SearchPiece, 3> kSearchPieces = {{
    {"transaction_search_data", "id IN (1, 10)", 4096},  // a page each
    {"transaction_search_content", "0", 32},             // a sale's number and name each
    {"transaction_search_docsize", "0", 16},             // their sizes
}};
constexpr std::int64_t kSearchPieceBytes = std::int64_t{256} << 10;
std::atomic<std::int64_t> search_piece_bytes{kSearchPieceBytes};

// Takes the next piece of the search's rows out, in the caller's transaction; false when none is
// left.
StoreResult<bool> take_search_piece(Connection& c) {
  for (const SearchPiece& piece : kSearchPieces) {
    auto there = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                             {std::string(piece.table)});
    if (!there) return std::unexpected(there.error());
    if (*there == 0) continue;
    const std::string t = quoted_identifier(piece.table);
    auto left = c.query_int(fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE NOT ({}))", t, piece.kept));
    if (!left) return std::unexpected(left.error());
    if (*left == 0) continue;
    const std::int64_t rows = std::max<std::int64_t>(search_piece_bytes.load() / piece.row_bytes, 1);
    auto taken = with_fast_secure_delete(c, [&] {
      return c.execute(fmt::format(
          "DELETE FROM {0} WHERE id IN (SELECT id FROM {0} WHERE NOT ({1}) ORDER BY id LIMIT {2})", t, piece.kept,
          rows));
    });
    if (!taken) return std::unexpected(taken.error());
    return true;
  }
  return false;
}

// Whether the list's kept rows and their texts are both whole.
StoreResult<bool> rows_and_texts_whole(Connection& c) {
  for (const auto name : {kSaleListRowsBuild, kSaleTextsBuild}) {
    auto state = kept_build_state(c, name);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return false;
  }
  return true;
}

}  // namespace

SearchPieceBytesForTests::SearchPieceBytesForTests(std::int64_t bytes) : before_(search_piece_bytes.exchange(bytes)) {}
SearchPieceBytesForTests::~SearchPieceBytesForTests() { search_piece_bytes.store(before_); }

std::vector<std::string> release_before_search_sql() {
  return {kReleaseBeforeSearch.begin(), kReleaseBeforeSearch.end()};
}

StoreResult<void> settle_transaction_search(Connection& c) {
  auto had = c.query_int(
      "SELECT (SELECT count(*) FROM sqlite_master WHERE name IN ('transaction_search', 'transaction_search_insert', "
      "'transaction_search_update', 'transaction_search_delete')) + (SELECT count(*) FROM kept_builds WHERE name = "
      "'transaction_search')");
  if (!had) return std::unexpected(had.error());
  if (*had == 0) return {};
  auto whole = rows_and_texts_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) {
    // Kept only whole: in the release before's form, and not half made by a build of its own.
    std::int64_t same = 0;
    for (std::size_t i = 0; i < kSearchNames.size(); ++i) {
      auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1 AND sql = ?2",
                           {std::string(kSearchNames[i]), std::string(kReleaseBeforeSearch[i])});
      if (!n) return std::unexpected(n.error());
      same += *n;
    }
    auto building = c.query_int("SELECT count(*) FROM kept_builds WHERE name = 'transaction_search'");
    if (!building) return std::unexpected(building.error());
    if (same == static_cast<std::int64_t>(kSearchNames.size()) && *building == 0) return {};
  }
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = drop_search(c); !r) return r;
  return tx->commit();
}

StoreResult<bool> drop_transaction_search_left(Connection& c, bool drop) {
  auto kept = transaction_search_kept(c);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return false;
  auto whole = rows_and_texts_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return false;
  if (!drop) return true;
  // A step at a time, each its own hold of the lock: first its triggers, so no sale writes it
  // again; then its rows, a piece a step; then the search itself, by then a few pages.
  auto triggers = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('transaction_search_insert', "
      "'transaction_search_update', 'transaction_search_delete')");
  if (!triggers) return std::unexpected(triggers.error());
  if (*triggers > 0) {
    if (auto r = c.execute_batch(kDropSearchTriggers); !r) return std::unexpected(r.error());
    return true;
  }
  // A connection that guards the search's own tables refuses their delete: its search goes whole.
  int guarded = 0;
  (void)sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &guarded);
  if (!guarded) {
    auto piece = take_search_piece(c);
    if (!piece) return std::unexpected(piece.error());
    if (*piece) return true;
  }
  if (auto r = drop_search(c); !r) return std::unexpected(r.error());
  return true;
}

void read_transaction_search_drops(Store& s) {
  const ReadGuard r = read_db(s);
  auto kept = transaction_search_kept(*r);
  if (!kept || !*kept) return;
  // The tables that go with the search (its segments are put away): every page of each.
  for (const std::string_view end : {"content", "docsize", "idx"}) {
    (void)r->query_int(fmt::format("SELECT count(*) FROM \"transaction_search_{}\"", end));
  }
}

StoreResult<bool> transaction_search_kept(Connection& c) {
  auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'transaction_search'");
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace pos
