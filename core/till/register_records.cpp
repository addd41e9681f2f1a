/*
 * Builds the JSON of the register records, one function per record, where the chain of puts fixes
 * the key order. The text writers dump those objects onto a caller's string. A session's figures
 * reuse the movement and drawer event builders for their lists, and the register commands' answer
 * is put together as text around the dumped session and figures.
 */
#include "core/till/register_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos {

OrderedJson cash_movement_json(const CashMovement& m) {
  return RecordWriter()
      .put("id", m.id)
      .put("businessId", m.business_id)
      .put("sessionId", m.session_id)
      .put("createdAt", m.created_at)
      .put("kind", m.kind)
      .put("amount", m.amount)
      .put("reason", m.reason)
      .put("expenseId", m.expense_id)
      .put("byName", m.by_name)
      .take();
}

OrderedJson drawer_event_json(const DrawerEvent& e) {
  return RecordWriter()
      .put("id", e.id)
      .put("businessId", e.business_id)
      .put("sessionId", e.session_id)
      .put("createdAt", e.created_at)
      .put("reason", e.reason)
      .put("transactionId", e.transaction_id)
      .put("byName", e.by_name)
      .take();
}

OrderedJson session_summary_json(const SessionSummary& s) {
  // Starts as an explicit object because a default nlohmann value is null: a session with no
  // takings has to give {} here, not null.
  OrderedJson by_method = OrderedJson::object();
  for (const auto& [method, amount] : s.by_method) by_method[method] = ordered_finite_or_null(amount);  // map: byte order
  OrderedJson account_payments = OrderedJson::object();
  for (const auto& [method, amount] : s.account_payments) account_payments[method] = ordered_finite_or_null(amount);
  // Both maps are moved into the record and must not be read afterwards. The lists run each row
  // through its own record function, so a movement looks the same here as when written alone.
  return RecordWriter()
      .put("sessionId", s.session_id)
      .put("openedAt", s.opened_at)
      .put("openingCash", s.opening_cash)
      .put("openingBank", s.opening_bank)
      .put("sales", s.sales)
      .put("returns", s.returns)
      .put("salesTotal", s.sales_total)
      .put("returnsTotal", s.returns_total)
      .put_record("byMethod", std::move(by_method))
      .put_record("accountPayments", std::move(account_payments))
      .put("paidIn", s.paid_in)
      .put("paidOut", s.paid_out)
      .put_list("movements", s.movements, cash_movement_json)
      .put_list("drawerEvents", s.drawer_events, drawer_event_json)
      .put("expectedCash", s.expected_cash)
      .put("expectedBank", s.expected_bank)
      .take();
}

OrderedJson day_takings_json(const DayTakings& d) {
  return RecordWriter()
      .put("day", d.day)
      .put("pos", d.pos)
      .put("storefront", d.storefront)
      .put("invoice", d.invoice)
      .put("plan", d.plan)
      .put("total", d.total)
      .take();
}

// These three append and never clear, so text already in the string stays in front.
void write_cash_movement(const CashMovement& m, std::string& out) { out += dump_json(cash_movement_json(m)); }
void write_session_summary(const SessionSummary& s, std::string& out) { out += dump_json(session_summary_json(s)); }
void write_day_takings(const DayTakings& d, std::string& out) { out += dump_json(day_takings_json(d)); }

// Joined as text, so the session document and the figures each keep their own key order. With no
// result it gives {"session":null,"summary":null}.
std::string write_register_session(const std::optional<SessionWithSummary>& result) {
  std::string out = "{\"session\":";
  out += result ? dump_json(result->first) : "null";
  out += ",\"summary\":";
  if (result) write_session_summary(result->second, out);
  else out += "null";
  out += "}";
  return out;
}

}  // namespace pos
