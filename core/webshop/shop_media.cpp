/*
 * Turns stored picture values into addresses a shop page can load, and cuts rows down to a named
 * list of members. The projection walks the row and the sorted names side by side, passing picture
 * members through the rewrite, which recurses into arrays and ends at the address encoder.
 */
#include "core/webshop/shop_media.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

bool unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

bool is_picture_member(std::string_view name) {
  return name == "image" || name == "images" || name == "gallery_urls";
}

}  // namespace

std::string shop_media_address(std::string_view stored) {
  if (stored.empty()) return {};
  // An encoded result itself starts with "/", so rewriting a value twice changes nothing more.
  if (stored.starts_with("http://") || stored.starts_with("https://") || stored.starts_with("/")) {
    return std::string(stored);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/media?u=";
  for (const char ch : stored) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside kHex; as
    // unsigned, byte 0xC3 gives "%C3".
    const auto b = static_cast<unsigned char>(ch);
    if (unreserved(b)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// For example, ["a.png", {"url": "b.png", "alt": "b"}] becomes ["/media?u=a.png", {"url":
// "/media?u=b.png", "alt": "b"}]; other members of an object are not searched for addresses.
Json rewrite_media_value(const Json& value) {
  if (value.is_string()) return shop_media_address(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(rewrite_media_value(element));
    return out;
  }
  if (value.is_object()) {
    Json out = value;
    if (auto url = out.find("url"); url != out.end() && url->is_string()) {
      *url = shop_media_address(url->get_ref<const std::string&>());
    }
    return out;
  }
  return value;
}

Json project_shop_fields(const Json* row, std::span<const std::string_view> names) {
  // The names in byte order, so that the row's members (kept in that order) are met in one walk
  // and each member lands at the end of the new object: a catalogue makes 5000 views of 52 members.
  std::vector<std::string_view> reordered;
  std::span<const std::string_view> sorted = names;
  // The walk needs strictly ascending names, so an unsorted or repeating list is copied, sorted
  // and made unique; a list already in order costs no allocation here.
  if (!std::is_sorted(names.begin(), names.end()) || std::adjacent_find(names.begin(), names.end()) != names.end()) {
    reordered.assign(names.begin(), names.end());
    std::sort(reordered.begin(), reordered.end());
    reordered.erase(std::unique(reordered.begin(), reordered.end()), reordered.end());
    sorted = reordered;
  }
  static const Json::object_t kNoMembers;
  const Json::object_t& members = row && row->is_object() ? row->get_ref<const Json::object_t&>() : kNoMembers;
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  auto member = members.begin();
  for (const auto name : sorted) {
    while (member != members.end() && std::string_view(member->first) < name) ++member;
    // The value is copied, leaving the row intact, and `member` stays put after a match: the next,
    // greater name moves it on.
    Json value = member != members.end() && std::string_view(member->first) == name ? member->second : Json(nullptr);
    if (is_picture_member(name)) value = rewrite_media_value(value);
    object.emplace_hint(object.end(), std::string(name), std::move(value));
  }
  return out;
}

}  // namespace pos
