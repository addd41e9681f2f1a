#pragma once
// The self-updater: reads the release feed, downloads a newer package while reporting progress,
// checks its minisign signature against the release-signing key and keeps it until the user asks
// to update. On this system "installing" keeps the verified package in the data directory and
// tells the user where it is: nothing downloaded is ever run by the program.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/update/update_status.hpp"
#include "cloud/http/http_client.hpp"
#include "core/json/json.hpp"

namespace pos {

class Shell;
class AppHandle;

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdaterSettings {
  std::string releases_base;                     // without trailing "/"; empty: none configured
  std::string platform_key{kPlatformKey};
  std::string current_version{kProgramVersion};
  std::string public_key;                        // minisign public key (base64 of the key file)
  std::filesystem::path keep_dir;                // where a verified package is kept for the user
  std::size_t max_package_bytes = std::size_t{1} << 30;
};

// The base from RADIDEV_RELEASES_URL when set and not empty, else the build's default; trailing
// "/" removed.
std::string releases_base_from_env();
// The program's settings: the base from the environment, the key from the "updater" entry of the
// application context's plugin settings (`plugin_settings`), the "updates" folder of `data_dir`.
UpdaterSettings default_updater_settings(const std::filesystem::path& data_dir, const Json& plugin_settings);
// base + "/v2/" + platform key + "/latest.json".
std::string releases_endpoint(const UpdaterSettings& settings);

// True when both parse as semantic versions and `a` is lower than `b`; false when `b` is absent or
// either does not parse.
bool version_is_below(std::string_view a, const std::optional<std::string>& b);

// A downloaded release waiting to be installed.
struct WaitingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  Json feed;
  std::string package;  // the package bytes
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http);

  const UpdaterSettings& settings() const { return settings_; }
  UpdateStatus status() const;
  std::optional<std::string> waiting_version() const;
  // Takes the waiting update out; the place is empty afterwards.
  std::optional<WaitingUpdate> take_waiting();

  // One check: feed, download, signature check; everything it finds goes into the state, the
  // events and the log. Returns at once when another check runs or an update already waits.
  void release_check(Shell& shell);

 private:
  template <class Change>
  void publish(Shell& shell, Change&& change);
  std::expected<void, std::string> check_and_download(Shell& shell);

  UpdaterSettings settings_;
  std::shared_ptr<HttpClient> http_;
  mutable std::mutex status_mutex_;
  UpdateStatus status_;
  mutable std::mutex waiting_mutex_;
  std::optional<WaitingUpdate> waiting_;
  std::mutex gate_;
};

// The updater loop: the first check 20 s after it starts, then one every 3600 s after the end of
// the previous check, until `stop`.
void run_update_check(Shell& shell, Updater& updater, std::stop_token stop);

// Verifies the package again and keeps it in the settings' keep folder; the path of the kept
// file, or the error text. Never runs the package.
std::expected<std::filesystem::path, std::string> install_update(const UpdaterSettings& settings,
                                                                 const WaitingUpdate& update);

// The updater registered with a shell at start-up.
void manage_updater(const Shell& shell, std::shared_ptr<Updater> updater);
std::shared_ptr<Updater> managed_updater(const Shell& shell);

}  // namespace pos
