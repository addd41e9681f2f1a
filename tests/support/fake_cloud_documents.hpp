#pragma once
// FakeCloud with the number procedures of quotes and invoices, as strictly as the backend promises
// them: "next_invoice_document_number" hands out the next number of the business's series for
// `p_prefix` ("INV-0001", "INV-0002" ...) on every call, and "preview_document_number" answers what
// the next one would be (`p_prefix`, else "QUO" or "INV" by `p_kind`; at least `p_start`) without
// counting. A call without a text `p_business_id`, or the next number without a text `p_prefix`,
// is refused (400).
#include <memory>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

// The numbers handed out so far, by business and prefix.
struct DocumentNumbers;

std::shared_ptr<DocumentNumbers> serve_document_numbers(FakeCloud& cloud);

}  // namespace pos::test
