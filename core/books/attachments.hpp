#pragma once
// Files stored in the cloud for a business record: an expense, a supplier bill or a bill-inbox
// item keeps a list of them; a payment of a till sale or of an invoice keeps one receipt address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/books/attachment_target.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct StoredAttachment {
  std::string path;  // where the cloud keeps it; identifies it on its record
  std::string name;
  std::uint64_t size = 0;
  std::string mime;
};

// Records an uploaded file on the record `target` names and gives that record's row after the
// write. A file whose path the record already lists is not added twice (a job run again). The
// record must be there and, when it names its business, be `business_id`'s: else "The record
// this file belongs to is not here.". A sale payment that is gone: "That payment is no longer on
// the sale.". Runs under the caller's lock; the writes go through the outbox.
StoreResult<Json> record_attachment(Tx& c, std::string_view business_id, const Target& target,
                                    const StoredAttachment& file);

// The table of the record a target names: cloud_expenses, cloud_bill_inbox, cloud_supplier_bills,
// cloud_transactions (a sale payment) or cloud_invoice_payments.
std::string_view attachment_record_table(const Target& target);

// The content type of a file extension (without its dot, any ASCII case): png, jpg, jpeg, webp,
// heic, heif and pdf; none for any other.
std::optional<std::string_view> attachment_mime(std::string_view extension);

// Takes every listing of `path` off an expense, a supplier bill or a bill-inbox item and gives the
// record's row after the write; the stored file itself stays. Payment targets are refused ("Only
// an expense's or a bill's papers are taken off this way."), as are a record that is missing or
// of another business ("That record is not here.") and a path it does not list ("That file is not
// on this record."). Runs in the caller's transaction.
StoreResult<Json> detach_attachment(Tx& c, std::string_view business_id, const Target& target,
                                    std::string_view path);

}  // namespace pos
