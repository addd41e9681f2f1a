#pragma once
// The figures of one register session: what was sold and returned, the money per payment
// method in the base currency, the till movements and drawer openings, and the cash and bank
// balance the session should end with. Only reads.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/books/ledger_rows.hpp"
#include "core/json/json.hpp"
#include "core/sales/till_movements.hpp"
#include "core/store/store.hpp"

namespace pos {

struct SessionSummary {
  std::string session_id;
  std::string opened_at;
  double opening_cash = 0;
  double opening_bank = 0;
  std::int64_t sales = 0;
  std::int64_t returns = 0;
  double sales_total = 0;
  double returns_total = 0;  // positive for ordinary returns
  std::map<std::string, double> by_method;
  // Money taken at this till while the session was open for a customer's account or an invoice,
  // by method, in the base currency; it is in the drawer or the bank as the sales' money is.
  std::map<std::string, double> account_payments;
  double paid_in = 0;
  double paid_out = 0;
  std::vector<CashMovement> movements;
  std::vector<DrawerEvent> drawer_events;
  double expected_cash = 0;
  double expected_bank = 0;
};

// The figures of `session` (a `cloud_register_sessions` document) from its transactions (at most
// 100000, oldest first), movements and drawer events. Return rows store their totals and refunds
// negative, so a cash refund lowers the expected cash. A payment entry counts in the session that
// its "register_session_id" names (none when null), else in its sale's; a sale voided in another
// session than its own stays a sale of its own session, and the void hands its money back in the
// session it names ("void_register_session_id"). Payments on account and on invoices that name the
// session count in its expected cash and bank by method. Every money figure is rounded to cents
// once, where it is made. Fails only with a store error.
StoreResult<SessionSummary> register_session_summary(Connection& c, const Json& session);

}  // namespace pos
