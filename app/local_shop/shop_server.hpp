#pragma once
// The local web shop's listener: HTTP/1.1 of our own on 127.0.0.1, one request per connection.
// Reads and writes wait on the network without holding a thread (one thread runs every
// connection's reads, writes and time limits); the answers are made on the runtime's workers, a
// few at a time, so no visitor holds up the till's own work; an answer that waits on the cloud's
// tunnel service waits on threads of its own, a few at a time, so a slow service never holds the
// answers, and the others wait in a short queue for a while at most before they are told the shop
// is busy. At most a set number of connections are open at once: accepting never stops, and with
// the table full a new connection takes the place of, in this order: one whose answer is out; the
// one open longest that is still reading its request after the time a request takes to arrive
// (kShopRequestGrace), never one younger; the one being written its answer that has been too slow
// the longest (the bytes that left its send buffer under kShopLeastRate a second on the whole, or
// none leaving for longer than its last bytes allow at that rate); the newest of a visitor that
// holds more places than one browser opens. When no place gives way the newcomer is answered "503"
// that the shop is busy, never reset; so is one closed for a place that had sent a request. One
// visitor (an IPv4 address, an IPv6 /64, and also an IPv6 /48) holds at most its share of the
// places with requests read, and is told the shop is busy past it.
// Some places (an eighth) are kept for shoppers: a visitor that read an answer of ours to its end
// and then closed, in the last ten minutes, while it holds fewer places than a browser opens. A
// stranger holding a place reads nothing, or a byte now and then, and is found out only once its
// window's worth has had time to be read at the least rate; meanwhile the places it frees went to
// whoever connected next, and a flood connects thousands of times a second. So a newcomer finding
// the places open to all held reads its head outside the table (as many as the table has places,
// the oldest leaving first) and, a shopper's, takes a kept place or one that gives way; another's
// is told the shop is busy. A visitor's first request is told busy as before; its next ones are
// served through any flood of strangers that never read an answer to its end. They are not kept
// waiting behind the flood's connections either: the listener's queue is emptied into the
// program's own as they come, and a shopper's connection (by its address, or by the tunnel's name
// in a head that has already come) is given its place before every stranger's waiting there.
// That queue holds 4,096 at most (fewer when the open-file limit is low); the rest wait in the
// system's queue meanwhile.
// An answer's body is sent a 64 KB piece at a time into the connection's own buffer: a file of the
// shop's (its pages, and pictures) from its open file, open once however many are sent it; the
// catalogue from its newest version, older versions still being sent from files of their own
// (answer_version.hpp). So memory is bounded by the places alone: each its request (at most the
// head and body limits, 16 KB and 256 KB), its answer's head and a piece, about 340 KB at most and
// under 90 KB for a request without a body, beside two catalogue texts (the newest and the one
// being made or moved to its file, with the tree of one being made until it is written): at 256
// places and a 5.37 MB catalogue, 16 MB of pieces and 10.7 MB of catalogue, whatever the files'
// sizes and how many are being sent. Outside the table, as many connections again read their heads
// (16 KB at most each) and as many are told the shop is busy: under 10 MB at 256 places. The files
// of older versions take at most one catalogue a place on disk, and go with their last reader.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/local_shop/local_shop_state.hpp"

namespace pos {

class AppHandle;

inline constexpr std::uint16_t kLocalShopPort = 1480;

// The time a real request takes to arrive after its connect. Every visitor comes over this
// computer's loopback: the tunnel connects only once it holds the visitor's request and writes it
// at once, a browser here the same; that is under a millisecond, and a loaded machine's scheduler
// holds either side back for some milliseconds, tens at worst. A tenth of a second covers that, and
// is short: a newcomer finding every place held is told the shop is busy rather than take a place
// this young, so a flood of bare connects holds places only while it opens them this fast, and a
// request that had come by the time its connection gives way is told the shop is busy, not dropped.
inline constexpr std::chrono::milliseconds kShopRequestGrace{100};
// The least rate at which a visitor being written its answer keeps its place with the table full:
// 10,000 bytes a second (80 kbit/s, a poor phone line; half the 20,000 a slow line is held to) on
// the whole, counted as the bytes that left the connection's send buffer, past the answer's first 10 s.
// A visitor that has taken a window's worth and reads no more is found out in what that window
// takes at this rate: 11 s for the 113 KB a receiver takes by default here. With room in the table
// nobody is cut for its pace: a write's time limit counts 1,000 bytes a second (8 kbit/s, below the
// worst mobile data a browser still loads pages over).
inline constexpr std::uint64_t kShopLeastRate = 10000;
inline constexpr std::uint64_t kShopWriteLeastRate = 1000;

struct ShopServerOptions {
  std::uint16_t port = kLocalShopPort;  // 0: a port the system picks (tests)
  std::size_t max_connections = 256;
  std::size_t per_client = 0;  // places one visitor may hold with requests read; 0: an eighth of them, at least 1
  // Places only a shopper's request may take (see above); none: an eighth of them. One place at
  // least stays open to all.
  std::optional<std::size_t> shopper_places;
  // From its connect, how long a connection still reading its request is not yet taken for a
  // stranger; 0 in tests whose case it is not (each fresh connection a stranger at once).
  std::chrono::nanoseconds request_grace = kShopRequestGrace;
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
  // Counts every connection closed once its answer had gone, as its visitor closed or reset it;
  // null in the program.
  std::atomic<std::uint64_t>* answers_closed = nullptr;
  // While it is true nothing is taken from the listener's queue, so connections wait there as they
  // do in a flood's burst; null in the program.
  std::atomic<bool>* listener_held = nullptr;
};

// What counts as one visitor for its share of the places, each key a visitor of its own: an IPv4
// address; for an IPv6 address its /64 (one household or phone is given a whole /64), as
// "<prefix>::/64", and its /48 (what one line is often given, so eight /64s of it are one visitor
// too), as "<prefix>::/48"; an IPv4 address written as IPv6 as that IPv4 address; anything else
// as written.
std::vector<std::string> shop_client_share_keys(const std::string& client);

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
