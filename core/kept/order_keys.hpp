#pragma once
// Order keys: a short form of a stored value that sorts as the value itself, for the columns a
// kept table's indexes repeat in every entry (a sale's 32-character time, its 36-character id).
//
// A text becomes a BLOB of 5 bits a byte for the bytes times and ids are made of (digits, "-",
// ":", ".", "+", "T", "Z", "a" to "f"); any other byte takes 13 bits, a code for the run of bytes
// between two of those followed by the byte itself; an end code below every other closes it. The
// codes follow the bytes' order and none is the beginning of another, so two keys compare as
// their texts do (byte by byte, a text before any longer one it begins). A 32-character time keeps
// 21 bytes, an id 24.
//
// A value that is not text keeps its own form (NULL, a number), so a mixed column keeps SQLite's
// order of types, numbers before texts; a BLOB becomes 0xFF and its bytes, above every text's key
// (none begins with 0xFF), as a BLOB sorts above every text.
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace pos {

std::string text_order_key(std::string_view text);
// The text of a key `text_order_key` made; none for bytes no text gives.
std::optional<std::string> text_of_order_key(std::string_view key);

// pos_order_key(v): the key of v as above. pos_order_value(k): the value whose key is k (NULL for
// a BLOB that is no key).
int register_order_key_functions(sqlite3* db);

}  // namespace pos
