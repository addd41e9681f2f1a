#pragma once
// The shape of a command's code, shared by the dispatch and the application handle.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pos {

class AppHandle;
struct App;
struct CommandArgs;

// A command's outcome: its result as JSON text, or one user sentence.
using CommandResult = std::expected<std::string, std::string>;

// The code of one command; `app` is the registered App (null for commands that take none).
using CommandFn = CommandResult (*)(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// Code to run in place of a command's own, or null to keep its own.
using CommandOverride = CommandFn (*)(std::string_view name);

}  // namespace pos
