#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The till sales' figures kept by the business's own local day and hour (`till_day_figures`):
// what the period reports add up of each sale (its takings rows, the summary's sums and the
// trading dashboard's amount), summed by hour exactly, so a year's reports read a few
// thousand rows instead of every sale's figures. Kept by triggers on `till_sale_facts` (a sale
// committed, pulled, voided or returned moves its hour in the same write) and made again for a
// business when its zone changes, so the days are always those the reports count in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/sale_facts.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// An exact sum of amounts, in units of 2^-64: every amount below 2^62 whose lowest bit is no finer
// is a whole number of them, so a sum of days is the sum of its sales whatever the order.
using ExactMoney = __int128;

// The amount as a number (the exact sum rounded once); and the exact form of an amount, none for
// one that is no number, too large or finer than the unit.
double money_of(ExactMoney sum);
std::optional<ExactMoney> exact_money(double amount);

// A sum of amounts that is the same whichever order they are added in: the number nearest their
// exact sum. An amount with an exact form is added in units of 2^-64; one without (finer than the
// unit, or so large the units would overflow) is kept aside, and those are added smallest first on
// top of the exact part, which no order of adding changes either. A NaN or an infinity gives what
// adding it in any order gives.
class ExactSum {
 public:
  void add(double amount);
  void add_units(ExactMoney units);
  ExactSum& operator+=(double amount) {
    add(amount);
    return *this;
  }
  double value() const;

 private:
  ExactMoney units_ = 0;
  std::vector<double> aside_;
  bool nan_ = false, up_ = false, down_ = false;  // a NaN, +infinity, -infinity added
};
inline double sum_value(double sum) { return sum; }
inline double sum_value(const ExactSum& sum) { return sum.value(); }

// What the takings rows of one payment method add up to in an hour: the rows of at least half a
// cent either way, as the payments by method count them.
struct TillMethodFigures {
  std::string method;  // the method's label
  std::int64_t rows = 0;
  ExactMoney amount = 0;
};

// What the output tax at one rate adds up to in an hour, as the GST report files it.
struct TillRateFigures {
  double rate = 0;         // the rate filed under (`line_tax_rate`); 0 for zero-rated or exempt
  std::int64_t sales = 0;  // the sales with a line or fee at it
  ExactMoney taxable = 0;
  ExactMoney tax = 0;
};

// A kept figure's rates, to its end: each rate's bits, sales, taxable amount and tax
// (kept_numbers.hpp). `take_rate_figures` is false for bytes this program did not write.
void put_rate_figures(std::string& out, const std::vector<TillRateFigures>& rates);
bool take_rate_figures(std::string_view blob, std::size_t at, std::vector<TillRateFigures>& rates);

// Adds `sales` sales of the taxable amount and tax under the rate, kept in rate order; a rate left
// without sales goes, so a figure kept write by write holds the bytes of the same figure made again.
void add_rate_figures(std::vector<TillRateFigures>& rates, double rate, std::int64_t sales, ExactMoney taxable,
                      ExactMoney tax);

// The rate the GST report files a line or a taxed fee under: its own, or else the nearest quarter
// percent its tax gives; 0 (zero-rated or exempt) for none above 0.
double line_tax_rate(const SaleRowLineView& line);
double fee_tax_rate(const TaxedFee& fee);

// Adds one sale's output tax to `rates` by the rate each of its lines and fees is filed under, the
// sale counting once under each of its rates, as the GST report files it; `exact` turns false when
// an amount is not a whole number of the kept units.
void add_sale_rates(const SaleRowView& sale, std::vector<TillRateFigures>& rates, bool& exact);

// What one hour of a business's till sales adds up to.
struct TillHourFigures {
  std::string day;  // the local day, "YYYY-MM-DD"
  int hour = 0;     // the local hour
  std::int64_t sales = 0;              // the sales kept in the hour (with or without takings rows)
  std::int64_t rows = 0;               // the takings rows they give (a sale's methods, a return)
  std::int64_t firsts = 0;             // the rows that count a sale
  std::int64_t returns = 0;            // the rows of money given back
  std::int64_t items = 0;              // the quantities of the sales that brought money in (whole units)
  std::int64_t dashboard_returns = 0;  // the sales the trading dashboard counts below 0
  // Sales a quantity of which is no whole number of units, or an amount of which has no exact
  // form: their sums would depend on the order they are added in, so a period holding one reads
  // its sales one by one.
  std::int64_t inexact = 0;
  ExactMoney amount = 0;        // what the rows took
  ExactMoney gross = 0;         // what the rows of money in took
  ExactMoney refunded = 0;      // what the rows of money given back gave
  ExactMoney tax = 0;           // the sales report's tax of the hour's sales (cancelled ones apart)
  ExactMoney discount = 0;      // and their discounts
  ExactMoney dashboard = 0;     // what the trading dashboard counts
  ExactMoney dashboard_in = 0;  // of that, the amounts above 0
  ExactMoney sales_total = 0;              // the GST report's total of the sales (cancelled ones apart)
  ExactMoney service_charge = 0;           // and their service charge
  std::vector<TillMethodFigures> methods;  // by label in byte order, none without rows
  std::vector<TillRateFigures> rates;      // by rate ascending, none without sales
};

// Whether `amount` rounds to cents as a sum of the same amounts taken in another order would: it
// lies clear of a half cent. A sum added sale by sale lands on either side of a half cent by the
// order it was added in, so a report whose figure lies on one reads its sales one by one.
bool rounds_as_any_sum(double amount);

// What one sale's kept figures (`sale_fact_figures`) add to its hour, `day` and `hour` left empty.
TillHourFigures till_hour_part(std::string_view figures);

// Creates the table and its triggers where missing, and starts filling it from the kept figures in
// the background (the build `kTillDaysBuild` of core/kept/kept_builds.hpp) when it is new, when a
// trigger is missing (the figures were made again, which drops them) or when it was kept by another
// version. Requires the locked connection, outside a transaction; to be run after
// `create_sale_fact_figures`.
StoreResult<void> create_sale_day_figures(Connection& c);

// The background build of the kept hours: it walks the till documents' rowids, the triggers keeping
// the hours of those up to its mark. Its runs are the engine's, found by this name.
inline constexpr std::string_view kTillDaysBuild = "till_day_figures";

// Whether the kept hours are whole (of this version): until then a report reads the sales.
StoreResult<bool> sale_day_figures_whole(Connection& c);

// What a reader of the kept hours reads of each: every member, or the counts and sums alone
// (`methods` and `rates` left empty), or those and the methods; or the counts and sums of the
// whole period, as one hour (its day empty) for a reader of a period's totals alone.
enum class TillHourParts { all, sums, sums_and_methods, period_sums };

// The business's kept hours of the local days `first_day`..`last_day` (texts compared as the
// reports compare a sale's local day, so open bounds such as "0000" and "9999" work), by day and
// hour; none when the hours are not whole or one of them holds an inexact sale.
StoreResult<std::optional<std::vector<TillHourFigures>>> read_till_hours(Connection& c, std::string_view business_id,
                                                                         std::string_view first_day,
                                                                         std::string_view last_day,
                                                                         TillHourParts parts = TillHourParts::all);

// The kept hours of those days as far as they are made: while the hours, or the facts they are
// summed from, are still being made in the background, they hold the sales of the till documents
// up to `through` (every rowid up to it, the builds' lesser reach) and none past it, which a reader
// then reads sale by sale; `through` is the largest rowid when they are whole. None as
// `read_till_hours` but for the builds under way.
struct TillHoursMade {
  std::vector<TillHourFigures> hours;
  std::int64_t through = 0;
  bool whole() const;
};
StoreResult<std::optional<TillHoursMade>> read_till_hours_made(Connection& c, std::string_view business_id,
                                                               std::string_view first_day, std::string_view last_day,
                                                               TillHourParts parts = TillHourParts::all);

// Registers the SQL functions the table's triggers call: till_hour_part(figures),
// till_hour_sum(part) (an aggregate), till_hour_add(kept, part, sign) and till_hour_kept(kept)
// (the local day and hour they are filed under: kept_local_time.hpp). None of them fails but for
// want of memory.
int register_sale_day_functions(sqlite3* db);

}  // namespace pos
