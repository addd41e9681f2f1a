// The screen lock and the till PIN: the PIN's form and hash, unlocking with growing waits after
// wrong PINs (on the program's clock), rows with older PIN fields, and the manager approval that
// reads the same PINs. PINs must never reach the log, standard error or an error text.
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/team/manager_pin.hpp"
#include "app/team/pin_attempts.hpp"
#include "app/team/till_lock.hpp"
#include "core/util/clock.hpp"
#include "tests/app/account_run.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PinAttempts, WaitsGrowFromTheFifthMissAndOnlyAMatchResets) {
  const struct {
    std::uint32_t misses;
    std::optional<std::int64_t> wait;
  } ladder[] = {{1, std::nullopt}, {4, std::nullopt}, {5, 30},  {6, 60},   {7, 120},
                {8, 240},          {9, 480},          {10, 900}, {11, 900}, {400, 900}};
  for (const auto& step : ladder) {
    const auto wait = pin_lockout_after(step.misses);
    EXPECT_EQ(wait ? std::optional<std::int64_t>(wait->count()) : std::nullopt, step.wait) << step.misses;
  }

  PinAttempts attempts;
  PinAttempts::Instant t{};
  for (int i = 0; i < 4; ++i) attempts.record(false, t);
  EXPECT_EQ(attempts.remaining(t), std::nullopt);
  attempts.record(true, t);
  EXPECT_EQ(attempts.misses(), 0u);
  for (int i = 0; i < 4; ++i) attempts.record(false, t);
  EXPECT_EQ(attempts.remaining(t), std::nullopt);  // the match started the count afresh
  attempts.record(false, t);
  EXPECT_EQ(attempts.remaining(t), 30);
  EXPECT_EQ(attempts.remaining(t + milliseconds(1)), 29);  // whole seconds, cut down
  EXPECT_EQ(attempts.remaining(t + milliseconds(29'500)), 1);  // never 0 while it lasts
  EXPECT_EQ(attempts.remaining(t + seconds(30)), std::nullopt);
  // The count outlives the wait: the next miss waits longer.
  attempts.record(false, t + seconds(30));
  EXPECT_EQ(attempts.remaining(t + seconds(30)), 60);
  attempts.record(true, t + seconds(90));
  EXPECT_EQ(attempts.remaining(t + seconds(90)), std::nullopt);
  EXPECT_EQ(attempts.misses(), 0u);
}

TEST(TillPin, FourAsciiDigitsAfterTrimming) {
  const struct {
    const char* pin;
    bool ok;
  } cases[] = {{"1234", true},   {" 1234 ", true},  {"\t0000\n", true}, {"\xE2\x80\x83" "9876", true},
               {"12345", false}, {"123", false},    {"12a4", false},    {"", false},
               {"12 34", false}, {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", false},  // Arabic-Indic digits
               {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94", false}};  // full-width digits
  for (const auto& c : cases) EXPECT_EQ(four_digit_pin(c.pin), c.ok) << c.pin;
}

TEST(TillPin, MemberPinReadsTheHashBeforeAnyClearPin) {
  const std::string hash = till_pin_hash("1234").value();
  const struct {
    const char* name;
    Json row;
    const char* typed;
    bool match;
  } cases[] = {
      {"hash, right", Json{{"pos_pin_hash", hash}}, " 1234 ", true},
      {"hash, wrong", Json{{"pos_pin_hash", hash}}, "1243", false},
      {"hash, blank typed", Json{{"pos_pin_hash", hash}}, "   ", false},
      {"padded clear pin", Json{{"pos_pin", " 1234 "}}, "1234", true},
      {"malformed hash beats a right clear pin", Json{{"pos_pin_hash", "$2b$08$short"}, {"pos_pin", "1234"}}, "1234",
       false},
      {"not a bcrypt text", Json{{"pos_pin_hash", "1234"}}, "1234", false},
      {"empty hash falls back", Json{{"pos_pin_hash", ""}, {"pos_pin", "1234"}}, "1234", true},
      {"neither", Json::object(), "1234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(member_pin(c.row, c.typed), c.match) << c.name;
}

// The manager approval on this computer's mirror alone.
TEST_F(AppTest, ManagerPinCheckApprovesOnlyManagers) {
  const std::string h1111 = till_pin_hash("1111").value();
  const std::string h2222 = till_pin_hash("2222").value();
  const std::string h3333 = till_pin_hash("3333").value();
  put_row("profiles", {{"id", "u-admin"}, {"full_name", "Ada"}});
  put_row("profiles", {{"id", "u-owner"}, {"full_name", "Oli"}});

  const auto outcome = [&](std::string_view pin) -> std::string {
    auto r = check_manager_pin(*app_, "b1", pin);
    if (!r) return "error: " + r.error();
    if (std::holds_alternative<NoManagerPins>(*r)) return "none";
    if (std::holds_alternative<NotAManager>(*r)) return "not";
    const auto& name = std::get<Approved>(*r).name;
    return "approved " + name.value_or("(no name)");
  };

  // Nobody has a PIN, or only a cashier does.
  EXPECT_EQ(outcome("1111"), "none");
  member("b1", "u-cash", "cashier", {{"pos_pin_hash", h3333}});
  EXPECT_EQ(outcome("3333"), "none");
  // Another business's admin does not count here.
  member("b2", "u-else", "admin", {{"pos_pin_hash", h1111}});
  EXPECT_EQ(outcome("1111"), "none");

  member("b1", "u-owner", "owner", {{"pos_pin", "2222"}});
  member("b1", "u-admin", "admin", {{"pos_pin_hash", h1111}});
  member("b1", "u-ghost", "admin", {{"pos_pin_hash", h1111}});  // no profile here yet
  const struct {
    const char* pin;
    const char* outcome;
  } cases[] = {
      {"9999", "not"},
      {"3333", "not"},                // the cashier is no manager by default
      {" 2222 ", "approved Oli"},     // the owner's clear PIN
      {"1111", "approved Ada"},       // two admins share it: "b1:u-admin" sorts before "b1:u-ghost"
      {"", "not"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.pin), c.outcome) << c.pin;

  // Switching `settings` on for cashiers makes them managers; off for admins changes nothing.
  permission_row("p1", "b1", "cashier", "settings", true);
  permission_row("p2", "b1", "admin", "settings", false);
  EXPECT_EQ(outcome("3333"), "approved (no name)");
  EXPECT_EQ(outcome("1111"), "approved Ada");
}

// The till from end to end, with the program's clock in the test's hands for the waits.
class TillLockRun : public AccountRun {
 protected:
  void start_signed_in() {
    start();
    cloud_.put_rows("business_access_keys", {});
    owner_with_business("ana@reef.test", "b1", "Reef Mart");
    ASSERT_EQ(value("sign_in", Json{{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
    const Json mine = own_row();
    ASSERT_TRUE(mine.is_object());
    row_id_ = mine["id"];
  }
  Json own_row() {
    auto g = lock_db(*app().store);
    auto rows = select_rows(*g, "business_members", "business_id = 'b1'", {}, "id", 10, 0);
    return rows && !rows->empty() ? rows->front() : Json();
  }
  // Stands in the row's PIN fields, the cloud's copy alike so that no pull brings the old back.
  void set_own_pin_fields(const Json& fields) {
    settle_sync();
    const auto refit = [&](Json& row) {
      row.erase("pos_pin");
      row.erase("pos_pin_hash");
      row.update(fields);
    };
    cloud_.edit_rows("business_members", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        if (r["id"] == row_id_) refit(r);
      }
    });
    Json row = own_row();
    refit(row);
    put_local("business_members", row);
  }
  void take_the_clock() { scoped_.emplace(clock_); }
  // The cloud's copy of the row's PIN hash once it is `expected`, or as it stands after 10 seconds.
  std::string cloud_pin_hash_once(const std::string& expected) {
    const auto in_cloud = [&] {
      for (const auto& r : cloud_.rows("business_members")) {
        if (r["id"] == row_id_) return r.value("pos_pin_hash", "");
      }
      return std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in_cloud() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return in_cloud();
  }

  std::string row_id_;
  ManualClock clock_{std::chrono::system_clock::now()};
  std::optional<ScopedClock> scoped_;  // outlives the program run, which TearDown ends
};

TEST_F(TillLockRun, SetPinStoresOnlyAHashAndSendsIt) {
  start_signed_in();
  for (const char* bad : {"12345", "123", "12a4", "", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"}) {
    EXPECT_EQ(error("set_pin", Json{{"pin", bad}}), "A PIN is four digits.") << bad;
  }
  EXPECT_EQ(value("auth_state")["hasPin"], false);

  EXPECT_TRUE(value("set_pin", Json{{"pin", " 1234 "}}).is_null());
  const Json row = own_row();
  const std::string first = row.value("pos_pin_hash", "");
  EXPECT_EQ(first.size(), 60u);
  EXPECT_TRUE(first.starts_with("$2b$08$")) << first;
  EXPECT_TRUE(row.contains("pos_pin") && row["pos_pin"].is_null());
  EXPECT_TRUE(member_pin(row, "1234"));
  EXPECT_EQ(run_->count("SELECT count(*) FROM outbox WHERE table_name = 'business_members' AND label = 'Till PIN'"), 1);
  EXPECT_EQ(value("auth_state")["hasPin"], true);
  // The round asked for carries the hash to the cloud without waiting for the loop's timer.
  EXPECT_EQ(cloud_pin_hash_once(first), first);

  EXPECT_TRUE(value("set_pin", Json{{"pin", "1234"}}).is_null());
  EXPECT_NE(own_row().value("pos_pin_hash", ""), first);  // a new salt each time

  // Open in a business where the user has no member row.
  app().set_business_id("b-elsewhere");
  EXPECT_EQ(error("set_pin", Json{{"pin", "1234"}}), "You are not a member of this business.");
  EXPECT_EQ(error("pin_unlock", Json{{"pin", "1234"}}), "You are not a member of this business.");
  EXPECT_EQ(app().pin_attempts.misses(), 0u);  // not counted
}

TEST_F(TillLockRun, UnlockWithTheRightPinAndWaitLongerAfterEachWrongOne) {
  start_signed_in();
  ASSERT_TRUE(value("set_pin", Json{{"pin", "1234"}}).is_null());
  EXPECT_TRUE(value("lock").is_null());
  EXPECT_EQ(value("auth_state")["locked"], true);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "9999"}}), false);
  EXPECT_EQ(value("auth_state")["locked"], true);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "  1234 "}}), true);
  EXPECT_EQ(value("auth_state")["locked"], false);

  // Four wrong, then the right one: the count starts again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(value("pin_unlock", Json{{"pin", ""}}), false);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "1234"}}), true);
  EXPECT_EQ(app().pin_attempts.misses(), 0u);

  take_the_clock();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value("pin_unlock", Json{{"pin", "4321"}}), false);
  EXPECT_EQ(error("pin_unlock", Json{{"pin", "1234"}}), "Too many wrong PINs. Try again in 30 seconds.");
  clock_.advance(milliseconds(500));
  EXPECT_EQ(error("pin_unlock", Json{{"pin", "1234"}}), "Too many wrong PINs. Try again in 29 seconds.");
  EXPECT_EQ(app().pin_attempts.misses(), 5u);  // refused attempts are not counted
  clock_.advance(milliseconds(29'500));
  for (int wait : {60, 120, 240, 480, 900, 900}) {
    EXPECT_EQ(value("pin_unlock", Json{{"pin", "4321"}}), false);
    EXPECT_EQ(error("pin_unlock", Json{{"pin", "1234"}}),
              "Too many wrong PINs. Try again in " + std::to_string(wait) + " seconds.");
    clock_.advance(seconds(wait));
  }
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "1234"}}), true);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "4321"}}), false);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "1234"}}), true);
}

// An owner of two businesses locks the till: moving between them keeps it locked, and no guarded
// command runs until the PIN, or a new sign-in, opens it again.
TEST_F(TillLockRun, OnlyThePinOrASignInOpensTheLockAndGuardedCommandsWaitForIt) {
  start();
  cloud_.put_rows("business_access_keys", {});
  const std::string ana = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  cloud_business("b2", "Coral Mart", ana);
  cloud_member("b2", ana, "owner");
  const Json credentials = {{"email", "ana@reef.test"}, {"password", "correct horse"}};
  ASSERT_EQ(value("sign_in", credentials)["businessId"], nullptr);  // two businesses: none opened
  ASSERT_EQ(value("switch_business", {{"id", "b1"}})["businessId"], "b1");
  ASSERT_TRUE(value("set_pin", {{"pin", "1234"}}).is_null());

  EXPECT_TRUE(value("lock").is_null());
  EXPECT_EQ(value("switch_business", {{"id", "b2"}})["locked"], true);
  const Json back = value("switch_business", {{"id", "b1"}});
  EXPECT_EQ(back["businessId"], "b1");
  EXPECT_EQ(back["locked"], true);

  const Json books_lock = {{"key", "books_lock"}, {"value", {{"lock_date", "2025-01-31"}}}};
  const struct {
    const char* command;
    Json args;
  } guarded[] = {
      {"save_business_setting", books_lock},           // the role gate
      {"make_access_key", {{"role", "cashier"}}},      // the team's owner-or-admin gate
      {"discard_entry", {{"id", 1}}},
      {"rebuild_from_cloud", Json::object()},
  };
  for (const auto& g : guarded) {
    EXPECT_EQ(error(g.command, g.args), "This till is locked. Unlock it with your PIN.") << g.command;
  }
  const std::string books_locks =
      "SELECT count(*) FROM cloud_settings WHERE business_id = 'b1' AND json_extract(data, '$.key') = 'books_lock'";
  EXPECT_EQ(run_->count(books_locks), 0);
  EXPECT_EQ(value("pin_unlock", {{"pin", "9999"}}), false);
  EXPECT_EQ(value("auth_state")["locked"], true);
  EXPECT_EQ(value("pin_unlock", {{"pin", "1234"}}), true);
  value("save_business_setting", books_lock);
  EXPECT_EQ(run_->count(books_locks), 1);

  // A fresh sign-in is the other way in.
  EXPECT_TRUE(value("lock").is_null());
  EXPECT_EQ(error("make_access_key", {{"role", "cashier"}}), "This till is locked. Unlock it with your PIN.");
  EXPECT_EQ(value("sign_in", credentials)["locked"], false);
  EXPECT_EQ(value("make_access_key", {{"role", "cashier"}})["role"], "cashier");
}

// A PIN change the cloud would not take is listed for anyone to see: the list shows the entry
// without the hash (four digits fall to a few minutes of trying), while the entry keeps it whole
// for its retry.
TEST_F(TillLockRun, AFailedPinChangeIsListedWithoutItsHashAndRetriedWhole) {
  LogAndStderrCapture log;
  start_signed_in();
  settle_sync();
  cloud_.refuse_changes("business_members", true);
  ASSERT_TRUE(value("set_pin", {{"pin", "4821"}}).is_null());
  const std::string hash = own_row().value("pos_pin_hash", "");
  ASSERT_EQ(hash.size(), 60u);
  Json listed = Json::array();
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (listed.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    listed = value("needs_attention");
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["label"], "Till PIN");
  EXPECT_EQ(listed[0]["error"], "The cloud has no such row to change.");
  EXPECT_EQ(listed[0]["data"]["pos_pin_hash"], "[hidden]");
  EXPECT_EQ(listed[0]["data"]["pos_pin"], nullptr);
  EXPECT_EQ(listed[0]["data"]["role"], "owner");  // the rest of the row as it is
  EXPECT_EQ(listed.dump().find("$2b$"), std::string::npos);
  EXPECT_EQ(run_->count("SELECT count(*) FROM outbox WHERE status = 'failed' AND instr(data, ?1) > 0", {hash}), 1);

  cloud_.refuse_changes("business_members", false);
  EXPECT_TRUE(value("retry_entry", {{"id", listed[0]["id"]}}).is_null());
  EXPECT_EQ(cloud_pin_hash_once(hash), hash);
  EXPECT_EQ(value("needs_attention"), Json::array());
  EXPECT_EQ(log.text().find(hash), std::string::npos);
}

TEST_F(TillLockRun, OlderPinFieldsAndTheBiometricAnswers) {
  start_signed_in();
  set_own_pin_fields(Json{{"pos_pin", " 2468 "}});
  EXPECT_EQ(value("auth_state")["hasPin"], true);
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "2468"}}), true);
  set_own_pin_fields(Json{{"pos_pin_hash", "$2b$08$not-a-hash"}, {"pos_pin", "2468"}});
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "2468"}}), false);
  set_own_pin_fields(Json::object());
  EXPECT_EQ(value("pin_unlock", Json{{"pin", "2468"}}), false);

  EXPECT_TRUE(value("lock").is_null());
  EXPECT_EQ(value("biometric_status"), (Json{{"available", false}, {"kind", "none"}}));
  EXPECT_EQ(error("biometric_unlock"), "Face ID is only on the iPhone app.");
  EXPECT_EQ(value("auth_state")["locked"], true);
}

TEST_F(TillLockRun, PinsHashesKeysAndPasswordsStayOutOfLogsAndErrors) {
  LogAndStderrCapture log;
  start_signed_in();
  std::vector<std::string> errors;
  errors.push_back(error("set_pin", Json{{"pin", "48213"}}));
  ASSERT_TRUE(value("set_pin", Json{{"pin", "4821"}}).is_null());
  const std::string hash = own_row().value("pos_pin_hash", "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value("pin_unlock", Json{{"pin", "7395"}}), false);
  errors.push_back(error("pin_unlock", Json{{"pin", "4821"}}));
  const Json key = value("make_access_key", Json{{"role", "cashier"}});
  cloud_.on_rpc("redeem_business_key", [](const FakeRequest&) {
    return FakeReply{400, Json{{"message", "That key is not valid."}}};
  });
  errors.push_back(error("redeem_access_key", Json{{"key", "VZK-5A5A5A5A5A5A4A5A"}}));
  const std::string text = log.text();
  // A four-digit PIN also turns up by chance inside a log line's time or an id ("08:11:04.739507",
  // and a random id's third group, which always begins with 4, is "4821" one time in 4,096), so a
  // PIN counts as shown only where it stands apart from other letters, digits and hyphens.
  for (const std::string pin : {"4821", "7395"}) {
    const std::regex shown("(^|[^0-9A-Za-z-])" + pin + "($|[^0-9A-Za-z-])");
    EXPECT_FALSE(std::regex_search(text, shown)) << pin;
    for (const auto& e : errors) EXPECT_FALSE(std::regex_search(e, shown)) << e;
  }
  for (const std::string& secret : {hash, std::string("$2b$"), key.value("access_key", "?"),
                                    std::string("VZK-5A5A5A5A5A5A4A5A"), std::string("correct horse")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace pos::test
