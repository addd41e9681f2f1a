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

}  // namespace pos
