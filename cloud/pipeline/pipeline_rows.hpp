#pragma once
// Pipelines, stages and deals as the front end sends them: the colour and stage-kind checks, the
// cleaning of a deal's free-form fields into row keys, and the change of a pipeline row.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// Exactly one of "sky", "rose", "amber", "slate", "violet", "emerald".
bool is_pipeline_colour(std::string_view colour);

// Absent gives "open"; exactly "open", "won" or "lost" gives itself; else "A stage is open, won or
// lost.".
std::expected<std::string, std::string> check_stage_kind(const std::optional<std::string>& kind);

// The row keys a deal's `fields` may set, cleaned (keys in byte order, camelCase turned into
// snake_case, the later of two spellings winning), or the first refusal: "Give the deal a name."
// for a blank title, "A deal's priority is low, normal or high." for any other priority.
std::expected<Json, std::string> clean_deal_fields(const Json& fields);

// PATCH of one pipeline of the business with `set`; the answer (null when empty).
CloudResult<Json> patch_pipeline(const CloudClient& client, std::string_view token, std::string_view business_id,
                                 std::string_view pipeline_id, const Json& set);

}  // namespace pos
