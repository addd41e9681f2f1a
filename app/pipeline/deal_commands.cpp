/*
 * Creates, edits, reads, deletes and moves one deal, kept as a row of cloud_pipeline_cards. Before
 * any request a command gets an opening with the token and the open business's id, and it puts
 * that id in its own filters so that a deal of another business does not match. Saving and moving
 * also read the stage first, because a card must sit on a stage of its own pipeline. A failing
 * step returns at once with its message, so the writes come last.
 */
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/crm/crm_records.hpp"
#include "app/pipeline/pipeline_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/crm/crm_rows.hpp"
#include "cloud/pipeline/pipeline_rows.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

// Creating and moving refuse a stage in the same words, whether it is missing, belongs to another
// business or sits on another pipeline.
constexpr std::string_view kDealStageElsewhere = "That stage is not on this pipeline.";

// The first row's text `key`, none when there is no row or no such text.
std::optional<std::string> first_row_text(const std::vector<Json>& rows, std::string_view key) {
  // Callers may pass an empty answer straight in; it reads as none, the same as a missing key.
  if (rows.empty() || !rows[0].is_object()) return std::nullopt;
  const auto it = rows[0].find(key);
  // A null or a number counts as no text, so {"kind": null} gives none and the caller's fallback
  // applies.
  if (it == rows[0].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Edits the deal when the input carries an id, otherwise opens a new one. The input and its fields
// are checked before crm_connect, so a bad argument is refused without connecting. A new deal goes
// through three requests in a fixed order: read the stage, post the card, then post the history
// event, which needs the new card's id.
CommandResult cmd_save_deal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = DealIn::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_deal", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(gate.error());
  auto fields = clean_deal_fields(input->fields);
  if (!fields) return command_error(fields.error());
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(open.error());

  // An empty id counts as no id, so "" opens a new deal.
  if (input->id && !input->id->empty()) {
    // With no field to change there is nothing to send, and the id is answered without asking the
    // cloud whether the deal exists.
    if (fields->empty()) return command_ok(Json(*input->id));
    // The input's pipeline_id, stage_id and currency are not read on this path; changing the stage
    // is the work of cmd_move_deal.
    auto patched = crm_send(*app, "PATCH",
                            RestQuery::table("cloud_pipeline_cards")
                                .eq("business_id", open->business_id)
                                .eq("id", *input->id)
                                .build(),
                            open->token, *fields);
    if (!patched) return command_error(patched.error());
    return command_ok(Json(*input->id));
  }

  // Only a new deal must have a title; an edit may leave it out and keep the one it has.
  const auto title = fields->find("title");
  if (title == fields->end() || !title->is_string() || title->get_ref<const std::string&>().empty()) {
    return command_error("Give the deal a name.");
  }
  if (!input->pipeline_id || !input->stage_id) return command_error("Choose the pipeline and stage it starts in.");
  const auto user = crm_user_id(*app);
  const Json user_json = user ? Json(*user) : Json(nullptr);
  // The cleaned fields go in first, so the keys set below win over a field of the same name. Only
  // priority and owner_id are defaults that give way to what the fields hold.
  Json body = *fields;
  body["business_id"] = open->business_id;
  body["pipeline_id"] = *input->pipeline_id;
  body["stage_id"] = *input->stage_id;
  body["origin"] = "custom";
  body["items"] = Json::array();
  body["currency"] = input->currency ? Json(*input->currency) : Json(nullptr);
  // The test is for the key, not its value: a priority or owner sent as null stays null.
  if (!body.contains("priority")) body["priority"] = "normal";
  if (!body.contains("owner_id")) body["owner_id"] = user_json;
  body["created_by"] = user_json;

  auto stage = crm_rows(*app, open->token,
                        RestQuery::table("cloud_pipeline_stages")
                            .eq("business_id", open->business_id)
                            .eq("id", *input->stage_id)
                            .select("kind,pipeline_id")
                            .limit(1)
                            .build());
  if (!stage) return command_error(stage.error());
  // The input's pipeline is known to be set here, so an empty answer, which reads as none, can
  // never equal it. A stage on "p2" with an input of "p1" is refused in the same way.
  if (first_row_text(*stage, "pipeline_id") != input->pipeline_id) return command_error(std::string(kDealStageElsewhere));
  const std::string kind = first_row_text(*stage, "kind").value_or("open");
  // A deal started on a stage that is not open is closed from the start, with the stage's kind as
  // its status. It needs closed_at too, because the board picks its closed deals by that time.
  if (kind != "open") {
    body["status"] = kind;
    body["closed_at"] = crm_now_text();
  }

  // Asking for the representation makes the cloud send the new row back, and the select cuts it
  // down to the id.
  auto made = crm_send(*app, "POST", RestQuery::table("cloud_pipeline_cards").select("id").build(), open->token, body,
                       "return=representation");
  if (!made) return command_error(made.error());
  const auto id = made->is_array() ? first_row_text(std::vector<Json>(made->begin(), made->end()), "id") : std::nullopt;
  if (!id) return command_error("The cloud did not open the deal.");
  // The deal stands whether or not its history line is written.
  (void)crm_send(*app, "POST", RestQuery::table("cloud_crm_events").build(), open->token,
                 new_crm_event_row(open->business_id, *id, user, "created", Json::object()));
  return command_ok(Json(*id));
}

// Reads the card, then its links, and answers the card with the links added under "links".
CommandResult cmd_deal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto rows = crm_rows(*app, open->token,
                       RestQuery::table("cloud_pipeline_cards")
                           .eq("business_id", open->business_id)
                           .eq("id", id)
                           .select(kCardColumns)
                           .limit(1)
                           .build());
  if (!rows) return command_error(rows.error());
  // A deal that is not found is answered with null, not an error, so the front end can tell it
  // from a failed read.
  if (rows->empty()) return command_ok(Json(nullptr));
  // Every document linked to the deal, past the cloud's row cap.
  auto links = cloud_all_rows(*app, open->token,
                              RestQuery::table("cloud_pipeline_card_links")
                                  .eq("business_id", open->business_id)
                                  .eq("card_id", id)
                                  .select("id,doc_type,doc_id,label,created_at")
                                  .order("created_at")
                                  .build());
  if (!links) return command_error(links.error());
  Json deal = std::move((*rows)[0]);
  // Only an object can take the "links" key; on an array or a text the assignment below would
  // throw.
  if (!deal.is_object()) return command_ok(deal);
  deal["links"] = Json(std::move(*links));
  return command_ok(deal);
}

// The number of rows deleted is not looked at: once the request is accepted, the answer is null.
CommandResult cmd_delete_deal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto deleted = crm_send(*app, "DELETE",
                          RestQuery::table("cloud_pipeline_cards").eq("business_id", open->business_id).eq("id", id).build(),
                          open->token);
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

// move_card is given no business id, so the deal and the stage are both read under the open
// business before it is called.
CommandResult cmd_move_deal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& card_id = text_arg_at(args, 0);
  const std::string& stage_id = text_arg_at(args, 1);
  std::optional<std::int64_t> position;
  // A missing position, a text or a fraction such as 2.5 leaves this empty, and the move goes
  // ahead without one.
  if (args.has(2) && args.at(2).is_number_integer()) position = args.at(2).get<std::int64_t>();
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // Both the deal and the stage must be the open business's, and the stage on the deal's pipeline.
  auto deal = crm_rows(*app, open->token,
                       RestQuery::table("cloud_pipeline_cards")
                           .eq("business_id", open->business_id)
                           .eq("id", card_id)
                           .select("id,pipeline_id")
                           .limit(1)
                           .build());
  if (!deal) return command_error(deal.error());
  if (deal->empty()) return command_error("That deal is not here.");
  auto stage = crm_rows(*app, open->token,
                        RestQuery::table("cloud_pipeline_stages")
                            .eq("business_id", open->business_id)
                            .eq("id", stage_id)
                            .select("id,pipeline_id")
                            .limit(1)
                            .build());
  if (!stage) return command_error(stage.error());
  const auto deal_pipeline = first_row_text(*deal, "pipeline_id");
  // The deal's own pipeline must be tested for none: if both rows lacked a pipeline_id, the two
  // empty values would compare equal and the move would pass.
  if (stage->empty() || !deal_pipeline || first_row_text(*stage, "pipeline_id") != deal_pipeline) {
    return command_error(std::string(kDealStageElsewhere));
  }
  auto moved = move_card(*app->cloud, open->token, card_id, stage_id, position);
  if (!moved) return command_error(cloud_error_message(moved.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
