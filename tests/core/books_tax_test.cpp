// The business's tax settings and rates kept in line, its GST registration, and the change of
// owner that files the outgoing identity. Every store call runs in a transaction of its own, as
// the commands run it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/books/legal_identity.hpp"
#include "core/books/tax_settings.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Runs the tax and owner calls against a store and checks two things after each: the rows left
// behind and the outbox entries queued for them, in order. A test seeds rows with put, which
// queues nothing, makes the call inside in_tx, then reads back through stored, rates_of and
// outbox. A manual clock fixes the present, so rules about today give the same answer on any day
// the tests run. The owner-change store tests build on the same fixture with a fuller set of rows,
// while the checks on plain values need no store.
class BooksTax : public StoreTest {
 protected:
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  Json stored(const char* table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  static ChangeContext ctx(const std::string& business) { return make_change_context(std::string("u1"), business); }
  // "op table row label" of the business's outbox entries in order; rows made here show as "new".
  std::vector<std::string> outbox(const std::string& business, const std::set<std::string>& known = {}) {
    // Ids the store makes up can't be predicted, so a row shows its id only when the test names it
    // in known or it is the business itself. A null label reads as empty text, so an entry without
    // one ends in a blank, as in "UPDATE cloud_taxes a ".
    std::vector<std::string> out;
    auto st = UNWRAP(conn().prepare("SELECT op, table_name, row_id, coalesce(label, '') FROM outbox "
                                    "WHERE business_id = ?1 ORDER BY id"));
    UNWRAP(st.bind(1, business));
    while (UNWRAP(st.step())) {
      const std::string row = UNWRAP(st.text(2));
      out.push_back(UNWRAP(st.text(0)) + " " + UNWRAP(st.text(1)) + " " +
                    (known.contains(row) || row == business ? row : "new") + " " + UNWRAP(st.text(3)));
    }
    return out;
  }
  std::vector<Json> rates_of(const std::string& business) {
    // Sorted by id, so the expected lists can be written in the order a, b, c whatever order the
    // rows were saved in.
    return UNWRAP(select_rows(conn(), "cloud_taxes", "business_id = ?1", {business}, "id", 100, 0));
  }
  // The rate's own fields, without its id and stamps.
  static Json rate_fields(const Json& row) {
    // A key the row lacks stays out instead of turning into null, so a comparison tells a rate
    // that was never marked from one marked false.
    Json out = Json::object();
    for (const char* k : {"name", "rate", "is_default", "is_active"}) {
      if (row.contains(k)) out[k] = row[k];
    }
    return out;
  }
  static Json rate(const char* id, const std::string& business, const char* name, double value, Json is_default,
                   Json is_active) {
    // A null flag leaves its key out of the row, which is how a case gets a rate with no default
    // or active mark at all.
    Json r = {{"id", id}, {"business_id", business}, {"name", name}, {"rate", value}};
    if (!is_default.is_null()) r["is_default"] = is_default;
    if (!is_active.is_null()) r["is_active"] = is_active;
    return r;
  }

  // 20:00 UTC on 30 March is 31 March in the Maldives.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30} + 20h};
  // Declared after clock_: members are built in order and destroyed in reverse, so the clock it is
  // given exists for as long as this object does.
  ScopedClock scoped_{clock_};
};

// Each case runs on a business of its own, b1 to b5, in one store, but the rate ids a, b and c
// come back from case to case. Putting such a rate again must replace the whole row, not merge
// into it: "Low" in the third case is expected without is_default, though "a" had that key in the
// second.
TEST_F(BooksTax, TaxSettingsBringTheRatesInLine) {
  struct Case {
    const char* what;
    bool gst;
    double rate;
    std::optional<std::string> name;
    std::vector<Json> rates;                // stored before, ids "a", "b", "c"
    Json business;                          // keys of the business row after
    std::vector<Json> rates_after;          // every rate's own fields after, in id order
    std::vector<std::string> outbox_after;  // "op table row label"
  };
  int n = 0;
  // Reads n when it is called, not when the cases are listed, so the same text gives "b1" in the
  // first round and "b2" in the second.
  const auto biz = [&] { return "b" + std::to_string(n); };
  // The cases are functions because their rates and expected entries carry the business id, which
  // is only known once the loop has moved n on.
  const std::vector<std::function<Case()>> cases = {
      [&] {
        // With no name given, the business row holds a null tax_name, while the new rate gets a
        // name made from its percentage: 8 gives "Tax 8%". One GST switch sets both gst_enabled
        // and gst_registered.
        return Case{"GST on without a name or rates makes the default rate",
                    true, 8, std::nullopt, {},
                    {{"tax_rate", 8}, {"tax_name", nullptr}, {"gst_enabled", true}, {"gst_registered", true}},
                    {{{"name", "Tax 8%"}, {"rate", 8}, {"is_default", true}, {"is_active", true}}},
                    {"UPDATE businesses " + biz() + " Tax settings", "INSERT cloud_taxes new Tax rate added"}};
      },
      [&] {
        // " VAT " is trimmed before it reaches either row. "b" has no outbox entry because only
        // the default rate follows the settings.
        return Case{"the default rate takes the name and rate, the other stays",
                    true, 8, " VAT ",
                    {rate("a", biz(), "GST", 5, true, true), rate("b", biz(), "High", 10, false, true)},
                    {{"tax_rate", 8}, {"tax_name", "VAT"}, {"gst_enabled", true}, {"gst_registered", true}},
                    {{{"name", "VAT"}, {"rate", 8}, {"is_default", true}, {"is_active", true}},
                     {{"name", "High"}, {"rate", 10}, {"is_default", false}, {"is_active", true}}},
                    {"UPDATE businesses " + biz() + " Tax settings", "UPDATE cloud_taxes a Tax rate changed"}};
      },
      [&] {
        // Neither rate is marked default, so 6 beats 2 and "b" is taken although it is off. It is
        // switched on and renamed, but not made the default. A blank name counts as no name, hence
        // "Tax 12.5%" and a null tax_name.
        return Case{"without a default the highest rate, off or not, is switched on",
                    true, 12.5, "  ",
                    {rate("a", biz(), "Low", 2, nullptr, false), rate("b", biz(), "Old", 6, false, false)},
                    {{"tax_rate", 12.5}, {"tax_name", nullptr}},
                    {{{"name", "Low"}, {"rate", 2}, {"is_active", false}},
                     {{"name", "Tax 12.5%"}, {"rate", 12.5}, {"is_default", false}, {"is_active", true}}},
                    {"UPDATE businesses " + biz() + " Tax settings", "UPDATE cloud_taxes b Tax rate changed"}};
      },
      [&] {
        // Switching GST off keeps the rate and name on the business row. "b" has no is_active and
        // counts as on, so it gets an explicit false; "c" is already off and queues no entry.
        return Case{"GST off switches off what is on or unmarked, without a label",
                    false, 8, "GST",
                    {rate("a", biz(), "GST", 8, true, true), rate("b", biz(), "Zero", 0, false, nullptr),
                     rate("c", biz(), "Off", 6, false, false)},
                    {{"tax_rate", 8}, {"tax_name", "GST"}, {"gst_enabled", false}, {"gst_registered", false}},
                    {{{"name", "GST"}, {"rate", 8}, {"is_default", true}, {"is_active", false}},
                     {{"name", "Zero"}, {"rate", 0}, {"is_default", false}, {"is_active", false}},
                     {{"name", "Off"}, {"rate", 6}, {"is_default", false}, {"is_active", false}}},
                    {"UPDATE businesses " + biz() + " Tax settings", "UPDATE cloud_taxes a ", "UPDATE cloud_taxes b "}};
      },
      [&] {
        // The business still says GST is on, and the rate keeps its own 8 percent and its name;
        // only is_active changes.
        return Case{"GST on at rate 0 also switches the rates off",
                    true, 0, std::nullopt,
                    {rate("a", biz(), "GST", 8, true, true)},
                    {{"tax_rate", 0}, {"gst_enabled", true}},
                    {{{"name", "GST"}, {"rate", 8}, {"is_default", true}, {"is_active", false}}},
                    {"UPDATE businesses " + biz() + " Tax settings", "UPDATE cloud_taxes a "}};
      },
  };
  for (const auto& make : cases) {
    // Must come before make(), since the case builds its ids from n.
    ++n;
    const Case c = make();
    SCOPED_TRACE(c.what);
    // The starting rate of 3 is used by no case, so a tax_rate that matches afterwards was written
    // by the call.
    put("businesses", {{"id", biz()}, {"name", "Shop"}, {"tax_rate", 3}});
    for (const Json& r : c.rates) put("cloud_taxes", r);
    const Json business =
        UNWRAP(in_tx([&](Tx& conn) { return save_tax_settings(conn, ctx(biz()), biz(), c.gst, c.rate, c.name); }));
    // The call hands back the row as it now stands in the store, so a caller need not read it
    // again.
    EXPECT_EQ(business, stored("businesses", biz()));
    EXPECT_EQ(business["name"], "Shop");
    // business is const, and operator[] on a const Json needs the key to be there, so a case may
    // list only keys the row has after the save. Numbers compare by value, so a stored 8.0 equals
    // the 8 in the table.
    for (const auto& [key, want] : c.business.items()) EXPECT_EQ(business[key], want) << key;
    std::vector<Json> after;
    for (const Json& r : rates_of(biz())) after.push_back(rate_fields(r));
    EXPECT_EQ(after, c.rates_after);
    EXPECT_EQ(outbox(biz(), {"a", "b", "c"}), c.outbox_after);
  }
}

TEST_F(BooksTax, ARateOutsideZeroToHundredIsRefusedBeforeAnyWrite) {
  put("businesses", {{"id", "b1"}, {"tax_rate", 3}});
  put("cloud_taxes", rate("a", "b1", "GST", 8, true, true));
  // NaN is false in every ordered comparison, so a check written as "below 0 or above 100" would
  // let it through. The range test has to be one that NaN fails.
  for (const double bad : {100.01, -1.0, std::nan("")}) {
    SCOPED_TRACE(bad);
    auto settings = in_tx([&](Tx& c) { return save_tax_settings(c, ctx("b1"), "b1", true, bad, "GST"); });
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().text, "A rate is between 0 and 100 percent.");
    // The same range and the same sentence hold when one rate is saved by itself, here on an
    // existing rate with otherwise valid fields.
    auto one = in_tx([&](Tx& c) { return save_tax_rate(c, ctx("b1"), TaxInput{"b1", "a", "GST", bad, true, true}); });
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().text, "A rate is between 0 and 100 percent.");
  }
  // Covers all six refused calls at once; seeding the business and its rate queued nothing either.
  EXPECT_TRUE(outbox("b1").empty());
  // Both ends of the range are allowed: 0 and 100 save, where 100.01 and -1 did not.
  for (const double edge : {0.0, 100.0}) {
    EXPECT_TRUE(in_tx([&](Tx& c) { return save_tax_settings(c, ctx("b1"), "b1", true, edge, "GST"); }).has_value());
  }
}

// The saves run one after another on the same rows, so later steps lean on earlier ones: the
// outbox counts add up, and "b" has to be the default by the time the refusals are tried.
TEST_F(BooksTax, OneRateSavedAsTheUserEditsIt) {
  put("businesses", {{"id", "b1"}, {"tax_rate", 8}});
  put("cloud_taxes", rate("a", "b1", "GST 8%", 8, true, true));
  put("cloud_taxes", rate("b", "b1", "GST 10%", 10, false, true));
  put("cloud_taxes", rate("x", "b2", "Theirs", 6, true, true));
  // Every save runs under b1, including the later one that names a rate of b2.
  const auto save = [&](TaxInput in) { return in_tx([&](Tx& c) { return save_tax_rate(c, ctx("b1"), in); }); };

  // B made the default: A loses its mark first, and B's rate reaches the business row.
  const Json b = UNWRAP(save({"b1", "b", " GST 10% ", 10, true, true}));
  // The result shows the trimmed name and the new default mark, taken from the row after saving.
  EXPECT_EQ(rate_fields(b), Json({{"name", "GST 10%"}, {"rate", 10}, {"is_default", true}, {"is_active", true}}));
  EXPECT_EQ(stored("cloud_taxes", "a")["is_default"], false);
  EXPECT_EQ(stored("businesses", "b1")["tax_rate"], 10);
  // Taking the mark off "a" is a side effect of the save, so its entry has no label; the rate the
  // user edited and the business row each carry one.
  EXPECT_EQ(outbox("b1", {"a", "b"}), (std::vector<std::string>{"UPDATE cloud_taxes a ", "UPDATE cloud_taxes b Tax rate changed",
                                                                 "UPDATE businesses b1 Business tax rate"}));

  // B saved again as it is writes nothing: neither the rate, whose form changed no field, nor an
  // equal business rate.
  UNWRAP(save({"b1", "b", "GST 10%", 10, true, true}));
  // Still the three entries of the first save.
  EXPECT_EQ(outbox("b1", {"a", "b"}).size(), 3u);
  // "b" is the default now, so a change to its percentage alone, 10 to 8.5, has to reach the
  // business row as well.
  UNWRAP(save({"b1", "b", "GST", 8.5, true, true}));
  EXPECT_EQ(stored("businesses", "b1")["tax_rate"], 8.5);
  EXPECT_EQ(outbox("b1", {"a", "b"}).back(), "UPDATE businesses b1 Business tax rate");

  // A new rate that is not the default touches nothing else.
  const Json added = UNWRAP(save({"b1", std::nullopt, "Zero", 0, false, true}));
  // No id in the input means a new rate; its business comes from the input and its id from the
  // store.
  EXPECT_EQ(added["business_id"], "b1");
  EXPECT_EQ(outbox("b1", {"a", "b"}).back(), "INSERT cloud_taxes new Tax rate added");
  EXPECT_EQ(stored("cloud_taxes", "x")["is_default"], true);  // another business's default stays

  // Counted after the successful saves, so any entry added by a refused one shows up as a
  // difference.
  const auto before = outbox("b1").size();
  struct Refusal {
    TaxInput in;
    std::string sentence;
  };
  // Each input is wrong in one way only, so each sentence is tied to its own rule. The second
  // tries to switch off "b" while keeping it the default, which would leave the business with a
  // default rate that is off.
  const Refusal refusals[] = {
      {{"b1", "b", "  ", 8, false, true}, "Give the rate a name, as it prints on a receipt (GST 8%)."},
      {{"b1", "b", "GST", 8, true, false}, "The default rate cannot be switched off. Make another the default first."},
      // Another business's rate is answered as a missing one, before any mark is taken off.
      {{"b1", "x", "Mine now", 5, true, true}, "cloud_taxes x is not here"},
      {{"b1", "gone", "GST", 5, true, true}, "cloud_taxes gone is not here"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.sentence);
    auto got = save(r.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, r.sentence);
  }
  // A refused save must leave the entries, the default mark on "b" and the other business's rate
  // as they were.
  EXPECT_EQ(outbox("b1").size(), before);
  EXPECT_EQ(stored("cloud_taxes", "b")["is_default"], true);
  EXPECT_EQ(stored("cloud_taxes", "x")["name"], "Theirs");
}

// A missing value and a blank one mean different things here: nullopt leaves the stored field
// alone, while blank text clears it to null. Other text is trimmed before it is stored.
TEST_F(BooksTax, GstRegistrationTakesADayNoLaterThanTodayInTheBusinessZone) {
  const std::string ahead = "The GST registration date can't be after today. Turn tax on from the day you are registered.";
  struct Case {
    std::optional<std::string> tin;
    std::optional<std::string> day;
    std::string refusal;  // empty: saved
    Json tin_after;
    Json day_after;
  };
  // A refusal quotes the day after trimming, so " 2024-02-30 " is answered without its spaces. A
  // full time stamp is accepted and cut to its day: "2024-02-29T23:30:00+05:00" is stored as
  // "2024-02-29".
  const Case cases[] = {
      {std::nullopt, "03/01/2024", "03/01/2024 is not a date.", "OLD", "2020-01-01"},
      {std::nullopt, " 2024-02-30 ", "2024-02-30 is not a date.", "OLD", "2020-01-01"},
      {"NEW-1", "2025-04-01", ahead, "OLD", "2020-01-01"},  // refused day: the TIN is not written either
      {std::nullopt, "2025-03-31", "", "OLD", "2025-03-31"},  // today there, though still 30 March in UTC
      {std::nullopt, "2024-02-29T23:30:00+05:00", "", "OLD", "2024-02-29"},
      {std::nullopt, "  ", "", "OLD", nullptr},
      {" TIN-9 ", std::nullopt, "", "TIN-9", "2020-01-01"},
      {"   ", std::nullopt, "", nullptr, "2020-01-01"},
      {std::nullopt, std::nullopt, "", "OLD", "2020-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day.value_or("no day") + " / " + c.tin.value_or("no tin"));
    // Puts the old values back for every case, so the results don't depend on the order of the
    // table. The outbox is not reset, which is why its size is taken just after.
    put("businesses", {{"id", "b1"}, {"timezone", "Indian/Maldives"}, {"tin_number", "OLD"}, {"gst_registered_on", "2020-01-01"}});
    const auto entries = outbox("b1").size();
    auto r = in_tx([&](Tx& conn) { return save_gst_registration(conn, ctx("b1"), "b1", c.tin, c.day); });
    // An empty refusal in the table stands for success, so one comparison covers both outcomes.
    EXPECT_EQ(r.has_value() ? std::string() : r.error().text, c.refusal);
    const Json row = stored("businesses", "b1");
    EXPECT_EQ(row["tin_number"], c.tin_after);
    EXPECT_EQ(row["gst_registered_on"], c.day_after);
    // Tests whether a value was given, not whether it has text: a blank TIN or day still queues
    // one entry because it clears the field, while the case with neither queues none.
    const bool wrote = c.refusal.empty() && (c.tin || c.day);
    EXPECT_EQ(outbox("b1").size(), entries + (wrote ? 1 : 0));
    // Holds also when nothing was given to save: the call then returns the row as it stands.
    if (r) {
      EXPECT_EQ(*r, row);
    }
  }
  // The business is looked up even when there is nothing to write, so an unknown id is an error
  // and not a quiet success.
  auto missing =
      in_tx([&](Tx& conn) { return save_gst_registration(conn, ctx("b9"), "b9", std::nullopt, std::nullopt); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "The business is not here.");
}

// ---- owner change ----------------------------------------------------------------------------

OwnerChange company_change(std::string effective) {
  // A change that passes every check when its day is not after today; tests alter one field or
  // more from here. The padded texts show that values are trimmed before they are stored, and the
  // blank tax name stands for keeping the current one.
  OwnerChange c;
  c.business_type = " Company ";
  c.effective_from = std::move(effective);
  c.registration_number = " C-22 ";
  c.tin_number = " TIN-9 ";
  c.tax_name = "  ";
  c.tax_rate = 8;
  c.gst_enabled = true;
  c.tax_products = true;
  return c;
}

// Works on plain values without a store. Where a case breaks two rules, the expected sentence
// shows which check comes first: a blank kind wins over a bad day, and a missing registration
// number wins over a short TIN.
TEST(BooksOwnerChange, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(OwnerChange&)> change;
    const char* refusal;  // null: accepted
  };
  // Lengths count after trimming, so " A " is one byte and " 123 " is three. The day must be
  // written in full as year, month and day: "2024-2-5" and a value with a time are refused in the
  // same words as a day that doesn't exist.
  const Case cases[] = {
      {"a whole change", [](OwnerChange&) {}, nullptr},
      {"blank kind before everything", [](OwnerChange& c) { c.business_type = " "; c.effective_from = "x"; },
       "Say what kind of owner it is."},
      {"one-byte registration number", [](OwnerChange& c) { c.registration_number = " A "; c.tin_number = "1"; },
       "The owner needs its registration number."},
      {"no registration number", [](OwnerChange& c) { c.registration_number.reset(); },
       "The owner needs its registration number."},
      {"parent company without its number",
       [](OwnerChange& c) { c.parent_company_name = "Holdings Pvt"; c.registration_number.reset(); },
       "The owner needs its registered name and its registration number."},
      {"parent company's name too short",
       [](OwnerChange& c) { c.parent_company_name = " H "; c.parent_company_registration_number = "P-1"; },
       "The owner needs its registered name and its registration number."},
      {"parent company with its number needs no own number",
       [](OwnerChange& c) {
         // A parent company with both its name and its number stands in for the owner's own
         // number. The two cases before show that a name without a number, or a one-letter name,
         // is not enough.
         c.parent_company_name = "Holdings Pvt";
         c.parent_company_registration_number = "P-1";
         c.registration_number.reset();
       },
       nullptr},
      {"three-byte TIN", [](OwnerChange& c) { c.tin_number = " 123 "; }, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {"rate 0", [](OwnerChange& c) { c.tax_rate = 0; }, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {"rate 100.5", [](OwnerChange& c) { c.tax_rate = 100.5; }, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {"rate 100", [](OwnerChange& c) { c.tax_rate = 100; }, nullptr},
      {"no TIN or rate without GST", [](OwnerChange& c) { c.gst_enabled = false; c.tin_number.reset(); c.tax_rate = 0; }, nullptr},
      {"2024-02-30", [](OwnerChange& c) { c.effective_from = "2024-02-30"; }, "Give the day the new owner took over."},
      {"2024-2-5", [](OwnerChange& c) { c.effective_from = "2024-2-5"; }, "Give the day the new owner took over."},
      {"a time stamp", [](OwnerChange& c) { c.effective_from = "2024-05-01T00:00"; }, "Give the day the new owner took over."},
      {"tomorrow", [](OwnerChange& c) { c.effective_from = "2024-06-16"; }, "The new owner's first day cannot be in the future."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy whose first day equals today, so the accepted ones also
    // show that today itself is allowed.
    OwnerChange change = company_change("2024-06-15");
    c.change(change);
    EXPECT_EQ(check_owner_change(change, "2024-06-15"), c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);
  }
}

TEST(BooksOwnerChange, SnapshotsAndStoredHistories) {
  // Empty text and a value of the wrong type both come out as null, and the text "8" becomes the
  // number 8, while the TIN keeps its spaces. gst_enabled is true when either of the two flags is,
  // and keys outside the identity, such as name, are left out.
  const Json row = {{"business_type", "Sole trader"}, {"registration_number", ""}, {"parent_company_name", 5},
                    {"tin_number", " T1 "}, {"tax_rate", "8"}, {"gst_enabled", false}, {"gst_registered", true},
                    {"name", "Shop"}};
  EXPECT_EQ(gst_state(row), Json({{"business_type", "Sole trader"}, {"registration_number", nullptr},
                                  {"parent_company_name", nullptr}, {"parent_company_registration_number", nullptr},
                                  {"tin_number", " T1 "}, {"tax_name", nullptr}, {"tax_rate", 8}, {"gst_enabled", true}}));
  // The text has to be a number as a whole: "8%" gives null, not 8.
  EXPECT_EQ(gst_state({{"tax_rate", "8%"}})["tax_rate"], nullptr);
  EXPECT_EQ(gst_state({{"tax_rate", 6.5}})["tax_rate"], 6.5);
  EXPECT_EQ(gst_state(Json::object())["gst_enabled"], false);

  // Listed with the later end first, so the expected b, a shows that the history is sorted by
  // until. Entries that are not objects or have no text in until are skipped, and the list may
  // come as an array or as its JSON text. Anything else reads as an empty history.
  const Json a = {{"until", "2024-07-01"}, {"business_type", "A"}};
  const Json b = {{"until", "2023-01-01"}, {"business_type", "B"}};
  EXPECT_EQ(read_identity_history(Json::array({a, 5, {{"until", 3}}, b})), (std::vector<Json>{b, a}));
  EXPECT_EQ(read_identity_history(Json(Json::array({a, b}).dump())), (std::vector<Json>{b, a}));
  EXPECT_TRUE(read_identity_history(Json("not json")).empty());
  EXPECT_TRUE(read_identity_history(Json({{"until", "2024-01-01"}})).empty());
  EXPECT_TRUE(read_identity_history(std::nullopt).empty());
}

class BooksOwnerChangeStore : public BooksTax {
 protected:
  void SetUp() override {
    BooksTax::SetUp();
    // Set to the day that change_owner passes as today, so the recorded_at stamps and the day
    // checks agree.
    clock_.set(std::chrono::sys_days{std::chrono::year{2024} / 6 / 15} + 9h);
    put("businesses", {{"id", "b1"}, {"name", "Shop"}, {"business_type", "Sole trader"}, {"registration_number", "R-1"},
                       {"tin_number", "T-OLD"}, {"tax_name", "GST"}, {"tax_rate", 6}, {"gst_enabled", true},
                       {"gst_registered", true}, {"gst_registered_on", "2020-01-01"}});
    // t1 is the default and on; t2 has a higher rate but is off, so a change that picked by rate
    // instead of by the default mark would show up on t2.
    put("cloud_taxes", rate("t1", "b1", "GST 6%", 6, true, true));
    put("cloud_taxes", rate("t2", "b1", "Old", 12, false, false));
    // p1 has no tax_id and p3 has a null one; both count as untaxed. p2 already points at t2,
    // which is enough to be left alone even though that rate is off. p4 belongs to another
    // business.
    put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}});
    put("cloud_products", {{"id", "p2"}, {"business_id", "b1"}, {"name", "Cup"}, {"tax_id", "t2"}});
    put("cloud_products", {{"id", "p3"}, {"business_id", "b1"}, {"name", "Bun"}, {"tax_id", nullptr}});
    put("cloud_products", {{"id", "p4"}, {"business_id", "b2"}, {"name", "Theirs"}});
  }
  // The number returned is how many products were given a tax. Today is passed in as text, already
  // worked out for the business.
  StoreResult<std::uint64_t> change_owner(const OwnerChange& change) {
    return in_tx([&](Tx& c) { return owner_change_row(c, ctx("b1"), "b1", change, "2024-06-15"); });
  }
  std::vector<Json> history() { return UNWRAP(identity_history_of(conn(), "b1")); }
};

TEST_F(BooksOwnerChangeStore, AFirstChangeFilesTheOutgoingOwnerAndTaxesTheUntaxedProducts) {
  EXPECT_EQ(UNWRAP(products_without_tax(conn(), "b1")), 2);
  // Two products, p1 and p3, the same number that was counted as untaxed just before.
  EXPECT_EQ(UNWRAP(change_owner(company_change("2024-06-15"))), 2u);

  const auto filed = history();
  ASSERT_EQ(filed.size(), 1u);
  // Compares the whole entry, so an extra or missing key fails. The values are those from before
  // the change, until is the new owner's first day, and recorded_at is when the change was made.
  EXPECT_EQ(filed[0], Json({{"business_type", "Sole trader"}, {"registration_number", "R-1"},
                            {"parent_company_name", nullptr}, {"parent_company_registration_number", nullptr},
                            {"tin_number", "T-OLD"}, {"tax_name", "GST"}, {"tax_rate", 6}, {"gst_enabled", true},
                            {"until", "2024-06-15"}, {"recorded_at", "2024-06-15T09:00:00.000000+00:00"}}));

  const Json business = stored("businesses", "b1");
  // The blank tax name kept "GST", and the registration day is not part of the change, so it stays
  // too.
  const Json identity = {{"business_type", "Company"}, {"registration_number", "C-22"},
                         {"parent_company_name", nullptr}, {"parent_company_registration_number", nullptr},
                         {"tin_number", "TIN-9"}, {"tax_name", "GST"}, {"tax_rate", 8},
                         {"gst_enabled", true}, {"gst_registered", true}, {"name", "Shop"},
                         {"gst_registered_on", "2020-01-01"}};
  for (const auto& [key, want] : identity.items()) EXPECT_EQ(business[key], want) << key;
  // The rate is brought in line with the business: it was "GST 6%" and takes the kept name "GST"
  // with the new 8 percent.
  EXPECT_EQ(rate_fields(stored("cloud_taxes", "t1")), Json({{"name", "GST"}, {"rate", 8}, {"is_default", true}, {"is_active", true}}));
  EXPECT_EQ(stored("cloud_products", "p1")["tax_id"], "t1");
  EXPECT_EQ(stored("cloud_products", "p2")["tax_id"], "t2");
  EXPECT_EQ(stored("cloud_products", "p3")["tax_id"], "t1");
  EXPECT_FALSE(stored("cloud_products", "p4").contains("tax_id"));
  EXPECT_EQ(UNWRAP(products_without_tax(conn(), "b1")), 0);

  // The outgoing owner is filed before the business row is overwritten. The tax settings follow as
  // a second update of that row, and the products come last, once the rate they point to is in
  // line.
  EXPECT_EQ(outbox("b1", {"t1", "p1", "p3"}),
            (std::vector<std::string>{"INSERT cloud_settings new Past owner filed", "UPDATE businesses b1 Owner changed",
                                      "UPDATE businesses b1 Tax settings", "UPDATE cloud_taxes t1 Tax rate changed",
                                      "UPDATE cloud_products p1 ", "UPDATE cloud_products p3 "}));
  // The new identity is exactly five keys of the business row.
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT changed FROM outbox WHERE label = 'Owner changed'")),
            std::vector<std::string>{R"(["business_type","parent_company_name","parent_company_registration_number",)"
                                     R"("registration_number","tin_number","updated_at"])"});
}

// A catalogue past the hundred thousand rows one read once took: every untaxed product is taxed
// and counted, not the first hundred thousand of them. The products' indexes, made again after
// the rows rather than kept row by row, are the same indexes holding every row's entries; a change
// that fails part way leaves them as they were.
TEST_F(BooksOwnerChangeStore, ACatalogueOfOverAHundredThousandUntaxedProductsIsTaxedWhole) {
  constexpr int kMore = 100'003;
  // Plain SQL instead of put, so the whole catalogue goes in with one statement and no outbox
  // entries. The ids run from q0 to q100002, and each sku is the number modulo 977.
  UNWRAP(conn().execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO cloud_products (id, business_id, data) "
      "SELECT 'q' || i, 'b1', json_object('id', 'q' || i, 'business_id', 'b1', 'name', 'Item ' || i, 'sku', "
      "'S-' || (i % 977)) FROM n",
      {std::int64_t{kMore}}));
  // The definition is compared along with the name, so an index that came back under the same name
  // but with other columns would be noticed. SQLite keeps no SQL text for its automatic indexes,
  // and coalesce stops that null from blanking the whole line.
  const auto schema = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master WHERE tbl_name = 'cloud_products' "
        "ORDER BY name"));
  };
  const auto indexes = schema();
  // Makes sure there are several indexes to compare; two empty lists would be equal as well.
  ASSERT_GT(indexes.size(), 5u);
  // The check goes through the table and its indexes and returns the single row "ok" when the
  // entries of each index match the rows.
  const auto whole = [&] { return UNWRAP(conn().query_texts("PRAGMA integrity_check(cloud_products)")); };
  ASSERT_EQ(whole(), std::vector<std::string>{"ok"});

  // Makes the change fail at the outbox entry of one product, when the owner has been filed and
  // the business row and rate updated. ABORT undoes only the statement that failed, so the rest
  // has to go back with the transaction.
  UNWRAP(conn().execute("CREATE TEMP TRIGGER no_product_entry BEFORE INSERT ON outbox WHEN new.row_id = 'q5000' "
                        "BEGIN SELECT RAISE(ABORT, 'entry refused'); END"));
  auto failed = change_owner(company_change("2024-06-15"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("entry refused"), std::string::npos);
  // Has to go before the second attempt, which would otherwise stop at the same product.
  UNWRAP(conn().execute("DROP TRIGGER no_product_entry"));
  EXPECT_EQ(schema(), indexes);
  // All of them are still untaxed: the 100003 made here plus p1 and p3.
  EXPECT_EQ(UNWRAP(products_without_tax(conn(), "b1")), kMore + 2);

  EXPECT_EQ(UNWRAP(change_owner(company_change("2024-06-15"))), kMore + 2u);
  EXPECT_EQ(schema(), indexes);
  EXPECT_EQ(whole(), std::vector<std::string>{"ok"});
  // Rows 976, 1953 and so on up to 99653 have this sku: 976 + 977 * k stays below 100003 for k
  // from 0 to 101, which makes 102.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_products WHERE business_id = 'b1' AND "
                                    "json_extract(data, '$.sku') = 'S-976'")),
            102);
  EXPECT_EQ(UNWRAP(products_without_tax(conn(), "b1")), 0);
  EXPECT_EQ(stored("cloud_products", "q99999")["tax_id"], "t1");
  EXPECT_EQ(stored("cloud_products", "p3")["tax_id"], "t1");
  // One entry for each taxed product. The failed attempt left none, or the count would be higher.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM outbox WHERE table_name = 'cloud_products'")), kMore + 2);
}

TEST_F(BooksOwnerChangeStore, LaterChangesKeepOnlyOwnersWhoEndedBeforeTheNewDay) {
  OwnerChange off = company_change("2024-06-01");
  off.gst_enabled = false;
  off.parent_company_name = "Holdings Pvt";
  off.parent_company_registration_number = " P-7 ";
  EXPECT_EQ(UNWRAP(change_owner(off)), 0u);  // no GST: nothing to tax, whatever was asked
  const Json business = stored("businesses", "b1");
  // Without GST, the TIN and rate given with the change are not kept, although it carried " TIN-9
  // " and 8.
  EXPECT_EQ(business["tin_number"], nullptr);
  EXPECT_EQ(business["tax_rate"], 0);
  EXPECT_EQ(business["tax_name"], "GST");  // the current name stays
  EXPECT_EQ(business["parent_company_registration_number"], "P-7");
  // With GST off the business's rates are switched off as well, the same as when the tax settings
  // are saved.
  EXPECT_EQ(stored("cloud_taxes", "t1")["is_active"], false);
  EXPECT_FALSE(stored("cloud_products", "p1").contains("tax_id"));

  // Files the owner of 1 June, parent company and all, with GST recorded as off. The first entry
  // stays because it ended before 10 June.
  UNWRAP(change_owner(company_change("2024-06-10")));
  auto filed = history();
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0]["until"], "2024-06-01");
  EXPECT_EQ(filed[0]["business_type"], "Sole trader");
  EXPECT_EQ(filed[1]["until"], "2024-06-10");
  EXPECT_EQ(filed[1]["parent_company_name"], "Holdings Pvt");
  EXPECT_EQ(filed[1]["gst_enabled"], false);

  // A change dated before an entry's end drops it: only owners who ended earlier stay.
  UNWRAP(change_owner(company_change("2024-06-05")));
  filed = history();
  ASSERT_EQ(filed.size(), 2u);
  // Before this change the entries ended on 1 June and 10 June. The second is not earlier than 5
  // June and is dropped; the outgoing owner is then filed with that day as its end, so the list
  // still has two.
  EXPECT_EQ(filed[0]["until"], "2024-06-01");
  EXPECT_EQ(filed[1]["until"], "2024-06-05");
  EXPECT_EQ(filed[1]["business_type"], "Company");
  // The history is one settings row that is updated, not a new row for each owner.
  EXPECT_EQ(UNWRAP(select_rows(conn(), "cloud_settings", "", {}, "id", 10, 0)).size(), 1u);
}

TEST_F(BooksOwnerChangeStore, AFailurePartWayLeavesEverythingAsItWas) {
  // By the time the business row is updated the past owner has already been filed, so the empty
  // history checked afterwards shows that an earlier write was undone too.
  UNWRAP(conn().execute("CREATE TRIGGER no_business_update BEFORE UPDATE ON businesses "
                        "BEGIN SELECT RAISE(ABORT, 'business row refused'); END"));
  const Json business = stored("businesses", "b1");
  const auto rates = rates_of("b1");
  auto r = change_owner(company_change("2024-06-15"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("business row refused"), std::string::npos);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(stored("businesses", "b1"), business);
  EXPECT_EQ(rates_of("b1"), rates);
  EXPECT_TRUE(outbox("b1").empty());

  // A refusal is checked before anything is read; a missing business is its own sentence.
  auto refused = change_owner(company_change("2024-06-16"));
  // The trigger is still in place here, and its text would be the answer if the call got as far as
  // updating the business.
  EXPECT_EQ(refused.error().text, "The new owner's first day cannot be in the future.");
  auto missing =
      in_tx([&](Tx& c) { return owner_change_row(c, ctx("b9"), "b9", company_change("2024-06-15"), "2024-06-15"); });
  EXPECT_EQ(missing.error().text, "That business is not here.");
}

}  // namespace
}  // namespace pos::test
