#pragma once
// Rules every report shares: the local day of a stored time, the widened window of a period, the
// label of a payment method, and which documents and payments count on a customer statement.
// The zone is an IANA name; an absent or unknown one means UTC.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// The label shown for a payment method code: "cash" gives "Cash", "bank_transfer" "Bank transfer",
// an unknown code its words with the first letter in upper case; no code or a blank one gives
// "Not recorded".
std::string payment_method_label(std::optional<std::string_view> code);

// The period one day wider on each side (from the day before `from` to the day after `to`); a
// bound that is not a "YYYY-MM-DD" day passes unchanged.
std::pair<std::string, std::string> report_date_range(std::string_view from, std::string_view to);

// The zone's "YYYY-MM-DD" day of an RFC 3339 time stamp with an offset; none when it does not read.
std::optional<std::string> report_local_date(std::string_view stamp, std::optional<std::string_view> zone);

// The trimmed text of `key` when it is a string that is not blank.
std::optional<std::string> trimmed_text_field(const Json& row, std::string_view key);

// The day a document or payment is filed under: its `issue_date`, else its `created_at`; a time
// stamp (with a "T") counts on its local day, anything else by its first ten characters.
std::string row_date_key(const Json& row, std::optional<std::string_view> zone);
// Whether `a` files before `b` by `row_date_key`, byte by byte.
bool row_date_before(const Json& a, const Json& b, std::optional<std::string_view> zone);

// Copies of the rows by their text `id`; the later of two equal ids stays.
std::map<std::string, Json, std::less<>> report_rows_by_id(const std::vector<Json>& rows);

// The next element of a document's payments that counts as money received: an object whose
// `method` is not exactly "credit" and whose amount is above 0. Advances past what it read;
// nullptr at the end.
const Json* next_counted_payment(std::span<const Json>& unread);

// A payment's amount in a document's currency: as is in that currency (ASCII case ignored),
// divided by the document's rate in `base_currency`, and in a third currency first taken to the
// base currency by the payment's own `exchange_rate`. A rate of 0 or less counts as 1.
double amount_in_currency(const Json& payment, std::string_view document_currency, std::string_view base_currency,
                          double document_rate);

// Whether a document belongs on a customer statement: not a quotation (exact `type`), and no
// status (exact text) of a draft, a quote or a cancelled document.
bool counts_on_statement(const Json& document);

}  // namespace pos
