#pragma once
// The fulfilment commands: flows with their steps, the triggers that tie a sales channel to a
// flow, and the runs that follow a sale or document step by step. Everything lives in the cloud,
// so every command needs the computer online; nothing is kept or queued here.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "app/support/setup_access.hpp"

namespace pos {

CommandResult cmd_save_fulfilment_flow(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_fulfilment_step(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_start_fulfilment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_fulfilment_runs(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_fulfilment_run_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_fulfilment_run(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_fulfilment_flows(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_fulfilment_flow_list(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_fulfilment_flow(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_archive_fulfilment_flow(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_fulfilment_step(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_order_fulfilment_steps(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_fulfilment_trigger(AppHandle& handle, const std::shared_ptr<App>& app,
                                          const CommandArgs& args);
CommandResult cmd_fulfilment_triggers(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_set_fulfilment_step(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_fulfilment_note(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_fulfilment_run_cancelled(AppHandle& handle, const std::shared_ptr<App>& app,
                                               const CommandArgs& args);

// One row of a run's history as it is sent: exactly "business_id", "run_id", "kind" and "body"
// (null without a body); the cloud gives it its id and time.
Json fulfilment_event_row(std::string_view business_id, std::string_view run_id, std::string_view kind,
                          std::optional<std::string_view> body);

// The access token and the open business that every fulfilment command takes after its own checks.
using FulfilmentAccess = SetupAccess;

// The time text every fulfilment write carries, read from the clock once per call.
std::string fulfilment_stamp();

// One request to the fulfilment tables with the user's token (a body unless null, a Prefer header
// unless empty); the answer, or the cloud's sentence.
Gate<Json> fulfilment_call(const App& app, std::string_view method, const std::string& path, std::string_view token,
                           const Json& body, std::string_view prefer = {});

// Whether the open business has the row of `table` with this id: the check before a change that
// the cloud would otherwise address by id alone.
Gate<bool> business_has_row(const App& app, const FulfilmentAccess& access, std::string_view table,
                            std::string_view id);

}  // namespace pos
