#pragma once
// Publishing the local shop through the tunnel program: a named tunnel at the registration's fixed
// address, else a quick tunnel at the address the program prints. The program's standard error is
// watched until the shop is live; every change of state is reported to the front end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/local_shop/child_process.hpp"

namespace pos {

class AppHandle;
struct LocalShop;

inline constexpr std::string_view kTunnelMissing = "The tunnel software (cloudflared) is missing from this computer.";
inline constexpr std::string_view kTunnelCouldNotStart = "The tunnel could not start: ";
inline constexpr std::string_view kTunnelStopped = "The tunnel stopped. Check the internet, then turn the shop on again.";
inline constexpr std::string_view kTunnelRegisteredLine = "Registered tunnel connection";

// "cloudflared" beside the program's own file, in the resource folder, in /usr/local/bin, then
// /usr/bin: the first that is a file. The search path is never looked at.
std::optional<std::filesystem::path> cloudflared_path();

// The port the quick tunnel points at: the one the listener bound, else the one it will bind.
std::uint16_t local_shop_port(const LocalShop& shop);

// The quick tunnel's address in one line of the program's output: the text from the line's first
// "https://" up to white space, "|" or the end, when it ends with `suffix` (never with an empty one).
std::optional<std::string> tunnel_public_url(std::string_view line, std::string_view suffix);

// Starts the tunnel for the business open here unless one runs; the outcome shows only in the
// reported state. Never fails. Waits for the tunnel service when the shop has no registration yet.
void start_tunnel(AppHandle& handle);
// The same for `business`, the business open here as the caller read it once.
void start_tunnel_for(AppHandle& handle, const std::optional<std::string>& business);

// Reads the program's standard error line by line until it ends (or a line is not UTF-8), taking
// the shop live on the first line that gives its address; while `generation` is still current,
// the end takes the program out and reports that the tunnel stopped. Runs on a loop of the
// runtime of its own.
void watch_tunnel_output(AppHandle& handle, OwnedFd output, std::optional<std::string> expected_url,
                         std::uint64_t generation, std::stop_token stop);

}  // namespace pos
