#pragma once
// A listening TCP socket on 127.0.0.1 with a port the system chooses, for the test servers that
// speak raw bytes.
#include <cstdint>

namespace pos::test {

// The socket, listening; its port in `port`. Throws when no socket can be had.
int listen_on_loopback(std::uint16_t& port, int backlog);

}  // namespace pos::test
