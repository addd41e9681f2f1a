#include "app/restaurant/resto_frame.hpp"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

// The open checks on the floor by id: at its tables (`checks`) and away from them (`orders`).
std::map<std::string, Json> floor_checks(const Json& floor) {
  std::map<std::string, Json> out;
  const auto take = [&](const Json& list) {
    if (!list.is_array()) return;
    for (const auto& check : list) {
      if (const Json id = json_member(check, "id"); id.is_string()) out.emplace(id.get<std::string>(), check);
    }
  };
  take(json_member(floor, "orders"));
  const Json tables = json_member(floor, "tables");
  if (tables.is_array()) {
    for (const auto& table : tables) take(json_member(table, "checks"));
  }
  return out;
}

CloudResult<std::map<std::string, Json>> open_checks(const App& app, std::string_view token, const std::string& business_id) {
  auto floor = cloud_read_rpc(*app.cloud, token, "resto_floor", Json{{"p_business_id", business_id}});
  if (!floor) return std::unexpected(floor.error());
  return floor_checks(*floor);
}

// Whether `check` may be the one `body` opens: at the table asked for (none for none), and of the
// order type, covers, guest and server sent where both the body and the check name one. Another
// till's check opened meanwhile at the same table, or another takeaway, differs in them.
bool opened_by(const Json& check, const Json& body) {
  if (json_member(check, "tableId") != json_member(body, "p_table_id")) return false;
  static constexpr std::pair<std::string_view, std::string_view> kAsked[] = {
      {"p_order_type", "orderType"}, {"p_covers", "covers"}, {"p_guest_name", "guestName"}, {"p_server_name", "serverName"}};
  for (const auto& [sent, member] : kAsked) {
    const Json asked = json_member(body, sent);
    const Json held = json_member(check, member);
    if (!asked.is_null() && !held.is_null() && asked != held) return false;
  }
  return true;
}

// Opening a check makes a row: after a lost answer (or a stop before it came) the floor tells
// whether it was made. A check there now and not before, that this body opens, is this one, and
// its document the answer; none means none was opened.
Gate<Json> open_check_once(const App& app, const std::string& token, const std::string& business_id, const Json& body) {
  return send_making_call(
      app, "open check " + business_id + " " + dump_json(body),
      [&] { return cloud_rpc_keeping_status(*app.cloud, token, "resto_open_check", body); },
      [&]() -> CloudResult<std::vector<Json>> {
        auto now = open_checks(app, token, business_id);
        if (!now) return std::unexpected(now.error());
        std::vector<Json> asked;
        for (auto& [id, check] : *now) {
          if (opened_by(check, body)) asked.push_back(std::move(check));
        }
        return asked;
      },
      [](const Json& check) { return check; });
}

}  // namespace

CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args) {
  return run_resto_command(app, command, args, {});
}

CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args,
                                const RestoCheckFirst& before) {
  return run_resto_command(app, command, args, before, {});
}

CommandResult run_resto_command(const App& app, const RestoCommand& command, const CommandArgs& args,
                                const RestoCheckFirst& before, const RestoAfterCall& after) {
  // The gate needs the open business itself, so even the calls that send no business id stop
  // here when none is open. The business the role was checked in is the one the call names:
  // another window may open another business meanwhile.
  auto gated = permitted_business_id(app, command.area);
  if (!gated) return command_error(std::move(gated.error()));
  const std::string business_id = command.sends_business ? *gated : std::string();
  auto token = cloud_access_token(app);
  if (!token) return command_error(token.error());
  if (before) {
    if (auto refusal = before(*gated, *token)) return command_error(std::move(*refusal));
  }
  if (command.procedure == "resto_open_check") {
    auto opened = open_check_once(app, *token, business_id, resto_body(command, args, business_id));
    if (!opened) return command_error(std::move(opened.error()));
    return command_ok(*opened);
  }
  // One call and no retry: a save that reached the cloud but lost its answer must not be sent twice.
  // Such a change is answered as one that may have landed, so the page looks before trying again.
  const Json body = resto_body(command, args, business_id);
  auto answer = writes_to_cloud(command.procedure) ? call_resto_rpc(*app.cloud, *token, command.procedure, body)
                                                   : cloud_read_rpc(*app.cloud, *token, command.procedure, body);
  if (after) after(answer.has_value() || may_have_landed(answer.error()));
  if (!answer) {
    const CloudError& e = answer.error();
    return command_error(writes_to_cloud(command.procedure) ? cloud_write_failure_sentence(e) : cloud_failure_sentence(e));
  }
  return command_ok(*answer);
}

}  // namespace pos
