#pragma once
// The document screens' lists: quotes or invoices page by page (`documents_page`), instalment
// bills (`installment_bills_page`), the invoicing months (`invoice_months`), the documents a quote
// or invoice is linked to (`document_links`) and the purchase orders raised for one
// (`document_purchase_orders`). Every answer comes from the open business's rows only.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_documents_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_bills_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_invoice_months(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_links(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_purchase_orders(AppHandle& handle, const std::shared_ptr<App>& app,
                                           const CommandArgs& args);

}  // namespace pos
