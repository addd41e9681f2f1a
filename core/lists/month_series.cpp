#include "core/lists/month_series.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/json/row_read.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_engine.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"

namespace pos {

std::optional<std::size_t> list_month_bucket(const std::vector<std::string>& months, std::string_view created,
                                             std::optional<std::string_view> zone) {
  const auto day = date_in_zone(created, zone);
  const std::string_view month = std::string_view(day).substr(0, 7);
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (months[i] == month) return i;
  }
  return std::nullopt;
}

StoreResult<MonthRange> list_month_range(std::string_view today, int count) {
  auto day = read_day_or_reason(today);
  if (!day) return std::unexpected(store_error(day.error()));
  const std::chrono::year_month current{day->year(), day->month()};
  MonthRange range;
  for (int back = count - 1; back >= 0; --back) {
    const auto ym = current - std::chrono::months{back};
    range.months.push_back(fmt::format("{:04}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month())));
  }
  const auto oldest = current - std::chrono::months{count - 1};
  const std::chrono::year_month_day first{oldest.year(), oldest.month(), std::chrono::day{1}};
  range.first_day = day_text(first);
  range.cut_off = day_text(std::chrono::year_month_day{std::chrono::sys_days{first} - std::chrono::days{1}});
  const std::chrono::year_month after = current + std::chrono::months{1};
  range.last_day =
      day_text(std::chrono::year_month_day{std::chrono::sys_days{after / std::chrono::day{1}} - std::chrono::days{1}});
  return range;
}

namespace {

// The month series' sales of one hour read sale by sale: those of the period [first, end) whose
// stored time has `hour` for its first 13 characters, and what each adds (in millionths, as the
// kept hours hold it) to `units`, as the months add them.
// Only the hour's range reaches the index ("+" keeps the period's out of the plan).
StoreResult<void> add_hour_sales(Connection& c, std::string_view business_id, std::string_view hour,
                                 const std::string& first, const std::string& end,
                                 const std::optional<std::string>& source_filter, const MonthRange& range,
                                 std::optional<std::string_view> zone, std::vector<SalesMonth>& out,
                                 std::vector<__int128>& units) {
  WhereClause where = where_business(business_id);
  const auto created = list_field("created_at");
  const auto from = add_param(where, std::string(hour));
  where_and(where, fmt::format("{0} >= {1} AND substr({0}, 1, 13) = {1}", created, from));
  // Every text beginning with the hour comes before the hour with its last character stepped.
  if (static_cast<unsigned char>(hour.back()) < 0x7F) {
    std::string after(hour);
    ++after.back();
    where_and(where, fmt::format("{} < {}", created, add_param(where, after)));
  }
  where_and(where, fmt::format("+{0} >= {1} AND +{0} < {2}", created, add_param(where, first), add_param(where, end)));
  where_and(where, fmt::format("coalesce({}, '') <> 'cancelled'", list_field("status")));
  if (source_filter) where_and(where, *source_filter);
  auto rows = select_rows(c, "cloud_transactions", where.sql, where.params, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    const auto at = json_str(row, "created_at");
    if (!at) continue;
    const auto bucket = list_month_bucket(range.months, *at, zone);
    if (!bucket) continue;
    units[*bucket] += kept_money_units(json_f64(row, "total").value_or(0) * base_currency_rate(row));
    if (json_str(row, "transaction_type") != std::optional<std::string_view>("return")) ++out[*bucket].sales;
  }
  return {};
}

}  // namespace

StoreResult<std::vector<SalesMonth>> query_sales_months(Connection& c, std::string_view business_id,
                                                        std::optional<std::string_view> source, std::string_view today,
                                                        std::optional<std::string_view> zone) {
  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  // Every sale of the months' local days, however many: the months must hold them all.
  const std::string first = day_start_in_zone(range->first_day, zone);
  const std::string end = day_start_in_zone(add_days_to_date(range->last_day, 1), zone);
  const auto source_filter = list_source_filter(source);

  std::vector<SalesMonth> out;
  for (const auto& m : range->months) out.push_back(SalesMonth{m, 0, 0});
  // Each month's amount in millionths, added exactly and rounded once at the end: added in
  // floating point (in whatever order the hours come), an exact half cent fell on either side.
  std::vector<__int128> units(out.size(), 0);
  // The kept hours between the first and the last hour the period touches. An hour adds up as
  // one when all of it lies inside the period and in one local month and each of its sales' times
  // begins with it; any other hour is read sale by sale.
  WhereClause hours = where_business(business_id);
  where_and(hours, fmt::format("hour >= {} AND hour <= {}", add_param(hours, first.substr(0, 13)),
                               add_param(hours, end.substr(0, 13))));
  if (source_filter) where_and(hours, fmt::format("source = '{}'", trim_ws(*source)));
  auto facts = sale_list_source(c);
  if (!facts) return std::unexpected(facts.error());
  std::string kept_hours = facts->hours;
  if (!facts->whole) {
    // While the rows are made the kept hours count the kept rows, those past the build's mark too:
    // those are taken away again and the documents past the mark added, each through its index of
    // the business and the time within the hours read (a text whose hour is at most the last one
    // is before the hour after it).
    const std::string first_hour = add_param(hours, first.substr(0, 13));
    const std::string last_hour = end.substr(0, 13);
    std::string after = last_hour;
    const bool steps = !after.empty() && static_cast<unsigned char>(after.back()) < 0x7F;
    if (steps) ++after.back();
    const auto micro = [](std::string_view amount) {
      return fmt::format("CAST(round(({}) * {}) AS INTEGER)", amount, kKeptMoneyUnits);
    };
    kept_hours = fmt::format(
        "(SELECT business_id, hour, source, sales, amount, odd FROM {0} UNION ALL SELECT ?1 AS business_id, "
        "substr(pos_time_value(r.created), 1, 13), coalesce(r.source, 'pos'), -(r.state <> 2), -{1}, -r.odd FROM {2} "
        "AS r WHERE +r.shop = "
        "{3} AND r.sale > {4} AND r.state <> 3 AND typeof(pos_time_value(r.created)) = 'text' UNION ALL SELECT ?1, "
        "substr(d.created_at, 1, 13), coalesce(d.source, 'pos'), d.state <> 2, {5}, d.odd FROM {6} AS d WHERE d.state "
        "<> 3 AND "
        "typeof(d.created_at) = 'text' AND d.created_at >= {7}{8})",
        kSaleMonthHours, micro("coalesce(r.base_amount, r.total)"), kSaleListRows,
        kept::number_of_bound_sql(kSaleListShopNumbers), facts->mark,
        micro("CASE WHEN d.base = d.total THEN d.total ELSE coalesce(d.base, d.total) END"),
        sale_rows_past_mark(facts->mark, true), first_hour,
        steps ? fmt::format(" AND d.created_at < {}", add_param(hours, after)) : "");
  }
  auto st = c.prepare(fmt::format("SELECT hour, sum(sales), sum(amount), sum(odd) FROM {} WHERE {} GROUP BY hour",
                                  kept_hours, hours.sql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(hours.params.begin(), hours.params.end())); !b) return std::unexpected(b.error());
  // Where each local month begins, and where the last one ends: a sale is in month i when its
  // instant is at or after the i-th and before the next.
  std::vector<std::string> starts;
  for (const auto& m : range->months) starts.push_back(day_start_in_zone(m + "-01", zone));
  starts.push_back(end);
  std::vector<std::string> by_sale;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto hour = st->text(0);
    auto sales = st->int64(1);
    auto amount = st->int64(2);
    auto odd = st->int64(3);
    if (!hour) return std::unexpected(hour.error());
    if (!sales) return std::unexpected(sales.error());
    if (!amount) return std::unexpected(amount.error());
    if (!odd) return std::unexpected(odd.error());
    std::optional<std::size_t> bucket;
    if (hour->size() == 13 && *odd == 0 && *hour > first.substr(0, 13) && *hour < end.substr(0, 13)) {
      // The local month holding both the hour's first and its last instant; texts of one form
      // compare as the instants do.
      const std::string opens = *hour + ":00:00+00:00", closes = *hour + ":59:59.999999+00:00";
      for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        if (starts[i] <= opens && closes < starts[i + 1]) bucket = i;
      }
    }
    if (!bucket) {
      by_sale.push_back(std::move(*hour));
      continue;
    }
    units[*bucket] += *amount;
    out[*bucket].sales += *sales;
  }
  for (const auto& hour : by_sale) {
    if (hour.empty()) continue;
    if (auto r = add_hour_sales(c, business_id, hour, first, end, source_filter, *range, zone, out, units); !r) {
      return std::unexpected(r.error());
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i].total = kept_units_money(units[i]);
  return out;
}

StoreResult<std::vector<InvoiceMonth>> query_invoice_months(Connection& c, std::string_view business_id,
                                                            std::string_view today,
                                                            std::optional<std::string_view> zone, int count) {
  auto range = list_month_range(today, std::clamp(count, 1, 24));
  if (!range) return std::unexpected(range.error());
  std::vector<std::string> values = {std::string(business_id)};
  const std::string in_months =
      local_days_condition(list_field("created_at"), range->first_day, range->last_day, zone, values);
  const auto quotation =
      "(json_extract(data, '$.type') = 'quotation' OR json_extract(data, '$.status') IN ('quoted', 'converted', "
      "'accepted', 'rejected', 'expired'))";
  auto invoices = select_rows(c, "cloud_invoices",
                              fmt::format("business_id = ?1 AND {} AND {} IS NULL AND coalesce({}, 0) = 0", in_months,
                                          list_field("deleted_at"), quotation),
                              values, "id", kEveryRow, 0);
  if (!invoices) return std::unexpected(invoices.error());
  auto bills = select_rows(c, "cloud_installment_bills", "business_id = ?1 AND " + in_months, values, "id", kEveryRow, 0);
  if (!bills) return std::unexpected(bills.error());

  struct Sums {
    double total = 0, settled = 0, late = 0;
    std::int64_t count = 0;
  };
  std::vector<Sums> sums(range->months.size());
  const auto add = [&](double amount, double paid, const std::string& status, std::optional<std::string_view> due,
                       std::string_view created) {
    if (status == "draft" || status == "cancelled" || created.empty()) return;
    const auto bucket = list_month_bucket(range->months, created, zone);
    if (!bucket) return;
    auto& s = sums[*bucket];
    s.total += amount;
    s.settled += paid;
    if (list_is_overdue(status, due, today)) s.late += amount - paid;
    ++s.count;
  };
  for (const auto& inv : *invoices) {
    const auto rate_field = json_f64(inv, "exchange_rate");
    const double rate = rate_field && *rate_field > 0 ? *rate_field : 1.0;
    const auto base = json_f64(inv, "base_currency_total");
    const double amount = base ? *base : json_f64(inv, "total").value_or(0) * rate;
    add(amount, json_f64(inv, "amount_paid").value_or(0) * rate, std::string(json_str(inv, "status").value_or("")),
        json_str(inv, "due_date"), json_str(inv, "created_at").value_or(""));
  }
  for (const auto& bill : *bills) {
    add(json_f64(bill, "total_due").value_or(0), json_f64(bill, "amount_paid").value_or(0), list_row_status(bill),
        json_str(bill, "due_date"), json_str(bill, "created_at").value_or(""));
  }

  std::vector<InvoiceMonth> out;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const auto& s = sums[i];
    out.push_back(InvoiceMonth{range->months[i], round_money(s.total), round_money(s.settled),
                               round_money(std::max(s.total - s.settled - s.late, 0.0)), round_money(s.late), s.count});
  }
  return out;
}

}  // namespace pos
