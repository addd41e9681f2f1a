// Agreements and e-signing through the headless shell, with FakeCloud as the cloud and a double of
// the public signing page: the agreement state of an invoice, sharing its links, signatures
// bringing the stored copies up to date, saving terms, e-mailing the agreement, amending and
// resetting it, e-mailing an instalment plan's agreement, and the gates in front of all of them.
#include <Magick++.h>

#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/docprint/kind_renderers.hpp"
#include "print/verification.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/fake_cloud_jobs.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/shifted_clock.hpp"

namespace pos::test {
namespace {

using print::testing::pdf_text;
using print::testing::run_tool;
using print::testing::write_bytes;

// The base of the signing addresses expected below: a link's url is this text, then "/sign/", then
// its token. The fixture puts it in the environment, so the program and the expectations build
// from one value.
constexpr const char* kWebBase = "http://127.0.0.1:9";

// The hour is counted from midnight UTC, not shop time. utc_day(2026, 3, 1, 5) is 05:00 UTC, which
// is 10:00 on the same day in the Maldives (UTC+5).
TimePoint utc_day(int year, unsigned month, unsigned day, int hour) {
  return std::chrono::sys_days(std::chrono::year{year} / month / day) + std::chrono::hours(hour);
}

// A plain rectangle in one colour, encoded in memory, stands for a drawn signature or an identity
// photo. The bytes are copied into the string because the blob that owns them ends with the
// function.
std::string agreement_png(int w, int h, const char* colour) {
  static std::once_flag init;
  // ImageMagick is set up once per process, however many pictures the tests ask for.
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
  Magick::Image image(Magick::Geometry(w, h), Magick::Color(colour));
  // Writing to a blob gives no file name to take the format from, so it is named here.
  image.magick("PNG");
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The line's total is worked out from quantity and price, so the lines of a test invoice add up by
// themselves; the invoice's own total is written by hand and has to match them.
Json invoice_line(const char* name, const char* sku, double qty, double price) {
  return Json{{"productName", name}, {"sku", sku}, {"quantity", qty}, {"unitPrice", price}, {"total", qty * price}};
}

// Reef Traders in Malé: an invoice of three lines already in the cloud, a second one with terms kept
// under the old customer keys, another business's invoice, and an instalment plan with two
// guarantors on this computer.
class AgreementShop : public CloudShop {
 public:
  // Role is the signed-in person's membership role in b1. The same person is also the business's
  // owner_id, so the cashier run in the last test depends on the membership row, not on who owns
  // the business.
  AgreementShop(FakeCloud& cloud, const std::string& role) : CloudShop(cloud, "owner@reef-traders.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Traders"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                       {"owner_id", owner()}, {"address", "Majeedhee Magu, Male"}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Hassan"}});
    // Both areas are switched off for cashiers only, so a shop made with the role "owner" is not
    // touched by these rows.
    for (const char* key : {"invoices", "installments"}) {
      add("business_role_permissions", {{"id", std::string("p-") + key}, {"business_id", "b1"}, {"role", "cashier"},
                                        {"permission_key", key}, {"is_enabled", false}});
    }
    // The lines give 4 x 800 + 1 x 700 + 20 x 10 = 4100, the invoice total. The first witness has
    // no name and so cannot be given a link; the second has spaces around the name, which the
    // tests expect trimmed in a link's parties and ignored in comparisons.
    add("cloud_invoices",
        {{"id", "inv-1"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"}, {"invoice_number", "INV-0012"},
         {"customer_name", "Aisha Ali"}, {"customer_email", "aisha@example.mv"}, {"currency", "MVR"}, {"total", 4100},
         {"items", Json::array({invoice_line("Solar panel", "SP-400", 4, 800), invoice_line("Inverter", "INV-5K", 1, 700),
                                invoice_line("Cable", "CB-6", 20, 10)})},
         {"supply_agreement", {{"customers", Json::array({Json{{"name", "Aisha Ali"}}, Json{{"name", "Hassan Ali"}}})},
                               {"witnesses", Json::array({Json{{"name", ""}}, Json{{"name", "  Mariyam Witness "}}})},
                               {"productLabel", "Solar PV kit"},
                               {"unitPrice", 4100},
                               {"quantity", 1}}}});
    // The terms use customerName and customerPhone instead of a customers list. Saving terms has
    // to turn them into a list, and pinning the signed values has to leave them alone.
    add("cloud_invoices", {{"id", "inv-2"}, {"business_id", "b1"}, {"type", "quotation"}, {"status", "quoted"},
                           {"invoice_number", "QT-0003"}, {"customer_name", "Old Name"}, {"currency", "MVR"},
                           {"items", Json::array({invoice_line("Battery", "BT-1", 1, 900)})},
                           {"supply_agreement", {{"customerName", "Old Name"}, {"customerPhone", "7771234"}}}});
    // Belongs to b2, so a command working in b1 must answer as if the cloud did not have it.
    add("cloud_invoices", {{"id", "inv-b2"}, {"business_id", "b2"}, {"type", "invoice"}, {"invoice_number", "B2-1"}});
    // The monthly amount comes from (13500 - 1000) / 12.5 = 1000. The half month counts in that
    // division, while the term is shown as 12 months.
    add("cloud_installment_plans",
        {{"id", "plan-1"}, {"business_id", "b1"}, {"plan_code", "HP-0042"}, {"borrower_full_name", "Ahmed Naseem"},
         {"currency", "MVR"}, {"duration_months", 12.5}, {"advance_payment_amount", 1000}, {"grand_total", 13500}});
    // Has neither plan_code nor borrower name, which leads to the plain file name. Its monthly
    // amount is (600 - 100) / 1 = 500.
    add("cloud_installment_plans", {{"id", "plan-2"}, {"business_id", "b1"}, {"currency", "MVR"},
                                    {"duration_months", 1}, {"advance_payment_amount", 100}, {"grand_total", 600}});
    for (int i = 0; i < 2; ++i) {
      add("cloud_installment_guarantors", {{"id", "g" + std::to_string(i)}, {"business_id", "b1"}, {"plan_id", "plan-1"},
                                           {"full_name", i == 0 ? "Guarantor One" : "Guarantor Two"},
                                           {"sort_order", i}});
    }
    // These tables are present but empty, so reading them finds no rows.
    for (const char* table : {"cloud_products", "cloud_settings", "cloud_customers", "cloud_installment_schedules",
                              "cloud_installment_plan_items"}) {
      cloud_.put_rows(table, {});
    }
    // Comes last, because the rows above must be in place before they are copied for b1.
    copy_to_store("b1");
  }
};

// The members are built in the order written and destroyed in reverse. The environment is
// therefore set before the cloud double and before a test starts its run, and jobs_ and signing_,
// which are made from cloud_, come after it. Each test keeps its HeadlessRun as a local, so the
// run is gone before the cloud it talks to.
class AgreementsEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  ScopedEnv web_base_{"RADIDEV_WEB_APP_BASE", kWebBase};
  FakeCloud cloud_;
  std::shared_ptr<JobCalls> jobs_ = serve_sync_jobs(cloud_);
  // The record of what the signing double was asked: the e-mails sent and the files deleted. Tests
  // also set its answers, such as email_answer and refuse_deletes.
  std::shared_ptr<SigningCalls> signing_ = serve_agreement_signing(cloud_);
  TempDir scratch_;

  // Gives null when the link is gone, which the reset test relies on.
  Json link_row(const std::string& id) const { return agreement_link_row(cloud_, id); }
  // The stored copy of a link as pdftotext reads it, after qpdf found it sound.
  std::string stored_copy_text(const std::string& path) {
    auto object = cloud_.object(signing_object_key(path));
    // A missing copy is returned as text, so the caller's search fails and prints the path instead
    // of the test stopping here.
    if (!object) return "<no copy at " + path + ">";
    const std::string file = (scratch_.path() / "copy.pdf").string();
    write_bytes(file, object->bytes);
    // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_EQ(run_tool({"qpdf", "--check", file}).status, 0);
    return pdf_text(file);
  }
  // The link id in a stored copy's path "{business}/{link}/agreement.pdf".
  static std::string link_row_of_path(const std::string& path) {
    // For "b1/abc/agreement.pdf" the slashes are at 2 and 6, so three characters are taken from
    // position 3: "abc".
    const auto first = path.find('/');
    return path.substr(first + 1, path.find('/', first + 1) - first - 1);
  }
  // Redrawing a stored copy writes its link row once, so the difference between two counts tells
  // whether a copy was redrawn and how often.
  std::size_t link_patches(const std::string& link_id) {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests_to("/rest/v1/cloud_agreement_links", "PATCH")) {
      if (r.param("id") == "eq." + link_id) ++n;
    }
    return n;
  }
  // Jobs and outbox entries together are the work queued on this computer. The same sum before and
  // after a command means the command left nothing waiting.
  std::int64_t local_work(HeadlessRun& run) {
    return run.count("SELECT (SELECT count(*) FROM jobs) + (SELECT count(*) FROM outbox)");
  }
};

// Follows one invoice through its life: no links, a link for the customers, a link for a witness,
// signatures, and the change still allowed after signing. Later steps depend on the ids and counts
// taken in earlier ones, so their order matters.
TEST_F(AgreementsEndToEnd, SharingSigningAndTheStoredCopiesOfAnInvoiceAgreement) {
  AgreementShop shop(cloud_, "owner");
  // Made before the run and read after it has ended, so output written while the program shuts
  // down is searched too.
  LogAndStderrCapture captured;
  std::vector<std::string> secrets;
  {
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    // The first text that must not turn up in anything written; the signing address and the signed
    // download addresses are added as they become known.
    secrets.push_back(run.app().cloud->session.get()->access_token);
    // Taken before the first command, to show that reading an agreement changes neither the local
    // row nor the queued work.
    const Json local_before = run.row("cloud_invoices", "inv-1");
    const auto work_before = local_work(run);

    // No links yet: the terms and an empty signing state, nothing written here.
    Json state = run.value("document_agreement", {{"documentId", "inv-1"}});
    EXPECT_EQ(state["signing"], (Json{{"link", nullptr}, {"witnessLinks", Json::object()},
                                      {"signatures", Json::array()}, {"archive", Json::array()}}));
    EXPECT_EQ(state["number"], "INV-0012-AGR-S");
    EXPECT_TRUE(state["totals"].is_object());
    EXPECT_EQ(state["document"]["invoice_number"], "INV-0012");
    EXPECT_EQ(run.row("cloud_invoices", "inv-1"), local_before);
    EXPECT_EQ(local_work(run), work_before);
    EXPECT_TRUE(cloud_.rows("cloud_agreement_links").empty());

    // The whole-document link: the cloud's token, the draft stored on it.
    state = run.value("share_document_agreement", {{"documentId", "inv-1"}});
    const Json link = state["signing"]["link"];
    ASSERT_TRUE(link.is_object()) << state.dump();
    const std::string link_id = link["id"];
    const Json stored = link_row(link_id);
    EXPECT_EQ(link["token"], stored["token"]);
    EXPECT_EQ(stored["business_id"], "b1");
    // The link's parties are the two customers, numbered from 0. Witnesses are not among them,
    // though a witness may also sign through this link, as happens below.
    EXPECT_EQ(stored["parties"], (Json::array({Json{{"index", 0}, {"name", "Aisha Ali"}},
                                               Json{{"index", 1}, {"name", "Hassan Ali"}}})));
    const std::string url = std::string(kWebBase) + "/sign/" + stored["token"].get<std::string>();
    EXPECT_EQ(link["url"], url);
    // The code must hold the same address as url, so it is compared with one drawn from that
    // address.
    EXPECT_EQ(link["qr_svg"], *print::verification_qr_svg(url));
    secrets.push_back(url);
    EXPECT_EQ(stored["document_path"], "b1/" + link_id + "/agreement.pdf");
    EXPECT_NE(stored_copy_text("b1/" + link_id + "/agreement.pdf").find("This is a draft prepared for review."),
              std::string::npos);

    // Witness 1 is named: a link of its own for that one party, stored once.
    state = run.value("share_document_agreement", {{"documentId", "inv-1"}, {"witness", 1}});
    // Witness links are keyed by the witness's position as text, here "1" for the second in the
    // list.
    const Json witness = state["signing"]["witnessLinks"]["1"];
    ASSERT_TRUE(witness.is_object()) << state.dump();
    // Witness parties are numbered from 100, so position 1 becomes 100 + 1 = 101. This keeps them
    // apart from the customers, who count from 0.
    EXPECT_EQ(witness["party_scope"], 101);
    EXPECT_EQ(witness["parties"], (Json::array({Json{{"index", 101}, {"name", "Mariyam Witness"}}})));
    const std::string witness_id = witness["id"];
    EXPECT_TRUE(cloud_.object(signing_object_key("b1/" + witness_id + "/agreement.pdf")).has_value());
    // Counted before the same link is shared a second time. Both numbers must stay, which shows
    // that the existing link and its copy are used again.
    const auto uploads = cloud_.requests_to("/storage/v1/upload/sign/").size();
    const auto links = cloud_.rows("cloud_agreement_links").size();
    run.value("share_document_agreement", {{"documentId", "inv-1"}, {"witness", 1}});
    EXPECT_EQ(cloud_.requests_to("/storage/v1/upload/sign/").size(), uploads);
    EXPECT_EQ(cloud_.rows("cloud_agreement_links").size(), links);
    // Position 0 exists but has no name, 5 is past the end and -1 is before the start. The three
    // are refused alike, and the count of links below shows that no row was made.
    for (Json w : {Json(0), Json(5), Json(-1)}) {
      EXPECT_EQ(run.error("share_document_agreement", {{"documentId", "inv-1"}, {"witness", w}}),
                "Name the witness first: the link says who it is for.")
          << w;
    }
    EXPECT_EQ(cloud_.rows("cloud_agreement_links").size(), links);

    // The page signs as the first customer (with identity photos) and as the first witness.
    const std::string signed_at = "2099-01-01T10:00:00+00:00";
    sign_on_page(cloud_, "b1", {link_id, 0, "Aisha Ali", "2099-01-01T09:00:00+00:00",
                                agreement_png(120, 40, "navy"), agreement_png(60, 40, "gray"),
                                agreement_png(60, 40, "silver")});
    // Party 100 is the first witness, signing through the customers' link and without identity
    // photos. The blank name in the terms does not prevent it.
    sign_on_page(cloud_, "b1", {link_id, 100, "Ibrahim Witness", signed_at, agreement_png(120, 40, "black")});
    // The witness link's copy is as new as the latest signature: it is left alone.
    cloud_.edit_rows("cloud_agreement_links", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        if (r["id"] == witness_id) r["document_updated_at"] = signed_at;
      }
    });
    // Counted after the witness link's time was set by hand, so the two differences below come
    // from the next read alone.
    const auto whole_before = link_patches(link_id);
    const auto witness_before = link_patches(witness_id);
    // Reading the state is what brings stale copies up to date: the whole-document copy is older
    // than the signatures and is redrawn, while the witness copy carries the time of the latest
    // one.
    state = run.value("document_agreement", {{"documentId", "inv-1"}});
    EXPECT_EQ(link_patches(link_id), whole_before + 1);
    EXPECT_EQ(link_patches(witness_id), witness_before);
    ASSERT_EQ(state["signing"]["signatures"].size(), 2u);
    EXPECT_EQ(state["signing"]["signatures"][0],
              (Json{{"partyIndex", 0}, {"partyName", "Aisha Ali"}, {"signedAt", "2099-01-01T09:00:00+00:00"}}));
    // The copy already reads "Executed agreement." with one of the two customers signed. The state
    // used for e-mailing is stricter and waits for both customers.
    const std::string copy = stored_copy_text("b1/" + link_id + "/agreement.pdf");
    EXPECT_NE(copy.find("Executed agreement."), std::string::npos) << copy;
    // The address is the signing double's default; the amend test gives one signature another
    // address to tell the two apart.
    EXPECT_NE(copy.find("Online · IP 203.0.113.7"), std::string::npos) << copy;
    EXPECT_NE(copy.find("SCHEDULE B - SIGNATORY IDENTIFICATION"), std::string::npos) << copy;
    // The full targets of the downloads made so far, query included, are added to the texts that
    // must not be written anywhere.
    for (const auto& r : cloud_.requests_to("/storage/v1/download/sign/")) secrets.push_back(r.target);

    // Once signed, only the witnesses may still change, and only by one added at the end: the
    // first witness has signed and the second has a link.
    EXPECT_EQ(run.error("save_document_agreement",
                        {{"documentId", "inv-1"}, {"patch", {{"witnesses", Json::array()}, {"productLabel", "X"}}}}),
              "Somebody has signed these terms. Amend the agreement to change them.");
    // Only witnesses change here, but "Ali" takes position 0, which has signed as party 100. That
    // gives the narrower refusal about witnesses.
    EXPECT_EQ(run.error("save_document_agreement",
                        {{"documentId", "inv-1"},
                         {"patch", {{"witnesses", Json::array({Json{{"name", "Ali"}}, Json{{"name", "Mariyam Witness"}}})}}}}),
              "A witness who has a signing link or a signature cannot be moved or changed.");
    // Position 0 keeps its blank name, position 1 differs from the stored text only in its outer
    // spaces, and "Ali" is new at the end. That is accepted, and the list is stored as sent.
    const Json witnesses =
        Json::array({Json{{"name", ""}}, Json{{"name", "Mariyam Witness"}}, Json{{"name", "Ali"}}});
    state = run.value("save_document_agreement", {{"documentId", "inv-1"}, {"patch", {{"witnesses", witnesses}}}});
    EXPECT_EQ(state["signing"]["signatures"].size(), 2u);
    EXPECT_EQ(cloud_.rows("cloud_invoices")[0]["supply_agreement"]["witnesses"], witnesses);
  }
  // No token, signing address or signed download address anywhere the program writes.
  for (const auto& [place, text] : captured.places_written(shop.data())) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << place << " holds " << secret;
    }
  }
}

// A supply agreement signed on 5 March 2026 for MVR 4,100.00: the invoice changing afterwards
// (its total, customer and lines) leaves every copy of the signed agreement as it was signed.
TEST_F(AgreementsEndToEnd, ASignedAgreementStaysAsItWasSigned) {
  // The days matter in this test: drafted on 1 March, signed on 5 March, read again on 10 April.
  // The paper must carry the second date, together with the total and lines it had when signed.
  AgreementShop shop(cloud_, "owner");
  // This invoice has no terms of its own, so its customer_name becomes the party. Its lines give 4
  // x 800 + 900 = 4100.
  cloud_.edit_rows("cloud_invoices", [](std::vector<Json>& rows) {
    rows.push_back({{"id", "inv-3"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                    {"invoice_number", "INV-0031"}, {"customer_name", "Aisha Ali"}, {"currency", "MVR"}, {"total", 4100},
                    {"items", Json::array({invoice_line("Solar panel", "SP-400", 4, 800), invoice_line("Inverter", "INV-5K", 1, 900)})}});
  });
  // The two days the till is set to below: made before the run, so that each outlives every thread
  // of the run that may still hold it once it is no longer installed.
  ShiftedClock first_of_march(utc_day(2026, 3, 1, 5));
  ShiftedClock tenth_of_april(utc_day(2026, 4, 10, 5));
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // Done in a function of its own so that the till's clock is put back when it returns. The
  // cloud's clock is separate and is put back by hand.
  const std::string copy_path = [&] {
    // 1 March in Male': the draft, shared for signing, follows the invoice.
    ScopedClock till(first_of_march);
    cloud_.use_clock(&first_of_march);
    const Json state = run.value("share_document_agreement", {{"documentId", "inv-3"}});
    cloud_.use_clock(nullptr);
    return state["signing"]["link"]["document_path"].get<std::string>();
  }();
  const std::string link_id = link_row_of_path(copy_path);
  // The draft shows the day it was shared and the total of that time, which is what the signature
  // is then given on.
  std::string draft = stored_copy_text(copy_path);
  EXPECT_NE(draft.find("1 March 2026"), std::string::npos) << draft;
  EXPECT_NE(draft.find("MVR 4,100.00"), std::string::npos) << draft;
  EXPECT_NE(draft.find("This is a draft prepared for review."), std::string::npos);

  // Signed at 09:30 in Male' on 5 March; then the invoice is changed.
  sign_on_page(cloud_, "b1", {link_id, 0, "Aisha Ali", "2026-03-05T04:30:00+00:00", agreement_png(80, 30, "navy")});
  // The added line brings the invoice to 4100 + 2800 = 6900. Each changed value has a text of its
  // own, so a leak into the signed paper can be searched for.
  cloud_.edit_rows("cloud_invoices", [](std::vector<Json>& rows) {
    for (auto& r : rows)
      if (r["id"] == "inv-3") {
        r["total"] = 6900;
        r["customer_name"] = "Somebody Else";
        r["items"].push_back(invoice_line("Battery bank", "BT-10", 1, 2800));
      }
  });

  // 10 April: the copy drawn with the signature, the e-mail and the printed agreement all say
  // what was signed, dated the day it was signed.
  ScopedClock till(tenth_of_april);
  cloud_.use_clock(&tenth_of_april);
  // Counted before the first read after signing and compared at the end of the reading, printing
  // and sending below.
  const auto invoice_writes = cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").size();
  const Json state = run.value("document_agreement", {{"documentId", "inv-3"}});
  cloud_.use_clock(nullptr);
  // The date is the day of the signature, neither the day of the draft nor the day of reading.
  EXPECT_EQ(state["values"]["date"], "2026-03-05");
  EXPECT_EQ(state["values"]["customers"][0]["name"], "Aisha Ali");
  EXPECT_EQ(state["totals"]["total"], 4100.0);
  EXPECT_EQ(state["items"].size(), 2u);
  EXPECT_FALSE(state["edits"].contains("signingValues")) << "what the copy was drawn from is no edit";
  const std::string signed_copy = stored_copy_text(copy_path);
  std::string printed;
  {
    // The printed paper is made by another path than the stored copy, so it is checked for the
    // same content on its own.
    auto pdf = pdf_for_kind(run.app(), "supply_agreement", "inv-3");
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    const std::string file = (scratch_.path() / "printed.pdf").string();
    write_bytes(file, pdf->bytes);
    printed = pdf_text(file);
  }
  for (const std::string& copy : {signed_copy, printed}) {
    EXPECT_NE(copy.find("Executed agreement."), std::string::npos) << copy;
    EXPECT_NE(copy.find("5 March 2026"), std::string::npos) << copy;
    EXPECT_NE(copy.find("MVR 4,100.00"), std::string::npos) << copy;
    // None of these may appear: the day of reading, the new total, the new customer or the added
    // line.
    for (const char* later : {"10 April 2026", "6,900.00", "Somebody Else", "Battery bank"})
      EXPECT_EQ(copy.find(later), std::string::npos) << later << " in\n" << copy;
  }
  run.value("send_document_agreement", {{"documentId", "inv-3"}, {"to", "aisha@example.mv"}});
  // The e-mail's facts and recipient also come from what was signed, although the invoice now has
  // another total and customer.
  const Json mail = signing_->emails_copy().back();
  EXPECT_EQ(mail["facts"][1], (Json{{"label", "Total"}, {"value", "MVR 4,100.00"}}));
  EXPECT_EQ(mail["recipientName"], "Aisha Ali");
  // What was signed was kept when the draft was stored: reading it writes nothing.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").size(), invoice_writes);

  // A witness added at the end after signing is the one change the signed agreement takes.
  run.value("save_document_agreement",
            {{"documentId", "inv-3"},
             {"patch", {{"witnesses", Json::array({Json{{"name", ""}}, Json{{"name", ""}}, Json{{"name", "Late Witness"}}})}}}});
  // Printed once more, because the late witness has to appear while the rest of the signed content
  // stays.
  auto pdf = pdf_for_kind(run.app(), "supply_agreement", "inv-3");
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const std::string file = (scratch_.path() / "witnessed.pdf").string();
  write_bytes(file, pdf->bytes);
  const std::string witnessed = pdf_text(file);
  // The third position is printed as witness 3 with the name in capitals; the total next to it is
  // still the signed one.
  EXPECT_NE(witnessed.find("WITNESS 3 - LATE WITNESS"), std::string::npos) << witnessed;
  EXPECT_NE(witnessed.find("MVR 4,100.00"), std::string::npos);
  EXPECT_EQ(witnessed.find("6,900.00"), std::string::npos);
}

// An agreement signed before its signing values were kept is pinned the first time a copy is
// drawn with its signature: later changes of the invoice leave it as it stood then.
TEST_F(AgreementsEndToEnd, AnAgreementSignedBeforeItsValuesWereKeptIsPinnedWhenFirstDrawn) {
  // inv-2 starts without signingValues because no sharing command runs for it here; its link is
  // put straight into the cloud.
  AgreementShop shop(cloud_, "owner");
  // The copy's time, 1 January, is older than the signature of 2 January below. The first read
  // therefore has to redraw the copy, and that is when the values are pinned.
  cloud_.put_rows("cloud_agreement_links",
                  {Json{{"id", "old-link"}, {"business_id", "b1"}, {"subject_type", "invoice"}, {"subject_id", "inv-2"},
                        {"token", "old_tok"}, {"created_at", "2026-01-01T00:00:00+00:00"}, {"revoked_at", nullptr},
                        {"party_scope", nullptr}, {"document_path", "b1/old-link/agreement.pdf"},
                        {"document_updated_at", "2026-01-01T00:00:00+00:00"}, {"parties", Json::array()}}});
  sign_on_page(cloud_, "b1", {"old-link", 0, "Old Name", "2026-01-02T09:00:00+00:00", agreement_png(80, 30, "navy")});
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // The answer is not needed: the call is made for what it stores in the cloud row.
  run.value("document_agreement", {{"documentId", "inv-2"}});
  Json kept;
  for (const auto& r : cloud_.rows("cloud_invoices"))
    if (r["id"] == "inv-2") kept = r["supply_agreement"];
  ASSERT_TRUE(kept.contains("signingValues")) << kept.dump();
  EXPECT_EQ(kept["customerName"], "Old Name");  // the stored terms otherwise as they were
  // Number and lines change after the pinning, so a copy drawn from the live invoice would show
  // QT-0099 and "Generator".
  cloud_.edit_rows("cloud_invoices", [](std::vector<Json>& rows) {
    for (auto& r : rows)
      if (r["id"] == "inv-2") {
        r["invoice_number"] = "QT-0099";
        r["items"] = Json::array({invoice_line("Generator", "GN-1", 1, 5000)});
      }
  });
  // A second, later signature makes the copy stale again. Without it the old file would be left
  // alone, and the test would not show what a redraw uses.
  sign_on_page(cloud_, "b1", {"old-link", 100, "A Witness", "2026-01-03T09:00:00+00:00"});
  const auto invoice_writes = cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").size();
  const Json state = run.value("document_agreement", {{"documentId", "inv-2"}});
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").size(), invoice_writes) << "pinned once";
  // The agreement's number is built from the pinned QT-0003, not from the row's present QT-0099.
  EXPECT_EQ(state["number"], "QT-0003-AGR-S");
  const std::string copy = stored_copy_text("b1/old-link/agreement.pdf");
  EXPECT_NE(copy.find("QT-0003-AGR-S"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Battery"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("Generator"), std::string::npos) << copy;
  // The date stays that of the first signature, 2 January, though the redraw was caused by one of
  // 3 January.
  EXPECT_NE(copy.find("2 January 2026"), std::string::npos) << copy;
}

// A till whose clock runs two days ahead of the cloud's: the stored copy still takes each new
// signature, because the copy records the cloud's time of the newest signature it holds.
TEST_F(AgreementsEndToEnd, ATillClockAheadOfTheCloudStillDrawsNewSignaturesIntoTheCopy) {
  // If the draft were stamped with the till's time, 3 June, signatures given on 1 June would look
  // older than the copy and would never be drawn. The checks below follow document_updated_at
  // through that case.
  AgreementShop shop(cloud_, "owner");
  // Made before the run, so that they outlive every thread of the run and of the cloud double.
  ShiftedClock cloud_clock(utc_day(2026, 6, 1, 8));
  ShiftedClock till_clock(utc_day(2026, 6, 3, 8));
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // The cloud's clock is set for the double and the till's for the program, so the two days
  // between them hold for the whole test.
  cloud_.use_clock(&cloud_clock);
  ScopedClock till(till_clock);
  const Json link = run.value("share_document_agreement", {{"documentId", "inv-1"}})["signing"]["link"];
  const std::string link_id = link["id"];
  const std::string path = "b1/" + link_id + "/agreement.pdf";
  // The draft holds no signature: it is current to the link's making, by the cloud's clock.
  EXPECT_EQ(link_row(link_id)["document_updated_at"], link_row(link_id)["created_at"]);
  EXPECT_TRUE(link_row(link_id)["created_at"].get<std::string>().starts_with("2026-06-01T08:"));

  // One read of the agreement, with or without a new signature before it, and whether that read
  // must redraw the copy.
  struct Step {
    const char* signed_at;  // a new signature, or none
    bool redrawn;
  };
  // A signature at 09:00 redraws the copy, a read with nothing new does not, and another signature
  // at 09:30 redraws it again.
  const Step steps[] = {{"2026-06-01T09:00:00+00:00", true}, {nullptr, false}, {"2026-06-01T09:30:00+00:00", true}};
  int party = 0;
  for (const auto& step : steps) {
    // The values in braces are evaluated from left to right, so party++ has taken effect before
    // party == 1 is tested. The first signature is party 0, "Aisha Ali"; the second is party 1,
    // "Hassan Ali".
    if (step.signed_at)
      sign_on_page(cloud_, "b1", {link_id, party++, party == 1 ? "Aisha Ali" : "Hassan Ali", step.signed_at,
                                  agreement_png(80, 30, "navy")});
    const auto before = link_patches(link_id);
    run.value("document_agreement", {{"documentId", "inv-1"}});
    EXPECT_EQ(link_patches(link_id), before + (step.redrawn ? 1 : 0)) << (step.signed_at ? step.signed_at : "none");
    // The copy's time is exactly that of the newest signature in it, with neither clock involved,
    // so the next later signature is seen as new.
    if (step.signed_at) EXPECT_EQ(link_row(link_id)["document_updated_at"], step.signed_at);
  }
  const std::string copy = stored_copy_text(path);
  EXPECT_NE(copy.find("Executed agreement."), std::string::npos) << copy;
  EXPECT_NE(copy.find("Hassan Ali"), std::string::npos) << copy;
  // The fixture's cloud outlives the local clock, so it has to let go of it before the test
  // returns.
  cloud_.use_clock(nullptr);
}

// Once anybody has signed, a witness with a link or a signature keeps its place and details:
// its signature block is found by position. Witnesses may still be added at the end.
TEST_F(AgreementsEndToEnd, WitnessesWithALinkOrASignatureCannotBeMovedOrChanged) {
  // The second witness is held by a link and the first, to begin with, by nothing. The same kinds
  // of change are tried against both, and at the end a signature holds the first one too.
  AgreementShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const std::string whole = run.value("share_document_agreement", {{"documentId", "inv-1"}})["signing"]["link"]["id"];
  run.value("share_document_agreement", {{"documentId", "inv-1"}, {"witness", 1}});  // the second has a link
  // One customer's signature is enough to make the rules for signed terms apply.
  sign_on_page(cloud_, "b1", {whole, 0, "Aisha Ali", "2099-01-01T09:00:00+00:00", agreement_png(80, 30, "navy")});
  // The two entries as the shop stored them, spaces included. The cases put them in other orders
  // or change one of them.
  const Json free_first = Json{{"name", ""}}, linked = Json{{"name", "  Mariyam Witness "}};
  const std::string refused = "A witness who has a signing link or a signature cannot be moved or changed.";
  struct Case {
    const char* what;
    Json witnesses;
    bool kept;
  };
  // What decides is the entry at position 1: it must still be there and be drawn the same.
  // Swapping, removing or putting one in front changes that position even though no name is
  // edited, and an added id number changes what is drawn.
  const Case cases[] = {
      {"one added at the end", Json::array({free_first, linked, Json{{"name", "Ali"}}}), true},
      {"the linked one drawn the same (spaces)", Json::array({free_first, Json{{"name", "Mariyam Witness"}}}), true},
      {"one without link or signature changed", Json::array({Json{{"name", "Ibrahim"}}, linked}), true},
      {"the linked one renamed", Json::array({free_first, Json{{"name", "Mariyam Ali"}}}), false},
      {"the linked one given an id number", Json::array({free_first, Json{{"name", "Mariyam Witness"}, {"idNumber", "A1"}}}), false},
      {"the two swapped", Json::array({linked, free_first}), false},
      {"the linked one removed", Json::array({free_first}), false},
      {"one put in front", Json::array({Json{{"name", "Ali"}}, free_first, linked}), false},
  };
  for (const auto& c : cases) {
    // The whole set of terms is kept for comparison, so a refusal that had stored part of a change
    // would show.
    const Json before = cloud_.rows("cloud_invoices")[0]["supply_agreement"];
    const Json patch = {{"documentId", "inv-1"}, {"patch", {{"witnesses", c.witnesses}}}};
    if (c.kept) {
      run.value("save_document_agreement", patch);
      EXPECT_EQ(cloud_.rows("cloud_invoices")[0]["supply_agreement"]["witnesses"], c.witnesses) << c.what;
      // Back as it was for the next case.
      run.value("save_document_agreement", {{"documentId", "inv-1"}, {"patch", {{"witnesses", Json::array({free_first, linked})}}}});
    } else {
      EXPECT_EQ(run.error("save_document_agreement", patch), refused) << c.what;
      EXPECT_EQ(cloud_.rows("cloud_invoices")[0]["supply_agreement"], before) << c.what;
    }
  }
  // The first witness signs through the customers' link: from then on it is held too.
  sign_on_page(cloud_, "b1", {whole, 100, "Ibrahim", "2099-01-01T10:00:00+00:00"});
  // The same change of position 0 to "Ibrahim" was accepted in the table above. It is refused now,
  // though the name equals the one signed with, because the stored entry was still blank.
  EXPECT_EQ(run.error("save_document_agreement",
                      {{"documentId", "inv-1"}, {"patch", {{"witnesses", Json::array({Json{{"name", "Ibrahim"}}, linked})}}}}),
            refused);
}

// Works on terms that nobody has signed, so the checks are about the patch's shape and about which
// columns of which row are written.
TEST_F(AgreementsEndToEnd, SavingTermsKeepsThemInTheCloudRow) {
  AgreementShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // A list, a text and null are refused before anything is sent; a patch has to be an object.
  for (Json bad : {Json::array({1}), Json("text"), Json(nullptr)}) {
    EXPECT_EQ(run.error("save_document_agreement", {{"documentId", "inv-2"}, {"patch", bad}}),
              "The agreement is not in a shape that can be kept.")
        << bad;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").empty());
  Json state = run.value("save_document_agreement", {{"documentId", "inv-2"}, {"patch", {{"productLabel", "Battery"}}}});
  auto patches = cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  // Both the id and the business are in the filter, so the write cannot reach a row of another
  // business.
  EXPECT_EQ(patches[0].param("id"), "eq.inv-2");
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");
  const Json body = patches[0].json();
  // The patch names a single column, which leaves the rest of the invoice as the cloud has it.
  ASSERT_EQ(body.size(), 1u);
  // The old customer keys come back as a customers list.
  EXPECT_EQ(body["supply_agreement"], (Json{{"customers", Json::array({Json{{"name", "Old Name"}, {"phone", "7771234"}}})},
                                            {"productLabel", "Battery"}}));
  // Saving terms does not open a signing link.
  EXPECT_TRUE(state["signing"]["link"].is_null());
  // Another business's document reads as one the cloud does not have.
  EXPECT_EQ(run.error("save_document_agreement", {{"documentId", "inv-b2"}, {"patch", Json::object()}}),
            "That document is not in the cloud yet. Let it sync, then try again.");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_invoices", "PATCH").size(), 1u);
}

// The state sent with the e-mail depends on the customers: with one of two signed it goes as a
// draft with the signing address, with both signed as the signed copy without it.
TEST_F(AgreementsEndToEnd, SendingTheAgreementDraftThenSigned) {
  AgreementShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const Json first = run.value("share_document_agreement", {{"documentId", "inv-1"}})["signing"]["link"];
  const std::string link_id = first["id"];
  // The first customer and a witness have signed. The second customer has not, so the agreement is
  // still a draft for sending.
  sign_on_page(cloud_, "b1", {link_id, 0, "Aisha Ali", "2099-01-01T09:00:00+00:00", agreement_png(80, 30, "navy")});
  sign_on_page(cloud_, "b1", {link_id, 100, "Witness", "2099-01-01T09:30:00+00:00"});

  Json reply = run.value("send_document_agreement", {{"documentId", "inv-1"}, {"to", "  boss@example.mv "}});
  EXPECT_EQ(reply, (Json{{"success", true}}));
  Json body = signing_->emails_copy().back();
  const std::string path = body["documentPath"];
  // The length is 12 for "b1/outbound/", 36 for the name and 4 for ".pdf", which makes 52; 36 is
  // the length of a UUID written as text.
  EXPECT_TRUE(path.starts_with("b1/outbound/") && path.ends_with(".pdf") && path.size() == 52) << path;
  EXPECT_TRUE(cloud_.object(signing_object_key(path)).has_value());
  // The file's name differs from one sending to the next, so it is taken out before the rest is
  // compared as a whole.
  body.erase("documentPath");
  EXPECT_EQ(body, (Json{{"subjectType", "invoice"}, {"subjectId", "inv-1"}, {"documentState", "draft"},
                        {"documentTitle", "Supply agreement"}, {"fileName", "Aisha Ali - INV-0012-AGR-S.pdf"},
                        {"to", "boss@example.mv"}, {"recipientName", "Aisha Ali"}, {"note", ""},
                        {"reference", "INV-0012-AGR-S"},
                        {"facts", Json::array({Json{{"label", "Supplying"}, {"value", "One (1) x Solar PV kit"}},
                                               Json{{"label", "Total"}, {"value", "MVR 4,100.00"}}})},
                        {"signingUrl", first["url"]}, {"businessId", "b1"}}));

  // The second customer signs: the signed copy, without an address; witnesses are not needed.
  sign_on_page(cloud_, "b1", {link_id, 1, "Hassan Ali", "2099-01-01T10:00:00+00:00"});
  run.value("send_document_agreement", {{"documentId", "inv-1"}, {"to", "boss@example.mv"}, {"note", "Thanks"}});
  body = signing_->emails_copy().back();
  EXPECT_EQ(body["documentState"], "signed");
  // Nobody is left to sign among the customers, so no address goes out with the signed copy.
  EXPECT_EQ(body["signingUrl"], nullptr);
  EXPECT_EQ(body["note"], "Thanks");
  EXPECT_EQ(body["fileName"], "Aisha Ali - INV-0012-AGR-S - signed.pdf");

  // A 200 answer that holds an error is still a refusal and its text is shown. An answer that is
  // no JSON gives the general sentence, so the page's markup does not reach the person.
  const struct {
    int status;
    std::string raw;
    const char* error;
  } refusals[] = {{200, R"({"error":"Mailbox full"})", "Mailbox full"},
                  {400, "<html>refused</html>", "The email could not be sent."}};
  for (const auto& r : refusals) {
    signing_->email_answer = std::pair{r.status, r.raw};
    EXPECT_EQ(run.error("send_document_agreement", {{"documentId", "inv-1"}, {"to", "boss@example.mv"}}), r.error);
    // The attachment is stored before the e-mail is asked for, and its path is in the refused
    // request. It has to be gone afterwards, or refused e-mails would leave files behind.
    const std::string refused = signing_->emails_copy().back()["documentPath"];
    EXPECT_FALSE(cloud_.object(signing_object_key(refused)).has_value()) << refused;
  }
  // An empty answer with status 200 counts as sent, and the command's value is then null.
  signing_->email_answer = std::pair{200, std::string()};
  EXPECT_EQ(run.value("send_document_agreement", {{"documentId", "inv-1"}, {"to", "boss@example.mv"}}), nullptr);
}

// The two commands differ in what they keep: amending moves the signed links with their signatures
// into the archive, while resetting deletes the customers' link and leaves the witness's.
TEST_F(AgreementsEndToEnd, AmendingKeepsHistoryAndResettingClearsTheCustomersLink) {
  AgreementShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const std::string whole = run.value("share_document_agreement", {{"documentId", "inv-1"}})["signing"]["link"]["id"];
  const std::string witness =
      run.value("share_document_agreement", {{"documentId", "inv-1"}, {"witness", 1}})["signing"]["witnessLinks"]["1"]["id"];
  sign_on_page(cloud_, "b1", {whole, 0, "Aisha Ali", "2099-01-01T09:00:00+00:00", agreement_png(80, 30, "navy")});
  // The witness signs through a link of its own, so each of the two links holds one signature when
  // the agreement is amended.
  sign_on_page(cloud_, "b1", {witness, 101, "Mariyam Witness", "2099-01-01T09:10:00+00:00", agreement_png(80, 30, "red")});

  Json state = run.value("amend_document_agreement", {{"documentId", "inv-1"}});
  const Json archive = state["signing"]["archive"];
  ASSERT_EQ(archive.size(), 2u) << state.dump();
  // Collected in a set, since the order of the archive is not part of what is checked.
  std::set<std::string> archived;
  for (const auto& a : archive) {
    archived.insert(a["id"].get<std::string>());
    EXPECT_EQ(a["signatures"].size(), 1u);
  }
  EXPECT_EQ(archived, (std::set<std::string>{whole, witness}));
  // Amending opens a new whole-document link by itself, with a new draft and no signatures;
  // witness links have to be shared again.
  const Json fresh = state["signing"]["link"];
  ASSERT_TRUE(fresh.is_object());
  EXPECT_FALSE(archived.contains(fresh["id"].get<std::string>()));
  EXPECT_TRUE(state["signing"]["signatures"].empty());
  EXPECT_TRUE(state["signing"]["witnessLinks"].empty());
  EXPECT_NE(stored_copy_text("b1/" + fresh["id"].get<std::string>() + "/agreement.pdf")
                .find("This is a draft prepared for review."),
            std::string::npos);

  // Now a witness signs through a new witness link and the customers through the new link; the
  // reset throws away the customers' link only, even when no file can be deleted.
  const std::string customers = fresh["id"];
  const std::string witness2 =
      run.value("share_document_agreement", {{"documentId", "inv-1"}, {"witness", 1}})["signing"]["witnessLinks"]["1"]["id"];
  // Party 1 signs before party 0 and adds one identity photo, so the list of deleted files below
  // can tell the parties and kinds of file apart.
  sign_on_page(cloud_, "b1", {customers, 1, "Hassan Ali", "2099-02-01T09:00:00+00:00", agreement_png(80, 30, "navy"),
                              agreement_png(40, 30, "gray")});
  sign_on_page(cloud_, "b1", {customers, 0, "Aisha Ali", "2099-02-01T09:05:00+00:00", agreement_png(80, 30, "navy")});
  // Its own address marks this signature in the text of the next copy; the customers' signatures
  // keep the default one.
  PageSignature by_witness{witness2, 101, "Mariyam Witness", "2099-02-01T09:10:00+00:00", agreement_png(80, 30, "red")};
  by_witness.ip = "198.51.100.9";
  sign_on_page(cloud_, "b1", by_witness);
  signing_->refuse_deletes = true;
  state = run.value("reset_document_agreement", {{"documentId", "inv-1"}});
  // What was asked to be deleted, though the double refuses: both signatures, the one photo and
  // the copy of the customers' link. No file of the witness's link is among them.
  EXPECT_EQ(signing_->deleted_copy(),
            (std::vector<std::string>{"b1/" + customers + "/0-signature.png", "b1/" + customers + "/1-signature.png",
                                      "b1/" + customers + "/1-id-front.png", "b1/" + customers + "/agreement.pdf"}));
  // The link and its signature rows are gone even though the files could not be deleted.
  EXPECT_TRUE(link_row(customers).is_null());
  for (const auto& s : cloud_.rows("cloud_agreement_signatures")) EXPECT_NE(s["link_id"], customers);
  EXPECT_FALSE(link_row(witness2).is_null());
  // The reset opens another link for the customers, while the witness keeps the link it already
  // signed.
  const Json reopened = state["signing"]["link"];
  ASSERT_TRUE(reopened.is_object());
  EXPECT_NE(reopened["id"], customers);
  EXPECT_EQ(state["signing"]["witnessLinks"]["1"]["id"], witness2);
  const std::string copy = stored_copy_text("b1/" + reopened["id"].get<std::string>() + "/agreement.pdf");
  // The witness's signature is on it; the customers' are gone.
  EXPECT_NE(copy.find("Online · IP 198.51.100.9"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("203.0.113.7"), std::string::npos) << copy;
}

// A plan's agreement goes out under three conditions in turn: no link, a link signed by some of
// its parties, and a link signed by all of them.
TEST_F(AgreementsEndToEnd, SendingAPlanAgreement) {
  AgreementShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // The plan does not exist either, so the answer also shows that the address is looked at before
  // the plan.
  for (const char* to : {"", "   ", "no-at-sign"}) {
    EXPECT_EQ(run.error("send_plan_agreement", {{"planId", "missing"}, {"to", to}}), "Give an email address to send it to.");
  }
  EXPECT_EQ(run.error("send_plan_agreement", {{"planId", "missing"}, {"to", "a@b.mv"}}), "That plan is not here.");
  EXPECT_TRUE(signing_->emails_copy().empty());

  EXPECT_EQ(run.value("send_plan_agreement", {{"planId", "plan-1"}, {"to", " ahmed@example.mv "}}),
            (Json{{"success", true}}));
  Json body = signing_->emails_copy().back();
  EXPECT_EQ(body["fileName"], "HP-0042 agreement.pdf");
  EXPECT_EQ(body["documentState"], "draft");
  // The plan has no link yet, so there is no address to send.
  EXPECT_EQ(body["signingUrl"], nullptr);
  EXPECT_EQ(body["to"], "ahmed@example.mv");
  EXPECT_EQ(body["recipientName"], "Ahmed Naseem");
  EXPECT_EQ(body["reference"], "HP-0042");
  // Monthly is (13500 - 1000) / 12.5 = 1000.00. The term shows whole months, so 12.5 reads "12
  // months".
  EXPECT_EQ(body["facts"], (Json::array({Json{{"label", "Monthly"}, {"value", "MVR 1,000.00"}},
                                         Json{{"label", "Term"}, {"value", "12 months"}},
                                         Json{{"label", "Advance"}, {"value", "MVR 1,000.00"}}})));
  const std::string pdf = (scratch_.path() / "plan.pdf").string();
  write_bytes(pdf, cloud_.object(signing_object_key(body["documentPath"].get<std::string>()))->bytes);
  EXPECT_EQ(run_tool({"qpdf", "--check", pdf}).status, 0);

  // A link signed before the signed paper's content was kept beside its copy (none here): three
  // parties, signatures for 0 and 2 only. Still a draft with the address, and today's paper carries
  // none of the signatures, which were not given on it.
  const auto attached_text = [&](const Json& sent) {
    const std::string file = (scratch_.path() / "sent.pdf").string();
    write_bytes(file, cloud_.object(signing_object_key(sent["documentPath"].get<std::string>()))->bytes);
    return pdf_text(file);
  };
  cloud_.put_rows("cloud_agreement_links",
                  {Json{{"id", "pl-1"}, {"business_id", "b1"}, {"subject_type", "installment_plan"},
                        {"subject_id", "plan-1"}, {"token", "plan_tok"}, {"created_at", "2026-01-01T00:00:00+00:00"},
                        {"revoked_at", nullptr}, {"party_scope", nullptr},
                        {"parties", Json::array({Json{{"index", 0}, {"name", "Ahmed Naseem"}},
                                                 Json{{"index", 1}, {"name", "Guarantor One"}},
                                                 Json{{"index", 2}, {"name", "Guarantor Two"}}})}}});
  // Parties 0 and 2 sign and 1 does not. The signing times are in 2099, so that year in the
  // paper's text would mean a signature was drawn on it.
  sign_on_page(cloud_, "b1", {"pl-1", 0, "Ahmed Naseem", "2099-01-01T09:00:00+00:00", agreement_png(80, 30, "navy")});
  sign_on_page(cloud_, "b1", {"pl-1", 2, "Guarantor Two", "2099-01-01T09:10:00+00:00"});
  run.value("send_plan_agreement", {{"planId", "plan-1"}, {"to", "ahmed@example.mv"}});
  body = signing_->emails_copy().back();
  EXPECT_EQ(body["documentState"], "draft");
  EXPECT_EQ(body["fileName"], "HP-0042 agreement.pdf");
  EXPECT_EQ(body["signingUrl"], std::string(kWebBase) + "/sign/plan_tok");
  const std::string draft = attached_text(body);
  EXPECT_NE(draft.find("Ahmed Naseem"), std::string::npos) << draft;
  EXPECT_EQ(draft.find("2099"), std::string::npos) << draft;
  // The signatures are read once, for the signed test and the paper alike: a failed read ends the
  // command with nothing sent.
  const auto sent = signing_->emails_copy().size();
  // Counted before the read that is made to fail, so that the failed and the successful command
  // are measured together.
  const auto reads = cloud_.requests_to("/rest/v1/cloud_agreement_signatures").size();
  cloud_.fail_next("/rest/v1/cloud_agreement_signatures", 500, R"({"code":"XX000","message":"signatures are unavailable"})");
  EXPECT_EQ(run.error("send_plan_agreement", {{"planId", "plan-1"}, {"to", "ahmed@example.mv"}}),
            "signatures are unavailable");
  EXPECT_EQ(signing_->emails_copy().size(), sent);
  run.value("send_plan_agreement", {{"planId", "plan-1"}, {"to", "ahmed@example.mv"}});
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_agreement_signatures").size(), reads + 2)
      << "the failed read and one read for the sent copy";
  // Every party has signed it: the paper they signed cannot be drawn again and today's is not it,
  // so nothing goes out as the signed agreement.
  sign_on_page(cloud_, "b1", {"pl-1", 1, "Guarantor One", "2099-01-01T09:20:00+00:00"});
  const auto before = signing_->emails_copy().size();
  // Counts the attachments stored for sending; the refused command must not leave a new one.
  const auto outbound = [&] {
    return std::ranges::count_if(cloud_.object_keys(),
                                 [](const std::string& k) { return k.starts_with("agreement-signings/b1/outbound/"); });
  };
  const auto stored = outbound();
  EXPECT_EQ(run.error("send_plan_agreement", {{"planId", "plan-1"}, {"to", "ahmed@example.mv"}}),
            "This agreement was signed before its signed paper was kept, so it cannot be sent as the signed agreement. "
            "Withdraw the signing and have it signed again to send it.");
  EXPECT_EQ(signing_->emails_copy().size(), before);
  EXPECT_EQ(outbound(), stored);

  // No label: the plain name; a one-month plan reads "1 months".
  run.value("send_plan_agreement", {{"planId", "plan-2"}, {"to", "x@example.mv"}});
  body = signing_->emails_copy().back();
  EXPECT_EQ(body["fileName"], "Installment agreement.pdf");
  // (600 - 100) / 1 = 500.00.
  EXPECT_EQ(body["facts"][0]["value"], "MVR 500.00");
  EXPECT_EQ(body["facts"][1]["value"], "1 months");
}

// Each command is tried as a cashier without access, then without a connection, then on a document
// the cloud does not have. The three blocks share one cloud double, so the shop is made again for
// each.
TEST_F(AgreementsEndToEnd, GatesComeFirstAndOfflineNothingIsSent) {
  const Json calls[] = {
      Json{{"cmd", "document_agreement"}, {"args", {{"documentId", "inv-1"}}}},
      Json{{"cmd", "save_document_agreement"}, {"args", {{"documentId", "inv-1"}, {"patch", Json::object()}}}},
      Json{{"cmd", "send_document_agreement"}, {"args", {{"documentId", "inv-1"}, {"to", "a@b.mv"}}}},
      Json{{"cmd", "share_document_agreement"}, {"args", {{"documentId", "inv-1"}}}},
      Json{{"cmd", "amend_document_agreement"}, {"args", {{"documentId", "inv-1"}}}},
      Json{{"cmd", "reset_document_agreement"}, {"args", {{"documentId", "inv-1"}}}},
      Json{{"cmd", "send_plan_agreement"}, {"args", {{"planId", "plan-1"}, {"to", "a@b.mv"}}}},
  };
  {
    AgreementShop cashier(cloud_, "cashier");
    HeadlessRun run(cashier.data(), cloud_.range_url(), cashier.credentials());
    // There is no wait for the connection in this run: the refusal for the role is expected
    // whether or not the cloud has been reached yet.
    for (const auto& c : calls) {
      // The two names match the two permissions switched off in the shop: installments for the
      // plan command and invoices for the others.
      const std::string area = c["cmd"] == "send_plan_agreement" ? "installment plans" : "invoices and quotes";
      EXPECT_EQ(run.error(c["cmd"].get<std::string>(), c["args"]), "Your role does not have access to " + area +
                                                    ". Ask the business owner to allow it on the web app (Settings → Team).");
    }
  }
  // Forgets the requests of the cashier's run, so the checks for empty lists below speak of the
  // later runs alone.
  cloud_.clear_requests();
  {
    AgreementShop owner(cloud_, "owner");
    // The program is pointed at a port where nothing listens, while the shop's rows are already in
    // the local store.
    HeadlessRun run(owner.data(), FakeCloud::closed_port_url(), owner.credentials());
    for (const auto& c : calls) {
      EXPECT_EQ(run.error(c["cmd"].get<std::string>(), c["args"]), "This needs an internet connection.") << c.dump();
    }
  }
  EXPECT_TRUE(signing_->emails_copy().empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links").empty());
  {
    AgreementShop owner(cloud_, "owner");
    HeadlessRun run(owner.data(), cloud_.range_url(), owner.credentials());
    ASSERT_TRUE(run.wait_online());
    // A document this computer has but the cloud has not.
    {
      // The lock is taken in a block of its own, so it is released before the commands below need
      // the same store.
      auto g = lock_db(*run.app().store);
      ASSERT_TRUE(upsert_row(*g, "cloud_invoices", Json{{"id", "inv-local"}, {"business_id", "b1"}, {"type", "invoice"}}));
    }
    for (const char* cmd : {"document_agreement", "share_document_agreement", "amend_document_agreement",
                            "reset_document_agreement"}) {
      EXPECT_EQ(run.error(cmd, {{"documentId", "inv-local"}}),
                "That document is not in the cloud yet. Let it sync, then try again.")
          << cmd;
    }
    // Tried apart from the others because it also needs an address to send to.
    EXPECT_EQ(run.error("send_document_agreement", {{"documentId", "inv-local"}, {"to", "a@b.mv"}}),
              "That document is not in the cloud yet. Let it sync, then try again.");
    // The document is looked for before its links, so a document the cloud lacks causes no request
    // for them.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links").empty());
  }
}

}  // namespace
}  // namespace pos::test
