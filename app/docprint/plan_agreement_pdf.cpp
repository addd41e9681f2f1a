#include "app/docprint/plan_agreement_pdf.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/installments/plan_commands.hpp"
#include "app/papers/plan_papers.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/row_read.hpp"
#include "core/time/zones.hpp"
#include "print/installment_agreement.hpp"
#include "print/papers/paper_times.hpp"

namespace pos {
namespace {

std::int64_t plan_signature_index(const Json& row) {
  if (!row.is_object()) return -1;
  auto it = row.find("party_index");
  if (it == row.end() || !it->is_number_integer()) return -1;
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
    if (auto path = json_str(row, "signature_path")) {
      by.signature = fetch_agreement_file(*app.cloud, token, business_id, *path);
    }
    out.emplace_back(plan_signature_index(row), std::move(by));
  }
  return out;
}

// The signatures of the plan's current whole-agreement link; none offline, without a link, or when
// the link or its signatures cannot be read (the agreement is drawn all the same).
print::PartySignatures plan_signatures(const App& app, std::string_view business_id, std::string_view plan_id,
                                       std::optional<std::string_view> zone) {
  auto token = cloud_access_token(app);
  if (!token) return {};
  const AgreementSubject subject{std::string(business_id), "installment_plan", std::string(plan_id)};
  auto link = current_agreement_link(*app.cloud, *token, subject);
  if (!link || !link->is_object() || !(*link).contains("id") || !(*link)["id"].is_string()) return {};
  auto rows = agreement_link_signatures(*app.cloud, *token, (*link)["id"].get<std::string>());
  if (!rows) return {};
  return paper_signatures(app, *token, business_id, *rows, zone);
}

// Each borrower's or guarantor's signature placed over the party of the plan it was given for,
// found by role and name, not by its place on the link: a guarantor replaced or moved since the
// signing leaves its signature over nobody rather than over another. Witnesses keep their places.
print::PartySignatures signatures_over_their_parties(print::PartySignatures signatures, const PlanDetail& plan) {
  const Json parties = plan_signing_parties(plan);
  print::PartySignatures out;
  for (auto& [index, by] : signatures) {
    if (index >= 100) {
      out.emplace_back(index, std::move(by));
      continue;
    }
    if (index < 0) continue;
    for (const auto& party : parties) {
      const std::int64_t at = party.value("index", std::int64_t{-1});
      if ((at == 0) != (index == 0) || party.value("name", std::string()) != by.name) continue;
      out.emplace_back(at, std::move(by));
      break;
    }
  }
  return out;
}

// The agreement drawn with the signatures `sign` gives for the business's id and zone.
template <class Sign>
Gate<NamedPdf> draw_plan_agreement(const App& app, std::string_view plan_id, Sign&& sign) {
  auto business = load_document_business(app);
  if (!business) return std::unexpected(business.error());
  const auto zone = json_str(*business, "timezone");
  const std::string today = today_in_zone(zone);
  const std::string business_id(json_str(*business, "id").value_or(""));
  auto loaded = [&] {
    auto guard = read_db(*app.store);
    return load_plan_detail(*guard, business_id, plan_id, today);
  }();
  if (!loaded) return std::unexpected(loaded.error().text);
  if (!*loaded) return std::unexpected(std::string("That plan is not here."));
  Json detail = Json::parse(write_plan_detail(**loaded).dump());
  drop_other_business_customer(detail, business_id);

  print::AgreementDocument doc =
      print::installment_agreement_paper(*business, detail, today,
                                        signatures_over_their_parties(sign(std::string_view(business_id), zone), **loaded));
  doc.logo = document_logo(app, *business);
  std::string file_name = doc.pdf_title + ".pdf";
  auto bytes = print::agreement_pdf(std::move(doc));
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(file_name)};
}

}  // namespace

Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id) {
  return draw_plan_agreement(app, plan_id, [&](std::string_view business_id, std::optional<std::string_view> zone) {
    return plan_signatures(app, business_id, plan_id, zone);
  });
}

Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id, const std::string& token,
                                         const std::vector<Json>& signature_rows) {
  return draw_plan_agreement(app, plan_id, [&](std::string_view business_id, std::optional<std::string_view> zone) {
    return paper_signatures(app, token, business_id, signature_rows, zone);
  });
}

}  // namespace pos
