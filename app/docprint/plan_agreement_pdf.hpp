#pragma once
// An instalment plan's agreement as a PDF, with the signatures its signing link has gathered so far
// (none offline, without a link, or when the link or its signatures cannot be read: the agreement
// is still made).
#include <string>
#include <string_view>
#include <vector>

#include "app/docprint/document_renderers.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The plan of the open business; "That plan is not here." before any cloud request when there is
// none. Named "{title}.pdf" ("HP-2025-12 Agreement.pdf").
Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id);
// The same drawn with signature rows the caller has read already (their pictures fetched with
// `token`), so a paper sent as signed carries exactly the signatures that made it count as signed.
Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id, const std::string& token,
                                         const std::vector<Json>& signature_rows);

}  // namespace pos
