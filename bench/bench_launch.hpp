#pragma once
// Starts the program as the desktop shell does, talking over its standard input and output: its
// errors go to program.log in its data folder, `env` is set in it first. The two benchmark drivers
// that measure a running program (the upgrade's start, the shop's flood) start it this way.
#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pos::bench {

struct Launched {
  pid_t pid = -1;
  int to = -1;    // the program's standard input
  int from = -1;  // its standard output
};

// `cpus`, when not empty: the only cores the program and every thread it starts may run on.
inline Launched launch_program(const std::string& program, const std::filesystem::path& data,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const std::vector<int>& cpus = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int err = open((data / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(in[1]);
    close(out[0]);
    setenv("RADIDEV_POS_DATA", data.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (const int cpu : cpus) CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

}  // namespace pos::bench
