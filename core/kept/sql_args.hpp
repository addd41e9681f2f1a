#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// What the kept figures' SQL functions take of their arguments, and their registration.
#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace pos {

// A TEXT argument's bytes; none for a value of another type (NULL, a number, a BLOB), and where
// SQLite cannot give the text (memory running out).
inline std::optional<std::string_view> text_value_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* text = sqlite3_value_text(v);
  if (!text) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// A scalar SQL function of a kept figure: its name, how many arguments it takes and its code.
struct KeptScalar {
  const char* name;
  int args;
  void (*call)(sqlite3_context*, int, sqlite3_value**);
};

// Registers each of `scalars` on `db` with `flags`; SQLite's code of the first that fails, else
// SQLITE_OK.
inline int register_kept_scalars(sqlite3* db, std::span<const KeptScalar> scalars, int flags) {
  for (const KeptScalar& f : scalars) {
    const int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace pos
