/*
 * Shapes and sums JSON rows of deals, stages and pipelines, and checks the paths and bytes of
 * recordings. Rows are matched by id: small lookups scan for the first match, while the pipeline
 * list groups all stages and deals by owner in one go. Rows or members of an unexpected type are
 * skipped or count as null or 0 instead of failing. Only the move of a deal calls the cloud; the
 * rest works on its arguments alone and shares no state.
 */
#include "cloud/crm/crm_rows.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/util/base64.hpp"
#include "core/util/float_text.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The rows of `rows` that belong to each of `owners` by their `key` member (JSON equality with
// the owner's id value), in row order. Text ids, the usual case, are matched through a map, so a
// hundred thousand deals over two hundred pipelines cost one pass.
std::vector<std::vector<std::size_t>> rows_by_owner(const std::vector<Json>& owner_ids, std::span<const Json> rows,
                                                    std::string_view key) {
  // Parallel to `owner_ids`: out[i] holds indexes into `rows`, not copies, for the owner at
  // position i.
  std::vector<std::vector<std::size_t>> out(owner_ids.size());
  // The keys are views into the texts of `owner_ids`, which must stay unchanged while the map is
  // in use. Each key holds a list, so owners sharing one id all receive its rows.
  std::unordered_map<std::string_view, std::vector<std::size_t>, TextHash, std::equal_to<>> by_text;
  std::vector<std::size_t> other_ids;
  for (std::size_t i = 0; i < owner_ids.size(); ++i) {
    if (owner_ids[i].is_string()) {
      by_text[owner_ids[i].get_ref<const std::string&>()].push_back(i);
    } else {
      other_ids.push_back(i);
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Json& row = rows[r];
    if (!row.is_object()) continue;
    const auto it = row.find(key);
    if (it == row.end()) continue;
    if (it->is_string()) {
      if (auto hit = by_text.find(it->get_ref<const std::string&>()); hit != by_text.end()) {
        for (auto owner : hit->second) out[owner].push_back(r);
      }
      // A text can equal only a text id, and those are all in the map, so the slower comparison
      // below is not needed.
      continue;
    }
    for (auto owner : other_ids) {
      if (owner_ids[owner] == *it) out[owner].push_back(r);
    }
  }
  return out;
}

// Tests one path segment, not a whole path: "a..b" passes since only a segment that is exactly
// ".." climbs a folder. An empty part passes too, so recording_path tests the owner for that
// itself.
bool unsafe_path_part(std::string_view part) {
  if (part == "." || part == "..") return true;
  for (unsigned char c : part) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A missing row and a missing member both give JSON null, so the caller can set the result without
// asking which it was. A value found is copied whatever its type.
Json name_of(const Json* row, std::string_view key) {
  if (!row) return nullptr;
  const auto it = row->find(key);
  return it == row->end() ? Json(nullptr) : *it;
}

}  // namespace

CloudResult<void> move_card(const CloudClient& client, std::string_view token, std::string_view card_id,
                            std::string_view stage_id, std::optional<std::int64_t> position) {
  Json args{{"p_card_id", std::string(card_id)},
            {"p_stage_id", std::string(stage_id)},
            {"p_position", position ? Json(*position) : Json(nullptr)}};
  auto answer = cloud_rpc(client, token, "pipeline_move_card", args);
  // Only success or failure is passed on; what the procedure returned is dropped.
  if (!answer) return std::unexpected(answer.error());
  return {};
}

double value_as_number(const Json* value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  // The text "12.5" gives 12.5, while "12 EUR" is not wholly a number and gives 0.
  if (value->is_string()) return float_text_value(value->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::string_view document_kind(std::string_view doc_type) { return doc_type == "quote" ? "quote" : "invoice"; }

Json new_crm_event_row(std::string_view business_id, std::string_view card_id, const std::optional<std::string>& user_id,
                       std::string_view kind, Json metadata) {
  return Json{{"business_id", std::string(business_id)},
              {"card_id", std::string(card_id)},
              {"kind", std::string(kind)},
              {"metadata", std::move(metadata)},
              {"created_by", user_id ? Json(*user_id) : Json(nullptr)}};
}

std::vector<std::string> distinct_values(std::span<const Json> rows, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find(key);
    if (it != row.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  // Sorting must come first, as unique drops only neighbouring equals: b, a, b becomes a, b, b and
  // then a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The result points into `rows`, so it holds only as long as those rows are neither moved nor
// destroyed.
const Json* row_with_id(std::span<const Json> rows, std::optional<std::string_view> id) {
  if (!id) return nullptr;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("id");
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>() == *id) return &row;
  }
  return nullptr;
}

void put_stage_names(std::vector<Json>& deals, std::span<const Json> stages, std::span<const Json> pipelines) {
  auto text_of = [](const Json& row, std::string_view key) -> std::optional<std::string_view> {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  };
  for (auto& deal : deals) {
    if (!deal.is_object()) continue;
    // A deal without a text id passes none on, row_with_id answers null and name_of turns that
    // into JSON null. Both lookups finish before the deal is written to, because the ids are views
    // into it.
    const Json* stage = row_with_id(stages, text_of(deal, "stage_id"));
    const Json* pipeline = row_with_id(pipelines, text_of(deal, "pipeline_id"));
    deal["stage_name"] = name_of(stage, "name");
    deal["stage_kind"] = name_of(stage, "kind");
    deal["pipeline_name"] = name_of(pipeline, "name");
  }
}

std::vector<Json> pipeline_list_rows(std::vector<Json> pipelines, std::span<const Json> stages,
                                     std::span<const Json> open_deals) {
  std::vector<Json> ids;
  ids.reserve(pipelines.size());
  for (const auto& p : pipelines) {
    const auto it = p.is_object() ? p.find("id") : p.end();
    // Every pipeline gets an id slot, null where it has none, so that position i means the same
    // pipeline in `ids`, `stages_of` and `deals_of`.
    ids.push_back(p.is_object() && it != p.end() ? *it : Json(nullptr));
  }
  const auto stages_of = rows_by_owner(ids, stages, "pipeline_id");
  const auto deals_of = rows_by_owner(ids, open_deals, "pipeline_id");
  for (std::size_t i = 0; i < pipelines.size(); ++i) {
    Json& row = pipelines[i];
    if (!row.is_object()) continue;
    Json list = Json::array();
    for (auto s : stages_of[i]) list.push_back(stages[s]);
    double sum = 0;
    for (auto d : deals_of[i]) {
      // No object check is needed here, since rows_by_owner returns object rows only. Deals worth
      // 100 and "50.5" give an open_count of 2 and an open_value of 150.5.
      const auto it = open_deals[d].find("value");
      sum += value_as_number(it == open_deals[d].end() ? nullptr : &*it);
    }
    row["stages"] = std::move(list);
    row["open_count"] = static_cast<std::int64_t>(deals_of[i].size());
    // A value text such as "inf" can make the sum infinite, and JSON has no number for that.
    row["open_value"] = std::isfinite(sum) ? Json(sum) : Json(nullptr);
  }
  return pipelines;
}

DealFigures deal_figures(std::span<const Json> open_deals, std::span<const Json> closed_deals) {
  DealFigures f;
  auto value_of = [](const Json& row) {
    const auto it = row.find("value");
    return value_as_number(it == row.end() ? nullptr : &*it);
  };
  // Counts rows that are not objects as well, though they add nothing to the value below.
  f.open_count = static_cast<std::int64_t>(open_deals.size());
  for (const auto& row : open_deals) {
    if (row.is_object()) f.open_value += value_of(row);
  }
  for (const auto& row : closed_deals) {
    if (!row.is_object()) continue;
    const auto status = row.find("status");
    if (status == row.end() || !status->is_string()) continue;
    const auto& text = status->get_ref<const std::string&>();
    // The match is exact, so "Won" or any other status is counted on neither side. The value of a
    // lost deal is not summed.
    if (text == "won") {
      ++f.won_count;
      f.won_value += value_of(row);
    } else if (text == "lost") {
      ++f.lost_count;
    }
  }
  return f;
}

std::optional<std::string> media_bytes(std::string_view base64) {
  // The base64 alphabet has no comma, so a first comma can only end a prefix:
  // "data:audio/webm;base64,AAAA" leaves "AAAA". Without a comma the whole text is decoded.
  if (const auto comma = base64.find(','); comma != std::string_view::npos) base64.remove_prefix(comma + 1);
  // The shared decoder forgives white space at the ends; a recording cut by a line break must not
  // pass as a shorter one.
  for (unsigned char c : base64) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return std::nullopt;
  }
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> recording_path(std::string_view business_id, std::string_view owner_id,
                                          std::string_view file_id, std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  // The dots are already gone here, so ".webm" is tested and used as "webm", giving for example
  // "b1/d1/f1.webm". The business and file ids go in as given, so the caller must supply proper
  // ones.
  if (owner_id.empty() || unsafe_path_part(owner_id) || unsafe_path_part(extension)) return std::nullopt;
  return std::string(business_id) + "/" + std::string(owner_id) + "/" + std::string(file_id) + "." +
         std::string(extension);
}

bool recording_of_business(std::string_view path, std::string_view business_id) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const auto slash = path.find('/');
  // The whole first segment is compared, so "b12/d1/f1.webm" is not taken for business "b1". With
  // the leading slashes dropped that segment is never empty, so an empty business id matches
  // nothing.
  if (slash == std::string_view::npos || path.substr(0, slash) != business_id) return false;
  return valid_private_path(path);
}

}  // namespace pos
