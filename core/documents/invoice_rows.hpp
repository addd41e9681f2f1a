#pragma once
// Quotes and invoices in `cloud_invoices`: a front-end document priced and turned into its row,
// created with its number and first status or edited while it is a draft (under the issue-date and
// closed-books rules), the stamp of a sent document, the stock hold a sent document asks for, and
// the status tests other document work applies.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/documents/document_input.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct DocumentTotals {
  double subtotal = 0;
  double discount_amount = 0;
  double tax = 0;
  double total = 0;
};

// The document discount taken off a subtotal: a percentage (capped at 100) of it, or an amount (not
// below 0), never more than the subtotal.
double document_discount_amount(double subtotal, double discount, const std::optional<std::string>& discount_type);

// The document's figures, unrounded: the lines' nets, the document discount (a percentage capped
// at 100, or an amount, never more than the subtotal) spread over the lines before their tax, tax
// on top of the nets or taken out of them, and the shipping fee.
DocumentTotals document_totals(std::span<const DocLine> lines, double discount,
                               const std::optional<std::string>& discount_type, double shipping_fee,
                               bool tax_exclusive);

struct BuiltInvoiceRow {
  Json row;  // the keys a save writes from the input
  DocumentTotals totals;
};

// The row keys `input` describes, for its business (which must be on this computer). Reads the
// business row and the products of unit-converted lines; writes nothing. Refusals: "Add at least
// one line.", "This business is not on this computer yet.", "Give the rate: what 1 {} is in {}.",
// "The payment methods to print are not in a form this app knows.".
StoreResult<BuiltInvoiceRow> build_invoice_row(Connection& c, const DocumentInput& input);

// Creates the document (numbered `input.number` when given, else from the local series) or edits
// the draft `input.id`, which must be a row of `input.business_id` ("That document is not here.").
// A new or changed issue day may be no later than tomorrow; an invoice's old and new dates must lie
// after the books lock. A document that leaves the draft state queues its stock hold. Gives the
// row as stored. Requires: the caller's transaction; it rolls back on an error.
StoreResult<Json> save_document_row(Tx& c, const DocumentInput& input);

// Marks `row` sent: "quoted" or "sent", `sent_at` now, and `sent_method` "email" when `route` is
// exactly "email", else `sent_method` trimmed, else "manual".
void stamp_document_sent(Json& row, bool is_quote, std::optional<std::string_view> route,
                         const std::optional<std::string>& sent_method);

// Queues the "reserve_invoice" job of a stored document whose `reserve_inventory` is true and whose
// stock is not held yet ("reserved" or "committed"); once per document.
StoreResult<void> queue_document_reservation(Connection& c, const Json& row);

bool is_draft_document(const Json& row);
// A quote that is not expired, rejected, converted or cancelled.
bool is_open_quote(const Json& row);
// An open quote that has been sent.
bool is_convertible_quote(const Json& row);

// The `cloud_invoices` row `id` when it belongs to `business_id`; none when it is missing or
// another business's.
StoreResult<std::optional<Json>> business_document(Connection& c, std::string_view business_id, std::string_view id);

}  // namespace pos
