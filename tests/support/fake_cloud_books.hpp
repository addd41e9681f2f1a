#pragma once
// FakeCloud with the accounting procedures the ledger commands call:
// - seed_default_coa: writes the default chart of system accounts of `p_business_id` (1010 Cash on
//   hand, 1100 Bank, 2200 GST payable, 3000 Owner's equity, 4000 Sales, 5900 General expenses),
//   each `is_system`, in use, with balance 0 and the business's currency; codes the business
//   already has are left as they are; answers {"seeded": n};
// - zivavavede_accounting_overview_summary and zivavavede_accounting_backfill: answer whatever the
//   test scripted in `BooksCalls` (null until then).
// Every body they receive is kept, in arrival order.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

struct BooksCalls {
  std::mutex mutex;
  Json overview_answer;  // what the overview procedure answers
  Json backfill_answer;  // what the backfill procedure answers
  std::vector<std::pair<std::string, Json>> received;  // (procedure, body)

  std::vector<std::pair<std::string, Json>> received_copy() {
    std::lock_guard lock(mutex);
    return received;
  }
};

std::shared_ptr<BooksCalls> serve_books(FakeCloud& cloud);

}  // namespace pos::test
