#pragma once
// A sent quote turned into a new draft invoice, with the stock held for the quote moved over by a
// job; the newest invoice made from a quote, and the header an invoice shows in a list of links.
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/document_rows.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Makes the draft invoice of the quote `quote_id` of `business_id` ("That quote is not here."
// otherwise), numbered `number` when given, else from the local invoice series; the quote becomes
// "converted", so it converts once. The invoice keeps the quote's currency with its rate, totals
// and tax mode. `due_date`, when not blank, replaces the quote's (trimmed). Gives the new invoice.
// Requires: the caller's transaction; it rolls back on an error.
StoreResult<Json> convert_quote_row(Tx& c, std::string_view business_id, std::string_view quote_id,
                                    const std::optional<std::string>& user_id,
                                    const std::optional<std::string>& number,
                                    const std::optional<std::string>& due_date);

// The invoice made last from the quote (by `created_at`; rows without it come last), or none.
StoreResult<std::optional<Json>> newest_conversion(Connection& c, std::string_view quote_id);

// id, number (`invoice_number`), status, total, currency, date (`issue_date`) and whether the row
// is deleted (a `deleted_at` that is not null); a key of another JSON type counts as absent.
DocumentLink invoice_header_row(const Json& row);

}  // namespace pos
