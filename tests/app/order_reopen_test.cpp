// Reopening a web-shop order through FakeCloud and mirroring it back, and the order e-mail sent
// again as a job that waits for the order's push.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/jobs.hpp"
#include "cloud/sync/push.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/jobs.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The cloud already holds o1 as pending, while the tests put a cancelled copy in the local store,
// so the local status tells whether the order was mirrored.
class ReopenOrder : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    cloud_.put_rows("cloud_webshop_orders", {order_doc("o1", "pending")});
    // Only r1 and r2 belong to o1 in b1. r-other has another order and r-far another business, and
    // neither may reach the local store.
    cloud_.put_rows("cloud_inventory_reservations",
                    {hold("r1", "o1"), hold("r2", "o1"), hold("r-other", "o2"), hold("r-far", "o1", "b2")});
    // Records what was asked and echoes the id. It changes no row, so what is mirrored afterwards
    // is what the cloud tables were given.
    cloud_.on_rpc("reopen_webshop_order", [this](const FakeRequest& r) {
      reopen_bodies.push_back(r.json());
      return FakeReply{200, Json{{"id", r.json().value("p_order_id", "")}, {"reopened", true}}};
    });
  }
  static Json order_doc(const std::string& id, const std::string& status, const std::string& business = "b1") {
    return {{"id", id}, {"business_id", business}, {"order_number", "W-" + id}, {"status", status}, {"total", 120}};
  }
  static Json hold(const std::string& id, const std::string& order, const std::string& business = "b1") {
    return {{"id", id}, {"business_id", business}, {"order_id", order}, {"quantity", 1}};
  }
  // The ids in order, each followed by a space, so one string comparison shows exactly which holds
  // are kept; an empty string means none. "r-..." sorts before "r1", as the hyphen comes before
  // the digits.
  std::string local_holds() {
    auto guard = lock_db(*app_->store);
    auto ids = guard->query_texts("SELECT id FROM cloud_inventory_reservations ORDER BY id");
    std::string out;
    for (const auto& id : ids.value_or(std::vector<std::string>{})) out += id + " ";
    return out;
  }
  // A change of the row waiting in the outbox.
  void unpushed_change(std::string_view table, std::string_view id, Json patch) {
    // Unlike a plain put_row, this goes through update_row with a change context inside a
    // transaction, which is what leaves the change waiting to be pushed.
    auto guard = lock_db(*app_->store);
    auto done = in_tx_on(*guard, [&](Tx& tx) {
      return update_row(tx, make_change_context(user_, "b1"), table, id, std::move(patch));
    });
    ASSERT_TRUE(done.has_value()) << done.error().text;
  }

  std::vector<Json> reopen_bodies;
};

TEST_F(ReopenOrder, AnswersTheProceduresReplyAndMirrorsTheOrderAndItsHolds) {
  // Three holds lie in the local store: r-stale and r-waiting of o1, of which only the second has
  // an unpushed change, and r-o2 of another order. Of these only r-stale may go.
  put_row("cloud_webshop_orders", order_doc("o1", "cancelled"));
  put_row("cloud_inventory_reservations", hold("r-stale", "o1"));
  put_row("cloud_inventory_reservations", hold("r-waiting", "o1"));
  unpushed_change("cloud_inventory_reservations", "r-waiting", {{"quantity", 2}});
  put_row("cloud_inventory_reservations", hold("r-o2", "o2"));

  EXPECT_EQ(ok_json("reopen_order", {{"id", "o1"}}), Json({{"id", "o1"}, {"reopened", true}}));
  // The command was given only the id; asking for the status "pending" is its own doing.
  EXPECT_EQ(reopen_bodies, std::vector<Json>{Json({{"p_order_id", "o1"}, {"p_status", "pending"}})});
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1")["status"], "pending");
  // The cloud's holds of the order; the stale one gone, the waiting one and the other order's kept,
  // and another business's hold not brought in.
  EXPECT_EQ(local_holds(), "r-o2 r-waiting r1 r2 ");
  // Reopening also asks for one full sync round.
  EXPECT_EQ(sync_->full_rounds, 1);
}

// Whether the cloud's version is taken is decided row by row: the order's waiting note keeps its
// row as it is, while its holds, with nothing waiting, follow the cloud.
TEST_F(ReopenOrder, AnUnpushedOrderKeepsItsLocalDataButTheHoldsFollow) {
  put_row("cloud_webshop_orders", order_doc("o1", "cancelled"));
  unpushed_change("cloud_webshop_orders", "o1", {{"notes", "call first"}});
  ok_json("reopen_order", {{"id", "o1"}});
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1")["status"], "cancelled");
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1")["notes"], "call first");
  EXPECT_EQ(local_holds(), "r1 r2 ");
}

TEST_F(ReopenOrder, IdsStayValuesAndOtherBusinessesOrdersStayOut) {
  // The id goes through the query builder: "&" and "," cannot add filters of their own.
  const std::string hostile = "o1&business_id=eq.b2,or=(id.eq.o2)";
  // The procedure receives the id in a JSON body, where the characters need no escaping, and so
  // echoes it whole.
  EXPECT_EQ(ok_json("reopen_order", {{"id", hostile}}), Json({{"id", hostile}, {"reopened", true}}));
  // In a query string they must be encoded: & as %26, = as %3D, the comma as %2C and the brackets
  // as %28 and %29. Left raw, the id would end at "o1" and the rest would be read as further
  // filters.
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_")) {
    EXPECT_NE(r.target.find("o1%26business_id%3Deq.b2%2Cor%3D%28id.eq.o2%29"), std::string::npos) << r.target;
  }
  // No order has that whole string as its id, so neither o1 nor its holds are brought in.
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o1"), Json());
  EXPECT_EQ(local_holds(), "");

  // A fetched order of another business is not mirrored here.
  cloud_.put_rows("cloud_webshop_orders", {order_doc("o3", "pending", "b2")});
  // There is no local copy of o3 to refuse by, so the procedure is called; the business is then
  // checked on the fetched row.
  ok_json("reopen_order", {{"id", "o3"}});
  EXPECT_EQ(stored_row("cloud_webshop_orders", "o3"), Json());

  // A local order of another business is refused before the cloud is asked.
  put_row("cloud_webshop_orders", order_doc("o4", "cancelled", "b2"));
  // Cleared so that an empty list afterwards proves the request for o4 never reached the
  // procedure.
  reopen_bodies.clear();
  EXPECT_EQ(error_of("reopen_order", {{"id", "o4"}}), "That order is not here.");
  EXPECT_TRUE(reopen_bodies.empty());

  // A refusal of the procedure reaches the user as the cloud said it; nothing is mirrored.
  cloud_.on_rpc("reopen_webshop_order",
                [](const FakeRequest&) { return FakeReply{400, Json{{"message", "Only a closed order reopens."}}}; });
  EXPECT_EQ(error_of("reopen_order", {{"id", "o1"}}), "Only a closed order reopens.");
  EXPECT_EQ(local_holds(), "");

  // Both are switched off: the connection is marked down, and a probe would not find the cloud
  // either.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("reopen_order", {{"id", "o1"}}), "This needs an internet connection.");
}

// Three orders show where the values come from: "full" has its own, "bare" falls back on the
// defaults, and the others are refused for want of a usable address or a matching order.
TEST_F(ReopenOrder, TheEmailIsQueuedAgainWithItsDefaults) {
  put_row("businesses", {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}});
  put_row("cloud_webshop_orders", {{"id", "full"}, {"business_id", "b1"}, {"order_number", "W-7"},
                                   {"customer_email", "  aisha@shop.test \n"}, {"customer_name", "Aisha"},
                                   {"total", 99.5}, {"currency", "USD"}, {"payment_method", "bank_transfer"},
                                   {"delivery_method", "pickup"}});
  put_row("cloud_webshop_orders", {{"id", "bare"}, {"business_id", "b1"}, {"customer_email", "bare@shop.test"}});
  put_row("cloud_webshop_orders", {{"id", "blank"}, {"business_id", "b1"}, {"customer_email", "   "}});
  // An address that is not a string counts as none, just as one of spaces does.
  put_row("cloud_webshop_orders", {{"id", "none"}, {"business_id", "b1"}, {"customer_email", 5}});
  put_row("cloud_webshop_orders", {{"id", "far"}, {"business_id", "b2"}, {"customer_email", "far@shop.test"}});

  // Offline too: the job waits for the connection.
  sync_->online = false;
  EXPECT_EQ(ok_json("resend_order_email", {{"id", "full"}}), Json("aisha@shop.test"));
  EXPECT_EQ(ok_json("resend_order_email", {{"id", "bare"}}), Json("bare@shop.test"));
  // Asking twice queues two jobs; they are not merged. With the one for "full" that makes three,
  // and the four refusals below add none.
  EXPECT_EQ(ok_json("resend_order_email", {{"id", "bare"}}), Json("bare@shop.test"));
  for (const auto& [id, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"blank", "The order has no customer email."},
           {"none", "The order has no customer email."},
           {"far", "That order is not here."},
           {"gone", "That order is not here."}}) {
    EXPECT_EQ(error_of("resend_order_email", {{"id", id}}), refusal) << id;
  }

  auto guard = lock_db(*app_->store);
  auto jobs = jobs_by_status(*guard, "pending");
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 3u);  // newest first
  // As the newest comes first, the last is the one queued first, for "full", and the first is the
  // second job for "bare".
  const JobRow& full = jobs->back();
  EXPECT_EQ(full.kind, "transaction_email");
  EXPECT_EQ(full.business_id, std::optional<std::string>("b1"));
  EXPECT_EQ(full.label, std::optional<std::string>("Email W-7 to aisha@shop.test again"));
  // The job names the order's row as something it depends on, and so waits while that row has a
  // change to push.
  EXPECT_EQ(full.depends_on, (std::vector<JobDependency>{{"cloud_webshop_orders", "full"}}));
  EXPECT_EQ(full.payload, Json::parse(R"({"type":"order_placed","businessId":"b1","recipientEmail":"aisha@shop.test",
      "recipientName":"Aisha","data":{"orderNumber":"W-7","total":99.5,"currency":"USD",
      "paymentMethod":"bank_transfer","customerName":"Aisha","deliveryMethod":"pickup"}})"));
  // The currency is the business's MVR, as the order has none. The missing name becomes
  // "Customer", the number an empty string and the total 0, while payment and delivery stay null.
  EXPECT_EQ((*jobs)[0].payload, Json::parse(R"({"type":"order_placed","businessId":"b1","recipientEmail":"bare@shop.test",
      "recipientName":"Customer","data":{"orderNumber":"","total":0,"currency":"MVR","paymentMethod":null,
      "customerName":"Customer","deliveryMethod":null}})"));
  // The two spaces are right: the empty order number stands between them.
  EXPECT_EQ((*jobs)[0].label, std::optional<std::string>("Email  to bare@shop.test again"));
}

// No business row is put here, so the last fallback applies: the order's currency, then the
// business's, then the country's. The expected value is asked of default_currency() so the test
// holds for whichever country is set.
TEST_F(ReopenOrder, WithoutABusinessCurrencyTheCountrysIsUsed) {
  put_row("cloud_webshop_orders", {{"id", "bare"}, {"business_id", "b1"}, {"customer_email", "bare@shop.test"}});
  ok_json("resend_order_email", {{"id", "bare"}});
  auto guard = lock_db(*app_->store);
  auto jobs = jobs_by_status(*guard, "pending");
  ASSERT_TRUE(jobs.has_value() && jobs->size() == 1);
  EXPECT_EQ((*jobs)[0].payload["data"]["currency"], default_currency());
}

TEST_F(ReopenOrder, TheEmailLeavesAfterTheOrdersPush) {
  register_sync_jobs();
  std::vector<Json> emails;
  cloud_.on_function("send-transaction-email", [&](const FakeRequest& r) {
    emails.push_back(r.json());
    return FakeReply{200, Json{{"sent", true}}};
  });
  put_row("cloud_webshop_orders", order_doc("o1", "pending"));
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-o1"}, {"status", "pending"},
                                   {"customer_email", "aisha@shop.test"}});
  // The name exists only in this unpushed change. The e-mail later says "Aisha", so its content
  // was taken from the local row, pending change included.
  unpushed_change("cloud_webshop_orders", "o1", {{"customer_name", "Aisha"}});
  ok_json("resend_order_email", {{"id", "o1"}});
  // Takes the lock for the one read and releases it on return, so it is not held while push_outbox
  // works on the store.
  auto runnable = [&] {
    auto guard = lock_db(*app_->store);
    return pending_jobs(*guard, 10).value_or(std::vector<JobRow>{});
  };
  EXPECT_TRUE(runnable().empty());  // the order's change is not pushed yet

  auto token = valid_access_token(*app_->cloud);
  ASSERT_TRUE(token.has_value());
  // Nothing touches the job itself between the two looks at the queue; pushing the order's change
  // is what makes it runnable.
  ASSERT_TRUE(push_outbox(*app_->cloud, *app_->store, *token).has_value());
  auto ready = runnable();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(run_job(*app_->cloud, *app_->store, *token, ready[0]), JobOutcome::done());
  // One run sends one e-mail, with the recipient settled when the job was queued.
  ASSERT_EQ(emails.size(), 1u);
  EXPECT_EQ(emails[0]["recipientEmail"], "aisha@shop.test");
  EXPECT_EQ(emails[0]["recipientName"], "Aisha");
}

}  // namespace
}  // namespace pos::test
