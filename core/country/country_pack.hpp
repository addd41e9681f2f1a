#pragma once
// The built-in country pack (per-country currency, cash rounding, tax and payment labels) and the
// country this computer is in, worked out from its time zone.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pos {

// One entry of the pack: a JSON object with "code", "name", "currency", "cashRounding",
// "timezone", "language", "phone", "address", "tax", "registration", "payments", "delivery", "sms".
using CountryConfig = nlohmann::json;

// The entry of `code` after trimming and upper-casing it ("sg " gives Singapore). Any code the pack
// does not hold, an empty code or none gives the "default" entry. Never fails; the reference stays
// valid for the whole run.
const CountryConfig& country_config(std::optional<std::string_view> code = std::nullopt);

// The built-in map from IANA zone name to ISO 3166-1 alpha-2 code (no UTC or Etc/ zones).
// Parsed once on first use.
const std::map<std::string, std::string, std::less<>>& timezone_countries();

// This computer's country, two letters: the country of the OS time zone, "MV" when the zone cannot
// be read or names no country. Worked out once, on first use, then kept.
std::string device_country();

// The country of a computer set to `zone` by the rule above; none means the zone could not be read.
std::string country_of_device_zone(std::optional<std::string_view> zone);

// Where the OS time zone's IANA name is read from on Linux.
struct OsZonePlaces {
  std::optional<std::string> tz_env;           // the TZ variable, when set
  std::filesystem::path localtime_link;        // normally /etc/localtime
  std::filesystem::path timezone_file;         // normally /etc/timezone
};

// The places of this process: the TZ variable, /etc/localtime and /etc/timezone.
OsZonePlaces os_zone_places();

// The zone name from `places`: a set TZ decides (":" and a ".../zoneinfo/" path prefix dropped;
// empty means UTC); otherwise the target of the localtime link after "zoneinfo/", otherwise the
// first line of the timezone file. None when nothing gives a name.
std::optional<std::string> read_os_time_zone(const OsZonePlaces& places);

// What the program asks for the OS zone. The default reads `os_zone_places()`.
using OsZoneSource = std::function<std::optional<std::string>()>;

// Replaces the OS zone source (an empty function restores the default) and forgets the kept
// device country, so the next `device_country` works it out again. For tests and start-up only.
// Returns the source it replaced.
OsZoneSource set_os_zone_source(OsZoneSource source);

}  // namespace pos
