#pragma once
// What a report period sold and took, read from the local store: the sales report of its days,
// and the money taken as one flat list of payment rows in the business currency.
#include <string>
#include <string_view>
#include <vector>

#include "core/lists/report_period.hpp"
#include "core/store/store.hpp"
#include "reports/sales_breakdown.hpp"

namespace pos {

// The sales report of the local days `start`..`end` (day texts, or open bounds such as "0000"
// and "9999", passed through). Reads only.
StoreResult<SalesReport> sales_report_data(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end);

// One payment of the period.
struct PeriodSale {
  std::string day;      // local day
  std::string at;       // the stored time the day was taken from
  std::string method;   // payment method label
  std::string channel;  // "pos", "storefront", "invoice" (and "plan" for the takings' allocations)
  double amount = 0;    // business currency; negative for a till return
  bool first = false;   // the first row of a sale, so rows count sales too
};

// The period's till sales and returns, web-shop orders and invoice payments, in that order, each
// group in id order. A sale taken wholly on credit is one row of 0 under "Credit"; a reversed
// invoice payment gives none.
StoreResult<std::vector<PeriodSale>> collect_period_sales(Connection& c, std::string_view business_id,
                                                          const ReportPeriod& period);

}  // namespace pos
