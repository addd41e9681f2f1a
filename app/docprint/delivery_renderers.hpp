#pragma once
// A delivery order's papers as finished PDFs with the names they are offered under: the delivery
// note the recipient signs, and the shipping label stuck on the parcel.
#include <optional>
#include <string_view>

#include "app/docprint/document_renderers.hpp"

namespace pos {

// The delivery note of the open business's delivery `id`, named "{number}.pdf" ("/" made "-").
// "That delivery is not here." for a delivery of no or another business.
Gate<NamedPdf> render_delivery_note_pdf(const App& app, std::string_view id);

}  // namespace pos
