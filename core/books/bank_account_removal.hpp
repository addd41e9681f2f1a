#pragma once
// A bank account customers pay into: how many payments name it, and its removal while none does.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The payments (invoice, bill, expense, customer, supplier and landed-cost payments) and till
// sales that name the account of `business_id`.
StoreResult<std::int64_t> bank_account_payment_count(Connection& c, const std::string& business_id,
                                                     const std::string& id);

// Removes the business's account while no sale or payment its removal looks at names it, on the
// version read, so a payment into it that reached the cloud first from another till refuses the
// removal; false when there is no such row here. "That bank account is not here." for another
// business's.
StoreResult<bool> delete_bank_account_row(Tx& c, const ChangeContext& ctx, const std::string& business_id,
                                          const std::string& id);

}  // namespace pos
