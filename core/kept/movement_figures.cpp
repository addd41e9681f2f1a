#include "core/kept/movement_figures.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The types the till and the back office write, in the texts' order: the k-th is held as the byte
// 2k + 1, and a text between the (k-1)-th and the k-th as the byte 2k followed by its own bytes.
constexpr std::array<std::string_view, 23> kMovementTypes = {
    "adjustment", "count",    "damage",          "damaged",     "expired",  "expiry",
    "lost",       "manual",   "order_cancelled", "other",       "received", "reservation_commit",
    "reservation_release",   "reserved",        "return",      "returned", "sale",
    "shrinkage",  "stocktake", "theft",          "transfer",    "transfer_in", "transfer_out"};
static_assert(std::ranges::is_sorted(kMovementTypes));

void sql_movement_type_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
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

// The stock movements' kept figures (movement_figures.hpp), declared with the kept figures
// (kept_tables.hpp): per business, day and type, and per business, product and type (the stock
// reconciliation's movement totals), the number of movements and the sum of their quantity
// changes. Kept by one trigger per kind of write, so a sale's movement pays for one trigger with
// its two upserts; an update changes them only when what they hold changed (a transfer completing
// its movement, a pull writing the row again as it is, leave them alone). A store made before them
// gets them made in the background.
std::string movement_figure_sql(std::string_view expr, std::string_view row) {
  return fmt::format(fmt::runtime(expr), row);
}

// The days' figure, the products' beside it (`with`).
StoreResult<const kept::Figure*> movement_days_figure() { return kept::declared_figure(kMovementDaysTable); }

}  // namespace

StoreResult<void> create_movement_figures(Connection& c) {
  auto figure = movement_days_figure();
  if (!figure) return std::unexpected(figure.error());
  const kept::Figure& days = **figure;
  const kept::Version& kept_version = days.version;
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {std::string(days.name)});
  if (!had) return std::unexpected(had.error());
  auto version = meta_get(c, kept_version.key);
  if (!version) return std::unexpected(version.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // Of the form before: both tables made again in the background, the reads counting the
  // movements past the build's mark from their documents meanwhile.
  if (*had != 0 && *version != kept_version.value) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS stock_movement_figures_insert; DROP TRIGGER IF EXISTS "
                                 "stock_movement_figures_delete; DROP TRIGGER IF EXISTS stock_movement_figures_update;");
        !r) {
      return r;
    }
    if (auto r = put_away_kept_tables(c, {days.name, days.with->name}); !r) return r;
    *had = 0;
  }
  std::string changed;
  for (const auto expr : {kMovementDayExpr, kMovementTypeExpr, kMovementMillionthsExpr}) {
    changed += fmt::format(" OR {} IS NOT {}", movement_figure_sql(expr, "old."), movement_figure_sql(expr, "new."));
  }
  const std::string batch = fmt::format(
      "{4};{5};"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_insert AFTER INSERT ON cloud_stock_adjustments BEGIN {0} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_delete AFTER DELETE ON cloud_stock_adjustments BEGIN {1} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_update AFTER UPDATE OF business_id, data ON "
      "cloud_stock_adjustments WHEN old.business_id IS NOT new.business_id OR json_extract(old.data, "
      "'$.product_id') IS NOT json_extract(new.data, '$.product_id'){2} BEGIN {1}{3} END;",
      kept::sums_moves_sql(days, "new", 1), kept::sums_moves_sql(days, "old", -1), changed,
      kept::sums_moves_sql(days, "new", 1), days.table_sql, days.with->table_sql);
  if (auto r = c.execute_batch(batch); !r) return r;
  // A store made before them: the figures of the movements it holds are made in the background.
  if (*had == 0) {
    if (auto r = start_kept_build(c, kMovementFiguresBuild); !r) return r;
  }
  if (*version != kept_version.value) {
    if (auto r = meta_set(c, kept_version.key, kept_version.value); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> run_movement_figures_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The triggers count nothing past the mark, so a run adds the figures of its movements.
  auto days = movement_days_figure();
  if (!days) return std::unexpected(days.error());
  return kept::run_sums_sides(c, **days, from, to);
}

std::string movement_type_key(std::string_view text) {
  const auto at = std::ranges::lower_bound(kMovementTypes, text);
  const auto k = static_cast<unsigned char>(at - kMovementTypes.begin());
  if (at != kMovementTypes.end() && *at == text) return std::string(1, static_cast<char>(2 * k + 1));
  std::string out(1, static_cast<char>(2 * k));
  out.append(text);
  return out;
}

std::optional<std::string> movement_type_text(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto code = static_cast<unsigned char>(key.front());
  if (code % 2 == 1) {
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
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "pos_movement_type", 1, kFlags, nullptr, sql_movement_type, nullptr, nullptr,
                                    nullptr);
}

}  // namespace pos
