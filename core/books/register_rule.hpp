#pragma once
// Whether the business sells only while a register session is open on the till.
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The `require_open_register` key of the business setting "register_settings": a JSON boolean as
// it stands; anything else, or no key, counts as true.
StoreResult<bool> require_open_register(Connection& c, std::string_view business_id);

}  // namespace pos
