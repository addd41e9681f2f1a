#include "app/start.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/img/picture_cache.hpp"
#include "app/setup.hpp"
#include "app/shell/headless_shell.hpp"
#include "app/update/updater.hpp"
#include "config/app_context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/backups.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"
#include "core/util/log_files.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

ProgramShell* running_shell = nullptr;

// The application context is built once, on a thread of its own with a large stack.
AppContext build_context() {
  AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  auto run = [](void* out) -> void* {
    *static_cast<AppContext*>(out) = generate_context();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, &context) == 0) {
    pthread_join(thread, nullptr);
  } else {
    context = generate_context();
  }
  pthread_attr_destroy(&attr);
  return context;
}

extern "C" void on_stop_signal(int) {
  if (running_shell) running_shell->request_stop();
}

}  // namespace

int app_run(const ProgramHooks& hooks) {
  const fs::path dir = data_dir();
  // Its failure is said as the reason the program cannot start, once the lock is tried below.
  const bool folder_made = !make_folder(dir);

  init_logging();
  // The file keeps its own filter, read from the same variable.
  const auto file_settings = log_settings_from(std::getenv("RADIDEV_LOG"), nullptr);
  std::shared_ptr<DailyLogFiles> files;
  if (auto opened = DailyLogFiles::open(dir / "logs")) {
    files = std::move(*opened);
    add_log_destination(file_settings.console_filter, [files](LogLevel, std::string_view line) { files->write(line); });
  } else if (folder_made) {
    // The program runs without its daily log, but not without saying so.
    log_warn("radidev_pos", "The logs folder {} cannot be used ({}); this run keeps no daily log.",
             (dir / "logs").string(), os_error_text(opened.error()));
  }
  install_fatal_error_hook(files);

  int code = 0;
  {
    Runtime runtime;
    std::unique_ptr<ProgramShell> made;
    if (hooks.make_shell) {
      auto built = hooks.make_shell();
      if (!built) {
        log_error("radidev_pos", "RADIDEV could not start: {}", built.error());
        return 1;
      }
      made = std::move(*built);
    } else {
      made = std::make_unique<HeadlessShell>(0, stdout);
    }
    ProgramShell& shell = *made;
    AppHandle handle(shell, runtime);
    handle.override_commands(hooks.commands);

    auto lock = DataDirLock::acquire(dir);
    if (!lock) {
      log_error("radidev_pos", "RADIDEV could not start: {}", lock.error());
      return 1;
    }
    // No other copy of the program writes backups while this one holds the lock: every partial
    // copy found now was left by a start or quit that was cut short.
    remove_partial_backups(dir);
    // The updater state and the "img" scheme exist before the first call can arrive.
    const AppContext context = build_context();
    auto updater =
        std::make_shared<Updater>(default_updater_settings(dir, context.plugin_settings), make_http_client());
    manage_updater(shell, updater);
    register_img_protocol(handle, default_picture_fetcher());
    if (hooks.on_start) hooks.on_start(handle);
    // The windows open before the setup hook, as their pages' calls need the App it registers
    // (they are answered once the loop runs, after the hook).
    if (auto opened = shell.open_windows(handle); !opened) {
      log_error("radidev_pos", "RADIDEV could not start: {}", opened.error());
      runtime.shutdown();
      manage_updater(shell, nullptr);
      return 1;
    }

    SetupOptions options;
    options.data_dir = dir;
    if (hooks.credentials) options.credentials = hooks.credentials(dir);
    if (hooks.make_http) options.make_http = hooks.make_http;
    auto app = setup_app(handle, options);
    if (!app) {
      log_error("radidev_pos", "Failed to setup app: {}", app.error());
      code = 1;
    } else {
      runtime.spawn([&shell, updater](std::stop_token stop) { run_update_check(shell, *updater, stop); });
      running_shell = &shell;
      std::signal(SIGTERM, on_stop_signal);
      std::signal(SIGINT, on_stop_signal);
      shell.run(handle);
      running_shell = nullptr;
      // Every call already read gets its answer before the program ends.
      runtime.drain();
      quit_handler(handle);
    }
    runtime.shutdown();
    manage_updater(shell, nullptr);
  }
  if (files) files->flush();
  return code;
}

}  // namespace pos
