#pragma once
// Talking to the platform's support staff: a live chat and support tickets with photos, all held
// in the cloud. Nothing is kept on this computer.
#include <memory>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "cloud/support/support_cloud.hpp"

namespace pos {

// The signed-in user as the support rows record them: "Sign in first." without a session; the
// e-mail as the name ("Customer" without one, an empty e-mail kept empty).
Gate<SupportSender> support_sender(const App& app);

// What the commands that write as the sender start with: the token, the open business, then the
// sender, the first refusal's sentence.
struct SupportOpening {
  std::string token;
  std::string business_id;
  SupportSender sender;
};
Gate<SupportOpening> open_as_sender(const App& app);

CommandResult cmd_start_support_chat(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_support_chat_say(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_support_chat(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_end_support_chat(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_support_tickets(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_support_ticket(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_support_ticket(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_reply_support_ticket(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
