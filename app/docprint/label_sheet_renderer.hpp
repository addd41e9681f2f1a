#pragma once
// Product labels of the open business on the A4 label sheet the till is set up for.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/command_arguments.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The sheet PDF of the requested labels: `skip` cells left empty at the start of the first sheet,
// `guides` outlining every cell. "Nothing to label.", "A product to label is not here.", "{} is
// not a label sheet this app knows." with the till's sheet name, or the store's and drawing's texts.
Gate<std::string> render_label_sheet_pdf(const App& app, const std::vector<LabelRequest>& requests,
                                         std::uint32_t skip, bool guides);

}  // namespace pos
