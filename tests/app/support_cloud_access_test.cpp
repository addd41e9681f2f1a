// The online gate with its token, and document numbers from the cloud with the local series.
#include <future>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

using SupportCloudAccess = AppTest;

TEST_F(SupportCloudAccess, TokenGate) {
  // Offline by the flag and no cloud: one probe, then the sentence.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(cloud_access_token(*app_).error(), "This needs an internet connection.");
  EXPECT_EQ(sync_->probes, 1);
  // Offline by the flag but the cloud answers: the probe sets the flag; signed out.
  sync_->probe_finds_cloud = true;
  EXPECT_EQ(cloud_access_token(*app_).error(), "The session has ended; sign in again");
  EXPECT_EQ(sync_->probes, 2);
  EXPECT_TRUE(sync_->is_online());
  sign_in("u1");
  auto token = cloud_access_token(*app_);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_TRUE(cloud_.access_token_valid(*token));
  EXPECT_EQ(sync_->probes, 2);  // online: no probe
}

TEST_F(SupportCloudAccess, DocumentNumberAnswers) {
  sign_in("u1");
  cloud_.on_rpc("next_invoice_document_number", [](const FakeRequest& r) {
    const Json body = r.json();
    return FakeReply{200, Json(body.value("p_business_id", std::string()) == "b1" ? "INV-0007" : "")};
  });
  cloud_.on_rpc("as_number", [](const FakeRequest&) { return FakeReply{200, Json(7)}; });
  cloud_.on_rpc("empty_body", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  LogCapture log;
  EXPECT_EQ(cloud_document_number(*app_, "next_invoice_document_number", {{"p_business_id", "b1"}}), "INV-0007");
  EXPECT_EQ(cloud_document_number(*app_, "next_invoice_document_number", {{"p_business_id", "b9"}}), std::nullopt);
  EXPECT_TRUE(log.contains("unexpected number from the cloud: \"\""));
  EXPECT_EQ(cloud_document_number(*app_, "as_number", Json::object()), std::nullopt);
  EXPECT_TRUE(log.contains("unexpected number from the cloud: 7"));
  EXPECT_EQ(cloud_document_number(*app_, "empty_body", Json::object()), std::nullopt);
  EXPECT_EQ(cloud_document_number(*app_, "no_such_procedure", Json::object()), std::nullopt);
  // The answer's status stays in front of its message.
  EXPECT_TRUE(log.contains("the cloud would not give a number: 404: "));
  EXPECT_TRUE(sync_->is_online());
}

TEST_F(SupportCloudAccess, NoCloudMeansNoneAndOffline) {
  sign_in("u1");
  app_->cloud->base_url = FakeCloud::closed_port_url();
  EXPECT_EQ(cloud_document_number(*app_, "generate_pos_order_number", Json::object()), std::nullopt);
  EXPECT_FALSE(sync_->is_online());
  cloud_.clear_requests();
  // Offline by the flag: none at once, nothing sent, no probe.
  app_->cloud->base_url = cloud_.url();
  EXPECT_EQ(cloud_document_number(*app_, "generate_pos_order_number", Json::object()), std::nullopt);
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(sync_->probes, 0);
}

TEST_F(SupportCloudAccess, LocalSeriesWhenTheCloudGivesNone) {
  sign_in("u1");
  cloud_.on_rpc("next_purchase_order_number", [](const FakeRequest&) { return FakeReply{200, Json("PO-0100")}; });
  EXPECT_EQ(document_number(*app_, "b1", "next_purchase_order_number", Json::object(), "PO"), "PO-0100");
  sync_->online = false;
  EXPECT_EQ(document_number(*app_, "b1", "next_purchase_order_number", Json::object(), "PO"), "PO-T1-0001");
  EXPECT_EQ(document_number(*app_, "b1", "next_purchase_order_number", Json::object(), "PO"), "PO-T1-0002");

  // Many commands at once: every number differs.
  std::vector<std::future<Gate<std::string>>> asks;
  for (int i = 0; i < 16; ++i) {
    asks.push_back(std::async(std::launch::async, [this] {
      return document_number(*app_, "b1", "next_purchase_order_number", Json::object(), "PO");
    }));
  }
  std::set<std::string> seen;
  for (auto& a : asks) {
    auto n = a.get();
    ASSERT_TRUE(n.has_value());
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(seen.contains("PO-T1-0018"));
}

}  // namespace
}  // namespace pos::test
