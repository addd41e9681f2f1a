/*
 * Turns a sale's payments into review rows and counts a day's sales that have no register session.
 * The row builder walks the array once, looks up account names through the two helpers in the
 * unnamed namespace, and adds to totals owned by the caller. Those totals are not reset here, so
 * one object can run over several sales. The count is separate from the rows: it hands a single
 * SQL condition to the store.
 */
#include "core/till/verification_rows.hpp"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"

namespace pos {

// A missing key and a stored null give the same result. On a value that is not an object, find
// gives end(), so that reads as null too.
OrderedJson copy_or_null(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? OrderedJson(nullptr) : OrderedJson(*it);
}

namespace {

// The first row with the id wins. The pointer aims into `rows`, so it must not outlive them.
const Json* account_with_id(std::span<const Json> rows, const std::string& id) {
  for (const auto& row : rows) {
    const std::string* row_id = row.is_object() ? json_text_ptr(row, "id") : nullptr;
    if (row_id && *row_id == id) return &row;
  }
  return nullptr;
}

// Bank rows are searched first, so they win over a wallet with the same id. A title "Savings" with
// the number "0042" gives "Savings 0042".
OrderedJson account_name(const Json& payment, std::span<const Json> banks, std::span<const Json> wallets) {
  const std::string* id = json_text_ptr(payment, "account_id");
  if (!id) return nullptr;
  const Json* row = account_with_id(banks, *id);
  if (!row) row = account_with_id(wallets, *id);
  if (!row) return nullptr;
  const std::string* title = nullptr;
  for (auto key : {"bank_name", "wallet_name", "name", "account_name"}) {
    if ((title = json_text_ptr(*row, key))) break;
  }
  if (!title) return nullptr;
  const std::string* number = nullptr;
  for (auto key : {"account_number", "phone_number"}) {
    if ((number = json_text_ptr(*row, key))) break;
  }
  if (number && !number->empty()) return *title + " " + *number;
  return *title;
}

}  // namespace

std::vector<OrderedJson> verification_payment_rows(const Json* payments, std::span<const Json> bank_accounts,
                                                   std::span<const Json> wallets, VerificationTotals& totals) {
  std::vector<OrderedJson> rows;
  if (!payments || !payments->is_array()) return rows;
  std::size_t index = 0;
  for (const auto& p : *payments) {
    // Taken before the skips below: if element 0 has no mark and element 1 does, the first row
    // carries index 1.
    const std::size_t at = index++;
    if (!p.is_object()) continue;
    const auto mark = p.find("verification");
    if (mark == p.end() || mark->is_null()) continue;
    const auto amount_it = p.find("amount");
    const double amount = amount_it != p.end() && amount_it->is_number() ? amount_it->get<double>() : 0.0;
    // The type test must come first, because get_ref throws on a value that is not a string. A
    // mark such as true therefore counts as other.
    if (mark->is_string() && mark->get_ref<const std::string&>() == "pending") {
      totals.pending += 1;
      totals.pending_amount += amount;
    } else {
      totals.other += 1;
      totals.other_amount += amount;
    }
    OrderedJson row = OrderedJson::object();
    row["index"] = at;
    row["method"] = copy_or_null(p, "method");
    row["label"] = copy_or_null(p, "label");
    row["amount"] = std::isfinite(amount) ? OrderedJson(amount) : OrderedJson(nullptr);
    row["reference"] = copy_or_null(p, "reference");
    row["accountId"] = copy_or_null(p, "account_id");
    row["accountName"] = account_name(p, bank_accounts, wallets);
    row["receiptUrl"] = copy_or_null(p, "receipt_url");
    row["paidAt"] = copy_or_null(p, "paid_at");
    row["verification"] = OrderedJson(*mark);
    row["verifiedAt"] = copy_or_null(p, "verified_at");
    row["verifiedByName"] = copy_or_null(p, "verified_by_name");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string next_day(std::string_view day) {
  const auto parsed = parse_day(day);
  if (!parsed) return std::string(day);
  // Going through sys_days carries over month and year ends: "2024-12-31" gives "2025-01-01".
  return day_text(std::chrono::year_month_day(std::chrono::sys_days(*parsed) + std::chrono::days(1)));
}

// The bounds are compared as text, so they must be written like the stored `created_at`. The unary
// plus keeps SQLite from using an index for the `business_id` term. json_extract gives NULL for a
// missing key and for a JSON null, so the empty text needs its own test.
StoreResult<std::int64_t> day_sales_outside_sessions(Connection& c, std::string_view business_id,
                                                     const std::string& from, const std::string& to) {
  // The day's sales from the sales list's kept rows by their time, each tested on its document.
  return count_rows(c, "cloud_transactions",
                    "rowid IN (" + day_sale_docs_sql("?1", "?2", "?3") +
                        ") AND +business_id = ?1 AND (json_extract(data, '$.register_session_id') IS NULL OR "
                        "json_extract(data, '$.register_session_id') = '') AND json_extract(data, "
                        "'$.transaction_type') = 'sale' AND json_extract(data, '$.created_at') >= ?2 AND "
                        "json_extract(data, '$.created_at') < ?3",
                    {std::string(business_id), from, to});
}

}  // namespace pos
