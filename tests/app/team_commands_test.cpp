// The team screen from end to end: members, roles, access keys, joining with a key and the areas
// of restricted roles, through the headless shell against FakeCloud with the member rows pulled
// into this computer's mirror.
#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/account/join_business.hpp"
#include "tests/support/store_file_bytes.hpp"
#include "tests/app/account_run.hpp"

namespace pos::test {
namespace {

// Runs shell commands through value() and error(), then checks the answer, the requests FakeCloud
// logged and the rows it holds. TeamRun seeds one business with three members and signs one of
// them in; JoinRun builds on it with a scripted redemption procedure, but its tests call start()
// alone, so their user begins with no business. Clearing the request log before a step makes the
// counts after it speak of that step only. Faults armed on the cloud stand for refusals and lost
// answers, and the tests pin the exact sentence a person then reads.
constexpr std::string_view kAdminsOnly = "Only the owner or an admin can manage the team.";

class TeamRun : public AccountRun {
 protected:
  // Business "b1" of owner Ana (who signs in unless `sign_in_as` names someone else), with an
  // admin Bo and a cashier Cy; the profiles come with the member list.
  void start_team(const std::string& sign_in_as = "ana@reef.test") {
    start();
    // Lets a member row come back with its profile nested under "profiles", which is how the team
    // list gets a name and an email for a user id.
    cloud_.relate("business_members", "profiles", "user_id", "id", true);
    ana_ = owner_with_business("ana@reef.test", "b1", "Reef Mart");
    bo_ = cloud_.add_user("bo@reef.test", "correct horse");
    cy_ = cloud_.add_user("cy@reef.test", "correct horse");
    cloud_.put_rows("profiles", {Json{{"id", ana_}, {"email", "ana@reef.test"}, {"full_name", "Ana"}},
                                 Json{{"id", bo_}, {"email", "bo@reef.test"}, {"full_name", "Bo"}},
                                 Json{{"id", cy_}, {"email", "cy@reef.test"}, {"full_name", "Cy"}}});
    // rows[0] is the owner's row, already made by owner_with_business. Cy is added before Bo
    // although Bo joined a month earlier, so a list that comes out Ana, Bo, Cy was sorted by
    // created_at and not left in stored order.
    cloud_.edit_rows("business_members", [&](std::vector<Json>& rows) {
      rows[0]["created_at"] = "2024-01-01T00:00:00+00:00";
      rows.push_back(Json{{"id", "m-cy"}, {"business_id", "b1"}, {"user_id", cy_}, {"role", "cashier"},
                          {"created_at", "2024-03-01T00:00:00+00:00"}});
      rows.push_back(Json{{"id", "m-bo"}, {"business_id", "b1"}, {"user_id", bo_}, {"role", "admin"},
                          {"created_at", "2024-02-01T00:00:00+00:00"}});
    });
    sign_in(sign_in_as);
  }
  void sign_in(const std::string& email) {
    const Json state = value("sign_in", Json{{"email", email}, {"password", "correct horse"}});
    // A failed ASSERT leaves only this helper, not the test that called it; the test would go on
    // without b1 open and fail again further down.
    ASSERT_EQ(state["businessId"], "b1") << state.dump();
  }
  // A second row of the owner's account, "m-ana-2", under another role: still the owner's.
  void add_second_owner_row() {
    // The row's role is "admin", so a check that only looks for the role "owner" would let it
    // through. A refusal on "m-ana-2" therefore shows that the row's user is compared with the
    // owner of the business.
    cloud_.edit_rows("business_members", [&](std::vector<Json>& rows) {
      rows.push_back(Json{{"id", "m-ana-2"}, {"business_id", "b1"}, {"user_id", ana_}, {"role", "admin"},
                          {"created_at", "2024-05-01T00:00:00+00:00"}});
    });
  }
  // Waits (a few seconds at most) for `done` to hold.
  template <class F>
  bool eventually(F done) {
    // The steady clock keeps the ten-second limit true even if the computer's time is changed
    // meanwhile. A condition that already holds returns at once, so the limit costs time only when
    // a test is failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // User ids given out by add_user and filled by start_team; they stay empty in a test that calls
  // start() alone.
  std::string ana_, bo_, cy_;
};

struct GatedCall {
  const char* cmd;
  Json args;
};

// The commands that only the owner or an admin may give. Their roles and area are ones the
// commands accept, so the sentence that comes back tells of the gate and not of a bad argument.
// The list is built once, on first use.
const std::vector<GatedCall>& gated_calls() {
  static const std::vector<GatedCall> calls = {
      {"set_member_role", Json{{"id", "m-cy"}, {"role", "admin"}}},
      {"remove_member", Json{{"id", "m-cy"}}},
      {"make_access_key", Json{{"role", "cashier"}}},
      {"delete_access_key", Json{{"id", "k1"}}},
      {"set_role_permission", Json{{"role", "cashier"}, {"key", "reports"}, {"enabled", true}}},
  };
  return calls;
}

// Pins the order of the gate's checks through the sentence that wins: an open business first, then
// a live session, then the role, and the connection last. A cashier who is offline is still told
// about the role, while an admin who is offline is told about the connection.
TEST_F(TeamRun, TheGateRefusesOthersOnThisComputerAndAsksAdminsForTheConnection) {
  start_team("cy@reef.test");
  cloud_.clear_requests();
  for (const auto& c : gated_calls()) EXPECT_EQ(error(c.cmd, c.args), kAdminsOnly) << c.cmd;
  go_offline();
  for (const auto& c : gated_calls()) EXPECT_EQ(error(c.cmd, c.args), kAdminsOnly) << c.cmd;
  come_back();
  // Only the writing methods are looked for, because the sync loop may read these tables at any
  // moment. None of the ten refused calls, online or offline, may have sent a write.
  for (const char* method : {"PATCH", "DELETE", "POST"}) {
    for (const char* table : {"business_members", "business_access_keys", "business_role_permissions"}) {
      EXPECT_TRUE(cloud_.requests_to(std::string("/rest/v1/") + table, method).empty()) << method << " " << table;
    }
  }

  EXPECT_TRUE(value("sign_out").is_null());
  sign_in("bo@reef.test");
  go_offline();
  for (const auto& c : gated_calls()) EXPECT_EQ(error(c.cmd, c.args), "This needs an internet connection.") << c.cmd;
  come_back();

  // Signed out with the business still open: the session has ended.
  EXPECT_TRUE(value("sign_out").is_null());
  // Opens the business by hand, with nobody signed in, to reach the state where only the session
  // is lacking.
  app().set_business_id("b1");
  for (const auto& c : gated_calls()) EXPECT_EQ(error(c.cmd, c.args), "The session has ended; sign in again") << c.cmd;
  // Now both the session and the business are lacking, and the business is the one named.
  app().set_business_id(std::nullopt);
  for (const auto& c : gated_calls()) EXPECT_EQ(error(c.cmd, c.args), "No business is open.") << c.cmd;
}

TEST_F(TeamRun, TeamListsMembersOldestFirstAndKeysNewestFirstOnlyToAdmins) {
  start_team();
  // The older key is stored first, so newest first can't be the stored order. "k-other" is the
  // newest of the three but belongs to b2; it would head the list if the keys were not confined to
  // the open business.
  cloud_.put_rows("business_access_keys",
                  {Json{{"id", "k-old"}, {"business_id", "b1"}, {"access_key", "VZK-0000000000004000"}, {"role", "cashier"},
                        {"created_at", "2024-04-01T00:00:00+00:00"}},
                   Json{{"id", "k-new"}, {"business_id", "b1"}, {"access_key", "VZK-1111111111114111"}, {"role", "admin"},
                        {"created_at", "2024-05-01T00:00:00+00:00"}},
                   Json{{"id", "k-other"}, {"business_id", "b2"}, {"access_key", "VZK-2222222222224222"}, {"role", "admin"},
                        {"created_at", "2024-06-01T00:00:00+00:00"}}});
  const Json team = value("team");
  ASSERT_EQ(team["members"].size(), 3u);
  EXPECT_EQ(team["members"][0]["user_id"], ana_);
  EXPECT_EQ(team["members"][1]["id"], "m-bo");
  // The whole nested object is compared, so the profile's own id, which the cloud does hold, must
  // not come along.
  EXPECT_EQ(team["members"][1]["profiles"], (Json{{"email", "bo@reef.test"}, {"full_name", "Bo"}}));
  EXPECT_EQ(team["members"][2]["id"], "m-cy");
  ASSERT_EQ(team["keys"].size(), 2u);
  EXPECT_EQ(team["keys"][0]["id"], "k-new");
  EXPECT_EQ(team["keys"][1]["id"], "k-old");
  EXPECT_EQ(team["ownerId"], ana_);

  // A failure to read the keys costs only the keys: the command still succeeds, with an empty list
  // and all three members.
  cloud_.fail_next("/rest/v1/business_access_keys", 500, R"({"message":"keys broke"})");
  const Json without_keys = value("team");
  EXPECT_EQ(without_keys["keys"], Json::array());
  EXPECT_EQ(without_keys["members"].size(), 3u);

  // An open business without a local row: no owner to name. Ana's member row of it has come down
  // before the business's own.
  const Json elsewhere_row = {{"id", "m-elsewhere"}, {"business_id", "b-elsewhere"}, {"user_id", ana_}, {"role", "admin"}};
  cloud_.put_rows("business_members", {elsewhere_row});
  // The same row goes into the cloud and into the local mirror, while no row for the business
  // itself is put in either. The team can then list a member but has nowhere to take an owner
  // from.
  put_local("business_members", elsewhere_row);
  app().set_business_id("b-elsewhere");
  const Json elsewhere = value("team");
  EXPECT_EQ(elsewhere["ownerId"], nullptr);
  ASSERT_EQ(elsewhere["members"].size(), 1u);
  EXPECT_EQ(elsewhere["members"][0]["id"], "m-elsewhere");
  app().set_business_id("b1");

  // A cashier sees the team but none of the keys, which would let them in as an admin.
  EXPECT_TRUE(value("sign_out").is_null());
  sign_in("cy@reef.test");
  cloud_.clear_requests();
  const Json seen_by_cashier = value("team");
  EXPECT_EQ(seen_by_cashier["members"].size(), 3u);
  EXPECT_EQ(seen_by_cashier["keys"], Json::array());
  // The empty list must come from not asking. If the request were sent and only its answer
  // dropped, the keys would still have reached this computer.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_access_keys").empty());
}

TEST_F(TeamRun, SetMemberRoleSendsOnlyGivableRolesWithinTheBusinessAndSyncsAtOnce) {
  start_team();
  cloud_.clear_requests();
  // Roles are matched exactly: "Admin" is refused where "admin" is accepted further down. "owner"
  // can't be handed out by this command either, and all four are turned away before a PATCH is
  // sent.
  for (const char* role : {"owner", "manager", "Admin", ""}) {
    EXPECT_EQ(error("set_member_role", Json{{"id", "m-cy"}, {"role", role}}), "That role can't be given here.") << role;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_members", "PATCH").empty());

  EXPECT_TRUE(value("set_member_role", Json{{"id", "m-cy"}, {"role", "accountant"}}).is_null());
  const auto patches = cloud_.requests_to("/rest/v1/business_members", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].method, "PATCH");
  EXPECT_EQ(patches[0].param("id"), "eq.m-cy");
  // The business filter goes with the id, so a member id of another business matches no row even
  // if it exists.
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");
  // With this header PostgREST answers with the rows it changed. A filter that matched nothing
  // then shows as an empty list, which the bare status would not tell apart from a change that was
  // made.
  EXPECT_EQ(patches[0].header("Prefer"), "return=representation");
  // The body holds the role alone, so no other column of the member can be overwritten by a stale
  // copy.
  EXPECT_EQ(patches[0].json(), (Json{{"role", "accountant"}}));
  // The sync loop pulls the change at once, not at its next timer.
  EXPECT_TRUE(eventually([&] {
    // The mirror row is tested for being an object first, because Json::value() throws on anything
    // else and the row may not be there yet.
    const Json row = run_->row("business_members", "m-cy");
    return row.is_object() && row.value("role", "") == "accountant";
  }));

  // An id cannot smuggle in a filter of its own: it is one encoded value.
  cloud_.clear_requests();
  // Unencoded, this id would split at the "&" into id=eq.m-cy and a second business filter for b2.
  // Encoded, it is one odd id that matches no member, so the command ends in the refusal sentence
  // and b1 remains the only business filter.
  EXPECT_EQ(error("set_member_role", Json{{"id", "m-cy&business_id=eq.b2"}, {"role", "admin"}}),
            "Only the owner or an admin can change roles.");
  const auto smuggled = cloud_.requests_to("/rest/v1/business_members", "PATCH");
  ASSERT_EQ(smuggled.size(), 1u);
  EXPECT_EQ(smuggled[0].param("id"), "eq.m-cy&business_id=eq.b2");
  EXPECT_EQ(smuggled[0].param("business_id"), "eq.b1");

  // Two kinds of refusal are told apart: a change the cloud turns down through refuse_changes gets
  // the command's own sentence, while an error status that carries a message, as the 403 below
  // does, has that message passed on word for word.
  cloud_.refuse_changes("business_members", true);
  EXPECT_EQ(error("set_member_role", Json{{"id", "m-cy"}, {"role", "admin"}}), "Only the owner or an admin can change roles.");
  cloud_.refuse_changes("business_members", false);
  // The sync loop reads the same table meanwhile: only the change itself is refused.
  cloud_.fail_next_of("PATCH", "/rest/v1/business_members", 403,
                      R"({"message":"permission denied for table business_members"})");
  EXPECT_EQ(error("set_member_role", Json{{"id", "m-cy"}, {"role", "admin"}}),
            "permission denied for table business_members");
}

TEST_F(TeamRun, SetMemberRoleNeverChangesTheOwnersRow) {
  // Bo is an admin and passes the gate, so the refusals below depend on whose row it is and not on
  // who is asking.
  start_team("bo@reef.test");
  add_second_owner_row();
  cloud_.clear_requests();
  for (const std::string& id : {"m-b1-" + ana_, std::string("m-ana-2")}) {
    EXPECT_EQ(error("set_member_role", Json{{"id", id}, {"role", "cashier"}}), "The owner's role can't be changed.") << id;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_members", "PATCH").empty());

  // Both of Ana's rows must stand as they were seeded: "m-ana-2" still admin and the first still
  // owner.
  for (const auto& row : cloud_.rows("business_members")) {
    if (row["user_id"] != ana_) continue;
    EXPECT_EQ(row["role"], row["id"] == "m-ana-2" ? "admin" : "owner") << row.dump();
  }
  // Everyone else's role still changes.
  EXPECT_TRUE(value("set_member_role", Json{{"id", "m-cy"}, {"role", "accountant"}}).is_null());
  // The log was not cleared since the refusals, so a count of one covers them too.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/business_members", "PATCH").size(), 1u);
}

TEST_F(TeamRun, RemoveMemberKeepsTheOwnerAndTellsWhatTheCloudDid) {
  start_team("bo@reef.test");
  add_second_owner_row();
  cloud_.clear_requests();
  const std::string owner_row = "m-b1-" + ana_;
  EXPECT_EQ(error("remove_member", Json{{"id", owner_row}}), "The owner can't be removed.");
  EXPECT_EQ(error("remove_member", Json{{"id", "m-ana-2"}}), "The owner can't be removed.");
  // An unknown id is caught before any DELETE goes out, and gets a sentence of its own. It is not
  // mistaken for a missing right, which is what a refusal by the cloud means a few lines on.
  EXPECT_EQ(error("remove_member", Json{{"id", "m-nobody"}}), "That person is no longer in the team.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_members", "DELETE").empty());

  cloud_.refuse_changes("business_members", true);
  EXPECT_EQ(error("remove_member", Json{{"id", "m-cy"}}), "Only the owner or an admin can remove people.");
  cloud_.refuse_changes("business_members", false);

  // Clears the log after the refused attempt, so that the single DELETE counted below is the one
  // that succeeded.
  cloud_.clear_requests();
  EXPECT_TRUE(value("remove_member", Json{{"id", "m-cy"}}).is_null());
  const auto deletes = cloud_.requests_to("/rest/v1/business_members", "DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes.back().param("id"), "eq.m-cy");
  EXPECT_EQ(deletes.back().param("business_id"), "eq.b1");
  EXPECT_EQ(deletes.back().header("Prefer"), "return=representation");
  for (const auto& row : cloud_.rows("business_members")) EXPECT_NE(row["id"], "m-cy");
  // Removing the same person twice gives the answer for an unknown id, not a second success.
  EXPECT_EQ(error("remove_member", Json{{"id", "m-cy"}}), "That person is no longer in the team.");
}

TEST_F(TeamRun, AccessKeysAreSingleUseRandomAndConfinedToTheBusiness) {
  start_team();
  cloud_.put_rows("business_access_keys", {});
  cloud_.clear_requests();
  // As with member roles, the spelling must match exactly, and a refused role sends no POST.
  for (const char* role : {"owner", "Cashier"}) {
    EXPECT_EQ(error("make_access_key", Json{{"role", role}}), "A key can't give that role.") << role;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_access_keys", "POST").empty());

  const Json first = value("make_access_key", Json{{"role", "cashier"}});
  const Json second = value("make_access_key", Json{{"role", "admin"}});
  // Twelve hex digits in capitals, then a fixed 4, then three more: VZK-0000000000004000 has the
  // form. regex_match wants the whole string to fit, so extra characters before or after fail as
  // well.
  const std::regex form("VZK-[0-9A-F]{12}4[0-9A-F]{3}");
  for (const Json* key : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(key->value("access_key", ""), form)) << key->dump();
    for (const char* field : {"id", "access_key", "role", "is_active", "current_uses", "max_uses", "expires_at", "created_at"}) {
      EXPECT_TRUE(key->contains(field)) << field;
    }
  }
  EXPECT_NE(first["access_key"], second["access_key"]);
  EXPECT_EQ(second["role"], "admin");
  const auto posts = cloud_.requests_to("/rest/v1/business_access_keys", "POST");
  ASSERT_EQ(posts.size(), 2u);
  // The limit of one use, the active flag and the maker are all sent by the client in the insert,
  // so a change to that request can alter what a key is worth without any change in the cloud.
  const Json body = posts[0].json();
  EXPECT_EQ(body["business_id"], "b1");
  EXPECT_EQ(body["max_uses"], 1);
  EXPECT_EQ(body["is_active"], true);
  EXPECT_EQ(body["created_by"], ana_);
  EXPECT_EQ(body["role"], "cashier");
  // No expiry is sent, although the answer checked above does carry the field.
  EXPECT_FALSE(body.contains("expires_at"));
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");

  cloud_.refuse_changes("business_access_keys", true);
  EXPECT_EQ(error("make_access_key", Json{{"role", "cashier"}}), "Only the owner or an admin can make keys.");
  cloud_.refuse_changes("business_access_keys", false);

  // Another business's key stays where it is.
  cloud_.edit_rows("business_access_keys", [](std::vector<Json>& rows) {
    rows.push_back(Json{{"id", "k-other"}, {"business_id", "b2"}, {"access_key", "VZK-2222222222224222"}, {"role", "admin"}});
  });
  EXPECT_EQ(error("delete_access_key", Json{{"id", "k-other"}}), "Only the owner or an admin can withdraw keys.");
  // Three rows: the two keys made above and "k-other". The count also shows that the refused
  // make_access_key left no row behind.
  EXPECT_EQ(cloud_.rows("business_access_keys").size(), 3u);
  EXPECT_TRUE(value("delete_access_key", Json{{"id", first["id"]}}).is_null());
  EXPECT_EQ(cloud_.rows("business_access_keys").size(), 2u);
  // A key already withdrawn gets the same sentence as another business's key, so the answer does
  // not reveal which of the two it was.
  EXPECT_EQ(error("delete_access_key", Json{{"id", first["id"]}}), "Only the owner or an admin can withdraw keys.");
}

// Each attempt draws a new key: with the answer lost and the look after it failing too, the
// retry answers the key the first attempt made, and a second key is made only when asked again.
TEST_F(TeamRun, ARetryAfterALostAnswerAndAFailedLookMakesNoSecondKey) {
  start_team();
  cloud_.put_rows("business_access_keys", {});
  // The insert is carried out but its answer is dropped, and the first GET of the keys afterwards
  // fails as well. With neither to go by, the command can't say whether a key exists, and the
  // error has to admit that.
  cloud_.drop_after_apply("/rest/v1/business_access_keys", 1, "POST");
  cloud_.fail_next_of("GET", "/rest/v1/business_access_keys", 503, R"({"message":"busy"})");
  EXPECT_EQ(error("make_access_key", Json{{"role", "cashier"}}),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  const Json key = value("make_access_key", Json{{"role", "cashier"}});
  // One row after two calls: the second call found the key of the first instead of inserting its
  // own. That settles the matter, so the third call below counts as a new wish and brings the rows
  // to two.
  ASSERT_EQ(cloud_.rows("business_access_keys").size(), 1u);
  EXPECT_EQ(key["access_key"], cloud_.rows("business_access_keys")[0]["access_key"]);
  (void)value("make_access_key", Json{{"role", "cashier"}});
  EXPECT_EQ(cloud_.rows("business_access_keys").size(), 2u);
}

TEST_F(TeamRun, RolePermissionsNarrowOnlyRestrictedRolesToKnownAreas) {
  start_team();
  cloud_.clear_requests();
  // The area "Settings" is wrong here too, yet the role sentence is the one that comes back, so
  // the role is checked first. "manager", a role not known as restricted, is treated like the
  // owner and admins.
  for (const char* role : {"admin", "owner", "manager"}) {
    EXPECT_EQ(error("set_role_permission", Json{{"role", role}, {"key", "Settings"}, {"enabled", true}}),
              "The owner and admins reach everything; that can't be narrowed.")
        << role;
  }
  // Areas are matched exactly as well: "Settings" is refused and "settings" is accepted just
  // below.
  EXPECT_EQ(error("set_role_permission", Json{{"role", "cashier"}, {"key", "Settings"}, {"enabled", true}}),
            "Settings is not an area a role can be given.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/business_role_permissions", "POST").empty());

  const Json on = value("set_role_permission", Json{{"role", "cashier"}, {"key", "settings"}, {"enabled", true}});
  EXPECT_EQ(on, Json::parse(R"([{"role":"cashier","permission_key":"settings","is_enabled":true}])"));
  const Json off = value("set_role_permission", Json{{"role", "cashier"}, {"key", "settings"}, {"enabled", false}});
  EXPECT_EQ(off, Json::parse(R"([{"role":"cashier","permission_key":"settings","is_enabled":false}])"));
  // Switching on and then off leaves one row, not two.
  EXPECT_EQ(cloud_.rows("business_role_permissions").size(), 1u);
  const auto posts = cloud_.requests_to("/rest/v1/business_role_permissions", "POST");
  ASSERT_EQ(posts.size(), 2u);
  // These three columns decide which row is the same one. Together with merge-duplicates in the
  // Prefer header they make the POST update the existing row; a plain insert would add a second
  // row or be refused as a duplicate.
  EXPECT_EQ(posts[1].param("on_conflict"), "business_id,role,permission_key");
  EXPECT_EQ(posts[1].header("Prefer"), "resolution=merge-duplicates,return=representation");
  EXPECT_EQ(posts[1].json(), (Json{{"business_id", "b1"}, {"role", "cashier"}, {"permission_key", "settings"},
                                   {"is_enabled", false}}));
  // The list answered is this computer's own, which the role gates read.
  EXPECT_EQ(value("role_permissions"), off);

  // "delivery" and "reports" pass the local checks, so this refusal is the cloud's.
  cloud_.refuse_changes("business_role_permissions", true);
  EXPECT_EQ(error("set_role_permission", Json{{"role", "delivery"}, {"key", "reports"}, {"enabled", true}}),
            "Only the owner or an admin can change what a role reaches.");
}

TEST(JoinBusiness, TheFirstNewBusinessOfTheRefreshedListIsOpened) {
  using Ids = std::vector<std::string>;
  // The order of the refreshed list decides, not that of the ids: with b1 known and b1, b3, b2
  // refreshed, b1 is skipped and b3 is opened. In the last case only the order has changed, so
  // there is nothing to open.
  const struct {
    Ids known, refreshed;
    std::optional<std::string> opened;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{}, {"b2", "b1"}, "b2"},               // nothing known: the list's first
      {{"b1"}, {"b1", "b3", "b2"}, "b3"},     // two new: the first of them
      {{"b1", "b2"}, {"b2", "b1"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(newly_joined_business(c.known, c.refreshed), c.opened);
}

// Joining: the cloud's procedure adds the membership, and the business becomes visible to the
// user (the cloud's row rules show a user only their own businesses), both stamped as changed.
class JoinRun : public TeamRun {
 protected:
  // Scripts what a redemption does in the cloud and what it answers. The values are captured by
  // copy because the handler runs later, when the command is given and these parameters are gone.
  // Calling it again sets the script for the next redemption.
  void joins_on_redeem(const std::string& business, const std::string& user, Json answer) {
    cloud_.on_rpc("redeem_business_key", [this, business, user, answer](const FakeRequest&) {
      const std::string id = "m-" + business + "-" + user;
      // Adds a row only if its id is not there yet, so redeeming a second key for the same
      // business leaves one business and one membership, as the last step of
      // RedeemOpensTheNewlyJoinedBusiness needs.
      const auto add_once = [&](const std::string& table, const Json& row) {
        cloud_.edit_rows(table, [&](std::vector<Json>& rows) {
          for (const auto& r : rows) {
            if (r["id"] == row["id"]) return;
          }
          rows.push_back(row);
        });
      };
      add_once("businesses", Json{{"id", business}, {"name", "Shop " + business}, {"owner_id", "someone"},
                                  {"updated_at", cloud_.stamp()}});
      add_once("business_members", Json{{"id", id}, {"business_id", business}, {"user_id", user}, {"role", "cashier"},
                                        {"updated_at", cloud_.stamp()}});
      return FakeReply{200, answer};
    });
  }
  // The key the last redemption sent, from the double's request log (kept under its lock).
  std::string last_key() {
    const auto sent = cloud_.requests_to("/rest/v1/rpc/redeem_business_key");
    return sent.empty() ? std::string() : sent.back().json().value("key_text", "");
  }
};

TEST_F(JoinRun, RedeemRefusalsChangeNothing) {
  start();
  cloud_.add_user("dee@reef.test", "correct horse");
  EXPECT_EQ(value("sign_in", Json{{"email", "dee@reef.test"}, {"password", "correct horse"}})["businessId"], nullptr);
  cloud_.clear_requests();
  // A key of nothing but blanks counts as empty and is refused before the procedure is called.
  EXPECT_EQ(error("redeem_access_key", Json{{"key", " \t "}}), "Enter the access key.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/").empty());
  go_offline();
  EXPECT_EQ(error("redeem_access_key", Json{{"key", "VZK-0000000000004000"}}), "This needs an internet connection.");
  come_back();

  cloud_.on_rpc("redeem_business_key", [](const FakeRequest&) {
    return FakeReply{400, Json{{"message", "This key has been used up."}}};
  });
  EXPECT_EQ(error("redeem_access_key", Json{{"key", "VZK-0000000000004000"}}), "This key has been used up.");

  // Answers with status 200 that still are not a success. Only an object whose "success" is the
  // boolean true counts: the text "true" and an object wrapped in an array do not. Where `raw` is
  // set it replaces the JSON body, which is how the empty body is made.
  const struct {
    const char* name;
    std::optional<std::string> raw;
    Json body;
    std::string sentence;
  } refusals[] = {
      {"false without message", std::nullopt, Json{{"success", false}}, "That key could not be used."},
      {"false with message", std::nullopt, Json{{"success", false}, {"message", "That key has expired."}},
       "That key has expired."},
      {"true as text", std::nullopt, Json{{"success", "true"}}, "That key could not be used."},
      {"an array", std::nullopt, Json::array({Json{{"success", true}}}), "That key could not be used."},
      {"empty body", std::string(), Json(nullptr), "That key could not be used."},
  };
  for (const auto& r : refusals) {
    cloud_.on_rpc("redeem_business_key", [&](const FakeRequest&) {
      FakeReply reply{200, r.body};
      reply.raw = r.raw;
      return reply;
    });
    EXPECT_EQ(error("redeem_access_key", Json{{"key", "VZK-0000000000004000"}}), r.sentence) << r.name;
  }
  // Neither the running state nor the stored setting may have picked up a business from the failed
  // attempts.
  EXPECT_EQ(value("auth_state")["businessId"], nullptr);
  EXPECT_EQ(meta("business_id"), std::nullopt);
}

// A key the cloud took whose answer is lost: the business list then holds the business it let in,
// which is opened, and the key is not sent again to be refused as spent.
TEST_F(JoinRun, ARedeemWhoseAnswerIsLostOpensTheBusinessItJoined) {
  start();
  const auto dee = cloud_.add_user("dee@reef.test", "correct horse");
  ASSERT_EQ(value("sign_in", Json{{"email", "dee@reef.test"}, {"password", "correct horse"}})["businessId"], nullptr);
  joins_on_redeem("b1", dee, Json{{"success", true}});
  // The membership is added before the answer is dropped, so the business list can show what the
  // answer could not.
  cloud_.drop_after_apply("/rest/v1/rpc/redeem_business_key");
  const Json joined = value("redeem_access_key", Json{{"key", "VZK-0000000000004000"}});
  EXPECT_EQ(joined["message"], "Successfully joined the business.");
  EXPECT_EQ(joined["auth"]["businessId"], "b1");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/redeem_business_key").size(), 1u);
}

TEST_F(JoinRun, RedeemOpensTheNewlyJoinedBusiness) {
  start();
  const auto dee = cloud_.add_user("dee@reef.test", "correct horse");
  ASSERT_EQ(value("sign_in", Json{{"email", "dee@reef.test"}, {"password", "correct horse"}})["businessId"], nullptr);
  // An empty message is treated like a missing one, and the standard sentence takes its place.
  joins_on_redeem("b1", dee, Json{{"success", true}, {"message", ""}});
  const Json joined = value("redeem_access_key", Json{{"key", "  VZK-0000000000004000 \n"}});
  EXPECT_EQ(last_key(), "VZK-0000000000004000");
  EXPECT_EQ(joined["message"], "Successfully joined the business.");
  EXPECT_EQ(joined["auth"]["businessId"], "b1");
  EXPECT_EQ(joined["auth"]["role"], "cashier");
  // The choice is stored as well as held in memory.
  EXPECT_EQ(meta("business_id"), "b1");

  // A second business joined while one is known: the new one is opened.
  joins_on_redeem("b2", dee, Json{{"success", true}, {"message", "Welcome to the team."}});
  const Json second = value("redeem_access_key", Json{{"key", "VZK-1111111111114111"}});
  EXPECT_EQ(second["message"], "Welcome to the team.");
  EXPECT_EQ(second["auth"]["businessId"], "b2");

  // A key of a business already here opens neither of the two.
  EXPECT_TRUE(value("sign_out").is_null());
  // With two businesses to choose from, signing in opens neither. That gives the next redemption a
  // state in which a wrongly opened business would show.
  ASSERT_EQ(value("sign_in", Json{{"email", "dee@reef.test"}, {"password", "correct horse"}})["businessId"], nullptr);
  joins_on_redeem("b1", dee, Json{{"success", true}});
  const Json again = value("redeem_access_key", Json{{"key", "VZK-2222222222224222"}});
  EXPECT_EQ(again["message"], "Successfully joined the business.");
  // The list holds b1 and b2 both before and after, so nothing in it is new. The redemption still
  // counts as a success, but it opens nothing.
  EXPECT_EQ(again["auth"]["businessId"], nullptr);
}

// The key a person typed to join is a secret: a redeem whose answer was lost after the cloud took
// it, settled by the look at the business list after it, leaves nothing of the key in the
// store's files (the database and its write-ahead log, read as bytes).
TEST_F(JoinRun, ARedeemedKeyIsNowhereInTheStoresFiles) {
  start();
  const auto dee = cloud_.add_user("dee@reef.test", "correct horse");
  ASSERT_EQ(value("sign_in", Json{{"email", "dee@reef.test"}, {"password", "correct horse"}})["businessId"], nullptr);
  joins_on_redeem("b1", dee, Json{{"success", true}});
  cloud_.drop_after_apply("/rest/v1/rpc/redeem_business_key");
  // This key does not have the form that make_access_key produces, yet it is redeemed: judging a
  // key is left to the cloud.
  const std::string key = "VZK-7H3Q9X2M4B8K6C1D";
  EXPECT_EQ(value("redeem_access_key", Json{{"key", key}})["auth"]["businessId"], "b1");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/redeem_business_key").size(), 1u);
  // Comparing with an empty list, instead of only asking whether there are any, makes a failure
  // print the entries that were found.
  EXPECT_EQ(store_files_holding(data_.path(), key), std::vector<std::string>{});
}

}  // namespace
}  // namespace pos::test
