// Bank accounts, mobile wallets and cash on delivery, through the dispatch's argument reading.
#include <fmt/format.h>

#include "tests/app/business_setup_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using BusinessAccountsTest = BusinessSetupTest;

// Builds the arguments of a save. Members of extra replace the defaults, so a test names only what
// it changes; the bank's name and number carry spaces so that each save also has to trim.
Json account(Json extra = Json::object()) {
  Json input = {{"bankName", "  Bank of Maldives "}, {"accountName", "Coral Pvt"}, {"accountNumber", " 7701-1 "}};
  input.update(extra);
  return Json{{"input", input}};
}

TEST_F(BusinessAccountsTest, SavingTrimsAndFillsTheAccount) {
  const Json saved = ok_json("save_bank_account",
                             account({{"currency", " usd "}, {"paymentInstructions", " Ref: invoice "}, {"country", "mv"}}));
  EXPECT_EQ(saved["bank_name"], "Bank of Maldives");
  EXPECT_EQ(saved["account_number"], "7701-1");
  EXPECT_EQ(saved["currency"], "USD");
  EXPECT_EQ(saved["payment_instructions"], "Ref: invoice");
  // Not part of the input: it follows from the instructions, true here with a text and false below
  // once they are blank.
  EXPECT_EQ(saved["show_payment_instructions"], true);
  EXPECT_EQ(saved["enabled_for_checkout"], true);
  EXPECT_EQ(saved["country"], "MV");
  EXPECT_EQ(saved["is_active"], true);
  EXPECT_EQ(saved["business_id"], "b1");
  auto entries = outbox();
  // One save queues one change and asks for one full sync round.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].op, OutboxOp::Insert);
  EXPECT_EQ(entries[0].label, std::optional<std::string>("Bank account Bank of Maldives"));
  EXPECT_EQ(sync_->full_rounds.load(), 1);

  // An update without currency or instructions resets both; the country and active flag stay.
  put_row("cloud_bank_accounts", [&] {
    // Puts a sort order on the stored row, a column the save's input does not carry, to show later
    // that an update keeps what it was not given.
    Json r = row("cloud_bank_accounts", saved["id"]);
    r["sort_order"] = 3;
    return r;
  }());
  // Blank texts are treated in two ways: blank instructions are cleared to null, while a blank
  // country leaves the stored MV.
  const Json updated = ok_json("save_bank_account", account({{"id", saved["id"]}, {"enabledForCheckout", false},
                                                             {"paymentInstructions", "   "}, {"country", " "}}));
  // A currency left out falls back to MVR; the earlier USD is not kept.
  EXPECT_EQ(updated["currency"], "MVR");
  EXPECT_TRUE(updated["payment_instructions"].is_null());
  EXPECT_EQ(updated["show_payment_instructions"], false);
  EXPECT_EQ(updated["enabled_for_checkout"], false);
  EXPECT_EQ(updated["country"], "MV");
  EXPECT_EQ(updated["sort_order"], 3);
  EXPECT_EQ(updated["created_at"], saved["created_at"]);
  entries = outbox();
  EXPECT_EQ(entries.back().op, OutboxOp::Update);

  // A currency of another form is stored as given, upper-cased.
  EXPECT_EQ(ok_json("save_bank_account", account({{"currency", "dollar"}}))["currency"], "DOLLAR");
  // An empty id counts as no id and makes a new account, where an unknown id is refused.
  EXPECT_EQ(ok_json("save_bank_account", account({{"id", ""}}))["is_active"], true);
}

TEST_F(BusinessAccountsTest, SavingRefusesBeforeWriting) {
  expect_refused("save_bank_account", account({{"bankName", "   "}}),
                 "The bank, the account's name and its number are all needed.");
  // Too long, too short, and the right length with a digit in it, so counting characters alone
  // would not do.
  for (const char* country : {"MVX", "M", "M1"}) {
    expect_refused("save_bank_account", account({{"country", country}}), "A country, as its two-letter code.");
  }
  expect_refused("save_bank_account", account({{"id", "nope"}}), "cloud_bank_accounts nope is not here");
  // Null is not the same as leaving the member out: left out, it becomes true, as the first save
  // shows.
  expect_refused("save_bank_account", account({{"enabledForCheckout", nullptr}}),
                 "invalid args `input` for command `save_bank_account`: invalid type: null, expected a boolean");
  expect_refused("save_bank_account", Json{{"input", {{"accountName", "A"}, {"accountNumber", "1"}}}},
                 "invalid args `input` for command `save_bank_account`: missing field `bankName`");
  // Another business's account is not reached through its id.
  put_row("cloud_bank_accounts", Json{{"id", "theirs"}, {"business_id", "b9"}, {"bank_name", "X"}});
  // The refusal reads just as it does for an id that was never stored.
  expect_refused("save_bank_account", account({{"id", "theirs"}}), "cloud_bank_accounts theirs is not here");
}

TEST_F(BusinessAccountsTest, ListShowsActiveAccountsByBankName) {
  for (int i = 0; i < 102; ++i) {
    // Names run against the ids: a000 is Bank 101 and a101 is Bank 000, so a list ordered by id
    // would come out backwards.
    Json r = {{"id", fmt::format("a{:03}", i)}, {"business_id", "b1"}, {"bank_name", fmt::format("Bank {:03}", 101 - i)}};
    if (i == 101) r["is_active"] = false;  // "Bank 000"
    put_row("cloud_bank_accounts", r);
  }
  // Would sort to the front if the list were not held to the one business.
  put_row("cloud_bank_accounts", Json{{"id", "other"}, {"business_id", "b9"}, {"bank_name", "Bank 000"}});
  const Json list = ok_json("bank_accounts");
  // 102 rows less the one switched off leave 101, from Bank 001 to Bank 101; a list cut at 100
  // would fail here.
  ASSERT_EQ(list.size(), 101u);
  EXPECT_EQ(list[0]["bank_name"], "Bank 001");
  EXPECT_EQ(list[100]["bank_name"], "Bank 101");
}

TEST_F(BusinessAccountsTest, AnAccountPaymentsNameStaysOnRecord) {
  const std::string refusal =
      "Payments have gone into this account, so it stays on record. Switch it off at checkout instead.";
  struct Case {
    const char* table;
    Json payment;
    bool deletable;
  };
  // Customer payments and sales hold an account in place; a supplier payment is counted too but
  // does not stop the delete. In the sale the account is on the second payment, so looking at the
  // first alone would miss it.
  const Case cases[] = {
      {"cloud_customer_payments", Json{{"bank_account_id", "acc"}}, false},
      {"cloud_transactions", Json{{"payments", Json::array({Json{{"method", "cash"}}, Json{{"account_id", "acc"}}})}},
       false},
      {"cloud_supplier_payments", Json{{"bank_account_id", "acc"}}, true},
  };
  for (const auto& c : cases) {
    // Each case names its own account.
    const std::string acc = std::string("acc-") + c.table;
    put_row("cloud_bank_accounts", Json{{"id", acc}, {"business_id", "b1"}, {"bank_name", "BML"}, {"currency", "MVR"}});
    Json payment = c.payment;
    // The acc in the table only marks the place; the case's own id is written over it, inside the
    // list for a sale and at the top for the others.
    if (payment.contains("payments")) {
      payment["payments"][1]["account_id"] = acc;
    } else {
      payment["bank_account_id"] = acc;
    }
    payment["id"] = std::string("pay-") + c.table;
    payment["business_id"] = "b1";
    {
      // A payment recorded through the store keeps its copy of the account.
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
                    return insert_row(wtx, make_change_context(user_, "b1"), c.table, payment);
                  }).has_value());
    }
    // Drops whatever the setup queued, so the single entry counted after a delete is the delete's
    // own.
    clear_outbox();
    EXPECT_EQ(ok_json("bank_account_payments", Json{{"id", acc}}), 1) << c.table;
    if (c.deletable) {
      EXPECT_TRUE(ok_json("delete_bank_account", Json{{"id", acc}}).is_null());
      EXPECT_TRUE(row("cloud_bank_accounts", acc).is_null());
      const auto entries = outbox();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].op, OutboxOp::Delete);
      EXPECT_EQ(entries[0].label, std::optional<std::string>("Bank account removed"));
      // The supplier payment still names the bank from its own copy, although the account's row is
      // gone.
      EXPECT_EQ(row(c.table, payment["id"])["bank_snapshot"]["bank_name"], "BML");
    } else {
      expect_refused("delete_bank_account", Json{{"id", acc}}, refusal);
    }
  }
  // Counting for an unknown id gives 0 and is not refused.
  EXPECT_EQ(ok_json("bank_account_payments", Json{{"id", "none"}}), 0);
  // An id that a JSON text may write escaped is still found in a sale's payments.
  const std::string odd = "acc \"é\"";
  // Inside JSON text each quote of this id has a backslash before it, and the accented letter may
  // be written as an escape, so searching the stored text for the plain id could miss it.
  put_row("cloud_bank_accounts", Json{{"id", odd}, {"business_id", "b1"}, {"bank_name", "MIB"}});
  put_row("cloud_transactions", Json{{"id", "sale-odd"}, {"business_id", "b1"},
                                     {"payments", Json::array({Json{{"account_id", odd}}})}});
  EXPECT_EQ(ok_json("bank_account_payments", Json{{"id", odd}}), 1);
  expect_refused("delete_bank_account", Json{{"id", odd}}, refusal);
}

TEST_F(BusinessAccountsTest, DeleteTouchesOnlyThisBusinessesAccounts) {
  put_row("cloud_bank_accounts", Json{{"id", "theirs"}, {"business_id", "b9"}, {"bank_name", "X"}});
  expect_refused("delete_bank_account", Json{{"id", "theirs"}}, "That bank account is not here.");
  EXPECT_FALSE(row("cloud_bank_accounts", "theirs").is_null());
  // Deleting an id that was never stored succeeds and leaves the store's fingerprint as it was,
  // while another business's account is refused. Neither of the two asks for a sync round.
  const std::string before = fingerprint();
  EXPECT_TRUE(ok_json("delete_bank_account", Json{{"id", "never-stored"}}).is_null());
  EXPECT_EQ(fingerprint(), before);
  EXPECT_EQ(sync_->full_rounds.load(), 0);
}

TEST_F(BusinessAccountsTest, WalletsAreTrimmedAndTakenOffForGood) {
  const Json saved = ok_json("save_mobile_wallet",
                             Json{{"input", {{"provider", " mFaisaa "}, {"mobileNumber", " 7771234 "}, {"accountName", "  "}}}});
  EXPECT_EQ(saved["provider"], "mFaisaa");
  EXPECT_EQ(saved["mobile_number"], "7771234");
  // The account's name is optional, so a blank one is stored as null; a blank number is refused
  // further down.
  EXPECT_TRUE(saved["account_name"].is_null());
  EXPECT_EQ(saved["is_active"], true);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Mobile wallet mFaisaa"}));
  const std::string id = saved["id"];
  ok_json("save_mobile_wallet", Json{{"input", {{"provider", "Dhiraagu Pay"}, {"mobileNumber", "7000000"}}}});
  EXPECT_EQ(ok_json("mobile_wallets").size(), 2u);

  // The second delete of the same wallet is accepted as well. Unlike a bank account, the row stays
  // and is only marked inactive, so the list leaves it out.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(ok_json("delete_mobile_wallet", Json{{"id", id}}).is_null());
  EXPECT_EQ(row("cloud_mobile_wallets", id)["is_active"], false);
  EXPECT_EQ(labels().back(), "Mobile wallet taken off");
  const Json list = ok_json("mobile_wallets");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["provider"], "Dhiraagu Pay");
  // Saving a taken-off wallet changes its texts and leaves it off.
  ok_json("save_mobile_wallet", Json{{"input", {{"id", id}, {"provider", "mFaisaa"}, {"mobileNumber", "7779999"}}}});
  EXPECT_EQ(row("cloud_mobile_wallets", id)["is_active"], false);
  EXPECT_EQ(ok_json("mobile_wallets").size(), 1u);

  // An empty id gets a message of its own, different from the one for an id that is not stored.
  expect_refused("delete_mobile_wallet", Json{{"id", ""}}, "That wallet is not here.");
  expect_refused("save_mobile_wallet", Json{{"input", {{"provider", "X"}, {"mobileNumber", "  "}}}},
                 "The wallet and its number are both needed.");
  expect_refused("delete_mobile_wallet", Json{{"id", "nope"}}, "cloud_mobile_wallets nope is not here");
}

TEST_F(BusinessAccountsTest, CashOnDeliveryIsSwitchedPerCurrency) {
  // Starts with the overall switch on and no currencies listed, so the first change has to work
  // out what was on before.
  put_row("businesses", Json{{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"},
                             {"delivery_options", {{"cod_enabled", true}, {"fee", 20}}}});
  Json saved = ok_json("set_cash_on_delivery", Json{{"currency", "usd "}, {"on", true}});
  // The overall switch carries over to the business's own currency, MVR, before USD is added, so
  // turning on USD does not turn MVR off. The fee is left alone.
  EXPECT_EQ(saved["delivery_options"],
            (Json{{"cod_enabled", true}, {"cod_enabled_currencies", {{"MVR", true}, {"USD", true}}}, {"fee", 20}}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Cash on delivery in USD"}));
  ok_json("set_cash_on_delivery", Json{{"currency", "MVR"}, {"on", false}});
  saved = ok_json("set_cash_on_delivery", Json{{"currency", "USD"}, {"on", false}});
  // With MVR and USD both off, the overall switch goes off too, though no call set it directly.
  EXPECT_EQ(saved["delivery_options"]["cod_enabled"], false);
  EXPECT_EQ(saved["delivery_options"]["cod_enabled_currencies"], (Json{{"MVR", false}, {"USD", false}}));
  // The reply is the stored business row itself, not only the changed part.
  EXPECT_EQ(saved, business());
  // The earlier call passed with a space after usd, four characters as given, so the length is
  // judged after trimming.
  for (const char* bad : {"US", "USDT", "USD$"}) {
    expect_refused("set_cash_on_delivery", Json{{"currency", bad}, {"on", true}}, "A three-letter currency.");
  }
}

}  // namespace
}  // namespace pos::test
