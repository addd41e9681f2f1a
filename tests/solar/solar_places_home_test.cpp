// Places and atolls, a home's daily use and what a day of generation can run, and names, places
// and dates in Thaana, checked through the bridge and against the tables worked by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/documents.hpp"
#include "solar/places.hpp"
#include "solar/planning.hpp"
#include "tests/solar/solar_bridge_answer.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_text;
using test::solar_json;

// A place is read as atoll, dot, island, with the spaces around each part trimmed. The atoll may
// be given by code or by full name in upper or lower case, and the answer holds the table's own
// spelling of it.
TEST(SolarPlaces, FindPlaceReadsTheAtollBeforeTheDot) {
  EXPECT_EQ(answer_text("solar_find_place", R"({"query": "  K. Maafushi "})"),
            R"({"atoll":"Kaafu","island":"Maafushi","geo":{"atoll":"Kaafu","code":"K","lat":4.35,"lng":73.5,)"
            R"("peakSunHours":5.6}})");
  EXPECT_EQ(answer_text("solar_find_place", R"({"query": "Gn. Fuvahmulah"})"),
            R"({"atoll":"Gnaviyani","island":"Fuvahmulah","geo":{"atoll":"Gnaviyani","code":"GN","lat":-0.3,)"
            R"("lng":73.42,"peakSunHours":5.35}})");
  // An empty atoll also picks the branch of the loop below: such a row must find nothing, so its
  // island is not looked at.
  struct Case {
    std::string query;
    std::string atoll;  // empty: no place
    std::string island;
  };
  // The island keeps the letters as typed, so "k.maafushi" gives "maafushi". A dot after the atoll
  // belongs to the island, as in "Maafushi. North", yet "A.Dh." is still read as one code and must
  // not be taken for "A" or "D". A full name has to be complete: "Addu City" is found and "Addu"
  // is not. An atoll with no island, or an island with no atoll, is no place.
  const std::vector<Case> cases = {
      {"k.maafushi", "Kaafu", "maafushi"},
      {"Kaafu. Maafushi", "Kaafu", "Maafushi"},
      {"kAAFU. Maafushi", "Kaafu", "Maafushi"},
      {"A.Dh. Mahibadhoo", "Alif Dhaalu", "Mahibadhoo"},
      {"D. Kudahuvadhoo", "Dhaalu", "Kudahuvadhoo"},
      {"GD. Thinadhoo", "Gaafu Dhaalu", "Thinadhoo"},
      {"HD. Kulhudhuffushi", "Haa Dhaalu", "Kulhudhuffushi"},
      {"AD. Mahibadhoo", "Alif Dhaalu", "Mahibadhoo"},
      {"S. Hithadhoo", "Addu City", "Hithadhoo"},
      {"Addu City. Hithadhoo", "Addu City", "Hithadhoo"},
      {"K. Maafushi. North", "Kaafu", "Maafushi. North"},
      {"Addu. Hithadhoo", "", ""},
      {"Seenu. Hithadhoo", "", ""},
      {"Maafushi", "", ""},
      {"K.", "", ""},
      {"K.   ", "", ""},
      {"X. Maafushi", "", ""},
      {" \t ", "", ""},
  };
  for (const auto& c : cases) {
    const auto place = find_place(c.query);
    if (c.atoll.empty()) {
      EXPECT_FALSE(place) << c.query;
      // The bridge answers the JSON word null when nothing is found. The request is built with
      // dump so that the tab in the last row is escaped, since a raw tab inside a JSON string does
      // not parse.
      EXPECT_EQ(answer_text("solar_find_place", Json{{"query", c.query}}.dump()), "null") << c.query;
      continue;
    }
    // A miss ends the whole test here, because the lines below read through the optional.
    ASSERT_TRUE(place) << c.query;
    EXPECT_EQ(place->atoll, c.atoll) << c.query;
    EXPECT_EQ(place->island, c.island) << c.query;
    EXPECT_EQ(place->geo.atoll, c.atoll) << c.query;
  }
  EXPECT_EQ(solar_suite_call("solar_find_place", solar_json(R"({"q": "K. Maafushi"})")).text,
            "Invalid solar_find_place request: missing field `query`");
}

TEST(SolarPlaces, AtollLookupAndSunHours) {
  EXPECT_EQ(atoll_table().size(), 20u);
  EXPECT_EQ(find_atoll("Haa Alif."), nullptr);  // the name keeps its dot, "HAALIF" is no code
  ASSERT_NE(find_atoll("haa alif"), nullptr);
  EXPECT_EQ(find_atoll("haa alif")->code, "HA");
  EXPECT_EQ(find_atoll("L")->atoll, "Laamu");
  // The second argument is the national figure. A known atoll replaces it with its own 5.55; an
  // empty or unknown name gives it back as 5.2, with no atoll named.
  EXPECT_EQ(site_sun_hours("Laamu", 5.2), (SiteSunHours{"atoll", "Laamu", 5.55}));
  EXPECT_EQ(site_sun_hours("", 5.2), (SiteSunHours{"national", std::nullopt, 5.2}));
  EXPECT_EQ(site_sun_hours("Nowhere", 5.2), (SiteSunHours{"national", std::nullopt, 5.2}));
}

TEST(SolarHomeLoad, AirConditioningFollowsHoursSetPointAndKind) {
  const AcUnit fixed{12000, 1, false};
  const AcUnit inverter{12000, 1, true};
  // Expected energy is full-load draw × load share ÷ efficiency factor × hours. With no set point
  // the share is 0.4 for the first 12 hours and 0.6 for those after, so a fixed unit run for 16
  // hours uses 6.620 + 3.126 = 9.746 kWh. Hours are held between 0 and 24: 30 counts as 12 + 12,
  // and -2 as none. A set point of 16 raises the shares to 0.8 and 1.0, while 15 and 31 fall
  // outside the accepted range and act as if none were given. A negative size adds nothing, even
  // with a count of 3.
  struct Case {
    std::vector<AcUnit> units;
    double hours;
    std::optional<double> setpoint;
    double kwh;
  };
  // 12,000 BTU/h is 3.516852 kW of cooling; 1.172284 kW drawn at full load by a fixed unit.
  const std::vector<Case> cases = {
      {{}, 8, std::nullopt, 0},
      {{fixed}, 8, std::nullopt, 1.172284 * 0.4 / 0.85 * 8},
      {{inverter}, 8, std::nullopt, 1.065713 * 0.4 / 1.3 * 8},
      {{fixed}, 16, std::nullopt, 1.172284 * 0.4 / 0.85 * 12 + 1.172284 * 0.6 / 0.9 * 4},
      {{fixed}, 30, std::nullopt, 1.172284 * 0.4 / 0.85 * 12 + 1.172284 * 0.6 / 0.9 * 12},
      {{fixed}, -2, std::nullopt, 0},
      {{fixed}, 16, 16.0, 1.172284 * 0.8 / 0.95 * 12 + 1.172284 * 1.0 / 1.0 * 4},
      {{fixed}, 8, 31.0, 1.172284 * 0.4 / 0.85 * 8},
      {{fixed}, 8, 15.0, 1.172284 * 0.4 / 0.85 * 8},
      {{AcUnit{-12000, 3, false}}, 8, std::nullopt, 0},
      {{AcUnit{12000, 2, false}, inverter}, 8, std::nullopt, 2 * 1.172284 * 0.4 / 0.85 * 8 + 1.065713 * 0.4 / 1.3 * 8},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_NEAR(air_conditioning_kwh(cases[i].units, cases[i].hours, cases[i].setpoint), cases[i].kwh, 1e-5)
        << "case " << i;
  // These two pin the results as plain figures, apart from the formula used in the table: 1.172284
  // × 0.4 / 0.85 × 8 = 4.413.
  EXPECT_NEAR(air_conditioning_kwh(std::vector{fixed}, 8, std::nullopt), 4.413, 0.0005);
  EXPECT_NEAR(air_conditioning_kwh(std::vector{inverter}, 8, std::nullopt), 2.623, 0.0005);
}

TEST(SolarHomeLoad, ApplianceRowsDropEmptyPartsAndRoundHalvesAway) {
  // The source lists label before key and the finished row lists key before label, so the strings
  // change places. B is dropped for zero use, c for having no label and F for negative use. 0.25
  // becomes 0.3, where rounding halves to even would give 0.2.
  const std::vector<HomeLoadSource> parts = {
      {"A", "a", 2.34}, {"B", "b", 0}, {std::nullopt, "c", 4}, {"D", "d", 1.06}, {"E", "e", 0.25}, {"F", "f", -1}};
  // The step function moves this cursor itself, past dropped parts as well as returned ones, and
  // gives an empty result at the end. The last part, F, is dropped, so the cursor reaches the size
  // only if skipped parts are consumed too.
  std::size_t next = 0;
  std::vector<HomeLoadPart> rows;
  while (auto row = appliance_rows_step(parts, next)) rows.push_back(*row);
  EXPECT_EQ(rows, (std::vector<HomeLoadPart>{{"a", "A", 2.3}, {"d", "D", 1.1}, {"e", "E", 0.3}}));
  EXPECT_EQ(next, parts.size());
}

TEST(SolarHomeLoad, EstimateOfAHome) {
  // An empty request is a valid home made of defaults. The parts sum to 2.7 + 1.2 + 0.6 + 0.6 =
  // 5.1 kWh, and 30 such days make 153 units. Rows run from the largest use down.
  EXPECT_EQ(answer_text("solar_estimate_home", "{}"),
            R"({"dailyKwh":5.1,"unitsPerMonth":153,"category":"D","parts":[)"
            R"({"key":"everyday","label":"Lights, fans and devices","dailyKwh":2.7},)"
            R"({"key":"fridges","label":"Fridge","dailyKwh":1.2},)"
            R"({"key":"kitchen","label":"Kitchen appliances","dailyKwh":0.6},)"
            R"({"key":"extras","label":"Heater, washer and the rest","dailyKwh":0.6}]})");
  // The kind is matched exactly: with a capital G it is not recognised and the category stays at
  // the default D.
  EXPECT_EQ(solar_json(answer_text("solar_estimate_home", R"({"kind": "guesthouse"})"))["category"], "B");
  EXPECT_EQ(solar_json(answer_text("solar_estimate_home", R"({"kind": "Guesthouse"})"))["category"], "D");

  // Three bedrooms, two cooled all night by inverter units: 2 × 2.623 kWh; one plain bedroom and
  // the living room add 0.75 each to the everyday load.
  HomeInputs home;
  home.bedrooms = 3;
  home.ac_rooms = 2;
  home.kitchens = 2;
  home.people = 0;
  home.water_heater = true;
  const HomeEstimate e = estimate_home_use(home);
  const double ac = 2 * 1.065713 * 0.4 / 1.3 * 8;
  // Zero people still count as one in the first term. The sum is 0.25 + 0.42 + 1.5 + 0.5 = 2.67,
  // and with cooling at 5.247, kitchens 1.2, fridges 2.4 and extras 2.6 the day comes to 14.117,
  // shown as 14.1.
  const double everyday = 0.25 * 1 + 0.06 * (2 + 3 + 2) + 0.75 * 2 + 0.5;
  EXPECT_NEAR(e.daily_kwh, std::round(10 * (ac + 1.2 + 2.4 + everyday + 2.6)) / 10, 1e-9);
  ASSERT_EQ(e.parts.size(), 5u);
  // The order follows the size of each part, so it depends on the inputs: here extras at 2.6 come
  // before fridges at 2.4, the reverse of the default home.
  EXPECT_EQ(e.parts[0].key, "ac");
  EXPECT_EQ(e.parts[0].label, "Air conditioning, 2 units");
  EXPECT_EQ(e.parts[1].key, "everyday");
  EXPECT_EQ(e.parts[2].key, "extras");
  EXPECT_EQ(e.parts[3].label, "Fridges");
  EXPECT_NEAR(e.parts[3].daily_kwh, 2.4, 1e-9);

  // Units whose counts are all 0 fall back to the default unit for the cooled rooms; day and
  // night doubles the hours; no kitchen leaves kitchen and fridges out.
  home = HomeInputs{};
  home.bedrooms = 1;
  home.ac_rooms = 1;
  home.kitchens = 0;
  home.ac_hours = "day-and-night";
  home.ac_units = std::vector<AcUnit>{{18000, 0, false}};
  const HomeEstimate f = estimate_home_use(home);
  // Sixteen hours split into 12 at the night share and 4 at the day share: 3.935 + 2.063 = 5.998,
  // shown as 6.0. The 18,000 BTU size plays no part, because a unit with a count of 0 is passed
  // over.
  EXPECT_NEAR(f.parts[0].daily_kwh,
              std::round(10 * (1.065713 * 0.4 / 1.3 * 12 + 1.065713 * 0.6 / (1 + 0.3 * 0.8) * 4)) / 10, 1e-9);
  EXPECT_EQ(f.parts[0].label, "Air conditioning, 1 unit");
  for (const auto& part : f.parts) EXPECT_TRUE(part.key != "kitchen" && part.key != "fridges") << part.key;
  home.ac_hours_per_day = 0.0;  // not above zero: the default hours stand
  EXPECT_EQ(estimate_home_use(home).daily_kwh, f.daily_kwh);
}

TEST(SolarHomeLoad, ScenariosSpendTheDayOnCooling) {
  // The everyday load of 7.658 kWh is set aside first, leaving 12.342. A night of one aircon is
  // 330 W × 8 h = 2.64 kWh, so four fit (10.56) and a fifth would need 13.2.
  const Json out = solar_json(answer_text("solar_scenarios_and_capacity", R"({"dailyGenKwh": 20, "inverterKw": 5})"));
  ASSERT_TRUE(out.is_object());
  const Json& capacity = out["capacity"];
  EXPECT_EQ(capacity["rooms"], 4);
  EXPECT_EQ(capacity["atOnce"], 4);
  EXPECT_EQ(capacity["inverterKw"], 5.0);
  EXPECT_EQ(capacity["dailyKwh"], 20.0);
  ASSERT_EQ(out["scenarios"].size(), 3u);
  // The same scenarios appear twice in the answer, at the top level and inside capacity, and must
  // stay equal.
  EXPECT_EQ(out["scenarios"], capacity["scenarios"]);
  const Json& nights = out["scenarios"][0];
  EXPECT_EQ(nights["title"], "Cool nights");
  EXPECT_EQ(nights["items"][0]["appliance"]["key"], "ac");
  EXPECT_EQ(nights["items"][0]["count"], 4);
  EXPECT_NEAR(nights["items"][0]["kwh"].get<double>(), 10.56, 1e-9);
  EXPECT_NEAR(nights["kwh"].get<double>(), 10.56 + 7.658, 1e-9);
  EXPECT_NEAR(nights["share"].get<double>(), (10.56 + 7.658) / 20, 1e-9);
  EXPECT_TRUE(nights["items"][0]["note"].is_null());
  // One aircon row and the seven rows of the everyday load.
  EXPECT_EQ(nights["items"].size(), 8u);
  const Json& day = out["scenarios"][1];
  EXPECT_EQ(day["title"], "Cool day and night");
  EXPECT_EQ(day["items"][0]["appliance"]["key"], "ac-day");
  EXPECT_EQ(day["items"][1]["appliance"]["key"], "ac");
  // One unit running through the day costs a night unit: three are left where the first scenario
  // has four.
  EXPECT_EQ(day["items"][1]["count"], 3);
  const Json& comforts = out["scenarios"][2];
  EXPECT_EQ(comforts["title"], "Home comforts");
  EXPECT_EQ(comforts["items"][0]["count"], 2);
  EXPECT_EQ(comforts["items"][1]["appliance"]["key"], "heater");
  // Two aircons take 5.28, the heater and other comforts 5.718 and the everyday load 7.658, which
  // makes 18.656 of the 20 kWh. A third aircon would bring it to 21.296.
  EXPECT_NEAR(comforts["kwh"].get<double>(), 5.28 + 5.718 + 7.658, 1e-9);
  // The keys of every object the bridge builds are in byte order.
  const std::string text = answer_text("solar_scenarios_and_capacity", "[20, null]");
  EXPECT_TRUE(text.starts_with(R"({"capacity":{"atOnce":0,"dailyKwh":20.0,"inverterKw":null,"rooms":4,"scenarios":[)"
                               R"({"description":"Every bedroom)"))
      << text;
  EXPECT_NE(text.find(R"({"appliance":{"hours":8.0,"icon":"ac","key":"ac","name":"Aircon, 12,000 BTU inverter",)"
                      R"("use":"8 hours a night at 25 °C","watts":330.0},"count":4,"kwh":10.56,"note":null})"),
            std::string::npos)
      << text;

  // 7.658 kWh or less runs only the everyday load.
  for (double g : {7.658, 3.0, 0.0, -4.0}) {
    // The first value is the boundary itself: at exactly 7.658 nothing is left for cooling. The
    // everyday rows remain even when generation is zero or negative.
    const auto scenarios = home_scenarios(g);
    for (const auto& s : scenarios)
      for (const auto& item : s.items) EXPECT_NE(item.appliance.icon, "ac") << g << " " << s.title;
    EXPECT_EQ(scenarios[1].items.size(), 7u) << g;
    // The share is set to 0 when generation is not above zero, which avoids a division by zero.
    for (const auto& s : scenarios) EXPECT_NEAR(s.share, g > 0 ? s.kwh / g : 0, 1e-12) << g;
  }
  // Negative generation is reported back as given, not raised to 0.
  EXPECT_EQ(scenario_capacity(-4, std::nullopt).daily_kwh, -4.0);
  // An unknown appliance key falls back to the night aircon instead of failing.
  EXPECT_EQ(appliance_item("no-such", 2).appliance.key, "ac");
  // In the array form both positions must be present, so a missing inverter is written as null, as
  // in "[20, null]" above.
  EXPECT_EQ(solar_suite_call("solar_scenarios_and_capacity", solar_json("[20]")).kind, SolarOutcomeKind::error);
  EXPECT_EQ(solar_suite_call("solar_scenarios_and_capacity", solar_json(R"({"inverterKw": 5})")).text,
            "Invalid solar_scenarios_and_capacity request: missing field `dailyGenKwh`");
}

TEST(SolarThaana, NamesAndPlaces) {
  struct Case {
    std::string latin;
    std::string thaana;
  };
  // An atoll named last moves to the front of the island as its letter, so "Male, K." and "Male,
  // Kaafu ATOLL" give the same text, while "Addu City" stays behind as a name. Known words come
  // from a table and the rest are spelled by letter, with a doubled consonant closing the syllable
  // before it, as in "Dhiggaru". Commas, semicolons and question marks take their right-to-left
  // forms and digits stay. Separators alone give an empty string, and text that already holds
  // Thaana is only trimmed, Latin words included.
  const std::vector<Case> cases = {
      {"Maafannu, Male, Kaafu Atoll", "މާފަންނު، ކ. މާލެ"},
      {"K. Maafushi", "ކ. މާފުށި"},
      {"Sh. Funadhoo", "ށ. ފުނަދޫ"},
      {"Rose Villa, Hulhumale", "ރޮސެ ވިލާ، ހުޅުމާލެ"},
      {"Ahmed Ali", "އަޙްމަދު ޢަލީ"},
      {"Dhiggaru", "ދިއްގަރު"},
      {"Eydhafushi", "އޭދަފުށި"},
      {"Aryan", "އަރްޔަން"},
      {"Fahmy", "ފަހްމީ"},
      {"Jinnah", "ޖިންނަހް"},
      {"Xavier", "ކްސަވިއެރު"},
      {"Rasheeda", "ރަށީޑަ"},
      {"Male, Addu City", "މާލެ، އައްޑޫ ކިޓީ"},
      {"Male, K.", "ކ. މާލެ"},
      {"Male, Kaafu ATOLL", "ކ. މާލެ"},
      {"Villa; 12, Male?", "ވިލާ؛ 12، މާލެ؟"},
      {"Ibrahimm", "އިބްރާހީމް"},
      {"Ibrahim", "އިބްރާހީމް"},
      {"Abdulla", "ޢަބްދު\uFDF2"},
      {"Malé", "މާލެ"},
      {"x", "ކްސް"},
      {"a", "އަ"},
      {"k", "ކ"},
      {"H. Rose Villa", "ހ. ރޮސެ ވިލާ"},
      {",, ,", ""},
      {"   ", ""},
      {"  ދިވެހި Ali ", "ދިވެހި Ali"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_thaana(c.latin), c.thaana) << c.latin;
  EXPECT_EQ(to_thaana(std::nullopt), "");
  // The apostrophe goes before the word table is asked, so this is spelled letter by letter.
  EXPECT_EQ(to_thaana("Mohamed's"), "މޮހަމެޑްސް");
  // Guards the row above: if the word table were asked first, both spellings could come out alike.
  EXPECT_NE(to_thaana("Mohamed's"), to_thaana("Mohamed"));
}

TEST(SolarThaana, DatesAndTheLigature) {
  struct Case {
    std::string text;
    std::string date;
  };
  // The day is padded to two digits, and blanks around the text or a plus before the year are
  // accepted. The day is tested against 1 to 31 whatever the month, so 31 February is written out
  // while day 32, month 0 and month 13 give nothing. A missing part, a time after the date or a
  // year too large to hold also gives an empty string.
  const std::vector<Case> cases = {
      {"2024-05-01", "01 މޭ 2024"},     {" 2024-03-9 ", "09 މާރިޗް 2024"}, {"2024-02-31", "31 ފެބްރުއަރީ 2024"},
      {"+2024-12-31", "31 ޑިސެންބަރ 2024"}, {"2024-13-01", ""},             {"2024-05", ""},
      {"2024-05-01T10:00", ""},          {"2024-00-10", ""},               {"2024-05-32", ""},
      {"2024--01", ""},                  {"99999999999-01-01", ""},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dhivehi_date(c.text), c.date) << c.text;

  // Alef, lam, lam, heh with vowel marks between and after them.
  const std::string word = "\u0627\u0644\u0644\u0651\u064E\u0647\u064F";
  // The marks between and after the letters are swallowed with them, so seven characters become
  // one, and the text on both sides is kept.
  EXPECT_EQ(thaana_form_text("x" + word + "y"), "x\uFDF2y");
  // A sequence that starts like the word but stops short must come out whole, with its letters and
  // marks as they were. These three end after the first letter, after its marks and just before
  // the final heh.
  EXPECT_EQ(thaana_form_text("\u0627"), "\u0627");
  EXPECT_EQ(thaana_form_text("\u0627\u064E\u064E"), "\u0627\u064E\u064E");
  EXPECT_EQ(thaana_form_text("\u0627\u0644\u0644"), "\u0627\u0644\u0644");

  // The three fields are worked out from the same text: a date fills dhivehiDate, yet passes
  // through the other two unchanged because it has no letters to spell.
  EXPECT_EQ(answer_text("solar_to_thaana", R"({"text": "2024-05-01"})"),
            R"({"dhivehiDate":"01 މޭ 2024","forFaruma":"2024-05-01","thaana":"2024-05-01"})");
  // Arabic with no Latin letter or Thaana passes unchanged, and takes the ligature for the form.
  const Json arabic{{"dhivehiDate", ""}, {"forFaruma", "\uFDF2"}, {"thaana", word}};
  EXPECT_EQ(answer_text("solar_to_thaana", Json{{"text", word}}.dump()), arabic.dump());
  EXPECT_EQ(answer_text("solar_to_thaana", R"({"text": "Abdulla"})"),
            "{\"dhivehiDate\":\"\",\"forFaruma\":\"ޢަބްދު\uFDF2\",\"thaana\":\"ޢަބްދު\uFDF2\"}");
  // A number is not converted to text; the call ends as an error.
  EXPECT_EQ(solar_suite_call("solar_to_thaana", solar_json(R"({"text": 5})")).kind, SolarOutcomeKind::error);
}

}  // namespace
}  // namespace pos::solar
