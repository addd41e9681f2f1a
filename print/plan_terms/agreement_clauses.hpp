#pragma once
// A plan's agreement clauses in English, Dhivehi or both, grouped under their part headings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"
#include "print/plan_terms/terms_values.hpp"

namespace pos::print {

// "both" or "dv" exactly as the plan's agreement "termsLanguage" says; "en" otherwise.
std::string terms_language(const Json& plan);

// The Dhivehi counterpart of each English clause, in order; the English clause (flagged english)
// where no Dhivehi text applies: no clause number, no such Dhivehi clause, or a clause the plan's
// snapshot reworded or added.
std::vector<DvClause> dv_agreement_clauses(const Json& plan, const std::vector<std::string>& english,
                                           const TermsValues& values);

// The clauses under the English parts: a new group where a clause number starts a part.
std::vector<AgreementSection> group_clauses_by_part(const std::vector<std::string>& clauses);
// The same under the Dhivehi parts, each clause keeping its english flag.
std::vector<DvClauseGroup> group_dv_clauses_by_part(const std::vector<DvClause>& clauses);

// The language clause numbered `n`: (English, Dhivehi).
std::pair<std::string, std::string> language_clause_pair(std::uint64_t n);

// The number a clause text starts with ("12. ..."; a single "+" allowed), when it fits `max`.
std::optional<std::uint64_t> clause_number(std::string_view text, std::uint64_t max);

}  // namespace pos::print
