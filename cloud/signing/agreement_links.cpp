#include "cloud/signing/agreement_links.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "cloud/business/web_app.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// The link table filtered to the open business's links of the subject.
RestQuery subject_links(const AgreementSubject& subject) {
  auto q = RestQuery::table("cloud_agreement_links");
  q.id_eq("business_id", subject.business_id).eq("subject_type", subject.type).id_eq("subject_id", subject.id);
  return q;
}

// The subject's active links of the scope (none: the whole-agreement links), oldest first.
RestQuery scope_links(const AgreementSubject& subject, std::optional<std::int64_t> scope) {
  auto q = subject_links(subject);
  q.is_null("revoked_at");
  if (scope) {
    q.eq("party_scope", std::to_string(*scope));
  } else {
    q.is_null("party_scope");
  }
  q.select(kAgreementLinkColumns).order("created_at").order("id");
  return q;
}

CloudResult<Json> send_link_call(const CloudClient& client, std::string_view method, const RestQuery& query,
                                 std::optional<std::string_view> token, const Json* body = nullptr,
                                 std::string_view prefer = {}) {
  auto path = query.build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (body) req.json(*body);
  return cloud_send_json(req);
}

// Every row of a link read, past the cloud's row cap: a subject's links pile up as they are
// revoked and made again.
CloudResult<std::vector<Json>> agreement_link_rows(const CloudClient& client, const RestQuery& query,
                                         std::optional<std::string_view> token) {
  auto path = query.build();
  if (!path) return std::unexpected(path.error());
  // Counted, so that the usual few links come in one answer.
  return read_all_pages(cloud_page_reader(client, token ? std::optional<std::string>(*token) : std::nullopt, false), *path,
                        std::numeric_limits<std::size_t>::max(), true);
}

// The signatures given through `link_ids` (`columns`, which carry the row id), by party index: a
// hundred links a read, each read paged.
CloudResult<std::vector<Json>> agreement_signature_rows(const CloudClient& client, std::optional<std::string_view> token,
                                                   const std::vector<std::string>& link_ids, std::string_view columns) {
  if (link_ids.empty()) return std::vector<Json>{};
  return read_rows_of_ids(
      cloud_page_reader(client, token ? std::optional<std::string>(*token) : std::nullopt, false), link_ids,
      [&](const std::vector<std::string>& some) {
        auto q = RestQuery::table("cloud_agreement_signatures");
        q.in("link_id", some).select(columns).order("party_index");
        return q.build();
      },
      false);
}

Json link_member_or_null(const Json& row, const char* key) {
  if (!row.is_object()) return Json(nullptr);
  auto it = row.find(key);
  return it == row.end() ? Json(nullptr) : *it;
}

// The link kept among active links of one subject and scope, given oldest first: a link that
// carries a signature is never the one given up (the newest of them when several do); with
// none signed, the oldest. The signatures are asked for only when there is a choice.
CloudResult<Json> kept_of_links(const CloudClient& client, std::optional<std::string_view> token,
                                const std::vector<Json>& links) {
  if (links.empty()) return Json(nullptr);
  if (links.size() == 1) return links.front();
  std::vector<std::string> ids;
  for (const auto& link : links) {
    const Json id = link_member_or_null(link, "id");
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  if (ids.empty()) return links.front();
  auto signatures = agreement_signature_rows(client, token, ids, "id,link_id");
  if (!signatures) return std::unexpected(signatures.error());
  std::set<std::string> signed_links;
  for (const auto& signature : *signatures) {
    const Json id = link_member_or_null(signature, "link_id");
    if (id.is_string()) signed_links.insert(id.get<std::string>());
  }
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const Json id = link_member_or_null(*it, "id");
    if (id.is_string() && signed_links.contains(id.get<std::string>())) return *it;
  }
  return links.front();
}

// The insert of a new link, and its row: the same for every attempt of one link.
RestQuery new_link_query() {
  auto q = RestQuery::table("cloud_agreement_links");
  q.select(kAgreementLinkColumns);
  return q;
}
Json new_link_row(const AgreementSubject& subject, const Json& parties, std::optional<std::int64_t> scope) {
  return Json{{"business_id", subject.business_id},
              {"subject_type", subject.type},
              {"subject_id", subject.id},
              {"parties", parties},
              {"party_scope", scope ? Json(*scope) : Json(nullptr)}};
}

}  // namespace

CloudResult<std::vector<Json>> active_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                                      const AgreementSubject& subject) {
  auto q = subject_links(subject);
  q.is_null("revoked_at").select(kAgreementLinkColumns).order("created_at");
  return agreement_link_rows(client, q, token);
}

CloudResult<Json> current_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                         const AgreementSubject& subject) {
  return kept_agreement_link(client, token, subject, std::nullopt);
}

CloudResult<Json> kept_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, std::optional<std::int64_t> scope) {
  auto links = agreement_link_rows(client, scope_links(subject, scope), token);
  if (!links) return std::unexpected(links.error());
  return kept_of_links(client, token, *links);
}

CloudResult<Json> create_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, const Json& parties,
                                        std::optional<std::int64_t> scope) {
  // Links made twice before starts kept one may both be active: the kept one stays, the others
  // are taken back (a revoked link keeps its signatures as the agreement's history), so
  // signatures go through the one link every read names.
  auto existing = agreement_link_rows(client, scope_links(subject, scope), token);
  if (!existing) return std::unexpected(existing.error());
  const std::vector<Json> found = std::move(*existing);
  if (!found.empty()) {
    auto kept = kept_of_links(client, token, found);
    if (!kept) return std::unexpected(kept.error());
    const Json kept_id = link_member_or_null(*kept, "id");
    for (const auto& link : found) {
      const Json other = link_member_or_null(link, "id");
      if (!other.is_string() || other == kept_id) continue;
      if (auto revoked = revoke_agreement_link(client, token, subject, other.get<std::string>()); !revoked) {
        return std::unexpected(revoked.error());
      }
    }
    return *kept;
  }
  auto q = new_link_query();
  const Json body = new_link_row(subject, parties, scope);
  // The link carries an id made here: a retry after a lost answer is the same link.
  auto path = q.build();
  if (!path) return std::unexpected(path.error());
  auto reply = token ? insert_rows_once(client, *token, *path, body, "return=representation")
                     : send_link_call(client, "POST", q, token, &body, "return=representation");
  const CloudError not_handed_back = CloudError::api("The cloud did not hand back the signing link.");
  if (!reply) return std::unexpected(refused_by_row_rules(reply.error()) ? not_handed_back : reply.error());
  if (!reply->is_array() || reply->empty()) return std::unexpected(not_handed_back);
  const Json made = (*reply)[0];
  // Two starts side by side may both have found none and both inserted. Every call keeps the
  // same link of those it then finds and takes its own back when it is not that one, so
  // whatever the order, one link stays and every answer names it.
  auto actives = agreement_link_rows(client, scope_links(subject, scope), token);
  if (!actives) return std::unexpected(actives.error());
  auto kept = kept_of_links(client, token, *actives);
  if (!kept) return std::unexpected(kept.error());
  const Json made_id = link_member_or_null(made, "id");
  if (!kept->is_object() || link_member_or_null(*kept, "id") == made_id || !made_id.is_string()) return made;
  if (auto revoked = revoke_agreement_link(client, token, subject, made_id.get<std::string>()); !revoked) {
    return std::unexpected(revoked.error());
  }
  return *kept;
}

CloudResult<void> revoke_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, std::string_view link_id) {
  auto q = subject_links(subject);
  q.id_eq("id", link_id).is_null("revoked_at");
  const Json body{{"revoked_at", now_text()}};
  auto reply = send_link_call(client, "PATCH", q, token, &body);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

CloudResult<void> revoke_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                         const AgreementSubject& subject) {
  auto q = subject_links(subject);
  q.is_null("revoked_at");
  const Json body{{"revoked_at", now_text()}};
  auto reply = send_link_call(client, "PATCH", q, token, &body);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

CloudResult<void> revoke_agreement_links_before(const CloudClient& client, std::optional<std::string_view> token,
                                                const AgreementSubject& subject, const Json& parties) {
  auto q = subject_links(subject);
  q.is_null("revoked_at");
  // The link an earlier attempt of this same new link made, its outcome unknown or its command
  // cut at a later step, is the one the retry makes: taken back here, it would be found revoked.
  if (auto path = new_link_query().build(); path) {
    if (auto earlier = earlier_insert_id(client, *path, new_link_row(subject, parties, std::nullopt))) q.neq("id", *earlier);
  }
  const Json body{{"revoked_at", now_text()}};
  auto reply = send_link_call(client, "PATCH", q, token, &body);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

CloudResult<std::vector<Json>> past_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                                    const AgreementSubject& subject) {
  auto q = subject_links(subject);
  q.not_null("revoked_at").select(kAgreementLinkColumns).order("revoked_at", true);
  auto links = agreement_link_rows(client, q, token);
  if (!links) return std::unexpected(links.error());
  // The signatures of all of them in a few reads, each link then given its own.
  std::vector<std::string> ids;
  for (const auto& link : *links) {
    if (link.is_object() && link.contains("id") && link["id"].is_string()) ids.push_back(link["id"].get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto signatures = signatures_of_links(client, token, ids);
  if (!signatures) return std::unexpected(signatures.error());
  std::map<std::string, Json> given;
  for (const auto& s : *signatures) {
    const Json link_id = link_member_or_null(s, "link_id");
    if (!link_id.is_string()) continue;
    auto [at, fresh] = given.try_emplace(link_id.get<std::string>(), Json::array());
    at->second.push_back(s);
  }
  std::vector<Json> out;
  for (const auto& link : *links) {
    if (!link.is_object() || !link.contains("id") || !link["id"].is_string()) continue;
    Json copy = link;
    const auto found = given.find(link["id"].get<std::string>());
    copy["signatures"] = found == given.end() ? Json::array() : found->second;
    out.push_back(std::move(copy));
  }
  return out;
}

CloudResult<std::vector<Json>> agreement_link_signatures(const CloudClient& client,
                                                         std::optional<std::string_view> token,
                                                         std::string_view link_id) {
  auto q = RestQuery::table("cloud_agreement_signatures");
  q.id_eq("link_id", link_id).select(kAgreementSignatureShortColumns).order("party_index");
  return agreement_link_rows(client, q, token);
}

CloudResult<std::vector<Json>> signatures_of_links(const CloudClient& client, std::optional<std::string_view> token,
                                                   const std::vector<std::string>& link_ids) {
  return agreement_signature_rows(client, token, link_ids, kAgreementSignatureColumns);
}

bool usable_signing_token(const Json& token) {
  if (!token.is_string()) return false;
  const auto& t = token.get_ref<const std::string&>();
  if (t.empty() || t.size() > 128) return false;
  for (unsigned char c : t) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> signing_address(const Json& token) {
  if (!usable_signing_token(token)) return std::nullopt;
  return web_app_base() + "/sign/" + token.get<std::string>();
}

Json plan_signing_view(const Json& link, const std::vector<Json>& signatures) {
  Json shown = link.is_object() ? link : Json(nullptr);
  if (shown.is_object()) {
    if (auto url = signing_address(link_member_or_null(link, "token"))) shown["url"] = *url;
  }
  Json list = Json::array();
  for (const auto& s : signatures) {
    list.push_back(Json{{"partyIndex", link_member_or_null(s, "party_index")},
                        {"partyName", link_member_or_null(s, "party_name")},
                        {"signedAt", link_member_or_null(s, "signed_at")}});
  }
  return Json{{"link", shown}, {"signatures", list}};
}

Json solar_signature_parties(const Json& signature) {
  return Json{{"partyIndex", link_member_or_null(signature, "party_index")},
              {"partyName", link_member_or_null(signature, "party_name")},
              {"signedAt", link_member_or_null(signature, "signed_at")},
              {"ip", link_member_or_null(signature, "ip")},
              {"device", link_member_or_null(signature, "device")},
              {"geo", link_member_or_null(signature, "geo")}};
}

}  // namespace pos
