/*
 * Builds the signing state of one solar project's supply agreement from several cloud reads. The
 * active links come first, their ids select the signatures, and the past links are read last; the
 * first of these reads that fails ends the build with its sentence. Each signature row then gives
 * two records, one with its pictures as base64 and one from solar_signature_parties. The links are
 * sorted by scope into the main link and the witness links. Separately, a check confirms that a
 * project belongs to a business before its agreement is touched.
 */
#include "app/solar/solar_agreement_state.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_state.hpp"
#include "app/app_state.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "cloud/solar/solar_projects.hpp"
#include "core/util/base64.hpp"

namespace pos {
namespace {

// Hands back a reference into `row`, or to one shared null when `row` is no object or lacks the
// key. The static keeps that null alive after the return; a reference into `row` lasts only as
// long as the row does.
const Json& solar_state_member(const Json& row, const char* key) {
  static const Json null_value;
  if (!row.is_object()) return null_value;
  auto it = row.find(key);
  return it == row.end() ? null_value : *it;
}

// A whole number within the signed 64-bit range, whichever way the JSON reader kept it.
std::optional<std::int64_t> solar_whole_number(const Json& value) {
  // The JSON library also counts unsigned values as integers, so those are excluded here and get
  // their own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Without this check a value such as 2^63 would turn negative in the cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    // A float counts when it has no fraction: 102.0 gives 102, while 102.5 gives none.
    const double d = value.get<double>();
    // 2^63 itself is out of range; every double below it that is whole fits.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> solar_state_text(const Json& row, const char* key) {
  const Json& v = solar_state_member(row, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// The front end's record of a link: its token, signing address and QR code. Storage paths of
// active links stay out of it.
Json solar_link_record(const Json& link) {
  const Json view = signing_link_view(link);
  return Json{{"token", solar_state_member(link, "token")},
              {"url", solar_state_member(view, "url")},
              {"qr_svg", solar_state_member(view, "qr_svg")}};
}

// Makes up to three picture requests for one signature, one for each stored path. A picture that
// is missing or cannot be fetched becomes null and does not fail the whole state.
Json solar_mark(const App& app, std::string_view token, std::string_view business_id, const Json& row) {
  const auto picture = [&](const char* key) -> Json {
    auto b64 = agreement_file_base64(app, token, business_id, solar_state_text(row, key));
    return b64 ? Json(*b64) : Json(nullptr);
  };
  const auto index = solar_whole_number(solar_state_member(row, "party_index"));
  Json mark = Json::object();
  // -1 marks a signature whose party index is absent or not a whole number.
  mark["partyIndex"] = index.value_or(-1);
  mark["name"] = solar_state_text(row, "party_name").value_or("");
  mark["signedAt"] = solar_state_text(row, "signed_at").value_or("");
  mark["ip"] = solar_state_member(row, "ip");
  mark["device"] = solar_state_member(row, "device");
  mark["geo"] = solar_state_member(row, "geo");
  mark["imageBase64"] = picture("signature_path");
  mark["idFrontBase64"] = picture("id_front_path");
  mark["idBackBase64"] = picture("id_back_path");
  return mark;
}

// Unlike an active link's record, a revoked one does carry its document path. Its signatures sit
// inside the link row itself, so no further read is needed; anything but an array there gives an
// empty list.
Json solar_archived_link(const Json& link) {
  Json signatures = Json::array();
  const Json& kept = solar_state_member(link, "signatures");
  if (kept.is_array()) {
    for (const auto& s : kept) signatures.push_back(solar_signature_parties(s));
  }
  return Json{{"id", solar_state_member(link, "id")},
              {"revokedAt", solar_state_member(link, "revoked_at")},
              {"documentPath", solar_state_member(link, "document_path")},
              {"signatures", std::move(signatures)}};
}

}  // namespace

Gate<void> solar_project_of_business(const App& app, std::string_view token, std::string_view business_id,
                                     std::string_view project_id) {
  auto project = fetch_solar_project(*app.cloud, token, business_id, project_id);
  if (!project) return std::unexpected(cloud_error_message(project.error()));
  // The read succeeded but found no such project in this business, which is kept apart from a
  // failed read above.
  if (!*project) return std::unexpected(std::string(kSolarProjectNotFound));
  return {};
}

std::optional<std::string> agreement_file_base64(const App& app, std::string_view token, std::string_view business_id,
                                                 const std::optional<std::string>& path) {
  // No path and a failed fetch look the same to the caller; the reason for a failure is dropped.
  if (!path) return std::nullopt;
  auto bytes = fetch_agreement_file(*app.cloud, token, business_id, *path);
  if (!bytes) return std::nullopt;
  return base64_encode(*bytes);
}

Gate<Json> solar_agreement_state(const App& app, std::string_view token, std::string_view business_id,
                                 std::string_view project_id) {
  const AgreementSubject subject{std::string(business_id), "solar_project", std::string(project_id)};
  auto links = active_agreement_links(*app.cloud, token, subject);
  if (!links) return std::unexpected(cloud_error_message(links.error()));
  std::vector<std::string> ids;
  for (const auto& link : *links) {
    // A link without a text id is left out, so no signatures are asked for it, though it can still
    // appear as a link below.
    if (auto id = solar_state_text(link, "id")) ids.push_back(*id);
  }
  auto signatures = signatures_of_links(*app.cloud, token, ids);
  if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
  auto past = past_agreement_links(*app.cloud, token, subject);
  if (!past) return std::unexpected(cloud_error_message(past.error()));

  // Both arrays grow together, so entry n of each describes the same signature row.
  Json marks = Json::array();
  Json parties = Json::array();
  for (const auto& row : *signatures) {
    marks.push_back(solar_mark(app, token, business_id, row));
    parties.push_back(solar_signature_parties(row));
  }

  Json main_link = nullptr;
  Json witnesses = Json::object();
  for (const auto& link : *links) {
    // A null scope means the whole agreement; a number means one witness, stored 100 above the
    // witness's position.
    const Json& scope = solar_state_member(link, "party_scope");
    if (scope.is_null()) {
      main_link = solar_link_record(link);  // oldest first: the newest stays
      continue;
    }
    const auto number = solar_whole_number(scope);
    // Skips a scope that is not a whole number, and one so low that subtracting 100 would
    // overflow.
    if (!number || *number < std::numeric_limits<std::int64_t>::min() + 100) continue;
    // Undoes the offset: scope 102 becomes the key "2". A later link with the same scope replaces
    // the earlier one.
    witnesses[std::to_string(*number - 100)] = solar_link_record(link);
  }

  Json archive = Json::array();
  for (const auto& link : *past) archive.push_back(solar_archived_link(link));

  Json state = Json::object();
  state["link"] = std::move(main_link);
  state["witnessLinks"] = std::move(witnesses);
  state["signatures"] = std::move(parties);
  state["marks"] = std::move(marks);
  state["archive"] = std::move(archive);
  return state;
}

}  // namespace pos
