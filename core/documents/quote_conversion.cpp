/*
 * Turns a quote into an invoice in a fixed order: check the quote, settle the number, build the
 * invoice from it, mark the quote as converted, insert the invoice, then queue the stock move if
 * stock is held. Quotes and invoices share one table, and "converted_from" on the invoice is the
 * link back that newest_conversion searches by. The steps share the caller's transaction, so an
 * error at any of them must undo the earlier ones.
 */
#include "core/documents/quote_conversion.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/documents/invoice_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/document_numbering.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// What the invoice takes over from the quote, each key only when the quote has it. The rate, the
// base total, its display flag and the tax mode come along with the figures they were worked out
// with: without the rate every later payment would count at 1 in the business currency.
constexpr std::array<std::string_view, 24> kCopiedQuoteKeys = {
    "customer_id", "customer_name", "customer_email", "customer_phone", "customer_address", "customer_tin",
    "items",       "subtotal",      "tax_rate",       "tax_amount",     "discount",         "discount_type",
    "total",       "currency",      "due_date",       "notes",          "terms",            "header_reference",
    "shipping_fee", "shipping_note", "exchange_rate", "base_currency_total", "show_base_currency_total",
    "tax_exclusive"};

}  // namespace

StoreResult<Json> convert_quote_row(Tx& c, std::string_view business_id, std::string_view quote_id,
                                    const std::optional<std::string>& user_id,
                                    const std::optional<std::string>& number,
                                    const std::optional<std::string>& due_date) {
  auto found = business_document(c, business_id, quote_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(store_error("That quote is not here."));
  // Refers into `found`, which must therefore stay alive and unmoved until the end of the
  // function.
  const Json& quote = **found;
  if (!is_convertible_quote(quote)) {
    // A draft is refused with its own text because the user can still act on it; other refused
    // quotes get the general one.
    if (is_draft_document(quote)) {
      return std::unexpected(store_error("Send or mark the quote as sent before turning it into an invoice."));
    }
    return std::unexpected(store_error("Only an open quote can be converted."));
  }
  const std::string business = json_string(quote, "business_id").value_or("");
  const ChangeContext ctx = make_change_context(user_id, business);

  std::string invoice_number;
  // A given number is used as it stands and the local series is not asked for one. An empty text
  // counts as not given.
  if (number && !number->empty()) {
    invoice_number = *number;
  } else {
    auto rule = document_numbering_rule(c, business, "invoice");
    if (!rule) return std::unexpected(std::move(rule.error()));
    auto next = next_local_number(c, business, rule->prefix);
    if (!next) return std::unexpected(std::move(next.error()));
    invoice_number = std::move(*next);
  }

  const std::string id = json_string(quote, "id").value_or(std::string(quote_id));
  const auto total = quote.find("total");
  // Nothing is paid yet, so the balance starts as the whole total: a quote of 1150 gives a balance
  // of 1150, and one without a total gives 0.
  Json invoice = {{"business_id", business},
                  {"invoice_number", invoice_number},
                  {"type", "invoice"},
                  {"status", "draft"},
                  {"amount_paid", 0},
                  {"balance_due", total != quote.end() ? *total : Json(0)},
                  {"payments", Json::array()},
                  {"payment_status", "unpaid"},
                  {"issue_date", now_text()},
                  {"converted_from", id}};
  // None of the copied keys is among those set above, so the quote cannot overwrite the new
  // invoice's own status, number or payment state. A key added to the list must keep it that way.
  for (const auto key : kCopiedQuoteKeys) {
    if (auto it = quote.find(key); it != quote.end()) invoice[std::string(key)] = *it;
  }
  // Has to follow the copy, which would otherwise put the quote's own "due_date" back over the
  // given one.
  if (due_date && !is_blank(*due_date)) invoice["due_date"] = std::string(trim_ws(*due_date));

  // The quote is marked first, on the version it was converted from: a quote the other till
  // converted (or changed) first refuses the mark, and the invoice queued after it is undone with
  // it, so one quote never becomes two invoices.
  const Json version = quote.value("updated_at", Json(nullptr));
  auto marked = update_row(c, ctx, "cloud_invoices", id, Json{{"status", "converted"}},
                           "Quote " + json_string(quote, "invoice_number").value_or(""));
  if (!marked) return std::unexpected(std::move(marked.error()));
  // `version` comes from the row as it was read before the mark, so the condition compares against
  // the state the invoice's figures were taken from.
  if (auto r = push_if_unchanged(c, "cloud_invoices", id, version, kQuoteChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  auto stored = insert_row(c, ctx, "cloud_invoices", std::move(invoice), "Invoice " + invoice_number);
  if (!stored) return stored;

  // Either sign of held stock is enough, the reservation status or the quote's own flag.
  if (json_str(quote, "inventory_status") == "reserved" || json_bool(quote, "reserve_inventory")) {
    const std::string invoice_id = json_string(*stored, "id").value_or("");
    // Queued after the insert because it needs the stored invoice's id, both in its arguments and
    // in its "transfer-hold:" key.
    auto queued = enqueue_job(c, business, "transfer_quote_reservation",
                              Json{{"quoteId", id}, {"invoiceId", invoice_id}},
                              {{"cloud_invoices", id}, {"cloud_invoices", invoice_id}},
                              "Move the stock held for the quote to " + invoice_number, "transfer-hold:" + invoice_id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    // Ties the job to the quote's entry by the same key, so that a refused mark takes the stock
    // move down with it.
    if (auto r = job_falls_with_entry(c, "cloud_invoices", id, "transfer-hold:" + invoice_id); !r) {
      return std::unexpected(r.error());
    }
  }
  return stored;
}

StoreResult<std::optional<Json>> newest_conversion(Connection& c, std::string_view quote_id) {
  // Sorted newest first with a limit of one row, so of several invoices made from the same quote
  // only the latest is read.
  auto rows = select_rows(c, "cloud_invoices", "json_extract(data, '$.converted_from') = ?1", {std::string(quote_id)},
                          "coalesce(json_extract(data, '$.created_at'), '') DESC", 1, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// A row without a text id gives an empty link id rather than a failure.
DocumentLink invoice_header_row(const Json& row) {
  DocumentLink link;
  link.id = json_string(row, "id").value_or("");
  link.number = json_string(row, "invoice_number");
  link.status = json_string(row, "status");
  link.total = json_f64(row, "total");
  link.currency = json_string(row, "currency");
  link.date = json_string(row, "issue_date");
  const auto deleted = row.is_object() ? row.find("deleted_at") : row.end();
  link.deleted = row.is_object() && deleted != row.end() && !deleted->is_null();
  return link;
}

}  // namespace pos
