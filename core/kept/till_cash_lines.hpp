#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The money a till sale or return moved, one line per payment, as the cash book counts it; and the
// store's kept copy of those lines ("till_cash_lines", one row per line, keyed by business and the
// payment's time), written by triggers on the till sales through the SQL function registered here,
// so the cash book reads a period's lines without reading a sale's document: a line's sale id and
// number come from the sale's kept list row (sales_list_facts.hpp).
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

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

// The kept lines' texts as their declaration (kept_tables.cpp) gives them to the engine
// (kept_rows.hpp), each over the sale row named {row}: a sale's lines made out of its document
// (`make`, each replacing the line of its key), and found again by their key to be taken away
// (`take`: their times from its document, its rowid). A store that had no table, or one of
// another version, gets it (again), filled from the sales it holds in the background.
struct TillCashLinesForm {
  std::string make, take;
};
const TillCashLinesForm& till_cash_lines_form();

// The background build of a store's lines made before the table (core/kept/kept_builds.hpp): the
// lines of the till rowids in (from, to], again. Until it is whole, `each_kept_till_cash_row`
// works out the lines of the sales it has not passed from their documents.
inline constexpr std::string_view kTillCashLinesBuild = "till_cash_lines";
StoreResult<void> run_till_cash_lines_build(Connection& c, std::int64_t from, std::int64_t to);

// One kept line as the cash book reads it: views into the row, valid during the call only.
struct KeptTillCashRow {
  std::string_view at;  // as the sale holds it
  std::string_view method;
  std::string_view number;
  std::string_view sale_id;
  double amount = 0;
  bool is_return = false;
  std::optional<MicroTime> instant;  // the time `at` reads as, if it reads as one
  // The time text carries white space around it, so the book's order by the text differs from the
  // kept order by the time within.
  bool padded() const { return trim_ws(at).size() != at.size(); }
};

// Hands `padded` the kept lines of the business whose trimmed time text lies in [`low`, `high`)
// (byte order) and whose time text has white space around it, then `each` every such line, both
// in the order the cash book counts them: by that trimmed time, then by their sales' `created_at`
// as SQLite orders it (none first), the sales' stored order, each sale's payments in their order.
// While the kept lines are not whole, the documents are read once for both.
StoreResult<void> each_kept_till_cash_row(Connection& c, std::string_view business_id, std::string_view low,
                                          std::string_view high,
                                          const std::function<void(const KeptTillCashRow&)>& padded,
                                          const std::function<void(const KeptTillCashRow&)>& each);

}  // namespace pos
