#include "core/lists/invoice_analytics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_facts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

double analytics_base_amount(const InvoiceFacts& row, const std::optional<double>& amount) {
  const double rate = row.exchange_rate.value_or(0);
  return amount.value_or(0) * (rate > 0 ? rate : 1.0);
}

bool is_quotation_type(const InvoiceFacts& row) { return row.type == std::optional<std::string>("quotation"); }

// A row's status, "draft" when it has none.
std::string_view analytics_status(const InvoiceFacts& row) {
  return row.status ? std::string_view(*row.status) : std::string_view("draft");
}

// The day an invoice or quote counts on: its issue date, else its creation time.
std::optional<std::string> analytics_document_day(const InvoiceFacts& row, LocalDates& dates) {
  if (row.issue_date) return dates.of(*row.issue_date);
  if (row.created_at) return dates.of(*row.created_at);
  return std::nullopt;
}

bool day_within_period(const std::optional<std::string>& day, std::string_view from, std::string_view to) {
  return day && std::string_view(*day) >= from && std::string_view(*day) <= to;
}

// The first ten characters of stored dates and times whose day may fall in `from`..`to`: a text
// that begins with a day gives that day as it is, or as the day of a time written with an offset
// (at most 23:59) and turned into the zone (whose offsets are smaller than a day), so its day is
// less than three days from the one written. None when the period's bounds are not days.
struct DayWindow {
  std::string first, last;
};
std::optional<DayWindow> analytics_day_window(std::string_view from, std::string_view to) {
  // Bounds written otherwise ("2024-5-1") compare with the days as texts in other ways.
  const auto written = [](std::string_view bound) {
    const auto day = parse_day(bound);
    return day && day_text(*day) == bound;
  };
  if (!written(from) || !written(to)) return std::nullopt;
  DayWindow w{add_days_to_date(from, -3), add_days_to_date(to, 3)};
  // Near the ends of the years written with four digits the day is not moved: no window.
  if (w.first == from || w.last == to) return std::nullopt;
  return w;
}

// The business's invoices and quotes not deleted as the figures read them, each list in id order
// (the order the figures add them in): those counted by their day in the period, the open ones,
// and those whose days to pay may count, by id.
struct AnalyticsInvoices {
  std::vector<InvoiceFacts> dated;
  std::vector<InvoiceFacts> open;
  std::unordered_map<std::string, InvoiceFacts> by_id;
};

InvoiceFacts kept_invoice_facts(const Stmt& st) {
  return InvoiceFacts{kept_text(st, 0), kept_text(st, 1), kept_text(st, 2), kept_text(st, 3),
                      kept_text(st, 4), kept_text(st, 5), kept_text(st, 6), kept_text(st, 7),
                      kept_number(st, 8), kept_number(st, 9), kept_number(st, 10)};
}

// Steps `st` (its columns those of `InvoiceFacts`, in order) to its end.
StoreResult<std::vector<InvoiceFacts>> kept_invoices(Stmt& st, const SqlParams& params) {
  if (auto b = st.bind_all(params); !b) return std::unexpected(b.error());
  std::vector<InvoiceFacts> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    out.push_back(kept_invoice_facts(st));
  }
}

// From the documents every invoice is in each list; from the kept rows only those the figures can
// use: the ones whose day may fall in the period (`window`; all when none), the open ones, and
// those named in `paid` (their last payment falls in the period).
StoreResult<AnalyticsInvoices> analytics_invoices(Connection& c, std::string_view business_id, ListRowsFrom from,
                                                  const std::optional<DayWindow>& window,
                                                  std::span<const std::string_view> paid) {
  AnalyticsInvoices out;
  const KeptListTable* kept = list_rows_source("cloud_invoices", from).kept;
  if (!kept) {
    auto rows = select_rows(c, "cloud_invoices", "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL",
                            {std::string(business_id)}, "id", kEveryRow, 0);
    if (!rows) return std::unexpected(rows.error());
    out.dated.reserve(rows->size());
    for (const auto& row : *rows) out.dated.push_back(invoice_facts_of(row));
    out.open = out.dated;
    for (const auto& row : out.dated) {
      if (row.id) out.by_id.emplace(*row.id, row);
    }
    return out;
  }
  const std::string columns =
      "id, f_type, f_status, f_issue_date, f_created_at, f_due_date, f_customer_id, f_customer_name, f_balance_due, "
      "f_exchange_rate, f_total";
  const std::string business = std::string(business_id);
  {
    // Near the period by the kept day's index (named, as the planner would rather walk the rows in
    // id order); a day text that does not begin with a day is always read, a row without one never
    // counts.
    const auto near = [&](std::string_view key_test) {
      return fmt::format("SELECT {0} FROM {1} INDEXED BY {1}_by_day WHERE business_id = ?1 AND f_deleted_at IS NULL "
                         "AND {2} {3}",
                         columns, kept->kept, kept_day_key_sql("f_issue_date", "f_created_at"), key_test);
    };
    auto st = c.prepare(window ? fmt::format("{} UNION ALL {} ORDER BY id", near("BETWEEN ?2 AND ?3"), near("= ''"))
                               : fmt::format("SELECT {} FROM {} WHERE business_id = ?1 AND f_deleted_at IS NULL "
                                             "ORDER BY id",
                                             columns, kept->kept));
    if (!st) return std::unexpected(st.error());
    SqlParams params = {business};
    if (window) {
      params.emplace_back(window->first);
      params.emplace_back(window->last);
    }
    auto rows = kept_invoices(*st, params);
    if (!rows) return std::unexpected(rows.error());
    out.dated = std::move(*rows);
  }
  {
    // The open ones whatever their day; the members not read here are not needed for them.
    auto st = c.prepare(fmt::format(
        "SELECT id, f_type, f_status, NULL, NULL, f_due_date, NULL, NULL, f_balance_due, f_exchange_rate, NULL FROM {} "
        "WHERE business_id = ?1 AND f_deleted_at IS NULL AND f_status IN ('sent', 'overdue', 'partial') ORDER BY id",
        kept->kept));
    if (!st) return std::unexpected(st.error());
    auto rows = kept_invoices(*st, {business});
    if (!rows) return std::unexpected(rows.error());
    out.open = std::move(*rows);
  }
  {
    Json ids = Json::array();
    for (const auto id : paid) ids.push_back(std::string(id));
    auto st = c.prepare(fmt::format("SELECT {} FROM {} WHERE business_id = ?1 AND f_deleted_at IS NULL AND id IN "
                                    "(SELECT value FROM json_each(?2)) ORDER BY id",
                                    columns, kept->kept));
    if (!st) return std::unexpected(st.error());
    auto rows = kept_invoices(*st, {business, ids.dump()});
    if (!rows) return std::unexpected(rows.error());
    for (auto& row : *rows) {
      if (row.id) out.by_id.emplace(*row.id, std::move(row));
    }
  }
  return out;
}

// Steps `st` (prepared; its columns a payment's paid_at, created_at, invoice_id, payment_method,
// amount and exchange_rate) to its end, as facts.
StoreResult<std::vector<InvoicePaymentFact>> kept_payment_facts(Stmt& st, const SqlParams& params, LocalDates& dates) {
  if (auto b = st.bind_all(params); !b) return std::unexpected(b.error());
  // A text column as a view of the row stepped to; a member of another type reads as none.
  const auto text = [&st](int col) {
    return st.is_text(col) ? std::optional<std::string_view>(st.bytes(col)) : std::nullopt;
  };
  std::vector<InvoicePaymentFact> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto fact = invoice_payment_fact({text(0), text(1), text(2), text(3), kept_number(st, 4), kept_number(st, 5)},
                                     dates);
    if (fact) out.push_back(std::move(*fact));
  }
}

constexpr std::string_view kPaymentColumns = "f_paid_at, f_created_at, f_invoice_id, f_payment_method, f_amount, f_exchange_rate";

// The business's payments not reversed, in id order (the order the figures add them in), as
// facts: from their documents all of them; from their kept list rows those whose day may fall in
// `window` (all when none).
StoreResult<std::vector<InvoicePaymentFact>> analytics_payments(Connection& c, std::string_view business_id,
                                                                ListRowsFrom from, LocalDates& dates,
                                                                const std::optional<DayWindow>& window) {
  const KeptListTable* kept = list_rows_source("cloud_invoice_payments", from).kept;
  if (!kept) {
    std::vector<InvoicePaymentFact> out;
    auto rows = select_rows(c, "cloud_invoice_payments", "business_id = ?1 AND json_extract(data, '$.reversed_at') IS NULL",
                            {std::string(business_id)}, "id", kEveryRow, 0);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      auto fact = invoice_payment_fact({json_str(row, "paid_at"), json_str(row, "created_at"),
                                        json_str(row, "invoice_id"), json_str(row, "payment_method"),
                                        json_f64(row, "amount"), json_f64(row, "exchange_rate")},
                                       dates);
      if (fact) out.push_back(std::move(*fact));
    }
    return out;
  }
  const auto near = [&](std::string_view key_test) {
    return fmt::format("SELECT {0}, id FROM {1} INDEXED BY {1}_by_day WHERE business_id = ?1 AND f_reversed_at IS NULL "
                       "AND {2} {3}",
                       kPaymentColumns, kept->kept, kept_day_key_sql("f_paid_at", "f_created_at"), key_test);
  };
  auto st = c.prepare(window ? fmt::format("{} UNION ALL {} ORDER BY id", near("BETWEEN ?2 AND ?3"), near("= ''"))
                             : fmt::format("SELECT {} FROM {} WHERE business_id = ?1 AND f_reversed_at IS NULL ORDER BY id",
                                           kPaymentColumns, kept->kept));
  if (!st) return std::unexpected(st.error());
  SqlParams params = {std::string(business_id)};
  if (window) {
    params.emplace_back(window->first);
    params.emplace_back(window->last);
  }
  return kept_payment_facts(*st, params, dates);
}

// Every payment not reversed of the invoices `ids`, in id order, from their kept list rows.
StoreResult<std::vector<InvoicePaymentFact>> kept_payments_of(Connection& c, const KeptListTable& kept,
                                                              std::string_view business_id,
                                                              std::span<const std::string_view> ids, LocalDates& dates) {
  Json list = Json::array();
  for (const auto id : ids) list.push_back(std::string(id));
  auto st = c.prepare(fmt::format("SELECT {} FROM {} WHERE business_id = ?1 AND f_reversed_at IS NULL AND f_invoice_id "
                                  "IN (SELECT value FROM json_each(?2)) ORDER BY id",
                                  kPaymentColumns, kept.kept));
  if (!st) return std::unexpected(st.error());
  return kept_payment_facts(*st, {std::string(business_id), list.dump()}, dates);
}

std::string utc_today() {
  const auto now = std::chrono::floor<std::chrono::days>(clock().now());
  return day_text(std::chrono::year_month_day{now});
}

}  // namespace

void add_to_breakdown(std::vector<LabelledValueRow>& rows, std::unordered_map<std::string, std::size_t>& index,
                      const std::string& key, const std::string& label, double value) {
  auto [it, fresh] = index.try_emplace(key, rows.size());
  if (fresh) rows.push_back({key, label, 0, 0});
  rows[it->second].value += value;
  rows[it->second].count += 1;
}

void write_ageing(OrderedJson& answer, const AgeingBuckets& ageing) {
  OrderedJson out = OrderedJson::object();
  const auto number = ordered_finite_or_null;
  out["current"] = number(ageing.current);
  out["d1_30"] = number(ageing.d1_30);
  out["d31_60"] = number(ageing.d31_60);
  out["d61_90"] = number(ageing.d61_90);
  out["d90_plus"] = number(ageing.d90_plus);
  answer["ageing"] = std::move(out);
}

void finish_breakdown(std::vector<LabelledValueRow>& rows) {
  for (auto& row : rows) row.value = round_money(row.value);
  std::ranges::stable_sort(rows, [](const LabelledValueRow& a, const LabelledValueRow& b) {
    return std::strong_order(a.value, b.value) == std::strong_ordering::greater;
  });
}

StoreResult<InvoiceAnalytics> query_invoice_analytics(Connection& c, std::string_view business_id,
                                                      std::string_view from_text, std::string_view to_text,
                                                      std::string_view today_text, ListRowsFrom rows_from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, rows_from, {"cloud_invoices", "cloud_invoice_payments"}); ready) {
    rows_from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  const AnalyticsPeriod period = analytics_period(c, business_id, from_text, to_text);
  const BusinessZone zone = period.zone ? BusinessZone(*period.zone) : std::nullopt;
  const std::string today = parse_day(today_text) ? std::string(today_text) : utc_today();
  const std::string_view from = period.from;
  const std::string_view to = period.to;

  // The payments first: the invoices read are those their figures need.
  LocalDates dates(zone);
  // The payments the period's and the one before's figures may count.
  auto payments = analytics_payments(c, business_id, rows_from, dates,
                                     analytics_day_window(period.prev_from.empty() ? from : period.prev_from, to));
  if (!payments) return std::unexpected(std::move(payments.error()));

  InvoiceAnalytics out;
  double collected = 0;
  double previous = 0;
  std::vector<LabelledValueRow> methods;
  std::unordered_map<std::string, std::size_t> method_index;
  for (const auto& p : *payments) {
    if (p.date >= from && p.date <= to) {
      collected += p.base_amount;
      ++out.collected_count;
      const std::string label = payment_method_label(opt_view(p.method));
      add_to_breakdown(methods, method_index, label, label, p.base_amount);
    }
    if (!period.prev_from.empty() && p.date >= period.prev_from && p.date <= period.prev_to) previous += p.base_amount;
  }
  out.collected = round_money(collected);
  out.previous_collected = round_money(previous);
  finish_breakdown(methods);
  out.methods = std::move(methods);

  // Each invoice's last payment, over all of its payments; only an invoice paid in the period can
  // have its last payment there, so from the kept rows only those invoices' payments are read.
  const std::vector<InvoicePaymentFact>* every_payment = &*payments;
  std::vector<InvoicePaymentFact> payments_of_paid;
  if (const KeptListTable* kept = list_rows_source("cloud_invoice_payments", rows_from).kept) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> ids;
    for (const auto& p : *payments) {
      if (p.date >= from && p.date <= to && seen.insert(p.invoice_id).second) ids.push_back(p.invoice_id);
    }
    auto of_paid = kept_payments_of(c, *kept, business_id, ids, dates);
    if (!of_paid) return std::unexpected(std::move(of_paid.error()));
    payments_of_paid = std::move(*of_paid);
    every_payment = &payments_of_paid;
  }
  std::unordered_map<std::string, std::string> latest_by_invoice;
  std::vector<LatestPayment> latest_order;
  for (const auto& p : *every_payment) {
    auto [it, fresh] = latest_by_invoice.try_emplace(p.invoice_id, p.date);
    if (fresh) latest_order.emplace_back(p.invoice_id, std::string());
    if (p.date > it->second) it->second = p.date;
  }
  for (auto& [invoice_id, day] : latest_order) day = latest_by_invoice[invoice_id];
  // The invoices whose days to pay may count: their last payment falls in the period.
  std::vector<std::string_view> paid_in_period;
  for (const auto& [invoice_id, day] : latest_order) {
    if (std::string_view(day) >= from && std::string_view(day) <= to) paid_in_period.push_back(invoice_id);
  }

  auto invoices = analytics_invoices(c, business_id, rows_from, analytics_day_window(from, to), paid_in_period);
  if (!invoices) return std::unexpected(std::move(invoices.error()));

  std::vector<const InvoiceFacts*> issued;
  for (const auto& row : invoices->dated) {
    const auto status = analytics_status(row);
    if (is_quotation_type(row)) {
      if (status == "draft" || !day_within_period(analytics_document_day(row, dates), from, to)) continue;
      ++out.quotes_sent;
      if (status == "accepted" || status == "converted") ++out.quotes_won;
      continue;
    }
    if ((status == "sent" || status == "paid" || status == "overdue" || status == "partial") &&
        day_within_period(analytics_document_day(row, dates), from, to)) {
      issued.push_back(&row);
    }
  }
  out.issued = issued.size();

  // Open invoices as of today, whatever the period.
  const auto today_day = parse_day(today);
  double outstanding = 0;
  double overdue_value = 0;
  for (const auto& row : invoices->open) {
    if (is_quotation_type(row)) continue;
    const auto status = analytics_status(row);
    if (status != "sent" && status != "overdue" && status != "partial") continue;
    const double balance = analytics_base_amount(row, row.balance_due);
    if (!(balance > 0)) continue;
    outstanding += balance;
    const auto& due_text = row.due_date;
    const auto due = due_text && due_text->size() >= 10 ? parse_day(std::string_view(*due_text).substr(0, 10))
                                                        : std::nullopt;
    if (!due || !today_day) {
      out.ageing.current += balance;
      continue;
    }
    const auto days = (std::chrono::sys_days{*today_day} - std::chrono::sys_days{*due}).count();
    if (days <= 0) {
      out.ageing.current += balance;
      continue;
    }
    if (days <= 30) {
      out.ageing.d1_30 += balance;
    } else if (days <= 60) {
      out.ageing.d31_60 += balance;
    } else if (days <= 90) {
      out.ageing.d61_90 += balance;
    } else {
      out.ageing.d90_plus += balance;
    }
    ++out.overdue;
    overdue_value += balance;
  }
  out.outstanding = round_money(outstanding);
  out.overdue_value = round_money(overdue_value);

  // Issued value and the largest customers.
  std::unordered_map<std::string, std::string> names;
  for (const InvoiceFacts* row : issued) {
    if (row->customer_id && row->customer_name) names[*row->customer_id] = *row->customer_name;
  }
  double issued_value = 0;
  std::vector<LabelledValueRow> customers;
  std::unordered_map<std::string, std::size_t> customer_index;
  for (const InvoiceFacts* row : issued) {
    const double total = analytics_base_amount(*row, row->total);
    issued_value += total;
    const auto& id = row->customer_id;
    const auto& name = row->customer_name;
    if (!id && !name) continue;
    const std::string key = id ? std::string(*id) : "name:" + std::string(*name);
    std::string label;
    if (const auto known = names.find(key); known != names.end()) {
      label = known->second;
    } else if (!id) {
      label = std::string(*name);
    } else {
      label = "Customer";
    }
    add_to_breakdown(customers, customer_index, key, label, total);
  }
  out.issued_value = round_money(issued_value);
  finish_breakdown(customers);
  if (customers.size() > 6) customers.resize(6);
  out.top_customers = std::move(customers);

  // Days to pay over the invoices whose last payment falls in the period.
  std::span<const LatestPayment> latest(latest_order);
  double days_sum = 0;
  std::size_t samples = 0;
  while (auto days = next_days_to_pay(latest, invoices->by_id, from, to, zone)) {
    days_sum += *days;
    ++samples;
  }
  if (samples > 0) out.days_to_pay = days_sum / static_cast<double>(samples);
  if (out.quotes_sent > 0) out.quote_win_rate = static_cast<double>(out.quotes_won) / static_cast<double>(out.quotes_sent);
  return out;
}

OrderedJson write_invoice_analytics(const InvoiceAnalytics& f) {
  const auto number = ordered_finite_or_null;
  const auto maybe = [](const std::optional<double>& v) { return v ? ordered_finite_or_null(*v) : OrderedJson(nullptr); };
  const auto whole = [](std::uint64_t n) { return OrderedJson(static_cast<std::int64_t>(n)); };
  OrderedJson out = OrderedJson::object();
  out["issued"] = whole(f.issued);
  out["issuedValue"] = number(f.issued_value);
  out["collected"] = number(f.collected);
  out["collectedCount"] = whole(f.collected_count);
  out["previousCollected"] = number(f.previous_collected);
  out["outstanding"] = number(f.outstanding);
  out["overdue"] = whole(f.overdue);
  out["overdueValue"] = number(f.overdue_value);
  write_ageing(out, f.ageing);
  out["daysToPay"] = maybe(f.days_to_pay);
  out["quotesSent"] = whole(f.quotes_sent);
  out["quotesWon"] = whole(f.quotes_won);
  out["quoteWinRate"] = maybe(f.quote_win_rate);
  write_key_count_rows(out, "methods", f.methods);
  write_key_count_rows(out, "topCustomers", f.top_customers);
  return out;
}

}  // namespace pos
