#pragma once
// What the printing commands share: the log target of their lines and the reading of a printer
// argument the dispatch has already checked.
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/till/print_target.hpp"

namespace pos {

inline constexpr std::string_view kPrintingLog = "radidev_pos::printing";

// The printer argument at `index`; none when it was absent or null.
std::optional<PrintTarget> target_argument(const CommandArgs& args, std::size_t index);

// An optional text argument at `index`; none when it was absent or null.
std::optional<std::string> text_argument(const CommandArgs& args, std::size_t index);

}  // namespace pos
