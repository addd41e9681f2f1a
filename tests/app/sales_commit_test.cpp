// commit_sale through the dispatch: numbering online and offline, the gates, the manager PIN,
// the follow-up jobs, the drawer and the answer record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/printing/printer_devices.hpp"
#include "app/sales/commit_result.hpp"
#include "app/team/manager_pin.hpp"
#include "core/store/jobs.hpp"
#include "core/store/kept_later.hpp"
#include "core/till/till_settings.hpp"
#include "print/escpos.hpp"
#include "tests/app/sales_fixture.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/patient_print_ports.hpp"

namespace pos::test {
namespace {

// A cloud that takes connections and never answers: it listens on 127.0.0.1 and never accepts,
// so the kernel completes each handshake and the request then waits for a reply that never comes.
class NeverAnsweringCloud {
 public:
  NeverAnsweringCloud() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~NeverAnsweringCloud() { ::close(fd_); }
  NeverAnsweringCloud(const NeverAnsweringCloud&) = delete;
  NeverAnsweringCloud& operator=(const NeverAnsweringCloud&) = delete;
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

class CommitSaleTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
  }
  Json commit(Json input, Json extra = Json::object()) {
    extra["input"] = std::move(input);
    return ok_json("commit_sale", std::move(extra));
  }
  std::string refused(Json input) { return error_of("commit_sale", {{"input", std::move(input)}}); }
  std::vector<JobRow> jobs(const std::string& kind) {
    auto guard = lock_db(*app_->store);
    auto all = jobs_by_status(*guard, "pending");
    EXPECT_TRUE(all.has_value());
    std::vector<JobRow> out;
    for (auto& j : *all) {
      if (j.kind == kind) out.push_back(std::move(j));
    }
    return out;
  }
  void till(const std::string& rule, std::optional<std::uint16_t> printer_port) {
    Settings s = default_settings();
    s.till_code = "T1";
    s.drawer_rule = rule;
    if (printer_port) s.receipt_printer = PrinterSetting{PrintTarget::Tcp{"127.0.0.1", *printer_port}, "80mm"};
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, s).has_value());
  }
};

TEST_F(CommitSaleTest, OfflineSaleIsNumberedLocallyAndRecordedWithItsFollowUps) {
  sync_->online = false;
  Json input = cash_sale();
  input["transactionNumber"] = "FROM-THE-PAGE";
  auto text = call("commit_sale", {{"input", input}});
  ASSERT_TRUE(text.has_value()) << text.error();
  expect_commit_result_order(*text);
  const Json r = Json::parse(*text);
  EXPECT_EQ(r["numberedLocally"], true);
  EXPECT_EQ(r["oversold"], Json::array());
  EXPECT_EQ(r["changeDue"], 5.0);
  EXPECT_EQ(r["totals"]["total"], 25.0);

  const Json& sale = r["transaction"];
  EXPECT_EQ(sale["transaction_number"], "P-T1-0001");
  EXPECT_EQ(sale["cashier_id"], user_);
  EXPECT_EQ(sale["cashier_name"], "Aisha Owner");
  EXPECT_EQ(sale["register_session_id"], "rs-b1");
  ASSERT_EQ(rows("cloud_transactions").size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_transactions'"), 1);
  EXPECT_EQ(rows("cloud_product_inventory", "id = 'batch-p1'").at(0)["quantity"], 9);
  EXPECT_EQ(jobs("issue_code").size(), 1u);
  EXPECT_TRUE(jobs("redeem_coupon").empty());
  EXPECT_EQ(sync_->full_rounds.load(), 1);
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/").size(), 0u);
}

// A sale's figures are worked out after its commit; a read begun before that waits for them,
// bounded. The next sale never does: it reads its gates on the store's own connection and does the
// figures left due itself when it takes the lock, so however late the work's thread is (here held
// until the sale has answered), the sale neither waits for it nor reads its store half made.
TEST_F(CommitSaleTest, TheNextSaleDoesTheLastSalesFiguresItselfAndNeverWaitsAsAReadDoes) {
  sync_->online = false;
  std::optional<KeptLaterWorkerHeldForTests> held;
  held.emplace();
  commit(cash_sale());
  const std::uint64_t rounds = app_->store->kept_later_rounds();
  const std::uint64_t waited = kept_later_reads_waited_for_tests();
  std::atomic<bool> answered{false};
  std::thread next([&] {
    commit(cash_sale());
    answered = true;
  });
  // Bounded so a sale that waits shows as a failure, not a hang: once a read waits, the lock is
  // taken here, which does the work and lets it go on.
  for (int i = 0; i < 20'000 && !answered && kept_later_reads_waited_for_tests() == waited; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool answered_alone = answered.load();
  const std::uint64_t rounds_by_the_sale = app_->store->kept_later_rounds();
  const std::uint64_t waited_after = kept_later_reads_waited_for_tests();
  { auto take = lock_db(*app_->store); }
  next.join();
  EXPECT_TRUE(answered_alone);
  EXPECT_EQ(waited_after, waited) << "the sale waited on a read for the last sale's figures";
  // The first sale's figures were done by the second sale's take of the lock, the thread still held.
  EXPECT_GT(rounds_by_the_sale, rounds);
  held.reset();
  EXPECT_EQ(count("SELECT count(*) FROM till_sale_facts"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sale_list_rows"), 2);
}

TEST_F(CommitSaleTest, OnlineSaleTakesTheCloudNumbersAndOnlyADeliveryAsksForADeliveryNumber) {
  cloud_.on_rpc("generate_pos_order_number", [](const FakeRequest&) { return FakeReply{200, Json("POS-0042")}; });
  cloud_.on_rpc("generate_delivery_order_number", [](const FakeRequest& req) {
    return FakeReply{200, Json("DO-" + req.json().value("p_business_id", std::string("?")))};
  });
  Json delivery = cash_sale();
  delivery["fulfillmentType"] = "delivery";
  delivery["deliveryNumber"] = "SENT";
  delivery["deliveryAddress"] = {{"line1", "Majeedhee Magu"}};
  const Json r = commit(delivery);
  EXPECT_EQ(r["numberedLocally"], false);
  EXPECT_EQ(r["transaction"]["transaction_number"], "POS-0042");
  const auto deliveries = rows("cloud_delivery_orders");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0]["order_number"], "DO-b1");

  // Another spelling is not a delivery: the sent number stays and no number is asked for.
  cloud_.clear_requests();
  Json pickup = cash_sale();
  pickup["fulfillmentType"] = "Delivery";
  commit(pickup);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/generate_delivery_order_number").empty());
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/generate_pos_order_number").size(), 1u);
}

// The number is asked with the short limit of procedure calls (four seconds), not the client's
// whole-request limit, and the sale is numbered here. The client's limit is set far above the short
// one so that the check holds on a loaded machine: only a call that waits for the client's own limit
// comes near half of it.
TEST_F(CommitSaleTest, ACloudThatNeverAnswersDelaysTheSaleOnlyBriefly) {
  NeverAnsweringCloud silent;
  app_->cloud->base_url = silent.url();
  app_->cloud->request_timeout = std::chrono::minutes(10);
  const auto started = std::chrono::steady_clock::now();
  const Json r = commit(cash_sale());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, std::chrono::minutes(5));
  EXPECT_EQ(r["numberedLocally"], true);
  EXPECT_EQ(r["transaction"]["transaction_number"], "P-T1-0001");
  EXPECT_FALSE(sync_->is_online());  // the unanswered call marks the computer offline
}

// The sale's transaction reads the till's settings: the local number carries the till's code, and
// settings that do not read refuse only a sale that needs a local number.
TEST_F(CommitSaleTest, TheLocalNumberCarriesTheTillsCodeAndUnreadableSettingsStopOnlyALocalNumber) {
  sync_->online = false;
  {
    Settings s = default_settings();
    s.till_code = "A-2";
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, s).has_value());
  }
  EXPECT_EQ(commit(cash_sale())["transaction"]["transaction_number"], "P-A2-0001");
  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute("UPDATE meta SET value = '{' WHERE key = 'settings'").has_value());
  }
  EXPECT_FALSE(refused(cash_sale()).empty());
  EXPECT_EQ(rows("cloud_transactions").size(), 1u);

  sync_->online = true;
  cloud_.on_rpc("generate_pos_order_number", [](const FakeRequest&) { return FakeReply{200, Json("POS-0007")}; });
  EXPECT_EQ(commit(cash_sale())["transaction"]["transaction_number"], "POS-0007");
  EXPECT_EQ(rows("cloud_transactions").size(), 2u);
}

TEST_F(CommitSaleTest, GatesRefuseBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"role without the till",
       [&] {
         member("b1", user_, "cashier");
         permission_row("perm1", "b1", "cashier", "pos", false);
       },
       "Your role does not have access to the till. Ask the business owner to allow it on the web app (Settings "
       "\u2192 Team)."},
      {"no business", [&] { app_->set_business_id(std::nullopt); }, "No business is open."},
      {"register closed",
       [&] {
         auto guard = lock_db(*app_->store);
         ASSERT_TRUE(guard->execute("DELETE FROM meta WHERE key = 'register_session:b1'").has_value());
       },
       "The register is closed. Open it with the float before selling."},
      {"empty cart", [] {}, "The cart is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Json input = cash_sale();
    if (std::string(c.name) == "empty cart") input["lines"] = Json::array();
    EXPECT_EQ(refused(input), c.sentence);
    EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
    // Back to a shop that sells.
    member("b1", user_, "owner");
    open_business("b1");
    open_register();
  }
}

TEST_F(CommitSaleTest, ABusinessThatSellsWithoutARegisterNeedsNone) {
  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute("DELETE FROM meta WHERE key = 'register_session:b1'").has_value());
  }
  put_row("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "register_settings"},
                             {"value", {{"require_open_register", false}}}});
  const Json r = commit(cash_sale());
  EXPECT_TRUE(r["transaction"]["register_session_id"].is_null());
}

class ManagerPinTest : public CommitSaleTest {
 protected:
  void SetUp() override {
    CommitSaleTest::SetUp();
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa"}, {"credit_allowed", true},
                                {"credit_limit", 10}, {"outstanding_balance", 0}});
    put_row("cloud_settings", {{"id", "set2"}, {"business_id", "b1"}, {"key", "credit_settings"},
                               {"value", {{"over_limit", "approve"}}}});
  }
  void manager(const std::string& user, const std::string& role, const std::string& pin,
               std::optional<std::string> full_name) {
    auto hash = till_pin_hash(pin);
    ASSERT_TRUE(hash.has_value());
    member("b1", user, role, {{"pos_pin_hash", *hash}});
    if (full_name) put_row("profiles", {{"id", user}, {"full_name", *full_name}});
  }
  // 25 on account for a customer whose limit is 10.
  static Json credit_sale(const std::string& pin) {
    Json s = {{"businessId", "b1"},
              {"lines", Json::array({line("p1", 1, 25)})},
              {"tenders", Json::array({tender("credit", 25)})},
              {"customerId", "c1"},
              {"creditApprovalPin", pin}};
    return s;
  }
};

TEST_F(ManagerPinTest, AManagersPinLetsCreditPastTheLimitAndNeverReachesTheLog) {
  // Eight digits: a shorter PIN turns up by chance in the rows' random ids and times.
  manager("m1", "admin", "48213907", "Hassan Manager");
  LogCapture log;
  const Json r = commit(credit_sale(" 48213907 "));
  EXPECT_EQ(r["transaction"]["notes"], "Credit past the limit approved by Hassan Manager");
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("48213907"), std::string::npos) << l;
  // Nothing of the PIN is kept with the sale.
  EXPECT_EQ(dump_json(Json(rows("cloud_transactions"))).find("48213907"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE data LIKE '%48213907%'"), 0);
}

TEST_F(ManagerPinTest, WrongMissingAndNonManagerPinsAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string pin;
    std::string sentence;
  };
  const std::string no_pins =
      "No manager has a PIN set yet, so none can approve credit past the limit (Settings \u203a Team).";
  const std::vector<Case> cases = {
      {"nobody has a PIN", [] {}, "4821", no_pins},
      {"a cashier's PIN is no manager's", [&] { manager("k1", "cashier", "1111", "Kasim"); }, "1111", no_pins},
      {"wrong PIN", [&] { manager("m1", "owner", "4821", "Hassan"); }, "4820", "That PIN is not a manager's."},
      {"cashier PIN beside a manager's", [] {}, "1111", "That PIN is not a manager's."},
      {"a hash that does not read", [&] { member("b1", "m2", "admin", {{"pos_pin_hash", "$2b$08$broken"}}); }, "4822",
       "That PIN is not a manager's."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // A wrong PIN fails the sale even when it uses no credit.
    Json cash = cash_sale();
    cash["creditApprovalPin"] = c.pin;
    EXPECT_EQ(refused(cash), c.sentence);
    EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 0);
  }
}

TEST_F(ManagerPinTest, ApprovalDetails) {
  // No profile on this computer: "a manager"; a clear-text PIN of an older row still matches.
  member("b1", "m3", "admin", {{"pos_pin", " 7777 "}});
  Json r = commit(credit_sale("7777"));
  EXPECT_EQ(r["transaction"]["notes"], "Credit past the limit approved by a manager");

  // Blank PIN: no approval asked, so the over-limit sale is refused by the store.
  const std::string over = refused(credit_sale("   "));
  EXPECT_NE(over.find("over the limit"), std::string::npos) << over;
  EXPECT_NE(over.find("A manager's PIN lets it through."), std::string::npos) << over;

  // A cashier role allowed this till's setup counts as a manager.
  member("b1", "k2", "cashier", {{"pos_pin", "2222"}});
  permission_row("perm2", "b1", "cashier", "settings", true);
  put_row("profiles", {{"id", "k2"}, {"full_name", "Shifa"}});
  r = commit(credit_sale("2222"));
  EXPECT_EQ(r["transaction"]["notes"], "Credit past the limit approved by Shifa");
}

// The manager approvals take PINs from the same entry as the lock screen: trying every PIN at the
// drawer or the credit approval meets the same growing waits, and while one runs a right PIN
// answers as a wrong one does.
TEST_F(ManagerPinTest, ManagerPinsCountInTheLockScreensWrongPinLadder) {
  ManualClock clock{std::chrono::system_clock::now()};
  ScopedClock scoped(clock);
  ASSERT_TRUE(call("set_pin", {{"pin", "4821"}}).has_value());  // the owner's own PIN
  const auto wait = [](int seconds) {
    return "Too many wrong PINs. Try again in " + std::to_string(seconds) + " seconds.";
  };
  const std::string not_a_manager = "That PIN is not a manager's.";
  const std::string no_printer = "No receipt printer is set up. Choose one in Settings.";

  for (int i = 0; i < 5; ++i) EXPECT_EQ(ok_json("pin_unlock", {{"pin", "0000"}}), false);
  EXPECT_EQ(error_of("open_drawer", {{"pin", "4821"}}), wait(30));
  EXPECT_EQ(refused(credit_sale("4821")), wait(30));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 0);
  EXPECT_EQ(app_->pin_attempts.misses(), 5u);  // refused before anything was compared

  // Their wrong PINs lengthen the lock screen's wait, and the lock screen's theirs.
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(error_of("open_drawer", {{"pin", "4820"}}), not_a_manager);
  EXPECT_EQ(error_of("pin_unlock", {{"pin", "4821"}}), wait(60));
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(refused(credit_sale("4820")), not_a_manager);
  EXPECT_EQ(error_of("open_drawer", {{"pin", "4821"}}), wait(120));
  clock.advance(std::chrono::seconds(120));

  // A matching manager PIN starts the count afresh, as the lock screen's does.
  EXPECT_EQ(error_of("open_drawer", {{"pin", " 4821 "}}), no_printer);
  EXPECT_EQ(app_->pin_attempts.misses(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refused(credit_sale("1111")), not_a_manager);
  EXPECT_EQ(commit(credit_sale("4821"))["transaction"]["notes"], "Credit past the limit approved by Aisha Owner");
  EXPECT_EQ(app_->pin_attempts.misses(), 0u);
  // No PIN typed at the drawer is a miss, as a blank one is at the lock screen.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of("open_drawer", Json::object()), not_a_manager);
  EXPECT_EQ(error_of("open_drawer", {{"pin", "4821"}}), wait(30));
}

TEST(TillPin, HashesVerifyAndCompare) {
  auto hash = till_pin_hash(" 1234 ");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2b$08$"));
  const Json row = {{"pos_pin_hash", *hash}, {"pos_pin", "9999"}};
  EXPECT_TRUE(member_pin(row, "1234"));
  EXPECT_TRUE(member_pin(row, "\t1234 "));
  EXPECT_FALSE(member_pin(row, "1235"));
  // With a hash the clear PIN is not looked at.
  EXPECT_FALSE(member_pin(row, "9999"));
  EXPECT_FALSE(member_pin(row, "  "));
  EXPECT_FALSE(member_pin(Json{{"pos_pin_hash", ""}, {"pos_pin", ""}}, ""));
  EXPECT_TRUE(member_pin(Json{{"pos_pin_hash", ""}, {"pos_pin", "55"}}, "55"));
  EXPECT_FALSE(member_pin(Json{{"role", "owner"}}, "55"));
}

TEST_F(CommitSaleTest, ACouponQueuesItsRedemptionWithTheCustomerWhenTheShopKnowsThem) {
  put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa"}, {"email", "hawwa@x.mv"},
                              {"phone", "7000001"}, {"mobile", "9000001"}});
  put_row("cloud_customers", {{"id", "c9"}, {"business_id", "b9"}, {"name", "Elsewhere"}, {"email", "e@x.mv"}});
  struct Case {
    const char* customer;
    Json id, email, phone;
  };
  const std::vector<Case> cases = {
      {"c1", "c1", "hawwa@x.mv", "9000001"},
      {"walk-in", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customer);
    Json input = cash_sale();
    input["coupon"] = {{"code", " SAVE5 "}, {"amount", 5}};
    input["customerId"] = c.customer;
    const Json r = commit(input);
    const std::string sale_id = r["transaction"]["id"];
    JobRow job;
    for (auto& j : jobs("redeem_coupon")) {
      if (j.payload.value("transactionId", std::string()) == sale_id) job = std::move(j);
    }
    ASSERT_EQ(job.kind, "redeem_coupon");
    EXPECT_EQ(job.label, "Count coupon SAVE5 on " + r["transaction"]["transaction_number"].get<std::string>());
    EXPECT_EQ(job.depends_on, (std::vector<JobDependency>{{"cloud_transactions", sale_id}}));
    EXPECT_EQ(job.payload["transactionId"], sale_id);
    EXPECT_EQ(job.payload["businessId"], "b1");
    EXPECT_EQ(job.payload["code"], "SAVE5");
    EXPECT_EQ(job.payload["amount"], 5.0);
    EXPECT_EQ(job.payload["currency"], "MVR");
    EXPECT_EQ(job.payload["customerId"], c.id);
    EXPECT_EQ(job.payload["customerEmail"], c.email);
    EXPECT_EQ(job.payload["customerPhone"], c.phone);
  }
}

TEST_F(CommitSaleTest, TheDrawerOpensByTheTillsRuleAndAFailedPulseNeverFailsTheSale) {
  FakePrinter printer;
  auto devices = std::make_shared<PrinterDevices>();
  devices->tcp = patient_tcp_timeouts();
  app_->printer_devices = devices;
  struct Case {
    std::string rule;
    const char* tender;
    bool pulse;
  };
  const std::vector<Case> cases = {
      {"cash", "cash", true}, {"cash", "card", false}, {"always", "card", true}, {"never", "cash", false}};
  std::size_t expected_jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule + " " + c.tender);
    till(c.rule, printer.port());
    Json input = cash_sale();
    input["tenders"] = Json::array({tender(c.tender, 25)});
    const Json r = commit(input);
    const std::string id = r["transaction"]["id"];
    expected_jobs += c.pulse;
    if (c.pulse) ASSERT_TRUE(printer.wait_for_jobs(expected_jobs));
    EXPECT_EQ(printer.jobs().size(), expected_jobs);
    const auto events = count("SELECT count(*) FROM drawer_events WHERE transaction_id = '" + id + "'");
    EXPECT_EQ(events, c.pulse ? 1 : 0);
  }
  EXPECT_EQ(printer.jobs().front(), print::drawer_kick_bytes());
  {
    auto guard = lock_db(*app_->store);
    auto st = guard->prepare("SELECT reason, by_name, session_id FROM drawer_events ORDER BY created_at LIMIT 1");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "Sale P-T1-0001");
    EXPECT_EQ(*st->text(1), "u1@shop.test");
    EXPECT_EQ(*st->text(2), "rs-b1");
  }

  // A printer that is not there: the sale stands, a warning is logged, no event is written.
  LogCapture log;
  till("always", unused_local_port());
  const Json r = commit(cash_sale());
  EXPECT_TRUE(r["transaction"].is_object());
  EXPECT_TRUE(log.contains("the drawer did not open for a sale: "));
  EXPECT_EQ(count("SELECT count(*) FROM drawer_events"), 2);

  // No receipt printer: no pulse, no word.
  till("always", std::nullopt);
  LogCapture quiet;
  commit(cash_sale());
  EXPECT_FALSE(quiet.contains("drawer"));
}

TEST_F(CommitSaleTest, AnInvoiceEmailThatCannotBeQueuedLeavesTheSaleRecordedAndIsLogged) {
  LogCapture log;
  const Json r = commit(cash_sale(), {{"emailInvoice", true}});
  EXPECT_TRUE(r["transaction"].is_object());
  EXPECT_FALSE(r.contains("emailNotice"));
  // A walk-in sale has nobody to mail.
  EXPECT_TRUE(log.contains("sale invoice email for " + r["transaction"]["id"].get<std::string>() +
                           " not queued: The customer has no email. Add one on the customer to email the invoice."));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 1);
  EXPECT_TRUE(jobs("notify_order").empty());
  LogCapture quiet;
  commit(cash_sale(), {{"emailInvoice", false}});
  commit(cash_sale(), {{"emailInvoice", nullptr}});
  EXPECT_FALSE(quiet.contains("sale invoice email"));
}

TEST_F(CommitSaleTest, TheSaleIsTheOpenBusinesssWhateverThePageSent) {
  Json input = cash_sale();
  input["businessId"] = "b9";
  EXPECT_EQ(commit(input)["transaction"]["business_id"], "b1");
  EXPECT_EQ(error_of("commit_sale", {{"input", {{"lines", Json::array()}}}}),
            "invalid args `input` for command `commit_sale`: missing field `businessId`");
}

TEST(CommitResultRecord, WritesItsMembersInOrderWithNullForNonFiniteNumbers) {
  CommitResult r;
  r.transaction = {{"id", "t1"}, {"b", 1}, {"a", 2}};
  r.totals.subtotal = 10;
  r.totals.total = std::numeric_limits<double>::quiet_NaN();
  r.totals.tax_amount = std::numeric_limits<double>::infinity();
  r.totals.item_count = 3;
  r.change_due = std::nullopt;
  r.numbered_locally = true;
  EXPECT_EQ(dump_json(write_commit_result(r)),
            "{\"transaction\":{\"a\":2,\"b\":1,\"id\":\"t1\"},\"totals\":{\"subtotal\":10.0,\"lineDiscountTotal\":0.0,"
            "\"orderDiscountAmount\":0.0,\"couponAmount\":0.0,\"taxAmount\":null,\"total\":null,\"itemCount\":3.0,"
            "\"deliveryFee\":0.0,\"feesAmount\":0.0},\"changeDue\":null,\"oversold\":[],\"numberedLocally\":true}");
  r.change_due = -std::numeric_limits<double>::infinity();
  r.oversold = {"Tuna can"};
  const Json back = Json::parse(dump_json(write_commit_result(r)));
  EXPECT_TRUE(back["changeDue"].is_null());
  EXPECT_EQ(back["oversold"], Json::array({"Tuna can"}));
}

// The answer's text with the row's stored text put in is the answer as written from the tree.
TEST(CommitResultRecord, TheStoredRowsTextGivesTheSameAnswer) {
  CommitResult r;
  r.transaction = {{"id", "t1"},
                   {"customer_name", "Hawwa \u0780\u07a6\u0787\u07b0\u0788\u07a7 \"A\""},
                   {"total", 10.1},
                   {"items", Json::array({Json{{"quantity", 1.5}, {"sku", nullptr}}})},
                   {"loyalty_points_earned", 12345678901234},
                   {"adjustments", nullptr}};
  r.totals.subtotal = 10.1;
  r.change_due = 0.9;
  r.oversold = {"Tuna can"};
  const std::string written = dump_json(write_commit_result(r));
  EXPECT_EQ(write_commit_result_text(r), written);
  r.transaction_text = dump_json(r.transaction);
  EXPECT_EQ(write_commit_result_text(r), written);
}

}  // namespace
}  // namespace pos::test
