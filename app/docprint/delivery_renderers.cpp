/*
 * Turns one delivery order into a named PDF, either as a delivery note or as a shipping label. The
 * note path loads the business, then the order checked against that business, and fills a paper
 * with logo and verification code before drawing it. The label path leaves the gathering of its
 * content to shipping_label_for_order. In both, the first failing step ends the call with its own
 * error.
 */
#include "app/docprint/delivery_renderers.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/papers/delivery_papers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/docprint/label_content.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/pdf/shipping_label_pdf.hpp"

namespace pos {

Gate<NamedPdf> render_delivery_note_pdf_in(const App& app, std::string_view business_id, std::string_view id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto order = document_row(app, *business, "cloud_delivery_orders", id, "That delivery is not here.");
  if (!order) return std::unexpected(order.error());
  print::DocumentPaper paper = delivery_note_paper(*business, *order);
  paper.logo = document_logo(app, *business);
  // The code is empty the first time a note is rendered, because document_verify_code then only
  // has one issued; a later rendering can print it.
  paper.verification_code = document_verify_code(app, *business, "delivery_note", "cloud_delivery_orders", id);
  std::string name = paper_file_base(paper.number) + ".pdf";
  auto bytes = print::draw_document(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_delivery_note_pdf(const App& app, std::string_view id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_delivery_note_pdf_in(app, *business, id);
}

Gate<NamedPdf> render_shipping_label_pdf(const App& app, std::string_view id, const std::optional<Json>& label) {
  auto content = shipping_label_for_order(app, std::string(id), label);
  if (!content) return std::unexpected(content.error());
  // The prefix keeps the label's name apart from the note's: an order number A/7 gives
  // label-A-7.pdf beside A-7.pdf.
  std::string name = "label-" + paper_file_base(content->order_number) + ".pdf";
  auto bytes = print::render_shipping_label(*content);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

}  // namespace pos
