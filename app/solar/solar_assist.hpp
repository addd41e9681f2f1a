#pragma once
// The maker's web app answers the suite's assistant questions (help with a drawing, the reading of a
// photographed bill). The user's own cloud token is its proof of who asks, so the request goes to
// the web app's address only, never to an address the page names.
#include <string_view>

#include "cloud/client/cloud_client.hpp"
#include "core/json/json.hpp"

namespace pos {

// POSTs `body` to `base` (every trailing "/" dropped) followed by `path`, with the token as Bearer
// and no cloud key. The answer's JSON, null for an empty or unreadable body. An "error" text in the
// answer fails with that text alone whatever the status; another refusal fails with
// "<status>: <message>". A `base` that is neither https nor plain http to this computer is
// refused before anything is sent.
CloudResult<Json> post_solar_assist(const CloudClient& client, std::string_view token, std::string_view base,
                                    std::string_view path, const Json& body);

}  // namespace pos
