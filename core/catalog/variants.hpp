#pragma once
// Variants of a product: rows of their own that point to their parent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// "M / Red" from the values of the first option's attributes; none when there are none.
std::optional<std::string> variant_label(const Json& product);

// The product's variants that are not deleted (hidden ones included), by name without regard to
// case, at most 1000.
StoreResult<std::vector<Json>> live_variants(Connection& c, std::string_view business_id, std::string_view product_id);

// The same rows as the front end lists them, each with its `variant_label` when it has one.
StoreResult<std::vector<Json>> variants_for_list(Connection& c, std::string_view business_id,
                                                 std::string_view product_id);

}  // namespace pos
