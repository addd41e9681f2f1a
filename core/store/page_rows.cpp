#include "core/store/page_rows.hpp"

#include <nlohmann/json.hpp>

namespace pos {

Json changed_members(const Json& stored, Json page) {
  if (!page.is_object()) return Json::object();
  Json out = Json::object();
  for (auto& [key, value] : page.items()) {
    const auto had = stored.is_object() ? stored.find(key) : stored.end();
    // A null for a member this copy lacks still goes: the cloud's row may hold a value to clear.
    const bool same = had != stored.end() && *had == value;
    if (!same) out[key] = std::move(value);
  }
  return out;
}

StoreResult<Json> update_page_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json stored, Json page,
                                  std::optional<std::string_view> label) {
  if (page.is_object()) {
    for (const char* key : {"id", "business_id", "created_at"}) page.erase(key);
  }
  Json patch = changed_members(stored, std::move(page));
  if (patch.empty()) return stored;
  return update_read_row(c, ctx, table, std::move(stored), std::move(patch), label);
}

}  // namespace pos
