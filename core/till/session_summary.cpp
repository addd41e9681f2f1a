#include "core/till/session_summary.hpp"

#include <nlohmann/json.hpp>

#include "core/books/drawer_events.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

double entry_or_zero(const std::map<std::string, double>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? 0.0 : it->second;
}

}  // namespace

StoreResult<SessionSummary> register_session_summary(Connection& c, const Json& session) {
  SessionSummary s;
  s.session_id = json_string(session, "id").value_or("");
  const std::string business = json_string(session, "business_id").value_or("");
  s.opened_at = json_string(session, "opened_at").value_or("");
  s.opening_cash = json_f64(session, "opening_cash").value_or(0);
  s.opening_bank = json_f64(session, "opening_bank").value_or(0);

  auto rows = select_rows(c, "cloud_transactions",
                          "business_id = ?1 AND json_extract(data, '$.register_session_id') = ?2 AND "
                          "json_extract(data, '$.status') <> 'cancelled'",
                          {business, s.session_id}, "json_extract(data, '$.created_at')", 100000, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));

  for (const Json& row : *rows) {
    const double rate = base_currency_rate(row);
    const double t = json_f64(row, "total").value_or(0) * rate;
    const auto type = json_str(row, "transaction_type");
    const bool is_return = type && *type == "return";
    if (is_return) {
      ++s.returns;
      s.returns_total -= t;
    } else {
      ++s.sales;
      s.sales_total += t;
    }
    const auto payments = row.find("payments");
    if (payments != row.end() && payments->is_array()) {
      for (const Json& p : *payments) {
        const std::string method = json_string(p, "method").value_or("other");
        s.by_method[method] += json_f64(p, "amount").value_or(0) * rate;
      }
    }
    // The cash tendered is booked above; the change handed back never stayed in the drawer.
    if (!is_return) s.by_method["cash"] -= rate * json_f64(row, "change_given").value_or(0);
  }

  auto movements = session_till_movements(c, s.session_id);
  if (!movements) return std::unexpected(std::move(movements.error()));
  s.movements = std::move(*movements);
  auto events = drawer_events_of(c, s.session_id);
  if (!events) return std::unexpected(std::move(events.error()));
  s.drawer_events = std::move(*events);

  for (const auto& m : s.movements) {
    if (m.kind == "in") s.paid_in += m.amount;
    else if (m.kind == "out") s.paid_out += m.amount;
  }
  s.expected_cash = s.paid_in + (s.opening_cash + entry_or_zero(s.by_method, "cash")) - s.paid_out;
  s.expected_bank =
      s.opening_bank + entry_or_zero(s.by_method, "card") + entry_or_zero(s.by_method, "bank_transfer");
  return s;
}

}  // namespace pos
