/*
 * Builds and e-mails the agreement of an instalment plan. The plan is read from the local store,
 * then its signing link and signatures from the cloud, and those signatures decide both which
 * paper is attached and whether the mail calls it signed or a draft. The signatures are read once
 * and shared by that decision and the drawing of the paper. The mail's facts, such as the monthly
 * amount, are worked out here from the plan row, and the send goes out last through a wrapper that
 * guards against a double mail.
 */
#include "app/installments/plan_agreement_sender.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "app/docprint/plan_agreement_pdf.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/time/zones.hpp"
#include "core/util/log.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos {
namespace {

constexpr std::string_view kPlanSenderLog = "radidev_pos::installments";

// A JSON number as it is; anything else (a number written as text included) is 0.
double plan_amount_field(const Json& row, const char* key) {
  if (!row.is_object()) return 0;
  auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0;
}

// Converting a double beyond the range of int64 is undefined, so anything from 9.2e18 up, just
// under the limit of about 9.22e18, becomes INT64_MAX. The negated test also catches NaN, which
// fails every comparison. Fractions are cut: 6.7 gives 6.
std::int64_t plan_mail_months(double months) {
  if (!(months < 9.2e18)) return INT64_MAX;
  return static_cast<std::int64_t>(std::trunc(months));
}

// A party is known by its position in the link's list, counted from 0, and each position needs a
// signature naming it. With two parties and two signatures both for index 0, party 1 is missing
// and the answer is false. A link without parties is never fully signed.
bool plan_all_parties_signed(const Json& link, const std::vector<Json>& signatures) {
  if (!link.is_object()) return false;
  auto parties = link.find("parties");
  if (parties == link.end() || !parties->is_array() || parties->empty()) return false;
  for (std::size_t i = 0; i < parties->size(); ++i) {
    bool found = false;
    for (const auto& s : signatures) {
      if (!s.is_object()) continue;
      auto idx = s.find("party_index");
      if (idx == s.end() || !idx->is_number_integer()) continue;
      // nlohmann reports unsigned numbers as integers too. Each kind is compared in its own type,
      // so a huge unsigned index does not wrap into a negative one.
      if (idx->is_number_unsigned() ? idx->get<std::uint64_t>() == i
                                    : idx->get<std::int64_t>() == static_cast<std::int64_t>(i)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::string plan_agreement_file_name(std::string_view label, bool signed_all) {
  std::string name = label.empty() ? std::string("Installment agreement ") : std::string(label) + " ";
  name += signed_all ? "signed agreement" : "agreement";
  name += ".pdf";
  static constexpr std::string_view twice = "agreement agreement";
  // Without a label the draft name first reads "Installment agreement agreement.pdf" and is folded
  // to "Installment agreement.pdf". The search resumes at the same place, so three in a row fold
  // down to one.
  for (auto at = name.find(twice); at != std::string::npos; at = name.find(twice, at)) {
    name.replace(at, twice.size(), "agreement");
  }
  return name;
}

Gate<Json> send_plan_agreement(const App& app, std::string_view plan_id, std::string_view to,
                               const std::optional<std::string>& note) {
  auto business_id = permitted_business_id(app, PermissionArea::Installments);
  if (!business_id) return std::unexpected(business_id.error());
  // The trimmed address is used from here on, for the mail and for the key that recognises a
  // repeated send.
  const std::string address = print::trim_unicode(to);
  if (address.find('@') == std::string::npos) return std::unexpected(std::string("Give an email address to send it to."));
  // The guard lives only inside this lambda, so the local store is released before the cloud
  // calls. The plan and the business's date are read under the same guard.
  auto loaded = [&] {
    auto guard = read_db(*app.store);
    return load_plan_detail(*guard, *business_id, plan_id, today_in_business_zone(*guard, *business_id));
  }();
  if (!loaded) return std::unexpected(loaded.error().text);
  // Two layers are told apart: a failed read above, and here a read that worked but found no such
  // plan in the business.
  if (!*loaded) return std::unexpected(std::string("That plan is not here."));
  // This is a reference into `loaded`, which must stay alive and unmoved until the mail's body is
  // built.
  const Json& plan = (*loaded)->plan;

  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  const AgreementSubject subject{*business_id, "installment_plan", std::string(plan_id)};
  auto link = current_agreement_link(*app.cloud, *token, subject);
  if (!link) return std::unexpected(cloud_error_message(link.error()));
  std::vector<Json> signatures;
  // A plan may have no signing link, so the shape is tested first. The signatures then stay empty,
  // and the plan goes out as a draft.
  if (link->is_object() && link->contains("id") && (*link)["id"].is_string()) {
    auto read = agreement_link_signatures(*app.cloud, *token, (*link)["id"].get<std::string>());
    if (!read) return std::unexpected(cloud_error_message(read.error()));
    signatures = std::move(*read);
  }
  const bool signed_all = plan_all_parties_signed(*link, signatures);
  // Once anybody has signed, the paper sent is the one they signed: its kept content with the
  // signatures just read (not read again, so the paper agrees with the signed test above). Today's
  // paper is sent only while nobody has signed, and then as a draft.
  std::optional<NamedPdf> pdf;
  if (!signatures.empty()) {
    auto kept = signed_plan_agreement_pdf(app, *token, *business_id, *link, signatures);
    if (!kept) return std::unexpected(kept.error());
    pdf = std::move(*kept);
    // An empty result here means no signed content was kept. A fully signed agreement stops at
    // this point, while a partly signed one falls through to today's paper.
    if (!pdf && signed_all) return std::unexpected(std::string(kPlanSignedPaperMissing));
    if (!pdf) {
      log_warn(kPlanSenderLog,
               "plan {}: its signing link has no kept signed paper; today's agreement is sent as a draft, "
               "without the signatures given so far",
               plan_id);
    }
  }
  if (!pdf) {
    auto today = render_plan_agreement_pdf_in(app, *business_id, plan_id, *token, {}, *link);
    if (!today) return std::unexpected(today.error());
    pdf = std::move(*today);
  }

  std::string label;
  // The plan code is preferred to the reference. With neither, the label stays empty and the file
  // name falls back to its general wording.
  if (auto code = json_str(plan, "plan_code")) {
    label = std::string(*code);
  } else if (auto reference = json_str(plan, "reference")) {
    label = std::string(*reference);
  }
  std::string recipient;
  // The name written on the plan itself comes before the customer record's; with neither, the
  // recipient name is empty.
  if (auto borrower = json_str(plan, "borrower_full_name")) {
    recipient = std::string(*borrower);
  } else if ((*loaded)->customer) {
    if (auto name = json_str(*(*loaded)->customer, "name")) recipient = std::string(*name);
  }
  const std::string currency = json_string(plan, "currency").value_or(default_currency());
  const double advance = plan_amount_field(plan, "advance_payment_amount");
  const double total = plan_amount_field(plan, "grand_total");
  // A missing or zero duration becomes 1, which keeps the division below from dividing by zero. A
  // total of 12000 with an advance of 3000 over 9 months is shown as 1000 a month.
  const double months = std::max(plan_amount_field(plan, "duration_months"), 1.0);
  Json signing_url = Json(nullptr);
  // The signing address is offered only while a signature is still missing; otherwise it stays
  // null in the body.
  if (!signed_all && link->is_object() && link->contains("token")) {
    if (auto url = signing_address((*link)["token"])) signing_url = *url;
  }
  Json body{{"subjectType", "installment_plan"},
            {"subjectId", std::string(plan_id)},
            {"documentState", signed_all ? "signed" : "draft"},
            {"documentTitle", "Installment agreement"},
            {"fileName", plan_agreement_file_name(label, signed_all)},
            {"to", address},
            {"recipientName", recipient},
            {"note", note.value_or("")},
            {"reference", label},
            {"facts", Json::array({Json{{"label", "Monthly"},
                                        {"value", print::format_money((total - advance) / months, currency)}},
                                   Json{{"label", "Term"}, {"value", std::to_string(plan_mail_months(months)) + " months"}},
                                   Json{{"label", "Advance"}, {"value", print::format_money(advance, currency)}}})},
            {"signingUrl", signing_url}};
  // The e-mail function keeps no record of what it sent: after a lost answer the same send asked
  // again is held back once, so one click does not mail the agreement twice.
  const std::string asked = "agreement email installment_plan " + std::string(plan_id) + "\n" + std::string(address) +
                            "\n" + note.value_or("");
  auto sent = send_unrecorded_call(
      app, asked, [&] { return send_agreement_email(*app.cloud, *token, pdf->bytes, *business_id, body); },
      kEmailMayHaveGone);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::move(sent->answer);
}

CommandResult cmd_send_plan_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto sent = send_plan_agreement(*app, text_arg_at(args, 0), text_arg_at(args, 1), optional_text_arg(args, 2));
  if (!sent) return command_error(sent.error());
  return command_ok(*sent);
}

}  // namespace pos
