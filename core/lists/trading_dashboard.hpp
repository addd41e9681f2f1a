#pragma once
// The trading side of the owner's dashboard: a period's takings by channel and on a weekday-by-hour
// grid from the local store (till sales, web-shop orders, invoice payments), to which the command
// adds the payment-link takings, the web shop's visitor funnel and the activity log when online.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/lists/report_period.hpp"
#include "core/store/store.hpp"

namespace pos {

// The five channels every answer carries, filled or not.
inline constexpr std::string_view kTradingChannels[] = {"pos", "storefront", "invoice", "plan", "link"};

// The local takings of `from`..`to` (days, both included) in the business's `zone` (none or
// unknown: UTC), in the business currency, unrounded. A `from` or `to` that does not read as a day
// fails with the date reader's sentence. Runs on the caller's locked connection.
StoreResult<TradingFigures> query_dashboard_trading(Connection& c, std::string_view business_id, std::string_view from,
                                                    std::string_view to, std::optional<std::string_view> zone);

// The web shop's visitor counts since the start of the period.
struct StorefrontFunnel {
  std::int64_t views = 0;
  std::int64_t product_views = 0;
  std::int64_t carts = 0;
  std::int64_t checkouts = 0;
  std::int64_t orders = 0;
};

// {byChannel, heatmap, peak, funnel (only when given), activity}; figures written as they are.
OrderedJson write_trading_dashboard(const TradingFigures& figures, const std::optional<StorefrontFunnel>& funnel,
                                    const std::vector<Json>& activity);

}  // namespace pos
