/*
 * Holds one process-wide slot for a scripted suite and one for a scripted clock, and picks on each
 * call between the slot's content and the real thing. A guard fills its slot when built and
 * empties it when it ends. An inner guard's end therefore leaves no script in place, even while an
 * outer one lives.
 */
#include "app/solar/solar_suite.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace pos {
namespace {

std::mutex& suite_mutex() {
  static std::mutex m;
  return m;
}

// Shared, so a call that started with the scripted suite finishes with it even if the guard ends.
std::shared_ptr<const SolarSuite>& scripted_suite() {
  static std::shared_ptr<const SolarSuite> suite;
  return suite;
}

std::atomic<const Clock*>& scripted_clock() {
  static std::atomic<const Clock*> clock{nullptr};
  return clock;
}

}  // namespace

const Clock& solar_clock() {
  static const SystemClock system;
  const Clock* scripted = scripted_clock().load();
  return scripted ? *scripted : system;
}

// Only the address is kept, so the clock must outlive the guard.
ScriptedSolarClock::ScriptedSolarClock(const Clock& clock) { scripted_clock().store(&clock); }
ScriptedSolarClock::~ScriptedSolarClock() { scripted_clock().store(nullptr); }

solar::SolarOutcome run_solar_suite(std::string_view kind, Json payload) {
  std::shared_ptr<const SolarSuite> suite;
  {
    // The lock covers just the pointer's copy; the suite runs outside it, so a slow scripted
    // operation does not block other calls.
    std::lock_guard lock(suite_mutex());
    suite = scripted_suite();
  }
  // An empty std::function counts as no suite, since calling it would throw.
  if (suite && *suite) return (*suite)(kind, std::move(payload));
  return solar::solar_suite_call(kind, std::move(payload));
}

ScriptedSolarSuite::ScriptedSolarSuite(SolarSuite suite) {
  std::lock_guard lock(suite_mutex());
  scripted_suite() = std::make_shared<const SolarSuite>(std::move(suite));
}

ScriptedSolarSuite::~ScriptedSolarSuite() {
  std::lock_guard lock(suite_mutex());
  scripted_suite().reset();
}

}  // namespace pos
