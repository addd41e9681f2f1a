/*
 * Turns ids inside a text into 16-byte runs and back, for C++ callers and for two SQL functions.
 * Packing looks for the first id and gives nothing if there is none; otherwise it copies the text,
 * replacing ids and doubling NULs. Unpacking walks the bytes once, and the byte after each 0x00
 * decides what follows. The SQL wrappers add the case of a BLOB value, whose mark the text
 * unpacker refuses. Nothing is shared between calls.
 */
#include "core/kept/packed_ids.hpp"

#include <sqlite3.h>

namespace pos {
namespace {

constexpr char kEscape = '\x00';
constexpr char kEscapedNul = '\x00';
constexpr char kId = '\x01';
constexpr char kBlob = '\x02';
constexpr std::size_t kIdChars = 36;

// Uppercase digits give -1, so an id written with them stays plain text: unpacking writes
// lowercase and would not give it back unchanged.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool dash_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Whether the 36 characters at `text` are an id of the canonical form.
bool canonical_id(std::string_view text) {
  // Reads 36 characters unchecked, so callers make sure of the length first.
  for (std::size_t i = 0; i < kIdChars; ++i) {
    if (dash_at(i) ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

// The 16 bytes of the canonical id `text` (36 characters).
std::array<char, 16> canonical_id_bytes(std::string_view text) {
  std::array<char, 16> out{};
  std::size_t b = 0;
  for (std::size_t k = 0; k < kIdChars; k += 2) {
    // Pairs never straddle a dash: k reaches 8, moves to 9, then goes 11, 13 (moved to 14), and so
    // on, giving 16 bytes.
    if (dash_at(k)) ++k;
    out[b++] = static_cast<char>((hex_value(text[k]) << 4) | hex_value(text[k + 1]));
  }
  return out;
}

void sql_packed_ids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_BLOB) {
    const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    std::string out{kEscape, kBlob};
    if (p) out.append(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
    return;
  }
  if (type == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The length is asked for after the text call, so it counts the UTF-8 bytes just fetched, NULs
    // inside the text included.
    const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (auto packed = pack_ids(text)) {
      sqlite3_result_blob64(ctx, packed->data(), packed->size(), SQLITE_TRANSIENT);
      return;
    }
  }
  sqlite3_result_value(ctx, argv[0]);
}

void sql_unpacked_ids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view packed(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  // Must come before the text unpacking, which fails on this mark and would turn the value into
  // NULL.
  if (packed.size() >= 2 && packed[0] == kEscape && packed[1] == kBlob) {
    sqlite3_result_blob64(ctx, packed.data() + 2, packed.size() - 2, SQLITE_TRANSIENT);
    return;
  }
  std::string text;
  if (!unpack_ids_into(packed, text)) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::optional<std::string> pack_ids(std::string_view text) {
  const auto id_at = [&](std::size_t i) {
    return text.size() - i >= kIdChars && hex_value(text[i]) >= 0 && canonical_id(text.substr(i, kIdChars));
  };
  std::size_t first = 0;
  while (first < text.size() && !id_at(first)) ++first;
  if (first == text.size()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Places before `first` were already tried, so they are not tested again. "pos_sale " and an
    // id, 45 characters, become 9 + 18 = 27 bytes.
    if (i >= first && id_at(i)) {
      out.push_back(kEscape);
      out.push_back(kId);
      const auto bytes = canonical_id_bytes(text.substr(i, kIdChars));
      out.append(bytes.data(), bytes.size());
      i += kIdChars;
      continue;
    }
    out.push_back(text[i]);
    if (text[i] == kEscape) out.push_back(kEscapedNul);
    ++i;
  }
  return out;
}

bool unpack_ids_into(std::string_view packed, std::string& out) {
  std::size_t i = 0;
  while (i < packed.size()) {
    const char ch = packed[i++];
    if (ch != kEscape) {
      out.push_back(ch);
      continue;
    }
    if (i >= packed.size()) return false;
    const char what = packed[i++];
    if (what == kEscapedNul) {
      out.push_back(kEscape);
      continue;
    }
    // The 16 bytes are taken by count, so a 0x00 among them is not read as an escape. `i` never
    // passes the size, so the subtraction cannot wrap.
    if (what != kId || packed.size() - i < 16) return false;
    std::array<char, 16> bytes;
    packed.copy(bytes.data(), bytes.size(), i);
    const auto chars = unpack_one_id(bytes);
    out.append(chars.data(), chars.size());
    i += 16;
  }
  return true;
}

std::optional<std::array<char, 16>> pack_one_id(std::string_view text) {
  if (text.size() != kIdChars || !canonical_id(text)) return std::nullopt;
  return canonical_id_bytes(text);
}

std::array<char, 36> unpack_one_id(const std::array<char, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t c = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out[c++] = '-';
    // Unsigned, since a negative char shifted right would index before the start of `kHex`.
    const auto b = static_cast<unsigned char>(bytes[k]);
    out[c++] = kHex[b >> 4];
    out[c++] = kHex[b & 15];
  }
  return out;
}

int register_packed_id_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  const int rc = sqlite3_create_function_v2(db, "pos_packed_ids", 1, kFlags, nullptr, sql_packed_ids, nullptr,
                                            nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "pos_unpacked_ids", 1, kFlags, nullptr, sql_unpacked_ids, nullptr, nullptr,
                                    nullptr);
}

}  // namespace pos
