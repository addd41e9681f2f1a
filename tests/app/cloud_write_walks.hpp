#pragma once
// The walks of the program's cloud writes made outside the commands (the jobs, the local shop's
// calls to the tunnel service), run by the cloud writes walk and counted in its one figure.
#include <cstddef>
#include <functional>

namespace pos::test {

class FakeCloud;

// The ways a walked write is cut: each of a hosted service's and its gateway's answers that say
// nothing of the write's outcome, after the cloud applied it; a gateway's 503 before anything was
// applied, as the control; and the dropped answer once more with the program restarted between
// the cut and the retry, or killed while it waited for the answer and started again.
enum class WalkWay { Dropped, TimedOut, GatewayPage, ServerError, UnavailableBefore, Restarted, Killed };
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
    {WalkWay::Killed, "the program killed while the write waited for its answer"},
};

struct WalkCount {
  std::size_t walks = 0;
  std::size_t safe = 0;
};

// Runs `program` in a child process (which opens its own store and client over the same data
// directory) and kills it (SIGKILL) once the write `cloud` was told to withhold reached the cloud
// and was applied, before any answer came: nothing after that write ran. False when the child
// ended without sending that write. The caller starts the program again afterwards.
bool run_killed_while_withheld(FakeCloud& cloud, const std::function<void()>& program);

// Every write of every job kind, cut in every way.
void walk_job_writes(WalkCount& count);
// The local shop's writes to the tunnel service, cut in every way.
void walk_tunnel_writes(WalkCount& count);

}  // namespace pos::test
