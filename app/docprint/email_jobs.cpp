/*
 * Turns a sale, a purchase order or a stored document into a queued e-mail job. Each path reads
 * the row under its business, settles that there is an address, draws the PDF and hands the job to
 * queue_email_job, which stores it and then asks for a sync. The address is needed for the check
 * and the job's label; the payload carries ids and the PDF but no address. Refusals for a missing
 * row or address come before drawing, so they cost no PDF and queue nothing.
 */
#include "app/docprint/email_jobs.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/docprint/purchase_order_renderers.hpp"
#include "app/support/store_transaction.hpp"
#include "core/documents/document_changes.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/store/jobs.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The row `id` of `table` when it is `business_id`'s; `not_here` otherwise.
Gate<Json> business_row_of(const App& app, std::string_view business_id, std::string_view table, std::string_view id,
                           std::string_view not_here) {
  // The guard lives for the one read, so no lock is held when the caller goes on to draw.
  auto row = [&] {
    auto guard = read_db(*app.store);
    return get_row(*guard, table, id);
  }();
  if (!row) return std::unexpected(row.error().text);
  // A missing row and another business's row get the same answer, so the caller cannot tell that
  // the id exists elsewhere. A row without a business_id fails the comparison too.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id))
    return std::unexpected(std::string(not_here));
  return std::move(**row);
}

// The trimmed "email" of a party's row; none when it has no address, the row cannot be read, or
// the row is another business's (a document never goes to a party of a business not open here).
std::optional<std::string> party_email(const App& app, std::string_view table, std::string_view id,
                                       std::string_view business_id) {
  auto row = [&] {
    auto guard = read_db(*app.store);
    return get_row(*guard, table, id);
  }();
  if (!row || !*row) return std::nullopt;
  if (json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) return std::nullopt;
  const auto email = json_str(**row, "email");
  if (!email) return std::nullopt;
  const std::string_view trimmed = trim_ws(*email);
  // An address of blanks alone trims to nothing and counts as none.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Callers fill this by position in braces, so the order of the fields must not change without
// changing them too.
struct EmailJob {
  std::string business_id;
  std::string kind;
  Json payload;
  // The table and id of the row the e-mail is about, which has to reach the cloud before the job.
  JobDependency depends_on;
  std::string label;
};

// The job is stored and the lock let go before the sync is asked for; the other way round, the
// loop could wake and find nothing to do. A failed insert returns before any sync is requested.
Gate<EmailQueued> queue_email_job(const App& app, const EmailJob& job) {
  auto id = [&] {
    auto guard = lock_db(*app.store);
    return enqueue_job(*guard, job.business_id, job.kind, job.payload, {job.depends_on}, job.label);
  }();
  if (!id) return std::unexpected(id.error().text);
  app_request_full_sync(app);
  return EmailQueued{!app_online(app), *id};
}

// Missing text reads as empty instead of failing. The result is a copy, so it does not depend on
// the row living on.
std::string text_or_empty(const Json& row, std::string_view key) {
  return std::string(json_str(row, key).value_or(""));
}

}  // namespace

// No customer, an empty id and "walk-in" skip the lookup and end at the same refusal as a customer
// without an address. The renderer then reads the sale and the customer again for itself, so its
// own errors can still end the call after the address was found.
Gate<EmailQueued> queue_sale_invoice_email(const App& app, std::string_view business, std::string_view sale_id) {
  auto sale = business_row_of(app, business, "cloud_transactions", sale_id, "That sale is not here.");
  if (!sale) return std::unexpected(sale.error());
  const auto customer_id = json_str(*sale, "customer_id");
  std::optional<std::string> email;
  if (customer_id && !customer_id->empty() && *customer_id != "walk-in")
    email = party_email(app, "cloud_customers", *customer_id, text_or_empty(*sale, "business_id"));
  if (!email) return std::unexpected(std::string("The customer has no email. Add one on the customer to email the invoice."));
  const std::string business_id = text_or_empty(*sale, "business_id");
  const std::string number = text_or_empty(*sale, "transaction_number");
  auto pdf = render_sale_invoice_pdf_in(app, business, sale_id);
  if (!pdf) return std::unexpected(pdf.error());
  // Unlike the other two payloads, this one also names an event and the PDF's file name.
  Json payload = {{"businessId", business_id},
                  {"orderId", std::string(sale_id)},
                  {"eventType", "order_created"},
                  {"pdfBase64", base64_encode(pdf->bytes)},
                  {"pdfFileName", pdf->file_name}};
  return queue_email_job(app, {business_id, "notify_order", std::move(payload),
                               {"cloud_transactions", std::string(sale_id)},
                               fmt::format("Email invoice {} to {}", number, *email)});
}

// Follows the same path as the sale, with the supplier as the party. A supplier that is gone,
// belongs to another business or has no address ends in one refusal, since party_email gives none
// for each.
Gate<EmailQueued> queue_purchase_order_email(const App& app, std::string_view business, std::string_view order_id) {
  auto order = business_row_of(app, business, "cloud_purchase_orders", order_id, "That order is not here.");
  if (!order) return std::unexpected(order.error());
  const auto supplier_id = json_str(*order, "supplier_id");
  std::optional<std::string> email;
  if (supplier_id) email = party_email(app, "cloud_suppliers", *supplier_id, text_or_empty(*order, "business_id"));
  if (!email) return std::unexpected(std::string("The supplier has no email. Add one on the supplier to email it."));
  const std::string business_id = text_or_empty(*order, "business_id");
  const std::string number = text_or_empty(*order, "order_number");
  auto pdf = render_purchase_order_pdf_in(app, business, order_id);
  if (!pdf) return std::unexpected(pdf.error());
  Json payload = {{"purchaseOrderId", std::string(order_id)},
                  {"businessId", business_id},
                  {"pdfBase64", base64_encode(pdf->bytes)}};
  return queue_email_job(app, {business_id, "email_purchase_order", std::move(payload),
                               {"cloud_purchase_orders", std::string(order_id)},
                               fmt::format("Email {} to {}", number, *email)});
}

// The other two take a business their caller has checked; this one runs the gate itself and uses
// the id it gives for both the row and the PDF.
Gate<EmailQueued> queue_document_email(const App& app, std::string_view document_id) {
  // Stored documents show the business's customers and prices: those who may work on invoices
  // mail them, as they preview them.
  auto gate = permitted_business_id(app, PermissionArea::Invoices);
  if (!gate) return std::unexpected(gate.error());
  auto row = business_row_of(app, *gate, "cloud_invoices", document_id, "That document is not here.");
  if (!row) return std::unexpected(row.error());
  // The address is the one kept on the document, so a later change on the customer's own row has
  // no effect here.
  const auto email = json_str(*row, "customer_email");
  if (!email || email->empty())
    return std::unexpected(std::string("The document has no customer email. Add one and save it first."));
  const std::string address(*email);
  const std::string business_id = text_or_empty(*row, "business_id");
  const std::string number = text_or_empty(*row, "invoice_number");
  // The change must be stored before drawing, because render_document_pdf_in reads the row afresh
  // and would otherwise draw a draft. A document in another status is left as it is, so mailing it
  // again does not mark it a second time. When the marking fails, nothing is drawn or queued.
  if (json_str(*row, "status") == std::optional<std::string_view>("draft")) {
    const auto user = signed_in_user_id(app);
    auto sent = in_store_transaction(
        app, [&](Tx& c) { return set_document_sent(c, business_id, document_id, "email", user); });
    if (!sent) return std::unexpected(sent.error().text);
  }
  // false leaves the items ungrouped in the mailed PDF.
  auto pdf = render_document_pdf_in(app, *gate, document_id, false);
  if (!pdf) return std::unexpected(pdf.error());
  Json payload = {{"invoiceId", std::string(document_id)},
                  {"businessId", business_id},
                  {"pdfBase64", base64_encode(pdf->bytes)}};
  return queue_email_job(app, {business_id, "email_invoice", std::move(payload),
                               {"cloud_invoices", std::string(document_id)},
                               fmt::format("Email {} to {}", number, address)});
}

}  // namespace pos
