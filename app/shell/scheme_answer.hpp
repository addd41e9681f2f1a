#pragma once
// What every shell does with a scheme request's answer: one answer only, and a 500 when the
// handler let the request go unanswered or failed.
#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "app/shell/shell.hpp"

namespace pos {

// The answer to a scheme request whose handler failed: 500 with the plain sentence.
SchemeResponse scheme_fault();

// The text of a caught exception, for the log.
std::string exception_text(std::exception_ptr e);

// A scheme request's one answer: the first response given wins, and a request whose handler let
// go of it unanswered (its work threw, say) is answered as failed when the last copy of its
// responder goes.
class SchemeAnswer {
 public:
  using Writer = std::function<void(const SchemeResponse&)>;
  explicit SchemeAnswer(Writer write) : write_(std::move(write)) {}
  SchemeAnswer(const SchemeAnswer&) = delete;
  SchemeAnswer& operator=(const SchemeAnswer&) = delete;
  ~SchemeAnswer();
  void give(const SchemeResponse& r) {
    if (!given_.exchange(true)) write_(r);
  }

 private:
  Writer write_;
  std::atomic<bool> given_{false};
};

}  // namespace pos
