#pragma once
// The business registry the cloud keeps ("retail-business-directory"): one business by its slug,
// and a search by text, to fill in a business customer's details.
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// The registry's answer when it is an object holding "business", else null. A slug that is not 1
// or more of A-Z a-z 0-9 "-" "_" is null without a request. An error status is logged as a
// warning and answers null; other failures (no cloud, the session ended) are the error.
CloudResult<Json> registry_business_lookup(const CloudClient& client, std::string_view token, std::string_view slug);

// The "businesses" of the registry's answer, unchanged; [] when it has none, when the trimmed
// text is under two characters (no request then) or when the registry answers with an error
// status (logged as a warning). Other failures are the error.
CloudResult<Json> registry_business_search(const CloudClient& client, std::string_view token, std::string_view query);

}  // namespace pos
