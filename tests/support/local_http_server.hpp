#pragma once
// An HTTP server on 127.0.0.1 with a port the system chooses, running on its own thread for the
// life of the object. Tests add routes to `server()` before `start()`.
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace pos::test {

class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();
  int port() const { return port_; }
  std::string url(const std::string& path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pos::test
