/*
 * Turns JSON rows into the small records that the analytics add up. The three next_ functions work
 * as pull readers: each takes the caller's span by reference, cuts the front row off before
 * testing it, and returns the first row that qualifies. A caller therefore repeats the call with
 * the same span until it gets none, which means the span is used up.
 */
#include "core/lists/analytics_facts.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/list_dates.hpp"

namespace pos {
namespace {

// The first of the two keys holding text.
std::optional<std::string_view> first_text_of(const Json& row, std::string_view first, std::string_view second) {
  if (auto t = json_str(row, first)) return t;
  return json_str(row, second);
}

}  // namespace

InvoiceFacts invoice_facts_of(const Json& row) {
  // Filled by position, so this order must match the member order in InvoiceFacts; swapping two
  // texts would still compile.
  return InvoiceFacts{json_string(row, "id"),          json_string(row, "type"),        json_string(row, "status"),
                      json_string(row, "issue_date"),  json_string(row, "created_at"),  json_string(row, "due_date"),
                      json_string(row, "customer_id"), json_string(row, "customer_name"), json_f64(row, "balance_due"),
                      json_f64(row, "exchange_rate"),  json_f64(row, "total")};
}

std::optional<InvoicePaymentFact> invoice_payment_fact(const InvoicePaymentMembers& m, LocalDates& dates) {
  // Presence decides, not content: a paid_at that is present but empty still wins over created_at.
  const auto when = m.paid_at ? m.paid_at : m.created_at;
  if (!when || !m.invoice_id) return std::nullopt;
  const double amount = m.amount.value_or(0);
  const double rate = m.exchange_rate.value_or(0);
  InvoicePaymentFact fact;
  // The members are views into the caller's row, so the fact takes its own copies.
  fact.invoice_id = std::string(*m.invoice_id);
  fact.date = *dates.of(*when);
  // A missing, zero or negative rate counts as 1: 200 at 1.5 gives 300, and 200 without a rate
  // stays 200.
  fact.base_amount = amount * (rate > 0 ? rate : 1.0);
  if (m.payment_method) fact.method = std::string(*m.payment_method);
  return fact;
}

std::optional<InvoicePaymentFact> next_invoice_payment_fact(std::span<const Json>& payments, BusinessZone zone) {
  LocalDates dates(zone);
  while (!payments.empty()) {
    const Json& row = payments.front();
    payments = payments.subspan(1);
    auto fact = invoice_payment_fact({json_str(row, "paid_at"), json_str(row, "created_at"), json_str(row, "invoice_id"),
                                      json_str(row, "payment_method"), json_f64(row, "amount"),
                                      json_f64(row, "exchange_rate")},
                                     dates);
    if (fact) return fact;
  }
  return std::nullopt;
}

std::optional<AllocationFact> next_plan_allocation_fact(std::span<const Json>& allocations, BusinessZone zone) {
  while (!allocations.empty()) {
    const Json& row = allocations.front();
    allocations = allocations.subspan(1);
    const auto when = first_text_of(row, "applied_at", "created_at");
    if (!when) continue;
    AllocationFact fact;
    fact.date = *local_date_of(zone, *when);
    fact.amount = json_f64(row, "amount").value_or(0);
    // A missing component compares unequal to "advance", so it gives false.
    fact.is_advance = json_str(row, "component") == std::optional<std::string_view>("advance");
    fact.method = json_string(row, "payment_method");
    return fact;
  }
  return std::nullopt;
}

std::optional<double> next_days_to_pay(std::span<const LatestPayment>& latest,
                                       const std::unordered_map<std::string, InvoiceFacts>& invoices,
                                       std::string_view from, std::string_view to, BusinessZone zone) {
  while (!latest.empty()) {
    const auto& [invoice_id, paid_on] = latest.front();
    // Shrinking the span leaves the pair itself in place, so the names bound above stay valid.
    latest = latest.subspan(1);
    const auto it = invoices.find(invoice_id);
    if (it == invoices.end()) continue;
    const InvoiceFacts& invoice = it->second;
    // An invoice without a status is a draft; an empty status is no status at all.
    const std::string_view status = invoice.status ? std::string_view(*invoice.status) : "draft";
    if (status != "paid") continue;
    // Compared as text with both ends included, which follows date order only while all three are
    // written as YYYY-MM-DD.
    if (std::string_view(paid_on) < from || std::string_view(paid_on) > to) continue;
    const auto& issued_text = invoice.issue_date ? invoice.issue_date : invoice.created_at;
    if (!issued_text) continue;
    // Only the issue text goes through the zone; paid_on is already a day.
    const auto issued = parse_day(*local_date_of(zone, *issued_text));
    const auto paid = parse_day(paid_on);
    if (!issued || !paid) continue;
    const auto days = (std::chrono::sys_days{*paid} - std::chrono::sys_days{*issued}).count();
    // Issued on 5 March and paid on 1 March gives -4, returned as 0.
    return static_cast<double>(days < 0 ? 0 : days);
  }
  return std::nullopt;
}

}  // namespace pos
