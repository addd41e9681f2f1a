#pragma once
// The till's settings and the kept document codes: settings, save_settings, document_code.
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/till/till_code.hpp"
#include "core/till/till_settings.hpp"

namespace pos {

CommandResult cmd_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_code(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
