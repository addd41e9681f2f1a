#include "core/store/sql_functions.hpp"

#include <date/date.h>
#include <fmt/core.h>

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/background_runs.hpp"
#include "core/kept/channel_day_figures.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/order_keys.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

std::string_view value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Never fails the statement: a key whose JSON does not read counts as missing, as `json_f64` has it.
void sale_base_total(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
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
    sqlite3_result_double(ctx, 0);
  }
}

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
  sqlite3_result_text(ctx, hour.data(), static_cast<int>(hour.size()), SQLITE_TRANSIENT);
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
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

}  // namespace

std::string whole_json_text_sql(std::string_view member, std::string_view read) {
  return fmt::format("CASE WHEN instr({0}, '\\u0000') THEN coalesce(pos_json_text({0}), {1}) ELSE {1} END", member,
                     read);
}

std::string document_text_sql(std::string_view alias, std::string_view key, std::string_view fallback) {
  return fmt::format("CASE json_type({0}.data, '$.{1}') WHEN 'text' THEN {3} ELSE {2} END", alias, key, fallback,
                     whole_json_text_sql(fmt::format("{}.data -> '$.{}'", alias, key),
                                         fmt::format("json_extract({}.data, '$.{}')", alias, key)));
}

int register_sql_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "pos_sale_base_total", 3, kFlags, nullptr, sale_base_total, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_utc_hour", 1, kFlags, nullptr, utc_hour, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_json_text", 1, kFlags, nullptr, json_text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Whether the statement is a background run's that keeps its rows' per-row work itself.
  rc = register_run_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The short forms of the times and ids the kept sales list's indexes hold (core/kept/order_keys.hpp).
  rc = register_order_key_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The kept copies of texts holding ids, in their packed form (core/kept/packed_ids.hpp).
  rc = register_packed_id_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The keys the movements are found by what they name (core/kept/movement_reference_keys.hpp).
  rc = register_movement_reference_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The movements' types as their products' figures key them (core/kept/movement_figures.hpp).
  rc = register_movement_type_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The instalment plans' kept figures (core/kept/plan_kept_figures.hpp).
  rc = register_plan_figure_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The sales reports' kept facts (core/kept/sale_facts.hpp) and their products.
  rc = register_sale_fact_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_sale_fact_product_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_sale_day_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_channel_day_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_sale_product_period_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_tax_input_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_tax_day_functions(db);
  if (rc != SQLITE_OK) return rc;
  rc = register_channel_product_functions(db);
  if (rc != SQLITE_OK) return rc;
  // The catalogue summary's stock value (core/lists/catalogue_summaries.hpp).
  return register_catalogue_summary_functions(db);
}

}  // namespace pos
