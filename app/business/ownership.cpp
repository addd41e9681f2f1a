// The business's legal identity with its filed past owners, and the change of owner.
#include <set>

#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// When this returns true, json_str on the same key is sure to hold a value. owner_candidates leans
// on that when it dereferences the registration number without checking it again.
bool filled_text(const Json& row, std::string_view key) {
  const auto text = json_str(row, key);
  return text && !is_blank(*text);
}

// The user's other businesses held in their own name, one per registration number (the first
// membership by id wins), each with the identity a change of owner takes over.
StoreResult<Json> owner_candidates(Connection& c, std::string_view business_id, const std::string& user_id) {
  Json out = Json::array();
  auto members = select_rows(c, "business_members", "json_extract(data, '$.user_id') = ?1", {user_id}, "id", kEveryRow, 0);
  if (!members) return std::unexpected(std::move(members.error()));
  std::set<std::string, std::less<>> seen;
  for (const Json& member : *members) {
    const auto other = json_str(member, "business_id");
    if (!other || *other == business_id) continue;
    auto row = get_row(c, "businesses", *other);
    if (!row) return std::unexpected(std::move(row.error()));
    // A membership may point to a business with no row in this store. It is passed over, while a
    // store error ends the whole list.
    if (!*row) continue;
    const Json& b = **row;
    // The registration number test has to stay ahead of the dereference below. These filters also
    // run before a number is noted as seen, so a deleted business does not hide a live one with
    // the same number.
    if (json_bool(b, "is_deleted") || filled_text(b, "parent_company_name") || !filled_text(b, "registration_number")) {
      continue;
    }
    // Numbers are compared trimmed and upper-cased: " c-12 " and "C-12" count as one, and insert
    // reports the second as already there. The candidate itself carries the number as it is
    // stored.
    if (!seen.insert(upper_text(trim_ws(*json_str(b, "registration_number")))).second) continue;
    Json candidate = {{"id", std::string(*other)}};
    for (const char* key : {"name", "business_type", "registration_number", "tin_number", "tax_rate", "tax_name"}) {
      const auto it = b.find(key);
      // Each listed key is set, with null where the row lacks it, so the reader of the answer
      // finds the same shape for every candidate.
      candidate[key] = it == b.end() ? Json(nullptr) : *it;
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace

CommandResult cmd_ownership(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto guard = lock_db(*app->store);
  // The one guard is held from here to the end, so identity, history, untaxed products and
  // candidates are read under the same lock.
  auto row = get_row(*guard, "businesses", *business);
  if (!row) return command_error(row.error().text);
  if (!*row) return command_error("That business is not here.");
  Json candidates = Json::array();
  // Without a signed-in user the candidates stay an empty array; the rest of the answer is still
  // given.
  if (user) {
    auto found = owner_candidates(*guard, *business, *user);
    if (!found) return command_error(found.error().text);
    candidates = std::move(*found);
  }
  auto history = identity_history_of(*guard, *business);
  if (!history) return command_error(history.error().text);
  auto untaxed = products_without_tax(*guard, *business);
  if (!untaxed) return command_error(untaxed.error().text);
  return command_ok(Json{{"identity", gst_state(**row)},
                         {"history", Json(std::move(*history))},
                         {"untaxed", *untaxed},
                         {"candidates", std::move(candidates)}});
}

CommandResult cmd_change_owner(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto change = setup_record("change_owner", args, 0, owner_change_reader());
  if (!change) return command_error(change.error());
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  if (auto gate = owner_or_admin_in(*app, *business, "change the owner"); !gate) return command_error(gate.error());
  // The day is taken in the business's own time zone. The lambda's scope lets go of the lock
  // before setup_change opens its transaction.
  StoreResult<std::string> today = [&]() -> StoreResult<std::string> {
    auto guard = lock_db(*app->store);
    auto row = get_row(*guard, "businesses", *business);
    if (!row) return std::unexpected(std::move(row.error()));
    return today_in_zone(*row ? json_str(**row, "timezone") : std::nullopt);
  }();
  if (!today) return command_error(today.error().text);
  auto changed = setup_change(*app, *business, [&](Tx& c, const ChangeContext& ctx) -> StoreResult<Json> {
    auto taxed = owner_change_row(c, ctx, *business, *change, *today);
    if (!taxed) return std::unexpected(std::move(taxed.error()));
    // Read again through the transaction, so the answer shows the row as the change left it. A
    // failure here, or a row that is gone, undoes the change of owner too.
    auto row = get_row(c, "businesses", *business);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(store_error("That business is not here."));
    return Json{{"business", std::move(**row)}, {"taxedProducts", *taxed}};
  });
  if (!changed) return command_error(changed.error());
  return command_ok(*changed);
}

}  // namespace pos
