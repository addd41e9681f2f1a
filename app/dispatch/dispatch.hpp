#pragma once
// The one entry of every command call from the front end: match the name against the command
// table, read the arguments by the table, run the command, answer once.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/json/json.hpp"

namespace pos {

class AppHandle;
struct App;

// Raw bytes sent in place of a JSON arguments object.
struct BytesPayload {
  std::string bytes;
};

struct CommandCall {
  std::string name;
  std::variant<Json, BytesPayload> payload = Json::object();
  // Answers the page once: (true, result JSON text) or (false, error as a JSON string).
  std::function<void(bool ok, std::string json)> reply;
  // The label of the window the call came from.
  std::string window = "main";
  // The keys the call's text gave twice, known by `payload`'s objects (so the payload must be
  // moved, never copied, while they are asked); null when the shell did not note them.
  std::shared_ptr<const RepeatedKeys> repeated;
};

// The JSON arguments of one call, checked against the table, in table order (none: absent).
struct CommandArgs {
  std::vector<std::optional<Json>> values;
  // The call's whole argument object (null for a bytes payload), for the record readers that take
  // their argument out of the call themselves; valid while the call is.
  const Json* payload = nullptr;
  // The calling window's label, for the commands that act on it.
  std::string window = "main";
  // The keys the call's text gave twice inside `values`, for the records that refuse a repeat.
  RepeatedKeys repeated;
  const Json& at(std::size_t i) const { return *values.at(i); }
  bool has(std::size_t i) const { return values.at(i).has_value(); }
};

// The text argument at `index` of the command's list; none when absent or null.
std::optional<std::string> optional_text_arg(const CommandArgs& args, std::size_t index);
// The required text argument at `index`.
const std::string& text_arg_at(const CommandArgs& args, std::size_t index);

CommandResult command_ok(const Json& value);
CommandResult command_ok(const OrderedJson& value);
CommandResult command_error(std::string sentence);

// The code of each command that has been built; commands without code answer that they are not
// available in this build.
CommandFn command_handler(std::string_view name);
// The names of the table's commands that have no code yet.
std::vector<std::string_view> unavailable_commands();

// A command's own reader of one of its record arguments, run by the dispatch in the order of the
// argument list: the reader's message when the value does not fit.
using RecordCheck = std::optional<std::string> (*)(const Json& value);
// The reader of the record argument `key` of command `name`, where its code has one. A command
// whose record argument is followed by others names its reader here, so that a bad record is
// refused before a later argument.
RecordCheck record_check(std::string_view name, std::string_view key);

// The sentence a call or a scheme request answers when the code behind it failed unexpectedly (a
// broken invariant); the log has the detail.
inline constexpr std::string_view kInternalFaultText =
    "Something went wrong inside the program; the details are in its log.";

// The sentence a command without code answers with.
std::string not_available_text(std::string_view name);
// The shell's answer to a name no command has.
std::string not_found_text(std::string_view name);

// Reads the arguments of `call` by `command`: the first refused argument's text, or the values.
std::expected<CommandArgs, std::string> read_arguments(const CommandInfo& command, const AppHandle& handle,
                                                       const CommandCall& call);

// Matches and starts the call; false when no command has the name (the call is released
// unanswered and the shell answers "Command {name} not found").
bool invoke_handler(AppHandle& handle, CommandCall call);

}  // namespace pos
