#pragma once
// What every suite command needs before it reaches the cloud: the open business, then a token;
// and the signed-in user's id, when there is one, for the rows it creates.
#include <optional>
#include <string>

#include "app/support/command_context.hpp"

namespace pos {

struct SolarAccess {
  std::string business;
  std::string token;
};

// "No business is open.", then the sentence of `cloud_access_token`, in that order.
Gate<SolarAccess> solar_access(const App& app);
// A token, for the business a gate has checked (for a command of an area).
Gate<SolarAccess> solar_access_in(const App& app, const GatedBusiness& business);

// The signed-in user's id; none without a session or with an empty id.
std::optional<std::string> solar_user_id(const App& app);

}  // namespace pos
