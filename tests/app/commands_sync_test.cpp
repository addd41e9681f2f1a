// The outbox, job, sync and role-permission commands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/sync_commands.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/set_aside_rows.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Seeds outbox entries and jobs straight into the app's store, then runs the sync commands by name
// and compares what they answer with what the rows became. Many of these commands answer null
// whether or not they changed anything, so the tests read the row's status back through
// `status_of`. The helpers hold the store's lock only for their own scope, and a test that locks
// the store itself does so in a block that ends before its next command.
class CommandsSync : public AppTest {
 protected:
  // A failed outbox entry of `business`; its id.
  std::int64_t failed_entry(std::optional<std::string> business, const std::string& label = "Supplier A") {
    auto g = lock_db(*app_->store);
    // The context decides whose entry this is. With `business` nullopt the entry belongs to no
    // business and later reads back with a null business_id.
    const ChangeContext ctx = make_change_context(std::string("u1"), business);
    const Json data = {{"id", "r1"}, {"name", "A"}};
    // The insert needs a transaction of its own; marking the entry failed comes afterwards,
    // because it needs the id the insert gave.
    auto id = pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return outbox_insert(wtx, ctx, "cloud_suppliers", OutboxOp::Insert, "r1", &data, nullptr, label);
    });
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(mark_outbox_failed(*g, *id, "409: duplicate"));
    return *id;
  }
  std::int64_t job(const std::string& business, bool failed) {
    auto g = lock_db(*app_->store);
    // The id arrives inside two layers, and both are checked before `**id` reads it. With `failed`
    // false the job stays just as it was enqueued.
    auto id = enqueue_job(*g, business, "send_email", {{"to", "x"}}, {}, std::string("Email"));
    EXPECT_TRUE(id.has_value() && id->has_value());
    if (failed) EXPECT_TRUE(mark_job_failed(*g, **id, "boom"));
    return **id;
  }
  std::string status_of(std::string_view table, std::int64_t id) {
    auto g = lock_db(*app_->store);
    // A table name cannot be a bound parameter in SQL, so it is joined into the text and only the
    // id is bound. The callers pass literals.
    auto st = g->prepare(std::string("SELECT status FROM ") + std::string(table) + " WHERE id = ?1");
    EXPECT_TRUE(st.has_value());
    st->bind(1, id);
    // "gone" is this helper's own word for a missing row, not a status the tables hold. It lets a
    // test tell a deleted row from one that was kept.
    if (!*st->step()) return "gone";
    return *st->text(0);
  }
};

TEST_F(CommandsSync, NeedsAttentionListsFailedEntriesNewestFirst) {
  as_role("cashier");
  EXPECT_EQ(ok_json("needs_attention"), Json::array());
  const auto a = failed_entry("b1");
  const auto b = failed_entry(std::nullopt, "Other");
  // Filed last, so it would head the list if entries of b2 were let in. The expected answer is
  // `b`, which has no business, and then `a`.
  failed_entry("b2", "Another business's");
  const Json list = ok_json("needs_attention");
  // ASSERT stops the test here when the count is off, since the lines below index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[1]["id"], a);
  const Json& e = list[1];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(e["status"], "failed");
  EXPECT_EQ(e["op"], "INSERT");
  EXPECT_EQ(e["label"], "Supplier A");
  EXPECT_EQ(e["data"]["name"], "A");
  EXPECT_EQ(e["error"], "409: duplicate");
  EXPECT_TRUE(list[0]["business_id"].is_null());
  // Key order as the columns (the answer text keeps it).
  const std::string text = *call("needs_attention");
  EXPECT_LT(text.find("\"created_at\""), text.find("\"table_name\""));
  // This pair is the telling one: sorted by name, `label` would come before `pushed_at`. The pair
  // above would hold in sorted order too.
  EXPECT_LT(text.find("\"pushed_at\""), text.find("\"label\""));
}

// A pull that shows another till numbering with this till's code leaves one notice at the head of
// the list, in the entries' own shape, until the till is given a code of its own.
TEST_F(CommandsSync, NeedsAttentionTellsOfAnotherTillWithThisCode) {
  as_role("cashier");
  const auto a = failed_entry("b1");
  {
    auto g = lock_db(*app_->store);
    // The number P-T1-0009 carries the code T1, which the notice names as this till's own. The
    // test never stored a transaction s9 here, so the number can only have come from elsewhere.
    const std::vector<Json> pulled = {Json{{"id", "s9"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0009"}}};
    ASSERT_TRUE(note_pulled_numbers(*g, "cloud_transactions", pulled).has_value());
    ASSERT_TRUE(note_pulled_numbers(*g, "cloud_transactions", pulled).has_value());  // told once
  }
  const std::string told = "Another till of this business uses the till code T1. Give this till its own code in Settings.";
  const Json list = ok_json("needs_attention");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["status"], "notice");
  EXPECT_EQ(list[0]["label"], told);
  EXPECT_EQ(list[0]["error"], told);
  // A notice has no outbox entry behind it, so its id is 0 and its sentence fills both `label` and
  // `error`. The same count of fields as a real entry lets one reader handle both.
  EXPECT_EQ(list[0]["id"], 0);
  EXPECT_EQ(list[0].size(), list[1].size());
  EXPECT_EQ(list[1]["id"], a);

  member("b1", user_, "owner");
  // The settings are read whole, changed in one field and sent back, so the till code is the only
  // thing this save alters.
  Json settings = ok_json("settings");
  settings["till_code"] = "front 2";
  ASSERT_TRUE(call("save_settings", {{"input", settings}}).has_value());
  const Json after = ok_json("needs_attention");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], a);
}

// A row of the cloud a pull set aside is told under its table and id, in the entries' shape, to
// the business whose pull met it.
TEST_F(CommandsSync, NeedsAttentionTellsOfACloudRowThatCouldNotBeRead) {
  as_role("cashier");
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(set_aside_cloud_rows(*g, "cloud_products", std::string("b1"), {{"p7", "recursion limit exceeded"}}));
    // The same fault is noted for b2, so a list of one row, p7, also shows that the notices are
    // kept apart by business.
    ASSERT_TRUE(set_aside_cloud_rows(*g, "cloud_products", std::string("b2"), {{"p8", "recursion limit exceeded"}}));
  }
  const Json list = ok_json("needs_attention");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "notice");
  EXPECT_EQ(list[0]["table_name"], "cloud_products");
  EXPECT_EQ(list[0]["row_id"], "p7");
  EXPECT_EQ(list[0]["business_id"], "b1");
  EXPECT_NE(list[0]["error"].get<std::string>().find("could not be read here (recursion limit exceeded)"),
            std::string::npos);
}

// The queues keep every business's entries and jobs, with the rows' data. Whoever signs in to a
// till left open on a business they are not a member of reaches none of them; with nothing open,
// only those of no business.
TEST_F(CommandsSync, TheQueuesShowOnlyWhatWhoeverUsesTheTillMayRead) {
  const auto ours = failed_entry("b1");
  const auto loose = failed_entry(std::nullopt, "Profile");
  const auto job_ours = job("b1", true);
  sign_in("stranger");
  open_business("b1");
  // Each command gets arguments that fit it, so that membership and not a bad argument is what
  // refuses. `jobs_list` is picked out first and gets a status, names ending in "job" get the
  // job's id, and the rest get the entry's id.
  for (const char* name : {"needs_attention", "retry_entry", "discard_entry", "jobs_list", "retry_job"}) {
    const Json args = std::string_view(name) == "jobs_list" ? Json{{"status", "failed"}}
                      : std::string_view(name).ends_with("job") ? Json{{"id", job_ours}}
                                                                 : Json{{"id", ours}};
    EXPECT_EQ(error_of(name, args), "You are not a member of that business.") << name;
  }
  // A command that changed the row and refused afterwards would pass the loop above, so the rows
  // are read as well.
  EXPECT_EQ(status_of("outbox", ours), "failed");
  EXPECT_EQ(status_of("jobs", job_ours), "failed");

  app_->set_business_id(std::nullopt);
  const Json list = ok_json("needs_attention");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["id"], loose);
  EXPECT_EQ(ok_json("jobs_list", {{"status", "failed"}}), Json::array());
  // An id out of reach answers null just as a successful retry does. Only the status, still
  // "failed", shows that nothing happened.
  EXPECT_EQ(ok_json("retry_entry", {{"id", ours}}), Json(nullptr));
  EXPECT_EQ(status_of("outbox", ours), "failed");
}

TEST_F(CommandsSync, RetryAndDiscardEntries) {
  as_role("cashier");
  const auto ours = failed_entry("b1");
  const auto theirs = failed_entry("b2");
  ASSERT_TRUE(call("retry_entry", {{"id", ours}}).has_value());
  EXPECT_EQ(status_of("outbox", ours), "pending");
  // `full_rounds` counts the sync rounds the commands asked for. One retry has asked for one.
  EXPECT_EQ(sync_->full_rounds, 1);
  // Another business's entry is not reachable by id.
  EXPECT_EQ(ok_json("retry_entry", {{"id", theirs}}), Json(nullptr));
  EXPECT_EQ(status_of("outbox", theirs), "failed");
  // A pending entry stays as it was; retrying it still asks for a round.
  EXPECT_EQ(ok_json("retry_entry", {{"id", ours}}), Json(nullptr));
  EXPECT_EQ(status_of("outbox", ours), "pending");

  const auto again = failed_entry("b1");
  // The cashier who could retry may not discard, because discarding needs access to the till's
  // setup. The same user succeeds below once made an owner.
  EXPECT_EQ(error_of("discard_entry", {{"id", again}}),
            "Your role does not have access to this till's setup. Ask the business owner to allow it on the web "
            "app (Settings \u2192 Team).");
  EXPECT_EQ(status_of("outbox", again), "failed");
  member("b1", user_, "owner");
  EXPECT_EQ(ok_json("discard_entry", {{"id", again}}), Json(nullptr));
  EXPECT_EQ(status_of("outbox", again), "gone");
  // Discard answers null in all three calls, but only the first removes a row: `again` was failed
  // and in b1, `theirs` belongs to b2, and `ours` is pending.
  EXPECT_EQ(ok_json("discard_entry", {{"id", theirs}}), Json(nullptr));
  EXPECT_EQ(status_of("outbox", theirs), "failed");
  EXPECT_EQ(ok_json("discard_entry", {{"id", ours}}), Json(nullptr));  // pending: kept
  EXPECT_EQ(status_of("outbox", ours), "pending");
}

TEST_F(CommandsSync, IdArgumentIsRefusedBeforeAnything) {
  // Nobody is signed in during this test, and the answers are still about the argument, so the id
  // is looked at first.
  const auto id = failed_entry(std::nullopt);
  for (const Json& bad : {Json("1"), Json(1.5), Json(nullptr)}) {
    // `rfind` with position 0 can match only at the start, so a result of 0 means the error begins
    // with this text. What follows it is left open, as it may differ between a string, a fraction
    // and null.
    EXPECT_EQ(error_of("retry_entry", {{"id", bad}}).rfind("invalid args `id` for command `retry_entry`: ", 0), 0u);
  }
  EXPECT_EQ(error_of("retry_job", Json::object()),
            "invalid args `id` for command `retry_job`: command retry_job missing required key id");
  EXPECT_EQ(status_of("outbox", id), "failed");
  EXPECT_EQ(sync_->full_rounds, 0);
}

TEST_F(CommandsSync, JobsListRetryAndDiscard) {
  as_role("owner");
  const auto failed = job("b1", true);
  const auto pending = job("b1", false);
  job("b2", true);  // another business's: not listed
  const Json list = ok_json("jobs_list", {{"status", "failed"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], failed);
  EXPECT_EQ(list[0]["dependsOn"], Json::array());
  EXPECT_EQ(list[0]["businessId"], "b1");
  EXPECT_EQ(list[0]["label"], "Email");
  // The answer uses camelCase names such as `dependsOn`, unlike the outbox list, and leaves the
  // `dedupe` field out.
  EXPECT_FALSE(list[0].contains("dedupe"));
  // A status no job has gives an empty list, not an error.
  EXPECT_EQ(ok_json("jobs_list", {{"status", "nothing"}}), Json::array());

  EXPECT_EQ(ok_json("retry_job", {{"id", failed}}), Json(nullptr));
  EXPECT_EQ(status_of("jobs", failed), "pending");
  EXPECT_EQ(sync_->full_rounds, 1);
  // A pending job can be discarded, whereas a pending outbox entry is kept. What discard leaves
  // alone here is a finished job, which is why the retried one is marked done below.
  EXPECT_EQ(ok_json("discard_job", {{"id", pending}}), Json(nullptr));
  EXPECT_EQ(status_of("jobs", pending), "gone");
  EXPECT_EQ(sync_->full_rounds, 1);  // discarding a job asks for no round
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(mark_job_done(*g, failed));
  }
  EXPECT_EQ(ok_json("discard_job", {{"id", failed}}), Json(nullptr));
  EXPECT_EQ(status_of("jobs", failed), "done");
}

TEST_F(CommandsSync, StatusNowAndRolePermissions) {
  // The figures are set on the sync double, so this checks that the command passes them on and
  // names the business `businessId`.
  sync_->status.pending = 3;
  sync_->status.business_id = "b1";
  const Json s = ok_json("sync_status");
  EXPECT_EQ(s["pending"], 3);
  EXPECT_EQ(s["businessId"], "b1");
  // Being offline does not make `sync_now` refuse; it still asks for a round and answers null.
  sync_->online = false;
  EXPECT_EQ(ok_json("sync_now"), Json(nullptr));
  EXPECT_EQ(sync_->full_rounds, 1);

  // The two refusals show the order of the checks: the open business comes before the session.
  EXPECT_EQ(error_of("role_permissions"), "No business is open.");
  open_business("b1");
  EXPECT_EQ(error_of("role_permissions"), "The session has ended; sign in again");  // nobody signed in
  as_role("cashier");
  EXPECT_EQ(ok_json("role_permissions"), Json::array());
  permission_row("p2", "b1", "cashier", "settings", "yes");
  permission_row("p1", "b1", "cashier", "pos", true);
  permission_row("p3", "b2", "cashier", "pos", true);
  // Of the four rows two are answered. p3 belongs to b2 and p4 has a number for its role, so both
  // are left out, while p2 stays and its "yes", not being a boolean, reads as false.
  put_row("business_role_permissions", {{"id", "p4"}, {"business_id", "b1"}, {"role", 1}, {"permission_key", "x"}});
  // Compared as text, so the order of the fields counts too. The rows come back with `pos` first
  // although `settings` was written first.
  EXPECT_EQ(*call("role_permissions"),
            R"([{"role":"cashier","permission_key":"pos","is_enabled":true},)"
            R"({"role":"cashier","permission_key":"settings","is_enabled":false}])");
}

}  // namespace
}  // namespace pos::test
