#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// Packed ids: a kept copy of a text that holds ids (a sale's id, a journal line's description
// "pos_sale <id>") in fewer bytes. Each id of the canonical form (36 characters, lowercase hex
// digits in groups of 8-4-4-4-12 joined by "-", as the program makes them) is held as its 16
// bytes; every other byte is held as it is. A kept row copies such ids into several tables, and
// 36 characters are most of a narrow row.
//
// The packed form is a BLOB: 0x00 0x01 then an id's 16 bytes, 0x00 0x00 for a NUL byte of the
// text, any other byte itself. A text without such an id is kept as the text (no BLOB), so most
// values and every reader's comparisons with them stay as they were. A BLOB value is kept as
// 0x00 0x02 and its bytes, so it never reads back as a text. The form does not sort as the text
// does: only columns no key or order reads are packed.
#include <array>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace pos {

// The packed bytes of `text`; none when it holds no id of the canonical form (keep the text).
std::optional<std::string> pack_ids(std::string_view text);
// Appends the text of packed bytes to `out`; false (with `out` as far as it got) when the bytes
// are no packed text (a packed BLOB included).
bool unpack_ids_into(std::string_view packed, std::string& out);

// One id alone: the 16 bytes of `text` where it is exactly one id of the canonical form, else none;
// and the 36 characters of those bytes again.
std::optional<std::array<char, 16>> pack_one_id(std::string_view text);
std::array<char, 36> unpack_one_id(const std::array<char, 16>& bytes);

// pos_packed_ids(v): a text holding an id packed as a BLOB, a BLOB marked, anything else as it is.
// pos_unpacked_ids(v): the value a packed BLOB was made of; any other value as it is (a BLOB
// that is no packed form reads NULL).
int register_packed_id_functions(sqlite3* db);

}  // namespace pos
