/*
 * Keeps each emitted event's name and payload in order of arrival under one lock, so a test can
 * read them while other threads emit.
 */
#pragma once
// A shell that records every event, for tests.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"

namespace pos::test {

class RecordingShell final : public Shell {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), std::string(payload_json));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(m_);
    // A copy, taken while the lock is held.
    return events_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace pos::test
