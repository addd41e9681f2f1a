/*
 * Draws the requested product labels on the sheet named in the till's settings, going from
 * business to label rows to sheet preset to PDF and stopping at the first step that fails.
 */
#include "app/docprint/label_sheet_renderer.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/docprint/label_content.hpp"
#include "core/till/till_settings.hpp"
#include "print/pdf/label_sheet.hpp"

namespace pos {

Gate<std::string> render_label_sheet_pdf(const App& app, const std::vector<LabelRequest>& requests,
                                         std::uint32_t skip, bool guides) {
  auto business = load_document_business(app);
  if (!business) return std::unexpected(business.error());
  // Labels are built before the sheet is looked up, so a request with nothing to label says so
  // even when the sheet name is unknown.
  auto rows = label_products(app, *business, requests);
  if (!rows) return std::unexpected(rows.error());
  // Takes its own guard only after label_products has released the one it used, so the two never
  // nest.
  auto settings = [&] {
    auto guard = read_db(*app.store);
    return load_till_settings(*guard);
  }();
  if (!settings) return std::unexpected(settings.error().text);
  const auto preset = print::label_sheet_preset_table(settings->label_sheet);
  if (!preset) return std::unexpected(fmt::format("{} is not a label sheet this app knows.", settings->label_sheet));
  return print::render_label_sheet(*rows, *preset, skip, guides);
}

}  // namespace pos
