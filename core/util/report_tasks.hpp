#pragma once
// Parts of one report's work run beside the thread that asks for them, on a few threads kept for
// the whole program. Threads made afresh for each report cost more than they save on a month:
// each new thread is given memory of its own by the allocator, which then comes fresh from the
// system (a page fault per page) every time, and a busy machine may take milliseconds to start it.
#include <functional>
#include <memory>
#include <vector>

namespace pos {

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
