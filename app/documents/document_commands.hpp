#pragma once
// The quote and invoice commands: saving and numbering, lists and detail, state changes, options,
// payments, reminders and recurrence.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

#define POS_DOCUMENT_COMMAND(name) \
  CommandResult cmd_##name(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// Saving and numbering.
POS_DOCUMENT_COMMAND(save_document)
POS_DOCUMENT_COMMAND(document_number_preview)
// Lists and detail; no role is asked.
POS_DOCUMENT_COMMAND(documents)
POS_DOCUMENT_COMMAND(document)
POS_DOCUMENT_COMMAND(document_payments)
POS_DOCUMENT_COMMAND(recurring_invoices_made)
// The invoice dashboard's figures; the "analytics" role.
POS_DOCUMENT_COMMAND(invoice_analytics)
// State changes.
POS_DOCUMENT_COMMAND(cancel_document)
POS_DOCUMENT_COMMAND(delete_document)
POS_DOCUMENT_COMMAND(archive_document)
POS_DOCUMENT_COMMAND(convert_quote)
POS_DOCUMENT_COMMAND(mark_document_sent)
// Options, e-mail and profit workings.
POS_DOCUMENT_COMMAND(set_document_options)
POS_DOCUMENT_COMMAND(set_document_email)
POS_DOCUMENT_COMMAND(save_document_profit)
// Payments, reminders and recurrence.
POS_DOCUMENT_COMMAND(record_payment)
POS_DOCUMENT_COMMAND(reverse_payment)
POS_DOCUMENT_COMMAND(move_payment)
POS_DOCUMENT_COMMAND(payment_move_targets)
POS_DOCUMENT_COMMAND(send_invoice_reminder)
POS_DOCUMENT_COMMAND(set_invoice_reminders)
POS_DOCUMENT_COMMAND(stop_recurring_invoice)
// Cloud work on invoices and requests for quotation.
POS_DOCUMENT_COMMAND(return_invoice_items)
POS_DOCUMENT_COMMAND(invoice_returns)
POS_DOCUMENT_COMMAND(release_overdue_reservations)
POS_DOCUMENT_COMMAND(rfq_started)
POS_DOCUMENT_COMMAND(rfq_quoted)
// Price requests to suppliers.
POS_DOCUMENT_COMMAND(create_price_request)
POS_DOCUMENT_COMMAND(price_requests)
POS_DOCUMENT_COMMAND(answer_price_request)
POS_DOCUMENT_COMMAND(confirm_price_request)

#undef POS_DOCUMENT_COMMAND

}  // namespace pos
