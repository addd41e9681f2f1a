#include "app/setup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/display/customer_display.hpp"
#include "app/events.hpp"
#include "app/img/photo_cache.hpp"
#include "app/img/picture_cache.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_control.hpp"
#include "app/local_shop/shop_server.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/support/engine_sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/http/http_client.hpp"
#include "cloud/jobs/job_kinds.hpp"
#include "cloud/credentials/credential_store.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "core/store/migrations.hpp"
#include "core/store/start_check.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kSetupLog = "radidev_pos";

// Only a file that is really damaged is set aside; a locked, unreadable or full disk is not the
// file's fault, and moving the live store away then would hide the shop's data.
bool is_corruption(const StoreError& e) {
  if (e.kind != StoreError::Kind::Sqlite) return false;
  const int primary = e.sqlite_code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct Opened {
  std::shared_ptr<Store> store;
  std::optional<std::string> recovery;
  // The whole file's quick check is still to run (in the background, once the program answers).
  bool whole_check_left = false;
};

std::expected<Opened, std::string> open_or_recover(const fs::path& dir) {
  std::optional<std::string> sentence;
  auto first = open_store(dir);
  if (first) {
    std::optional<std::string> problem;
    // The last start's background check found a problem: this one checks the whole file first.
    const bool whole = whole_check_marked(dir);
    if (whole) {
      auto g = lock_db(**first);
      problem = check_store(*g, false);
      if (!problem) clear_whole_check_mark(dir);
    } else {
      problem = check_store_documents(**first, start_check_connections());
    }
    if (!problem) return Opened{std::shared_ptr<Store>(std::move(*first)), std::nullopt, !whole};
    sentence = "The data on this computer failed its check (" + *problem + ").";
    first->reset();  // closed before it is moved aside
  } else {
    const std::string opened_error = first.error().text;
    if (!is_corruption(first.error())) {
      return std::unexpected("The data on this computer could not be opened (" + opened_error + ").");
    }
    sentence = "The data on this computer could not be opened (" + opened_error + ").";
  }
  log_error(kSetupLog, "{}", *sentence);
  auto aside = set_store_aside(dir, "damaged");
  if (!aside) return std::unexpected(aside.error().text);
  if (*aside) *sentence += " It was kept as " + (*aside)->string() + ".";
  // The damaged file went aside with what the mark stood for.
  clear_whole_check_mark(dir);
  auto fresh = open_store(dir);
  if (!fresh) return std::unexpected(fresh.error().text);
  return Opened{std::shared_ptr<Store>(std::move(*fresh)), sentence, false};
}

std::string trim_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace

std::expected<DataDirLock, std::string> DataDirLock::acquire(const fs::path& data_dir) {
  // The folder's own failure is the cause (a parent it may not write): the lock file's error
  // after it would only say the folder is missing. An empty one is the current folder.
  if (const auto ec = make_folder(data_dir)) {
    return std::unexpected("The data folder " + data_dir.string() + " cannot be used (" + os_error_text(ec) + ").");
  }
  const auto path = data_dir / "pos.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected("The data folder " + data_dir.string() + " cannot be used (" +
                           os_error_text(std::error_code(errno, std::generic_category())) + ").");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected("RADIDEV POS is already running with the data folder " + data_dir.string() +
                           "; close the other copy first.");
  }
  return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<App>, std::string> setup_app(AppHandle& handle, const SetupOptions& options) {
  const fs::path& dir = options.data_dir;

  std::optional<std::string> restored_from;
  if (auto r = restore_store(dir); !r) {
    log_error(kSetupLog, "restore: {}", r.error().text);
  } else if (*r) {
    restored_from = **r;
  }

  auto opened = open_or_recover(dir);
  if (!opened) return std::unexpected(opened.error());
  log_info(kSetupLog, "store open path={} recovery={}", opened->store->path().string(), opened->recovery.has_value());

  {
    auto g = lock_db(*opened->store);
    auto migrated = migrate_selling_units(*g);
    if (!migrated) {
      log_error(kSetupLog, "selling units: {}", migrated.error().text);
    } else if (*migrated > 0) {
      log_info(kSetupLog, "selling units given baseQty products={}", *migrated);
    }
  }

  // Kept figures found missing or of another version were left empty at open: they are made here
  // while the program answers, the reads working out the rest from the documents meanwhile, and so
  // is one started over while it runs.
  handle.runtime().spawn(
      [store = opened->store](std::stop_token stop) { watch_kept_builds(*store, clock(), stop); });
  if (opened->whole_check_left) {
    handle.runtime().spawn([dir, file = opened->store->path()](std::stop_token stop) {
      run_whole_check(dir, file, stop);
    });
  }

  auto http = options.make_http ? options.make_http()
                                : make_http_client("RADIDEV-POS/3.0.2", {{"x-client-info", "radidev-desktop/3.0.2"}});
  if (!http) return std::unexpected("an HTTP client");
  {
    // The fetch needs the network and ends later; nothing waits for it.
    auto built_in = options.built_in;
    handle.runtime().post([dir, built_in] { fetch_backend_config(dir, built_in); });
  }
  auto [url, key] = resolve_backend_config(dir, options.built_in);

  auto app = std::make_shared<App>();
  app->store = opened->store;
  app->endpoint = CloudEndpoint{trim_trailing_slashes(url), key, http};
  app->cloud = restore_session(app->endpoint.base_url, app->endpoint.anon_key, http,
                               options.credentials ? options.credentials : make_credential_store());
  // The writes an earlier run left unconfirmed are known again before any command runs.
  app->cloud->unconfirmed.keep_in(app->store);
  app->data_dir = dir;
  app->recovery = opened->recovery;
  app->restored_from = restored_from;
  {
    auto g = lock_db(*app->store);
    if (auto b = meta_get(*g, "business_id"); b && *b) app->set_business_id(**b);
  }
  app->printer_devices = printer_devices_from_environment();
  app->sync = make_sync_engine(app->store, app->cloud, dir);
  app->sync_link = engine_sync_link(app->sync);
  handle.manage(app);

  // The shop's listener lives as long as the program; the shop's state exists only with it.
  if (options.start_local_shop && local_shop_wanted()) {
    handle.place_local_shop(std::make_shared<LocalShop>(options.local_shop_limits));
    AppHandle* shop_handle = &handle;
    handle.runtime().spawn([shop_handle](std::stop_token stop) { serve_local_shop(*shop_handle, stop); });
  }
  if (options.start_local_shop) {
    // The account commands bring the shop in line through the hook; without the shop's state
    // (switched off by the environment) its syncs do nothing, but a new business still gets its
    // switch turned on.
    std::atomic_store(&app->local_shop, make_local_shop_hook(handle));
    if (local_shop_handle(handle)) start_local_shop_later(handle);
  }

  if (options.start_backup_task) {
    handle.runtime().spawn([app](std::stop_token stop) { run_backup_task(app, stop); });
  }

  // The customer display opens where the till's settings ask for it; a till without one, or
  // settings that cannot be read, place nothing.
  std::optional<Settings> till;
  {
    auto g = lock_db(*app->store);
    if (auto s = load_till_settings(*g)) till = std::move(*s);
  }
  if (till && till->customer_display) {
    (void)customer_display_geometry(handle.shell(), till->customer_display_monitor);
  }

  // The job kinds are known before the first round can run a job; uploaded attachments are
  // filed onto their books records.
  register_sync_jobs(SyncJobsOptions{books_attachment_recorder()});

  // Last: the sync loop, which starts the photo cache, the "sync:status" and "data:changed"
  // forwarders and the connectivity watcher beside itself.
  {
    Runtime& runtime = handle.runtime();
    Shell& shell = handle.shell();
    std::weak_ptr<App> weak_app = app;
    auto companions = [&runtime, &shell, weak_app](const std::shared_ptr<SyncEngine>& engine) {
      auto photo_pass = [&runtime, weak_app] {
        if (auto a = weak_app.lock()) (void)start_photo_cache_once(runtime, a, default_picture_fetcher());
      };
      photo_pass();
      auto status_rx = Watch<SyncStatus>::Receiver(engine->status);
      runtime.spawn([&shell, status_rx](std::stop_token stop) mutable {
        forward_sync_status(shell, std::move(status_rx), stop);
      });
      auto changes_rx = Broadcast<DataChange>::Receiver(engine->data_changed);
      runtime.spawn([&shell, changes_rx, photo_pass](std::stop_token stop) mutable {
        forward_data_changed(shell, std::move(changes_rx), photo_pass, stop);
      });
      runtime.spawn([watch = engine->connectivity](std::stop_token stop) { watch_connectivity(watch, stop); });
    };
    runtime.spawn([engine = app->sync, business = app->business_id(), companions](std::stop_token stop) {
      run_sync_loop(engine, business, companions, stop);
    });
  }
  return app;
}

}  // namespace pos
