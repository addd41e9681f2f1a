#pragma once
// Changes of one quote or invoice at the user's request (cancel, delete, mark sent), the row a PDF
// preview draws without storing anything, and the records a document is linked to. The changes
// refuse a document of another business with "That document is not here.".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/document_input.hpp"
#include "core/documents/document_rows.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CancelOutcome {
  Json document;                   // the row after the change
  std::optional<Json> parent_quote;  // an invoice's live source quote
  bool queued = false;             // the cloud cancels it through a "cancel_invoice" job
};

// Cancels the document. A paid invoice, or one with live payments (reversed ones do not count; the
// `payments` list counts when there are no payment rows), is refused; so is a converted quote
// whose invoice is still live. A reason is added to the notes. A document holding reserved stock
// is cancelled by the cloud through a job: locally it and its active holds are only marked, with
// no outbox entry of their own.
StoreResult<CancelOutcome> cancel_document_row(Tx& c, std::string_view business_id, std::string_view id,
                                               const std::optional<std::string>& reason,
                                               const std::optional<std::string>& user_id);

// Marks a draft, or a cancelled document with nothing paid, deleted; an invoice dated in closed
// books stays. Gives the row after the change.
StoreResult<Json> delete_document_row(Tx& c, std::string_view business_id, std::string_view id,
                                      const std::optional<std::string>& user_id);

// The sent methods a document may be marked with, stored as given.
bool is_sent_method(std::string_view method);

// Marks a draft sent by `method` and dated now; a document that asks for stock gets its hold job.
StoreResult<Json> set_document_sent(Tx& c, std::string_view business_id, std::string_view id,
                                    std::string_view method, const std::optional<std::string>& user_id);

struct DocumentLinks {
  std::optional<DocumentLink> source_quote;
  std::optional<DocumentLink> plan;
  std::optional<DocumentLink> sale;
  std::vector<DocumentLink> conversions;  // documents made from this quote, newest first, at most 100
};

// The records the document of `business_id` is linked to; empty for a missing or foreign row.
StoreResult<DocumentLinks> load_document_links(Connection& c, std::string_view business_id, std::string_view id);

// The row a preview of `input` draws: numbered as stored (a stored document of the input's
// business) or "DRAFT", a draft with its stored amount paid and no payments. Stores nothing.
StoreResult<Json> preview_document_row(Connection& c, const DocumentInput& input);

}  // namespace pos
