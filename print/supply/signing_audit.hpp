#pragma once
// What a remote signature prints under it, and the file name a supply agreement leaves under.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// The signer's name ("Signed" when blank), the signing time in `zone` ("Indian/Maldives" by
// default) and three lines: "Online · IP ...", "Device ...", "Location ...".
SignedBy signing_audit_lines(std::optional<std::string_view> zone, const SignedParty& party);

// Each part with "/ \ : * ? \" < > |" made "-", then trimmed; parts left empty are skipped.
std::vector<std::string> replace_unsafe_file_chars(const std::vector<std::string>& parts);

// "{first customer} - {reference}-AGR-S[ - signed].pdf", empty parts left out.
std::string supply_file_name(const Json& terms, bool signed_copy);

}  // namespace pos::print
