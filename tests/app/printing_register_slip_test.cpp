// The X and Z cash-up slips of a register session: the rows of a fixed session as the report lays
// them out, printed at both widths, and the time zone, bank part and text rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/printing/z_report.hpp"
#include "core/books/drawer_events.hpp"
#include "core/till/register_session.hpp"
#include "print/slips.hpp"
#include "tests/app/printing_fixture.hpp"

namespace pos::test {
namespace {

using print::SlipRow;
using namespace std::string_literals;

// The slip's subtitle shows the first eight characters of this id, rs-01234.
constexpr std::string_view kSlipSession = "rs-0123456789ab";
// Thirty characters, thirty-three bytes.
constexpr std::string_view kLongReason = "Caf\u00e9 cr\u00e8me for the \u00e9quipe, ok!";

// Without a value the row is a label alone, as in the opening lines of the slip.
SlipRow slip_plain(std::string label, std::optional<std::string> value = std::nullopt) {
  return {std::move(label), std::move(value), false};
}
SlipRow slip_bold(std::string label, std::string value) { return {std::move(label), std::move(value), true}; }
// A lone "-" as the label, without a value, is the divider between the groups of the slip.
SlipRow slip_line() { return {"-", std::nullopt, false}; }

// The fixed session: float 500.00 and bank 1000.00; a cash sale of 100.00 (120.00 tendered, 20.00
// change), a sale of 80.00 paid 50.00 by card and 30.00 by transfer, a cash return of 25.00;
// 40.00 paid in, 30.00 paid out; the drawer opened twice, once without a sale.
// Cash expected: 500 + 120 - 20 - 25 + 40 - 30 = 585.00. Bank: 1000 + 50 + 30 = 1080.00.
class RegisterSlip : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    // No timezone is stored, so the slip falls back to Maldives time, five hours ahead of UTC.
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    session(Json::object());
    // The payment holds what was handed over, 120, and the change is kept apart. The cash of this
    // sale is therefore 120 - 20 = 100.
    sale("t1", 100, {{{"method", "cash"}, {"amount", 120}}}, 20);
    // One sale paid in two ways adds to two method rows, but counts once among the sales.
    sale("t2", 80, {{{"method", "card"}, {"amount", 50}}, {{"method", "bank_transfer"}, {"amount", 30}}}, 0);
    // The return is written out in full because it needs a transaction type, and sale() sets none.
    // Its total and its payment are negative, which lowers CASH on the slip to 120 - 20 - 25 =
    // 75.00.
    put_row("cloud_transactions", {{"id", "t3"},
                                   {"business_id", "b1"},
                                   {"register_session_id", kSlipSession},
                                   {"status", "completed"},
                                   {"transaction_type", "return"},
                                   {"total", -25},
                                   {"payments", Json::array({{{"method", "cash"}, {"amount", -25}}})},
                                   {"created_at", "2025-03-05T06:00:00Z"}});
    movement("m1", "in", 40, "Float top-up");
    // The amount is stored without a sign. The kind "out" is what makes it -30.00 on the slip.
    movement("m2", "out", 30, std::string(kLongReason));
    // The lock is taken only now, because movement() above takes it for itself.
    auto guard = lock_db(*app_->store);
    // The drawer events below are given no session id, so the register's current session has to be
    // stored before them.
    ASSERT_TRUE(meta_set(*guard, register_session_key("b1"), std::string(kSlipSession)).has_value());
    ASSERT_TRUE(record_drawer_event(*guard, "b1", "No sale: no reason given", std::nullopt, std::nullopt));
    ASSERT_TRUE(record_drawer_event(*guard, "b1", "Sale P-T1-0001", "t1", std::nullopt));
  }

  // The session row, open unless `extra` says otherwise.
  void session(const Json& extra) {
    // The opening time has microseconds and a numeric offset, while the closing time ends in Z, so
    // the slip has to read both forms.
    Json row = {{"id", kSlipSession},
                {"business_id", "b1"},
                {"status", "open"},
                {"opened_by", "Aisha"},
                {"opening_cash", 500},
                {"opening_bank", 1000},
                {"opened_at", "2025-03-05T03:00:00.000000+00:00"}};
    // Keys in `extra` replace those above and the rest stay. Closing the session this way keeps
    // its float, its opener and its opening time.
    row.update(extra);
    put_row("cloud_register_sessions", row);
  }
  void sale(const std::string& id, double total, Json payments, double change) {
    // The row has no transaction_type, and such a row counts as a sale.
    put_row("cloud_transactions", {{"id", id},
                                   {"business_id", "b1"},
                                   {"register_session_id", kSlipSession},
                                   {"status", "completed"},
                                   {"total", total},
                                   {"payments", std::move(payments)},
                                   {"change_given", change},
                                   {"created_at", "2025-03-05T05:00:00Z"}});
  }
  // The id must be one letter and one digit: the digit becomes the last one of the seconds, so
  // "m1" is stored at 07:00:01 and "m2" a second later. A longer number would spoil the timestamp.
  void movement(const std::string& id, const std::string& kind, double amount, const std::string& reason) {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(
        guard
            ->execute("INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, "
                      "reason) VALUES (?1, 'b1', ?2, ?3, ?4, ?5, ?6)",
                      {id, std::string(kSlipSession), "2025-03-05T07:00:0" + id.substr(1) + "Z", kind, amount, reason})
            .has_value());
  }
  void close_session() {
    // The differences are stored by hand and must agree with the sums of the fixed session: 582.50
    // counted against 585.00 expected is -2.50, and 1080 against 1080 is 0. If an amount in SetUp
    // changes, these have to change with it.
    session({{"status", "closed"},
             {"closed_at", "2025-03-05T15:30:00Z"},
             {"closing_cash", 582.5},
             {"cash_difference", -2.5},
             {"closing_bank", 1080},
             {"bank_difference", 0}});
  }

  // The rows of the Part's table for this session.
  static std::vector<SlipRow> expected_rows(bool closed) {
    // Times are shown in Maldives time: 03:00 UTC becomes 08:00, and the close at 15:30 UTC
    // becomes 20:30.
    std::vector<SlipRow> rows = {slip_plain("Opened 05/03/2025, 08:00:00"), slip_plain("By Aisha")};
    if (closed) rows.push_back(slip_plain("Closed 05/03/2025, 20:30:00"));
    // These rows are the same on both slips. Methods are printed in capitals, with a space for the
    // underscore of bank_transfer. The long reason is cut after 18 characters, which are 20 bytes,
    // so a cut by bytes must not split an accented letter.
    const std::vector<SlipRow> middle = {
        slip_line(),
        slip_plain("Opening float", "500.00"),
        slip_plain("Sales (2)", "180.00"),
        slip_plain("Returns (1)", "-25.00"),
        slip_line(),
        slip_plain("BANK TRANSFER", "30.00"),
        slip_plain("CARD", "50.00"),
        slip_plain("CASH", "75.00"),
        slip_line(),
        slip_plain("In Float top-up", "40.00"),
        slip_plain("Out Caf\u00e9 cr\u00e8me for the", "-30.00"),
        slip_plain("Drawer opened 2 times", "1 no sale"),
        slip_line(),
        slip_bold("EXPECTED CASH", "585.00"),
    };
    rows.insert(rows.end(), middle.begin(), middle.end());
    // What was counted is known only after the close, so the X slip goes straight from the
    // expected cash to the bank part.
    if (closed) {
      rows.push_back(slip_plain("Counted", "582.50"));
      rows.push_back(slip_bold("Difference", "-2.50"));
    }
    rows.push_back(slip_line());
    rows.push_back(slip_plain("Opening bank", "1000.00"));
    // Card 50 and transfer 30 make 80. Cash sales do not touch the bank, so 1000 + 80 gives the
    // expected 1080.
    rows.push_back(slip_plain("Card and transfers", "80.00"));
    rows.push_back(slip_bold("EXPECTED BANK", "1080.00"));
    if (closed) {
      rows.push_back(slip_plain("In the bank", "1080.00"));
      rows.push_back(slip_bold("Difference", "0.00"));
    }
    return rows;
  }
};

// The printer choice decides the paper as it does for receipts: a named target gives 80 mm, the
// till's own printer its 58 mm.
TEST_F(RegisterSlip, XAndZSlipsOfAFixedSessionAtBothWidths) {
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "58mm"}; });
  struct Case {
    bool closed;
    bool named_printer;
    std::string paper;
  };
  // The open cases must come first. close_session changes the stored row, and nothing opens it
  // again for a later case.
  const std::vector<Case> cases = {
      {false, true, "80mm"}, {false, false, "58mm"}, {true, true, "80mm"}, {true, false, "58mm"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.closed) close_session();
    Json args = {{"sessionId", kSlipSession}};
    if (c.named_printer) args["target"] = printer_target();
    EXPECT_EQ(shell_value("print_z_report", args), Json()) << i;
    const auto jobs = printed(i + 1);
    ASSERT_EQ(jobs.size(), i + 1);
    const std::string title = c.closed ? "Reef Mart \u2014 Z REPORT" : "Reef Mart \u2014 X REPORT";
    // The whole job is compared, so a row that is missing, added or out of place fails, and so
    // does a wrong width.
    EXPECT_EQ(jobs[i], print::slip_escpos(title, "Till session rs-01234", expected_rows(c.closed), c.paper)) << i;
    // The bold cash line, its amount ending at the paper's last column.
    const std::size_t width = c.paper == "58mm" ? 32 : 42;
    // Label and amount take 13 + 6 = 19 columns, which leaves 23 spaces on 80 mm and 13 on 58 mm.
    // The literal is split after \x01 because the E that follows is a hex digit and would be read
    // as part of the escape. The s suffix keeps the final zero byte, where a plain C string would
    // end.
    EXPECT_NE(jobs[i].find("\x1b\x45\x01"
                           "EXPECTED CASH" +
                           std::string(width - 19, ' ') + "585.00\n\x1b\x45\x00"s),
              std::string::npos)
        << i;
  }
}

// The rows are built directly here, with no store and no printer. The summary stays the same, so
// differences between the cases come from the business and session rows alone.
TEST_F(RegisterSlip, RowsFollowTheSessionAndTheBusiness) {
  // A summary with cash and nothing else: no bank opening, no returns, no movements. The parts for
  // those must then be left out and not printed as zeros. Expected cash is 100 + 12.50 = 112.50.
  SessionSummary cash_only;
  cash_only.opening_cash = 100;
  cash_only.sales = 1;
  cash_only.sales_total = 12.5;
  cash_only.by_method = {{"cash", 12.5}};
  cash_only.expected_cash = 112.5;

  struct Case {
    const char* name;
    Json business;
    Json session;
    std::vector<SlipRow> rows;
  };
  const Json open = {{"status", "open"}, {"opened_at", "2025-03-05T03:00:00Z"}};
  const std::vector<SlipRow> cash_rows = {slip_line(),
                                          slip_plain("Opening float", "100.00"),
                                          slip_plain("Sales (1)", "12.50"),
                                          slip_line(),
                                          slip_plain("CASH", "12.50"),
                                          slip_line(),
                                          slip_bold("EXPECTED CASH", "112.50")};
  // The head is taken by value, so extending it leaves the caller's rows alone, and calls can be
  // nested to add a tail as well.
  auto with = [](std::vector<SlipRow> head, const std::vector<SlipRow>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // 03:00 UTC is 08:00 in the Maldives and 12:00 in Tokyo; an unknown zone falls back to the
  // Maldives. A time that cannot be read is printed as it stands. The status must be exactly
  // "closed": "Closed" with a capital still gives the rows of an open session. Nobody is named as
  // opener, so "By " stays with nothing after it.
  const std::vector<Case> cases = {
      {"no zone: the Maldives",
       {{"name", "Reef Mart"}},
       open,
       with({slip_plain("Opened 05/03/2025, 08:00:00"), slip_plain("By ")}, cash_rows)},
      {"a zone of its own",
       {{"name", "Reef Mart"}, {"timezone", "Asia/Tokyo"}},
       open,
       with({slip_plain("Opened 05/03/2025, 12:00:00"), slip_plain("By ")}, cash_rows)},
      {"a zone nobody knows",
       {{"name", "Reef Mart"}, {"timezone", "Mars/Olympus"}},
       open,
       with({slip_plain("Opened 05/03/2025, 08:00:00"), slip_plain("By ")}, cash_rows)},
      {"a time that is no time",
       {{"name", "Reef Mart"}},
       {{"opened_at", "yesterday morning"}, {"status", "Closed"}},
       with({slip_plain("Opened yesterday morning"), slip_plain("By ")}, cash_rows)},
      {"closed without counts",
       {{"name", "Reef Mart"}},
       {{"status", "closed"}, {"opened_at", "2025-03-05T03:00:00Z"}, {"closed_at", "soon"}},
       with(with({slip_plain("Opened 05/03/2025, 08:00:00"), slip_plain("By "), slip_plain("Closed soon")}, cash_rows),
            {slip_plain("Counted", "0.00"), slip_bold("Difference", "0.00")})},
  };
  for (const auto& c : cases) {
    const auto slip = register_report_slip(c.business, c.session, "abc", cash_only);
    // An id shorter than eight characters is shown whole.
    EXPECT_EQ(slip.subtitle, "Till session abc") << c.name;
    // The sizes must match before the rows are compared one by one, or the loop could index past
    // the end of the slip.
    ASSERT_EQ(slip.rows.size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(slip.rows[i].label, c.rows[i].label) << c.name << " " << i;
      EXPECT_EQ(slip.rows[i].value, c.rows[i].value) << c.name << " " << i;
      EXPECT_EQ(slip.rows[i].bold, c.rows[i].bold) << c.name << " " << i;
    }
  }
  // Without a name the title begins with the separator.
  EXPECT_EQ(register_report_slip(Json{{"name", 5}}, open, "abc", cash_only).title, " \u2014 X REPORT");
}

// A drawer counted to the cent prints a difference of 0.00, though the float's 0.1 and a sale's
// 0.2 add up to a hair over 0.3 in binary; a return of nothing prints no "-0.00" either.
TEST_F(RegisterSlip, ACountToTheCentPrintsNoMinusZero) {
  put_row("cloud_register_sessions", {{"id", "rs-tiny"},
                                      {"business_id", "b1"},
                                      {"status", "open"},
                                      {"opened_by", "Aisha"},
                                      {"opening_cash", 0.1},
                                      {"opening_bank", 0},
                                      {"opened_at", "2025-03-05T03:00:00Z"}});
  put_row("cloud_transactions", {{"id", "t-tiny"},
                                 {"business_id", "b1"},
                                 {"register_session_id", "rs-tiny"},
                                 {"status", "completed"},
                                 {"total", 0.2},
                                 {"payments", Json::array({{{"method", "cash"}, {"amount", 0.2}}})},
                                 {"created_at", "2025-03-05T05:00:00Z"}});
  // A floating-point zero can carry a minus sign, and formatted to two decimals that would read
  // -0.00. This return puts such a zero within reach of the Returns row.
  put_row("cloud_transactions", {{"id", "t-free"},
                                 {"business_id", "b1"},
                                 {"register_session_id", "rs-tiny"},
                                 {"status", "completed"},
                                 {"transaction_type", "return"},
                                 {"total", 0},
                                 {"payments", Json::array()},
                                 {"created_at", "2025-03-05T06:00:00Z"}});
  {
    auto guard = lock_db(*app_->store);
    // close_register below is told the business but no session. This entry replaces the one from
    // SetUp, so the small session is the one that gets closed.
    ASSERT_TRUE(meta_set(*guard, register_session_key("b1"), "rs-tiny").has_value());
  }
  // In binary 0.1 + 0.2 is 0.30000000000000004, so 0.3 counted minus that is about
  // -0.00000000000000006. Rounded to two decimals without care, it would keep its sign.
  const Json closed = shell_value("close_register", {{"input", {{"businessId", "b1"}, {"closingCash", 0.3}}}});
  // If the close failed, the slip would be an X report without a difference row, and the checks
  // below would mislead.
  ASSERT_EQ(closed["session"]["status"], "closed") << closed.dump();

  EXPECT_EQ(shell_value("print_z_report", {{"sessionId", "rs-tiny"}, {"target", printer_target()}}), Json());
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The search covers the whole job, so a minus zero in the bank part or among the methods fails
  // too.
  EXPECT_EQ(jobs[0].find("-0.00"), std::string::npos) << jobs[0];
  // The gap is the paper's 42 columns less 10 for the label and 4 for the amount, 28 spaces. The
  // literal is split because the D of the label is a hex digit and would join the escape before
  // it.
  EXPECT_NE(jobs[0].find("\x1b\x45\x01" "Difference" + std::string(42 - 10 - 4, ' ') + "0.00\n"), std::string::npos)
      << jobs[0];
  EXPECT_NE(jobs[0].find("Returns (1)" + std::string(42 - 11 - 4, ' ') + "0.00\n"), std::string::npos) << jobs[0];
}

TEST_F(RegisterSlip, RefusalsPrintNothing) {
  // The session exists but belongs to another business, and gets the same answer as an unknown id.
  put_row("cloud_register_sessions", {{"id", "rs-other"}, {"business_id", "b2"}, {"status", "open"}});
  EXPECT_EQ(shell_error("print_z_report", {{"sessionId", "rs-nope"}, {"target", printer_target()}}),
            "That session is not here.");
  EXPECT_EQ(shell_error("print_z_report", {{"sessionId", "rs-other"}, {"target", printer_target()}}),
            "That session is not here.");
  // This session is found, so the refusal comes from the printer: none is named and none is set
  // up.
  EXPECT_EQ(shell_error("print_z_report", {{"sessionId", kSlipSession}}),
            "No receipt printer is set up. Choose one in Settings.");
  EXPECT_TRUE(nothing_printed());
}

}  // namespace
}  // namespace pos::test
