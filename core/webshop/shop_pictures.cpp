#include "core/webshop/shop_pictures.hpp"

#include <string>

namespace pos {

StoreResult<bool> shop_rows_hold_picture(Connection& c, std::string_view business_id, std::string_view address) {
  if (address.empty()) return false;
  // The cheap text search finds the candidate rows (with "/" written plainly or escaped); the walk
  // of their JSON then asks for a whole text equal to the address, not a part of one.
  std::string escaped;
  for (const char ch : address) {
    if (ch == '/') escaped += '\\';
    escaped += ch;
  }
  static constexpr std::string_view kHeld =
      "SELECT EXISTS (SELECT 1 FROM {t} r, json_tree(r.data) j WHERE r.business_id = ?1 "
      "AND (instr(r.data, ?2) > 0 OR instr(r.data, ?3) > 0) AND j.type = 'text' AND j.atom = ?2)";
  for (const std::string_view table : {"cloud_products", "cloud_categories", "cloud_settings"}) {
    std::string sql(kHeld);
    sql.replace(sql.find("{t}"), 3, table);
    auto held = c.query_int(sql, {std::string(business_id), std::string(address), escaped});
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held != 0) return true;
  }
  return false;
}

}  // namespace pos
