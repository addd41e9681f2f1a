#pragma once
// The figures of the sales report screens for one period: sales by day and the headline summary,
// top products and the margin on costed lines, takings per channel with the weekday-by-hour map,
// and takings per payment method. Each reads the store on the caller's locked connection and
// gives the whole answer or the first store error.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/till/register_records.hpp"

namespace pos {

// `from`, `to` and `instants` are the report bounds as `date_range_bounds` prepared them.
struct ReportBoundsArgs {
  std::string_view from;
  std::string_view to;
  bool instants = false;
};

struct DaySales {
  std::string day;
  std::int64_t sales = 0;
  double revenue = 0;
};
StoreResult<std::vector<DaySales>> query_sales_by_day(Connection& c, std::string_view business_id,
                                                      const ReportBoundsArgs& bounds);

struct SalesSummary {
  std::int64_t sales = 0;
  double revenue = 0, tax = 0, discounts = 0, items = 0, credit_outstanding = 0, average = 0;
  std::int64_t returns = 0;
  double refunded = 0, gross_revenue = 0;
};
StoreResult<SalesSummary> query_sales_summary(Connection& c, std::string_view business_id,
                                              const ReportBoundsArgs& bounds);

struct TopProduct {
  std::optional<std::string> product_id;
  std::string name;
  double quantity = 0, revenue = 0;
  std::optional<double> margin;
  bool estimated = false;
};
StoreResult<std::vector<TopProduct>> query_top_products(Connection& c, std::string_view business_id,
                                                        const ReportBoundsArgs& bounds, std::uint64_t limit);

struct SalesMargin {
  double profit = 0;
  std::optional<double> margin;
  double coverage = 0, billed = 0;
  std::int64_t estimated_lines = 0;
};
StoreResult<SalesMargin> query_sales_margin(Connection& c, std::string_view business_id,
                                            const ReportBoundsArgs& bounds);

// A day's takings by channel are the till's `DayTakings`; the totals carry the empty day.
struct ChannelTakings {
  std::vector<DayTakings> days;
  DayTakings totals;
  std::vector<std::vector<double>> heatmap;  // 7 rows (Sunday first) of 24 local hours
  double peak = 0;
};
StoreResult<ChannelTakings> query_takings_by_channel(Connection& c, std::string_view business_id,
                                                     const ReportBoundsArgs& bounds);

struct MethodTotal {
  std::string method;
  std::int64_t count = 0;
  double amount = 0;
};
StoreResult<std::vector<MethodTotal>> payments_by_method_rows(Connection& c, std::string_view business_id,
                                                              const ReportBoundsArgs& bounds);

// The answers as the front end receives them.
OrderedJson write_day_sales(const std::vector<DaySales>& rows);
OrderedJson write_sales_summary(const SalesSummary& summary);
OrderedJson write_top_products(const std::vector<TopProduct>& rows);
OrderedJson write_sales_margin(const SalesMargin& margin);
OrderedJson write_channel_takings(const ChannelTakings& takings);
OrderedJson write_method_totals_list(const std::vector<MethodTotal>& rows);

}  // namespace pos
