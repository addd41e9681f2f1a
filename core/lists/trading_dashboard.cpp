#include "core/lists/trading_dashboard.hpp"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

constexpr std::uint64_t kTradingRowLimit = 100000;

// What an invoice payment brought in the business currency.
double trading_payment_amount(const Json& payment) {
  const double base = number_or_zero(payment, "base_currency_amount");
  if (base != 0) return base;
  const double rate = number_or_zero(payment, "exchange_rate");
  return number_or_zero(payment, "amount") * (rate > 0 ? rate : 1.0);
}

}  // namespace

StoreResult<TradingFigures> query_dashboard_trading(Connection& c, std::string_view business_id, std::string_view from,
                                                    std::string_view to, std::optional<std::string_view> zone) {
  TradingFigures figures;
  for (std::string_view channel : kTradingChannels) figures.totals.emplace(std::string(channel), 0.0);
  const auto first = read_day_or_reason(from);
  if (!first) return std::unexpected(store_error(first.error()));
  // A day early in the queries: a stored UTC time of the day before can fall on `from` locally;
  // `dashboard_add` keeps only the period's own days.
  const std::string lower = day_text(std::chrono::year_month_day{std::chrono::sys_days{*first} - std::chrono::days{1}});
  const std::vector<std::string> params{std::string(business_id), lower};

  auto sales = select_rows(c, "cloud_transactions",
                           "business_id = ?1 AND json_extract(data, '$.created_at') >= ?2 AND "
                           "json_extract(data, '$.status') IN ('completed', 'confirmed', 'delivered')",
                           params, "id", kTradingRowLimit, 0);
  if (!sales) return std::unexpected(std::move(sales.error()));
  auto orders = select_rows(c, "cloud_webshop_orders",
                            "business_id = ?1 AND json_extract(data, '$.created_at') >= ?2 AND "
                            "json_extract(data, '$.status') IN ('confirmed', 'processing', 'shipped', 'delivered', "
                            "'completed')",
                            params, "id", kTradingRowLimit, 0);
  if (!orders) return std::unexpected(std::move(orders.error()));
  auto payments = select_rows(c, "cloud_invoice_payments",
                              "business_id = ?1 AND json_extract(data, '$.reversed_at') IS NULL AND "
                              "coalesce(json_extract(data, '$.paid_at'), json_extract(data, '$.created_at')) >= ?2",
                              params, "id", kTradingRowLimit, 0);
  if (!payments) return std::unexpected(std::move(payments.error()));

  for (const Json& sale : *sales) {
    if (const auto at = json_str(sale, "created_at"))
      dashboard_add(figures, *at, number_or_zero(sale, "total"), "pos", from, to, zone);
  }
  for (const Json& order : *orders) {
    if (const auto at = json_str(order, "created_at"))
      dashboard_add(figures, *at, number_or_zero(order, "total"), "storefront", from, to, zone);
  }
  for (const Json& payment : *payments) {
    auto at = json_str(payment, "paid_at");
    if (!at) at = json_str(payment, "created_at");
    if (at) dashboard_add(figures, *at, trading_payment_amount(payment), "invoice", from, to, zone);
  }
  return figures;
}

OrderedJson write_trading_dashboard(const TradingFigures& figures, const std::optional<StorefrontFunnel>& funnel,
                                    const std::vector<Json>& activity) {
  OrderedJson out = OrderedJson::object();
  OrderedJson channels = OrderedJson::object();
  for (const auto& [channel, amount] : figures.totals) channels[channel] = ordered_finite_or_null(amount);
  out["byChannel"] = std::move(channels);
  std::vector<std::vector<double>> grid;
  for (const auto& row : figures.grid) grid.emplace_back(row.begin(), row.end());
  write_heatmap(out, grid);
  out["peak"] = ordered_finite_or_null(figures.peak);
  if (funnel) {
    OrderedJson counts = OrderedJson::object();
    counts["views"] = funnel->views;
    counts["productViews"] = funnel->product_views;
    counts["carts"] = funnel->carts;
    counts["checkouts"] = funnel->checkouts;
    counts["orders"] = funnel->orders;
    out["funnel"] = std::move(counts);
  }
  OrderedJson rows = OrderedJson::array();
  for (const Json& row : activity) rows.push_back(OrderedJson::parse(row.dump()));
  out["activity"] = std::move(rows);
  return out;
}

}  // namespace pos
