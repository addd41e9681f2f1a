#pragma once
// Price labels and shipping labels on the till's thermal label printer, and the A4 label sheets
// this app knows.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_print_labels(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_label_sheet_presets(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_shipping_label_thermal(AppHandle& handle, const std::shared_ptr<App>& app,
                                               const CommandArgs& args);
CommandResult cmd_label_sheet_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_label_sheet(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
