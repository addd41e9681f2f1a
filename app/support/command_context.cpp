/*
 * Answers, for the commands of the till, who is acting, which business is open, and whether that
 * person may do what was asked. A signed-in session comes before the owner kept on this computer,
 * and the business gates build on that order: the lock flag, then the open business, then the
 * right to use it, then the role and its permissions. The gates read on a reader, while `save_row`
 * takes the write lock and changes a row with its outbox entry in one transaction. Guards are
 * taken late and dropped early, because many helpers here take one of their own.
 */
#include "app/support/command_context.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/business_access.hpp"
#include "core/books/business_zone.hpp"
#include "core/books/local_business.hpp"
#include "core/books/role_permissions.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/meta.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/rows.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// `key` is what the role permission check is asked for; `label` is the wording a refused person
// reads, so it can change without touching stored permissions.
struct AreaInfo {
  std::string_view key;
  std::string_view label;
};

// Indexed by the numeric value of `PermissionArea`, so the rows must stand in the order of that
// enum. A swapped pair would still compile, and would check one area's permission under another's
// name. A row too few also compiles and leaves an empty key and label at the end.
constexpr std::array<AreaInfo, kPermissionAreaCount> kAreas{{
    {"pos", "the till"},
    {"products", "products"},
    {"inventory", "stock"},
    {"purchase_orders", "purchasing"},
    {"expenses", "expenses"},
    {"orders", "orders"},
    {"invoices", "invoices and quotes"},
    {"installments", "installment plans"},
    {"subscriptions", "subscriptions"},
    {"payment_links", "payment links"},
    {"crm", "customers"},
    {"fulfillment", "fulfilment"},
    {"marketing", "coupons and affiliates"},
    {"storefront", "the online store"},
    {"delivery", "deliveries"},
    {"analytics", "reports"},
    {"accounting", "the ledger"},
    {"settings", "this till's setup"},
}};

std::optional<std::string> role_of(const std::optional<Json>& row) {
  if (!row) return std::nullopt;
  return json_string(*row, "role");
}

// Blank text counts as not set: a value of two spaces gives false, the same as a missing one.
bool has_text(const Json& row, std::string_view key) {
  auto v = json_str(row, key);
  return v && !is_blank(*v);
}

}  // namespace

// `at` throws for a value outside the table instead of reading past its end.
std::string_view permission_key(PermissionArea a) { return kAreas.at(static_cast<std::size_t>(a)).key; }
std::string_view permission_label(PermissionArea a) { return kAreas.at(static_cast<std::size_t>(a)).label; }

// Without a sync link the app counts as offline, and the two requests below do nothing.
bool app_online(const App& app) { return app.sync_link && app.sync_link->is_online(); }

void app_request_full_sync(const App& app) {
  if (app.sync_link) app.sync_link->request_full_sync();
}

void app_wake_sync(const App& app) {
  if (app.sync_link) app.sync_link->wake();
}

// Two different refusals: the error of `readable_business_id` passes through when this person may
// not use the business, and an empty answer there becomes `kNoBusinessOpen`. Callers therefore get
// an id or a sentence, never an empty success.
Gate<std::string> open_business_id(const App& app) {
  auto id = readable_business_id(app);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(std::string(kNoBusinessOpen));
  return std::move(**id);
}

namespace {

// Nobody signed in and no owner kept here for the business: the session that opened it has ended,
// which a sign-in mends; a user signed in is told they are not a member.
std::string refused_business(const App& app) {
  return std::string(current_session(app) ? kNotAMember : cloud_error_message(CloudError::session_ended()));
}

// The owner kept on this computer, while it keeps a business, read on `c`.
std::optional<std::string> local_owner_id(Connection& c) {
  // A failed read is treated like no owner, so the gates refuse rather than report a store error.
  auto owner = read_acting_local_owner(c);
  if (!owner || !*owner) return std::nullopt;
  return (*owner)->id;
}

// The user acting here: the one signed in, else the local owner read on `c`.
std::optional<std::string> user_id_on(const App& app, Connection& c) {
  // A session decides alone, even when its user id is empty: the local owner is not tried then.
  // Reading on the caller's connection keeps a gate to one reader.
  if (auto t = current_session(app)) return session_user_id(*t);
  return local_owner_id(c);
}

// Whether `user` may use the open business `id`, read on `c`.
Gate<void> may_use_open_business(const App& app, Connection& c, const std::string& id,
                                 const std::optional<std::string>& user) {
  // No user is refused before the store is asked. Callers rely on this: once this has passed,
  // `user` holds a value and may be dereferenced.
  if (!user) return std::unexpected(refused_business(app));
  auto allowed = may_use_business(c, id, *user);
  if (!allowed) return std::unexpected(allowed.error().text);
  if (!*allowed) return std::unexpected(refused_business(app));
  return {};
}

}  // namespace

// No open business is a success holding none, so a page can tell "nothing open" from "open, but
// not for you", which is the error.
Gate<std::optional<std::string>> readable_business_id(const App& app) {
  auto id = app.business_id();
  if (!id) return std::optional<std::string>{};
  // A business this computer keeps, or one left open by whoever signed in before, is not for
  // everyone who signs in here.
  // The gates read on a reader: a list or report does not wait for a write to check who asks.
  auto guard = read_db(*app.store);
  if (auto may = may_use_open_business(app, *guard, *id, user_id_on(app, *guard)); !may) {
    return std::unexpected(std::move(may.error()));
  }
  return id;
}

std::optional<Tokens> current_session(const App& app) {
  if (!app.cloud) return std::nullopt;
  return current_tokens(*app.cloud);
}

// Takes a reader of its own when nobody is signed in, so call it before taking a guard; code that
// already holds a connection uses `user_id_on`. Unlike `signed_in_user_id`, it falls back to the
// local owner and passes an empty session id on as it is.
std::optional<std::string> current_user_id(const App& app) {
  if (auto t = current_session(app)) return session_user_id(*t);
  auto guard = read_db(*app.store);
  return local_owner_id(*guard);
}

// The local owner does not count here, and an empty id becomes none, so a value is always a
// non-empty id from a session.
std::optional<std::string> signed_in_user_id(const App& app) {
  auto t = current_session(app);
  if (!t) return std::nullopt;
  std::string id = session_user_id(*t);
  if (id.empty()) return std::nullopt;
  return id;
}

// The two fields follow different rules. `by_user_id` is overwritten by the session, even to none
// when the session has no id, so a page cannot name another user; `by` is kept when given. With
// `by` "Counter 2" and session user u1, the result is "Counter 2" and u1. With nobody signed in
// both stay as they came.
void stamp_signed_in_actor(const App& app, std::optional<std::string>& by, std::optional<std::string>& by_user_id) {
  auto t = current_session(app);
  if (!t) return;
  std::string id = session_user_id(*t);
  by_user_id = id.empty() ? std::nullopt : std::optional<std::string>(std::move(id));
  if (!by) by = current_user_name(app);
}

std::optional<TillUser> till_user(const App& app) {
  if (auto t = current_session(app)) {
    std::string id = session_user_id(*t);
    // A session without an id gives no till user; it does not fall through to the local owner.
    if (id.empty()) return std::nullopt;
    return TillUser{std::move(id), current_user_name(app)};
  }
  auto owner = local_owner_record(*app.store);
  if (!owner) return std::nullopt;
  std::optional<std::string> name;
  // The full name is preferred and the e-mail stands in when it is missing or blank. A full name
  // of " " with the e-mail " a@b " gives "a@b".
  for (const auto* text : {&owner->full_name, &owner->email}) {
    if (*text && !trim_ws(**text).empty()) {
      name = std::string(trim_ws(**text));
      break;
    }
  }
  return TillUser{std::move(owner->id), std::move(name)};
}

std::optional<std::string> current_user_name(const App& app) {
  auto t = current_session(app);
  if (!t) return std::nullopt;
  std::optional<std::string> name;
  {
    // The block ends the lock before the session's e-mail is used. A failed read is not reported:
    // the name falls back to the e-mail as if there were no profile.
    auto guard = lock_db(*app.store);
    auto row = get_row(*guard, "profiles", session_user_id(*t));
    if (row && *row) {
      auto full = json_string(**row, "full_name");
      if (full && !full->empty()) name = std::move(full);
    }
  }
  if (name) return name;
  return session_user_email(*t);
}

namespace {

// The user's row of business_members in `business`; none without user or row.
Gate<std::optional<Json>> member_row_in(const App& app, const std::optional<std::string>& business) {
  // Asked before the guard below is taken, since it may read the store with a guard of its own.
  auto user = current_user_id(app);
  if (!user || !business) return std::optional<Json>{};
  auto guard = read_db(*app.store);
  // The user id lives inside the row's JSON, hence the `json_extract`, while `business_id` is a
  // column.
  auto row = first_row_by_id(*guard, "business_members", "business_id = ?1 AND json_extract(data, '$.user_id') = ?2",
                             {*business, *user});
  if (!row) return std::unexpected(row.error().text);
  return std::move(*row);
}

}  // namespace

Gate<std::optional<Json>> member_row(const App& app) { return member_row_in(app, app.business_id()); }

Gate<std::optional<Json>> member_row_of(const App& app, const std::string& business_id) {
  return member_row_in(app, business_id);
}

ChangeContext business_and_user(const App& app, const std::string& business_id) {
  return make_change_context(current_user_id(app), business_id);
}

// The meta entry `move_online` holds the id of the business being moved. Both the entry and the
// business's row must be there; a failed read of either also answers none. It locks the store
// itself, so callers must not hold the lock.
std::optional<MovingOnline> moving_online_state(const App& app) {
  auto guard = lock_db(*app.store);
  auto id = meta_get(*guard, "move_online");
  if (!id || !*id) return std::nullopt;
  auto row = get_row(*guard, "businesses", **id);
  if (!row || !*row) return std::nullopt;
  const Json& r = **row;
  // Values as stored; a blank one says nothing.
  const auto filled_text = [&r](std::string_view key) -> std::optional<std::string> {
    auto text = json_string(r, key);
    if (!text || is_blank(*text)) return std::nullopt;
    return text;
  };
  return MovingOnline{**id, filled_text("name"), filled_text("store_slug"), filled_text("phone"), filled_text("email")};
}

std::optional<std::string> profile_full_name(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  return json_string(row, "full_name");
}

Gate<AuthState> load_profile(const App& app) { return load_profile_of(app, app.business_id()); }

// Gathers the state in steps that each take and drop their own guard, so it is not one snapshot of
// the store. A failed read of the profile or member row fails the whole answer; a failed read of
// the local owner just leaves nobody signed in.
Gate<AuthState> load_profile_of(const App& app, std::optional<std::string> business) {
  AuthState s;
  bool from_session = false;
  if (auto t = current_session(app)) {
    from_session = true;
    AuthUser user{session_user_id(*t), session_user_email(*t), std::nullopt};
    std::optional<Json> profile;
    {
      auto guard = lock_db(*app.store);
      auto row = get_row(*guard, "profiles", user.id);
      if (!row) return std::unexpected(row.error().text);
      profile = std::move(*row);
    }
    if (profile) user.full_name = profile_full_name(*profile);
    // The session's own metadata is the second source of the name, used when the stored profile is
    // missing or has no `full_name`.
    if (!user.full_name && t->user.is_object()) {
      if (auto meta = t->user.find("user_metadata"); meta != t->user.end() && meta->is_object()) {
        user.full_name = json_string(*meta, "full_name");
      }
    }
    // While a business is moving online and no session exists, the local owner is not shown as the
    // user, so `signed_in` stays false. The check runs before the lock because
    // `moving_online_state` takes it too.
    s.user = std::move(user);
  } else if (!moving_online_state(app)) {
    auto guard = lock_db(*app.store);
    auto owner = read_acting_local_owner(*guard);
    if (owner && *owner) s.user = AuthUser{(*owner)->id, (*owner)->email, (*owner)->full_name};
  }
  s.signed_in = s.user.has_value();
  // True just for the owner kept on this computer: a user is shown, but no session stands behind
  // it.
  s.local_only = !from_session && s.user.has_value();

  // The role shown is the one held in the business shown.
  s.business_id = std::move(business);
  // Finds the user again through `current_user_id` rather than from `s.user`. Without a business
  // or member row, `role` stays none and `has_pin` keeps its default.
  auto row = member_row_in(app, s.business_id);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    s.role = json_string(**row, "role");
    // Only whether a PIN is set leaves here, never the PIN.
    s.has_pin = has_text(**row, "pos_pin_hash") || has_text(**row, "pos_pin");
  }
  s.moving_online = moving_online_state(app);
  s.locked = app.locked.load();
  s.online = app_online(app);
  return s;
}

// `user` and `movingOnline` are written as null when absent, so the page finds both keys in each
// answer.
OrderedJson write_auth_state(const AuthState& s) {
  RecordWriter w;
  w.put("signedIn", s.signed_in);
  if (s.user) {
    w.put_record("user",
                 RecordWriter().put("id", s.user->id).put("email", s.user->email).put("fullName", s.user->full_name).take());
  } else {
    w.put_null("user");
  }
  w.put("businessId", s.business_id)
      .put("locked", s.locked)
      .put("role", s.role)
      .put("hasPin", s.has_pin)
      .put("online", s.online)
      .put("localOnly", s.local_only);
  if (s.moving_online) {
    const auto& m = *s.moving_online;
    w.put_record("movingOnline", RecordWriter()
                                     .put("businessId", m.business_id)
                                     .put("name", m.name)
                                     .put("storeSlug", m.store_slug)
                                     .put("phone", m.phone)
                                     .put("email", m.email)
                                     .take());
  } else {
    w.put_null("movingOnline");
  }
  return w.take();
}

CommandResult auth_state_response(const AuthState& s) { return dump_json(write_auth_state(s)); }

// Reads just the flag, so the gates call it first and a locked till is refused before the store is
// touched.
Gate<void> require_unlocked_till(const App& app) {
  if (app.locked.load()) return std::unexpected(std::string(kTillLocked));
  return {};
}

// The one maker of a GatedBusiness: the gates below, once they have checked the role in it.
struct BusinessGateKey {
  static GatedBusiness checked(std::string business) { return GatedBusiness(std::move(business)); }
};

namespace {

// The role must be exactly "owner" or "admin"; no business, no member row and another role get the
// same sentence. `action` completes it: "close the month" gives "Only an owner or an admin can
// close the month."
Gate<void> owner_or_admin_of(const App& app, const std::optional<std::string>& business, std::string_view action) {
  if (auto unlocked = require_unlocked_till(app); !unlocked) return unlocked;
  auto row = member_row_in(app, business);
  if (!row) return std::unexpected(row.error());
  auto role = role_of(*row);
  if (business && role && (*role == "owner" || *role == "admin")) return {};
  return std::unexpected("Only an owner or an admin can " + std::string(action) + ".");
}

}  // namespace

Gate<GatedBusiness> require_owner_or_admin(const App& app, std::string_view action) {
  // One reading of the open business: the role is checked in it and it is the one given back.
  auto business = app.business_id();
  if (auto allowed = owner_or_admin_of(app, business, action); !allowed) return std::unexpected(std::move(allowed.error()));
  // `business` holds a value here, since the check above refuses when none is open.
  return BusinessGateKey::checked(std::move(*business));
}

Gate<void> owner_or_admin_in(const App& app, const GatedBusiness& business, std::string_view action) {
  return owner_or_admin_of(app, business, action);
}

namespace {

// The gate's reads on `c`, for the business read once before them.
Gate<GatedBusiness> permitted_business_on(const App& app, Connection& c, std::string business, PermissionArea area) {
  // The order matters: `may_use_open_business` turns away a missing user, which is what lets the
  // query below use `*user`. A person allowed in without a member row goes on with no role, and
  // `check_role_permission` decides what that means.
  const auto user = user_id_on(app, c);
  if (auto may = may_use_open_business(app, c, business, user); !may) return std::unexpected(std::move(may.error()));
  auto row = first_row_by_id(c, "business_members", "business_id = ?1 AND json_extract(data, '$.user_id') = ?2",
                             {business, *user});
  if (!row) return std::unexpected(row.error().text);
  const auto role = role_of(*row);
  auto allowed = check_role_permission(c, business, role, permission_key(area));
  if (!allowed) return std::unexpected(allowed.error().text);
  // The business is moved out last, after the checks that read it.
  if (*allowed) return BusinessGateKey::checked(std::move(business));
  return std::unexpected("Your role does not have access to " + std::string(permission_label(area)) +
                         ". Ask the business owner to allow it on the web app (Settings \u2192 Team).");
}

}  // namespace

Gate<GatedBusiness> permitted_business_id(const App& app, PermissionArea area) {
  if (auto unlocked = require_unlocked_till(app); !unlocked) return std::unexpected(std::move(unlocked.error()));
  // One reading of the open business: the role is checked in it and it is the one given back,
  // whatever another window opens meanwhile.
  auto business = app.business_id();
  if (!business) return std::unexpected(std::string(kNoBusinessOpen));
  // The whole gate in one read, of one moment: who asks, whether they may use the business, their
  // role and what it may do (a read each cost every sale four beginnings of a read).
  auto guard = read_db(*app.store);
  return permitted_business_on(app, *guard, std::move(*business), area);
}

// Without an area, this checks that a business is open and that the person may use it; neither the
// lock nor the role's permissions are looked at. A command that needs those must pass its area.
Gate<GatedBusiness> business_gate(const App& app, std::optional<PermissionArea> area) {
  if (area) return permitted_business_id(app, *area);
  auto business = open_business_id(app);
  if (!business) return std::unexpected(std::move(business.error()));
  return BusinessGateKey::checked(std::move(*business));
}

// Checks a further area in a business an earlier gate gave, not in whichever is open now, so a
// command that needs two areas stays in one business.
Gate<void> permitted_in(const App& app, const GatedBusiness& business, PermissionArea area) {
  if (auto unlocked = require_unlocked_till(app); !unlocked) return unlocked;
  auto guard = read_db(*app.store);
  auto allowed = permitted_business_on(app, *guard, business, area);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return {};
}

// For a caller that already holds a connection: the gate reads on `c` and takes no guard, so it
// sees what that connection sees.
Gate<GatedBusiness> permitted_business_id(const App& app, Connection& c, PermissionArea area) {
  if (auto unlocked = require_unlocked_till(app); !unlocked) return std::unexpected(std::move(unlocked.error()));
  auto business = app.business_id();
  if (!business) return std::unexpected(std::string(kNoBusinessOpen));
  return permitted_business_on(app, c, std::move(*business), area);
}

// Adds or updates one row for a page: a non-empty `id` means update, anything else means insert.
// The answer is the row as written, and the sync is asked for after the commit.
Gate<Json> save_row(const App& app, const std::string& business_id, std::string_view table, std::string_view label,
                    Json row) {
  // The keyed writes further down throw on a JSON value such as an array, so that is answered as a
  // sentence first.
  if (!row.is_object()) return std::unexpected(std::string("The record to save is not an object."));
  // Made before the lock, because finding the current user may take a guard on the store.
  const ChangeContext ctx = business_and_user(app, business_id);
  // The lambda bounds the lock and the transaction: both are gone before the sync is requested. An
  // early return leaves without a commit, so neither the row nor its entry is kept.
  StoreResult<Json> saved = [&]() -> StoreResult<Json> {
    auto guard = lock_db(*app.store);
    // The row and its outbox entry land together: a row changed without its entry never reaches the cloud.
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(std::move(tx.error()));
    StoreResult<Json> written;
    auto id = json_string(row, "id");
    if (id && !id->empty()) {
      // An update reaches only a row of that business; another business's row is "not here".
      auto stored = get_row(*guard, table, *id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      const auto* mirror = find_mirror_table(table);
      // A row of the businesses table belongs to the business when its own id is the business's;
      // other rows are matched by `business_id`. A missing row, a table not in the mirror list and
      // another business's row are all refused alike, so the sentence does not reveal that the id
      // exists elsewhere.
      const bool ours =
          *stored && mirror &&
          (mirror->scope == TableScope::BusinessItself ? *id == business_id
                                                       : json_string(**stored, "business_id") == business_id);
      if (!ours) return std::unexpected(store_error(std::string(table) + " " + *id + " is not here"));
      written = update_page_row(*tx, ctx, table, std::move(**stored), std::move(row), label);
    } else {
      // An empty id is dropped rather than stored, and the page's `business_id` is overwritten.
      // Saving {"id": "", "business_id": "b2"} for business b1 inserts a row of b1 with no id from
      // the page.
      row.erase("id");
      row["business_id"] = business_id;
      written = insert_row(*tx, ctx, table, std::move(row), label);
    }
    if (!written) return written;
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return written;
  }();
  if (!saved) return std::unexpected(saved.error().text);
  app_request_full_sync(app);
  return std::move(*saved);
}

// A missing or blank bound gives the fallback marked as not a time; other text goes through
// `list_timestamp`, which says whether it carries a time.
PeriodBound period_bound(const std::optional<std::string>& s, std::string_view fallback) {
  if (!s || is_blank(*s)) return {std::string(fallback), false};
  ListBound b = list_timestamp(std::string_view(*s), fallback);
  return {std::move(b.text), b.is_time};
}

// A missing business row or one without a currency gets the default; just a failed read is an
// error.
Gate<std::string> local_business_currency(const App& app, std::string_view business_id) {
  auto reader = read_db(*app.store);
  auto row = get_row(*reader, "businesses", business_id);
  if (!row) return std::unexpected(std::move(row.error().text));
  if (*row) {
    if (auto currency = json_str(**row, "currency")) return std::string(*currency);
  }
  return default_currency();
}

std::string today_in_app_business(const App& app, std::string_view business_id) {
  auto guard = read_db(*app.store);
  return today_in_business_zone(*guard, business_id);
}

}  // namespace pos
