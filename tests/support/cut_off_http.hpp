#pragma once
// The program's real HTTP client with a switch: requests whose path begins with a chosen prefix
// fail as a cloud out of reach does (no connection made, nothing sent); all others go out as usual.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/http/http_client.hpp"

namespace pos::test {

class CutOffHttp final : public HttpClient {
 public:
  explicit CutOffHttp(std::shared_ptr<HttpClient> real) : real_(std::move(real)) {}

  // "" cuts every request.
  void cut(std::string path_prefix) {
    std::lock_guard lock(mutex_);
    cut_.push_back(std::move(path_prefix));
  }
  void restore() {
    std::lock_guard lock(mutex_);
    cut_.clear();
  }

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    const auto scheme = request.url.find("://");
    const auto slash = scheme == std::string::npos ? std::string::npos : request.url.find('/', scheme + 3);
    const std::string path = slash == std::string::npos ? "/" : request.url.substr(slash);
    {
      std::lock_guard lock(mutex_);
      for (const auto& prefix : cut_) {
        if (path.starts_with(prefix)) return std::unexpected(HttpError{HttpError::Kind::Refused, "Connection refused"});
      }
    }
    return real_->send(request);
  }

 private:
  std::shared_ptr<HttpClient> real_;
  std::mutex mutex_;
  std::vector<std::string> cut_;
};

}  // namespace pos::test
