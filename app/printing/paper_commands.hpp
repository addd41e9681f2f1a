#pragma once
// Statements of account, delivery notes, label sheets and shipping labels as the front end asks for
// them: handed back as base64, saved where the user picks, or printed.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_statement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_supplier_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_supplier_statement(AppHandle& handle, const std::shared_ptr<App>& app,
                                           const CommandArgs& args);
CommandResult cmd_save_supplier_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app,
                                              const CommandArgs& args);
CommandResult cmd_delivery_note_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_delivery_note(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_shipping_label_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_shipping_label_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_shipping_label(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
