#pragma once
// The local web shop's listener: HTTP/1.1 of our own on 127.0.0.1, one request per connection.
// Reads and writes wait on the network without holding a thread (one thread runs every
// connection's reads, writes and time limits); the answers are made on the runtime's workers, a
// few at a time, so no visitor holds up the till's own work; an answer that waits on the cloud's
// tunnel service waits on threads of its own, a few at a time, so a slow service never holds the
// answers, and the others wait in a short queue for a while at most before they are told the shop
// is busy. At most a set number of connections are open at once: accepting never stops, and a new
// connection takes the place of the one open longest that is still reading its request, else of
// the one being written its answer that has been too slow to take it the longest (5 s without a
// byte, or under 1,000 bytes a second after its first 10 s); when no place gives way the newcomer
// is answered "503" that the shop is busy, never reset. One visitor (an IPv4 address, an IPv6 /64)
// holds at most its share of the places with requests read, and is told the shop is busy past it.
// An answer's body is sent from one shared copy: a file of the shop folder once however many are
// sent it; the catalogue from its newest version, older versions still being sent from files of
// their own (answer_version.hpp), each connection holding a 64 KB piece of one. So memory is
// bounded by the places (each its request, at most the head and body limits, its answer's head
// and a piece) plus the shop folder's files being sent, once each, and two catalogue texts (the
// newest and the one being made or moved to its file, with the tree of one being made until it is
// written): at 256 places and a 5.37 MB catalogue, 16 MB of pieces and 10.7 MB of catalogue. The files of older versions take at most one
// catalogue a place on disk, and go with their last reader.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "app/local_shop/local_shop_state.hpp"

namespace pos {

class AppHandle;

inline constexpr std::uint16_t kLocalShopPort = 1480;

struct ShopServerOptions {
  std::uint16_t port = kLocalShopPort;  // 0: a port the system picks (tests)
  std::size_t max_connections = 256;
  std::size_t per_client = 0;  // places one visitor may hold with requests read; 0: an eighth of them, at least 1
  std::chrono::nanoseconds read_timeout = LocalShopLimits{}.read_timeout;  // each read and write, afresh
  std::size_t max_running = 4;  // requests being answered at once on the runtime's workers
  std::size_t max_service_calls = 2;  // answers waiting on the tunnel service at once, on threads of their own
  std::size_t max_service_waiting = 8;  // answers queued for those threads; one more is told the shop is busy
  std::chrono::nanoseconds service_wait_limit = LocalShopLimits{}.service_wait_limit;  // in that queue, then busy
  // Counts every read whose time limit has started, so a test moves the clock only once the
  // server waits; null in the program.
  std::atomic<std::uint64_t>* reads_started = nullptr;
  // Counts every request read whole and handed on to be answered; null in the program.
  std::atomic<std::uint64_t>* requests_read = nullptr;
};

// What counts as one visitor for its share of the places: an IPv4 address; an IPv6 address's /64
// (one household or phone is given a whole /64), as "<prefix>::/64"; an IPv4 address written as
// IPv6 as that IPv4 address; anything else as written.
std::string shop_client_share_key(const std::string& client);

// The settings: `RADIDEV_LOCAL_SHOP_PORT` (the port only; the host stays 127.0.0.1) and
// `RADIDEV_LOCAL_SHOP_CONNECTIONS`; a value that is not a number in range is warned about and the
// default used.
ShopServerOptions shop_server_options();

// Listens until `stop`: ends at once without the shop's state, and after a warning when the port
// cannot be bound. Once listening the state is marked serving, with the port it listens on. The
// first form is the program's: the settings above, with the read and queue limits of the state.
void serve_local_shop(AppHandle& handle, std::stop_token stop);
void serve_local_shop(AppHandle& handle, const ShopServerOptions& options, std::stop_token stop);

}  // namespace pos
