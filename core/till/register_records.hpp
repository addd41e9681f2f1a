#pragma once
// The register and till records the front end receives: a till movement, a drawer opening, a
// session's figures, a day's takings, and the answer of the register commands (a session
// document beside its figures). The parked cart's record sits with its commands. Keys in the record's own order, every key every time,
// null for what is absent and for numbers that are not finite.
#include <optional>
#include <string>
#include <utility>

#include "core/books/ledger_rows.hpp"
#include "core/json/json.hpp"
#include "core/sales/till_movements.hpp"
#include "core/till/session_summary.hpp"

namespace pos {

// The money taken on one day, by channel.
struct DayTakings {
  std::string day;
  double pos = 0;
  double storefront = 0;
  double invoice = 0;
  double plan = 0;
  double total = 0;
};

// {id, businessId, sessionId, createdAt, kind, amount, reason, expenseId, byName}
OrderedJson cash_movement_json(const CashMovement& m);
// {id, businessId, sessionId, createdAt, reason, transactionId, byName}
OrderedJson drawer_event_json(const DrawerEvent& e);
// {sessionId, openedAt, openingCash, openingBank, sales, returns, salesTotal, returnsTotal,
//  byMethod (keys in byte order), paidIn, paidOut, movements, drawerEvents, expectedCash,
//  expectedBank}
OrderedJson session_summary_json(const SessionSummary& s);
// {day, pos, storefront, invoice, plan, total}
OrderedJson day_takings_json(const DayTakings& d);

// Append the record's compact JSON text to `out`.
void write_cash_movement(const CashMovement& m, std::string& out);
void write_session_summary(const SessionSummary& s, std::string& out);
void write_day_takings(const DayTakings& d, std::string& out);

// A session document (stored snake_case keys, byte order) with its figures; the two go together,
// so the type allows no session without figures.
using SessionWithSummary = std::pair<Json, SessionSummary>;

// {"session": document or null, "summary": figures or null}, compact.
std::string write_register_session(const std::optional<SessionWithSummary>& result);

}  // namespace pos
