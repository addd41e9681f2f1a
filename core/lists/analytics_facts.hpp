#pragma once
// The facts the invoice and instalment-plan analytics count, taken from payment, allocation and
// invoice rows. Rows that do not qualify are skipped; nothing here fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json/json.hpp"
#include "core/store/list_dates.hpp"

namespace pos {

// The zone is the business's IANA time-zone name, or none; see `local_date_of`.
using BusinessZone = std::optional<std::string_view>;

struct InvoicePaymentFact {
  std::string invoice_id;
  std::string date;  // the local day
  double base_amount = 0;
  std::optional<std::string> method;
  bool operator==(const InvoicePaymentFact&) const = default;
};

// What an invoice payment's fact is made of, each member as the document readers read it (a
// text only when it is one, a number only when it is one).
struct InvoicePaymentMembers {
  std::optional<std::string_view> paid_at, created_at, invoice_id, payment_method;
  std::optional<double> amount, exchange_rate;
};

// The payment's fact when it has a date (`paid_at`, else `created_at`) and an invoice id, its
// amount in the business currency.
std::optional<InvoicePaymentFact> invoice_payment_fact(const InvoicePaymentMembers& m, LocalDates& dates);

// The next invoice payment with a date and a text `invoice_id` (as `invoice_payment_fact`);
// advances past what it read.
std::optional<InvoicePaymentFact> next_invoice_payment_fact(std::span<const Json>& payments, BusinessZone zone);

struct AllocationFact {
  std::string date;  // the local day
  double amount = 0;
  bool is_advance = false;
  std::optional<std::string> method;
  bool operator==(const AllocationFact&) const = default;
};

// The next allocation with a date (`applied_at`, else `created_at`); advances past what it read.
std::optional<AllocationFact> next_plan_allocation_fact(std::span<const Json>& allocations, BusinessZone zone);

// What the invoice figures read of an invoice or quote: each text member when it is a text, each
// number when it is a number, none otherwise.
struct InvoiceFacts {
  std::optional<std::string> id, type, status, issue_date, created_at, due_date, customer_id, customer_name;
  std::optional<double> balance_due, exchange_rate, total;
};

InvoiceFacts invoice_facts_of(const Json& row);

// (invoice id, day of its latest payment)
using LatestPayment = std::pair<std::string, std::string>;

// Days from issue to latest payment (0 when paid before issue) of the next paid invoice whose
// latest payment falls within `from`..`to`; advances past what it read.
std::optional<double> next_days_to_pay(std::span<const LatestPayment>& latest,
                                       const std::unordered_map<std::string, InvoiceFacts>& invoices,
                                       std::string_view from,
                                       std::string_view to, BusinessZone zone);

}  // namespace pos
