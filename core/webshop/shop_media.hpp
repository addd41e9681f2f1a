#pragma once
// Picture addresses of the locally served shop: stored picture values become either the value
// itself (a web address or a site path) or the shop's own "/media?u=" route.
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// "" stays ""; "http://", "https://" and "/" addresses stay as they are; anything else becomes
// "/media?u=" with every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string shop_media_address(std::string_view stored);

// Texts turned by `shop_media_address`, arrays element by element at any depth, objects with
// their own text `url` turned; everything else copied unchanged.
Json rewrite_media_value(const Json& value);

// A new object holding exactly `names`, each the row's value (null when missing or when there is
// no row); `image`, `images` and `gallery_urls` pass through the rewrite.
Json project_shop_fields(const Json* row, std::span<const std::string_view> names);

}  // namespace pos
