#include "core/kept/channel_product_months.hpp"

#include <algorithm>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/kept/sql_args.hpp"

namespace pos {
namespace {

// ---- the kept forms -----------------------------------------------------------------------------
// Each number in as few bytes as it takes (kept_numbers.hpp), in the order of the structs.

// An empty blob (a row not yet written) is no lines; bytes this program did not write count as an
// inexact line, so the margin reads the documents.
ChannelProductFigures read_channel_figures(std::string_view blob) {
  ChannelProductFigures f;
  if (blob.empty()) return f;
  std::size_t at = 0;
  bool read = kept_numbers::take_count(blob, at, f.lines) && kept_numbers::take_count(blob, at, f.inexact);
  for (ExactMoney* v : {&f.quantity, &f.gross, &f.cost, &f.costed_gross}) {
    read = read && kept_numbers::take_sum(blob, at, *v);
  }
  if (read && at == blob.size()) return f;
  ChannelProductFigures unread;
  unread.lines = 1;
  unread.inexact = 1;
  return unread;
}

std::string channel_figures_blob(const ChannelProductFigures& f) {
  std::string out;
  kept_numbers::put_count(out, f.lines);
  kept_numbers::put_count(out, f.inexact);
  for (const ExactMoney v : {f.quantity, f.gross, f.cost, f.costed_gross}) kept_numbers::put_sum(out, v);
  return out;
}

void add_channel_figures(ChannelProductFigures& into, const ChannelProductFigures& part, int sign) {
  into.add(part, sign);
}

// An empty blob is nothing; bytes this program did not write count as inexact.
ChannelMarginTotals read_margin_totals(std::string_view blob) {
  ChannelMarginTotals t;
  if (blob.empty()) return t;
  std::size_t at = 0;
  bool read = kept_numbers::take_count(blob, at, t.inexact);
  for (ExactMoney* v : {&t.billed, &t.costed, &t.cost}) read = read && kept_numbers::take_sum(blob, at, *v);
  if (read && at == blob.size()) return t;
  ChannelMarginTotals unread;
  unread.inexact = 1;
  return unread;
}

std::string margin_totals_blob(const ChannelMarginTotals& t) {
  std::string out;
  kept_numbers::put_count(out, t.inexact);
  for (const ExactMoney v : {t.billed, t.costed, t.cost}) kept_numbers::put_sum(out, v);
  return out;
}

void add_margin_totals(ChannelMarginTotals& into, const ChannelMarginTotals& part, int sign) {
  into.inexact += sign * part.inexact;
  into.billed += sign * part.billed;
  into.costed += sign * part.costed;
  into.cost += sign * part.cost;
}

// What a product of the till's kept row `till` (empty: no till lines) and the orders' and invoices'
// lines `channel` adds to the margin's totals beyond the till's part of them: its figures of both
// together as the margin takes them (each sum rounded to a number, counted when the gross is above
// half a cent) less those of its till lines alone (`product_totals_part`). Nothing for a product
// without such lines, so a row left without lines is as no row.
ChannelMarginTotals channel_margin_part(std::string_view till, const ChannelProductFigures& channel) {
  ChannelMarginTotals out;
  if (channel.lines <= 0) return out;
  ProductPeriodFigures t;
  if (!till.empty() && !product_period_sums_of(till, t)) t.inexact = 1;
  const auto inexact = [] {
    ChannelMarginTotals unread;
    unread.inexact = 1;
    return unread;
  };
  if (t.inexact > 0 || channel.inexact > 0) return inexact();
  const double gross = money_of(t.gross + channel.gross);
  if (gross > 0.005) {
    const auto billed = exact_money(gross), costed = exact_money(money_of(t.costed_gross + channel.costed_gross)),
               cost = exact_money(money_of(t.cost + channel.cost));
    if (!billed || !costed || !cost) return inexact();
    out.billed = *billed;
    out.costed = *costed;
    out.cost = *cost;
  }
  const ProductPeriodTotals alone = product_totals_part(t);
  if (alone.inexact > 0) return inexact();
  out.billed -= alone.billed;
  out.costed -= alone.costed;
  out.cost -= alone.cost;
  return out;
}

// Each product's part of a kept order or invoice fact, by key in the order the lines first name
// them; none for a fact the period's sales leave out (no row, or one whose keys or lines do not
// read). The fact's day decides its periods apart.
std::vector<std::pair<std::string, ChannelProductFigures>> channel_product_parts(std::string_view facts) {
  std::vector<std::pair<std::string, ChannelProductFigures>> out;
  const SaleFactView fact = view_sale_fact(facts);
  if (!fact.has_row || !sale_fact_row_keys(fact.row)) return out;
  SaleRowView row;
  if (!read_sale_fact_row(fact.row, row, true)) return out;
  std::string key;
  for (const SaleRowLineView& line : row.lines) {
    product_line_key(line, key);
    auto it = std::ranges::find(out, key, &std::pair<std::string, ChannelProductFigures>::first);
    if (it == out.end()) {
      out.emplace_back(key, ChannelProductFigures{});
      it = out.end() - 1;
    }
    it->second.add_line(line);
  }
  return out;
}

// A part handed between the SQL functions inside a JSON array: its key's length, key and figures as
// hexadecimal, so a key's bytes come back as they were whatever they hold.
constexpr std::string_view kChannelProductHexDigits = "0123456789abcdef";

std::string packed_channel_part(std::string_view key, const ChannelProductFigures& figures) {
  std::string bytes;
  kept_numbers::put_varint(bytes, key.size());
  bytes.append(key);
  bytes += channel_figures_blob(figures);
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    hex += kChannelProductHexDigits[b >> 4];
    hex += kChannelProductHexDigits[b & 15];
  }
  return hex;
}

int channel_product_hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The key and the figures' bytes of a packed part; false for a text this program did not write.
bool unpacked_channel_part(std::string_view hex, std::string& key, std::string& figures) {
  if (hex.size() % 2 != 0) return false;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = channel_product_hex_value(hex[2 * i]), lo = channel_product_hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>(hi * 16 + lo);
  }
  std::size_t at = 0;
  unsigned __int128 size = 0;
  if (!kept_numbers::take_varint(bytes, at, size) || bytes.size() - at < size) return false;
  key = bytes.substr(at, static_cast<std::size_t>(size));
  figures = bytes.substr(at + static_cast<std::size_t>(size));
  return true;
}

// ---- the margin's totals ---------------------------------------------------------------------

// `period` the row's period as text (the till's rows hold it as its number). A move of nothing
// writes nothing, and a period's row goes when it comes to nothing, so the rows are those a build
// from the documents makes whatever the writes' history.
std::string move_margin_totals(std::string_view move, std::string_view from, std::string_view business,
                               std::string_view period) {
  return fmt::format(
      "INSERT INTO channel_margin_totals(business_id, period, figures) SELECT {2}, {3}, m FROM "
      "(SELECT {0} AS m {1}) WHERE NOT channel_margin_none(m) ON CONFLICT(business_id, period) DO UPDATE SET "
      "figures = channel_margin_add(figures, excluded.figures, 1);"
      "DELETE FROM channel_margin_totals WHERE business_id = {2} AND period = {3} AND "
      "channel_margin_none(figures);",
      move, from, business, period);
}

// ---- SQL functions ------------------------------------------------------------------------------

struct ChannelFiguresForm {
  using Sums = ChannelProductFigures;
  static Sums read(std::string_view b) { return read_channel_figures(b); }
  static std::string bytes(const Sums& s) { return channel_figures_blob(s); }
  static void add(Sums& into, const Sums& part, int sign) { add_channel_figures(into, part, sign); }
};
using ChannelFiguresFunctions = kept_blob_sums::Functions<ChannelFiguresForm>;

struct MarginTotalsForm {
  using Sums = ChannelMarginTotals;
  static Sums read(std::string_view b) { return read_margin_totals(b); }
  static std::string bytes(const Sums& s) { return margin_totals_blob(s); }
  static void add(Sums& into, const Sums& part, int sign) { add_margin_totals(into, part, sign); }
};
using MarginTotalsFunctions = kept_blob_sums::Functions<MarginTotalsForm>;

std::string_view channel_product_text_arg(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void channel_product_json_result(sqlite3_context* ctx, const nlohmann::json& list) {
  const std::string text = list.dump();
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// channel_product_parts(facts): the fact's parts by product as a JSON array of packed parts.
void sql_channel_product_parts(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, part] : channel_product_parts(kept_blob_sums::blob_arg(argv[0]))) {
      list.push_back(packed_channel_part(key, part));
    }
    channel_product_json_result(ctx, list);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// channel_part_key(part) and channel_part_figures(part): a packed part's key (as a text of its own
// bytes) and figures; for a text this program did not write, no key and figures that count as an
// inexact line.
void sql_channel_part_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    std::string key, figures;
    if (!unpacked_channel_part(channel_product_text_arg(argv[0]), key, figures)) return sqlite3_result_null(ctx);
    sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_channel_part_figures(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    std::string key, figures;
    if (!unpacked_channel_part(channel_product_text_arg(argv[0]), key, figures)) {
      ChannelProductFigures unread;
      unread.lines = 1;
      unread.inexact = 1;
      figures = channel_figures_blob(unread);
    }
    sqlite3_result_blob64(ctx, figures.data(), figures.size(), SQLITE_TRANSIENT);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// channel_part_of(facts, key): the figures of the fact's part of the product `key` (none when it has
// none: no lines).
void sql_channel_part_of(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const std::string_view key = channel_product_text_arg(argv[1]);
    ChannelProductFigures figures;
    for (const auto& [k, part] : channel_product_parts(kept_blob_sums::blob_arg(argv[0]))) {
      if (k == key) figures = part;
    }
    ChannelFiguresFunctions::result(ctx, figures);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_channel_product_lines(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, read_channel_figures(kept_blob_sums::blob_arg(argv[0])).lines);
}

void channel_margin_result(sqlite3_context* ctx, ChannelMarginTotals after, const ChannelMarginTotals& before) {
  add_margin_totals(after, before, -1);
  MarginTotalsFunctions::result(ctx, after);
}

// channel_margin_move(till, before, after): what the channels' row of a product moving from `before`
// (NULL: none) to `after` moves of the totals, beside its till row `till` (NULL: none).
void sql_channel_margin_move(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const std::string_view till = kept_blob_sums::blob_arg(argv[0]);
    channel_margin_result(ctx, channel_margin_part(till, read_channel_figures(kept_blob_sums::blob_arg(argv[2]))),
                  channel_margin_part(till, read_channel_figures(kept_blob_sums::blob_arg(argv[1]))));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// channel_margin_till_move(channel, before, after): the same of a product's till row moving, beside
// its channels' row `channel`.
void sql_channel_margin_till_move(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const ChannelProductFigures channel = read_channel_figures(kept_blob_sums::blob_arg(argv[0]));
    channel_margin_result(ctx, channel_margin_part(kept_blob_sums::blob_arg(argv[2]), channel),
                  channel_margin_part(kept_blob_sums::blob_arg(argv[1]), channel));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

// channel_margin_none(totals): whether the totals hold nothing.
void sql_channel_margin_none(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ChannelMarginTotals t = read_margin_totals(kept_blob_sums::blob_arg(argv[0]));
  sqlite3_result_int(ctx, t.inexact == 0 && t.billed == 0 && t.costed == 0 && t.cost == 0);
}

StoreResult<bool> channel_products_readable(Connection& c) {
  auto kept = kept::sums_whole(c, "channel_product_months");
  if (!kept || !*kept) return kept;
  // Kept from the orders' and invoices' facts and beside the till's product rows: while any of
  // those, or these rows, are being made in the background, the totals hold only some of them.
  for (const std::string_view build : {kTillFactsBuild, kOrderFactsBuild, kInvoiceFactsBuild, kTillProductMonthsBuild,
                                       kOrderProductMonthsBuild, kInvoiceProductMonthsBuild}) {
    auto state = kept_build_state(c, build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return false;
  }
  // The till's year rows made from its months after them.
  return till_product_years_made(c);
}

}  // namespace

// New, missing a trigger (the till's rows or the facts made again drop theirs) or of another
// version: made empty with its triggers on, and filled in the background, the margin reading the
// documents until it is whole. Empty, the totals agree with the till's rows whatever they hold.
StoreResult<void> create_channel_product_months(Connection& c) { return kept::open_sums(c, "channel_product_months"); }

// The margin's totals follow both the channels' rows and the till's, whoever writes them (the
// documents' triggers, the builds): the till's build moves them itself, once a period for all the
// rows its run wrote (`move_channel_margin_of_till_rows`), so the triggers on the till's rows leave
// its writes. Neither has a trigger on a row's delete, so a zone change
// empties them whole at once (the engine, as the declaration says): a row the documents'
// take-away deletes holds no lines, and what it held of the totals went with its last update.
std::string channel_margin_triggers_sql(const kept::Figure&) {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS channel_margin_totals (business_id TEXT NOT NULL, period TEXT NOT NULL, "
      "figures BLOB, PRIMARY KEY (business_id, period)) WITHOUT ROWID;";
  // The till's rows hold the business by its number and the product's key packed.
  const auto till_of = [](std::string_view row) {
    return fmt::format(
        "(SELECT t.figures FROM till_product_months t WHERE t.shop = {1} AND t.period = kept_period_number({0}.period) "
        "AND t.product = pos_packed_ids({0}.product))",
        row, till_product_shop_sql(fmt::format("{}.business_id", row)));
  };
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON channel_product_months BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF figures ON channel_product_months BEGIN {3} END;",
      kChannelMarginTriggers[0], kChannelMarginTriggers[1],
      move_margin_totals(fmt::format("channel_margin_move({}, NULL, new.figures)", till_of("new")), "",
                         "new.business_id", "new.period"),
      move_margin_totals(fmt::format("channel_margin_move({}, old.figures, new.figures)", till_of("new")), "",
                         "new.business_id", "new.period"));
  // A till row of a product the channels have no line of moves nothing: one look-up by key.
  const std::string till_business = till_product_business_sql("new.shop");
  const std::string channel_of = fmt::format(
      "FROM channel_product_months o WHERE o.business_id = {} AND o.period = kept_period_text(new.period) AND "
      "o.product = pos_unpacked_ids(new.product)",
      till_business);
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON till_product_months WHEN product_totals_by_trigger() BEGIN "
      "{2} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF figures ON till_product_months WHEN "
      "product_totals_by_trigger() BEGIN {3} END;",
      kChannelMarginTriggers[2], kChannelMarginTriggers[3],
      move_margin_totals("channel_margin_till_move(o.figures, NULL, new.figures)", channel_of, till_business,
                         "kept_period_text(new.period)"),
      move_margin_totals("channel_margin_till_move(o.figures, old.figures, new.figures)", channel_of, till_business,
                         "kept_period_text(new.period)"));
  return sql;
}

KeptOlderForms channel_product_months_older_forms() {
  return {"channel_product_months_version", kChannelProductMonthsOlderForms};
}

StoreResult<void> move_channel_margin_of_till_rows(Connection& c, const std::vector<TillProductRowMove>& moves) {
  std::map<std::pair<std::string, std::string>, bool> with_rows;
  std::map<std::pair<std::string, std::string>, ChannelMarginTotals> moved;
  const auto none = [](const ChannelMarginTotals& t) {
    return t.inexact == 0 && t.billed == 0 && t.costed == 0 && t.cost == 0;
  };
  for (const TillProductRowMove& m : moves) {
    // The triggers find the channels' row by the period's text: none for a number that names none.
    auto period = kept_period_text(m.period);
    if (!period) continue;
    std::pair<std::string, std::string> key{m.business, std::move(*period)};
    auto [has, asked] = with_rows.try_emplace(key, false);
    if (asked) {
      // A period without the channels' rows (the till's build before theirs, on a first start) is
      // looked at once rather than a product at a time.
      auto n = c.query_int(
          "SELECT EXISTS (SELECT 1 FROM channel_product_months WHERE business_id = ?1 AND period = ?2)",
          {key.first, key.second});
      if (!n) return std::unexpected(n.error());
      has->second = *n != 0;
    }
    if (!has->second) continue;
    ChannelProductFigures channel;
    {
      auto st = c.prepare(
          "SELECT figures FROM channel_product_months WHERE business_id = ?1 AND period = ?2 AND product = ?3");
      if (!st) return std::unexpected(st.error());
      if (auto b = st->bind_all({key.first, key.second, m.key}); !b) return std::unexpected(b.error());
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      channel = read_channel_figures(st->bytes(0));
    }
    // As `channel_margin_till_move(channel, before, after)`; a move of nothing writes nothing.
    ChannelMarginTotals part = channel_margin_part(m.after, channel);
    add_margin_totals(part, channel_margin_part(m.before.value_or(std::string()), channel), -1);
    if (none(part)) continue;
    add_margin_totals(moved[key], part, 1);
  }
  for (const auto& [key, part] : moved) {
    ChannelMarginTotals total;
    {
      auto st = c.prepare("SELECT figures FROM channel_margin_totals WHERE business_id = ?1 AND period = ?2");
      if (!st) return std::unexpected(st.error());
      if (auto b = st->bind_all({key.first, key.second}); !b) return std::unexpected(b.error());
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) total = read_margin_totals(st->bytes(0));
    }
    add_margin_totals(total, part, 1);
    // A total that comes to nothing goes, as the triggers delete it.
    if (none(total)) {
      if (auto r = c.execute("DELETE FROM channel_margin_totals WHERE business_id = ?1 AND period = ?2",
                             {key.first, key.second});
          !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    auto st = c.prepare(
        "INSERT INTO channel_margin_totals(business_id, period, figures) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(business_id, period) DO UPDATE SET figures = excluded.figures");
    if (!st) return std::unexpected(st.error());
    const std::string blob = margin_totals_blob(total);
    sqlite3_stmt* const raw = st->raw();
    if (sqlite3_bind_text64(raw, 1, key.first.data(), key.first.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK ||
        sqlite3_bind_text64(raw, 2, key.second.data(), key.second.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK ||
        sqlite3_bind_blob64(raw, 3, blob.data(), blob.size(), SQLITE_STATIC) != SQLITE_OK) {
      sqlite3* const db = c.handle();
      return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errmsg(db), sqlite3_errcode(db)});
    }
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<std::optional<ChannelMarginTotals>> read_channel_margin_totals(Connection& c, std::string_view business_id,
                                                                         std::string_view period) {
  using Answer = std::optional<ChannelMarginTotals>;
  auto readable = channel_products_readable(c);
  if (!readable) return std::unexpected(readable.error());
  if (!*readable) return Answer();
  auto st = c.prepare("SELECT figures FROM channel_margin_totals WHERE business_id = ?1 AND period = ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(period)}); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Answer(ChannelMarginTotals{});
  const ChannelMarginTotals totals = read_margin_totals(st->bytes(0));
  if (totals.inexact != 0) return Answer();
  return Answer(totals);
}

StoreResult<std::vector<ChannelProductPeriod>> read_channel_product_months(Connection& c, std::string_view business_id) {
  auto st = c.prepare(
      "SELECT period, product, figures FROM channel_product_months WHERE business_id = ?1 ORDER BY period, product");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  std::vector<ChannelProductPeriod> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back({std::string(st->bytes(0)), std::string(st->bytes(1)), read_channel_figures(st->bytes(2))});
  }
  return out;
}

int register_channel_product_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"channel_product_parts", 1, sql_channel_product_parts},
      {"channel_part_key", 1, sql_channel_part_key},
      {"channel_part_figures", 1, sql_channel_part_figures},
      {"channel_part_of", 2, sql_channel_part_of},
      {"channel_product_add", 3, ChannelFiguresFunctions::add},
      {"channel_product_lines", 1, sql_channel_product_lines},
      {"channel_margin_move", 3, sql_channel_margin_move},
      {"channel_margin_till_move", 3, sql_channel_margin_till_move},
      {"channel_margin_add", 3, MarginTotalsFunctions::add},
      {"channel_margin_none", 1, sql_channel_margin_none},
  };
  if (const int rc = register_kept_scalars(db, kScalars, kFlags); rc != SQLITE_OK) return rc;
  return ChannelFiguresFunctions::create_sum(db, "channel_product_sum", kFlags);
}

}  // namespace pos
