#include "core/kept/tax_day_figures.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sql_args.hpp"

namespace pos {
namespace {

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

// The tax days as declared in kept_tables.cpp, a side each of the till's sales, the orders and the
// invoices.
StoreResult<void> create_tax_day_figures(Connection& c) { return kept::open_sums(c, "tax_day_figures"); }

StoreResult<std::optional<std::vector<TaxDayFigures>>> read_tax_days(Connection& c, std::string_view business_id,
                                                                     std::string_view first_day,
                                                                     std::string_view last_day) {
  using Answer = std::optional<std::vector<TaxDayFigures>>;
  // The days are kept from the sales' facts, which must be whole; while the days themselves are
  // made in the background, the sales past their builds' marks are summed from the facts with them.
  auto st = kept::read_made(c, "tax_day_figures", "business_id = ?1 AND day >= ?2 AND day <= ?3",
                            {std::string(business_id), std::string(first_day), std::string(last_day)});
  if (!st) return std::unexpected(st.error());
  if (!*st) return Answer();
  std::vector<TaxDayFigures> out;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    TaxDaySums sums = read_tax_day_sums((*st)->bytes(3));
    if (sums.inexact > 0) return Answer();
    out.push_back({std::string((*st)->bytes(1)), sums.sales, sums.inexact, sums.sales_total, sums.service_charge,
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
