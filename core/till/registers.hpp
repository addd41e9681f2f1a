#pragma once
// This till's register and its sessions: the register chosen once and kept in the till settings,
// a session opened with the counted opening balances and closed with the counted cash and bank
// beside the expected figures. The operations open no transaction: the register commands run
// each inside one "BEGIN IMMEDIATE" so a refusal or failure leaves nothing behind.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/sales/command_lines.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"
#include "core/till/session_summary.hpp"

namespace pos {

struct OpenInput {
  std::string business_id;
  double opening_cash = 0;
  double opening_bank = 0;
  std::vector<BankOpening> opening_bank_by_account;  // only feeds the notes
  std::optional<std::string> notes;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
  static const RecordReader<OpenInput>& json_reader();
};

struct CloseInput {
  std::string business_id;
  double closing_cash = 0;
  std::optional<double> closing_bank;  // none: not counted
  std::optional<std::string> notes;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
  static const RecordReader<CloseInput>& json_reader();
};

// The register this till works as: the one kept in the till settings while it is an active
// register of this business; else the business's oldest active register; else a new one named
// "Till " + the till code. The chosen id is saved into the settings.
StoreResult<std::string> till_register(Tx& c, const ChangeContext& ctx, std::string_view business_id);

// Opens a session on this till's register and remembers it as this till's open session.
// Refuses "A session is already open on this till. Close it first." and "An opening balance
// can't be below zero." before writing anything. Gives the stored session document.
StoreResult<Json> open_register_session(Tx& c, const OpenInput& input);

struct ClosedSession {
  Json session;            // the document as merged and stored
  SessionSummary summary;  // the figures computed just before the close
};

// Closes this till's open session with the counted amounts, the expected figures and the
// differences, and forgets it. Refuses "No session is open on this till." and, before writing
// anything, "A counted amount can't be below zero." (NaN too) and "A counted amount is too large
// to keep to the cent."; keeps the counted amounts in cents.
StoreResult<ClosedSession> close_register_session(Tx& c, const CloseInput& input);

// The session this till last closed for the business, once the cloud holds its close as made here:
// a sale another till booked on it that the count never saw (a second till holding the same
// session, set up from a copy of this one's folder) came down since, so its figures are worked out
// again from every row that names it, the count kept as made. Its cash is then in the session's
// expected cash and its difference, never in no session's figures. Sent on the figures as read;
// refused, it is worked out again after the next pull, no one told. Whether it wrote anything.
StoreResult<bool> settle_closed_session(Tx& c, std::string_view business_id);

}  // namespace pos
