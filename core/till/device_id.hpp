#pragma once
// This computer's id: a version-4 UUID made on first use and kept in the meta table for good.
#include <string>

#include "core/store/store.hpp"

namespace pos {

// The stored "device_id" as it is (not checked), or a new one stored now. The read and the write
// happen under the caller's one hold of the store lock, so two callers cannot both make an id.
StoreResult<std::string> device_id(Connection& c);

}  // namespace pos
