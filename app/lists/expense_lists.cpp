/*
 * Answers the expense and stock movement screens. The two pages go through paged_list_answer,
 * while the figures command repeats its order by hand, query record first, then the open business,
 * then the read, because its answer is an object of figures and not a page. Expenses are judged
 * against a today: the page takes the business's own, the figures prefer a usable day from the
 * caller.
 */
#include "app/lists/expense_lists.hpp"

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "app/lists/back_office_queries.hpp"
#include "app/lists/list_frame.hpp"
#include "core/json/record_write.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// The caller's day when it reads as one, written back zero-padded (the figures compare stored
// dates with it as text, so "2024-2-5" must be "2024-02-05"); otherwise none, and the business's
// own today is taken. An unusable day is never an error.
std::optional<std::string> expense_figures_day(const std::optional<std::string>& given) {
  if (given) {
    if (auto day = read_day_or_reason(*given)) return day_text(*day);
  }
  return std::nullopt;
}

}  // namespace

CommandResult cmd_expenses_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_expenses_query("expenses_page", *args.payload),
                           [](Connection& c, const std::string& business, const ExpensesQuery& q) {
                             // Worked out inside the read on each call, so a page asked for after
                             // the business's midnight already uses the new day.
                             return query_expenses_page(c, business, today_in_business_zone(c, business), q);
                           });
}

CommandResult cmd_expense_figures(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto q = read_expense_figures_query("expense_figures", *args.payload);
  if (!q) return command_error(q.error());
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  const auto given_day = expense_figures_day(q->today);
  auto figures = with_list_store(*app, [&](Connection& c) {
    // The zone is looked up only when the caller gave no usable day. The query still carries the
    // caller's raw text, such as "2024-2-5"; the padded "2024-02-05" is the separate argument
    // before it.
    return query_expense_figures(c, *business, given_day ? *given_day : today_in_business_zone(c, *business), *q);
  });
  if (!figures) return command_error(figures.error().text);
  OrderedJson out = OrderedJson::object();
  out["owed"] = ordered_finite_or_null(figures->owed);
  out["owedCount"] = figures->owed_count;
  out["overdue"] = ordered_finite_or_null(figures->overdue);
  out["overdueCount"] = figures->overdue_count;
  out["inputTax"] = ordered_finite_or_null(figures->input_tax);
  out["months"] = write_month_sales(figures->months);
  OrderedJson due = OrderedJson::array();
  // The row is turned into text and parsed again to become an OrderedJson, which keeps the keys in
  // the order dump_json wrote them.
  for (const auto& row : figures->due) due.push_back(OrderedJson::parse(dump_json(row)));
  out["due"] = std::move(due);
  return command_ok(out);
}

CommandResult cmd_stock_movements_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_movements_query("stock_movements_page", *args.payload),
                           query_stock_movements_page);
}

}  // namespace pos
