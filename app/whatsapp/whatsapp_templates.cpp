// The message templates of the business's WhatsApp number: listed (only the active number's
// when there is one), refreshed from WhatsApp, submitted for review and deleted.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/support/cloud_access.hpp"
#include "app/whatsapp/whatsapp_commands.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/util/text.hpp"

namespace pos {

CommandResult cmd_whatsapp_templates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool approved = args.has(0) && args.at(0).is_boolean() && args.at(0).get<bool>();
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  auto active = cloud_rows(*app, open->token,
                           RestQuery::table("whatsapp_accounts")
                               .eq("business_id", open->business_id)
                               .filter_encoded("is_active", "eq", "true")
                               .select("id")
                               .limit(1)
                               .build());
  if (!active) return command_error(std::move(active.error()));
  RestQuery query = RestQuery::table("whatsapp_templates");
  query.eq("business_id", open->business_id);
  if (!active->empty()) {
    const Json id = json_member(active->front(), "id");
    if (id.is_string()) query.eq("account_id", id.get<std::string>());
  }
  if (approved) query.eq("status", "APPROVED");
  query.select("id,meta_template_id,name,language,category,status,rejection_reason,components,created_at").order("name");
  auto rows = cloud_all_rows(*app, open->token, query.build());
  if (!rows) return command_error(std::move(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_whatsapp_sync_templates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  auto synced = call_edge_function(*app->cloud, open->token, "whatsapp-templates", Json{{"action", "sync"}},
                                   open->business_id);
  if (!synced) return command_error(cloud_error_message(synced.error()));
  return command_ok(*synced);
}

namespace {

struct TemplateIn {
  std::string name;
  std::string language;
  std::string category;
  std::string body_text;
  std::string header_text;
  std::string footer_text;
  std::vector<std::string> examples;
  static const RecordReader<TemplateIn>& json_reader() {
    static const auto reader = RecordReader<TemplateIn>("TemplateIn")
                                   .required("name", &TemplateIn::name)
                                   .required("language", &TemplateIn::language)
                                   .required("category", &TemplateIn::category)
                                   .required("bodyText", &TemplateIn::body_text)
                                   .with_default("headerText", &TemplateIn::header_text, std::string())
                                   .with_default("footerText", &TemplateIn::footer_text, std::string())
                                   .with_default("examples", &TemplateIn::examples, std::vector<std::string>{});
    return reader;
  }
};

}  // namespace

CommandResult cmd_whatsapp_create_template(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = TemplateIn::json_reader().read(args.at(0), args.repeated);
  if (!input) return command_error(argument_error("whatsapp_create_template", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(std::move(gate.error()));
  const std::string name(trim_ws(input->name));
  if (name.empty() || is_blank(input->body_text)) return command_error("A template needs a name and a message.");
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(std::move(open.error()));
  Json body = {{"action", "create"},          {"name", name},
               {"language", input->language}, {"category", input->category},
               {"headerText", input->header_text}, {"bodyText", input->body_text},
               {"footerText", input->footer_text}, {"examples", input->examples}};
  // A template is made once: after a lost answer, or on its retry, one of this name and language
  // that was not there before is that attempt's.
  auto made = send_making_call(
      *app, "whatsapp-templates " + open->business_id + " " + dump_json(body),
      [&] { return call_edge_function(*app->cloud, open->token, "whatsapp-templates", body, open->business_id); },
      [&]() -> CloudResult<std::vector<Json>> {
        auto path = RestQuery::table("whatsapp_templates")
                        .eq("business_id", open->business_id)
                        .eq("name", name)
                        .eq("language", input->language)
                        .select("id")
                        .build();
        return cloud_id_rows(*app, open->token, path);
      },
      [](const Json& row) { return Json{{"id", row["id"]}}; });
  if (!made) return command_error(std::move(made.error()));
  return command_ok(*made);
}

CommandResult cmd_whatsapp_delete_template(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  auto done = call_edge_function(*app->cloud, open->token, "whatsapp-templates",
                                 Json{{"action", "delete"}, {"id", id}}, open->business_id);
  if (!done) return command_error(cloud_error_message(done.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
