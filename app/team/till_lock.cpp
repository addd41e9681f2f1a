/*
 * Locks and unlocks the till screen and stores the member's own PIN. Unlocking asks for the
 * lockout first, then compares, then records the result; the manager approval uses the same
 * counter, so misses at either place add up and a match at either clears them.
 */
#include "app/team/till_lock.hpp"

#include <nlohmann/json.hpp>

#include "app/support/store_transaction.hpp"
#include "app/team/manager_pin.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kNotAMemberHere = "You are not a member of this business.";

}  // namespace

// Counts bytes after trimming: " 1234 " passes, while "12345", "12a4" and digits of other scripts
// fail.
bool four_digit_pin(std::string_view pin) {
  const std::string_view t = trim_ws(pin);
  if (t.size() != 4) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> pin_lockout_remaining(const App& app) {
  return app.pin_attempts.remaining(monotonic_now());
}

std::optional<std::string> pin_lockout_refusal(const App& app) {
  auto left = pin_lockout_remaining(app);
  if (!left) return std::nullopt;
  return "Too many wrong PINs. Try again in " + std::to_string(*left) + " seconds.";
}

void record_pin_attempt(const App& app, bool matched) { app.pin_attempts.record(matched, monotonic_now()); }

CommandResult cmd_lock(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  app->locked = true;
  return command_ok(Json(nullptr));
}

CommandResult cmd_set_pin(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& pin = text_arg_at(args, 0);
  if (!four_digit_pin(pin)) return command_error("A PIN is four digits.");
  // The PIN is kept on the member row of the business open now, read once.
  const auto business = app->business_id();
  // No open business and no member row in it get the same answer.
  if (!business) return command_error(std::string(kNotAMemberHere));
  auto member = member_row_of(*app, *business);
  if (!member) return command_error(member.error());
  if (!*member) return command_error(std::string(kNotAMemberHere));
  // Built from the business read above, so the change is recorded for the business whose member
  // row is updated.
  const ChangeContext ctx = business_and_user(*app, *business);
  // Hashed before the store is locked: a bcrypt round must not hold up other commands.
  auto hash = till_pin_hash(trim_ws(pin));
  if (!hash) return command_error(hash.error());
  const std::string id(json_str(**member, "id").value_or(""));
  // The new hash and the clearing of `pos_pin` go in one update, so no clear PIN stays beside the
  // hash.
  auto written = in_store_transaction(*app, [&](Tx& c) {
    return update_row(c, ctx, "business_members", id, Json{{"pos_pin_hash", *hash}, {"pos_pin", nullptr}},
                      "Till PIN");
  });
  if (!written) return command_error(written.error().text);
  // Asked for only once the write has succeeded, so the round can carry the new PIN.
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_pin_unlock(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Comes before the member is read or a PIN compared, so an entry during the wait neither counts
  // as a miss nor unlocks, even when it is right.
  if (auto refusal = pin_lockout_refusal(*app)) return command_error(*refusal);
  auto member = member_row(*app);
  if (!member) return command_error(member.error());
  if (!*member) return command_error(std::string(kNotAMemberHere));
  const bool matched = member_pin(**member, text_arg_at(args, 0));
  record_pin_attempt(*app, matched);
  if (matched) app->locked = false;
  // A wrong PIN is a successful answer holding false; errors are left for a running wait, a failed
  // read or a missing member row.
  return command_ok(Json(matched));
}

CommandResult cmd_biometric_status(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  OrderedJson out = OrderedJson::object();
  out["available"] = false;
  out["kind"] = "none";
  return command_ok(out);
}

CommandResult cmd_biometric_unlock(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  return command_error("Face ID is only on the iPhone app.");
}

}  // namespace pos
