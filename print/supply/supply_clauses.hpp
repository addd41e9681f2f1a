#pragma once
// The operative clauses of a supply agreement: thirteen titled sections of thirty-one clauses.
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// The clauses written from the merged terms, money in `currency` (may be empty).
std::vector<AgreementSection> supply_agreement_clauses(const Json& terms, std::string_view currency);

}  // namespace pos::print
