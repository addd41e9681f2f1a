#include "core/lists/trading_dashboard.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/kept/channel_day_figures.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/store/list_dates.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

// The till's sales of the kept hours into the figures, their sums exact. The peak is the largest
// cell seen as the sales are added in id order: a cell whose returns come after its sales can
// have been larger before them, so where that could pass the largest cell the sales of that
// cell are read and added in that order.
StoreResult<void> add_till_hours(Connection& c, std::string_view business_id, const std::vector<TillHourFigures>& hours,
                                 std::optional<std::string_view> zone, LocalTimes& local, TradingFigures& figures) {
  struct Cell {
    ExactMoney total = 0, in = 0;
    std::int64_t returns = 0;
    std::vector<const TillHourFigures*> hours;
  };
  std::array<std::array<Cell, 24>, 7> cells{};
  ExactMoney total = 0;
  for (const TillHourFigures& h : hours) {
    const auto day = parse_day(h.day);
    if (!day || h.hour < 0 || h.hour > 23) continue;
    total += h.dashboard;
    Cell& cell = cells[std::chrono::weekday{std::chrono::sys_days{*day}}.c_encoding()][static_cast<std::size_t>(h.hour)];
    cell.total += h.dashboard;
    cell.in += h.dashboard_in;
    cell.returns += h.dashboard_returns;
    cell.hours.push_back(&h);
  }
  figures.totals["pos"] += money_of(total);
  double peak = 0;
  for (std::size_t w = 0; w < 7; ++w) {
    for (std::size_t hour = 0; hour < 24; ++hour) {
      figures.grid[w][hour] = money_of(cells[w][hour].total);
      peak = std::max(peak, figures.grid[w][hour]);
    }
  }
  for (std::size_t w = 0; w < 7; ++w) {
    for (std::size_t hour = 0; hour < 24; ++hour) {
      const Cell& cell = cells[w][hour];
      // Without returns the cell only grew; below the largest even its sales alone stay below.
      if (cell.returns == 0 || money_of(cell.in) < peak) continue;
      std::vector<std::pair<std::string, double>> sales;
      for (const TillHourFigures* h : cell.hours) {
        // The hour's instants lie within a few hours of the day's start plus the hour, whatever
        // the day's clock change; each sale read is kept by its own local day and hour.
        const auto start = parse_rfc3339(day_start_in_zone(h->day, zone));
        if (!start) continue;
        InstantRange range;
        range.first = *start + std::chrono::hours{h->hour - 3};
        range.last = *start + std::chrono::hours{h->hour + 4};
        auto kept = read_sale_figures(c, SaleFactTable::till, business_id, range, false);
        if (!kept) return std::unexpected(kept.error());
        for (const KeptFacts::Entry& entry : kept->entries()) {
          const LocalTimes::Parts parts = local.at(MicroTime{std::chrono::microseconds{entry.at}});
          if (parts.date != h->day || parts.hour != h->hour) continue;
          const SaleFiguresView fact = view_sale_figures(entry.facts);
          if (!fact.on_dashboard) continue;
          sales.emplace_back(std::string(entry.id), fact.dashboard_amount);
        }
      }
      // Added as the sales are read, in id order.
      std::ranges::sort(sales);
      double running = 0;
      for (const auto& [id, amount] : sales) {
        running += amount;
        peak = std::max(peak, running);
      }
    }
  }
  figures.peak = std::max(figures.peak, peak);
  return {};
}

}  // namespace

namespace {

// The figures, the till's from its kept hours when `kept_hours`; none when one of the figures from
// them lies on a half cent (`rounds_as_any_sum`).
StoreResult<std::optional<TradingFigures>> trading_of(Connection& c, std::string_view business_id, std::string_view from,
                                                      std::string_view to, std::optional<std::string_view> zone,
                                                      bool kept_hours) {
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


  // The till sales and orders by their kept figures, in id order as the documents would be read; a
  // sale or an order in another currency counts in the business currency by its own rate, as the
  // sales reports and the register session count it. The till's sales come from their kept hours
  // where those are whole.
  LocalTimes local(find_zone(zone));
  const InstantRange range = local_days_instants(first_day, last_day, zone);
  // The hours are kept in the business's own zone: a reader of another zone reads the sales.
  auto business_zone = read_business_timezone(c, business_id);
  if (!business_zone) return std::unexpected(std::move(business_zone.error()));
  std::optional<std::vector<TillHourFigures>> hours;
  const auto own_zone = *business_zone ? std::optional<std::string_view>(**business_zone) : std::nullopt;
  if (kept_hours && own_zone == zone) {
    auto kept = read_till_hours(c, business_id, first_day, last_day, TillHourParts::sums);
    if (!kept) return std::unexpected(std::move(kept.error()));
    hours = std::move(*kept);
  }
  if (hours) {
    if (auto r = add_till_hours(c, business_id, *hours, zone, local, figures); !r) return std::unexpected(r.error());
  }
  // The orders and payments from their kept hours too, where those are whole and none of them took
  // money away: then each cell only grows as they are added, and its largest is its last.
  bool kept_others = false;
  if (hours) {
    std::array<std::vector<ChannelHourFigures>, 2> kept;
    kept_others = true;
    for (std::size_t k = 0; k < kept.size() && kept_others; ++k) {
      auto read = read_channel_hours(c, k == 0 ? KeptChannel::orders : KeptChannel::payments, business_id, first_day,
                                     last_day, false);
      if (!read) return std::unexpected(std::move(read.error()));
      kept_others = read->has_value();
      if (kept_others) kept[k] = std::move(**read);
    }
    for (const auto& hours_of : kept) {
      for (const ChannelHourFigures& h : hours_of) kept_others = kept_others && h.dashboard_returns == 0;
    }
    if (kept_others) {
      std::array<std::array<ExactMoney, 24>, 7> cells{};
      std::array<bool, 24 * 7> touched{};
      for (std::size_t k = 0; k < kept.size(); ++k) {
        ExactMoney total = 0;
        for (const ChannelHourFigures& h : kept[k]) {
          if (h.dashboard_rows == 0) continue;
          total += h.dashboard;
          const auto day = parse_day(h.day);
          if (!day || h.hour < 0 || h.hour > 23) continue;
          const unsigned w = std::chrono::weekday{std::chrono::sys_days{*day}}.c_encoding();
          cells[w][static_cast<std::size_t>(h.hour)] += h.dashboard;
          touched[w * 24 + static_cast<std::size_t>(h.hour)] = true;
        }
        figures.totals[k == 0 ? "storefront" : "invoice"] += money_of(total);
      }
      for (std::size_t w = 0; w < 7; ++w) {
        for (std::size_t hour = 0; hour < 24; ++hour) {
          if (!touched[w * 24 + hour]) continue;
          double& cell = figures.grid[w][hour];
          cell += money_of(cells[w][hour]);
          figures.peak = std::max(figures.peak, cell);
        }
      }
    }
  }
  StoreResult<std::vector<Json>> payments = std::vector<Json>();
  if (!kept_others) {
    payments = read("cloud_invoice_payments", kInvoicePaymentTimeExpr, "json_extract(data, '$.reversed_at') IS NULL");
  }
  if (!payments) return std::unexpected(std::move(payments.error()));
  for (const auto& [table, channel] : {std::pair{SaleFactTable::till, "pos"}, std::pair{SaleFactTable::webshop, "storefront"}}) {
    if (table == SaleFactTable::till && hours) continue;
    if (table == SaleFactTable::webshop && kept_others) continue;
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
  if (hours) {
    bool clear = rounds_as_any_sum(figures.peak);
    for (const auto& [key, total] : figures.totals) clear = clear && rounds_as_any_sum(total);
    for (const auto& row : figures.grid) {
      for (const double cell : row) clear = clear && rounds_as_any_sum(cell);
    }
    if (!clear) return std::optional<TradingFigures>();
  }
  return std::optional<TradingFigures>(std::move(figures));
}

}  // namespace

StoreResult<TradingFigures> query_dashboard_trading(Connection& c, std::string_view business_id, std::string_view from,
                                                    std::string_view to, std::optional<std::string_view> zone) {
  auto kept = trading_of(c, business_id, from, to, zone, true);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return std::move(**kept);
  auto read = trading_of(c, business_id, from, to, zone, false);
  if (!read) return std::unexpected(read.error());
  return std::move(**read);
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
  // What the channel figures count: what was sold, not the money received that the takings and
  // the sales summary count.
  out["basis"] = "sales at their totals less returns, sales on account included; invoices as paid";
  return out;
}

}  // namespace pos
