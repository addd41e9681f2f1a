#pragma once
// The till's bank-transfer and wallet payments that wait for a person to confirm them: where
// they wait (by register session or day), one session's or day's list, and the approval. They
// work on this computer's store alone, offline as well as online.
#include <memory>

#include "app/dispatch/command_fn.hpp"

namespace pos {

CommandResult cmd_payments_to_verify(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_session_to_verify(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_approve_payments(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
