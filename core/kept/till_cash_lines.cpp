#include "core/kept/till_cash_lines.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/store/rows.hpp"
#include "core/store/sql_functions.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

namespace {

// The sale's members that its lines read, as `sale_lines_of` takes them.
constexpr std::string_view kSaleLineKeys[] = {"status",        "transaction_type",    "change_given",
                                              "total",         "base_currency_total", "exchange_rate",
                                              "created_at",    "payments"};
enum SaleLineKey : std::size_t { kStatus, kType, kChange, kTotal, kBaseTotal, kRate, kCreated, kPayments, kLineKeyCount };
constexpr std::string_view kPaymentLineKeys[] = {"paid_at", "method", "amount"};

std::optional<double> number_of(const JsonField& f) {
  return f.is_number() ? std::optional<double>(f.number) : std::nullopt;
}

// The lines of a sale whose members `kSaleLineKeys` are `sale` (a parsed sale's or its text's,
// read alike), appended to `out`.
void sale_lines_of(std::span<const JsonField> sale, JsonScratch& scratch, std::vector<TillCashLine>& out) {
  // A sale without a status is no sale of the book's; a status of another type is not one of these.
  const JsonField& status = sale[kStatus];
  if (!status.present() || status.is_null()) return;
  if (status.is_string()) {
    const std::string_view s = status.text;
    if (s == "cancelled" || s == "canceled" || s == "refunded" || s == "voided" || s == "void") return;
  }
  if (sale[kPayments].kind != JsonField::Kind::array) return;
  const std::string_view created = sale[kCreated].is_string() ? sale[kCreated].text : std::string_view();
  const bool is_return = sale[kType].is_string() && sale[kType].text == "return";
  const double change = number_of(sale[kChange]).value_or(0);
  const double rate = base_currency_rate(number_of(sale[kTotal]), number_of(sale[kBaseTotal]), number_of(sale[kRate]));
  JsonElements payments(sale[kPayments]);
  JsonField p[std::size(kPaymentLineKeys)];
  bool is_object = false;
  const std::size_t first = out.size();
  std::optional<std::size_t> last_cash;
  // The change handed back left the drawer once, out of the cash taken: each cash tender gives
  // up to what it brought, in order, and the last one whatever is left.
  double change_left = is_return ? 0 : change;
  while (payments.next_members(kPaymentLineKeys, p, scratch, is_object)) {
    std::string at(p[0].is_string() ? p[0].text : std::string_view());
    if (is_blank(at)) at = created;
    std::string method(p[1].is_string() ? p[1].text : std::string_view("other"));
    if (method == "cod" || method == "credit" || method == "wallet" || method == "loyalty" ||
        method == "store_credit") {
      continue;
    }
    double amount = number_of(p[2]).value_or(0);
    if (method == "cash" && change_left > 0) {
      const double given = std::min(change_left, std::max(amount, 0.0));
      amount -= given;
      change_left -= given;
    }
    if (method == "cash") last_cash = out.size();
    out.push_back({std::move(at), std::move(method), amount, is_return});
  }
  if (last_cash && change_left > 0) out[*last_cash].amount -= change_left;
  for (std::size_t i = first; i < out.size(); ++i) out[i].amount = round_money(out[i].amount * rate);
}

}  // namespace

std::vector<TillCashLine> till_cash_lines(const Json& sale) {
  std::vector<TillCashLine> out;
  JsonField fields[kLineKeyCount];
  JsonScratch scratch;
  pick_json_members(JsonSource(sale), kSaleLineKeys, fields, scratch);
  sale_lines_of(fields, scratch, out);
  return out;
}

namespace {

// The function's arguments are the members `kSaleLineKeys` in their order: SQLite takes them out
// of the document (as JSON texts), so the function parses those few and never the sale's items.
void till_cash_lines_json(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string text = "[]";
  try {
    Json sale = Json::object();
    bool readable = true;
    for (int k = 0; k < argc && k < static_cast<int>(std::size(kSaleLineKeys)); ++k) {
      const auto* member = reinterpret_cast<const char*>(sqlite3_value_text(argv[k]));
      if (!member) continue;  // missing from the document
      auto value = parse_json(std::string_view(member, static_cast<std::size_t>(sqlite3_value_bytes(argv[k]))));
      if (!value) {
        readable = false;
        break;
      }
      sale[std::string(kSaleLineKeys[k])] = std::move(*value);
    }
    if (readable) {
      Json lines = Json::array();
      for (auto& line : till_cash_lines(sale)) {
        const std::string key(trim_ws(line.at));
        lines.push_back(Json::array({std::move(line.at), key, std::move(line.method), line.amount, line.is_return}));
      }
      text = dump_json(lines);
    }
  } catch (...) {
    // A sale's write never fails for its cash lines: it keeps none.
    text = "[]";
  }
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Whether a sale's text can give a cash line whose trimmed time lies in [low, high): each string
// named "paid_at" or "created_at" anywhere in it is looked at (a line's time is a payment's
// `paid_at`, else the sale's `created_at`), trimmed as the lines trim it. Without a backslash in
// the text every key is written as it reads and a string ends at the next quote; a text with one,
// or that is no text, is always taken. It may take a sale that gives no such line, never leave
// out one that does.
bool cash_lines_may_fall_in(std::string_view text, std::string_view low, std::string_view high) {
  if (text.find('\\') != std::string_view::npos) return true;
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  for (const std::string_view key : {std::string_view("\"paid_at\""), std::string_view("\"created_at\"")}) {
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
      std::size_t i = at + key.size();
      while (i < text.size() && space(text[i])) ++i;
      if (i >= text.size() || text[i] != ':') continue;
      ++i;
      while (i < text.size() && space(text[i])) ++i;
      if (i >= text.size() || text[i] != '"') continue;
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) return true;
      const std::string_view time = trim_ws(text.substr(i + 1, end - i - 1));
      if (low <= time && time < high) return true;
    }
  }
  return false;
}

void till_cash_lines_may_fall_in(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto text_of = [](sqlite3_value* v) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
  };
  const bool maybe = sqlite3_value_type(argv[0]) != SQLITE_TEXT ||
                     cash_lines_may_fall_in(text_of(argv[0]), text_of(argv[1]), text_of(argv[2]));
  sqlite3_result_int(ctx, maybe ? 1 : 0);
}

// The function's call over the document of `row`.
std::string lines_call(std::string_view row) {
  // A document that is no JSON keeps no lines (SQLite's "->" would fail the write).
  std::string call = fmt::format("CASE WHEN json_valid({}.data) THEN till_cash_lines_json(", row);
  for (std::size_t k = 0; k < std::size(kSaleLineKeys); ++k) {
    call += fmt::format("{}{}.data -> '$.{}'", k ? ", " : "", row, kSaleLineKeys[k]);
  }
  return call + ") ELSE '[]' END";
}

// Text `k` of the line `j` the function gave (0 the time as written, 1 trimmed, 2 the method),
// whole: "->>" ends a text at a NUL, which the function's JSON holds escaped.
std::string line_text_sql(int k) {
  return whole_json_text_sql(fmt::format("j.value -> {}", k), fmt::format("j.value ->> {}", k));
}

// The sale's number shown on its lines, whole; "" where it holds no text.
std::string sale_number_sql(std::string_view row) { return document_text_sql(row, "transaction_number", "''"); }

// 2 where the sale's kept list row (sales_list_facts.cpp) does not hold the number its lines show,
// else 0. That row holds `json_extract` of the member, which is the number shown where it is a
// text and holds no escaped NUL (there json_extract ends the text); of any other type it holds the
// value (an object's or an array's JSON text), where the lines show "".
std::string number_apart_sql(std::string_view row) {
  return fmt::format(
      "CASE WHEN json_type({0}.data, '$.transaction_number') = 'text' AND NOT instr({0}.data -> "
      "'$.transaction_number', '\\u0000') THEN 0 ELSE 2 END",
      row);
}

// The place of a sale's `created_at` among the lines of one trimmed time: none (-1), before the
// time (0), the time itself (1, the common one, which SQLite keeps in no bytes), after it (2), as
// SQLite orders the values; with the created value beside it only where it differs from the time,
// so the lines keep the order they would by (has one, value) without the time held twice.
std::string created_rank_sql(std::string_view row) {
  return fmt::format(
      "CASE WHEN json_extract({0}.data, '$.created_at') IS NULL THEN -1 WHEN json_extract({0}.data, '$.created_at') "
      "< ({1}) THEN 0 WHEN json_extract({0}.data, '$.created_at') = ({1}) THEN 1 ELSE 2 END",
      row, line_text_sql(1));
}

// A line's amount (cents, a real from the function) as kept: whole cents as an integer, in a few
// bytes, where those give the amount back; else the value as it is (a real, or NULL for none).
std::string kept_cash_amount_sql() {
  return "CASE WHEN typeof(j.value ->> 3) = 'real' AND abs(j.value ->> 3) < 1e11 AND round((j.value ->> 3) * 100) "
         "/ 100.0 = (j.value ->> 3) THEN CAST(round((j.value ->> 3) * 100) AS INTEGER) ELSE j.value ->> 3 END";
}
std::string created_rest_sql(std::string_view row) {
  return fmt::format(
      "CASE WHEN json_extract({0}.data, '$.created_at') IS NULL OR json_extract({0}.data, '$.created_at') = ({1}) "
      "THEN 0 ELSE json_extract({0}.data, '$.created_at') END",
      row, line_text_sql(1));
}

// The kept columns of each line `j` of the sale row `row`. The trimmed time, which leads the key,
// is held as its shaped key (order_keys.hpp: it sorts as the text, a stored time in 12 bytes); the
// time text is kept apart only where white space around it makes it differ from the trimmed time;
// the instant it reads as is read again from the trimmed time. The method "cash" (most of a
// till's lines) is kept as none, which no other method is ("other" stands for a missing one). The
// sale's id and number are not kept: a read takes them from the sale's kept list row, which holds
// both (`marks`: 1 a return's line, 2 one whose number that row does not hold as the book shows it).
std::string line_columns(std::string_view row) {
  return fmt::format(
      "{0}.business_id, pos_time_key({5}), {1}, {2}, {0}.rowid, j.key, nullif({4}, {5}), nullif({6}, 'cash'), {3}, "
      "(j.value ->> 4) + {7}",
      row, created_rank_sql(row), created_rest_sql(row), kept_cash_amount_sql(), line_text_sql(0), line_text_sql(1),
      line_text_sql(2), number_apart_sql(row));
}

// The kept lines of the sale row `row` (a trigger's, or a row of a query `from` names before its
// lines), from its document.
std::string lines_of_row(std::string_view row, std::string_view from) {
  return fmt::format(
      "INSERT OR REPLACE INTO till_cash_lines (business_id, instant, created_rank, created, sale_rowid, n, at, "
      "method, amount, marks) SELECT {2} FROM {1} json_each({3}) j WHERE {0}.business_id IS NOT NULL",
      row, from, line_columns(row), lines_call(row));
}

// Removes the kept lines of the sale row `row` (`old`): its lines worked out again from its
// document give their times, and the sale's rowid the rest of their key.
std::string kept_lines_of_row(std::string_view row) {
  return fmt::format(
      "DELETE FROM till_cash_lines WHERE business_id = {0}.business_id AND instant IN (SELECT pos_time_key({2}) FROM "
      "json_each({1}) j) AND sale_rowid = {0}.rowid;",
      row, lines_call(row), line_text_sql(1));
}

}  // namespace

int register_till_cash_lines(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(db, "till_cash_lines_json", static_cast<int>(std::size(kSaleLineKeys)),
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            till_cash_lines_json, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "till_cash_lines_may_fall_in", 3,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    till_cash_lines_may_fall_in, nullptr, nullptr, nullptr);
}

const TillCashLinesForm& till_cash_lines_form() {
  static const TillCashLinesForm form{lines_of_row("{row}", "") + ";", kept_lines_of_row("{row}")};
  return form;
}

StoreResult<void> run_till_cash_lines_build(Connection& c, std::int64_t from, std::int64_t to) {
  // A sale the triggers kept since the build began holds the lines of its document as it is now:
  // made again, they replace themselves.
  static const std::string sql = lines_of_row("t", "cloud_transactions t,") + " AND t.rowid > ?1 AND t.rowid <= ?2";
  if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  return {};
}

namespace {

// A line read, its texts owned: the lines worked out from the documents are read once for both
// of the book's walks.
struct OwnedTillCashRow {
  std::string at, method, number, sale_id, instant;
  double amount = 0;
  bool is_return = false;
};

// Steps `st` (at, method, amount, is_return, number, sale_id, instant) through its rows, each
// handed to `each` with its trimmed time's text, the row a view valid during the call. A line
// whose time text is its trimmed time keeps no `at`: it reads as the instant, decoded once.
template <class Each>
StoreResult<void> each_cash_row_of(Stmt& st, Each&& each) {
  KeptTillCashRow row;
  std::string sale_id;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // A stored amount that was no finite number reads as none; an integer is whole cents.
    row.amount = 0;
    std::int64_t is_return = 0;
    const SqlValue amount = st.value(2);
    if (const auto* cents = std::get_if<std::int64_t>(&amount)) {
      row.amount = static_cast<double>(*cents) / 100.0;
    } else if (const auto* value = std::get_if<double>(&amount)) {
      row.amount = *value;
    } else if (!std::holds_alternative<std::monostate>(amount)) {
      // The real reader's own error for a column of another type.
      if (auto e = take_column(st.real(2), row.amount)) return std::unexpected(std::move(*e));
    }
    if (auto e = take_column(st.int64(3), is_return)) return std::unexpected(std::move(*e));
    row.is_return = is_return != 0;
    const std::string_view instant = st.bytes(6);
    row.instant = parse_rfc3339(instant);
    row.at = st.is_null(0) ? instant : st.bytes(0);
    row.method = st.bytes(1);
    row.number = st.bytes(4);
    // The sale's id as its row holds it: a text; one of another type (a row not written by the
    // program) reads as its bytes unpack.
    if (st.is_text(5)) {
      row.sale_id = st.bytes(5);
    } else {
      sale_id.clear();
      if (!unpack_ids_into(st.bytes(5), sale_id)) {
        return std::unexpected(store_error("a kept cash line's sale id does not read"));
      }
      row.sale_id = sale_id;
    }
    each(row, instant);
  }
}

OwnedTillCashRow owned_row(const KeptTillCashRow& row, std::string_view instant) {
  return {std::string(row.at), std::string(row.method), std::string(row.number), std::string(row.sale_id),
          std::string(instant), row.amount, row.is_return};
}

// A line with the rest of the table's key (business and time aside, the time being the row's
// `instant`): the lines of the documents past the build's mark are placed among the kept ones by it.
struct KeyedCashRow {
  OwnedTillCashRow row;
  std::int64_t created_rank = 0;
  SqlValue created;  // an integer, a real or a text, as the table holds it
  std::int64_t sale_rowid = 0;
  std::int64_t n = 0;
};

// Columns `from`.. of `st` (created_rank, created, sale_rowid, n) into `into`.
std::optional<StoreError> read_key_columns(const Stmt& st, int from, KeyedCashRow& into) {
  if (auto e = take_column(st.int64(from), into.created_rank)) return e;
  into.created = st.value(from + 1);
  if (auto e = take_column(st.int64(from + 2), into.sale_rowid)) return e;
  return take_column(st.int64(from + 3), into.n);
}

// SQLite's order of two values of the column `created` (no collation): numbers by value, an
// integer against a real exactly, before texts, which go by their bytes.
int sql_value_order(const SqlValue& a, const SqlValue& b) {
  const auto klass = [](const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1;
  };
  if (const int ka = klass(a), kb = klass(b); ka != kb) return ka < kb ? -1 : 1;
  if (const auto* sa = std::get_if<std::string>(&a)) {
    const int c = std::string_view(*sa).compare(std::get<std::string>(b));
    return c < 0 ? -1 : c > 0;
  }
  const auto* ia = std::get_if<std::int64_t>(&a);
  const auto* ib = std::get_if<std::int64_t>(&b);
  if (ia && ib) return *ia < *ib ? -1 : *ia > *ib;
  if (!ia && !ib) {
    const double x = std::get<double>(a), y = std::get<double>(b);
    return x < y ? -1 : x > y;
  }
  // An integer against a real: in a long double, which holds every 64-bit integer whole.
  const long double x = ia ? static_cast<long double>(*ia) : static_cast<long double>(std::get<double>(a));
  const long double y = ib ? static_cast<long double>(*ib) : static_cast<long double>(std::get<double>(b));
  return x < y ? -1 : x > y;
}

// The table's order: by trimmed time, created rank, created, sale, line.
bool kept_key_less(const KeyedCashRow& a, const KeyedCashRow& b) {
  if (const int c = a.row.instant.compare(b.row.instant); c != 0) return c < 0;
  if (a.created_rank != b.created_rank) return a.created_rank < b.created_rank;
  if (const int c = sql_value_order(a.created, b.created); c != 0) return c < 0;
  if (a.sale_rowid != b.sale_rowid) return a.sale_rowid < b.sale_rowid;
  return a.n < b.n;
}

// The kept lines' key after the business and time, as a read names it.
constexpr std::string_view kKeptKeyOrder = "l.instant, l.created_rank, l.created, l.sale_rowid, l.n";

// A read of the kept lines `l` of the business ?1 whose trimmed time lies in [?2, ?3), in the
// columns `each_cash_row_of` takes (`key`: more after them), each with its sale's id and number.
// Both come from the sale's kept list row, a few dozen bytes read in the sales' order, where the
// sale's own row and its document would be read for each (a year's book at a tenth of the big
// shop took 325 ms so, 90 ms this way). Such a row, where there is one, is the sale as it stands
// (its triggers write it with the lines; an older form's rows are put away before any is made); a
// sale without one yet (the list rows made in the background) and a number the row does not hold
// are read from the sale's own row.
std::string kept_lines_sql(std::string_view indexed, std::string_view also, std::string_view order,
                           std::string_view key = "") {
  return fmt::format(
      "SELECT l.at, coalesce(l.method, 'cash'), l.amount, l.marks & 1, CASE WHEN l.marks < 2 AND s.sale IS NOT NULL "
      "THEN s.number ELSE (SELECT {5} FROM cloud_transactions AS t WHERE t.rowid = l.sale_rowid) END, CASE WHEN "
      "s.sale IS NOT NULL THEN pos_id_value(s.id) ELSE (SELECT t.id FROM cloud_transactions AS t WHERE t.rowid = "
      "l.sale_rowid) END, pos_time_value(l.instant){4} FROM till_cash_lines AS l {1} LEFT JOIN {6} AS s ON s.sale = "
      "l.sale_rowid WHERE l.business_id = ?1 AND l.instant >= pos_time_key(?2) AND l.instant < pos_time_key(?3){2} "
      "ORDER BY {3}",
      "", indexed, also, order, key, sale_number_sql("t"), kSaleListRows);
}

// The document members the lines' key and columns read beside the sale's lines.
constexpr std::size_t kNumber = kLineKeyCount;
constexpr std::string_view kDocumentKeys[] = {"status",     "transaction_type", "change_given", "total",
                                              "base_currency_total", "exchange_rate", "created_at", "payments",
                                              "transaction_number"};
static_assert(std::size(kDocumentKeys) == kNumber + 1 && [] {
  for (std::size_t k = 0; k < kLineKeyCount; ++k) {
    if (kDocumentKeys[k] != kSaleLineKeys[k]) return false;
  }
  return true;
}());

// The lines of the documents of `business_id` past `mark` whose trimmed time lies in [low, high),
// each with its key, as the triggers would keep them. A document is read from its text in C++
// where that reading is SQLite's: a text without a backslash (every key and string then stands as
// it reads), which the parser accepts (SQLite accepts all of that), naming none of the members
// read twice (SQLite reads a key's first value, the parser its last), with a text `id` and a
// `created_at` that is a text or null where it has lines. Any other document is made into its
// lines by the triggers' SQL. An amount is read back from the function's text by the same SQL
// (SQLite's own reading of a number), once a value.
StoreResult<void> made_till_cash_rows(Connection& c, std::string_view business_id, std::string_view low,
                                      std::string_view high, std::int64_t mark, std::vector<KeyedCashRow>& out) {
  static const std::string documents_sql =
      "SELECT rowid, id, data FROM cloud_transactions WHERE rowid > ?4 AND business_id = ?1 AND "
      "till_cash_lines_may_fall_in(data, ?2, ?3)";
  static const std::string by_sql_sql = fmt::format(
      "SELECT coalesce(nullif({4}, {5}), CAST({5} AS TEXT)), {6}, {3}, j.value ->> 4, {7}, t.id, CAST({5} AS TEXT), "
      "{1}, {2}, t.rowid, j.key FROM cloud_transactions t, json_each({0}) j WHERE t.rowid = ?1",
      lines_call("t"), created_rank_sql("t"), created_rest_sql("t"), kept_cash_amount_sql(), line_text_sql(0),
      line_text_sql(1), line_text_sql(2), sale_number_sql("t"));
  static const std::string amount_sql = fmt::format("SELECT {} FROM (SELECT ?1 AS value) j", kept_cash_amount_sql());
  auto docs = c.prepare(documents_sql);
  if (!docs) return std::unexpected(docs.error());
  const SqlParams params{std::string(business_id), std::string(low), std::string(high), mark};
  if (auto b = docs->bind_all_kept(params); !b) return std::unexpected(b.error());
  std::optional<Stmt> by_sql, amount_of;
  std::unordered_map<std::uint64_t, double> amounts;
  const auto kept_amount = [&](double made) -> StoreResult<double> {
    const auto bits = std::bit_cast<std::uint64_t>(made);
    if (const auto found = amounts.find(bits); found != amounts.end()) return found->second;
    if (!amount_of) {
      auto st = c.prepare(amount_sql);
      if (!st) return std::unexpected(st.error());
      amount_of.emplace(std::move(*st));
    }
    sqlite3_reset(amount_of->raw());
    // The amount where the function's line array holds it.
    if (auto b = amount_of->bind(1, dump_json(Json::array({0, 0, 0, made}))); !b) return std::unexpected(b.error());
    auto more = amount_of->step();
    if (!more) return std::unexpected(more.error());
    double kept = 0;
    const SqlValue value = *more ? amount_of->value(0) : SqlValue();
    if (const auto* cents = std::get_if<std::int64_t>(&value)) {
      kept = static_cast<double>(*cents) / 100.0;
    } else if (const auto* real = std::get_if<double>(&value)) {
      kept = *real;
    }
    sqlite3_reset(amount_of->raw());
    amounts.emplace(bits, kept);
    return kept;
  };
  const auto in_range = [&](std::string_view instant) { return low <= instant && instant < high; };
  JsonField fields[std::size(kDocumentKeys)];
  JsonScratch scratch;
  std::vector<TillCashLine> lines;
  for (;;) {
    auto more = docs->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    std::int64_t rowid = 0;
    if (auto e = take_column(docs->int64(0), rowid)) return std::unexpected(std::move(*e));
    const std::string_view text = docs->bytes(2);
    bool read_here = docs->is_text(1) && docs->is_text(2) && text.find('\\') == std::string_view::npos;
    if (read_here) {
      scratch.clear();
      bool repeated = false;
      read_here = pick_json_members(JsonSource::of_text(text), kDocumentKeys, fields, scratch, repeated) && !repeated;
    }
    if (read_here) {
      lines.clear();
      sale_lines_of(std::span<const JsonField>(fields, kLineKeyCount), scratch, lines);
      const JsonField& created = fields[kCreated];
      read_here = lines.empty() || !created.present() || created.is_null() || created.is_string();
    }
    if (read_here) {
      const std::string_view id = docs->bytes(1);
      const JsonField& created = fields[kCreated];
      const std::string_view number = fields[kNumber].is_string() ? fields[kNumber].text : std::string_view();
      for (std::size_t k = 0; k < lines.size(); ++k) {
        TillCashLine& line = lines[k];
        const std::string_view instant = trim_ws(line.at);
        if (!in_range(instant)) continue;
        KeyedCashRow made;
        // The created time's place among the lines of the time, as created_rank_sql and
        // created_rest_sql give it.
        if (!created.is_string()) {
          made.created_rank = -1;
          made.created = std::int64_t{0};
        } else if (const int order = created.text.compare(instant); order == 0) {
          made.created_rank = 1;
          made.created = std::int64_t{0};
        } else {
          made.created_rank = order < 0 ? 0 : 2;
          made.created = std::string(created.text);
        }
        made.sale_rowid = rowid;
        made.n = static_cast<std::int64_t>(k);
        auto amount = kept_amount(line.amount);
        if (!amount) return std::unexpected(amount.error());
        made.row = {std::string(line.at),    std::move(line.method), std::string(number), std::string(id),
                    std::string(instant), *amount, line.is_return};
        out.push_back(std::move(made));
      }
      continue;
    }
    if (!by_sql) {
      auto st = c.prepare(by_sql_sql);
      if (!st) return std::unexpected(st.error());
      by_sql.emplace(std::move(*st));
    }
    sqlite3_reset(by_sql->raw());
    if (auto b = by_sql->bind(1, rowid); !b) return std::unexpected(b.error());
    std::optional<StoreError> failed;
    if (auto r = each_cash_row_of(*by_sql,
                                  [&](const KeptTillCashRow& row, std::string_view instant) {
                                    if (failed || !in_range(instant)) return;
                                    KeyedCashRow made;
                                    made.row = owned_row(row, instant);
                                    failed = read_key_columns(*by_sql, 7, made);
                                    out.push_back(std::move(made));
                                  });
        !r) {
      return r;
    }
    if (failed) return std::unexpected(std::move(*failed));
    sqlite3_reset(by_sql->raw());
  }
}

}  // namespace

StoreResult<void> each_kept_till_cash_row(Connection& c, std::string_view business_id, std::string_view low,
                                          std::string_view high,
                                          const std::function<void(const KeptTillCashRow&)>& padded,
                                          const std::function<void(const KeptTillCashRow&)>& each) {
  auto build = kept_build_state(c, kTillCashLinesBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) {
    // In the table's own order (no sort of the period's lines); the padded ones through their
    // index, sorted as the table would give them.
    for (const bool padded_only : {true, false}) {
      static const std::string padded_sql =
          kept_lines_sql("INDEXED BY till_cash_lines_padded", " AND l.at IS NOT NULL", kKeptKeyOrder);
      static const std::string each_sql = kept_lines_sql("", "",
                                                         "l.business_id, " + std::string(kKeptKeyOrder));
      auto st = c.prepare(padded_only ? padded_sql : each_sql);
      if (!st) return std::unexpected(st.error());
      // Bound without a copy: the values outlive the statement's steps.
      const SqlParams params{std::string(business_id), std::string(low), std::string(high)};
      if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
      const auto& to = padded_only ? padded : each;
      if (auto r = each_cash_row_of(*st, [&](const KeptTillCashRow& row, std::string_view) { to(row); }); !r) {
        return r;
      }
    }
    return {};
  }
  // While the lines are made in the background: the kept lines of the sales the build has passed,
  // in the table's order, and the others' worked out from their documents as the triggers would
  // (made_till_cash_rows), merged in the order of the table's key. Read once, the lines are kept
  // for both walks.
  std::vector<KeyedCashRow> made;
  if (auto r = made_till_cash_rows(c, business_id, low, high, build->mark, made); !r) return r;
  std::sort(made.begin(), made.end(), kept_key_less);
  static const std::string kept_sql =
      kept_lines_sql("", " AND l.sale_rowid <= ?4",
                     "l.business_id, " + std::string(kKeptKeyOrder), ", l.created_rank, l.created, l.sale_rowid, l.n");
  auto st = c.prepare(kept_sql);
  if (!st) return std::unexpected(st.error());
  const SqlParams params{std::string(business_id), std::string(low), std::string(high), build->mark};
  if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
  std::vector<OwnedTillCashRow> rows;
  rows.reserve(made.size());
  std::size_t next = 0;
  KeyedCashRow kept;
  std::optional<StoreError> failed;
  if (auto r = each_cash_row_of(*st,
                                [&](const KeptTillCashRow& row, std::string_view instant) {
                                  if (failed) return;
                                  kept.row = owned_row(row, instant);
                                  failed = read_key_columns(*st, 7, kept);
                                  while (next < made.size() && kept_key_less(made[next], kept)) {
                                    rows.push_back(std::move(made[next++].row));
                                  }
                                  rows.push_back(std::move(kept.row));
                                });
      !r) {
    return r;
  }
  if (failed) return std::unexpected(std::move(*failed));
  while (next < made.size()) rows.push_back(std::move(made[next++].row));
  KeptTillCashRow row;
  const auto view = [&](const OwnedTillCashRow& owned) -> const KeptTillCashRow& {
    row = {owned.at, owned.method, owned.number, owned.sale_id, owned.amount, owned.is_return,
           parse_rfc3339(owned.instant)};
    return row;
  };
  // A padded line's text is kept apart from its trimmed time (the table's `at`), so differs from it.
  for (const OwnedTillCashRow& owned : rows) {
    if (owned.at != owned.instant) padded(view(owned));
  }
  for (const OwnedTillCashRow& owned : rows) each(view(owned));
  return {};
}

}  // namespace pos
