// The small till commands: the loyalty rule in force, the tender options, putting a customer on a
// sale, and the coupon check against the online store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/row_writes.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

using LoyaltyRuleTest = SalesTest;

// Covers the loyalty rule, the tender options, a customer put on a sale and the coupon check, by
// planting rows for the open business b1 and, in several tests, rows of b9 that must stay out of
// the answers. The first three answer from the local store; the coupon check also asks a fake
// online store, whose reply the fixture sets and whose requests it keeps. Tests that clear the
// open business do so last, because the commands before that need one.
TEST_F(LoyaltyRuleTest, AnswersTheNewestActiveRuleOfTheOpenBusiness) {
  EXPECT_TRUE(ok_json("loyalty_rule").is_null());
  // The rule switched off has the latest date of b1's rules, March, so it would win over the two
  // added below if the flag were ignored.
  put_row("cloud_loyalty_rules", {{"id", "off"}, {"business_id", "b1"}, {"is_active", false},
                                  {"created_at", "2025-03-01T00:00:00.000000+00:00"}});
  EXPECT_TRUE(ok_json("loyalty_rule").is_null());
  put_row("cloud_loyalty_rules", {{"id", "old"}, {"business_id", "b1"}, {"is_active", true},
                                  {"points_per_amount", 1}, {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
  // No is_active member: in force.
  put_row("cloud_loyalty_rules", {{"id", "new"}, {"business_id", "b1"}, {"points_per_amount", 2},
                                  {"created_at", "2025-02-01T00:00:00.000000+00:00"}});
  // The latest date of all, yet of another business. What is left for b1 is January's old and
  // February's new, and the later one is the answer.
  put_row("cloud_loyalty_rules", {{"id", "theirs"}, {"business_id", "b9"},
                                  {"created_at", "2026-01-01T00:00:00.000000+00:00"}});
  const Json rule = ok_json("loyalty_rule");
  EXPECT_EQ(rule["id"], "new");
  EXPECT_EQ(rule["points_per_amount"], 2);
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("loyalty_rule"), "No business is open.");
}

using TenderOptionsTest = SalesTest;

TEST_F(TenderOptionsTest, ListsTheBusinesssAccountsBanksFirst) {
  EXPECT_EQ(ok_json("tender_options"), Json::array());
  put_row("cloud_bank_accounts", {{"id", "ba1"}, {"business_id", "b1"}, {"bank_name", "BML"}, {"currency", "usd"},
                                  {"account_number", "7701"}, {"is_active", true}, {"enabled_for_checkout", true}});
  // Active, but without enabled_for_checkout, and missing from the three options counted below.
  put_row("cloud_bank_accounts", {{"id", "ba2"}, {"business_id", "b1"}, {"bank_name", "SBI"}, {"is_active", true}});
  // The rate is tied to the business by tenant_id, not business_id, and its USD matches the
  // account's usd despite the case.
  put_row("cloud_currency_rates", {{"id", "r1"}, {"tenant_id", "b1"}, {"currency_code", "USD"}, {"exchange_rate", 15.42}});
  put_row("cloud_mobile_wallets", {{"id", "w1"}, {"business_id", "b1"}, {"provider", "mFaisaa"}, {"is_active", true}});
  put_row("cloud_crypto_wallets", {{"id", "cw1"}, {"business_id", "b1"}, {"network", "TRON"}, {"is_active", true}});
  const Json options = ok_json("tender_options");
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0]["id"], "bank-ba1");
  EXPECT_EQ(options[0]["defaultExchangeRate"], 15.42);
  // The currency is shown as the account stores it, in lower case.
  EXPECT_EQ(options[0]["description"], "7701 \u00b7 usd");
  EXPECT_EQ(options[1]["kind"], "mobile_wallet");
  EXPECT_EQ(options[2]["label"], "TRON");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("tender_options"), "No business is open.");
}

class SaleCustomerTest : public SalesTest {
 protected:
  // t1 and t2 cover two ways of having no customer, walk-in and empty, while t3 has a real one. c2
  // has no name, and c9 and t9 belong to b9, so b1 must not reach them.
  void SetUp() override {
    SalesTest::SetUp();
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa"}});
    put_row("cloud_customers", {{"id", "c2"}, {"business_id", "b1"}});
    put_row("cloud_customers", {{"id", "c9"}, {"business_id", "b9"}, {"name", "Elsewhere"}});
    put_row("cloud_transactions", {{"id", "t1"}, {"business_id", "b1"}, {"transaction_number", "P-T1-0001"},
                                   {"customer_id", "walk-in"}});
    put_row("cloud_transactions", {{"id", "t2"}, {"business_id", "b1"}, {"customer_id", ""}});
    put_row("cloud_transactions", {{"id", "t3"}, {"business_id", "b1"}, {"customer_id", "c1"}});
    put_row("cloud_transactions", {{"id", "t9"}, {"business_id", "b9"}});
  }
  // Folds answer and refusal into one string, so a success compares as the JSON text null and a
  // refusal as its sentence.
  std::string set(const std::string& sale, const std::string& customer) {
    auto r = call("set_sale_customer", {{"transactionId", sale}, {"customerId", customer}});
    return r ? *r : r.error();
  }
};

TEST_F(SaleCustomerTest, PutsTheCustomerOnASaleWithoutOneAndQueuesTheChange) {
  EXPECT_EQ(set("t1", "c1"), "null");
  const Json t1 = rows("cloud_transactions", "id = 't1'").at(0);
  EXPECT_EQ(t1["customer_id"], "c1");
  EXPECT_EQ(t1["customer_name"], "Hawwa");
  {
    auto guard = lock_db(*app_->store);
    auto st = guard->prepare("SELECT label, user_id, business_id FROM outbox WHERE row_id = 't1'");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(*st->step());
    // The label is built from the sale's transaction_number, not its id.
    EXPECT_EQ(*st->text(0), "Customer on P-T1-0001");
    EXPECT_EQ(*st->text(1), user_);
    EXPECT_EQ(*st->text(2), "b1");
  }
  EXPECT_EQ(sync_->full_rounds.load(), 1);
}

TEST_F(SaleCustomerTest, RefusalsChangeNothing) {
  EXPECT_EQ(set("t2", "c2"), "null");  // an empty customer counts as none; a nameless customer gives null
  EXPECT_TRUE(rows("cloud_transactions", "id = 't2'").at(0)["customer_name"].is_null());
  struct Case {
    const char* sale;
    const char* customer;
    const char* sentence;
  };
  // A row of another business gets the same sentence as one that does not exist. The cases about
  // the customer use t1, which can take one, so the refusal comes from the customer alone.
  const std::vector<Case> cases = {
      {"t3", "c1", "This sale already has a customer."},
      {"nope", "c1", "That sale is not here."},
      {"t9", "c1", "That sale is not here."},
      {"t1", "nope", "That customer is not here."},
      {"t1", "c9", "That customer is not here."},
  };
  // Counted after the accepted change to t2, which queues a row of its own; counted before it, the
  // comparison below would fail.
  const auto before = count("SELECT count(*) FROM outbox");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sale) + "/" + c.customer);
    EXPECT_EQ(set(c.sale, c.customer), c.sentence);
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), before);
  // Two of the cases named t1, and its walk-in is still in place.
  EXPECT_EQ(rows("cloud_transactions", "id = 't1'").at(0)["customer_id"], "walk-in");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(set("t1", "c1"), "No business is open.");
}

// answer sets what the fake store replies, check runs the command, and last_request then shows
// what was sent.
class CouponCheckTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"email", "hawwa@x.mv"}});
    put_row("cloud_customers", {{"id", "c9"}, {"business_id", "b9"}, {"email", "other@x.mv"}});
  }
  // status and body are copied into the handler, which runs after this method has returned. A
  // later call sets a new reply, while seen_ keeps the earlier requests.
  void answer(int status, Json body) {
    cloud_.on_function("retail-storefront-api", [this, status, body](const FakeRequest& req) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req.json());
      return FakeReply{status, body};
    });
  }
  // Answers a copy made under the lock, or JSON null while nothing has been sent.
  Json last_request() {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? Json() : seen_.back();
  }
  std::string check(Json args) {
    auto r = call("check_coupon", std::move(args));
    return r ? *r : r.error();
  }
  // The first item has no baseQuantity and the second has 12, so one request shows both the
  // filled-in and the given figure.
  static Json items() {
    return Json::array({{{"productId", "p1"}, {"quantity", 2}, {"price", 25}},
                        {{"productId", "p2"}, {"quantity", 1}, {"price", 18}, {"baseQuantity", 12}}});
  }
  // Guards seen_, which the fake cloud's handler appends to and last_request reads.
  std::mutex mutex_;
  std::vector<Json> seen_;
};

TEST_F(CouponCheckTest, AskTheStoreAndAnswerTheDiscount) {
  answer(200, {{"success", true},
               {"data", {{"valid", true}, {"code", "SAVE5"}, {"name", "Five off"}, {"discount_amount", 5}}}});
  // The code is trimmed but goes out in the case it was typed, save5; the SAVE5 answered is the
  // store's own spelling. A reply without free_shipping counts as false.
  EXPECT_EQ(check({{"code", "  save5 "}, {"customerId", "c1"}, {"items", items()}}),
            "{\"code\":\"SAVE5\",\"name\":\"Five off\",\"amount\":5.0,\"freeShipping\":false}");
  const Json sent = last_request();
  EXPECT_EQ(sent["action"], "validate-coupon");
  EXPECT_EQ(sent["slug"], "reef");
  EXPECT_EQ(sent["code"], "save5");
  EXPECT_EQ(sent["currency"], "MVR");
  EXPECT_EQ(sent["customer_id"], "c1");
  EXPECT_EQ(sent["customer_email"], "hawwa@x.mv");
  // With no baseQuantity given, the quantity of 2 stands in for it.
  EXPECT_EQ(sent["items"][0]["baseQuantity"], 2);
  EXPECT_EQ(sent["items"][1]["baseQuantity"], 12);

  // Another business's customer: the id goes as given, its e-mail does not.
  check({{"code", "x"}, {"customerId", "c9"}, {"items", items()}});
  EXPECT_EQ(last_request()["customer_id"], "c9");
  EXPECT_TRUE(last_request()["customer_email"].is_null());
  check({{"code", "x"}, {"customerId", "walk-in"}, {"items", Json::array()}});
  // The walk-in id is passed on unchanged, not turned into null.
  EXPECT_EQ(last_request()["customer_id"], "walk-in");

  // A reply with little in it: the trimmed code as typed stands in for the missing one, the name
  // becomes null, the amount 0.0, and a null free_shipping counts as false.
  answer(200, {{"success", true}, {"data", {{"valid", true}, {"free_shipping", nullptr}}}});
  EXPECT_EQ(check({{"code", " ship "}, {"items", Json::array()}}),
            "{\"code\":\"ship\",\"name\":null,\"amount\":0.0,\"freeShipping\":false}");
  EXPECT_TRUE(last_request()["customer_id"].is_null());
}

TEST_F(CouponCheckTest, RefusalsInOrder) {
  struct Case {
    const char* name;
    int status;
    Json body;
    std::string sentence;
  };
  // The store's error is repeated word for word when there is one, be it empty or sent with status
  // 500; with status 200 and no error, the general sentence takes its place. The 502 reply has a
  // message but no error member, and counts as a cloud out of reach.
  const std::vector<Case> cases = {
      {"not valid, no error", 200, {{"success", true}, {"data", {{"valid", false}}}}, "This code can't be used."},
      {"refused with its words", 200, {{"success", false}, {"error", "Coupon expired"}}, "Coupon expired"},
      {"empty error kept", 200, {{"success", false}, {"error", ""}}, ""},
      {"not JSON", 200, "<html>", "This code can't be used."},
      {"cloud error", 500, {{"error", "boom"}}, "boom"},
      {"a gateway's words", 502, {{"message", "upstream"}}, std::string(kCloudUnreachable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A string body marks the reply that is not JSON. It goes out through raw, since answer would
    // hand it over as a JSON value; the status in that row is not used.
    if (c.body.is_string()) {
      cloud_.on_function("retail-storefront-api", [](const FakeRequest&) {
        FakeReply r;
        r.raw = "<html>";
        return r;
      });
    } else {
      answer(c.status, c.body);
    }
    EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}), c.sentence);
  }
  // The check writes nothing: an answer cut short is the cloud out of reach, never the HTTP
  // client's text nor a write that may have landed.
  answer(200, {{"success", true}, {"data", {{"valid", true}}}});
  // The valid reply set just before replaces the 502 left by the loop, so the refusal below comes
  // from the cut connection and not from the reply.
  cloud_.drop_after_apply("/functions/v1/retail-storefront-api");
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}), "The cloud could not be reached");

  // Trimming leaves nothing of these spaces, so they count as no code.
  EXPECT_EQ(check({{"code", "   "}, {"items", Json::array()}}), "Type the code first.");
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array({{{"productId", "p1"}}})}}),
            "invalid args `items` for command `check_coupon`: missing field `quantity`");
  // An empty address counts as none. The address is put back afterwards, so that the offline
  // refusal is not mixed up with this one.
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"store_slug", ""}});
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}),
            "Coupons need the online store: this business has no store address yet.");
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"store_slug", "reef"}});
  sync_->online = false;
  // Being marked offline is not the last word, as a probe may still find the cloud; that is turned
  // off too.
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}), "Coupons are checked online, and this till is offline.");
  // The till is still offline, so this answer shows that the business is looked up before the
  // connection. The owner row keeps a refusal over access from coming first.
  open_business("b-unknown");
  member("b-unknown", user_, "owner");
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}), "This business is not on this computer yet.");
  // Nothing is written locally either way.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
}

TEST_F(CouponCheckTest, AnUnreachableCloudIsSaidSo) {
  // The till still counts as online here, so the request is tried and fails at the closed port,
  // which gives another sentence than the offline till above.
  app_->cloud = test_client(FakeCloud::closed_port_url());
  auto t = read_tokens(cloud_.issue_session(user_));
  ASSERT_TRUE(t.has_value());
  // The session goes on the new client, so this has to follow the swap of app_->cloud; one set
  // earlier would belong to the client that was replaced.
  set_session(*app_->cloud, *t);
  EXPECT_EQ(check({{"code", "X1"}, {"items", Json::array()}}), "The cloud could not be reached");
}

}  // namespace
}  // namespace pos::test
