#pragma once
// The marketing commands: coupons, the marketing settings, and the partner programme with its
// commissions and payouts. All of it lives in the cloud: these commands keep nothing here and
// need the computer online, but refuse a wrong input first where that needs no cloud.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/support/command_context.hpp"

namespace pos {

CommandResult cmd_coupons(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_coupon(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_coupon(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_coupon_active(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_coupon(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_marketing_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_marketing_setting(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_affiliate_programme(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_affiliate(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_affiliate(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_affiliate_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_approve_affiliate_commissions(AppHandle& handle, const std::shared_ptr<App>& app,
                                                const CommandArgs& args);
CommandResult cmd_record_affiliate_payout(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
