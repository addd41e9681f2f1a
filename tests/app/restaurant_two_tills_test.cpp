// Two tills of one restaurant hold the same paid sale: each would close a check with it. The cloud
// names the check on the sale's row only while it names none, so one close reaches it and the
// other till is refused, whichever goes first; a sale not yet in the cloud closes nothing until
// it is there.
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "core/store/row_writes.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kRestoTwoTillsTaken = "That sale already closed another check.";

// Till A is the fixture's own app; till B has its own data folder, signed in as another user of
// the same business on the same cloud.
class RestaurantTwoTills : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    auto s = open_store(b_dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    b_app_ = std::make_shared<App>();
    b_app_->store = std::shared_ptr<Store>(std::move(*s));
    b_app_->data_dir = b_dir_.path();
    b_app_->cloud = test_client(cloud_.url());
    b_app_->sync_link = b_sync_;
    cloud_.put_rows("cloud_transactions", {});
    std::vector<Json> members;
    cloud_.on_rpc("resto_check", [](const FakeRequest& r) {
      return FakeReply{200, Json{{"id", r.json().value("p_id", "")}, {"version", 3}, {"total", 20.0}}};
    });
    cloud_.on_rpc("resto_close_check", [](const FakeRequest&) { return FakeReply{200, Json{{"closed", true}}}; });
    for (const auto& [which, name] : {std::pair{'a', "u1"}, std::pair{'b', "u2"}}) {
      on_till(which, [&] {
        sign_in(name);
        open_business("b1");
        member("b1", user_, "owner");
        put_row("businesses", {{"id", "b1"}, {"name", "Reef Grill"}, {"currency", "MVR"}});
        members.push_back(stored_row("business_members", "b1:" + user_));
      });
    }
    // The cloud holds the business and both members as the tills do, so a pull keeps them.
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Reef Grill"}, {"currency", "MVR"}}});
    cloud_.put_rows("business_members", members);
  }

  void on_till(char which, const std::function<void()>& work) {
    if (which == 'a') return work();
    std::swap(app_, b_app_);
    std::swap(user_, b_user_);
    handle_.manage(app_);
    struct Back {
      RestaurantTwoTills& t;
      ~Back() {
        std::swap(t.app_, t.b_app_);
        std::swap(t.user_, t.b_user_);
        t.handle_.manage(t.app_);
      }
    } back{*this};
    work();
  }
  // The check closed on till `which` by the sale; the refusal's sentence, empty when it closed.
  std::string close_on(char which, const std::string& check, const std::string& sale) {
    std::string out;
    on_till(which, [&] {
      auto r = call("resto_close_check", {{"id", check}, {"transactionId", sale}, {"version", 3}});
      out = r ? std::string() : r.error();
    });
    return out;
  }
  // A round of the till's own sync engine: what it queued goes, the business comes.
  void sync_on(char which) {
    on_till(which, [&] {
      auto client = test_client(cloud_.range_url());
      ASSERT_TRUE(adopt_token_response(*client, cloud_.issue_session(user_)).has_value());
      auto engine = make_sync_engine(app_->store, client, which == 'a' ? dir_.path() : b_dir_.path());
      refresh_sync_status(*engine, "b1");
      auto round = run_sync_cycle(*engine, true);
      ASSERT_TRUE(round.has_value()) << round.error().text;
    });
  }
  Json sale_on(char which, const std::string& id) {
    Json out;
    on_till(which, [&] { out = stored_row("cloud_transactions", id); });
    return out;
  }
  Json cloud_sale(const std::string& id) {
    for (const auto& r : cloud_.rows("cloud_transactions")) {
      if (r.value("id", "") == id) return r;
    }
    return Json();
  }
  // The closes that reached the cloud, by the check each closed.
  std::vector<std::string> closes() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to("/rest/v1/rpc/resto_close_check")) out.push_back(r.json().value("p_id", ""));
    return out;
  }

  TempDir b_dir_;
  std::shared_ptr<App> b_app_;
  std::shared_ptr<ScriptedSync> b_sync_ = std::make_shared<ScriptedSync>();
  std::string b_user_;
};

Json paid_sale(const std::string& id) {
  return {{"id", id},        {"business_id", "b1"},  {"transaction_type", "sale"}, {"status", "completed"},
          {"total", 20.0},   {"amount_paid", 20.0},  {"balance_due", 0},           {"payment_status", "paid"},
          {"updated_at", "2025-05-01T09:00:00.000000+00:00"}};
}

class RestaurantTwoTillsEitherFirst : public RestaurantTwoTills, public ::testing::WithParamInterface<char> {};

// The sale of 20 paid in full, pushed and pulled by both tills: the first till closes its check c1
// with it, the second then tries check c2 with the same sale and is refused. One close reaches the
// cloud; the cloud's sale names c1, so does the first till's, and the second's once it pulls, after
// which it refuses the sale at once without asking the cloud.
TEST_P(RestaurantTwoTillsEitherFirst, ASaleClosesOneCheckWhicheverTillTriesFirst) {
  const char first = GetParam();
  const char second = first == 'a' ? 'b' : 'a';
  cloud_.put_rows("cloud_transactions", {paid_sale("tx-1")});
  for (char till : {'a', 'b'}) on_till(till, [&] { put_row("cloud_transactions", paid_sale("tx-1")); });

  EXPECT_EQ(close_on(first, "c1", "tx-1"), "");
  EXPECT_EQ(close_on(second, "c2", "tx-1"), kRestoTwoTillsTaken);
  EXPECT_EQ(closes(), std::vector<std::string>{"c1"});
  EXPECT_EQ(cloud_sale("tx-1").value("resto_check_id", Json()), "c1");
  EXPECT_EQ(sale_on(first, "tx-1").value("resto_check_id", Json()), "c1");
  // The first till's close sent again (its answer lost, say) still closes its own check.
  EXPECT_EQ(close_on(first, "c1", "tx-1"), "");
  EXPECT_EQ(closes(), (std::vector<std::string>{"c1", "c1"}));

  sync_on(second);
  EXPECT_EQ(sale_on(second, "tx-1").value("resto_check_id", Json()), "c1");
  cloud_.clear_requests();
  EXPECT_EQ(close_on(second, "c2", "tx-1"), kRestoTwoTillsTaken);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, RestaurantTwoTillsEitherFirst, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(1, info.param) + "First"; });

// A sale rung on A and not yet in the cloud: the close asks the sync to send it first and, the
// sale still not there, closes nothing. Once A's sync sent it, A closes c1 with it; B, holding the
// sale as pulled before that close, is refused c2 by the cloud.
TEST_F(RestaurantTwoTills, ASaleNotYetInTheCloudClosesNothingUntilItIs) {
  on_till('a', [&] {
    auto g = lock_db(*app_->store);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    Json sale = paid_sale("tx-2");
    sale.erase("updated_at");
    ASSERT_TRUE(insert_row(*tx, make_change_context(user_, std::string("b1")), "cloud_transactions", sale).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  });
  const int cycles = sync_->cycles;
  EXPECT_EQ(close_on('a', "c1", "tx-2"),
            "That sale has not reached the cloud yet, so it cannot close the check. Try again once it has synced.");
  EXPECT_EQ(sync_->cycles, cycles + 1);
  EXPECT_TRUE(closes().empty());

  sync_on('a');
  on_till('b', [&] { put_row("cloud_transactions", cloud_sale("tx-2")); });
  EXPECT_EQ(close_on('a', "c1", "tx-2"), "");
  EXPECT_EQ(close_on('b', "c2", "tx-2"), kRestoTwoTillsTaken);
  EXPECT_EQ(closes(), std::vector<std::string>{"c1"});
  EXPECT_EQ(cloud_sale("tx-2").value("resto_check_id", Json()), "c1");
  EXPECT_EQ(sale_on('a', "tx-2").value("resto_check_id", Json()), "c1");
}

}  // namespace
}  // namespace pos::test
