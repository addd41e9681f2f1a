#pragma once
// The customer import's store steps: the plan of a sheet against the business's customers as
// they are now, and the writing of every row the plan imports in one change group.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"
#include "sheets/customer_import.hpp"

namespace pos {

// The plan of `rows` against every customer of the business. Fails with "No column of names was
// found. ..." when no heading row names a column of names.
StoreResult<CustomerImportPlan> customer_import_rows(Connection& c, std::string_view business_id, const SheetRows& rows);

// Inserts one customer for each row of `plan` that has no error and repeats nobody, all under
// one new change group of `user_id` and the business; the number written. The file's balance is
// never written. Stops at the first failure. Requires: the caller's transaction open.
StoreResult<std::size_t> import_customer_record(Tx& c, std::string_view business_id,
                                                const CustomerImportPlan& plan, std::optional<std::string> user_id);

// The plan as `plan_customer_import` answers it: every row with "error" and "duplicateOf", null
// where the row has none.
OrderedJson write_import_plan_answer(const CustomerImportPlan& plan);

}  // namespace pos
