/*
 * Works out two sets of totals for one business: expense figures, summed mostly by SQL, and
 * purchasing figures, added up in C++ over loaded orders and bills. Each query first settles
 * whether it reads kept columns or JSON documents, and then builds its statements from that one
 * choice, so both sources go through the same conditions. Failures return at once, so a caller
 * gets either full figures or an error. The day passed in decides what is overdue, due soon or
 * come due.
 */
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

// Gives SQL NULL for a missing, blank or "all" bound, which the query reads as no limit on that
// side. Other text is cut to its day, so "2024-05-08T23:00" binds as "2024-05-08".
SqlValue expense_bound(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  const auto t = trim_ws(*text);
  if (t.empty() || t == "all") return std::monostate{};
  return std::string(leading_chars(t, 10));
}

// A field read as a number, 0 when missing or of another type.
double figure_number(const Json& doc, std::string_view key) { return json_f64(doc, key).value_or(0); }

// What the purchasing figures read of a supplier bill: the numbers only when they are numbers, the
// due date only when it is text.
struct BillOwedFacts {
  // An empty balance is not the same as 0: empty falls back to total less paid, while 0 means
  // nothing is owed.
  std::optional<double> balance_due, total, amount_paid;
  std::optional<std::string> due_date;
};

// A business's bills in id order (the order their owed sums are added in), from the kept rows or
// the documents.
StoreResult<std::vector<BillOwedFacts>> owed_bill_facts(Connection& c, std::string_view business_id,
                                                        const ListRowsSource& source) {
  std::vector<BillOwedFacts> out;
  if (!source.kept) {
    // Ordered by id like the kept rows below, because floating-point sums can change with the
    // order of adding and both sources should give the same figures.
    auto bills = select_rows(c, "cloud_supplier_bills", "business_id = ?1", {std::string(business_id)}, "id",
                             kEveryRow, 0);
    if (!bills) return std::unexpected(bills.error());
    out.reserve(bills->size());
    for (const auto& bill : *bills) {
      const auto due = json_str(bill, "due_date");
      out.push_back({json_f64(bill, "balance_due"), json_f64(bill, "total"), json_f64(bill, "amount_paid"),
                     due ? std::optional<std::string>(*due) : std::nullopt});
    }
    return out;
  }
  // The column order must match the positions read in the loop: three numbers, then the due date.
  auto st = c.prepare(fmt::format("SELECT f_balance_due, f_total, f_amount_paid, f_due_date FROM {} WHERE business_id = "
                                  "?1 ORDER BY id",
                                  source.kept->kept));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    out.push_back({kept_number(*st, 0), kept_number(*st, 1), kept_number(*st, 2), kept_text(*st, 3)});
  }
  return out;
}

}  // namespace

StoreResult<ExpenseFigures> query_expense_figures(Connection& c, std::string_view business_id, std::string_view today,
                                                  const ExpenseFiguresQuery& q, ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_expenses"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  auto table = registered_table("cloud_expenses");
  if (!table) return std::unexpected(table.error());
  const ListRowsSource source = list_rows_source("cloud_expenses", from);
  const WhereClause business = where_business(business_id);
  const auto balance = list_balance_expr();
  const auto due = list_field("due_date");
  const auto dated = list_field("expense_date");
  const auto total = list_money("total");
  // The tax in proportion to the part of the expense paid, that part held within 0..1.
  const auto paid_tax = fmt::format("CASE WHEN {0} > 0 THEN {1} * min(max({2} / {0}, 0), 1) ELSE 0 END", total,
                                    list_money("tax_amount"), list_money("amount_paid"));

  ExpenseFigures out;
  {
    // The business is ?1, so the extra values start at ?2. A sum over no rows is NULL, hence each
    // coalesce to 0. A missing due date compares as NULL and is never overdue; a missing expense
    // date is left out once either bound is set. For the tax, a total of 200 with tax 12 and 50
    // paid adds 12 × 0.25 = 3, and paying 250 adds no more than 12.
    auto st = source_aggregate(
        c, source,
        fmt::format("coalesce(sum(CASE WHEN {0} > 0.005 THEN {0} END), 0), "
                    "coalesce(sum(CASE WHEN {0} > 0.005 THEN 1 ELSE 0 END), 0), "
                    "coalesce(sum(CASE WHEN {0} > 0.005 AND {1} < ?2 THEN {0} END), 0), "
                    "coalesce(sum(CASE WHEN {0} > 0.005 AND {1} < ?2 THEN 1 ELSE 0 END), 0), "
                    "coalesce(sum(CASE WHEN (?3 IS NULL OR {2} >= ?3) AND (?4 IS NULL OR {2} <= ?4) THEN {3} END), 0)",
                    balance, due, dated, paid_tax),
        business, {std::string(today), expense_bound(q.from), expense_bound(q.to)});
    if (!st) return std::unexpected(st.error());
    // Read by position, so these lines must follow the order of the select list above.
    if (auto e = take_column(st->real(0), out.owed)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->int64(1), out.owed_count)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->real(2), out.overdue)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->int64(3), out.overdue_count)) return std::unexpected(std::move(*e));
    if (auto e = take_column(st->real(4), out.input_tax)) return std::unexpected(std::move(*e));
  }

  // The documents' statements, read from the kept columns when the rows are kept.
  const auto statement = [&](const std::string& documents_sql) -> StoreResult<Stmt> {
    if (!source.kept) return c.prepare(documents_sql);
    // The SQL is written once in its document form and translated here; a member without a kept
    // column gives no text, which is reported as an error.
    auto text = kept_list_sql(*source.kept, documents_sql);
    if (!text) return std::unexpected(store_error("The expense figures read a member the expenses do not keep."));
    return c.prepare(*text);
  };
  const std::string rows_from = source.kept ? std::string(source.kept->kept) : sql_identifier("cloud_expenses");

  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  // All the months are laid down at zero before the query, so a month without expenses still
  // appears.
  for (const auto& m : range->months) out.months.push_back(SalesMonth{m, 0, 0});
  {
    // There is no upper limit on the date, so expenses dated after the last month come back too
    // and are dropped in the loop.
    auto st = statement(fmt::format("SELECT substr({0}, 1, 7), sum({1}), count(*) FROM {2} WHERE business_id = ?1 AND "
                                    "{0} >= ?2 GROUP BY 1",
                                    dated, total, rows_from));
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
      // The buckets were made from the range's months in the same order, so a position in one is
      // valid in the other.
      auto& bucket = out.months[static_cast<std::size_t>(it - range->months.begin())];
      if (auto e = take_column(st->real(1), bucket.total)) return std::unexpected(std::move(*e));
      if (auto e = take_column(st->int64(2), bucket.sales)) return std::unexpected(std::move(*e));
      bucket.total = round_money(bucket.total);
    }
  }

  // The recurring expenses come due, found on the kept rows, their documents read after.
  const auto next = list_field("recurring_next_date");
  // SQLite extracts JSON true as 1, and the text 'true' is accepted as well. The earliest dates
  // come first, so the limit cuts off the latest ones.
  auto due_rows = statement(fmt::format("SELECT {0} FROM {1} WHERE business_id = ?1 AND {2} IN (1, 'true') AND {3} IS "
                                        "NOT NULL AND {3} <= ?2 ORDER BY {3}, id LIMIT 50",
                                        source.kept ? "doc" : "data", rows_from, list_field("is_recurring"), next));
  if (!due_rows) return std::unexpected(due_rows.error());
  if (auto b = due_rows->bind_all({std::string(business_id), std::string(today)}); !b) {
    return std::unexpected(b.error());
  }
  auto read = source.kept ? read_kept_documents(c, "cloud_expenses", *due_rows, out.due)
                          : read_documents(*due_rows, out.due);
  if (!read) return std::unexpected(read.error());
  return out;
}

StoreResult<PurchasingFigures> query_purchasing_figures(Connection& c, std::string_view business_id,
                                                        std::string_view today, ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_supplier_bills"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  const std::vector<std::string> business = {std::string(business_id)};
  // Without the coalesce, an order with no status would compare as NULL and be left out.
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
    // An order with no status, or one not listed here, still counts as live and awaiting below,
    // but not as open.
    if (status && (*status == "sent" || *status == "partial" || *status == "approved" || *status == "in_transit" ||
                   *status == "pending_approval")) {
      ++out.open_orders;
    }
    ++out.live_count;
    out.live_value += figure_number(order, "total");
    // Drafts add to the live figures only; nothing is awaited from them.
    if (status == std::optional<std::string_view>("draft")) continue;
    ++out.awaiting_count;
    const auto items = order.find("items");
    // The order is already counted as awaiting, so one without items adds to the count but not to
    // the value.
    if (items == order.end() || !items->is_array()) continue;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      // With 10 ordered and 4 received at 2.5 each, 6 × 2.5 = 15 is awaited. An over-received line
      // gives 0, so it can't reduce what other lines await.
      const double left = std::max(figure_number(item, "orderedQuantity") - figure_number(item, "receivedQuantity"), 0.0);
      out.awaiting_value += left * figure_number(item, "costPerUnit");
    }
  }

  auto day = read_day_or_reason(today);
  if (!day) return std::unexpected(store_error(day.error()));
  // The day written back in full: the reader takes "2024-5-1" too, which as text would sort after
  // "2024-05-08" and make bills due next week overdue.
  const std::string today_text = day_text(*day);
  // Going through a count of days carries over month ends: 2024-05-28 gives 2024-06-04.
  const std::string soon = day_text(std::chrono::year_month_day{std::chrono::sys_days{*day} + std::chrono::days{7}});

  auto bills = owed_bill_facts(c, business_id, list_rows_source("cloud_supplier_bills", from));
  if (!bills) return std::unexpected(bills.error());
  for (const auto& bill : *bills) {
    // A stored balance wins over the other two amounts. Without one, a total of 100 with 30 paid
    // owes 70; overpayment owes 0 rather than offsetting other bills.
    const double owed = bill.balance_due ? std::max(*bill.balance_due, 0.0)
                                         : std::max(bill.total.value_or(0) - bill.amount_paid.value_or(0), 0.0);
    if (owed <= 0.005) continue;
    ++out.owing_count;
    out.owed += owed;
    // A due date left blank is kept as an empty text: the bill has none, and is never overdue.
    if (!bill.due_date || is_blank(*bill.due_date)) continue;
    // Only the day is compared: "2024-05-08T10:00" would sort after "2024-05-08" and miss the last
    // day of the due-soon range.
    const auto d = leading_chars(*bill.due_date, 10);
    // A bill due today is not overdue but falls into the due-soon branch.
    if (d < today_text) {
      ++out.overdue_count;
      out.overdue += owed;
    } else if (d <= soon) {
      ++out.due_soon_count;
      out.due_soon += owed;
    }
  }
  // Rounded once after all the adding, so rounding errors of single amounts do not pile up.
  out.live_value = round_money(out.live_value);
  out.awaiting_value = round_money(out.awaiting_value);
  out.owed = round_money(out.owed);
  out.overdue = round_money(out.overdue);
  out.due_soon = round_money(out.due_soon);
  return out;
}

}  // namespace pos
