/*
 * Carries one call from the front end through to its reply: the command is looked up in the table,
 * its arguments are checked, its code is run and the outcome is sent back as JSON text.
 * `invoke_handler` is the way in and decides the thread; both ways end in `run_call`, which reads
 * the arguments, picks the code and only then holds the business and runs it. Refusals, the
 * command's own errors and exceptions all leave as a quoted JSON sentence with a false flag. The
 * small functions in the middle serve command code, which reads its arguments and builds its
 * results with them.
 */
#include "app/dispatch/dispatch.hpp"

#include <fmt/core.h>

#include "app/app_state.hpp"
#include "cloud/client/running_command.hpp"
#include "core/json/json_doc.hpp"
#include "core/json/record.hpp"
#include "core/till/print_target.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

// Goes through the JSON writer so that quotes and line breaks in a sentence are escaped: say "hi"
// is sent as "say \"hi\"".
std::string json_string_text(std::string_view s) { return dump_json(Json(std::string(s))); }

// Checks one present, non-null-or-JSON value against its kind; the reader's message on refusal.
std::optional<std::string> check_kind(const ArgInfo& arg, const Json& v) {
  auto fail = [](const JsonError& e) { return std::optional<std::string>(e.message); };
  switch (arg.kind) {
    case ArgKind::Text:
      if (auto r = read_string(v); !r) return fail(r.error());
      return std::nullopt;
    case ArgKind::Flag:
      if (auto r = read_bool(v); !r) return fail(r.error());
      return std::nullopt;
    case ArgKind::Number:
      if (auto r = read_f64(v); !r) return fail(r.error());
      return std::nullopt;
    case ArgKind::Integer: {
      std::optional<JsonError> e;
      // The range picks the reader, and so the wording of the refusal: 70000 passes as `U32` but
      // not as `U16`, which ends at 65535.
      switch (arg.range) {
        case IntRange::I64: if (auto r = read_i64(v); !r) e = r.error(); break;
        case IntRange::U32: if (auto r = read_u32(v); !r) e = r.error(); break;
        case IntRange::U64: if (auto r = read_u64(v); !r) e = r.error(); break;
        case IntRange::Usize: if (auto r = read_usize(v); !r) e = r.error(); break;
        case IntRange::I32: if (auto r = read_i32(v); !r) e = r.error(); break;
        case IntRange::U16: if (auto r = read_u16(v); !r) e = r.error(); break;
        case IntRange::Rows: if (auto r = read_row_count(v); !r) e = r.error(); break;
      }
      if (e) return e->message;
      return std::nullopt;
    }
    case ArgKind::List: {
      if (!v.is_array()) return invalid_type(v, "a sequence").message;
      // The first item that is not a string refuses the whole list; an empty list passes.
      for (const auto& item : v) {
        if (auto r = read_string(item); !r) return fail(r.error());
      }
      return std::nullopt;
    }
    case ArgKind::Target:
      if (auto r = read_print_target(v); !r) return fail(r.error());
      return std::nullopt;
    // Only the outer array is checked here; its elements are left to `check_record`.
    case ArgKind::Records:
      if (!v.is_array()) return invalid_type(v, "a sequence").message;
      return std::nullopt;
    case ArgKind::Any:
    case ArgKind::Record:
      return std::nullopt;
  }
  return std::nullopt;
}

// Records are read by the command's own reader; where the command names one it runs here, in
// table order, so that a bad record is refused before a later argument.
std::optional<std::string> check_record(const CommandInfo& command, const ArgInfo& arg, const Json& v) {
  if (arg.kind != ArgKind::Record && arg.kind != ArgKind::Records) return std::nullopt;
  // With no reader named for this command and key, the value passes unread and the command's code
  // has to check it.
  if (RecordCheck check = record_check(command.name, arg.key)) return check(v);
  return std::nullopt;
}

// An override wins, but a null from it for this name falls back to the built-in code. The result
// can still be null, which `run_call` answers as not available.
CommandFn code_of(const AppHandle& handle, std::string_view name) {
  if (CommandOverride o = handle.command_override()) {
    if (CommandFn fn = o(name)) return fn;
  }
  return command_handler(name);
}

// Answers the call exactly once: a command whose code throws (a broken invariant) answers with a
// plain sentence and leaves the detail in the log, and the program goes on.
void run_call(AppHandle& handle, const CommandInfo& command, CommandCall& call) {
  bool answered = false;
  auto answer = [&](bool ok, std::string json) {
    // Set before the reply goes out, so that a reply that throws is only logged by `failed` and
    // not answered a second time.
    answered = true;
    call.reply(ok, std::move(json));
  };
  auto failed = [&](std::string_view what) {
    log_error("radidev_pos", "command {} failed: {}", command.name, what);
    if (!answered) answer(false, json_string_text(kInternalFaultText));
  };
  try {
    // Arguments come before the code lookup, so a bad argument is reported even for a command that
    // has no code here.
    auto args = read_arguments(command, handle, call);
    if (!args) {
      answer(false, json_string_text(args.error()));
      return;
    }
    CommandFn fn = code_of(handle, command.name);
    if (!fn) {
      answer(false, json_string_text(not_available_text(command.name)));
      return;
    }
    // The command finishes in the business it began in, whatever another window opens meanwhile.
    const auto app = handle.app();
    // Optional because a command may run without an App; once filled it lasts until the command
    // has been answered.
    std::optional<CommandBusiness> held;
    if (app) held.emplace(*app);
    RunningCommand running(command.name, app ? app->business_id() : std::nullopt);
    auto result = fn(handle, app, *args);
    if (result) {
      // Reached only by a success; a refusal or an exception leaves `running` without this mark.
      running.answered_done();
      // A result is JSON text already and goes out as it is, while an error is a bare sentence and
      // must be quoted.
      answer(true, std::move(*result));
    } else {
      answer(false, json_string_text(result.error()));
    }
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("an exception that is not a std::exception");
  }
}

}  // namespace

// Absent, null and non-string values all give nullopt, but an empty string comes back as an empty
// text.
std::optional<std::string> optional_text_arg(const CommandArgs& args, std::size_t index) {
  if (!args.has(index) || !args.at(index).is_string()) return std::nullopt;
  return args.at(index).get<std::string>();
}

// The reference points into `args` and lasts no longer than it. A value that is not a string
// throws, so this suits arguments the table lists as required text.
const std::string& text_arg_at(const CommandArgs& args, std::size_t index) {
  return args.at(index).get_ref<const std::string&>();
}

CommandResult command_ok(const Json& value) { return dump_json(value); }
CommandResult command_ok(const OrderedJson& value) { return dump_json(value); }
CommandResult command_error(std::string sentence) { return std::unexpected(std::move(sentence)); }

std::string not_available_text(std::string_view name) {
  return fmt::format("The command {} is not available in this build.", name);
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::expected<CommandArgs, std::string> read_arguments(const CommandInfo& command, const AppHandle& handle,
                                                       const CommandCall& call) {
  // Checked ahead of the arguments, so a missing App is the refusal given whatever else is wrong
  // with the call.
  const bool needs_app =
      command.shell == ShellArg::App || command.shell == ShellArg::State || command.shell == ShellArg::AppAndWindow;
  if (needs_app && !handle.app()) {
    return std::unexpected(fmt::format(
        "state not managed for field `{}` on command `{}`: no state of that type is registered", state_key(command.shell),
        command.name));
  }
  CommandArgs out;
  // One slot per table entry, so a command's index is the argument's place in the table; a slot
  // left empty means not given.
  out.values.resize(command.args.size());
  const auto* bytes = std::get_if<BytesPayload>(&call.payload);
  const Json* payload = std::get_if<Json>(&call.payload);
  // Points into `call`, which therefore has to outlive the returned arguments.
  out.payload = payload;
  out.window = call.window;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const ArgInfo& arg = command.args[i];
    // Being inside the loop, this refuses bytes only for commands that list arguments, even
    // optional ones; a command with none accepts them.
    if (bytes) {
      return std::unexpected(argument_error(command.name, arg.key,
                                            fmt::format("command {} expected a value for key {} but the IPC call used "
                                                        "a bytes payload",
                                                        command.name, arg.key))
                                 .message);
    }
    const Json* v = nullptr;
    // A payload that is not an object counts as having no keys, so required arguments are reported
    // missing and optional ones stay empty.
    if (payload->is_object()) {
      if (auto it = payload->find(std::string(arg.key)); it != payload->end()) v = &*it;
    }
    if (!v) {
      if (arg.required) {
        return std::unexpected(argument_error(command.name, arg.key,
                                              fmt::format("command {} missing required key {}", command.name, arg.key))
                                   .message);
      }
      continue;
    }
    // Null for an optional argument equals leaving it out, whatever its kind. A required `Any`
    // keeps the null as its value; other required kinds go on to the checks, where `Text`, for
    // one, refuses it.
    if (v->is_null() && (!arg.required || arg.kind == ArgKind::Any)) {
      if (arg.kind == ArgKind::Any && arg.required) out.values[i] = *v;
      continue;
    }
    if (auto refused = check_kind(arg, *v)) {
      return std::unexpected(argument_error(command.name, arg.key, *refused).message);
    }
    if (auto refused = check_record(command, arg, *v)) {
      return std::unexpected(argument_error(command.name, arg.key, *refused).message);
    }
    out.values[i] = *v;
    if (call.repeated) carry_repeats(*call.repeated, *v, *out.values[i], out.repeated);
  }
  return out;
}

// False means only that the name is unknown, and then no reply has been made; true means the call
// was taken, not that it succeeded.
bool invoke_handler(AppHandle& handle, CommandCall call) {
  const CommandInfo* command = find_command(call.name);
  if (!command) return false;
  if (command->mode == CommandMode::Immediate) {
    run_call(handle, *command, call);
    return true;
  }
  // The call is moved into shared storage because this function returns before the task runs. The
  // task holds `handle` by reference, so the handle must outlive the posted work.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  handle.runtime().post([&handle, command, shared] { run_call(handle, *command, *shared); });
  return true;
}

}  // namespace pos
