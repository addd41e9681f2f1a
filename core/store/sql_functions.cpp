/*
 * Supplies the SQL functions whose names begin with pos_, and builds SQL text that calls one of
 * them. register_sql_functions has to run on a connection before a statement there uses them; the
 * sale list's generated columns call pos_sale_base_total and pos_utc_hour on each write. Values
 * that cannot be read mostly become NULL or a fallback instead of failing the statement.
 * json_number_of_text and product_stock_value hold the stock value's arithmetic, open to C++
 * callers so that both ways of adding agree.
 */
#include "core/store/sql_functions.hpp"

#include <date/date.h>
#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/store/kept_seam.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// The text is fetched before its byte count, because fetching may convert the value and change its
// length. The view points into SQLite's memory and must not outlive the callback.
std::string_view value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Never fails the statement: a key whose JSON does not read counts as missing, as `json_f64` has it.
void sale_base_total(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The names follow the argument order, which the sale list's table gives as facts -> 6, 9 and
  // 10. Those are JSON texts, so a total stored as a string still arrives in its quotes.
  static constexpr const char* kKeys[] = {"total", "base_currency_total", "exchange_rate"};
  try {
    Json row = Json::object();
    for (int i = 0; i < argc && i < 3; ++i) {
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
      auto parsed = parse_json(value_text(argv[i]));
      if (parsed) row[kKeys[i]] = std::move(*parsed);
    }
    sqlite3_result_double(ctx, json_f64(row, "total").value_or(0) * base_currency_rate(row));
  } catch (...) {
    // An exception must not unwind through SQLite's C code, so it ends here as 0.
    sqlite3_result_double(ctx, 0);
  }
}

// Answers only when the text begins with its own UTC hour: 14:20 with offset Z gives hour 14,
// while 14:20+02:00 is hour 12 in UTC and gives NULL. The month buckets count those NULLs as odd.
void utc_hour(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string_view text = value_text(argv[0]);
  const auto instant = parse_rfc3339(text);
  if (!instant) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string hour = date::format("%Y-%m-%dT%H", date::floor<std::chrono::hours>(*instant));
  if (!text.starts_with(hour)) {
    sqlite3_result_null(ctx);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, as the local string is gone on return.
  sqlite3_result_text(ctx, hour.data(), static_cast<int>(hour.size()), SQLITE_TRANSIENT);
}

// A cheap test before reading a document: 0 means the member cannot be there, 1 only that it may
// be, since the quoted key can also occur as a value. Arguments that are not text give 1, so no
// document is ruled out unread.
void json_may_name(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const std::string_view text = value_text(argv[0]);
  const std::string_view key = value_text(argv[1]);
  // A key is written in quotes as it is, or with a \u code: no other escape spells a character
  // of a name. A text without either cannot hold the member.
  const std::string quoted = fmt::format("\"{}\"", key);
  sqlite3_result_int(ctx, text.find(quoted) != std::string_view::npos || text.find("\\u") != std::string_view::npos);
}

void json_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view member = value_text(argv[0]);
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || !member.starts_with('"')) {
    sqlite3_result_null(ctx);
    return;
  }
  try {
    auto parsed = parse_json(member);
    if (!parsed || !parsed->is_string()) {
      sqlite3_result_null(ctx);
      return;
    }
    const auto& text = parsed->get_ref<const std::string&>();
    // The length is passed along, so a U+0000 inside the text does not end it.
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

// pos_stock_value(stock, cost): the stock value's sum over the rows in the order SQLite steps
// them, each as `product_stock_value` of its two number texts. NULL when a text does not parse or
// the sum is not a number (SQLite keeps no NaN): the caller then adds row by row, as before.
struct StockValueSum {
  double sum;  // zeroed by SQLite: +0
  // Once set it stays set: later rows are skipped and the result is NULL.
  bool failed;
};

// Keeps NULL apart from empty text: NULL is a missing figure that counts as 0, while empty text is
// not JSON and fails the sum.
std::optional<std::string_view> sql_text_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void sql_stock_value_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // SQLite hands back the same block for each row of a group and frees it itself. No constructor
  // or destructor runs, so the struct must stay plain data.
  auto* acc = static_cast<StockValueSum*>(sqlite3_aggregate_context(ctx, sizeof(StockValueSum)));
  if (!acc) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (acc->failed) return;
  try {
    auto stock = json_number_of_text(sql_text_arg(argv[0]));
    auto cost = json_number_of_text(sql_text_arg(argv[1]));
    if (!stock || !cost) {
      acc->failed = true;
      return;
    }
    acc->sum += product_stock_value(*stock, *cost);
  } catch (...) {
    acc->failed = true;
  }
}

void sql_stock_value_final(sqlite3_context* ctx) {
  // Asking for 0 bytes allocates nothing, so null here means no row was stepped, and the sum is 0
  // rather than NULL.
  const auto* acc = static_cast<StockValueSum*>(sqlite3_aggregate_context(ctx, 0));
  if (!acc) {
    sqlite3_result_double(ctx, 0);
  } else if (acc->failed) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_double(ctx, acc->sum);
  }
}

}  // namespace

// Absent text and JSON that is not a number, such as null or "5" in quotes, give none; only text
// that does not parse is an error.
std::expected<std::optional<double>, JsonError> json_number_of_text(std::optional<std::string_view> text) {
  if (!text) return std::optional<double>();
  auto value = parse_json(*text);
  if (!value) return std::unexpected(value.error());
  return value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

// Stock below 0 counts as 0: 4 at a cost of 2.5 gives 10, and -3 at 5 gives 0.
double product_stock_value(std::optional<double> stock, std::optional<double> cost) {
  return std::max(stock.value_or(0), 0.0) * cost.value_or(0);
}

// Only a member whose JSON holds the escape for U+0000 pays for pos_json_text; the rest take
// `read`. Both arguments are pasted in as SQL expressions, not bound as values.
std::string whole_json_text_sql(std::string_view member, std::string_view read) {
  return fmt::format("CASE WHEN instr({0}, '\\u0000') THEN coalesce(pos_json_text({0}), {1}) ELSE {1} END", member,
                     read);
}

// A missing key has a NULL json_type, so it takes the fallback just as a number or a JSON null
// does.
std::string document_text_sql(std::string_view alias, std::string_view key, std::string_view fallback) {
  return fmt::format("CASE json_type({0}.data, '$.{1}') WHEN 'text' THEN {3} ELSE {2} END", alias, key, fallback,
                     whole_json_text_sql(fmt::format("{}.data -> '$.{}'", alias, key),
                                         fmt::format("json_extract({}.data, '$.{}')", alias, key)));
}

int register_sql_functions(sqlite3* db) {
  // SQLite accepts only deterministic functions in generated columns. Changing what one returns
  // leaves the stored columns of rows already written as they were.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "pos_sale_base_total", 3, kFlags, nullptr, sale_base_total, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_utc_hour", 1, kFlags, nullptr, utc_hour, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_json_text", 1, kFlags, nullptr, json_text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_json_may_name", 2, kFlags, nullptr, json_may_name, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  // The catalogue summary's stock value (core/lists/catalogue_summaries.hpp).
  rc = sqlite3_create_function_v2(db, "pos_stock_value", 2, kFlags, nullptr, nullptr, sql_stock_value_step,
                                  sql_stock_value_final, nullptr);
  if (rc != SQLITE_OK) return rc;
  // The kept figures' own, each entry's with them (core/store/kept_seam.hpp).
  return register_kept_functions(db);
}

}  // namespace pos
