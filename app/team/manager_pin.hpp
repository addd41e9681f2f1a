#pragma once
// Till PINs of the business's members: the comparison of a typed PIN with a member's stored PIN,
// the hash that is stored, and the manager approval that the sale commit and the no-sale drawer
// ask for. PINs are never logged.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// True when the typed PIN (trimmed; blank never matches) matches the member row: against its
// bcrypt `pos_pin_hash` when that is non-empty text (an unreadable hash never matches), else
// against a `pos_pin` kept in the clear by older rows. Compares in constant time.
bool member_pin(const Json& member_row, std::string_view pin);

// The bcrypt hash ("$2b$08$..." , 60 characters) of a PIN with a fresh random salt; the text of
// the failure when the system cannot make one.
std::expected<std::string, std::string> till_pin_hash(std::string_view pin);

struct NoManagerPins {};
struct NotAManager {};
struct Approved {
  std::optional<std::string> name;  // the manager's profile name, when this computer has it
};
using ManagerPinCheck = std::variant<NoManagerPins, NotAManager, Approved>;

// Looks for the manager of the business whose till PIN this is: members with a PIN whose role is
// "owner" or "admin" or reaches this till's setup, tried in row id order. The PIN entry is the lock
// screen's: while its wrong-PIN wait runs the answer is that wait's sentence, before anything is
// compared; a PIN compared counts as a miss or resets the count, as at the lock screen. Otherwise
// only a store failure is an error (its text).
Gate<ManagerPinCheck> check_manager_pin(const App& app, std::string_view business_id, std::string_view pin);

}  // namespace pos
