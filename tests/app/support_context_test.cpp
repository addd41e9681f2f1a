// The command context: open business, user and member row, the sign-in state, the two role gates
// and the saving of one business row.
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "cloud/auth/session.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Sets up who is asking (a session, an open business, a member row), then calls the gates, the
// profile and save_row directly, or a command by its name, and compares the exact sentence or JSON
// that comes back. The rows are looked at afresh on each call, so a test rewrites one row and asks
// again without reopening the business. The database guard is taken in short blocks or at the end
// of a test, so that the store is free when the context's functions need it. The last test needs
// none of this and checks two plain text functions.
const std::string kTeamHint = ". Ask the business owner to allow it on the web app (Settings \u2192 Team).";

using SupportGates = AppTest;

// With no business open the two gates answer differently: the area gate hands on the refusal about
// the open business, while the owner gate gives its own sentence, ending in the action its caller
// named.
TEST_F(SupportGates, NoBusinessOpen) {
  sign_in("u1");
  EXPECT_EQ(open_business_id(*app_).error(), "No business is open.");
  EXPECT_EQ(require_permission(*app_, PermissionArea::Pos).error(), "No business is open.");
  EXPECT_EQ(require_owner_or_admin(*app_, "make a payment link").error(),
            "Only an owner or an admin can make a payment link.");
}

// The key is the word that permission rows are matched by, the label is the word put into the
// refusal. They may differ even in spelling, so rewording a label must leave its key alone.
TEST_F(SupportGates, AreaTableKeysAndLabels) {
  EXPECT_EQ(permission_key(PermissionArea::Fulfillment), "fulfillment");
  EXPECT_EQ(permission_label(PermissionArea::Fulfillment), "fulfilment");
  EXPECT_EQ(permission_key(PermissionArea::Inventory), "inventory");
  EXPECT_EQ(permission_label(PermissionArea::Inventory), "stock");
  EXPECT_EQ(permission_key(PermissionArea::Settings), "settings");
  EXPECT_EQ(permission_label(PermissionArea::Settings), "this till's setup");
  // A set drops repeats, so its size equals the count only when no two areas share a key.
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < kPermissionAreaCount; ++i) keys.insert(permission_key(static_cast<PermissionArea>(i)));
  EXPECT_EQ(keys.size(), kPermissionAreaCount);
}

TEST_F(SupportGates, CashierDefaultsByArea) {
  as_role("cashier");
  // These are positions in PermissionArea, so a new area put in the middle shifts them. Areas 2, 3
  // and 4, and those past 11, are expected to refuse a cashier.
  const std::set<int> allowed = {0, 1, 5, 6, 7, 8, 9, 10, 11};
  for (int a = 0; a < static_cast<int>(kPermissionAreaCount); ++a) {
    const auto area = static_cast<PermissionArea>(a);
    auto gate = require_permission(*app_, area);
    if (allowed.contains(a)) {
      EXPECT_TRUE(gate.has_value()) << permission_key(area);
    } else {
      // Asserted, not just expected, because error() may be read only when there is no value.
      ASSERT_FALSE(gate.has_value()) << permission_key(area);
      EXPECT_EQ(gate.error(), "Your role does not have access to " + std::string(permission_label(area)) + kTeamHint);
    }
  }
  // Spelled out once by hand, since the loop builds its expected sentence from the same label
  // table the gate uses.
  EXPECT_EQ(require_permission(*app_, PermissionArea::Inventory).error(),
            "Your role does not have access to stock" + kTeamHint);
  EXPECT_EQ(require_owner_or_admin(*app_, "change the plan").error(), "Only an owner or an admin can change the plan.");
}

TEST_F(SupportGates, BusinessRowsOverrideDefaultsButNotOwners) {
  // A row wins over the role's default in both directions: stock is closed to a cashier by default
  // and p1 opens it, the till is open by default and p2 closes it.
  as_role("cashier");
  permission_row("p1", "b1", "cashier", "inventory", true);
  permission_row("p2", "b1", "cashier", "pos", false);
  permission_row("p3", "b1", "cashier", "orders", "yes");  // not a boolean: refuses
  // Plays no part while the user is a cashier. Once the member row below says owner, settings pass
  // although this row says false.
  permission_row("p4", "b1", "owner", "settings", false);
  permission_row("p5", "b2", "cashier", "settings", true);  // another business's row
  EXPECT_TRUE(require_permission(*app_, PermissionArea::Inventory).has_value());
  EXPECT_FALSE(require_permission(*app_, PermissionArea::Pos).has_value());
  EXPECT_FALSE(require_permission(*app_, PermissionArea::Orders).has_value());
  EXPECT_FALSE(require_permission(*app_, PermissionArea::Settings).has_value());

  // Replaces the cashier's member row, as both carry the same id, so the user holds one role at a
  // time.
  member("b1", user_, "owner");
  EXPECT_TRUE(require_permission(*app_, PermissionArea::Settings).has_value());
  EXPECT_TRUE(require_owner_or_admin(*app_, "x").has_value());
  member("b1", user_, "Owner");  // not an owner: rows and defaults decide, and it has none
  EXPECT_FALSE(require_permission(*app_, PermissionArea::Pos).has_value());
  EXPECT_FALSE(require_owner_or_admin(*app_, "x").has_value());
}

TEST_F(SupportGates, ALockedTillPassesNeitherGateWhateverTheRole) {
  as_role("owner");
  const std::string locked = "This till is locked. Unlock it with your PIN.";
  // The role stays owner throughout, so every refusal below comes from the lock, which is looked
  // at before the role.
  app_->locked = true;
  EXPECT_EQ(require_permission(*app_, PermissionArea::Pos).error(), locked);
  EXPECT_EQ(require_permission(*app_, PermissionArea::Settings).error(), locked);
  EXPECT_EQ(permitted_business_id(*app_, PermissionArea::Products).error(), locked);
  EXPECT_EQ(require_owner_or_admin(*app_, "change the owner").error(), locked);
  app_->locked = false;
  // Clearing the flag is enough: no new sign-in and no reopening of the business is needed.
  EXPECT_TRUE(require_permission(*app_, PermissionArea::Settings).has_value());
  EXPECT_TRUE(require_owner_or_admin(*app_, "change the owner").has_value());
}

// Either of two rows makes the open business readable: the business row whose owner_id is the
// user, or a member row joining that user to that business. Naming a business as the open one
// proves nothing by itself.
TEST_F(SupportGates, TheOpenBusinessIsReadOnlyByItsOwnerOrItsMembers) {
  const std::string not_a_member = "You are not a member of that business.";
  // The open business's id, or the gate's sentence.
  const auto opened = [&] {
    // Folds the id and the refusal into one string, so each step below is a single comparison.
    auto id = open_business_id(*app_);
    return id ? *id : id.error();
  };
  sign_in("u1");
  open_business("b1");
  EXPECT_EQ(opened(), not_a_member);  // nothing of it kept here
  // Both rows now exist, but both name another user, so they give this one nothing.
  put_row("businesses", {{"id", "b1"}, {"name", "Theirs"}, {"owner_id", "someone-else"}});
  member("b1", "someone-else", "owner");
  EXPECT_EQ(opened(), not_a_member);
  const auto pos = require_permission(*app_, PermissionArea::Pos);
  EXPECT_EQ(pos ? std::string("passed") : pos.error(), not_a_member);

  // The member row is enough here, while owner_id still names someone else.
  member("b1", user_, "cashier");
  EXPECT_EQ(opened(), "b1");
  // Uses the id that member() gives its row, so it replaces that row. The id still begins with b1,
  // yet the business_id column decides.
  put_row("business_members", {{"id", "b1:" + user_}, {"business_id", "b2"}, {"user_id", user_}, {"role", "cashier"}});
  EXPECT_EQ(opened(), not_a_member);  // a membership of another business
  put_row("businesses", {{"id", "b1"}, {"name", "Mine"}, {"owner_id", user_}});
  EXPECT_EQ(opened(), "b1");  // the owner, without a member row

  // Signed out, with no owner kept on this computer: the session has ended, and a sign-in mends it.
  sign_out_cloud(*app_->cloud);
  EXPECT_EQ(opened(), "The session has ended; sign in again");
}

TEST_F(SupportGates, LocalOwnerIsTheUserWhenSignedOut) {
  {
    // The guard ends with this block, before the calls below go to the same store.
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Aisha","email":null,"phone":"7"})"));
  }
  open_business("b1");
  // Both rows carry the id of the local owner kept above. That match is what lets the till work
  // with no session.
  member("b1", "lo", "owner");
  put_row("businesses", {{"id", "b1"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  EXPECT_EQ(current_user_id(*app_), "lo");
  EXPECT_EQ(current_user_name(*app_), std::nullopt);  // the local owner is not a session
  EXPECT_TRUE(require_permission(*app_, PermissionArea::Settings).has_value());
  // Once the business went online under a cloud user, nobody acts as the owner made here.
  put_row("businesses", {{"id", "b1"}, {"name", "Kept here"}, {"owner_id", "cloud-user"}});
  // The member row still calls lo an owner, but it no longer helps: the business's owner_id
  // settles whether the local owner is anyone at all.
  EXPECT_EQ(current_user_id(*app_), std::nullopt);
  EXPECT_FALSE(require_permission(*app_, PermissionArea::Settings).has_value());
}

using CountArguments = AppTest;

// A count that reaches the store's LIMIT or OFFSET takes what the store can, up to 2^63 - 1; past
// that the argument is refused before the command runs, as every other argument is.
TEST_F(CountArguments, PastTheStoresLargestIntegerTheyAreRefusedUnlessTheCommandClampsThem) {
  as_role("owner");
  put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}});
  // Held unsigned, so that adding 1 below gives 2^63 and does not overflow.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // args holds what the command is given besides the count, and key names the count under test.
  const struct {
    const char* cmd;
    Json args;
    const char* key;
  } counts[] = {
      {"products", Json::object(), "limit"},
      {"products", Json::object(), "offset"},
      {"transactions", Json::object(), "limit"},
      {"register_history", Json::object(), "limit"},
      {"stock_adjustments", Json{{"productId", "p1"}}, "limit"},
      {"documents", Json{{"kind", "invoice"}}, "limit"},
      {"suppliers", Json::object(), "limit"},
      {"suppliers", Json::object(), "offset"},
      {"journal", Json::object(), "limit"},
  };
  // Each call starts from a fresh copy of args, so one value never carries over to the next.
  for (const auto& c : counts) {
    Json largest = c.args;
    largest[c.key] = kLargest;
    auto taken = call(c.cmd, largest);
    EXPECT_TRUE(taken.has_value()) << c.cmd << " " << c.key << ": " << (taken ? "" : taken.error());
    // Read as signed 64-bit numbers these two would be -2^63 and -1, and SQLite takes a negative
    // LIMIT as no limit. They must be refused before any such conversion.
    for (const std::uint64_t past : {kLargest + 1, std::numeric_limits<std::uint64_t>::max()}) {
      Json args = c.args;
      args[c.key] = past;
      // The refusal repeats the number as it was sent, unsigned, so a value that had wrapped would
      // show here.
      EXPECT_EQ(error_of(c.cmd, args),
                fmt::format("invalid args `{}` for command `{}`: invalid value: integer `{}`, expected a count up to "
                            "9223372036854775807",
                            c.key, c.cmd, past));
    }
  }
  // A command whose own rule bounds its count still takes any: at most 24 months; any length of
  // the top list, which the store never sees.
  EXPECT_EQ(ok_json("journal_months", Json{{"count", std::numeric_limits<std::uint64_t>::max()}}).size(), 24u);
  // The test puts in no sales, so it asks only that a list comes back and not a refusal.
  EXPECT_TRUE(ok_json("top_products", Json{{"from", "2024-01-01"}, {"to", "2024-12-31"},
                                          {"limit", std::numeric_limits<std::uint64_t>::max()}})
                  .is_array());
}

using SupportProfile = AppTest;

TEST_F(SupportProfile, SignedInStateWithPinAndName) {
  as_role("cashier");
  // The hash is only spaces, which counts as none, so hasPin rests on pos_pin alone.
  member("b1", user_, "cashier", {{"pos_pin_hash", "   "}, {"pos_pin", "1234"}});
  put_row("profiles", {{"id", user_}, {"full_name", ""}});
  app_->locked = true;
  sync_->online = false;
  auto s = load_profile(*app_);
  ASSERT_TRUE(s.has_value()) << s.error();
  // Written out and parsed again, so the checks see the text a reader of the state gets, not the
  // struct.
  const Json j = Json::parse(dump_json(write_auth_state(*s)));
  EXPECT_EQ(j["signedIn"], true);
  EXPECT_EQ(j["user"]["id"], user_);
  EXPECT_EQ(j["user"]["fullName"], "");  // an empty profile name is kept here...
  // An empty profile name counts as missing here, and the session's email takes its place.
  EXPECT_EQ(current_user_name(*app_), session_user_email(*current_session(*app_)));  // ...but not for the name
  EXPECT_EQ(j["businessId"], "b1");
  EXPECT_EQ(j["locked"], true);
  EXPECT_EQ(j["role"], "cashier");
  EXPECT_EQ(j["hasPin"], true);
  EXPECT_EQ(j["online"], false);
  EXPECT_EQ(j["localOnly"], false);
  EXPECT_TRUE(j["movingOnline"].is_null());
  EXPECT_EQ(dump_json(write_auth_state(*s)).find("1234"), std::string::npos);  // the PIN never leaves

  // With the blank hash alone and no pos_pin there is no PIN.
  member("b1", user_, "cashier", {{"pos_pin_hash", "  "}});
  EXPECT_FALSE(load_profile(*app_)->has_pin);
}

TEST_F(SupportProfile, LocalOwnerAndMovingOnline) {
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Aisha","email":"a@x.mv","phone":null})"));
  }
  // The owner made here is someone only while a business of theirs is kept here.
  auto s = load_profile(*app_);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->signed_in);
  EXPECT_FALSE(s->local_only);
  put_row("businesses", {{"id", "lo-shop"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  s = load_profile(*app_);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->signed_in);
  EXPECT_TRUE(s->local_only);
  EXPECT_EQ(s->user->full_name, "Aisha");

  // The slug is a number where text belongs; it must come out as null below and not break the
  // state.
  put_row("businesses", {{"id", "lb"}, {"name", "Shop"}, {"store_slug", 5}});
  {
    auto g = lock_db(*app_->store);
    // The value is the id of the business being moved. While it is set nobody counts as signed in,
    // though lo-shop and its local owner are still kept.
    ASSERT_TRUE(meta_set(*g, "move_online", "lb"));
  }
  s = load_profile(*app_);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->signed_in);
  EXPECT_FALSE(s->local_only);
  const Json j = Json::parse(dump_json(write_auth_state(*s)));
  EXPECT_TRUE(j["user"].is_null());
  // Phone and email are absent from the business row and come out as null, not left out. The local
  // owner's own email is not used to fill the gap.
  EXPECT_EQ(j["movingOnline"], Json::parse(R"({"businessId":"lb","name":"Shop","storeSlug":null,"phone":null,"email":null})"));
}

using SupportSaveRow = AppTest;

// The business a row is saved under is the one the command names (its gate's), whatever the page
// sends.
TEST_F(SupportSaveRow, NewRowsTakeTheBusinessNamed) {
  as_role("owner");
  // Neither an empty id nor a number names a row, so both are saved as new rows with an id made
  // here.
  for (const Json& id : {Json(""), Json(7)}) {
    auto saved = save_row(*app_, "b1", "cloud_suppliers", "Supplier A", {{"id", id}, {"name", "A"}, {"business_id",
                          "b2"}});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ((*saved)["business_id"], "b1");
    ASSERT_TRUE((*saved)["id"].is_string());
    // 36 characters is the length of a UUID written as text with its four hyphens.
    EXPECT_EQ((*saved)["id"].get<std::string>().size(), 36u);
  }
  EXPECT_EQ(sync_->full_rounds, 2);
  auto g = lock_db(*app_->store);
  // The limit of 10 is above the two entries expected, so a surplus one would show in the size.
  auto pending = pending_outbox_batch(*g, 10);
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ(pending->front().label, "Supplier A");
  EXPECT_EQ(pending->front().business_id, "b1");
  // Each save is a group of its own, even for the same table and label.
  EXPECT_NE(pending->front().group_id, pending->back().group_id);
}

TEST_F(SupportSaveRow, UpdatesReachOnlyRowsOfTheBusinessNamed) {
  as_role("owner");
  put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Old"}, {"created_at", "2024"}});
  put_row("cloud_suppliers", {{"id", "s2"}, {"business_id", "b2"}, {"name", "Theirs"}});
  // Of the fields sent only the name takes effect: business_id comes from the caller's argument
  // and created_at keeps its stored value.
  auto saved = save_row(*app_, "b1", "cloud_suppliers", "Supplier New",
                        {{"id", "s1"}, {"name", "New"}, {"business_id", "b2"}, {"created_at", "1999"}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["name"], "New");
  EXPECT_EQ((*saved)["business_id"], "b1");
  EXPECT_EQ((*saved)["created_at"], "2024");

  // s2 exists but belongs to b2. The sentence is the same as for an id that does not exist, so it
  // does not tell that the row is there.
  EXPECT_EQ(save_row(*app_, "b1", "cloud_suppliers", "x", {{"id", "s2"}, {"name", "Mine now"}}).error(),
            "cloud_suppliers s2 is not here");
  EXPECT_EQ(save_row(*app_, "b1", "cloud_suppliers", "x", {{"id", "nope"}, {"name", "?"}}).error(),
            "cloud_suppliers nope is not here");
  EXPECT_EQ(save_row(*app_, "b1", "no_such_table", "x", {{"name", "?"}}).error(),
            "no_such_table is not a table this app keeps");
  auto g = lock_db(*app_->store);
  EXPECT_EQ((*get_row(*g, "cloud_suppliers", "s2"))->at("name"), "Theirs");
}

// A failure between the row and its outbox entry leaves neither: no change that never leaves.
TEST_F(SupportSaveRow, AnOutboxEntryThatCannotBeWrittenLeavesTheRowAsItWas) {
  as_role("owner");
  put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Old"}});
  {
    auto g = lock_db(*app_->store);
    // A TEMP trigger lives on this connection only. ABORT takes back just the failing INSERT, so
    // the supplier row returns to its old state only if the save undoes its whole transaction.
    ASSERT_TRUE(g->execute_batch("CREATE TEMP TRIGGER fail_entry BEFORE INSERT ON main.outbox "
                                 "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"));
  }
  // The first save would change a row and the second would add one; both have to be undone.
  EXPECT_EQ(save_row(*app_, "b1", "cloud_suppliers", "x", {{"id", "s1"}, {"name", "New"}}).error(), "the disk is full");
  EXPECT_EQ(save_row(*app_, "b1", "cloud_suppliers", "x", {{"name", "Fresh"}}).error(), "the disk is full");
  auto g = lock_db(*app_->store);
  EXPECT_EQ((*get_row(*g, "cloud_suppliers", "s1"))->at("name"), "Old");
  // The one row is s1, so Fresh was not left behind.
  EXPECT_EQ(g->query_int("SELECT count(*) FROM cloud_suppliers").value(), 1);
  EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox").value(), 0);
}

TEST_F(SupportSaveRow, GroupIdsDiffer) {
  const auto a = business_and_user(*app_, "b1");
  const auto b = business_and_user(*app_, "b1");
  EXPECT_NE(a.group_id, b.group_id);
  EXPECT_EQ(a.group_id.size(), 36u);
  // Position 14 follows eight digits, a hyphen, four digits and a hyphen. It is the UUID's version
  // digit, and 4 means a random one.
  EXPECT_EQ(a.group_id[14], '4');
}

TEST(SupportBounds, PeriodBoundsAndPatterns) {
  struct Case {
    std::optional<std::string> start, end;
    std::string want_start, want_end;
    bool precise;
  };
  // The bounds are compared as text: 0000 sorts before and 9999 after the dates in use, so they
  // stand for an open end. An end with an offset is turned into UTC (18:00 at +05:00 is 13:00) and
  // is precise; without an offset only its day is kept.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "0000", "9999", false},
      {"  ", "", "0000", "9999", false},
      {"2024-05-01", std::nullopt, "2024-05-01", "9999", false},
      {"2024-05-01", "2024-05-31T18:00:00+05:00", "2024-05-01", "2024-05-31T13:00:00.000000+00:00", true},
      {std::nullopt, "2024-05-31 and more", "0000", "2024-05-31", false},
      {std::nullopt, "2024-05-31T18:00:00", "0000", "2024-05-31", false},
  };
  for (const auto& c : cases) {
    const auto b = date_range_bounds(c.start, c.end);
    EXPECT_EQ(b.start, c.want_start);
    EXPECT_EQ(b.end, c.want_end);
    EXPECT_EQ(b.precise, c.precise) << c.want_end;
  }
  // The ends are trimmed, the percent sign is dropped and the underscore gets a backslash, so
  // neither acts as a wildcard. The outer percent signs then match the text anywhere.
  EXPECT_EQ(like_pattern("  a_b 50% off "), "%a\\_b 50 off%");
  EXPECT_EQ(like_pattern("50% off"), like_pattern("50 off"));
  // A blank search leaves only the two wildcards, which match any text.
  EXPECT_EQ(like_pattern("   "), "%%");
  // A backslash is escaped too, so it matches only itself under ESCAPE '\'.
  EXPECT_EQ(like_pattern("c:\\x"), "%c:\\\\x%");
}

}  // namespace
}  // namespace pos::test
