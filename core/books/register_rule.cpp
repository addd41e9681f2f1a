/*
 * Reads one flag of a business setting and answers false only for a stored JSON false; a failed
 * read is returned as an error, not as true.
 */
#include "core/books/register_rule.hpp"

#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"

namespace pos {

StoreResult<bool> require_open_register(Connection& c, std::string_view business_id) {
  auto setting = load_business_setting(c, business_id, "register_settings");
  if (!setting) return std::unexpected(std::move(setting.error()));
  if (!setting->is_object()) return true;
  const auto it = setting->find("require_open_register");
  if (it == setting->end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

}  // namespace pos
