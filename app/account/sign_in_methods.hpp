#pragma once
// The ways into the signed-in account (Google, Apple, e-mail with password): listing them,
// removing a linked one (never the last way in), whether the account has a password, and changing
// or first setting it.
#include <memory>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "app/records/result_records.hpp"

namespace pos {

// Which of google, apple and email some identity object names exactly as its `provider` text.
SignInMethods linked_providers(const std::vector<Json>& identities);

// Whether `text` reads as a UUID: 32 hexadecimal digits, the hyphenated 36-character form, that
// form in braces, or that form after "urn:uuid:".
bool reads_as_uuid(std::string_view text);

// The methods answer read afresh from the cloud with the current session's token.
CommandResult current_sign_ins(const App& app);

CommandResult cmd_sign_ins(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_unlink_sign_in(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_has_password(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_change_password(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
