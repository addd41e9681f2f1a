#include "core/util/clock.hpp"

namespace pos {
namespace {
const SystemClock system_clock_instance;
std::atomic<const Clock*> current{nullptr};
}  // namespace

const Clock& clock() {
  const Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : system_clock_instance;
}

void set_clock(const Clock* c) { current.store(c, std::memory_order_release); }

}  // namespace pos
