#pragma once
// The program's real HTTP client with a switch: requests whose path begins with a chosen prefix
// fail as a cloud out of reach does (no connection made, nothing sent); all others go out as usual.
// A late answer is made the same way, without waiting on a clock: the request goes out and is
// applied, and the client then reports its time run out, as it would for an answer that came late.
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
    late_.clear();
  }
  // The next `times` requests to `path_prefix` (of `method` only, when given; "write" for any but
  // GET and HEAD) are sent, then time out; `skip` lets that many through untouched first.
  void time_out_after_send(std::string path_prefix, std::string method = {}, int times = 1, int skip = 0) {
    std::lock_guard lock(mutex_);
    late_.push_back(Late{std::move(path_prefix), std::move(method), times, skip});
  }
  // How many late answers still wait for their request.
  std::size_t late_waiting() {
    std::lock_guard lock(mutex_);
    return late_.size();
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
    bool late = false;
    {
      std::lock_guard lock(mutex_);
      for (auto it = late_.begin(); it != late_.end(); ++it) {
        const bool write = request.method != "GET" && request.method != "HEAD";
        const bool method = it->method.empty() || it->method == request.method || (it->method == "write" && write);
        if (!path.starts_with(it->prefix) || !method) continue;
        if (it->skip > 0) {
          --it->skip;
          break;
        }
        late = true;
        if (--it->times <= 0) late_.erase(it);
        break;
      }
    }
    auto answer = real_->send(request);
    if (late) return std::unexpected(HttpError{HttpError::Kind::Timeout, "Operation timed out after 60000 milliseconds"});
    return answer;
  }

 private:
  std::shared_ptr<HttpClient> real_;
  std::mutex mutex_;
  std::vector<std::string> cut_;
  struct Late {
    std::string prefix, method;
    int times = 1, skip = 0;
  };
  std::vector<Late> late_;
};

}  // namespace pos::test
