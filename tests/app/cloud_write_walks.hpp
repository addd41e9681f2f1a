#pragma once
// The walks of the program's cloud writes made outside the commands (the jobs, the local shop's
// calls to the tunnel service), run by the cloud writes walk and counted in its one figure.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/auth/tokens.hpp"
#include "cloud/client/cloud_error.hpp"
#include "core/util/clock.hpp"
#include "tests/support/shifted_clock.hpp"

namespace pos::test {

class FakeCloud;

// How a walked write is cut: its answer dropped or timed out after the cloud applied it; answered
// in one class of the answers the cloud client's decision tells apart (`kAnswerClasses`), after the
// write was applied when the cloud double says an answer of that class can come so, before it
// otherwise; a gateway's 503 page before anything was applied, as the control; the dropped answer
// once more with the program restarted between the cut and the retry, or with the retry made long
// after; and the program killed while it waited for the answer and started again.
enum class WalkCut { Dropped, TimedOut, Answered, UnavailableBefore, Restarted, Waited, Killed };
struct WalkWay {
  WalkCut cut;
  AnswerClass answer{};  // Answered only
  std::string name;
  bool operator==(WalkCut c) const { return cut == c; }
};
// The wait before the retry of the waited way: longer than any hold on a send and than any while a
// write was once kept for.
inline constexpr std::chrono::minutes kWalkWait{120};
// Every way, one for each class of answer among them: a class added to the decision is a way here.
std::vector<WalkWay> walk_ways();
// Whether `way` cut at `path` answers before anything was applied.
bool walk_way_before_the_write(const WalkWay& way, const std::string& path);
// Cuts the `step`-th request (from 0) to `prefix` of `method` in `way` (any way but the time-out,
// which the program's HTTP client makes; for the kill, the write is withheld until the kill).
void cut_answer_in_way(FakeCloud& cloud, const WalkWay& way, const std::string& prefix, const std::string& method,
                       int step);
// The classes of answer the walks have cut a write with so far, and those of the decision none
// has: every walk counts in the one figure only once this is empty.
void note_walked_class(AnswerClass c);
std::vector<AnswerClass> classes_not_walked();

struct WalkCount {
  std::size_t walks = 0;
  std::size_t safe = 0;
};

// Starts this test program afresh in `role` with `input` (tests/support/fresh_child.hpp: the
// child opens its own store and client over the same data directory) and kills it (SIGKILL) once
// the write `cloud` was told to withhold reached the cloud and was applied, before any answer
// came: nothing after that write ran. False when the child ended without sending that write. The
// caller starts the program again afterwards.
bool run_killed_while_withheld(FakeCloud& cloud, const std::string& role, const nlohmann::json& input);

// What a child started afresh takes over of this program: the session (null when none) and the
// clock's time, which the child's clock runs on from.
nlohmann::json walk_session_input(const std::optional<Tokens>& session);
std::optional<Tokens> walk_session_of(const nlohmann::json& input);
nlohmann::json walk_clock_input();
// The child's clock, running on from the time `walk_clock_input` gave, while it lives.
std::chrono::system_clock::time_point walk_clock_of(const nlohmann::json& input);
struct WalkChildClock {
  explicit WalkChildClock(const nlohmann::json& input) : clock(walk_clock_of(input)), use(clock) {}
  ShiftedClock clock;
  ScopedClock use;
};

// Every write of every job kind, cut in every way.
void walk_job_writes(WalkCount& count);
// The local shop's writes to the tunnel service, cut in every way.
void walk_tunnel_writes(WalkCount& count);

}  // namespace pos::test
