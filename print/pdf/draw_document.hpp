#pragma once
// The one way a document paper becomes PDF bytes: through its word template, its own page layout
// or the fixed layout, always with the page footers and saved to bytes.
#include <expected>
#include <optional>
#include <string>

#include "print/papers/document_paper.hpp"
#include "print/pdf/layout_document.hpp"

namespace pos::print {

enum class DocumentRenderer { word_template, layout, fixed };

// Which renderer draws the paper: its word template unless it is a price request; else the fixed
// layout when it is a price request, has no layout or a layout equal to the default; else its layout.
DocumentRenderer choose_document_renderer(const DocumentPaper& paper);

// What the layout path draws with: the layout normalised, the title, accent, geometry, the notes
// and terms split, and the footer text only when the sections hold "footer".
struct LayoutPlan {
  LayoutContext context;
  std::optional<std::string> accent;
  std::optional<std::string> footer;
};
LayoutPlan plan_layout_document(const DocumentPaper& paper);

// The layout document as PDF bytes (errors "font: ..." and "pdf: ...").
std::expected<std::string, std::string> layout_document_pdf(const DocumentPaper& paper);

// The paper as PDF bytes through the renderer choose_document_renderer names.
std::expected<std::string, std::string> draw_document(const DocumentPaper& paper);

}  // namespace pos::print
