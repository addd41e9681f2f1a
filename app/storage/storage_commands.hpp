#pragma once
// The stored files that nothing uses any more: counted and deleted by the cloud, which alone
// decides which files count; this computer passes the request on and reshapes the figures.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_find_unused_files(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_clear_unused_files(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
// The storage page's summary: for now the unused files' count and bytes, as `find_unused_files`.
CommandResult cmd_storage_overview(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The search's figures: "files" as a signed 64-bit whole number (0 otherwise), "bytes" as a
// floating-point number (0 when missing or not a number).
Json unused_file_figures(const Json& answer);
// The deletion's four figures, each a floating-point number (0 when missing or not a number).
Json cleanup_figures(const Json& answer);

}  // namespace pos
