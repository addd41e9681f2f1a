#include "app/solar/solar_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/solar/solar_access.hpp"
#include "app/solar/solar_assist.hpp"
#include "cloud/business/web_app.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "print/print_text.hpp"

namespace pos {
namespace {

// The web app's answer to `body` at `path`, passed on as it came, or its one sentence.
CommandResult solar_web_app_answer(const App& app, std::string_view path, const Json& body) {
  auto access = solar_access(app);
  if (!access) return command_error(access.error());
  auto answer = post_solar_assist(*app.cloud, access->token, web_app_base(), path, body);
  if (!answer) return command_error(cloud_error_message(answer.error()));
  return command_ok(*answer);
}

// A server function's whole answer, or its one sentence. With `reads`, a call that keeps nothing
// in the cloud: one that gets no answer is a read that failed.
Gate<Json> solar_function_answer(const App& app, std::string_view function, Json body, bool reads = false) {
  auto access = solar_access(app);
  if (!access) return std::unexpected(access.error());
  auto answer = reads ? read_edge_function(*app.cloud, access->token, function, std::move(body), access->business)
                      : call_edge_function(*app.cloud, access->token, function, std::move(body), access->business);
  if (!answer) return std::unexpected(cloud_error_message(answer.error()));
  return std::move(*answer);
}

// The named member of a server function's answer, null when it has none.
CommandResult solar_function_member(const App& app, std::string_view function, Json body, std::string_view member,
                                    bool reads = false) {
  auto answer = solar_function_answer(app, function, std::move(body), reads);
  if (!answer) return command_error(answer.error());
  return command_ok(json_member(*answer, member));
}

constexpr std::string_view kRavelundFunction = "solar-ravelund-import";

}  // namespace

CommandResult cmd_solar_drawing_assist(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_web_app_answer(*app, "/api/drawing-assist", args.at(0));
}

CommandResult cmd_solar_read_bill_image(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_web_app_answer(*app, "/api/read-bill", Json{{"image", text_arg_at(args, 0)}});
}

CommandResult cmd_solar_describe_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_function_member(*app, "solar-describe-project", Json{{"prompt", text_arg_at(args, 0)}}, "reading", true);
}

CommandResult cmd_solar_import_ravelund(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  Json body{{"projectId", text_arg_at(args, 0)}};
  if (auto link = optional_text_arg(args, 1)) {
    if (std::string trimmed = print::trim_unicode(*link); !trimmed.empty()) body["link"] = std::move(trimmed);
  }
  // The function reads the design from Ravelund and answers it; the page keeps the project.
  return solar_function_member(*app, kRavelundFunction, std::move(body), "project", true);
}

CommandResult cmd_solar_ravelund_drawing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto answer = solar_function_answer(*app, kRavelundFunction,
                                      Json{{"projectId", text_arg_at(args, 0)}, {"drawing", text_arg_at(args, 1)}}, true);
  if (!answer) return command_error(answer.error());
  return command_ok(*answer);
}

}  // namespace pos
