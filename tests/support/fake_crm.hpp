#pragma once
// The cloud's side of the sales pipeline on a FakeCloud: the five pipeline tables (events embed
// their deal and customer), the procedures that make a pipeline with its stages and move a deal,
// and the private-files function for recordings, keeping files as objects under
// "pipeline-recordings/<path>".
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

struct CrmFiles {
  std::mutex mutex;
  std::vector<Json> calls;  // bodies the private-files function received, in order
  std::vector<Json> calls_copy() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

std::shared_ptr<CrmFiles> serve_crm(FakeCloud& cloud);

// The object key of a recording path.
std::string recording_object_key(const std::string& path);

}  // namespace pos::test
