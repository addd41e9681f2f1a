// return_sale and returned_so_far through the dispatch, against sales committed by commit_sale.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

class ReturnCommandsTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    sync_->online = false;  // sales numbered locally; nothing here needs the cloud
  }
  // Two tuna cans and a rice bag, paid in cash.
  std::string committed_sale() {
    Json input = {{"businessId", "b1"},
                  {"lines", Json::array({line("p1", 2, 25), line("p2", 1, 18)})},
                  {"tenders", Json::array({tender("cash", 68)})}};
    // 2 x 25 + 1 x 18 = 68, the exact cash tendered, so the sale itself has no change due.
    Json r = ok_json("commit_sale", {{"input", input}});
    return r["transaction"]["id"];
  }
  static Json return_input(const std::string& sale, Json lines, Json refunds) {
    return {{"transactionId", sale}, {"lines", std::move(lines)}, {"refunds", std::move(refunds)}};
  }
};

TEST_F(ReturnCommandsTest, ReturnAnswersACommitResultTakenByTheSignedInUser) {
  const std::string sale = committed_sale();
  const int rounds = sync_->full_rounds;
  Json input = return_input(sale, Json::array({{{"index", 0}, {"quantity", 1}}}), Json::array({tender("cash", 25)}));
  input["restock"] = true;
  // call is used here instead of ok_json because the member order is checked on the raw text,
  // before it is parsed.
  auto text = call("return_sale", {{"input", input}});
  ASSERT_TRUE(text.has_value()) << text.error();
  expect_commit_result_order(*text);
  const Json r = Json::parse(*text);
  EXPECT_EQ(r["totals"]["total"], -25.0);
  EXPECT_EQ(r["totals"]["taxAmount"], 0.0);
  EXPECT_EQ(r["totals"]["itemCount"], 0.0);
  EXPECT_EQ(r["changeDue"], 0.0);
  EXPECT_EQ(r["oversold"], Json::array());
  EXPECT_EQ(r["numberedLocally"], true);
  const Json& row = r["transaction"];
  EXPECT_EQ(row["invoice_id"], sale);
  EXPECT_EQ(row["cashier_id"], user_);
  EXPECT_EQ(row["cashier_name"], "Aisha Owner");
  EXPECT_EQ(row["register_session_id"], "rs-b1");
  EXPECT_TRUE(row["transaction_number"].get<std::string>().starts_with("R-"));
  EXPECT_GT(sync_->full_rounds, rounds);
  // 10 in stock, two sold, one back.
  EXPECT_EQ(rows("cloud_products", "id = 'p1'")[0]["stock"], 9.0);

  EXPECT_EQ(ok_json("returned_so_far", {{"id", sale}}), Json::array({1.0}));
  // The same line twice in one return: the second entry finds nothing left.
  EXPECT_EQ(error_of("return_sale", {{"input", return_input(sale, Json::array({{{"index", 0}, {"quantity", 1}},
                                                                              {{"index", 0}, {"quantity", 1}}}),
                                                          Json::array({tender("cash", 50)}))}}),
            "Only 0 of p1 can still be returned.");
  // The refusal covers the whole return: the first entry, which would have fitted by itself, is
  // not counted either.
  EXPECT_EQ(ok_json("returned_so_far", {{"id", sale}}), Json::array({1.0}));
}

TEST_F(ReturnCommandsTest, NamesSentByThePageAreKept) {
  const std::string sale = committed_sale();
  Json input = return_input(sale, Json::array({Json::array({1, 1})}), Json::array({tender("cash", 18)}));
  input["cashierId"] = "u-page";
  input["cashierName"] = "Page";
  // An empty number counts as none given, so the return still gets a local R- number.
  input["transactionNumber"] = "";
  Json r = ok_json("return_sale", {{"input", input}});
  EXPECT_EQ(r["transaction"]["cashier_id"], "u-page");
  EXPECT_EQ(r["transaction"]["cashier_name"], "Page");
  EXPECT_TRUE(r["transaction"]["transaction_number"].get<std::string>().starts_with("R-"));
  EXPECT_EQ(ok_json("returned_so_far", {{"id", sale}}), Json::array({0.0, 1.0}));
}

TEST_F(ReturnCommandsTest, GatesAndRefusals) {
  const std::string sale = committed_sale();
  // Taken after the sale so that its own writes do not count; the same figure near the end shows
  // that the refused returns queued nothing.
  const auto outbox = count("SELECT count(*) FROM outbox");
  const Json one = return_input(sale, Json::array({{{"index", 0}, {"quantity", 1}}}), Json::array({tender("cash", 25)}));

  // refunds is left out, not empty, and that is reported before the empty lines are.
  EXPECT_EQ(error_of("return_sale", {{"input", {{"transactionId", sale}, {"lines", Json::array()}}}}),
            "invalid args `input` for command `return_sale`: missing field `refunds`");
  EXPECT_EQ(error_of("return_sale", {{"input", return_input(sale, Json::array(), Json::array())}}),
            "Pick what is being returned.");
  EXPECT_EQ(error_of("return_sale", {{"input", return_input(sale, Json::array({{{"index", 0}, {"quantity", 1}}}),
                                                          Json::array())}}),
            "The refund (0.00) must match what is returned (25.00).");

  // A sale of another business is not reachable from this one.
  put_row("cloud_transactions", {{"id", "theirs"}, {"business_id", "b2"}, {"status", "completed"}, {"amount_paid", 5},
                                 {"items", Json::array({{{"name", "x"}, {"quantity", 1}, {"price", 5}, {"total", 5}}})}});
  EXPECT_EQ(error_of("return_sale", {{"input", return_input("theirs", Json::array({{{"index", 0}, {"quantity", 1}}}),
                                                          Json::array({tender("cash", 5)}))}}),
            "That sale is not here.");
  // A sale out of reach gives an empty list, not an error: the same answer as a sale with nothing
  // returned yet.
  EXPECT_EQ(ok_json("returned_so_far", {{"id", "theirs"}}), Json::array());

  {
    // The guard has its own block so the store's lock is let go before return_sale, which needs
    // the same store.
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute("DELETE FROM meta WHERE key = 'register_session:b1'"));
  }
  EXPECT_EQ(error_of("return_sale", {{"input", one}}), "The register is closed. Open it with the float before selling.");
  // returned_so_far needs no register.
  EXPECT_EQ(ok_json("returned_so_far", {{"id", sale}}), Json::array());

  // The register is still closed at this point, so the answer below shows that the role is looked
  // at before the register.
  member("b1", user_, "cashier");
  permission_row("perm1", "b1", "cashier", "pos", false);
  EXPECT_EQ(error_of("return_sale", {{"input", one}}),
            "Your role does not have access to the till. Ask the business owner to allow it on the web app (Settings "
            "→ Team).");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox);

  // Cleared last, because the refusals above depend on b1 being open.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("returned_so_far", {{"id", sale}}), "No business is open.");
}

}  // namespace
}  // namespace pos::test
