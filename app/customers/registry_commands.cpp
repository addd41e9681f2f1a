#include "app/customers/registry_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/account/business_registry.hpp"

namespace pos {
namespace {

// Online with a session first, so that offline even a search too short to send is refused.
template <class Lookup>
CommandResult registry_answer(const App& app, std::string_view text, Lookup lookup) {
  auto token = cloud_access_token(app);
  if (!token) return command_error(token.error());
  auto answer = lookup(*app.cloud, *token, text);
  if (!answer) return command_error(cloud_error_message(answer.error()));
  return command_ok(*answer);
}

}  // namespace

CommandResult cmd_registry_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return registry_answer(*app, text_arg_at(args, 0), registry_business_lookup);
}

CommandResult cmd_registry_search(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return registry_answer(*app, text_arg_at(args, 0), registry_business_search);
}

}  // namespace pos
