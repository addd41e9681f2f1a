/*
 * Reads the signed-in user's profile row from the local store under its lock and takes the
 * password flag out of such a row.
 */
#include "app/account/account_support.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"

namespace pos {

std::optional<bool> profile_has_password(const std::optional<Json>& row) {
  if (!row || !row->is_object()) return std::nullopt;
  auto it = row->find("has_password");
  if (it == row->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

Gate<std::optional<Json>> session_profile_row(const App& app, const Tokens& session) {
  auto guard = lock_db(*app.store);
  auto row = get_row(*guard, "profiles", session_user_id(session));
  // A failed read is an error, while a missing row passes on below as an empty optional.
  if (!row) return std::unexpected(row.error().text);
  return std::move(*row);
}

}  // namespace pos
