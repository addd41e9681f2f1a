// The tax, setting-group and change-of-owner commands, through the dispatch's argument reading.
#include <algorithm>

#include "cloud/auth/session.hpp"
#include "core/store/meta.hpp"
#include "core/time/zones.hpp"
#include "tests/app/business_setup_fixture.hpp"

namespace pos::test {
namespace {

using BusinessTaxTest = BusinessSetupTest;

// Keys in `extra` win over the first two, because `update` overwrites: passing a `rate` there
// would replace the `rate` argument. The other arguments a case needs, such as `name` or
// `gstRegisteredOn`, come in the same way.
Json tax_args(bool enabled, double rate, Json extra = Json::object()) {
  Json args = {{"enabled", enabled}, {"rate", rate}};
  args.update(extra);
  return args;
}

std::string tomorrow_in_maldives() {
  // A day past the business's today, whatever the UTC date.
  std::string today = today_in_zone("Indian/Maldives");
  // Fixed positions, so the date must read YYYY-MM-DD: "2024-02-28" gives y=2024, m=2, d=28.
  int y = std::stoi(today.substr(0, 4)), m = std::stoi(today.substr(5, 2)), d = std::stoi(today.substr(8, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The day is raised before the comparison. From 2024-02-28, d becomes 29, which is within 28+1,
  // so the result is 2024-02-29; from 2023-02-28, 29 is over 28 and the result is 2023-03-01.
  if (++d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) d = 1, ++m;
  // Only December gets here with m at 13: 2024-12-31 has become day 1 of month 13, and turns into
  // 2025-01-01.
  if (m > 12) m = 1, ++y;
  // Ten characters of date and the closing zero. The padding in the format keeps the text at that
  // width, as the date checks need.
  char out[11];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return out;
}

TEST_F(BusinessTaxTest, SwitchingTaxOnMakesOrChangesTheDefaultRate) {
  // No rate row exists yet, so this call has to make one as well as change the business.
  const Json saved = ok_json("save_business_tax", tax_args(true, 8));
  EXPECT_EQ(saved["tax_rate"], 8);
  // With no `name` argument the business keeps a null tax name, while the new rate row gets a name
  // built from its percentage, "Tax 8%".
  EXPECT_TRUE(saved["tax_name"].is_null());
  EXPECT_EQ(saved["gst_enabled"], true);
  EXPECT_EQ(saved["gst_registered"], true);
  const Json rates = ok_json("taxes");
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0]["name"], "Tax 8%");
  EXPECT_EQ(rates[0]["is_default"], true);
  EXPECT_EQ(rates[0]["is_active"], true);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Tax settings", "Tax rate added"}));
  expect_one_group();
  // Two rows were written, but one command asks for one full sync round.
  EXPECT_EQ(sync_->full_rounds.load(), 1);

  // A non-default 15 beside the default 8: the default one takes 16.
  put_row("cloud_taxes", Json{{"id", "zz-15"}, {"business_id", "b1"}, {"name", "High"}, {"rate", 15}, {"is_default", false}});
  // The row is picked by its default flag and changed in place under the same id. `zz-15` must
  // stay at 15, which shows that closeness to the new rate plays no part.
  ok_json("save_business_tax", tax_args(true, 16, {{"name", "GST"}}));
  EXPECT_EQ(row("cloud_taxes", rates[0]["id"])["rate"], 16);
  EXPECT_EQ(row("cloud_taxes", rates[0]["id"])["name"], "GST");
  EXPECT_EQ(row("cloud_taxes", "zz-15")["rate"], 15);
}

// The three rows cover the states a rate can be stored in: on, off, and with no `is_active` at
// all. The last counts as on, so it too must end with an explicit false.
TEST_F(BusinessTaxTest, SwitchingOffOrRateZeroTakesEveryRateOff) {
  put_row("cloud_taxes", Json{{"id", "t1"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8}, {"is_active", true}});
  put_row("cloud_taxes", Json{{"id", "t2"}, {"business_id", "b1"}, {"name", "Old"}, {"rate", 6}, {"is_active", false}});
  put_row("cloud_taxes", Json{{"id", "t3"}, {"business_id", "b1"}, {"name", "Any"}, {"rate", 2}});
  // On at 0 percent and off at 12 percent must act alike. The outbox is emptied before each call,
  // so the labels read after the loop belong to the second call alone.
  for (const Json& args : {tax_args(true, 0), tax_args(false, 12)}) {
    clear_outbox();
    ok_json("save_business_tax", args);
    for (const char* id : {"t1", "t2", "t3"}) EXPECT_EQ(row("cloud_taxes", id)["is_active"], false) << id;
  }
  // The second call finds nothing still on: only the business row is written.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Tax settings"}));
  // Rates switched off stay stored: the plain list leaves them out and `all` brings back the
  // three.
  EXPECT_EQ(ok_json("taxes").size(), 0u);
  EXPECT_EQ(ok_json("taxes", Json{{"all", true}}).size(), 3u);
}

TEST_F(BusinessTaxTest, RefusedValuesRollTheWholeCallBack) {
  // One value just outside each end of the range. The accepted 100 at the end of the test shows
  // that the upper limit itself is allowed.
  for (double rate : {100.01, -1.0}) {
    expect_refused("save_business_tax", tax_args(true, rate), "A rate is between 0 and 100 percent.");
  }
  // Day/month/year text is turned down as unreadable, with the text quoted back; a well-formed
  // date that is too late gets a different sentence.
  expect_refused("save_business_tax", tax_args(true, 8, {{"gstRegisteredOn", "1/3/2024"}}), "1/3/2024 is not a date.");
  // The date is checked after the tax settings are written: they go back with it.
  expect_refused("save_business_tax", tax_args(true, 8, {{"gstRegisteredOn", tomorrow_in_maldives()}}),
                 "The GST registration date can't be after today. Turn tax on from the day you are registered.");
  EXPECT_EQ(ok_json("save_business_tax", tax_args(true, 100))["tax_rate"], 100);
}

TEST_F(BusinessTaxTest, RegistrationPricesAndTinAreWrittenWhenGiven) {
  // The timestamp is cut to its day, and a TIN of spaces is stored as null, replacing the number
  // the fixture gave the business.
  const Json saved = ok_json("save_business_tax", tax_args(true, 8, {{"gstRegisteredOn", "2024-03-01T09:00:00Z"},
                                                                      {"tinNumber", "   "},
                                                                      {"pricesIncludeTax", false}}));
  EXPECT_EQ(saved["gst_registered_on"], "2024-03-01");
  EXPECT_TRUE(saved["tin_number"].is_null());
  EXPECT_EQ(saved["prices_include_tax"], false);
  // The answer is the stored business row itself, so a caller need not read it again.
  EXPECT_EQ(saved, business());
  EXPECT_EQ(labels(), (std::vector<std::string>{"Tax settings", "Tax rate added", "Prices exclude tax",
                                                "GST registration"}));
  expect_one_group();
  clear_outbox();
  // Arguments left out mean "leave as it is", not "reset": the price rule and the registration day
  // survive. The default rate is written again even though it stays at 8, hence "Tax rate
  // changed".
  const Json again = ok_json("save_business_tax", tax_args(true, 8));
  EXPECT_EQ(again["prices_include_tax"], false);
  EXPECT_EQ(again["gst_registered_on"], "2024-03-01");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Tax settings", "Tax rate changed"}));
}

// Two facts must move together here: one rate at most is the default, and the business's own
// `tax_rate` equals that rate. The business row is put at 8 to agree with `t1` before the default
// moves to 12.
TEST_F(BusinessTaxTest, SaveTaxKeepsOneDefaultAndCarriesItsRate) {
  put_row("cloud_taxes", Json{{"id", "t1"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8}, {"is_default", true}});
  put_row("businesses", Json{{"id", "b1"}, {"name", "Coral"}, {"tax_rate", 8}});
  const Json added = ok_json(
      "save_tax", Json{{"input", {{"businessId", "other"}, {"name", " Tourism "}, {"rate", 12}, {"isDefault", true}}}});
  // The row goes to the open business whatever `businessId` the input names, and the name is
  // trimmed.
  EXPECT_EQ(added["business_id"], "b1");
  EXPECT_EQ(added["name"], "Tourism");
  EXPECT_EQ(added["is_active"], true);
  EXPECT_EQ(row("cloud_taxes", "t1")["is_default"], false);
  EXPECT_EQ(business()["tax_rate"], 12);
  // The dash is an entry without a label: `t1` losing its default flag. It is written before the
  // new default is added, and all three entries share a group.
  EXPECT_EQ(labels(), (std::vector<std::string>{"-", "Tax rate added", "Business tax rate"}));
  expect_one_group();

  clear_outbox();
  Json input = {{"id", added["id"]}, {"businessId", "b1"}, {"name", "Tourism"}, {"rate", 12}, {"isDefault", true}};
  // Saved as it is: nothing to send, and no second "Business tax rate".
  ok_json("save_tax", Json{{"input", input}});
  EXPECT_TRUE(labels().empty());
  // A new name alone changes the rate row but not the percentage, so the business row is not sent
  // again.
  input["name"] = "Tourism tax";
  ok_json("save_tax", Json{{"input", input}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"Tax rate changed"}));

  // `input` still carries `isDefault` true, and switching that rate off would leave the business
  // without a working default.
  input["isActive"] = false;
  expect_refused("save_tax", Json{{"input", input}},
                 "The default rate cannot be switched off. Make another the default first.");
  expect_refused("save_tax", Json{{"input", {{"businessId", "b1"}, {"name", " "}, {"rate", 5}}}},
                 "Give the rate a name, as it prints on a receipt (GST 8%).");
  expect_refused("save_tax", Json{{"input", {{"businessId", "b1"}, {"name", "X"}, {"rate", 101}}}},
                 "A rate is between 0 and 100 percent.");
  // A number sent as text is not converted; it is refused while the arguments are read, before the
  // command's own checks, so the sentence is the reader's.
  expect_refused("save_tax", Json{{"input", {{"businessId", "b1"}, {"name", "X"}, {"rate", "5"}}}},
                 "invalid args `input` for command `save_tax`: invalid type: string \"5\", expected f64");
  // Zero is a valid rate for a single row, unlike in `save_business_tax`, where it switches tax
  // off. Left out, `isDefault` reads as false and `isActive` as true.
  const Json plain = ok_json("save_tax", Json{{"input", {{"businessId", "b1"}, {"name", "Zero"}, {"rate", 0}}}});
  EXPECT_EQ(plain["is_default"], false);
  EXPECT_EQ(plain["is_active"], true);
}

TEST_F(BusinessTaxTest, SettingsReadOverDefaultsAndMergeWhenSaved) {
  // Nothing is stored yet, so the answers are the defaults: a null lock date for one key, an empty
  // object for the other.
  EXPECT_EQ(ok_json("business_setting", Json{{"key", "books_lock"}}), (Json{{"lock_date", nullptr}}));
  EXPECT_EQ(ok_json("business_setting", Json{{"key", "parent_company_registry"}}), Json::object());
  put_row("cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "document_settings"},
                                 {"value", {{"shared", {{"showLogo", false}, {"signatories", Json::array()}}}}}});
  // The merge goes into nested objects: the stored `showLogo` wins inside `shared`, while
  // `showPageNumbers` and `byKind` are filled from the defaults.
  EXPECT_EQ(ok_json("business_setting", Json{{"key", "document_settings"}}),
            (Json{{"shared", {{"showLogo", false}, {"showPageNumbers", true}, {"signatories", Json::array()}}},
                  {"byKind", Json::object()}}));
  // A stored value that is not an object is passed over on reading, and the defaults stand alone.
  put_row("cloud_settings", Json{{"id", "s2"}, {"business_id", "b1"}, {"key", "register_settings"}, {"value", "off"}});
  EXPECT_EQ(ok_json("business_setting", Json{{"key", "register_settings"}}), (Json{{"require_open_register", true}}));

  // The answer includes fields that were not sent, but these are filled in for the reader and not
  // stored, as the second entry's data shows below.
  const Json restaurant = ok_json("save_business_setting",
                                  Json{{"key", "restaurant_settings"}, {"value", {{"order_types", {"dine_in"}}}}});
  EXPECT_EQ(restaurant["order_types"], Json::array({"dine_in"}));
  EXPECT_EQ(restaurant["service_charge_on"], Json::array({"dine_in"}));
  EXPECT_EQ(restaurant["enabled"], false);
  ok_json("save_business_setting", Json{{"key", "restaurant_settings"}, {"value", {{"enabled", true}}}});
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].op, OutboxOp::Insert);
  EXPECT_EQ(entries[1].op, OutboxOp::Update);
  // Both saves land in one row per key: the first inserts it, the second updates it.
  EXPECT_EQ(entries[0].row_id, entries[1].row_id);
  for (const auto& e : entries) EXPECT_EQ(e.label, std::optional<std::string>("Settings changed"));
  // The second save sent only `enabled`, yet the row keeps `order_types`: new fields are laid over
  // the stored ones. No default is written, so a field nobody set stays out of the row.
  EXPECT_EQ(entries[1].data->at("value"), (Json{{"order_types", {"dine_in"}}, {"enabled", true}}));
  EXPECT_EQ(sync_->full_rounds.load(), 2);

  for (const Json& value : {Json(nullptr), Json::array({1}), Json("x")}) {
    expect_refused("save_business_setting", Json{{"key", "credit_settings"}, {"value", value}},
                   "A setting is saved whole, as an object.");
  }
  // Keys match exactly. A capital letter or a trailing space is enough for a refusal, and the
  // sentence repeats the key untrimmed.
  for (const char* key : {"Books_Lock", "books_lock ", "colours"}) {
    expect_refused("save_business_setting", Json{{"key", key}, {"value", Json::object()}},
                   std::string(key) + " is not a setting this till changes.");
  }
}

TEST_F(BusinessTaxTest, BooksLockIsTheOwnersAlone) {
  EXPECT_EQ(ok_json("save_business_setting", Json{{"key", "books_lock"}, {"value", {{"lock_date", "2024-12-31"}}}}),
            (Json{{"lock_date", "2024-12-31"}}));
  // The same user now holds a lesser role. The last save in this test shows that an admin may
  // still change other settings, so the refusal belongs to the books lock.
  member("b1", user_, "admin");
  expect_refused("save_business_setting", Json{{"key", "books_lock"}, {"value", {{"lock_date", nullptr}}}},
                 "Only the owner can close or reopen the books.");
  EXPECT_EQ(ok_json("save_business_setting", Json{{"key", "register_settings"}, {"value", Json::object()}}),
            (Json{{"require_open_register", true}}));
}

// A complete, acceptable change of owner. Each caller replaces or adds only what it tests, so a
// refusal can be put down to that one field.
Json owner_change(Json extra) {
  Json input = {{"businessType", "Sole proprietor"}, {"registrationNumber", "C-123"}, {"gstEnabled", true},
                {"tinNumber", "1000123"},            {"taxRate", 8},                    {"effectiveFrom", "2024-06-01"}};
  input.update(extra);
  return Json{{"input", input}};
}

TEST_F(BusinessTaxTest, ChangeOwnerChecksBeforeWriting) {
  struct Case {
    Json extra;
    std::string sentence;
  };
  // A short TIN, a zero rate and a rate over 100 share one sentence, and zero is refused because
  // the base input has GST on. "2024-3-05" fails for want of a two-digit month.
  const Case cases[] = {
      {{{"businessType", "  "}}, "Say what kind of owner it is."},
      {{{"registrationNumber", " C "}}, "The owner needs its registration number."},
      {{{"parentCompanyName", ""}}, "The owner needs its registered name and its registration number."},
      {{{"tinNumber", "123"}}, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {{{"taxRate", 0}}, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {{{"taxRate", 100.01}}, "A GST-registered owner needs its TIN and a rate up to 100 percent."},
      {{{"effectiveFrom", "2024-3-05"}}, "Give the day the new owner took over."},
      {{{"effectiveFrom", tomorrow_in_maldives()}}, "The new owner's first day cannot be in the future."},
  };
  for (const auto& c : cases) expect_refused("change_owner", owner_change(c.extra), c.sentence);
  member("b1", user_, "cashier");
  // The cashier is given the `settings` permission on purpose: the refusal must come from the role
  // itself, not from a missing permission.
  permission_row("p1", "b1", "cashier", "settings", true);
  expect_refused("change_owner", owner_change(Json::object()), "Only an owner or an admin can change the owner.");
}

TEST_F(BusinessTaxTest, ChangeOwnerFilesThePastOwnerByItsLastDay) {
  put_row("cloud_products", Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}});
  put_row("cloud_products", Json{{"id", "p2"}, {"business_id", "b1"}, {"name", "Cake"}, {"tax_id", nullptr}});
  put_row("cloud_products", Json{{"id", "p3"}, {"business_id", "b1"}, {"name", "Gift"}, {"tax_id", ""}});
  // `p1` has no `tax_id` and `p2` has a null one; both count as untaxed. `p3` is not counted, and
  // the change of owner must leave its `tax_id` alone.
  EXPECT_EQ(ok_json("ownership")["untaxed"], 2);

  const Json first = ok_json("change_owner", owner_change({{"taxProducts", true}}));
  EXPECT_EQ(first["taxedProducts"], 2);
  EXPECT_EQ(first["business"]["registration_number"], "C-123");
  EXPECT_EQ(first["business"]["tax_name"], "GST");
  // Reading into a string also checks the type: a `tax_id` still null would throw here. The id
  // must lead to the rate row that the same call made.
  const std::string rate_id = row("cloud_products", "p1")["tax_id"];
  EXPECT_EQ(row("cloud_taxes", rate_id)["rate"], 8);
  EXPECT_EQ(row("cloud_products", "p3")["tax_id"], "");
  expect_one_group();
  const auto entries = labels();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Past owner filed"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Owner changed"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Tax settings"), 1);

  // This owner starts on 2024-05-01, before the 2024-06-01 of the previous change. The history
  // then holds one entry, the C-123 owner until 2024-05-01; the one filed by the first change is
  // not kept beside it.
  ok_json("change_owner", owner_change({{"effectiveFrom", "2024-05-01"}, {"registrationNumber", "D-9"}}));
  Json history = ok_json("ownership")["history"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["until"], "2024-05-01");
  EXPECT_EQ(history[0]["registration_number"], "C-123");
  // A later day, 2024-07-01, adds an entry instead: D-9 is filed until that day, after the earlier
  // one, and C-123 from the base input is the present owner again.
  ok_json("change_owner", owner_change({{"effectiveFrom", "2024-07-01"}}));
  history = ok_json("ownership")["history"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["until"], "2024-07-01");
  EXPECT_EQ(history[1]["registration_number"], "D-9");
  EXPECT_EQ(ok_json("ownership")["identity"]["registration_number"], "C-123");
}

TEST_F(BusinessTaxTest, OwnershipCandidatesAreTheUsersOwnBusinesses) {
  // Each business gets the signed-in user as owner, so what keeps one off the list is its own
  // fields, not the membership.
  const auto other = [&](const std::string& id, Json fields) {
    Json row = {{"id", id}, {"name", id}};
    row.update(fields);
    put_row("businesses", row);
    member(id, user_, "owner");
  };
  other("b2", {{"registration_number", "c-123"}, {"tin_number", "T2"}});
  other("b3", {{"registration_number", " C-123 "}});
  other("b4", {{"registration_number", "R-4"}, {"is_deleted", true}});
  other("b5", {{"registration_number", "R-5"}, {"parent_company_name", "Holding"}});
  other("b6", {{"registration_number", "  "}});
  other("b7", {{"registration_number", "R-7"}, {"tax_rate", 8}});
  const Json candidates = ok_json("ownership")["candidates"];
  // `b3` has the number of `b2` once case and spaces are ignored, so the two count as one owner.
  // `b4` is deleted, `b5` has a parent company and `b6` has a blank number, which leaves `b2` and
  // `b7`.
  ASSERT_EQ(candidates.size(), 2u);
  // The number is given as stored, in lower case, and fields the business lacks come back as null
  // rather than being left out.
  EXPECT_EQ(candidates[0], (Json{{"id", "b2"}, {"name", "b2"}, {"business_type", nullptr},
                                 {"registration_number", "c-123"}, {"tin_number", "T2"}, {"tax_rate", nullptr},
                                 {"tax_name", nullptr}}));
  EXPECT_EQ(candidates[1]["id"], "b7");
  // Signed out, the owner working on this computer still passes the gate but has no candidates.
  {
    // The lock is held only inside this block, so the store is free again before the sign-out and
    // the command that follow.
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_owner", Json{{"id", user_}}.dump()).has_value());
    ASSERT_TRUE(g->execute("UPDATE businesses SET data = json_set(data, '$.owner_id', ?1) WHERE id = 'b1'", {user_})
                    .has_value());
  }
  sign_out_cloud(*app_->cloud);
  EXPECT_EQ(ok_json("ownership")["candidates"], Json::array());
}

}  // namespace
}  // namespace pos::test
