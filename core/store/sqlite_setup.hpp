#pragma once
// Opening a connection on a store file: the process-wide SQLite settings made before the library's
// first use, and what every connection on a store needs (the busy wait, the products' search
// tokenizer that the index's triggers call, the file layer that writes a commit's log frames as
// one write).
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// Opens `path` with `flags` (sqlite3_open_v2's); the caller owns the handle. A failure closes
// whatever was opened.
StoreResult<sqlite3*> open_database(const std::filesystem::path& path, int flags);

// A table's or index's name as an SQL identifier: in double quotes, each one in it doubled.
inline std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    out += ch;
    if (ch == '"') out += '"';
  }
  return out + "\"";
}

// A text as an SQL literal: in single quotes, each one in it doubled. For values the program makes
// itself; a value from outside is bound as a parameter.
inline std::string quoted_text(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

// Runs `work` with the connection's secure delete set to "fast", its setting before back after:
// for deletes and drops of rows worked out again from documents the store still holds, where
// writing zeros over every freed page would only add writes. The documents' own deletes keep the
// connection's setting.
template <class F>
auto with_fast_secure_delete(Connection& c, F work) -> decltype(work()) {
  auto secure = c.query_int("PRAGMA secure_delete");
  if (!secure) return std::unexpected(secure.error());
  if (auto r = c.execute_batch("PRAGMA secure_delete = FAST;"); !r) return std::unexpected(r.error());
  auto out = work();
  // The pragma reads back "fast" as 2 but takes 2 as plain "on".
  const std::string before = *secure == 2 ? "FAST" : std::to_string(*secure);
  if (auto r = c.execute_batch("PRAGMA secure_delete = " + before + ";"); !r && out) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace pos
