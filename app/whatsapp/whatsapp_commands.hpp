#pragma once
// The business's WhatsApp number from the till: the inbox (conversations, messages, marking read),
// sending text, templates and files, the number's PIN, reply cap and connection, and the message
// templates. Everything lives in the cloud and goes to WhatsApp through its server functions.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_whatsapp_conversations(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_messages(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_read(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_whatsapp_send(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_send_template(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_send_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_whatsapp_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_register(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_disconnect(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_set_cap(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_whatsapp_templates(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_sync_templates(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_create_template(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_whatsapp_delete_template(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// A two-step PIN as WhatsApp takes it: exactly six ASCII digits, nothing trimmed.
bool whatsapp_pin(std::string_view pin);

}  // namespace pos
