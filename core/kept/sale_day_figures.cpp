#include "core/kept/sale_day_figures.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sql_args.hpp"
#include "core/time/report_periods.hpp"

namespace pos {
namespace {

// The members of `TillHourFigures` after its day and hour, in the order they are kept: the counts,
// then the sums.
constexpr std::size_t kCounts = 7;
constexpr std::size_t kAmounts = 9;
struct HourSums {
  std::array<std::int64_t, kCounts> counts{};
  std::array<ExactMoney, kAmounts> amounts{};
  std::vector<TillMethodFigures> methods;  // by label in byte order
  std::vector<TillRateFigures> rates;      // by rate ascending
};

HourSums hour_sums_of(const TillHourFigures& f) {
  return {{f.sales, f.rows, f.firsts, f.returns, f.items, f.dashboard_returns, f.inexact},
          {f.amount, f.gross, f.refunded, f.tax, f.discount, f.dashboard, f.dashboard_in, f.sales_total,
           f.service_charge},
          f.methods,
          f.rates};
}

void put_hour_sums(TillHourFigures& f, HourSums s) {
  std::int64_t* counts[] = {&f.sales, &f.rows, &f.firsts, &f.returns, &f.items, &f.dashboard_returns, &f.inexact};
  for (std::size_t i = 0; i < kCounts; ++i) *counts[i] = s.counts[i];
  ExactMoney* amounts[] = {&f.amount,    &f.gross,        &f.refunded,    &f.tax,           &f.discount,
                           &f.dashboard, &f.dashboard_in, &f.sales_total, &f.service_charge};
  for (std::size_t i = 0; i < kAmounts; ++i) *amounts[i] = s.amounts[i];
  f.methods = std::move(s.methods);
  f.rates = std::move(s.rates);
}

// Kept in as few bytes as each number takes (kept_numbers.hpp): the counts, the sums, the number of
// methods, each method's label (its length, then its bytes), rows and amount, then each rate's rate
// (its bits), sales, taxable amount and tax: a few thousand rows a year, read whole.

// Zeros for a blob this program did not write. A year's reader of the sums alone stops after them.
HourSums read_hour_sums(std::string_view blob, TillHourParts parts = TillHourParts::all) {
  HourSums read;
  std::size_t at = 0;
  for (std::int64_t& v : read.counts) {
    if (!kept_numbers::take_count(blob, at, v)) return HourSums();
  }
  for (ExactMoney& v : read.amounts) {
    if (!kept_numbers::take_sum(blob, at, v)) return HourSums();
  }
  if (parts == TillHourParts::sums || parts == TillHourParts::period_sums) return read;
  std::int64_t methods = 0;
  if (!kept_numbers::take_count(blob, at, methods) || methods < 0) return HourSums();
  for (std::int64_t i = 0; i < methods; ++i) {
    TillMethodFigures m;
    unsigned __int128 length = 0;
    if (!kept_numbers::take_varint(blob, at, length) || blob.size() - at < length) return HourSums();
    m.method = std::string(blob.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
    if (!kept_numbers::take_count(blob, at, m.rows) || !kept_numbers::take_sum(blob, at, m.amount)) return HourSums();
    read.methods.push_back(std::move(m));
  }
  if (parts == TillHourParts::sums_and_methods) return read;
  if (!take_rate_figures(blob, at, read.rates)) return HourSums();
  return read;
}

std::string hour_sums_blob(const HourSums& s) {
  std::string out;
  for (const std::int64_t v : s.counts) kept_numbers::put_count(out, v);
  for (const ExactMoney v : s.amounts) kept_numbers::put_sum(out, v);
  kept_numbers::put_count(out, static_cast<std::int64_t>(s.methods.size()));
  for (const TillMethodFigures& m : s.methods) {
    kept_numbers::put_varint(out, m.method.size());
    out += m.method;
    kept_numbers::put_count(out, m.rows);
    kept_numbers::put_sum(out, m.amount);
  }
  put_rate_figures(out, s.rates);
  return out;
}

// Adds `rows` rows of `amount` under the method, kept in label order; a method left without rows
// goes, so an hour kept write by write holds the bytes of the same hour made again.
void add_method(std::vector<TillMethodFigures>& methods, std::string_view method, std::int64_t rows,
                ExactMoney amount) {
  auto it = std::ranges::lower_bound(methods, method, {}, &TillMethodFigures::method);
  if (it == methods.end() || it->method != method) it = methods.insert(it, TillMethodFigures{std::string(method)});
  it->rows += rows;
  it->amount += amount;
  if (it->rows == 0) methods.erase(it);
}

void add_hour_sums(HourSums& into, const HourSums& part, int sign) {
  for (std::size_t i = 0; i < kCounts; ++i) into.counts[i] += sign * part.counts[i];
  for (std::size_t i = 0; i < kAmounts; ++i) into.amounts[i] += sign * part.amounts[i];
  for (const TillMethodFigures& m : part.methods) add_method(into.methods, m.method, sign * m.rows, sign * m.amount);
  for (const TillRateFigures& r : part.rates) {
    add_rate_figures(into.rates, r.rate, sign * r.sales, sign * r.taxable, sign * r.tax);
  }
}

// The percent rate implied by a ratio of tax to taxable amount, to the nearest quarter percent
// (half away from zero).
double nearest_quarter_rate(double ratio) { return std::round(ratio * 400) * 0.25; }

// 0 for every rate not above 0: they are filed together.
double filed_rate(double rate) { return rate > 0 ? rate : 0; }

// A whole number of units small enough that any sum of a shop's history stays exact.
std::optional<std::int64_t> exact_units(double v) {
  if (!(std::fabs(v) < 1e12) || v != std::trunc(v)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

}  // namespace

double line_tax_rate(const SaleRowLineView& line) {
  const double tax = line.tax;
  const double taxable = line.gross - tax;
  if (line.tax_rate) return filed_rate(*line.tax_rate);
  if (std::fabs(tax) > 0.005 && std::fabs(taxable) > 0.005) {
    return filed_rate(nearest_quarter_rate(std::fabs(tax) / std::fabs(taxable)));
  }
  return 0;
}

double fee_tax_rate(const TaxedFee& fee) {
  if (fee.rate && *fee.rate > 0) return *fee.rate;
  if (std::fabs(fee.net) > 0.005) return filed_rate(nearest_quarter_rate(fee.tax / fee.net));
  return 0;
}

void add_sale_rates(const SaleRowView& sale, std::vector<TillRateFigures>& rates, bool& exact) {
  const auto add = [&](double v, ExactMoney& into) {
    if (const auto k = exact_money(v)) into += *k;
    else exact = false;
  };
  std::vector<TillRateFigures> of_sale;
  const auto file = [&](double rate, double taxable, double tax) {
    ExactMoney taxable_units = 0, tax_units = 0;
    add(taxable, taxable_units);
    add(tax, tax_units);
    auto it = std::ranges::find(of_sale, rate, &TillRateFigures::rate);
    if (it == of_sale.end()) it = of_sale.insert(of_sale.end(), TillRateFigures{rate, 1});
    it->taxable += taxable_units;
    it->tax += tax_units;
  };
  for (const SaleRowLineView& line : sale.lines) file(line_tax_rate(line), line.gross - line.tax, line.tax);
  for (const TaxedFee& fee : sale.taxed_fees) file(fee_tax_rate(fee), fee.net, fee.tax);
  for (const TillRateFigures& r : of_sale) add_rate_figures(rates, r.rate, r.sales, r.taxable, r.tax);
}

TillHourFigures till_hour_part(std::string_view figures) {
  TillHourFigures part;
  part.sales = 1;
  const SaleFiguresView fact = view_sale_figures(figures);
  bool exact = true;
  const auto add = [&](double v, ExactMoney& into) {
    if (const auto k = exact_money(v)) into += *k;
    else exact = false;
  };
  if (fact.on_dashboard) {
    add(fact.dashboard_amount, part.dashboard);
    if (fact.dashboard_amount > 0) add(fact.dashboard_amount, part.dashboard_in);
    if (fact.dashboard_amount < 0) part.dashboard_returns += 1;
  }
  SaleRowView sale;
  if (fact.has_row && read_sale_figures_row(fact, sale, false)) {
    // The takings rows, as the period's payment rows make them (reports/period_sales.cpp).
    static const std::string credit = payment_method_label("credit");
    const auto row = [&](std::string_view method, double amount, bool first) {
      part.rows += 1;
      if (first) part.firsts += 1;
      add(amount, part.amount);
      // A method's label is kept in a byte's length: a longer one is read sale by sale.
      if (!(std::fabs(amount) < 0.005)) {
        ExactMoney units = 0;
        add(amount, units);
        if (method.size() <= 255) add_method(part.methods, method, 1, units);
        else exact = false;
      }
      if (amount > 0) add(amount, part.gross);
      if (amount < 0) {
        part.returns += 1;
        add(-amount, part.refunded);
      }
    };
    double paid = 0;
    for (const SaleRowMethodView& m : sale.methods) {
      if (m.method != credit) paid += m.amount;
    }
    if (!(paid >= 0)) paid = 0;
    if (fact.is_return) {
      static const std::string unnamed = payment_method_label(std::nullopt);
      row(sale.methods.empty() ? std::string_view(unnamed) : sale.methods.front().method, sale.total, false);
    } else {
      bool first = true;
      for (const SaleRowMethodView& m : sale.methods) {
        if (m.method == credit) continue;
        row(m.method, std::min(m.amount, paid), first);
        first = false;
      }
      if (first) row(credit, 0, true);
    }
  }
  // The sales report's sums, of the sales it lists (a cancelled one is counted apart).
  if (fact.has_row && !fact.cancelled && read_sale_figures_row(fact, sale, true)) {
    add(sale.tax, part.tax);
    add(sale.discount, part.discount);
    // The GST report's output tax, by the rate each line and fee is filed under; the sale counts
    // once under each of its rates.
    add(sale.total, part.sales_total);
    add(sale.service_charge, part.service_charge);
    add_sale_rates(sale, part.rates, exact);
    if (sale.total > 0) {
      for (const SaleRowLineView& line : sale.lines) {
        if (const auto units = exact_units(line.quantity)) part.items += *units;
        else exact = false;
      }
    }
  }
  if (!exact) part.inexact = 1;
  return part;
}

namespace {

// ---- SQL functions -----------------------------------------------------------------------------

// The till's hours' bytes, for their SQL functions.
struct HourSumsForm {
  using Sums = HourSums;
  static Sums read(std::string_view b) { return read_hour_sums(b); }
  static std::string bytes(const Sums& s) { return hour_sums_blob(s); }
  static void add(Sums& into, const Sums& part, int sign) { add_hour_sums(into, part, sign); }
};
using HourSumFunctions = kept_blob_sums::Functions<HourSumsForm>;

std::string_view day_blob_arg(sqlite3_value* v) { return kept_blob_sums::blob_arg(v); }

void result_hour_sums(sqlite3_context* ctx, const HourSums& s) { HourSumFunctions::result(ctx, s); }

void sql_till_hour_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    result_hour_sums(ctx, hour_sums_of(till_hour_part(day_blob_arg(argv[0]))));
  } catch (...) {
    // Counted as a sale that cannot be summed: its periods read the sales one by one.
    TillHourFigures unread;
    unread.sales = 1;
    unread.inexact = 1;
    HourSums s = hour_sums_of(unread);
    result_hour_sums(ctx, s);
  }
}

void sql_till_hour_kept(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, read_hour_sums(day_blob_arg(argv[0])).counts[0]);
}


}  // namespace

double money_of(ExactMoney sum) { return std::ldexp(static_cast<double>(sum), -64); }

std::optional<ExactMoney> exact_money(double amount) {
  // From the number's bits: a product walk sums millions of amounts, so no library call here. The
  // amount is its significand times 2^(exponent - 1075), so a whole number of 2^-64 units when the
  // bits shifted out below the unit are zero, and under 2^126 of them when shifted up at most 73.
  const auto bits = std::bit_cast<std::uint64_t>(amount);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7ff) return std::nullopt;  // an infinity or no number
  int shift = 64 - 1074;                       // a subnormal's
  if (exponent != 0) {
    significand |= std::uint64_t{1} << 52;
    shift = exponent - 1075 + 64;
  }
  if (significand == 0) return ExactMoney{0};
  ExactMoney units;
  if (shift >= 0) {
    if (shift > 73) return std::nullopt;
    units = static_cast<ExactMoney>(significand) << shift;
  } else {
    if (-shift >= 53 || (significand & ((std::uint64_t{1} << -shift) - 1)) != 0) return std::nullopt;
    units = static_cast<ExactMoney>(significand >> -shift);
  }
  return (bits >> 63) ? -units : units;
}

void ExactSum::add_units(ExactMoney units) {
  ExactMoney sum;
  if (!__builtin_add_overflow(units_, units, &sum)) {
    units_ = sum;
  } else {
    aside_.push_back(money_of(units));
  }
}

void ExactSum::add(double amount) {
  if (std::isnan(amount)) {
    nan_ = true;
  } else if (std::isinf(amount)) {
    (amount > 0 ? up_ : down_) = true;
  } else if (const auto units = exact_money(amount)) {
    add_units(*units);
  } else {
    aside_.push_back(amount);
  }
}

double ExactSum::value() const {
  if (nan_ || (up_ && down_)) return std::numeric_limits<double>::quiet_NaN();
  if (up_) return std::numeric_limits<double>::infinity();
  if (down_) return -std::numeric_limits<double>::infinity();
  double sum = money_of(units_);
  if (aside_.empty()) return sum;
  std::vector<double> aside = aside_;
  std::ranges::sort(aside, [](double a, double b) {
    if (std::fabs(a) != std::fabs(b)) return std::fabs(a) < std::fabs(b);
    return a < b;
  });
  for (const double v : aside) sum += v;
  return sum;
}

bool rounds_as_any_sum(double amount) {
  if (!std::isfinite(amount)) return false;
  const double hundredths = std::fabs(amount) * 100.0;
  // A ten-thousandth of a cent: far above what a sum of a shop's history gathers of the numbers' own
  // rounding, far below the four places an amount in the business currency has.
  return std::fabs(hundredths - std::floor(hundredths) - 0.5) > 1e-4;
}

// The hours as declared in kept_tables.cpp.
StoreResult<bool> sale_day_figures_whole(Connection& c) { return kept::sums_whole(c, "till_day_figures"); }

StoreResult<void> create_sale_day_figures(Connection& c) { return kept::open_sums(c, "till_day_figures"); }

bool TillHoursMade::whole() const { return through == std::numeric_limits<std::int64_t>::max(); }

StoreResult<std::optional<TillHoursMade>> read_till_hours_made(Connection& c, std::string_view business_id,
                                                               std::string_view first_day, std::string_view last_day,
                                                               TillHourParts parts) {
  auto whole = sale_day_figures_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return std::optional<TillHoursMade>();
  // The hours keep the facts of the documents up to their build's mark, and the facts' triggers
  // keep every document written since their own build began: the hours hold the sales up to their
  // mark while that is no further than the facts' (as their build runs behind the facts'). Past
  // it they would hold sales whose facts the triggers wrote past the facts' mark, which a reader
  // works out from the documents again: then it reads every sale.
  auto facts = kept_build_state(c, kTillFactsBuild);
  if (!facts) return std::unexpected(facts.error());
  auto days = kept_build_state(c, kTillDaysBuild);
  if (!days) return std::unexpected(days.error());
  constexpr std::int64_t kEvery = std::numeric_limits<std::int64_t>::max();
  const std::int64_t facts_reach = facts->whole ? kEvery : facts->mark;
  TillHoursMade out;
  out.through = days->whole ? kEvery : days->mark;
  if (out.through > facts_reach) return std::optional<TillHoursMade>();
  const bool period_sums = parts == TillHourParts::period_sums;
  auto st = c.prepare(period_sums ? "SELECT figures FROM till_day_figures WHERE business_id = ?1 AND day >= ?2 AND "
                                    "day <= ?3"
                                  : "SELECT day, hour, figures FROM till_day_figures WHERE business_id = ?1 AND "
                                    "day >= ?2 AND day <= ?3 ORDER BY day, hour");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(first_day), std::string(last_day)}); !b) {
    return std::unexpected(b.error());
  }
  if (period_sums) {
    // The period's sums as they are read, each hour's added in place.
    HourSums total;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const HourSums hour = read_hour_sums(st->bytes(0), parts);
      for (std::size_t i = 0; i < kCounts; ++i) total.counts[i] += hour.counts[i];
      for (std::size_t i = 0; i < kAmounts; ++i) total.amounts[i] += hour.amounts[i];
    }
    TillHourFigures f;
    put_hour_sums(f, std::move(total));
    if (f.inexact > 0) return std::optional<TillHoursMade>();
    out.hours.push_back(std::move(f));
    return std::optional<TillHoursMade>(std::move(out));
  }
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    TillHourFigures f;
    f.day = std::string(st->bytes(0));
    auto hour = st->int64(1);
    if (!hour) return std::unexpected(hour.error());
    f.hour = static_cast<int>(*hour);
    put_hour_sums(f, read_hour_sums(st->bytes(2), parts));
    if (f.inexact > 0) return std::optional<TillHoursMade>();
    out.hours.push_back(std::move(f));
  }
  return std::optional<TillHoursMade>(std::move(out));
}

StoreResult<std::optional<std::vector<TillHourFigures>>> read_till_hours(Connection& c, std::string_view business_id,
                                                                         std::string_view first_day,
                                                                         std::string_view last_day,
                                                                         TillHourParts parts) {
  // While the hours hold only some of the sales, the reader goes sale by sale.
  auto made = read_till_hours_made(c, business_id, first_day, last_day, parts);
  if (!made) return std::unexpected(made.error());
  if (!*made || !(*made)->whole()) return std::optional<std::vector<TillHourFigures>>();
  return std::optional<std::vector<TillHourFigures>>(std::move((*made)->hours));
}

void put_rate_figures(std::string& out, const std::vector<TillRateFigures>& rates) {
  for (const TillRateFigures& r : rates) {
    char bits[sizeof(double)];
    std::memcpy(bits, &r.rate, sizeof(double));
    out.append(bits, sizeof bits);
    kept_numbers::put_count(out, r.sales);
    kept_numbers::put_sum(out, r.taxable);
    kept_numbers::put_sum(out, r.tax);
  }
}

bool take_rate_figures(std::string_view blob, std::size_t at, std::vector<TillRateFigures>& rates) {
  while (at < blob.size()) {
    TillRateFigures r;
    if (blob.size() - at < sizeof(double)) return false;
    std::memcpy(&r.rate, blob.data() + at, sizeof(double));
    at += sizeof(double);
    if (!kept_numbers::take_count(blob, at, r.sales) || !kept_numbers::take_sum(blob, at, r.taxable) ||
        !kept_numbers::take_sum(blob, at, r.tax)) {
      return false;
    }
    rates.push_back(r);
  }
  return true;
}

void add_rate_figures(std::vector<TillRateFigures>& rates, double rate, std::int64_t sales, ExactMoney taxable,
                      ExactMoney tax) {
  auto it = std::ranges::lower_bound(rates, rate, {}, &TillRateFigures::rate);
  if (it == rates.end() || it->rate != rate) it = rates.insert(it, TillRateFigures{rate});
  it->sales += sales;
  it->taxable += taxable;
  it->tax += tax;
  if (it->sales == 0) rates.erase(it);
}

int register_sale_day_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"till_hour_part", 1, sql_till_hour_part}, {"till_hour_add", 3, HourSumFunctions::add},
      {"till_hour_kept", 1, sql_till_hour_kept},
  };
  if (const int rc = register_kept_scalars(db, kScalars, kFlags); rc != SQLITE_OK) return rc;
  return HourSumFunctions::create_sum(db, "till_hour_sum", kFlags);
}

}  // namespace pos
