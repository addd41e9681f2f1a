#pragma once
// The setup hook: puts a pending restore in place, opens the store (recovering from a damaged
// one), runs the start-up migration, settles the cloud backend, builds the App, registers it
// and starts the background tasks.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/backend_config.hpp"
#include "app/local_shop/local_shop_state.hpp"

namespace pos {

struct App;
class AppHandle;
class HttpClient;
class CredentialStore;

struct SetupOptions {
  std::filesystem::path data_dir;
  BuiltInBackend built_in = built_in_backend();
  // Builds the HTTP client of the cloud calls; the real one unless a test gives another.
  std::function<std::shared_ptr<HttpClient>()> make_http;
  // Where the cloud session is kept; the system's credential store unless a test gives another.
  std::shared_ptr<CredentialStore> credentials;
  bool start_backup_task = true;
  // Places the local web shop's state and starts its listener, unless `RADIDEV_LOCAL_SHOP` is
  // "0"; test runs that serve no shop turn it off.
  bool start_local_shop = true;
  // How long that shop waits on the tunnel service, the DNS and its visitors.
  LocalShopLimits local_shop_limits;
};

// Holds "pos.lock" in the data directory for the life of the object, so a second copy of the
// program on the same data stops instead of sharing the store.
class DataDirLock {
 public:
  static std::expected<DataDirLock, std::string> acquire(const std::filesystem::path& data_dir);
  DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DataDirLock& operator=(DataDirLock&&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

// The App, registered with `handle`; or the sentence that stops the program.
std::expected<std::shared_ptr<App>, std::string> setup_app(AppHandle& handle, const SetupOptions& options);

}  // namespace pos
