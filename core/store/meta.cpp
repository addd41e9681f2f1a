/*
 * Reads, writes and deletes single key/value rows of the meta table, and works on whole groups of
 * keys that share a prefix. Both prefix calls turn the prefix into a half-open key range through
 * above_prefix, so they compare keys directly and need no pattern matching or escaping. Store
 * errors are handed back to the caller, and nothing here opens a transaction.
 */
#include "core/store/meta.hpp"

namespace pos {

// A missing key is a success holding an empty optional, so callers can tell it apart from a store
// error and from a key stored with empty text.
StoreResult<std::optional<std::string>> meta_get(Connection& c, std::string_view key) {
  auto st = c.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(key)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto v = st->text(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

// One upsert statement covers both a new and an existing key; "excluded" is the row the insert
// would have added.
StoreResult<void> meta_set(Connection& c, std::string_view key, std::string_view value) {
  auto r = c.execute("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                     {std::string(key), std::string(value)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> meta_delete(Connection& c, std::string_view key) {
  auto r = c.execute("DELETE FROM meta WHERE key = ?1", {std::string(key)});
  if (!r) return std::unexpected(r.error());
  return {};
}

// For table "cloud_products" and business "b1" this gives "cursor:cloud_products@b1"; with no
// business the "@" part is left out.
std::string cursor_key(std::string_view table, const std::optional<std::string>& business) {
  std::string k = "cursor:" + std::string(table);
  if (business) k += "@" + *business;
  return k;
}

namespace {

// The keys of the prefix lie between it and the prefix with its last byte (":") raised to ";".
std::string above_prefix(std::string_view prefix) {
  std::string above(prefix);
  // An empty prefix has no last byte to raise, so both bounds stay empty and the range matches no
  // key.
  if (!above.empty()) above.back() = static_cast<char>(above.back() + 1);
  return above;
}

}  // namespace

// The value is compared as text and strictly, so a row whose value equals `below` stays.
StoreResult<void> meta_delete_with_prefix_below(Connection& c, std::string_view prefix, std::string_view below) {
  auto r = c.execute("DELETE FROM meta WHERE key >= ?1 AND key < ?2 AND value < ?3",
                     {std::string(prefix), above_prefix(prefix), std::string(below)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<std::vector<MetaEntry>> meta_with_prefix(Connection& c, std::string_view prefix, std::int64_t limit) {
  const std::string above = above_prefix(prefix);
  auto st = c.prepare("SELECT key, value FROM meta WHERE key >= ?1 AND key < ?2 ORDER BY key LIMIT ?3");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(prefix), above, limit}); !b) return std::unexpected(b.error());
  return collect_rows<MetaEntry>(*st, [](Stmt& row) -> StoreResult<MetaEntry> {
    MetaEntry entry;
    if (auto e = take_column(row.text(0), entry.key)) return std::unexpected(std::move(*e));
    if (auto e = take_column(row.text(1), entry.value)) return std::unexpected(std::move(*e));
    return entry;
  });
}

}  // namespace pos
