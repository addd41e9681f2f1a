#pragma once
// The one shape every restaurant command has: its arguments (already read by the dispatch), the
// role gate, the open business where the call carries it, a cloud token, a body built from the
// command's own table of keys, one call of the stored procedure of the command's name, and the
// answer handed back as it came. Restaurant data lives in the cloud only: nothing here touches the
// local store, the outbox or the jobs.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// Where one body key's value comes from.
enum class RestoSource : unsigned char {
  Argument,    // the argument at `arg` of the command's list; null when absent (or null)
  Member,      // member `member` of the `args` object argument, copied whatever its type; null when
               // missing or when `args` is not an object
  MemberTrue,  // true only when member `member` of `args` is the JSON boolean true, else false
};

struct RestoBodyKey {
  std::string_view key;  // the procedure's parameter name ("p_...")
  RestoSource source = RestoSource::Argument;
  std::size_t arg = 0;
  std::string_view member = {};
};

struct RestoCommand {
  std::string_view procedure;  // the command's name, which is also the procedure's
  PermissionArea area = PermissionArea::Pos;
  bool sends_business = false;  // whether the body carries `p_business_id`, the open business
  std::span<const RestoBodyKey> body;
};

// The body of one call: the open business as `p_business_id` where the command sends it, and the
// table's keys.
Json resto_body(const RestoCommand& command, const CommandArgs& args, std::string_view business_id);

// One call of a restaurant command, every step in order; the first failing step's text ends it.
CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args);

// The same, with `before` run after the gates and before the call, given the business the role was
// checked in (whether or not the command sends it) and the token: a text it gives back ends the
// command unsent.
using RestoCheckFirst =
    std::function<std::optional<std::string>(const std::string& business_id, const std::string& token)>;
CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args,
                                const RestoCheckFirst& before);

// The same, with `after` told, once the procedure was called, whether the call may have changed
// anything in the cloud (it answered, or its answer was lost); not called when nothing was sent.
using RestoAfterCall = std::function<void(bool may_have_landed)>;
CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args,
                                const RestoCheckFirst& before, const RestoAfterCall& after);

}  // namespace pos
