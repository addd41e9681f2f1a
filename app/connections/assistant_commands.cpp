// The built-in assistant: the business's own model key handed to the cloud, its test, the status,
// removing it, clearing its notes, and the chat. The key travels in the test and the save only.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/connections/connection_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/digital_goods.hpp"
#include "core/json/record.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The save and the test both answer with this when assistant_provider does not know the name,
// before anything is sent to the cloud.
constexpr std::string_view kPickAssistantModel = "Pick Claude, ChatGPT or Gemini.";

struct AiAssistantIn {
  std::string provider;
  bool enabled = false;
  // Left out by the page when no key is typed; it then goes to the cloud as null through
  // model_key_json.
  std::optional<std::string> api_key;
  static const RecordReader<AiAssistantIn>& json_reader() {
    // Built once, on the first call, and shared by later ones; the language makes that first
    // building of a local static happen once even across threads.
    static const auto reader = RecordReader<AiAssistantIn>("AiAssistantIn")
                                   .required("provider", &AiAssistantIn::provider)
                                   .required("enabled", &AiAssistantIn::enabled)
                                   .optional("apiKey", &AiAssistantIn::api_key);
    return reader;
  }
};

// A pasted model key trimmed; null when nothing is left or none was given.
Json model_key_json(const std::optional<std::string>& key) {
  // The view points into the caller's string, so the result copies it. A key pasted as "  abc "
  // becomes "abc", and one of blanks only becomes null.
  const std::string_view trimmed = key ? trim_ws(*key) : std::string_view{};
  return trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
}

// The non-empty "error" text of an answer object.
std::optional<std::string> answer_error_text(const Json& answer) {
  // An answer that is not an object, or whose "error" is absent, null, not text or empty, counts
  // as having no error, so callers can go on to judge it by other means.
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("error");
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Takes the gate's result unopened, so each caller picks its own gate and the refusal is answered
// in one place. What the procedure returns is dropped: success is answered as null.
CommandResult business_procedure(const std::shared_ptr<App>& app, const Gate<SetupAccess>& access,
                                 std::string_view procedure) {
  if (!access) return command_error(access.error());
  auto done = setup_rpc(*app, access->token, procedure, Json{{"p_business_id", access->business_id}}, true);
  if (!done) return command_error(std::move(done.error()));
  return command_ok(Json(nullptr));
}

}  // namespace

// Sends the conversation to the ai-assistant function and gives back its JSON, or a sentence to
// show. The messages and the page are passed on without being looked into, so their shape is a
// matter between the page and the cloud.
std::expected<Json, std::string> ai_chat_answer(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, const Json& messages, const Json& page,
                                                std::chrono::milliseconds timeout) {
  auto path = RestQuery::function("ai-assistant").build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(client, "POST", *path, token);
  // Must be set before send. cmd_ai_chat passes no timeout and so gets the default one.
  req.request.timeout = timeout;
  // A chat answers; it records nothing in the cloud.
  req.reading().json(Json{{"businessId", std::string(business_id)}, {"messages", messages}, {"page", page}});
  auto res = req.send();
  if (!res) return std::unexpected(cloud_error_message(res.error()));
  Json answer = json_or_null(lossy_utf8(res->body));
  // The answer's own error text is looked for before the status, so it wins either way: a 200 or a
  // 500 carrying {"error": "No key"} both give "No key". The status decides only when there is no
  // such text.
  if (auto error = answer_error_text(answer)) return std::unexpected(std::move(*error));
  if (res->status >= 200 && res->status <= 299) return answer;
  // Reached for a status outside 200 to 299 whose body explains nothing, such as a 502 with an
  // HTML page.
  return std::unexpected("The assistant did not answer (" + status_with_reason(res->status) + ").");
}

CommandResult cmd_ai_assistant(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_ai_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto status = fetch_ai_assistant_status(*app->cloud, access->token, access->business_id);
  if (!status) return command_error(cloud_error_message(status.error()));
  return command_ok(*status);
}

// The checks run from input to access to provider, and the first that fails is the one the person
// reads.
CommandResult cmd_save_ai_assistant(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = AiAssistantIn::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_ai_assistant", "input", input.error().message).message);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (!assistant_provider(input->provider)) return command_error(std::string(kPickAssistantModel));
  auto saved = setup_rpc(*app, access->token, "save_ai_assistant",
                         Json{{"p_business_id", access->business_id}, {"p_provider", input->provider},
                              {"p_enabled", input->enabled}, {"p_api_key", model_key_json(input->api_key)}},
                         true);
  if (!saved) return command_error(std::move(saved.error()));
  return command_ok(Json(nullptr));
}

// Tries a key without calling the save procedure. Only success or the error sentence comes back,
// as the function's own answer is not passed on.
CommandResult cmd_test_ai_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& provider = text_arg_at(args, 0);
  const auto key = optional_text_arg(args, 1);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (!assistant_provider(provider)) return command_error(std::string(kPickAssistantModel));
  // Each inner pair of braces is a key and its value, giving {"test": {"provider": ..., "apiKey":
  // ...}}. With one layer of braces less, the JSON library would build an array. The chat posts to
  // the same function with "messages" in place of "test".
  Json body = {{"test", {{"provider", provider}, {"apiKey", model_key_json(key)}}}};
  auto tested = call_edge_function(*app->cloud, access->token, "ai-assistant", std::move(body), access->business_id);
  if (!tested) return command_error(cloud_error_message(tested.error()));
  return command_ok(Json(nullptr));
}

CommandResult cmd_remove_ai_assistant(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // Removing the assistant needs setup access, as saving it does.
  return business_procedure(app, require_setup_access(*app), "remove_ai_assistant");
}

CommandResult cmd_forget_ai_assistant(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // Clearing the notes asks only for the access that the chat itself needs.
  return business_procedure(app, require_ai_access(*app), "forget_ai_assistant");
}

CommandResult cmd_ai_chat(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A missing argument is sent as null, so the request body holds both "messages" and "page" in
  // every case.
  const Json messages = args.has(0) ? args.at(0) : Json(nullptr);
  const Json page = args.has(1) ? args.at(1) : Json(nullptr);
  auto access = require_ai_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto answer = ai_chat_answer(*app->cloud, access->token, access->business_id, messages, page);
  if (!answer) return command_error(std::move(answer.error()));
  return command_ok(*answer);
}

}  // namespace pos
