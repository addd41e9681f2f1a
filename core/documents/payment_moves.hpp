#pragma once
// Corrections of an invoice payment after it was recorded: moving it to another invoice of the
// business, reversing it as a refund or an error, the invoices that may take it, and the recompute
// of an invoice's paid figures from its payment rows. Payment rows are never deleted or copied.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// An invoice's paid figures as its payment rows that are not reversed make them (every
// one, by `paid_at`), in the invoice's currency; `payments` counts the rows, reversed ones included.
struct InvoicePaidFigures {
  double paid = 0;
  double balance = 0;
  std::string payment_status;
  std::string status;
  std::size_t payments = 0;
};
StoreResult<InvoicePaidFigures> invoice_paid_figures(Connection& c, const Json& invoice);
// `amount_paid`, `balance_due`, `payment_status` and `status` as the row holds them.
Json invoice_paid_figures_patch(const InvoicePaidFigures& figures);

// The invoice's `payments` list as its payment rows make it, so two tills that each took a
// payment list both, whichever list the invoice's row last carried: an entry for every payment
// row not reversed (the one the list already holds for that id, else made from the row as its
// recorder makes it), and the list's entries that name no payment row here (older ones kept no
// id; another till's whose row has not come yet), in the order they were paid. A moved or
// reversed payment's entry goes. `adding`: a payment row written with the invoice, not stored yet.
StoreResult<Json> invoice_payments_list(Connection& c, const Json& invoice, const Json* adding = nullptr);

// Why the write taking an undone payment off an invoice was refused.
inline constexpr std::string_view kUndonePaymentLeftOnInvoice =
    "A payment undone here could not be taken off this invoice, as another till changed it first: its paid "
    "figures may still count that payment and must be checked.";
// The paid figures (as `invoice_paid_figures_patch` holds them) and the `payments` list of
// `invoice` once the payments `undone` are taken off it: a payment the cloud refused with the rest
// of its change group after this invoice's write of it had landed. Made from the payment rows that
// stand; an undone payment counts nowhere, its row here or not, and its entry leaves the list.
StoreResult<Json> invoice_figures_without(Connection& c, const Json& invoice,
                                          const std::set<std::string, std::less<>>& undone);

// What the invoice has been paid, for what a new payment may take: its payment rows' sum, and never
// less than the figure the row holds (pulled, it may count payments not pulled here yet).
StoreResult<double> invoice_paid_so_far(Connection& c, const Json& invoice);

// Recomputes `amount_paid`, `balance_due`, `payment_status` and `status` of `invoice` from its
// payment rows that are not reversed (every one, by `paid_at`), writes them with `payments`
// in place of the stored list, and gives the row as written. "draft", "cancelled" and "converted"
// keep their status; an unpaid invoice is "overdue" past its due day in the business's zone.
// Sent on the version the invoice was read at, as this till's working-out: refused, it is made
// again on the cloud's row, with no one told.
// Requires: the caller's transaction.
StoreResult<Json> invoice_payment_status(Tx& c, const ChangeContext& ctx, const Json& invoice, Json payments);

// The outcome of checking a move target: allowed (monostate) or refused with the user's sentence.
using PaymentMoveCheck = std::variant<std::monostate, std::string>;

// Whether `target` may take `payment`: not deleted, same business, an invoice that is neither a
// draft nor cancelled, with room for the payment (in its own currency) within 0.01.
StoreResult<PaymentMoveCheck> check_payment_move(Connection& c, const Json& payment, const Json& target);

// Moves the payment `payment_id` of `business_id` to the invoice `target_id` and recomputes both
// invoices; gives the target as written. Refusals are the user's sentences; another business's
// payment is "That payment is not here.". Requires: the caller's transaction.
StoreResult<Json> move_invoice_payment(Tx& c, std::string_view business_id, std::string_view payment_id,
                                       std::string_view target_id, const std::optional<std::string>& user_id);

// Reverses the payment ("refund" or "error", exactly) and recomputes its invoice; gives the
// invoice as written. Requires: the caller's transaction.
StoreResult<Json> reverse_invoice_payment(Tx& c, std::string_view business_id, std::string_view payment_id,
                                          std::string_view mode, const std::optional<std::string>& user_id);

// The invoices, as stored, that the payment of `business_id` may be moved to: newest first, at
// most 200, never its own invoice or a paid one.
StoreResult<std::vector<Json>> move_target_invoices(Connection& c, std::string_view business_id,
                                                    std::string_view payment_id);

}  // namespace pos
