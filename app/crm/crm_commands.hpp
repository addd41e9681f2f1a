#pragma once
// The cloud side of customer relations: the map key, events and recordings logged on customers
// and deals, quotations and invoices linked to deals (or a deal started from one), and the
// overview of follow-ups, activity and deal figures. Nothing is kept on this computer.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_maps_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_log_crm_event(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_crm_events(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_deal_events(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_crm_event_done(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_crm_event(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_crm_recording_url(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_attach_deal_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_detach_deal_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_deals(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_customer_deals(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_start_deal(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_crm_overview(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
