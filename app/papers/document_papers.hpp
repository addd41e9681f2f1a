#pragma once
// The printable paper of a stored quotation or invoice, and the made-up sample the design preview
// draws in the look being edited.
#include <optional>
#include <string>
#include <string_view>

#include "app/docprint/document_bundle.hpp"
#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"

namespace pos {

// The paper of a cloud_invoices row (quotation or invoice by `document_kind_status`) in the look
// of its kind, with the bundle's pictures, signatory, bank accounts and verification code; the
// items under their product categories when grouped. Sets the document language. Never fails.
print::DocumentPaper document_paper(const Json& business, const Json& row, const DocumentBundle& bundle,
                                    bool grouped);

// The row of a made-up quotation ("quotation" exactly) or invoice dated `date`, numbered `number`
// trimmed, or "QUO-0001" / "INV-0001" when it is absent or blank; notes and terms from the
// settings' "defaultNotes" and "defaultTerms" where present.
Json sample_document_paper(const Json& business, std::string_view kind, std::string_view date, const Json& settings,
                           const std::optional<std::string>& number);

}  // namespace pos
