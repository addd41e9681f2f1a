#pragma once
// The gate of the till's setup area that the setup and connection commands pass before any
// cloud work: the role first (so a role without it is told so even offline), then a cloud token;
// the business is the one the role was checked in.
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"

namespace pos {

struct SetupAccess {
  std::string token;
  std::string business_id;
};

// The role's access to `area`, then `cloud_access_token`; the business is the one the role was
// checked in. The first refusal's sentence, unchanged.
Gate<SetupAccess> require_area_access(const App& app, PermissionArea area);
// The same for "this till's setup".
Gate<SetupAccess> require_setup_access(const App& app);
// `cloud_access_token`, then `open_business_id`: the opening of cloud commands that ask no role.
Gate<SetupAccess> token_and_business(const App& app);
// `cloud_access_token`, for the business a gate checked (passed before it).
Gate<SetupAccess> gated_access(const App& app, const GatedBusiness& business);
// The gate of the assistant commands any member may use: no role check, so `cloud_access_token`
// comes first (offline says so even with no business open), then `open_business_id`.
Gate<SetupAccess> require_ai_access(const App& app);

// The "name" text of the business's local row, read on a reader: none without a row or a text
// name; a store error's text.
Gate<std::optional<std::string>> local_business_name(const App& app, std::string_view business_id);

// A stored procedure called with the gate's token: its answer, or the cloud's sentence (for one
// that `writes`, "may already be recorded" where the call may have landed).
Gate<Json> setup_rpc(const App& app, std::string_view token, std::string_view name, const Json& args,
                     bool writes = false);
// The same for a procedure that only reads, sent marked `reading`: a call that gets no answer is
// answered as a read that failed.
Gate<Json> setup_read_rpc(const App& app, std::string_view token, std::string_view name, const Json& args);

}  // namespace pos
