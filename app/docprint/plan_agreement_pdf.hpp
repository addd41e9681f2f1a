#pragma once
// An instalment plan's agreement as a PDF, with the signatures its signing link has gathered so far
// (none offline or without a link: the agreement is still made; a failed read of the link or its
// signatures fails it with the cloud's sentence).
#include <string_view>

#include "app/docprint/document_renderers.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The plan of the open business; "That plan is not here." before any cloud request when there is
// none. Named "{title}.pdf" ("HP-2025-12 Agreement.pdf").
Gate<NamedPdf> render_plan_agreement_pdf(const App& app, std::string_view plan_id);

}  // namespace pos
