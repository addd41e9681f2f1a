/*
 * Lists, opens and switches between the businesses in the local store. Listing first gives the
 * cloud a short chance to refresh the store, then joins businesses, memberships and logo settings
 * in memory. Opening and switching check membership first and then both go through
 * open_business_here, which changes the App's slot before the stored id and then starts the sync
 * work. Store locks are held in short scopes that end before the next helper takes the lock
 * itself.
 */
#include "app/account/businesses_here.hpp"

#include <future>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/local_shop_hook.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/business_access.hpp"
#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

// The business row that opening `id` needs, with the membership of `user_id` checked.
Gate<Json> business_for_user(const App& app, std::string_view id, std::string_view user_id) {
  // The row is looked up before the membership, so an unknown business and a business the user
  // does not belong to give different errors. One lock covers both reads, so they see the same
  // state.
  auto guard = lock_db(*app.store);
  auto row = get_row(*guard, "businesses", id);
  if (!row) return std::unexpected(row.error().text);
  if (!*row) return std::unexpected(std::string(kBusinessNotHere));
  auto allowed = may_use_business(*guard, id, user_id);
  if (!allowed) return std::unexpected(allowed.error().text);
  if (!*allowed) return std::unexpected(std::string(kNotAMember));
  return std::move(**row);
}

// Asks the cloud for the user's businesses and waits for the answer at most `kBusinessRefreshBound`;
// a slower refresh goes on by itself and its outcome is not looked at.
void refresh_business_list_briefly(Runtime& runtime, const std::shared_ptr<App>& app) {
  if (!app->sync_link) return;
  // The promise is shared because the posted task may still be running after this function has
  // timed out and returned; the task holds the App for the same reason. Unlike one from
  // std::async, this future does not block when it is destroyed.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  runtime.post([app, done] {
    (void)app->sync_link->pull_business_list();
    // Set whether the pull worked or failed, so a quick failure ends the wait early instead of
    // using up the whole bound.
    done->set_value();
  });
  if (finished.wait_for(kBusinessRefreshBound) != std::future_status::ready) {
    log_info(kAccountLog, "business list: the cloud is slow; answering from this computer");
  }
}

// Logo candidates of one business, in the order the settings were read.
using LogoRows = std::unordered_map<std::string, std::vector<const Json*>>;

// Always writes logo_url, replacing one already in the document, so the front end finds the key
// with either a text or null.
Json with_logo(Json business, const std::vector<const Json*>& candidates) {
  const auto logo = business_list_logo_url(candidates);
  business["logo_url"] = logo ? Json(*logo) : Json(nullptr);
  return business;
}

constexpr std::string_view kLogoKeys = "json_extract(data, '$.key') IN ('businessLogo', 'site_logo_url')";
// site_logo_url before businessLogo.
constexpr std::string_view kLogoOrder = "json_extract(data, '$.key') DESC";

}  // namespace

std::optional<std::string> business_list_logo_url(const std::vector<const Json*>& settings_rows) {
  for (const Json* row : settings_rows) {
    // find gives end() on a row that is not an object, so such a row is skipped like one without a
    // value.
    auto value = row->find("value");
    if (value == row->end() || !value->is_string()) continue;
    std::string_view text = value->get_ref<const std::string&>();
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    // A row that fails this test does not end the search. If site_logo_url holds only quotes,
    // stripping leaves nothing and the businessLogo row is tried next. The view points into the
    // row, so the result is returned as a copy.
    if (!text.empty() && (text.starts_with("http") || text.starts_with("data:"))) return std::string(text);
  }
  return std::nullopt;
}

Gate<Json> open_business_here(App& app, std::string_view business_id) {
  Json doc;
  {
    // This lookup comes before any change, which is why an unknown id leaves both the slot and the
    // stored id alone. The document is moved out so that the lock can end here.
    auto guard = lock_db(*app.store);
    auto row = get_row(*guard, "businesses", business_id);
    if (!row) return std::unexpected(row.error().text);
    if (!*row) return std::unexpected(std::string(kBusinessNotHere));
    doc = std::move(**row);
  }
  app.set_business_id(std::string(business_id));
  {
    // A failed write keeps the new business open for this run; the next start opens the old one.
    auto guard = lock_db(*app.store);
    if (auto r = meta_set(*guard, "business_id", business_id); !r) return std::unexpected(r.error().text);
  }
  // Sync status and the local shop task follow only after the id is stored; a failed write returns
  // above and starts neither.
  if (app.sync_link) app.sync_link->refresh_sync_status(std::string(business_id));
  spawn_local_shop_sync(app);
  log_info(kAccountLog, "business opened business={}", business_id);
  return doc;
}

CommandResult cmd_businesses(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs&) {
  const auto session = current_session(*app);
  // The cloud is asked only for a signed-in user, and before the store is read, so businesses that
  // arrive in time are in this answer.
  if (session) refresh_business_list_briefly(handle.runtime(), app);
  const std::string user = session ? session_user_id(*session) : std::string();

  std::vector<Json> businesses, members, settings;
  {
    // One hold of the lock: the list, the memberships and the logos come from one state of the store.
    auto guard = lock_db(*app->store);
    // A row without an is_deleted flag counts as not deleted. NOCASE puts "apple" before "Bar",
    // where a plain byte order would put the capital first.
    auto b = select_rows(*guard, "businesses",
                         "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL",
                         {}, "json_extract(data, '$.name') COLLATE NOCASE", kEveryRow, 0);
    if (!b) return command_error(b.error().text);
    // Ordered by id, so that the choice of the first membership row below is the same on each
    // call.
    auto m = select_rows(*guard, "business_members", "json_extract(data, '$.user_id') = ?1", {user}, "id", kEveryRow, 0);
    if (!m) return command_error(m.error().text);
    // Descending key order puts site_logo_url first because "s" sorts after "b"; renaming either
    // key can change which logo wins.
    auto s = select_rows(*guard, "cloud_settings", kLogoKeys, {}, kLogoOrder, kEveryRow, 0);
    if (!s) return command_error(s.error().text);
    businesses = std::move(*b);
    members = std::move(*m);
    settings = std::move(*s);
  }

  // The first member row of each business, in id order.
  std::unordered_map<std::string, const Json*> member_of;
  for (const auto& row : members) {
    // try_emplace keeps the row already there, so of two memberships in one business the lower id
    // counts. The maps store pointers into members and settings, so neither vector may change
    // until the list is built.
    if (auto b = json_str(row, "business_id")) member_of.try_emplace(std::string(*b), &row);
  }
  LogoRows logos;
  for (const auto& row : settings) {
    if (auto b = json_str(row, "business_id")) logos[std::string(*b)].push_back(&row);
  }
  static const std::vector<const Json*> kNoLogo;

  Json out = Json::array();
  for (auto& business : businesses) {
    const std::string id = json_string(business, "id").value_or("");
    const auto owner = json_str(business, "owner_id");
    const bool owns = owner && *owner == user;
    const auto member = member_of.find(id);
    // Neither owner nor member: the business is in the store but not this user's, so it is left
    // out.
    if (!owns && member == member_of.end()) continue;
    std::optional<std::string> role;
    // A role in the membership row wins over ownership. An owner whose row says "manager" is shown
    // as "manager"; "owner" is filled in only when there is no row or it has no role. A member
    // whose row lacks a role gets null.
    if (member != member_of.end()) role = json_str(*member->second, "role");
    if (!role && owns) role = "owner";
    const auto found = logos.find(id);
    // The document is moved from here, so the id, ownership and role must be worked out before
    // this step.
    Json shown = with_logo(std::move(business), found == logos.end() ? kNoLogo : found->second);
    shown["role"] = role ? Json(*role) : Json(nullptr);
    out.push_back(std::move(shown));
  }
  return command_ok(out);
}

CommandResult cmd_current_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  const auto readable = readable_business_id(*app);
  if (!readable) return command_error(readable.error());
  const auto& id = *readable;
  // No open business is a normal state and answers null, as does an open id whose row is missing;
  // only failed reads are errors.
  if (!id) return command_ok(Json(nullptr));
  auto guard = lock_db(*app->store);
  auto row = get_row(*guard, "businesses", *id);
  if (!row) return command_error(row.error().text);
  if (!*row) return command_ok(Json(nullptr));
  // The same logo keys and order as in the list, narrowed to one business, so both commands choose
  // the same logo. The candidates point into settings, which lives until the answer is built.
  auto settings = select_rows(*guard, "cloud_settings",
                              "json_extract(data, '$.business_id') = ?1 AND " + std::string(kLogoKeys), {*id},
                              kLogoOrder, kEveryRow, 0);
  if (!settings) return command_error(settings.error().text);
  std::vector<const Json*> candidates;
  for (const auto& s : *settings) candidates.push_back(&s);
  return command_ok(with_logo(std::move(**row), candidates));
}

CommandResult cmd_open_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = args.at(0).get_ref<const std::string&>();
  // Passes when no business is open or the same one is asked for again; moving to a different one
  // is left to cmd_switch_business.
  if (auto open = app->business_id(); open && *open != id) {
    return command_error("This till is signed in to another business. Sign out, then pick this one.");
  }
  // Only a business this person may use: a kept row of someone else's business is not theirs to open.
  const auto user = current_user_id(*app);
  // Runs even without a user, so a business missing from this computer is reported as such first.
  // The test on user below then refuses whatever the membership check said.
  auto allowed = business_for_user(*app, id, user.value_or(""));
  if (!allowed) return command_error(allowed.error());
  if (!user) return command_error(std::string(kNotAMember));
  auto opened = open_business_here(*app, id);
  if (!opened) return command_error(opened.error());
  return command_ok(*opened);
}

CommandResult cmd_switch_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = args.at(0).get_ref<const std::string&>();
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  const std::string user = session_user_id(*session);
  if (auto open = app->business_id()) {
    // Already open: answers with the current state and skips the register check, the stored id and
    // the sync work.
    if (*open == id) {
      auto state = load_profile(*app);
      if (!state) return command_error(state.error());
      return auth_state_response(*state);
    }
    // Looks at the register of the business being left, not of the one being opened. The lock ends
    // with this block, before business_for_user takes it again.
    auto guard = lock_db(*app->store);
    auto register_open = current_register_session(*guard, *open);
    if (!register_open) return command_error(register_open.error().text);
    if (*register_open) {
      return command_error("The register is open. Close it (cash-up) before moving to another business.");
    }
  }
  // Membership is checked before open_business_here, which does not check it; a refusal leaves the
  // present business open.
  if (auto allowed = business_for_user(*app, id, user); !allowed) return command_error(allowed.error());
  if (auto opened = open_business_here(*app, id); !opened) return command_error(opened.error());
  // A locked till stays locked in the next business: only the PIN or a new sign-in opens it.
  auto state = load_profile(*app);
  if (!state) return command_error(state.error());
  return auth_state_response(*state);
}

}  // namespace pos
