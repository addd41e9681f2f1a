#pragma once
// The invoice dashboard's figures for one business and period, from the local store alone: what
// was issued and collected, what is open and how old, how long customers take to pay, quotes won,
// collections by method and the largest customers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/store.hpp"

namespace pos {

// The open amounts by days past due ("d90_plus" is more than 90 days).
struct AgeingBuckets {
  double current = 0;
  double d1_30 = 0;
  double d31_60 = 0;
  double d61_90 = 0;
  double d90_plus = 0;
};

// "ageing": {current, d1_30, d31_60, d61_90, d90_plus}; a figure that is not finite as null.
void write_ageing(OrderedJson& answer, const AgeingBuckets& ageing);

struct InvoiceAnalytics {
  std::uint64_t issued = 0;
  double issued_value = 0;
  double collected = 0;
  std::uint64_t collected_count = 0;
  double previous_collected = 0;
  double outstanding = 0;
  std::uint64_t overdue = 0;
  double overdue_value = 0;
  AgeingBuckets ageing;
  std::optional<double> days_to_pay;
  std::uint64_t quotes_sent = 0;
  std::uint64_t quotes_won = 0;
  std::optional<double> quote_win_rate;
  std::vector<LabelledValueRow> methods;
  std::vector<LabelledValueRow> top_customers;  // at most 6
};

// Adds `value` and one to the row of `key`, made with `label` when the key is first met.
void add_to_breakdown(std::vector<LabelledValueRow>& rows, std::unordered_map<std::string, std::size_t>& index,
                      const std::string& key, const std::string& label, double value);

// The breakdown rules: rows summed by key in first-met order, values rounded to cents, then a
// stable sort by value, largest first.
void finish_breakdown(std::vector<LabelledValueRow>& rows);

// The figures of `from`..`to` (first ten characters each; the period before of as many days when
// both are days), open amounts as of `today` ("%Y-%m-%d"; the UTC date when it does not read).
// Reads every invoice and payment of the business, on one read so every figure comes from one
// state of the store: the invoices' members from their kept list rows, or (for the tests that
// compare the two) from the documents.
StoreResult<InvoiceAnalytics> query_invoice_analytics(Connection& c, std::string_view business_id,
                                                      std::string_view from, std::string_view to,
                                                      std::string_view today,
                                                      ListRowsFrom rows_from = ListRowsFrom::kept_rows);

// {issued, issuedValue, collected, collectedCount, previousCollected, outstanding, overdue,
//  overdueValue, ageing, daysToPay, quotesSent, quotesWon, quoteWinRate, methods, topCustomers}
OrderedJson write_invoice_analytics(const InvoiceAnalytics& figures);

}  // namespace pos
