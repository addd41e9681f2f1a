#pragma once
// One GET read as a stream, for the updater's package download and the picture cache: no
// redirects followed, a size cap enforced while reading, a progress callback per chunk, and an
// optional check of every address the request is about to connect to.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "cloud/http/http_client.hpp"

namespace pos {

struct StreamedGet {
  std::string url;
  HttpHeaders headers;
  std::chrono::milliseconds timeout{20000};
  std::size_t max_bytes = 0;     // 0: no cap
  bool https_only = false;       // refuse every other scheme (else `url_allowed` decides)
  // Plain http to any host as well as https (with https_only off); `allow_address` must then
  // guard every connection, since `url_allowed` keeps http to loopback.
  bool http_any_host = false;
  // Called before each connection with the address about to be used; false refuses it.
  std::function<bool(const sockaddr& address)> allow_address;
  // Called after each chunk with the bytes so far and the announced length (0: none).
  std::function<void(std::uint64_t received, std::uint64_t length)> on_chunk;
  std::string ca_file;                 // extra trust anchor (tests); empty: the system's
  std::vector<std::string> resolve;    // "host:port:address" entries that bypass name lookup (tests)
};

struct StreamedAnswer {
  int status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
};

struct StreamedError {
  enum class Kind { Refused, TooLarge, Transport, Timeout } kind = Kind::Transport;
  std::string message;
};

std::expected<StreamedAnswer, StreamedError> streamed_get(const StreamedGet& request);

}  // namespace pos
