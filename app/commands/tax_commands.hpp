#pragma once
// The business's tax work: its quarterly reports (tax_filings, save_tax_filing, delete_tax_filing,
// set_tax_filing_filed, pay_tax_filing) under the ledger's role gate, and the GST figures of a
// period under the reports' gate: gst_report from this computer's store, gst_return from the
// cloud's own procedure.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_tax_filings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_tax_filing(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_tax_filing(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_tax_filing_filed(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pay_tax_filing(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_gst_report(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_gst_return(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
