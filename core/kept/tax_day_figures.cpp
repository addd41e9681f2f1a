#include "core/kept/tax_day_figures.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_blob_sums.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_schema.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sql_args.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// 2: the till's sales too.
constexpr std::string_view kTaxDaysVersion = "2";
constexpr std::string_view kTaxDaysVersionKey = "tax_day_figures_version";


// Each side is kept from its own table: the till's sales from their kept facts (their figures
// worked out of them), the orders from their kept figures, the invoices from their kept facts
// (neither keeps figures), each keyed by the document's business, instant and rowid.
struct TaxDaySide {
  int side;
  std::string_view table;
  std::string_view blob;  // what the document's row is read from, of the table's row named {}
  std::string_view build;
  std::string_view mirror;
};
constexpr std::array<TaxDaySide, 3> kTaxDaySides = {{
    {0, "till_sale_facts", "sale_fact_figures({}.facts)", kTaxTillDaysBuild, "cloud_transactions"},
    {1, "webshop_order_figures", "{}.figures", kTaxOrderDaysBuild, "cloud_webshop_orders"},
    {2, "invoice_sale_facts", "{}.facts", kTaxInvoiceDaysBuild, "cloud_invoices"},
}};

std::string side_blob(const TaxDaySide& s, std::string_view row) { return fmt::format(fmt::runtime(s.blob), row); }

// ---- the kept form ----------------------------------------------------------------------------
// The two counts, the two sums, then each rate's bits, sales, taxable amount and tax
// (kept_numbers.hpp): a few hundred rows a year, read whole.

struct TaxDaySums {
  std::int64_t sales = 0;
  std::int64_t inexact = 0;
  ExactMoney sales_total = 0;
  ExactMoney service_charge = 0;
  std::vector<TillRateFigures> rates;  // by rate ascending
};

TaxDaySums read_tax_day_sums(std::string_view blob) {
  TaxDaySums read;
  std::size_t at = 0;
  if (!kept_numbers::take_count(blob, at, read.sales) || !kept_numbers::take_count(blob, at, read.inexact) ||
      !kept_numbers::take_sum(blob, at, read.sales_total) || !kept_numbers::take_sum(blob, at, read.service_charge)) {
    return TaxDaySums();
  }
  if (!take_rate_figures(blob, at, read.rates)) return TaxDaySums();
  return read;
}

std::string tax_day_blob(const TaxDaySums& s) {
  std::string out;
  kept_numbers::put_count(out, s.sales);
  kept_numbers::put_count(out, s.inexact);
  kept_numbers::put_sum(out, s.sales_total);
  kept_numbers::put_sum(out, s.service_charge);
  put_rate_figures(out, s.rates);
  return out;
}

void add_tax_day_sums(TaxDaySums& into, const TaxDaySums& part, int sign) {
  into.sales += sign * part.sales;
  into.inexact += sign * part.inexact;
  into.sales_total += sign * part.sales_total;
  into.service_charge += sign * part.service_charge;
  for (const TillRateFigures& r : part.rates) {
    add_rate_figures(into.rates, r.rate, sign * r.sales, sign * r.taxable, sign * r.tax);
  }
}

// What one till sale (side 0) or order (side 1), from its kept figures, or invoice (side 2, its kept
// facts) adds to its day, as the report's walk adds it (reports/tax_report.cpp): nothing but its
// count for one the walk leaves out (a cancelled till sale, a row that does not read).
TaxDaySums tax_day_part(std::string_view blob, int side) {
  TaxDaySums part;
  part.sales = 1;
  SaleRowView sale;
  bool read = false;
  if (side != 2) {
    const SaleFiguresView figures = view_sale_figures(blob);
    read = figures.has_row && !figures.cancelled && read_sale_figures_row(figures, sale, true);
  } else {
    const SaleFactView fact = view_sale_fact(blob);
    read = fact.has_row && sale_fact_row_keys(fact.row) && read_sale_fact_row(fact.row, sale, true);
  }
  if (!read) return part;
  bool exact = true;
  const auto add = [&](double v, ExactMoney& into) {
    if (const auto k = exact_money(v)) into += *k;
    else exact = false;
  };
  add(sale.total, part.sales_total);
  add(sale.service_charge, part.service_charge);
  add_sale_rates(sale, part.rates, exact);
  if (!exact) part.inexact = 1;
  return part;
}

// ---- the schema ---------------------------------------------------------------------------------

// The local day a side's row named {row} files under, and whether it files under one at all.
std::string tax_day_of(const TaxDaySide& s, std::string_view row) {
  if (s.side != 2) return local_day_sql(row);
  // An invoice without an instant files under the day its issue date names.
  return local_day_or_sql(row, fmt::format("{}.day", row));
}

std::string tax_day_filed(const TaxDaySide& s, std::string_view row) {
  if (s.side != 2) return fmt::format("{}.at <> {}", row, kKeptNoInstant);
  return fmt::format("({0}.at <> {1} OR {0}.day IS NOT NULL)", row, kKeptNoInstant);
}

// `sign` 1 adds the document of the row named {row}, -1 takes it away (and the day goes when no
// document is left in it); only for documents the side's build has passed.
std::string move_tax_day(const TaxDaySide& s, std::string_view row, int sign) {
  const std::string kept =
      fmt::format("{} AND {}.doc <= {}", tax_day_filed(s, row), row, kept_build_reach_sql(s.build));
  if (sign > 0) {
    return fmt::format(
        "INSERT INTO tax_day_figures(business_id, day, side, figures) SELECT * FROM (SELECT {0}.business_id AS b, "
        "{1} AS d, {2}, tax_day_part({3}, {2}) WHERE {4}) WHERE d IS NOT NULL "
        "ON CONFLICT(business_id, day, side) DO UPDATE SET figures = tax_day_add(figures, excluded.figures, 1);",
        row, tax_day_of(s, row), s.side, side_blob(s, row), kept);
  }
  return fmt::format(
      "UPDATE tax_day_figures SET figures = tax_day_add(figures, tax_day_part({3}, {2}), -1) "
      "WHERE {4} AND business_id = {0}.business_id AND day = {1} AND side = {2};"
      "DELETE FROM tax_day_figures WHERE {4} AND business_id = {0}.business_id AND day = {1} AND side = {2} "
      "AND tax_day_kept(figures) <= 0;",
      row, tax_day_of(s, row), s.side, side_blob(s, row), kept);
}

std::vector<std::string> tax_day_triggers() {
  std::vector<std::string> out;
  for (const TaxDaySide& s : kTaxDaySides) {
    for (const std::string_view event : {"insert", "update", "delete"}) {
      out.push_back(fmt::format("{}_tax_days_{}", s.table, event));
    }
  }
  for (const std::string_view event : {"insert", "update", "delete"}) {
    out.push_back(fmt::format("businesses_tax_days_{}", event));
  }
  return out;
}

std::string tax_days_schema() {
  const std::vector<std::string> names = tax_day_triggers();
  std::string sql =
      "CREATE TABLE IF NOT EXISTS tax_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, side INTEGER NOT "
      "NULL, figures BLOB, PRIMARY KEY (business_id, day, side)) WITHOUT ROWID;";
  for (std::size_t i = 0; i < kTaxDaySides.size(); ++i) {
    const TaxDaySide& s = kTaxDaySides[i];
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON {3} BEGIN {4} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON {3} BEGIN {5}{4} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON {3} BEGIN {5} END;",
        names[i * 3], names[i * 3 + 1], names[i * 3 + 2], s.table, move_tax_day(s, "new", 1),
        move_tax_day(s, "old", -1));
  }
  // A business's zone set, changed or gone: its days are other days, made again in the background.
  std::string restart;
  for (const TaxDaySide& s : kTaxDaySides) restart += restart_kept_build_sql("tax_day_figures", s.build, s.mirror);
  const std::size_t zone = kTaxDaySides.size() * 3;
  sql += zone_change_triggers_sql(names[zone], names[zone + 1], names[zone + 2], restart);
  return sql;
}

std::string drop_tax_days() { return drop_kept_objects_sql(tax_day_triggers(), {"tax_day_figures"}); }

StoreResult<bool> tax_days_present(Connection& c) {
  std::vector<std::string> names = tax_day_triggers();
  names.emplace_back("tax_day_figures");
  return kept_objects_present(c, names);
}

StoreResult<bool> tax_days_version_kept(Connection& c) {
  auto version = meta_get(c, kTaxDaysVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kTaxDaysVersion) return false;
  return tax_days_present(c);
}

StoreResult<void> run_tax_days_build(Connection& c, const TaxDaySide& s, std::int64_t from, std::int64_t to) {
  // The documents past the mark are left alone by the triggers, so they are added here once. The
  // facts are found by their index by document, the orders' figures through their facts.
  const std::string rows =
      s.side != 1 ? fmt::format("{} f WHERE f.doc > ?1 AND f.doc <= ?2", s.table)
                  : fmt::format("webshop_order_facts t JOIN {} f ON f.business_id = t.business_id AND f.at = t.at AND "
                                "f.doc = t.doc WHERE t.doc > ?1 AND t.doc <= ?2",
                                s.table);
  auto st = c.prepare(fmt::format(
      "INSERT INTO tax_day_figures(business_id, day, side, figures) "
      "SELECT b, d, {0}, tax_day_sum(p) FROM (SELECT f.business_id AS b, {1} AS d, tax_day_part({2}, {0}) AS p "
      "FROM {3} AND {4}) WHERE d IS NOT NULL GROUP BY b, d "
      "ON CONFLICT(business_id, day, side) DO UPDATE SET figures = tax_day_add(figures, excluded.figures, 1)",
      s.side, tax_day_of(s, "f"), side_blob(s, "f"), rows, tax_day_filed(s, "f")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

// ---- SQL functions ------------------------------------------------------------------------------

// The tax days' bytes, for their SQL functions.
struct TaxDaySumsForm {
  using Sums = TaxDaySums;
  static Sums read(std::string_view b) { return read_tax_day_sums(b); }
  static std::string bytes(const Sums& s) { return tax_day_blob(s); }
  static void add(Sums& into, const Sums& part, int sign) { add_tax_day_sums(into, part, sign); }
};
using TaxDaySumFunctions = kept_blob_sums::Functions<TaxDaySumsForm>;

std::string_view tax_day_blob_arg(sqlite3_value* v) { return kept_blob_sums::blob_arg(v); }

void result_tax_day(sqlite3_context* ctx, const TaxDaySums& s) { TaxDaySumFunctions::result(ctx, s); }

void sql_tax_day_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    result_tax_day(ctx, tax_day_part(tax_day_blob_arg(argv[0]), static_cast<int>(sqlite3_value_int64(argv[1]))));
  } catch (...) {
    // Counted as a document that cannot be summed: its periods read the sales one by one.
    TaxDaySums unread;
    unread.sales = 1;
    unread.inexact = 1;
    result_tax_day(ctx, unread);
  }
}

void sql_tax_day_kept(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, read_tax_day_sums(tax_day_blob_arg(argv[0])).sales);
}

}  // namespace

StoreResult<void> create_tax_day_figures(Connection& c) {
  auto kept = tax_days_version_kept(c);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return {};
  // New, missing a trigger or of another version: made empty with its triggers on, and filled in
  // the background, the report reading the sales until it is whole.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = put_away_kept_tables(c, {"tax_day_figures"}); !r) return r;
  if (auto r = c.execute_batch(drop_tax_days() + tax_days_schema()); !r) return r;
  for (const TaxDaySide& s : kTaxDaySides) {
    if (auto r = start_kept_build(c, s.build); !r) return r;
  }
  if (auto r = meta_set(c, kTaxDaysVersionKey, kTaxDaysVersion); !r) return r;
  return tx->commit();
}

StoreResult<void> run_tax_till_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_tax_days_build(c, kTaxDaySides[0], from, to);
}

StoreResult<void> run_tax_order_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_tax_days_build(c, kTaxDaySides[1], from, to);
}

StoreResult<void> run_tax_invoice_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_tax_days_build(c, kTaxDaySides[2], from, to);
}

StoreResult<std::optional<std::vector<TaxDayFigures>>> read_tax_days(Connection& c, std::string_view business_id,
                                                                     std::string_view first_day,
                                                                     std::string_view last_day) {
  using Answer = std::optional<std::vector<TaxDayFigures>>;
  auto kept = tax_days_version_kept(c);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return Answer();
  // The days are kept from the sales' facts: while those, or the days themselves, are being made in
  // the background, the days hold only some of the sales.
  for (const std::string_view build : {kTillFactsBuild, kOrderFactsBuild, kInvoiceFactsBuild, kTaxTillDaysBuild,
                                       kTaxOrderDaysBuild, kTaxInvoiceDaysBuild}) {
    auto state = kept_build_state(c, build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return Answer();
  }
  auto st = c.prepare(
      "SELECT day, figures FROM tax_day_figures WHERE business_id = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day, side");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(first_day), std::string(last_day)}); !b) {
    return std::unexpected(b.error());
  }
  std::vector<TaxDayFigures> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    TaxDaySums sums = read_tax_day_sums(st->bytes(1));
    if (sums.inexact > 0) return Answer();
    out.push_back({std::string(st->bytes(0)), sums.sales, sums.inexact, sums.sales_total, sums.service_charge,
                   std::move(sums.rates)});
  }
  return Answer(std::move(out));
}

int register_tax_day_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"tax_day_part", 2, sql_tax_day_part},
      {"tax_day_add", 3, TaxDaySumFunctions::add},
      {"tax_day_kept", 1, sql_tax_day_kept},
  };
  if (const int rc = register_kept_scalars(db, kScalars, kFlags); rc != SQLITE_OK) return rc;
  return TaxDaySumFunctions::create_sum(db, "tax_day_sum", kFlags);
}

}  // namespace pos
