/*
 * Runs the register commands by name against a test store and compares their JSON answers and
 * refusal sentences. Tests set a role and an open business, put rows straight into the store where
 * they need them, then call the open, close, look-up and history commands. These share the state
 * of one till: a session has to be open before it can be closed, and closed before the next one
 * opens. After several of the refused calls the outbox rows are counted to show that nothing was
 * written.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Adds to the app fixture what these tests share: builders for the two command inputs, a row count
// and a ready-made cash sale.
class RegistersCommandsTest : public AppTest {
 protected:
  // The business id is deliberately a foreign one, so a test that succeeds with this input also
  // shows that the id sent by the page is not used. Keys in extra are merged last and win over the
  // two set here.
  Json open_input(double cash = 100, Json extra = Json::object()) {
    Json in = {{"businessId", "someone-elses"}, {"openingCash", cash}};
    in.update(extra);
    return {{"input", in}};
  }
  Json close_input(double cash, Json extra = Json::object()) {
    Json in = {{"businessId", "someone-elses"}, {"closingCash", cash}};
    // The merge needs an object and throws on anything else, hence the empty object as the default
    // for extra.
    in.update(extra);
    return {{"input", in}};
  }
  std::int64_t count(std::string_view sql) {
    // The lock lasts until the return, so it is released before the test calls its next command.
    auto guard = lock_db(*app_->store);
    auto n = guard->query_int(sql);
    EXPECT_TRUE(n.has_value());
    // No count can be -1, so a failed query does not pass for an empty table.
    return n.value_or(-1);
  }
  // Stores a completed sale without going through a command. The one cash payment covers the whole
  // total, so the session's expected cash should rise by exactly that amount.
  void sale_in(const std::string& session, const std::string& id, double cash) {
    put_row("cloud_transactions", {{"id", id},
                                   {"business_id", "b1"},
                                   {"register_session_id", session},
                                   {"transaction_type", "sale"},
                                   {"status", "completed"},
                                   {"created_at", "2024-05-01T09:00:00Z"},
                                   {"total", cash},
                                   {"payments", Json::array({{{"method", "cash"}, {"amount", cash}}})}});
  }
};

TEST_F(RegistersCommandsTest, OpenSellCloseAndLookBack) {
  as_role("cashier");
  // With no session open both keys are present and null, not left out.
  EXPECT_EQ(ok_json("register_session"), Json({{"session", nullptr}, {"summary", nullptr}}));
  EXPECT_EQ(ok_json("register_history"), Json::array());

  // Read before the open, because the check is that opening a session sets off at least one more
  // full sync round.
  const int rounds_before = sync_->full_rounds.load();
  // The page's user id is ignored in favour of the signed-in user, while the name it sends is
  // kept.
  const Json opened = ok_json("open_register", open_input(100, {{"byUserId", "forged"}, {"by", "Till Ali"}}));
  const Json& session = opened["session"];
  EXPECT_EQ(session["business_id"], "b1");  // the open business, whatever the page said
  EXPECT_EQ(session["opened_by_user_id"], user_);
  EXPECT_EQ(session["opened_by"], "Till Ali");
  EXPECT_EQ(opened["summary"]["sessionId"], session["id"]);
  EXPECT_EQ(opened["summary"]["expectedCash"], 100.0);
  EXPECT_GT(sync_->full_rounds.load(), rounds_before);

  const std::string id = session["id"];
  sale_in(id, "t1", 40);
  const Json running = ok_json("register_session");
  // 100 opening cash plus the 40 sale gives 140.
  EXPECT_EQ(running["summary"]["expectedCash"], 140.0);
  EXPECT_EQ(running["summary"]["sales"], 1);

  const Json closed = ok_json("close_register", close_input(138));
  EXPECT_EQ(closed["session"]["status"], "closed");
  // The difference is counted minus expected, 138 - 140 = -2, so a shortage is negative.
  EXPECT_EQ(closed["session"]["cash_difference"], -2.0);
  EXPECT_EQ(closed["summary"]["expectedCash"], 140.0);
  EXPECT_EQ(ok_json("register_session"), Json({{"session", nullptr}, {"summary", nullptr}}));

  const Json by_id = ok_json("register_session_by_id", {{"id", id}});
  EXPECT_EQ(by_id["session"], closed["session"]);
  // The summary for a closed session must agree with the figure stored in its row at the close.
  EXPECT_EQ(by_id["summary"]["expectedCash"], by_id["session"]["expected_cash"]);

  const Json history = ok_json("register_history", {{"limit", 5}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], id);
}

TEST_F(RegistersCommandsTest, TheAnswerTextKeepsTheRecordsOrder) {
  as_role("owner");
  // Takes the raw answer text: once parsed, a Json object sorts its keys and the order under test
  // would be lost.
  auto r = call("open_register", open_input(0));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The session is a stored row with sorted keys and so starts with business_id; the summary keeps
  // its record's order and starts with sessionId. Counts of zero are written out.
  EXPECT_TRUE(r->starts_with(R"({"session":{"business_id":"b1",)")) << *r;
  EXPECT_NE(r->find(R"(,"summary":{"sessionId":)"), std::string::npos) << *r;
  EXPECT_NE(r->find(R"("sales":0,"returns":0,)"), std::string::npos) << *r;
}

TEST_F(RegistersCommandsTest, RefusalsLeaveNothingBehind) {
  as_role("owner");
  EXPECT_EQ(error_of("close_register", close_input(0)), "No session is open on this till.");
  // One cent below zero is enough for a refusal, while an opening balance of 0 is accepted
  // elsewhere in this file.
  EXPECT_EQ(error_of("open_register", open_input(-0.01)), "An opening balance can't be below zero.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // The register's own row must not be left behind by a refused open either.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_registers"), 0);

  ok_json("open_register", open_input(10));
  // The successful open has put entries in the outbox, so the second open is measured against this
  // number and not against zero.
  const auto entries = count("SELECT count(*) FROM outbox");
  EXPECT_EQ(error_of("open_register", open_input(10)), "A session is already open on this till. Close it first.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), entries);
}

TEST_F(RegistersCommandsTest, BadInputIsRefusedByTheReaderBeforeAnythingRuns) {
  as_role("owner");
  // A role and an open business are in place, so the input is the one thing left to refuse. The
  // message names both the argument and the command.
  EXPECT_EQ(error_of("open_register", {{"input", {{"businessId", "b1"}}}}),
            "invalid args `input` for command `open_register`: missing field `openingCash`");
  EXPECT_EQ(error_of("close_register", {{"input", {{"businessId", "b1"}, {"closingCash", "12"}}}}),
            "invalid args `input` for command `close_register`: invalid type: string \"12\", expected f64");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

// An unreadable input is refused before the role and the open business are looked at.
TEST_F(RegistersCommandsTest, TheArgumentRefusalComesBeforeTheGates) {
  const std::string missing = "invalid args `input` for command `open_register`: missing field `openingCash`";
  const std::string mistyped =
      "invalid args `input` for command `close_register`: invalid type: string \"12\", expected f64";
  // One input lacks a key and the other has the wrong type, so both ways of failing to read are
  // tried against each gate.
  const Json bad_open = {{"input", {{"businessId", "b1"}}}};
  const Json bad_close = {{"input", {{"businessId", "b1"}, {"closingCash", "12"}}}};
  // No business open, nobody signed in.
  EXPECT_EQ(error_of("open_register", bad_open), missing);
  EXPECT_EQ(error_of("close_register", bad_close), mistyped);
  // A role without the till right.
  as_role("cashier");
  // Switches the till permission off for cashiers of this business. The answers must stay the same
  // as with no business open.
  permission_row("p1", "b1", "cashier", "pos", false);
  EXPECT_EQ(error_of("open_register", bad_open), missing);
  EXPECT_EQ(error_of("close_register", bad_close), mistyped);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(RegistersCommandsTest, GatesComeFirst) {
  // Reading needs an open business too, not just changing something.
  EXPECT_EQ(error_of("register_session"), "No business is open.");
  EXPECT_EQ(error_of("register_history"), "No business is open.");
  EXPECT_EQ(error_of("register_session_by_id", {{"id", "s"}}), "No business is open.");

  as_role("cashier");
  permission_row("p1", "b1", "cashier", "pos", false);
  // The input is readable this time, so the call reaches the role check and gets its sentence.
  EXPECT_EQ(error_of("open_register", open_input(10)),
            "Your role does not have access to the till. Ask the business owner to allow it on the web app "
            "(Settings → Team).");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(RegistersCommandsTest, AnotherBusinesssSessionReadsAsUnknown) {
  as_role("owner");
  // One open session belongs to another business; the next belongs to this business but carries
  // nothing that ties it to this till.
  put_row("cloud_register_sessions", {{"id", "s-b2"}, {"business_id", "b2"}, {"status", "open"},
                                      {"opened_at", "2024-05-01T08:00:00Z"}});
  put_row("cloud_register_sessions", {{"id", "s-elsewhere"}, {"business_id", "b1"}, {"status", "open"},
                                      {"opened_at", "2024-05-01T08:00:00Z"}});
  // The foreign session and an id that does not exist get the same answer, so the caller cannot
  // learn that the first one exists.
  EXPECT_EQ(ok_json("register_session_by_id", {{"id", "s-b2"}}), Json({{"session", nullptr}, {"summary", nullptr}}));
  EXPECT_EQ(ok_json("register_session_by_id", {{"id", "nope"}}), Json({{"session", nullptr}, {"summary", nullptr}}));
  // A session of another till of this business is shown by id and listed, never as this till's.
  EXPECT_EQ(ok_json("register_session_by_id", {{"id", "s-elsewhere"}})["session"]["id"], "s-elsewhere");
  EXPECT_EQ(ok_json("register_session"), Json({{"session", nullptr}, {"summary", nullptr}}));
  const Json history = ok_json("register_history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], "s-elsewhere");
}

TEST_F(RegistersCommandsTest, HistoryIsNewestFirstAndBoundedByTheLimit) {
  as_role("owner");
  // 55 sessions one minute apart, five more than the list gives by default. The padded digits make
  // the order of the texts the order of the times.
  for (int i = 0; i < 55; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2024-05-01T%02d:%02d:00Z", i / 60, i % 60);
    put_row("cloud_register_sessions", {{"id", "s" + std::to_string(i)}, {"business_id", "b1"}, {"status", "closed"},
                                        {"opened_at", at}});
  }
  // A null limit means the default of 50. Newest first, the list runs from s54 down to s5, since
  // 54 - 49 = 5.
  const Json all = ok_json("register_history", {{"limit", nullptr}});
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["id"], "s54");
  EXPECT_EQ(all[49]["id"], "s5");
  // Zero is taken at its word and gives an empty list, not the default. A negative limit is
  // refused by the argument reader.
  EXPECT_EQ(ok_json("register_history", {{"limit", 0}}), Json::array());
  EXPECT_NE(error_of("register_history", {{"limit", -1}}).find("invalid args `limit` for command `register_history`"),
            std::string::npos);
}

// A business kept only on this computer, run by its local owner without a cloud session: the
// owner is who uses the till, so the session and its paid-out carry the owner's name and id, and
// "Staff" stands only when the owner has no name.
TEST_F(RegistersCommandsTest, TheLocalOwnerNamesTheSessionAndItsPaidOuts) {
  put_row("businesses", {{"id", "b1"}, {"name", "Kept here"}, {"owner_id", "owner-1"}});
  open_business("b1");
  member("b1", "owner-1", "owner");
  struct Case {
    const char* owner;  // the stored local owner
    const char* name;   // the name the records carry
  };
  // The name falls back step by step: the full name, then the e-mail when the name is only spaces,
  // then "Staff" when neither is there.
  const Case cases[] = {
      {R"({"id":"owner-1","full_name":"Mariyam Ali","email":"mariyam@shop.test"})", "Mariyam Ali"},
      {R"({"id":"owner-1","full_name":"  ","email":"mariyam@shop.test"})", "mariyam@shop.test"},
      {R"({"id":"owner-1"})", "Staff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    {
      // The inner block limits the lock to this one write; it is released before the commands
      // below run.
      auto guard = lock_db(*app_->store);
      ASSERT_TRUE(meta_set(*guard, "local_owner", c.owner).has_value());
    }
    const Json opened = ok_json("open_register", open_input(5, {{"byUserId", "sent-id"}}));
    EXPECT_EQ(opened["session"]["opened_by_user_id"], "owner-1");
    EXPECT_EQ(opened["session"]["opened_by"], c.name);
    // Both the name and the id sent by the page are replaced by the owner's. With no name to use,
    // the movement holds null, where the session says "Staff".
    const Json moved = ok_json("move_cash", {{"input", {{"kind", "out"}, {"amount", 2}, {"reason", "Tea"},
                                                        {"byName", "Someone"}, {"userId", "sent-id"}}}});
    EXPECT_EQ(moved["byName"], std::string(c.name) == "Staff" ? Json(nullptr) : Json(c.name)) << moved.dump();
    // 5 in the drawer less the 2 paid out leaves the 3 counted here.
    const Json closed = ok_json("close_register", close_input(3));
    EXPECT_EQ(closed["session"]["closed_by"], c.name);
    EXPECT_EQ(closed["session"]["closed_by_user_id"], "owner-1");
    // A name the page gives is kept; the id is still the owner's.
    ok_json("open_register", open_input(5));
    // This second close also leaves the till free, so the open at the start of the next case is
    // not refused.
    const Json named = ok_json("close_register", close_input(5, {{"by", "Aisha"}, {"byUserId", "sent-id"}}));
    EXPECT_EQ(named["session"]["closed_by"], "Aisha");
    EXPECT_EQ(named["session"]["closed_by_user_id"], "owner-1");
  }
}

// What the close keeps of a counted amount: money of 0 or more in cents. Anything else is refused
// before a byte is written and the session stays open; the input is read only as an object.
TEST_F(RegistersCommandsTest, TheCloseKeepsCountedMoneyInCents) {
  as_role("owner");
  ok_json("open_register", open_input(500));
  const auto entries = count("SELECT count(*) FROM outbox");
  struct Refused {
    Json input;
    const char* error;
  };
  // The sign is judged before the size, so -1e308 is reported as below zero and not as too large.
  // The bank amount follows the same rules as the cash. The last input lists its values by
  // position, a form other records accept but this one refuses.
  const Refused refused[] = {
      {close_input(-5), "A counted amount can't be below zero."},
      {close_input(-1e308), "A counted amount can't be below zero."},
      {close_input(1e16), "A counted amount is too large to keep to the cent."},
      {close_input(1e308), "A counted amount is too large to keep to the cent."},
      {close_input(10, {{"closingBank", -0.01}}), "A counted amount can't be below zero."},
      {close_input(10, {{"closingBank", 1e300}}), "A counted amount is too large to keep to the cent."},
      {{{"input", Json::array({"1970-01-01", -1e308})}},
       "invalid args `input` for command `close_register`: invalid type: sequence, expected struct CloseInput"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.input.dump());
    EXPECT_EQ(error_of("close_register", r.input), r.error);
    EXPECT_EQ(count("SELECT count(*) FROM outbox"), entries);
    // The session has to stay open for the next case as well; otherwise that one would be refused
    // for want of a session and not for its amount.
    EXPECT_FALSE(ok_json("register_session")["session"].is_null());
  }
  // The cash is rounded first and then compared: 123.456789 becomes 123.46, and 123.46 - 500 =
  // -376.54. 0.125 is exact in binary, a true half cent, and goes up to 0.13. No bank money was
  // expected, so the bank difference is the same 0.13.
  const Json closed = ok_json("close_register", close_input(123.456789, {{"closingBank", 0.125}}));
  EXPECT_EQ(closed["session"]["closing_cash"], 123.46);
  EXPECT_EQ(closed["session"]["cash_difference"], -376.54);
  EXPECT_EQ(closed["session"]["closing_bank"], 0.13);
  EXPECT_EQ(closed["session"]["bank_difference"], 0.13);
}

}  // namespace
}  // namespace pos::test
