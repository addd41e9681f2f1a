#pragma once
// The JSON forms of statements of account and of the account rows of the books' answers. A
// statement leaves twice: as a command answer (text, keys in the order below) and, on the
// printing path, as a JSON value that the statement paper reads back. The read-back takes only
// what the paper shows (no `baseCurrency`, `rate`, `invoicesDue`, and no line `id` or `sale`);
// every key it reads may be absent and falls back to an empty value, but one of the wrong JSON
// type fails, so a statement holding a non-finite amount (written as null) can be answered but
// not printed.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/books/customer_statement.hpp"
#include "core/books/ledger_rows.hpp"
#include "core/json/json.hpp"

namespace pos {

// The statement of what the business owes one supplier.
struct SupplierStatementData {
  Json supplier = Json::object();
  std::string date;
  std::string currency;
  std::vector<StatementDataLine> lines;
  StatementAgeing ageing;
  double amount_due = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
  // What the supplier holds for the shop: the part of its payments no bill or expense holds any
  // more (taken back, or its bill deleted), rounded to cents.
  double credit = 0;
};

struct MonthTotal {
  std::string month;  // "YYYY-MM"
  double total = 0;
};

struct AccountAmount {
  std::string account_id;
  std::string code;
  std::string name;
  double amount = 0;
};

// One account of the trial balance: the row the books store reads (its normal balance is not
// written).
using TrialBalanceLine = TrialBalanceRow;

// --- answer text ---
// Numbers that are not finite are written null. The two statement writers append the whole
// answer object to `out`; the others append their key and value to an answer object being
// written into `out`, with a comma first unless the object was just opened ("{").

// Opens `key` in an answer object being written into `out` (a comma first unless the object was
// just opened).
void open_answer_key(std::string& out, std::string_view key);
// `key` with a number, null when it is not finite.
void write_answer_number(std::string& out, std::string_view key, double value);

// "customer", "date", "currency", "baseCurrency", "rate", "from", "to", "openingBalance",
// "closingBalance", "lines", "ageing", "invoicesDue", "tillBalance", "amountDue".
void write_statement_data(std::string& out, const StatementData& data);
// "supplier", "date", "currency", "lines", "ageing", "amountDue", "from", "to", "credit".
void write_supplier_statement_data(std::string& out, const SupplierStatementData& data);
// "lines": each line with "date", "reference", "kind", "dueDate", "amount", "paid", "balance",
// "id", "sale".
void write_statement_lines(std::string& out, std::span<const StatementDataLine> lines);
// "ageing": "current", "d1_30", "d31_60", "d61_90", "d90Plus".
void write_statement_ageing(std::string& out, const StatementAgeing& ageing);
// "months": each with "month", "total".
void write_month_totals(std::string& out, std::span<const MonthTotal> months);
// `key` ("revenue", "expenses", "assets", "liabilities" or "equity"): each with "accountId",
// "code", "name", "amount".
void write_account_amounts(std::string& out, std::string_view key, std::span<const AccountAmount> accounts);
// "trial": each with "accountId", "code", "name", "accountType", "debit", "credit".
void write_trial_balance(std::string& out, std::span<const TrialBalanceLine> lines);

// --- the printing path: into a JSON value and back ---

Json write_statement_value(const StatementData& data);
Json write_supplier_statement_value(const SupplierStatementData& data);
Json write_statement_data_line(const StatementDataLine& line);  // all nine keys
Json write_statement_ageing_pdf(const StatementAgeing& ageing);

// The paper's copy: anything but an object fails ("struct StatementData"); keys of the wrong
// type fail with the reader kit's texts; every other key is skipped.
std::expected<StatementData, JsonError> read_statement_data(const Json& value);
std::expected<SupplierStatementData, JsonError> read_supplier_statement_data(const Json& value);
// An array of line objects ("struct StatementDataLine" for an element that is not one).
std::expected<std::vector<StatementDataLine>, JsonError> read_statement_lines(const Json& value);
std::expected<StatementAgeing, JsonError> read_statement_ageing(const Json& value);
// A JSON object as it is ("a map" for anything else).
std::expected<Json, JsonError> read_json_map(const Json& value);

}  // namespace pos
