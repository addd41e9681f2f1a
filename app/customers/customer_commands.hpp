#pragma once
// The customers of the local store: the list, one customer, the tag counts, saving and deleting
// (each change queued for the cloud), the duplicate check while one is entered, and a customer's
// history with the running amount owed.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

#define POS_CUSTOMER_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_CUSTOMER_COMMAND(customers)
POS_CUSTOMER_COMMAND(customer)
POS_CUSTOMER_COMMAND(customer_tags)
POS_CUSTOMER_COMMAND(save_customer)
POS_CUSTOMER_COMMAND(delete_customer)
POS_CUSTOMER_COMMAND(customer_duplicates)
POS_CUSTOMER_COMMAND(customer_activity)
#undef POS_CUSTOMER_COMMAND

}  // namespace pos
