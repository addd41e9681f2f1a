#pragma once
// What every command asks first: the open business, the signed-in user and their membership row,
// the sign-in state for the front end, the role gates, and the saving of one business row. Every
// call reads the App, the session and the store afresh; nothing is cached.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/dispatch/command_fn.hpp"
#include "cloud/auth/tokens.hpp"
#include "core/books/local_business.hpp"
#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"

namespace pos {

// Errors here are finished user sentences or a store error's own text.
template <class T>
using Gate = std::expected<T, std::string>;

inline constexpr std::string_view kNoBusinessOpen = "No business is open.";
inline constexpr std::string_view kNotAMember = "You are not a member of that business.";
// The gates' refusal while the till's lock screen is up, whatever page asks.
inline constexpr std::string_view kTillLocked = "This till is locked. Unlock it with your PIN.";

// The open business, for a command that reads or changes its rows: "No business is open.", or,
// unless whoever uses this till (the signed-in user, else the local owner) owns it or holds a
// member row of it, "You are not a member of that business." for a signed-in user and "The
// session has ended; sign in again" when nobody is signed in.
Gate<std::string> open_business_id(const App& app);
// The same for the readers that answer "nothing" with no business open: none then.
Gate<std::optional<std::string>> readable_business_id(const App& app);
std::optional<Tokens> current_session(const App& app);
// The signed-in user's id, else the local owner's while a business of theirs is kept here.
std::optional<std::string> current_user_id(const App& app);
// The signed-in user's id alone: none without a session or when it names no user.
std::optional<std::string> signed_in_user_id(const App& app);
// The profile's full name, else the session's e-mail; none when signed out.
std::optional<std::string> current_user_name(const App& app);
// Who uses this till, as the register's sessions and the drawer's movements name them: the
// signed-in user's id and display name, else the local owner's (full name, else e-mail) while a
// business of theirs is kept here; none when nobody is.
struct TillUser {
  std::string id;
  std::optional<std::string> name;
};
std::optional<TillUser> till_user(const App& app);
// Who made a change, as a changing command records it: while someone is signed in, `by_user_id`
// becomes the signed-in user's id (none when the session names no user), whatever the page sent,
// and a missing `by` their display name. Signed out, both stay as sent.
void stamp_signed_in_actor(const App& app, std::optional<std::string>& by, std::optional<std::string>& by_user_id);
// The user's row of business_members in the open business; none without business, user or row.
Gate<std::optional<Json>> member_row(const App& app);
// The same in `business_id`, for a command that read the open business once.
Gate<std::optional<Json>> member_row_of(const App& app, const std::string& business_id);
// A new change group of the current user in `business_id`, the business the command read once (a
// gated command's is the one its gate checked); never fails.
ChangeContext business_and_user(const App& app, const std::string& business_id);
// Today in the business's own zone, read on a reader: the day a command dates its rows with and
// judges what is overdue by.
std::string today_in_app_business(const App& app, std::string_view business_id);
// The business's currency from its local row, read on a reader: its text "currency" (an empty text
// included), else this computer's default currency when the row or the text is missing.
Gate<std::string> local_business_currency(const App& app, std::string_view business_id);

// A business kept on this computer that is being moved online (meta "move_online").
struct MovingOnline {
  std::string business_id;
  std::optional<std::string> name, store_slug, phone, email;
};
std::optional<MovingOnline> moving_online_state(const App& app);

struct AuthUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> full_name;
};

struct AuthState {
  bool signed_in = false;
  std::optional<AuthUser> user;
  std::optional<std::string> business_id;
  bool locked = false;
  std::optional<std::string> role;
  bool has_pin = false;
  bool online = false;
  bool local_only = false;
  std::optional<MovingOnline> moving_online;
};

Gate<AuthState> load_profile(const App& app);
// The same for `business`, the open business as the command read it once.
Gate<AuthState> load_profile_of(const App& app, std::optional<std::string> business);
// {signedIn, user, businessId, locked, role, hasPin, online, localOnly, movingOnline}.
OrderedJson write_auth_state(const AuthState& s);
// The answer of the commands that report the sign-in state: that record as compact text.
CommandResult auth_state_response(const AuthState& s);

// The areas of the role gate, numbered as the front end knows them.
enum class PermissionArea : std::uint8_t {
  Pos, Products, Inventory, PurchaseOrders, Expenses, Orders, Invoices, Installments, Subscriptions,
  PaymentLinks, Crm, Fulfillment, Marketing, Storefront, Delivery, Analytics, Accounting, Settings,
};
inline constexpr std::size_t kPermissionAreaCount = 18;
std::string_view permission_key(PermissionArea a);
std::string_view permission_label(PermissionArea a);

// The business a role gate checked the role in, as the gate read it once. Only the gates make one,
// so a command holding it holds the business its role was checked in: another window may open
// another business meanwhile, and every later step of the command (its reads, its writes, the
// cloud call, the outbox entry) takes this one. It reads as the business's id text wherever one is
// asked for. A gated command never reads the open business again (the gate check in the app
// tests reads every command's source for it).
class GatedBusiness : public std::string {
 private:
  explicit GatedBusiness(std::string id) : std::string(std::move(id)) {}
  friend struct BusinessGateKey;
};

// Passes members whose role is exactly "owner" or "admin"; "Only an owner or an admin can {action}."
// Neither gate passes anyone while the till is locked (kTillLocked). Gives the business the role
// was checked in.
Gate<GatedBusiness> require_owner_or_admin(const App& app, std::string_view action);
// The same check of the role in `business`, which another gate has checked already: a command
// asking two things of the role asks both in one business.
Gate<void> owner_or_admin_in(const App& app, const GatedBusiness& business, std::string_view action);
// kTillLocked while the lock screen is up.
Gate<void> require_unlocked_till(const App& app);
// Needs an open business and a role allowed the area (by the business's rows or the defaults);
// gives the business the role was checked in.
Gate<GatedBusiness> permitted_business_id(const App& app, PermissionArea area);
// The same gate for a command whose area may be none: without one, only that whoever uses this
// till may use the open business (as `open_business_id` asks).
Gate<GatedBusiness> business_gate(const App& app, std::optional<PermissionArea> area);
// The same gate, for a command that acts in no business's rows after it.
inline Gate<GatedBusiness> require_permission(const App& app, PermissionArea area) {
  return permitted_business_id(app, area);
}
// A second area asked of the role in `business`, which a gate has checked already: a command
// needing two areas asks both in one business.
Gate<void> permitted_in(const App& app, const GatedBusiness& business, PermissionArea area);
// The same gate read on `c`, the store's own connection under the caller's hold of its lock: for a
// write that takes the lock at once anyway (a sale), which then needs no read begun on a reader,
// whose cache every commit empties.
Gate<GatedBusiness> permitted_business_id(const App& app, Connection& c, PermissionArea area);

// Saves one row of `business_id` (a gated command's gate's business, else the open business as
// the command read it once): with a non-empty text "id" an update of that row (which must belong
// to that business), else a new row stamped with it. Asks the sync loop for a full round after a
// save. Gives the row as stored.
Gate<Json> save_row(const App& app, const std::string& business_id, std::string_view table, std::string_view label,
                    Json row);

// One end of a report period: blank gives `fallback`; up to 10 bytes as given; an RFC 3339 time
// with offset as stored UTC text (precise); anything longer cut to 10 characters.
struct PeriodBound {
  std::string text;
  bool precise = false;
};
PeriodBound period_bound(const std::optional<std::string>& s, std::string_view fallback);

// The "full_name" text of a profile row (an empty text included).
std::optional<std::string> profile_full_name(const Json& row);

// The sync engine's online flag; false without an engine.
bool app_online(const App& app);
// Wakes the sync loop for a full round; nothing without an engine.
void app_request_full_sync(const App& app);
// Wakes the sync loop so that entries just queued are pushed now; nothing without an engine.
void app_wake_sync(const App& app);

}  // namespace pos
