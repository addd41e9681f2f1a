// The country pack, the zone map and how this computer's country is worked out.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/country/country_defaults.hpp"
#include "tests/support/os_zone.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

// Trimming and upper-casing come before the lookup, so spaces, tabs and newlines around a code and
// its letter case make no difference.
TEST(CountryConfig, CodesAreTrimmedAndUpperCased) {
  const CountryConfig& sg = country_config(" sg");
  EXPECT_EQ(sg["code"], "SG");
  EXPECT_EQ(sg["cashRounding"], 0.05);
  EXPECT_EQ(sg["tax"]["invoiceTitle"], "TAX INVOICE");
  EXPECT_EQ(country_config("mv ")["code"], "MV");
  // Compares addresses, not contents: both spellings must lead to the one shared entry, not to two
  // equal copies.
  EXPECT_EQ(&country_config("MV"), &country_config("\tmv\n"));
}

TEST(CountryConfig, UnknownEmptyOrNoCodeGivesTheDefaultEntry) {
  // "US" is a real country without an entry of its own, "   " trims down to the empty code, and
  // "default" names the fallback entry itself.
  const std::vector<std::optional<std::string_view>> codes = {"XX", "US", "", "   ", std::nullopt, "default"};
  for (const auto& code : codes) {
    const CountryConfig& entry = country_config(code);
    SCOPED_TRACE(code.value_or("(none)"));
    EXPECT_EQ(entry["code"], "default");
    EXPECT_EQ(entry["name"], "Any other country");
    EXPECT_TRUE(entry["currency"].is_null());
    EXPECT_TRUE(entry["cashRounding"].is_null());
    EXPECT_TRUE(entry["timezone"].is_null());
    EXPECT_EQ(entry["payments"]["gateways"], nlohmann::json::array({"stripe"}));
  }
}

TEST(CountryConfig, EveryEntryHasTheFullShape) {
  const std::vector<std::string> keys = {"default", "AE", "BD", "ID", "IN", "LK", "MV", "MY", "PH", "SG", "TH"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const CountryConfig& entry = country_config(key);
    // An unknown code answers with the default entry, so a country dropped from the pack would
    // still return something; only its code, "default" instead of "AE" say, gives it away.
    EXPECT_EQ(entry["code"], key);
    EXPECT_EQ(entry["language"], "en");
    for (const char* field : {"name", "phone", "address", "tax", "registration", "payments", "delivery", "sms"}) {
      EXPECT_TRUE(entry.contains(field)) << field;
    }
    // Asks only that the member is there: the default entry holds null in all three, and a country
    // may have a null cashRounding, as IN does.
    for (const char* field : {"currency", "cashRounding", "timezone"}) EXPECT_TRUE(entry.contains(field)) << field;
    EXPECT_TRUE(entry["payments"]["wallets"].is_array());
    EXPECT_TRUE(entry["payments"]["banks"].is_array());
    EXPECT_TRUE(entry["sms"].is_array());
    // A country's own zone must lead back to it, or device_country would never pick the entry.
    if (key != "default") {
      EXPECT_EQ(country_of_zone(entry["timezone"].get<std::string>()), key);
    }
  }
}

TEST(CountryConfig, EntriesCarryTheirOwnValues) {
  struct Case {
    const char* key;
    const char* currency;
    const char* dial;
    const char* tax_name;
    const char* places;
    std::size_t gateways;
  };
  // MV is the odd one out, with islands for places and three gateways; the other nine share areas
  // and a single gateway.
  const Case cases[] = {
      {"AE", "AED", "+971", "VAT", "areas", 1}, {"BD", "BDT", "+880", "VAT", "areas", 1},
      {"ID", "IDR", "+62", "PPN", "areas", 1},  {"IN", "INR", "+91", "GST", "areas", 1},
      {"LK", "LKR", "+94", "VAT", "areas", 1},  {"MV", "MVR", "+960", "GST", "islands", 3},
      {"MY", "MYR", "+60", "SST", "areas", 1},  {"PH", "PHP", "+63", "VAT", "areas", 1},
      {"SG", "SGD", "+65", "GST", "areas", 1},  {"TH", "THB", "+66", "VAT", "areas", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const CountryConfig& entry = country_config(c.key);
    EXPECT_EQ(entry["currency"], c.currency);
    EXPECT_EQ(entry["phone"]["dial"], c.dial);
    EXPECT_EQ(entry["tax"]["name"], c.tax_name);
    EXPECT_EQ(entry["delivery"]["places"], c.places);
    EXPECT_EQ(entry["payments"]["gateways"].size(), c.gateways);
  }
  const CountryConfig& mv = country_config("MV");
  EXPECT_EQ(mv["address"]["form"], "atoll-island");
  EXPECT_EQ(mv["sms"], nlohmann::json::array({"msgowl", "dhiraagu"}));
  EXPECT_TRUE(mv["payments"]["banks"].empty());
  EXPECT_EQ(country_config("MY")["cashRounding"], 0.05);
  EXPECT_TRUE(country_config("IN")["cashRounding"].is_null());
  EXPECT_EQ(country_config("LK")["payments"]["banks"][1], "People's Bank");
  EXPECT_EQ(country_config("MY")["payments"]["banks"].size(), 16u);
}

TEST(CountryZoneMap, HoldsCurrentZonesAndOlderNamesButNoUtc) {
  struct Case {
    const char* zone;
    std::optional<std::string> country;
  };
  // Zone names must match exactly, unlike country codes: a lower-case name or a leading space
  // finds nothing. Being an older name does not decide it either, since Asia/Calcutta is held and
  // America/Nipigon is not.
  const Case cases[] = {
      {"Indian/Maldives", "MV"},   {"Asia/Kuala_Lumpur", "MY"}, {"Europe/Kyiv", "UA"},
      {"America/Ciudad_Juarez", "MX"}, {"America/Coyhaique", "CL"}, {"Pacific/Kanton", "KI"},
      {"Asia/Calcutta", "IN"},     {"US/Eastern", "US"},        {"GB", "GB"},
      {"Singapore", "SG"},         {"Asia/Ujung_Pandang", "ID"}, {"Pacific/Truk", "FM"},
      {"indian/maldives", std::nullopt}, {"", std::nullopt},   {"UTC", std::nullopt},
      {"Etc/UTC", std::nullopt},   {"America/Nipigon", std::nullopt}, {"Europe/Uzhgorod", std::nullopt},
      {" Indian/Maldives", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(country_of_zone(c.zone), c.country) << c.zone;
  }
  // Walks the whole map, so a zone added later is held to the same rule: no Etc/ names, and a
  // two-letter code.
  for (const auto& [zone, code] : timezone_countries()) {
    EXPECT_FALSE(zone.starts_with("Etc/")) << zone;
    EXPECT_EQ(code.size(), 2u) << zone;
  }
}

TEST(CountryDevice, FollowsTheOsZone) {
  struct Case {
    std::optional<std::string> zone;
    const char* country;
  };
  // A UTC zone names no country and an unreadable one gives no name at all; both fall back to MV.
  const Case cases[] = {
      {"Asia/Calcutta", "IN"}, {"Asia/Kolkata", "IN"}, {"Indian/Maldives", "MV"}, {"Etc/UTC", "MV"},
      {"UTC", "MV"},           {std::nullopt, "MV"},    {"US/Eastern", "US"},      {"Asia/Singapore", "SG"},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so each case has its own zone in force while device_country
    // is asked.
    test::ScopedOsZone zone(c.zone);
    EXPECT_EQ(device_country(), c.country) << c.zone.value_or("(unreadable)");
  }
}

TEST(CountryDevice, CountryWithoutPackEntryUsesTheDefaultEntry) {
  test::ScopedOsZone zone("US/Eastern");
  EXPECT_EQ(device_country(), "US");
  EXPECT_EQ(country_config(device_country())["code"], "default");
  // The default entry's currency is null, so USD has to come from default_currency's own fallback,
  // not from the entry.
  EXPECT_EQ(default_currency(), "USD");
}

TEST(CountryDevice, DefaultCurrencyFollowsTheDeviceCountry) {
  // Two fallbacks meet here. No usable zone means the country MV and so MVR, while Europe/Kyiv
  // gives UA, a known country without a pack entry, and so USD.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"Indian/Maldives", "MVR"}, {"Asia/Kuala_Lumpur", "MYR"}, {std::nullopt, "MVR"},
      {"Etc/UTC", "MVR"},         {"Europe/Kyiv", "USD"},
  };
  for (const auto& [os_zone, currency] : cases) {
    test::ScopedOsZone zone(os_zone);
    EXPECT_EQ(default_currency(), currency) << os_zone.value_or("(unreadable)");
  }
}

TEST(CountryDevice, IsWorkedOutOnceEvenUnderConcurrentFirstCalls) {
  std::atomic<int> asked{0};
  // Installing a source must also forget a country worked out earlier in the same process;
  // otherwise the count below would stay at 0 and the threads would see the old country.
  auto previous = set_os_zone_source([&asked] {
    ++asked;
    return std::optional<std::string>("Asia/Bangkok");
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&wrong] {
      for (int j = 0; j < 50; ++j) {
        // Mismatches are counted across all 400 calls, 8 threads of 50, and checked once after the
        // join.
        if (device_country() != "TH") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The source holds a reference to asked, a local of this test, so it is taken out again before
  // the test ends, and only after the threads that may call it have been joined.
  set_os_zone_source(std::move(previous));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
}

// Points the zone reader at files in a temporary directory, so the results do not depend on the
// zone of the computer running the tests. Each test gets a new fixture and so starts with neither
// file present.
class CountryOsZoneFiles : public ::testing::Test {
 protected:
  // No value stands for an unset TZ, which is different from a TZ set to the empty text.
  OsZonePlaces places(std::optional<std::string> tz) const {
    return OsZonePlaces{std::move(tz), dir_ / "localtime", dir_ / "timezone"};
  }
  // The target need not exist, because a symlink can be made to any path; it is the path in the
  // link that names the zone. Throws if the link is already there, so call it once per test.
  void link_localtime(const std::string& target) { std::filesystem::create_symlink(target, dir_ / "localtime"); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens the file.
  void write_timezone(const std::string& text) { std::ofstream(dir_ / "timezone") << text; }

  test::TempDir dir_;
};

TEST_F(CountryOsZoneFiles, TzVariableDecidesWhenSet) {
  link_localtime("/usr/share/zoneinfo/Asia/Colombo");
  write_timezone("Asia/Bangkok\n");
  // The link and the file name other zones, so an answer taken from either would show. A set TZ
  // settles the matter even when it names no zone: /etc/somewhere gives none and does not fall
  // through to Asia/Colombo. An empty TZ means UTC.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Asia/Dubai", "Asia/Dubai"},
      {":Asia/Dubai", "Asia/Dubai"},
      {"/usr/share/zoneinfo/Asia/Dubai", "Asia/Dubai"},
      {":/usr/share/zoneinfo/Asia/Dubai", "Asia/Dubai"},
      {"", "UTC"},
      {"/etc/somewhere", std::nullopt},
  };
  for (const auto& [tz, expected] : cases) {
    EXPECT_EQ(read_os_time_zone(places(tz)), expected) << tz;
  }
}

TEST_F(CountryOsZoneFiles, LocaltimeLinkComesBeforeTheTimezoneFile) {
  // A relative target works as well as an absolute one, since the zone is what follows zoneinfo/.
  link_localtime("../usr/share/zoneinfo/Asia/Colombo");
  write_timezone("Asia/Bangkok\n");
  EXPECT_EQ(read_os_time_zone(places(std::nullopt)), "Asia/Colombo");
}

TEST_F(CountryOsZoneFiles, TimezoneFileWhenTheLinkNamesNoZone) {
  // A link outside zoneinfo does not end the search as such a TZ does; the timezone file is read
  // next.
  link_localtime("/some/other/file");
  // Only the first line counts, with the spaces around it trimmed.
  write_timezone("  Asia/Bangkok  \nignored\n");
  EXPECT_EQ(read_os_time_zone(places(std::nullopt)), "Asia/Bangkok");
}

TEST_F(CountryOsZoneFiles, NothingReadableGivesNoZone) {
  EXPECT_EQ(read_os_time_zone(places(std::nullopt)), std::nullopt);
  // A file with a blank first line must give no zone, not an empty name.
  write_timezone("\n");
  EXPECT_EQ(read_os_time_zone(places(std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace pos
