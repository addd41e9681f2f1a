// A solar project's supply agreement shared, amended, reset and e-mailed through the dispatch, with
// FakeCloud holding the links, signatures and files and a scripted suite drawing the agreement
// (its paper is drawn by the suite from the page's request; these commands only store and send
// what comes back).
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/solar/solar_suite.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

using print::testing::pdf_text;
using print::testing::run_tool;
using print::testing::write_bytes;

// A one-page PDF showing `text`, with a correct cross-reference table.
std::string one_line_pdf(const std::string& text) {
  const std::string content = "BT /F1 18 Tf 72 760 Td (" + text + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

const Json kParties = Json::parse(R"([{"index":0,"name":"Aisha Ali"},{"index":1,"name":"Hassan Ali"}])");
const Json kPdfPayload = Json::parse(
    R"({"projectId":"p1","reference":"SP-0007","customers":[{"name":"Aisha Ali"},{"name":"Hassan Ali"}]})");

// The open business b1 with its project p1 (p9 is another business's), signing served by FakeCloud.
class SolarAgreementShop : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Sun Shop"}, {"timezone", "Indian/Maldives"}});
    signing_ = serve_agreement_signing(cloud_);
    cloud_.put_rows("cloud_solar_projects", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Roof"}},
                                             Json{{"id", "p9"}, {"business_id", "b2"}, {"name", "Theirs"}}});
    cloud_.put_rows("cloud_solar_project_documents", {});
  }

  std::shared_ptr<SigningCalls> signing_;
  ScopedEnv web_base_{"RADIDEV_WEB_APP_BASE", "http://127.0.0.1:9"};
  TempDir scratch_;
};

class SolarAgreementCommands : public SolarAgreementShop {
 protected:

  // The suite draws copy 1, 2, ... of the agreement; what it was asked for is kept.
  std::string drawn(int n) const { return one_line_pdf("SUPPLY AGREEMENT copy " + std::to_string(n)); }
  int draws() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(asked_.size());
  }
  std::vector<std::pair<std::string, Json>> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  Json share(Json extra = Json::object()) {
    Json args = {{"projectId", "p1"}, {"parties", kParties}, {"pdfPayload", kPdfPayload}};
    args.update(extra);
    return ok_json("solar_share_agreement", args);
  }
  Json links_of(const std::string& project) {
    Json out = Json::array();
    for (const auto& r : cloud_.rows("cloud_agreement_links")) {
      if (r.value("subject_id", std::string()) == project) out.push_back(r);
    }
    return out;
  }
  Json link_row(const std::string& id) const { return agreement_link_row(cloud_, id); }
  std::string copy_of(const std::string& link_id) {
    auto object = cloud_.object(signing_object_key("b1/" + link_id + "/agreement.pdf"));
    return object ? object->bytes : std::string();
  }
  std::size_t link_requests() const { return cloud_.requests_to("/rest/v1/cloud_agreement_links").size(); }
  void sign(const std::string& link_id, long long party, const std::string& name) {
    sign_on_page(cloud_, "b1", {link_id, party, name, "2099-01-01T09:00:00+00:00", std::string("\x89PNG sig"),
                                std::string("\x89PNG front"), std::nullopt});
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> asked_;
  ScriptedSolarSuite suite_{[this](std::string_view kind, Json payload) {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(std::string(kind), std::move(payload));
    return solar::solar_answer(drawn(static_cast<int>(asked_.size())));
  }};
};

TEST_F(SolarAgreementCommands, ShareKeepsOneWholeLinkAndRefreshesItsCopyUntilSomebodySigns) {
  Json state = share();
  const Json link = state["link"];
  ASSERT_TRUE(link.is_object()) << state.dump();
  ASSERT_EQ(links_of("p1").size(), 1u);
  const Json row = links_of("p1")[0];
  const std::string link_id = row["id"];
  EXPECT_EQ(link["token"], row["token"]);
  EXPECT_EQ(row["subject_type"], "solar_project");
  EXPECT_EQ(row["business_id"], "b1");
  EXPECT_EQ(row["parties"], kParties);
  EXPECT_TRUE(row["party_scope"].is_null());
  EXPECT_EQ(row["document_path"], "b1/" + link_id + "/agreement.pdf");
  EXPECT_EQ(state["witnessLinks"], Json::object());
  EXPECT_EQ(state["signatures"], Json::array());
  // The copy is the agreement the suite drew from the page's request.
  ASSERT_EQ(draws(), 1);
  EXPECT_EQ(asked()[0].first, "solar_supply_agreement");
  EXPECT_EQ(asked()[0].second["customers"], kPdfPayload["customers"]);
  EXPECT_EQ(copy_of(link_id), drawn(1));
  const std::string file = (scratch_.path() / "copy.pdf").string();
  write_bytes(file, copy_of(link_id));
  EXPECT_EQ(run_tool({"qpdf", "--check", file}).status, 0);
  EXPECT_NE(pdf_text(file).find("SUPPLY AGREEMENT copy 1"), std::string::npos);

  // Unsigned: the same link, a fresh copy, and other parties ignored.
  state = share({{"parties", Json::array({Json{{"index", 0}, {"name", "Somebody Else"}}})}});
  EXPECT_EQ(state["link"]["token"], link["token"]);
  ASSERT_EQ(links_of("p1").size(), 1u);
  EXPECT_EQ(links_of("p1")[0]["parties"], kParties);
  EXPECT_EQ(copy_of(link_id), drawn(2));

  // Once anybody signed, the copy they signed stays.
  sign(link_id, 0, "Aisha Ali");
  state = share();
  EXPECT_EQ(state["link"]["token"], link["token"]);
  EXPECT_EQ(draws(), 2);
  EXPECT_EQ(copy_of(link_id), drawn(2));
  ASSERT_EQ(state["signatures"].size(), 1u);
  EXPECT_EQ(state["signatures"][0]["partyName"], "Aisha Ali");
}

// The same share with the suite of this build: the stored copy is the supply agreement its own
// builder draws.
using SolarAgreementDrawnHere = SolarAgreementShop;

TEST_F(SolarAgreementDrawnHere, TheStoredCopyIsTheSupplyAgreementNamedForItsCustomer) {
  if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The request as the supply agreement's reader takes it: the customers and reference are the
  // invoice's stored agreement terms.
  const Json payload = Json::parse(R"({"projectId":"p1","invoice":{"supply_agreement":{"reference":"SP-0007",
      "customers":[{"name":"Aisha Ali"},{"name":"Hassan Ali"}]}}})");
  const Json state =
      ok_json("solar_share_agreement", {{"projectId", "p1"}, {"parties", kParties}, {"pdfPayload", payload}});
  ASSERT_TRUE(state["link"].is_object()) << state.dump();
  const auto links = cloud_.rows("cloud_agreement_links");
  ASSERT_EQ(links.size(), 1u);
  const std::string link_id = links[0]["id"];
  auto object = cloud_.object(signing_object_key("b1/" + link_id + "/agreement.pdf"));
  ASSERT_TRUE(object.has_value());
  const std::string file = (scratch_.path() / "agreement.pdf").string();
  write_bytes(file, object->bytes);
  EXPECT_EQ(run_tool({"qpdf", "--check", file}).status, 0);
  EXPECT_NE(pdf_text(file).find("SUPPLY AGREEMENT"), std::string::npos);
  const std::string info = run_tool({"pdfinfo", file}).out;
  EXPECT_EQ(print::testing::pdf_info_field(info, "Title"), "Aisha Ali - SP-0007-AGR-S");
}

TEST_F(SolarAgreementCommands, AWitnessLinkIsScopedAboveTheWitnessAndStoredOnce) {
  Json state = share({{"witness", 1}});
  const Json witness = state["witnessLinks"]["1"];
  ASSERT_TRUE(witness.is_object()) << state.dump();
  EXPECT_TRUE(state["link"].is_null());
  ASSERT_EQ(links_of("p1").size(), 1u);
  const Json row = links_of("p1")[0];
  EXPECT_EQ(row["party_scope"], 101);
  EXPECT_EQ(row["parties"], kParties);
  EXPECT_EQ(copy_of(row["id"]), drawn(1));
  // Again, signed or not, nothing new is drawn or stored.
  share({{"witness", 1}});
  EXPECT_EQ(draws(), 1);
  EXPECT_EQ(links_of("p1").size(), 1u);
  // Any whole number is a position; a null one is the whole agreement.
  state = share({{"witness", -93}});
  EXPECT_TRUE(state["witnessLinks"]["-93"].is_object()) << state.dump();
  EXPECT_EQ(links_of("p1")[1]["party_scope"], 7);
  state = share({{"witness", nullptr}});
  EXPECT_TRUE(state["link"].is_object());
  EXPECT_EQ(links_of("p1").size(), 3u);
  EXPECT_EQ(draws(), 3);
  EXPECT_FALSE(call("solar_share_agreement", {{"projectId", "p1"}, {"parties", kParties}, {"witness", 1.5},
                                             {"pdfPayload", kPdfPayload}})
                   .has_value());
  EXPECT_EQ(draws(), 3);
}

class SolarAgreementPartlySigned : public SolarAgreementCommands {
 protected:
  void SetUp() override {
    SolarAgreementCommands::SetUp();
    share();
    share({{"witness", 0}});
    for (const auto& r : links_of("p1")) (r["party_scope"].is_null() ? whole_ : witness_) = r.value("id", std::string());
    ASSERT_FALSE(whole_.empty());
    ASSERT_FALSE(witness_.empty());
    sign(whole_, 0, "Aisha Ali");
    sign(witness_, 100, "Mariyam Witness");
  }
  std::string whole_;
  std::string witness_;
};

TEST_F(SolarAgreementPartlySigned, AmendArchivesEveryLinkWithItsSignaturesAndOpensANewOne) {
  const Json state = ok_json("solar_amend_agreement", {{"projectId", "p1"}, {"parties", kParties},
                                                        {"pdfPayload", kPdfPayload}});
  ASSERT_TRUE(state["link"].is_object()) << state.dump();
  EXPECT_EQ(state["witnessLinks"], Json::object());
  EXPECT_EQ(state["signatures"], Json::array());
  ASSERT_EQ(state["archive"].size(), 2u);
  std::vector<std::string> archived;
  for (const auto& a : state["archive"]) {
    archived.push_back(a["id"]);
    ASSERT_EQ(a["signatures"].size(), 1u) << a.dump();
    EXPECT_EQ(a["documentPath"], "b1/" + a["id"].get<std::string>() + "/agreement.pdf");
  }
  std::sort(archived.begin(), archived.end());
  std::vector<std::string> expected{whole_, witness_};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(archived, expected);
  // One open link, unsigned, with its own copy; the archived copies stay.
  std::vector<Json> open;
  for (const auto& r : links_of("p1")) {
    if (r["revoked_at"].is_null()) open.push_back(r);
  }
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["token"], state["link"]["token"]);
  EXPECT_EQ(copy_of(open[0]["id"]), drawn(3));
  EXPECT_EQ(copy_of(whole_), drawn(1));
  EXPECT_EQ(cloud_.rows("cloud_agreement_signatures").size(), 2u);
}

TEST_F(SolarAgreementPartlySigned, ResetDeletesTheWholeLinkAndKeepsTheWitnesses) {
  const Json state = ok_json("solar_reset_agreement", {{"projectId", "p1"}, {"parties", kParties},
                                                        {"pdfPayload", kPdfPayload}});
  ASSERT_TRUE(state["link"].is_object()) << state.dump();
  EXPECT_TRUE(link_row(whole_).is_null());
  EXPECT_FALSE(link_row(witness_).is_null());
  EXPECT_TRUE(state["witnessLinks"]["0"].is_object());
  EXPECT_EQ(state["archive"], Json::array());
  ASSERT_EQ(state["signatures"].size(), 1u);
  EXPECT_EQ(state["signatures"][0]["partyName"], "Mariyam Witness");
  // The old link's pictures and copy are gone; the witness's stay.
  for (const auto& key : cloud_.object_keys()) {
    EXPECT_EQ(key.find("/" + whole_ + "/"), std::string::npos) << key;
  }
  EXPECT_TRUE(cloud_.object(signing_object_key("b1/" + witness_ + "/100-signature.png")).has_value());
  std::string fresh;
  for (const auto& r : links_of("p1")) {
    if (r["party_scope"].is_null()) fresh = r.value("id", std::string());
  }
  EXPECT_EQ(state["link"]["token"], link_row(fresh)["token"]);
  EXPECT_EQ(copy_of(fresh), drawn(3));
}

TEST_F(SolarAgreementCommands, ResetWithoutLinksIsAFirstShare) {
  const Json state = ok_json("solar_reset_agreement", {{"projectId", "p1"}, {"parties", kParties},
                                                        {"pdfPayload", kPdfPayload}});
  ASSERT_EQ(links_of("p1").size(), 1u);
  EXPECT_EQ(state["link"]["token"], links_of("p1")[0]["token"]);
  EXPECT_EQ(copy_of(links_of("p1")[0]["id"]), drawn(1));
  EXPECT_TRUE(signing_->deleted_copy().empty());
}

TEST_F(SolarAgreementCommands, SendSetsTheSubjectAndKeepsTheRestOfThePagesBody) {
  const Json body = {{"subjectType", "invoice"}, {"subjectId", "inv-1"}, {"to", "aisha@example.mv"},
                     {"documentState", "draft"}, {"businessId", "b2"}, {"documentPath", "b2/x.pdf"}};
  EXPECT_EQ(ok_json("solar_send_agreement", {{"projectId", "p1"}, {"body", body}, {"pdfPayload", kPdfPayload}}),
            (Json{{"success", true}}));
  EXPECT_TRUE(ok_json("solar_send_agreement", {{"projectId", "p1"}, {"body", nullptr}, {"pdfPayload", kPdfPayload}})
                  .is_object());
  const auto emails = signing_->emails_copy();
  ASSERT_EQ(emails.size(), 2u);
  const std::string path = emails[0]["documentPath"];
  EXPECT_TRUE(path.starts_with("b1/outbound/")) << path;
  Json expected = body;
  expected.update({{"subjectType", "solar_project"}, {"subjectId", "p1"}, {"businessId", "b1"}, {"documentPath", path}});
  EXPECT_EQ(emails[0], expected);
  EXPECT_EQ(cloud_.object(signing_object_key(path))->bytes, drawn(1));
  // A null body carries this system's two keys alone.
  EXPECT_EQ(emails[1].size(), 2u) << emails[1].dump();
  EXPECT_EQ(emails[1]["businessId"], "b1");
  EXPECT_TRUE(emails[1]["documentPath"].get<std::string>().starts_with("b1/outbound/"));
  EXPECT_TRUE(links_of("p1").empty());

  // A body of another shape is refused before anything is drawn or sent.
  for (const Json& shape : {Json(5), Json("to me"), Json::array({body})}) {
    EXPECT_EQ(error_of("solar_send_agreement", {{"projectId", "p1"}, {"body", shape}, {"pdfPayload", kPdfPayload}}),
              "The e-mail request is not in a shape that can be sent.");
  }
  EXPECT_EQ(draws(), 2);
  EXPECT_EQ(signing_->emails_copy().size(), 2u);

  // A refused e-mail leaves no sent copy behind.
  const auto outbound = [&] {
    std::size_t n = 0;
    for (const auto& key : cloud_.object_keys()) n += key.find("/outbound/") != std::string::npos;
    return n;
  };
  {
    std::lock_guard lock(signing_->mutex);
    signing_->email_answer = std::pair<int, std::string>{400, "{}"};
  }
  EXPECT_EQ(error_of("solar_send_agreement", {{"projectId", "p1"}, {"body", body}, {"pdfPayload", kPdfPayload}}),
            "The email could not be sent.");
  EXPECT_EQ(outbound(), 2u);
  // A function that failed with a 5xx may have sent it: the copy it may name stays.
  {
    std::lock_guard lock(signing_->mutex);
    signing_->email_answer = std::pair<int, std::string>{500, "{}"};
  }
  EXPECT_EQ(error_of("solar_send_agreement", {{"projectId", "p1"}, {"body", body}, {"pdfPayload", kPdfPayload}}),
            kCloudNotConfirmed);
  EXPECT_EQ(outbound(), 3u);
}

TEST_F(SolarAgreementCommands, FailuresAnswerTheirSentenceAndTouchNothingBeyond) {
  ScriptedSolarSuite refusing([](std::string_view, Json) { return solar::solar_error("The agreement has no customer."); });
  EXPECT_EQ(error_of("solar_amend_agreement", {{"projectId", "p1"}, {"parties", kParties}, {"pdfPayload", kPdfPayload}}),
            "The agreement has no customer.");
  // The new link stays open without a copy; a later share draws one.
  ASSERT_EQ(links_of("p1").size(), 1u);
  EXPECT_TRUE(links_of("p1")[0]["document_path"].is_null());

  cloud_.fail_next_of("POST", "/rest/v1/cloud_agreement_links", 201, R"([{"token":"abc"}])");
  EXPECT_EQ(error_of("solar_reset_agreement", {{"projectId", "p1"}, {"parties", kParties}, {"pdfPayload", kPdfPayload}}),
            "The signing link has no id.");
}

TEST_F(SolarAgreementCommands, GatesComeFirstAndSendNothing) {
  const Json project_args = {{"parties", kParties}, {"body", Json::object()}, {"pdfPayload", kPdfPayload}};
  const char* commands[] = {"solar_share_agreement", "solar_amend_agreement", "solar_reset_agreement",
                            "solar_send_agreement"};
  const auto ask = [&](const char* command, const char* project) {
    Json args = project_args;
    args["projectId"] = project;
    return error_of(command, args);
  };
  // Another business's project, or none at all.
  for (const char* command : commands) {
    EXPECT_EQ(ask(command, "p9"), "Project not found.") << command;
    EXPECT_EQ(ask(command, "nope"), "Project not found.") << command;
  }
  EXPECT_EQ(link_requests(), 0u);
  // A role without documents is refused before the project is even read.
  member("b1", user_, "cashier");
  permission_row("perm-1", "b1", "cashier", "invoices", false);
  cloud_.clear_requests();
  for (const char* command : commands) {
    EXPECT_EQ(ask(command, "p1"),
              "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
              "(Settings \u2192 Team).")
        << command;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_solar_projects").empty());
  // Offline is answered before the business is even looked at.
  app_->set_business_id(std::nullopt);
  for (const char* command : commands) EXPECT_EQ(ask(command, "p1"), "No business is open.") << command;
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  for (const char* command : commands) EXPECT_EQ(ask(command, "p1"), "This needs an internet connection.") << command;
  EXPECT_EQ(link_requests(), 0u);
  EXPECT_EQ(draws(), 0);
  EXPECT_TRUE(signing_->emails_copy().empty());
}

}  // namespace
}  // namespace pos::test
