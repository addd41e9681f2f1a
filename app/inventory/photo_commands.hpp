#pragma once
// Photos and files of products: pick_photo, set_product_photo, remove_product_photo and
// upload_product_file. Only files the user picked or dropped here are read.
#include <cstdint>
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_pick_photo(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_product_photo(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_product_photo(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_upload_product_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The largest product manual that is uploaded (25 MiB).
inline constexpr std::uintmax_t kManualLargestBytes = 26214400;

}  // namespace pos
