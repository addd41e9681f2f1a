/*
 * Gathers what a purchase order's paper needs from the store, then draws it as a named PDF. The
 * business and the order must be found, or the render stops with their error, while a supplier or
 * stored settings that cannot be read only leave their part out. The paper is filled in stages,
 * first the content, then logo and verification code, then style, and is drawn last.
 */
#include "app/docprint/purchase_order_renderers.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/papers/purchase_order_papers.hpp"
#include "core/books/business_settings.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "print/papers/document_style.hpp"
#include "print/pdf/draw_document.hpp"

namespace pos {

// Takes the business explicitly; the overload without it below passes the open one.
Gate<NamedPdf> render_purchase_order_pdf_in(const App& app, std::string_view business_id, std::string_view id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto order = document_row(app, *business, "cloud_purchase_orders", id, "That order is not here.");
  if (!order) return std::unexpected(order.error());
  std::optional<Json> supplier;
  Json settings;
  {
    // The lock ends with this block, so building and drawing the paper run without it.
    auto guard = read_db(*app.store);
    // An order with no supplier id skips the lookup and prints without a supplier.
    if (const auto supplier_id = json_str(*order, "supplier_id")) {
      auto row = get_row(*guard, "cloud_suppliers", *supplier_id);
      // A supplier that is gone, unreadable or another business's leaves the paper without one.
      if (row && *row && json_str(**row, "business_id") == std::optional<std::string_view>(business_id))
        supplier = std::move(**row);
    }
    auto stored = load_business_setting(*guard, business_id, "purchase_order_settings");
    // A failed read becomes JSON null instead of ending the render.
    settings = stored ? std::move(*stored) : Json(nullptr);
  }
  print::DocumentPaper paper = purchase_order_paper(*business, *order, supplier, settings);
  paper.logo = document_logo(app, *business);
  paper.verification_code = document_verify_code(app, *business, "purchase_order", "cloud_purchase_orders", id);
  {
    // The style is read into the paper already built, so this has to come before drawing.
    const DocumentBundle bundle = document_settings_bundle(app, *business, nullptr, false);
    print::read_document_style(bundle.settings_value, "purchase_order", paper);
  }
  std::string name = po_file_name(paper);
  auto bytes = print::draw_document(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_purchase_order_pdf(const App& app, std::string_view id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_purchase_order_pdf_in(app, *business, id);
}

}  // namespace pos
