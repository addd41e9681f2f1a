#include "app/restaurant/resto_frame.hpp"

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/cloud_commands.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/rest/cloud_calls.hpp"

namespace pos {

Json resto_body(const RestoCommand& command, const CommandArgs& args, std::string_view business_id) {
  Json body = Json::object();
  if (command.sends_business) body["p_business_id"] = std::string(business_id);
  for (const RestoBodyKey& k : command.body) {
    switch (k.source) {
      case RestoSource::Argument:
        body[std::string(k.key)] = args.has(k.arg) ? args.at(k.arg) : Json(nullptr);
        break;
      case RestoSource::Member:
        body[std::string(k.key)] = args.has(k.arg) ? json_member(args.at(k.arg), k.member) : Json(nullptr);
        break;
      case RestoSource::MemberTrue: {
        const Json flag = args.has(k.arg) ? json_member(args.at(k.arg), k.member) : Json(nullptr);
        body[std::string(k.key)] = flag.is_boolean() && flag.get<bool>();
        break;
      }
    }
  }
  return body;
}

CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args) {
  return run_resto_command(app, command, args, {});
}

CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args,
                                const RestoCheckFirst& before) {
  // The gate needs the open business itself, so even the calls that send no business id stop
  // here when none is open.
  if (auto allowed = require_permission(app, command.area); !allowed) return command_error(allowed.error());
  std::string business_id;
  if (command.sends_business) {
    auto business = open_business_id(app);
    if (!business) return command_error(business.error());
    business_id = std::move(*business);
  }
  auto token = cloud_access_token(app);
  if (!token) return command_error(token.error());
  if (before) {
    if (auto refusal = before(business_id, *token)) return command_error(std::move(*refusal));
  }
  // One call and no retry: a save that reached the cloud but lost its answer must not be sent twice.
  // Such a change is answered as one that may have landed, so the page looks before trying again.
  auto answer = call_resto_rpc(*app.cloud, *token, command.procedure, resto_body(command, args, business_id));
  if (!answer) {
    const CloudError& e = answer.error();
    return command_error(writes_to_cloud(command.procedure) ? cloud_write_failure_sentence(e) : cloud_failure_sentence(e));
  }
  return command_ok(*answer);
}

}  // namespace pos
