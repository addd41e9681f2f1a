#pragma once
// Who may use a business kept on this computer: the person its row names as `owner_id`, and
// whoever holds a member row of it. Sign-in, opening a business and every read of a business's
// rows go by this one rule.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// Whether `user_id` owns business `business_id` or holds a member row of it; an empty user id
// may use nothing. Requires the locked store.
StoreResult<bool> may_use_business(Connection& c, std::string_view business_id, std::string_view user_id);

// The ids of the businesses `user_id` may use, in name order (at most `most`); a row whose
// document holds no text id is left out.
StoreResult<std::vector<std::string>> businesses_of_user(Connection& c, std::string_view user_id, std::size_t most);

}  // namespace pos
