// A solar project's supply agreement through the dispatch against FakeCloud: its signing state
// (main and witness links, signatures with their pictures, the revoked links), the signed copy's
// address and the project's verification code, all within the open business.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/signing/agreement_links.hpp"
#include "core/util/base64.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

const std::string kSignedPng = std::string("\x89PNG\r\n\x1a\n", 8) + "ink";

class SolarAgreementSigning : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    files_ = serve_agreement_signing(cloud_);
    cloud_.put_rows("cloud_solar_projects", {Json{{"id", "p1"}, {"business_id", "b1"}},
                                             Json{{"id", "p2"}, {"business_id", "b2"}}});
    cloud_.put_rows("cloud_solar_project_documents", {});
  }
  // An active link of project p1 (of `business`), scope null for the whole agreement.
  void link(const std::string& id, const std::string& created, Json scope, const std::string& business = "b1") {
    Json row = {{"id", id},          {"business_id", business}, {"subject_type", "solar_project"},
                {"subject_id", "p1"}, {"token", "tok_" + id},    {"created_at", created},
                {"revoked_at", nullptr}, {"document_path", business + "/" + id + "/agreement.pdf"},
                {"parties", Json::array()}};
    if (!scope.is_discarded()) row["party_scope"] = scope;
    cloud_.put_rows("cloud_agreement_links", {row});
  }
  void signature(Json row) { cloud_.put_rows("cloud_agreement_signatures", {std::move(row)}); }
  std::size_t cloud_requests() const { return cloud_.requests().size(); }
  Json view_of(const std::string& token) const {
    const auto url = signing_address(Json(token));
    return Json{{"token", token}, {"url", url ? Json(*url) : Json(nullptr)}, {"qr_svg", nullptr}};
  }

  std::shared_ptr<SigningCalls> files_;
};

TEST_F(SolarAgreementSigning, AProjectWithoutLinksHasAnEmptyState) {
  EXPECT_EQ(ok_json("solar_agreement_signing", {{"projectId", "p1"}}),
            (Json{{"link", nullptr},
                  {"witnessLinks", Json::object()},
                  {"signatures", Json::array()},
                  {"marks", Json::array()},
                  {"archive", Json::array()}}));
}

TEST_F(SolarAgreementSigning, LinksByRoleSignaturesWithTheirPicturesAndTheArchive) {
  link("main-old", "2026-03-01T10:00:00+00:00", nullptr);
  link("main-new", "2026-03-01T11:00:00+00:00", Json(Json::value_t::discarded));  // no party_scope at all
  link("w0", "2026-03-01T12:00:00+00:00", 100);
  link("w1", "2026-03-01T12:30:00+00:00", 101);
  link("w1-new", "2026-03-01T13:00:00+00:00", 101);
  link("odd", "2026-03-01T14:00:00+00:00", 7);
  link("text", "2026-03-01T15:00:00+00:00", "100");
  link("half", "2026-03-01T16:00:00+00:00", 100.5);
  link("theirs", "2026-03-01T17:00:00+00:00", nullptr, "b2");
  cloud_.put_object("agreement-signings/b1/main-new/0-signature.png", StoredObject{kSignedPng, "image/png", {}});
  cloud_.put_object("agreement-signings/b1/w0/card.png", StoredObject{"not a picture", "image/png", {}});
  signature({{"id", "s2"}, {"link_id", "w0"}, {"party_index", 101}, {"party_name", "Witness"},
             {"signed_at", "2026-03-02T09:00:00+00:00"}, {"ip", "203.0.113.9"}, {"device", "phone"},
             {"geo", {{"lat", 4.17}}}, {"signature_path", nullptr}, {"id_front_path", "b1/w0/missing.png"},
             {"id_back_path", "b1/w0/card.png"}});
  signature({{"id", "s1"}, {"link_id", "main-new"}, {"party_index", 0}, {"party_name", "Aminath"},
             {"signed_at", "2026-03-02T08:00:00+00:00"}, {"signature_path", "b1/main-new/0-signature.png"},
             {"id_front_path", "b2/main-new/0-front.png"}});
  signature({{"id", "s0"}, {"link_id", "main-old"}, {"party_index", nullptr}});
  signature({{"id", "sx"}, {"link_id", "theirs"}, {"party_index", 0}, {"party_name", "Other shop"}});
  cloud_.put_rows("cloud_agreement_links",
                  {Json{{"id", "gone-1"}, {"business_id", "b1"}, {"subject_type", "solar_project"}, {"subject_id", "p1"},
                        {"token", "tok_g1"}, {"created_at", "2026-01-01T00:00:00+00:00"},
                        {"revoked_at", "2026-02-01T00:00:00+00:00"}, {"document_path", "b1/gone-1/agreement.pdf"}},
                   Json{{"id", "gone-2"}, {"business_id", "b1"}, {"subject_type", "solar_project"}, {"subject_id", "p1"},
                        {"token", "tok_g2"}, {"created_at", "2026-01-05T00:00:00+00:00"},
                        {"revoked_at", "2026-02-10T00:00:00+00:00"}}});
  signature({{"id", "sg"}, {"link_id", "gone-1"}, {"party_index", 0}, {"party_name", "Earlier"},
             {"signed_at", "2026-01-02T00:00:00+00:00"}});

  const Json state = ok_json("solar_agreement_signing", {{"projectId", "p1"}});
  const auto keep_qr = [](Json view, const Json& got) {
    view["qr_svg"] = got.value("qr_svg", Json());
    return view;
  };
  EXPECT_EQ(state["link"], keep_qr(view_of("tok_main-new"), state["link"]));
  ASSERT_TRUE(state["witnessLinks"].is_object());
  EXPECT_EQ(state["witnessLinks"].size(), 3u) << state["witnessLinks"].dump();
  EXPECT_EQ(state["witnessLinks"]["0"]["token"], "tok_w0");
  EXPECT_EQ(state["witnessLinks"]["1"]["token"], "tok_w1-new");
  EXPECT_EQ(state["witnessLinks"]["-93"]["token"], "tok_odd");

  // Every signature of the business's active links, witnesses' too, by party index (a missing one
  // last, as the cloud sorts nulls); the other business's never.
  EXPECT_EQ(state["signatures"],
            (Json{{{"partyIndex", 0}, {"partyName", "Aminath"}, {"signedAt", "2026-03-02T08:00:00+00:00"},
                   {"ip", nullptr}, {"device", nullptr}, {"geo", nullptr}},
                  {{"partyIndex", 101}, {"partyName", "Witness"}, {"signedAt", "2026-03-02T09:00:00+00:00"},
                   {"ip", "203.0.113.9"}, {"device", "phone"}, {"geo", {{"lat", 4.17}}}},
                  {{"partyIndex", nullptr}, {"partyName", nullptr}, {"signedAt", nullptr}, {"ip", nullptr},
                   {"device", nullptr}, {"geo", nullptr}}}));
  ASSERT_EQ(state["marks"].size(), 3u);
  EXPECT_EQ(state["marks"][0]["imageBase64"], base64_encode(kSignedPng));
  EXPECT_EQ(state["marks"][0]["idFrontBase64"], nullptr);  // another business's folder: not fetched
  EXPECT_EQ(state["marks"][0]["name"], "Aminath");
  EXPECT_EQ(state["marks"][1]["partyIndex"], 101);
  EXPECT_EQ(state["marks"][1]["geo"], (Json{{"lat", 4.17}}));
  EXPECT_EQ(state["marks"][1]["imageBase64"], nullptr);
  EXPECT_EQ(state["marks"][1]["idFrontBase64"], nullptr);  // 404
  EXPECT_EQ(state["marks"][1]["idBackBase64"], nullptr);   // not a picture
  EXPECT_EQ(state["marks"][2],
            (Json{{"partyIndex", -1}, {"name", ""}, {"signedAt", ""}, {"ip", nullptr}, {"device", nullptr},
                  {"geo", nullptr}, {"imageBase64", nullptr}, {"idFrontBase64", nullptr}, {"idBackBase64", nullptr}}));
  {
    std::lock_guard lock(files_->mutex);
    for (const auto& path : files_->downloads) EXPECT_TRUE(path.starts_with("b1/")) << path;
  }

  EXPECT_EQ(state["archive"],
            (Json{{{"id", "gone-2"}, {"revokedAt", "2026-02-10T00:00:00+00:00"}, {"documentPath", nullptr},
                   {"signatures", Json::array()}},
                  {{"id", "gone-1"}, {"revokedAt", "2026-02-01T00:00:00+00:00"},
                   {"documentPath", "b1/gone-1/agreement.pdf"},
                   {"signatures", {{{"partyIndex", 0}, {"partyName", "Earlier"},
                                    {"signedAt", "2026-01-02T00:00:00+00:00"}, {"ip", nullptr},
                                    {"device", nullptr}, {"geo", nullptr}}}}}}));
}

TEST_F(SolarAgreementSigning, SignedCopyAddressOfTheBusinesssOwnPaths) {
  const std::string fn = "/functions/v1/retail-private-files";
  struct Case {
    const char* path;
    bool allowed;
  };
  for (const Case c : {Case{"/b1/l1/agreement.pdf", true}, Case{"b1/l1/agreement.pdf", true},
                       Case{"b2/l1/agreement.pdf", false}, Case{"b1/../b2/x.pdf", false}, Case{"", false},
                       Case{"B1/l1/agreement.pdf", false}}) {
    cloud_.clear_requests();
    auto r = call("solar_signed_copy_url", {{"path", c.path}});
    const auto sent = cloud_.requests_to(fn);
    if (!c.allowed) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), "That file path is not allowed.");
      EXPECT_TRUE(sent.empty()) << c.path;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    EXPECT_TRUE(Json::parse(*r).is_string());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"action", "download-url"}, {"businessId", "b1"}, {"folder", "agreement-signings"},
                                    {"path", c.path}}));
  }
  cloud_.on_function("retail-private-files", [](const FakeRequest&) { return FakeReply{200, Json{{"url", 5}}}; });
  EXPECT_EQ(error_of("solar_signed_copy_url", {{"path", "b1/l1/agreement.pdf"}}),
            "The store gave no address for the file.");
  cloud_.on_function("retail-private-files",
                     [](const FakeRequest&) { return FakeReply{500, Json{{"message", "storage is down"}}}; });
  EXPECT_FALSE(error_of("solar_signed_copy_url", {{"path", "b1/l1/agreement.pdf"}}).empty());
}

TEST_F(SolarAgreementSigning, VerificationCodesOfTheBusinesssProjects) {
  Json answer = "SP-7";
  std::vector<Json> asked;
  cloud_.on_rpc("issue_document_code", [&](const FakeRequest& r) {
    asked.push_back(r.json());
    return FakeReply{200, answer};
  });
  EXPECT_EQ(ok_json("solar_issue_verification_code", {{"projectId", "p1"}}), "SP-7");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Json{{"p_kind", "solar_project"}, {"p_ref_id", "p1"}}));
  for (const Json& other : {Json(""), Json(nullptr), Json(12), Json{{"code", "x"}}}) {
    answer = other;
    EXPECT_TRUE(ok_json("solar_issue_verification_code", {{"projectId", "p1"}}).is_null()) << other.dump();
  }
  // Another business's project or an unknown one: refused before any code is issued.
  asked.clear();
  for (const char* id : {"p2", "nope"}) {
    EXPECT_EQ(error_of("solar_issue_verification_code", {{"projectId", id}}), "Project not found.");
    EXPECT_EQ(error_of("solar_agreement_signing", {{"projectId", id}}), "Project not found.");
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links").empty());
  cloud_.fail_next("/rest/v1/rpc/issue_document_code", 500, R"({"code":"XX000","message":"codes are down"})");
  EXPECT_NE(error_of("solar_issue_verification_code", {{"projectId", "p1"}}).find("codes are down"), std::string::npos);
}

TEST_F(SolarAgreementSigning, OfflineOrWithoutABusinessNothingIsSent) {
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  cloud_.clear_requests();
  const std::pair<const char*, Json> calls[] = {
      {"solar_agreement_signing", Json{{"projectId", "p1"}}},
      {"solar_signed_copy_url", Json{{"path", "b1/l1/agreement.pdf"}}},
      {"solar_issue_verification_code", Json{{"projectId", "p1"}}},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(error_of(command, args), "This needs an internet connection.") << command;
  }
  app_->set_business_id(std::nullopt);
  for (const auto& [command, args] : calls) EXPECT_EQ(error_of(command, args), "No business is open.") << command;
  EXPECT_EQ(cloud_requests(), 0u);
}

}  // namespace
}  // namespace pos::test
