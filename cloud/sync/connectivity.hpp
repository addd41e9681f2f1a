#pragma once
// Whether the cloud answers: a health probe every 15 to 60 s, recorded in a latest-value channel
// that wakes subscribers only when the online flag flips.
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <vector>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/http/http_client.hpp"
#include "core/runtime/channels.hpp"

namespace pos {

struct Connectivity {
  bool online = false;
  std::optional<std::string> offline_since;  // first failed probe of the current offline spell
  std::optional<std::string> last_online_at;
  std::optional<std::string> probed_at;
  bool operator==(const Connectivity&) const = default;
};

// The record lives under its own lock; `flips` carries the online flag and is sent only when it
// changes, so a subscriber wakes on going offline or coming online, not on every probe.
struct ConnectivityWatch {
  std::string base_url;
  std::string anon_key;
  std::shared_ptr<HttpClient> http;
  std::chrono::milliseconds probe_timeout{6000};

  mutable std::mutex mutex;
  Connectivity record;
  std::shared_ptr<Watch<bool>> flips = std::make_shared<Watch<bool>>(false);
  // Called with the new flag after each flip (the sync loop's wake-up); not under `mutex`.
  std::vector<std::function<void(bool)>> flip_listeners;
};

// Adds a flip listener; call before the watcher task starts.
void on_connectivity_flip(ConnectivityWatch& watch, std::function<void(bool)> listener);

std::shared_ptr<ConnectivityWatch> new_connectivity_watch(std::string base_url, std::string anon_key,
                                                          std::shared_ptr<HttpClient> http);

// Records one probe outcome; subscribers are woken only when `online` flips.
void set_connectivity(ConnectivityWatch& watch, bool online);
Connectivity connectivity_snapshot(const ConnectivityWatch& watch);
// Whole seconds since the offline spell began; 0 when online, unreadable or in the future.
std::int64_t seconds_offline(const ConnectivityWatch& watch);

// GET /auth/v1/health with the key only; an answer below 500 is online. Records and returns it.
bool probe_cloud_health(ConnectivityWatch& watch);
// The wait after a probe: 15 s online; offline 15 s plus 15 s per whole minute offline, at most 60 s.
std::chrono::seconds probe_interval(bool online, std::int64_t seconds_offline);
// Probes at once, then after each interval, until `stop`.
void watch_connectivity(std::shared_ptr<ConnectivityWatch> watch, std::stop_token stop);

}  // namespace pos
