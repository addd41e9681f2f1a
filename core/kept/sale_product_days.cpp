#include "core/kept/sale_product_days.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/store/meta.hpp"
#include "core/time/zones.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kProductDaysVersion = "1";
constexpr std::string_view kProductDaysVersionKey = "till_product_days_version";

// The kept instant of a sale without one (sale_fact_store.cpp): such a sale is in no period.
constexpr std::int64_t kNoProductDayInstant = std::numeric_limits<std::int64_t>::min() + 1;

// A row's figures as kept: the two counts and the four sums, then the first line's flags, place and
// texts (each its length in two bytes, then its bytes).
constexpr std::size_t kProductSumsBytes = 2 * sizeof(std::int64_t) + 4 * sizeof(ExactMoney);
constexpr unsigned char kFirstHasNumber = 1, kFirstHasProductId = 2;

void put_first_text(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xffff));
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text.substr(0, size));
}

bool take_first_text(std::string_view blob, std::size_t& at, std::string& out) {
  std::uint16_t size = 0;
  if (blob.size() - at < sizeof size) return false;
  std::memcpy(&size, blob.data() + at, sizeof size);
  at += sizeof size;
  if (blob.size() - at < size) return false;
  out.assign(blob.substr(at, size));
  at += size;
  return true;
}

std::string first_blob(const ProductDayFirst& f) {
  std::string out;
  out += static_cast<char>((f.has_number ? kFirstHasNumber : 0) | (f.has_product_id ? kFirstHasProductId : 0));
  out.append(reinterpret_cast<const char*>(&f.line), sizeof f.line);
  put_first_text(out, f.number);
  put_first_text(out, f.id);
  put_first_text(out, f.name);
  return out;
}

// From `at` on; false for bytes this program did not write.
bool read_first(std::string_view blob, std::size_t at, ProductDayFirst& f) {
  if (blob.size() - at < 1 + sizeof f.line) return false;
  const auto flags = static_cast<unsigned char>(blob[at]);
  f.has_number = flags & kFirstHasNumber;
  f.has_product_id = flags & kFirstHasProductId;
  std::memcpy(&f.line, blob.data() + at + 1, sizeof f.line);
  at += 1 + sizeof f.line;
  return take_first_text(blob, at, f.number) && take_first_text(blob, at, f.id) && take_first_text(blob, at, f.name);
}

std::string figures_blob(const ProductDayFigures& f) {
  std::string out(kProductSumsBytes, '\0');
  char* at = out.data();
  for (const std::int64_t v : {f.lines, f.inexact}) {
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  for (const ExactMoney v : {f.quantity, f.gross, f.cost, f.costed_gross}) {
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  return out + first_blob(f.first);
}

// None for bytes this program did not write.
std::optional<ProductDayFigures> read_figures(std::string_view blob) {
  if (blob.size() < kProductSumsBytes) return std::nullopt;
  ProductDayFigures f;
  const char* at = blob.data();
  for (std::int64_t* v : {&f.lines, &f.inexact}) {
    std::memcpy(v, at, sizeof *v);
    at += sizeof *v;
  }
  for (ExactMoney* v : {&f.quantity, &f.gross, &f.cost, &f.costed_gross}) {
    std::memcpy(v, at, sizeof *v);
    at += sizeof *v;
  }
  if (!read_first(blob, kProductSumsBytes, f.first)) return std::nullopt;
  return f;
}

void add_figures(ProductDayFigures& into, const ProductDayFigures& part, int sign) {
  into.lines += sign * part.lines;
  into.inexact += sign * part.inexact;
  into.quantity += sign * part.quantity;
  into.gross += sign * part.gross;
  into.cost += sign * part.cost;
  into.costed_gross += sign * part.costed_gross;
  // The first line of what is left is not known from the sums: a sale taken away that held it is
  // followed by a look at the day's other sales (`product_day_first`).
  if (sign > 0 && (into.lines == part.lines || product_day_first_before(part.first, into.first))) {
    into.first = part.first;
  }
}

}  // namespace

bool product_day_first_before(const ProductDayFirst& a, const ProductDayFirst& b) {
  if (a.has_number != b.has_number) return b.has_number;
  if (a.has_number) {
    if (const int c = a.number.compare(b.number); c != 0) return c < 0;
  }
  if (const int c = a.id.compare(b.id); c != 0) return c < 0;
  return a.line < b.line;
}

std::vector<std::pair<std::string, ProductDayFigures>> till_product_parts(std::string_view facts, std::string_view id) {
  std::vector<std::pair<std::string, ProductDayFigures>> out;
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
    // A line without a product is known by its name in lower case, as the product walk keys it.
    std::string key = line.product_id ? std::string(*line.product_id) : "name:" + lower_text(line.name);
    auto it = std::ranges::find(out, key, &std::pair<std::string, ProductDayFigures>::first);
    if (it == out.end()) {
      ProductDayFigures part;
      part.first = {keys->number.has_value(), std::string(keys->number.value_or("")), std::string(id),
                    static_cast<std::uint32_t>(i), std::string(line.name), line.product_id.has_value()};
      out.emplace_back(std::move(key), std::move(part));
      it = out.end() - 1;
    }
    ProductDayFigures& p = it->second;
    p.lines += 1;
    bool exact = true;
    const auto add = [&](double v, ExactMoney& into) {
      if (const auto units = exact_money(v)) into += *units;
      else exact = false;
    };
    add(line.quantity, p.quantity);
    add(line.gross, p.gross);
    if (line.cost) {
      add(*line.cost, p.cost);
      add(line.gross, p.costed_gross);
    }
    if (!exact) p.inexact += 1;
  }
  return out;
}

namespace {

std::string product_zone_of_business(std::string_view business) {
  return fmt::format(
      "(SELECT CASE WHEN json_type(z.data, '$.timezone') = 'text' THEN json_extract(z.data, '$.timezone') END "
      "FROM businesses z WHERE z.id = {})",
      business);
}

std::string product_zone_of_data(std::string_view data) {
  return fmt::format("CASE WHEN json_type({0}, '$.timezone') = 'text' THEN json_extract({0}, '$.timezone') END", data);
}

// While the rows are made in the background, the till documents up to the build's mark are kept by
// the triggers and the rest wait for the build.
const std::string& product_days_kept_up_to() {
  static const std::string sql = fmt::format(
      "coalesce((SELECT CASE WHEN k.whole THEN 9223372036854775807 ELSE k.mark END FROM kept_builds k "
      "WHERE k.name = '{}'), 9223372036854775807)",
      kTillProductDaysBuild);
  return sql;
}

// A business's zone changed: its days are other days, made again in the background from the start.
std::string rebuild_product_days() {
  return fmt::format(
      "DELETE FROM till_product_days;"
      "UPDATE kept_builds SET mark = 0, whole = NOT EXISTS (SELECT 1 FROM cloud_transactions) WHERE name = '{0}';"
      "INSERT INTO kept_builds(name, mark, whole) SELECT '{0}', 0, NOT EXISTS (SELECT 1 FROM cloud_transactions) "
      "WHERE NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{0}');",
      kTillProductDaysBuild);
}

std::string add_product_days_of_new() {
  const std::string zone = product_zone_of_business("new.business_id");
  return fmt::format(
      "INSERT INTO till_product_days(business_id, day, product, figures) "
      "SELECT new.business_id, local_day_of(new.at, {0}), j.value, product_day_part(new.facts, new.id, j.value) "
      "FROM json_each(product_day_keys(new.facts, new.id)) j WHERE new.at > {1} AND new.doc <= {2} "
      "ON CONFLICT(business_id, day, product) DO UPDATE SET figures = product_day_add(figures, excluded.figures, 1);",
      zone, kNoProductDayInstant, product_days_kept_up_to());
}

// The old fact's lines taken away; a row left without lines goes, and one whose first line was the
// old fact's takes the first line of the day's other sales.
std::string drop_product_days_of_old() {
  const std::string zone = product_zone_of_business("old.business_id");
  const std::string where = fmt::format(
      "old.at > {0} AND old.doc <= {1} AND business_id = old.business_id AND day = local_day_of(old.at, {2}) AND "
      "product IN (SELECT value FROM json_each(product_day_keys(old.facts, old.id)))",
      kNoProductDayInstant, product_days_kept_up_to(), zone);
  return fmt::format(
      "UPDATE till_product_days SET figures = product_day_add(figures, product_day_part(old.facts, old.id, product), "
      "-1) WHERE {0};"
      "DELETE FROM till_product_days WHERE {0} AND product_day_lines(figures) <= 0;"
      "UPDATE till_product_days SET figures = product_day_set_first(figures, (SELECT product_day_first(t.facts, "
      "t.id, till_product_days.product) FROM till_sale_facts t WHERE t.business_id = old.business_id AND "
      "t.at >= local_day_first_at(till_product_days.day, {1}) AND t.at < local_day_after_at(till_product_days.day, "
      "{1}) AND local_day_of(t.at, {1}) = till_product_days.day AND t.doc <= {2})) "
      "WHERE {0} AND product_day_first_id(figures) = old.id;",
      where, zone, product_days_kept_up_to());
}

constexpr std::array<std::string_view, 6> kProductDayTriggers = {
    "till_sale_facts_product_days_insert", "till_sale_facts_product_days_update",
    "till_sale_facts_product_days_delete", "businesses_product_days_insert",
    "businesses_product_days_update",      "businesses_product_days_delete"};

std::string product_days_schema() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS till_product_days (business_id TEXT NOT NULL, day TEXT NOT NULL, "
      "product TEXT NOT NULL, figures BLOB, PRIMARY KEY (business_id, day, product)) WITHOUT ROWID;";
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON till_sale_facts BEGIN {3} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF business_id, at, doc, id, facts ON till_sale_facts "
      "BEGIN {4}{3} END;"
      "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON till_sale_facts BEGIN {4} END;",
      kProductDayTriggers[0], kProductDayTriggers[1], kProductDayTriggers[2], add_product_days_of_new(),
      drop_product_days_of_old());
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON businesses WHEN {3} IS NOT NULL BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF id, data ON businesses "
      "WHEN old.id IS NOT new.id OR {5} IS NOT {3} BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON businesses WHEN {5} IS NOT NULL BEGIN {4} END;",
      kProductDayTriggers[3], kProductDayTriggers[4], kProductDayTriggers[5], product_zone_of_data("new.data"),
      rebuild_product_days(), product_zone_of_data("old.data"));
  return sql;
}

std::string drop_product_days() {
  std::string sql;
  for (const std::string_view t : kProductDayTriggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", t);
  return sql + "DROP TABLE IF EXISTS till_product_days;";
}

StoreResult<bool> product_days_present(Connection& c) {
  std::string names = "'till_product_days'";
  for (const std::string_view t : kProductDayTriggers) names += fmt::format(", '{}'", t);
  auto present = c.query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE name IN ({})", names));
  if (!present) return std::unexpected(present.error());
  return *present == static_cast<std::int64_t>(kProductDayTriggers.size() + 1);
}

StoreResult<bool> product_days_whole(Connection& c) {
  auto version = meta_get(c, kProductDaysVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kProductDaysVersion) return false;
  return product_days_present(c);
}

// ---- SQL functions -----------------------------------------------------------------------------

std::string_view product_day_blob(sqlite3_value* v) {
  const void* data = sqlite3_value_blob(v);
  const int size = sqlite3_value_bytes(v);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view product_day_text(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void product_day_result(sqlite3_context* ctx, const std::string& bytes) {
  sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// product_day_keys(facts, id): the keys of the fact's products as a JSON array.
void sql_product_day_keys(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    nlohmann::json keys = nlohmann::json::array();
    for (auto& [key, part] : till_product_parts(product_day_blob(argv[0]), product_day_text(argv[1]))) {
      keys.push_back(key);
    }
    const std::string text = keys.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_day_part(facts, id, key): the product's part of the fact; null when it has none.
void sql_product_day_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const std::string_view key = product_day_text(argv[2]);
    for (auto& [k, part] : till_product_parts(product_day_blob(argv[0]), product_day_text(argv[1]))) {
      if (k == key) return product_day_result(ctx, figures_blob(part));
    }
    sqlite3_result_null(ctx);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_day_add(kept, part, sign): the kept figures with the part added (sign 1) or taken away.
void sql_product_day_add(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_day_blob(argv[0]));
    const auto part = read_figures(product_day_blob(argv[1]));
    if (!kept) {
      // Nothing this program wrote: counted as an inexact line, so the reports read the sales.
      kept = ProductDayFigures{};
      kept->inexact = 1;
    }
    if (!part) {
      kept->inexact += 1;
    } else {
      add_figures(*kept, *part, sqlite3_value_int64(argv[2]) < 0 ? -1 : 1);
    }
    product_day_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_day_lines(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto kept = read_figures(product_day_blob(argv[0]));
  sqlite3_result_int64(ctx, kept ? kept->lines : 0);
}

void sql_product_day_first_id(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto kept = read_figures(product_day_blob(argv[0]));
    if (!kept) return sqlite3_result_null(ctx);
    sqlite3_result_text64(ctx, kept->first.id.data(), kept->first.id.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_day_set_first(kept, first): the kept figures with the first line given (a
// `product_day_first` blob); as they were when none is.
void sql_product_day_set_first(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto kept = read_figures(product_day_blob(argv[0]));
    ProductDayFirst first;
    if (!kept || sqlite3_value_type(argv[1]) == SQLITE_NULL || !read_first(product_day_blob(argv[1]), 0, first)) {
      return sqlite3_result_value(ctx, argv[0]);
    }
    kept->first = std::move(first);
    product_day_result(ctx, figures_blob(*kept));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// product_day_first(facts, id, key), an aggregate: the first line of the product among the facts.
// The running first is held on the heap, SQLite's room for it holding the pointer; the final call
// frees it.
void sql_product_day_first_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** room = static_cast<ProductDayFirst**>(sqlite3_aggregate_context(ctx, sizeof(ProductDayFirst*)));
  if (!room) return;
  try {
    const std::string_view key = product_day_text(argv[2]);
    for (auto& [k, part] : till_product_parts(product_day_blob(argv[0]), product_day_text(argv[1]))) {
      if (k != key) continue;
      if (!*room) {
        *room = new ProductDayFirst(part.first);
      } else if (product_day_first_before(part.first, **room)) {
        **room = part.first;
      }
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_day_first_final(sqlite3_context* ctx) {
  auto** room = static_cast<ProductDayFirst**>(sqlite3_aggregate_context(ctx, 0));
  ProductDayFirst* first = room ? *room : nullptr;
  try {
    if (first) {
      product_day_result(ctx, first_blob(*first));
    } else {
      sqlite3_result_null(ctx);
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
  delete first;
}

// product_day_sum(part), an aggregate: the parts added in any order (the first line the least).
void sql_product_day_sum_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** room = static_cast<ProductDayFigures**>(sqlite3_aggregate_context(ctx, sizeof(ProductDayFigures*)));
  if (!room) return;
  try {
    if (!*room) *room = new ProductDayFigures();
    if (const auto part = read_figures(product_day_blob(argv[0]))) {
      add_figures(**room, *part, 1);
    } else {
      (*room)->inexact += 1;
    }
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_product_day_sum_final(sqlite3_context* ctx) {
  auto** room = static_cast<ProductDayFigures**>(sqlite3_aggregate_context(ctx, 0));
  ProductDayFigures* total = room ? *room : nullptr;
  try {
    product_day_result(ctx, figures_blob(total ? *total : ProductDayFigures()));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
  delete total;
}

// local_day_first_at(day, zone) and local_day_after_at(day, zone): the kept instants the local
// day begins at, and the next begins at; the widest bounds for a text that is no day.
template <bool After>
void sql_local_day_at(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const std::string_view day = product_day_text(argv[0]);
    std::optional<std::string_view> zone;
    if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) zone = product_day_text(argv[1]);
    const InstantRange range = local_days_instants(day, day, zone);
    const std::optional<MicroTime>& at = After ? range.last : range.first;
    sqlite3_result_int64(ctx, at ? at->time_since_epoch().count()
                                 : (After ? std::numeric_limits<std::int64_t>::max()
                                          : std::numeric_limits<std::int64_t>::min()));
  } catch (...) {
    sqlite3_result_int64(ctx, After ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min());
  }
}

}  // namespace

StoreResult<void> create_sale_product_days(Connection& c) {
  auto whole = product_days_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  // New, missing a trigger or of another version: made empty with its triggers on, and filled in
  // the background, the reports reading the sales until it is whole.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(drop_product_days() + product_days_schema()); !r) return r;
  if (auto r = start_kept_build(c, kTillProductDaysBuild); !r) return r;
  if (auto r = meta_set(c, kProductDaysVersionKey, kProductDaysVersion); !r) return r;
  return tx->commit();
}

StoreResult<void> run_till_product_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The documents past the mark are left alone by the triggers, so their lines are added here once;
  // the facts' index by document finds the run's facts.
  auto st = c.prepare(fmt::format(
      "INSERT INTO till_product_days(business_id, day, product, figures) "
      "SELECT b, d, k, product_day_sum(p) FROM (SELECT t.business_id AS b, local_day_of(t.at, {0}) AS d, "
      "j.value AS k, product_day_part(t.facts, t.id, j.value) AS p FROM till_sale_facts t, "
      "json_each(product_day_keys(t.facts, t.id)) j WHERE t.doc > ?1 AND t.doc <= ?2 AND t.at > {1}) "
      "WHERE true GROUP BY b, d, k "
      "ON CONFLICT(business_id, day, product) DO UPDATE SET figures = product_day_add(figures, excluded.figures, 1)",
      product_zone_of_business("t.business_id"), kNoProductDayInstant));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

StoreResult<std::optional<std::vector<TillProductDay>>> read_till_product_days(Connection& c,
                                                                               std::string_view business_id,
                                                                               std::string_view first_day,
                                                                               std::string_view last_day) {
  using Answer = std::optional<std::vector<TillProductDay>>;
  auto whole = product_days_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return Answer();
  // Kept from the till's facts: while those, or the rows themselves, are still being made in the
  // background, the rows hold only some of the sales, and the reader goes sale by sale.
  for (const std::string_view build : {kTillFactsBuild, kTillProductDaysBuild}) {
    auto state = kept_build_state(c, build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return Answer();
  }
  auto st = c.prepare(
      "SELECT day, product, figures FROM till_product_days WHERE business_id = ?1 AND day >= ?2 AND day <= ?3 "
      "ORDER BY day, product");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(first_day), std::string(last_day)}); !b) {
    return std::unexpected(b.error());
  }
  std::vector<TillProductDay> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto figures = read_figures(st->bytes(2));
    if (!figures || figures->inexact > 0) return Answer();
    out.push_back({std::string(st->bytes(0)), std::string(st->bytes(1)), std::move(*figures)});
  }
  return Answer(std::move(out));
}

int register_sale_product_day_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Scalar {
    const char* name;
    int args;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
  };
  static constexpr Scalar kScalars[] = {
      {"product_day_keys", 2, sql_product_day_keys},
      {"product_day_part", 3, sql_product_day_part},
      {"product_day_add", 3, sql_product_day_add},
      {"product_day_lines", 1, sql_product_day_lines},
      {"product_day_first_id", 1, sql_product_day_first_id},
      {"product_day_set_first", 2, sql_product_day_set_first},
      {"local_day_first_at", 2, sql_local_day_at<false>},
      {"local_day_after_at", 2, sql_local_day_at<true>},
  };
  for (const Scalar& f : kScalars) {
    const int rc = sqlite3_create_function_v2(db, f.name, f.args, kFlags, nullptr, f.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = sqlite3_create_function_v2(db, "product_day_first", 3, kFlags, nullptr, nullptr, sql_product_day_first_step,
                                      sql_product_day_first_final, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "product_day_sum", 1, kFlags, nullptr, nullptr, sql_product_day_sum_step,
                                    sql_product_day_sum_final, nullptr);
}

}  // namespace pos
