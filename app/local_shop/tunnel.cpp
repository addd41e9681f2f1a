#include "app/local_shop/tunnel.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_state.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_server.hpp"
#include "app/local_shop/shop_site.hpp"
#include "app/support/command_context.hpp"
#include "app/support/resource_dir.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kTunnelLog = "radidev_pos::local_shop";
// A line longer than this is no line the tunnel program prints about its address; its bytes are
// dropped up to the next line end.
constexpr std::size_t kTunnelLineLimit = 65536;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void report(AppHandle& handle, std::string state, std::optional<std::string> url, std::optional<std::string> error) {
  emit_local_shop_status(handle, TunnelStatus{std::move(state), std::move(url), std::move(error)});
}

// One line of the program's output; false when the watch must end.
bool take_line(AppHandle& handle, std::string line, const std::optional<std::string>& expected_url,
               std::uint64_t generation) {
  if (line.ends_with('\r')) line.pop_back();
  if (!valid_utf8(line)) return false;
  std::optional<std::string> address;
  if (expected_url) {
    if (line.find(kTunnelRegisteredLine) != std::string::npos) address = expected_url;
  } else {
    address = tunnel_public_url(line, quick_tunnel_suffix());
  }
  if (!address) return true;
  auto shop = local_shop_handle(handle);
  if (!shop || shop->generation.load() != generation) return true;
  if (shop->status.get().state == "live") return true;
  log_info(kTunnelLog, "local shop online at {}", *address);
  report(handle, "live", *address, std::nullopt);
  return true;
}

}  // namespace

std::optional<fs::path> cloudflared_path() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  if (const auto self = fs::read_symlink("/proc/self/exe", ec); !ec && self.has_parent_path()) {
    candidates.push_back(self.parent_path() / "cloudflared");
  }
  if (const auto resources = resource_dir(); !resources.empty()) candidates.push_back(resources / "cloudflared");
  candidates.emplace_back("/usr/local/bin/cloudflared");
  candidates.emplace_back("/usr/bin/cloudflared");
  for (const auto& c : candidates) {
    if (is_file(c)) return c;
  }
  return std::nullopt;
}

std::uint16_t local_shop_port(const LocalShop& shop) {
  if (shop.serving.get() && shop.port.load() != 0) return shop.port.load();
  const auto configured = shop_server_options().port;
  return configured != 0 ? configured : kLocalShopPort;
}

std::optional<std::string> tunnel_public_url(std::string_view line, std::string_view suffix) {
  const auto at = line.find("https://");
  if (at == std::string_view::npos || suffix.empty()) return std::nullopt;
  std::string_view rest = line.substr(at);
  rest = rest.substr(0, rest.find('|'));
  const auto words = split_white_space(rest);
  // The rest begins with "https://", so its first word is the address up to any white space.
  if (words.empty() || words.front().data() != rest.data()) return std::nullopt;
  const std::string_view address = words.front();
  if (!address.ends_with(suffix)) return std::nullopt;
  return std::string(address);
}

void start_tunnel(AppHandle& handle) {
  std::optional<std::string> business;
  if (const auto app = handle.app()) {
    if (auto open = open_business_id(*app)) business = std::move(*open);
  }
  start_tunnel_for(handle, business);
}

void start_tunnel_for(AppHandle& handle, const std::optional<std::string>& business) {
  auto shop = local_shop_handle(handle);
  if (!shop) return;
  if (shop->tunnel.get()) return;
  const auto program = cloudflared_path();
  if (!program) return report(handle, "error", std::nullopt, std::string(kTunnelMissing));
  const std::uint64_t mine = ++shop->generation;
  report(handle, "starting", std::nullopt, std::nullopt);

  std::optional<Registration> site;
  if (const auto app = handle.app()) {
    if (business) {
      auto found = local_shop_site(*app, *business, shop->limits.service_timeout);
      if (found) {
        site = std::move(*found);
      } else {
        log_warn(kTunnelLog, "local shop: no fixed address ({}); using a quick tunnel", found.error());
      }
    }
  }
  ChildStart how{*program, {"tunnel", "--no-autoupdate"}, {}};
  std::optional<std::string> expected_url;
  if (site) {
    how.args.emplace_back("run");
    // The token goes to the program only through its environment, never on its command line.
    how.added_env.emplace_back("TUNNEL_TOKEN", site->token);
    expected_url = site->url;
  } else {
    how.args.emplace_back("--url");
    how.args.push_back("http://127.0.0.1:" + std::to_string(local_shop_port(*shop)));
  }
  site.reset();
  auto started = ChildProcess::start(how);
  how.added_env.clear();
  if (!started) return report(handle, "error", std::nullopt, std::string(kTunnelCouldNotStart) + started.error());
  auto [process, output] = std::move(*started);
  if (shop->generation.load() != mine) return;  // a stop or a later start came first: `process` ends here
  auto replaced = shop->tunnel.with([&](std::shared_ptr<ChildProcess>& slot) { return std::exchange(slot, process); });
  replaced.reset();
  process.reset();
  AppHandle* at = &handle;
  handle.runtime().spawn([at, fd = std::make_shared<OwnedFd>(std::move(output)), expected_url, mine](std::stop_token stop) {
    watch_tunnel_output(*at, std::move(*fd), expected_url, mine, stop);
  });
}

void watch_tunnel_output(AppHandle& handle, OwnedFd output, std::optional<std::string> expected_url,
                         std::uint64_t generation, std::stop_token stop) {
  std::string pending;
  bool overlong = false;
  bool go_on = true;
  char chunk[4096];
  while (go_on && !stop.stop_requested()) {
    pollfd p{output.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = ::read(output.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the output: a last line without its line end still counts.
      if (!pending.empty() && !overlong) go_on = take_line(handle, std::move(pending), expected_url, generation);
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    for (auto eol = pending.find('\n'); go_on && eol != std::string::npos; eol = pending.find('\n')) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (overlong) {
        overlong = false;
        continue;
      }
      go_on = take_line(handle, std::move(line), expected_url, generation);
    }
    if (pending.size() > kTunnelLineLimit) {
      pending.clear();
      overlong = true;
    }
  }
  if (stop.stop_requested()) return;
  auto shop = local_shop_handle(handle);
  if (!shop || shop->generation.load() != generation) return;
  auto taken = shop->tunnel.with([](std::shared_ptr<ChildProcess>& slot) { return std::exchange(slot, nullptr); });
  if (!taken) return;
  taken.reset();  // ends it if it still runs, and reaps it
  report(handle, "error", std::nullopt, std::string(kTunnelStopped));
}

}  // namespace pos
