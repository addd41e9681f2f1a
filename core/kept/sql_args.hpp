#pragma once
// What the kept figures' SQL functions take of their arguments.
#include <sqlite3.h>

#include <cstddef>
#include <optional>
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

}  // namespace pos
