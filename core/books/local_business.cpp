/*
 * Creates businesses kept on this computer, gathers their rows for the move online, and afterwards
 * puts the cloud user's id in place of the local owner's. Creation takes up the one owner record
 * stored in the meta table, or stores it first, and then writes the business and its starting
 * rows. local_business_row collects what the move must send beyond the waiting outbox inserts.
 * Once the cloud has the business, the swap rewrites the owner's id in rows and waiting entries,
 * and settling also leaves one membership for the owner. The swap leaves the meta record alone, so
 * other local businesses keep their owner.
 */
#include "core/books/local_business.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/country/country_pack.hpp"
#include "core/json/json_doc.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kOwnerKey = "local_owner";

// Fills `key` from the country pack when the record holds no text there.
void fill_from_country(Json& business, const CountryConfig& country, std::string_view key) {
  // json_str gives nothing for a missing key or a value that is not text, so a null or a number
  // here is replaced as well.
  const auto have = json_str(business, key);
  if (have && !is_blank(*have)) return;
  // A pack without text for the key leaves the record as it was, so the field can still be missing
  // or blank afterwards.
  const auto pack = json_str(country, key);
  if (pack && !pack->empty()) business[std::string(key)] = std::string(*pack);
}

// The statements of one owner swap, each value bound: ?1 the old JSON string, ?2 the new one.
StoreResult<std::int64_t> swap_rows(Connection& c, std::string_view business_id, const std::string& old_text,
                                    const std::string& new_text, std::string_view owner_id, std::string_view user_id) {
  // Adds up the rows touched in each mirror table and then the outbox entries; the caller's
  // transaction is what keeps a failure halfway from leaving two owners.
  std::int64_t changed = 0;
  for (const auto& table : mirror_tables()) {
    // The business's own row is matched by its id and the others by business_id. The instr test
    // skips rows that do not hold the old id, so they are neither rewritten nor counted.
    auto n = c.execute(fmt::format("UPDATE {} SET data = replace(data, ?1, ?2) WHERE (business_id = ?3 OR id = ?3) "
                                   "AND instr(data, ?1) > 0",
                                   sql_identifier(table.name)),
                       {old_text, new_text, std::string(business_id)});
    if (!n) return std::unexpected(std::move(n.error()));
    changed += *n;
  }
  // The data column holds JSON and takes the quoted texts, while user_id is a bare column and
  // takes the bare ids. There is no instr test here: each pending or failed entry of the business
  // is matched, whether or not it names the owner. Entries in another status keep the old id.
  auto n = c.execute(
      "UPDATE outbox SET data = replace(data, ?1, ?2), user_id = CASE WHEN user_id = ?4 THEN ?5 ELSE user_id END "
      "WHERE business_id = ?3 AND status IN ('pending', 'failed')",
      {old_text, new_text, std::string(business_id), std::string(owner_id), std::string(user_id)});
  if (!n) return std::unexpected(std::move(n.error()));
  return changed + *n;
}

}  // namespace

const RecordReader<LocalOwner>& LocalOwner::json_reader() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const auto reader = RecordReader<LocalOwner>("LocalOwner")
                                 .required("id", &LocalOwner::id)
                                 .optional("full_name", &LocalOwner::full_name)
                                 .optional("email", &LocalOwner::email)
                                 .optional("phone", &LocalOwner::phone);
  return reader;
}

OrderedJson write_local_owner(const LocalOwner& owner) {
  return RecordWriter()
      .put("id", owner.id)
      .put("full_name", owner.full_name)
      .put("email", owner.email)
      .put("phone", owner.phone)
      .take();
}

StoreResult<std::optional<LocalOwner>> read_local_owner(Connection& c) {
  auto text = meta_get(c, kOwnerKey);
  if (!text) return std::unexpected(std::move(text.error()));
  // A key never stored is a normal state, told apart from a failed read by the empty inner
  // optional.
  if (!*text) return std::optional<LocalOwner>{};
  auto doc = parse_json_doc(**text);
  if (!doc) return std::unexpected(json_error(doc.error().message));
  // The repeated keys found while parsing go along, as the parsed value alone could not show that
  // a key stood twice.
  auto owner = LocalOwner::json_reader().read(doc->value, doc->repeated);
  if (!owner) return std::unexpected(json_error(owner.error().message));
  return std::optional<LocalOwner>(std::move(*owner));
}

StoreResult<std::optional<LocalOwner>> read_acting_local_owner(Connection& c) {
  auto owner = read_local_owner(c);
  // A read error and a missing owner both go back unchanged; only a stored owner needs the count
  // below.
  if (!owner || !*owner) return owner;
  auto businesses = c.query_int(fmt::format("SELECT count(*) FROM {} h", kLocalBusinessIds));
  if (!businesses) return std::unexpected(std::move(businesses.error()));
  if (*businesses == 0) return std::optional<LocalOwner>{};
  return owner;
}

std::optional<LocalOwner> local_owner_record(Store& store) {
  // The guard lives to the end of the function, so both the owner read and the business count
  // happen under one lock.
  auto guard = lock_db(store);
  auto owner = read_acting_local_owner(*guard);
  if (!owner) return std::nullopt;
  return std::move(*owner);
}

StoreResult<bool> is_local_business(Connection& c, std::string_view business_id) {
  auto n = c.query_int(fmt::format("SELECT count(*) FROM {} h WHERE h.id = ?1", kLocalBusinessIds),
                       {std::string(business_id)});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

StoreResult<std::string> create_local_business_rows(Connection& c, const std::optional<std::string>& full_name,
                                                    const std::optional<std::string>& email,
                                                    const std::optional<std::string>& phone, Json business,
                                                    const std::vector<std::pair<std::string, Json>>& extra_rows) {
  // Uses the plain read, not the acting one: an owner whose businesses have all gone online must
  // be found again, or a second owner id would replace the first.
  auto stored = read_local_owner(c);
  if (!stored) return std::unexpected(std::move(stored.error()));
  LocalOwner owner;
  if (*stored) {
    owner = std::move(**stored);
  } else {
    owner = LocalOwner{new_id(), trimmed_text(full_name), trimmed_text(email), trimmed_text(phone)};
    // Written before the transaction opens, so if a row fails later the owner record stays and the
    // next attempt takes up the same id.
    if (auto w = meta_set(c, kOwnerKey, write_local_owner(owner).dump()); !w) return std::unexpected(std::move(w.error()));
  }
  const std::string now = now_text();

  // Anything but an object is replaced by an empty one, since setting a named field on an array or
  // a number would throw.
  if (!business.is_object()) business = Json::object();
  const auto& country = country_config(json_str(business, "country"));
  fill_from_country(business, country, "timezone");
  fill_from_country(business, country, "currency");
  const std::string business_id = new_id();
  // Set after the caller's fields, so an id or owner_id passed in is overwritten. The owner_id is
  // what makes is_local_business true for this row.
  business["id"] = business_id;
  business["owner_id"] = owner.id;

  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Every row of the new business goes through here with the same `now`. A failure returns before
  // the commit, so none of the rows is kept without the others.
  const auto put = [&](std::string_view table, Json row) -> StoreResult<void> {
    auto w = apply_cloud_row(c, table, stamp_default_row(std::move(row), now));
    if (!w) return std::unexpected(std::move(w.error()));
    return {};
  };
  // The owner's profile holds the owner record's four keys as they are.
  if (auto w = put("profiles", Json::parse(write_local_owner(owner).dump())); !w) return std::unexpected(std::move(w.error()));
  // The record is moved away here; later rows use the business_id copy taken earlier.
  if (auto w = put("businesses", std::move(business)); !w) return std::unexpected(std::move(w.error()));
  // settle_owner_member_row looks for this membership by its user_id once the business has moved.
  if (auto w = put("business_members", Json{{"business_id", business_id}, {"user_id", owner.id}, {"role", "owner"}}); !w) {
    return std::unexpected(std::move(w.error()));
  }
  if (auto w = put("cloud_inventory_locations",
                   Json{{"business_id", business_id}, {"name", "Main"}, {"is_default", true}, {"is_active", true}});
      !w) {
    return std::unexpected(std::move(w.error()));
  }
  for (const auto& [table, row] : extra_rows) {
    // A row that is not an object still becomes a row, holding just the business id and the
    // default stamps. Any business_id the caller gave is overwritten.
    Json extra = row.is_object() ? row : Json::object();
    extra["business_id"] = business_id;
    if (auto w = put(table, std::move(extra)); !w) return std::unexpected(std::move(w.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return business_id;
}

StoreResult<LocalBusinessRows> local_business_row(Connection& c, std::string_view business_id) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  if (!*business) return std::unexpected(store_error("That business isn't on this computer."));
  LocalBusinessRows out{std::move(**business), {}};
  static constexpr std::array<std::string_view, 4> kSetupTables = {"cloud_inventory_locations", "cloud_settings",
                                                                   "cloud_bank_accounts", "cloud_mobile_wallets"};
  // These go first and whole, even rows whose insert still waits in the outbox; the second loop
  // applies that test to the other tables.
  for (const std::string_view table : kSetupTables) {
    auto rows = select_rows(c, table, "business_id = ?1", {std::string(business_id)}, "id", kEveryRow, 0);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (Json& row : *rows) out.rows.emplace_back(std::string(table), std::move(row));
  }
  // The rest of what the business was made with, and whatever else was written here without an
  // outbox entry: left behind, the cloud would refuse every later change of such a row as one
  // to a row it does not hold, and every row naming it (a product's tax rate) would point at
  // nothing. A row whose insert waits in the outbox goes with the outbox.
  for (const auto& table : mirror_tables()) {
    // The business is already in `out.business` and the setup tables were read above, so taking
    // them again would send them twice.
    if (table.name == "businesses" || table.name == "business_members" || table.name == "profiles" ||
        std::find(kSetupTables.begin(), kSetupTables.end(), table.name) != kSetupTables.end()) {
      continue;
    }
    // Only a waiting INSERT keeps a row out. A tax rate made with the business has no entry and is
    // sent; one with just a waiting update is sent too; a product added later, its insert pending,
    // is left to the outbox. ?1 is the business and ?2 the table name.
    const std::string condition = fmt::format(
        "{} AND NOT EXISTS (SELECT 1 FROM outbox o WHERE o.table_name = ?2 AND o.row_id = {}.id AND o.op = 'INSERT' "
        "AND o.status IN ('pending', 'failed'))",
        business_rows_condition(table, "(?1)"), sql_identifier(table.name));
    auto rows = select_rows(c, table.name, condition, {std::string(business_id), std::string(table.name)}, "id",
                            kEveryRow, 0);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (Json& row : *rows) out.rows.emplace_back(std::string(table.name), std::move(row));
  }
  return out;
}

namespace {

// The owner swap inside the caller's transaction; 0 when there is nothing to swap.
StoreResult<std::int64_t> swap_owner_rows(Connection& c, std::string_view business_id, std::string_view user_id) {
  auto owner = read_local_owner(c);
  if (!owner) return std::unexpected(std::move(owner.error()));
  // With no stored owner, or one already bearing the user's id, there is nothing to replace and 0
  // counts as success.
  if (!*owner || (*owner)->id == user_id) return 0;
  // Quoted, so only JSON strings that are the whole id change, never an id inside a longer text.
  const std::string old_text = Json((*owner)->id).dump();
  // With owner a1 and user u9, {"owner_id":"a1"} becomes {"owner_id":"u9"}, while a note reading
  // "made by a1" stays as it is.
  const std::string new_text = Json(std::string(user_id)).dump();
  return swap_rows(c, business_id, old_text, new_text, (*owner)->id, user_id);
}

// A PIN field holding one.
std::optional<Json> member_pin_field(const Json& row, std::string_view key) {
  // Missing, non-text and empty values all count as no PIN, so the comparisons further down treat
  // them alike.
  auto text = json_str(row, key);
  if (!text || text->empty()) return std::nullopt;
  return Json(std::string(*text));
}

// The owner's one member row after the move (see settle_moved_business).
StoreResult<void> settle_owner_member_row(Tx& c, std::string_view business_id, std::string_view user_id,
                                          const std::optional<Json>& cloud_row) {
  // Searches by the cloud user's id, so it finds the row made here only after swap_owner_rows has
  // rewritten it in the same transaction.
  auto mine = select_rows(c, "business_members", "business_id = ?1 AND json_extract(data, '$.user_id') = ?2",
                          {std::string(business_id), std::string(user_id)}, "id", kEveryRow, 0);
  if (!mine) return std::unexpected(std::move(mine.error()));
  const ChangeContext ctx = make_change_context(std::string(user_id), std::string(business_id));
  // Removes a member row's waiting entries, either because the row itself goes or because one
  // whole insert takes their place.
  const auto drop_unsent = [&](const std::string& id) -> StoreResult<void> {
    auto gone = c.execute(
        "DELETE FROM outbox WHERE table_name = 'business_members' AND row_id = ?1 AND status IN ('pending', 'failed')",
        {id});
    if (!gone) return std::unexpected(std::move(gone.error()));
    return {};
  };
  // A cloud row without a text id is handled as if the cloud had made no membership.
  const auto cloud_id = cloud_row ? json_string(*cloud_row, "id") : std::nullopt;
  if (!cloud_id) {
    // The cloud keeps no membership of its own for the owner: the one made here goes, whole.
    if (mine->empty()) return {};
    const Json& row = mine->front();
    const std::string id = json_string(row, "id").value_or("");
    // The insert queued next carries the row as it stands, local edits included, so the older
    // entries must go first or they would be sent besides it.
    if (auto r = drop_unsent(id); !r) return r;
    auto queued = outbox_insert(c, ctx, "business_members", OutboxOp::Insert, id, &row, nullptr, "Owner's membership");
    if (!queued) return std::unexpected(std::move(queued.error()));
    return {};
  }
  std::optional<Json> hash, clear;
  for (const Json& row : *mine) {
    // Stops after the first row holding either PIN field, so the hash and the clear PIN come from
    // the same row and are never mixed from two.
    if (hash || clear) break;
    hash = member_pin_field(row, "pos_pin_hash");
    clear = member_pin_field(row, "pos_pin");
  }
  // Stored before the PIN update, which needs the row to be there under the cloud's id.
  if (auto stored = upsert_row(c, "business_members", *cloud_row); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  for (const Json& row : *mine) {
    const std::string id = json_string(row, "id").value_or("");
    // A row already under the cloud's id is the one just stored; deleting it would leave the owner
    // without a membership.
    if (id == *cloud_id) continue;
    if (auto r = delete_row_tx(c, "business_members", id); !r) return r;
    if (auto r = drop_unsent(id); !r) return r;
  }
  // No PIN was set here, so whatever the cloud's row holds stands.
  if (!hash && !clear) return {};
  // Both fields already agree, absent ones included, so no change is queued.
  if (member_pin_field(*cloud_row, "pos_pin_hash") == hash && member_pin_field(*cloud_row, "pos_pin") == clear) {
    return {};
  }
  // Both fields are written, null where this computer had none: with only a hash here and only a
  // clear PIN in the cloud's row, the clear one is emptied rather than left beside the new hash.
  Json patch = {{"pos_pin_hash", hash ? *hash : Json(nullptr)}, {"pos_pin", clear ? *clear : Json(nullptr)}};
  auto pinned = update_row(c, ctx, "business_members", *cloud_id, std::move(patch), "Till PIN");
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  return {};
}

}  // namespace

StoreResult<std::int64_t> swap_owner_in_outbox(Connection& c, std::string_view business_id, std::string_view user_id) {
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto changed = swap_owner_rows(c, business_id, user_id);
  // Only an error stops here; a count of 0 goes on to the commit and is returned as success.
  if (!changed) return changed;
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

StoreResult<std::int64_t> settle_moved_business(Connection& c, std::string_view business_id, std::string_view user_id,
                                                const std::optional<Json>& cloud_owner_row) {
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto changed = swap_owner_rows(c, business_id, user_id);
  if (!changed) return changed;
  // Must follow the swap, whose new user_id it searches by. If it fails, the return comes before
  // the commit, so the swap is not kept either.
  if (auto owner = settle_owner_member_row(*tx, business_id, user_id, cloud_owner_row); !owner) {
    return std::unexpected(std::move(owner.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

}  // namespace pos
