// A paper attached to a purchase order whose answer was lost, read-back and all: the page's retry
// a moment later must not leave a second paper on the order. Each attempt stores the file under a
// path of its own moment, so the rows of two attempts differ in their address.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class PaperRetry : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Lagoon Mart"}});
    const Json order = {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "ordered"}};
    put_row("cloud_purchase_orders", order);
    cloud_.put_rows("cloud_purchase_orders", {order});
    cloud_.put_rows("po_documents", {});
    cloud_.on_function("zivavavede-upload-to-r2", [](const FakeRequest& r) {
      const auto* path = r.part("path");
      if (!path) return FakeReply{400, Json{{"error", "path is required"}}};
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
    });
  }
  std::string picked(const std::string& name) {
    const auto path = app_->data_dir / name;
    std::ofstream(path, std::ios::binary) << "%PDF-1";
    remember_picked_file(path);
    return path.string();
  }
};

TEST_F(PaperRetry, ARetryAfterAnUnconfirmedAttachLeavesOnePaper) {
  ManualClock moment(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  ScopedClock using_moment(moment);
  const Json args = {{"poId", "po1"}, {"kind", "customs"}, {"path", picked("scan.pdf")}};

  // The insert lands and its answer is lost, and so is the read that would have settled it.
  cloud_.drop_after_apply("/rest/v1/po_documents", 2);
  EXPECT_EQ(error_of("attach_po_paper", args), kCloudNotConfirmed);
  ASSERT_EQ(cloud_.rows("po_documents").size(), 1u);

  moment.advance(std::chrono::seconds(3));
  const Json again = ok_json("attach_po_paper", args);
  ASSERT_EQ(cloud_.rows("po_documents").size(), 1u);
  EXPECT_EQ(again["id"], cloud_.rows("po_documents")[0]["id"]);

  // Another paper asked for afterwards is a paper of its own.
  (void)ok_json("attach_po_paper", {{"poId", "po1"}, {"kind", "packing_list"}, {"path", picked("list.pdf")}});
  EXPECT_EQ(cloud_.rows("po_documents").size(), 2u);
}

}  // namespace
}  // namespace pos::test
