#pragma once
// A kept figure's objects by name, for the figures that check and drop theirs as one set.
#include <string>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// Whether the store holds every one of `names` (tables, indexes and triggers alike).
StoreResult<bool> kept_objects_present(Connection& c, const std::vector<std::string>& names);

// Drops `triggers`, then `tables` (their indexes with them), each where it exists.
std::string drop_kept_objects_sql(const std::vector<std::string>& triggers, const std::vector<std::string>& tables);

}  // namespace pos
