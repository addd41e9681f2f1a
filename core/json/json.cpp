#include "core/json/json.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pos {

namespace {
const void* object_storage(const Json& value) { return value.get_ptr<const Json::object_t*>(); }
}  // namespace

std::span<const std::string> RepeatedKeys::in(const Json& object) const {
  if (by_object_.empty() || !object.is_object()) return {};
  const auto it = by_object_.find(object_storage(object));
  if (it == by_object_.end()) return {};
  return it->second;
}

bool RepeatedKeys::contains(const Json& object, std::string_view key) const {
  const auto keys = in(object);
  return std::binary_search(keys.begin(), keys.end(), key, std::less<>{});
}

void RepeatedKeys::add(const void* object_storage, std::string_view key) {
  auto& keys = by_object_[object_storage];
  const auto at = std::lower_bound(keys.begin(), keys.end(), key, std::less<>{});
  if (at == keys.end() || *at != key) keys.emplace(at, key);
}

void RepeatedKeys::forget(const Json& discarded) {
  // The storage of a thrown-away object may be reused by a later one: drop what was noted.
  if (by_object_.empty()) return;
  if (discarded.is_object()) {
    by_object_.erase(object_storage(discarded));
    for (const auto& [key, value] : discarded.items()) forget(value);
  } else if (discarded.is_array()) {
    for (const auto& item : discarded) forget(item);
  }
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pos
