#include "core/lists/invoice_analytics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <span>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_facts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/list_dates.hpp"
#include "core/reports/report_periods.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

double analytics_base_amount(const Json& row, std::string_view key) {
  const double amount = json_f64(row, key).value_or(0);
  const double rate = json_f64(row, "exchange_rate").value_or(0);
  return amount * (rate > 0 ? rate : 1.0);
}

bool is_quotation_type(const Json& row) { return json_str(row, "type") == std::optional<std::string_view>("quotation"); }

// A row's status, "draft" when it has none.
std::string_view analytics_status(const Json& row) { return json_str(row, "status").value_or("draft"); }

// The day an invoice or quote counts on: its issue date, else its creation time.
std::optional<std::string> analytics_document_day(const Json& row, BusinessZone zone) {
  if (const auto issued = json_str(row, "issue_date")) return local_date_of(zone, *issued);
  if (const auto created = json_str(row, "created_at")) return local_date_of(zone, *created);
  return std::nullopt;
}

bool day_within_period(const std::optional<std::string>& day, std::string_view from, std::string_view to) {
  return day && std::string_view(*day) >= from && std::string_view(*day) <= to;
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
                                                      std::string_view today_text) {
  const AnalyticsPeriod period = analytics_period(c, business_id, from_text, to_text);
  const BusinessZone zone = period.zone ? BusinessZone(*period.zone) : std::nullopt;
  const std::string today = parse_day(today_text) ? std::string(today_text) : utc_today();
  const std::string_view from = period.from;
  const std::string_view to = period.to;

  auto invoices = select_rows(c, "cloud_invoices", "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL",
                              {std::string(business_id)}, "id", kEveryRow, 0);
  if (!invoices) return std::unexpected(std::move(invoices.error()));
  auto payment_rows =
      select_rows(c, "cloud_invoice_payments", "business_id = ?1 AND json_extract(data, '$.reversed_at') IS NULL",
                  {std::string(business_id)}, "id", kEveryRow, 0);
  if (!payment_rows) return std::unexpected(std::move(payment_rows.error()));

  InvoiceAnalytics out;
  std::vector<const Json*> issued;
  for (const auto& row : *invoices) {
    const auto status = analytics_status(row);
    if (is_quotation_type(row)) {
      if (status == "draft" || !day_within_period(analytics_document_day(row, zone), from, to)) continue;
      ++out.quotes_sent;
      if (status == "accepted" || status == "converted") ++out.quotes_won;
      continue;
    }
    if ((status == "sent" || status == "paid" || status == "overdue" || status == "partial") &&
        day_within_period(analytics_document_day(row, zone), from, to)) {
      issued.push_back(&row);
    }
  }
  out.issued = issued.size();

  std::vector<InvoicePaymentFact> payments;
  std::span<const Json> unread(*payment_rows);
  while (auto fact = next_invoice_payment_fact(unread, zone)) payments.push_back(std::move(*fact));

  double collected = 0;
  double previous = 0;
  std::vector<LabelledValueRow> methods;
  std::unordered_map<std::string, std::size_t> method_index;
  std::unordered_map<std::string, std::string> latest_by_invoice;
  std::vector<LatestPayment> latest_order;
  for (const auto& p : payments) {
    if (p.date >= from && p.date <= to) {
      collected += p.base_amount;
      ++out.collected_count;
      const std::string label = payment_method_label(opt_view(p.method));
      add_to_breakdown(methods, method_index, label, label, p.base_amount);
    }
    if (!period.prev_from.empty() && p.date >= period.prev_from && p.date <= period.prev_to) previous += p.base_amount;
    auto [it, fresh] = latest_by_invoice.try_emplace(p.invoice_id, p.date);
    if (fresh) latest_order.emplace_back(p.invoice_id, std::string());
    if (p.date > it->second) it->second = p.date;
  }
  out.collected = round_money(collected);
  out.previous_collected = round_money(previous);
  finish_breakdown(methods);
  out.methods = std::move(methods);

  // Open invoices as of today, whatever the period.
  const auto today_day = parse_day(today);
  double outstanding = 0;
  double overdue_value = 0;
  for (const auto& row : *invoices) {
    if (is_quotation_type(row)) continue;
    const auto status = analytics_status(row);
    if (status != "sent" && status != "overdue" && status != "partial") continue;
    const double balance = analytics_base_amount(row, "balance_due");
    if (!(balance > 0)) continue;
    outstanding += balance;
    const auto due_text = json_str(row, "due_date");
    const auto due = due_text && due_text->size() >= 10 ? parse_day(due_text->substr(0, 10)) : std::nullopt;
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
  for (const Json* row : issued) {
    const auto id = json_str(*row, "customer_id");
    const auto name = json_str(*row, "customer_name");
    if (id && name) names[std::string(*id)] = std::string(*name);
  }
  double issued_value = 0;
  std::vector<LabelledValueRow> customers;
  std::unordered_map<std::string, std::size_t> customer_index;
  for (const Json* row : issued) {
    const double total = analytics_base_amount(*row, "total");
    issued_value += total;
    const auto id = json_str(*row, "customer_id");
    const auto name = json_str(*row, "customer_name");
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
  std::unordered_map<std::string, Json> by_id;
  // The rows are not read again: they move into the index rather than being copied.
  for (auto& row : *invoices) {
    if (auto id = json_string(row, "id")) by_id.emplace(std::move(*id), std::move(row));
  }
  for (auto& [invoice_id, day] : latest_order) day = latest_by_invoice[invoice_id];
  std::span<const LatestPayment> latest(latest_order);
  double days_sum = 0;
  std::size_t samples = 0;
  while (auto days = next_days_to_pay(latest, by_id, from, to, zone)) {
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
