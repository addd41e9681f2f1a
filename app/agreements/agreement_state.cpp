/*
 * Builds the full signing state of one document as a single JSON answer. It reads the document,
 * its active links and their signatures, in that order because each step needs the one before, and
 * lets agreement_source fix which version of the terms applies. Stored copies that lack the newest
 * signature can be redrawn on the way, and a failure there does not stop the answer. The active
 * links are then sorted into one whole-document link and a set keyed by witness, and revoked links
 * form the archive.
 */
#include "app/agreements/agreement_state.hpp"

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_services.hpp"
#include "app/docprint/document_business.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/log.hpp"
#include "print/supply/supply_agreement.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/verification.hpp"

namespace pos {
namespace {

Json state_member(const Json& row, const char* key) {
  if (!row.is_object()) return Json(nullptr);
  auto it = row.find(key);
  return it == row.end() ? Json(nullptr) : *it;
}

// Null, missing, or a row that is no object: the whole-document link.
bool whole_document_scope(const Json& link) {
  return !link.is_object() || state_member(link, "party_scope").is_null();
}

// The stored copy of every link older than the newest signature, rebuilt once and stored again.
// A copy records the cloud's time of the newest signature it holds (copy_current_to), so both
// sides of the comparison are the cloud's clock. Failures are passed over: the state is still
// answered.
void refresh_outdated_copies(const App& app, std::string_view token, std::string_view business_id,
                             const Json& document, const std::vector<Json>& links,
                             const std::vector<Json>& signatures) {
  std::optional<std::string> latest;
  for (const auto& s : signatures) {
    const Json at = state_member(s, "signed_at");
    // The comparison is on text, the same way copy_current_to finds its time, so both arrive at
    // the same newest signature.
    if (at.is_string() && (!latest || at.get_ref<const std::string&>() > *latest)) latest = at.get<std::string>();
  }
  if (!latest) return;
  std::vector<std::string> outdated;
  for (const auto& link : links) {
    // A link that has no stored copy yet is left alone: this only renews copies and does not make
    // first ones.
    if (!state_member(link, "document_path").is_string()) continue;
    const Json updated = state_member(link, "document_updated_at");
    // With a newest signature at 10:05, a copy current to 10:00 is redrawn and one current to
    // 10:05 is kept. A copy without a recorded time counts as outdated.
    if (updated.is_string() && updated.get_ref<const std::string&>() >= *latest) continue;
    const Json id = state_member(link, "id");
    if (id.is_string()) outdated.push_back(id.get<std::string>());
  }
  // Leaving here spares the usual call the drawing of a PDF, with its picture downloads.
  if (outdated.empty()) return;
  auto copy = document_agreement_paper(app, business_id, token, document, signatures);
  if (!copy) {
    log_warn("agreements", "a signed agreement copy could not be made: {}", copy.error());
    return;
  }
  // Every outdated link gets the same copy, current to the newest signature.
  const Json current_to = copy_current_to(Json(nullptr), signatures);
  // A copy that fails to store keeps its old time, so it is found outdated again at the next
  // refresh; the remaining links are still tried.
  for (const auto& id : outdated) {
    if (auto stored = store_agreement_pdf(*app.cloud, token, copy->bytes, business_id, id, current_to); !stored) {
      log_warn("agreements", "a signed agreement copy could not be stored: {}", cloud_error_message(stored.error()));
    }
  }
}

// The decimal text of scope - 100, written without overflow for the most negative scopes.
std::string witness_key(std::int64_t scope) {
  // Scope 0 gives "-100" and scope 1 gives "-99". The subtraction is done only where its result
  // still fits in 64 bits.
  if (scope >= INT64_MIN + 100) return std::to_string(scope - 100);
  // Adding 1 before negating keeps the lowest value in range: INT64_MIN becomes
  // 9223372036854775807, then plus 1 and plus 100 gives 9223372036854775908, written with a minus
  // sign.
  const std::uint64_t magnitude = static_cast<std::uint64_t>(-(scope + 1)) + 1u + 100u;
  return "-" + std::to_string(magnitude);
}

Json signature_summaries(const Json& list) {
  Json out = Json::array();
  if (list.is_array()) {
    for (const auto& s : list) out.push_back(document_signature_parties(s));
  }
  return out;
}

}  // namespace

// Adds the address and its QR picture to a copy of the link. Without a usable token the link comes
// back unchanged, with neither member added; if only the picture fails, "url" is set and "qr_svg"
// is null.
Json signing_link_view(const Json& link) {
  Json copy = link;
  if (!copy.is_object()) return copy;
  auto url = signing_address(state_member(copy, "token"));
  if (!url) return copy;
  auto svg = print::verification_qr_svg(*url);
  copy["qr_svg"] = svg ? Json(*svg) : Json(nullptr);
  copy["url"] = *url;
  return copy;
}

Json document_signature_parties(const Json& signature) {
  return Json{{"partyIndex", state_member(signature, "party_index")},
              {"partyName", state_member(signature, "party_name")},
              {"signedAt", state_member(signature, "signed_at")}};
}

Json document_agreement_parties(const Json& document, std::string_view today) {
  const Json terms = print::merged_supply_terms(document, today);
  Json out = Json::array();
  std::int64_t index = 0;
  for (const auto& customer : print::supply_customer_entries(terms)) {
    const Json name = state_member(customer, "name");
    const bool named = name.is_string() && !name.get_ref<const std::string&>().empty();
    // The index counts unnamed customers too, so it stays the position in the terms: with the
    // second of three unnamed, the result is 0, 1 and 2, with an empty name at 1.
    out.push_back(Json{{"index", index++}, {"name", named ? name : Json("")}});
  }
  return out;
}

Gate<Json> document_agreement_state(const App& app, const std::string& business_id, std::string_view token,
                                    std::string_view document_id, bool refresh) {
  auto document = fetch_cloud_document(app, token, business_id, document_id);
  if (!document) return std::unexpected(document.error());
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  const AgreementSubject subject{business_id, "invoice", std::string(document_id)};

  auto links = active_agreement_links(*app.cloud, token, subject);
  if (!links) return std::unexpected(cloud_error_message(links.error()));
  auto signatures = signatures_of_links(*app.cloud, token, row_ids(*links));
  if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
  // Signed, the terms shown are those signed; the copies are drawn from them too.
  const AgreementSource source = agreement_source(app, token, *business, *document, *signatures);
  // The refresh gets the document from `source`, not the raw row, so redrawn copies and the terms
  // returned below agree.
  if (refresh) refresh_outdated_copies(app, token, business_id, source.document, *links, *signatures);
  auto past = past_agreement_links(*app.cloud, token, subject);
  if (!past) return std::unexpected(cloud_error_message(past.error()));

  Json state = print::read_supply_agreement_terms(source.document, source.goods, source.today);

  Json link = Json(nullptr);
  Json witness_links = Json::object();
  for (const auto& l : *links) {
    if (whole_document_scope(l)) {
      // If several active links cover the whole document, the last one listed is the one returned.
      link = signing_link_view(l);
      continue;
    }
    const Json scope = state_member(l, "party_scope");
    if (!scope.is_number_integer()) continue;
    // Casting a larger unsigned scope would wrap to a negative one and file the link under a wrong
    // key, so such a link is left out.
    if (scope.is_number_unsigned() && scope.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    const std::int64_t s = scope.get<std::int64_t>();
    witness_links[witness_key(s)] = signing_link_view(l);
  }
  Json archive = Json::array();
  for (const auto& p : *past) {
    // The archive gets its signatures from within each revoked link's row; the active ones were
    // read separately above.
    archive.push_back(Json{{"id", state_member(p, "id")},
                           {"revokedAt", state_member(p, "revoked_at")},
                           {"documentPath", state_member(p, "document_path")},
                           {"signatures", signature_summaries(state_member(p, "signatures"))}});
  }
  // These members come from the row as it is now, not from the signed values, so status and e-mail
  // stay current while the terms above stay as signed.
  state["document"] = Json{{"id", std::string(document_id)},
                           {"type", state_member(*document, "type")},
                           {"invoice_number", state_member(*document, "invoice_number")},
                           {"status", state_member(*document, "status")},
                           {"customer_email", state_member(*document, "customer_email")},
                           {"currency", state_member(*document, "currency")}};
  state["signing"] = Json{{"link", link},
                          {"witnessLinks", witness_links},
                          {"signatures", signature_summaries(Json(*signatures))},
                          {"archive", archive}};
  return state;
}

}  // namespace pos
