#pragma once
// The signed download address of a signed agreement copy, kept privately in the cloud.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_agreement_copy_url(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
