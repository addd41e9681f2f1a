#pragma once
// The error of every store function. Its text is shown to the user or logged unchanged.
#include <expected>
#include <string>
#include <string_view>

namespace pos {

struct StoreError {
  enum class Kind { Message, Sqlite, Json, Other };
  Kind kind = Kind::Other;
  std::string text;     // the sentence, the library's message, the reader's message or the carried text
  int sqlite_code = 0;  // the SQLite result code for Kind::Sqlite

  const std::string& message() const { return text; }
  bool operator==(const StoreError&) const = default;
};

// A user-facing refusal of a store function.
StoreError store_error(std::string_view message);
StoreError json_error(std::string_view message);
StoreError other_error(std::string_view message);

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace pos
