#pragma once
// Month-by-month series of the overview charts: till sales of the last six months, and invoiced
// amounts split into settled, waiting and late. A document's month is that of its creation time in
// the business's zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct SalesMonth {
  std::string month;  // "YYYY-MM"
  double total = 0;   // business currency, rounded to cents
  std::int64_t sales = 0;
};

struct InvoiceMonth {
  std::string month;
  double total = 0;
  double settled = 0;
  double waiting = 0;
  double late = 0;
  std::int64_t sales = 0;
};

// The `count` months up to today's, oldest first, with the first day of the oldest, the day
// before it (the cut-off) and the last day of today's month. A today that is no "%Y-%m-%d" day
// fails with the date parser's sentence.
struct MonthRange {
  std::vector<std::string> months;  // "YYYY-MM"
  std::string first_day;
  std::string cut_off;
  std::string last_day;
};
StoreResult<MonthRange> list_month_range(std::string_view today, int count);

// The index in `months` ("YYYY-MM") of the month of a stored creation time as seen in `zone`
// (UTC when none), or none outside them.
std::optional<std::size_t> list_month_bucket(const std::vector<std::string>& months, std::string_view created,
                                             std::optional<std::string_view> zone);

// Six months of till sales (not cancelled) in the business currency, optionally of one source;
// returns add their total but no sale. Reads every sale created within the months' local days.
StoreResult<std::vector<SalesMonth>> query_sales_months(Connection& c, std::string_view business_id,
                                                        std::optional<std::string_view> source, std::string_view today,
                                                        std::optional<std::string_view> zone);

// `count` months (held to 1..24) of invoices and instalment bills together, every one created
// within the months' local days.
StoreResult<std::vector<InvoiceMonth>> query_invoice_months(Connection& c, std::string_view business_id,
                                                            std::string_view today,
                                                            std::optional<std::string_view> zone, int count);

}  // namespace pos
