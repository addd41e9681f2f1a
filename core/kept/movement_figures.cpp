/*
 * Turns a movement type into a compact sortable key and back, in C++ and as two SQL functions. The
 * SQL wrappers pass values of other storage classes through and hand the rest to the C++ pair,
 * which share one sorted list of types. Decoding checks itself by encoding again, so both
 * directions must change together.
 */
#include "core/kept/movement_figures.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <sqlite3.h>


namespace pos {
namespace {

// The types the till and the back office write, in the texts' order: the k-th is held as the byte
// 2k + 1, and a text between the (k-1)-th and the k-th as the byte 2k followed by its own bytes.
constexpr std::array<std::string_view, 23> kMovementTypes = {
    "adjustment", "count",    "damage",          "damaged",     "expired",  "expiry",
    "lost",       "manual",   "order_cancelled", "other",       "received", "reservation_commit",
    "reservation_release",   "reserved",        "return",      "returned", "sale",
    "shrinkage",  "stocktake", "theft",          "transfer",    "transfer_in", "transfer_out"};
// The binary search needs this order, and a type's place gives its byte. A type inserted here
// shifts the bytes of those after it, so keys already stored would read back as other types.
static_assert(std::ranges::is_sorted(kMovementTypes));

void sql_movement_type_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length.
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string key = movement_type_key(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

void sql_movement_type(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const auto text = movement_type_text(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string movement_type_key(std::string_view text) {
  const auto at = std::ranges::lower_bound(kMovementTypes, text);
  const auto k = static_cast<unsigned char>(at - kMovementTypes.begin());
  // "sale" stands at place 16, so its key is the single byte 33.
  if (at != kMovementTypes.end() && *at == text) return std::string(1, static_cast<char>(2 * k + 1));
  // "gift" falls before "lost" at place 6, so its key is byte 12 followed by "gift", sorting
  // between "expiry" (11) and "lost" (13).
  std::string out(1, static_cast<char>(2 * k));
  out.append(text);
  return out;
}

std::optional<std::string> movement_type_text(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto code = static_cast<unsigned char>(key.front());
  if (code % 2 == 1) {
    // An odd byte stands alone: 33 with anything after it, or 47, past the last type's 45, gives
    // none.
    if (key.size() != 1 || code / 2 >= kMovementTypes.size()) return std::nullopt;
    return std::string(kMovementTypes[code / 2]);
  }
  std::string text(key.substr(1));
  // Only the text's own place gives this key: any other gives another.
  if (movement_type_key(text) != key) return std::nullopt;
  return text;
}

int register_movement_type_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "pos_movement_type_key", 1, kFlags, nullptr, sql_movement_type_key, nullptr,
                                      nullptr, nullptr);
  // The first failure is returned at once, leaving the second function unregistered.
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "pos_movement_type", 1, kFlags, nullptr, sql_movement_type, nullptr, nullptr,
                                    nullptr);
}

}  // namespace pos
