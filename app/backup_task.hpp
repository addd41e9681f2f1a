#pragma once
// Backups the shell makes without being asked: the scheduled daily or weekly one, and the
// "quit" backup when the program ends; and the hook that logs a fatal error.
#include <memory>
#include <stop_token>

namespace pos {

struct App;
class AppHandle;
class DailyLogFiles;

// Checks at once and then every 1800 seconds (on the process clock) whether a scheduled backup
// is due, and makes it. Ends when `stop` is requested.
void run_backup_task(std::shared_ptr<App> app, std::stop_token stop);

// The exit event: a "quit" backup, when the App was ever registered.
void quit_handler(AppHandle& handle);

// Logs "the app stopped: ..." for an exception that would end the program, and waits (briefly)
// for `files` to write it before the program ends; `files` may be null.
void install_fatal_error_hook(std::shared_ptr<DailyLogFiles> files);

}  // namespace pos
