#include "core/util/below_the_till.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pos {

void below_the_till() {
  // A tenth of a normal thread's share of a processor both want.
  constexpr int kBelowTheTill = 10;
  errno = 0;
  const int program = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno == 0) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(program + kBelowTheTill, 19));
  }
}

}  // namespace pos
