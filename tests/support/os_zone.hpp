#pragma once
// Pretends the OS is set to `zone` (none: the zone cannot be read) for the life of the object.
#include <optional>
#include <string>
#include <utility>

#include "core/country/country_pack.hpp"

namespace pos::test {

class ScopedOsZone {
 public:
  explicit ScopedOsZone(std::optional<std::string> zone)
      : previous_(set_os_zone_source([zone] { return zone; })) {}
  ~ScopedOsZone() { set_os_zone_source(std::move(previous_)); }
  ScopedOsZone(const ScopedOsZone&) = delete;
  ScopedOsZone& operator=(const ScopedOsZone&) = delete;

 private:
  OsZoneSource previous_;
};

}  // namespace pos::test
