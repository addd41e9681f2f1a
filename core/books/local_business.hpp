#pragma once
// Businesses kept only on this computer. Their owner is a person record under the meta key
// "local_owner"; a business is local when its `owner_id` is that person's id, nothing else marks
// it. Its rows are written as if they came from the cloud, so nothing of it is pushed until it is
// moved online and the owner's id is swapped for the cloud user's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/business_rows.hpp"
#include "core/store/registry.hpp"
#include "core/store/store.hpp"

namespace pos {

struct LocalOwner {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool operator==(const LocalOwner&) const = default;
  // The object form, or the four values in an array; `id` required, a key twice refused.
  static const RecordReader<LocalOwner>& json_reader();
};

// The four keys in order, nulls included.
OrderedJson write_local_owner(const LocalOwner& owner);

// The ids of the local businesses: kLocalBusinessIds (core/store/business_rows.hpp).

// The stored local owner; none when there is none. A stored text that does not read as one is a
// JSON error.
StoreResult<std::optional<LocalOwner>> read_local_owner(Connection& c);
// The local owner as the user of this computer: only while a business of theirs is still kept
// here. Once every one has gone online the record stays stored (a new local business takes it up
// again) but stands for nobody.
StoreResult<std::optional<LocalOwner>> read_acting_local_owner(Connection& c);
// That acting owner under the store's lock, taken here; a value that cannot be read counts as none.
std::optional<LocalOwner> local_owner_record(Store& store);

StoreResult<bool> is_local_business(Connection& c, std::string_view business_id);

// A business row and its rows of other tables, as (table, row) pairs.
struct LocalBusinessRows {
  Json business;
  std::vector<std::pair<std::string, Json>> rows;
};

// Makes a local business from `business` (time zone and currency filled from the country pack
// when blank, a new id, the local owner) with its owner's profile and membership, a "Main"
// location and the caller's `extra_rows`; gives the new id. The first call stores the local owner
// from the given name, e-mail and phone; later calls keep it as it is. The rows go in one
// transaction of their own, without outbox entries; the caller holds the lock but no transaction.
StoreResult<std::string> create_local_business_rows(Connection& c, const std::optional<std::string>& full_name,
                                                    const std::optional<std::string>& email,
                                                    const std::optional<std::string>& phone, Json business,
                                                    const std::vector<std::pair<std::string, Json>>& extra_rows);

// A business's rows of a table: business_rows_condition (core/store/business_rows.hpp).

// The business row and what the move online sends with it: its locations, settings, bank accounts
// and mobile wallets, whole, then every other row of the business that no waiting outbox insert
// will send (the rows it was made with, a tax rate among them; their waiting changes are in them
// already), table by table in registry order. Its members and their profiles stay: the cloud makes
// the owner's membership itself. "That business isn't on this computer." for an unknown id.
StoreResult<LocalBusinessRows> local_business_row(Connection& c, std::string_view business_id);

// After the cloud adopted the business: rewrites the local owner's id, wherever it stands as a
// whole JSON string, to `user_id` in the business's rows and in its outbox entries still to be
// pushed (their `user_id` too where it was the owner); gives how many rows changed. One
// transaction of its own; the caller holds the lock but no transaction.
StoreResult<std::int64_t> swap_owner_in_outbox(Connection& c, std::string_view business_id, std::string_view user_id);

// The owner swap of `swap_owner_in_outbox`, and then one member row for the owner, in the same
// transaction. With `cloud_owner_row` (the membership the cloud made for the owner) that row is
// stored and the owner's rows made here go, with their unsent changes; a PIN set here goes onto
// the cloud's row as a "Till PIN" change to send. Without one, the owner's row made here is queued
// whole as an insert. Gives how many rows the swap changed.
StoreResult<std::int64_t> settle_moved_business(Connection& c, std::string_view business_id, std::string_view user_id,
                                                const std::optional<Json>& cloud_owner_row);

}  // namespace pos
