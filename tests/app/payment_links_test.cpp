// The payment-link commands against FakeCloud with its payment-links function: the addresses of
// pay pages, the list of links with its figures, one link with what stands behind it, making,
// switching and deleting links, pay links for what a document still owes and for an instalment
// plan, each by the requests it makes and the gates it passes first.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/paylinks/pay_link_address.hpp"
#include "core/country/country_defaults.hpp"
#include "print/verification.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_payment_links.hpp"

namespace pos::test {
namespace {

// Shown when the role is denied the payment_links area. The gates test compares it in full for
// four commands, so a change of wording in the program has to be made here too.
constexpr const char* kLinksRole =
    "Your role does not have access to payment links. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";

// The domain comes from the program's own function, so the expected addresses below follow
// whatever domain it gives instead of repeating it.
std::string shop_host(const std::string& slug) { return slug + "." + pay_shop_domain(); }

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(PayLinkAddress, TheHostFollowsTheBusinessRow) {
  // One address to work out: the business row as JSON text, the link's slug and the address
  // expected. The url is a std::string because most rows put it together at run time from the host
  // functions.
  struct Case {
    const char* name;
    const char* business;
    const char* slug;
    std::string url;
  };
  // The custom domain is used only when it is not empty and its verified flag is the boolean true;
  // the text "true" does not count. Next comes a store slug that is not empty, as a subdomain, and
  // after that the default pay host. Both slugs go in unescaped, and an empty link slug still
  // gives an address, ending in /pay/.
  const Case cases[] = {
      {"verified custom domain", R"({"custom_domain":"pay.reef.mv","custom_domain_verified":true,"store_slug":"reef"})",
       "ab", "https://pay.reef.mv/pay/ab"},
      {"verified given as text", R"({"custom_domain":"pay.reef.mv","custom_domain_verified":"true","store_slug":"reef"})",
       "ab", "https://" + shop_host("reef") + "/pay/ab"},
      {"not verified", R"({"custom_domain":"pay.reef.mv","custom_domain_verified":false,"store_slug":"reef"})", "ab",
       "https://" + shop_host("reef") + "/pay/ab"},
      {"empty custom domain", R"({"custom_domain":"","custom_domain_verified":true,"store_slug":"reef"})", "ab",
       "https://" + shop_host("reef") + "/pay/ab"},
      {"no store slug", R"({"custom_domain_verified":true})", "ab", "https://" + default_pay_host() + "/pay/ab"},
      {"empty store slug", R"({"store_slug":""})", "ab", "https://" + default_pay_host() + "/pay/ab"},
      {"no business row", R"({})", "ab", "https://" + default_pay_host() + "/pay/ab"},
      {"slug kept as it is", R"({"store_slug":"Reef Shop"})", "Ab C", "https://Reef Shop." + pay_shop_domain() + "/pay/Ab C"},
      {"empty slug", R"({"store_slug":"reef"})", "", "https://" + shop_host("reef") + "/pay/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pay_link_url(Json::parse(c.business), c.slug), c.url);
  }
}

TEST(PayLinkAddress, TheShareTakesTheLinksOwnAmountAndCurrency) {
  const Json business = {{"store_slug", "reef"}};
  // A link with a slug and a numeric amount fills every part of the share: the address, the
  // amount, the currency and the QR code of that same address.
  auto whole = pay_link_address(business, Json{{"slug", "s1"}, {"amount", 250}, {"currency", "MVR"}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->url, "https://" + shop_host("reef") + "/pay/s1");
  EXPECT_EQ(whole->amount, 250.0);
  EXPECT_EQ(whole->qr_svg, print::verification_qr_svg(whole->url));
  std::string written;
  write_pay_link_share(*whole, written);
  // The link holds the integer 250, but the share keeps its amount as a double, so it is written
  // as 250.0. Readers of the written text see a decimal number whatever the row held.
  EXPECT_NE(written.find("\"amount\":250.0"), std::string::npos) << written;

  // An amount given as text is not converted: "250" leaves the share without an amount, and a
  // missing currency stays missing. The address itself needs nothing but the slug, so there still
  // is a share.
  auto bare = pay_link_address(business, Json{{"slug", "s2"}, {"amount", "250"}});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->amount);
  EXPECT_FALSE(bare->currency);

  // No share comes out of a link without a slug, with a slug that is not text, or out of something
  // that is not an object, here an array holding a link.
  EXPECT_FALSE(pay_link_address(business, Json{{"amount", 5}}));
  EXPECT_FALSE(pay_link_address(business, Json{{"slug", 7}}));
  EXPECT_FALSE(pay_link_address(business, Json::array({Json{{"slug", "s"}}})));
}

TEST(PayLinkAddress, FiguresShowCollectedInCentsAndCountsWhole) {
  const Json business = {{"store_slug", "reef"}};
  // The three figures are taken, collected and waiting, in that order. The row's own "url" is
  // there to show that it is replaced by the address worked out from the business and the slug.
  const Json view = payment_link_view(business, Json{{"id", "l"}, {"slug", "s"}, {"url", "old"}}, LinkFigures{3, 12.346, 2});
  EXPECT_EQ(view["url"], "https://" + shop_host("reef") + "/pay/s");
  // Collected is rounded to two decimals, so 12.346 becomes 12.35.
  EXPECT_EQ(view["collected"], 12.35);
  // The type is checked apart from the value because the JSON library compares numbers across
  // types: 3.0 would equal 3 as well, yet be written with a decimal point.
  EXPECT_TRUE(view["taken"].is_number_unsigned());
  EXPECT_EQ(view["taken"], 3);
  EXPECT_EQ(view["waiting"], 2);
  EXPECT_EQ(payment_link_view(business, Json{{"id", "l"}}, LinkFigures{})["collected"], 0.0);
  // Without figures and without a slug nothing is added to the row: no url, taken, collected or
  // waiting. Passing figures that are all zero is different, as the check before shows: collected
  // is then there as 0.0.
  const Json no_slug = payment_link_view(business, Json{{"id", "l"}}, std::nullopt);
  EXPECT_EQ(no_slug, (Json{{"id", "l"}}));
}

// ---------------------------------------------------------------------------------------------
// The commands

class PaymentLinkCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // This row has a store slug and no custom domain, which is what url_of below counts on. A test
    // that gives b1 another slug or a verified domain cannot use url_of as it stands.
    put_row("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"store_slug", "reef"}});
    for (auto t : {"cloud_customers", "cloud_invoices", "cloud_webshop_orders", "cloud_payment_gateways",
                   "cloud_settings", "cloud_bank_accounts"}) {
      // These tables start without rows; a test that needs some puts them in itself.
      cloud_.put_rows(t, {});
    }
  }

  // The full targets, query included, of the requests whose path starts with the prefix. The
  // prefix for cloud_payment_links does not match cloud_payment_link_payments, as the two names
  // part after "link", so the reads of the two tables can be counted separately.
  std::vector<std::string> targets(const std::string& prefix, const std::string& method = "GET") const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(prefix, method)) out.push_back(r.target);
    return out;
  }
  // The address a link of business b1 should get while its row is the one from SetUp.
  std::string url_of(const std::string& slug) const { return "https://" + shop_host("reef") + "/pay/" + slug; }
  // A member whose role may use every area but is neither owner nor admin.
  void as_cashier() { member("b1", user_, "cashier"); }

  // The fake function works on the fixture's cloud. That cloud belongs to the base class, so it is
  // built before this member and outlives it.
  FakePaymentLinks links_{cloud_};
};

TEST_F(PaymentLinkCommands, TheListShowsEachLinksFiguresOverEveryPage) {
  // Three of the six links belong in the list. The deleted ld, the child link lc with its
  // parent_link_id and lx of another business must stay out. l3 has neither slug nor metadata and
  // must still be listed.
  cloud_.put_rows("cloud_payment_links", {
      Json::parse(R"({"id":"l1","business_id":"b1","slug":"one","created_at":"2026-05-03","deleted_at":null,"metadata":{}})"),
      Json::parse(R"({"id":"l2","business_id":"b1","slug":"two","created_at":"2026-05-02","metadata":{"customer_id":"c1"}})"),
      Json::parse(R"({"id":"l3","business_id":"b1","created_at":"2026-05-01"})"),
      Json::parse(R"({"id":"ld","business_id":"b1","slug":"gone","created_at":"2026-05-04","deleted_at":"2026-05-05"})"),
      Json::parse(R"({"id":"lc","business_id":"b1","slug":"child","created_at":"2026-05-04","metadata":{"parent_link_id":"l1"}})"),
      Json::parse(R"({"id":"lx","business_id":"b2","slug":"theirs","created_at":"2026-05-04"})"),
  });
  // For l1 two paid rows count their base_amount, 100 + 100 = 200 and not 95 + 95, and p03 waits.
  // For l2 p04 has no base amount and counts its amount, 20; p05 has neither, so it is taken but
  // adds 0; the failed p06 counts nowhere. The payments of ld, lc and business b2, and the one
  // whose link_id is a number, change no figure in the list.
  cloud_.put_rows("cloud_payment_link_payments", {
      Json::parse(R"({"id":"p01","business_id":"b1","link_id":"l1","status":"paid","base_amount":100,"amount":95})"),
      Json::parse(R"({"id":"p02","business_id":"b1","link_id":"l1","status":"paid","base_amount":100,"amount":95})"),
      Json::parse(R"({"id":"p03","business_id":"b1","link_id":"l1","status":"pending_review","amount":50})"),
      Json::parse(R"({"id":"p04","business_id":"b1","link_id":"l2","status":"succeeded","base_amount":null,"amount":20})"),
      Json::parse(R"({"id":"p05","business_id":"b1","link_id":"l2","status":"paid"})"),
      Json::parse(R"({"id":"p06","business_id":"b1","link_id":"l2","status":"failed","amount":999})"),
      Json::parse(R"({"id":"p07","business_id":"b1","link_id":"ld","status":"paid","amount":10})"),
      Json::parse(R"({"id":"p08","business_id":"b1","link_id":"lc","status":"paid","amount":10})"),
      Json::parse(R"({"id":"p09","business_id":"b2","link_id":"l1","status":"paid","amount":10})"),
      Json::parse(R"({"id":"p10","business_id":"b1","link_id":5,"status":"paid","amount":7})"),
  });
  // The requests ask for 1000 rows and get 2, so a page shorter than its limit must not be taken
  // for the last one.
  cloud_.set_max_rows(2);  // every table takes more than one page

  const Json list = ok_json("payment_links");
  ASSERT_EQ(list.size(), 3u) << list;
  struct Want {
    const char* id;
    std::uint64_t taken;
    double collected;
    std::uint64_t waiting;
  };
  const Want want[] = {{"l1", 2, 200, 1}, {"l2", 2, 20, 0}, {"l3", 0, 0, 0}};
  // Rows are matched by position. The three ids rise while their dates fall, so l1, l2, l3 is the
  // order by id and the order newest first at once.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(list[i]["id"], want[i].id);
    EXPECT_EQ(list[i]["taken"], want[i].taken);
    EXPECT_EQ(list[i]["collected"], want[i].collected);
    EXPECT_EQ(list[i]["waiting"], want[i].waiting);
  }
  EXPECT_EQ(list[0]["url"], url_of("one"));
  EXPECT_EQ(list[1]["metadata"]["customer_id"], "c1");
  // Without a slug there is no address, and the key is left out altogether instead of being null.
  EXPECT_FALSE(list[2].contains("url"));

  const auto link_reads = targets("/rest/v1/cloud_payment_links");
  const auto payment_reads = targets("/rest/v1/cloud_payment_link_payments");
  // At 2 rows a page the three links that pass the filter need at least two reads. Eight payments
  // pass theirs, all but the failed one and the one of b2, which makes at least four.
  EXPECT_GE(link_reads.size(), 2u);
  EXPECT_GE(payment_reads.size(), 4u);
  // Deleted links and child links are filtered out by the request itself, not after reading. The
  // order by id keeps the pages from overlapping or leaving a gap.
  EXPECT_EQ(link_reads[0],
            "/rest/v1/cloud_payment_links?select=%2A&business_id=eq.b1&deleted_at=is.null&metadata-%3E%3Eparent_link_id=is.null"
            "&order=id.asc&limit=1000");
  EXPECT_EQ(payment_reads[0],
            "/rest/v1/cloud_payment_link_payments?select=id%2Clink_id%2Cstatus%2Cbase_amount%2Camount&business_id=eq.b1"
            "&status=in.%28%22paid%22%2C%22succeeded%22%2C%22pending_review%22%29&order=id.asc&limit=1000");
}

TEST_F(PaymentLinkCommands, TheListFailsWhenEitherReadFails) {
  // When only the payments cannot be read, the command fails with the message from the cloud; it
  // does not show the links with zero figures, which would look like links nobody has paid.
  cloud_.fail_next("/rest/v1/cloud_payment_link_payments", 500, R"({"code":"XX000","message":"payments are down"})");
  EXPECT_EQ(error_of("payment_links"), "payments are down");
  cloud_.fail_next("/rest/v1/cloud_payment_links", 500, R"({"code":"XX000","message":"links are down"})");
  EXPECT_EQ(error_of("payment_links"), "links are down");
}

TEST_F(PaymentLinkCommands, OneLinkWithItsPaymentsAndTheRecordsBehindIt) {
  cloud_.put_rows("cloud_payment_links", {
      Json::parse(R"({"id":"l1","business_id":"b1","slug":"one","invoice_id":"i1","order_id":"o1",
                      "metadata":{"customer_id":"c1"}})"),
      Json::parse(R"({"id":"l3","business_id":"b1","slug":"three"})"),
  });
  cloud_.put_rows("cloud_payment_link_payments",
                  {Json::parse(R"({"id":"p1","business_id":"b1","link_id":"l1","status":"paid","amount":5})")});
  // The notes are in the row to show that they do not come out again: the whole customer object is
  // compared below, so any field beyond id, name, email and mobile fails the test. The totals of
  // the invoice and the order serve the same end.
  cloud_.put_rows("cloud_customers", {Json::parse(R"({"id":"c1","business_id":"b1","name":"Hawwa","email":"h@x.mv",
                                                      "mobile":"777","notes":"private"})")});
  cloud_.put_rows("cloud_invoices", {Json::parse(R"({"id":"i1","business_id":"b1","invoice_number":"INV-1","type":"invoice","total":9})")});
  cloud_.put_rows("cloud_webshop_orders", {Json::parse(R"({"id":"o1","business_id":"b1","order_number":"W-1","total":9})")});

  const Json full = ok_json("payment_link", {{"id", "l1"}});
  EXPECT_EQ(full["link"]["url"], url_of("one"));
  // A link opened by itself carries no figures; its payments come as a list beside it.
  EXPECT_FALSE(full["link"].contains("taken"));
  EXPECT_EQ(full["qrSvg"], *print::verification_qr_svg(url_of("one")));
  ASSERT_EQ(full["payments"].size(), 1u);
  EXPECT_EQ(full["payments"][0]["id"], "p1");
  EXPECT_EQ(full["customer"], Json::parse(R"({"id":"c1","name":"Hawwa","email":"h@x.mv","mobile":"777"})"));
  EXPECT_EQ(full["invoice"], Json::parse(R"({"id":"i1","invoice_number":"INV-1","type":"invoice"})"));
  EXPECT_EQ(full["order"], Json::parse(R"({"id":"o1","order_number":"W-1"})"));
  // The payments of a single link come from the payment-links function, unlike the list command,
  // which reads the payments table directly.
  EXPECT_EQ(links_.bodies("list-payments"),
            std::vector<Json>{Json::parse(R"({"action":"list-payments","business_id":"b1","link_id":"l1"})")});

  // A link with nothing behind it asks for nothing more, and an answer without "data" lists none.
  cloud_.clear_requests();
  links_.script("list-payments", FakeReply{200, Json{{"ok", true}}});
  const Json bare = ok_json("payment_link", {{"id", "l3"}});
  EXPECT_EQ(bare["payments"], Json::array());
  // The answer is const, and reading a key that is missing from a const object is undefined in the
  // JSON library, so this loop relies on all three keys being there with null in them.
  for (const char* key : {"customer", "invoice", "order"}) EXPECT_TRUE(bare[key].is_null()) << key;
  for (const char* table : {"/rest/v1/cloud_customers", "/rest/v1/cloud_invoices", "/rest/v1/cloud_webshop_orders"}) {
    EXPECT_TRUE(targets(table).empty()) << table;
  }

  // An id of no link is null, and its payments are not asked for.
  cloud_.clear_requests();
  EXPECT_TRUE(ok_json("payment_link", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(links_.bodies().empty());
  // Looking for the link takes one request, limited to one row and to the open business; once that
  // finds nothing, the command stops.
  EXPECT_EQ(targets("/rest/v1/cloud_payment_links"),
            std::vector<std::string>{"/rest/v1/cloud_payment_links?select=%2A&business_id=eq.b1&id=eq.nope&limit=1"});
}

TEST_F(PaymentLinkCommands, MakingSwitchingAndDeletingALink) {
  // The input names business b2 on purpose. The body checked below carries b1, so the open
  // business replaces whatever the caller sends.
  const Json made = ok_json("create_payment_link", {{"input", {{"title", "Deposit"}, {"amount", 50}, {"business_id", "b2"}}}});
  EXPECT_EQ(made["url"], url_of("pay1"));
  EXPECT_EQ(made["title"], "Deposit");
  EXPECT_FALSE(made.contains("taken"));
  // Input that is not an object is not refused; it counts as empty, and the function gets just the
  // action and the business.
  ok_json("create_payment_link", {{"input", "not an object"}});
  const auto created = links_.bodies("create");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], Json::parse(R"({"action":"create","amount":50,"business_id":"b1","title":"Deposit"})"));
  EXPECT_EQ(created[1], Json::parse(R"({"action":"create","business_id":"b1"})"));

  EXPECT_TRUE(ok_json("set_payment_link_active", {{"id", "link-1"}, {"active", false}}).is_null());
  // The fake gives its first link the id link-1 and the slug pay1, so row 0 is the "Deposit" link
  // made above.
  EXPECT_EQ(cloud_.rows("cloud_payment_links").at(0)["is_active"], false);
  EXPECT_EQ(links_.bodies("set-active").back(),
            Json::parse(R"({"action":"set-active","business_id":"b1","link_id":"link-1","is_active":false})"));
  EXPECT_TRUE(ok_json("delete_payment_link", {{"id", "link-1"}}).is_null());
  // Deleting keeps the row and sets its deleted_at, which is what the list command filters on.
  EXPECT_TRUE(cloud_.rows("cloud_payment_links").at(0)["deleted_at"].is_string());
  EXPECT_EQ(error_of("delete_payment_link", {{"id", "nope"}}), "Link not found");

  // The function's refusals and answers without a link.
  links_.script("create", FakeReply{200, Json{{"error", "That slug is taken"}}});
  EXPECT_EQ(error_of("create_payment_link", {{"input", Json::object()}}), "That slug is taken");
  // An empty error text is still an error: the command fails with an empty message instead of
  // going on to look for a link.
  links_.script("create", FakeReply{200, Json{{"error", ""}}});
  EXPECT_EQ(error_of("create_payment_link", {{"input", Json::object()}}), "");
  // The link has to be an object under "data"; a list with one link in it counts as no link.
  links_.script("create", FakeReply{200, Json{{"data", Json::array({Json{{"slug", "x"}}})}}});
  EXPECT_EQ(error_of("create_payment_link", {{"input", Json::object()}}), "No link came back.");
  // An error of null counts as no error, so the link beside it is used.
  links_.script("create", FakeReply{200, Json{{"error", nullptr}, {"data", {{"id", "z"}, {"slug", "zz"}}}}});
  EXPECT_EQ(ok_json("create_payment_link", {{"input", Json::object()}})["url"], url_of("zz"));
}

TEST_F(PaymentLinkCommands, TheWaysALinkCanTakeMoney) {
  cloud_.put_rows("cloud_payment_gateways", {Json{{"business_id", "b1"}, {"gateway", "card"}, {"is_enabled", true}},
                                             Json{{"business_id", "b1"}, {"gateway", "old"}, {"is_enabled", false}}});
  cloud_.put_rows("cloud_settings", {Json{{"business_id", "b1"}, {"key", "storefront_cod_enabled"}, {"value", "true"}},
                                     Json{{"business_id", "b1"}, {"key", "hero_headline"}, {"value", "x"}}});
  cloud_.put_rows("cloud_bank_accounts", {Json{{"id", "a1"}, {"business_id", "b1"}, {"bank_name", "BML"},
                                               {"account_number", "77"}, {"is_active", true}, {"created_at", "2026-01-01"}}});
  // Ways that are switched off and settings that have nothing to do with payment stay out, and
  // each row is cut down to a few columns. The comparison is of the whole answer, so one column
  // more would fail it.
  const Json ways = ok_json("payment_link_ways");
  EXPECT_EQ(ways, Json::parse(R"({"gateways":[{"gateway":"card","is_enabled":true}],
    "settings":[{"key":"storefront_cod_enabled","value":"true"}],
    "banks":[{"id":"a1","bank_name":"BML","account_number":"77"}]})"));
}

TEST_F(PaymentLinkCommands, TheGatesComeInTheirOrderBeforeAnyRequest) {
  // Owner or admin only, after the role has passed.
  as_cashier();
  EXPECT_EQ(error_of("create_payment_link", {{"input", Json::object()}}), "Only an owner or an admin can make a payment link.");
  EXPECT_EQ(error_of("set_payment_link_active", {{"id", "l"}, {"active", true}}),
            "Only an owner or an admin can turn a payment link on or off.");
  EXPECT_EQ(error_of("delete_payment_link", {{"id", "l"}}), "Only an owner or an admin can delete a payment link.");
  // No invoice "i" is kept here, yet the answer is about the role: the owner check comes before
  // the document is looked up.
  EXPECT_EQ(error_of("create_pay_link", {{"kind", "invoice"}, {"id", "i"}}), "Only an owner or an admin can make a pay link.");
  // The role first, for the owner's commands too.
  permission_row("deny", "b1", "cashier", "payment_links", false);
  // The last two commands are refused to a cashier by the owner check as well, so getting this
  // message from them shows that the role is checked first. One set of arguments serves all four
  // commands.
  for (const char* cmd : {"payment_links", "payment_link_ways", "delete_payment_link", "create_payment_link"}) {
    EXPECT_EQ(error_of(cmd, {{"id", "l"}, {"input", Json::object()}}), kLinksRole) << cmd;
  }
  app_->set_business_id(std::nullopt);
  // The role is still denied at this point, so this message shows that the check for an open
  // business comes before the check of the role.
  EXPECT_EQ(error_of("create_payment_link", {{"input", Json::object()}}), "No business is open.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_payment_links").empty());
  EXPECT_TRUE(links_.bodies().empty());
}

// ---------------------------------------------------------------------------------------------
// Pay links of invoices and orders

TEST_F(PaymentLinkCommands, APayLinkAsksForExactlyWhatIsOwed) {
  // An error that is not empty means the command must refuse, and amount and currency are then not
  // looked at. The default currency is that of the business row in SetUp.
  struct Case {
    const char* name;
    const char* kind;
    const char* row;  // the local document, id "d"; none: not here
    std::string error;
    double amount = 0;
    std::string currency = "MVR";
  };
  // A paid status outweighs any balance left. A null balance gives total less paid, 100 - 40 = 60,
  // while a balance in text counts as nothing owed and does not fall back to the total of 50.
  // Amounts are rounded to cents with halves going up: 0.004 gives nothing, 0.005 gives 0.01, and
  // 0.125, which a double holds exactly, gives 0.13 and not 0.12.
  const Case cases[] = {
      {"a kind in capitals", "Invoice", R"({"total":10})", "Pay links are for invoices and orders, not Invoice."},
      {"paid with a balance", "invoice", R"({"payment_status":"paid","balance_due":10,"total":10})",
       "Nothing is owed on it, so there is nothing to pay by link."},
      {"no balance: total less paid", "invoice", R"({"balance_due":null,"total":100,"amount_paid":40})", "", 60},
      {"the balance as it is", "invoice", R"({"balance_due":25.5,"total":100,"amount_paid":0})", "", 25.5},
      {"an order's total", "order", R"({"total":80})", "", 80},
      {"less than half a cent", "invoice", R"({"balance_due":0.004})", "Nothing is owed on it, so there is nothing to pay by link."},
      {"half a cent", "invoice", R"({"balance_due":0.005})", "", 0.01},
      {"an eighth", "invoice", R"({"balance_due":0.125})", "", 0.13},
      {"a negative balance", "invoice", R"({"balance_due":-5,"total":10})", "Nothing is owed on it, so there is nothing to pay by link."},
      {"a balance in text", "invoice", R"({"balance_due":"12","total":50})", "Nothing is owed on it, so there is nothing to pay by link."},
      {"the document's currency", "invoice", R"({"total":5,"currency":"USD"})", "", 5, "USD"},
      {"a quote like an invoice", "invoice", R"({"type":"quote","status":"draft","total":7,"invoice_number":"Q-1"})", "", 7},
      {"another business's", "invoice", R"({"business_id":"b2","total":7})", "That document is not here."},
      {"not here", "order", nullptr, "That document is not here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = std::string(c.kind) == "order" ? "cloud_webshop_orders" : "cloud_invoices";
    {
      // Each case uses the id "d", so a row left by the case before would be found in its place.
      // The block ends the lock before the store is used again.
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(g->execute("DELETE FROM cloud_invoices").has_value());
      ASSERT_TRUE(g->execute("DELETE FROM cloud_webshop_orders").has_value());
    }
    if (c.row) {
      Json row = Json::parse(c.row);
      row["id"] = "d";
      // Only a row without a business gets b1; the case of another business keeps its b2.
      if (!row.contains("business_id")) row["business_id"] = "b1";
      put_row(table, row);
    }
    // The count is taken before the call, so a refused case can show that nothing was sent to the
    // function.
    const std::size_t before = links_.bodies("create").size();
    auto r = call("create_pay_link", {{"kind", c.kind}, {"id", "d"}});
    if (!c.error.empty()) {
      // Asking a successful result for its error is undefined, so an unexpected success is turned
      // into an empty text, which never equals the error expected here.
      EXPECT_EQ(r ? std::string() : r.error(), c.error);
      EXPECT_EQ(links_.bodies("create").size(), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    const Json share = Json::parse(*r);
    const Json sent = links_.bodies("create").back();
    EXPECT_EQ(sent["amount"], c.amount);
    EXPECT_EQ(sent["currency"], c.currency);
    EXPECT_EQ(share["amount"], c.amount);
    EXPECT_EQ(share["currency"], c.currency);
    // The slugs count up from case to case, so the address is checked against the slug in the same
    // answer.
    EXPECT_EQ(share["url"], url_of(share["slug"].get<std::string>()));
    EXPECT_EQ(share["qrSvg"], *print::verification_qr_svg(share["url"].get<std::string>()));
  }
  // The quote went as an invoice does.
  const Json quote = links_.bodies("create").back();
  // The last two cases are refused before anything is sent, so the newest body is still the
  // quote's. It goes under invoice_id with "Invoice" in its title, and for one use only.
  EXPECT_EQ(quote, Json::parse(R"({"action":"create","business_id":"b1","invoice_id":"d","title":"Payment for Invoice Q-1",
    "pricing_mode":"fixed","amount":7,"currency":"MVR","usage_limit":1,"is_active":true})"));
}

TEST_F(PaymentLinkCommands, AnOrdersLinkAndTheCurrencyFallbacks) {
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"total", 30}});
  ok_json("create_pay_link", {{"kind", "order"}, {"id", "o1"}});
  // The order has no number, so title and description end in a space. Unlike an invoice's link,
  // this one also has a description and notes, and says that paying must not create another order.
  EXPECT_EQ(links_.bodies("create").back(), Json::parse(R"({"action":"create","business_id":"b1","order_id":"o1",
    "title":"Payment for order ","description":"Outstanding balance for order ","pricing_mode":"fixed","amount":30,
    "currency":"MVR","collect_customer_info":"optional","create_order_on_payment":false,"usage_limit":1,"notes":"order:o1"})"));
  // Two calls make two links.
  const Json second = ok_json("create_pay_link", {{"kind", "order"}, {"id", "o1"}});
  EXPECT_EQ(second["slug"], "pay2");
  EXPECT_EQ(cloud_.rows("cloud_payment_links").size(), 2u);

  // Without a business currency this computer's default is used.
  put_row("businesses", {{"id", "b1"}, {"name", "Reef"}, {"store_slug", "reef"}});
  ok_json("create_pay_link", {{"kind", "order"}, {"id", "o1"}});
  EXPECT_EQ(links_.bodies("create").back()["currency"], default_currency());
}

TEST_F(PaymentLinkCommands, ALinkThatComesBackWithoutItsAddress) {
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"total", 30}});
  links_.make_without_slug(true);
  // The failure is reported after the link was made, so a caller that simply tries again makes
  // another one.
  EXPECT_EQ(error_of("create_pay_link", {{"kind", "invoice"}, {"id", "i1"}}), "The link came back without its address.");
  EXPECT_EQ(cloud_.rows("cloud_payment_links").size(), 1u);  // made all the same
}

TEST_F(PaymentLinkCommands, ADocumentsLinkIsItsNewestActiveOne) {
  // For i1 the two newest links are one switched off and one deleted, so b has to win over them as
  // well as over the older a. Order o1 has nothing but a link switched off and a deleted one.
  cloud_.put_rows("cloud_payment_links", {
      Json::parse(R"({"id":"a","business_id":"b1","invoice_id":"i1","slug":"old","amount":5,"currency":"MVR",
                      "is_active":true,"deleted_at":null,"created_at":"2026-05-01"})"),
      Json::parse(R"({"id":"b","business_id":"b1","invoice_id":"i1","slug":"new","amount":6,"currency":"MVR",
                      "is_active":true,"deleted_at":null,"created_at":"2026-05-02"})"),
      Json::parse(R"({"id":"c","business_id":"b1","invoice_id":"i1","slug":"off","is_active":false,"deleted_at":null,
                      "created_at":"2026-05-03"})"),
      Json::parse(R"({"id":"d","business_id":"b1","invoice_id":"i1","slug":"gone","is_active":true,
                      "deleted_at":"2026-05-05","created_at":"2026-05-04"})"),
      Json::parse(R"({"id":"e","business_id":"b1","order_id":"o1","slug":"off2","is_active":false,"deleted_at":null,
                      "created_at":"2026-05-03"})"),
      Json::parse(R"({"id":"f","business_id":"b1","order_id":"o1","slug":"gone2","is_active":true,
                      "deleted_at":"2026-05-05","created_at":"2026-05-04"})"),
  });
  // The total equals the 6 of link b. With another amount owed the link would not be handed out.
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"total", 6}});
  const Json share = ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}});
  // The SVG is put through dump() so that its quotes are escaped; pasted in raw it would break the
  // JSON text around it.
  EXPECT_EQ(share, Json::parse(R"({"slug":"new","url":")" + url_of("new") + R"(","qrSvg":)" +
                               Json(*print::verification_qr_svg(url_of("new"))).dump() + R"(,"amount":6.0,"currency":"MVR"})"));
  EXPECT_TRUE(ok_json("pay_link", {{"kind", "order"}, {"id", "o1"}}).is_null());
  // The choice is made in the request: active, not deleted, newest first, one row. No second link
  // is fetched to fall back on.
  EXPECT_EQ(targets("/rest/v1/cloud_payment_links").front(),
            "/rest/v1/cloud_payment_links?select=id%2Cslug%2Camount%2Ccurrency%2Cis_active%2Ccreated_at&business_id=eq.b1"
            "&invoice_id=eq.i1&is_active=eq.true&deleted_at=is.null&order=created_at.desc&limit=1");
  EXPECT_EQ(error_of("pay_link", {{"kind", "plan"}, {"id", "p"}}), "Pay links are for invoices and orders, not plan.");
}

TEST_F(PaymentLinkCommands, AfterAPartPaymentOnlyALinkForWhatIsOwedIsHandedOut) {
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}, {"total", 100}});
  const Json first = ok_json("create_pay_link", {{"kind", "invoice"}, {"id", "i1"}});
  EXPECT_EQ(first["amount"], 100.0);
  EXPECT_EQ(ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}})["slug"], first["slug"]);

  // 40 paid at the till: the link for 100 is no longer what the invoice owes.
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}, {"total", 100},
                             {"amount_paid", 40}});
  // The link is still switched on in the cloud. Null comes from comparing its 100 with the 60 now
  // owed.
  EXPECT_TRUE(ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}}).is_null());

  // A new link for the 60 switches the old one off.
  const Json second = ok_json("create_pay_link", {{"kind", "invoice"}, {"id", "i1"}});
  EXPECT_EQ(second["amount"], 60.0);
  // Each link must be on exactly when it is the second one, which checks both that the old link
  // went off and that the new one stayed on.
  for (const Json& link : cloud_.rows("cloud_payment_links")) {
    EXPECT_EQ(link["is_active"], link["slug"] == second["slug"]) << link.dump();
  }
  EXPECT_EQ(ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}})["slug"], second["slug"]);

  // Paid in full, or not kept here: no link to hand out.
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"total", 100}, {"payment_status", "paid"}});
  EXPECT_TRUE(ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}}).is_null());
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(g->execute("DELETE FROM cloud_invoices").has_value());
  }
  EXPECT_TRUE(ok_json("pay_link", {{"kind", "invoice"}, {"id", "i1"}}).is_null());
}

// ---------------------------------------------------------------------------------------------
// Pay links of instalment plans

class PlanPayLinks : public PaymentLinkCommands {
 protected:
  // Puts a plan into the store on this computer. The extra fields are merged last, so they win
  // over the defaults; business is there for a plan that belongs to someone else.
  void plan(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    Json row = {{"id", id}, {"business_id", business}, {"status", "active"}};
    row.update(extra);
    put_row("cloud_installment_plans", row);
  }
  // An instalment of a plan, tied to it by plan_id. A payment_link_id in extra makes it name its
  // own link.
  void schedule(const std::string& id, const std::string& plan_id, Json extra = Json::object()) {
    Json row = {{"id", id}, {"plan_id", plan_id}, {"business_id", "b1"}};
    row.update(extra);
    put_row("cloud_installment_schedules", row);
  }
  // Links go into the cloud, not the local store. Calls add up, so a test builds its set one link
  // at a time. A row without is_active or deleted_at counts as live.
  void link(const std::string& plan_id, const char* row) {
    Json l = Json::parse(row);
    l["business_id"] = "b1";
    l["installment_plan_id"] = plan_id;
    cloud_.put_rows("cloud_payment_links", {l});
  }
  // Gives an empty text for null, so a missing link shows up as a failed comparison and not as an
  // exception from value().
  static std::string slug_of(const Json& share) { return share.is_object() ? share.value("slug", "") : ""; }
};

TEST_F(PlanPayLinks, NamedLinksWinAndTheRestFallBackToLiveOnes) {
  // A named link is taken even when it is switched off. If the name matches nothing in the answer,
  // the newest live link of that instalment is used, so s1 gets s1new over s1old. If the named
  // link is there but has no slug, the search ends, and s3 gets nothing although s3live exists.
  plan("p1", {{"advance_payment_link_id", "adv"}});
  schedule("s1", "p1", {{"payment_link_id", "missing"}});
  schedule("s2", "p1");
  schedule("s3", "p1", {{"payment_link_id", "bare"}});
  schedule("s4", "p1");
  link("p1", R"({"id":"adv","slug":"adv","is_active":false,"created_at":"2026-01-01"})");
  link("p1", R"({"id":"free","slug":"free","created_at":"2026-01-09"})");
  link("p1", R"({"id":"s1-old","slug":"s1old","installment_schedule_id":"s1","created_at":"2026-01-02"})");
  link("p1", R"({"id":"s1-new","slug":"s1new","installment_schedule_id":"s1","created_at":"2026-01-03"})");
  link("p1", R"({"id":"s2-off","slug":"s2off","installment_schedule_id":"s2","is_active":false,"created_at":"2026-01-04"})");
  link("p1", R"({"id":"s2-del","slug":"s2del","installment_schedule_id":"s2","deleted_at":"2026-02-01","created_at":"2026-01-05"})");
  link("p1", R"({"id":"bare","installment_schedule_id":"s3","created_at":"2026-01-06"})");
  link("p1", R"({"id":"s3-live","slug":"s3live","installment_schedule_id":"s3","created_at":"2026-01-07"})");
  link("p1", R"({"id":"s4-text","slug":"s4","installment_schedule_id":"s4","is_active":"no","created_at":"2026-01-08"})");

  const Json links = ok_json("plan_pay_links", {{"planId", "p1"}});
  EXPECT_EQ(slug_of(links["advance"]), "adv");  // switched off, but named
  EXPECT_EQ(links["advance"]["url"], url_of("adv"));
  const Json& each = links["installments"];
  EXPECT_EQ(slug_of(each["s1"]), "s1new");  // the named link is not in the answer
  EXPECT_FALSE(each.contains("s2"));        // only switched-off and deleted ones
  EXPECT_FALSE(each.contains("s3"));        // named but without a slug: no search follows
  EXPECT_EQ(slug_of(each["s4"]), "s4");     // an active flag that is not a boolean counts as on
  EXPECT_EQ(each.size(), 2u);
  // One request fetches the links for the whole plan. It does not filter on is_active or
  // deleted_at, because a named link that is switched off would then be missing; sorting those out
  // is left to the program.
  EXPECT_EQ(targets("/rest/v1/cloud_payment_links"),
            std::vector<std::string>{"/rest/v1/cloud_payment_links?select=id%2Cslug%2Camount%2Ccurrency%2C"
                                     "installment_schedule_id%2Cis_active%2Cdeleted_at%2Ccreated_at&business_id=eq.b1"
                                     "&installment_plan_id=eq.p1&order=created_at.desc"});
}

TEST_F(PlanPayLinks, TheAdvanceWithoutANamedLink) {
  // With no link named, the advance takes the newest live link that belongs to no instalment:
  // "new", since the later "off" is switched off.
  plan("p2");
  link("p2", R"({"id":"f-old","slug":"old","created_at":"2026-01-01"})");
  link("p2", R"({"id":"f-new","slug":"new","created_at":"2026-01-02"})");
  link("p2", R"({"id":"f-off","slug":"off","is_active":false,"created_at":"2026-01-03"})");
  EXPECT_EQ(slug_of(ok_json("plan_pay_links", {{"planId", "p2"}})["advance"]), "new");

  // The only link belongs to an instalment, so it is not offered for the advance.
  plan("p3");
  link("p3", R"({"id":"t","slug":"t","installment_schedule_id":"s","created_at":"2026-01-01"})");
  EXPECT_TRUE(ok_json("plan_pay_links", {{"planId", "p3"}})["advance"].is_null());

  // A named link without a slug gives no advance, and the usable link beside it is not taken
  // instead.
  plan("p4", {{"advance_payment_link_id", "no-slug"}});
  link("p4", R"({"id":"no-slug","created_at":"2026-01-01"})");
  link("p4", R"({"id":"free","slug":"free","created_at":"2026-01-02"})");
  EXPECT_TRUE(ok_json("plan_pay_links", {{"planId", "p4"}})["advance"].is_null());
}

TEST_F(PlanPayLinks, AnAnswerThatIsNotAListGivesNoLinks) {
  plan("p1", {{"advance_payment_link_id", "adv"}});
  schedule("s1", "p1");
  // The reply has status 200 but is an object where a list is expected. It counts as no links at
  // all, so even the named advance is null, and the command does not fail.
  cloud_.fail_next("/rest/v1/cloud_payment_links", 200, R"({"rows":[]})");
  EXPECT_EQ(ok_json("plan_pay_links", {{"planId", "p1"}}), Json::parse(R"({"advance":null,"installments":{}})"));
}

TEST_F(PlanPayLinks, EveryInstalmentIsLookedAtPastAThousand) {
  plan("p1");
  {
    auto g = lock_db(*app_->store);
    // One transaction covers all 1001 rows. The block around it gives the lock back before the
    // command below reads the store.
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    // The ids run from s0000 to s1000, zero-padded so that they sort as text in number order.
    // "s1000" and its terminator take 6 of the 8 bytes.
    for (int i = 0; i <= 1000; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "s%04d", i);
      ASSERT_TRUE(upsert_row(*tx, "cloud_installment_schedules", Json{{"id", id}, {"plan_id", "p1"}}).has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  // s0999 is the thousandth instalment and s1000 the one after it, so reading that stopped at a
  // thousand rows would find the first link and miss the second.
  link("p1", R"({"id":"a","slug":"last-in","installment_schedule_id":"s0999","created_at":"2026-01-01"})");
  link("p1", R"({"id":"b","slug":"past","installment_schedule_id":"s1000","created_at":"2026-01-02"})");
  const Json each = ok_json("plan_pay_links", {{"planId", "p1"}})["installments"];
  EXPECT_EQ(slug_of(each["s0999"]), "last-in");
  EXPECT_EQ(slug_of(each["s1000"]), "past");
}

TEST_F(PlanPayLinks, APlanNotKeptHereForThisBusinessIsNotHere) {
  plan("theirs", Json::object(), "b2");
  // Both plans have a usable link in the cloud, so the refusal can only come from looking for the
  // plan in the local store under the open business. That happens before any link is asked for, as
  // the last check shows.
  link("theirs", R"({"id":"x","slug":"x","created_at":"2026-01-01"})");
  link("nowhere", R"({"id":"y","slug":"y","created_at":"2026-01-01"})");
  EXPECT_EQ(error_of("plan_pay_links", {{"planId", "theirs"}}), "That plan is not here.");
  EXPECT_EQ(error_of("plan_pay_links", {{"planId", "nowhere"}}), "That plan is not here.");
  EXPECT_TRUE(targets("/rest/v1/cloud_payment_links").empty());
}

}  // namespace
}  // namespace pos::test
