#pragma once
// A child process started afresh: this test program run again (fork, then exec of the program
// itself) in a role of its own, rather than a copy of the test process made by fork alone. A copy
// of a process whose fixture runs threads holds their locks as they were and, under the
// sanitizers, a thread registry of threads that are gone, so ThreadSanitizer cannot follow it; a
// program started afresh is checked like any other.
//
// A role is a function of a JSON input, registered by a static `FreshChildRole` in the test
// program's own code. Started in a role, the program runs it as it begins (before any test, once
// every static object is made) and ends with the role's exit code.
#include <sys/types.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace pos::test {

using FreshChildRun = std::function<int(const nlohmann::json& input)>;

struct FreshChildRole {
  FreshChildRole(std::string name, FreshChildRun run);
};

// Starts this program in `role` with `input`, its output the test's own; the child's id, or -1
// when it could not be started.
pid_t start_fresh_child(const std::string& role, const nlohmann::json& input);

}  // namespace pos::test
