#include "core/kept/sale_product_months.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/kept/channel_product_months.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_numbers_of.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/kept/sql_args.hpp"
#include "core/store/meta.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/text_case.hpp"

namespace pos {

void ProductLineSums::add(const ProductLineSums& part, int sign) {
  lines += sign * part.lines;
  inexact += sign * part.inexact;
  quantity += sign * part.quantity;
  gross += sign * part.gross;
  cost += sign * part.cost;
  costed_gross += sign * part.costed_gross;
}

void ProductLineSums::add_line(const SaleRowLineView& line) {
  lines += 1;
  bool exact = true;
  const auto add = [&](double v, ExactMoney& into) {
    if (const auto units = exact_money(v)) into += *units;
    else exact = false;
  };
  add(line.quantity, quantity);
  add(line.gross, gross);
  if (line.cost) {
    add(*line.cost, cost);
    add(line.gross, costed_gross);
  }
  if (!exact) inexact += 1;
}

void product_line_key(const SaleRowLineView& line, std::string& key) {
  if (line.product_id) {
    key.assign(line.product_id->text());
  } else {
    key = "name:" + lower_text(line.name);
  }
}
namespace {

// Its version is declared with it (kept_tables.cpp).
constexpr std::string_view kProductMonthsVersionKey = "till_product_months_version";

constexpr kept::NumberedColumn kTillProductShopColumns[] = {{"business_id", "TEXT NOT NULL"}};
constexpr kept::NumbersTable kTillProductShopNumbers{
    .table = "till_product_shops", .number = "shop", .columns = kTillProductShopColumns, .insert_joined = true};

}  // namespace

std::string till_product_shop_sql(std::string_view business) {
  return kept::number_of_sql(kTillProductShopNumbers, {business}, "");
}
std::string till_product_business_sql(std::string_view shop) {
  return kept::numbered_value_sql(kTillProductShopNumbers, "business_id", shop, "");
}

namespace {

// A month "YYYY-MM" is its year's twelve months and its own from the year 0's first; a year comes
// after the last four-digit year's months.
constexpr std::int64_t kKeptYearsFrom = 10000 * 12;

int four_digits(std::string_view text) {
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::int64_t> kept_period_number(std::string_view period) {
  if (period.size() == 5 && period[0] == 'Y') {
    const int year = four_digits(period.substr(1));
    if (year < 0) return std::nullopt;
    return kKeptYearsFrom + year;
  }
  if (period.size() != 7 || period[4] != '-') return std::nullopt;
  const int year = four_digits(period.substr(0, 4)), month = four_digits(period.substr(5));
  if (year < 0 || month < 1 || month > 12) return std::nullopt;
  return std::int64_t{year} * 12 + month - 1;
}

std::optional<std::string> kept_period_text(std::int64_t number) {
  if (number < 0 || number >= kKeptYearsFrom + 10000) return std::nullopt;
  if (number >= kKeptYearsFrom) return fmt::format("Y{:04}", number - kKeptYearsFrom);
  return fmt::format("{:04}-{:02}", number / 12, number % 12 + 1);
}

namespace {

std::string number_till_product_shop_sql(std::string_view business) {
  return kept::give_number_sql(kTillProductShopNumbers, {business}, fmt::format("{} IS NOT NULL", business),
                               kept::Unnumbered::no_row);
}


// A row's figures as kept, a row a product sold in a month and in a year: each number in as few
// bytes as it takes (kept_numbers.hpp), then the first line's flags, place, day (a calendar day
// "YYYY-MM-DD" as its number of days from 1970, two or three bytes where its text took eleven),
// number, id (a lowercase UUID in its 16 bytes, which keep its order) and name. Figures written
// before the day was packed have its flag clear and read as they did. A year's row keeps in place
// of its first line the month whose row holds it (one byte after the flag): the line would
// otherwise be kept twice, in the year's row and in its earliest month's. A line whose till fact is
// known is kept by it (`kFirstByDoc`: the flags, place, day and the fact's document), the sale's
// number and id and the line's name read from the fact where wanted: they took about 45 of a month
// row's 94 bytes. A sale's part, handed from one SQL function to another, holds both
// (`kFirstWithDoc`: the whole line, then the document), so the sums of a run compare their lines
// without reading their facts.
constexpr unsigned char kFirstHasNumber = 1, kFirstHasProductId = 2, kFirstIdPacked = 4, kFirstDayPacked = 8,
                        kFirstInMonth = 16, kFirstByDoc = 32, kFirstWithDoc = 64;

// The day's number of days from 1970-01-01 where it is a calendar day of four-digit year written
// as "YYYY-MM-DD" (so it reads back to the same text); none for any other text.
std::optional<std::int64_t> packed_day(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  for (const auto& [from, to, part] : {std::tuple{0, 4, 0}, std::tuple{5, 7, 1}, std::tuple{8, 10, 2}}) {
    for (int i = from; i < to; ++i) {
      if (day[i] < '0' || day[i] > '9') return std::nullopt;
      parts[part] = parts[part] * 10 + (day[i] - '0');
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                        std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

// The text of a packed day; none past the four-digit years.
std::optional<std::string> unpacked_day(std::int64_t days) {
  if (days < -719528 || days > 2932896) return std::nullopt;  // 0000-01-01 .. 9999-12-31
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

void put_first_text(std::string& out, std::string_view text) {
  kept_numbers::put_varint(out, text.size());
  out.append(text);
}

bool take_first_text(std::string_view blob, std::size_t& at, std::string& out) {
  unsigned __int128 size = 0;
  if (!kept_numbers::take_varint(blob, at, size) || blob.size() - at < size) return false;
  out.assign(blob.substr(at, static_cast<std::size_t>(size)));
  at += static_cast<std::size_t>(size);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A lowercase UUID's 16 bytes; none for any other text.
std::optional<std::array<unsigned char, 16>> packed_uuid(std::string_view id) {
  if (id.size() != 36) return std::nullopt;
  std::array<unsigned char, 16> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (id[i++] != '-') return std::nullopt;
      continue;
    }
    const int hi = hex_digit(id[i]), lo = hex_digit(id[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k++] = static_cast<unsigned char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string unpacked_uuid(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// `kept`: as a row keeps it, by its fact where that is known; else whole, with its fact's document
// where known. A line not read from its fact yet is kept by it either way.
std::string first_blob(const ProductPeriodFirst& f, bool kept) {
  if (f.in_month) return {static_cast<char>(kFirstInMonth), static_cast<char>(f.in_month)};
  const bool by_doc = f.doc > 0 && (kept || f.by_doc);
  const auto packed = packed_uuid(f.id);
  const auto day = packed_day(f.day);
  std::string out;
  out += static_cast<char>((f.has_number ? kFirstHasNumber : 0) | (f.has_product_id ? kFirstHasProductId : 0) |
                           (packed && !by_doc ? kFirstIdPacked : 0) | (day ? kFirstDayPacked : 0) |
                           (by_doc ? kFirstByDoc : f.doc > 0 ? kFirstWithDoc : 0));
  kept_numbers::put_varint(out, f.line);
  if (day) {
    kept_numbers::put_count(out, *day);
  } else {
    put_first_text(out, f.day);
  }
  if (by_doc) {
    kept_numbers::put_varint(out, static_cast<std::uint64_t>(f.doc));
    return out;
  }
  put_first_text(out, f.number);
  if (packed) {
    out.append(reinterpret_cast<const char*>(packed->data()), packed->size());
  } else {
    put_first_text(out, f.id);
  }
  put_first_text(out, f.name);
  if (f.doc > 0) kept_numbers::put_varint(out, static_cast<std::uint64_t>(f.doc));
  return out;
}

// From `at` on; false for bytes this program did not write.
bool read_first(std::string_view blob, std::size_t at, ProductPeriodFirst& f) {
  if (at >= blob.size()) return false;
  const auto flags = static_cast<unsigned char>(blob[at++]);
  if (flags & kFirstInMonth) {
    if (flags != kFirstInMonth || blob.size() - at != 1) return false;
    const auto month = static_cast<unsigned char>(blob[at]);
    if (month < 1 || month > 12) return false;
    f = ProductPeriodFirst{};
    f.in_month = month;
    return true;
  }
  if ((flags & kFirstByDoc) && (flags & (kFirstWithDoc | kFirstIdPacked))) return false;
  f.in_month = 0;
  f.has_number = flags & kFirstHasNumber;
  f.has_product_id = flags & kFirstHasProductId;
  f.doc = 0;
  f.by_doc = false;
  const auto take_doc = [&] {
    unsigned __int128 doc = 0;
    if (!kept_numbers::take_varint(blob, at, doc) || doc == 0 || doc > std::numeric_limits<std::int64_t>::max()) {
      return false;
    }
    f.doc = static_cast<std::int64_t>(doc);
    return true;
  };
  unsigned __int128 line = 0;
  if (!kept_numbers::take_varint(blob, at, line) || line > 0xffffffffu) return false;
  f.line = static_cast<std::uint32_t>(line);
  if (flags & kFirstDayPacked) {
    std::int64_t days = 0;
    if (!kept_numbers::take_count(blob, at, days)) return false;
    auto day = unpacked_day(days);
    if (!day) return false;
    f.day = std::move(*day);
  } else if (!take_first_text(blob, at, f.day)) {
    return false;
  }
  if (flags & kFirstByDoc) {
    f.number.clear();
    f.id.clear();
    f.name.clear();
    f.by_doc = true;
    return take_doc() && at == blob.size();
  }
  if (!take_first_text(blob, at, f.number)) return false;
  if (flags & kFirstIdPacked) {
    if (blob.size() - at < 16) return false;
    f.id = unpacked_uuid(blob.substr(at, 16));
    at += 16;
  } else if (!take_first_text(blob, at, f.id)) {
    return false;
  }
  if (!take_first_text(blob, at, f.name)) return false;
  if ((flags & kFirstWithDoc) && !take_doc()) return false;
  return at == blob.size();
}

std::string figures_blob(const ProductPeriodFigures& f, bool kept = true) {
  std::string out;
  kept_numbers::put_varint(out, static_cast<std::uint64_t>(f.lines));
  kept_numbers::put_varint(out, static_cast<std::uint64_t>(f.inexact));
  for (const ExactMoney v : {f.quantity, f.gross, f.cost, f.costed_gross}) kept_numbers::put_sum(out, v);
  return out + first_blob(f.first, kept);
}

// The counts and sums alone; the place the first line begins at, none for bytes this program did
// not write.
std::optional<std::size_t> read_sums(std::string_view blob, ProductPeriodFigures& f) {
  std::size_t at = 0;
  unsigned __int128 lines = 0, inexact = 0;
  if (!kept_numbers::take_varint(blob, at, lines) || !kept_numbers::take_varint(blob, at, inexact)) return std::nullopt;
  f.lines = static_cast<std::int64_t>(lines);
  f.inexact = static_cast<std::int64_t>(inexact);
  for (ExactMoney* v : {&f.quantity, &f.gross, &f.cost, &f.costed_gross}) {
    if (!kept_numbers::take_sum(blob, at, *v)) return std::nullopt;
  }
  return at;
}

// None for bytes this program did not write.
std::optional<ProductPeriodFigures> read_figures(std::string_view blob) {
  ProductPeriodFigures f;
  const auto at = read_sums(blob, f);
  if (!at || !read_first(blob, *at, f.first)) return std::nullopt;
  return f;
}

// The statement that reads a till fact by its document, for `read_first_from_fact`; finalized when it
// goes.
class FactOfDoc {
 public:
  explicit FactOfDoc(sqlite3* db) {
    if (sqlite3_prepare_v2(db,
                           "SELECT facts, coalesce(pos_unpacked_ids(id), sale_fact_id(facts)) FROM till_sale_facts "
                           "WHERE doc = ?1",
                           -1, &st_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
    }
  }
  FactOfDoc(const FactOfDoc&) = delete;
  FactOfDoc& operator=(const FactOfDoc&) = delete;
  ~FactOfDoc() { sqlite3_finalize(st_); }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// The sale's number and id and the line's name of a first line kept by its fact, read from the fact
// of its document (as `till_product_parts` reads them); false where no fact of it holds the line.
bool read_first_from_fact(sqlite3_stmt* st, ProductPeriodFirst& f) {
  if (!f.by_doc) return true;
  if (!st) return false;
  sqlite3_reset(st);
  sqlite3_bind_int64(st, 1, f.doc);
  bool read = false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st, 0));
    const std::string_view facts(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const SaleFactView fact = view_sale_fact(facts);
    const auto keys = fact.has_row ? sale_fact_row_keys(fact.row) : std::nullopt;
    SaleRowView row;
    if (id && keys && read_sale_fact_row(fact.row, row, true) && f.line < row.lines.size()) {
      f.has_number = keys->number.has_value();
      f.number.assign(keys->number.value_or(""));
      f.id.assign(id, static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
      f.name.assign(row.lines[f.line].name);
      f.by_doc = false;
      read = true;
    }
  }
  sqlite3_reset(st);
  return read;
}

bool read_first_from_fact(sqlite3* db, ProductPeriodFirst& f) {
  if (!f.by_doc) return true;
  const FactOfDoc st(db);
  return read_first_from_fact(st.get(), f);
}

// Whether `a` comes before `b` in report order, a line kept by its fact read from it only where the
// days do not decide; false where one cannot be read.
bool first_before_read(sqlite3* db, ProductPeriodFirst& a, ProductPeriodFirst& b) {
  if (a.day != b.day) return a.day < b.day;
  if (a.doc > 0 && a.doc == b.doc) return a.line < b.line;
  if (a.has_number != b.has_number) return b.has_number;
  // Both lines read through one statement: preparing it is most of a read's cost.
  if (a.by_doc || b.by_doc) {
    const FactOfDoc st(db);
    if (!read_first_from_fact(st.get(), a) || !read_first_from_fact(st.get(), b)) return false;
  }
  return product_period_first_before(a, b);
}

// A row's place in its period by gross: whole cents at or above its gross (a cent above the
// number's own cents, for the rounding of its exact sum), so rows come in the order of their
// gross and a row's key bounds its gross from above in few bytes. A row whose sums do not hang
// together (an inexact line, or bytes this program did not write) sorts above every gross, so a
// walk from the highest meets it first.
constexpr std::int64_t kInexactGrossKey = std::numeric_limits<std::int64_t>::max();

std::int64_t gross_order_key(std::string_view blob) {
  ProductPeriodFigures f;
  const auto at = read_sums(blob, f);
  if (!at || f.inexact > 0) return kInexactGrossKey;
  const double cents = std::ceil(money_of(f.gross) * 100.0) + 1.0;
  // Beyond what a shop's sums reach: kept at the ends, still in order.
  if (!(cents < 0x1p62)) return kInexactGrossKey - 1;
  if (!(cents > -0x1p62)) return -(std::int64_t{1} << 62);
  return static_cast<std::int64_t>(cents);
}

// A period's totals as kept: each number in as few bytes as it takes, in the order of the struct.
std::string totals_blob(const ProductPeriodTotals& t) {
  std::string out;
  kept_numbers::put_count(out, t.products);
  kept_numbers::put_count(out, t.inexact);
  for (const ExactMoney v : {t.billed, t.costed, t.cost}) kept_numbers::put_sum(out, v);
  return out;
}

std::optional<ProductPeriodTotals> read_totals(std::string_view blob) {
  ProductPeriodTotals t;
  std::size_t at = 0;
  if (!kept_numbers::take_count(blob, at, t.products) || !kept_numbers::take_count(blob, at, t.inexact)) {
    return std::nullopt;
  }
  for (ExactMoney* v : {&t.billed, &t.costed, &t.cost}) {
    if (!kept_numbers::take_sum(blob, at, *v)) return std::nullopt;
  }
  if (at != blob.size()) return std::nullopt;
  return t;
}

// As `product_totals_add` takes a row's bytes: a row this program did not write counted inexact.
ProductPeriodTotals totals_part_of(std::string_view figures) {
  if (const auto f = read_figures(figures)) return product_totals_part(*f);
  ProductPeriodTotals part;
  part.inexact = 1;
  return part;
}

// `product_totals_add(totals, figures, sign)` in place: a row's part added (sign 1) or taken away.
void add_totals_part(ProductPeriodTotals& totals, const ProductPeriodTotals& part, int sign) {
  totals.products += sign * part.products;
  totals.inexact += sign * part.inexact;
  totals.billed += sign * part.billed;
  totals.costed += sign * part.costed;
  totals.cost += sign * part.cost;
}

// A period's totals row as the triggers read it: none without one, inexact where it does not read.
StoreResult<std::optional<ProductPeriodTotals>> read_product_totals_row(Connection& c, std::int64_t shop,
                                                                        std::int64_t period) {
  auto st = c.prepare("SELECT figures FROM till_product_totals WHERE shop = ?1 AND period = ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({shop, period}); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ProductPeriodTotals>();
  if (st->is_null(0)) return std::optional<ProductPeriodTotals>(ProductPeriodTotals{});
  if (auto t = read_totals(st->bytes(0))) return std::optional<ProductPeriodTotals>(*t);
  ProductPeriodTotals unread;
  unread.inexact = 1;
  return std::optional<ProductPeriodTotals>(unread);
}

// The month (1-12) of the kept month row holding a first line: the one a year's row names, or that
// of the line's day; none for a day that is no "YYYY-MM-DD".
std::optional<int> month_of_first(const ProductPeriodFirst& f) {
  if (f.in_month) return f.in_month;
  if (f.day.size() != 10 || f.day[4] != '-' || f.day[7] != '-' || f.day[5] < '0' || f.day[5] > '1' || f.day[6] < '0' ||
      f.day[6] > '9') {
    return std::nullopt;
  }
  const int month = (f.day[5] - '0') * 10 + (f.day[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return month;
}

// The figures as a year's row keeps them: the first line named by its month.
void to_year_form(ProductPeriodFigures& f) {
  if (f.first.in_month) return;
  if (const auto month = month_of_first(f.first)) {
    f.first = ProductPeriodFirst{};
    f.first.in_month = static_cast<std::uint8_t>(*month);
  }
}

void add_period_figures(sqlite3* db, ProductPeriodFigures& into, const ProductPeriodFigures& part, int sign) {
  into.add(part, sign);
  // The first line of what is left is not known from the sums: a sale taken away that held it is
  // followed by a look at the period's other sales (`product_period_first`), or for a year's row
  // at its months' rows.
  if (sign <= 0) return;
  if (into.lines == part.lines) {
    into.first = part.first;
  } else if (into.first.in_month || part.first.in_month) {
    // A year's row: its first line is its earliest month's (a line of an older form's year row,
    // held whole, names its month by its day).
    const auto a = month_of_first(into.first), b = month_of_first(part.first);
    if (a && b) {
      into.first = ProductPeriodFirst{};
      into.first.in_month = static_cast<std::uint8_t>(std::min(*a, *b));
    } else if (!b) {
      // A line of a day that is no month's (none the triggers write): kept whole.
      into.first = part.first;
    }
  } else if (ProductPeriodFirst first = part.first; first_before_read(db, first, into.first)) {
    into.first = std::move(first);
  }
}

}  // namespace

std::string till_product_key_order(std::string_view key) {
  // SQLite orders every text before every BLOB, each kind by its bytes.
  if (auto packed = pack_ids(key)) return '\x01' + *packed;
  return '\x00' + std::string(key);
}

bool product_period_first_before(const ProductPeriodFirst& a, const ProductPeriodFirst& b) {
  if (const int c = a.day.compare(b.day); c != 0) return c < 0;
  if (a.has_number != b.has_number) return b.has_number;
  if (a.has_number) {
    if (const int c = a.number.compare(b.number); c != 0) return c < 0;
  }
  if (const int c = a.id.compare(b.id); c != 0) return c < 0;
  return a.line < b.line;
}

ProductPeriodTotals product_totals_part(const ProductPeriodFigures& f) {
  ProductPeriodTotals t;
  // A row left without lines is deleted (with no trigger): it counts already as none.
  t.products = f.lines > 0 ? 1 : 0;
  if (f.inexact > 0) {
    t.inexact = 1;
    return t;
  }
  // Its figures as the margin takes a product of the till's alone: each sum rounded to a number,
  // and added when the gross brought in more than half a cent.
  const double gross = money_of(f.gross);
  if (!(gross > 0.005)) return t;
  const auto billed = exact_money(gross), costed = exact_money(money_of(f.costed_gross)),
             cost = exact_money(money_of(f.cost));
  if (!billed || !costed || !cost) {
    t.inexact = 1;
    return t;
  }
  t.billed = *billed;
  t.costed = *costed;
  t.cost = *cost;
  return t;
}

std::vector<std::pair<std::string, ProductPeriodFigures>> till_product_parts(std::string_view facts, std::string_view id,
                                                                          std::string_view day, std::int64_t doc) {
  std::vector<std::pair<std::string, ProductPeriodFigures>> out;
  // As the period's sales take a till fact (reports/period_sales.cpp): one with an instant and a row,
  // not cancelled, whose keys and lines read.
  const SaleFactView fact = view_sale_fact(facts);
  if (!fact.at || fact.cancelled || !fact.has_row) return out;
  const auto keys = sale_fact_row_keys(fact.row);
  if (!keys) return out;
  SaleRowView row;
  if (!read_sale_fact_row(fact.row, row, true)) return out;
  for (std::size_t i = 0; i < row.lines.size(); ++i) {
    const SaleRowLineView& line = row.lines[i];
    std::string key;
    product_line_key(line, key);
    auto it = std::ranges::find(out, key, &std::pair<std::string, ProductPeriodFigures>::first);
    if (it == out.end()) {
      ProductPeriodFigures part;
      part.first = {std::string(day),          keys->number.has_value(), std::string(keys->number.value_or("")),
                    std::string(id),           static_cast<std::uint32_t>(i), std::string(line.name),
                    line.product_id.has_value()};
      part.first.doc = doc;
      out.emplace_back(std::move(key), std::move(part));
      it = out.end() - 1;
    }
    it->second.add_line(line);
  }
  return out;
}

namespace {

// The number of the first month of the kept year `year` (an SQL expression), the rest following it.
std::string first_month_of_year(std::string_view year) {
  return fmt::format("(({} - {}) * 12)", year, kKeptYearsFrom);
}

// Whether the sales' triggers keep the year row of business number `shop`, kept period `period`
// and packed key `product` (SQL expressions): every year row but while the year rows are made from
// the months (`remake_till_product_years`), when only those the remaking has reached. A year row
// the triggers wrote before its year was made would hold only the sales changed meanwhile, and a
// take-away that left it no lines would delete it with its part of the margin still counted.
std::string years_kept_sql(std::string_view shop, std::string_view period, std::string_view product) {
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM till_product_years_reach r WHERE NOT (({0}, {1}) < (r.shop, r.period) OR ({0} = "
      "r.shop AND {1} = r.period AND r.product IS NOT NULL AND {2} <= r.product)))",
      shop, period, product);
}

std::string add_product_months_of_new() {
  std::string sql = fmt::format("{} ", number_till_product_shop_sql("new.business_id"));
  // A month's row keeps the part's first line by its fact, a year's names it by its month.
  for (const auto& [period, form, kept] :
       {std::tuple{month_of_day_sql("x.d"), std::string("product_period_kept({})"), std::string()},
        std::tuple{year_of_day_sql("x.d"), std::string("product_period_year({})"),
                   " AND " + years_kept_sql(till_product_shop_sql("new.business_id"), "period",
                                            "pos_packed_ids(product)")}}) {
    const std::string part = fmt::format(
        fmt::runtime(form),
        "product_period_part(new.facts, coalesce(pos_unpacked_ids(new.id), sale_fact_id(new.facts)), j.value, x.d, "
        "new.doc)");
    sql += fmt::format(
        "INSERT INTO till_product_months(shop, period, product, figures, gross_key) "
        "SELECT {5}, period, pos_packed_ids(product), figures, product_period_gross_key(figures) FROM (SELECT "
        "{0} AS period, j.value AS product, {4} AS figures "
        "FROM (SELECT {1} AS d) x, json_each(product_period_keys(new.facts, "
        "coalesce(pos_unpacked_ids(new.id), sale_fact_id(new.facts)))) j "
        "WHERE new.at > {2} AND new.doc <= {3} AND x.d IS NOT NULL LIMIT -1 OFFSET 0) WHERE period IS NOT NULL{6} "
        "ON CONFLICT(shop, period, product) DO UPDATE SET figures = product_period_add(figures, "
        "excluded.figures, 1), gross_key = product_period_gross_key(product_period_add(figures, excluded.figures, 1));",
        period, local_day_sql("new"), kKeptNoInstant, kept_build_reach_sql(kTillProductMonthsBuild), part,
        till_product_shop_sql("new.business_id"), kept);
  }
  return sql;
}

// The old fact's lines taken away from its month and year; a row left without lines goes, and one
// whose first line was the old fact's takes the first line of the other sales: a month's from the
// product's sales of the month (found through the products' index, or by the month's instants for a
// line of no product); a year's names its earliest month left with lines, where the month it named
// has none left (or it held its first line whole, as the form before did).
std::string drop_product_months_of_old() {
  const std::string zone = zone_of_business_sql("old.business_id");
  const std::string day = local_day_sql("old");
  const auto where = [&](const std::string& period, bool year) {
    return fmt::format(
        "old.at > {0} AND old.doc <= {1} AND shop = {3} AND period = {2} AND "
        "product IN (SELECT pos_packed_ids(value) FROM json_each(product_period_keys(old.facts, "
        "coalesce(pos_unpacked_ids(old.id), sale_fact_id(old.facts))))){4}",
        kKeptNoInstant, kept_build_reach_sql(kTillProductMonthsBuild), period, till_product_shop_sql("old.business_id"),
        year ? " AND " + years_kept_sql("till_product_months.shop", "till_product_months.period",
                                        "till_product_months.product")
             : std::string());
  };
  const auto take_away = [&](const std::string& w) {
    return fmt::format(
        "UPDATE till_product_months SET figures = product_period_add(figures, product_period_part(old.facts, "
        "coalesce(pos_unpacked_ids(old.id), sale_fact_id(old.facts)), "
        "pos_unpacked_ids(product), {1}), -1) WHERE {0};"
        "DELETE FROM till_product_months WHERE {0} AND product_period_lines(figures) <= 0;",
        w, day);
  };
  const std::string month = where(month_of_day_sql(day), false), year = where(year_of_day_sql(day), true);
  const auto in_month = [&](std::string_view r) {
    return fmt::format(
        "{2}.at >= local_month_first_at(kept_period_text(till_product_months.period), {0}) AND "
        "{2}.at < local_month_after_at(kept_period_text(till_product_months.period), {0}) AND {2}.doc <= {1}",
        zone, kept_build_reach_sql(kTillProductMonthsBuild), r);
  };
  const std::string first_month = first_month_of_year("till_product_months.period");
  const std::string months_of_year = fmt::format("m.period BETWEEN {0} AND {0} + 11", first_month);
  const std::string named_month =
      fmt::format("{} + product_period_first_month(till_product_months.figures) - 1", first_month);
  return take_away(month) +
         fmt::format(
             "UPDATE till_product_months SET figures = product_period_set_first(figures, (SELECT "
             "product_period_first(t.facts, coalesce(pos_unpacked_ids(t.id), sale_fact_id(t.facts)), "
             "pos_unpacked_ids(till_product_months.product), local_day_of(t.at, {1}), t.doc) FROM "
             // The product's own sales first, their month read on them: with the month's sales first
             // (the facts' key holds the instant) every sale of the month was looked up for one
             // product, the cost of a void or a return growing with the shop's trade.
             "sale_fact_products q CROSS JOIN till_sale_facts t ON t.business_id = q.business_id AND t.at = q.at AND "
             "t.doc = q.doc WHERE q.business_id = old.business_id AND q.product_id IN (till_product_months.product, "
             "pos_unpacked_ids(till_product_months.product)) AND q.kind = 0 AND {3})) WHERE {0} AND "
             "substr(pos_unpacked_ids(product), 1, 5) <> 'name:' AND "
             "product_period_first_doc(figures) = old.doc;"
             "UPDATE till_product_months SET figures = product_period_set_first(figures, (SELECT "
             "product_period_first(t.facts, coalesce(pos_unpacked_ids(t.id), sale_fact_id(t.facts)), "
             "pos_unpacked_ids(till_product_months.product), local_day_of(t.at, {1}), t.doc) FROM "
             "till_sale_facts t WHERE t.business_id = old.business_id AND {2})) WHERE {0} AND "
             "substr(pos_unpacked_ids(product), 1, 5) = 'name:' AND product_period_first_doc(figures) = old.doc;",
             month, zone, in_month("t"), in_month("q")) +
         take_away(year) +
         fmt::format(
             "UPDATE till_product_months SET figures = product_period_set_month(figures, (SELECT "
             "kept_period_text(min(m.period)) FROM "
             "till_product_months m WHERE m.shop = till_product_months.shop AND {1} AND m.product = "
             "till_product_months.product)) WHERE {0} AND (product_period_first_month(till_product_months.figures) IS NULL OR NOT EXISTS "
             "(SELECT 1 FROM till_product_months m WHERE m.shop = till_product_months.shop AND m.period = {2} AND "
             "m.product = till_product_months.product));",
             year, months_of_year, named_month);
}

// ---- SQL functions -----------------------------------------------------------------------------

// Set while the build writes its rows: it makes their totals itself, once a period, so the rows'
// totals triggers (`product_totals_by_trigger()` in their WHEN) leave them. Only the build's own
// thread, inside its own statements, ever sees it set.
thread_local int product_totals_made_here = 0;

class ProductTotalsMadeHere {
 public:
  ProductTotalsMadeHere() { ++product_totals_made_here; }
  ProductTotalsMadeHere(const ProductTotalsMadeHere&) = delete;
  ProductTotalsMadeHere& operator=(const ProductTotalsMadeHere&) = delete;
  ~ProductTotalsMadeHere() { --product_totals_made_here; }
};

// product_totals_by_trigger(): 1 but while the build writes its rows.
void sql_product_totals_by_trigger(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, product_totals_made_here > 0 ? 0 : 1);
}

std::string_view product_period_blob(sqlite3_value* v) {
  const void* data = sqlite3_value_blob(v);
  const int size = sqlite3_value_bytes(v);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view product_period_text(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void product_period_result(sqlite3_context* ctx, const std::string& bytes) {
  sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// product_period_keys(facts, id): the keys of the fact's products as a JSON array.
void sql_product_period_keys(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    nlohmann::json keys = nlohmann::json::array();
    for (auto& [key, part] : till_product_parts(product_period_blob(argv[0]), product_period_text(argv[1]), {})) {
      keys.push_back(key);
    }
    const std::string text = keys.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_part(facts, id, key, day[, doc]): the product's part of the fact of the local day
// (of the document `doc`, its first line whole with it); null when it has none.
void sql_product_period_part(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    const std::string_view key = product_period_text(argv[2]);
    const std::int64_t doc = argc > 4 ? std::max<std::int64_t>(sqlite3_value_int64(argv[4]), 0) : 0;
    for (auto& [k, part] : till_product_parts(product_period_blob(argv[0]), product_period_text(argv[1]),
                                              product_period_text(argv[3]), doc)) {
      if (k == key) return product_period_result(ctx, figures_blob(part, false));
    }
    sqlite3_result_null(ctx);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_add(kept, part, sign): the kept figures with the part added (sign 1) or taken away.
void sql_product_period_add(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_period_blob(argv[0]));
    const auto part = read_figures(product_period_blob(argv[1]));
    if (!kept) {
      // Nothing this program wrote: counted as an inexact line, so the reports read the sales.
      kept = ProductPeriodFigures{};
      kept->inexact = 1;
    }
    if (!part) {
      kept->inexact += 1;
    } else {
      add_period_figures(sqlite3_context_db_handle(ctx), *kept, *part, sqlite3_value_int64(argv[2]) < 0 ? -1 : 1);
    }
    product_period_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_totals_add(totals, figures, sign): the period's totals with a row's part added (sign 1) or
// taken away; a row this program did not write counts as inexact.
void sql_product_totals_add(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    ProductPeriodTotals totals;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
      if (const auto kept = read_totals(product_period_blob(argv[0]))) {
        totals = *kept;
      } else {
        totals.inexact = 1;
      }
    }
    ProductPeriodTotals part;
    if (const auto figures = read_figures(product_period_blob(argv[1]))) {
      part = product_totals_part(*figures);
    } else {
      part.inexact = 1;
    }
    const int sign = sqlite3_value_int64(argv[2]) < 0 ? -1 : 1;
    totals.products += sign * part.products;
    totals.inexact += sign * part.inexact;
    totals.billed += sign * part.billed;
    totals.costed += sign * part.costed;
    totals.cost += sign * part.cost;
    product_period_result(ctx, totals_blob(totals));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_gross_key(figures): the row's place by gross (`gross_order_key`).
void sql_product_period_gross_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    sqlite3_result_int64(ctx, gross_order_key(product_period_blob(argv[0])));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_period_lines(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto kept = read_figures(product_period_blob(argv[0]));
  sqlite3_result_int64(ctx, kept ? kept->lines : 0);
}

// product_period_first_doc(figures): the document of the till fact a row's first line is on; null
// where it is not known.
void sql_product_period_first_doc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto kept = read_figures(product_period_blob(argv[0]));
  if (!kept || kept->first.doc <= 0) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, kept->first.doc);
}

// product_period_kept(figures): the figures as a row keeps them, the first line by its fact; as they
// are when they do not read.
void sql_product_period_kept(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto kept = read_figures(product_period_blob(argv[0]));
    if (!kept) return sqlite3_result_value(ctx, argv[0]);
    product_period_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_period_first_id(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto kept = read_figures(product_period_blob(argv[0]));
    if (!kept) return sqlite3_result_null(ctx);
    sqlite3_result_text64(ctx, kept->first.id.data(), kept->first.id.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_set_first(kept, first): the kept figures with the first line given (a
// `product_period_first` blob); as they were when none is.
void sql_product_period_set_first(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_period_blob(argv[0]));
    ProductPeriodFirst first;
    if (!kept || sqlite3_value_type(argv[1]) == SQLITE_NULL || !read_first(product_period_blob(argv[1]), 0, first)) {
      return sqlite3_result_value(ctx, argv[0]);
    }
    kept->first = std::move(first);
    product_period_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_first(facts, id, key, day[, doc]), an aggregate: the first line of the product
// among the facts (each of its document `doc`), kept by its fact where that is given.
// The running first is held on the heap, SQLite's room for it holding the pointer; the final call
// frees it.
void sql_product_period_first_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto** room = static_cast<ProductPeriodFirst**>(sqlite3_aggregate_context(ctx, sizeof(ProductPeriodFirst*)));
  if (!room) return;
  try {
    const std::string_view key = product_period_text(argv[2]);
    const std::int64_t doc = argc > 4 ? std::max<std::int64_t>(sqlite3_value_int64(argv[4]), 0) : 0;
    for (auto& [k, part] : till_product_parts(product_period_blob(argv[0]), product_period_text(argv[1]),
                                              product_period_text(argv[3]), doc)) {
      if (k != key) continue;
      if (!*room) {
        *room = new ProductPeriodFirst(part.first);
      } else if (product_period_first_before(part.first, **room)) {
        **room = part.first;
      }
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_period_first_final(sqlite3_context* ctx) {
  auto** room = static_cast<ProductPeriodFirst**>(sqlite3_aggregate_context(ctx, 0));
  ProductPeriodFirst* first = room ? *room : nullptr;
  try {
    if (first) {
      product_period_result(ctx, first_blob(*first, true));
    } else {
      sqlite3_result_null(ctx);
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
  delete first;
}

// product_period_first_min(figures), an aggregate: the first of the kept rows' first lines. The
// triggers of the forms before call it for a year's first line: kept for them until the open makes
// them again (a figure brought in place before this one's part may write the facts under them).
void sql_product_period_first_min_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** room = static_cast<ProductPeriodFirst**>(sqlite3_aggregate_context(ctx, sizeof(ProductPeriodFirst*)));
  if (!room) return;
  try {
    const auto kept = read_figures(product_period_blob(argv[0]));
    if (!kept || kept->first.in_month) return;
    if (!*room) {
      *room = new ProductPeriodFirst(kept->first);
    } else if (product_period_first_before(kept->first, **room)) {
      **room = kept->first;
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_year(figures): the figures as a year's row keeps them, its first line named by its
// month; as they are when they do not read.
void sql_product_period_year(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_period_blob(argv[0]));
    if (!kept) return sqlite3_result_value(ctx, argv[0]);
    to_year_form(*kept);
    product_period_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_first_month(figures): the month (1-12) a year's row names its first line by; null
// for a row that holds its first line whole.
void sql_product_period_first_month(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto kept = read_figures(product_period_blob(argv[0]));
  if (!kept || !kept->first.in_month) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, kept->first.in_month);
}

// product_period_set_month(figures, month): a year's figures with their first line named by the
// kept month "YYYY-MM"; as they were when none is given.
void sql_product_period_set_month(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_period_blob(argv[0]));
    const std::string_view month = product_period_text(argv[1]);
    ProductPeriodFirst named;
    named.day = fmt::format("{}-01", month);
    const auto number = month_of_first(named);
    if (!kept || sqlite3_value_type(argv[1]) != SQLITE_TEXT || month.size() != 7 || !number) {
      return sqlite3_result_value(ctx, argv[0]);
    }
    kept->first = ProductPeriodFirst{};
    kept->first.in_month = static_cast<std::uint8_t>(*number);
    product_period_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_period_sum(part), an aggregate: the parts added in any order (the first line the least).
void sql_product_period_sum_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** room = static_cast<ProductPeriodFigures**>(sqlite3_aggregate_context(ctx, sizeof(ProductPeriodFigures*)));
  if (!room) return;
  try {
    if (!*room) *room = new ProductPeriodFigures();
    if (const auto part = read_figures(product_period_blob(argv[0]))) {
      add_period_figures(sqlite3_context_db_handle(ctx), **room, *part, 1);
    } else {
      (*room)->inexact += 1;
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_period_sum_final(sqlite3_context* ctx) {
  auto** room = static_cast<ProductPeriodFigures**>(sqlite3_aggregate_context(ctx, 0));
  ProductPeriodFigures* total = room ? *room : nullptr;
  try {
    product_period_result(ctx, figures_blob(total ? *total : ProductPeriodFigures()));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
  delete total;
}

// kept_period_number(text) and kept_period_text(number): `kept_period_number` and `kept_period_text`,
// NULL for none.
void sql_kept_period_number(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  const auto number = kept_period_number(product_period_text(argv[0]));
  if (!number) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, *number);
}

void sql_kept_period_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return sqlite3_result_null(ctx);
    const auto text = kept_period_text(sqlite3_value_int64(argv[0]));
    if (!text) return sqlite3_result_null(ctx);
    sqlite3_result_text64(ctx, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// local_month_first_at(month, zone) and local_month_after_at(month, zone): the kept instants the
// local month ("YYYY-MM") begins at, and the next begins at; the widest bounds for a text that is
// no month.
template <bool After>
void sql_local_month_at(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::int64_t widest = After ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  try {
    const auto first = parse_day(fmt::format("{}-01", product_period_text(argv[0])));
    if (!first) return sqlite3_result_int64(ctx, widest);
    std::optional<std::string_view> zone;
    if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) zone = product_period_text(argv[1]);
    const std::chrono::year_month_day day = After ? first->year() / first->month() / 1 + std::chrono::months{1} : *first;
    const std::string text = day_text(day);
    const InstantRange range = local_days_instants(text, text, zone);
    sqlite3_result_int64(ctx, range.first ? range.first->time_since_epoch().count() : widest);
  } catch (...) {
    sqlite3_result_int64(ctx, widest);
  }
}

}  // namespace

std::string till_product_months_move_sql(const kept::Figure&, const kept::Side&, std::string_view row, int sign) {
  return sign > 0 ? add_product_months_of_new() : drop_product_months_of_old();
}

// The period's totals and each row's place by gross follow its rows: the triggers keep them for
// every write but the build's, which writes each row's place with its figures and a period's totals
// once for all the rows its run moved (`product_totals_by_trigger()`), where the triggers cost it
// more than the rows themselves. A sale's own upsert writes the place with the figures, so the
// trigger writes it only where it differs rather than writing every row a sale adds to a second
// time. No trigger on a row's delete, so a zone change empties the rows at once (SQLite clears a
// table without delete triggers whole): the rows a sale's take-away deletes hold
// no lines, so nothing of the totals (their sums are nothing, and their inexact count is what the
// take-away left in the totals, which then only sends the margin to the sales).
//
// The businesses' numbers are made with the rows. The index by gross lets a period's top products
// be read from the highest down, stopping at the list's end, where the table's own order would
// read every product of the period. Its key is a column (kept by the rows' triggers) rather than an
// expression, so a copy made without this program's functions (VACUUM INTO from the shell) still
// works.
std::string till_product_months_beside_sql(const kept::Figure&) {
  return fmt::format(
      "{4}CREATE INDEX IF NOT EXISTS {3} ON till_product_months(shop, period, gross_key);"
      "CREATE TABLE IF NOT EXISTS till_product_totals (shop INTEGER NOT NULL, period INTEGER NOT NULL, "
      "figures BLOB, PRIMARY KEY (shop, period)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS till_product_years_reach (shop INTEGER NOT NULL, period INTEGER NOT NULL, product);"
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON till_product_months WHEN product_totals_by_trigger() BEGIN {2}"
      "INSERT INTO till_product_totals(shop, period, figures) VALUES (new.shop, new.period, "
      "product_totals_add(NULL, new.figures, 1)) ON CONFLICT(shop, period) DO UPDATE SET figures = "
      "product_totals_add(figures, new.figures, 1); END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF figures ON till_product_months WHEN "
      "product_totals_by_trigger() BEGIN {2}"
      "UPDATE till_product_totals SET figures = product_totals_add(product_totals_add(figures, old.figures, -1), "
      "new.figures, 1) WHERE shop = new.shop AND period = new.period; END;",
      kTillProductTotalsTriggers[0], kTillProductTotalsTriggers[1],
      "UPDATE till_product_months SET gross_key = product_period_gross_key(new.figures) WHERE new.gross_key IS NOT "
      "product_period_gross_key(new.figures) AND shop = new.shop AND period = new.period AND product = "
      "new.product;",
      kTillProductMonthsIndexes[0], kept::numbers_table_sql(kTillProductShopNumbers));
}

KeptOlderForms sale_product_months_older_forms() {
  return {kProductMonthsVersionKey, kTillProductMonthsOlderForms};
}

// New, missing a trigger or of another version: made empty with its triggers on, and filled in
// the background, the reports reading the sales until it is whole.
StoreResult<void> create_sale_product_months(Connection& c) { return kept::open_sums(c, "till_product_months"); }

namespace {

// A product's key in a row as SQLite orders them: every text before every BLOB, each by its bytes.
struct RowKey {
  bool blob = false;
  std::string bytes;
  bool operator<(const RowKey& o) const { return blob != o.blob ? !blob : bytes < o.bytes; }
  bool operator==(const RowKey& o) const = default;
};

RowKey row_key_of(sqlite3_stmt* st, int column) {
  RowKey k;
  k.blob = sqlite3_column_type(st, column) == SQLITE_BLOB;
  const void* at = k.blob ? sqlite3_column_blob(st, column) : static_cast<const void*>(sqlite3_column_text(st, column));
  k.bytes.assign(static_cast<const char*>(at), static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
  return k;
}

int bind_row_key(sqlite3_stmt* st, int at, const RowKey& k) {
  return k.blob ? sqlite3_bind_blob64(st, at, k.bytes.data(), k.bytes.size(), SQLITE_STATIC)
                : sqlite3_bind_text64(st, at, k.bytes.data(), k.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Where the years' remaking has reached: a business's number, a year, and the last product done
// in it (none: the year not begun).
constexpr std::int64_t kNoShopYet = std::numeric_limits<std::int64_t>::min();
struct YearsAt {
  std::int64_t shop = 0, year = 0;
  std::optional<RowKey> done;
};

// Where the years' remaking has reached, as the reach table holds it: none while the years are
// made (the first run's row names no business, so no year is made yet).
StoreResult<std::optional<YearsAt>> years_reach(Connection& c) {
  auto st = c.prepare("SELECT shop, period, product FROM till_product_years_reach");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<YearsAt>{};
  sqlite3_stmt* const raw = st->raw();
  YearsAt at{sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1) - kKeptYearsFrom, std::nullopt};
  if (sqlite3_column_type(raw, 2) != SQLITE_NULL) at.done = row_key_of(raw, 2);
  return std::optional<YearsAt>{std::move(at)};
}

// The least of `query`'s one number, bound to `binds`; none when it has none.
StoreResult<std::optional<std::int64_t>> least_of(Connection& c, std::string_view query,
                                                  std::initializer_list<std::int64_t> binds) {
  auto st = c.prepare(query);
  if (!st) return std::unexpected(st.error());
  int at = 0;
  for (const std::int64_t b : binds) {
    if (sqlite3_bind_int64(st->raw(), ++at, b) != SQLITE_OK) return std::unexpected(c.last_error());
  }
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->is_null(0)) return std::optional<std::int64_t>{};
  auto n = st->int64(0);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int64_t>{*n};
}

// The first year after `year` of the business numbered `shop` that has month rows or a year row.
StoreResult<std::optional<std::int64_t>> next_year_of_shop(Connection& c, std::int64_t shop, std::int64_t year) {
  auto month = least_of(c,
                        fmt::format("SELECT min(period) FROM till_product_months WHERE shop = ?1 AND period >= ?2 "
                                    "AND period < {}",
                                    kKeptYearsFrom),
                        {shop, (year + 1) * 12});
  if (!month) return std::unexpected(month.error());
  auto kept_year = least_of(c, "SELECT min(period) FROM till_product_months WHERE shop = ?1 AND period > ?2",
                            {shop, kKeptYearsFrom + year});
  if (!kept_year) return std::unexpected(kept_year.error());
  std::optional<std::int64_t> next;
  if (*month) next = **month / 12;
  if (*kept_year && **kept_year >= kKeptYearsFrom) {
    const std::int64_t y = **kept_year - kKeptYearsFrom;
    next = next ? std::min(*next, y) : y;
  }
  return next;
}

// The first year to remake after the business numbered `shop`'s year `year`: its next, else the
// first of the next business that has rows.
StoreResult<std::optional<YearsAt>> next_years_at(Connection& c, std::int64_t shop, std::int64_t year) {
  for (;;) {
    auto next = next_year_of_shop(c, shop, year);
    if (!next) return std::unexpected(next.error());
    if (*next) return std::optional<YearsAt>{YearsAt{shop, **next, std::nullopt}};
    auto next_shop = least_of(c, "SELECT min(shop) FROM till_product_months WHERE shop > ?1", {shop});
    if (!next_shop) return std::unexpected(next_shop.error());
    if (!*next_shop) return std::optional<YearsAt>{};
    shop = **next_shop;
    year = -1;
  }
}

// The year rows the sales' triggers keep (`years_kept_sql`): those up to `at`, its year's products
// up to the last done (none done: the years before it); every one with no `at`.
StoreResult<void> set_years_reach(Connection& c, const std::optional<YearsAt>& at) {
  if (auto r = c.execute("DELETE FROM till_product_years_reach"); !r) return std::unexpected(r.error());
  if (!at) return {};
  auto st = c.prepare("INSERT INTO till_product_years_reach(shop, period, product) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  sqlite3_stmt* const raw = st->raw();
  if (sqlite3_bind_int64(raw, 1, at->shop) != SQLITE_OK ||
      sqlite3_bind_int64(raw, 2, kKeptYearsFrom + at->year) != SQLITE_OK ||
      (at->done ? bind_row_key(raw, 3, *at->done) : sqlite3_bind_null(raw, 3)) != SQLITE_OK ||
      sqlite3_step(raw) != SQLITE_DONE) {
    return std::unexpected(c.last_error());
  }
  sqlite3_reset(raw);
  return {};
}

// The products of one business's year a step of the years' remaking writes (at a million sales, 401
// steps held the lock 18 ms each on average, 27 ms at the longest).
constexpr std::size_t kYearsStepProducts = 1000;
std::atomic<std::size_t> g_years_step_products{kYearsStepProducts};

}  // namespace

TillProductYearsStepForTests::TillProductYearsStepForTests(std::size_t products)
    : before_(g_years_step_products.exchange(products)) {}
TillProductYearsStepForTests::~TillProductYearsStepForTests() { g_years_step_products.store(before_); }

StoreResult<bool> till_product_years_made(Connection& c) {
  auto reach = years_reach(c);
  if (!reach) return std::unexpected(reach.error());
  return !reach->has_value();
}

StoreResult<void> run_till_product_months_build(Connection& c, std::int64_t from, std::int64_t to) {
  // A build begun afresh writes the month rows only, and the year rows are made from them once
  // they are whole (`remake_till_product_years`): each run wrote again the year's row of every
  // product it sold, a random page of the year's rows and its place by gross, two thirds of the
  // build's time and of what it wrote. A build begun before goes on writing both.
  if (from == 0) {
    // None kept by the triggers until the months are whole and the years made from them.
    if (auto r = set_years_reach(c, YearsAt{kNoShopYet, 0, std::nullopt}); !r) return r;
  }
  auto reach = years_reach(c);
  if (!reach) return std::unexpected(reach.error());
  const bool years_later = reach->has_value();
  // The documents past the mark are left alone by the triggers, so their lines are added here once,
  // to their month and their year; the facts' index by document finds the run's facts, and each
  // product's part of a fact is made once for both. Each row's place by gross is written with its
  // figures, as a sale's own upsert writes it: the rows' trigger then finds it right and leaves
  // the row, where it would otherwise write every row of the run a second time (and its place in
  // the index by gross twice).
  // The run's businesses numbered first, so the rows' statement finds each one's number.
  if (auto r = c.execute(kept::give_numbers_of_sql(kTillProductShopNumbers, {"t.business_id"},
                                                  fmt::format("FROM till_sale_facts t WHERE t.doc > ?1 AND t.doc <= ?2 "
                                                              "AND t.at > {} AND t.business_id IS NOT NULL",
                                                              kKeptNoInstant)),
                         {from, to});
      !r) {
    return std::unexpected(r.error());
  }
  // One pass over the run's facts (the facts' index by document), each fact's lines read once for
  // all its products, its parts summed here by business, period and product: every kept row the
  // run touches is written once. The statement that made a product's part through SQL read the
  // whole fact again for each of its products, a ten-line sale read eleven times. The sums go by
  // business, kept period and key: about the rows' own order, so their pages are met in turn.
  using RunKey = std::tuple<std::string, std::int64_t, std::string>;
  std::map<RunKey, ProductPeriodFigures> sums;
  sqlite3* const db = c.handle();
  {
    auto facts = c.prepare(fmt::format(
        "SELECT b, d, f, i, o, {2}, {3} FROM (SELECT t.business_id AS b, {0} AS d, t.facts AS f, "
        "coalesce(pos_unpacked_ids(t.id), sale_fact_id(t.facts)) AS i, t.doc AS o FROM till_sale_facts t "
        "WHERE t.doc > ?1 AND t.doc <= ?2 AND t.at > {1}) x WHERE x.d IS NOT NULL",
        local_day_sql("t"), kKeptNoInstant, month_of_day_sql("x.d"), year_of_day_sql("x.d")));
    if (!facts) return std::unexpected(facts.error());
    if (auto b = facts->bind_all({from, to}); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = facts->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto business = facts->text(0);
      if (!business) return std::unexpected(business.error());
      const std::string day(facts->bytes(1));
      auto doc = facts->int64(4);
      if (!doc) return std::unexpected(doc.error());
      std::array<std::optional<std::int64_t>, 2> periods;
      for (int k = 0; k < 2; ++k) {
        if (facts->is_null(5 + k)) continue;
        auto n = facts->int64(5 + k);
        if (!n) return std::unexpected(n.error());
        periods[static_cast<std::size_t>(k)] = *n;
      }
      for (auto& [key, part] : till_product_parts(facts->bytes(2), facts->bytes(3), day, *doc)) {
        for (const auto& period : periods) {
          if (!period || (years_later && *period >= kKeptYearsFrom)) continue;
          auto [at, added] = sums.try_emplace(RunKey{*business, *period, key});
          if (added) {
            at->second = part;
          } else {
            add_period_figures(db, at->second, part, 1);
          }
        }
      }
    }
  }
  // Each row the run moves is read, added to and written once, with its place by gross; the
  // triggers that keep the periods' totals and the margin's leave the build's writes, and each
  // period's totals are moved once below by what its rows moved, as those triggers would have
  // moved them row by row.
  auto shop_of = c.prepare(fmt::format("SELECT {}", till_product_shop_sql("?1")));
  // The product's key packed once here, as `pos_packed_ids` packs it, for the look and the write. A
  // row the look found is written over, a new one inserted: an upsert looked for the row a third
  // time.
  auto get = c.prepare("SELECT figures FROM till_product_months WHERE shop = ?1 AND period = ?2 AND product = ?3");
  auto insert_row = c.prepare(
      "INSERT INTO till_product_months(shop, period, product, figures, gross_key) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto update_row = c.prepare(
      "UPDATE till_product_months SET figures = ?4, gross_key = ?5 WHERE shop = ?1 AND period = ?2 AND product = ?3");
  // A month's row is most often new to the run (a product sold once in the month), so it is
  // written at once and looked for only where one was there: the look cost a third of a new row.
  // A year's row is most often there already, so it is looked for first.
  auto insert_new_row = c.prepare(
      "INSERT INTO till_product_months(shop, period, product, figures, gross_key) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT DO NOTHING");
  for (auto* st : {&shop_of, &get, &insert_row, &update_row, &insert_new_row}) {
    if (!*st) return std::unexpected(st->error());
  }
  const auto fault = [db] {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errmsg(db), sqlite3_errcode(db)});
  };
  // A period's totals as the triggers leave them: none while it has no totals row (the update
  // trigger then moves nothing), else what it holds.
  struct PeriodTotals {
    std::optional<ProductPeriodTotals> totals;
    bool moved = false;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, PeriodTotals> period_totals;
  std::vector<TillProductRowMove> moves;
  moves.reserve(sums.size());
  std::string shop_business;
  std::int64_t shop = 0;
  {
    const ProductTotalsMadeHere made_here;
    for (auto& [key, figures] : sums) {
      const auto& [business, period, product] = key;
      if (business != shop_business || shop == 0) {
        sqlite3_stmt* const raw = shop_of->raw();
        sqlite3_reset(raw);
        if (sqlite3_bind_text64(raw, 1, business.data(), business.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK ||
            sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) != SQLITE_INTEGER) {
          return fault();
        }
        shop = sqlite3_column_int64(raw, 0);
        sqlite3_reset(raw);
        shop_business = business;
      }
      // A year's row names its first line by its month.
      if (period >= kKeptYearsFrom) to_year_form(figures);
      std::string blob = figures_blob(figures);
      const ProductPeriodFigures* written = &figures;
      std::optional<ProductPeriodFigures> kept;
      // As `pos_packed_ids` gives it: the packed bytes, or the text itself where it packs not.
      const std::optional<std::string> packed = pack_ids(product);
      const auto bind_product = [&](sqlite3_stmt* st) {
        return packed ? sqlite3_bind_blob64(st, 3, packed->data(), packed->size(), SQLITE_STATIC)
                      : sqlite3_bind_text64(st, 3, product.data(), product.size(), SQLITE_STATIC, SQLITE_UTF8);
      };
      // The row's move for the margin, and what the totals triggers would have done with its write.
      const auto row_written = [&](const std::optional<std::string>& before) -> StoreResult<void> {
        moves.push_back({business, period, product, before, blob});
        auto [at, added] = period_totals.try_emplace({shop, period});
        if (added) {
          auto held = read_product_totals_row(c, shop, period);
          if (!held) return std::unexpected(held.error());
          at->second.totals = *held;
        }
        PeriodTotals& totals = at->second;
        // The row written reads back as the figures it was written from.
        if (!before) {
          if (!totals.totals) totals.totals = ProductPeriodTotals{};
          add_totals_part(*totals.totals, product_totals_part(*written), 1);
          totals.moved = true;
        } else if (totals.totals) {
          add_totals_part(*totals.totals, totals_part_of(*before), -1);
          add_totals_part(*totals.totals, product_totals_part(*written), 1);
          totals.moved = true;
        }
        return {};
      };
      if (period < kKeptYearsFrom) {
        sqlite3_stmt* const first = insert_new_row->raw();
        sqlite3_reset(first);
        if (sqlite3_bind_int64(first, 1, shop) != SQLITE_OK || sqlite3_bind_int64(first, 2, period) != SQLITE_OK ||
            bind_product(first) != SQLITE_OK ||
            sqlite3_bind_blob64(first, 4, blob.data(), blob.size(), SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_bind_int64(first, 5, gross_order_key(blob)) != SQLITE_OK) {
          return fault();
        }
        if (auto done = insert_new_row->run(); !done) return std::unexpected(done.error());
        if (sqlite3_changes(db) == 1) {
          if (auto moved = row_written(std::nullopt); !moved) return std::unexpected(moved.error());
          continue;
        }
      }
      sqlite3_stmt* const look = get->raw();
      sqlite3_reset(look);
      if (sqlite3_bind_int64(look, 1, shop) != SQLITE_OK || sqlite3_bind_int64(look, 2, period) != SQLITE_OK ||
          bind_product(look) != SQLITE_OK) {
        return fault();
      }
      const int looked = sqlite3_step(look);
      if (looked != SQLITE_ROW && looked != SQLITE_DONE) return fault();
      std::optional<std::string> before;
      if (looked == SQLITE_ROW) before = std::string(product_period_blob(sqlite3_column_value(look, 0)));
      sqlite3_reset(look);
      if (before) {
        // As `product_period_add(figures, part, 1)` makes it.
        kept = read_figures(*before);
        if (!kept) {
          kept = ProductPeriodFigures{};
          kept->inexact = 1;
        }
        if (const auto part = read_figures(blob)) {
          add_period_figures(db, *kept, *part, 1);
        } else {
          kept->inexact += 1;
        }
        blob = figures_blob(*kept);
        written = &*kept;
      }
      auto& put = before ? update_row : insert_row;
      sqlite3_stmt* const raw = put->raw();
      sqlite3_reset(raw);
      if (sqlite3_bind_int64(raw, 1, shop) != SQLITE_OK || sqlite3_bind_int64(raw, 2, period) != SQLITE_OK ||
          bind_product(raw) != SQLITE_OK || sqlite3_bind_blob64(raw, 4, blob.data(), blob.size(), SQLITE_STATIC) != SQLITE_OK ||
          sqlite3_bind_int64(raw, 5, gross_order_key(blob)) != SQLITE_OK) {
        return fault();
      }
      if (auto done = put->run(); !done) return std::unexpected(done.error());
      // The row the look found is the one written over.
      if (before && sqlite3_changes(db) != 1) {
        return std::unexpected(StoreError{StoreError::Kind::Sqlite, "a product's period row went while it was written",
                                          SQLITE_INTERNAL});
      }
      if (auto moved = row_written(before); !moved) return std::unexpected(moved.error());
    }
  }
  auto put_totals = c.prepare(
      "INSERT INTO till_product_totals(shop, period, figures) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(shop, period) DO UPDATE SET figures = excluded.figures");
  if (!put_totals) return std::unexpected(put_totals.error());
  for (const auto& [key, totals] : period_totals) {
    if (!totals.moved) continue;
    const std::string blob = totals_blob(*totals.totals);
    sqlite3_stmt* const raw = put_totals->raw();
    sqlite3_reset(raw);
    if (sqlite3_bind_int64(raw, 1, key.first) != SQLITE_OK || sqlite3_bind_int64(raw, 2, key.second) != SQLITE_OK ||
        sqlite3_bind_blob64(raw, 3, blob.data(), blob.size(), SQLITE_STATIC) != SQLITE_OK) {
      return fault();
    }
    if (auto done = put_totals->run(); !done) return std::unexpected(done.error());
  }
  return move_channel_margin_of_till_rows(c, moves);
}

StoreResult<bool> remake_till_product_years(Connection& c, bool remake) {
  auto reach = years_reach(c);
  if (!reach) return std::unexpected(reach.error());
  if (!*reach) return false;
  // Only once the months are whole: until then the build's runs make them.
  auto state = kept_build_state(c, kTillProductMonthsBuild);
  if (!state) return std::unexpected(state.error());
  if (!state->whole) return false;
  if (!remake) return true;
  std::optional<YearsAt> at = *reach;
  if (at->shop == kNoShopYet) {
    auto first = next_years_at(c, kNoShopYet, 0);
    if (!first) return std::unexpected(first.error());
    at = *first;
  }
  if (!at) {
    if (auto r = set_years_reach(c, std::nullopt); !r) return std::unexpected(r.error());
    return true;
  }
  sqlite3* const db = c.handle();
  const auto fault = [&c] { return std::unexpected(c.last_error()); };
  // The slice: the next products of the year after the last done, each with its months' rows in
  // month order and its year row as kept. Each of the thirteen periods is read in the key's order
  // up to `kYearsStepProducts` rows; the products up to the least last key of those that reached
  // that many are whole (each such period alone gives that many), the others wait for the next step.
  struct Product {
    std::vector<std::string> months;
    std::optional<std::string> year;
  };
  std::map<RowKey, Product> slice;
  const std::size_t step_products = std::max<std::size_t>(g_years_step_products.load(), 1);
  std::optional<RowKey> bound;
  bool year_ends = true;
  for (int m = 0; m <= 12; ++m) {
    const std::int64_t period = m < 12 ? at->year * 12 + m : kKeptYearsFrom + at->year;
    auto st = c.prepare(at->done ? "SELECT product, figures FROM till_product_months WHERE shop = ?1 AND period = ?2 "
                                   "AND product > ?3 ORDER BY product LIMIT ?4"
                                 : "SELECT product, figures FROM till_product_months WHERE shop = ?1 AND period = ?2 "
                                   "ORDER BY product LIMIT ?4");
    if (!st) return std::unexpected(st.error());
    sqlite3_stmt* const raw = st->raw();
    if (sqlite3_bind_int64(raw, 1, at->shop) != SQLITE_OK || sqlite3_bind_int64(raw, 2, period) != SQLITE_OK ||
        (at->done && bind_row_key(raw, 3, *at->done) != SQLITE_OK) ||
        sqlite3_bind_int64(raw, 4, static_cast<std::int64_t>(step_products)) != SQLITE_OK) {
      return fault();
    }
    std::size_t rows = 0;
    std::optional<RowKey> last;
    for (int step = sqlite3_step(raw);; step = sqlite3_step(raw)) {
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return fault();
      RowKey key = row_key_of(raw, 0);
      const std::string figures(product_period_blob(sqlite3_column_value(raw, 1)));
      Product& p = slice[key];
      if (m < 12) {
        p.months.push_back(figures);
      } else {
        p.year = figures;
      }
      last = std::move(key);
      ++rows;
    }
    sqlite3_reset(raw);
    if (rows == step_products) {
      year_ends = false;
      if (!bound || *last < *bound) bound = last;
    }
  }
  auto insert_row = c.prepare(
      "INSERT INTO till_product_months(shop, period, product, figures, gross_key) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto update_row = c.prepare(
      "UPDATE till_product_months SET figures = ?4, gross_key = ?5 WHERE shop = ?1 AND period = ?2 AND product = ?3");
  auto delete_row = c.prepare("DELETE FROM till_product_months WHERE shop = ?1 AND period = ?2 AND product = ?3");
  for (auto* st : {&insert_row, &update_row, &delete_row}) {
    if (!*st) return std::unexpected(st->error());
  }
  const std::int64_t year_period = kKeptYearsFrom + at->year;
  // Written through the table's triggers, as a sale's writes go: the periods' totals, the
  // channels' margin and each row's place by gross follow what each row moved.
  const auto put = [&](sqlite3_stmt* raw, const RowKey& key, const std::string* blob) -> StoreResult<void> {
    sqlite3_reset(raw);
    if (sqlite3_bind_int64(raw, 1, at->shop) != SQLITE_OK || sqlite3_bind_int64(raw, 2, year_period) != SQLITE_OK ||
        bind_row_key(raw, 3, key) != SQLITE_OK ||
        (blob && (sqlite3_bind_blob64(raw, 4, blob->data(), blob->size(), SQLITE_STATIC) != SQLITE_OK ||
                  sqlite3_bind_int64(raw, 5, gross_order_key(*blob)) != SQLITE_OK))) {
      return fault();
    }
    if (sqlite3_step(raw) != SQLITE_DONE) return fault();
    sqlite3_reset(raw);
    return {};
  };
  const std::string nothing = figures_blob(ProductPeriodFigures{});
  std::optional<RowKey> done = at->done;
  for (const auto& [key, p] : slice) {
    if (bound && *bound < key) break;
    if (!p.months.empty()) {
      // As the build's runs add a year's parts: each month in the year's form, the first line its
      // earliest month's.
      std::optional<ProductPeriodFigures> sum;
      for (const std::string& month : p.months) {
        std::optional<ProductPeriodFigures> f = read_figures(month);
        if (!f) {
          f = ProductPeriodFigures{};
          f->inexact = 1;
        }
        to_year_form(*f);
        if (!sum) {
          sum = std::move(*f);
        } else {
          add_period_figures(db, *sum, *f, 1);
        }
      }
      const std::string blob = figures_blob(*sum);
      if (!p.year) {
        if (auto r = put(insert_row->raw(), key, &blob); !r) return std::unexpected(r.error());
      } else if (*p.year != blob) {
        if (auto r = put(update_row->raw(), key, &blob); !r) return std::unexpected(r.error());
      }
    } else if (p.year) {
      // A year row no month holds any more (none the triggers leave while the years are made, but
      // a row is never left to count what it no longer holds): emptied first, so what it held
      // leaves the totals and the margin, then gone.
      if (auto r = put(update_row->raw(), key, &nothing); !r) return std::unexpected(r.error());
      if (auto r = put(delete_row->raw(), key, nullptr); !r) return std::unexpected(r.error());
    }
    done = key;
  }
  std::optional<YearsAt> next;
  if (!year_ends && done) {
    next = YearsAt{at->shop, at->year, done};
  } else {
    auto after = next_years_at(c, at->shop, at->year);
    if (!after) return std::unexpected(after.error());
    next = *after;
  }
  if (auto r = set_years_reach(c, next); !r) return std::unexpected(r.error());
  return true;
}

std::optional<std::string> product_period_first_day(std::string_view figures) {
  ProductPeriodFigures sums;
  ProductPeriodFirst first;
  const auto at = read_sums(figures, sums);
  if (!at || !read_first(figures, *at, first) || first.in_month) return std::nullopt;
  return first.day;
}

bool product_period_first_of(std::string_view figures, ProductPeriodFirst& first) {
  ProductPeriodFigures sums;
  const auto at = read_sums(figures, sums);
  return at && read_first(figures, *at, first) && !first.in_month;
}

std::optional<std::string> product_period_first_month(std::string_view period, std::string_view figures) {
  ProductPeriodFigures sums;
  ProductPeriodFirst first;
  const auto at = read_sums(figures, sums);
  if (!at || !read_first(figures, *at, first)) return std::nullopt;
  if (!first.in_month) {
    if (!month_of_first(first)) return std::nullopt;
    return first.day.substr(0, 7);
  }
  if (period.size() != 5 || period[0] != 'Y') return std::nullopt;
  return fmt::format("{}-{:02}", period.substr(1), first.in_month);
}

StoreResult<bool> read_product_period_first(Connection& c, std::string_view business_id, std::string_view period,
                                            std::string_view key, std::string_view figures, ProductPeriodFirst& first) {
  const KeptProductRow row{period, key, figures};
  ProductPeriodFirst* const into = &first;
  return read_product_period_firsts(c, business_id, std::span(&row, 1), std::span(&into, 1));
}

namespace {

// The first lines as their month rows keep them, by their facts.
StoreResult<bool> kept_period_firsts(Connection& c, std::string_view business_id, std::span<const KeptProductRow> rows,
                                     std::span<ProductPeriodFirst* const> firsts) {
  // The rows whose first line is their month's: by year, month and key, so a month's are met in its
  // order.
  struct Named {
    std::string_view year;  // "Y" and the year
    std::uint8_t month;
    std::string_view key;
    ProductPeriodFirst* first;
  };
  std::vector<Named> named;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ProductPeriodFigures sums;
    const auto at = read_sums(rows[i].figures, sums);
    if (!at || !read_first(rows[i].figures, *at, *firsts[i])) return false;
    if (!firsts[i]->in_month) continue;
    if (rows[i].period.size() != 5 || rows[i].period[0] != 'Y') return false;
    named.push_back({rows[i].period, firsts[i]->in_month, rows[i].key, firsts[i]});
  }
  std::ranges::sort(named, [](const Named& a, const Named& b) {
    return std::tie(a.year, a.month, a.key) < std::tie(b.year, b.month, b.key);
  });
  // Past this many of one month, its rows are read in one pass: a look-up each costs a few times
  // a row read in order.
  constexpr std::size_t kLookUpsAtMost = 64;
  for (std::size_t from = 0; from < named.size();) {
    std::size_t to = from;
    while (to < named.size() && named[to].year == named[from].year && named[to].month == named[from].month) ++to;
    const std::string month = fmt::format("{}-{:02}", named[from].year.substr(1), named[from].month);
    if (to - from <= kLookUpsAtMost) {
      for (std::size_t i = from; i < to; ++i) {
        auto row = read_till_product_period(c, business_id, month, named[i].key);
        if (!row) return std::unexpected(row.error());
        if (!*row || !product_period_first_of(**row, *named[i].first)) return false;
      }
    } else {
      // The rows come in their kept order, which is not the keys' own: met by key, until every one
      // named is met.
      std::unordered_map<std::string_view, std::vector<ProductPeriodFirst*>> wanted;
      for (std::size_t i = from; i < to; ++i) wanted[named[i].key].push_back(named[i].first);
      auto st = c.prepare(fmt::format("SELECT pos_unpacked_ids(product), figures FROM till_product_months WHERE "
                                      "shop = {} AND period = kept_period_number(?2)",
                                      till_product_shop_sql("?1")));
      if (!st) return std::unexpected(st.error());
      if (auto b = st->bind_all({std::string(business_id), month}); !b) return std::unexpected(b.error());
      while (!wanted.empty()) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;  // a year names a month row that is not there
        const auto it = wanted.find(st->bytes(0));
        if (it == wanted.end()) continue;
        for (ProductPeriodFirst* first : it->second) {
          if (!product_period_first_of(st->bytes(1), *first)) return false;
        }
        wanted.erase(it);
      }
    }
    from = to;
  }
  return true;
}

}  // namespace

StoreResult<bool> read_product_period_firsts(Connection& c, std::string_view business_id,
                                             std::span<const KeptProductRow> rows,
                                             std::span<ProductPeriodFirst* const> firsts, bool from_facts) {
  auto kept = kept_period_firsts(c, business_id, rows, firsts);
  if (!kept || !*kept || !from_facts) return kept;
  return read_product_period_facts(c, firsts);
}

bool read_product_period_facts(Connection& c, std::span<ProductPeriodFirst* const> firsts) {
  // Their facts by document, in the facts' index's order, through one statement.
  std::vector<ProductPeriodFirst*> by_doc;
  for (ProductPeriodFirst* first : firsts) {
    if (first->by_doc) by_doc.push_back(first);
  }
  if (by_doc.empty()) return true;
  std::ranges::sort(by_doc, {}, &ProductPeriodFirst::doc);
  const FactOfDoc st(c.handle());
  for (ProductPeriodFirst* first : by_doc) {
    if (!read_first_from_fact(st.get(), *first)) return false;
  }
  return true;
}

std::optional<std::vector<KeptPeriodRun>> kept_period_runs(std::string_view first_day, std::string_view last_day) {
  using std::chrono::year, std::chrono::month, std::chrono::year_month, std::chrono::months;
  // The open bounds the reports pass ("0000", "9999") take every year.
  std::optional<std::chrono::year_month_day> first = parse_day(first_day), last = parse_day(last_day);
  if (!first && first_day == "0000") first = year{0} / 1 / 1;
  if (!last && last_day == "9999") last = year{9999} / 12 / 31;
  if (!first || !last || first->day() != std::chrono::day{1}) return std::nullopt;
  if (std::chrono::year_month_day{std::chrono::sys_days{*last} + std::chrono::days{1}}.day() != std::chrono::day{1}) {
    return std::nullopt;
  }
  std::vector<KeptPeriodRun> runs;
  const year_month end = last->year() / last->month();
  year_month at = first->year() / first->month();
  const auto month_text = [](year_month ym) {
    return fmt::format("{:04}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
  };
  while (at <= end) {
    if (at.month() == month{1} && at.year() / month{12} <= end) {
      // Whole years, up to the last one that ends by the period's end.
      const year through = end.month() == month{12} ? end.year() : end.year() - std::chrono::years{1};
      runs.push_back({fmt::format("Y{:04}", static_cast<int>(at.year())), fmt::format("Y{:04}", static_cast<int>(through))});
      at = (through + std::chrono::years{1}) / month{1};
    } else {
      const year_month through = std::min(end, at.year() / month{12});
      runs.push_back({month_text(at), month_text(through)});
      at = through + months{1};
    }
  }
  return runs;
}

namespace {

StoreResult<bool> product_months_readable(Connection& c) {
  auto whole = kept::sums_whole(c, "till_product_months");
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return false;
  // The year rows made from the months after them.
  auto years = till_product_years_made(c);
  if (!years || !*years) return years;
  // Kept from the till's facts: while those, or the rows themselves, are still being made in the
  // background, the rows hold only some of the sales, and the reader goes sale by sale.
  for (const std::string_view build : {kTillFactsBuild, kTillProductMonthsBuild}) {
    auto state = kept_build_state(c, build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> single_kept_period(std::string_view first_day, std::string_view last_day) {
  const auto runs = kept_period_runs(first_day, last_day);
  if (!runs || runs->size() != 1 || runs->front().first != runs->front().last) return std::nullopt;
  return runs->front().first;
}

bool product_period_sums_of(std::string_view figures, ProductPeriodFigures& sums) {
  return read_sums(figures, sums).has_value();
}

StoreResult<bool> visit_till_product_period_by_gross(Connection& c, std::string_view business_id,
                                                     std::string_view period, const ProductGrossVisit& visit) {
  auto readable = product_months_readable(c);
  if (!readable || !*readable) return readable;
  auto st = c.prepare(fmt::format(
      "SELECT pos_unpacked_ids(product), figures, gross_key FROM till_product_months INDEXED BY {} WHERE shop = {} AND "
      "period = kept_period_number(?2) ORDER BY gross_key DESC",
      kTillProductMonthsIndexes[0], till_product_shop_sql("?1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(period)}); !b) return std::unexpected(b.error());
  ProductPeriodFigures sums;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // An inexact row sorts first: none met first means the period holds none.
    const std::string_view figures = st->bytes(1);
    if (!read_sums(figures, sums) || sums.inexact > 0) return false;
    auto key = st->int64(2);
    if (!key) return std::unexpected(key.error());
    if (*key == kInexactGrossKey) return false;
    // A cent above the key is above every gross of the rows left, whatever the division's rounding.
    if (!visit(st->bytes(0), sums, figures, static_cast<double>(*key + 1) / 100.0)) break;
  }
  return true;
}

StoreResult<std::optional<ProductPeriodTotals>> read_till_product_totals(Connection& c, std::string_view business_id,
                                                                       std::string_view period) {
  using Answer = std::optional<ProductPeriodTotals>;
  auto readable = product_months_readable(c);
  if (!readable) return std::unexpected(readable.error());
  if (!*readable) return Answer();
  auto st = c.prepare(
      fmt::format("SELECT figures FROM till_product_totals WHERE shop = {} AND period = kept_period_number(?2)",
                  till_product_shop_sql("?1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(period)}); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Answer(ProductPeriodTotals{});
  auto totals = read_totals(st->bytes(0));
  if (!totals || totals->inexact != 0) return Answer();
  return totals;
}

StoreResult<void> visit_till_product_period_keys(
    Connection& c, std::string_view business_id, std::string_view period, const std::vector<std::string_view>& keys,
    const std::function<void(std::string_view key, std::string_view figures)>& visit) {
  // One statement looks every key up, where a statement a key would cost its preparing each time.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string_view key : keys) list.push_back(key);
  auto st = c.prepare(fmt::format(
      "SELECT pos_unpacked_ids(product), figures FROM till_product_months WHERE shop = {} AND period = "
      "kept_period_number(?2) AND product "
      "IN (SELECT pos_packed_ids(value) FROM json_each(?3)) ORDER BY product",
      till_product_shop_sql("?1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(period),
                             list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
      !b) {
    return std::unexpected(b.error());
  }
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    visit(st->bytes(0), st->bytes(1));
  }
  return {};
}

StoreResult<std::optional<std::string>> read_till_product_period(Connection& c, std::string_view business_id,
                                                                 std::string_view period, std::string_view key) {
  auto st = c.prepare(fmt::format(
      "SELECT figures FROM till_product_months WHERE shop = {} AND period = kept_period_number(?2) AND product = "
      "pos_packed_ids(?3)",
      till_product_shop_sql("?1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(period), std::string(key)}); !b) {
    return std::unexpected(b.error());
  }
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(std::string(st->bytes(0)));
}

StoreResult<bool> visit_till_product_periods(Connection& c, std::string_view business_id, std::string_view first_day,
                                             std::string_view last_day, const ProductPeriodVisit& visit) {
  const auto runs = kept_period_runs(first_day, last_day);
  if (!runs) return false;
  auto readable = product_months_readable(c);
  if (!readable || !*readable) return readable;
  ProductPeriodFigures sums;
  // A period's rows come together: its text is made once, where a call a row would cost a year's
  // read of every product a text each.
  std::int64_t period_number = -1;
  std::string period;
  for (const KeptPeriodRun& run : *runs) {
    auto st = c.prepare(fmt::format(
        "SELECT period, pos_unpacked_ids(product), figures FROM till_product_months WHERE shop = {} AND period >= "
        "kept_period_number(?2) AND period <= kept_period_number(?3) ORDER BY period, product",
        till_product_shop_sql("?1")));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({std::string(business_id), run.first, run.last}); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto number = st->int64(0);
      if (!number) return std::unexpected(number.error());
      if (*number != period_number) {
        auto text = kept_period_text(*number);
        if (!text) return false;
        period_number = *number;
        period = std::move(*text);
      }
      const std::string_view figures = st->bytes(2);
      if (!read_sums(figures, sums) || sums.inexact > 0) return false;
      visit(period, st->bytes(1), sums, figures);
    }
  }
  return true;
}

StoreResult<std::vector<TillProductPeriod>> read_till_product_months(Connection& c, std::string_view business_id) {
  auto st = c.prepare(fmt::format("SELECT kept_period_text(period), pos_unpacked_ids(product), figures FROM "
                                  "till_product_months WHERE "
                                  "shop = {} ORDER BY period, product",
                                  till_product_shop_sql("?1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  std::vector<TillProductPeriod> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    TillProductPeriod p{std::string(st->bytes(0)), std::string(st->bytes(1)), {}};
    if (const auto f = read_figures(st->bytes(2))) p.figures = *f;
    else p.figures.inexact = 1;
    out.push_back(std::move(p));
  }
  // By period and key, as the keys' own order has them (the rows come in their kept order).
  std::ranges::sort(out, [](const TillProductPeriod& a, const TillProductPeriod& b) {
    return std::tie(a.period, a.key) < std::tie(b.period, b.key);
  });
  // A year's first line from its month's row, read above (a year "Y..." sorts after every month).
  for (TillProductPeriod& p : out) {
    if (!p.figures.first.in_month || p.period.size() != 5) continue;
    const std::string month = fmt::format("{}-{:02}", std::string_view(p.period).substr(1), p.figures.first.in_month);
    const auto it = std::ranges::find_if(out, [&](const TillProductPeriod& m) { return m.period == month && m.key == p.key; });
    if (it != out.end()) p.figures.first = it->figures.first;
  }
  // The sales' numbers and ids and the lines' names from their facts.
  for (TillProductPeriod& p : out) {
    if (p.figures.first.by_doc && !read_first_from_fact(c.handle(), p.figures.first)) p.figures.inexact = 1;
  }
  return out;
}

int register_sale_product_period_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"product_period_keys", 2, sql_product_period_keys},
      {"product_period_part", 4, sql_product_period_part},
      {"product_period_part", 5, sql_product_period_part},
      {"product_period_add", 3, sql_product_period_add},
      {"product_period_lines", 1, sql_product_period_lines},
      {"product_period_gross_key", 1, sql_product_period_gross_key},
      {"product_totals_add", 3, sql_product_totals_add},
      {"product_period_first_id", 1, sql_product_period_first_id},
      {"product_period_first_doc", 1, sql_product_period_first_doc},
      {"product_period_kept", 1, sql_product_period_kept},
      {"product_period_set_first", 2, sql_product_period_set_first},
      {"product_period_year", 1, sql_product_period_year},
      {"product_period_first_month", 1, sql_product_period_first_month},
      {"product_period_set_month", 2, sql_product_period_set_month},
      {"kept_period_number", 1, sql_kept_period_number},
      {"kept_period_text", 1, sql_kept_period_text},
      {"local_month_first_at", 2, sql_local_month_at<false>},
      {"local_month_after_at", 2, sql_local_month_at<true>},
  };
  if (const int rc = register_kept_scalars(db, kScalars, kFlags); rc != SQLITE_OK) return rc;
  // Not deterministic: SQLite would take its answer once for a whole statement.
  int rc = sqlite3_create_function_v2(db, "product_totals_by_trigger", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                      sql_product_totals_by_trigger, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  for (const int args : {4, 5}) {
    rc = sqlite3_create_function_v2(db, "product_period_first", args, kFlags, nullptr, nullptr,
                                    sql_product_period_first_step, sql_product_period_first_final, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  rc = sqlite3_create_function_v2(db, "product_period_first_min", 1, kFlags, nullptr, nullptr,
                                  sql_product_period_first_min_step, sql_product_period_first_final, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "product_period_sum", 1, kFlags, nullptr, nullptr, sql_product_period_sum_step,
                                    sql_product_period_sum_final, nullptr);
}

}  // namespace pos
