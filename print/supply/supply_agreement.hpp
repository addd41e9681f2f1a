#pragma once
// A quotation's or invoice's supply agreement as the model the agreement renderer draws: parties,
// figures, clauses, signatures with their audit lines, Schedule A (goods) and Schedule B (identity
// documents of the signatories).
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// The customer objects of the terms, or one blank customer when there are none.
std::vector<Json> supply_customer_entries(const Json& terms);
// The witness objects of the terms, padded with empty objects to at least two.
std::vector<Json> supply_witnesses(const Json& terms);

// The whole agreement from the business row, the document row, the products' descriptions, the
// signatures collected so far and the business's pictures; `today` dates it when the terms do not.
// The caller fills `logo` and `verification_code`.
AgreementDocument supply_agreement_paper(const Json& business, const Json& document, const Json& goods,
                                         const std::vector<SignedParty>& signatures, const SupplierMarks& marks,
                                         std::string_view today);

}  // namespace pos::print
