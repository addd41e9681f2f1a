#pragma once
// Conditions on a queued change: the cloud takes it only while its row still holds what this till
// read (the version the change was made on, or a figure nobody has set yet). Two tills changing
// one row between syncs so never both land on it: the change the cloud refuses goes to needs
// attention with its own sentence, and the rows of its change group are taken again as the cloud
// holds them (cloud/sync/push.cpp). The cloud's row does not say which till wrote it, so a change
// is known as this till's own only by its send: the version the row was at when it went out is
// recorded first, and a row found past it after a lost answer took it; a row that no longer
// matches before the first send is another till's, even when it holds the same values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/outbox.hpp"
#include "core/store/store.hpp"

namespace pos {

// The error `push_if_unchanged` and a removal on the version give for a table the cloud keeps no
// version of.
StoreError no_cloud_version_error(std::string_view table);

inline constexpr std::string_view kOrderEditedElsewhere =
    "This order was changed on another till first, so the edit made here was undone.";
// A web-shop order's stock given back here while another till changed what the order holds of it
// first (gave it back, or took it for the order's delivery).
inline constexpr std::string_view kOrderStockHeldElsewhere =
    "The stock this order holds was changed on another till first, so the change made here was undone. Check the "
    "order and make the change again if it is still wanted.";
inline constexpr std::string_view kOrderCancelledElsewhere =
    "This order was delivered or changed on another till first, so the cancel made here was undone.";
// A web-shop order marked delivered here after the other till cancelled it (its stock given back):
// the goods may have gone out on an order the cloud no longer holds them for.
inline constexpr std::string_view kOrderDeliveredElsewhere =
    "This order was cancelled on another till first, so marking it delivered here was undone. Check the order, "
    "and record again any cash collected for it here.";
inline constexpr std::string_view kInvoiceDeliveredElsewhere =
    "This invoice was cancelled on another till first, so marking it delivered here was undone. Check the invoice, "
    "and record again any cash collected for it here.";
// A delivery's step short of handing the goods over (packed, shipped, out for delivery ...) taken
// here on an order or invoice the other till cancelled first.
inline constexpr std::string_view kOrderDeliveryStepElsewhere =
    "This order was cancelled on another till first, so the step taken on its delivery here was undone.";
inline constexpr std::string_view kInvoiceDeliveryStepElsewhere =
    "This invoice was cancelled on another till first, so the step taken on its delivery here was undone.";
inline constexpr std::string_view kCashCollectedElsewhere =
    "The cash for this delivery was already collected on another till.";
// Put after the refusal's own sentence: why a refused change is not sent again.
inline constexpr std::string_view kRefusedNotSentAgain =
    "It cannot be sent again as it was made: it stays here until it is discarded.";
// Put before it: why a job that falls with a refused change was not sent.
inline constexpr std::string_view kNotSentWithRefusal = "Not sent: the cloud did not take the step it tells of.";
// Why a job that falls with a change a person discarded was not sent.
inline constexpr std::string_view kNotSentWithDiscard = "Not sent: the change it tells of was discarded.";
// The sentences of the other documents written on their version (docs/second_till.md).
inline constexpr std::string_view kDocumentChangedElsewhere =
    "This document was changed on another till first, so the change made here was undone.";
inline constexpr std::string_view kQuoteChangedElsewhere =
    "This quote was changed on another till first, so the invoice made from it here was undone.";
inline constexpr std::string_view kBillChangedElsewhere =
    "This bill was changed on another till first, so the edit made here was undone.";
inline constexpr std::string_view kBillPaidElsewhere =
    "This bill was changed or paid on another till first, so the payment made on it here was undone. The money "
    "paid out for it must be recorded again.";
inline constexpr std::string_view kPurchaseOrderChangedElsewhere =
    "This purchase order was changed on another till first, so the change made here was undone.";
// A supplier's invoice checked against an order whose lines another till changed or received
// goods on first: its prices would be written over lines it never saw.
inline constexpr std::string_view kSupplierInvoiceElsewhere =
    "This purchase order was changed or received on another till first, so the supplier's invoice checked against "
    "it here was undone. Check the invoice against the order again.";
// A receipt whose goods' cost took in a landed cost of the order that another till deleted first.
inline constexpr std::string_view kReceiptOnDeletedLandedCost =
    "A landed cost spread over these goods was deleted on another till first, so the goods received here were "
    "undone. Receive them again on the order as it stands.";
// Goods received here on an order a supplier's invoice repriced on another till first.
inline constexpr std::string_view kReceiptOnRepricedOrder =
    "This purchase order was repriced on another till first, so the goods received on it here were undone. "
    "Receive them again on the order as it stands.";
inline constexpr std::string_view kSaleChangedElsewhere =
    "This sale was paid or voided on another till first, so the step taken on it here was undone. Any money taken "
    "or given back for that step must be recorded again.";
// A payment reversed on both tills between syncs: the later reversal is undone, and a refund's
// sentence says the money was already handed back, so it is not handed out twice.
inline constexpr std::string_view kRefundMadeElsewhere =
    "This payment was already reversed on the other till, so the refund made here was undone. The refund was "
    "already made on the other till: do not hand the money back a second time.";
inline constexpr std::string_view kPaymentReversedElsewhere =
    "This payment was already reversed on the other till, so the reversal made here was undone.";
// A product's fields saved here on values another till changed since this till's copy: the queued
// sentence, said when the cloud's row could not be read to name the fields
// (`fields_changed_elsewhere` says which and to what once it could).
inline constexpr std::string_view kProductChangedElsewhere =
    "This product was changed on another till first, so the change made here was undone.";
inline constexpr std::string_view kSaleCustomerElsewhere = "This sale already has a customer.";
inline constexpr std::string_view kInvoiceCancelledElsewhere =
    "This invoice was cancelled on another till first, so the payment taken on it here was undone. The money "
    "taken for it must be recorded again.";
inline constexpr std::string_view kExpenseRepeatedElsewhere =
    "This expense was repeated or changed on another till first, so the copy made here was undone.";
inline constexpr std::string_view kExpenseChangedElsewhere =
    "This expense was changed or paid on another till first, so the step taken on it here was undone. Any money "
    "paid out for it here must be recorded again.";

// A document deleted here while the other till changed or paid it first: the delete is undone and
// the document stands as the cloud holds it, with what the other till recorded on it.
inline constexpr std::string_view kExpenseDeletedElsewhere =
    "This expense was changed or paid on another till first, so the delete made here was undone.";
inline constexpr std::string_view kBillDeletedElsewhere =
    "This bill was changed or paid on another till first, so the delete made here was undone.";
inline constexpr std::string_view kPurchaseOrderDeletedElsewhere =
    "This purchase order was changed on another till first, so the delete made here was undone.";

// A row deleted here on the version its guard read ("nothing names it") while the other till
// changed it or wrote something naming it first: the delete is undone and the row stands again as
// the cloud holds it, with what names it.
inline constexpr std::string_view kCustomerDeletedElsewhere =
    "This customer was sold to, paid or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kLocationDeletedElsewhere =
    "Stock was put in this location, or it was changed, on another till first, so the delete made here was undone.";
inline constexpr std::string_view kSupplierDeletedElsewhere =
    "This supplier was ordered from, paid or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kBankAccountDeletedElsewhere =
    "This bank account was paid into or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kAccountDeletedElsewhere =
    "This account was posted to or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kTaxFilingDeletedElsewhere =
    "This tax report was filed or changed on another till first, so the delete made here was undone.";
// A register session closed here that the cloud holds closed already: the count made first stands.
inline constexpr std::string_view kSessionClosedElsewhere =
    "This register session was closed on another till first, so the close made here was undone. The count made "
    "there stands: check the drawer against it.";
inline constexpr std::string_view kLandedCostChangedElsewhere =
    "This landed cost was changed or paid on another till first, so the edit made here was undone. Check the cost "
    "and enter the change again if it is still wanted.";
inline constexpr std::string_view kLandedCostDeletedElsewhere =
    "This landed cost was paid or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kServiceAreaDeletedElsewhere =
    "This delivery area was used or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kDeliveryOptionDeletedElsewhere =
    "This delivery method was used or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kMobileWalletDeletedElsewhere =
    "This mobile wallet was paid into or changed on another till first, so the delete made here was undone.";
inline constexpr std::string_view kOrderLinkChangedElsewhere =
    "This order's link was changed on another till first, so taking it off here was undone.";
inline constexpr std::string_view kStandInExpenseChangedElsewhere =
    "The stand-in expense of this bill was paid or changed on another till first, so it was not replaced here.";
// A bill payment taken back here after the other till took it back, paid the bill or changed it
// first: the take-back goes on the bill's version, as the cloud keeps none of a payment.
inline constexpr std::string_view kBillPaymentChangedElsewhere =
    "This bill was paid or changed on another till first, or the payment was already taken back there, so "
    "taking it back here was undone. Check the bill's payments and take it back again if it still stands.";
inline constexpr std::string_view kDocumentSentDeletedElsewhere =
    "This document was deleted on another till first, so marking it sent here was undone.";
inline constexpr std::string_view kDocumentDeletedElsewhere =
    "This document was sent, paid or changed on another till first, so the delete made here was undone.";

// A person's setting of a document, a delivery or a report, written on the value of each field
// this till read (`push_if_still`): set on the other till first, the later one is undone.
inline constexpr std::string_view kDocumentArchivedElsewhere =
    "This document was archived or taken out of the archive on another till first, so the change made here was "
    "undone.";
inline constexpr std::string_view kRemindersSetElsewhere =
    "This invoice's reminders were changed on another till first, so the reminders set here were undone. Set them "
    "again if they are still wanted.";
inline constexpr std::string_view kRepeatChangedElsewhere =
    "This invoice's repeat was changed on another till first, so stopping it here was undone. Stop it again if it "
    "should not repeat.";
inline constexpr std::string_view kDocumentSettingsElsewhere =
    "This document's settings were changed on another till first, so the ones set here were undone. Set them again "
    "if they are still wanted.";
inline constexpr std::string_view kDocumentEmailElsewhere =
    "This document's customer email was changed on another till first, so the one set here was undone.";
inline constexpr std::string_view kProfitWorkingsElsewhere =
    "This document's profit workings were changed on another till first, so the ones saved here were undone. Save "
    "them again if they are still wanted.";
inline constexpr std::string_view kDriverChangedElsewhere =
    "This delivery was handed out or moved on on another till first, so handing it to a driver here was undone.";
inline constexpr std::string_view kLabelChangedElsewhere =
    "This delivery's label was changed on another till first, so the label saved here was undone. Save it again if "
    "it is still wanted.";
// A delivery marked delivered here after the other till cancelled that delivery first.
inline constexpr std::string_view kDeliveryCancelledElsewhere =
    "This delivery was cancelled on another till first, so marking it delivered here was undone. Check it, and "
    "record again any cash collected for it here.";
inline constexpr std::string_view kDeliveryStepCancelledElsewhere =
    "This delivery was cancelled on another till first, so the step taken on it here was undone.";
// A delivery cancelled here (by itself, with its order, or the order turned to pickup) after the
// other till delivered it first.
inline constexpr std::string_view kDeliveryDeliveredElsewhere =
    "This delivery was delivered on another till first, so cancelling it here was undone.";
// A web-shop order's new address for a delivery the other till cancelled first: the order took the
// address, its delivery did not.
inline constexpr std::string_view kDeliveryAddressElsewhere =
    "The delivery of this order was cancelled on another till first, so the address given here did not reach it. "
    "Open the order and set its delivery again.";
inline constexpr std::string_view kDeliveryReopenedElsewhere =
    "The delivery of this order was changed on another till first, so opening it again here was undone.";
inline constexpr std::string_view kDeliveryItemsElsewhere =
    "The items of this order's delivery were changed on another till first, so the items edited here did not reach "
    "it. Check the delivery against the order.";
inline constexpr std::string_view kOrderClaimedElsewhere =
    "This order was claimed for another customer on another till first, so it was not claimed here.";
// A tax report's figures, filing or return to a draft, on the figures and state this till read.
inline constexpr std::string_view kTaxFilingChangedElsewhere =
    "This tax report was changed or filed on another till first, so the figures saved here were undone. Open it "
    "again to see what it holds.";
inline constexpr std::string_view kTaxFilingFiledElsewhere =
    "This tax report's figures were changed on another till first, so filing it here was undone. Check the "
    "figures and file it again.";
inline constexpr std::string_view kTaxFilingUnfiledElsewhere =
    "This tax report was changed on another till first, so making it a draft again here was undone.";
// A payment moved here after the other till moved or reversed it first, or moved onto an invoice
// the other till cancelled first.
inline constexpr std::string_view kPaymentMovedElsewhere =
    "This payment was moved or reversed on another till first, so moving it here was undone. Check which invoice "
    "it stands on now.";
inline constexpr std::string_view kPaymentMoveTargetElsewhere =
    "The invoice this payment was moved to was cancelled on another till first, so moving it here was undone. "
    "Move it to another invoice.";
inline constexpr std::string_view kBillToSortChangedElsewhere =
    "This bill to sort was changed on another till first, so the change made here was undone.";
inline constexpr std::string_view kBillToSortFiledElsewhere =
    "This bill to sort was filed or changed on another till first, so filing it here was undone. Check the record "
    "chosen here: the files it brought stay there until taken off.";

// An expense's, a bill's or a bill to sort's list of files is written whole from this till's copy,
// so it goes on the record's version: a file attached or taken off on the other till first refuses
// it, and the list is taken again as the cloud holds it.
inline constexpr std::string_view kFileAttachedElsewhere =
    "This record was changed on another till first, so the file attached here is not on it. Attach it again.";
inline constexpr std::string_view kFileDetachedElsewhere =
    "This record was changed on another till first, so the file taken off here is still on it. Take it off "
    "again.";
inline constexpr std::string_view kFilingChangedElsewhere =
    "The record this bill to sort was filed on was changed on another till first, so the filing made here was "
    "undone. File it again.";

// The columns a delivery's collection of cash writes together: the amount the cloud must not hold
// yet, and when, by whom and how it was collected. Which till's collection the cloud holds is told
// by these alone.
inline constexpr std::array<std::string_view, 4> kCashCollectionFields = {
    "payment_collected_amount", "payment_collected_at", "payment_collected_by", "payment_collected_method"};

// The condition of one queued entry.
struct PushCondition {
  std::int64_t entry_id = 0;
  // "version": the cloud row's `updated_at` is `value`; none while the till's own earlier change of
  // the row has not landed (its version comes with it). "unset": the row's `column` is null or 0.
  // "not": the row's `column` is null or anything but `value`. "was": the row's fields hold the
  // values this till's change was made on, `value` a JSON object of them (`column` names them,
  // separated by ","); an entry queued before it held more than one has `column` the field and
  // `value` its JSON value. "new": an insert sent as a new row only, `column` the field that says
  // the row lives and `value` the key its id was made of (`push_as_new`).
  std::string kind;
  std::string column;
  std::optional<std::string> value;
  std::string refusal;
  bool refused = false;
  // Set while a send of the entry went out and no answer told whether the cloud took it: the
  // cloud's version of the row it was sent on (empty when the row had none). None: never sent, or
  // every send so far was answered.
  std::optional<std::string> sent_on;
};

// Conditions the newest queued entry of the row (the one just written) on the cloud row still
// being at `version`, the `updated_at` the change was made on. When earlier entries of the row
// wait to be pushed, the version is the one the last of them lands with. Refused, with nothing
// conditioned, for a table the cloud keeps no version of (`cloud_keeps_version`).
// Requires: `c` in the transaction that queued the entry.
StoreResult<void> push_if_unchanged(Connection& c, std::string_view table, std::string_view row_id,
                                    const Json& version, std::string_view refusal);
// Conditions the newest queued entry of the row on the cloud row's `column` being null or 0.
StoreResult<void> push_if_unset(Connection& c, std::string_view table, std::string_view row_id,
                                std::string_view column, std::string_view refusal);

// Conditions the newest queued entry of the row on the cloud row's fields still holding `was`
// (field -> the value this till's change of it was made on), or already holding what this
// change sets: a field set on both tills between syncs is refused on the later one, while the
// row's other fields (and its version, which moves with stock) may change meanwhile. A change
// made on top of an earlier one still waiting goes on that one's values: the earlier lands first,
// or is refused and this one with it. An entry that already holds such a condition adds the
// fields it lacks; one with a condition of another kind keeps that.
StoreResult<void> push_if_still(Connection& c, std::string_view table, std::string_view row_id, const Json& was,
                                std::string_view refusal);
// Each key of `patch` with the value `row` holds for it (null where it holds none): what a change
// of those fields was made on, for `push_if_still`.
Json fields_as_read(const Json& row, const Json& patch);
// Whether a field holds the value a change was made on: a price the cloud gives back as 15.0 or
// "15.00" is the 15 this till read.
bool same_field_value(const Json& held, const Json& was);
// The fields a "was" condition holds the row to, field -> value.
Json fields_was(const PushCondition& condition);
// What the later till is told when its change of a product is refused on the fields another till
// changed first: `clashes` each such field with the value the cloud's row holds (a category or a
// tax named as this till's copy of it names it), `undone_too` the fields saved with them here
// that were undone with them.
StoreResult<std::string> fields_changed_elsewhere(Connection& c, const Json& clashes,
                                                  const std::vector<std::string>& undone_too);

// Queues the newest entry of the row (an insert of a row made with an id of its key, `named_id`)
// as a new row only: never sent over a row the cloud holds at that id unless that row lives
// (`living_column` not false), when it is the same row the other till made offline. A row of the
// id that is switched off is one of another life: the row here takes the next id of `key`'s line
// (`take_next_named_id`) and goes again, so the old row and what hangs on it stay as they were.
StoreResult<void> push_as_new(Connection& c, std::string_view table, std::string_view row_id,
                              std::string_view living_column, std::string_view key);
// Conditions the newest queued entry of the row (a change of nothing but its version, queued
// before a write that names the row) on the cloud still having the row, and, `gone_column` not
// empty, on that column being null (a document not deleted). Landed, it moves the row's version,
// so a delete sent on the version read before is refused; refused, the change it came with is
// undone and `refusal` says what to record again. Its landing version is passed on only to the
// row's entries made on the version it landed on: those of this till, not another's edit.
StoreResult<void> push_while_there(Connection& c, std::string_view table, std::string_view row_id,
                                   std::string_view gone_column, std::string_view refusal);
// The same on the entry `entry_id` (a plain change of the named row made by the same command, which
// then names it itself, with no entry of its own for that).
StoreResult<void> push_entry_while_there(Connection& c, std::int64_t entry_id, std::string_view gone_column,
                                         std::string_view refusal);
// Conditions the entry `entry_id` (a named row named again once the writes naming it landed) as
// `push_entry_while_there` does, kind "again": never moved before its group's writes, never sent
// again before a waiting write of the group, and refused it is not undone with its group (that
// landed): the row is brought back instead, `sentence` saying so where a person looks.
StoreResult<void> push_entry_named_again(Connection& c, std::int64_t entry_id, std::string_view gone_column,
                                         std::string_view sentence);
// Whether a condition's kind moves nothing but the named row's version while it is there.
inline bool names_while_there(std::string_view kind) { return kind == "there" || kind == "again"; }
// The entries of the batch that only move a named row's version go first in their change group:
// the write naming the row lands only after it, and nothing of the change before it.
StoreResult<void> put_namings_first(Connection& c, std::vector<OutboxRow>& batch);
// A naming entry landed on the cloud's version `sent_on`, giving `landed`: the row's waiting
// entries made on `sent_on` take `landed`, and so does the row here when it still holds `sent_on`.
StoreResult<void> pass_naming_version_on(Connection& c, std::string_view table, std::string_view row_id,
                                         std::string_view sent_on, std::string_view landed);

// Conditions the newest queued entry of the row on the cloud row's `column` not holding `value`:
// a step that both tills may take (a payment on an invoice) but never on a row another till has
// since taken out of its way (cancelled the invoice).
StoreResult<void> push_unless(Connection& c, std::string_view table, std::string_view row_id, std::string_view column,
                              std::string_view value, std::string_view refusal);

// The waiting job of key `dedupe`, queued with the row's newest conditioned entry (the notice of
// the step that entry makes), goes or falls with it: the cloud refusing the entry ends the job,
// so it never tells of a step that did not happen. Nothing when the row has no such entry.
// Requires: `c` in the transaction that queued both.
StoreResult<void> job_falls_with_entry(Connection& c, std::string_view table, std::string_view row_id,
                                       std::string_view dedupe);

// The jobs `job_ids` are held back by the row's newest conditioned entry (a delete of the document
// they post): while it waits they do not run; landed, they are taken out, as the delete meant;
// refused, they run as they were queued, so the undone delete leaves them neither lost nor twice.
// Whether there was such an entry to hold them; none, the caller takes them out itself.
// Requires: `c` in the transaction that queued the entry.
StoreResult<bool> withhold_jobs_with_entry(Connection& c, std::string_view table, std::string_view row_id,
                                           const std::vector<std::int64_t>& job_ids);
// The entries queued in the change group after the row's newest entry (a document's delete, then
// the removals of its payments and lines) hang on it: while the cloud keeps the document, failed
// for a reason of its own, they wait with it, not sent; it lands, and they go after it; discarded,
// they end with it. The entries of a group that stand apart (an import's rows) are not so marked,
// and go on past one of them that failed.
// Requires: `c` in the transaction that queued them all.
StoreResult<void> hang_later_entries_on(Connection& c, std::string_view table, std::string_view row_id);
// The entry landed: the jobs it held back are taken out. Requires: `c` in the transaction that
// marks it done.
StoreResult<void> drop_jobs_withheld_by(Connection& c, std::int64_t entry_id);
// Takes a failed entry a person discards out of the queue, with what hangs on it: its step never
// reaches the cloud, so what it held back runs as it was queued (a discarded delete's payments
// still stand, and so do their postings) and what falls with it ends, saying why (the reversal of
// those postings), instead of running once its entry is gone. The entries that hang on it (the
// removals of the deleted document's payments) are taken out with it, never sent, and the tables
// of the deletes among them are read whole on the next pull, so it brings those rows back as the
// cloud still holds them. False when there is no such entry.
// Requires: `c` in a transaction.
StoreResult<bool> discard_failed_entry(Connection& c, std::int64_t entry_id);

// Why an entry of the open business (none: of no business) that the cloud refused on its
// condition cannot be sent again; none for any other entry. Sent again it would be made on the
// row as it was, over what the cloud took since (another till's edit or collection).
StoreResult<std::optional<std::string>> refused_entry_retry_text(Connection& c, std::int64_t entry_id,
                                                                 const std::optional<std::string>& business_id);

// The condition of an entry, when it has one.
StoreResult<std::optional<PushCondition>> push_condition(Connection& c, std::int64_t entry_id);
// An entry of the row landed and the cloud gave the row `version`: the later versioned entries of
// the row were made on top of it, so they take it.
StoreResult<void> pass_version_on(Connection& c, std::string_view table, std::string_view row_id,
                                  std::int64_t entry_id, std::string_view version);
// Whether later unpushed entries of the row carry a version condition.
StoreResult<bool> later_versioned_entries(Connection& c, std::string_view table, std::string_view row_id,
                                          std::int64_t entry_id);
// Records, before the entry is sent, the cloud's version of the row it is sent on (empty when the
// row has none), so a send whose answer is lost is known as this till's own on the next push.
StoreResult<void> record_push_sent(Connection& c, std::int64_t entry_id, std::string_view version);
// Forgets that record once the cloud answered that it did not take the entry.
StoreResult<void> forget_push_sent(Connection& c, std::int64_t entry_id);
// A pull brought the cloud's copy `row` of a row that waits here with such a send: the first copy
// read after the send is kept for the entry, so the next push settles the send on what the cloud
// held then (this send's values past the version it was sent on, or another till's) and not on a
// row the other till may have changed again since.
StoreResult<void> note_row_read_after_lost_send(Connection& c, std::string_view table, std::string_view row_id,
                                                const Json& row);
// That first copy, when a pull read one; `forget_row_read_after_lost_send` drops it once it settled
// the send.
StoreResult<std::optional<Json>> row_read_after_lost_send(Connection& c, std::int64_t entry_id);
StoreResult<void> forget_row_read_after_lost_send(Connection& c, std::int64_t entry_id);
// Marks the entry refused on its condition (failed, with its sentence) and ends the jobs that fall
// with it (failed, saying why they were not sent).
StoreResult<void> mark_push_refused(Connection& c, const PushCondition& condition);
// A refused entry whose condition has no sentence is the till's own working-out (paid figures
// made again from the payment rows), made again on the cloud's row after the next pull: it is
// forgotten, not left in needs attention. Whether it was such an entry.
StoreResult<bool> forget_unspoken_refusal(Connection& c, const PushCondition& condition);

}  // namespace pos
