// The suite's papers: the page's request completed with the open business's own data over
// FakeCloud (codes, name, logo, accent, supplier pictures, today, datasheets from the web, inline
// or stored, net-metering attachments), drawn through the suite's seam, handed back as base64,
// saved under a safe name or printed.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/printing/printer_devices.hpp"
#include "app/solar/solar_papers.hpp"
#include "app/solar/solar_suite.hpp"
#include "core/images/picture_paths.hpp"
#include "core/till/till_settings.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "print/pdf/report_pdf.hpp"
#include "solar/paper_arms.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/print_doubles.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/local_http_server.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The length of 8 covers exactly the signature. What follows is no real picture, which is enough
// here because the bytes are just carried and compared.
const std::string kSolarPaperPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kSheetPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// Gives business b1 every piece a paper can be completed with, so a test takes away or overrides
// just the piece it is about. Project p2 belongs to b2 and must get nothing from b1.
class SolarPapers : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    files_ = serve_agreement_signing(cloud_);
    put_row("businesses", {{"id", "b1"}, {"name", "Sun Shop"}, {"timezone", "Indian/Maldives"}});
    put_row("cloud_settings", Json{{"id", "b1-ds"},
                                   {"business_id", "b1"},
                                   {"key", "document_settings"},
                                   {"value", {{"document_accent", "#0A7F6E"}}}});
    // The three pictures differ in their last bytes, so a logo put where the stamp or the
    // signature belongs is noticed.
    picture("b1", kSolarPaperPng);
    picture("b1.stamp", kSolarPaperPng + "stamp");
    picture("b1.signature", kSolarPaperPng + "sign");
    cloud_.put_rows("cloud_solar_projects", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Roof"}},
                                             Json{{"id", "p2"}, {"business_id", "b2"}, {"name", "Theirs"}}});
    cloud_.put_rows("cloud_solar_project_documents", {});
    // Stands for the cloud's code function: it answers "SP-" and the id it was given, so p1 gets
    // "SP-p1". The id is noted first, which lets tests see which projects were asked for.
    cloud_.on_rpc("issue_document_code", [this](const FakeRequest& r) {
      const Json body = r.json();
      std::lock_guard lock(codes_mutex_);
      coded_.push_back(body.value("p_ref_id", ""));
      return FakeReply{200, Json("SP-" + body.value("p_ref_id", ""))};
    });
  }
  void picture(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_.path() / "logos");
    std::ofstream(dir_.path() / "logos" / name, std::ios::binary) << bytes;
  }
  void keep(const std::string& key, const std::string& bytes) { cloud_.put_object(key, StoredObject{bytes, "x", {}}); }
  // Returns a copy taken under the lock, so the caller can go through it while the fake may still
  // be adding.
  std::vector<std::string> coded() {
    std::lock_guard lock(codes_mutex_);
    return coded_;
  }
  // Both flags are needed: the state as known, and what a fresh probe would find.
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }

  std::shared_ptr<SigningCalls> files_;
  // Guards coded_, which the fake's handler fills and the test reads.
  std::mutex codes_mutex_;
  std::vector<std::string> coded_;
};

TEST_F(SolarPapers, EachKindGetsItsOwnPiecesAndKeepsWhatThePageSent) {
  // The same file name lies under both businesses, so fetching the wrong one would show in the
  // bytes and not just in the path.
  keep("solar-project-documents/b1/p1/bill.pdf", "BILL");
  keep("solar-project-documents/b2/p1/bill.pdf", "THEIRS");
  const std::string logo = base64_encode(kSolarPaperPng);
  struct Case {
    const char* name;
    const char* kind;
    Json request;
    Json expected;
  };
  // The rule for a piece the page sent: null or absent is filled, while an empty text or false
  // stays. An attachment's empty content is the exception and is filled. The project id is trimmed
  // for asking the code, so " p1\t" gets "SP-p1", but the request keeps it as sent.
  const Case cases[] = {
      {"a kind with nothing to fill", "solar_quota_letter", Json{{"meta", {{"projectId", "p1"}}}},
       Json{{"meta", {{"projectId", "p1"}}}}},
      {"kinds match exactly", "SOLAR_BOM_PDF", Json{{"meta", {{"projectId", "p1"}}}},
       Json{{"meta", {{"projectId", "p1"}}}}},
      {"an empty code is the page's own", "solar_bom_pdf", Json{{"meta", {{"projectId", "p1"}, {"verificationCode", ""}}}},
       Json{{"meta", {{"projectId", "p1"}, {"verificationCode", ""}, {"businessName", "Sun Shop"}}}}},
      {"a null code is issued", "solar_bom_pdf", Json{{"meta", {{"projectId", " p1\t"}, {"verificationCode", nullptr}}}},
       Json{{"meta", {{"projectId", " p1\t"}, {"verificationCode", "SP-p1"}, {"businessName", "Sun Shop"}}}}},
      {"a name of the page's stays", "solar_drawings_pdf", Json{{"meta", {{"projectId", "p1"}, {"businessName", "Own"}}}},
       Json{{"meta", {{"projectId", "p1"}, {"businessName", "Own"}, {"verificationCode", "SP-p1"}}}}},
      {"another business's project gets no code", "solar_elevations_pdf", Json{{"meta", {{"projectId", "p2"}}}},
       Json{{"meta", {{"projectId", "p2"}, {"businessName", "Sun Shop"}}}}},
      {"no meta, nothing", "solar_yield_pdf", Json{{"projectId", "p1"}}, Json{{"projectId", "p1"}}},
      {"a meta that is no object", "solar_yield_pdf", Json{{"meta", "m"}}, Json{{"meta", "m"}}},
      {"the proposal's logo, accent and code", "solar_proposal_pdf", Json{{"projectId", "p1"}},
       Json{{"projectId", "p1"}, {"logo", logo}, {"accent", "#0A7F6E"}, {"code", "SP-p1"}}},
      {"the proposal's own pieces stay", "solar_proposal_pdf",
       Json{{"projectId", "p1"}, {"logo", ""}, {"accent", nullptr}, {"code", false}},
       Json{{"projectId", "p1"}, {"logo", ""}, {"accent", "#0A7F6E"}, {"code", false}}},
      {"a proposal that is no object", "solar_proposal_pdf", Json::array({1}), Json::array({1})},
      {"attachments: empty content filled, others left", "solar_net_metering_bundle",
       Json{{"attachments",
             {Json{{"contentBase64", ""}, {"storagePath", "b1/p1/bill.pdf"}},
              Json{{"contentBase64", "QQ=="}, {"storagePath", "b1/p1/bill.pdf"}},
              Json{{"storagePath", "b2/p1/bill.pdf"}}, Json{{"storagePath", "b1/p1/missing.pdf"}},
              Json{{"storagePath", 7}}, 5}}},
       Json{{"attachments",
             {Json{{"contentBase64", base64_encode("BILL")}, {"storagePath", "b1/p1/bill.pdf"}},
              Json{{"contentBase64", "QQ=="}, {"storagePath", "b1/p1/bill.pdf"}},
              Json{{"storagePath", "b2/p1/bill.pdf"}}, Json{{"storagePath", "b1/p1/missing.pdf"}},
              Json{{"storagePath", 7}}, 5}}}},
  };
  for (const auto& c : cases) {
    // Compares the whole request, so a piece added where none belongs fails as well as a missing
    // one.
    EXPECT_EQ(enrich_solar_payload(*app_, c.kind, c.request), c.expected) << c.name;
  }
  // Codes were asked only for the business's own project; a path naming the other business was
  // never asked for, in its folder or under ours.
  for (const auto& id : coded()) EXPECT_EQ(id, "p1");
  // The three are the null code, the drawings with their own business name and the first proposal.
  // The rows with an empty code and with false had one of their own.
  EXPECT_EQ(coded().size(), 3u);
  std::lock_guard lock(files_->mutex);
  // These are bill.pdf for the attachment with empty content and missing.pdf, which is asked for
  // and not found. The one with content, the one under b2 and the one whose path is a number lead
  // to no request.
  EXPECT_EQ(files_->downloads.size(), 2u);
  for (const auto& path : files_->downloads) EXPECT_EQ(path.find("b2"), std::string::npos) << path;
}


// A code whose answer was lost is asked again: the project has one code and the paper carries it.
TEST_F(SolarPapers, APaperWhoseCodeAnswerWasLostStillCarriesTheCode) {
  // The code is issued but the reply is dropped, so the paper can carry "SP-p1" only through a
  // second request.
  cloud_.drop_after_apply("/rest/v1/rpc/issue_document_code");
  EXPECT_EQ(enrich_solar_payload(*app_, "solar_bom_pdf", Json{{"meta", {{"projectId", "p1"}}}}),
            (Json{{"meta", {{"projectId", "p1"}, {"verificationCode", "SP-p1"}, {"businessName", "Sun Shop"}}}}));
  // An answer that came refusing the code is not asked again.
  cloud_.fail_next_of("POST", "/rest/v1/rpc/issue_document_code", 400, R"({"message":"no"})");
  // A refused code does not stop the paper: the request goes on without the key.
  EXPECT_FALSE(enrich_solar_payload(*app_, "solar_proposal_pdf", Json{{"projectId", "p1"}}).contains("code"));
  // One request whose answer was lost, its repeat, and the one that was refused.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/issue_document_code").size(), 3u);
}
TEST_F(SolarPapers, TheSupplyAgreementGetsTheBusinessTodayAndTheSuppliersPictures) {
  // The two cards are found through the cloud's settings, which hold paths into the
  // "agreement-signings" folder, unlike the stamp and the signature, which are files on this
  // computer.
  cloud_.put_rows("cloud_settings",
                  {Json{{"id", "f"}, {"business_id", "b1"}, {"key", "business_id_front_path"}, {"value", "b1/id/front.png"}},
                   Json{{"id", "k"}, {"business_id", "b1"}, {"key", "business_id_back_path"}, {"value", "b1/id/back.png"}}});
  keep("agreement-signings/b1/id/front.png", kSolarPaperPng + "front");
  keep("agreement-signings/b1/id/back.png", kSolarPaperPng + "back");

  // An empty business object and an empty day count as not given and are filled, while the
  // supplier's own stamp stays and the three pieces missing beside it are added.
  Json done = enrich_solar_payload(
      *app_, "solar_supply_agreement",
      Json{{"projectId", "p1"}, {"business", Json::object()}, {"today", ""}, {"supplier", {{"stamp", "OWN"}}}});
  EXPECT_EQ(done["business"]["name"], "Sun Shop");
  EXPECT_EQ(done["business"]["id"], "b1");
  EXPECT_EQ(done["today"], today_in_zone("Indian/Maldives"));
  EXPECT_EQ(done["logo"], base64_encode(kSolarPaperPng));
  EXPECT_EQ(done["verificationCode"], "SP-p1");
  EXPECT_EQ(done["supplier"], (Json{{"stamp", "OWN"},
                                    {"signature", base64_encode(kSolarPaperPng + "sign")},
                                    {"idFront", base64_encode(kSolarPaperPng + "front")},
                                    {"idBack", base64_encode(kSolarPaperPng + "back")}}));

  // The page's own business, day and code stay; a supplier that is a text stays a text.
  done = enrich_solar_payload(*app_, "solar_supply_agreement",
                              Json{{"business", {{"name", "Page"}}},
                                   {"today", "1 May"},
                                   {"verificationCode", "V"},
                                   {"supplier", "text"}});
  EXPECT_EQ(done["business"], (Json{{"name", "Page"}}));
  EXPECT_EQ(done["today"], "1 May");
  EXPECT_EQ(done["verificationCode"], "V");
  // Nothing can be added to a text, so the pictures are left out instead of replacing what the
  // page sent.
  EXPECT_EQ(done["supplier"], "text");

  // A card path outside the business's folder is never fetched; the other card still comes.
  cloud_.edit_rows("cloud_settings", [](std::vector<Json>& rows) {
    // Turns just the back card's path to the other business, leaving the front card as the working
    // half of the comparison.
    for (auto& r : rows)
      if (r["key"] == "business_id_back_path") r["value"] = "b2/id/back.png";
  });
  // The file does exist at that path, so the missing back card below comes from the path being
  // refused and not from an empty store.
  keep("agreement-signings/b2/id/back.png", kSolarPaperPng + "theirs");
  // With no supplier in the request one is made to hold the pictures.
  done = enrich_solar_payload(*app_, "solar_supply_agreement", Json::object());
  EXPECT_TRUE(done["supplier"].contains("idFront"));
  EXPECT_FALSE(done["supplier"].contains("idBack"));
  // The request names no project, so there is nothing to ask a code for.
  EXPECT_FALSE(done.contains("verificationCode"));
  // Covers all three requests above: the first asked, while the second and the third named no
  // project.
  EXPECT_EQ(coded(), (std::vector<std::string>{"p1"}));
}

TEST_F(SolarPapers, OfflineOrWithoutTheBusinessOnlyWhatIsHereIsAdded) {
  const Json pack = {{"meta", {{"projectId", "p1"}}}, {"datasheetUrls", {"data:application/pdf;base64,QUJD"}}};
  go_offline();
  // The name comes from the row on this computer and is added. Even the inline sheet, which needs
  // no connection, is not turned into "datasheetPdfs" while offline.
  EXPECT_EQ(enrich_solar_payload(*app_, "solar_project_pdf", pack),
            (Json{{"meta", {{"projectId", "p1"}, {"businessName", "Sun Shop"}}},
                  {"datasheetUrls", {"data:application/pdf;base64,QUJD"}}}));
  const Json agreement = enrich_solar_payload(*app_, "solar_supply_agreement", Json{{"projectId", "p1"}});
  // The stamp and the signature are local files and still come; the two cards are in the cloud and
  // are left out.
  EXPECT_EQ(agreement["supplier"], (Json{{"stamp", base64_encode(kSolarPaperPng + "stamp")},
                                         {"signature", base64_encode(kSolarPaperPng + "sign")}}));
  EXPECT_FALSE(agreement.contains("verificationCode"));
  EXPECT_TRUE(coded().empty());
  EXPECT_TRUE(cloud_.requests_to("/functions/v1/retail-private-files").empty());

  // The business not on this computer: the request goes on as it came.
  app_->set_business_id("b9");
  // The user is a member of b9, so the missing row is what keeps the request unchanged, down to
  // the business name.
  member("b9", user_, "owner");
  EXPECT_EQ(enrich_solar_payload(*app_, "solar_project_pdf", pack), pack);
}

// Datasheets named by web addresses on a loopback server that stands for public hosts.
class SolarDatasheets : public SolarPapers {
 protected:
  void SetUp() override {
    SolarPapers::SetUp();
    // One route takes every path, and the count goes up before the path is looked at, so pages not
    // found and redirects are counted too.
    server_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++served_;
      if (req.path == "/panel.pdf") return res.set_content(kSheetPdf, "application/pdf");
      if (req.path == "/page.html") return res.set_content("<html>not a sheet</html>", "text/html");
      // Points to a sheet that exists, so following it would show twice: as one more request and
      // as a second copy in the answer.
      if (req.path == "/moved.pdf") {
        res.status = 302;
        res.set_header("Location", "/panel.pdf");
        return;
      }
      res.status = 404;
    });
    // Started after the route is set, and the port that at() puts into the addresses is read from
    // the running server.
    server_.start();
  }
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }
  // Names of the test's hosts all lead to the loopback server.
  PictureFetchPolicy loopback_policy() const {
    PictureFetchPolicy policy;
    policy.allow_address = [](const sockaddr& a) {
      return a.sa_family == AF_INET && reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    };
    policy.max_bytes = kDatasheetLimit;
    const std::string port = std::to_string(server_.port());
    // A host, port and address entry that leads the test's one public-looking name to the loopback
    // server without asking a name server. It holds for that port alone.
    policy.resolve = {"sheets.example.com:" + port + ":127.0.0.1"};
    return policy;
  }
  // Answers the list made from the given addresses, or null when the key was not written at all,
  // which keeps "none could be had" apart from "nothing was done". The empty meta names no
  // project, so no code is asked.
  Json sheets_of(const Json& urls) {
    return enrich_solar_payload(*app_, "solar_project_pdf", Json{{"meta", Json::object()}, {"datasheetUrls", urls}})
        .value("datasheetPdfs", Json());
  }

  LocalHttpServer server_;
  // Counted up on the server's threads and read by the test, hence atomic.
  std::atomic<int> served_{0};
};

TEST_F(SolarDatasheets, WebInlineAndStoredSheetsInTheirOrder) {
  keep("solar-datasheets/b1/sheets/inverter.pdf", "%PDF-inverter");
  keep("solar-datasheets/b2/sheets/inverter.pdf", "%PDF-theirs");
  ScriptedDatasheetFetch scripted(loopback_policy());
  // Each entry is one way a sheet is named or fails: a number, a blank, inline data in three
  // forms, web addresses with one fault or none, hosts inside a private network and paths in the
  // store.
  const Json urls = {5,
                     "   ",
                     "data:application/pdf;base64,QUJD",
                     "data:application/pdf,raw",
                     "data:;base64,",
                     at("sheets.example.com", "/missing.pdf"),
                     " " + at("sheets.example.com", "/panel.pdf") + " ",
                     at("sheets.example.com", "/page.html"),
                     at("sheets.example.com", "/moved.pdf"),
                     at("intranet.local", "/panel.pdf"),
                     at("10.0.0.7", "/panel.pdf"),
                     " b1/sheets/inverter.pdf",
                     "b2/sheets/inverter.pdf",
                     "b1/sheets/missing.pdf"};
  // Five of the fourteen entries give a sheet, in the order they were named. Inline data marked
  // base64 gives what follows the marker, even when that is empty; without the marker the text
  // stays whole. The spaces around the web address and the stored path are trimmed, and failed
  // entries leave no gap.
  EXPECT_EQ(sheets_of(urls), (Json{"QUJD", "data:application/pdf,raw", "", base64_encode(kSheetPdf),
                                   base64_encode("%PDF-inverter")}));
  // The 404, the sheet, the page and the redirect reached the server; no redirect was followed and
  // the private hosts were never connected to.
  EXPECT_EQ(served_.load(), 4);
  std::lock_guard lock(files_->mutex);
  // A stored path under b1 is asked for even when the file is missing; the one under b2 is dropped
  // before any request.
  EXPECT_EQ(files_->downloads, (std::vector<std::string>{"b1/sheets/inverter.pdf", "b1/sheets/missing.pdf"}));
}

TEST_F(SolarDatasheets, PrivateAddressesLargeFilesAndThePagesOwnSheets) {
  {
    // The program's own address rule: a public name that resolves to this computer is refused at
    // connect.
    PictureFetchPolicy program = loopback_policy();
    program.allow_address = nullptr;
    ScriptedDatasheetFetch scripted(program);
    // An empty list and not a missing key: an address was given and no sheet came of it.
    EXPECT_EQ(sheets_of({at("sheets.example.com", "/panel.pdf")}), Json::array());
    EXPECT_EQ(served_.load(), 0);
  }
  {
    PictureFetchPolicy small = loopback_policy();
    // One byte less than the sheet has. A file over the limit is dropped whole and not cut to fit.
    small.max_bytes = kSheetPdf.size() - 1;
    ScriptedDatasheetFetch scripted(small);
    EXPECT_EQ(sheets_of({at("sheets.example.com", "/panel.pdf")}), Json::array());
  }
  ScriptedDatasheetFetch scripted(loopback_policy());
  // Set back because the fetch under the small limit may have reached the server.
  served_ = 0;
  // The page's own sheets stay and nothing is fetched; an empty list is replaced.
  Json done = enrich_solar_payload(*app_, "solar_project_pdf",
                                   Json{{"datasheetUrls", {at("sheets.example.com", "/panel.pdf")}},
                                        {"datasheetPdfs", {"OWN"}}});
  EXPECT_EQ(done["datasheetPdfs"], Json({"OWN"}));
  EXPECT_EQ(served_.load(), 0);
  // The same request with an empty list of sheets: it counts as not given, so the address is
  // fetched this time.
  done = enrich_solar_payload(*app_, "solar_project_pdf",
                              Json{{"datasheetUrls", {at("sheets.example.com", "/panel.pdf")}},
                                   {"datasheetPdfs", Json::array()}});
  EXPECT_EQ(done["datasheetPdfs"], Json({base64_encode(kSheetPdf)}));
  // No addresses: no key written.
  EXPECT_FALSE(enrich_solar_payload(*app_, "solar_project_pdf", Json{{"datasheetUrls", Json::array()}})
                   .contains("datasheetPdfs"));
}

TEST(SolarPaperNames, DefaultAndSafeFileNames) {
  // The kind must match exactly, so "SOLAR_BOM_PDF" gets the general name just as a kind outside
  // the suite does.
  const std::pair<const char*, const char*> defaults[] = {
      {"solar_bom_pdf", "bill-of-materials.pdf"},       {"solar_quota_letter", "quota-request-letter.pdf"},
      {"solar_net_metering_bundle", "net-metering-package.pdf"}, {"solar_supply_agreement", "supply-agreement.pdf"},
      {"SOLAR_BOM_PDF", "solar-document.pdf"},           {"invoice", "solar-document.pdf"},
  };
  for (const auto& [kind, name] : defaults) EXPECT_EQ(solar_pdf_file_name(kind), name) << kind;

  // Characters are replaced before the ends are trimmed: the spaces around the offer go, while the
  // tab and the line end around "Plan.pdf" have already become underscores and stay. A control
  // character gives one underscore even when it takes two bytes, as U+0085 does, while the
  // no-break space and letters of other scripts are kept. A name left empty or made of dots gets
  // the general one, and no extension is added to "Proposal".
  const std::pair<std::string, std::string> names[] = {
      {"  Offer: Site A/Final?.pdf ", "Offer_ Site A_Final_.pdf"},
      {"   ", "solar-document.pdf"},
      {"", "solar-document.pdf"},
      {"Proposal", "Proposal"},
      {"\tPlan.pdf\n", "_Plan.pdf_"},
      {"\u0787\u07a6\u0780\u07aa\u0789\u07a6\u078b\u07aa \u00e9t\u00e9.pdf", "\u0787\u07a6\u0780\u07aa\u0789\u07a6\u078b\u07aa \u00e9t\u00e9.pdf"},
      {"a\u0085b\u00a0c\x7f.pdf", "a_b\u00a0c_.pdf"},
      {R"(x"%*<>\|.pdf)", "x_______.pdf"},
      {" .. ", "solar-document.pdf"},
      {".", "solar-document.pdf"},
  };
  for (const auto& [given, safe] : names) EXPECT_EQ(safe_pdf_file_name(given), safe) << given;
}

// The three paper commands through the dispatch, with the suite scripted or a real builder.
class SolarPaperCommands : public SolarPapers {
 protected:
  // The devices are exchanged after the base set-up, so a print job ends in the recording spooler
  // and can be looked at.
  void SetUp() override {
    SolarPapers::SetUp();
    auto devices = std::make_shared<PrinterDevices>();
    devices->spooler = spooler_;
    app_->printer_devices = devices;
  }
  // Stores the printer among the till's settings, where a print without a target looks for it. The
  // guard holds the database just for this write and gives it back before a command runs.
  void document_printer(PrintTarget target) {
    Settings s = default_settings();
    s.document_printer = PrinterSetting{std::move(target), "a4"};
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, s).has_value());
  }
  // A suite that draws "%PDF-{kind}" and keeps every request it was handed.
  ScriptedSolarSuite recording_suite() {
    // The request is noted before its kind is judged, so drawn() counts the refused ones as well.
    return ScriptedSolarSuite([this](std::string_view kind, Json payload) {
      std::lock_guard lock(seen_mutex_);
      seen_.emplace_back(std::string(kind), std::move(payload));
      // The three ways a drawing can fail: the name is none of the suite's, the suite answers with
      // a sentence, or the drawing throws. The commands must turn each into an error text.
      if (!kind.starts_with("solar_")) return solar::solar_not_an_operation();
      if (kind == "solar_nonsense") return solar::solar_error("Unknown Razed Uziro paper or calculation: solar_nonsense");
      if (kind == "solar_throws") throw std::runtime_error("the drawing stopped");
      return solar::solar_answer("%PDF-" + std::string(kind));
    });
  }
  std::size_t drawn() {
    std::lock_guard lock(seen_mutex_);
    return seen_.size();
  }
  // The base64 answer of a paper command written out as "proposal.pdf"; empty when it is none.
  std::string answered_pdf(const Json& answer) {
    // An answer that is no text or no base64 gives an empty path, which the callers assert on
    // before running a tool. The file name is fixed, so a second call in one test writes over the
    // first file.
    if (!answer.is_string()) return {};
    auto bytes = base64_decode(answer.get<std::string>());
    if (!bytes) return {};
    const std::string path = (dir_.path() / "proposal.pdf").string();
    print::testing::write_bytes(path, *bytes);
    return path;
  }

  std::shared_ptr<print::testing::RecordingSpooler> spooler_ = std::make_shared<print::testing::RecordingSpooler>();
  // Guards seen_, which is written inside the suite's callback. A test must not hold it while it
  // sends a command, or the callback would wait for it.
  std::mutex seen_mutex_;
  std::vector<std::pair<std::string, Json>> seen_;
};

TEST_F(SolarPaperCommands, AProposalDrawnByTheBridgeIsASoundPdfWithTheBusinesssPieces) {
  // The checks below run outside programs, so without them the test is skipped and does not fail.
  if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The bridge reads the completed request; a small real builder stands in for the proposal's.
  std::optional<solar::ProposalPdfRequest> read;
  solar::SolarPaperBuilders builders;
  // Keeps a copy of the request before drawing, so the pieces can be checked apart from the page.
  // It is captured by reference and filled while the command runs.
  builders.proposal_pdf = [&](solar::ProposalPdfRequest r) -> solar::SolarPaper {
    read = r;
    print::ReportDocument doc;
    doc.title = "Solar proposal";
    doc.period = "2026";
    return print::report_document_page("Solar proposal", r.accent, print::BusinessPaperHeader{}, doc);
  };
  const solar::ScopedSolarPaperBuilders scoped(std::move(builders));
  const std::string path =
      answered_pdf(ok_json("solar_pdf", {{"kind", "solar_proposal_pdf"}, {"payload", {{"projectId", "p1"}}}}));
  ASSERT_FALSE(path.empty());
  // qpdf ends with 0 when it finds neither errors nor warnings, so a file it could merely repair
  // would fail here.
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  ASSERT_TRUE(read.has_value());
  // The page sent nothing but the project id, so the code, the accent and the logo must have been
  // added before the bridge read the request.
  EXPECT_EQ(read->code, "SP-p1");
  EXPECT_EQ(read->accent, "#0A7F6E");
  EXPECT_EQ(read->logo, base64_encode(kSolarPaperPng));
  EXPECT_EQ(read->project_id, "p1");
}

TEST_F(SolarPaperCommands, TheProposalBuilderOfThisBuildDrawsTheCompletedRequest) {
  if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // No stand-in: the command, the bridge and the proposal's own two-pass builder.
  const std::string path =
      answered_pdf(ok_json("solar_pdf", {{"kind", "solar_proposal_pdf"}, {"payload", {{"projectId", "p1"}}}}));
  ASSERT_FALSE(path.empty());
  const std::string info = print::testing::expect_sound_pdf(path, "Solar Proposal \u2014 ");
  // The page count comes as text from the file's information. Two is a lower bound and leaves the
  // layout free to grow.
  EXPECT_GE(std::stoi(print::testing::pdf_info_field(info, "Pages")), 2);
}

TEST_F(SolarPaperCommands, AnswersOfTheSuiteAndTheRequestItIsHanded) {
  auto suite = recording_suite();
  EXPECT_EQ(ok_json("solar_pdf", {{"kind", "solar_bom_pdf"}, {"payload", {{"meta", {{"projectId", "p1"}}}}}}),
            base64_encode("%PDF-solar_bom_pdf"));
  {
    // The braces matter: the next command calls the suite again, which takes this same mutex, so
    // the lock has to end before it.
    std::lock_guard lock(seen_mutex_);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].second["meta"],
              (Json{{"projectId", "p1"}, {"businessName", "Sun Shop"}, {"verificationCode", "SP-p1"}}));
  }
  // A calculation's bytes come back as they are; any payload reaches the suite.
  EXPECT_EQ(ok_json("solar_pdf", {{"kind", "solar_size"}, {"payload", nullptr}}), base64_encode("%PDF-solar_size"));
  // The first two get the commands' own sentence, because the suite says they are no operation.
  // The other two pass on the suite's words, the last one taken from the exception.
  const std::pair<const char*, const char*> refused[] = {
      {"invoice", "Nothing prints as invoice."},
      {"Solar_bom_pdf", "Nothing prints as Solar_bom_pdf."},
      {"solar_nonsense", "Unknown Razed Uziro paper or calculation: solar_nonsense"},
      {"solar_throws", "the drawing stopped"},
  };
  for (const auto& [kind, sentence] : refused) {
    // All three commands draw before they do anything else, so a refused drawing reads the same
    // from each, and no dialog opens and nothing goes to the printer.
    for (const char* command : {"solar_pdf", "save_solar_pdf", "print_solar_pdf"}) {
      EXPECT_EQ(error_of(command, {{"kind", kind}, {"payload", Json::object()}}), sentence) << command << " " << kind;
    }
  }
  EXPECT_TRUE(shell_.files.save_dialogs().empty());
  EXPECT_TRUE(spooler_->recorded_files().empty());
}

TEST_F(SolarPaperCommands, SavingSuggestsTheNameAndWritesThePickedFile) {
  auto suite = recording_suite();
  struct Case {
    const char* kind;
    Json filename;  // null: not sent
    const char* suggested;
  };
  // A name that is sent but blank gives the general "solar-document.pdf" and not the kind's own
  // default, which is used when no name is sent.
  const Case cases[] = {
      {"solar_bom_pdf", nullptr, "bill-of-materials.pdf"},
      {"solar_quota_letter", nullptr, "quota-request-letter.pdf"},
      {"solar_bom_pdf", "  Offer: Site A/Final?.pdf ", "Offer_ Site A_Final_.pdf"},
      {"solar_yield_pdf", "   ", "solar-document.pdf"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path target = dir_.path() / ("saved-" + std::to_string(++n) + ".pdf");
    // The scripted dialog picks a path unlike the suggested name, so the answer and the written
    // file can be seen to follow the user's choice.
    shell_.files.answer(std::vector<fs::path>{target});
    Json args = {{"kind", c.kind}, {"payload", Json::object()}};
    if (!c.filename.is_null()) args["filename"] = c.filename;
    EXPECT_EQ(ok_json("save_solar_pdf", args), target.string()) << c.kind;
    const auto dialogs = shell_.files.save_dialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().proposed_name, c.suggested) << c.kind;
    ASSERT_EQ(dialogs.back().filters.size(), 1u);
    EXPECT_EQ(dialogs.back().filters[0].name, "PDF");
    // The extension stands without its dot.
    EXPECT_EQ(dialogs.back().filters[0].extensions, std::vector<std::string>{"pdf"});
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-" + std::string(c.kind));
  }
}

TEST_F(SolarPaperCommands, ACancelledDialogAnswersNullAndWritesNothing) {
  auto suite = recording_suite();
  shell_.files.answer(std::nullopt);
  // The entries are counted before and after, so a file written ahead of the dialog and left
  // behind would show too.
  const auto before = std::distance(fs::recursive_directory_iterator(dir_.path()), fs::recursive_directory_iterator());
  EXPECT_TRUE(ok_json("save_solar_pdf", {{"kind", "solar_bom_pdf"}, {"payload", Json::object()}, {"filename", nullptr}})
                  .is_null());
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_.path()), fs::recursive_directory_iterator()), before);
}

TEST_F(SolarPaperCommands, PrintingGoesToTheTargetOrTheDocumentPrinterAfterDrawing) {
  auto suite = recording_suite();
  const Json bom = {{"kind", "solar_bom_pdf"}, {"payload", Json::object()}};
  EXPECT_EQ(error_of("print_solar_pdf", bom), "No document printer is set up. Choose one in Settings.");
  // The count is one although the print was refused: the printer is looked for after the paper has
  // been drawn.
  EXPECT_EQ(drawn(), 1u);  // drawn first, refused after
  EXPECT_TRUE(spooler_->recorded_files().empty());

  Json named = bom;
  named["filename"] = "Roof: A.pdf";
  // A target in the request is enough by itself; no document printer is set up yet at this point.
  named["target"] = {{"kind", "system"}, {"name", "Office"}};
  EXPECT_TRUE(ok_json("print_solar_pdf", named).is_null());
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  // The spooler is given a file and not bytes, so the paper is first written to the "print" folder
  // under its cleaned name, with the colon of "Roof: A.pdf" as an underscore. The file is still
  // there to read after the job was handed over.
  const fs::path file = dir_.path() / "print" / "Roof_ A.pdf";
  EXPECT_EQ(spooler_->recorded_files()[0], (std::pair<std::string, std::string>{"Office", file.string()}));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-solar_bom_pdf");

  // From here the stored printer serves a request without a target.
  document_printer(PrintTarget::System{"Back office"});
  EXPECT_TRUE(ok_json("print_solar_pdf", {{"kind", "solar_yield_pdf"}, {"payload", Json::object()}}).is_null());
  ASSERT_EQ(spooler_->recorded_files().size(), 2u);
  EXPECT_EQ(spooler_->recorded_files()[1].first, "Back office");
  // No name was sent, so the file carries the default of its kind.
  EXPECT_EQ(fs::path(spooler_->recorded_files()[1].second).filename(), "yield-report.pdf");
}

}  // namespace
}  // namespace pos::test
