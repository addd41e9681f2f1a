#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/crm/crm_commands.hpp"
#include "app/crm/crm_records.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/crm/crm_rows.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/json/row_read.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kDealListColumns = "id,title,reference,value,currency,status,stage_id,pipeline_id,created_at,closed_at";
// The overview's won and lost figures look back 30 days.
constexpr std::chrono::seconds kOverviewClosedFor{2'592'000};
constexpr std::string_view kDealStageNotOnPipeline = "That stage is not on this pipeline.";

// The open business's rows of `table` whose id is one of `ids`; nothing is asked for no ids.
Gate<std::vector<Json>> business_rows_by_ids(const App& app, const CrmOpening& open, const std::vector<std::string>& ids,
                                             std::string_view table, std::string_view columns) {
  return cloud_rows_of_ids(app, open.token, ids, [&](const std::vector<std::string>& some) {
    return RestQuery::table(table).eq("business_id", open.business_id).in("id", some).select(columns).build();
  });
}

// The deals with the names of their stage and pipeline: one request each for stages and
// pipelines over the distinct ids, none when no deal names any.
CommandResult deals_with_stage_names(const App& app, const CrmOpening& open, std::vector<Json> deals) {
  auto stages = business_rows_by_ids(app, open, distinct_values(deals, "stage_id"), "cloud_pipeline_stages", "id,name,kind");
  if (!stages) return command_error(stages.error());
  auto pipelines = business_rows_by_ids(app, open, distinct_values(deals, "pipeline_id"), "cloud_pipelines", "id,name");
  if (!pipelines) return command_error(pipelines.error());
  put_stage_names(deals, *stages, *pipelines);
  return command_ok(Json(std::move(deals)));
}

}  // namespace

CommandResult cmd_attach_deal_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& card_id = text_arg_at(args, 0);
  const std::string kind(document_kind(text_arg_at(args, 1)));
  const std::string& doc_id = text_arg_at(args, 2);
  const std::string& label = text_arg_at(args, 3);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  const auto user = crm_user_id(*app);
  auto same = crm_rows(*app, open->token,
                       RestQuery::table("cloud_pipeline_card_links")
                           .eq("business_id", open->business_id)
                           .eq("card_id", card_id)
                           .eq("doc_type", kind)
                           .eq("doc_id", doc_id)
                           .select("id")
                           .limit(1)
                           .build());
  if (!same) return command_error(same.error());
  if (!same->empty()) return command_ok(Json(nullptr));
  const Json by = user ? Json(*user) : Json(nullptr);
  auto linked = crm_send(*app, "POST", RestQuery::table("cloud_pipeline_card_links").build(), open->token,
                         Json{{"business_id", open->business_id},
                              {"card_id", card_id},
                              {"doc_type", kind},
                              {"doc_id", doc_id},
                              {"label", label},
                              {"created_by", by}});
  if (!linked) return command_error(linked.error());
  // The link stands whether or not its history line is written.
  (void)crm_send(*app, "POST", RestQuery::table("cloud_crm_events").build(), open->token,
                 new_crm_event_row(open->business_id, card_id, user, "link",
                                   Json{{"doc_type", kind}, {"doc_id", doc_id}, {"label", label}}));
  return command_ok(Json(nullptr));
}

CommandResult cmd_detach_deal_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& link_id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto deleted = crm_send(*app, "DELETE",
                          RestQuery::table("cloud_pipeline_card_links")
                              .eq("business_id", open->business_id)
                              .eq("id", link_id)
                              .build(),
                          open->token);
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_document_deals(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string kind(document_kind(text_arg_at(args, 0)));
  const std::string& doc_id = text_arg_at(args, 1);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // Every deal the document is linked to, past the cloud's row cap.
  auto links = cloud_all_rows(*app, open->token,
                              RestQuery::table("cloud_pipeline_card_links")
                                  .eq("business_id", open->business_id)
                                  .eq("doc_type", kind)
                                  .eq("doc_id", doc_id)
                                  .select("id,card_id")
                                  .build());
  if (!links) return command_error(links.error());
  const auto card_ids = distinct_values(*links, "card_id");
  if (card_ids.empty()) return command_ok(Json::array());
  auto deals = cloud_rows_of_ids(*app, open->token, card_ids, [&](const std::vector<std::string>& some) {
    return RestQuery::table("cloud_pipeline_cards")
        .eq("business_id", open->business_id)
        .in("id", some)
        .select(kDealListColumns)
        .order("created_at", true)
        .build();
  });
  if (!deals) return command_error(deals.error());
  return deals_with_stage_names(*app, *open, std::move(*deals));
}

CommandResult cmd_customer_deals(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& customer_id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // The customer's 100 newest deals, on purpose: the customer page shows no more.
  auto deals = crm_rows(*app, open->token,
                        RestQuery::table("cloud_pipeline_cards")
                            .eq("business_id", open->business_id)
                            .eq("customer_id", customer_id)
                            .select(kDealListColumns)
                            .order("created_at", true)
                            .limit(100)
                            .build());
  if (!deals) return command_error(deals.error());
  return deals_with_stage_names(*app, *open, std::move(*deals));
}

CommandResult cmd_start_deal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = NewDeal::json_reader().read(args.at(0), args.repeated);
  if (!input) return command_error(argument_error("start_deal", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(gate.error());
  const std::string title(trim_ws(input->title));
  if (title.empty()) return command_error("Give the deal a name.");
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(open.error());
  const auto user = crm_user_id(*app);
  const Json by = user ? Json(*user) : Json(nullptr);
  const std::string kind(document_kind(input->doc_type));
  const bool no_customer = !input->customer_id || input->customer_id->empty() || *input->customer_id == "walk-in";

  // The cloud takes the ids as given: the stage must be one of the open business's, on the pipeline named.
  auto stage = crm_rows(*app, open->token,
                        RestQuery::table("cloud_pipeline_stages")
                            .eq("business_id", open->business_id)
                            .eq("id", input->stage_id)
                            .select("pipeline_id")
                            .limit(1)
                            .build());
  if (!stage) return command_error(stage.error());
  if (stage->empty() || !(*stage)[0].is_object() || json_string((*stage)[0], "pipeline_id") != input->pipeline_id) {
    return command_error(std::string(kDealStageNotOnPipeline));
  }

  Json deal{{"business_id", open->business_id},
            {"pipeline_id", input->pipeline_id},
            {"stage_id", input->stage_id},
            {"origin", kind},
            {"title", title},
            {"customer_id", no_customer ? Json(nullptr) : Json(*input->customer_id)},
            {"customer_name", text_or_null(input->customer_name)},
            {"value", input->value ? Json(*input->value) : Json(0)},
            {"items", Json::array()},
            {"currency", text_or_null(input->currency)},
            {"priority", "normal"},
            {"owner_id", by},
            {"created_by", by}};
  auto made = crm_send(*app, "POST", RestQuery::table("cloud_pipeline_cards").select("id").build(), open->token, deal,
                       "return=representation");
  if (!made) return command_error(made.error());
  std::optional<std::string> id;
  if (made->is_array() && !made->empty()) id = json_string((*made)[0], "id");
  if (!id) return command_error("The cloud did not open the deal.");

  const auto events = RestQuery::table("cloud_crm_events").build();
  (void)crm_send(*app, "POST", events, open->token,
                 new_crm_event_row(open->business_id, *id, user, "created", Json::object()));
  auto linked = crm_send(*app, "POST", RestQuery::table("cloud_pipeline_card_links").build(), open->token,
                         Json{{"business_id", open->business_id},
                              {"card_id", *id},
                              {"doc_type", kind},
                              {"doc_id", input->doc_id},
                              {"label", input->label},
                              {"created_by", by}});
  if (!linked) return command_error("The deal is open, but the " + kind + " was not attached: " + linked.error());
  (void)crm_send(*app, "POST", events, open->token,
                 new_crm_event_row(open->business_id, *id, user, "link",
                                   Json{{"doc_type", kind}, {"doc_id", input->doc_id}, {"label", input->label}}));
  return command_ok(Json(*id));
}

CommandResult cmd_crm_overview(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  const std::string& b = open->business_id;
  // The overview shows the 50 soonest follow-ups, the 40 newest events and the 20 soonest due
  // deals on purpose: only the figures count every row.
  auto follow_ups = crm_rows(*app, open->token,
                             RestQuery::table("cloud_crm_events")
                                 .eq("business_id", b)
                                 .not_null("due_at")
                                 .is_null("done_at")
                                 .select(kEventSelect)
                                 .order("due_at")
                                 .limit(50)
                                 .build());
  if (!follow_ups) return command_error(follow_ups.error());
  auto activity = crm_rows(*app, open->token,
                           RestQuery::table("cloud_crm_events")
                               .eq("business_id", b)
                               .select(kEventSelect)
                               .order("occurred_at", true)
                               .limit(40)
                               .build());
  if (!activity) return command_error(activity.error());
  // The figures sum every open deal and every deal closed in the period: read past the row cap.
  auto open_deals = cloud_all_rows(
      *app, open->token,
      RestQuery::table("cloud_pipeline_cards").eq("business_id", b).eq("status", "open").select("id,value").build());
  if (!open_deals) return command_error(open_deals.error());
  auto due = crm_rows(*app, open->token,
                      RestQuery::table("cloud_pipeline_cards")
                          .eq("business_id", b)
                          .eq("status", "open")
                          .not_null("due_at")
                          .select(kCardColumns)
                          .order("due_at")
                          .limit(20)
                          .build());
  if (!due) return command_error(due.error());
  const std::string since = rfc3339_utc(clock().now() - kOverviewClosedFor);
  auto closed = cloud_all_rows(*app, open->token,
                               RestQuery::table("cloud_pipeline_cards")
                                   .eq("business_id", b)
                                   .neq("status", "open")
                                   .gte("closed_at", since)
                                   .select("id,status,value")
                                   .build());
  if (!closed) return command_error(closed.error());

  const DealFigures f = deal_figures(*open_deals, *closed);
  auto flattened = [](std::vector<Json>& rows) {
    Json out = Json::array();
    for (auto& row : rows) out.push_back(flatten_deal_row(std::move(row)));
    return out;
  };
  Json answer{{"follow_ups", flattened(*follow_ups)},
              {"activity", flattened(*activity)},
              {"deals_due", Json(std::move(*due))},
              {"open_count", f.open_count},
              {"open_value", finite_or_null(f.open_value)},
              {"won_count_30", f.won_count},
              {"won_value_30", finite_or_null(f.won_value)},
              {"lost_count_30", f.lost_count}};
  return command_ok(answer);
}

}  // namespace pos
