/*
 * Stored invoices and quotations are cancelled, deleted, marked as sent, linked to related records
 * or previewed here. The three changes follow one path: load the document for the business, refuse
 * with a sentence if its state forbids the change, update the row, then attach the condition under
 * which the cloud may accept that update. Follow-up work such as releasing or reserving stock is
 * queued after that. Links and previews only read. The changes run in the caller's transaction and
 * return at the first error, so a failure midway leaves earlier writes for the caller to undo.
 */
#include "core/documents/document_changes.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/documents/quote_conversion.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/pulled_versions.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Turns "not found" into an error, so callers hold a real row once it succeeds.
// load_document_links and preview_document_row skip this helper because a missing document is no
// error for them.
StoreResult<Json> owned_document(Connection& c, std::string_view business_id, std::string_view id) {
  auto found = business_document(c, business_id, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(missing_document_error());
  return std::move(**found);
}

// The business is taken from the document itself; a row without one gives an empty business id.
ChangeContext change_of(const Json& row, const std::optional<std::string>& user_id) {
  return make_change_context(user_id, json_string(row, "business_id").value_or(""));
}

// The payments that still count on the invoice: its rows not reversed, or, with no rows at all,
// the entries of its own `payments` list.
StoreResult<std::size_t> live_payment_count(Connection& c, const Json& row) {
  auto rows = select_rows(c, "cloud_invoice_payments", "json_extract(data, '$.invoice_id') = ?1",
                          {json_string(row, "id").value_or("")}, "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow,
                          0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The list is used only when there are no rows at all. An invoice whose rows are all reversed
  // counts 0, even if its own list still shows entries.
  if (rows->empty()) {
    const auto list = row.find("payments");
    return list != row.end() && list->is_array() ? list->size() : 0;
  }
  return static_cast<std::size_t>(
      std::ranges::count_if(*rows, [](const Json& p) { return !json_str(p, "reversed_at").has_value(); }));
}

// Why the document may not be cancelled, if it may not.
StoreResult<std::optional<std::string>> cancel_refusal(Connection& c, const Json& row, bool quotation) {
  const auto status = json_str(row, "status");
  if (status == "cancelled") return fmt::format("This {} is already cancelled.", quotation ? "quote" : "invoice");
  if (quotation) {
    // A quotation is held back only by a live invoice made from it. If that invoice is cancelled,
    // deleted or not found, the quotation may be cancelled.
    if (status != "converted") return std::nullopt;
    auto made = newest_conversion(c, json_string(row, "id").value_or(""));
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made && json_str(**made, "status") != "cancelled" && !json_str(**made, "deleted_at")) {
      return fmt::format("It became {}, which is still live. Cancel that invoice first, and this can then be "
                         "cancelled too.",
                         json_string(**made, "invoice_number").value_or("an invoice"));
    }
    return std::nullopt;
  }
  // Decided by the status before any payment is counted, so a paid invoice is refused even when no
  // payment rows exist.
  if (status == "paid") return std::string("A paid invoice cannot be cancelled. Refund or void its payments first.");
  auto live = live_payment_count(c, row);
  if (!live) return std::unexpected(std::move(live.error()));
  // Payments block the cancel whatever their amounts; reversed rows no longer count, so voiding
  // each one clears the way.
  if (*live == 0) return std::nullopt;
  const std::string many = fmt::format("{} payments are", *live);
  return fmt::format("{} recorded against this invoice. Settle {} first — each payment can be refunded or voided — "
                     "and then this can be cancelled.",
                     *live == 1 ? "A payment is" : many, *live == 1 ? "it" : "them");
}

}  // namespace

StoreResult<CancelOutcome> cancel_document_row(Tx& c, std::string_view business_id, std::string_view id,
                                               const std::optional<std::string>& reason,
                                               const std::optional<std::string>& user_id) {
  auto found = owned_document(c, business_id, id);
  if (!found) return std::unexpected(std::move(found.error()));
  // The row as it was before the cancel. The stock check, the version condition and the job texts
  // below all need these old values, not the updated row.
  const Json& row = *found;
  const bool quotation = is_quotation(row);
  auto refusal = cancel_refusal(c, row, quotation);
  if (!refusal) return std::unexpected(std::move(refusal.error()));
  if (*refusal) return std::unexpected(store_error(**refusal));

  const ChangeContext ctx = change_of(row, user_id);
  const std::string label = std::string(quotation ? "Quote " : "Invoice ") + stored_invoice_number(row);
  Json patch = Json::object();
  // A blank reason leaves the notes untouched. Otherwise the reason is added on a new line after
  // the existing notes: "Call first" with reason "wrong size" keeps its text and gains "Cancelled:
  // wrong size".
  if (reason && !is_blank(*reason)) {
    const auto notes = json_str(row, "notes");
    patch["notes"] = fmt::format("{}Cancelled: {}", notes ? std::string(*notes) + "\n" : std::string(),
                                 trim_ws(*reason));
  }

  CancelOutcome out;
  const std::string doc_id = json_string(row, "id").value_or(std::string(id));
  // Read from the old row, because the patch below changes this very field to "released".
  const bool holds_stock = json_str(row, "inventory_status") == "reserved";
  patch["status"] = "cancelled";
  if (holds_stock) patch["inventory_status"] = "released";
  auto written = update_row(c, ctx, kInvoicesTable, id, std::move(patch), label);
  if (!written) return std::unexpected(std::move(written.error()));
  // Cancelled only as this till saw it: a payment or edit the other till made first refuses it,
  // and with it everything queued after it in this change.
  if (auto r = push_if_unchanged(c, kInvoicesTable, doc_id, row.value("updated_at", Json(nullptr)),
                                 kDocumentChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }
  out.document = std::move(*written);
  if (holds_stock) {
    // The cloud's holds go back through the job, once the cancel landed on the invoice's version;
    // here they are only marked. A refused cancel is followed by a pull of the whole business,
    // which brings them back as the cloud still holds them.
    auto holds = select_rows(c, "cloud_inventory_reservations",
                             "json_extract(data, '$.invoice_id') = ?1 AND json_extract(data, '$.status') = 'active'",
                             {doc_id}, "id", kEveryRow, 0);
    if (!holds) return std::unexpected(std::move(holds.error()));
    const Json freed = {{"status", "released"}, {"release_reason", "invoice_cancelled"}};
    for (const auto& hold : *holds) {
      if (auto merged = merge_row_local(c, "cloud_inventory_reservations", json_string(hold, "id").value_or(""), freed);
          !merged) {
        return std::unexpected(merged.error());
      }
    }
    // One key per document; the job is queued under it and then tied by the same key to the
    // invoice's entry, so the two must match.
    const std::string dedupe = "cancel:" + doc_id;
    auto queued = enqueue_job(c, json_string(row, "business_id").value_or(""), "cancel_invoice",
                              Json{{"invoiceId", doc_id}, {"afterCancel", true}}, {{std::string(kInvoicesTable), doc_id}},
                              "Cancel " + stored_invoice_number(row) + " and release its reserved stock", dedupe);
    if (!queued) return std::unexpected(std::move(queued.error()));
    // Ties the job to the cancel, so stock is not released for a cancel that the cloud refused.
    if (auto r = job_falls_with_entry(c, kInvoicesTable, doc_id, dedupe); !r) return std::unexpected(r.error());
    out.queued = true;
  }

  // For an invoice made from a quotation, the quotation is returned with the outcome. It is only
  // read here; its status is not changed.
  if (!quotation) {
    if (auto source = json_str(row, "converted_from")) {
      auto quote = business_document(c, business_id, *source);
      if (!quote) return std::unexpected(std::move(quote.error()));
      out.parent_quote = live_document_row(std::move(*quote));
    }
  }
  return out;
}

// Marks the row with a deletion time rather than removing it. All the refusals come before the
// first write, and the version is taken before the update.
StoreResult<Json> delete_document_row(Tx& c, std::string_view business_id, std::string_view id,
                                      const std::optional<std::string>& user_id) {
  auto row = owned_document(c, business_id, id);
  if (!row) return row;
  auto removable = invoice_removable(c, *row);
  if (!removable) return std::unexpected(std::move(removable.error()));
  if (!*removable) {
    return std::unexpected(store_error("Only a draft, or a cancelled document with no payments on it, can be deleted."));
  }
  // Being removable is not enough: the delete queues no stock release, so a document still holding
  // stock must go through the cancel first.
  if (json_str(*row, "inventory_status") == "reserved") {
    return std::unexpected(
        store_error("It holds reserved stock. Cancel it first, which puts the stock back, then delete it."));
  }
  const auto business = json_str(*row, "business_id");
  const auto issued = json_str(*row, "issue_date");
  // The books lock is checked against the stored issue date, so an invoice in a closed period
  // cannot be removed. Quotations, and rows lacking a business or an issue date, skip it.
  if (!is_quotation(*row) && business && issued) {
    if (auto open = check_books_lock(c, *business, *issued, kLockHintStoredDate); !open) {
      return std::unexpected(open.error());
    }
  }
  // On the version read: a document sent, paid or changed on another till first is no draft to
  // delete there, so the cloud refuses the delete and the document stands as it holds it.
  auto version = version_to_delete_on(c, kInvoicesTable, id, row->value("updated_at", Json(nullptr)));
  if (!version) return std::unexpected(std::move(version.error()));
  auto deleted = update_row(c, change_of(*row, user_id), kInvoicesTable, id, Json{{"deleted_at", now_text()}},
                            stored_invoice_number(*row) + " deleted");
  if (!deleted) return deleted;
  // Uses the version obtained before the update, as the condition is about the document the user
  // saw, not the row just marked as deleted.
  if (auto r = push_if_unchanged(c, kInvoicesTable, id, *version, kDocumentDeletedElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return deleted;
}

// An exact match, case included: "email" is accepted, "Email" is not.
bool is_sent_method(std::string_view method) {
  static constexpr std::array<std::string_view, 6> kMethods = {"mail", "email", "viber", "whatsapp", "manual", "other"};
  return std::ranges::find(kMethods, method) != kMethods.end();
}

StoreResult<Json> set_document_sent(Tx& c, std::string_view business_id, std::string_view id,
                                    std::string_view method, const std::optional<std::string>& user_id) {
  auto row = owned_document(c, business_id, id);
  if (!row) return row;
  // The draft check comes before the method check, so a document already sent gets that message
  // whatever method is given.
  if (!is_draft_document(*row)) return std::unexpected(store_error("Only a draft is marked as sent."));
  if (!is_sent_method(method)) return std::unexpected(store_error("Say how it was sent."));
  const bool quotation = is_quotation(*row);
  Json patch = Json::object();
  stamp_document_sent(patch, quotation, std::nullopt, std::string(method));
  // The document is issued when it is sent, so any date the draft carried is replaced by the
  // current time.
  patch["issue_date"] = now_text();
  auto written = update_row(c, change_of(*row, user_id), kInvoicesTable, id, std::move(patch),
                            std::string(quotation ? "Quote " : "Invoice ") + stored_invoice_number(*row) + " marked sent");
  if (!written) return written;
  // Only while the cloud still holds it as a document not deleted: a draft deleted on the other
  // till first is not sent, and what was recorded on it here is undone with the mark.
  if (auto r = push_while_there(c, kInvoicesTable, id, "deleted_at", kDocumentSentDeletedElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Given the updated row, not the draft read at the start, and queued after the sent mark and its
  // condition.
  if (auto queued = queue_document_reservation(c, *written); !queued) return std::unexpected(queued.error());
  return written;
}

StoreResult<DocumentLinks> load_document_links(Connection& c, std::string_view business_id, std::string_view id) {
  DocumentLinks links;
  auto found = business_document(c, business_id, id);
  if (!found) return std::unexpected(std::move(found.error()));
  // An unknown document gives empty links, not an error.
  if (!*found) return links;
  const Json& row = **found;
  if (auto source = json_str(row, "converted_from"); source && !source->empty()) {
    auto quote = business_document(c, business_id, *source);
    if (!quote) return std::unexpected(std::move(quote.error()));
    if (*quote) links.source_quote = invoice_header_row(**quote);
  }
  if (is_quotation(row)) {
    // Only a quotation can have conversions, and there may be several, so all are listed with the
    // newest first. Rows without a creation time sort last.
    auto made = select_rows(c, std::string(kInvoicesTable),
                            "business_id = ?1 AND json_extract(data, '$.converted_from') = ?2",
                            {std::string(business_id), std::string(id)},
                            "coalesce(json_extract(data, '$.created_at'), '') DESC", kEveryRow, 0);
    if (!made) return std::unexpected(std::move(made.error()));
    for (const auto& m : *made) links.conversions.push_back(invoice_header_row(m));
  }
  // Follows one id field of the document to a row in another table and shapes it with the given
  // function. An empty id, a missing row and a row of another business all give no link; only a
  // failed read is an error.
  auto linked = [&](std::string_view key, std::string_view table,
                    DocumentLink (*header)(const Json&)) -> StoreResult<std::optional<DocumentLink>> {
    const auto linked_id = json_str(row, key);
    if (!linked_id || linked_id->empty()) return std::nullopt;
    auto other = get_row(c, table, *linked_id);
    if (!other) return std::unexpected(std::move(other.error()));
    if (!*other || json_str(**other, "business_id") != business_id) return std::nullopt;
    return header(**other);
  };
  auto plan = linked("installment_plan_id", "cloud_installment_plans", &plan_header_row);
  if (!plan) return std::unexpected(std::move(plan.error()));
  links.plan = std::move(*plan);
  auto sale = linked("transaction_id", "cloud_transactions", &sale_header_row);
  if (!sale) return std::unexpected(std::move(sale.error()));
  links.sale = std::move(*sale);
  return links;
}

// Builds the row the way a save would start, then overrides the fields that depend on the stored
// document. Nothing is written, so it can be called freely while the user edits.
StoreResult<Json> preview_document_row(Connection& c, const DocumentInput& input) {
  auto built = build_invoice_row(c, input);
  if (!built) return std::unexpected(std::move(built.error()));
  double paid = 0;
  std::string number = "DRAFT";
  // A document being edited keeps its stored number and paid amount. A new one, or an id with no
  // row behind it, shows "DRAFT" with nothing paid.
  if (input.id) {
    auto stored = business_document(c, input.business_id, *input.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) {
      paid = json_f64(**stored, "amount_paid").value_or(0);
      number = json_string(**stored, "invoice_number").value_or("DRAFT");
    }
  }
  Json& row = built->row;
  row["id"] = input.id.value_or("preview");
  row["business_id"] = input.business_id;
  row["invoice_number"] = number;
  // Set after the build so that it replaces whatever the builder put there; a preview is a draft
  // even when the stored document is not.
  row["status"] = "draft";
  row["amount_paid"] = finite_or_null(paid);
  // The new total less what was already paid, never below 0: total 100 with 30 paid shows 70, and
  // a total lowered to 20 shows 0 rather than -10.
  row["balance_due"] = finite_or_null(std::max(built->totals.total - paid, 0.0));
  row["payments"] = Json::array();
  return std::move(row);
}

}  // namespace pos
