#pragma once
// The rules a coupon or an affiliate (a partner earning commission) must pass before it is
// saved. They only look at the object: nothing is read or written.
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace pos {

// None when the coupon passes, else the sentence of the first rule it breaks.
std::optional<std::string> validate_coupon_input(const Json& input);

// True as soon as one entry of a coupon's "channels" is not exactly the text "pos" or
// "storefront" (an entry that is not text counts as another channel); false for an empty list and
// for anything that is not a list.
bool coupon_has_other_channel(const Json& channels);

// None when the affiliate passes, else the sentence of the first rule it breaks.
std::optional<std::string> validate_affiliate_input(const Json& input);

}  // namespace pos
