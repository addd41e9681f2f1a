#pragma once
// The gate of the till's setup area that the setup and connection commands pass before any
// cloud work: the role first (so a role without it is told so even offline), then a cloud token,
// then the open business.
#include <string>

#include "app/support/command_context.hpp"

namespace pos {

struct SetupAccess {
  std::string token;
  std::string business_id;
};

// The role's access to "this till's setup", then `cloud_access_token`, then `open_business_id`;
// the first refusal's sentence, unchanged.
Gate<SetupAccess> require_setup_access(const App& app);

}  // namespace pos
