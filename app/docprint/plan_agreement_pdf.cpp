/*
 * Draws an instalment plan's agreement in two stages: first its content is gathered, then the
 * content is laid out together with signatures. Content comes either from the store, as the plan
 * stands now, or from text kept beside a signing link. All routes end in plan_agreement_paper_pdf,
 * which collects the signature pictures and drops signatures that no longer fit the party drawn at
 * their index. For a plan read from the store, the content is loaded before any cloud request is
 * made, so a missing plan ends the work early.
 */
#include "app/docprint/plan_agreement_pdf.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/installments/plan_commands.hpp"
#include "app/papers/plan_papers.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/row_read.hpp"
#include "core/time/zones.hpp"
#include "print/installment_agreement.hpp"
#include "print/papers/paper_times.hpp"

namespace pos {
namespace {

// Gives -1 when a row has no usable index, and signatures_over_their_parties drops negative
// indexes. A missing key, the text "1" and the fraction 1.5 all end that way.
std::int64_t plan_signature_index(const Json& row) {
  if (!row.is_object()) return -1;
  auto it = row.find("party_index");
  if (it == row.end() || !it->is_number_integer()) return -1;
  // The JSON library counts unsigned numbers as integers too. One above the signed range, such as
  // 9223372036854775808, would turn negative in the conversion below, so it is refused first.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return it->get<std::int64_t>();
}

// Each signature row as the paper draws it: its party index, name, time and picture.
print::PartySignatures paper_signatures(const App& app, const std::string& token, std::string_view business_id,
                                        const std::vector<Json>& rows, std::optional<std::string_view> zone) {
  print::PartySignatures out;
  for (const auto& row : rows) {
    print::SignedBy by;
    if (auto name = json_str(row, "party_name")) by.name = std::string(*name);
    if (auto at = json_str(row, "signed_at")) by.signed_at_text = format_date_time_long(*at, zone);
    // An empty token skips the download; the signature then keeps its name and time without a
    // picture. A row lacking any of the three fields is still kept.
    if (auto path = json_str(row, "signature_path"); path && !token.empty()) {
      by.signature = fetch_agreement_file(*app.cloud, token, business_id, *path);
    }
    out.emplace_back(plan_signature_index(row), std::move(by));
  }
  return out;
}

// The party entry of a list whose `index` is exactly `index`.
const Json* party_entry_at(const Json& parties, std::int64_t index) {
  if (!parties.is_array()) return nullptr;
  for (const auto& party : parties) {
    if (!party.is_object()) continue;
    const Json at = json_member(party, "index");
    // Parsed JSON holds non-negative whole numbers as unsigned, while values built from signed C++
    // integers stay signed, so an index of 1 has to match in either form.
    if (at.is_number_integer() && !at.is_number_unsigned() && at.get<std::int64_t>() == index) return &party;
    // Without the `index >= 0` test, -1 would be cast to 18446744073709551615 and could match an
    // entry holding that number.
    if (at.is_number_unsigned() && index >= 0 && at.get<std::uint64_t>() == static_cast<std::uint64_t>(index)) {
      return &party;
    }
  }
  return nullptr;
}

// Each borrower's or guarantor's signature kept in the block of its own index while the party the
// link lists there is the party drawn there: a guarantor replaced, moved or renamed since the
// signing leaves its signature over nobody, and of two guarantors of one name each keeps its own.
// A link's entry without a row id (made before links kept one) is matched by its name alone, and
// a link that lists no party at the index by the name the signature was given under. Witnesses
// keep their places.
print::PartySignatures signatures_over_their_parties(print::PartySignatures signatures, const Json& link_parties,
                                                     const Json& drawn_parties) {
  print::PartySignatures out;
  for (auto& [index, by] : signatures) {
    // Indexes from 100 up pass through without a look at either party list; those from 0 to 99
    // must pass the checks below.
    if (index >= 100) {
      out.emplace_back(index, std::move(by));
      continue;
    }
    if (index < 0) continue;
    const Json* drawn = party_entry_at(drawn_parties, index);
    if (!drawn) continue;
    const Json* listed = party_entry_at(link_parties, index);
    const Json signed_for = listed ? *listed : Json{{"name", by.name}};
    if (json_member(signed_for, "name") != json_member(*drawn, "name")) continue;
    // Example: the link lists index 1 as "Ali" with id "g1", and the paper draws index 1 as "Ali"
    // with id "g2". The names agree but the ids differ, so the signature is dropped.
    if (signed_for.contains("id") && json_member(signed_for, "id") != json_member(*drawn, "id")) continue;
    out.emplace_back(index, std::move(by));
  }
  return out;
}

}  // namespace

Gate<PlanAgreementContent> plan_agreement_content_in(const App& app, std::string_view business_id,
                                                     std::string_view plan_id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  // Worked out once and used both for loading the detail and for dating the paper, so the two
  // cannot fall on different days around midnight.
  const std::string today = today_in_zone(json_str(*business, "timezone"));
  auto loaded = [&] {
    auto guard = read_db(*app.store);
    return load_plan_detail(*guard, business_id, plan_id, today);
  }();
  if (!loaded) return std::unexpected(loaded.error().text);
  if (!*loaded) return std::unexpected(std::string("That plan is not here."));
  // Going through text yields the detail as freshly parsed Json, the same form it has when read
  // back from kept content.
  Json detail = Json::parse(write_plan_detail(**loaded).dump());
  drop_other_business_customer(detail, business_id);
  // The parties are taken from the loaded plan, not from `detail`, so the edit made to `detail`
  // above does not reach them.
  return PlanAgreementContent{std::move(*business), std::move(detail), today, plan_signing_parties(**loaded)};
}

Gate<PlanAgreementContent> plan_agreement_content(const App& app, std::string_view plan_id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return plan_agreement_content_in(app, *business, plan_id);
}

// The keys must stay the ones read_plan_agreement_content looks up. Renaming "business" or "today"
// on one side alone would make it return nothing, for texts already kept as well.
std::string plan_agreement_content_text(const PlanAgreementContent& content) {
  return Json{{"business", content.business},
              {"detail", content.detail},
              {"today", content.today},
              {"parties", content.parties}}
      .dump();
}

// Only "today" and "business" are checked: {"today": "2025-12-01", "business": {}} is accepted,
// and "detail" and "parties" are passed on unchecked.
std::optional<PlanAgreementContent> read_plan_agreement_content(std::string_view text) {
  const Json value = json_or_null(text);
  if (!value.is_object()) return std::nullopt;
  const Json today = json_member(value, "today");
  const Json business = json_member(value, "business");
  if (!today.is_string() || !business.is_object()) return std::nullopt;
  return PlanAgreementContent{business, json_member(value, "detail"), today.get<std::string>(),
                              json_member(value, "parties")};
}

Gate<NamedPdf> plan_agreement_paper_pdf(const App& app, const PlanAgreementContent& content, const std::string& token,
                                        const std::vector<Json>& signature_rows, const Json& link) {
  const auto zone = json_str(content.business, "timezone");
  const std::string business_id(json_str(content.business, "id").value_or(""));
  // Signatures are compared with the parties stored in `content`, not with the plan's present
  // ones, so older content keeps the signatures that belonged to it.
  print::PartySignatures signatures = signatures_over_their_parties(
      paper_signatures(app, token, business_id, signature_rows, zone), json_member(link, "parties"), content.parties);
  print::AgreementDocument doc =
      print::installment_agreement_paper(content.business, content.detail, content.today, std::move(signatures));
  doc.logo = document_logo(app, content.business);
  // The title has to be read here, because `doc` is moved away by the next statement.
  std::string file_name = doc.pdf_title + ".pdf";
  auto bytes = print::agreement_pdf(std::move(doc));
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(file_name)};
}

// An empty optional means there is no readable content to draw from; an error means the content
// was read but drawing it failed. Callers need to tell the two apart.
Gate<std::optional<NamedPdf>> signed_plan_agreement_pdf(const App& app, const std::string& token,
                                                        std::string_view business_id, const Json& link,
                                                        const std::vector<Json>& signature_rows) {
  // The limit passed to the fetch is 8 * 1024 * 1024 = 8388608 bytes.
  constexpr std::size_t kContentLimit = 8u * 1024u * 1024u;
  const Json link_id = json_member(link, "id");
  // The id becomes part of the file's path, and get<std::string>() would throw on any other JSON
  // type.
  if (!link_id.is_string()) return std::optional<NamedPdf>();
  const auto text = fetch_agreement_bytes(*app.cloud, token, business_id,
                                          agreement_content_path(business_id, link_id.get<std::string>()), kContentLimit);
  const auto content = text ? read_plan_agreement_content(*text) : std::nullopt;
  if (!content) return std::optional<NamedPdf>();
  auto pdf = plan_agreement_paper_pdf(app, *content, token, signature_rows, link);
  if (!pdf) return std::unexpected(pdf.error());
  return std::optional<NamedPdf>(std::move(*pdf));
}

Gate<NamedPdf> render_plan_agreement_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto content = plan_agreement_content_in(app, business_id, plan_id);
  if (!content) return std::unexpected(content.error());
  // The signatures of the plan's current whole-agreement link; none offline, without a link, or
  // when the link or its signatures cannot be read (the agreement is drawn all the same).
  std::string token_text;
  // These stay null and empty unless both the link and its signatures are read, and the paper is
  // then drawn unsigned.
  Json link = Json(nullptr);
  std::vector<Json> rows;
  if (auto token = cloud_access_token(app)) {
    const std::string business_id(json_str(content->business, "id").value_or(""));
    const AgreementSubject subject{business_id, "installment_plan", std::string(plan_id)};
    auto current = current_agreement_link(*app.cloud, *token, subject);
    // A successful answer may still hold no link, so the object and its text id are checked before
    // the id is used.
    if (current && current->is_object() && json_member(*current, "id").is_string()) {
      if (auto read = agreement_link_signatures(*app.cloud, *token, (*current)["id"].get<std::string>())) {
        // Token, link and rows are set together, only after the signatures were read, so the
        // drawing never gets a link without its rows.
        token_text = *token;
        link = std::move(*current);
        rows = std::move(*read);
      }
    }
  }
  return plan_agreement_paper_pdf(app, *content, token_text, rows, link);
}

Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_plan_agreement_pdf_in(app, *business, plan_id);
}

// Looks up neither the link nor its rows. The content is still the plan as it stands now, so a
// given row is left out when its party has since changed.
Gate<NamedPdf> render_plan_agreement_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id,
                                            const std::string& token, const std::vector<Json>& signature_rows,
                                            const Json& link) {
  auto content = plan_agreement_content_in(app, business_id, plan_id);
  if (!content) return std::unexpected(content.error());
  return plan_agreement_paper_pdf(app, *content, token, signature_rows, link);
}

}  // namespace pos
