#pragma once
// The number of a new delivery order when the caller gives none.
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The next number of this till's local "DO" series for the business: "DO-{till}-{count:04}".
// The count lives in the meta table under "counter:{business}:DO:{till}" and grows by one.
StoreResult<std::string> next_delivery_number(Connection& c, std::string_view business_id);

}  // namespace pos
