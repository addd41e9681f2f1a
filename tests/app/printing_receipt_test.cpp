// The receipt of a committed sale, kitchen tickets and the paper test page, sent through the
// headless shell to a printer on the loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/docprint/receipt_data.hpp"
#include "core/store/jobs.hpp"
#include "print/escpos.hpp"
#include "print/slips.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

using namespace std::string_literals;

// A picture the logo decoder takes: 10 x 10 black pixels.
std::string black_ppm() { return "P6\n10 10\n255\n" + std::string(300, '\0'); }
// ESC/POS starts a raster image with these bytes, GS v 0, so finding them in a job shows that a
// picture was sent to the printer.
constexpr std::string_view kRaster = "\x1d\x76\x30";
// The lead-in of the verification part. A receipt printed before its code is issued must not
// contain it.
constexpr std::string_view kVerifyLine = "Verify this document at";

// A test starts with an open register, one committed cash sale and a logo on disk, but with no
// receipt printer set up. A test that wants the till's own printer has to call set_till first, and
// the refusals further down rely on its absence.
class ReceiptPrinting : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    // The logo is a file named by the business id, without an extension. The stream is a
    // temporary, so it is flushed and closed at the end of its statement, before anything prints.
    // Binary mode keeps the newlines of the picture's header unchanged on every platform.
    std::filesystem::create_directories(dir_.path() / "logos");
    std::ofstream(dir_.path() / "logos" / "b1", std::ios::binary) << black_ppm();
    open_register();
    // The sale goes through the same command the page uses, so it also leaves its follow-up work
    // in the store. The job counted by code_jobs comes from here and not from a print.
    const Json committed = shell_value("commit_sale", {{"input", cash_sale()}});
    sale_ = committed["transaction"];
    sale_id_ = sale_["id"].get<std::string>();
  }

  // The encoder's bytes of the stored sale, as this business prints it.
  std::string receipt_bytes(std::string_view paper, bool logo, std::optional<std::string> code) {
    // The expected bytes are built from the stored row and not from the command's answer. Logo and
    // code are set by hand afterwards, so the caller says which of them the receipt must carry.
    // The code is overwritten even when it is nullopt.
    auto business = load_document_business(*app_);
    EXPECT_TRUE(business.has_value());
    print::ReceiptData r = receipt_data(*business, row("cloud_transactions", sale_id_));
    if (logo) r.logo = black_ppm();
    r.verification_code = std::move(code);
    return print::render_receipt_escpos(r, paper);
  }
  // A failed read and a missing row both come back as a null Json. The lock lasts until the
  // return, so the caller is free to run shell commands afterwards.
  Json row(const std::string& table, const std::string& id) {
    auto guard = lock_db(*app_->store);
    auto r = get_row(*guard, table, id);
    return r && *r ? **r : Json();
  }
  // Counts the rows whatever their state, so a second request for a code shows up as 2.
  std::int64_t code_jobs() { return count("SELECT count(*) FROM jobs WHERE kind = 'issue_code'"); }

  Json sale_;
  std::string sale_id_;
};

// One sale is printed twice, with and without a target, while the till is set to 58 mm. The paper
// of the two jobs therefore tells which rule chose it.
TEST_F(ReceiptPrinting, CommittedSalePrintsTheEncodersBytesOnThePaperOfItsPrinter) {
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "58mm"}; });
  // The capture has to exist before the first print, or that print's line would be missing from
  // the count at the end.
  LogCapture log;

  // An explicit printer prints the 80 mm layout, whatever the till's printer says.
  EXPECT_EQ(shell_value("print_receipt", {{"transactionId", sale_id_}, {"target", printer_target()}}), Json());
  // The till's own receipt printer prints on its 58 mm paper.
  EXPECT_EQ(shell_value("print_receipt", {{"transactionId", sale_id_}}), Json());
  const auto jobs = printed(2);
  // ASSERT ends the test here when a job is missing; the lines below index into the list and would
  // read past its end.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], receipt_bytes("80mm", true, std::nullopt));
  EXPECT_EQ(jobs[1], receipt_bytes("58mm", true, std::nullopt));
  // On 80 mm paper a rule is 42 dashes wide.
  EXPECT_NE(jobs[0].find(std::string(42, '-') + "\n"), std::string::npos);
  // The narrow paper holds 32 columns. A run of 33 dashes would mean that a wider rule had slipped
  // into the 58 mm layout.
  EXPECT_EQ(jobs[1].find(std::string(33, '-')), std::string::npos);
  EXPECT_NE(jobs[0].find(kRaster), std::string::npos) << "the till prints logos by default";

  // One line per receipt, naming the sale's number and where it went.
  const std::string number = sale_["transaction_number"].get<std::string>();
  // Both prints reach the same printer, one by its explicit target and one through the settings,
  // so a single target text fits both log lines.
  const std::string where = dump_json(print_target_json(printer_print_target()));
  // Other log lines are skipped, and the final count catches a receipt that was logged twice or
  // not at all.
  int lines = 0;
  for (const auto& l : log.lines()) {
    if (l.find("printing a receipt") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(l.find("radidev_pos::printing"), std::string::npos) << l;
    EXPECT_NE(l.find("number=" + number), std::string::npos) << l;
    EXPECT_NE(l.find("target=" + where), std::string::npos) << l;
  }
  EXPECT_EQ(lines, 2);
}

// The first job is printed before the code is stored and the next three after it, with afterSale
// true, false and left out. Those three must be the same bytes.
TEST_F(ReceiptPrinting, TheCodeComesOnceIssuedAndAfterSaleChangesNothing) {
  const Json to_printer = {{"transactionId", sale_id_}, {"target", printer_target()}};
  EXPECT_EQ(shell_value("print_receipt", to_printer), Json());
  ASSERT_EQ(printed(1).size(), 1u);
  EXPECT_EQ(printer_.jobs()[0].find(kVerifyLine), std::string::npos);
  // The sale's commit asked for its code; the print asks for no second one.
  EXPECT_EQ(code_jobs(), 1);

  {
    // The block ends the lock before the prints below need the store.
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(store_doc_code(*guard, "sale", sale_id_, "1234567890").has_value());
  }
  // Null stands for an argument that is not sent: the key is left out and no null reaches the
  // command.
  for (const Json& after : {Json(true), Json(false), Json(nullptr)}) {
    Json args = to_printer;
    if (!after.is_null()) args["afterSale"] = after;
    EXPECT_EQ(shell_value("print_receipt", args), Json()) << after;
  }
  const auto jobs = printed(4);
  ASSERT_EQ(jobs.size(), 4u);
  const std::string with_code = receipt_bytes("80mm", true, "1234567890");
  // The loop starts at 1 because job 0 was printed while there was no code yet.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(jobs[i], with_code) << i;
  // The ten digits are printed in two groups of five: 1234567890 becomes 12345 67890.
  EXPECT_NE(jobs[1].find("Code 12345 67890"), std::string::npos);
  EXPECT_EQ(code_jobs(), 1);
}

// The target is named in both prints, so the settings decide nothing but the logo. Switched off,
// it is left out; once the settings cannot be read, the default applies and it is back.
TEST_F(ReceiptPrinting, TheLogoFollowsTheTillAndUnreadableSettingsStillPrintWithIt) {
  const Json to_printer = {{"transactionId", sale_id_}, {"target", printer_target()}};
  set_till([](Settings& s) { s.receipt_logo = false; });
  EXPECT_EQ(shell_value("print_receipt", to_printer), Json());
  // This comes after the first print on purpose. The choice saved above, no logo, is lost with the
  // settings, so the second job differs from the first.
  break_till_settings();
  EXPECT_EQ(shell_value("print_receipt", to_printer), Json());
  const auto jobs = printed(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], receipt_bytes("80mm", false, std::nullopt));
  EXPECT_EQ(jobs[1], receipt_bytes("80mm", true, std::nullopt));
  EXPECT_NE(jobs[1].find(kRaster), std::string::npos);
  // Without a printer named the settings are needed, and their fault is the answer.
  EXPECT_FALSE(shell_error("print_receipt", {{"transactionId", sale_id_}}).empty());
}

TEST_F(ReceiptPrinting, RefusalsPrintNothing) {
  // This sale is in the store but belongs to another business. It must get the same answer as an
  // id that does not exist.
  put_row("cloud_transactions", {{"id", "t-b2"}, {"business_id", "b2"}, {"transaction_number", "X-1"}});
  struct Case {
    Json args;
    // An empty text means that some error is expected but its wording is left open, as for the
    // port where nothing listens.
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"transactionId", "nope"}, {"target", printer_target()}}, "That sale is not here."},
      {{{"transactionId", "t-b2"}, {"target", printer_target()}}, "That sale is not here."},
      {{{"transactionId", sale_id_}}, "No receipt printer is set up. Choose one in Settings."},
      {{{"transactionId", sale_id_},
        {"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", unused_local_port()}}}},
       ""},
  };
  for (const auto& c : cases) {
    const std::string error = shell_error("print_receipt", c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty()) << "a printer that is not there";
    } else {
      EXPECT_EQ(error, c.error) << c.args.dump();
    }
  }
  // The sale id is still that of b1. The missing business is reported before the sale is looked
  // up, otherwise the answer would be that the sale is not here.
  open_business("b9");
  member("b9", user_, "owner");  // a member, whose business has not come down yet
  EXPECT_EQ(shell_error("print_receipt", {{"transactionId", sale_id_}, {"target", printer_target()}}),
            "The business is not on this computer.");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(shell_error("print_receipt", {{"transactionId", sale_id_}, {"target", printer_target()}}),
            "No business is open.");
  // One check at the end covers the refusals above, since a job sent by an earlier case would
  // still be there.
  EXPECT_TRUE(nothing_printed());
}

// A ticket with every line the kitchen reads.
Json kitchen_ticket() {
  // These values must stay equal to those of kitchen_ticket_record, because a test prints this
  // Json and compares the job with the layout of that record.
  return {
      {"station", "grill"}, {"label", "Table 4"},
      {"time", "12:30"},    {"items", Json::array({{{"name", "Tuna steak"}, {"quantity", 2}, {"note", "well done"}}})},
      {"guests", 3},        {"orderNumber", "17"}};
}

// The same ticket written out by hand, not read from the Json. The comparison thus also covers how
// the page's names, such as orderNumber, land in the record.
print::Kot kitchen_ticket_record() {
  print::Kot k;
  k.station = "grill";
  k.label = "Table 4";
  k.time = "12:30";
  k.items = {{2, "Tuna steak", std::nullopt, "well done"}};
  k.guests = 3;
  k.order_number = "17";
  return k;
}

// An exact "58mm" or "80mm" wins. Anything else counts as not sent, and then a named printer gets
// 80 mm and the till's own printer gets its set paper. So "58MM" to a named printer prints at 80
// mm, and "a4" without one prints at 58 mm.
TEST_F(ReceiptPrinting, KitchenTicketsTakeOnlyAnExactPaperName) {
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "58mm"}; });
  struct Case {
    Json paper;  // null: not sent
    bool named_printer;
    std::string layout;
  };
  const std::vector<Case> cases = {
      {nullptr, true, "80mm"}, {nullptr, false, "58mm"}, {"58mm", true, "58mm"}, {"80mm", false, "80mm"},
      {"a4", false, "58mm"},   {"58 mm", true, "80mm"},  {"58MM", true, "80mm"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Json args = {{"kot", kitchen_ticket()}};
    if (c.named_printer) args["target"] = printer_target();
    if (!c.paper.is_null()) args["paper"] = c.paper;
    EXPECT_EQ(shell_value("print_kot", args), Json()) << i;
    // Jobs add up over the loop: after case i there are i + 1 of them, and jobs[i] is the newest.
    const auto jobs = printed(i + 1);
    ASSERT_EQ(jobs.size(), i + 1);
    EXPECT_EQ(jobs[i], print::kot_layout(kitchen_ticket_record(), c.layout)) << i << " " << c.paper;
  }
}

TEST_F(ReceiptPrinting, ABadTicketIsRefusedBeforeAPrinterIsChosen) {
  // No receipt printer is set up, so a ticket that got as far as the printer choice would say so.
  struct Case {
    // The field is removed when the value is null and overwritten otherwise, with isVoid as the
    // exception.
    std::string drop_or_set;
    Json value;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"station", nullptr, "missing field `station`"},
      {"items", nullptr, "missing field `items`"},
      {"isVoid", Json(nullptr), "invalid type: null, expected a boolean"},
      {"guests", -1, "invalid value: integer `-1`, expected u32"},
      {"guests", 2.5, "invalid type: floating point `2.5`, expected u32"},
  };
  for (const auto& c : cases) {
    Json ticket = kitchen_ticket();
    // For isVoid the null itself is the fault under test, so it is sent and not turned into a
    // missing field.
    if (c.value.is_null() && c.drop_or_set != "isVoid") {
      ticket.erase(c.drop_or_set);
    } else {
      ticket[c.drop_or_set] = c.value;
    }
    // The paper is of a wrong type as well, yet the answer names kot: the ticket is read first.
    EXPECT_EQ(shell_error("print_kot", {{"kot", ticket}, {"paper", 5}}),
              "invalid args `kot` for command `print_kot`: " + c.reason)
        << c.drop_or_set;
  }
  Json absent = kitchen_ticket();
  // Unlike isVoid, these two fields may be null and then count as absent. The ticket passes the
  // reader, and the missing printer becomes the answer.
  absent["guests"] = nullptr;
  absent["orderType"] = nullptr;
  EXPECT_EQ(shell_error("print_kot", {{"kot", absent}}), "No receipt printer is set up. Choose one in Settings.");
  EXPECT_TRUE(nothing_printed());
}

TEST_F(ReceiptPrinting, TestPageWidthFollowsThePaperNameExactly) {
  // Only the exact name "58mm" gives the narrow width. An unknown name, even "58", falls back to
  // 42 columns.
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"58mm", 32}, {"80mm", 42}, {"a4", 42}, {"58", 42}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(shell_value("print_test", {{"target", printer_target()}, {"paper", cases[i].first}}), Json());
    const auto jobs = printed(i + 1);
    ASSERT_EQ(jobs.size(), i + 1);
    EXPECT_EQ(jobs[i], print::printer_width_test(cases[i].first));
    // The rule has a newline on both sides in the searched text, so its length must match exactly
    // and a longer rule would not pass.
    EXPECT_NE(jobs[i].find("Column width: " + std::to_string(cases[i].second) + " chars\n" +
                           std::string(cases[i].second, '-') + "\n"),
              std::string::npos)
        << cases[i].first;
  }
  // Target and paper are both wrong here, and the target is the one reported.
  EXPECT_EQ(shell_error("print_test", {{"target", {{"kind", "fax"}}}, {"paper", 5}}),
            "invalid args `target` for command `print_test`: unknown variant `fax`, expected one of `system`, `tcp`, "
            "`usb`, `serial`");
}

}  // namespace
}  // namespace pos::test
