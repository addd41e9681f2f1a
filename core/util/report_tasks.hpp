#pragma once
// Parts of one report's work run beside the thread that asks for them, on a few threads kept for
// the whole program. Threads made afresh for each report cost more than they save on a month:
// each new thread is given memory of its own by the allocator, which then comes fresh from the
// system (a page fault per page) every time, and a busy machine may take milliseconds to start it.
#include <functional>
#include <memory>
#include <vector>

namespace pos {

// The processors this program may run on: its affinity (a `taskset`, a shop's settings for the
// program), which std::thread::hardware_concurrency does not tell (it counts the machine's).
unsigned processors_for_program();

// The threads kept for reports' parts on `processors`: the thread that asks for a report works on
// it too, and one processor is left to the till, so a sale never waits behind a report for one
// (at most six: four shares of a list, the figures of its lines, the shares of its products).
// None on two processors or fewer: every part then runs on the asking thread, the same answer.
unsigned report_threads_for(unsigned processors);

class ReportTasks {
 public:
  // `here`: every task runs on the joining thread, in the order given.
  explicit ReportTasks(bool here = false) : here_(here) {}
  // Waits for the tasks a thread took; those none took are dropped.
  ~ReportTasks();
  ReportTasks(const ReportTasks&) = delete;
  ReportTasks& operator=(const ReportTasks&) = delete;

  // Hands `work` to the threads; the joiner runs it when none has taken it yet.
  void run(std::function<void()> work);
  // Runs here each task no thread has taken, waits for the others, then rethrows the first
  // failure among them (in the order given). A task may itself run and join tasks of its own.
  void join();

  struct Job;

 private:
  bool here_;
  std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace pos
