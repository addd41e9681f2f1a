// Opening the cash drawer without a sale: the pulse on the wire, the manager-PIN rule and the row
// each opening leaves in drawer_events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/docprint/receipt_data.hpp"
#include "app/team/manager_pin.hpp"
#include "print/escpos.hpp"
#include "tests/app/printing_fixture.hpp"

namespace pos::test {
namespace {

const std::string kPulse("\x1b\x70\x00\x19\xfa", 5);
constexpr std::string_view kDrawerManagerPin = "4321";

class DrawerOpening : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    set_till([&](Settings& s) {
      s.receipt_printer = PrinterSetting{printer_print_target(), "80mm"};
      s.no_sale_needs_pin = false;
    });
  }

  // A manager with a till PIN: an admin whose profile names them.
  void add_manager() {
    auto hash = till_pin_hash(kDrawerManagerPin);
    ASSERT_TRUE(hash.has_value());
    member("b1", "mgr", "admin", {{"pos_pin_hash", *hash}});
    put_row("profiles", {{"id", "mgr"}, {"full_name", "Mariyam Manager"}});
  }
  void pin_needed() {
    set_till([&](Settings& s) {
      s.receipt_printer = PrinterSetting{printer_print_target(), "80mm"};
      s.no_sale_needs_pin = true;
    });
  }

  struct Opening {
    std::string reason;
    Json by_name;
    Json transaction_id;
  };
  std::vector<Opening> openings() {
    std::vector<Opening> out;
    auto guard = lock_db(*app_->store);
    auto st = guard->prepare("SELECT reason, by_name, transaction_id FROM drawer_events ORDER BY created_at, rowid");
    EXPECT_TRUE(st.has_value());
    while (st && st->step().value_or(false)) {
      auto text = [&](int col) {
        auto v = st->opt_text(col);
        return v && *v ? Json(**v) : Json(nullptr);
      };
      out.push_back({text(0).get<std::string>(), text(1), text(2)});
    }
    return out;
  }
  static std::string email() { return "u1@shop.test"; }
};

TEST_F(DrawerOpening, SendsOnlyThePulseAndRecordsTheReasonAsTyped) {
  struct Case {
    Json reason;  // null: not sent
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {nullptr, "No sale: no reason given"},
      {"", "No sale: no reason given"},
      {" \t\u3000", "No sale: no reason given"},
      {"  float check  ", "No sale:   float check  "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json args = {{"pin", "9999"}};  // not asked for, so not looked at
    if (!cases[i].reason.is_null()) args["reason"] = cases[i].reason;
    EXPECT_EQ(shell_value("open_drawer", args), Json()) << i;
  }
  const auto jobs = printed(cases.size());
  ASSERT_EQ(jobs.size(), cases.size());
  for (const auto& job : jobs) EXPECT_EQ(job, kPulse);
  const auto rows = openings();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].reason, cases[i].recorded) << i;
    EXPECT_EQ(rows[i].by_name, email()) << i;
    EXPECT_EQ(rows[i].transaction_id, Json()) << i;
  }
}

TEST_F(DrawerOpening, AManagersPinIsNeededWhenTheTillSaysSo) {
  add_manager();
  pin_needed();
  for (const Json& pin : {Json("1234"), Json(""), Json(nullptr)}) {
    Json args = Json::object();
    if (!pin.is_null()) args["pin"] = pin;
    EXPECT_EQ(shell_error("open_drawer", args), "That PIN is not a manager's.") << pin;
  }
  EXPECT_TRUE(nothing_printed());
  EXPECT_TRUE(openings().empty());

  // The manager's name is recorded, though someone else is signed in.
  EXPECT_EQ(shell_value("open_drawer", {{"pin", " 4321 "}, {"reason", "change for the float"}}), Json());
  ASSERT_EQ(printed(1).size(), 1u);
  const auto rows = openings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].by_name, "Mariyam Manager");
  EXPECT_EQ(rows[0].reason, "No sale: change for the float");
}

// The drawer opens for a manager's PIN, never for a product's name: a name, a shop name or a
// footer holding ESC p (the pulse), GS V (a cut), DLE DC4 (a real-time pulse), "^" or "~" prints
// as the text that is left once the control characters are out. (Paid by card, so the sale
// itself opens no drawer.)
TEST_F(DrawerOpening, AProductNameThatHoldsThePulseNeverOpensTheDrawer) {
  add_manager();
  pin_needed();
  EXPECT_EQ(shell_error("open_drawer", Json::object()), "That PIN is not a manager's.");

  const std::string dirty = "Tea\x1bp0\x19\x19 Box\x1dV\x01\x10\x14\x01 ^XA~JA";
  const std::string clean = "Teap0 BoxV ^XA~JA";
  put_row("businesses", {{"id", "b1"}, {"name", "Reef\x1b@\x1d\x21\x11 Mart"}, {"currency", "MVR"},
                         {"receipt_footer", "Thanks\x10\x14\x01\x00\x05"}});
  product("tea", dirty, 5, 4);
  open_register();
  Json line = SalesTest::line("tea", 1, 5);
  line["name"] = dirty;
  const Json sale = shell_value("commit_sale", {{"input", {{"businessId", "b1"},
                                                           {"lines", Json::array({line})},
                                                           {"tenders", Json::array({tender("card", 5)})}}}});
  ASSERT_TRUE(sale.contains("transaction")) << sale.dump();
  EXPECT_EQ(shell_value("print_receipt", {{"transactionId", sale["transaction"]["id"]}}), Json());

  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string& job = jobs[0];
  EXPECT_EQ(job.find("\x1b\x70"), std::string::npos) << "the pulse reached the printer";
  EXPECT_EQ(job.find("\x10\x14"), std::string::npos);
  EXPECT_EQ(job.find("\x1dV"), job.size() - 4) << "the only cut is the receipt's own";
  EXPECT_NE(job.find("\n" + clean + "\n"), std::string::npos);
  EXPECT_NE(job.find("\x1b\x45\x01Reef@! Mart\n"), std::string::npos);
  EXPECT_NE(job.find("\x1b\x61\x01Thanks\n"), std::string::npos);

  // Byte for byte the receipt of the same sale with the texts as they read.
  auto business = load_document_business(*app_);
  ASSERT_TRUE(business.has_value());
  Json stored = sale["transaction"];
  (*business)["name"] = "Reef@! Mart";
  (*business)["receipt_footer"] = "Thanks";
  stored["items"][0]["name"] = clean;
  print::ReceiptData want = receipt_data(*business, stored);
  EXPECT_EQ(job, print::render_receipt_escpos(want, "80mm"));
  EXPECT_TRUE(openings().empty());
}

TEST_F(DrawerOpening, WithoutAnyManagerPinTheDrawerOpensAndUnreadableSettingsAskForOne) {
  pin_needed();
  EXPECT_EQ(shell_value("open_drawer", {{"target", printer_target()}}), Json());
  ASSERT_EQ(printed(1).size(), 1u);

  add_manager();
  break_till_settings();
  EXPECT_EQ(shell_error("open_drawer", {{"target", printer_target()}}), "That PIN is not a manager's.");
  EXPECT_EQ(shell_value("open_drawer", {{"target", printer_target()}, {"pin", "4321"}}), Json());
  EXPECT_EQ(printed(2).size(), 2u);
  EXPECT_EQ(openings().size(), 2u);
}

TEST_F(DrawerOpening, NobodySignedInLeavesTheNameEmpty) {
  app_->cloud->session.take();
  // Nobody at all: the session that opened the business has ended, and the drawer stays shut.
  EXPECT_EQ(shell_error("open_drawer", Json::object()), "The session has ended; sign in again");
  // The owner of a business kept only on this computer has no session, so no name.
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Aisha","email":null,"phone":null})"));
    // A business kept only here names its owner made here.
    auto business = get_row(*g, "businesses", "b1");
    ASSERT_TRUE(business && *business);
    Json row = **business;
    row["owner_id"] = "lo";
    ASSERT_TRUE(upsert_row(*g, "businesses", row).has_value());
  }
  member("b1", "lo", "owner");
  EXPECT_EQ(shell_value("open_drawer", Json::object()), Json());
  ASSERT_EQ(printed(1).size(), 1u);
  const auto rows = openings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].by_name, Json());
}

TEST_F(DrawerOpening, APrinterThatIsNotThereRecordsNothing) {
  const Json nowhere = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", unused_local_port()}};
  EXPECT_FALSE(shell_error("open_drawer", {{"target", nowhere}}).empty());
  EXPECT_TRUE(openings().empty());

  // A named printer opens the drawer though the till has no receipt printer.
  set_till([](Settings& s) { s.no_sale_needs_pin = false; });
  EXPECT_EQ(shell_error("open_drawer", Json::object()), "No receipt printer is set up. Choose one in Settings.");
  EXPECT_EQ(shell_value("open_drawer", {{"target", printer_target()}}), Json());
  EXPECT_EQ(printed(1), std::vector<std::string>{kPulse});
  EXPECT_EQ(openings().size(), 1u);

  app_->set_business_id(std::nullopt);
  EXPECT_EQ(shell_error("open_drawer", {{"target", printer_target()}}), "No business is open.");
  EXPECT_EQ(openings().size(), 1u);
}

}  // namespace
}  // namespace pos::test
