#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The stock movements' kept figures: per business, day and movement type, how many movements
// there are and the sum of their quantity changes (`stock_movement_days`), kept by triggers on
// cloud_stock_adjustments, so the movements list counts and sums its kinds over the whole history
// or a period without reading a million rows.
//
// The sums are kept in whole millionths of a unit (stock is kept to three decimals): added and
// taken away as integers they stay exact through any number of writes, changes and deletes, in any
// order, where a floating-point running sum would drift from the rows' own sum.
//
// A movement's day is the first ten characters of its stored time when they read as a day
// ("YYYY-MM-DD"), else the empty text. A list's date filter compares the stored time's text with
// instants; a day strictly between the first ten characters of the two bounds lies wholly inside
// the period whatever the rest of the text, so only the rows of the bounds' own days are read.
//
// The store's triggers and the list's reads write these same texts (`{0}` names the row: "new." or
// "old.", or nothing in a read of the table), so the kept figures and the rows' own
// conditions cannot drift apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// Declared with the kept figures (kept_tables.cpp) and opened by the engine; its background
// build, by name, adds the figures of the movements its runs pass.
inline constexpr std::string_view kMovementFiguresBuild = "movement figures";
inline constexpr std::string_view kMovementDaysTable = "stock_movement_days";

// The movement's type as the list's kind filters read it: a missing one is "other".
inline constexpr std::string_view kMovementTypeExpr = "coalesce(json_extract({0}data, '$.adjustment_type'), 'other')";

// The type as the products' figures key it: a type the till writes (sale, received, count, ...) as
// one byte, any other text as a byte and its own bytes, both as a BLOB, so the keys sort as the
// texts do (each product's types are added to its totals in that order) in a quarter of the bytes
// of a sale's. A value that is no text keeps its own form. `movement_type_text` gives the text back
// (none for bytes no text gives). pos_movement_type_key(v) and pos_movement_type(k) in SQL.
std::string movement_type_key(std::string_view text);
std::optional<std::string> movement_type_text(std::string_view key);
int register_movement_type_functions(sqlite3* db);

// The quantity change the list sums (missing or non-numeric reads 0) in whole millionths, as the
// kept sums hold it.
inline constexpr std::string_view kMovementMillionthsExpr =
    "CAST(round(coalesce(CAST(json_extract({0}data, '$.quantity_change') AS REAL), 0) * 1000000) AS INTEGER)";

// The movement's day, or '' when its stored time does not begin with one.
inline constexpr std::string_view kMovementDayExpr =
    "CASE WHEN json_extract({0}data, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' "
    "THEN substr(json_extract({0}data, '$.created_at'), 1, 10) ELSE '' END";

}  // namespace pos
