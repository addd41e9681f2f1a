/*
 * Returns the id stored under "device_id" or, when the read finds none, makes one and stores it
 * before returning it; a store error ends either step.
 */
#include "core/till/device_id.hpp"

#include "core/store/meta.hpp"
#include "core/util/ids.hpp"

namespace pos {

StoreResult<std::string> device_id(Connection& c) {
  auto stored = meta_get(c, "device_id");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return std::move(**stored);
  std::string id = new_id();
  if (auto set = meta_set(c, "device_id", id); !set) return std::unexpected(std::move(set.error()));
  return id;
}

}  // namespace pos
