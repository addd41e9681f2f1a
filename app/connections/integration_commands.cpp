// Messaging providers, their test message, the connections overview and the card gateways.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/connections/connection_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/record.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// What the page sends to save one provider. The optional fields separate "leave as stored" from a
// new value.
struct IntegrationIn {
  std::string provider;
  // Left out, the stored sender stays; sent empty, it is saved as empty text.
  std::optional<std::string> sender_id;
  // Left out or blank, the stored key stays, which only works once the provider has a row.
  std::optional<std::string> api_key;
  bool active = false;
  static const RecordReader<IntegrationIn>& json_reader() {
    static const auto reader = RecordReader<IntegrationIn>("IntegrationIn")
                                   .required("provider", &IntegrationIn::provider)
                                   .optional("senderId", &IntegrationIn::sender_id)
                                   .optional("apiKey", &IntegrationIn::api_key)
                                   .required("active", &IntegrationIn::active);
    return reader;
  }
};

}  // namespace

// Looks for the provider's row, saves it, then switches off the rival SMS provider. The calls are
// separate, so an error from the last one comes back with the first save already made; saving
// again repeats the same values.
CommandResult cmd_save_integration(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = IntegrationIn::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_integration", "input", input.error().message).message);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (!integration_provider(input->provider)) return command_error("That is not a connection this app sets up.");

  // Asked only to learn whether a row exists: a first connection needs a key, a later change does
  // not.
  auto existing = cloud_rows(*app, access->token,
                             RestQuery::table("business_integrations")
                                 .select("id")
                                 .eq("business_id", access->business_id)
                                 .eq("provider", input->provider)
                                 .limit(1)
                                 .build());
  if (!existing) return command_error(std::move(existing.error()));
  // A view into the input's own text, so input has to outlive it.
  const std::string_view key = input->api_key ? trim_ws(*input->api_key) : std::string_view{};
  if (existing->empty() && key.empty()) return command_error("Paste the key to connect it.");

  // The business comes from the access check, not from the page's input. Sender and key join the
  // body only when given, because the merge below overwrites just the columns that are sent.
  Json body = {{"business_id", access->business_id}, {"provider", input->provider}, {"is_active", input->active}};
  if (input->sender_id) body["sender_id"] = std::string(trim_ws(*input->sender_id));
  if (!key.empty()) body["api_key"] = std::string(key);
  // An insert that turns into an update when this business already has a row for the provider, so
  // there is no separate path for new and existing rows.
  auto saved = send_cloud_call(*app, "POST",
                               RestQuery::table("business_integrations")
                                   .param("on_conflict", "business_id,provider")
                                   .build(),
                               access->token, body, "resolution=merge-duplicates");
  if (!saved) return command_error(std::move(saved.error()));

  // One SMS provider at a time: switching one on switches the other off, row or no row.
  if (const auto other = other_sms_provider(input->provider); other && input->active) {
    auto off = send_cloud_call(*app, "PATCH",
                               RestQuery::table("business_integrations")
                                   .eq("business_id", access->business_id)
                                   .eq("provider", *other)
                                   .build(),
                               access->token, Json{{"is_active", false}});
    if (!off) return command_error(std::move(off.error()));
  }
  return command_ok(Json(nullptr));
}

// The provider word picks both the cloud function and the shape of its body: an email test sends
// "to", an SMS test sends a list of recipients and the text. An unknown word or a badly formed
// number ends here, before anything is sent.
CommandResult cmd_test_connection(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& provider = text_arg_at(args, 0);
  const std::string to(trim_ws(text_arg_at(args, 1)));
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto name = local_business_name(*app, access->business_id);
  if (!name) return command_error(std::move(name.error()));
  // A business without a name on this computer still gets its test, the name left out.
  const std::string business_name = name->value_or("");

  std::string function;
  Json body = Json::object();
  if (provider == "resend") {
    function = "retail-send-test-email";
    body["to"] = to;
  } else if (provider == "msgowl" || provider == "dhiraagu_sms") {
    // Tested on the trimmed number, the same text that is sent: 9607771234 passes, while 7771234
    // and +9607771234 do not.
    if (!test_phone_number(to)) return command_error("Ten digits: 960, then a number starting with 7 or 9.");
    function = provider == "msgowl" ? "retail-send-msgowl-message" : "retail-send-dhiraagu-sms";
    // The functions take a list, so the single number is wrapped in one.
    body["recipients"] = Json::array({to});
    body["body"] = test_sms_text(business_name);
  } else {
    return command_error("That connection has no test.");
  }
  // The provider's function takes no key and keeps nothing to look for: after an unknown outcome
  // the same test to the same address or number is held back for a while, not sent again.
  const bool email = provider == "resend";
  // The first text identifies the test by provider, business and recipient, so a test to another
  // number, or through another provider, counts as a different one.
  auto sent = send_held_back(*app, "test_connection " + provider + " " + access->business_id + " " + to,
                             email ? kHeldEmail : kHeldText, [&] {
                               return call_edge_function(*app->cloud, access->token, function, body,
                                                         access->business_id);
                             });
  if (!sent) return command_error(std::move(sent.error()));
  return command_ok(Json(nullptr));
}

// Gathers the overview from six reads, one after the other. The first five must all succeed, and
// the first failure ends the command with its sentence; only the assistant's status may fail and
// still leave an answer.
CommandResult cmd_connections(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const std::string& business = access->business_id;

  // The key column is not selected: the page learns that a provider is connected and with which
  // sender, not its key.
  auto integrations = cloud_rows(*app, access->token,
                                 RestQuery::table("business_integrations")
                                     .select("provider,is_active,updated_at,sender_id")
                                     .eq("business_id", business)
                                     .build());
  if (!integrations) return command_error(std::move(integrations.error()));
  auto gateways = setup_read_rpc(*app, access->token, "payment_gateway_settings", Json{{"p_business_id", business}});
  if (!gateways) return command_error(std::move(gateways.error()));
  // Active accounts sort first, then the latest connected, and one row is kept. An active account
  // connected last year is therefore chosen over an inactive one connected today.
  auto whatsapp = cloud_rows(*app, access->token,
                             RestQuery::table("whatsapp_accounts")
                                 .select("display_number,verified_name,is_active,connected_at")
                                 .eq("business_id", business)
                                 .order("is_active", true)
                                 .order("connected_at", true)
                                 .limit(1)
                                 .build());
  if (!whatsapp) return command_error(std::move(whatsapp.error()));
  // Every assistant key counts in the overview: read past the cloud's row cap.
  auto keys = cloud_all_rows(*app, access->token,
                         RestQuery::table("mcp_api_keys")
                             .select("id,revoked_at,expires_at,last_used_at")
                             .eq("business_id", business)
                             .build());
  if (!keys) return command_error(std::move(keys.error()));
  for (auto& key : *keys) key.erase("id");  // read only to page by; the overview shows the three dates
  auto slug = cloud_rows(*app, access->token,
                         RestQuery::table("businesses").select("store_slug").eq("id", business).limit(1).build());
  if (!slug) return command_error(std::move(slug.error()));
  // The assistant's status is shown when the cloud gives it; its failure hides nothing else.
  auto assistant = fetch_ai_assistant_status(*app->cloud, access->token, business);

  Json answer = Json::object();
  answer["integrations"] = Json(std::move(*integrations));
  answer["gateways"] = std::move(*gateways);
  // No account becomes null, while integrations and keys stay lists even when empty. The emptiness
  // test also guards front(), here and for the slug.
  answer["whatsapp"] = whatsapp->empty() ? Json(nullptr) : whatsapp->front();
  answer["mcpKeys"] = Json(std::move(*keys));
  answer["storeSlug"] = slug->empty() ? Json(nullptr) : json_member(slug->front(), "store_slug");
  answer["assistant"] = assistant ? std::move(*assistant) : Json(nullptr);
  return command_ok(answer);
}

// Checks the processor word, then hands the switch and the settings to one cloud procedure. The
// settings are passed on as they came, with no check of their content here.
CommandResult cmd_save_card_gateway(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& gateway = text_arg_at(args, 0);
  // Read as a strict JSON boolean: a 1 or the text "true" is not converted.
  const bool enabled = args.at(1).get<bool>();
  // A missing third argument is sent as null. The choice yields a temporary, and binding it to
  // this const reference keeps it alive until the function ends.
  const Json& config = args.has(2) ? args.at(2) : Json(nullptr);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (!card_processor(gateway)) return command_error("That is not a card processor this app sets up.");
  auto saved = setup_rpc(*app, access->token, "save_payment_gateway",
                         Json{{"p_business_id", access->business_id}, {"p_gateway", gateway},
                              {"p_enabled", enabled}, {"p_config", config}},
                         true);
  if (!saved) return command_error(std::move(saved.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
