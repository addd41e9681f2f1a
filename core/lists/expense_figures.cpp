#include "core/lists/expense_figures.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

#include "core/json/row_read.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

SqlValue expense_bound(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  const auto t = trim_ws(*text);
  if (t.empty() || t == "all") return std::monostate{};
  return std::string(leading_chars(t, 10));
}

// A field read as a number, 0 when missing or of another type.
double figure_number(const Json& doc, std::string_view key) { return json_f64(doc, key).value_or(0); }

}  // namespace

StoreResult<ExpenseFigures> query_expense_figures(Connection& c, std::string_view business_id, std::string_view today,
                                                  const ExpenseFiguresQuery& q) {
  auto table = registered_table("cloud_expenses");
  if (!table) return std::unexpected(table.error());
  const auto quoted = sql_identifier("cloud_expenses");
  const auto balance = list_balance_expr();
  const auto due = list_field("due_date");
  const auto dated = list_field("expense_date");
  const auto total = list_money("total");
  // The tax in proportion to the part of the expense paid, that part held within 0..1.
  const auto paid_tax = fmt::format("CASE WHEN {0} > 0 THEN {1} * min(max({2} / {0}, 0), 1) ELSE 0 END", total,
                                    list_money("tax_amount"), list_money("amount_paid"));

  ExpenseFigures out;
  {
    auto st = c.prepare(fmt::format(
        "SELECT coalesce(sum(CASE WHEN {0} > 0.005 THEN {0} END), 0), "
        "coalesce(sum(CASE WHEN {0} > 0.005 THEN 1 ELSE 0 END), 0), "
        "coalesce(sum(CASE WHEN {0} > 0.005 AND {1} < ?2 THEN {0} END), 0), "
        "coalesce(sum(CASE WHEN {0} > 0.005 AND {1} < ?2 THEN 1 ELSE 0 END), 0), "
        "coalesce(sum(CASE WHEN (?3 IS NULL OR {2} >= ?3) AND (?4 IS NULL OR {2} <= ?4) THEN {3} END), 0) "
        "FROM {4} WHERE business_id = ?1",
        balance, due, dated, paid_tax, quoted));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({std::string(business_id), std::string(today), expense_bound(q.from), expense_bound(q.to)});
        !b) {
      return std::unexpected(b.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (auto e = take_column(st->real(0), out.owed)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->int64(1), out.owed_count)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->real(2), out.overdue)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->int64(3), out.overdue_count)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->real(4), out.input_tax)) return std::unexpected(std::move(*e));
  }

  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  for (const auto& m : range->months) out.months.push_back(SalesMonth{m, 0, 0});
  {
    auto st = c.prepare(fmt::format("SELECT substr({0}, 1, 7), sum({1}), count(*) FROM {2} WHERE business_id = ?1 AND "
                                    "{0} >= ?2 GROUP BY 1",
                                    dated, total, quoted));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({std::string(business_id), range->first_day}); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto month = st->text(0);
      if (!month) return std::unexpected(month.error());
      const auto it = std::find(range->months.begin(), range->months.end(), *month);
      if (it == range->months.end()) continue;
      auto& bucket = out.months[static_cast<std::size_t>(it - range->months.begin())];
      if (auto e = take_column(st->real(1), bucket.total)) return std::unexpected(std::move(*e));
      if (auto e = take_column(st->int64(2), bucket.sales)) return std::unexpected(std::move(*e));
      bucket.total = round_money(bucket.total);
    }
  }

  const auto next = list_field("recurring_next_date");
  auto due_rows = c.prepare(fmt::format("SELECT data FROM {0} WHERE business_id = ?1 AND {1} IN (1, 'true') AND {2} IS "
                                        "NOT NULL AND {2} <= ?2 ORDER BY {2}, id LIMIT 50",
                                        quoted, list_field("is_recurring"), next));
  if (!due_rows) return std::unexpected(due_rows.error());
  if (auto b = due_rows->bind_all({std::string(business_id), std::string(today)}); !b) {
    return std::unexpected(b.error());
  }
  if (auto read = read_documents(*due_rows, out.due); !read) return std::unexpected(read.error());
  return out;
}

StoreResult<PurchasingFigures> query_purchasing_figures(Connection& c, std::string_view business_id,
                                                        std::string_view today) {
  const std::vector<std::string> business = {std::string(business_id)};
  auto orders = select_rows(c, "cloud_purchase_orders",
                            "business_id = ?1 AND coalesce(json_extract(data, '$.status'), '') <> 'enquiry' AND "
                            "json_extract(data, '$.import_goods_of') IS NULL",
                            business, "id", kEveryRow, 0);
  if (!orders) return std::unexpected(orders.error());

  PurchasingFigures out;
  for (const auto& order : *orders) {
    const auto status = json_str(order, "status");
    if (status == std::optional<std::string_view>("received") || status == std::optional<std::string_view>("cancelled")) {
      continue;
    }
    if (status && (*status == "sent" || *status == "partial" || *status == "approved" || *status == "in_transit" ||
                   *status == "pending_approval")) {
      ++out.open_orders;
    }
    ++out.live_count;
    out.live_value += figure_number(order, "total");
    if (status == std::optional<std::string_view>("draft")) continue;
    ++out.awaiting_count;
    const auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      const double left = std::max(figure_number(item, "orderedQuantity") - figure_number(item, "receivedQuantity"), 0.0);
      out.awaiting_value += left * figure_number(item, "costPerUnit");
    }
  }

  auto day = read_day_or_reason(today);
  if (!day) return std::unexpected(store_error(day.error()));
  // The day written back in full: the reader takes "2024-5-1" too, which as text would sort after
  // "2024-05-08" and make bills due next week overdue.
  const std::string today_text = day_text(*day);
  const std::string soon = day_text(std::chrono::year_month_day{std::chrono::sys_days{*day} + std::chrono::days{7}});

  auto bills = select_rows(c, "cloud_supplier_bills", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!bills) return std::unexpected(bills.error());
  for (const auto& bill : *bills) {
    const auto stored_balance = json_f64(bill, "balance_due");
    const double owed = stored_balance ? std::max(*stored_balance, 0.0)
                                       : std::max(figure_number(bill, "total") - figure_number(bill, "amount_paid"), 0.0);
    if (owed <= 0.005) continue;
    ++out.owing_count;
    out.owed += owed;
    const auto due = json_str(bill, "due_date");
    if (!due) continue;
    const auto d = leading_chars(*due, 10);
    if (d < today_text) {
      ++out.overdue_count;
      out.overdue += owed;
    } else if (d <= soon) {
      ++out.due_soon_count;
      out.due_soon += owed;
    }
  }
  out.live_value = round_money(out.live_value);
  out.awaiting_value = round_money(out.awaiting_value);
  out.owed = round_money(out.owed);
  out.overdue = round_money(out.overdue);
  out.due_soon = round_money(out.due_soon);
  return out;
}

}  // namespace pos
