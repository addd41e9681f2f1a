/*
 * Chooses one of three renderers for a paper and returns the PDF bytes or an error text. The
 * layout path first turns the paper into a plan of plain values, then draws from that plan inside
 * build_pdf. The fixed path hands the paper's own title, accent, footer and code to
 * business_document_pdf.
 */
#include "print/pdf/draw_document.hpp"

#include <algorithm>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/document_pdf.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/word.hpp"
#include "print/print_text.hpp"

namespace pos::print {

DocumentRenderer choose_document_renderer(const DocumentPaper& paper) {
  if (paper.word_template && !paper.price_request) return DocumentRenderer::word_template;
  // The layout is dereferenced only after the test that it is set.
  if (paper.price_request || !paper.layout || layout_is_default(*paper.layout)) return DocumentRenderer::fixed;
  return DocumentRenderer::layout;
}

LayoutPlan plan_layout_document(const DocumentPaper& paper) {
  LayoutPlan plan;
  LayoutContext& context = plan.context;
  // Only a pointer is kept, so the paper must outlive the plan.
  context.paper = &paper;
  context.layout = normalize_layout(paper.layout.value_or(default_layout()));
  const Layout& layout = context.layout;
  // A title set in the layout is upper-cased; the paper's own title is used as it stands.
  context.title = layout.title.text.empty() ? paper.title : unicode_upper(layout.title.text);
  // A layout accent counts only in the form "#RRGGBB", seven characters; otherwise the paper's
  // accent applies.
  plan.accent = layout.look.accent.size() == 7 && layout.look.accent.front() == '#'
                    ? std::optional<std::string>(layout.look.accent)
                    : paper.accent;
  context.order = layout_section_order(layout.sections);
  if (std::find(context.order.begin(), context.order.end(), "footer") != context.order.end()) plan.footer = paper.footer;
  const std::string& margins = layout.look.margins;
  // Unknown names fall back to 15 mm, which leaves 180 of A4's 210 mm; "narrow" leaves 190 and
  // "wide" 166.
  context.geometry.x = margins == "narrow" ? 10.0f : margins == "wide" ? 22.0f : 15.0f;
  context.geometry.width = kA4Width - 2 * context.geometry.x;
  const std::string& size = layout.look.size;
  context.geometry.scale = size == "large" ? 1.12f : size == "compact" ? 0.9f : 1.0f;
  NotesAndTerms texts = split_notes_and_terms(paper.notes);
  context.notes = std::move(texts.notes);
  context.terms = std::move(texts.terms);
  return plan;
}

std::expected<std::string, std::string> layout_document_pdf(const DocumentPaper& paper) {
  const LayoutPlan plan = plan_layout_document(paper);
  return build_pdf(plan.context.title + " " + paper.number, kA4Width, kA4Height, plan.accent, [&](PdfCanvas& canvas) {
    canvas.language = document_language(paper.language);
    draw_layout_document(plan.context, canvas);
    draw_page_footers(canvas, plan.footer.value_or(""), paper.verification_code, paper.show_page_numbers);
  });
}

std::expected<std::string, std::string> draw_document(const DocumentPaper& paper) {
  switch (choose_document_renderer(paper)) {
    case DocumentRenderer::word_template:
      // This renderer is chosen only when a template is set, so the dereference holds.
      return word_template_entry(paper, *paper.word_template);
    case DocumentRenderer::layout:
      return layout_document_pdf(paper);
    case DocumentRenderer::fixed:
      break;
  }
  return business_document_pdf(paper.title + " " + paper.number, paper.accent, paper.footer, paper.verification_code,
                               paper.show_page_numbers, paper);
}

}  // namespace pos::print
