#pragma once
// The job kinds against FakeCloud over real HTTP: a real store in a temporary data directory, a
// signed-in client, every kind registered, and the fake's scripted procedures and functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/jobs/job_kinds.hpp"
#include "core/store/rows.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/files.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_cloud_jobs.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::shared_ptr<Store>(std::move(*s));
    client_ = test_client(cloud_.url());
    ASSERT_TRUE(adopt_token_response(*client_, cloud_.issue_session(cloud_.add_user("a@example.com", "pw"))));
    calls_ = serve_sync_jobs(cloud_);
    register_sync_jobs(SyncJobsOptions{books_attachment_recorder()});
  }

  JobOutcome run(const std::string& kind, const Json& payload) {
    JobRow job;
    job.kind = kind;
    job.payload = payload;
    return run_job(*client_, *store_, client_->session.get()->access_token, job);
  }

  // What a job gets when the cloud did its work but the answer was cut off on the way back: the
  // cloud was reached, so the job is tried again later, noted as possibly recorded (never with the
  // HTTP client's own text).
  static JobOutcome lost_answer() { return JobOutcome::retry(std::string(kCloudNotConfirmed)); }

  // A file placed in the staging folder, as the commands copy picked files there.
  std::filesystem::path stage(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / "uploads" / name;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_FALSE(write_file_atomic(path, bytes));
    return path;
  }

  // The requests to paths beginning with `prefix`, bodies as JSON.
  std::vector<Json> bodies(const std::string& prefix) {
    std::vector<Json> out;
    for (const auto& r : cloud_.requests_to(prefix)) out.push_back(r.json());
    return out;
  }

  TempDir dir_;
  FakeCloud cloud_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<CloudClient> client_;
  std::shared_ptr<JobCalls> calls_;
};

}  // namespace pos::test

namespace pos {
inline void PrintTo(const JobOutcome& o, std::ostream* os) {
  *os << "JobOutcome{" << static_cast<int>(o.kind) << ", \"" << o.text << "\"}";
}
}  // namespace pos
