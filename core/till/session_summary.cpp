#include "core/till/session_summary.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/books/drawer_events.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/country/country_defaults.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"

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

// The key a received payment's method counts under: a transfer with the bank transfers, no method
// as "other".
std::string received_method_key(const Json& row) {
  const std::string method = json_string(row, "payment_method").value_or("");
  if (method.empty()) return "other";
  if (method == "transfer") return "bank_transfer";
  return method;
}

// Money received at the till while `session` was open, for an account or an invoice: invoice
// payments not reversed, and customer payments that no invoice payment shows (those are counted
// through their invoice payments).
StoreResult<void> add_account_payments(Connection& c, SessionSummary& s, const std::string& business) {
  auto business_row = get_row(c, "businesses", business);
  if (!business_row) return std::unexpected(std::move(business_row.error()));
  const std::optional<std::string> own = *business_row ? json_string(**business_row, "currency") : std::nullopt;
  const std::string base = own ? *own : default_currency();
  auto invoice_payments = select_rows(c, "cloud_invoice_payments",
                                      "business_id = ?1 AND json_extract(data, '$.register_session_id') = ?2 AND "
                                      "json_extract(data, '$.reversed_at') IS NULL",
                                      {business, s.session_id}, "json_extract(data, '$.paid_at')", kEveryRow, 0);
  if (!invoice_payments) return std::unexpected(std::move(invoice_payments.error()));
  for (const Json& row : *invoice_payments) {
    s.account_payments[received_method_key(row)] += base_currency_amount(row, nullptr, base);
  }
  auto customer_payments = select_rows(
      c, "cloud_customer_payments",
      "business_id = ?1 AND json_extract(data, '$.register_session_id') = ?2 AND NOT EXISTS (SELECT 1 FROM "
      "cloud_invoice_payments ip WHERE ip.business_id = ?1 AND "
      "json_extract(ip.data, '$.customer_payment_id') = cloud_customer_payments.id)",
      {business, s.session_id}, "json_extract(data, '$.received_at')", kEveryRow, 0);
  if (!customer_payments) return std::unexpected(std::move(customer_payments.error()));
  for (const Json& row : *customer_payments) {
    s.account_payments[received_method_key(row)] += base_currency_amount(row, nullptr, base);
  }
  return {};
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
    // The cash tendered is booked above; the change handed back never stayed in the drawer. Change
    // comes only out of cash, so a sale that took no cash gave none from the drawer.
    const bool took_cash =
        entries && std::any_of(entries->begin(), entries->end(), [](const Json& p) {
          return p.is_object() && json_str(p, "method") == std::optional<std::string_view>("cash");
        });
    if (!is_return) {
      const double change = took_cash ? rate * json_f64(row, "change_given").value_or(0) : 0.0;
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

  if (auto r = add_account_payments(c, s, business); !r) return std::unexpected(std::move(r.error()));

  for (const auto& m : s.movements) {
    if (m.kind == "in") s.paid_in += m.amount;
    else if (m.kind == "out") s.paid_out += m.amount;
  }
  // Each figure a person reads is rounded once, from its own sum; the expected balances from the
  // rounded figures they are shown beside.
  s.sales_total = round_money(s.sales_total);
  s.returns_total = round_money(s.returns_total);
  for (auto& [method, amount] : s.by_method) amount = round_money(amount);
  for (auto& [method, amount] : s.account_payments) amount = round_money(amount);
  s.paid_in = round_money(s.paid_in);
  s.paid_out = round_money(s.paid_out);
  s.expected_cash = round_money(s.paid_in + (s.opening_cash + entry_or_zero(s.by_method, "cash")) - s.paid_out +
                                entry_or_zero(s.account_payments, "cash"));
  s.expected_bank =
      round_money(s.opening_bank + entry_or_zero(s.by_method, "card") + entry_or_zero(s.by_method, "bank_transfer") +
                  entry_or_zero(s.account_payments, "card") + entry_or_zero(s.account_payments, "bank_transfer"));
  return s;
}

}  // namespace pos
