#pragma once
// Picture addresses of the locally served shop: stored picture values become either the value
// itself (a web address or a site path) or the shop's own "/media?u=" route.
#include <algorithm>
#include <array>
#include <cstddef>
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

// `names` in byte order, for member lists that many views share (a sorted list is walked as it is).
template <std::size_t N>
constexpr std::array<std::string_view, N> shop_field_order(std::array<std::string_view, N> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pos
