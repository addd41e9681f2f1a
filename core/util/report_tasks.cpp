#include "core/util/report_tasks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/util/below_the_till.hpp"

namespace pos {

unsigned processors_for_program() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned report_threads_for(unsigned processors) {
  constexpr unsigned kMostReportThreads = 6;
  return processors > 2 ? std::min(processors - 2, kMostReportThreads) : 0;
}

struct ReportTasks::Job {
  enum State : int { kWaiting, kTaken, kDone };
  std::function<void()> work;
  std::atomic<int> state{kWaiting};
  std::exception_ptr failure;

  // Exactly one of the threads and the joiner takes a job.
  bool take() {
    int waiting = kWaiting;
    return state.compare_exchange_strong(waiting, kTaken, std::memory_order_acq_rel);
  }
  void run_taken() {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done();
  }
  void done() {
    state.store(kDone, std::memory_order_release);
    state.notify_all();
  }
  void wait_done() const {
    for (int s = state.load(std::memory_order_acquire); s != kDone; s = state.load(std::memory_order_acquire)) {
      state.wait(s, std::memory_order_acquire);
    }
  }
};

namespace {

// The program's report threads, started on first use. A job waits in the queue until a thread
// or its joiner takes it, so a report never waits for a thread that is not working for it.
class ReportThreads {
 public:
  static ReportThreads& shared() {
    static ReportThreads threads;
    return threads;
  }

  void post(std::shared_ptr<ReportTasks::Job> job) {
    {
      std::lock_guard lock(m_);
      if (threads_.empty()) return;  // none kept or started: the joiner runs it
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  ~ReportThreads() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  ReportThreads() {
    const unsigned threads = report_threads_for(processors_for_program());
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, every job runs on its joiner
      }
    }
  }

  void serve() {
    // Below the till's threads: a sale that wakes while a report's parts fill every processor takes
    // one at once. Set once: the threads serve nothing but reports.
    below_the_till();
    for (;;) {
      std::shared_ptr<ReportTasks::Job> job;
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (job->take()) job->run_taken();
    }
  }

  std::mutex m_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<ReportTasks::Job>> queue_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

ReportTasks::~ReportTasks() {
  for (const std::shared_ptr<Job>& job : jobs_) {
    if (job->take()) {
      job->done();
    } else {
      job->wait_done();
    }
  }
}

void ReportTasks::run(std::function<void()> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  jobs_.push_back(job);
  if (!here_) ReportThreads::shared().post(std::move(job));
}

void ReportTasks::join() {
  for (const std::shared_ptr<Job>& job : jobs_) {
    if (job->take()) job->run_taken();
  }
  for (const std::shared_ptr<Job>& job : jobs_) job->wait_done();
  std::exception_ptr failure;
  for (const std::shared_ptr<Job>& job : jobs_) {
    if (job->failure && !failure) failure = job->failure;
  }
  jobs_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pos
