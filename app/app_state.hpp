#pragma once
// `App`: the state every command and background task shares, made once by the setup hook; and
// `AppHandle`: what the shell hands to commands and tasks (the shell, the runtime and the App
// once it is registered).
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/dispatch/command_fn.hpp"
#include "app/team/pin_attempts.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/http/http_client.hpp"
#include "cloud/sync/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/store.hpp"

namespace pos {

class Shell;
class SyncLink;         // app/support/sync_link.hpp
class LocalShopHook;    // app/local_shop_hook.hpp
struct LocalShop;       // app/local_shop/local_shop_state.hpp
struct PrinterDevices;  // app/printing/printer_devices.hpp

// The cloud address, key and HTTP client for calls that need no session.
struct CloudEndpoint {
  std::string base_url;  // no trailing "/"
  std::string anon_key;
  std::shared_ptr<HttpClient> http;
};

struct App;

// The business one command began in, kept for the thread running it while a `CommandBusiness`
// lives there (the dispatcher opens one around every command).
struct HeldBusiness {
  const App* app = nullptr;
  bool read = false;
  std::optional<std::string> business;
  HeldBusiness* outer = nullptr;
};
inline thread_local HeldBusiness* t_held_business = nullptr;

struct App {
  std::shared_ptr<Store> store;
  CloudEndpoint endpoint;
  std::shared_ptr<CloudClient> cloud;        // the cloud client with the signed-in session
  std::shared_ptr<SyncEngine> sync;          // push, pull, jobs and the sync status
  std::filesystem::path data_dir;
  std::optional<std::string> recovery;       // what happened to the data at this start
  std::optional<std::string> restored_from;  // the backup put in place at this start
  std::atomic<bool> locked{false};           // the till's PIN lock
  // Wrong PINs in a row, for this program run; every PIN check counts, readers of the App too.
  mutable PinAttempts pin_attempts;
  std::shared_ptr<SyncLink> sync_link;       // what commands use of the sync engine; null: offline
  // The local web shop's alignment task; null until the shop has started (read with atomic_load).
  std::shared_ptr<LocalShopHook> local_shop;
  std::shared_ptr<PrinterDevices> printer_devices;  // null: the system's spooler, USB bus and ports

  // The open business. Within a command, the one it first read: another window's switch while
  // the command runs never moves it to another business halfway (a command that opens another
  // business itself goes on in that one).
  std::optional<std::string> business_id() const {
    HeldBusiness* held = held_here();
    if (held && held->read) return held->business;
    std::shared_lock lock(business_mutex_);
    if (held) {
      held->read = true;
      held->business = business_id_;
    }
    return business_id_;
  }
  void set_business_id(std::optional<std::string> id) {
    std::unique_lock lock(business_mutex_);
    if (HeldBusiness* held = held_here()) {
      held->read = true;
      held->business = id;
    }
    business_id_ = std::move(id);
  }

 private:
  HeldBusiness* held_here() const {
    for (HeldBusiness* h = t_held_business; h; h = h->outer) {
      if (h->app == this) return h;
    }
    return nullptr;
  }

  mutable std::shared_mutex business_mutex_;
  std::optional<std::string> business_id_;
};

// While it lives, the commands run on this thread for `app` read one open business: the one
// read first (or opened) after it began. Opened by the dispatcher around each command.
class CommandBusiness {
 public:
  explicit CommandBusiness(const App& app) : held_{&app, false, std::nullopt, t_held_business} {
    t_held_business = &held_;
  }
  ~CommandBusiness() { t_held_business = held_.outer; }
  CommandBusiness(const CommandBusiness&) = delete;
  CommandBusiness& operator=(const CommandBusiness&) = delete;

 private:
  HeldBusiness held_;
};

class AppHandle {
 public:
  AppHandle(Shell& shell, Runtime& runtime) : shell_(shell), runtime_(runtime) {}
  Shell& shell() const { return shell_; }
  Runtime& runtime() const { return runtime_; }
  // The registered App, or null before the setup hook registered it.
  std::shared_ptr<App> app() const { return std::atomic_load(&app_); }
  void manage(std::shared_ptr<App> app) { std::atomic_store(&app_, std::move(app)); }
  // The local web shop's state, placed once by the setup hook; null while the shop is off.
  std::shared_ptr<LocalShop> local_shop() const { return std::atomic_load(&local_shop_); }
  void place_local_shop(std::shared_ptr<LocalShop> shop) { std::atomic_store(&local_shop_, std::move(shop)); }

  // Code of its own for chosen commands: test programs make a command fail on purpose through it,
  // set before the first call; the shipped program sets none.
  void override_commands(CommandOverride overrides) { overrides_ = overrides; }
  CommandOverride command_override() const { return overrides_; }

 private:
  Shell& shell_;
  Runtime& runtime_;
  std::shared_ptr<App> app_;
  std::shared_ptr<LocalShop> local_shop_;
  CommandOverride overrides_ = nullptr;
};

}  // namespace pos
