#pragma once
// Writes the disk refused: the sentence a user reads when the store could not take a change.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace pos {

// The user's sentence for a write that the disk refused (full, read-only, an I/O failure), saying
// that `what` was not recorded; none for any other error.
std::optional<std::string> disk_fault_sentence(const StoreError& error, std::string_view what);

}  // namespace pos
