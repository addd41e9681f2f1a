#pragma once
// Signing links (`cloud_agreement_links`) and the signatures given through them
// (`cloud_agreement_signatures`): every read and write of them, straight to the cloud. Rows stay
// JSON objects read by key. Every link read, revoke, update and delete is kept inside the open
// business (`business_id`), so a member of two businesses never reaches the other's links.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "core/json/json.hpp"

namespace pos {

// The columns of every link read.
inline constexpr std::string_view kAgreementLinkColumns =
    "id,token,created_at,revoked_at,document_path,document_updated_at,party_scope,parties";
// The full signature read, and the short read of one link.
inline constexpr std::string_view kAgreementSignatureColumns =
    "id,link_id,party_index,party_name,signed_at,ip,user_agent,device,geo,signature_path,id_front_path,id_back_path";
inline constexpr std::string_view kAgreementSignatureShortColumns = "id,party_index,party_name,signed_at,signature_path";

// The subject of a link: "invoice", "installment_plan" or "solar_project", and the subject's id.
struct AgreementSubject {
  std::string business_id;  // the open business
  std::string type;
  std::string id;
};

// The active links of the subject, any scope, oldest first.
CloudResult<std::vector<Json>> active_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                                      const AgreementSubject& subject);
// The kept active whole-agreement link, or null. Of several active links of a subject and scope
// the one kept carries a signature when any does (the newest such, by `created_at`, then `id`),
// else it is the oldest.
CloudResult<Json> current_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                         const AgreementSubject& subject);
// The kept active link of the scope (none: the whole-agreement link), or null.
CloudResult<Json> kept_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, std::optional<std::int64_t> scope);
// The active link of the subject and scope; made (with `parties`) only when there is none. The
// cloud gives a new link its id, token and creation time. The kept active link of the subject and
// scope is the answer: any other active one found, or made beside another start's, is taken back
// (revoked, its signatures kept with it).
CloudResult<Json> create_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, const Json& parties,
                                        std::optional<std::int64_t> scope);
// Revokes one active link of the subject by its id.
CloudResult<void> revoke_agreement_link(const CloudClient& client, std::optional<std::string_view> token,
                                        const AgreementSubject& subject, std::string_view link_id);
// Revokes every active link of the subject in one request.
CloudResult<void> revoke_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                         const AgreementSubject& subject);
// The same before a new link of `parties` (no scope) is made, leaving the link an earlier attempt
// of that same new link made: the retry of an amendment cut after its link finds it live.
CloudResult<void> revoke_agreement_links_before(const CloudClient& client, std::optional<std::string_view> token,
                                                const AgreementSubject& subject, const Json& parties);
// The revoked links, newest revocation first, each with its "signatures".
CloudResult<std::vector<Json>> past_agreement_links(const CloudClient& client, std::optional<std::string_view> token,
                                                    const AgreementSubject& subject);
// The signatures given through one link (short columns), by party index. The link id must come
// from a link read of the open business.
CloudResult<std::vector<Json>> agreement_link_signatures(const CloudClient& client,
                                                         std::optional<std::string_view> token,
                                                         std::string_view link_id);
// The signatures of all the links (full columns), by party index; nothing is sent for no ids.
CloudResult<std::vector<Json>> signatures_of_links(const CloudClient& client, std::optional<std::string_view> token,
                                                   const std::vector<std::string>& link_ids);

// A token that may make a signing address: 1 to 128 of A-Z a-z 0-9 "_" "-". Any other token is
// treated as missing, so nothing the cloud sends can bend the address.
bool usable_signing_token(const Json& token);
// "{web app base}/sign/{token}", or none for an unusable token. A bearer link: never log it.
std::optional<std::string> signing_address(const Json& token);

// {"link": the link with its "url", or null; "signatures": [{partyIndex, partyName, signedAt}]}.
Json plan_signing_view(const Json& link, const std::vector<Json>& signatures);
// {partyIndex, partyName, signedAt, ip, device, geo} of one signature row.
Json solar_signature_parties(const Json& signature);

}  // namespace pos
