#pragma once
// FakeCloud with the procedures and server functions that background jobs call, each with a
// small, plausible effect on the fake's tables: stock holds on invoices, journal entries with
// their lines, coupon redemptions, document codes, stored files and sent messages.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

// What the scripted functions received, in arrival order.
struct JobCalls {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> messages;  // (function, body) of the e-mail and notice functions
  std::vector<Json> released;                          // "urls" of retail-storage-cleanup
  std::vector<std::string> completed;                  // keys confirmed to retail-private-files

  std::vector<std::pair<std::string, Json>> messages_copy() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Creates the tables the jobs read (empty) and scripts:
// - reserve_invoice_inventory: holds each line of `cloud_invoices.items` ({product_id, name,
//   quantity}) against `cloud_products.stock_quantity` less the active holds in
//   `cloud_stock_reservations`; short lines refuse the whole hold with their shortages;
// - cancel_invoice, transfer_quote_reservation, revalue_po_stock: mark the document and its holds;
// - create_auto_journal_entry: writes the entry and its lines (account ids from the business's
//   chart by code), refuses an entry that does not balance, answers the new id;
// - issue_document_code: one code per (kind, id), "INV-0001" and so on;
// - redeem_coupon: a redemption row and the coupon's `used_count`;
// - zivavavede-upload-to-r2: keeps the form's file as object "r2/<path>", answers
//   "https://cdn.test/<path>";
// - retail-private-files: "upload-url" answers a signed address for "<folder>/<uuid>-<fileName>",
//   "complete" is noted;
// - retail-storage-cleanup and the e-mail and notice functions: noted, answered {"success":true}.
std::shared_ptr<JobCalls> serve_sync_jobs(FakeCloud& cloud);

}  // namespace pos::test
