/*
 * Keeps pipelines and their stages through cloud requests and builds the lists and the board from
 * them. A saving command checks its input before it connects, then patches when an id is given and
 * creates when not. The lists read the pipelines first, then the stages of all of them together,
 * and sort the stages back under their pipelines in memory. Deleting a stage that holds deals
 * moves them before the stage goes. Changes made by several requests are not undone when a later
 * one fails, so the order of the steps matters.
 */
#include "app/pipeline/pipeline_commands.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/crm/crm_records.hpp"
#include "app/docprint/input_checks.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/crm/crm_rows.hpp"
#include "cloud/pipeline/pipeline_rows.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/pickers/record_pickers.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kNoStageHere = "That stage is not on this pipeline.";
// Closed deals stay on the board for 90 days.
constexpr std::chrono::seconds kBoardClosedFor{7'776'000};

CommandResult pipeline_refusal(std::string sentence) { return command_error(std::move(sentence)); }

// The text ids of the pipeline rows, in row order, for one stage request over all of them.
std::vector<std::string> pipeline_ids(const std::vector<Json>& pipelines) {
  std::vector<std::string> ids;
  for (const auto& p : pipelines) {
    // Rows that are not objects, or have no text id, are passed over, so the result can be shorter
    // than the list given.
    if (!p.is_object()) continue;
    if (auto it = p.find("id"); it != p.end() && it->is_string()) ids.push_back(it->get<std::string>());
  }
  return ids;
}

// Position orders the stages within one read only, which is enough because a pipeline's id goes
// into a single read. The rows come back as one flat list, so the columns must include pipeline_id
// for the callers to sort them by pipeline.
Gate<std::vector<Json>> stages_of_pipelines(const App& app, const CrmOpening& open, const std::vector<Json>& pipelines,
                                            std::string_view columns) {
  // Every stage of every pipeline listed, a hundred pipelines a read, each read past the row cap.
  return cloud_rows_of_ids(
      app, open.token, pipeline_ids(pipelines),
      [&](const std::vector<std::string>& some) {
        return RestQuery::table("cloud_pipeline_stages")
            .eq("business_id", open.business_id)
            .in("pipeline_id", some)
            .select(columns)
            .order("position")
            .build();
      },
      false);
}

}  // namespace

// With an id it changes the name, description and colour, and leaves the input's stages unread.
// Without one, it hands the pipeline and its stages to a single cloud procedure.
CommandResult cmd_save_pipeline(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = PipelineIn::json_reader().read(args.at(0), args.repeated);
  if (!input) return command_error(argument_error("save_pipeline", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(gate.error());
  // Trimmed before the test, so a name of spaces alone is refused as empty.
  const std::string name(trim_ws(input->name));
  if (name.empty()) return pipeline_refusal("Give the pipeline a name.");
  // The default holds for edits as well: the patch carries the accent every time, so an edit
  // without one sets "sky".
  const std::string colour = input->accent.value_or("sky");
  if (!is_pipeline_colour(colour)) return pipeline_refusal("That colour is not one of the pipeline colours.");
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(open.error());
  const std::string description = input->description ? std::string(trim_ws(*input->description)) : std::string();

  if (input->id && !input->id->empty()) {
    // An empty description is stored as null by an edit, which clears the old text; the creating
    // call below passes the empty text itself.
    Json change{{"name", name},
                {"description", description.empty() ? Json(nullptr) : Json(description)},
                {"accent", colour}};
    auto patched = patch_pipeline(*app->cloud, open->token, open->business_id, *input->id, change);
    if (!patched) return command_error(cloud_error_message(patched.error()));
    return command_ok(Json(*input->id));
  }

  Json stages = Json::array();
  for (const auto& stage : input->stages) {
    const auto stage_name = trim_ws(stage.name);
    // Blank rows are dropped before their kind and probability are looked at, so an unfilled row
    // cannot refuse the whole pipeline. Names "First", " " and "Last" give two stages, in that
    // order.
    if (stage_name.empty()) continue;
    auto kind = check_stage_kind(stage.kind);
    if (!kind) return pipeline_refusal(kind.error());
    // Two layers: the outer one says whether the probability is acceptable, the inner one whether
    // one was given. None given is sent as null, not as 0.
    auto chance = check_stage_probability(stage.probability);
    if (!chance) return pipeline_refusal(chance.error());
    stages.push_back(Json{{"name", std::string(stage_name)},
                          {"kind", *kind},
                          {"probability", *chance ? Json(**chance) : Json(nullptr)}});
  }
  // Tested after the blank rows are gone, so a list of nothing but blank names is refused too.
  if (stages.empty()) return pipeline_refusal("A pipeline needs at least one stage.");
  // Built once and used twice, as the arguments of the procedure and as part of the text that
  // names this attempt; the same input for the same business therefore gives the same text.
  const Json call{{"p_business_id", open->business_id},
                  {"p_name", name},
                  {"p_description", description},
                  {"p_accent", colour},
                  {"p_stages", std::move(stages)}};
  // The procedure makes a new pipeline each time it runs: after a lost answer, one of this name
  // that was not there before is that attempt's pipeline.
  auto made = send_making_call(
      *app, "save_pipeline " + open->business_id + " " + dump_json(call),
      [&] { return cloud_rpc(*app->cloud, open->token, "pipeline_create_with_stages", call); },
      [&]() -> CloudResult<std::vector<Json>> {
        // Lists the ids of the pipelines with exactly this name. Archived ones are not filtered
        // out, so an older archived pipeline of the same name is in the list as well.
        auto path =
            RestQuery::table("cloud_pipelines").eq("business_id", open->business_id).eq("name", name).select("id").build();
        return cloud_id_rows(*app, open->token, path);
      },
      [](const Json& row) { return row["id"]; });
  if (!made) return command_error(made.error());
  // The answer must be the new pipeline's id as text, whether it came from the procedure or from
  // the row found by name.
  if (!made->is_string()) return pipeline_refusal("The cloud did not make the pipeline.");
  return command_ok(*made);
}

// With an id it changes that stage's name, kind and probability; without one it adds a stage at
// the end of the pipeline. All the input is checked before connecting, for both cases.
CommandResult cmd_save_pipeline_stage(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& pipeline_id = text_arg_at(args, 0);
  auto input = StageIn::json_reader().read(args.at(1), args.repeated);
  if (!input) return command_error(argument_error("save_pipeline_stage", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(gate.error());
  const std::string name(trim_ws(input->name));
  if (name.empty()) return pipeline_refusal("Give the stage a name.");
  auto kind = check_stage_kind(input->kind);
  if (!kind) return pipeline_refusal(kind.error());
  auto chance = check_stage_probability(input->probability);
  if (!chance) return pipeline_refusal(chance.error());
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(open.error());
  // Null stands for no probability, so an edit that gives none clears the one stored.
  const Json probability = *chance ? Json(**chance) : Json(nullptr);

  // The pipeline argument plays no part in an edit: the stage keeps its pipeline and its position.
  if (input->id && !input->id->empty()) {
    auto patched = crm_send(*app, "PATCH",
                            RestQuery::table("cloud_pipeline_stages")
                                .eq("business_id", open->business_id)
                                .eq("id", *input->id)
                                .build(),
                            open->token, Json{{"name", name}, {"kind", *kind}, {"probability", probability}});
    if (!patched) return command_error(patched.error());
    return command_ok(Json(*input->id));
  }

  // A stage goes only onto a pipeline of the open business.
  auto owner = crm_rows(*app, open->token,
                        RestQuery::table("cloud_pipelines")
                            .eq("business_id", open->business_id)
                            .eq("id", pipeline_id)
                            .select("id")
                            .limit(1)
                            .build());
  if (!owner) return command_error(owner.error());
  if (owner->empty()) return pipeline_refusal("That pipeline is not here.");

  // Each attempt places the stage after the last one there: the retry of an attempt whose answer
  // was lost finds that stage by the id it carried instead of adding it a second time.
  auto added = insert_row_for(
      *app, open->token, "cloud_pipeline_stages",
      open->business_id + " " + pipeline_id + " " + dump_json(args.at(1)), [&]() -> Gate<Json> {
        // Read inside the callback, so the position comes from the stages that are there when the
        // row is built. Sorted from the highest position down, a single row is enough.
        auto last = crm_rows(*app, open->token,
                             RestQuery::table("cloud_pipeline_stages")
                                 .eq("business_id", open->business_id)
                                 .eq("pipeline_id", pipeline_id)
                                 .select("position")
                                 .order("position", true)
                                 .limit(1)
                                 .build());
        if (!last) return std::unexpected(last.error());
        // The first stage of a pipeline gets 0, and so does one added where the last position
        // cannot be used.
        std::int64_t position = 0;
        if (!last->empty() && (*last)[0].is_object()) {
          // value() throws on anything but an object, hence the test above; a missing position
          // comes back as null and fails the integer test.
          const Json& p = (*last)[0].value("position", Json());
          // Adding one must not overflow. A last position of 4 gives 5, while INT64_MAX, or an
          // unsigned number above it, is not added to and leaves 0.
          if (p.is_number_integer() && !(p.is_number_unsigned() && p.get<std::uint64_t>() > INT64_MAX) &&
              p.get<std::int64_t>() < INT64_MAX) {
            position = p.get<std::int64_t>() + 1;
          }
        }
        return Json{{"business_id", open->business_id},
                    {"pipeline_id", pipeline_id},
                    {"name", name},
                    {"kind", *kind},
                    {"probability", probability},
                    {"position", position}};
      },
      "id");
  if (!added) return command_error(added.error());
  // The cloud answers an insert with a list of rows; only a first row with a text id counts as
  // added.
  if (added->is_array() && !added->empty() && (*added)[0].is_object()) {
    const Json& id = (*added)[0].value("id", Json());
    if (id.is_string()) return command_ok(id);
  }
  return pipeline_refusal("The cloud did not add the stage.");
}

// Writes positions 0, 1, 2 and so on in the order of the ids given, one request for each. The
// first failure ends the run, and the stages already patched keep their new positions.
CommandResult cmd_order_pipeline_stages(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  std::int64_t position = 0;
  // The ids must be texts, since get throws on any other type.
  for (const auto& id : args.at(0)) {
    // The counter goes up after its value is taken: the ids c, a, b are written as 0, 1, 2.
    auto patched = crm_send(*app, "PATCH",
                            RestQuery::table("cloud_pipeline_stages")
                                .eq("business_id", open->business_id)
                                .eq("id", id.get<std::string>())
                                .build(),
                            open->token, Json{{"position", position++}});
    if (!patched) return command_error(patched.error());
  }
  return command_ok(Json(nullptr));
}

// Deletes a stage after moving its deals to the stage named in the second argument. That argument
// matters only when there are deals to move.
CommandResult cmd_delete_pipeline_stage(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const auto move_to = optional_text_arg(args, 1);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // An empty target, or the stage being deleted, counts as none: moving deals onto the stage
  // itself would leave them there when it goes.
  const std::optional<std::string> target =
      move_to && !move_to->empty() && *move_to != id ? move_to : std::optional<std::string>();

  // Every deal of the stage moves before it goes, past the cloud's row cap: one left behind would
  // be on a stage that no longer exists.
  auto deals = cloud_all_rows(*app, open->token,
                              RestQuery::table("cloud_pipeline_cards")
                                  .eq("business_id", open->business_id)
                                  .eq("stage_id", id)
                                  .select("id")
                                  .build());
  if (!deals) return command_error(deals.error());
  // A stage without deals goes straight to the delete, and the target is not checked.
  if (!deals->empty()) {
    if (!target) return pipeline_refusal("Its deals need a stage to go to first.");
    // Deals move only to another stage of the same pipeline of the open business.
    auto stages = crm_rows(*app, open->token,
                           RestQuery::table("cloud_pipeline_stages")
                               .eq("business_id", open->business_id)
                               .in("id", {id, *target})
                               .select("id,pipeline_id")
                               .build());
    if (!stages) return command_error(stages.error());
    // One read asks for both stages and promises no order, so each is picked out by its id; a null
    // pointer means it is not among this business's stages.
    const Json* from = row_with_id(*stages, id);
    const Json* to = row_with_id(*stages, *target);
    // The target's key is tested before it is read, because [] on a const object with a missing
    // key is undefined in nlohmann json.
    if (!from || !to || !to->contains("pipeline_id") || from->value("pipeline_id", Json()) != (*to)["pipeline_id"]) {
      return pipeline_refusal(std::string(kNoStageHere));
    }
    for (const auto& deal : *deals) {
      if (!deal.is_object() || !deal.contains("id") || !deal["id"].is_string()) continue;
      // No position is asked for. A failed move returns before the delete, so the stage is still
      // there; a second run reads only the deals left on it and carries on.
      auto moved = move_card(*app->cloud, open->token, deal["id"].get<std::string>(), *target, std::nullopt);
      if (!moved) return command_error(cloud_error_message(moved.error()));
    }
  }
  auto deleted = crm_send(*app, "DELETE",
                          RestQuery::table("cloud_pipeline_stages").eq("business_id", open->business_id).eq("id", id).build(),
                          open->token);
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

// Sends one delete for the pipeline row; its stages and deals are neither read nor moved here
// first.
CommandResult cmd_delete_pipeline(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto deleted = crm_send(*app, "DELETE",
                          RestQuery::table("cloud_pipelines").eq("business_id", open->business_id).eq("id", id).build(),
                          open->token);
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

// Works both ways: true archives the pipeline and false brings it back. The second argument must
// be a boolean, as get throws on anything else.
CommandResult cmd_archive_pipeline(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const bool archived = args.at(1).get<bool>();
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto patched = patch_pipeline(*app->cloud, open->token, open->business_id, id, Json{{"is_archived", archived}});
  if (!patched) return command_error(cloud_error_message(patched.error()));
  return command_ok(Json(nullptr));
}

// Answers the pipelines that are not archived, in position order, each with its stages nested
// under "stages".
CommandResult cmd_pipelines(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto pipelines = cloud_all_rows(*app, open->token,
                            RestQuery::table("cloud_pipelines")
                                .eq("business_id", open->business_id)
                                .eq("is_archived", "false")
                                .select("id,name,position")
                                .order("position")
                                .build());
  if (!pipelines) return command_error(pipelines.error());
  // Returning here saves a stage request that would have no pipeline ids to ask for.
  if (pipelines->empty()) return command_ok(Json::array());
  auto stages = stages_of_pipelines(*app, *open, *pipelines, "id,name,kind,position,pipeline_id");
  if (!stages) return command_error(stages.error());
  Json out = Json::array();
  for (const auto& p : *pipelines) {
    // A missing id or name becomes null, so the entry keeps the same keys for the front end.
    const Json id = p.is_object() && p.contains("id") ? p["id"] : Json(nullptr);
    Json entry{{"id", id}, {"name", p.is_object() && p.contains("name") ? p["name"] : Json(nullptr)}};
    Json list = Json::array();
    // The stages of this pipeline are handed out one at a time, until next() gives none.
    auto picked = write_pipeline_stages(*stages, id);
    while (auto stage = picked.next()) list.push_back(std::move(*stage));
    entry["stages"] = std::move(list);
    out.push_back(std::move(entry));
  }
  return command_ok(out);
}

// The fuller list, with descriptions, colours and figures from the open deals. Archived pipelines
// are left out unless the first argument is exactly true; a missing or non-boolean one counts as
// false.
CommandResult cmd_pipeline_list(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool all = args.has(0) && args.at(0).is_boolean() && args.at(0).get<bool>();
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto query = RestQuery::table("cloud_pipelines").eq("business_id", open->business_id);
  // eq changes the query in place, so the filter holds for the read below although its result is
  // not used.
  if (!all) query.eq("is_archived", "false");
  auto pipelines = cloud_all_rows(*app, open->token,
                            query.select("id,name,description,accent,position,is_archived").order("position").build());
  if (!pipelines) return command_error(pipelines.error());
  if (pipelines->empty()) return command_ok(Json::array());
  auto stages = stages_of_pipelines(*app, *open, *pipelines, "id,name,kind,position,probability,pipeline_id");
  if (!stages) return command_error(stages.error());
  // Each pipeline's figures count and sum all its open deals: read past the cloud's row cap.
  auto deals = cloud_all_rows(*app, open->token,
                              RestQuery::table("cloud_pipeline_cards")
                                  .eq("business_id", open->business_id)
                                  .eq("status", "open")
                                  .select("id,pipeline_id,value")
                                  .build());
  if (!deals) return command_error(deals.error());
  Json out = Json::array();
  // The pipelines are moved into the rows and must not be used after this; the stages and deals
  // are only read.
  for (auto& row : pipeline_list_rows(std::move(*pipelines), *stages, *deals)) out.push_back(std::move(row));
  return command_ok(out);
}

// Joins two reads that differ in filter and order: the open deals as they are arranged, and the
// recently closed ones.
CommandResult cmd_pipeline_board(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& pipeline_id = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // Gives a fresh query at each call, so the filters of the open read do not carry over into the
  // closed one.
  auto base = [&] {
    return RestQuery::table("cloud_pipeline_cards")
        .eq("business_id", open->business_id)
        .eq("pipeline_id", pipeline_id)
        .select(kCardColumns);
  };
  // The board shows every deal of the pipeline: read past the cloud's row cap.
  auto opened =
      cloud_all_rows(*app, open->token, base().eq("status", "open").order("position").order("created_at").build());
  if (!opened) return command_error(opened.error());
  // The cut-off runs from this moment, not from midnight: a deal closed 89 days ago is shown, one
  // closed 91 days ago is not. A closed deal without a closed_at does not match the comparison
  // either.
  const std::string since = rfc3339_utc(clock().now() - kBoardClosedFor);
  auto closed = cloud_all_rows(*app, open->token,
                               base().neq("status", "open").gte("closed_at", since).order("closed_at", true).build());
  if (!closed) return command_error(closed.error());
  Json out = Json::array();
  // Open deals go first, then the closed ones, each part in the order its read gave.
  for (auto& row : *opened) out.push_back(std::move(row));
  for (auto& row : *closed) out.push_back(std::move(row));
  return command_ok(out);
}

}  // namespace pos
