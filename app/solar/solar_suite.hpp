#pragma once
// The road from the suite's commands to its calculations and papers. The commands never call the
// bridge directly: tests put a scripted suite in its place (a paper's bytes, a slow or failing
// operation) and the commands stay the same when further operations of the bridge are built.
#include <functional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/util/clock.hpp"
#include "solar/bridge.hpp"

namespace pos {

using SolarSuite = std::function<solar::SolarOutcome(std::string_view kind, Json payload)>;

// Runs one operation on the calling thread: the scripted suite when one is in place, else the
// bridge. Command calls already run on the worker pool, so a long calculation holds up no other.
solar::SolarOutcome run_solar_suite(std::string_view kind, Json payload);

// Puts `suite` in the bridge's place until the guard ends; for tests.
class ScriptedSolarSuite {
 public:
  explicit ScriptedSolarSuite(SolarSuite suite);
  ~ScriptedSolarSuite();
  ScriptedSolarSuite(const ScriptedSolarSuite&) = delete;
  ScriptedSolarSuite& operator=(const ScriptedSolarSuite&) = delete;
};

// The time the suite's commands judge a session's expiry by: the system clock unless a test put
// its own in place with the guard below.
const Clock& solar_clock();
class ScriptedSolarClock {
 public:
  explicit ScriptedSolarClock(const Clock& clock);
  ~ScriptedSolarClock();
  ScriptedSolarClock(const ScriptedSolarClock&) = delete;
  ScriptedSolarClock& operator=(const ScriptedSolarClock&) = delete;
};

}  // namespace pos
