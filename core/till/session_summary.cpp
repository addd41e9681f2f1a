#include "core/till/session_summary.hpp"

#include <algorithm>
#include <optional>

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

// The session whose drawer a payment entry's money went into: the entry's own
// "register_session_id" when it has that key (null: no session was open), else the sale's
// session, as for every entry written before entries named one.
std::optional<std::string> money_session(const Json& entry, const std::optional<std::string>& sale_session) {
  if (entry.is_object()) {
    if (const auto it = entry.find("register_session_id"); it != entry.end()) {
      return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    }
  }
  return sale_session;
}

}  // namespace

StoreResult<SessionSummary> register_session_summary(Connection& c, const Json& session) {
  SessionSummary s;
  s.session_id = json_string(session, "id").value_or("");
  const std::string business = json_string(session, "business_id").value_or("");
  s.opened_at = json_string(session, "opened_at").value_or("");
  s.opening_cash = json_f64(session, "opening_cash").value_or(0);
  s.opening_bank = json_f64(session, "opening_bank").value_or(0);

  // The session's own rows, the sales voided while it was open, and rows with a later payment
  // taken while it was open (such a row was written after the session opened).
  auto rows = select_rows(c, "cloud_transactions",
                          "business_id = ?1 AND (json_extract(data, '$.register_session_id') = ?2 OR "
                          "json_extract(data, '$.void_register_session_id') = ?2 OR "
                          "((updated_at IS NULL OR updated_at >= ?3) AND EXISTS (SELECT 1 FROM "
                          "json_each(json_extract(data, '$.payments')) "
                          "WHERE json_extract(value, '$.register_session_id') = ?2)))",
                          {business, s.session_id, s.opened_at}, "json_extract(data, '$.created_at')", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));

  for (const Json& row : *rows) {
    // A row without a status is not counted; a sale voided before voids named their session is
    // left out everywhere, as it always was.
    const auto status = json_str(row, "status");
    if (!status) continue;
    const bool cancelled = *status == "cancelled";
    const auto void_key = row.find("void_register_session_id");
    if (cancelled && void_key == row.end()) continue;
    const std::optional<std::string> sale_session = json_string(row, "register_session_id");
    const std::optional<std::string> void_session =
        cancelled && void_key->is_string() ? std::optional<std::string>(void_key->get<std::string>()) : std::nullopt;
    const auto payments = row.find("payments");
    const Json* entries = payments != row.end() && payments->is_array() ? &*payments : nullptr;
    // Voided in the session it was sold in, with all its money taken there: as if never rung up.
    const bool undone_in_place =
        cancelled && void_session == sale_session &&
        (!entries || std::all_of(entries->begin(), entries->end(),
                                 [&](const Json& p) { return money_session(p, sale_session) == sale_session; }));
    if (undone_in_place) continue;

    const double rate = base_currency_rate(row);
    const auto type = json_str(row, "transaction_type");
    const bool is_return = type && *type == "return";
    const bool own = sale_session == s.session_id;
    if (own && !(cancelled && void_session == sale_session)) {
      const double t = json_f64(row, "total").value_or(0) * rate;
      if (is_return) {
        ++s.returns;
        s.returns_total -= t;
      } else {
        ++s.sales;
        s.sales_total += t;
      }
    }
    const bool voided_here = cancelled && void_session == s.session_id;
    if (entries) {
      for (const Json& p : *entries) {
        const std::string method = json_string(p, "method").value_or("other");
        const double amount = json_f64(p, "amount").value_or(0) * rate;
        // Each payment counts where it went into a drawer; a void hands all of it back where it
        // was done.
        if (money_session(p, sale_session) == s.session_id) s.by_method[method] += amount;
        if (voided_here) s.by_method[method] -= amount;
      }
    }
    // The cash tendered is booked above; the change handed back never stayed in the drawer.
    if (!is_return) {
      const double change = rate * json_f64(row, "change_given").value_or(0);
      if (own) s.by_method["cash"] -= change;
      if (voided_here) s.by_method["cash"] += change;
    }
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
