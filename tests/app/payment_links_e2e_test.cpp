// Payment links through the program's own setup hook and headless shell: a pay link made for what
// an invoice still owes and found again, the transfer a customer sent on it listed and accepted,
// the link switched off and no longer found; nothing kept on this computer; offline the link
// commands answer that they need the internet while the till's verification list still answers.
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_payment_links.hpp"

namespace pos::test {
namespace {

class LinkShop : public CloudShop {
 public:
  explicit LinkShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"owner_id", owner()},
                       {"custom_domain", "pay.reef.test"}, {"custom_domain_verified", true}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-7"}, {"total", 300},
                           {"amount_paid", 120.25}, {"balance_due", nullptr}, {"payment_status", "partial"}});
    copy_to_store("b1");
  }
};

TEST(PaymentLinksEndToEnd, APayLinkForAnInvoiceFromMakingToTheAcceptedTransfer) {
  RunEnvironment env;
  FakeCloud cloud;
  LinkShop shop(cloud);
  FakePaymentLinks links(cloud);
  {
    HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    const std::int64_t queued = run.count("SELECT count(*) FROM outbox");

    const Json made = run.value("create_pay_link", {{"kind", "invoice"}, {"id", "i1"}});
    EXPECT_EQ(made["url"], "https://pay.reef.test/pay/pay1");
    EXPECT_EQ(made["amount"], 179.75);
    EXPECT_EQ(made["currency"], "MVR");
    EXPECT_TRUE(made["qrSvg"].get<std::string>().starts_with("<svg")) << made;
    EXPECT_EQ(run.value("pay_link", {{"kind", "invoice"}, {"id", "i1"}}), made);

    // The customer pays on the page by transfer and sends the slip.
    cloud.put_rows("cloud_payment_link_payments",
                   {Json{{"id", "lp1"}, {"business_id", "b1"}, {"link_id", "link-1"}, {"status", "pending_review"},
                         {"amount", 179.75}, {"payment_slip_url", "https://files.test/slip.png"},
                         {"created_at", "2026-05-01T09:00:00+00:00"}}});
    const Json slips = run.value("slips_to_review", {{"kind", "invoice"}, {"id", "i1"}});
    ASSERT_EQ(slips.size(), 1u);
    EXPECT_EQ(slips[0]["slipUrl"], "https://files.test/slip.png");
    EXPECT_TRUE(run.value("review_slip", {{"kind", "invoice"}, {"id", "i1"}, {"paymentId", "lp1"}, {"approve", true}})
                    .is_null());
    EXPECT_EQ(cloud.rows("cloud_payment_link_payments").at(0)["status"], "paid");
    EXPECT_EQ(run.value("slips_to_review", {{"kind", "invoice"}, {"id", "i1"}}), Json::array());

    const Json list = run.value("payment_links");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["taken"], 1);
    EXPECT_EQ(list[0]["collected"], 179.75);
    EXPECT_TRUE(run.value("set_payment_link_active", {{"id", "link-1"}, {"active", false}}).is_null());
    EXPECT_TRUE(run.value("pay_link", {{"kind", "invoice"}, {"id", "i1"}}).is_null());
    // These commands keep nothing here.
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), queued);
  }
  {
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    for (const char* cmd : {"payment_links", "payment_link_ways", "plans_to_review"}) {
      EXPECT_EQ(run.error(cmd), "This needs an internet connection.") << cmd;
    }
    EXPECT_EQ(run.error("create_pay_link", {{"kind", "invoice"}, {"id", "i1"}}), "This needs an internet connection.");
    // Refusals that need no cloud come first.
    EXPECT_EQ(run.error("create_pay_link", {{"kind", "quote"}, {"id", "i1"}}),
              "Pay links are for invoices and orders, not quote.");
    EXPECT_EQ(run.value("payments_to_verify"), Json::array());
  }
}

}  // namespace
}  // namespace pos::test
