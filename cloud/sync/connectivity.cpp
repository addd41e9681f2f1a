/*
 * Probes the cloud's health in a loop, records each outcome and announces changes. A probe's
 * result goes through set_connectivity, which updates the record under the lock and, on a flip,
 * tells the channel and then the listeners. The length of the offline spell in that record sets
 * the next wait.
 */
#include "cloud/sync/connectivity.hpp"

#include <algorithm>

#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"

namespace pos {

std::shared_ptr<ConnectivityWatch> new_connectivity_watch(std::string base_url, std::string anon_key,
                                                          std::shared_ptr<HttpClient> http) {
  auto w = std::make_shared<ConnectivityWatch>();
  w->base_url = std::move(base_url);
  w->anon_key = std::move(anon_key);
  w->http = std::move(http);
  return w;
}

void set_connectivity(ConnectivityWatch& watch, bool online) {
  const std::string now = now_text();
  bool flipped = false;
  {
    std::lock_guard lock(watch.mutex);
    auto& r = watch.record;
    // Compared before the record is overwritten. A new record starts offline, so a failed first
    // probe starts the offline spell without announcing a flip.
    flipped = r.online != online;
    r.probed_at = now;
    r.online = online;
    if (online) {
      r.last_online_at = now;
      r.offline_since.reset();
    } else if (!r.offline_since) {
      r.offline_since = now;
    }
  }
  if (!flipped) return;
  watch.flips->send(online);
  std::vector<std::function<void(bool)>> listeners;
  {
    // Copied under the lock and called outside it: a listener that takes a snapshot would
    // otherwise lock the same mutex twice.
    std::lock_guard lock(watch.mutex);
    listeners = watch.flip_listeners;
  }
  for (auto& l : listeners) l(online);
}

void on_connectivity_flip(ConnectivityWatch& watch, std::function<void(bool)> listener) {
  std::lock_guard lock(watch.mutex);
  watch.flip_listeners.push_back(std::move(listener));
}

Connectivity connectivity_snapshot(const ConnectivityWatch& watch) {
  std::lock_guard lock(watch.mutex);
  return watch.record;
}

std::int64_t seconds_offline(const ConnectivityWatch& watch) {
  const auto c = connectivity_snapshot(watch);
  if (!c.offline_since) return 0;
  const auto since = parse_rfc3339(*c.offline_since);
  if (!since) return 0;
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock().now());
  if (*since > now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *since).count();
}

bool probe_cloud_health(ConnectivityWatch& watch) {
  bool online = false;
  if (watch.http) {
    HttpRequest req;
    req.method = "GET";
    req.url = watch.base_url + "/auth/v1/health";
    req.headers.emplace_back("apikey", watch.anon_key);
    req.timeout = watch.probe_timeout;
    // Never longer than the whole probe: a timeout of 2000 ms gives 2000, one of 10000 gives 6000.
    req.connect_timeout = std::min<std::chrono::milliseconds>(watch.probe_timeout, std::chrono::milliseconds(6000));
    auto res = watch.http->send(req);
    // A 401 still proves the cloud answers; a 503, no answer or no HTTP client counts as offline.
    online = res && res->status < 500;
  }
  set_connectivity(watch, online);
  return online;
}

std::chrono::seconds probe_interval(bool online, std::int64_t offline_seconds) {
  if (online) return std::chrono::seconds(15);
  // Whole minutes only: 59 s offline waits 15 s, 60 s waits 30, and from 180 s on the wait stays
  // at 60.
  const std::int64_t minutes = std::max<std::int64_t>(0, offline_seconds) / 60;
  return std::chrono::seconds(std::min<std::int64_t>(60, 15 + 15 * minutes));
}

void watch_connectivity(std::shared_ptr<ConnectivityWatch> watch, std::stop_token stop) {
  while (!stop.stop_requested()) {
    const bool online = probe_cloud_health(*watch);
    // The offline time is read after the probe has recorded its result. A false from the wait ends
    // the loop without another probe.
    if (!clock().wait_for(stop, probe_interval(online, seconds_offline(*watch)))) return;
  }
}

}  // namespace pos
