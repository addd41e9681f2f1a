#include "core/lists/trading_dashboard.hpp"

#include <chrono>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/reports/sale_fact_figures.hpp"
#include "core/reports/sale_fact_store.hpp"
#include "core/lists/list_dates.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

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
  const auto last = read_day_or_reason(to);
  if (!last) return std::unexpected(store_error(last.error()));
  // Every read is bounded on both sides by the instants the period's local days begin and end,
  // and reads every row between them: the sums must hold the whole period.
  const std::string first_day = day_text(*first);
  const std::string last_day = day_text(*last);
  const auto read = [&](std::string_view table, std::string_view time_expression, std::string_view filter) {
    std::vector<std::string> params{std::string(business_id)};
    const std::string condition = fmt::format("business_id = ?1 AND {} AND {}", filter,
                                              local_days_condition(time_expression, first_day, last_day, zone, params));
    return select_rows(c, table, condition, params, "id", kEveryRow, 0);
  };

  auto payments = read("cloud_invoice_payments",
                       kInvoicePaymentTimeExpr,
                       "json_extract(data, '$.reversed_at') IS NULL");
  if (!payments) return std::unexpected(std::move(payments.error()));

  // The till sales and orders by their kept figures, in id order as the documents would be read; a
  // sale or an order in another currency counts in the business currency by its own rate, as the
  // sales reports and the register session count it.
  LocalTimes local(find_zone(zone));
  const InstantRange range = local_days_instants(first_day, last_day, zone);
  for (const auto& [table, channel] : {std::pair{SaleFactTable::till, "pos"}, std::pair{SaleFactTable::webshop, "storefront"}}) {
    auto kept = read_sale_figures(c, table, business_id, range);
    if (!kept) return std::unexpected(std::move(kept.error()));
    const std::span<const KeptFacts::Entry> entries = kept->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      prefetch_entry_after(entries, i);
      const KeptFacts::Entry& entry = entries[i];
      const SaleFiguresView fact = view_sale_figures(entry.facts);
      if (fact.on_dashboard) {
        dashboard_add_at(figures, MicroTime{std::chrono::microseconds{entry.at}}, fact.dashboard_amount, channel,
                         first_day, last_day, local);
      }
    }
  }
  for (const Json& payment : *payments) {
    auto at = json_str(payment, "paid_at");
    if (!at) at = json_str(payment, "created_at");
    if (!at) continue;
    if (const auto instant = parse_rfc3339(*at)) {
      dashboard_add_at(figures, *instant, trading_payment_amount(payment), "invoice", first_day, last_day, local);
    }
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
