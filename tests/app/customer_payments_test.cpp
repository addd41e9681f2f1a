// The customer payment commands: record_account_payment and apply_customer_payment with their
// gates, the acting user, the open business's customers only, and one transaction each.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The tests call the payment commands with JSON arguments and then read the store to compare rows,
// counts, queued jobs and sync rounds. SetUp opens business b1 with a customer who owes 40 and a
// sent invoice of 100, and adds a customer of b2 who must stay out of reach. account and
// allocation build the nested input, while row and count read the tables under the database lock.
// The refusal tests set the role anew before each case, and the transaction tests install a
// trigger that aborts a write so that the rollback shows.
class CustomerPaymentCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha"}, {"outstanding_balance", 40}});
    // The balance is 40 here too, so a refusal of a payment of 5 can come only from the customer's
    // business, not from the amount.
    put_row("cloud_customers", {{"id", "theirs"}, {"business_id", "b2"}, {"name", "Other"}, {"outstanding_balance", 40}});
    put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"type", "invoice"},
                               {"status", "sent"}, {"currency", "MVR"}, {"total", 100}, {"invoice_number", "INV-0001"},
                               {"send_payment_notification", true}, {"customer_email", "aisha@shop.test"}});
  }
  // A missing row and a failed read both give a null Json, and a key looked up on that is null as
  // well.
  Json row(std::string_view table, std::string_view id) {
    auto guard = lock_db(*app_->store);
    auto r = get_row(*guard, table, id);
    return r && *r ? **r : Json();
  }
  // A failed query gives -1, which no expected count equals, so a mistake in the SQL can't pass
  // for an empty table.
  std::int64_t count(const std::string& sql) {
    auto guard = lock_db(*app_->store);
    return guard->query_int(sql).value_or(-1);
  }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
  // test that called it.
  void sql(const std::string& text) {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute_batch(text).has_value());
  }
  static Json account(Json in) { return Json{{"input", std::move(in)}}; }
  // update replaces whole top-level keys and doesn't merge the allocations array. A test that
  // changes the amount therefore passes a matching allocations list too, as the refusal of 200
  // does.
  static Json allocation(Json extra = Json::object()) {
    Json in = {{"customerId", "c1"},
               {"amount", 60},
               {"method", "cash"},
               {"allocations", Json::array({{{"invoiceId", "i1"}, {"amount", 60}}})}};
    in.update(extra);
    return Json{{"input", in}};
  }
};

TEST_F(CustomerPaymentCommands, AccountPaymentLowersTheBalance) {
  Json customer = ok_json("record_account_payment",
                          account({{"customerId", "c1"}, {"amount", 40}, {"method", "cash"}, {"notes", "at counter"}}));
  EXPECT_EQ(customer["outstanding_balance"], 0);
  // The answer must be the stored row as it stands after the payment, not a copy of what was sent.
  EXPECT_EQ(customer, row("cloud_customers", "c1"));
  // The notes of the input are kept as the payment's reference, and created_by is the acting user.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customer_payments WHERE json_extract(data, '$.amount') = 40 AND "
                  "json_extract(data, '$.business_id') = 'b1' AND json_extract(data, '$.created_by') = '" +
                  user_ + "' AND json_extract(data, '$.reference') = 'at counter'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(CustomerPaymentCommands, AccountPaymentRefusals) {
  // Turns pos off for cashiers in b1, which the last case runs into.
  permission_row("p1", "b1", "cashier", "pos", false);
  struct Case {
    std::string role;
    Json args;
    std::string refusal;
  };
  // The first two cases name a customer who doesn't exist and still get the amount's refusal, so
  // the amount is checked before the customer is looked up. The text "5" is refused and not turned
  // into a number.
  const std::vector<Case> cases = {
      {"owner", account({{"customerId", "nobody"}, {"amount", 0}, {"method", "cash"}}),
       "The amount must be more than zero."},
      {"owner", account({{"customerId", "nobody"}, {"amount", -5}, {"method", "cash"}}),
       "The amount must be more than zero."},
      {"owner", account({{"customerId", "nobody"}, {"amount", 5}, {"method", "cash"}}), "That customer is not here."},
      {"owner", account({{"customerId", "theirs"}, {"amount", 5}, {"method", "cash"}}), "That customer is not here."},
      {"owner", account({{"customerId", "c1"}, {"amount", 50}, {"method", "cash"}}),
       "The customer owes 40.00; take at most that on account."},
      {"owner", account({{"customerId", "c1"}, {"method", "cash"}}),
       "invalid args `input` for command `record_account_payment`: missing field `amount`"},
      {"owner", account({{"customerId", "c1"}, {"amount", "5"}, {"method", "cash"}}),
       "invalid args `input` for command `record_account_payment`: invalid type: string \"5\", expected f64"},
      {"cashier", account({{"customerId", "c1"}, {"amount", 5}, {"method", "cash"}}),
       "Your role does not have access to the till. Ask the business owner to allow it on the web app "
       "(Settings \u2192 Team)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    member("b1", user_, c.role);
    EXPECT_EQ(error_of("record_account_payment", c.args), c.refusal);
  }
  EXPECT_EQ(row("cloud_customers", "theirs")["outstanding_balance"], 40);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customer_payments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(CustomerPaymentCommands, AccountPaymentIsOneTransaction) {
  // The payment row and the lower balance are separate writes. Aborting the balance update must
  // leave no payment and no outbox entry, and a command that failed must not start a sync round.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON cloud_customers BEGIN SELECT RAISE(ABORT, 'customers refused'); END");
  EXPECT_EQ(error_of("record_account_payment", account({{"customerId", "c1"}, {"amount", 5}, {"method", "cash"}})),
            "customers refused");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customer_payments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
}

TEST_F(CustomerPaymentCommands, ApplyAnswersTheNewIdsAndQueuesTheReceipt) {
  // The userId in the input must have no effect: both payment rows below carry the fixture's user.
  Json answer = ok_json("apply_customer_payment", allocation({{"emailReceipts", true}, {"userId", "spoof"}}));
  const std::string cp_id = answer["customerPaymentId"];
  ASSERT_EQ(answer["payments"].size(), 1u);
  const Json& item = answer["payments"][0];
  EXPECT_EQ(item["invoiceId"], "i1");
  EXPECT_EQ(item["invoiceNumber"], "INV-0001");
  EXPECT_EQ(item["status"], "partial");
  const std::string payment_id = item["paymentId"];

  EXPECT_EQ(row("cloud_customer_payments", cp_id)["created_by"], user_);
  EXPECT_EQ(row("cloud_invoice_payments", payment_id)["created_by"], user_);
  // 60 of the 100 is paid, so 40 is still due and the status above is partial.
  EXPECT_EQ(row("cloud_invoices", "i1")["balance_due"], 40);

  // The guard is taken after the row checks, since row takes the lock for itself.
  auto guard = lock_db(*app_->store);
  auto jobs = jobs_by_status(*guard, "pending");
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->at(0).kind, "email_payment_receipt");
  // The job points at the payment made on the invoice, not at the customer payment that covers it.
  EXPECT_EQ(jobs->at(0).payload, (Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"paymentId", payment_id}}));
  EXPECT_EQ(jobs->at(0).label, "Email receipt for INV-0001 to aisha@shop.test");
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(CustomerPaymentCommands, WithoutASessionNobodyIsRecordedAsTheAuthor) {
  // A business kept only on this computer: its owner is known, but no cloud session is kept.
  sign_out_cloud(*app_->cloud);
  {
    auto guard = lock_db(*app_->store);
    // local_owner and the business's owner_id must name the same person, and the membership below
    // gives that id its role in b1.
    ASSERT_TRUE(meta_set(*guard, "local_owner", R"({"id":"owner-1"})").has_value());
    ASSERT_TRUE(guard->execute("UPDATE businesses SET data = json_set(data, '$.owner_id', 'owner-1') WHERE id = 'b1'")
                    .has_value());
  }
  member("b1", "owner-1", "owner");
  Json answer = ok_json("apply_customer_payment", allocation({{"userId", "spoof"}}));
  // Neither the userId sent nor the local owner's id is written as the author.
  EXPECT_TRUE(row("cloud_customer_payments", answer["customerPaymentId"].get<std::string>())["created_by"].is_null());
}

TEST_F(CustomerPaymentCommands, ApplyRefusals) {
  struct Case {
    std::string role;
    Json args;
    std::string refusal;
  };
  // The seeded invoice has no balance_due, so the 100.00 it owes comes from its total with nothing
  // paid. An input without allocations is refused while the arguments are read, before any payment
  // is worked out.
  const std::vector<Case> cases = {
      {"owner", allocation({{"customerId", "theirs"}}), "That customer is not here."},
      {"owner", allocation({{"amount", 200}, {"allocations", Json::array({{{"invoiceId", "i1"}, {"amount", 200}}})}}),
       "INV-0001 owes MVR 100.00, less than the 200.00 applied to it."},
      {"owner", Json{{"input", {{"customerId", "c1"}, {"amount", 5}, {"method", "cash"}}}},
       "invalid args `input` for command `apply_customer_payment`: missing field `allocations`"},
      {"godown_staff", allocation(),
       "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
       "(Settings \u2192 Team)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    member("b1", user_, c.role);
    EXPECT_EQ(error_of("apply_customer_payment", c.args), c.refusal);
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customer_payments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(CustomerPaymentCommands, ApplyIsOneTransaction) {
  // The receipt job is the last write; refusing it takes back the payment rows and the invoice change.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'jobs refused'); END");
  // emailReceipts has to be on, or no job would be inserted and the trigger would have nothing to
  // refuse.
  EXPECT_EQ(error_of("apply_customer_payment", allocation({{"emailReceipts", true}})), "jobs refused");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customer_payments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_invoice_payments"), 0);
  // The seeded invoice has no amount_paid, so the fallback null shows that the key was not added.
  EXPECT_EQ(row("cloud_invoices", "i1").value("amount_paid", Json()), Json());
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
}

}  // namespace
}  // namespace pos::test
