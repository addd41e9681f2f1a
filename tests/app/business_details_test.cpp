// The business details and language commands, through the dispatch's argument reading.
#include "tests/app/business_setup_fixture.hpp"

namespace pos::test {
namespace {

using BusinessDetailsTest = BusinessSetupTest;

// Lays `extra` over a default name, so a case states just what it varies: `{{"country", "mv"}}`
// becomes an input with the name "Coral Cafe" and the country "mv". A name in `extra` would
// replace the default, because `update` overwrites keys already there.
Json details(Json extra) {
  Json input = {{"name", "Coral Cafe"}};
  input.update(extra);
  return Json{{"input", input}};
}

TEST_F(BusinessDetailsTest, OnlyNameClearsTheFiveAndKeepsTheRest) {
  put_row("businesses", Json{{"id", "b1"},           {"name", "Coral"},      {"currency", "MVR"},
                             {"timezone", "Asia/Dubai"}, {"tin_number", "T-1"}, {"mode", "retail"},
                             {"country", "MV"},        {"phone", "7771234"},  {"receipt_footer", "Thanks"},
                             {"name_dv", "ކޯރަލް"}});
  // The name ends in a no-break space, which is two bytes in UTF-8. A trim that knew only ASCII
  // blanks would leave it in the stored name.
  const Json saved = ok_json("save_business_details", Json{{"input", {{"name", "  Coral Cafe \u00a0"}}}});
  EXPECT_EQ(saved["name"], "Coral Cafe");
  // The key has to be present and null, not merely absent. The row put above has no email, address
  // or registration number, so the save must add those keys itself.
  for (const char* cleared : {"phone", "email", "address", "registration_number", "receipt_footer"}) {
    EXPECT_TRUE(saved.contains(cleared) && saved[cleared].is_null()) << cleared;
  }
  EXPECT_EQ(saved["tin_number"], "T-1");
  EXPECT_EQ(saved["timezone"], "Asia/Dubai");
  EXPECT_EQ(saved["mode"], "retail");
  EXPECT_EQ(saved["country"], "MV");
  EXPECT_EQ(saved["currency"], "MVR");
  EXPECT_EQ(saved["name_dv"], "ކޯރަލް");
  EXPECT_TRUE(saved["updated_at"].is_string());
  EXPECT_EQ(saved, business());

  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].table_name, "businesses");
  EXPECT_EQ(entries[0].op, OutboxOp::Update);
  EXPECT_EQ(entries[0].label, std::optional<std::string>("Business details"));
  // The entry carries the whole saved row, while `changed` below names just the keys the save
  // touched, in alphabetical order. "address" and "email" are listed although the row lacked them
  // before: going from absent to null counts as a change.
  EXPECT_EQ(entries[0].data, std::optional<Json>(saved));
  EXPECT_EQ(entries[0].changed,
            (std::optional<std::vector<std::string>>({"address", "email", "name", "phone", "receipt_footer",
                                                      "registration_number", "updated_at"})));
  EXPECT_EQ(sync_->full_rounds.load(), 1);
}

TEST_F(BusinessDetailsTest, FieldsAreNormalised) {
  struct Case {
    Json extra;
    const char* key;
    Json stored;
  };
  // The cases run in turn on one stored row, so their order matters. The null tax number comes
  // before the blank one, because null keeps the stored number and blank clears it. The "mvr" case
  // puts the currency back before the blank currency is expected to leave MVR in place.
  const Case cases[] = {
      {{{"timezone", " Indian/Maldives "}}, "timezone", "Indian/Maldives"},
      {{{"timezone", "   "}}, "timezone", "Indian/Maldives"},  // blank: left as stored
      {{{"mode", " Retail "}}, "mode", "retail"},
      {{{"mode", "WHOLESALE"}}, "mode", "wholesale"},
      {{{"tin_number", nullptr}}, "tin_number", "1000123GST501"},
      {{{"tin_number", "   "}}, "tin_number", nullptr},
      {{{"currency", "usd"}}, "currency_symbol", "$"},
      {{{"currency", " eur"}}, "currency_symbol", "€"},
      {{{"currency", "gbp"}}, "currency_symbol", "£"},
      {{{"currency", "inr"}}, "currency_symbol", "₹"},
      {{{"currency", "mvr"}}, "currency_symbol", "MVR"},
      {{{"currency", ""}}, "currency", "MVR"},
      {{{"country", "mv"}}, "country", "MV"},
      {{{"country", "  "}}, "country", "MV"},
      {{{"parent_company_name", " Holdings "}}, "parent_company_name", "Holdings"},
  };
  for (const auto& c : cases) {
    const Json saved = ok_json("save_business_details", details(c.extra));
    // A key missing from the answer is read as null, so a cleared field matches whether the row
    // drops it or holds null.
    EXPECT_EQ(saved.contains(c.key) ? saved[c.key] : Json(nullptr), c.stored) << c.extra.dump();
  }
  // The cases after the currency ones send no currency, and the code stored from "mvr" is still
  // there, in capitals.
  EXPECT_EQ(business()["currency"], "MVR");
}

TEST_F(BusinessDetailsTest, CountryIsFixedOnceSet) {
  ASSERT_EQ(ok_json("save_business_details", details({{"country", "mv"}}))["country"], "MV");
  // The same country again is written again; another is refused.
  EXPECT_EQ(ok_json("save_business_details", details({{"country", " MV "}}))["country"], "MV");
  expect_refused("save_business_details", details({{"country", "MY"}}),
                 "The country is set when the business is made and can't be changed.");
  // This row is put in the store directly, with its country in small letters. The comparison has
  // to ignore case, or the business would be refused its own country, and the save then stores the
  // capital form.
  put_row("businesses", Json{{"id", "b1"}, {"name", "Coral"}, {"country", "mv"}});
  EXPECT_EQ(ok_json("save_business_details", details({{"country", "MV"}}))["country"], "MV");
}

TEST_F(BusinessDetailsTest, RefusalsComeInOrderAndWriteNothing) {
  struct Case {
    Json input;
    const char* sentence;
  };
  // Where an input has two faults, the sentence shows which check runs first: name, then time
  // zone, mode, country and currency. Time zones are matched with their exact capitals, so
  // "indian/maldives" is refused. A blank mode is refused too, unlike a blank time zone or
  // country, which leaves the stored value.
  const Case cases[] = {
      {{{"name", "   "}, {"timezone", "Nowhere/City"}}, "The business needs a name."},
      {{{"name", "C"}, {"timezone", "indian/maldives"}, {"mode", "products"}}, "indian/maldives is not a time zone."},
      {{{"name", "C"}, {"mode", "products"}, {"country", "MVX"}}, "Products, services, or both."},
      {{{"name", "C"}, {"mode", ""}}, "Products, services, or both."},
      {{{"name", "C"}, {"country", "MVX"}, {"currency", "US"}}, "A country is two letters, like MV or MY."},
      {{{"name", "C"}, {"country", "M"}}, "A country is two letters, like MV or MY."},
      {{{"name", "C"}, {"country", "M1"}}, "A country is two letters, like MV or MY."},
      {{{"name", "C"}, {"currency", "US"}}, "A currency is three letters, like MVR or USD."},
      {{{"name", "C"}, {"currency", "US1"}}, "A currency is three letters, like MVR or USD."},
  };
  for (const auto& c : cases) expect_refused("save_business_details", Json{{"input", c.input}}, c.sentence);
}

TEST_F(BusinessDetailsTest, RecordShapesAreChecked) {
  const std::string prefix = "invalid args `input` for command `save_business_details`: ";
  struct Case {
    Json input;
    std::string reason;
  };
  // A list is read as the fields in order, so an empty one fails on its length and not on its
  // type. In the second case the complaint is about the integer country, not the null name.
  const Case cases[] = {
      {{{"name", "C"}, {"phone", 7771234}}, "invalid type: integer `7771234`, expected a string"},
      {{{"name", nullptr}, {"country", 5}}, "invalid type: integer `5`, expected a string"},
      {Json::array(), "invalid length 0, expected struct BusinessDetails with 16 elements"},
      {Json::object(), "missing field `name`"},
      {"Coral", "invalid type: string \"Coral\", expected struct BusinessDetails"},
  };
  for (const auto& c : cases) expect_refused("save_business_details", Json{{"input", c.input}}, prefix + c.reason);
  // camelCase keys are not fields: ignored, so the stored number stays.
  const Json saved = ok_json("save_business_details", details({{"registrationNumber", "R-9"}, {"tinNumber", ""}}));
  // Had the camelCase keys been read, "R-9" would be stored here and the blank tax number would
  // have cleared the one below.
  EXPECT_TRUE(saved["registration_number"].is_null());
  EXPECT_EQ(saved["tin_number"], "1000123GST501");
  // The positional form names the fields in order.
  EXPECT_EQ(ok_json("save_business_details", Json{{"input", {"Reef", "7770000"}}})["phone"], "7770000");
}

TEST_F(BusinessDetailsTest, LanguageIsStoredAsItsCodeAndEnglishAsNull) {
  struct Case {
    const char* given;
    Json stored;
  };
  // Each save differs from the one before (fr, null, zh, null), so four changes are queued. Both
  // spellings of English end as null, which shows that case is folded before English is
  // recognised.
  for (const Case& c : {Case{" FR ", "fr"}, Case{"EN", nullptr}, Case{"zh", "zh"}, Case{"en", nullptr}}) {
    const Json saved = ok_json("save_business_language", Json{{"language", c.given}});
    EXPECT_EQ(saved["language"], c.stored) << c.given;
    EXPECT_EQ(saved["name"], "Coral");  // the whole row comes back
  }
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, std::optional<std::string>("Language"));
  // Separate saves must not share a group, even when they change the same field of the same row.
  EXPECT_NE(entries[0].group_id, entries[1].group_id);
  EXPECT_EQ(sync_->full_rounds.load(), 4);

  // Codes are matched whole: "eng" and "english" do not pass for "en", and a blank inside a code
  // is not removed. The refusal quotes the code after its case is folded, as the "English" case
  // below shows.
  for (const char* refused : {"english", "dv", "eng", "", "e n"}) {
    expect_refused("save_business_language", Json{{"language", refused}},
                   std::string(refused) + " is not a language RADIDEV speaks yet.");
  }
  expect_refused("save_business_language", Json{{"language", "English"}},
                 "english is not a language RADIDEV speaks yet.");
}

TEST_F(BusinessDetailsTest, RoleGateComesFirst) {
  as_cashier();
  const std::string refusal =
      "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
      "(Settings → Team).";
  // "english" would be refused for its own reason as well, so getting the role's sentence proves
  // that the role is checked before the value.
  expect_refused("save_business_language", Json{{"language", "english"}}, refusal);
  expect_refused("save_business_details", details(Json::object()), refusal);
}

}  // namespace
}  // namespace pos::test
