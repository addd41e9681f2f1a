#pragma once
// The register session this till has open for a business, remembered in the meta table under
// "register_session:" + business id.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// "register_session:{business_id}"
std::string register_session_key(std::string_view business_id);

// The open session's row, or none. A remembered session that is gone or no longer has the status
// "open" (exactly) is forgotten here, so a session closed on another computer stops being this
// till's at the next look. Inside a caller's transaction the forgetting rolls back with it.
StoreResult<std::optional<Json>> current_register_session(Connection& c, std::string_view business_id);

// The id of that session as a JSON value to store on money taken at this till now, null when
// none is open, so the session's cash-up counts it.
StoreResult<Json> open_session_stamp(Connection& c, std::string_view business_id);

}  // namespace pos
