#pragma once
// The fixed table of every command the front end can call: its name, how it runs, its owner and
// its JSON arguments in the order they are read. One line per command in command_table.cpp.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pos {

// How a JSON argument's value is checked before the command sees it.
enum class ArgKind : std::uint8_t {
  Text,     // a string
  Flag,     // true or false
  Number,   // any number, as a double
  Integer,  // a whole number in the range of `IntRange`
  List,     // an array of strings
  Any,      // any JSON value, null included, handed over unread
  Record,   // read by the command's own record reader
  Records,  // an array read by the command's own reader
  Target,   // a print target record
};

// The range an integer argument accepts; it decides the reader's "expected" text. `Rows` is a count
// that reaches the store's LIMIT or OFFSET, which take 0 to 2^63 - 1: a larger one is refused as
// the argument it is, where a count of a command that clamps it, or takes any, stays `Usize`.
enum class IntRange : std::uint8_t { I64, U32, U64, Usize, I32, U16, Rows };

struct ArgInfo {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  bool required = true;
  IntRange range = IntRange::I64;

  bool operator==(const ArgInfo&) const = default;
};

// Arguments the shell supplies rather than the JSON: the App state (key "app", or "state" for three
// local-shop commands), the updater's state (key "updater"), the calling window, or App and window.
// The shell's application handle is always at hand and is not listed.
enum class ShellArg : std::uint8_t { None, App, State, Updater, Window, AppAndWindow };

// The key of the shared state a command looks up, named in the refusal when it is not registered;
// empty when the command takes none.
constexpr std::string_view state_key(ShellArg shell) {
  switch (shell) {
    case ShellArg::App:
    case ShellArg::AppAndWindow: return "app";
    case ShellArg::State: return "state";
    case ShellArg::Updater: return "updater";
    case ShellArg::None:
    case ShellArg::Window: return {};
  }
  return {};
}

constexpr bool takes_window(ShellArg shell) {
  return shell == ShellArg::Window || shell == ShellArg::AppAndWindow;
}

enum class CommandMode : std::uint8_t {
  Task,       // runs on the worker pool
  Immediate,  // answered at once on the calling thread
};

struct CommandInfo {
  std::string_view name;
  CommandMode mode = CommandMode::Task;
  std::uint8_t owner = 0;  // the subsystem whose code runs the command
  ShellArg shell = ShellArg::App;
  std::span<const ArgInfo> args;
};

// Every command, grouped by name length, then in byte order of names.
std::span<const CommandInfo> command_table();

// The command named exactly `name` (bytes compared, nothing trimmed or folded), or nullptr.
// Looks in the group of names of the same length only; allocates nothing.
const CommandInfo* find_command(std::string_view name);

inline constexpr std::size_t kCommandCount = 673;

}  // namespace pos
