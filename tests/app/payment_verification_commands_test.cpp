// The till's payments waiting for a person to confirm them, through the three commands on a real
// store: where they wait, one session's or day's list, and the approval with its rollback, its
// approver and its sync round, the same offline as online. Then the whole road through the
// program: a sale paid by transfer listed, approved, pushed, and verified in the cloud.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "core/store/meta.hpp"
#include "core/util/ids.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Works on payments that live inside a sale's row and are addressed by sale id and position in its
// payments list. The fixture seeds sales in and out of register sessions; the tests list them,
// approve some, and read the stored rows back, together with the outbox size and the number of
// sync rounds asked for. An approval is all or nothing across the sales it names. The last test
// runs the whole program against a fake cloud and waits until the sync loop has carried the mark
// there.
Json transfer(double amount, const char* mark) {
  Json p = {{"method", "bank_transfer"}, {"label", "Bank"}, {"amount", amount}};
  if (mark) p["verification"] = mark;
  return p;
}

// Seeds a closed session with two sales, an open one with none, a sale of today outside any
// session, and another business's sale that must stay out of the lists.
class TillVerificationCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    const std::string now = now_text();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef"}, {"timezone", "UTC"}});
    put_row("cloud_register_sessions", {{"id", "s1"}, {"business_id", "b1"}, {"status", "closed"},
                                        {"opened_at", "2026-01-01T08:00:00.000000+00:00"}});
    put_row("cloud_register_sessions", {{"id", "s2"}, {"business_id", "b1"}, {"status", "open"}, {"opened_at", now}});
    // The cash payment takes index 0 and has no mark, so the pending ones are indexes 1 and 2,
    // worth 40 + 10.5 = 50.5.
    sale("t1", "2026-01-01T09:00:00.000000+00:00", "s1",
         Json::array({{{"method", "cash"}, {"amount", 5}}, transfer(40, "pending"),
                      {{"method", "mobile_wallet"}, {"amount", 10.5}, {"verification", "pending"}}}));
    sale("t2", "2026-01-01T10:00:00.000000+00:00", "s1", Json::array({transfer(7, "verified")}));
    // The null session puts this sale and the next among the day's sales. They differ in business
    // alone, which tests that filter.
    sale("t3", now, nullptr, Json::array({transfer(5, "pending")}));
    sale("theirs", now, nullptr, Json::array({transfer(9, "pending")}), "b2");
  }
  void sale(const std::string& id, const std::string& at, const Json& session, const Json& payments,
            const std::string& business = "b1") {
    Json row = {{"id", id},  {"business_id", business}, {"transaction_type", "sale"}, {"transaction_number", "T-" + id},
                {"created_at", at}, {"cashier_name", "Ali"}, {"status", "completed"}, {"payments", payments}};
    // Without a session the key is left out of the row, not stored as null.
    if (!session.is_null()) row["register_session_id"] = session;
    put_row("cloud_transactions", row);
  }
  // Reads the store anew on each call, so it shows the state after the latest command.
  Json payment(const std::string& sale_id, std::size_t index) { return stored_row("cloud_transactions", sale_id)["payments"][index]; }
  std::int64_t outbox() { return store_count("SELECT count(*) FROM outbox"); }
  static Json item(const std::string& sale_id, std::uint64_t index) { return {{"transactionId", sale_id}, {"index", index}}; }
};

TEST_F(TillVerificationCommands, WhereTheyWaitAndOneSessionsList) {
  const Json groups = ok_json("payments_to_verify");
  // s2, today's sales and s1. The open session is listed even though nothing in it waits.
  ASSERT_EQ(groups.size(), 3u) << groups;
  // The live entries first: the open session with nothing pending and today's day.
  Json open, today, closed;
  for (const auto& g : groups) {
    // Entries are found by content because the order of the two live ones is left open; only the
    // closed session's place, last, is pinned further down.
    if (g["sessionId"] == "s2") open = g;
    if (g["today"] == true) today = g;
    if (g["sessionId"] == "s1") closed = g;
  }
  EXPECT_EQ(open["pending"], 0);
  EXPECT_EQ(today["pending"], 1);
  EXPECT_EQ(closed["pending"], 2);
  EXPECT_EQ(closed["pendingAmount"], 50.5);
  EXPECT_EQ(groups[2]["sessionId"], "s1");

  // A session id wins over a day.
  const Json s1 = ok_json("session_to_verify", {{"sessionId", "s1"}, {"day", "2000-01-01"}});
  ASSERT_EQ(s1["transactions"].size(), 2u);
  EXPECT_EQ(s1["session"]["day"], nullptr);
  // The index is the position in the stored list, not in the filtered answer, so it can be sent
  // back to approve_payments as it is.
  EXPECT_EQ(s1["transactions"][0]["payments"][0]["index"], 1);  // the cash payment is not listed, but counted
  // Both waiting payments are in t1; the verified one counted next is t2's.
  EXPECT_EQ(s1["pending"], 2);
  EXPECT_EQ(s1["verified"], 1);
  // Neither: today's sales outside sessions, of this business only.
  const Json day = ok_json("session_to_verify");
  ASSERT_EQ(day["transactions"].size(), 1u);
  EXPECT_EQ(day["transactions"][0]["id"], "t3");
  // A day that cannot be read gives an empty list, neither an error nor today's sales.
  EXPECT_TRUE(ok_json("session_to_verify", {{"day", "May first"}})["transactions"].empty());

  // Offline the answers are the same: nothing here asks the cloud.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(ok_json("payments_to_verify"), groups);
  EXPECT_EQ(ok_json("session_to_verify", {{"sessionId", "s1"}}), s1);
  // No request was recorded during the online calls above either, which shows that the answers
  // come from the store alone.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

TEST_F(TillVerificationCommands, ApprovingCountsEachPendingPaymentOnce) {
  // Seeding may have queued rows of its own, so the checks compare with this count and not with
  // zero.
  const auto queued = outbox();
  // Five items, two approvals: t1/1 counts once though sent twice, t1/2 comes in the pair form,
  // t1/0 is cash with nothing to confirm, and t1/9 lies past the three payments. Items that do not
  // apply are passed over without an error.
  const Json approved = ok_json("approve_payments", {{"items", Json::array({item("t1", 1), item("t1", 1), Json::array({"t1", 2}),
                                                                             item("t1", 0), item("t1", 9)})}});
  EXPECT_EQ(approved, 2);
  for (std::size_t i : {1u, 2u}) {
    const Json p = payment("t1", i);
    EXPECT_EQ(p["verification"], "verified");
    EXPECT_EQ(p["verified_by"], user_);
    EXPECT_EQ(p["verified_by_name"], "u1@shop.test");  // no profile name: the e-mail
    EXPECT_TRUE(p["verified_at"].get<std::string>().ends_with("+00:00"));
  }
  EXPECT_FALSE(payment("t1", 0).contains("verification"));
  // Both marks belong to one sale row, so a single outbox entry carries them.
  EXPECT_EQ(outbox(), queued + 1);  // the sale written once
  EXPECT_EQ(sync_->full_rounds, 1);

  // With a profile name, that name.
  put_row("profiles", {{"id", user_}, {"full_name", "Mariyam Ali"}});
  EXPECT_EQ(ok_json("approve_payments", {{"items", Json::array({item("t3", 0)})}}), 1);
  EXPECT_EQ(payment("t3", 0)["verified_by_name"], "Mariyam Ali");
}

TEST_F(TillVerificationCommands, AnAlreadyVerifiedPaymentChangesNothingButStillAsksForARound) {
  const auto queued = outbox();
  const Json before = stored_row("cloud_transactions", "t2");
  // Nothing to do is answered with 0, not with an error, and the row stays equal to its earlier
  // copy: no approver is added to a payment verified before.
  EXPECT_EQ(ok_json("approve_payments", {{"items", Json::array({item("t2", 0)})}}), 0);
  EXPECT_EQ(stored_row("cloud_transactions", "t2"), before);
  EXPECT_EQ(outbox(), queued);
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(TillVerificationCommands, OneBadSaleRollsTheWholeApprovalBack) {
  const auto queued = outbox();
  struct Case {
    const char* bad;
    const char* sentence;
  };
  // The first id exists nowhere; the second exists but belongs to b2. Each gets its own sentence.
  for (const Case c : {Case{"zz", "That sale is not here."}, Case{"theirs", "That sale is not this business's."}}) {
    SCOPED_TRACE(c.bad);
    // "t1" sorts before both bad ids and "t3" after them: the rollback must undo an earlier sale.
    EXPECT_EQ(error_of("approve_payments", {{"items", Json::array({item("t1", 1), item(c.bad, 0), item("t3", 0)})}}),
              c.sentence);
    EXPECT_EQ(payment("t1", 1)["verification"], "pending");
    EXPECT_EQ(payment("t3", 0)["verification"], "pending");
  }
  // The queued change is undone together with the sale; otherwise a mark that no longer exists
  // here would still be pushed.
  EXPECT_EQ(outbox(), queued);
  // A failed approval asks for no round, unlike one that succeeds with a count of 0.
  EXPECT_EQ(sync_->full_rounds, 0);
  // An empty selection is refused, which keeps it apart from a selection in which nothing was
  // pending.
  EXPECT_EQ(error_of("approve_payments", {{"items", Json::array()}}), "Pick the payments to approve.");
  // An item without its sale id is an error, not skipped; the check asks only that the message
  // name the field.
  EXPECT_NE(error_of("approve_payments", {{"items", Json::array({Json{{"index", 0}}})}}).find("transactionId"),
            std::string::npos);
}

TEST_F(TillVerificationCommands, WithoutAKeptSessionTheMarksNameNoOne) {
  {
    // The inner braces end the database lock before the sign-out and the command below, which need
    // the store themselves.
    auto g = lock_db(*app_->store);
    // The owner is noted both in the store's meta and on the business before the sign-out, so that
    // ownership can be told from local data once the cloud session is gone.
    ASSERT_TRUE(meta_set(*g, "local_owner", Json{{"id", user_}}.dump()).has_value());
    ASSERT_TRUE(g->execute("UPDATE businesses SET data = json_set(data, '$.owner_id', ?1) WHERE id = 'b1'", {user_})
                    .has_value());
  }
  sign_out_cloud(*app_->cloud);
  EXPECT_EQ(ok_json("approve_payments", {{"items", Json::array({item("t3", 0)})}}), 1);
  // This holds for a stored null and for a missing key alike, since indexing the returned copy
  // gives null for both.
  EXPECT_TRUE(payment("t3", 0)["verified_by"].is_null());
  EXPECT_TRUE(payment("t3", 0)["verified_by_name"].is_null());
}

TEST_F(TillVerificationCommands, TheLedgerRoleGuardsAllThree) {
  member("b1", user_, "cashier");
  // The role is refused the accounting permission, and the one refusal must come from listing as
  // well as approving.
  permission_row("deny", "b1", "cashier", "accounting", false);
  const std::string refusal =
      "Your role does not have access to the ledger. Ask the business owner to allow it on the web app (Settings \u2192 Team).";
  EXPECT_EQ(error_of("payments_to_verify"), refusal);
  EXPECT_EQ(error_of("session_to_verify"), refusal);
  EXPECT_EQ(error_of("approve_payments", {{"items", Json::array({item("t3", 0)})}}), refusal);
  // The refused approval must not have touched the row.
  EXPECT_EQ(payment("t3", 0)["verification"], "pending");
}

// ---------------------------------------------------------------------------------------------
// Through the program

class TransferShop : public CloudShop {
 public:
  // The rows go into the cloud first and copy_to_store comes last, so that the program starts with
  // a local store that already holds them.
  explicit TransferShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    // With this setting on, a sale paid by transfer starts with its payment pending; the test
    // below relies on that.
    add("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "payment_methods"},
                           {"value", {{"verify_bank_transfer", true}}}});
    add("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Mask"}, {"price", 40}, {"stock", 10},
                           {"track_stock", false}});
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_loyalty_transactions",
                              "cloud_registers", "cloud_register_sessions", "cloud_customer_balance_changes"}) {
      cloud_.put_rows(table, {});
    }
    copy_to_store("b1");
  }
};

TEST(TillVerificationEndToEnd, ATransferIsListedApprovedAndVerifiedInTheCloud) {
  RunEnvironment env;
  FakeCloud cloud;
  TransferShop shop(cloud);
  // Set before the program starts, so that a request for a document code finds an answer.
  cloud.on_rpc("issue_document_code", [](const FakeRequest&) { return FakeReply{200, Json("VC-1")}; });
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());

  // The register is opened before the sale, so the sale falls under this session and can be found
  // by its id.
  const Json opened = run.value("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 100}}}});
  const std::string session = opened["session"].value("id", "");
  ASSERT_FALSE(session.empty()) << opened;
  // One mask at 40, paid in full by transfer, so exactly one payment of 40 should wait.
  const Json sold = run.value(
      "commit_sale",
      {{"input", {{"businessId", "b1"},
                  {"lines", Json::array({{{"lineId", "l1"}, {"productId", "p1"}, {"name", "Mask"}, {"quantity", 1},
                                          {"unitPrice", 40}, {"trackStock", false}}})},
                  {"tenders", Json::array({{{"id", "bt"}, {"kind", "bank_transfer"}, {"label", "Bank"}, {"amount", 40}}})}}}});
  const std::string sale_id = sold["transaction"].value("id", "");
  ASSERT_FALSE(sale_id.empty()) << sold;

  Json listed;
  // If no entry matches, listed stays null and the assertion after the loop stops the test before
  // it is indexed.
  for (const auto& g : run.value("payments_to_verify")) {
    if (g["sessionId"] == session) listed = g;
  }
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["pending"], 1);
  EXPECT_EQ(listed["pendingAmount"], 40.0);
  const Json list = run.value("session_to_verify", {{"sessionId", session}});
  ASSERT_EQ(list["transactions"].size(), 1u);
  // Taken from the list and sent back unchanged, as a caller of the two commands would do.
  const Json index = list["transactions"][0]["payments"][0]["index"];
  EXPECT_EQ(list["transactions"][0]["payments"][0]["verification"], "pending");

  EXPECT_EQ(run.value("approve_payments", {{"items", Json::array({{{"transactionId", sale_id}, {"index", index}}})}}), 1);

  // The sync loop pushes the approval; the cloud then holds the payment verified with its approver.
  Json in_cloud;
  // The push runs in the background, so the cloud is polled every 100 ms for at most 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : cloud.rows("cloud_transactions")) {
      if (r.value("id", "") == sale_id) in_cloud = r;
    }
    // Finding the sale is not enough: it may have been pushed earlier with its payment still
    // pending, so the loop goes on until the mark reads verified.
    if (in_cloud.is_object() && in_cloud["payments"][0].value("verification", "") == "verified") break;
    std::this_thread::sleep_for(100ms);
  }
  // After a timeout this tells a sale that never arrived from one that arrived without the mark,
  // which the next checks report.
  ASSERT_TRUE(in_cloud.is_object());
  const Json paid = in_cloud["payments"][0];
  EXPECT_EQ(paid["verification"], "verified");
  EXPECT_EQ(paid["verified_by"], shop.owner());
  EXPECT_EQ(paid["verified_by_name"], "Aisha Owner");
  // The program's own list must agree with the cloud once the push is through.
  EXPECT_EQ(run.value("session_to_verify", {{"sessionId", session}})["verified"], 1);
}

}  // namespace
}  // namespace pos::test
