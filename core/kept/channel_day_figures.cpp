#include "core/kept/channel_day_figures.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include <date/date.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/kept/sql_args.hpp"
#include "core/store/meta.hpp"
#include "core/time/report_periods.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

struct ChannelTable {
  KeptChannel channel;
  std::string_view table;
  std::string_view build;
};
constexpr std::array<ChannelTable, 3> kChannelTables = {{
    {KeptChannel::orders, "order_day_figures", kOrderDaysBuild},
    {KeptChannel::payments, "payment_day_figures", kPaymentDaysBuild},
    {KeptChannel::allocations, "allocation_day_figures", kAllocationDaysBuild},
}};

const ChannelTable& channel_table(KeptChannel channel) {
  return kChannelTables[static_cast<std::size_t>(channel)];
}

// ---- The kept form -----------------------------------------------------------------------------
// The counts, the sums, the number of methods, then each method's label (its length, then its
// bytes), rows and amount; every number in as few bytes as it takes (kept_numbers.hpp).

constexpr std::size_t kChannelCounts = 8;
constexpr std::size_t kChannelAmounts = 6;

std::array<std::int64_t*, kChannelCounts> channel_counts(ChannelHourFigures& f) {
  return {&f.documents, &f.rows, &f.firsts, &f.returns, &f.items, &f.dashboard_rows, &f.dashboard_returns, &f.inexact};
}
std::array<ExactMoney*, kChannelAmounts> channel_amounts(ChannelHourFigures& f) {
  return {&f.amount, &f.gross, &f.refunded, &f.tax, &f.discount, &f.dashboard};
}

// Zeros for a blob this program did not write. A year's reader of the sums alone stops after them.
ChannelHourFigures read_channel_blob(std::string_view blob, bool with_methods = true) {
  ChannelHourFigures read;
  std::size_t at = 0;
  for (std::int64_t* v : channel_counts(read)) {
    if (!kept_numbers::take_count(blob, at, *v)) return ChannelHourFigures();
  }
  for (ExactMoney* v : channel_amounts(read)) {
    if (!kept_numbers::take_sum(blob, at, *v)) return ChannelHourFigures();
  }
  if (!with_methods) return read;
  std::int64_t methods = 0;
  if (!kept_numbers::take_count(blob, at, methods) || methods < 0) return ChannelHourFigures();
  for (std::int64_t i = 0; i < methods; ++i) {
    ChannelMethodFigures m;
    unsigned __int128 length = 0;
    if (!kept_numbers::take_varint(blob, at, length) || blob.size() - at < length) return ChannelHourFigures();
    m.method = std::string(blob.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
    if (!kept_numbers::take_count(blob, at, m.rows) || !kept_numbers::take_sum(blob, at, m.amount)) {
      return ChannelHourFigures();
    }
    read.methods.push_back(std::move(m));
  }
  return read;
}

std::string channel_blob(ChannelHourFigures f) {
  std::string out;
  for (const std::int64_t* v : channel_counts(f)) kept_numbers::put_count(out, *v);
  for (const ExactMoney* v : channel_amounts(f)) kept_numbers::put_sum(out, *v);
  kept_numbers::put_count(out, static_cast<std::int64_t>(f.methods.size()));
  for (const ChannelMethodFigures& m : f.methods) {
    kept_numbers::put_varint(out, m.method.size());
    out += m.method;
    kept_numbers::put_count(out, m.rows);
    kept_numbers::put_sum(out, m.amount);
  }
  return out;
}

// Adds `rows` rows of `amount` under the method, kept in label order; a method left without rows
// goes, so an hour kept write by write holds the bytes of the same hour made again.
void add_channel_method(std::vector<ChannelMethodFigures>& methods, std::string_view method, std::int64_t rows,
                        ExactMoney amount) {
  auto it = std::ranges::lower_bound(methods, method, {}, &ChannelMethodFigures::method);
  if (it == methods.end() || it->method != method) it = methods.insert(it, ChannelMethodFigures{std::string(method)});
  it->rows += rows;
  it->amount += amount;
  if (it->rows == 0) methods.erase(it);
}

void add_channel_figures(ChannelHourFigures& into, ChannelHourFigures part, int sign) {
  const auto counts = channel_counts(into);
  const auto part_counts = channel_counts(part);
  for (std::size_t i = 0; i < kChannelCounts; ++i) *counts[i] += sign * *part_counts[i];
  const auto amounts = channel_amounts(into);
  const auto part_amounts = channel_amounts(part);
  for (std::size_t i = 0; i < kChannelAmounts; ++i) *amounts[i] += sign * *part_amounts[i];
  for (const ChannelMethodFigures& m : part.methods) {
    add_channel_method(into.methods, m.method, sign * m.rows, sign * m.amount);
  }
}

// One document's part, as the reports read it.
class ChannelPart {
 public:
  ChannelPart() { part_.documents = 1; }

  // A takings row: as the period's payment rows count it (reports/period_sales.cpp).
  void row(std::string_view method, double amount, bool first) {
    part_.rows += 1;
    if (first) part_.firsts += 1;
    add(amount, part_.amount);
    if (!(std::fabs(amount) < 0.005)) {
      ExactMoney units = 0;
      add(amount, units);
      add_channel_method(part_.methods, method, 1, units);
    }
    if (amount > 0) add(amount, part_.gross);
    if (amount < 0) {
      part_.returns += 1;
      add(-amount, part_.refunded);
    }
  }
  void dashboard(double amount) {
    part_.dashboard_rows += 1;
    add(amount, part_.dashboard);
    if (amount < 0) part_.dashboard_returns += 1;
  }
  void add(double v, ExactMoney& into) {
    if (const auto k = exact_money(v)) into += *k;
    else inexact();
  }
  void inexact() { part_.inexact = 1; }
  ChannelHourFigures& figures() { return part_; }

 private:
  ChannelHourFigures part_;
};

// A whole number of units small enough that any sum of a shop's history stays exact.
std::optional<std::int64_t> channel_units(double v) {
  if (!(std::fabs(v) < 1e12) || v != std::trunc(v)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

ChannelHourFigures order_part(std::string_view figures) {
  ChannelPart part;
  const SaleFiguresView fact = view_sale_figures(figures);
  if (fact.on_dashboard) part.dashboard(fact.dashboard_amount);
  SaleRowView sale;
  if (fact.has_row && read_sale_figures_row(fact, sale, false)) {
    bool first = true;
    for (const SaleRowMethodView& m : sale.methods) {
      part.row(m.method, m.amount, first);
      first = false;
    }
  }
  // The sales report's sums of the order, which the summary adds up.
  if (fact.has_row && read_sale_figures_row(fact, sale, true)) {
    ChannelHourFigures& f = part.figures();
    part.add(sale.tax, f.tax);
    part.add(sale.discount, f.discount);
    if (sale.total > 0) {
      for (const SaleRowLineView& line : sale.lines) {
        if (const auto units = channel_units(line.quantity)) f.items += *units;
        else part.inexact();
      }
    }
  }
  return part.figures();
}

// Whether a stored time compares as its instant with every UTC bound a report's reading of the
// documents compares it with (whole seconds, "+00:00"), and lies within a day of its local day:
// its first nineteen characters are the instant's UTC seconds.
bool stored_as_utc(std::string_view text, MicroTime instant) {
  if (text.size() < 20) return false;
  if (const char c = text[19]; c != '.' && c != 'Z' && c != 'z' && c != '+' && c != '-') return false;
  const std::string seconds = date::format("%Y-%m-%dT%H:%M:%S", std::chrono::floor<std::chrono::seconds>(instant));
  return text.substr(0, 19) == seconds;
}

// The stored time a report reads of a payment: its `paid_at`, else its `created_at`, as texts;
// `stored_first` whether the documents' SQL, which takes the first of them present, takes the same.
std::optional<std::string_view> payment_time(const Json& payment, bool& stored_first) {
  const auto present = [&](std::string_view key) {
    const auto it = payment.find(key);
    return it != payment.end() && !it->is_null();
  };
  auto time = json_str(payment, "paid_at");
  if (time) {
    stored_first = true;
  } else {
    time = json_str(payment, "created_at");
    stored_first = !present("paid_at");
  }
  return time;
}

std::optional<Json> channel_json_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  auto parsed = parse_json(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> channel_text_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// A document that does not read: no report reads it either (a read of it fails), so its period
// reads the documents.
ChannelHourFigures unread_part() {
  ChannelPart part;
  part.inexact();
  return part.figures();
}

ChannelHourFigures payment_part(const std::optional<Json>& payment, const std::optional<Json>& invoice,
                                const std::optional<std::string>& base_currency, std::string_view business_id) {
  if (!payment) return unread_part();
  ChannelPart part;
  bool stored_first = false;
  const auto time = payment_time(*payment, stored_first);
  const auto instant = time ? parse_rfc3339(*time) : std::nullopt;
  if (!instant) return part.figures();
  if (!stored_first || !stored_as_utc(*time, *instant)) part.inexact();
  // A business without a currency of its own counts in the device's country's: not the store's.
  if (!base_currency) part.inexact();
  const std::string base = base_currency.value_or("");
  if (!json_str(*payment, "reversed_at")) {
    // The invoice lends its currency and rate only to a payment that names no currency of its
    // own, or names another than the business's without a rate, and only the business's own.
    const auto own_currency = json_str(*payment, "currency");
    const bool own_named = own_currency && !is_blank(*own_currency);
    const auto own_rate = json_f64(*payment, "exchange_rate");
    const bool needs_invoice = !own_named || (!ascii_iequal(*own_currency, base) && !(own_rate && *own_rate > 0));
    const Json* lends = nullptr;
    if (needs_invoice && invoice && json_str(*invoice, "business_id") == business_id) lends = &*invoice;
    part.row(payment_method_label(json_str(*payment, "payment_method")),
             base_currency_amount(*payment, lends, base), true);
  }
  if (const auto it = payment->find("reversed_at"); it == payment->end() || it->is_null()) {
    part.dashboard(trading_payment_amount(*payment));
  }
  return part.figures();
}

ChannelHourFigures allocation_part(const std::optional<Json>& allocation) {
  if (!allocation) return unread_part();
  ChannelPart part;
  const auto time = json_str(*allocation, "applied_at");
  const auto instant = time ? parse_rfc3339(*time) : std::nullopt;
  if (!instant) return part.figures();
  if (!stored_as_utc(*time, *instant)) part.inexact();
  part.row(payment_method_label(json_str(*allocation, "payment_method")), json_f64(*allocation, "amount").value_or(0),
           true);
  return part.figures();
}

// The instant a document is kept at: a payment's (kind 0) paid or created time, an allocation's
// (kind 1) applied time; none when it has none that reads.
std::optional<std::int64_t> document_at(const std::optional<Json>& doc, std::int64_t kind) {
  if (!doc) return std::nullopt;
  std::optional<std::string_view> time;
  if (kind == 0) {
    bool stored_first = false;
    time = payment_time(*doc, stored_first);
  } else {
    time = json_str(*doc, "applied_at");
  }
  const auto instant = time ? parse_rfc3339(*time) : std::nullopt;
  if (!instant) return std::nullopt;
  return instant->time_since_epoch().count();
}

// ---- SQL functions -----------------------------------------------------------------------------

// The other channels' hours' bytes, for their SQL functions.
struct ChannelSumsForm {
  using Sums = ChannelHourFigures;
  static Sums read(std::string_view b) { return read_channel_blob(b); }
  static std::string bytes(const Sums& s) { return channel_blob(s); }
  static void add(Sums& into, const Sums& part, int sign) { add_channel_figures(into, part, sign); }
};
using ChannelSumFunctions = kept_blob_sums::Functions<ChannelSumsForm>;

std::string_view channel_blob_arg(sqlite3_value* v) { return kept_blob_sums::blob_arg(v); }

void result_channel(sqlite3_context* ctx, const ChannelHourFigures& s) { ChannelSumFunctions::result(ctx, s); }

// A part that could not be made counts as a document that cannot be summed: its periods read the
// documents.
template <typename Make>
void result_part(sqlite3_context* ctx, Make make) {
  try {
    result_channel(ctx, make());
  } catch (...) {
    try {
      result_channel(ctx, unread_part());
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }
}

void sql_channel_order_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  result_part(ctx, [&] { return order_part(channel_blob_arg(argv[0])); });
}

void sql_channel_payment_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  result_part(ctx, [&] {
    const auto business = channel_text_arg(argv[3]);
    return payment_part(channel_json_arg(argv[0]), channel_json_arg(argv[1]), channel_text_arg(argv[2]), business.value_or(""));
  });
}

void sql_channel_allocation_part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  result_part(ctx, [&] { return allocation_part(channel_json_arg(argv[0])); });
}

void sql_channel_document_at(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    if (const auto at = document_at(channel_json_arg(argv[0]), sqlite3_value_int64(argv[1]))) {
      sqlite3_result_int64(ctx, *at);
      return;
    }
  } catch (...) {
  }
  sqlite3_result_null(ctx);
}

void sql_channel_hour_kept(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, read_channel_blob(channel_blob_arg(argv[0])).documents);
}

// ---- The invoices' hook ------------------------------------------------------------------------

constexpr std::string_view kAddToHour =
    "ON CONFLICT(business_id, day, hour) DO UPDATE SET figures = channel_hour_add(figures, excluded.figures, 1);";

// A payment's invoice, as its amount reads it: the invoice its text `invoice_id` names.
std::string invoice_of_payment_sql(std::string_view row) {
  return fmt::format(
      "(SELECT i.data FROM cloud_invoices i WHERE i.id = CASE WHEN json_type({0}.data, '$.invoice_id') = 'text' "
      "THEN json_extract({0}.data, '$.invoice_id') ELSE '' END)",
      row);
}

// The part of the payment row named `row` with the invoice document `invoice` (SQL).
std::string payment_part_sql(std::string_view row, std::string_view invoice) {
  return fmt::format("channel_payment_part({0}.data, {1}, {2}, {0}.business_id)", row, invoice,
                     currency_of_business_sql(fmt::format("{}.business_id", row)));
}

// The payments of the invoice `invoice` (an id, SQL) of business `business` that the build has
// passed, moved from their part with the invoice `before` to their part with `after` (documents,
// SQL, or NULL), where `when` holds: the first parts taken away (added negated), then the others
// added. Each payment is in its hour already.
std::string move_invoice_payments(std::string_view invoice, std::string_view business, std::string_view before,
                                  std::string_view after, std::string_view when = "1") {
  const std::string at = "channel_document_at(p.data, 0)";
  const std::string zone = zone_of_business_sql("p.business_id");
  const auto add = [&](std::string_view part) {
    return fmt::format(
        "INSERT INTO payment_day_figures(business_id, day, hour, figures) SELECT b, d, h, channel_hour_sum(m) FROM "
        "(SELECT p.business_id AS b, local_day_of({0}, {1}) AS d, local_hour_of({0}, {1}) AS h, {2} AS m "
        "FROM cloud_invoice_payments p WHERE ({3}) AND p.business_id = {4} AND "
        "json_extract(p.data, '$.invoice_id') = {5} AND p.rowid <= {6} AND {0} IS NOT NULL) WHERE true "
        "GROUP BY b, d, h {7}",
        at, zone, part, when, business, invoice, kept_build_reach_sql(kPaymentDaysBuild), kAddToHour);
  };
  return add(fmt::format("channel_hour_add(NULL, {}, -1)", payment_part_sql("p", before))) +
         add(payment_part_sql("p", after));
}

}  // namespace

std::string_view payment_day_part_sql() {
  static const std::string part = payment_part_sql("{row}", invoice_of_payment_sql("{row}"));
  return part;
}

std::string invoice_payment_day_triggers_sql(const kept::Figure&) {
  // An invoice written, changed in what its payments borrow, or gone: its payments' amounts move.
  const auto business = [](std::string_view row) { return fmt::format("json_extract({}.data, '$.business_id')", row); };
  const std::string lent_changed =
      "old.id IS NOT new.id OR json_extract(old.data, '$.business_id') IS NOT json_extract(new.data, '$.business_id') "
      "OR json_extract(old.data, '$.currency') IS NOT json_extract(new.data, '$.currency') "
      "OR json_extract(old.data, '$.exchange_rate') IS NOT json_extract(new.data, '$.exchange_rate')";
  const std::string other_payments =
      "old.id IS NOT new.id OR json_extract(old.data, '$.business_id') IS NOT json_extract(new.data, '$.business_id')";
  const std::string on_update =
      move_invoice_payments("old.id", business("old"), "old.data",
                            "(SELECT i.data FROM cloud_invoices i WHERE i.id = old.id)") +
      // The payments of the new id and business, where those are others: before, no invoice of
      // that id lent to them (or the same one, of another business).
      move_invoice_payments("new.id", business("new"), "CASE WHEN old.id = new.id THEN old.data END", "new.data",
                            other_payments);
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON cloud_invoices BEGIN {3} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON cloud_invoices WHEN {6} BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON cloud_invoices BEGIN {5} END;",
      kInvoicePaymentDayTriggers[0], kInvoicePaymentDayTriggers[1], kInvoicePaymentDayTriggers[2],
      move_invoice_payments("new.id", business("new"), "NULL", "new.data"), on_update,
      move_invoice_payments("old.id", business("old"), "old.data", "NULL"), lent_changed);
}

double trading_payment_amount(const Json& payment) {
  const double base = number_or_zero(payment, "base_currency_amount");
  if (base != 0) return base;
  const double rate = number_or_zero(payment, "exchange_rate");
  return number_or_zero(payment, "amount") * (rate > 0 ? rate : 1.0);
}

// The three channels as declared in kept_tables.cpp, made together under one version.
StoreResult<void> create_channel_day_figures(Connection& c) { return kept::open_sums(c, "order_day_figures"); }


namespace {

// Whether the channel's kept hours can be read, and its statement over the period's hours when so.
StoreResult<std::optional<Stmt>> channel_hours_statement(Connection& c, KeptChannel channel,
                                                          std::string_view business_id, std::string_view first_day,
                                                          std::string_view last_day, bool total) {
  // The tables and triggers are looked for at open (`create_channel_day_figures`), which makes
  // them again where one is missing: here the version alone.
  const ChannelTable& t = channel_table(channel);
  auto figure = kept::declared_figure(t.table);
  if (!figure) return std::unexpected(figure.error());
  auto version = meta_get(c, (*figure)->version.key);
  if (!version) return std::unexpected(version.error());
  if (*version != (*figure)->version.value) return std::optional<Stmt>();
  // The orders' hours are kept from their kept facts: while those, or the hours themselves, are
  // still being made, the hours hold only some of the documents.
  std::vector<std::string_view> builds{t.build};
  if (channel == KeptChannel::orders) builds.push_back(kOrderFactsBuild);
  for (const std::string_view build : builds) {
    auto state = kept_build_state(c, build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return std::optional<Stmt>();
  }
  auto st = c.prepare(
      total ? fmt::format("SELECT figures FROM {} WHERE business_id = ?1 AND day >= ?2 AND day <= ?3", t.table)
            : fmt::format("SELECT day, hour, figures FROM {} WHERE business_id = ?1 AND day >= ?2 AND day <= ?3 "
                          "ORDER BY day, hour",
                          t.table));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(first_day), std::string(last_day)}); !b) {
    return std::unexpected(b.error());
  }
  return std::optional<Stmt>(std::move(*st));
}

}  // namespace

StoreResult<std::optional<std::vector<ChannelHourFigures>>> read_channel_hours(Connection& c, KeptChannel channel,
                                                                               std::string_view business_id,
                                                                               std::string_view first_day,
                                                                               std::string_view last_day,
                                                                               bool with_methods) {
  using Answer = std::optional<std::vector<ChannelHourFigures>>;
  auto st = channel_hours_statement(c, channel, business_id, first_day, last_day, false);
  if (!st) return std::unexpected(st.error());
  if (!*st) return Answer();
  Stmt& rows = **st;
  std::vector<ChannelHourFigures> out;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ChannelHourFigures f = read_channel_blob(rows.bytes(2), with_methods);
    if (f.inexact > 0) return Answer();
    f.day = std::string(rows.bytes(0));
    auto hour = rows.int64(1);
    if (!hour) return std::unexpected(hour.error());
    f.hour = static_cast<int>(*hour);
    out.push_back(std::move(f));
  }
  return Answer(std::move(out));
}

StoreResult<std::optional<ChannelHourFigures>> read_channel_total(Connection& c, KeptChannel channel,
                                                                  std::string_view business_id,
                                                                  std::string_view first_day,
                                                                  std::string_view last_day) {
  using Answer = std::optional<ChannelHourFigures>;
  auto st = channel_hours_statement(c, channel, business_id, first_day, last_day, true);
  if (!st) return std::unexpected(st.error());
  if (!*st) return Answer();
  Stmt& rows = **st;
  ChannelHourFigures total;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    add_channel_figures(total, read_channel_blob(rows.bytes(0), false), 1);
  }
  if (total.inexact > 0) return Answer();
  return Answer(std::move(total));
}

int register_channel_day_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"channel_order_part", 1, sql_channel_order_part},
      {"channel_payment_part", 4, sql_channel_payment_part},
      {"channel_allocation_part", 1, sql_channel_allocation_part},
      {"channel_document_at", 2, sql_channel_document_at},
      {"channel_hour_add", 3, ChannelSumFunctions::add},
      {"channel_hour_kept", 1, sql_channel_hour_kept},
  };
  if (const int rc = register_kept_scalars(db, kScalars, kFlags); rc != SQLITE_OK) return rc;
  return ChannelSumFunctions::create_sum(db, "channel_hour_sum", kFlags);
}

}  // namespace pos
