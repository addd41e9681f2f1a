#include "tests/support/local_http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

namespace pos::test {

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {
  // The library answers a client that accepts brotli with brotli at its slowest setting: a reply of
  // a thousand rows took longer to compress than the test took to run, and a loaded machine then
  // ran past the client's timeouts. Gzip still tests the client's decoding, at a fraction of the
  // cost. The library hands the request over as const; the object itself is its own, not const.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    if (auto it = headers.find("Accept-Encoding"); it != headers.end() && it->second.find("br") != std::string::npos) {
      const bool gzip = it->second.find("gzip") != std::string::npos;
      headers.erase(it);
      if (gzip) headers.emplace("Accept-Encoding", "gzip");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

LocalHttpServer::~LocalHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LocalHttpServer::start() {
  // The library listens with a backlog of 5. The program opens a connection per request (a pull
  // round is some sixty), so on a loaded machine the queue overflowed, the kernel dropped the next
  // connection's handshake and resent it after a second, by when a test's own call had given up.
  // Linux lets a listening socket be listened on again to set a longer queue.
  socket_t listening = -1;
  server_->set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The hook above points at this frame; the server keeps no reference to it past here.
  server_->set_socket_options(httplib::default_socket_options);
  if (port_ <= 0) throw std::runtime_error("no loopback port for the test server");
  if (listening >= 0 && ::listen(listening, 256) != 0) throw std::runtime_error("the test server's queue");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace pos::test
