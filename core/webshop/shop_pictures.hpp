#pragma once
// Which web pictures the locally served shop may send a visitor on to: only addresses its own
// catalogue or settings hold, so the shop's public address never forwards to a page of anyone's
// choosing.
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// Whether a product, category or setting row of the business holds `address` as one of its texts
// (at any depth).
// Requires: a connection of the store (a reader serves); it writes nothing.
StoreResult<bool> shop_rows_hold_picture(Connection& c, std::string_view business_id, std::string_view address);

}  // namespace pos
