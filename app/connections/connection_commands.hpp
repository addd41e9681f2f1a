#pragma once
// The setup area's outside connections, all held and acted on by the cloud: messaging providers
// and their test, the connections overview and card gateways, the web-order expiry and the
// customer-notification switches, staff alert contacts and preferences, keys for outside
// assistants and other software, and the built-in assistant. Nothing is kept on this computer.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "cloud/client/cloud_client.hpp"

namespace pos {

CommandResult cmd_save_integration(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_test_connection(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_connections(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_card_gateway(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_save_order_expiry(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_order_expiry(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_notification_flag(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_add_alert_contact(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_alert_contact(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_alert_preference(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_notification_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_create_ai_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_ai_keys(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_revoke_ai_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_create_api_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_api_keys(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_revoke_api_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_api_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_ai_assistant(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_ai_assistant(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_test_ai_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_ai_assistant(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_forget_ai_assistant(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_ai_chat(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// How long one assistant chat may take, the whole request.
inline constexpr std::chrono::milliseconds kAiChatTimeout{240000};
// One chat request to the assistant's server function: the answer, or the sentence of a failed
// one (its own "error" text first, whatever the status; then the status and its phrase).
std::expected<Json, std::string> ai_chat_answer(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, const Json& messages, const Json& page,
                                                std::chrono::milliseconds timeout = kAiChatTimeout);

}  // namespace pos
