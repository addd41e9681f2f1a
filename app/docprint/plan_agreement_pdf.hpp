#pragma once
// An instalment plan's agreement as a PDF, with the signatures its signing link has gathered so far
// (none offline, without a link, or when the link or its signatures cannot be read: the agreement
// is still made), and what one such paper is drawn from, so that a paper once signed can be drawn
// again from the same content.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/docprint/document_renderers.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// What a plan's agreement is drawn from: the business row, the plan's detail as the paper reads it
// ({plan, customer, guarantors, items, schedules}), the business's day it is dated, and the plan's
// signing parties then.
struct PlanAgreementContent {
  Json business;
  Json detail;
  std::string today;
  Json parties;
};

// The content of the open business's plan as it stands now; "That plan is not here." without one.
Gate<PlanAgreementContent> plan_agreement_content(const App& app, std::string_view plan_id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<PlanAgreementContent> plan_agreement_content_in(const App& app, std::string_view business_id,
                                                     std::string_view plan_id);
// {"business", "detail", "today", "parties"} as JSON text, and read back; none for text that is
// not such an object.
std::string plan_agreement_content_text(const PlanAgreementContent& content);
std::optional<PlanAgreementContent> read_plan_agreement_content(std::string_view text);

// The paper of `content` with the signature rows of `link` (their pictures fetched with `token`).
// A signature is drawn in the block of its own party index, and only while the link's party at that
// index is the content's party there (the same name, and the same guarantor row when the link
// names one); it is never moved to another block.
Gate<NamedPdf> plan_agreement_paper_pdf(const App& app, const PlanAgreementContent& content, const std::string& token,
                                        const std::vector<Json>& signature_rows, const Json& link);

// The paper a link's signers signed: the content kept beside the link's copy when it was shown for
// signing ("{business}/{link}/agreement.json"), drawn with `signature_rows` as
// plan_agreement_paper_pdf draws them. None when the link kept no content (it was signed before
// content was kept) or the content cannot be read: its signatures are then drawn on no paper.
Gate<std::optional<NamedPdf>> signed_plan_agreement_pdf(const App& app, const std::string& token,
                                                        std::string_view business_id, const Json& link,
                                                        const std::vector<Json>& signature_rows);

// The plan of the open business as it stands now; "That plan is not here." before any cloud
// request when there is none. Named "{title}.pdf" ("HP-2025-12 Agreement.pdf").
Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_plan_agreement_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id);
// The same drawn with signature rows of `link` the caller has read already (their pictures fetched
// with `token`), so a paper sent as signed carries exactly the signatures that made it count as
// signed.
Gate<NamedPdf> render_plan_agreement_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id,
                                            const std::string& token, const std::vector<Json>& signature_rows,
                                            const Json& link);

}  // namespace pos
