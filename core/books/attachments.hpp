#pragma once
// Files stored in the cloud for a business record: an expense, a supplier bill or a bill-inbox
// item keeps a list of them; a payment of a till sale or of an invoice keeps one receipt address.
#include <cstdint>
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
StoreResult<Json> record_attachment(Connection& c, std::string_view business_id, const Target& target,
                                    const StoredAttachment& file);

}  // namespace pos
