#include "app/backup_task.hpp"

#include <exception>

#include "app/app_state.hpp"
#include "core/store/backups.hpp"
#include "core/util/below_the_till.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"
#include "core/util/log_files.hpp"

namespace pos {

void run_backup_task(std::shared_ptr<App> app, std::stop_token stop) {
  // A day's backup copies and checks the whole store (minutes at a million sales), due most often
  // at the start, beside the first sales and the background work: it takes what processors they
  // leave. The thread makes nothing else.
  below_the_till();
  while (!stop.stop_requested()) {
    if (auto kind = backup_due(app->data_dir)) {
      auto made = backup_store(*app->store, app->data_dir, *kind);
      if (made) {
        log_info("radidev_pos", "backup made file={} bytes={}", made->file, made->bytes);
      } else {
        log_error("radidev_pos", "backup: {}", made.error().text);
      }
    }
    if (!clock().wait_for(stop, std::chrono::seconds(1800))) return;
  }
}

void quit_handler(AppHandle& handle) {
  auto app = handle.app();
  if (!app) return;
  auto made = backup_store(*app->store, app->data_dir, "quit");
  if (made) {
    log_info("radidev_pos", "backup on quitting file={}", made->file);
  } else {
    log_error("radidev_pos", "backup on quitting: {}", made.error().text);
  }
}

namespace {
// The file writer the fatal-error hook waits for; set once at start.
std::shared_ptr<DailyLogFiles> fatal_log_files;
}  // namespace

void install_fatal_error_hook(std::shared_ptr<DailyLogFiles> files) {
  static const std::terminate_handler previous = std::get_terminate();
  fatal_log_files = std::move(files);
  std::set_terminate([] {
    std::string what = "unknown failure";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
      } catch (...) {
      }
    }
    log_error("radidev_pos", "the app stopped: {}", what);
    // The line only sits in the file writer's queue: the program must not end before it is written.
    if (fatal_log_files) (void)fatal_log_files->flush_for(std::chrono::seconds(5));
    if (previous) previous();
    std::abort();
  });
}

}  // namespace pos
