#pragma once
// Keeping the till PINs' hashes out of what leaves the store: answers, error texts and the log.
// A four-digit PIN's bcrypt hash falls to ten thousand tries, so the hash is as secret as the PIN.
#include <string>
#include <string_view>

namespace pos {

// What stands where a secret was taken out.
inline constexpr std::string_view kHiddenText = "[hidden]";

// `text` with every bcrypt hash in it ("$2a$", "$2b$", "$2x$" or "$2y$", the cost, "$" and the
// salt and digest, whole or cut short) replaced by kHiddenText.
std::string hide_pin_hashes(std::string_view text);

}  // namespace pos
