#include "reports/tax_payments.hpp"

#include "core/kept/sale_day_figures.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"

#include <optional>
#include <string>

#include "core/json/row_read.hpp"
#include "core/lists/referenced_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "reports/period_sales.hpp"
#include "reports/tax_report.hpp"

namespace pos {
namespace {


// The registration day when it falls after `from`: the day the period then starts on.
StoreResult<std::optional<std::string>> registration_after(Connection& c, std::string_view business_id,
                                                           std::string_view from) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  if (!*business) return std::nullopt;
  const auto registered = json_str(**business, "gst_registered_on");
  if (!registered || registered->size() < 10) return std::nullopt;
  const std::string_view day = leading_chars(*registered, 10);
  if (day <= leading_chars(from, 10)) return std::nullopt;
  return std::string(day);
}

StoreResult<std::vector<Json>> payments_between(Connection& c, std::string_view table, std::string_view business_id,
                                                std::string_view start, std::string_view to) {
  // The same rows through the index on the payment day: a text whose first ten characters lie
  // between the bounds sorts from the first bound on and below the last followed by a 0xFF byte,
  // which no UTF-8 text holds.
  return select_rows(c, table,
                     "business_id = ?1 AND substr(json_extract(data, '$.payment_date'), 1, 10) BETWEEN ?2 AND ?3 AND "
                     "json_extract(data, '$.payment_date') >= ?2 AND json_extract(data, '$.payment_date') < ?4",
                     {std::string(business_id), std::string(start), std::string(to), std::string(to) + "\xff"},
                     "json_extract(data, '$.payment_date'), id", kEveryRow, 0);
}

}  // namespace

StoreResult<TaxReport> tax_payments_data(Connection& c, std::string_view business_id, std::string_view from,
                                         std::string_view to) {
  auto registered = registration_after(c, business_id, from);
  if (!registered) return std::unexpected(std::move(registered.error()));
  const std::string start = registered->value_or(std::string(from));

  // The sales from their kept days (each sum exact, so the same as sale by sale); else the till's
  // from their kept hours where those serve, the others' kept figures holding all the walk reads of
  // them.
  auto days = read_tax_days(c, business_id, start, to);
  if (!days) return std::unexpected(std::move(days.error()));
  using Hours = std::optional<std::vector<TillHourFigures>>;
  auto hours = *days ? StoreResult<Hours>() : read_till_hours(c, business_id, start, to);
  if (!hours) return std::unexpected(std::move(hours.error()));
  auto sales = *days ? StoreResult<PeriodSales>() : read_period_figures(c, business_id, start, to, !*hours);
  if (!sales) return std::unexpected(std::move(sales.error()));
  // "from" as asked, whatever day the registration moved the start to.
  const auto finish = [&](TaxReport report) {
    report.from = std::string(from);
    report.registered_on = std::move(*registered);
    return report;
  };
  SalesTaxWalk walk;
  sales->visit([&](const SaleRowView& sale) { walk.add(sale); });
  if (*hours) {
    for (const TillHourFigures& hour : **hours) walk.add_kept(hour);
  }
  if (*days) {
    TillHourFigures day;
    for (TaxDayFigures& d : **days) {
      day.sales_total = d.sales_total;
      day.service_charge = d.service_charge;
      day.rates = std::move(d.rates);
      walk.add_kept(day);
    }
  }
  auto suppliers = select_rows(c, "cloud_suppliers", "business_id = ?1", {std::string(business_id)}, "id",
                               kEveryRow, 0);
  if (!suppliers) return std::unexpected(suppliers.error());
  // The payments' claims as kept where those are whole, else from the payments and the expenses
  // and bills they name.
  auto kept = read_input_tax_claims(c, business_id, start, to);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return finish(build_tax_report(std::move(walk).finish(), **kept, *suppliers, start, to));
  TaxPurchaseRows purchases;
  purchases.suppliers = std::move(*suppliers);
  auto expense_payments = payments_between(c, "cloud_expense_payments", business_id, start, to);
  if (!expense_payments) return std::unexpected(expense_payments.error());
  purchases.expense_payments = std::move(*expense_payments);
  auto bill_payments = payments_between(c, "cloud_supplier_bill_payments", business_id, start, to);
  if (!bill_payments) return std::unexpected(bill_payments.error());
  purchases.bill_payments = std::move(*bill_payments);
  auto expenses = referenced_rows(c, "cloud_expenses", business_id, purchases.expense_payments, "expense_id");
  if (!expenses) return std::unexpected(expenses.error());
  purchases.expenses = std::move(*expenses);
  auto bills = referenced_rows(c, "cloud_supplier_bills", business_id, purchases.bill_payments, "bill_id");
  if (!bills) return std::unexpected(bills.error());
  purchases.bills = std::move(*bills);
  return finish(build_tax_report(std::move(walk).finish(), purchases, start, to));
}

}  // namespace pos
