#pragma once
// An instalment plan's agreement as the model the agreement renderer draws: seller, buyer and
// guarantors, the payment terms, the terms in English and/or Dhivehi, the signature blocks and
// the goods and repayment schedules.
#include <string_view>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// Twenty underscores: a detail to be written in by hand.
inline constexpr std::string_view kHandBlank = "____________________";

// The whole agreement from the business row, the plan's detail ({plan, customer, guarantors,
// items, schedules}), the business's local date ("%Y-%m-%d") and the signatures so far (party
// 0 the buyer, 1 up the guarantors, 100 up the witnesses), taken whole so that the signature
// pictures move into their blocks. The caller fills `logo`.
AgreementDocument installment_agreement_paper(const Json& business, const Json& detail, std::string_view today,
                                              PartySignatures signatures);

}  // namespace pos::print
