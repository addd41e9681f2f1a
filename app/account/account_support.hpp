#pragma once
// What the account commands share: their log target and the signed-in user's profile row with its
// password flag.
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// Log lines of the account commands ("business opened", "password changed" ...).
inline constexpr std::string_view kAccountLog = "radidev_pos::commands";

// The `has_password` of a profiles row when it is a boolean; none for no row, a row that is not an
// object, or a missing key or another kind of value.
std::optional<bool> profile_has_password(const std::optional<Json>& row);

// The signed-in user's profiles row from the local mirror; none when there is none.
Gate<std::optional<Json>> session_profile_row(const App& app, const Tokens& session);

}  // namespace pos
