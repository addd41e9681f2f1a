/*
 * Follows the session id kept in the meta table to its stored row, and drops the id once that row
 * no longer shows an open session. A lookup can therefore write.
 */
#include "core/till/register_session.hpp"

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"

namespace pos {

std::string register_session_key(std::string_view business_id) {
  return "register_session:" + std::string(business_id);
}

StoreResult<std::optional<Json>> current_register_session(Connection& c, std::string_view business_id) {
  const std::string key = register_session_key(business_id);
  auto id = meta_get(c, key);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::optional<Json>{};
  auto row = get_row(c, "cloud_register_sessions", **id);
  if (!row) return std::unexpected(std::move(row.error()));
  // A missing row, one that is no object, and a status that is absent, not text or spelled "Open"
  // all fall through to the delete below.
  if (*row && row->value().is_object()) {
    const auto status = row->value().find("status");
    if (status != row->value().end() && status->is_string() && status->get_ref<const std::string&>() == "open") {
      return std::move(*row);
    }
  }
  if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));
  return std::optional<Json>{};
}

// Looks the session up in full, so it too can forget a stale id.
StoreResult<Json> open_session_stamp(Connection& c, std::string_view business_id) {
  auto open = current_register_session(c, business_id);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!*open) return Json(nullptr);
  const auto id = (*open)->find("id");
  return id != (*open)->end() && id->is_string() ? *id : Json(nullptr);
}

}  // namespace pos
