/*
 * Parses the built-in country texts on first use and works out this computer's country from its
 * time zone. device_country asks the replaceable source, or else read_os_time_zone, for a zone
 * name, turns it into a country through the zone map and keeps the answer. The kept answer and the
 * source share one mutex, and replacing the source drops the answer.
 */
#include "core/country/country_pack.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/country/country_tables.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/util/log.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kFallbackCountry = "MV";

// The built-in texts are part of the program: one that does not parse is a build fault.
[[noreturn]] void broken_table(std::string_view what) {
  log_error("radidev_pos", "{}", what);
  std::abort();
}

using Pack = std::map<std::string, CountryConfig, std::less<>>;

const Pack& country_pack() {
  static const Pack pack = [] {
    Pack loaded;
    for (const auto& entry : country_tables::kPackTexts) {
      auto parsed = parse_json(entry.json);
      if (!parsed || !parsed->is_object()) broken_table("a country pack that parses");
      // emplace keeps the first entry if a key comes twice.
      loaded.emplace(std::string(entry.key), std::move(*parsed));
    }
    return loaded;
  }();
  return pack;
}


std::string_view trim_ascii_ws(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

// The IANA name inside a path such as /usr/share/zoneinfo/Asia/Dubai.
std::optional<std::string> name_after_zoneinfo(std::string_view path) {
  // The last marker counts, and a relative link target works as well as an absolute one:
  // "../usr/share/zoneinfo/Asia/Dubai" gives "Asia/Dubai".
  constexpr std::string_view marker = "zoneinfo/";
  const auto at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto name = path.substr(at + marker.size());
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// `mutex` guards both other fields; an empty `country` means it has not been worked out yet.
struct DeviceState {
  std::mutex mutex;
  OsZoneSource source;
  std::optional<std::string> country;
};

DeviceState& device_state() {
  static DeviceState state;
  return state;
}

}  // namespace

const CountryConfig& country_config(std::optional<std::string_view> code) {
  const Pack& pack = country_pack();
  const std::string key = code ? ascii_upper(trim_ws(*code)) : std::string();
  if (const auto it = pack.find(key); it != pack.end()) return it->second;
  // Relies on the built-in texts holding a "default" key, since the result of find is used
  // unchecked. No code becomes an empty key and lands here too.
  return pack.find(std::string_view("default"))->second;
}

const std::map<std::string, std::string, std::less<>>& timezone_countries() {
  static const auto map = [] {
    std::map<std::string, std::string, std::less<>> loaded;
    auto parsed = parse_json(country_tables::kTimezoneCountriesText);
    if (!parsed || !parsed->is_object()) broken_table("the timezone map parses");
    for (const auto& [zone, code] : parsed->items()) {
      if (!code.is_string()) broken_table("the timezone map parses");
      loaded.emplace(zone, code.get<std::string>());
    }
    return loaded;
  }();
  return map;
}

std::string country_of_device_zone(std::optional<std::string_view> zone) {
  if (!zone) return std::string(kFallbackCountry);
  return country_of_zone(*zone).value_or(std::string(kFallbackCountry));
}

OsZonePlaces os_zone_places() {
  OsZonePlaces places;
  // An unset TZ leaves tz_env empty, which read_os_time_zone treats differently from a TZ set to
  // empty text.
  if (const char* tz = std::getenv("TZ")) places.tz_env = tz;
  places.localtime_link = "/etc/localtime";
  places.timezone_file = "/etc/timezone";
  return places;
}

std::optional<std::string> read_os_time_zone(const OsZonePlaces& places) {
  if (places.tz_env) {
    std::string_view tz = *places.tz_env;
    if (tz.starts_with(':')) tz.remove_prefix(1);
    // An empty TZ is UTC for the C library too.
    if (tz.empty()) return std::string("UTC");
    // A path without "zoneinfo/" gives none here; the link and the file are not tried once TZ is
    // set.
    if (tz.starts_with('/')) return name_after_zoneinfo(tz);
    return std::string(tz);
  }
  std::error_code ec;
  // The link is what the system keeps current; /etc/timezone is an older mirror of it.
  const auto target = std::filesystem::read_symlink(places.localtime_link, ec);
  // When localtime is a plain file and not a link, read_symlink sets `ec` and the timezone file is
  // tried next.
  if (!ec) {
    if (auto name = name_after_zoneinfo(target.string())) return name;
  }
  std::ifstream file(places.timezone_file);
  std::string line;
  if (file && std::getline(file, line)) {
    const auto name = trim_ascii_ws(line);
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

OsZoneSource set_os_zone_source(OsZoneSource source) {
  DeviceState& state = device_state();
  std::lock_guard lock(state.mutex);
  auto previous = std::move(state.source);
  state.source = std::move(source);
  // Cleared under the same lock as the swap, so no caller gets the old source's country once the
  // new one is in place.
  state.country.reset();
  return previous;
}

std::string device_country() {
  DeviceState& state = device_state();
  std::lock_guard lock(state.mutex);
  if (!state.country) {
    // The source runs with the mutex held, so it must not call device_country or
    // set_os_zone_source. A zone missing from the map still gives the fallback country, and that
    // is kept as well.
    const auto zone = state.source ? state.source() : read_os_time_zone(os_zone_places());
    state.country = country_of_device_zone(zone);
  }
  return *state.country;
}

}  // namespace pos
