// Quotes and invoices from end to end: the program's own setup hook and headless shell on a prepared
// data directory, FakeCloud as the cloud. Documents are saved online (numbered by the cloud's
// procedure) and offline (numbered by the till's series), edited, paid, and pushed by the sync loop
// until the cloud holds them.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/util/log.hpp"
#include "print/pdf/word_template.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/fake_cloud_documents.hpp"
#include "tests/support/fake_cloud_jobs.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// A business as the cloud knows it, copied to this computer as a pull would, its owner signed in.
class DocumentShop : public CloudShop {
 public:
  explicit DocumentShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", owner()},
                       {"timezone", "Indian/Maldives"}});
    add("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "MVR"}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    for (const char* table : {"cloud_invoices", "cloud_invoice_payments"}) cloud_.put_rows(table, {});
    copy_to_store("b1");
  }
};

Json invoice_input(Json extra = Json::object()) {
  Json in = {{"businessId", "b1"},
             {"kind", "invoice"},
             {"customerName", "Hawwa Ali"},
             {"lines", Json::array({{{"name", "Tea"}, {"quantity", 2}, {"unitPrice", 50}}})}};
  in.update(extra);
  return in;
}

class DocumentsEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;
  DocumentShop shop_{cloud_};
  std::shared_ptr<JobCalls> jobs_ = serve_sync_jobs(cloud_);

  // Waits until nothing waits to be pushed or run and the cloud holds `count` documents.
  void wait_for_push(HeadlessRun& run, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run.pending_outbox() == 0 && run.pending_jobs() == 0 && cloud_.rows("cloud_invoices").size() >= count) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pending " << run.pending_outbox() << " outbox, " << run.pending_jobs() << " jobs; cloud documents "
           << cloud_.rows("cloud_invoices").size();
  }
  Json in_cloud(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", std::string()) == id) return r;
    }
    return Json();
  }
  std::size_t number_requests() { return cloud_.requests_to("/rest/v1/rpc/next_invoice_document_number").size(); }
};

TEST_F(DocumentsEndToEnd, OnlineTheCloudNumbersAndHoldsTheDocuments) {
  serve_document_numbers(cloud_);
  std::mutex log_mutex;
  std::size_t unexpected = 0;
  const int capture = add_log_destination(LogFilter::parse("warn"), [&](LogLevel, std::string_view line) {
    std::lock_guard lock(log_mutex);
    unexpected += line.find("unexpected number from the cloud: 7") != std::string_view::npos;
  });
  HeadlessRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
  ASSERT_TRUE(run.wait_online());

  // The procedure's number, unchanged; what the page sent as number and business is not used.
  Json sent = run.value("save_document", {{"input", invoice_input({{"number", "X-9"}, {"businessId", "b2"}})}});
  EXPECT_EQ(sent["invoice_number"], "INV-0001");
  EXPECT_EQ(sent["business_id"], "b1");
  EXPECT_EQ(sent["status"], "sent");
  const std::string sent_id = sent["id"];

  // A draft edited twice: the cloud is asked nothing more and the number stays.
  Json draft = run.value("save_document", {{"input", invoice_input({{"saveAs", "draft"}})}});
  EXPECT_EQ(draft["invoice_number"], "INV-0002");
  for (int i = 0; i < 2; ++i) {
    Json edited = run.value("save_document", {{"input", invoice_input({{"id", draft["id"]}, {"number", "X-10"},
                                                                        {"discount", 10}, {"saveAs", "draft"}})}});
    EXPECT_EQ(edited["invoice_number"], "INV-0002");
    EXPECT_EQ(edited["total"], 90);
  }
  EXPECT_EQ(number_requests(), 2u);
  EXPECT_EQ(run.error("save_document", {{"input", invoice_input({{"id", sent_id}})}}),
            "An invoice is edited only while it is a draft. Once sent, cancel it and make a new one.");

  // The cloud answering something that is no number: the local series, one log line each.
  cloud_.on_rpc("next_invoice_document_number", [](const FakeRequest&) { return FakeReply{200, Json(7)}; });
  Json local = run.value("save_document", {{"input", invoice_input()}});
  EXPECT_EQ(local["invoice_number"], "INV-T1-0001");
  {
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(unexpected, 1u);
  }
  remove_log_destination(capture);

  Json paid = run.value("record_payment", {{"input", {{"invoiceId", sent_id}, {"amount", 100}, {"method", "cash"}}}});
  EXPECT_EQ(paid["payment_status"], "paid");

  wait_for_push(run, 3);
  // One code job per document, however often it was saved, and each code kept here.
  for (const std::string id : {sent_id, draft["id"].get<std::string>(), local["id"].get<std::string>()}) {
    EXPECT_TRUE(run.meta("doc_code:invoice:" + id).has_value()) << id;
  }
  {
    auto g = lock_db(*run.app().store);
    EXPECT_EQ(UNWRAP(g->query_int("SELECT count(*) FROM jobs WHERE kind = 'issue_code'")), 3);
  }
  Json pushed = in_cloud("cloud_invoices", sent_id);
  EXPECT_EQ(pushed["invoice_number"], "INV-0001");
  EXPECT_EQ(pushed["status"], "paid");
  EXPECT_EQ(pushed["business_id"], "b1");
  EXPECT_EQ(in_cloud("cloud_invoices", draft["id"])["total"], 90);
  EXPECT_EQ(in_cloud("cloud_invoices", local["id"])["invoice_number"], "INV-T1-0001");
  ASSERT_EQ(cloud_.rows("cloud_invoice_payments").size(), 1u);
  EXPECT_EQ(cloud_.rows("cloud_invoice_payments")[0]["invoice_id"], sent_id);
  EXPECT_EQ(cloud_.rows("cloud_invoice_payments")[0]["created_by"], shop_.owner());
}

TEST_F(DocumentsEndToEnd, OfflineTheTillNumbersAndTheCloudGetsThemLater) {
  std::string first, second;
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    Json a = offline.value("save_document", {{"input", invoice_input()}});
    Json b = offline.value("save_document", {{"input", invoice_input({{"kind", "quote"}, {"number", "Q-1"}})}});
    Json c = offline.value("save_document", {{"input", invoice_input({{"saveAs", "draft"}})}});
    EXPECT_EQ(a["invoice_number"], "INV-T1-0001");
    EXPECT_EQ(b["invoice_number"], "QUO-T1-0001");
    EXPECT_EQ(c["invoice_number"], "INV-T1-0002");
    EXPECT_EQ(offline.meta("counter:b1:INV:T1"), "2");
    EXPECT_EQ(offline.value("document_number_preview", {{"kind", "invoice"}}), "INV-0001");
    EXPECT_GT(offline.pending_outbox(), 0);
    first = a["id"];
    second = c["id"];
  }
  EXPECT_TRUE(cloud_.rows("cloud_invoices").empty());
  EXPECT_EQ(number_requests(), 0u);

  HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
  wait_for_push(online, 3);
  EXPECT_EQ(in_cloud("cloud_invoices", first)["invoice_number"], "INV-T1-0001");
  EXPECT_EQ(in_cloud("cloud_invoices", second)["invoice_number"], "INV-T1-0002");
  EXPECT_EQ(in_cloud("cloud_invoices", second)["status"], "draft");
  EXPECT_EQ(online.value("documents", {{"kind", "invoice"}}).size(), 2u);
}

// A payment, a reminder schedule and a supplier's answer from the page with a key given twice are
// refused before anything is written: which of the two amounts was meant is not the till's guess.
TEST_F(DocumentsEndToEnd, ARecordWithAKeyGivenTwiceIsRefusedAndWritesNothing) {
  HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
  const std::string id = offline.value("save_document", {{"input", invoice_input()}})["id"];
  const Json before = offline.row("cloud_invoices", id);
  const auto outbox_before = offline.pending_outbox();
  struct Case {
    const char* cmd;
    std::string args;
    const char* arg;
    const char* key;
  };
  const Case cases[] = {
      {"record_payment",
       R"({"input":{"invoiceId":")" + id + R"(","amount":10,"amount":100,"method":"cash"}})", "input", "amount"},
      {"set_invoice_reminders",
       R"({"id":")" + id + R"(","options":{"before_due_days":[3],"before_due_days":[7],"after_due_frequency":"weekly"}})",
       "options", "before_due_days"},
      {"answer_price_request", R"({"id":"po-1","answers":[{"index":0,"costPerUnit":4,"costPerUnit":5}]})", "answers",
       "costPerUnit"},
  };
  for (const auto& c : cases) {
    const Json a = offline.answer(offline.send_text(c.cmd, c.args));
    EXPECT_EQ(a["ok"], false) << c.args;
    EXPECT_EQ(a.value("error", std::string()), std::string("invalid args `") + c.arg + "` for command `" + c.cmd +
                                                   "`: duplicate field `" + c.key + "`")
        << c.args;
  }
  const Json after = offline.row("cloud_invoices", id);
  EXPECT_EQ(after.value("amount_paid", Json()), before.value("amount_paid", Json()));
  EXPECT_EQ(after.value("reminder_options", Json()), before.value("reminder_options", Json()));
  EXPECT_EQ(after.value("reminders_enabled", Json()), before.value("reminders_enabled", Json()));
  EXPECT_EQ(offline.pending_outbox(), outbox_before);
  EXPECT_TRUE(offline.value("document_payments", {{"id", id}}).empty());
}

// Documents e-mailed from this computer: the sync engine's own job runs the cloud's e-mail
// function, and only once the document's row, in the state the mail shows, is in the cloud.
TEST_F(DocumentsEndToEnd, EmailLeavesOnlyOnceTheDocumentsRowIsInTheCloud) {
  struct Mail {
    std::string id;
    Json cloud_row;  // the document as the cloud held it when the mail was asked for
    std::string pdf;
  };
  std::mutex mutex;
  std::vector<Mail> mails;
  cloud_.on_function("retail-send-invoice", [&](const FakeRequest& r) {
    const Json body = r.json();
    Mail mail{body.value("invoiceId", std::string()), Json(),
              print::decode_base64(body.value("pdfBase64", std::string())).value_or("")};
    for (const auto& row : cloud_.rows("cloud_invoices"))
      if (row.value("id", std::string()) == mail.id) mail.cloud_row = row;
    std::lock_guard lock(mutex);
    mails.push_back(std::move(mail));
    return FakeReply{200, Json{{"success", true}}};
  });
  const auto mails_now = [&] {
    std::lock_guard lock(mutex);
    return mails;
  };
  const Json email = {{"customerEmail", "hawwa@reef.test"}, {"saveAs", "draft"}};

  std::string invoice_id, quote_id;
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    invoice_id = offline.value("save_document", {{"input", invoice_input(email)}})["id"];
    Json quote = email;
    quote["kind"] = "quote";
    quote_id = offline.value("save_document", {{"input", invoice_input(quote)}})["id"];
    for (const std::string& id : {invoice_id, quote_id}) {
      const Json queued = offline.value("email_document", {{"id", id}});
      EXPECT_EQ(queued["queued"], true) << queued.dump();
      EXPECT_TRUE(queued["jobId"].is_number_integer()) << queued.dump();
    }
    EXPECT_EQ(offline.count("SELECT count(*) FROM jobs WHERE kind = 'email_invoice' AND status = 'pending'"), 2);
  }
  EXPECT_TRUE(cloud_.rows("cloud_invoices").empty());
  EXPECT_TRUE(mails_now().empty());

  // The first push of a document is turned away (the cloud busy): that round goes on to pull and to
  // run jobs, and the mails must wait for a later round that brings the rows.
  cloud_.fail_next("/rest/v1/cloud_invoices", 503, R"({"message":"busy"})");
  HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
  ASSERT_TRUE(online.wait_online());
  wait_for_push(online, 2);
  auto sent = mails_now();
  ASSERT_EQ(sent.size(), 2u);
  std::map<std::string, std::string> status_when_mailed;
  for (const auto& mail : sent) {
    ASSERT_TRUE(mail.cloud_row.is_object()) << mail.id << ": the mail was asked for before the row arrived";
    status_when_mailed[mail.id] = mail.cloud_row.value("status", std::string());
    EXPECT_EQ(mail.cloud_row["sent_method"], "email") << mail.id;
  }
  EXPECT_EQ(status_when_mailed, (std::map<std::string, std::string>{{invoice_id, "sent"}, {quote_id, "quoted"}}));

  // Online a sent document is mailed as it is: no change to push, and the answer says it left.
  const Json again = online.value("email_document", {{"id", invoice_id}});
  EXPECT_EQ(again["queued"], false) << again.dump();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (mails_now().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  sent = mails_now();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].id, invoice_id);
  EXPECT_EQ(sent[2].cloud_row["status"], "sent");

  if (!print::testing::pdf_readers_installed() || !print::testing::tool_installed("qpdf")) return;
  TempDir files;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string path = (files.path() / ("mail" + std::to_string(i) + ".pdf")).string();
    print::testing::write_bytes(path, sent[i].pdf);
    const auto check = print::testing::run_tool({"qpdf", "--check", path});
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace pos::test
