#include "tests/support/fresh_child.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pos::test {
namespace {

constexpr const char* kFreshChildRoleVar = "RADIDEV_TEST_CHILD_ROLE";
constexpr const char* kFreshChildInputVar = "RADIDEV_TEST_CHILD_INPUT";

std::map<std::string, FreshChildRun>& fresh_child_roles() {
  static std::map<std::string, FreshChildRun> roles;
  return roles;
}

// The role, if this program was started in one, runs as the test program starts: after every
// static object is made (the roles among them) and before any test.
class FreshChildStart final : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    const char* role = std::getenv(kFreshChildRoleVar);
    if (!role) return;
    const auto found = fresh_child_roles().find(role);
    if (found == fresh_child_roles().end()) {
      std::fprintf(stderr, "no child role %s\n", role);
      std::fflush(nullptr);
      _exit(120);
    }
    const char* input = std::getenv(kFreshChildInputVar);
    const nlohmann::json given = nlohmann::json::parse(input ? input : "null", nullptr, false);
    int code = 121;
    try {
      code = found->second(given);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child role %s failed: %s; its input: %s\n", role, e.what(), input ? input : "none");
    }
    std::fflush(nullptr);
    _exit(code);
  }
};

[[maybe_unused]] const bool kFreshChildListens = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshChildStart);
  return true;
}();

}  // namespace

FreshChildRole::FreshChildRole(std::string name, FreshChildRun run) {
  fresh_child_roles().emplace(std::move(name), std::move(run));
}

pid_t start_fresh_child(const std::string& role, const nlohmann::json& input) {
  // The program's own file through its link in /proc, which names it even once a build has put
  // another file at its path.
  char self[] = "/proc/self/exe";
  // The parent's environment with the role and its input, the role's own replacing any inherited.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    if (entry.starts_with(std::string(kFreshChildRoleVar) + "=") ||
        entry.starts_with(std::string(kFreshChildInputVar) + "=")) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back(std::string(kFreshChildRoleVar) + "=" + role);
  env.push_back(std::string(kFreshChildInputVar) + "=" + input.dump());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // No test of the child's: the role ends the program before any would run.
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t child = -1;
  if (::posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return child;
}

}  // namespace pos::test
