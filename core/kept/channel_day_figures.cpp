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
#include "core/kept/kept_blob_sums.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_schema.hpp"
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

constexpr std::string_view kChannelDaysVersion = "1";
constexpr std::string_view kChannelDaysVersionKey = "channel_day_figures_version";


struct ChannelTable {
  KeptChannel channel;
  std::string_view table;
  std::string_view build;
  std::string_view source;  // the documents the build walks
};
constexpr std::array<ChannelTable, 3> kChannelTables = {{
    {KeptChannel::orders, "order_day_figures", kOrderDaysBuild, "cloud_webshop_orders"},
    {KeptChannel::payments, "payment_day_figures", kPaymentDaysBuild, "cloud_invoice_payments"},
    {KeptChannel::allocations, "allocation_day_figures", kAllocationDaysBuild, "cloud_installment_allocations"},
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

// ---- The schema --------------------------------------------------------------------------------

std::string channel_tables_schema() {
  std::string sql;
  for (const ChannelTable& t : kChannelTables) {
    sql += fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (business_id TEXT NOT NULL, day TEXT NOT NULL, hour INTEGER NOT NULL, "
        "figures BLOB, PRIMARY KEY (business_id, day, hour)) WITHOUT ROWID;",
        t.table);
  }
  return sql;
}

constexpr std::string_view kAddToHour =
    "ON CONFLICT(business_id, day, hour) DO UPDATE SET figures = channel_hour_add(figures, excluded.figures, 1);";

// For a trigger's own row: `sign` 1 adds the part `part` of a document of business `business` at
// instant `at` (SQL) to its hour, -1 takes it away (and the hour goes when no document is left in
// it). `reach` is the SQL test that the build has passed the document.
std::string move_channel_hour(std::string_view table, std::string_view business, std::string_view at,
                              std::string_view part, std::string_view reach, int sign) {
  const std::string zone = zone_of_business_sql(business);
  const std::string day = fmt::format("local_day_of({}, {})", at, zone);
  const std::string hour = fmt::format("local_hour_of({}, {})", at, zone);
  // A document of no business is in no business's period.
  const std::string kept = fmt::format("{0} IS NOT NULL AND {0} > {1} AND {2} IS NOT NULL AND {3}", at,
                                       kKeptNoInstant, business, reach);
  if (sign > 0) {
    return fmt::format("INSERT INTO {0}(business_id, day, hour, figures) SELECT {1}, {2}, {3}, {4} WHERE {5} {6}",
                       table, business, day, hour, part, kept, kAddToHour);
  }
  return fmt::format(
      "UPDATE {0} SET figures = channel_hour_add(figures, {4}, -1) WHERE {5} AND business_id = {1} AND day = {2} "
      "AND hour = {3};"
      "DELETE FROM {0} WHERE {5} AND business_id = {1} AND day = {2} AND hour = {3} AND channel_hour_kept(figures) <= 0;",
      table, business, day, hour, part, kept);
}

// A payment's invoice, as its amount reads it: the invoice its text `invoice_id` names.
std::string invoice_of_payment_sql(std::string_view row) {
  return fmt::format(
      "(SELECT i.data FROM cloud_invoices i WHERE i.id = CASE WHEN json_type({0}.data, '$.invoice_id') = 'text' "
      "THEN json_extract({0}.data, '$.invoice_id') ELSE '' END)",
      row);
}

std::string currency_of_business_sql(std::string_view business) {
  return fmt::format(
      "(SELECT CASE WHEN json_type(z.data, '$.currency') = 'text' THEN json_extract(z.data, '$.currency') END "
      "FROM businesses z WHERE z.id = {})",
      business);
}

std::string payment_part_sql(std::string_view row, std::string_view invoice) {
  return fmt::format("channel_payment_part({0}.data, {1}, {2}, {0}.business_id)", row, invoice,
                     currency_of_business_sql(fmt::format("{}.business_id", row)));
}

constexpr std::array<std::string_view, 15> kChannelTriggers = {
    "webshop_order_figures_channel_insert", "webshop_order_figures_channel_update",
    "webshop_order_figures_channel_delete", "cloud_invoice_payments_channel_insert",
    "cloud_invoice_payments_channel_update", "cloud_invoice_payments_channel_delete",
    "cloud_invoices_channel_insert",         "cloud_invoices_channel_update",
    "cloud_invoices_channel_delete",         "cloud_installment_allocations_channel_insert",
    "cloud_installment_allocations_channel_update", "cloud_installment_allocations_channel_delete",
    "businesses_channel_insert",             "businesses_channel_update",
    "businesses_channel_delete"};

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

std::string channel_triggers_sql() {
  std::string sql;
  // The orders, through their kept figures.
  {
    const std::string reach = kept_build_reach_sql(kOrderDaysBuild);
    const auto move = [&](std::string_view row, int sign) {
      return move_channel_hour("order_day_figures", fmt::format("{}.business_id", row), fmt::format("{}.at", row),
                               fmt::format("channel_order_part({}.figures)", row),
                               fmt::format("{}.doc <= {}", row, reach), sign);
    };
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON webshop_order_figures BEGIN {3} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON webshop_order_figures BEGIN {4}{3} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON webshop_order_figures BEGIN {4} END;",
        kChannelTriggers[0], kChannelTriggers[1], kChannelTriggers[2], move("new", 1), move("old", -1));
  }
  // The invoice payments, each with the invoice it names.
  {
    const std::string reach = kept_build_reach_sql(kPaymentDaysBuild);
    const auto move = [&](std::string_view row, int sign) {
      return move_channel_hour("payment_day_figures", fmt::format("{}.business_id", row),
                               fmt::format("channel_document_at({}.data, 0)", row),
                               payment_part_sql(row, invoice_of_payment_sql(row)),
                               fmt::format("{}.rowid <= {}", row, reach), sign);
    };
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON cloud_invoice_payments BEGIN {3} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON cloud_invoice_payments BEGIN {4}{3} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON cloud_invoice_payments BEGIN {4} END;",
        kChannelTriggers[3], kChannelTriggers[4], kChannelTriggers[5], move("new", 1), move("old", -1));
  }
  // An invoice written, changed in what its payments borrow, or gone: its payments' amounts move.
  {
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
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON cloud_invoices BEGIN {3} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON cloud_invoices WHEN {6} BEGIN {4} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON cloud_invoices BEGIN {5} END;",
        kChannelTriggers[6], kChannelTriggers[7], kChannelTriggers[8],
        move_invoice_payments("new.id", business("new"), "NULL", "new.data"), on_update,
        move_invoice_payments("old.id", business("old"), "old.data", "NULL"), lent_changed);
  }
  // The instalment allocations.
  {
    const std::string reach = kept_build_reach_sql(kAllocationDaysBuild);
    const auto move = [&](std::string_view row, int sign) {
      return move_channel_hour("allocation_day_figures", fmt::format("{}.business_id", row),
                               fmt::format("channel_document_at({}.data, 1)", row),
                               fmt::format("channel_allocation_part({}.data)", row),
                               fmt::format("{}.rowid <= {}", row, reach), sign);
    };
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON cloud_installment_allocations BEGIN {3} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE ON cloud_installment_allocations BEGIN {4}{3} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON cloud_installment_allocations BEGIN {4} END;",
        kChannelTriggers[9], kChannelTriggers[10], kChannelTriggers[11], move("new", 1), move("old", -1));
  }
  // A business's zone or currency set, changed or gone: its days, or its payments' amounts, are
  // others, made again in the background from the start, the reports reading the documents
  // meanwhile.
  {
    std::string restart;
    for (const ChannelTable& t : kChannelTables) restart += restart_kept_build_sql(t.table, t.build, t.source);
    const auto currency = [](std::string_view data) {
      return fmt::format("CASE WHEN json_type({0}, '$.currency') = 'text' THEN json_extract({0}, '$.currency') END",
                         data);
    };
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON businesses WHEN {3} IS NOT NULL OR {4} IS NOT NULL "
        "BEGIN {7} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF id, data ON businesses WHEN old.id IS NOT new.id OR "
        "{5} IS NOT {3} OR {6} IS NOT {4} BEGIN {7} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON businesses WHEN {5} IS NOT NULL OR {6} IS NOT NULL "
        "BEGIN {7} END;",
        kChannelTriggers[12], kChannelTriggers[13], kChannelTriggers[14], zone_of_data_sql("new.data"),
        currency("new.data"), zone_of_data_sql("old.data"), currency("old.data"), restart);
  }
  return sql;
}

std::vector<std::string> channel_table_names() {
  std::vector<std::string> names;
  for (const ChannelTable& t : kChannelTables) names.emplace_back(t.table);
  return names;
}

std::string drop_channel_figures() {
  return drop_kept_objects_sql({kChannelTriggers.begin(), kChannelTriggers.end()}, channel_table_names());
}

StoreResult<bool> channel_figures_whole(Connection& c) {
  auto version = meta_get(c, kChannelDaysVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kChannelDaysVersion) return false;
  std::vector<std::string> names = channel_table_names();
  names.insert(names.end(), kChannelTriggers.begin(), kChannelTriggers.end());
  return kept_objects_present(c, names);
}

// Adds the parts of the documents `rows` gives (each with its business `b`, instant `a` and part
// `p`) to their hours.
StoreResult<void> add_channel_run(Connection& c, std::string_view table, std::string_view rows, std::int64_t from,
                                  std::int64_t to) {
  auto st = c.prepare(fmt::format(
      "INSERT INTO {0}(business_id, day, hour, figures) SELECT b, local_day_of(a, z), local_hour_of(a, z), "
      "channel_hour_sum(p) FROM ({1}) WHERE a IS NOT NULL AND a > {2} AND b IS NOT NULL GROUP BY b, local_day_of(a, z), "
      "local_hour_of(a, z) {3}",
      table, rows, kKeptNoInstant, kAddToHour));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

double trading_payment_amount(const Json& payment) {
  const double base = number_or_zero(payment, "base_currency_amount");
  if (base != 0) return base;
  const double rate = number_or_zero(payment, "exchange_rate");
  return number_or_zero(payment, "amount") * (rate > 0 ? rate : 1.0);
}

StoreResult<void> create_channel_day_figures(Connection& c) {
  auto whole = channel_figures_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  // New, missing a trigger or of another version: made empty with their triggers on, and filled in
  // the background, the reports reading the documents until each is whole.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (const ChannelTable& t : kChannelTables) {
    if (auto r = put_away_kept_tables(c, {t.table}); !r) return r;
  }
  if (auto r = c.execute_batch(drop_channel_figures() + channel_tables_schema() + channel_triggers_sql()); !r) return r;
  for (const ChannelTable& t : kChannelTables) {
    if (auto r = start_kept_build(c, t.build); !r) return r;
  }
  if (auto r = meta_set(c, kChannelDaysVersionKey, kChannelDaysVersion); !r) return r;
  return tx->commit();
}

StoreResult<void> run_order_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The facts' index by document finds the run's figures.
  return add_channel_run(c, "order_day_figures",
                         fmt::format("SELECT f.business_id AS b, f.at AS a, {} AS z, channel_order_part(f.figures) AS p "
                                     "FROM webshop_order_facts t JOIN webshop_order_figures f ON f.business_id = "
                                     "t.business_id AND f.at = t.at AND f.doc = t.doc WHERE t.doc > ?1 AND t.doc <= ?2",
                                     zone_of_business_sql("f.business_id")),
                         from, to);
}

StoreResult<void> run_payment_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  return add_channel_run(c, "payment_day_figures",
                         fmt::format("SELECT p.business_id AS b, channel_document_at(p.data, 0) AS a, {} AS z, {} AS p "
                                     "FROM cloud_invoice_payments p WHERE p.rowid > ?1 AND p.rowid <= ?2",
                                     zone_of_business_sql("p.business_id"),
                                     payment_part_sql("p", invoice_of_payment_sql("p"))),
                         from, to);
}

StoreResult<void> run_allocation_days_build(Connection& c, std::int64_t from, std::int64_t to) {
  return add_channel_run(c, "allocation_day_figures",
                         fmt::format("SELECT p.business_id AS b, channel_document_at(p.data, 1) AS a, {} AS z, "
                                     "channel_allocation_part(p.data) AS p FROM cloud_installment_allocations p "
                                     "WHERE p.rowid > ?1 AND p.rowid <= ?2",
                                     zone_of_business_sql("p.business_id")),
                         from, to);
}

namespace {

// Whether the channel's kept hours can be read, and its statement over the period's hours when so.
StoreResult<std::optional<Stmt>> channel_hours_statement(Connection& c, KeptChannel channel,
                                                          std::string_view business_id, std::string_view first_day,
                                                          std::string_view last_day, bool total) {
  // The tables and triggers are looked for at open (`create_channel_day_figures`), which makes
  // them again where one is missing: here the version alone.
  auto version = meta_get(c, kChannelDaysVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kChannelDaysVersion) return std::optional<Stmt>();
  const ChannelTable& t = channel_table(channel);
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
