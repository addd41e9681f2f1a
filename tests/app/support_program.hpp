#pragma once
// The built program started as a child whose standard input and output are pipes of the test.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/sanitizer_env.hpp"

namespace pos::test {

struct ChildPipes {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Starts `binary` (the program itself unless a test names its build with failing commands) with
// exactly `env` (and the sanitizers' settings of this run) as its environment, its standard error
// into `error_file` when one is named, in `working_dir` when one is named (else the test's own);
// throws when it cannot.
inline ChildPipes spawn_program(std::vector<std::string> env, const char* binary = RADIDEV_POS_BINARY,
                                const char* error_file = nullptr, const char* working_dir = nullptr) {
  keep_sanitizer_options(env);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  if (error_file) posix_spawn_file_actions_addopen(&fa, 2, error_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&fa, working_dir);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary), nullptr};
  ChildPipes p;
  const int rc = posix_spawn(&p.pid, binary, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    throw std::runtime_error("spawn");
  }
  p.in = to_child[1];
  p.out = from_child[0];
  return p;
}

}  // namespace pos::test
