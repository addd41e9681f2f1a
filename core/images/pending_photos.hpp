#pragma once
// Product photos picked on this computer that wait for their upload: the meta key that holds the
// waiting file's name, and the mark the product answers carry while it waits ("image_pending",
// never stored in the row).
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// "pending_photo:" followed by the product id.
std::string pending_photo_key(std::string_view product_id);

// Sets the row's "image_pending" to the waiting file's name when its text "id" has one; a row
// without a text id, with no waiting photo, or whose meta read fails comes back unchanged.
// Requires: the store locked by the caller.
Json add_pending_photo(Connection& c, Json row);

// add_pending_photo on each product of a list, in place.
void mark_pending_photos(Connection& c, std::vector<Json>& products);

}  // namespace pos
