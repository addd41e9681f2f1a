#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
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

// Shaped keys: a text of one common form in fewer bytes still, sorting as the text does among texts
// of every form. `shape` names a class for each place of that form: 'h' a lowercase hex digit, 'd'
// a digit, '1' to '8' a digit from 0 to that one (a month's first, an hour's), any other byte itself. Each place of the text takes one of its place's few values (its
// class's bytes one by one, and a value each for the bytes below, between and above them, the
// text's end counting as below), the values of every place one number of fixed width; from the
// first place whose byte is none of its class's (or past the form, where the text goes on) the
// rest of the text follows as its `text_order_key`, the number's later places all 0. A canonical
// id keeps 18 bytes (24 as `text_order_key`), a stored time 12 (21).
inline constexpr std::string_view kIdKeyShape = "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh";
inline constexpr std::string_view kTimeKeyShape = "dddd-1d-3dT2d:5d:5d.dddddd+1d:5d";
std::string shaped_order_key(std::string_view shape, std::string_view text);
// The text of a key `shaped_order_key` made of the same shape; none for bytes no text gives.
std::optional<std::string> text_of_shaped_key(std::string_view shape, std::string_view key);

// pos_order_key(v): the key of v as above. pos_order_value(k): the value whose key is k (NULL for
// a BLOB that is no key). pos_id_key and pos_id_value, pos_time_key and pos_time_value: the same
// with the shaped keys of ids and of times (a value that is no text kept as pos_order_key keeps it).
int register_order_key_functions(sqlite3* db);

}  // namespace pos
