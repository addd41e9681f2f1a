#include "app/solar/solar_commands.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_services.hpp"
#include "app/app_state.hpp"
#include "app/solar/solar_agreement_state.hpp"
#include "app/solar/solar_papers.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/json/row_read.hpp"

namespace pos {
namespace {

constexpr std::string_view kSolarSupplyPaper = "solar_supply_agreement";
constexpr std::string_view kSolarLinkWithoutId = "The signing link has no id.";
constexpr std::string_view kSolarEmailShape = "The e-mail request is not in a shape that can be sent.";

// What every solar agreement command has once its gates pass.
struct SolarAgreementFrame {
  std::string token;
  AgreementSubject subject;
};

// Offline comes first, then the role (in the open business). These commands revoke links, delete signatures
// and e-mail agreements, so they ask for the same role as a document's agreement does, and the
// project must be one of the open business before any of its links is touched.
Gate<SolarAgreementFrame> solar_agreement_frame(const App& app, std::string_view project_id) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  auto business = permitted_business_id(app, PermissionArea::Invoices);
  if (!business) return std::unexpected(business.error());
  if (auto ours = solar_project_of_business(app, *token, *business, project_id); !ours) {
    return std::unexpected(ours.error());
  }
  AgreementSubject subject{*business, "solar_project", std::string(project_id)};
  return SolarAgreementFrame{std::move(*token), std::move(subject)};
}

// The page's request drawn by the suite and stored as the link's copy.
Gate<void> store_solar_agreement_copy(const App& app, const SolarAgreementFrame& f, const Json& link,
                                      const Json& pdf_payload, const std::vector<Json>& signatures) {
  const auto id = json_string(link, "id");
  if (!id) return std::unexpected(std::string(kSolarLinkWithoutId));
  auto pdf = render_solar_pdf_in(app, f.subject.business_id, kSolarSupplyPaper, pdf_payload);
  if (!pdf) return std::unexpected(pdf.error());
  if (auto stored = store_agreement_pdf(*app.cloud, f.token, *pdf, f.subject.business_id, *id,
                                        copy_current_to(link, signatures));
      !stored) {
    return std::unexpected(cloud_error_message(stored.error()));
  }
  return {};
}

Gate<Json> solar_agreement_result(const App& app, const SolarAgreementFrame& f) {
  return solar_agreement_state(app, f.token, f.subject.business_id, f.subject.id);
}

// A new whole-agreement link for `parties` with a fresh copy, and the state after it.
Gate<Json> open_solar_agreement(const App& app, const SolarAgreementFrame& f, const Json& parties,
                                const Json& pdf_payload) {
  auto link = create_agreement_link(*app.cloud, f.token, f.subject, parties, std::nullopt);
  if (!link) return std::unexpected(cloud_error_message(link.error()));
  if (auto stored = store_solar_agreement_copy(app, f, *link, pdf_payload, {}); !stored) {
    return std::unexpected(stored.error());
  }
  return solar_agreement_result(app, f);
}

CommandResult solar_agreement_answer(Gate<Json> result) {
  if (!result) return command_error(result.error());
  return command_ok(*result);
}

Gate<Json> share_solar_agreement(const App& app, std::string_view project_id, const Json& parties,
                                 std::optional<std::int64_t> witness, const Json& pdf_payload) {
  auto frame = solar_agreement_frame(app, project_id);
  if (!frame) return std::unexpected(frame.error());
  std::optional<std::int64_t> scope;
  if (witness) {
    // A witness's link is scoped 100 above its position; a position beyond that range names nobody.
    if (*witness > std::numeric_limits<std::int64_t>::max() - 100) {
      return std::unexpected(std::string("That witness position is out of range."));
    }
    scope = *witness + 100;
  }
  auto existing = kept_agreement_link(*app.cloud, frame->token, frame->subject, scope);
  if (!existing) return std::unexpected(cloud_error_message(existing.error()));
  const bool existed = !existing->is_null();
  auto link = create_agreement_link(*app.cloud, frame->token, frame->subject, parties, scope);
  if (!link) return std::unexpected(cloud_error_message(link.error()));
  auto links = active_agreement_links(*app.cloud, frame->token, frame->subject);
  if (!links) return std::unexpected(cloud_error_message(links.error()));
  auto signatures = signatures_of_links(*app.cloud, frame->token, row_ids(*links));
  if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
  // An existing link keeps its copy once anybody signed, and a witness's always: what was shown
  // for signing stays what was signed.
  const bool copy_due = !(existed && (witness || !signatures->empty()));
  if (copy_due) {
    if (auto stored = store_solar_agreement_copy(app, *frame, *link, pdf_payload, *signatures); !stored) {
      return std::unexpected(stored.error());
    }
  }
  return solar_agreement_result(app, *frame);
}

Gate<Json> amend_solar_agreement(const App& app, std::string_view project_id, const Json& parties,
                                 const Json& pdf_payload) {
  auto frame = solar_agreement_frame(app, project_id);
  if (!frame) return std::unexpected(frame.error());
  if (auto revoked = revoke_agreement_links_before(*app.cloud, frame->token, frame->subject, parties); !revoked) {
    return std::unexpected(cloud_error_message(revoked.error()));
  }
  return open_solar_agreement(app, *frame, parties, pdf_payload);
}

Gate<Json> reset_solar_agreement(const App& app, std::string_view project_id, const Json& parties,
                                 const Json& pdf_payload) {
  auto frame = solar_agreement_frame(app, project_id);
  if (!frame) return std::unexpected(frame.error());
  auto current = kept_agreement_link(*app.cloud, frame->token, frame->subject, std::nullopt);
  if (!current) return std::unexpected(cloud_error_message(current.error()));
  if (!current->is_null()) {
    if (auto cleared = clear_agreement_signatures(*app.cloud, frame->token, frame->subject.business_id, *current);
        !cleared) {
      return std::unexpected(cloud_error_message(cleared.error()));
    }
  }
  return open_solar_agreement(app, *frame, parties, pdf_payload);
}

Gate<Json> send_solar_agreement(const App& app, std::string_view project_id, Json body, const Json& pdf_payload) {
  auto frame = solar_agreement_frame(app, project_id);
  if (!frame) return std::unexpected(frame.error());
  // The e-mail function adds this system's business and stored file to an object; anything else
  // the page sent could only be dropped, so it is refused before anything is drawn or sent.
  // A null body goes on as an empty one, carrying only what the e-mail operation adds.
  if (!body.is_null() && !body.is_object()) return std::unexpected(std::string(kSolarEmailShape));
  auto pdf = render_solar_pdf_in(app, frame->subject.business_id, kSolarSupplyPaper, pdf_payload);
  if (!pdf) return std::unexpected(pdf.error());
  if (body.is_object()) {
    body["subjectType"] = "solar_project";
    body["subjectId"] = std::string(project_id);
  }
  // As a document's agreement e-mail: after a lost answer the same send is held back once.
  const std::string asked = "agreement email solar_project " + std::string(project_id) + "\n" + dump_json(body);
  auto sent = send_unrecorded_call(
      app, asked,
      [&] { return send_agreement_email(*app.cloud, frame->token, *pdf, frame->subject.business_id, body); },
      kEmailMayHaveGone);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::move(sent->answer);
}

}  // namespace

CommandResult cmd_solar_send_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_agreement_answer(send_solar_agreement(*app, text_arg_at(args, 0), args.at(1), args.at(2)));
}

CommandResult cmd_solar_amend_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_agreement_answer(amend_solar_agreement(*app, text_arg_at(args, 0), args.at(1), args.at(2)));
}

CommandResult cmd_solar_reset_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return solar_agreement_answer(reset_solar_agreement(*app, text_arg_at(args, 0), args.at(1), args.at(2)));
}

CommandResult cmd_solar_share_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  std::optional<std::int64_t> witness;
  if (args.has(2) && !args.at(2).is_null()) witness = args.at(2).get<std::int64_t>();
  return solar_agreement_answer(share_solar_agreement(*app, text_arg_at(args, 0), args.at(1), witness, args.at(3)));
}

}  // namespace pos
