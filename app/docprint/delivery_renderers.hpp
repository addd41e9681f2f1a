#pragma once
// A delivery order's papers as finished PDFs with the names they are offered under: the delivery
// note the recipient signs, and the shipping label stuck on the parcel.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"

#include "app/docprint/document_renderers.hpp"

namespace pos {

// The delivery note of the open business's delivery `id`, named "{number}.pdf" ("/" made "-").
// "That delivery is not here." for a delivery of no or another business.
Gate<NamedPdf> render_delivery_note_pdf(const App& app, std::string_view id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_delivery_note_pdf_in(const App& app, std::string_view business_id, std::string_view id);

// The shipping label of the delivery as a PDF of the label stock's size, named "label-{number}.pdf"
// ("/" made "-"); `label` in place of the stored label data when it is an object.
Gate<NamedPdf> render_shipping_label_pdf(const App& app, std::string_view id, const std::optional<Json>& label);

}  // namespace pos
