// The review of payments customers send on payment links: the slips waiting on a document or a
// plan, accepting and turning them down (for a plan on the payment's own row, only while it still
// waits, then the plan brought here again), a payment by its id alone, and the plans with
// payments waiting, against FakeCloud with its payment-links function.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/paylinks/slip_review.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_payment_links.hpp"
#include "tests/support/fake_plan_cloud.hpp"

namespace pos::test {
namespace {

// Checks the review at two levels. The first tests hand JSON straight to the record helpers and
// compare what comes back. The rest run commands by name on a fixture that seeds the cloud, then
// look at three shared traces: the requests the cloud recorded, the rows it now holds, and how
// many full sync rounds were asked for. An invoice's or order's payment is settled by a call to
// the payment-links function, a plan's by a PATCH on the payment row followed by a fresh read of
// the plan. A refusal must leave those traces as they were.
constexpr const char* kPayments = "/rest/v1/cloud_payment_link_payments";

TEST(SlipRecords, AWaitingPaymentAsThePageGetsIt) {
  struct Case {
    const char* name;
    const char* row;
    const char* slip;  // JSON of the expected record
  };
  // The second case pins the fallbacks one by one: an amount sent as the text "12" counts as 0 and
  // is not parsed, a currency of 5 becomes null, an empty payer name becomes null, and an empty
  // payment_reference gives way to reference. An empty payment_slip_url gives way to
  // metadata.receiptUrl, but that last fallback is taken as it stands, so an empty receiptUrl
  // stays "" and does not become null. A row that is no object still yields a full record with an
  // empty id.
  const Case cases[] = {
      {"every field", R"({"id":"p","amount":12,"currency":"MVR","payment_method":"bank_transfer","payer_name":"Ali",
        "payer_email":"a@x.mv","payer_phone":"777","payment_slip_url":"https://s/1","payment_reference":"R1",
        "reference":"R2","created_at":"2026-05-01","metadata":{"receiptUrl":"https://r/1"}})",
       R"({"id":"p","amount":12.0,"currency":"MVR","method":"bank_transfer","payerName":"Ali","payerEmail":"a@x.mv",
        "payerPhone":"777","slipUrl":"https://s/1","reference":"R1","createdAt":"2026-05-01"})"},
      {"the fallbacks", R"({"id":"p","amount":"12","payment_slip_url":"","payment_reference":"","reference":"R2",
        "metadata":{"receiptUrl":"https://r/1"},"payer_name":"","currency":5})",
       R"({"id":"p","amount":0,"currency":null,"method":null,"payerName":null,"payerEmail":null,"payerPhone":null,
        "slipUrl":"https://r/1","reference":"R2","createdAt":null})"},
      {"an empty receipt address is kept", R"({"id":"p","metadata":{"receiptUrl":""}})",
       R"({"id":"p","amount":0,"currency":null,"method":null,"payerName":null,"payerEmail":null,"payerPhone":null,
        "slipUrl":"","reference":null,"createdAt":null})"},
      {"not an object", R"([1,2])",
       R"({"id":"","amount":0,"currency":null,"method":null,"payerName":null,"payerEmail":null,"payerPhone":null,
        "slipUrl":null,"reference":null,"createdAt":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderedJson slip = write_slip_to_review(read_slip_row(Json::parse(c.row)));
    // Both sides are parsed again, so this comparison ignores key order; the next two lines pin
    // the order by checking the first and the last key.
    EXPECT_EQ(Json::parse(slip.dump()), Json::parse(c.slip));
    EXPECT_EQ(slip.begin().key(), "id");
    EXPECT_EQ((--slip.end()).key(), "createdAt");
  }
}

TEST(SlipRecords, ThePlansWithPaymentsWaitingSkipBadLinks) {
  // Rows 1 to 3 add up under P: 100 + 50.5 + 0 for the missing amount, so count 3 and amount
  // 150.5. Row 5 has an empty plan id, which is still text, so it is grouped under "". Rows 6 to 9
  // are skipped because the link is absent, null, an array, or holds a number as its plan id, and
  // the bare string is skipped as no row at all.
  const Json answer = Json::parse(R"([
    {"id":"1","amount":100,"cloud_payment_links":{"installment_plan_id":"P"}},
    {"id":"2","amount":50.5,"cloud_payment_links":{"installment_plan_id":"P"}},
    {"id":"3","cloud_payment_links":{"installment_plan_id":"P"}},
    {"id":"4","amount":7,"cloud_payment_links":{"installment_plan_id":"Q"}},
    {"id":"5","amount":1,"cloud_payment_links":{"installment_plan_id":""}},
    {"id":"6","amount":1},
    {"id":"7","amount":1,"cloud_payment_links":null},
    {"id":"8","amount":1,"cloud_payment_links":[{"installment_plan_id":"P"}]},
    {"id":"9","amount":1,"cloud_payment_links":{"installment_plan_id":9}},
    "not a row"])");
  const OrderedJson plans = plans_waiting(answer);
  EXPECT_EQ(Json::parse(plans.dump()), Json::parse(R"({"P":{"count":3,"amount":150.5},"Q":{"count":1,"amount":7.0},
    "":{"count":1,"amount":1.0}})"));
  EXPECT_EQ(plans["P"].begin().key(), "count");
  // An answer that is not an array gives an empty object, not an error.
  EXPECT_EQ(plans_waiting(Json::object()), OrderedJson::object());
}

TEST(SlipRecords, ReviewMetadataKeepsThePaymentsOwnKeys) {
  const Json payment = Json::parse(R"({"metadata":{"note":"x","bankAccountId":"old","rejected":false}})");
  // Accepting replaces bankAccountId and leaves rejected as the payment had it; it neither sets
  // nor removes that key.
  EXPECT_EQ(review_metadata(payment, true, "acc-2"),
            Json::parse(R"({"note":"x","bankAccountId":"acc-2","rejected":false,"reviewed_by":"admin"})"));
  // Turning down without an account keeps the old bankAccountId and sets rejected to true.
  EXPECT_EQ(review_metadata(payment, false, std::nullopt),
            Json::parse(R"({"note":"x","bankAccountId":"old","rejected":true,"reviewed_by":"admin"})"));
  // Metadata that is not an object cannot be merged into, so the result holds the review's own
  // keys alone.
  EXPECT_EQ(review_metadata(Json::parse(R"({"metadata":"text"})"), false, std::nullopt),
            Json::parse(R"({"rejected":true,"reviewed_by":"admin"})"));
}

// Seeds one business with an invoice that has two links and a plan that has one, plus a second
// business whose rows must not leak into the answers.
class PaymentSlips : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    serve_instalment_plans(cloud_);
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}});
    // lk3 names the same invoice id i1 but belongs to b2, so a lookup that forgot the business
    // filter would pick it up.
    cloud_.put_rows("cloud_payment_links", {
        Json{{"id", "lk1"}, {"business_id", "b1"}, {"invoice_id", "i1"}},
        Json{{"id", "lk2"}, {"business_id", "b1"}, {"invoice_id", "i1"}},
        Json{{"id", "lk3"}, {"business_id", "b2"}, {"invoice_id", "i1"}},
        Json{{"id", "lp1"}, {"business_id", "b1"}, {"installment_plan_id", "p1"}},
    });
    // Three rows wait for b1: pa and pb on the invoice, pp on the plan. pc is already paid and px
    // is another business's, so both must stay out of the lists. Creation times rise in seeding
    // order, which makes newest first the reverse of it. pp has to stay last, because a later test
    // takes the last row as its stale copy, and its metadata shows whether a review keeps existing
    // keys.
    cloud_.put_rows("cloud_payment_link_payments", {
        Json::parse(R"({"id":"pa","business_id":"b1","link_id":"lk1","status":"pending_review","amount":10,
                        "created_at":"2026-05-01T00:00:00+00:00"})"),
        Json::parse(R"({"id":"pb","business_id":"b1","link_id":"lk2","status":"pending_review","amount":20,
                        "created_at":"2026-05-02T00:00:00+00:00"})"),
        Json::parse(R"({"id":"pc","business_id":"b1","link_id":"lk1","status":"paid","amount":30,
                        "created_at":"2026-05-03T00:00:00+00:00"})"),
        Json::parse(R"({"id":"px","business_id":"b2","link_id":"lk3","status":"pending_review","amount":40,
                        "created_at":"2026-05-04T00:00:00+00:00"})"),
        Json::parse(R"({"id":"pp","business_id":"b1","link_id":"lp1","status":"pending_review","amount":150,
                        "created_at":"2026-05-05T00:00:00+00:00","metadata":{"note":"first","bankAccountId":"old"}})"),
    });
    // The plan in the cloud and here, so that a review can bring it back.
    cloud_.put_rows("cloud_installment_plans", {Json{{"id", "p1"}, {"business_id", "b1"}, {"status", "active"}, {"paid", 0}}});
    // The local copy has no paid field while the cloud's has one, so a paid value found here later
    // can only have come from a refresh.
    put_row("cloud_installment_plans", {{"id", "p1"}, {"business_id", "b1"}, {"status", "active"}});
  }

  // Gives a copy of the cloud's row as it is at the moment of the call, so call it again after
  // each command. An unknown id gives a null Json, on which a check such as ["status"] fails as a
  // mismatch.
  Json payment(const std::string& id) const {
    for (const auto& p : cloud_.rows("cloud_payment_link_payments")) {
      if (p.value("id", "") == id) return p;
    }
    return Json();
  }
  // Gives the whole targets, query included, so that a test can compare the exact filters sent.
  std::vector<std::string> targets(const std::string& prefix, const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(prefix, method)) out.push_back(r.target);
    return out;
  }
  // Merges the fields into every plan row in the cloud, overwriting equal keys; the local store is
  // left alone, so the two sides differ until a refresh.
  void cloud_plan_changes(const Json& fields) {
    cloud_.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
      for (auto& r : rows) r.update(fields);
    });
  }

  // cloud_ belongs to the base class, so it is built before this member and outlives it.
  FakePaymentLinks links_{cloud_};
};

TEST_F(PaymentSlips, TheSlipsOfADocumentNewestFirst) {
  // pb is from 2 May and pa from 1 May, so pb leads. The size is asserted first because the lines
  // after it index into the list.
  const Json slips = ok_json("slips_to_review", {{"kind", "invoice"}, {"id", "i1"}});
  ASSERT_EQ(slips.size(), 2u) << slips;
  EXPECT_EQ(slips[0]["id"], "pb");
  EXPECT_EQ(slips[1]["id"], "pa");
  // Read by key, page after page; newest first is put back once every page is in.
  const auto asked = targets(kPayments, "GET");
  ASSERT_FALSE(asked.empty());
  // The links are looked up first, and their ids go into the link_id filter; lk3 is already
  // missing there because it belongs to b2. Ordering by id gives the pages a fixed sequence to
  // walk through.
  EXPECT_EQ(asked.front(), "/rest/v1/cloud_payment_link_payments?select=%2A&business_id=eq.b1"
                           "&link_id=in.%28%22lk1%22%2C%22lk2%22%29&status=eq.pending_review&order=id.asc&limit=1000");
  // A record without links costs one request.
  cloud_.clear_requests();
  // Clearing the recorded requests first makes the two counts below cover this call alone: one
  // read of the links, and no read of payments with an empty id list.
  EXPECT_EQ(ok_json("slips_to_review", {{"kind", "order"}, {"id", "o9"}}), Json::array());
  EXPECT_EQ(targets("/rest/v1/cloud_payment_links", "GET").size(), 1u);
  EXPECT_TRUE(targets(kPayments, "GET").empty());
  // The kind is matched by exact case: "plan" is accepted elsewhere in these tests, "Plan" is
  // refused.
  EXPECT_EQ(error_of("slips_to_review", {{"kind", "Plan"}, {"id", "p1"}}), "Slips are for invoices, orders and plans, not Plan.");
}

TEST_F(PaymentSlips, ADocumentsSlipGoesToTheFunction) {
  // For a document the payment id decides alone. The record id "ignored" matches no invoice and
  // does no harm, and the bank account is not passed on, as the exact body below shows.
  EXPECT_TRUE(ok_json("review_slip", {{"kind", "invoice"}, {"id", "ignored"}, {"paymentId", "pb"}, {"approve", true},
                                      {"bankAccountId", "acc"}})
                  .is_null());
  EXPECT_EQ(links_.bodies("approve-payment"),
            std::vector<Json>{Json::parse(R"({"action":"approve-payment","business_id":"b1","payment_id":"pb","approve":true})")});
  EXPECT_EQ(payment("pb")["status"], "paid");
  EXPECT_EQ(sync_->full_rounds, 1);
  // The function's refusal is the sentence, and no round is asked for.
  EXPECT_EQ(error_of("review_slip", {{"kind", "order"}, {"id", "o"}, {"paymentId", "pb"}, {"approve", false}}),
            "This payment is not waiting for review");
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(PaymentSlips, TurningDownAPlanPayment) {
  EXPECT_TRUE(ok_json("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", false}}).is_null());
  const auto patches = cloud_.requests_to(kPayments, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  // The status filter makes the write conditional. If the row stopped waiting between the read and
  // the PATCH, no row matches and nothing is overwritten.
  EXPECT_EQ(patches[0].target,
            "/rest/v1/cloud_payment_link_payments?id=eq.pp&business_id=eq.b1&status=eq.pending_review");
  // PostgREST then answers with the rows it changed, so an empty answer shows that the condition
  // matched nothing.
  EXPECT_EQ(patches[0].header("Prefer"), "return=representation");
  // The whole metadata object is sent, since a PATCH replaces the column; note and bankAccountId
  // would be lost if only the new keys went out.
  EXPECT_EQ(patches[0].json(), Json::parse(R"({"status":"failed","metadata":{"note":"first","bankAccountId":"old",
    "reviewed_by":"admin","rejected":true}})"));
  EXPECT_EQ(payment("pp")["status"], "failed");
  EXPECT_EQ(sync_->full_rounds, 1);
  // Once reviewed it no longer waits.
  EXPECT_EQ(error_of("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", false}}),
            "That payment is no longer waiting for review.");
}

TEST_F(PaymentSlips, AcceptingAPlanPaymentBringsThePlanHere) {
  // The bank account is asked for only once the payment is found.
  EXPECT_EQ(error_of("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "nope"}, {"approve", true}}),
            "That payment is no longer waiting for review.");
  // pa does wait for review, but on an invoice link and not on a link of plan p1.
  EXPECT_EQ(error_of("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pa"}, {"approve", true},
                                     {"bankAccountId", "acc"}}),
            "That payment is no longer waiting for review.");  // another record's payment
  // The null entry stands for leaving the argument out, the other for sending an empty one; both
  // get the same question.
  for (const Json& none : {Json(nullptr), Json("")}) {
    Json args = {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", true}};
    if (!none.is_null()) args["bankAccountId"] = none;
    EXPECT_EQ(error_of("review_slip", args), "Choose the bank account the money went into.");
  }
  // None of the four refusals above may have written anything.
  EXPECT_TRUE(cloud_.requests_to(kPayments, "PATCH").empty());

  // The plan's total changes in the cloud only, so the stored 150 checked below proves that the
  // review read the plan again.
  cloud_plan_changes({{"paid", 150}});
  EXPECT_TRUE(ok_json("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", true},
                                      {"bankAccountId", "acc-2"}})
                  .is_null());
  const Json sent = cloud_.requests_to(kPayments, "PATCH").at(0).json();
  // An accepted plan payment ends as "succeeded", whereas the function marks a document's payment
  // "paid".
  EXPECT_EQ(sent["status"], "succeeded");
  // The time differs from run to run, so only its form is checked: text with a UTC offset.
  EXPECT_TRUE(sent["paid_at"].is_string() && sent["paid_at"].get<std::string>().ends_with("+00:00")) << sent;
  // The new account replaces "old", and no rejected key appears because the payment had none.
  EXPECT_EQ(sent["metadata"], Json::parse(R"({"note":"first","bankAccountId":"acc-2","reviewed_by":"admin"})"));
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["paid"], 150);  // refreshed from the cloud
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(PaymentSlips, TheSecondOfTwoReviewersFindsThePaymentGone) {
  // Copied before the first review, while pp still reads pending_review.
  const std::string stale = cloud_.rows("cloud_payment_link_payments").back().dump();
  ASSERT_TRUE(ok_json("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", true},
                                      {"bankAccountId", "acc"}})
                  .is_null());
  // The second reviewer loaded the list before the first one's update landed.
  cloud_.fail_next_of("GET", kPayments, 200, "[" + stale + "]");
  // Both baselines are taken after the first review, whose own round and plan read must not count
  // against the second.
  const int rounds = sync_->full_rounds;
  const std::size_t plan_reads = cloud_.requests_to("/rest/v1/cloud_installment_plans", "GET").size();
  EXPECT_EQ(error_of("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", false}}),
            "That payment is no longer waiting for review.");
  EXPECT_EQ(payment("pp")["status"], "succeeded");  // the money counted stays counted
  EXPECT_EQ(payment("pp")["metadata"]["bankAccountId"], "acc");
  EXPECT_EQ(sync_->full_rounds, rounds);
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_installment_plans", "GET").size(), plan_reads);  // no refresh
}

TEST_F(PaymentSlips, ARefreshThatFailsAfterTheReviewStillAnswersRecorded) {
  // The failure hits the plan read that follows the PATCH. The payment is already recorded by
  // then, so the command must answer success; an error would invite the user to review it again.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_installment_plans", 500, R"({"message":"plans are down"})");
  EXPECT_TRUE(ok_json("review_slip", {{"kind", "plan"}, {"id", "p1"}, {"paymentId", "pp"}, {"approve", true},
                                      {"bankAccountId", "acc"}})
                  .is_null());
  EXPECT_EQ(payment("pp")["status"], "succeeded");
  EXPECT_GE(sync_->full_rounds, 1);
}

TEST_F(PaymentSlips, APaymentByItsIdAlone) {
  struct Case {
    const char* name;
    Json amount;  // null: not sent
    Json override_sent;
  };
  // Only an amount above zero travels as amount_override. For a missing amount, 0 and -5 the key
  // must be absent altogether, not sent as null or 0.
  const Case cases[] = {{"no amount", nullptr, nullptr}, {"zero", 0, nullptr}, {"below zero", -5, nullptr},
                        {"an amount", 150.5, 150.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted answer for each pass lets the same payment be approved four times; without it the
    // function would refuse pb once it was paid.
    links_.script("approve-payment", FakeReply{200, Json{{"success", true}}});
    Json args = {{"paymentId", "pb"}, {"approve", true}};
    if (!c.amount.is_null()) args["amount"] = c.amount;
    EXPECT_TRUE(ok_json("review_link_payment", args).is_null());
    const Json sent = links_.bodies("approve-payment").back();
    EXPECT_EQ(sent.contains("amount_override"), !c.override_sent.is_null());
    if (!c.override_sent.is_null()) EXPECT_EQ(sent["amount_override"], c.override_sent);
    EXPECT_EQ(sent["business_id"], "b1");
  }
  // One round for each of the four approvals.
  EXPECT_EQ(sync_->full_rounds, 4);
  // The HTTP status is 200, yet an error in the body still counts as a refusal and its text is
  // passed on.
  links_.script("approve-payment", FakeReply{200, Json{{"error", "Already settled"}}});
  EXPECT_EQ(error_of("review_link_payment", {{"paymentId", "pb"}, {"approve", true}}), "Already settled");
}

TEST_F(PaymentSlips, ARoleThatIsNotOwnerOrAdminListsButDoesNotReview) {
  member("b1", user_, "cashier");
  EXPECT_EQ(ok_json("slips_to_review", {{"kind", "invoice"}, {"id", "i1"}}).size(), 2u);
  const std::string refusal = "Only an owner or an admin can accept or turn down a customer's payment.";
  EXPECT_EQ(error_of("review_slip", {{"kind", "invoice"}, {"id", "i1"}, {"paymentId", "pb"}, {"approve", true}}), refusal);
  EXPECT_EQ(error_of("review_link_payment", {{"paymentId", "pb"}, {"approve", true}}), refusal);
  // The role is checked before the function is called, so a refused user causes no request to it.
  EXPECT_TRUE(links_.bodies().empty());
  // Listing the plans depends on the installments permission, apart from the owner-or-admin rule
  // for reviewing.
  permission_row("deny", "b1", "cashier", "installments", false);
  EXPECT_EQ(error_of("plans_to_review"),
            "Your role does not have access to installment plans. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
}

TEST_F(PaymentSlips, ThePlansWithPaymentsWaiting) {
  // Lets the fake embed each payment's link through link_id, which the select of this command asks
  // for.
  cloud_.relate("cloud_payment_link_payments", "cloud_payment_links", "link_id", "id", true);
  cloud_.put_rows("cloud_payment_links", {Json{{"id", "lp2"}, {"business_id", "b1"}, {"installment_plan_id", "p2"}}});
  // p1 gathers pp, q1 and q2: 150 + 50.5 + 0 for the missing amount gives 200.5. p2 gets q3 alone,
  // since q4 is paid. Here "pending" counts as waiting besides "pending_review", unlike in the
  // list of a single record's slips.
  cloud_.put_rows("cloud_payment_link_payments", {
      Json::parse(R"({"id":"q1","business_id":"b1","link_id":"lp1","status":"pending","amount":50.5,"created_at":"2026-05-06"})"),
      Json::parse(R"({"id":"q2","business_id":"b1","link_id":"lp1","status":"pending","created_at":"2026-05-07"})"),
      Json::parse(R"({"id":"q3","business_id":"b1","link_id":"lp2","status":"pending_review","amount":9,"created_at":"2026-05-08"})"),
      Json::parse(R"({"id":"q4","business_id":"b1","link_id":"lp2","status":"paid","amount":9,"created_at":"2026-05-09"})"),
  });
  const Json plans = ok_json("plans_to_review");
  EXPECT_EQ(plans, Json::parse(R"({"p1":{"count":3,"amount":200.5},"p2":{"count":1,"amount":9.0}})"));
  // Read by key, page after page; the oldest-first order is put back once all are in.
  const auto asked = targets(kPayments, "GET");
  ASSERT_FALSE(asked.empty());
  // The inner join matters: with a plain embed, the plan filter would only blank the link and
  // still return the invoice payments pa and pb.
  EXPECT_EQ(asked.front(), "/rest/v1/cloud_payment_link_payments?select=id%2Camount%2Ccreated_at%2C"
                           "cloud_payment_links%21inner%28installment_plan_id%29&business_id=eq.b1"
                           "&status=in.%28%22pending_review%22%2C%22pending%22%29"
                           "&cloud_payment_links.installment_plan_id=not.is.null&order=id.asc&limit=1000");
}

}  // namespace
}  // namespace pos::test
