/*
 * Checks and cleans what comes in for a pipeline, its stages and its deals, and sends the change
 * of one pipeline to the cloud. The cleaning goes key by key: the spelling is turned into a row
 * key, looked up in a fixed list, and the value passed through the rule for that key. A refusal
 * ends the cleaning at once as the error text of a std::expected, so no half-cleaned object gets
 * out.
 */
#include "cloud/pipeline/pipeline_rows.hpp"

#include <array>
#include <cmath>

#include "cloud/rest/rest_query.hpp"
#include "core/util/float_text.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The keys a deal may set; clean_deal_fields drops a key outside this list without an error.
constexpr std::array<std::string_view, 11> kDealFieldKeys{
    "contact_email", "contact_phone", "customer_id", "customer_name", "due_at", "lost_reason",
    "notes",         "owner_id",      "priority",    "title",         "value"};

// "ownerId" becomes "owner_id". A leading capital gets its underscore too, so "Title" becomes
// "_title", which is no known key.
std::string deal_field_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

Json deal_value(const Json& v) {
  double n = 0;
  if (v.is_number()) {
    n = v.get<double>();
  } else if (v.is_string()) {
    n = float_text_value(v.get_ref<const std::string&>()).value_or(0);
  }
  // Tested before infinity, so minus infinity ends as 0 and only plus infinity as null. A value
  // that is neither number nor text is still the starting 0.
  if (std::isnan(n) || n < 0) return 0.0;
  if (std::isinf(n)) return nullptr;
  return n;
}

// A text trimmed, null once nothing is left; any other value unchanged.
Json trimmed_text_or_null(const Json& v) {
  if (!v.is_string()) return v;
  const auto t = trim_ws(v.get_ref<const std::string&>());
  return t.empty() ? Json(nullptr) : Json(std::string(t));
}

}  // namespace

bool is_pipeline_colour(std::string_view colour) {
  for (std::string_view c : {"sky", "rose", "amber", "slate", "violet", "emerald"}) {
    if (colour == c) return true;
  }
  return false;
}

std::expected<std::string, std::string> check_stage_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::string("open");
  if (*kind == "open" || *kind == "won" || *kind == "lost") return *kind;
  return std::unexpected(std::string("A stage is open, won or lost."));
}

std::expected<Json, std::string> clean_deal_fields(const Json& fields) {
  Json out = Json::object();
  if (!fields.is_object()) return out;
  // When both spellings come, "ownerId" sorts before "owner_id" ('I' is below '_'), so the
  // snake_case one is written last.
  for (const auto& [raw_key, v] : fields.items()) {
    const std::string key = deal_field_key(raw_key);
    bool known = false;
    for (auto k : kDealFieldKeys) known = known || k == key;
    if (!known) continue;
    if (key == "title") {
      if (v.is_string()) {
        const auto t = trim_ws(v.get_ref<const std::string&>());
        if (t.empty()) return std::unexpected(std::string("Give the deal a name."));
        out[key] = std::string(t);
      } else {
        // Only a text title is checked; a null or a number passes as it came.
        out[key] = v;
      }
    } else if (key == "priority") {
      if (!v.is_string() || (v != "low" && v != "normal" && v != "high")) {
        return std::unexpected(std::string("A deal's priority is low, normal or high."));
      }
      out[key] = v;
    } else if (key == "value") {
      out[key] = deal_value(v);
    } else if (key == "owner_id" || key == "customer_id") {
      // "walk-in" names nobody in particular.
      out[key] = v.is_string() && v == "walk-in" ? Json(nullptr) : trimmed_text_or_null(v);
    } else {
      out[key] = trimmed_text_or_null(v);
    }
  }
  return out;
}

CloudResult<Json> patch_pipeline(const CloudClient& client, std::string_view token, std::string_view business_id,
                                 std::string_view pipeline_id, const Json& set) {
  // Both filters must match, so the id of another business's pipeline changes no row.
  auto path = RestQuery::table("cloud_pipelines").eq("business_id", business_id).eq("id", pipeline_id).build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "PATCH", *path, token);
  req.json(set);
  return cloud_send_json(req);
}

}  // namespace pos
