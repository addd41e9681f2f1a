#pragma once
// One customer payment spread over several invoices: the bills it can go to (customer_open_bills)
// and apply_customer_payment.
#include <memory>

#include "app/dispatch/dispatch.hpp"
#include "core/documents/customer_payments.hpp"

namespace pos {

// {customerPaymentId, payments: [{invoiceId, invoiceNumber, paymentId, status}]}.
OrderedJson write_recorded_customer_payment(const RecordedCustomerPayment& recorded);

CommandResult cmd_apply_customer_payment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The customer's invoices still owing, earliest due first; no role is asked.
CommandResult cmd_customer_open_bills(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
