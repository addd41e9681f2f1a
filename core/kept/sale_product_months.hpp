#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The till sales' lines summed by the business's own local month and year and by product
// (`till_product_months`): what the top products and the margin add up of each line (its quantity,
// gross and cost), as exact sums, with the line that first names the product in the period in report
// order (its day, its sale's number and id, its place in the sale, its name), so a year's products
// read a row per product instead of every sale's lines. Kept by triggers on `till_sale_facts` (a sale
// committed, pulled, voided or returned moves its month and year in the same write) and made again
// when a business's zone changes, so the days are those the reports count in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kept/sale_day_figures.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos::kept {
struct Figure;
struct Side;
}  // namespace pos::kept

namespace pos {

// The line that first names a product in a period, in report order: by local day, then sales
// without a number first, then by number, then by id; within a sale, by the line's place.
struct ProductPeriodFirst {
  std::string day;
  bool has_number = false;
  std::string number;
  std::string id;
  std::uint32_t line = 0;
  std::string name;
  bool has_product_id = false;  // the line names the product by its id (else by its name)
  // A year's kept row names its first line by the month (1-12) whose row holds it, the rest left
  // empty: the year's first line is always that of its earliest month with lines.
  std::uint8_t in_month = 0;
  // The till fact's document the line is on (its `doc`), none where not known. A kept month row
  // holds the line by it, its day and its place: the sale's number and id and the line's name are
  // its fact's, read from it where wanted (`by_doc` while they are not read yet).
  std::int64_t doc = 0;
  bool by_doc = false;
};
// Whether `a` comes before `b` in report order among the till's sales.
bool product_period_first_before(const ProductPeriodFirst& a, const ProductPeriodFirst& b);

// What one product's lines add up to, each amount an exact sum: the till's product months and the
// orders' and invoices' keep the same sums.
struct ProductLineSums {
  std::int64_t lines = 0;
  // Lines an amount of which has no exact form: their sums would hang on the order they are added
  // in, so a period holding one reads its sales one by one.
  std::int64_t inexact = 0;
  ExactMoney quantity = 0, gross = 0, cost = 0, costed_gross = 0;
  // `part` added with `sign` (1 or -1).
  void add(const ProductLineSums& part, int sign);
  // One line: its quantity and gross, and its cost and gross again where it has a cost.
  void add_line(const SaleRowLineView& line);
};

// What one product's lines add up to in a period (or in one sale).
struct ProductPeriodFigures : ProductLineSums {
  ProductPeriodFirst first;
};

// The key a line's product is summed under: its id, or "name:" and its name in lower case for a
// line without one (as the product walk keys it).
void product_line_key(const SaleRowLineView& line, std::string& key);

// The rows hold the business by its number (`till_product_shops`), given the first time one of its
// sales adds a row and never taken back nor given again, so a pull, an edit, a delete or a zone
// change that empties the rows keeps every number, and a restore brings the numbers with the rows.
// The number of the business id `business` (an SQL expression), and the business id of the number
// `shop`, as SQL expressions.
std::string till_product_shop_sql(std::string_view business);
std::string till_product_business_sql(std::string_view shop);

// The kept rows of a period come by key in their kept order (the key held packed, packed_ids.hpp),
// not the keys' own: this gives a key's place in it, to be compared as bytes.
std::string till_product_key_order(std::string_view key);

// The rows hold a period as a small number that orders as its text does ("YYYY-MM" in two bytes up
// to the year 2729, then three; "Y" and "YYYY" in three, after every month), where the text took
// five to seven bytes in each row and in the index by gross; none for a text that is no kept
// period, and for a number that names none. The SQL functions of the same names do the same, NULL
// for none.
std::optional<std::int64_t> kept_period_number(std::string_view period);
std::optional<std::string> kept_period_text(std::int64_t number);

// A kept row: the period (a local month "YYYY-MM", or a year "Y" and "YYYY"), the product's key (its
// id, or "name:" and its name in lower case for a line without one) and its figures.
struct TillProductPeriod {
  std::string period;
  std::string key;
  ProductPeriodFigures figures;
};

// Each product's part of a kept till fact (`facts`, the fact of the document `id` on the local day
// `day`, kept as the fact of `doc`), by key in the order the lines first name them; none for a fact
// the reports do not count (cancelled, without a row or an instant).
std::vector<std::pair<std::string, ProductPeriodFigures>> till_product_parts(std::string_view facts, std::string_view id,
                                                                          std::string_view day, std::int64_t doc = 0);

// Creates the table and its triggers where missing, and starts filling it in the background (the
// build `kTillProductMonthsBuild`) when it is new, when a trigger is missing or when it was kept by
// another version. Requires the locked connection, outside a transaction; to be run after
// `create_sale_fact_tables` and `create_sale_fact_products`.
StoreResult<void> create_sale_product_months(Connection& c);

inline constexpr std::string_view kTillProductMonthsBuild = "till_product_months";
// For the declaration (kept_tables.cpp): what a till fact named `row` adds to its month's and its
// year's rows (`sign` 1) or takes away (-1), a row whose first line was the fact's taking the first
// line of the other sales; and the tables made beside the rows (the businesses' numbers, the
// periods' totals and their triggers) with the index by gross.
std::string till_product_months_move_sql(const kept::Figure& months, const kept::Side& facts, std::string_view row,
                                         int sign);
std::string till_product_months_beside_sql(const kept::Figure& months);
inline constexpr std::string_view kTillProductTotalsTriggers[] = {"till_product_months_totals_insert",
                                                                  "till_product_months_totals_update"};
inline constexpr std::string_view kTillProductMonthsIndexes[] = {"till_product_months_by_gross"};
// The forms before this one kept each month's first line whole (its sale's number and id, the
// line's name), and before that each row's period as text and the business's and the product's ids:
// none of those is kept as this form, so each is made again in the background. The form "7" holds
// the same rows, its totals triggers firing on the build's writes too; the form "8" the same rows,
// its triggers keeping every year row while the years were made from the months: each brought in
// place, its triggers made again.
inline constexpr std::array<std::string_view, 2> kTillProductMonthsOlderForms = {"7", "8"};
// Adds the product months and years of the till documents in (from, to]; run inside the build's
// transaction.
StoreResult<void> run_till_product_months_build(Connection& c, std::int64_t from, std::int64_t to);
// A build begun afresh leaves the year rows to the steps after its last run: each makes the next
// products' rows of one business's year afresh from its months' rows, through the table's triggers
// (with `remake` false, only whether any are left). The rows are read only once they are made.
StoreResult<bool> remake_till_product_years(Connection& c, bool remake);
// Whether no year rows are left to make from the months (`remake_till_product_years`).
StoreResult<bool> till_product_years_made(Connection& c);
// Sets the products a step of `remake_till_product_years` writes, so a test's few products take
// several steps a year; the size before comes back when it ends.
class TillProductYearsStepForTests {
 public:
  explicit TillProductYearsStepForTests(std::size_t products);
  ~TillProductYearsStepForTests();
  TillProductYearsStepForTests(const TillProductYearsStepForTests&) = delete;
  TillProductYearsStepForTests& operator=(const TillProductYearsStepForTests&) = delete;

 private:
  std::size_t before_;
};

// The kept periods the local days `first_day`..`last_day` are made of, in time order: runs of whole
// months ("YYYY-MM" to "YYYY-MM") and of whole years ("Y" and "YYYY"); the open bounds "0000" and
// "9999" take every year. None unless the days begin on a month's first day and end on one's last.
struct KeptPeriodRun {
  std::string first, last;
};
std::optional<std::vector<KeptPeriodRun>> kept_period_runs(std::string_view first_day, std::string_view last_day);

// The business's kept rows of the local days `first_day`..`last_day`, one by one in time order
// (each run of `kept_period_runs` by period, then key in kept order), without copying them: `visit` is given the
// period, the key, the row's counts and sums (its first line left out) and its kept bytes, views
// valid for the call, whose first line `product_period_first_of` reads. False, part way perhaps, when
// the days are not whole months, the rows are not whole, or one holds an inexact line.
using ProductPeriodVisit = std::function<void(std::string_view period, std::string_view key,
                                              const ProductPeriodFigures& sums, std::string_view figures)>;
StoreResult<bool> visit_till_product_periods(Connection& c, std::string_view business_id, std::string_view first_day,
                                             std::string_view last_day, const ProductPeriodVisit& visit);
// The one kept period the local days `first_day`..`last_day` are, when they are exactly one whole
// month ("YYYY-MM") or one whole year ("Y" and "YYYY").
std::optional<std::string> single_kept_period(std::string_view first_day, std::string_view last_day);

// The business's kept rows of the one kept `period`, by their gross, highest first (rows of about
// one gross in no set order), until `visit` gives false. `visit` is given the key, the row's counts
// and sums, its kept bytes (views valid for the call) and a number at or above the gross of every
// row still to come. False, perhaps before any row, when the rows are not whole or one of the period
// holds an inexact line.
using ProductGrossVisit = std::function<bool(std::string_view key, const ProductPeriodFigures& sums,
                                             std::string_view figures, double above_rest)>;
StoreResult<bool> visit_till_product_period_by_gross(Connection& c, std::string_view business_id,
                                                     std::string_view period, const ProductGrossVisit& visit);
// What the margin adds up of a kept period's rows (`till_product_totals`, a row per business and
// kept period, kept by triggers on the rows): the rows holding lines, those holding an inexact
// line, and over the rows whose gross (as a number) is above half a cent, the exact sums of their
// gross, costed gross and cost each rounded to a number first, as the margin sums a product's
// figures.
struct ProductPeriodTotals {
  std::int64_t products = 0, inexact = 0;
  ExactMoney billed = 0, costed = 0, cost = 0;
};
// One row's part of its period's totals.
ProductPeriodTotals product_totals_part(const ProductPeriodFigures& figures);
// The business's totals of the one kept `period` (all zero for a period without rows); none while
// the rows are not whole or one of the period holds an inexact line.
StoreResult<std::optional<ProductPeriodTotals>> read_till_product_totals(Connection& c, std::string_view business_id,
                                                                       std::string_view period);
// One product's kept row of a kept period, its bytes; none when the period has no line of it.
StoreResult<std::optional<std::string>> read_till_product_period(Connection& c, std::string_view business_id,
                                                                 std::string_view period, std::string_view key);
// The kept rows of `keys` (without repeats) of a kept period, in kept order (`till_product_key_order`):
// `visit` is given each key that has one and its bytes, views valid for the call.
StoreResult<void> visit_till_product_period_keys(
    Connection& c, std::string_view business_id, std::string_view period, const std::vector<std::string_view>& keys,
    const std::function<void(std::string_view key, std::string_view figures)>& visit);
// The counts and sums of a row's kept bytes (its first line left out); false for bytes this program
// did not write.
bool product_period_sums_of(std::string_view figures, ProductPeriodFigures& sums);

// The first line of a row's kept bytes as kept: a month's by its sale (`by_doc`, its day and place
// alone, its number, id and name left for `read_product_period_first`); false for bytes this
// program did not write and for a year's row that names its first line by its month.
bool product_period_first_of(std::string_view figures, ProductPeriodFirst& first);

// The day of the first line of a kept month's row whose bytes are `figures`, read without its fact;
// none for a year's row and for bytes this program did not write.
std::optional<std::string> product_period_first_day(std::string_view figures);

// The month ("YYYY-MM") of the first line of a kept row of `period` whose bytes are `figures`,
// read without the line; none for bytes this program did not write or a day that is no month's.
std::optional<std::string> product_period_first_month(std::string_view period, std::string_view figures);

// The first line of the business's kept row of `period` and `key` whose bytes are `figures`, a
// year's read from the row of the month it names, the sale's number and id and the line's name from
// its till fact; false for bytes this program did not write, a month's row missing or a fact that
// no longer holds the line.
StoreResult<bool> read_product_period_first(Connection& c, std::string_view business_id, std::string_view period,
                                            std::string_view key, std::string_view figures, ProductPeriodFirst& first);
// The same for many kept rows at once (each its period, key and bytes) into `firsts` (as many): a
// month many of the years name is read in one pass over its rows rather than a look-up each.
struct KeptProductRow {
  std::string_view period, key, figures;
};
// With `from_facts` false, the lines a month's row keeps by its sale are left so (`by_doc`: their
// day and place read, `read_product_period_facts` reads the rest).
StoreResult<bool> read_product_period_firsts(Connection& c, std::string_view business_id,
                                             std::span<const KeptProductRow> rows,
                                             std::span<ProductPeriodFirst* const> firsts, bool from_facts = true);
// The sale's number and id and the line's name of each first line kept by its sale, from its till
// fact; false where a fact no longer holds its line.
bool read_product_period_facts(Connection& c, std::span<ProductPeriodFirst* const> firsts);

// Every kept row of the business by period and key, as kept (a row that does not read counted
// inexact), a year's first line read from its month's row.
StoreResult<std::vector<TillProductPeriod>> read_till_product_months(Connection& c, std::string_view business_id);

// Registers the SQL functions the table's triggers call. None of them fails but for want of memory.
int register_sale_product_period_functions(sqlite3* db);

}  // namespace pos
