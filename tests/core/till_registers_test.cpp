/*
 * Exercises a till's register session from opening through closing to the later look for late
 * sales, on the store that StoreTest sets up. Opening is expected to leave a register row, a
 * session row, their outbox entries and a meta key naming the open session for the business.
 * Closing finds the session through that key, works the figures out from the sales, returns and
 * till movements that name it, then removes the key. Each test must therefore open before it
 * closes, and close before it opens again for the same business.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/registers.hpp"
#include "core/till/till_settings.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Builds inputs for business b1 and puts rows straight into the store. Fields the builders leave
// unset, such as the staff name and the notes, are the ones whose defaults the tests look at.
class TillRegistersTest : public StoreTest {
 protected:
  OpenInput opening(double cash = 100, double bank = 1000, const std::string& business = "b1") {
    OpenInput in;
    in.business_id = business;
    in.opening_cash = cash;
    in.opening_bank = bank;
    return in;
  }
  // An absent bank figure means the bank was not counted, which is different from a count of 0.
  CloseInput closing(double cash, std::optional<double> bank = std::nullopt) {
    CloseInput in;
    in.business_id = "b1";
    in.closing_cash = cash;
    in.closing_bank = bank;
    return in;
  }
  // Runs the operation as the commands do: one transaction, rolled back on failure.
  template <class Op>
  auto in_tx(Op op) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = op(tx);
    // Commits only on success. After a failure the transaction goes out of scope uncommitted, so a
    // test can check that a refused operation left nothing behind.
    if (r) UNWRAP(tx.commit());
    return r;
  }
  // Writes the row without queueing anything in the outbox, so rows put here look like rows that
  // came from elsewhere and don't disturb the outbox counts.
  void put(std::string_view table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  std::vector<std::string> outbox_labels() {
    // In SQL, joining text with NULL gives NULL, so coalesce keeps an entry without a label
    // readable. Ordering by id gives the order in which the changes were queued.
    return UNWRAP(conn().query_texts("SELECT table_name || ' ' || op || ' ' || coalesce(label, '') FROM outbox ORDER BY id"));
  }
  // The total and the payments are given separately and nothing here checks that they agree. The
  // session id links the sale to the figures of a close.
  void sale(const std::string& id, const std::string& session, double total, const Json& payments) {
    put("cloud_transactions", {{"id", id},
                               {"business_id", "b1"},
                               {"register_session_id", session},
                               {"transaction_type", "sale"},
                               {"status", "completed"},
                               {"created_at", "2024-05-01T09:00:00Z"},
                               {"total", total},
                               {"payments", payments}});
  }
};

TEST_F(TillRegistersTest, FirstOpeningMakesTheTillsRegisterAndLaterOpeningsKeepIt) {
  const Json first = UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening()); }));
  const std::string register_id = first["register_id"];
  const auto reg = UNWRAP(get_row(conn(), "cloud_registers", register_id));
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ((*reg)["name"], "Till T1");
  EXPECT_EQ((*reg)["business_id"], "b1");
  EXPECT_EQ((*reg)["is_active"], true);
  EXPECT_EQ((*reg)["default_float"], 0);
  EXPECT_TRUE((*reg)["location_id"].is_null());
  // The chosen register is remembered in the till settings, which is how the second opening below
  // comes back to the same one.
  EXPECT_EQ(UNWRAP(load_till_settings(conn())).register_id, std::optional<std::string>(register_id));

  EXPECT_EQ(first["status"], "open");
  EXPECT_EQ(first["opening_cash"], 100.0);
  EXPECT_EQ(first["opening_bank"], 1000.0);
  EXPECT_EQ(first["opened_by"], "Staff");
  EXPECT_TRUE(first["opened_by_user_id"].is_null());
  EXPECT_TRUE(first["notes"].is_null());
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), first["id"].get<std::string>());
  EXPECT_EQ(outbox_labels(), (std::vector<std::string>{"cloud_registers INSERT Register",
                                                        "cloud_register_sessions INSERT Register opened"}));
  // Register and session share one change group.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 1);

  // The first session has to be closed here, because an opening is refused while one is still
  // open.
  UNWRAP(in_tx([&](Tx& c) { return close_register_session(c, closing(100)); }));
  const Json second = UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening()); }));
  EXPECT_EQ(second["register_id"], register_id);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_registers"), 1);
}

TEST_F(TillRegistersTest, AKeptRegisterThatIsGoneOffOrAnotherBusinesssFallsBackToTheOldestActiveOne) {
  put("cloud_registers", {{"id", "r-off"}, {"business_id", "b1"}, {"is_active", false}, {"created_at", "2024-01-01"}});
  // This row has no is_active key and is still expected to be chosen, so a missing flag counts as
  // active; only an explicit false rules a register out.
  put("cloud_registers", {{"id", "r-old"}, {"business_id", "b1"}, {"created_at", "2024-02-01"}});
  put("cloud_registers", {{"id", "r-new"}, {"business_id", "b1"}, {"is_active", true}, {"created_at", "2024-03-01"}});
  // Older than every b1 register, so it would win if the fallback ordered by age without looking
  // at the business.
  put("cloud_registers", {{"id", "r-b2"}, {"business_id", "b2"}, {"is_active", true}, {"created_at", "2023-01-01"}});
  struct Case {
    std::optional<std::string> kept;
    std::string chosen;
  };
  // The last case shows that age matters only in the fallback: r-new is younger than r-old but
  // stays chosen because it is active and belongs to b1.
  for (const Case& c : {Case{std::nullopt, "r-old"}, Case{"r-missing", "r-old"}, Case{"r-off", "r-old"},
                        Case{"r-b2", "r-old"}, Case{"r-new", "r-new"}}) {
    SCOPED_TRACE(c.kept.value_or("none"));
    Settings s = UNWRAP(load_till_settings(conn()));
    s.register_id = c.kept;
    // Set afresh for each case, since the call below saves its choice and would otherwise pass it
    // on to the next one.
    UNWRAP(write_till_settings(conn(), s));
    EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                  conn(), [&](Tx& wtx) { return till_register(wtx, make_change_context(std::nullopt, "b1"), "b1"); })),
              c.chosen);
    // The fallback is written back, so a stale id is replaced in the settings and not merely
    // passed over.
    EXPECT_EQ(UNWRAP(load_till_settings(conn())).register_id, std::optional<std::string>(c.chosen));
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);  // nothing new was made
}

TEST_F(TillRegistersTest, OpeningRefusalsWriteNothing) {
  struct Case {
    double cash, bank;
  };
  // One cent below zero on either side is enough for a refusal. Each case keeps the other balance
  // at 0, so only the negative one can be the cause.
  for (const Case& c : {Case{-0.01, 0}, Case{0, -0.01}}) {
    auto r = in_tx([&](Tx& conn) { return open_register_session(conn, opening(c.cash, c.bank)); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "An opening balance can't be below zero.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), std::nullopt);

  // Zero is accepted for both balances; the limit lies strictly below it.
  UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening(0, 0)); }));
  auto again = in_tx([&](Tx& c) { return open_register_session(c, opening()); });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "A session is already open on this till. Close it first.");
  // Only the first opening's row is there: the refused second one added none.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_register_sessions"), 1);

  // Another business on the same till has its own session and key.
  UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening(0, 0, "b2")); }));
  EXPECT_TRUE(UNWRAP(meta_get(conn(), "register_session:b2")).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_register_sessions"), 2);
}

TEST_F(TillRegistersTest, OpeningNotesHoldTheTrimmedNoteAndEachCountedAccount) {
  struct Case {
    std::optional<std::string> notes;
    std::vector<BankOpening> accounts;
    Json want;
  };
  // Blank notes with no accounts give null, not an empty text. In the second case the note is
  // trimmed and Main adds a line, while Savings at 0 adds none. The third shows that a negative
  // balance does get its line, so the test is for non-zero and not for positive.
  const std::vector<Case> cases = {
      {"   ", {}, nullptr},
      {"  float checked  ", {{"Main", 100}, {"Savings", 0}}, "float checked\nOpening bank Main: 100.00"},
      {std::nullopt, {{"Main", -5}}, "Opening bank Main: -5.00"},
  };
  for (const auto& c : cases) {
    OpenInput in = opening(10, 0);
    in.notes = c.notes;
    in.opening_bank_by_account = c.accounts;
    // An empty name is not the same as an unset one, which would be stored as "Staff".
    in.by = "";
    const Json s = UNWRAP(in_tx([&](Tx& conn) { return open_register_session(conn, in); }));
    EXPECT_EQ(s["notes"], c.want);
    EXPECT_EQ(s["opening_bank"], 0.0);  // the per-account counts never add up into it
    EXPECT_EQ(s["opened_by"], "");      // an empty name is kept as given
    // Closes the session so that the next case can open its own.
    UNWRAP(in_tx([&](Tx& conn) { return close_register_session(conn, closing(10)); }));
  }
}

TEST_F(TillRegistersTest, ClosingStoresCountedExpectedAndDifferences) {
  OpenInput in = opening(100, 1000);
  in.notes = "opening note";
  const Json opened = UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, in); }));
  const std::string id = opened["id"];
  // The three sales cover every kind of payment the close sorts. Cash goes to the drawer, card and
  // bank_transfer go to the bank, and wallet, crypto and qr_pay enter neither expected figure.
  sale("t1", id, 80, Json::array({{{"method", "cash"}, {"amount", 80}}}));
  sale("t2", id, 30, Json::array({{{"method", "card"}, {"amount", 20}}, {{"method", "bank_transfer"}, {"amount", 10}}}));
  sale("t3", id, 12, Json::array({{{"method", "mobile_wallet"}, {"amount", 5}}, {{"method", "crypto"}, {"amount", 4}},
                                  {{"method", "qr_pay"}, {"amount", 3}}}));
  // A return carries negative amounts, so adding it up lowers the cash without any special sign
  // handling by the reader of the figures.
  put("cloud_transactions", {{"id", "r1"}, {"business_id", "b1"}, {"register_session_id", id},
                             {"transaction_type", "return"}, {"status", "completed"}, {"created_at", "2024-05-01T10:00:00Z"},
                             {"total", -15}, {"payments", Json::array({{{"method", "cash"}, {"amount", -15}}})}});
  // Movement amounts are positive in both directions; the kind decides whether they are added to
  // the drawer or taken from it.
  UNWRAP(conn().execute(
      "INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, reason) VALUES "
      "('m1', 'b1', ?1, '2024-05-01T09:10:00Z', 'out', 20, 'cleaning supplies'), "
      "('m2', 'b1', ?1, '2024-05-01T09:20:00Z', 'in', 50, 'change')",
      {id}));

  CloseInput out = closing(200, 950);
  out.by = "Aisha";
  out.by_user_id = "u9";
  const ClosedSession closed = UNWRAP(in_tx([&](Tx& c) { return close_register_session(c, out); }));
  const Json& s = closed.session;
  // cash: 100 opening + 80 sold - 15 refunded - 20 out + 50 in
  EXPECT_DOUBLE_EQ(closed.summary.expected_cash, 195);
  EXPECT_EQ(s["status"], "closed");
  EXPECT_EQ(s["closed_by"], "Aisha");
  EXPECT_EQ(s["closed_by_user_id"], "u9");
  EXPECT_EQ(s["closing_cash"], 200.0);
  EXPECT_EQ(s["expected_cash"], 195.0);
  // Counted minus expected, so a surplus is positive: 200 - 195 = 5.
  EXPECT_EQ(s["cash_difference"], 5.0);
  // 1000 opening + 20 by card + 10 by transfer = 1030. The count of 950 is 80 short, hence the -80
  // below.
  EXPECT_EQ(s["expected_bank"], 1030.0);
  EXPECT_EQ(s["closing_bank"], 950.0);
  EXPECT_EQ(s["bank_difference"], -80.0);
  // Takings only: 80 sold - 15 refunded = 65. The opening float and the paid in and paid out
  // amounts are part of expected_cash but not of this total.
  EXPECT_EQ(s["total_cash"], 65.0);
  EXPECT_EQ(s["total_bank"], 30.0);
  EXPECT_EQ(s["total_mobile_wallet"], 5.0);
  EXPECT_EQ(s["total_crypto"], 4.0);
  // The 3 taken by qr_pay in t3 does not appear under this key, which holds 0. The type is checked
  // on its own because JSON values 0 and 0.0 compare equal.
  EXPECT_TRUE(s["total_qr_pay"].is_number_integer());
  EXPECT_EQ(s["total_qr_pay"], 0);
  // The close writes one line per movement, and the opening note is no longer there.
  EXPECT_EQ(s["notes"], "Paid out 20.00: cleaning supplies\nPaid in 50.00: change");
  EXPECT_EQ(s["opening_cash"], 100.0);  // the opening keys stay
  // The returned document must match the stored row key for key, so a caller can use it without
  // reading the row again.
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_register_sessions", id)), std::optional<Json>(s));
  // With the key gone the till has no current session, which is why the second close below is
  // refused.
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), std::nullopt);
  EXPECT_EQ(outbox_labels().back(), "cloud_register_sessions UPDATE Register closed");

  auto again = in_tx([&](Tx& c) { return close_register_session(c, closing(0)); });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "No session is open on this till.");
}

// After its close has landed, the closed session is looked at again at every pull for a sale
// another till booked on it after the count. With nothing new naming it, that look reads only the
// session's own sales, not every sale of the business; a late sale is still taken in.
TEST_F(TillRegistersTest, AClosedSessionIsWorkedOutAgainOnlyWhenASaleNamingItCameOrChanged) {
  const Json opened = UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening(100, 0)); }));
  const std::string id = opened["id"];
  sale("t1", id, 80, Json::array({{{"method", "cash"}, {"amount", 80}}}));
  UNWRAP(in_tx([&](Tx& c) { return close_register_session(c, closing(180)); }));
  UNWRAP(conn().execute("DELETE FROM outbox"));  // the close has landed
  // Answers whether the session's figures were worked out again and changed; false means the
  // stored ones were left as they are.
  const auto settle = [&] { return UNWRAP(in_tx([&](Tx& c) { return settle_closed_session(c, "b1"); })); };
  EXPECT_FALSE(settle());  // the figures made at the close hold

  // A year of other sessions' sales beside it.
  UNWRAP(conn().execute_batch("BEGIN"));
  // These rows belong to the same business but to another session, so they cost steps only if the
  // look goes through all the sales. One surrounding transaction spares a commit per row.
  for (int n = 0; n < 3000; ++n) {
    sale("old-" + std::to_string(n), "other-session", 5, Json::array({{{"method", "cash"}, {"amount", 5}}}));
  }
  UNWRAP(conn().execute_batch("COMMIT"));
  // Starts as true so that the check for false below also fails if the measured call never ran.
  bool settled = true;
  const std::int64_t steps = sqlite_steps_of(conn(), [&] { settled = settle(); });
  EXPECT_FALSE(settled);
  // The bound equals the number of unrelated sales: reading each of them takes at least one step,
  // so a full pass cannot stay under it.
  EXPECT_LT(steps, 3000) << "a pull with nothing new on the closed session read every sale of the business";

  // Another till's sale booked on the session after the count comes down.
  sale("late", id, 50, Json::array({{{"method", "cash"}, {"amount", 50}}}));
  EXPECT_TRUE(settle());
  const Json s = UNWRAP(get_row(conn(), "cloud_register_sessions", id)).value();
  // 100 opening + 80 + 50 late = 230. The drawer was counted before the late sale, so closing_cash
  // stays 180 and the difference becomes 180 - 230 = -50.
  EXPECT_EQ(s["expected_cash"], 230.0);
  EXPECT_EQ(s["total_cash"], 130.0);
  EXPECT_EQ(s["closing_cash"], 180.0);
  EXPECT_EQ(s["cash_difference"], -50.0);
  UNWRAP(conn().execute("DELETE FROM outbox"));  // the figures have landed
  // The late sale is taken in once. Looking twice more shows that neither the new figures nor a
  // look without a result sets off another round.
  EXPECT_FALSE(settle());
  EXPECT_FALSE(settle());
}

TEST_F(TillRegistersTest, ClosingUncountedBankTakesTheExpectedAndReplacesTheOpeningNotes) {
  OpenInput in = opening(0, 1000);
  in.notes = "opening note";
  UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, in); }));
  // A count below zero is no cash a drawer holds: refused, the session left open.
  auto refused = in_tx([&](Tx& c) { return close_register_session(c, closing(-3)); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "A counted amount can't be below zero.");
  // This close succeeding proves that the refused one left the session open.
  const ClosedSession closed = UNWRAP(in_tx([&](Tx& c) { return close_register_session(c, closing(3)); }));
  // With no count given, the expected 1000 is stored as the closing figure, so the difference is
  // 0.
  EXPECT_EQ(closed.session["closing_bank"], 1000.0);
  EXPECT_EQ(closed.session["bank_difference"], 0.0);
  EXPECT_EQ(closed.session["cash_difference"], 3.0);
  // No money was paid in or out, so there are no lines to store, and the notes become null instead
  // of keeping the opening note.
  EXPECT_TRUE(closed.session["notes"].is_null());
  EXPECT_EQ(closed.session["closed_by"], "Staff");
}

TEST_F(TillRegistersTest, ASessionClosedElsewhereStopsBeingThisTillsAndANewOneMayOpen) {
  const Json opened = UNWRAP(in_tx([&](Tx& c) { return open_register_session(c, opening()); }));
  Json pulled = opened;
  pulled["status"] = "closed";
  // Only the row changes, as after a pull; the meta key still names this session. Its status has
  // to be read from the row, not inferred from the key.
  put("cloud_register_sessions", pulled);
  auto close = in_tx([&](Tx& c) { return close_register_session(c, closing(0)); });
  ASSERT_FALSE(close.has_value());
  EXPECT_EQ(close.error().text, "No session is open on this till.");
  // The refused close was rolled back, so the opening has to get past the stale key by itself.
  EXPECT_TRUE(in_tx([&](Tx& c) { return open_register_session(c, opening()); }).has_value());
}

TEST_F(TillRegistersTest, OpenInputReadsDefaultsAndRefusesBadShapes) {
  // The reader has its own error type; the lambda turns it into a store error so that UNWRAP can
  // take the result. The unknown key "extra" is ignored.
  const OpenInput in = UNWRAP(([] {
    auto r = OpenInput::json_reader().read(Json{{"businessId", "x"}, {"openingCash", 5}, {"extra", 1}});
    return r ? StoreResult<OpenInput>(*r) : std::unexpected(store_error(r.error().message));
  }()));
  EXPECT_EQ(in.opening_cash, 5);
  EXPECT_EQ(in.opening_bank, 0);
  EXPECT_TRUE(in.opening_bank_by_account.empty());
  struct Case {
    Json value;
    std::string message;
  };
  // An absent openingBankByAccount reads as an empty list, but an explicit null is refused. Each
  // account is a pair with the name first. A record may also come as an array in field order,
  // where an eighth element is too many.
  const std::vector<Case> cases = {
      {{{"businessId", "x"}}, "missing field `openingCash`"},
      {{{"businessId", "x"}, {"openingCash", 1}, {"openingBankByAccount", nullptr}},
       "invalid type: null, expected a sequence"},
      {{{"businessId", "x"}, {"openingCash", 1}, {"openingBankByAccount", Json::array({Json::array({5, "Main"})})}},
       "invalid type: integer `5`, expected a string"},
      {Json::array({"x", 1, 0, Json::array(), nullptr, nullptr, nullptr, 8}), "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = OpenInput::json_reader().read(c.value);
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error().message, c.message) << c.value;
  }
  // A short array is fine as long as the fields left out at the end are optional.
  auto close = CloseInput::json_reader().read(Json::array({"x", 7}));
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->closing_bank, std::nullopt);
}

}  // namespace
}  // namespace pos::test
