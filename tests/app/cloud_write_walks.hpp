#pragma once
// The walks of the program's cloud writes made outside the commands (the jobs, the local shop's
// calls to the tunnel service), run by the cloud writes walk and counted in its one figure.
#include <cstddef>

namespace pos::test {

// The ways a walked write is cut: each of a hosted service's and its gateway's answers that say
// nothing of the write's outcome, after the cloud applied it; a gateway's 503 before anything was
// applied, as the control; and the dropped answer once more with the program restarted between
// the cut and the retry.
enum class WalkWay { Dropped, TimedOut, GatewayPage, ServerError, UnavailableBefore, Restarted };
struct WalkWayName {
  WalkWay way;
  const char* name;
};
inline constexpr WalkWayName kWalkWays[] = {
    {WalkWay::Dropped, "dropped"},
    {WalkWay::TimedOut, "timed out"},
    {WalkWay::GatewayPage, "a gateway's 504 page after the write"},
    {WalkWay::ServerError, "a 500 after the write"},
    {WalkWay::UnavailableBefore, "a gateway's 503 before the write"},
    {WalkWay::Restarted, "dropped, the program restarted before the retry"},
};

struct WalkCount {
  std::size_t walks = 0;
  std::size_t safe = 0;
};

// Every write of every job kind, cut in every way.
void walk_job_writes(WalkCount& count);
// The local shop's writes to the tunnel service, cut in every way.
void walk_tunnel_writes(WalkCount& count);

}  // namespace pos::test
