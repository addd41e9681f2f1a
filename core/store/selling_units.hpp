#pragma once
// The selling units of a product (a piece, a pack, a carton), each with how many base units it holds.
#include <optional>

#include "core/json/json.hpp"

namespace pos {

// Gives every selling unit without a numeric `baseQty` one: its `quantity` when that is a finite
// number above 0, else 1. True when it set at least one. Anything but an array is left alone.
bool base_quantity(nlohmann::json& selling_units);

// One element of `selling_units` in its stored form: exactly `id`, `name` (trimmed), `baseQty`,
// `price`, `sku` (text or null) and `isDefault`. None when the element has no usable name, size
// or price. A unit without an id gets a new one.
std::optional<Json> normalise_selling_unit(const Json& element);

// The units a product can be sold by, each in its stored form and in the given order; anything
// but an array (null included) gives an empty array.
Json selling_units_of(const Json& selling_units);

}  // namespace pos
