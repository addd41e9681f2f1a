#pragma once
// Small turns of JSON lists and optional texts into the rows the agreements print.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// "{name}: {money}" per object with a text "name" and a JSON number "amount" (names as stored).
std::vector<std::string> agreement_fee_rows(const Json& fees, std::string_view currency);
// "Witness - {name}" or "Witness - {name} ({id})" per object whose trimmed "name" is not empty.
std::vector<std::string> witness_lines(const Json& witnesses);
// (trimmed name, amount) per fee with a non-blank name and a JSON number amount above 0.
std::vector<std::pair<std::string, double>> fee_terms_rows(const Json& fees);
// The line objects sold in a positive "quantity" (else "displayQuantity"), bundle discounts left out.
std::vector<const Json*> sold_item_lines(const Json& lines);
// The warranty objects with a non-blank "item" and "years" above 0.
std::vector<const Json*> printable_warranties(const Json& warranties);

// The present texts joined with ", " (address, island, atoll); none gives "".
std::string join_comma(std::optional<std::string_view> a, std::optional<std::string_view> b,
                       std::optional<std::string_view> c);
// The present texts joined with " / "; none gives "".
std::string join_slash(std::optional<std::string_view> a, std::optional<std::string_view> b);

// A stored address as one line: split at line feeds (a carriage return before one dropped), lines
// trimmed, empty ones dropped, joined with ", "; "" when absent.
std::string address_one_line(std::optional<std::string_view> address);

// A block headed `heading`, signed by the first signature of party `index` (unsigned without one).
SignatureBlock party_signature(const PartySignatures& signatures, std::string_view heading, std::int64_t index);
// The same block, the signature moved out of the list rather than copied (pictures can be many
// megabytes); that pair is left without its texts and picture.
SignatureBlock take_party_signature(PartySignatures& signatures, std::string_view heading, std::int64_t index);

}  // namespace pos::print
