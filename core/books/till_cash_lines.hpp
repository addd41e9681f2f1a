#pragma once
// The money a till sale or return moved, one line per payment, as the cash book counts it; and the
// store's kept copy of those lines ("till_cash_lines", one row per line, keyed by business and the
// payment's time), written by triggers on the till sales through the SQL function registered here,
// so the cash book reads a period's lines without reading a sale's document.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct TillCashLine {
  std::string at;      // the payment's own `paid_at`, else the sale's `created_at`
  std::string method;  // as stored, "other" when missing
  double amount = 0;   // in the business currency by the sale's rate, cents; below 0 money paid out
  bool is_return = false;
  bool operator==(const TillCashLine&) const = default;
};

// The lines of one stored sale: none for a sale without a status, or one cancelled, refunded or
// voided, or without a payments array; none for payments on account, COD, wallet, loyalty or
// store credit. Cash on a sale is net of the change given.
std::vector<TillCashLine> till_cash_lines(const Json& sale);

// Registers `till_cash_lines_json(data)` on `db`: the lines of the sale document `data` as a JSON
// array of [at, trimmed at, method, amount, is_return]; "[]" for a text that does not read.
int register_till_cash_lines(sqlite3* db);

// The kept lines' table, its index by sale and its triggers on cloud_transactions; a store that had
// no table gets it filled from the sales it holds.
StoreResult<void> create_till_cash_lines(Connection& c);

// One kept line as the cash book reads it, with the sale's number, id and time.
struct KeptTillCashLine {
  TillCashLine line;
  std::string number;
  std::string sale_id;
};

// Hands `each` the kept lines of the business whose trimmed time text lies in [`low`, `high`) (byte
// order), by that trimmed time; lines of one trimmed time in the order of their sales' `created_at`
// (ties in the sales' stored order), each sale's payments in their order. So lines of one time text
// come as they would in the order of the sales' `created_at`, which a sort by time that keeps ties
// in place (the cash book's) turns into the same book.
StoreResult<void> each_kept_till_cash_line(Connection& c, std::string_view business_id, std::string_view low,
                                           std::string_view high, const std::function<void(KeptTillCashLine&&)>& each);

}  // namespace pos
