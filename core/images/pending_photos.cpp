/*
 * Looks up each product's waiting photo in the store's meta values, one read per product.
 */
#include "core/images/pending_photos.hpp"

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"

namespace pos {

std::string pending_photo_key(std::string_view product_id) { return "pending_photo:" + std::string(product_id); }

Json add_pending_photo(Connection& c, Json row) {
  if (!row.is_object()) return row;
  const auto id = row.find("id");
  if (id == row.end() || !id->is_string()) return row;
  auto pending = meta_get(c, pending_photo_key(id->get_ref<const std::string&>()));
  // The first test is for a read that worked, the second for a value found, so a failed read costs
  // only the mark.
  if (pending && *pending) row["image_pending"] = **pending;
  return row;
}

void mark_pending_photos(Connection& c, std::vector<Json>& products) {
  for (Json& product : products) product = add_pending_photo(c, std::move(product));
}

}  // namespace pos
