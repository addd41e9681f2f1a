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

// Creates the tables the jobs read (empty) and scripts the procedures as strictly as the backend
// promises them, no more: none guards against being called twice.
// - reserve_invoice_inventory: holds each line of `cloud_invoices.items` ({product_id, name,
//   quantity}) against `cloud_products.stock` less the active holds in
//   `cloud_inventory_reservations` (rows {invoice_id, product_id, quantity, status "active"});
//   short lines refuse the whole hold with their shortages; a second call holds again;
// - cancel_invoice: cancels the invoice and releases its holds; an invoice already cancelled, or
//   not there, is refused (400);
// - transfer_quote_reservation: moves the quote's active holds to the invoice; a quote that holds
//   nothing is refused (400);
// - revalue_po_stock: counts one more `stock_revaluations` on the order;
// - create_auto_journal_entry: writes the entry, posted and numbered "JE-0001" on per business, and
//   its lines in order (account ids from the business's chart by code), moves each account's
//   `current_balance` on its normal side, refuses an entry that does not balance, answers the id;
// - issue_document_code: a new code per call, numbered per kind: "INV-0001", "INV-0002" ...;
// - redeem_coupon: a redemption row and the coupon's `used_count`, on every call;
// - zivavavede-upload-to-r2: keeps the form's file as object "r2/<path>" (its "." and ".." steps
//   folded, as the hosted function does), answers "https://cdn.test/<path>";
// - retail-private-files: "upload-url" answers a signed address for "<folder>/<uuid>-<fileName>",
//   "complete" is noted;
// - retail-storage-cleanup and the e-mail and notice functions: noted, answered {"success":true}.
// Rows the procedures change carry the cloud's `updated_at` stamp.
std::shared_ptr<JobCalls> serve_sync_jobs(FakeCloud& cloud);

}  // namespace pos::test
