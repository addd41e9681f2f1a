#pragma once
// FakeCloud with the accounting procedures the ledger commands call:
// - seed_default_coa: writes the default chart of system accounts of `p_business_id` (1010 Cash on
//   hand, 1100 Bank, 2200 GST payable, 3000 Owner's equity, 4000 Sales, 5900 General expenses),
//   each `is_system`, in use, with balance 0 and the business's currency; codes the business
//   already has are left as they are; answers {"seeded": n};
// - zivavavede_accounting_overview_summary and zivavavede_accounting_backfill: answer whatever the
//   test scripted in `BooksCalls` (null until then);
// - tax_quarter_summary: answers `BooksCalls::tax_summary_answer` (null until scripted).
// The quarterly tax reports' table is there, empty, for the rows the program pushes.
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
  Json tax_summary_answer;  // what the GST return's procedure answers
  std::vector<std::pair<std::string, Json>> received;  // (procedure, body)

  std::vector<std::pair<std::string, Json>> received_copy() {
    std::lock_guard lock(mutex);
    return received;
  }
  // The bodies one procedure received, in arrival order.
  std::vector<Json> received_by(const std::string& procedure) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [name, body] : received) {
      if (name == procedure) out.push_back(body);
    }
    return out;
  }
};

std::shared_ptr<BooksCalls> serve_books(FakeCloud& cloud);

}  // namespace pos::test
