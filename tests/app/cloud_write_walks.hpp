#pragma once
// The walks of the program's cloud writes made outside the commands (the jobs, the local shop's
// calls to the tunnel service), run by the cloud writes walk and counted in its one figure.
#include <cstddef>

namespace pos::test {

struct WalkCount {
  std::size_t walks = 0;
  std::size_t safe = 0;
};

// Every write of every job kind, cut in every way.
void walk_job_writes(WalkCount& count);
// The local shop's writes to the tunnel service, cut in every way.
void walk_tunnel_writes(WalkCount& count);

}  // namespace pos::test
