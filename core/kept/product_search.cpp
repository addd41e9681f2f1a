#include "core/kept/product_search.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The products' search index: a trigram index of each product's name, SKU and barcode (the texts
// the product search matches), kept in step with cloud_products by triggers, so every write and
// every pull that changes a row changes its index entry in the same transaction. A search finds
// its candidates here and still applies its LIKE to them, so the index only has to hold at least
// the rows the LIKE finds (it folds case beyond ASCII, LIKE does not).
//
// An entry's row number in the index ("key", product_search_entries holds the entry and the
// product's rowid; the texts it indexes are read from the product's document through the view
// product_search_texts, so they are not kept twice) follows the products' name order, the order of cloud_products_name_codes
// (business, name ignoring ASCII case, id), so a search's matches come out of the index in the
// products page's order and the first page stops after its 50 rows instead of reading and
// sorting every match. Keys leave gaps: a new or renamed product takes the middle of the gap
// between its neighbours' keys; when that gap is used up, the keys of the smallest aligned key
// range around it that is sparse enough are spread out evenly (kProductSearchKeys says how sparse;
// kProductSearchNewKey how close the keys lie). A sale changes only stock figures, which touch none of this.
//
// The steps pass their figures on through views whose INSTEAD OF triggers do the work, since a
// trigger has no variables: product_search_place finds the key before the product's place,
// product_search_after the key after it, product_search_slot takes the middle of the gap between
// them or, when there is none, has product_search_widen choose the range that
// product_search_spread renumbers. (The triggers that seldom run hold only a step to the next
// view: a trigger's whole program is set up each time it is asked, whether its condition holds
// or not.)
//
// The index keeps no size of each entry's texts (columnsize = 0): no search ranks its matches, it
// walks them by key; nor any trigram's column and place (detail = none): a search asks for each of
// its trigrams anywhere in the texts, and its LIKE decides. Beside it, on the same entries and keys, product_short_search holds each text's characters and
// pairs of characters (the "product_grams" tokenizer, gram_tokenizer.hpp), without positions, for
// the searches of one or two characters that trigrams cannot answer; every step below that writes
// or takes out a trigram entry does the same to it.
//
// And the products page's default order, by name ignoring ASCII case then id, read from an index
// rather than sorted; the index also holds the SKU and barcode, so a search neither index answers
// (its other sorts) tests its LIKE on the index entries as it walks them in that order and stops
// at a full page, loading only the rows it keeps. (It replaces an index of the name alone.)
// The SKUs of the products' selling units, beside them for the same reason: a code found nowhere
// else is looked up here rather than by reading every product's units.
constexpr std::string_view kProductUnitCodesEntry =
    "INSERT INTO product_unit_codes(code, product_rowid) SELECT json_extract(u.value, '$.sku'), new.rowid "
    "FROM json_each(CASE WHEN json_valid(new.data) AND json_type(new.data, '$.selling_units') IN ('array', 'object') "
    "THEN json_extract(new.data, '$.selling_units') ELSE '[]' END) u "
    "WHERE u.type = 'object' AND json_type(u.value, '$.sku') = 'text';";

// A product's entry for the placing view, from the row `row` ("new").
constexpr std::string_view kProductSearchPlace =
    "INSERT INTO product_search_place(product_rowid, business_id, name, id, sku, barcode) SELECT {0}.rowid, "
    "{0}.business_id, json_extract({0}.data, '$.name'), {0}.id, json_extract({0}.data, '$.sku'), "
    "json_extract({0}.data, '$.barcode') WHERE json_valid({0}.data);";

// The same for a new row, written as one row of values: an INSERT ... SELECT into a view goes
// through a temporary table, which costs a pull a good share of its time.
constexpr std::string_view kProductSearchInsert =
    "INSERT INTO product_search_place(product_rowid, business_id, name, id, sku, barcode) VALUES (new.rowid, "
    "new.business_id, json_extract(new.data, '$.name'), new.id, json_extract(new.data, '$.sku'), "
    "json_extract(new.data, '$.barcode'));";

// Takes the entry of the product `{0}` ("old": the row as its entry was made, which every write of
// the texts it indexes makes again) out of the index and its table.
constexpr std::string_view kProductSearchRemove =
    "INSERT INTO product_search(product_search, rowid, name, sku, barcode) SELECT 'delete', key, "
    "json_extract({0}.data, '$.name'), json_extract({0}.data, '$.sku'), json_extract({0}.data, '$.barcode') "
    "FROM product_search_entries WHERE product_rowid = {0}.rowid;"
    "INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode) SELECT 'delete', key, "
    "json_extract({0}.data, '$.name'), json_extract({0}.data, '$.sku'), json_extract({0}.data, '$.barcode') "
    "FROM product_search_entries WHERE product_rowid = {0}.rowid;"
    "DELETE FROM product_search_entries WHERE product_rowid = {0}.rowid;";

// An update redoes a product's index entries only when what they hold changed: a sale moves the
// stock figure of every product it sells, and redoing the trigram and unit-code entries for that
// was a fifth of a sale's work. (The table's indexes already refuse a text that is not JSON; the
// guard keeps json_extract from failing here should one ever get in.) The business and id place
// the entry in the name order too.
constexpr std::string_view kProductSearchChanged =
    "old.business_id IS NOT new.business_id OR old.id IS NOT new.id OR "
    "CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "json_extract(old.data, '$.name') IS NOT json_extract(new.data, '$.name') OR "
    "json_extract(old.data, '$.sku') IS NOT json_extract(new.data, '$.sku') OR "
    "json_extract(old.data, '$.barcode') IS NOT json_extract(new.data, '$.barcode') ELSE 1 END";
constexpr std::string_view kProductUnitCodesChanged =
    "CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "json_extract(old.data, '$.selling_units') IS NOT json_extract(new.data, '$.selling_units') ELSE 1 END";

// The key of the entry just before the new product's place in the name order: the same business
// and name with a smaller id, else a smaller name, else (for a name) the names that are null,
// which sort first, else the previous business's last entry, else (for a business) the last
// of the products without one, which sort first. Each arm walks cloud_products_name_codes
// backwards from the place and stops at its first entry. (Where the name is fixed by IS, the order
// names only the id: SQLite does not count IS as fixing a column of the order and would sort.)
// The entry just after it is the next key up, the keys being in the same order.
constexpr std::string_view kProductSearchPrevious =
    "coalesce(("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id IS new.business_id AND json_extract(p.data, '$.name') COLLATE NOCASE IS new.name AND "
    "p.id < new.id ORDER BY p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id IS new.business_id AND json_extract(p.data, '$.name') COLLATE NOCASE < new.name "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "new.name IS NOT NULL AND p.business_id IS new.business_id AND json_extract(p.data, '$.name') IS NULL "
    "ORDER BY p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id = (SELECT max(business_id) FROM cloud_products WHERE business_id < new.business_id) "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "new.business_id IS NOT NULL AND p.business_id IS NULL "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1))";

// The new entry's key between the keys new.prev and new.next (either null at an end). Keys live
// in two regions. The close one, under 2^40 (kProductSearchCloseKeys), is where the keys stay: an
// entry past either end there is a step of 32 from its neighbour, the first of all at 2^20, and an
// entry between two takes the middle of their gap. Each index stores the difference between the
// keys of two entries that share a term, in as few bytes as the difference needs, so keys spread
// over 2^51 made both indexes four times their size with numbered keys. The wide region is where
// the background build puts its entries, the first at 2^62: its runs walk the products by rowid,
// so each run's names go in between the entries of the runs before, which close keys would
// renumber again and again. Past either end there, a step of 2^46 while the keys stay within 2^61
// of the first (some 32,000 steps each way), of 2^32 after; names met out of their order go
// between the entries made so far, each halving a gap: a shop's names nested as "Item p1", "Item
// p15", "Item p158", ... halve one gap some forty times at 100,000 products. Once the build is
// whole, its entries move to close keys in steps of their own (`merge_product_search_left`), in
// their order; an entry placed meanwhile past the close region's last key is wide and moves too.
constexpr std::string_view kProductSearchNewKey =
    "CASE WHEN new.prev IS NULL AND new.next IS NULL THEN CASE WHEN EXISTS (SELECT 1 FROM kept_builds WHERE "
    "name = 'product search' AND NOT whole) THEN 4611686018427387904 ELSE 1048576 END "
    "WHEN new.next IS NULL AND new.prev < 1099511627776 - 32 THEN new.prev + 32 "
    "WHEN new.prev IS NULL AND new.next < 1099511627776 AND new.next > 32 THEN new.next - 32 "
    "WHEN new.next IS NULL AND new.prev < 6917529027641081856 THEN new.prev + 70368744177664 "
    "WHEN new.next IS NULL AND new.prev < 9223372036854775807 - 8589934592 THEN new.prev + 4294967296 "
    "WHEN new.prev IS NULL AND new.next > 2305843009213693952 THEN new.next - 70368744177664 "
    "WHEN new.prev IS NULL AND new.next > 8589934592 THEN new.next - 4294967296 "
    "ELSE coalesce(new.prev, 0) + (coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0)) / 2 END";

// The close region's bound and step (kProductSearchNewKey), and the close key the build's first
// entry would take.
constexpr std::int64_t kProductSearchCloseKeys = std::int64_t{1} << 40;
constexpr std::int64_t kProductSearchCloseStep = 32;
constexpr std::int64_t kProductSearchFirstCloseKey = std::int64_t{1} << 20;

// The entries a step moves to close keys: a step of about a millisecond. A step does not give way
// to a sale that comes during it, as a build's run does, so the till waits for a whole step: at
// 1,024 entries a step, 100,000 products' moves held each sale beside them some 18 ms, and at 128
// a step took 3.8 ms on a loaded machine, where a sale's median beside them was 1.6-1.9 times
// its time alone (3.6 in a burst after a pause).
constexpr std::int64_t kProductSearchMovedAStep = 32;
static_assert(kProductSearchBuild == "product search", "the first key's case names the build");

// The wide step's figure, in the key trigger of this form alone: a store's trigger without it
// (steps of 2^32 at the ends) gives way to this one, the keys made so far kept (their order holds).
constexpr std::string_view kProductSearchWideStep = "70368744177664";

// The key triggers, the new key written in as {0}. When the gap is used up, the range to renumber
// is the smallest aligned one of 2^i keys (i from 3) around the place holding at most
// 4 * 1.6^(i - 3) entries with the new one, or one in eight of its keys where that is more up to
// 2^10 keys, 1.6 times the bound of the range half its size above: the first bound keeps the
// renumbering to a few entries a write however the names arrive, the second lets a range of close
// keys (one in 32 taken) grow to four times its entries before a write renumbers more than its
// neighbours. The bound grows slower than the range from there on, so a range renumbered holds
// room for as many entries again as it took before its halves fill: with one in eight at every
// size, names that arrive one after another into one place ("Item 10000", "Item 10001", ... after
// "Item 1000") found each larger range full in turn, and a catalogue of 100,000 such names
// renumbered some 150 entries a write (1,200 for names arriving in descending order), where it
// takes 2-20. Its entries and the new one take keys evenly spaced inside it, in
// their order (moved through negative keys, which no entry has otherwise, so that no two meet on
// the way), their trigram entries taken out before and put back after.
// The range bound's growth in the key triggers of this form alone (kProductSearchKeys).
constexpr std::string_view kProductSearchWidenBound = "max(w.most * 1.6, 1 << (w.i - 2))";
constexpr std::string_view kProductSearchKeys = R"(
CREATE TRIGGER IF NOT EXISTS product_search_after_entry INSTEAD OF INSERT ON product_search_after BEGIN
INSERT INTO product_search_slot(product_rowid, name, sku, barcode, prev, next) VALUES (new.product_rowid, new.name,
 new.sku, new.barcode, new.prev, (SELECT min(key) FROM product_search_entries WHERE key > coalesce(new.prev, -1)));
END;
CREATE TRIGGER IF NOT EXISTS product_search_slot_entry INSTEAD OF INSERT ON product_search_slot
 WHEN coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0) >= 2 BEGIN
INSERT INTO product_search_entries(key, product_rowid) VALUES ({0}, new.product_rowid);
INSERT INTO product_search(rowid, name, sku, barcode) VALUES ({0}, new.name, new.sku, new.barcode);
INSERT INTO product_short_search(rowid, name, sku, barcode) VALUES ({0}, new.name, new.sku, new.barcode);
END;
CREATE TRIGGER IF NOT EXISTS product_search_slot_full INSTEAD OF INSERT ON product_search_slot
 WHEN coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0) < 2 BEGIN
INSERT INTO product_search_widen(product_rowid, name, sku, barcode, prev, next) VALUES
 (new.product_rowid, new.name, new.sku, new.barcode, new.prev, new.next);
END;
CREATE TRIGGER IF NOT EXISTS product_search_widen_range INSTEAD OF INSERT ON product_search_widen BEGIN
INSERT INTO product_search_spread(product_rowid, name, sku, barcode, lo, hi, before, after)
 WITH RECURSIVE w(i, lo, hi, most) AS (
  SELECT 3, coalesce(new.prev, new.next) >> 3 << 3, (coalesce(new.prev, new.next) >> 3 << 3) + 7, 4.0
  UNION ALL
  SELECT w.i + 1,
   CASE WHEN w.i = 62 THEN 0 ELSE coalesce(new.prev, new.next) >> (w.i + 1) << (w.i + 1) END,
   CASE WHEN w.i = 62 THEN 9223372036854775807
    ELSE (coalesce(new.prev, new.next) >> (w.i + 1) << (w.i + 1)) + ((1 << (w.i + 1)) - 1) END,
   CASE WHEN w.i < 10 THEN max(w.most * 1.6, 1 << (w.i - 2)) ELSE w.most * 1.6 END
  FROM w WHERE w.i < 63 AND (SELECT count(*) FROM product_search_entries WHERE key BETWEEN w.lo AND w.hi) + 1 >
   w.most)
 SELECT new.product_rowid, new.name, new.sku, new.barcode, lo, hi,
  (SELECT count(*) FROM product_search_entries WHERE key >= lo AND key <= new.prev),
  (SELECT count(*) FROM product_search_entries WHERE key >= new.next AND key <= hi)
 FROM w ORDER BY i DESC LIMIT 1;
END;
CREATE TRIGGER IF NOT EXISTS product_search_spread_entries INSTEAD OF INSERT ON product_search_spread BEGIN
INSERT INTO product_search(product_search, rowid, name, sku, barcode)
 SELECT 'delete', key, name, sku, barcode FROM product_search_texts WHERE key BETWEEN new.lo AND new.hi;
INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode)
 SELECT 'delete', key, name, sku, barcode FROM product_search_texts WHERE key BETWEEN new.lo AND new.hi;
UPDATE product_search_entries SET key = -key WHERE key BETWEEN new.lo AND new.hi;
UPDATE product_search_entries SET key = new.lo + (new.hi - new.lo) / (new.before + new.after + 2) * (r.n + (r.n > new.before))
 FROM (SELECT key AS old, row_number() OVER (ORDER BY key DESC) AS n FROM product_search_entries WHERE key < 0) AS r
 WHERE product_search_entries.key = r.old;
INSERT INTO product_search_entries(key, product_rowid) VALUES
 (new.lo + (new.hi - new.lo) / (new.before + new.after + 2) * (new.before + 1), new.product_rowid);
INSERT INTO product_search(rowid, name, sku, barcode)
 SELECT key, name, sku, barcode FROM product_search_texts WHERE key BETWEEN new.lo AND new.hi;
INSERT INTO product_short_search(rowid, name, sku, barcode)
 SELECT key, name, sku, barcode FROM product_search_texts WHERE key BETWEEN new.lo AND new.hi;
END;
)";

// The unit codes of the products `where` picks (over p).
constexpr std::string_view kProductUnitCodesOf =
    "INSERT INTO product_unit_codes(code, product_rowid) SELECT json_extract(u.value, '$.sku'), p.rowid "
    "FROM cloud_products p, json_each(CASE WHEN json_valid(p.data) AND json_type(p.data, '$.selling_units') "
    "IN ('array', 'object') THEN json_extract(p.data, '$.selling_units') ELSE '[]' END) u "
    "WHERE {} AND u.type = 'object' AND json_type(u.value, '$.sku') = 'text';";

// Whether the two indexes' segments are still to be merged once the build is whole: "due" from
// the build's start over products (and on a store of a build before, whose runs left them as they
// were), "done" once merged or where there was nothing to build.
constexpr std::string_view kProductSearchMergeKey = "product_search_merge";

// The pages a merge step writes of each index: a step of a few milliseconds, as a move's.
constexpr int kProductSearchMergePages = 8;

constexpr std::array<std::string_view, 2> kProductSearchIndexes = {"product_search", "product_short_search"};

// The index's segments (each has its first page's entry in the index's table of terms).
StoreResult<std::int64_t> product_search_segments(Connection& c, std::string_view index) {
  return c.query_int(fmt::format("SELECT count(DISTINCT segid) FROM {}_idx", index));
}

// The next entries of wide keys, in their order, moved to close keys past the close region's last
// (the close keys all lie below the wide ones, so the order holds at every step), taken out of
// both indexes before and put back after; the merge is due again once none is left. With `move`
// false whether any is left. Close keys used up (some 34 billion entries) leave the rest wide.
StoreResult<bool> move_product_search_to_close_keys(Connection& c, bool move) {
  const std::int64_t close = kProductSearchCloseKeys;
  auto wide = c.query_int("SELECT EXISTS (SELECT 1 FROM product_search_entries WHERE key >= ?1)", {close});
  if (!wide) return std::unexpected(wide.error());
  if (*wide == 0) return false;
  auto last_close = c.query_int("SELECT coalesce(max(key), ?2) FROM product_search_entries WHERE key < ?1",
                                {close, kProductSearchFirstCloseKey - kProductSearchCloseStep});
  if (!last_close) return std::unexpected(last_close.error());
  if (*last_close >= close - kProductSearchCloseStep * (kProductSearchMovedAStep + 1)) return false;
  if (!move) return true;
  auto last_moved = c.query_int("SELECT max(key) FROM (SELECT key FROM product_search_entries WHERE key >= ?1 "
                                "ORDER BY key LIMIT ?2)",
                                {close, kProductSearchMovedAStep});
  if (!last_moved) return std::unexpected(last_moved.error());
  const SqlParams range = {close, *last_moved};
  const SqlParams placed = {close, *last_close};
  const SqlParams after = {*last_close};
  for (const auto& [sql, params] : std::initializer_list<std::pair<std::string, const SqlParams&>>{
           {"INSERT INTO product_search(product_search, rowid, name, sku, barcode) SELECT 'delete', key, name, sku, "
            "barcode FROM product_search_texts WHERE key BETWEEN ?1 AND ?2",
            range},
           {"INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode) SELECT 'delete', key, "
            "name, sku, barcode FROM product_search_texts WHERE key BETWEEN ?1 AND ?2",
            range},
           {"UPDATE product_search_entries SET key = -key WHERE key BETWEEN ?1 AND ?2", range},
           // Through negative keys, which no entry has otherwise; the most negative is the first.
           {fmt::format("UPDATE product_search_entries SET key = ?1 + {} * r.n FROM (SELECT key AS old, "
                        "row_number() OVER (ORDER BY key DESC) AS n FROM product_search_entries WHERE key < 0) AS r "
                        "WHERE product_search_entries.key = r.old",
                        kProductSearchCloseStep),
            after},
           {"INSERT INTO product_search(rowid, name, sku, barcode) SELECT key, name, sku, barcode FROM "
            "product_search_texts WHERE key > ?2 AND key < ?1",
            placed},
           {"INSERT INTO product_short_search(rowid, name, sku, barcode) SELECT key, name, sku, barcode FROM "
            "product_search_texts WHERE key > ?2 AND key < ?1",
            placed},
       }) {
    if (auto r = c.execute(sql, params); !r) return std::unexpected(r.error());
  }
  // The entries' index by product holds each entry where it was, its key shorter, so its pages
  // stay as many as the wide keys took: made again once the last has moved (some 40 ms at
  // 100,000 products), it takes two thirds of them.
  auto left = c.query_int("SELECT EXISTS (SELECT 1 FROM product_search_entries WHERE key >= ?1)", {close});
  if (!left) return std::unexpected(left.error());
  if (*left == 0) {
    if (auto r = c.execute_batch("REINDEX sqlite_autoindex_product_search_entries_1;"); !r) return std::unexpected(r.error());
  }
  if (auto r = meta_set(c, kProductSearchMergeKey, "due"); !r) return std::unexpected(r.error());
  return true;
}

// Runs `drops` when `found` (a count over the schema) finds any of an older form: the open's way of
// making an older object give way to this build's.
StoreResult<void> product_search_drop_if_found(Connection& c, const std::string& found, std::string_view drops) {
  auto n = c.query_int(found);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return {};
  return c.execute_batch(drops);
}

}  // namespace

StoreResult<void> create_product_search(Connection& c) {
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto had_index = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search'");
  if (!had_index) return std::unexpected(had_index.error());
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_entries'");
  if (!had) return std::unexpected(had.error());
  if (*had == 0) {
    // A store made before the keys followed the names: its index (row numbers the products'
    // rowids, its own copy of the texts) and triggers give way to these.
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_insert;"
                                 "DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_search_delete;"
                                 "DROP TABLE IF EXISTS product_search;");
        !r) {
      return r;
    }
  }
  // A short search left in an earlier build's form, its texts named as the entries (which hold
  // none now: a put-away at open once failed to drop it), gives way to this one, made again below as
  // on a store that never had it.
  if (auto r = product_search_drop_if_found(c,
                                            "SELECT count(*) FROM sqlite_master WHERE name = 'product_short_search' "
                                            "AND instr(sql, 'content = ''product_search_texts''') = 0",
                                            "DROP TABLE product_short_search;");
      !r) {
    return r;
  }
  // A store made before the short-search index: the triggers that write the trigram index give way
  // to ones that write both, and the new index is built from the entries.
  auto had_short = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_short_search'");
  if (!had_short) return std::unexpected(had_short.error());
  if (*had_short == 0) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_search_delete;"
                                 "DROP TRIGGER IF EXISTS product_search_slot_entry;"
                                 "DROP TRIGGER IF EXISTS product_search_spread_entries;");
        !r) {
      return r;
    }
  }
  // Key triggers of older forms give way to the ones below: one of the narrow steps, and those of a
  // build before the close keys (every key wide, the ranges renumbered by the first bound alone),
  // whose keys move to close keys once the build is whole, as a build's do.
  const std::pair<std::string, std::string_view> older_keys[] = {
      {fmt::format("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_slot_entry' AND instr(sql, "
                   "'{}') = 0",
                   kProductSearchWideStep),
       "DROP TRIGGER product_search_slot_entry;"},
      {fmt::format("SELECT count(*) FROM sqlite_master WHERE name IN ('product_search_slot_entry', "
                   "'product_search_widen_range') AND instr(sql, '{}') = 0 AND instr(sql, '1 << (w.i - 3)') = 0 AND "
                   "instr(sql, '{}') = 0",
                   kProductSearchCloseKeys, kProductSearchWidenBound),
       "DROP TRIGGER IF EXISTS product_search_slot_entry;"
       "DROP TRIGGER IF EXISTS product_search_widen_range;"},
      // One in eight at every range's size (its keys as they are: their order holds).
      {fmt::format("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_widen_range' AND instr(sql, "
                   "'{}') = 0",
                   kProductSearchWidenBound),
       "DROP TRIGGER product_search_widen_range;"},
  };
  for (const auto& [found, drops] : older_keys) {
    if (auto r = product_search_drop_if_found(c, found, drops); !r) return r;
  }
  // A store whose entries held their own copy of the texts, its trigram index each entry's sizes
  // beside it (the entries keep no texts, so the older rows cannot be kept), or whose trigram index
  // kept each trigram's column and place (which no search reads: a search asks for its trigrams
  // anywhere and its LIKE decides): both indexes and the entries give way to these, made again in
  // the background, as the shorter index's entries follow the same keys.
  auto texts_view = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_texts'");
  if (!texts_view) return std::unexpected(texts_view.error());
  auto positions = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE name = 'product_search' AND instr(sql, 'detail = none') = 0");
  if (!positions) return std::unexpected(positions.error());
  if (*had > 0 && (*texts_view == 0 || *positions > 0)) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_insert;"
                                 "DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_search_delete;"
                                 "DROP TRIGGER IF EXISTS product_search_slot_entry;"
                                 "DROP TRIGGER IF EXISTS product_search_spread_entries;"
                                 "DROP TABLE IF EXISTS product_search;"
                                 "DROP TABLE IF EXISTS product_short_search;"
                                 "DROP TABLE IF EXISTS product_search_entries;");
        !r) {
      return r;
    }
    *had = 0;
  }
  // Stores made before the update triggers had their condition, or before they ran only on a
  // write of the columns they read (not on a product's local stock figure), get the new ones.
  if (auto r = product_search_drop_if_found(
          c,
          "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('product_search_update', "
          "'product_unit_codes_update') AND instr(sql, 'AFTER UPDATE OF business_id, id, data ON cloud_products "
          "WHEN ') = 0",
          "DROP TRIGGER IF EXISTS product_search_update;"
          "DROP TRIGGER IF EXISTS product_unit_codes_update;");
      !r) {
    return r;
  }
  const std::string batch = fmt::format(
      "CREATE TABLE IF NOT EXISTS product_search_entries (key INTEGER PRIMARY KEY, product_rowid INTEGER NOT NULL "
      "UNIQUE);"
      "CREATE VIEW IF NOT EXISTS product_search_texts(key, name, sku, barcode) AS SELECT e.key, "
      "json_extract(p.data, '$.name'), json_extract(p.data, '$.sku'), json_extract(p.data, '$.barcode') FROM "
      "product_search_entries e JOIN cloud_products p ON p.rowid = e.product_rowid;"
      "CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(name, sku, barcode, "
      "content = 'product_search_texts', content_rowid = 'key', tokenize = 'trigram', detail = none, "
      "columnsize = 0);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS product_short_search USING fts5(name, sku, barcode, "
      "content = 'product_search_texts', content_rowid = 'key', tokenize = 'product_grams', detail = none, "
      "columnsize = 0);"
      "CREATE VIEW IF NOT EXISTS product_search_place(product_rowid, business_id, name, id, sku, barcode) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_after(product_rowid, name, sku, barcode, prev) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_slot(product_rowid, name, sku, barcode, prev, next) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_widen(product_rowid, name, sku, barcode, prev, next) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_spread(product_rowid, name, sku, barcode, lo, hi, before, after) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE TRIGGER IF NOT EXISTS product_search_place_entry INSTEAD OF INSERT ON product_search_place BEGIN "
      "INSERT INTO product_search_after(product_rowid, name, sku, barcode, prev) VALUES (new.product_rowid, "
      "new.name, new.sku, new.barcode, {6}); END;"
      "{7}"
      "CREATE TRIGGER IF NOT EXISTS product_search_insert AFTER INSERT ON cloud_products WHEN json_valid(new.data) "
      "BEGIN {8} END;"
      "CREATE TRIGGER IF NOT EXISTS product_search_delete AFTER DELETE ON cloud_products BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS product_search_update AFTER UPDATE OF business_id, id, data ON cloud_products "
      "WHEN {2} BEGIN "
      "{5}{0} END;"
      "DROP INDEX IF EXISTS cloud_products_by_name;"
      "CREATE INDEX IF NOT EXISTS {9};"
      "CREATE TABLE IF NOT EXISTS product_unit_codes (code TEXT NOT NULL, product_rowid INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS product_unit_codes_code ON product_unit_codes(code);"
      "CREATE INDEX IF NOT EXISTS product_unit_codes_product ON product_unit_codes(product_rowid);"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_insert AFTER INSERT ON cloud_products BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_delete AFTER DELETE ON cloud_products BEGIN "
      "DELETE FROM product_unit_codes WHERE product_rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_update AFTER UPDATE OF business_id, id, data ON "
      "cloud_products WHEN {3} BEGIN "
      "DELETE FROM product_unit_codes WHERE product_rowid = old.rowid; {1} END;",
      fmt::format(kProductSearchPlace, "new"), kProductUnitCodesEntry, kProductSearchChanged, kProductUnitCodesChanged,
      fmt::format(kProductSearchRemove, "old"), fmt::format(kProductSearchRemove, "old"),
      kProductSearchPrevious, fmt::format(kProductSearchKeys, kProductSearchNewKey), kProductSearchInsert,
      kProductsNameOrderShape);
  if (auto r = c.execute_batch(batch); !r) return r;
  if (*had == 0 || *had_index == 0) {
    // A store made before the index, or before its keys followed the names: every product's entry
    // and unit codes are made in the background, the triggers placing every write from now on.
    if (auto r = c.execute_batch("DELETE FROM product_search_entries;"
                                 "INSERT INTO product_search(product_search) VALUES ('delete-all');"
                                 "INSERT INTO product_short_search(product_short_search) VALUES ('delete-all');"
                                 "DELETE FROM product_unit_codes;");
        !r) {
      return r;
    }
    if (auto r = start_kept_build(c, kProductSearchBuild); !r) return r;
    auto products = c.query_int("SELECT EXISTS (SELECT 1 FROM cloud_products)");
    if (!products) return std::unexpected(products.error());
    if (auto r = meta_set(c, kProductSearchMergeKey, *products ? "due" : "done"); !r) return r;
  } else if (*had_short == 0) {
    if (auto r = c.execute_batch("INSERT INTO product_short_search(product_short_search) VALUES ('rebuild');"); !r) {
      return r;
    }
  }
  // A store of a build before this one: its runs' segments are merged once, as a build's are.
  auto merge = meta_get(c, kProductSearchMergeKey);
  if (!merge) return std::unexpected(merge.error());
  if (!*merge) {
    auto products = c.query_int("SELECT EXISTS (SELECT 1 FROM cloud_products)");
    if (!products) return std::unexpected(products.error());
    if (auto r = meta_set(c, kProductSearchMergeKey, *products ? "due" : "done"); !r) return r;
  }
  return tx->commit();
}

StoreResult<bool> merge_product_search_left(Connection& c, bool merge) {
  auto moved = move_product_search_to_close_keys(c, merge);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return true;
  auto due = meta_get(c, kProductSearchMergeKey);
  if (!due) return std::unexpected(due.error());
  if (*due != "due") return false;
  bool worked = false, more = false;
  for (const auto index : kProductSearchIndexes) {
    auto segments = product_search_segments(c, index);
    if (!segments) return std::unexpected(segments.error());
    if (*segments <= 1) continue;
    if (!merge) return true;
    // A negative count merges segments of any level (the whole index in the end, as 'optimize'
    // does at once); the command changes rows only where it merged something.
    sqlite3* db = c.handle();
    const auto before = sqlite3_total_changes64(db);
    if (auto r = c.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('merge', {1})", index,
                                       -kProductSearchMergePages));
        !r) {
      return std::unexpected(r.error());
    }
    worked = worked || sqlite3_total_changes64(db) - before >= 2;
    auto left = product_search_segments(c, index);
    if (!left) return std::unexpected(left.error());
    more = more || *left > 1;
  }
  if (!merge) return false;
  // Merged (or nothing left that a merge takes): no step more until the build starts over.
  if (!worked || !more) {
    if (auto r = meta_set(c, kProductSearchMergeKey, "done"); !r) return std::unexpected(r.error());
  }
  return true;
}

StoreResult<void> run_product_search_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The run's products taken out, then each placed as the insert trigger places a new product, in
  // the name order so that each finds its neighbour placed just before it; one written meanwhile
  // is then there once. A product's place is found among the entries made so far, so the keys
  // keep the name order whatever order the runs meet the names in.
  const std::string range = "product_rowid > ?1 AND product_rowid <= ?2";
  for (const std::string& sql : {
           fmt::format("INSERT INTO product_search(product_search, rowid, name, sku, barcode) SELECT 'delete', e.key, "
                       "json_extract(p.data, '$.name'), json_extract(p.data, '$.sku'), json_extract(p.data, "
                       "'$.barcode') FROM product_search_entries e JOIN cloud_products p ON p.rowid = e.product_rowid "
                       "WHERE e.{}",
                       range),
           fmt::format("INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode) SELECT "
                       "'delete', e.key, json_extract(p.data, '$.name'), json_extract(p.data, '$.sku'), "
                       "json_extract(p.data, '$.barcode') FROM product_search_entries e JOIN cloud_products p ON "
                       "p.rowid = e.product_rowid WHERE e.{}",
                       range),
           fmt::format("DELETE FROM product_search_entries WHERE {}", range),
           std::string("INSERT INTO product_search_place(product_rowid, business_id, name, id, sku, barcode) SELECT "
                       "rowid, business_id, json_extract(data, '$.name'), id, json_extract(data, '$.sku'), "
                       "json_extract(data, '$.barcode') FROM cloud_products WHERE rowid > ?1 AND rowid <= ?2 AND "
                       "json_valid(data) ORDER BY business_id, json_extract(data, '$.name') COLLATE NOCASE, id"),
           fmt::format("DELETE FROM product_unit_codes WHERE {}", range),
           fmt::format(kProductUnitCodesOf, "p.rowid > ?1 AND p.rowid <= ?2")}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace pos
