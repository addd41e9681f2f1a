/*
 * Gathers what a supply agreement is drawn from and renders it as a PDF. The document's row comes
 * from the cloud and the product descriptions from the local store; agreement_source then decides
 * whether the current document or the values kept at signing apply. document_agreement_paper makes
 * that decision first, takes document, goods and date from its result, and adds the signers'
 * pictures, the business's marks and a verification code. With signatures but no kept values,
 * drawing also writes those values back to the document's cloud row.
 */
#include "app/agreements/agreement_services.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/papers/paper_blocks.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/log.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/pdf/agreement.hpp"
#include "print/print_text.hpp"
#include "print/supply/supply_agreement.hpp"

namespace pos {
namespace {

// An absent member, a null and a value of another type all read as "no text", so callers need a
// single fallback.
std::optional<std::string> agreement_text_member(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json agreement_member_or_null(const Json& row, const char* key) {
  if (!row.is_object()) return Json(nullptr);
  auto it = row.find(key);
  return it == row.end() ? Json(nullptr) : *it;
}

// A whole number within the signed 64-bit range, else -1.
std::int64_t agreement_party_index(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer is also true for unsigned values, so without this check
    // 9223372036854775808 would be converted to a negative index.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    return value.get<std::int64_t>();
  }
  // A fraction, a text or null ends here, and so does 1.0, since the JSON library holds it as a
  // float.
  return -1;
}

}  // namespace

Gate<Json> fetch_cloud_document(const App& app, std::string_view token, std::string_view business_id,
                                std::string_view document_id) {
  // A malformed id gets the same answer as an unknown one, without a cloud call.
  if (!valid_cloud_id(document_id)) return std::unexpected(std::string(kDocumentNotInCloud));
  auto path = RestQuery::table("cloud_invoices")
                  .id_eq("id", document_id)
                  .id_eq("business_id", business_id)
                  .select("*")
                  .limit(1)
                  .build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto reply = cloud_send_json(cloud_request(*app.cloud, "GET", *path, token));
  if (!reply) return std::unexpected(cloud_error_message(reply.error()));
  // The filter on both ids makes a foreign or unknown document come back as an empty list, which
  // falls through to the sentence below.
  if (reply->is_array() && !reply->empty() && (*reply)[0].is_object()) return (*reply)[0];
  return std::unexpected(std::string(kDocumentNotInCloud));
}

Json agreement_line_items(const App& app, const Json& document) {
  Json out = Json::object();
  const auto items = document.is_object() ? document.find("items") : document.end();
  if (!document.is_object() || items == document.end() || !items->is_array()) return out;
  // The store stays locked until the function returns, so the descriptions of all lines are read
  // under one lock.
  auto guard = lock_db(*app.store);
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    // A present "productId" wins even when it is null; "product_id" is read only when the first
    // key is absent. The two branches make the conditional yield a temporary copy, which this
    // reference keeps alive for the rest of the pass, so `key` below stays valid.
    const Json& id = item.contains("productId") ? item["productId"] : agreement_member_or_null(item, "product_id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) continue;
    const auto& key = id.get_ref<const std::string&>();
    if (out.contains(key)) continue;
    auto row = get_row(*guard, "cloud_products", key);
    // A failed read and an unknown product are both passed over. Such a product has no entry at
    // all, while one found without a description gets an empty text.
    if (!row || !*row) continue;
    std::string description;
    // Trimming serves only the test: a short description of blanks gives way to the long one, but
    // a chosen text keeps its own spacing.
    if (auto s = agreement_text_member(**row, "short_description"); s && !print::trim_unicode(*s).empty()) {
      description = *s;
    } else if (auto d = agreement_text_member(**row, "description")) {
      description = *d;
    }
    out[key] = description;
  }
  return out;
}

std::optional<std::string> cloud_setting_text(const App& app, std::string_view token, std::string_view business_id,
                                              std::string_view key) {
  auto value = fetch_cloud_setting_value(*app.cloud, token, business_id, key);
  // A failed fetch counts as an unset setting, so callers cannot tell the two apart and carry on
  // without the value.
  if (!value || !value->is_string()) return std::nullopt;
  auto text = value->get<std::string>();
  if (print::trim_unicode(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> fetch_optional_agreement_file(const App& app, std::string_view token,
                                                         std::string_view business_id,
                                                         const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return fetch_agreement_file(*app.cloud, token, business_id, *path);
}

std::optional<Json> json_name_value(const Json* object) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find("name");
  if (it == object->end()) return std::nullopt;
  // The member is handed back whatever its type: a null name gives an optional that holds null,
  // not an empty optional.
  return *it;
}

Json copy_current_to(const Json& link, const std::vector<Json>& signatures) {
  std::optional<std::string> latest;
  // Times are compared as text, so their order is right only while they share one format and
  // offset. Signatures at 10:00, 12:00 and 11:00 give 12:00, whatever order they are listed in.
  for (const auto& s : signatures)
    if (auto at = agreement_text_member(s, "signed_at"); at && (!latest || *at > *latest)) latest = std::move(at);
  if (latest) return *latest;
  if (auto made = agreement_text_member(link, "created_at")) return *made;
  return Json(nullptr);
}

Gate<void> keep_signing_values(const App& app, std::string_view token, std::string_view business_id,
                               const Json& document, const Json& goods) {
  Json terms = Json::object();
  // The request carries the terms as one value, so the existing ones are copied first and only the
  // signing values are replaced in them. The document passed in should therefore be freshly read.
  if (auto it = document.find("supply_agreement"); it != document.end() && it->is_object()) terms = *it;
  terms[std::string(print::kSigningValuesKey)] = print::supply_signing_values(document, goods);
  const std::string document_id = agreement_text_member(document, "id").value_or("");
  auto path = RestQuery::table("cloud_invoices").id_eq("id", document_id).id_eq("business_id", business_id).build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(*app.cloud, "PATCH", *path, token);
  req.json(Json{{"supply_agreement", std::move(terms)}});
  if (auto written = cloud_send_json(req); !written) return std::unexpected(cloud_error_message(written.error()));
  return {};
}

// Picks between three cases: no signatures, signatures with kept values, and signatures without
// them. Only the last one writes to the cloud, so a call that merely reads an agreement can still
// change its row.
AgreementSource agreement_source(const App& app, std::string_view token, const Json& business, const Json& document,
                                 const std::vector<Json>& signatures) {
  const auto zone = json_str(business, "timezone");
  if (signatures.empty()) return {document, agreement_line_items(app, document), today_in_zone(zone)};
  // The day of the first signature, by the cloud's times.
  std::optional<std::pair<MicroTime, std::string>> first;
  // Here the times are parsed and compared as moments, unlike in copy_current_to. One that cannot
  // be parsed is skipped, and if none can, the day falls back to today.
  for (const auto& s : signatures)
    if (auto at = agreement_text_member(s, "signed_at"))
      if (auto t = parse_rfc3339(*at); t && (!first || *t < first->first)) first.emplace(*t, *at);
  // The day follows the business's zone: a first signature at 23:30 UTC, in a zone two hours
  // ahead, is dated the next day.
  const std::string day = first ? date_in_zone(first->second, zone) : today_in_zone(zone);
  if (auto kept = print::signed_supply(document)) return {std::move(kept->invoice), std::move(kept->goods), day};

  // Signed before its values were kept: the agreement is pinned as it stands now.
  Json goods = agreement_line_items(app, document);
  // The values are set on a copy in memory as well as stored, so this call's result does not
  // depend on the write succeeding.
  Json pinned = document;
  if (!pinned.contains("supply_agreement") || !pinned["supply_agreement"].is_object())
    pinned["supply_agreement"] = Json::object();
  pinned["supply_agreement"][std::string(print::kSigningValuesKey)] = print::supply_signing_values(document, goods);
  const std::string business_id = agreement_text_member(business, "id").value_or("");
  // A failed write is only logged. The row then still lacks its values, and the next call pins the
  // document as it stands at that time.
  if (auto kept = keep_signing_values(app, token, business_id, document, goods); !kept)
    log_warn("agreements", "the signed agreement's values could not be kept: {}", kept.error());
  // Reading the values back through signed_supply gives this call the same form that later calls
  // get from the stored row.
  auto kept = print::signed_supply(pinned);
  return {std::move(kept->invoice), std::move(kept->goods), day};
}

Gate<NamedPdf> document_agreement_paper(const App& app, std::string_view business_id, std::string_view token,
                                        const Json& drawn, const std::vector<Json>& signatures) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  // Callers may pass a raw row or a document that already went through agreement_source. From here
  // on `source` is used instead of `drawn`, and it must outlive the reference taken to its
  // document.
  const AgreementSource source = agreement_source(app, token, *business, drawn, signatures);
  const Json& document = source.document;
  const std::string document_id = agreement_text_member(document, "id").value_or("");

  std::vector<print::SignedParty> signed_parties;
  signed_parties.reserve(signatures.size());
  for (const auto& row : signatures) {
    print::SignedParty p;
    p.party_index = agreement_party_index(agreement_member_or_null(row, "party_index"));
    p.party_name = agreement_text_member(row, "party_name").value_or("");
    p.signed_at = agreement_text_member(row, "signed_at").value_or("");
    p.ip = agreement_text_member(row, "ip");
    p.device = agreement_member_or_null(row, "device");
    p.geo = agreement_member_or_null(row, "geo");
    // Each picture that has a path costs its own cloud call, up to three per signature; one
    // without a path stays empty and costs none.
    p.signature = fetch_optional_agreement_file(app, token, business_id, agreement_text_member(row, "signature_path"));
    p.id_front = fetch_optional_agreement_file(app, token, business_id, agreement_text_member(row, "id_front_path"));
    p.id_back = fetch_optional_agreement_file(app, token, business_id, agreement_text_member(row, "id_back_path"));
    signed_parties.push_back(std::move(p));
  }

  DocumentBundle bundle = document_settings_bundle(app, *business, nullptr, false);
  print::SupplierMarks marks;
  marks.stamp = std::move(bundle.stamp);
  marks.signature = std::move(bundle.signature);
  // An unset or blank setting gives no path, so that side of the business's identity document is
  // left out and the paper is still made.
  const auto front_path = cloud_setting_text(app, token, business_id, "business_id_front_path");
  const auto back_path = cloud_setting_text(app, token, business_id, "business_id_back_path");
  marks.id_front = fetch_optional_agreement_file(app, token, business_id, front_path);
  marks.id_back = fetch_optional_agreement_file(app, token, business_id, back_path);

  print::AgreementDocument doc =
      print::supply_agreement_paper(*business, document, source.goods, signed_parties, marks, source.today);
  doc.logo = bundle.logo;
  // A document with a kind status counts as a quotation, any other as an invoice; the verification
  // code is requested for that kind.
  const std::string_view kind = document_kind_status(document) ? "quotation" : "invoice";
  doc.verification_code = document_verify_code(app, *business, kind, "cloud_invoices", document_id);
  // The name is taken before `doc` is moved into the renderer, after which its title can no longer
  // be relied on.
  std::string file_name = doc.pdf_title + ".pdf";
  auto bytes = print::agreement_pdf(std::move(doc));
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(file_name)};
}

}  // namespace pos
