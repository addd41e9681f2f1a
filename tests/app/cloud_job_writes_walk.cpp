// The posting, reversal, upload and file release jobs with each of their writes cut in every way
// an answer says nothing of the outcome (and a gateway's 503 before the write as the control), the
// program killed while the write waits for its answer, and restarted between a lost answer and the
// next run, then run again as the queue runs them: each ends done, with its work in the cloud once.
// Counted in the one figure of the cloud writes walk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/store/row_writes.hpp"
#include "tests/app/cloud_write_walks.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/cut_off_http.hpp"
#include "tests/support/fresh_child.hpp"
#include "tests/support/shifted_clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The job kinds that send an e-mail or a notice, walked by the notice walk.
constexpr std::string_view kNoticeJobKinds[] = {"email_invoice",    "email_payment_receipt", "email_purchase_order",
                                                "invoice_reminder", "transaction_email",     "notify_order",
                                                "notify_delivery"};

// A balanced entry of two lines.
const Json kCutEntryLines = Json::parse(
    R"([{"account_code":"2100","debit":10,"credit":0},{"account_code":"1000","debit":0,"credit":10}])");
const std::string kCutPhoto = std::string("\xFF\xD8\xFF\xE0\0\r\n photo", 13);

class JobsCutEveryWay : public JobsTest {
 public:
  // Every write of every job kind cut every way; the walks made and those safe added to `count`.
  void walk(WalkCount& count);
  // The e-mail and notice kinds, each send cut every way, counted the same.
  void walk_notices(WalkCount& count);

  // The table's setups and counts reach these.
  using JobsTest::cloud_;
  using JobsTest::stage;
  using JobsTest::store_;

 protected:
  void SetUp() override {
    JobsTest::SetUp();
    late_ = std::make_shared<CutOffHttp>(client_->http);
    client_->http = late_;
    // As the program keeps them: what is unconfirmed outlives a restart.
    client_->unconfirmed.keep_in(store_);
    serve_storage_release();
  }

  // The storage clean-up lets go of the files at the addresses it is given: they are gone from
  // storage, and a second release of the same addresses finds nothing more to remove.
  void serve_storage_release() {
    cloud_.on_function("retail-storage-cleanup", [this](const FakeRequest& r) {
      const Json urls = r.json().value("urls", Json::array());
      std::size_t released = 0;
      for (const auto& url : urls) {
        const std::string address = url.is_string() ? url.get<std::string>() : std::string();
        if (address.starts_with(kCdn)) released += cloud_.remove_object(address.substr(kCdn.size())) ? 1 : 0;
      }
      return FakeReply{200, Json{{"success", true}, {"released", released}}};
    });
  }
  static constexpr std::string_view kCdn = "https://cdn.test/";

  // The program ends and starts again over the same data directory: the store is opened anew and
  // the client takes up what the store kept; nothing else of the earlier run is left.
  void restart_program() {
    const auto session = client_->session.get();
    client_.reset();
    store_.reset();
    auto reopened = open_store(dir_.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
    store_ = std::shared_ptr<Store>(std::move(*reopened));
    client_ = test_client(cloud_.url());
    if (session) set_session(*client_, *session);
    late_ = std::make_shared<CutOffHttp>(client_->http);
    client_->http = late_;
    client_->unconfirmed.keep_in(store_);
  }

  // The job run by a child process over the same data directory, killed once its `step`-th write
  // (from 0) was applied, before any answer came. False when the job ended without sending it.
  bool run_killed_at(const std::string& kind, const Json& payload, int step) {
    cloud_.cut_answer("/", FakeCloud::AnswerCut::Withheld, 1, "write", step);
    return run_killed_while_withheld(cloud_, "walk-job",
                                     {{"data_dir", dir_.path().string()},
                                      {"cloud_url", cloud_.url()},
                                      {"session", walk_session_input(client_->session.get())},
                                      {"now", walk_clock_input()},
                                      {"kind", kind},
                                      {"payload", payload}});
  }

  void cut(const WalkWay& way, int step) {
    if (way == WalkCut::TimedOut) {
      late_->time_out_after_send("/", "write", 1, step);
    } else if (way.cut != WalkCut::Killed) {  // run_killed_at cuts it
      cut_answer_in_way(cloud_, way, "/", "write", step);
    }
  }
  bool cut_waiting() { return cloud_.faults_waiting() > 0 || late_->late_waiting() > 0; }

 public:
  void clear_cloud_tables() {
    for (const char* table : {"cloud_journal_entries", "cloud_journal_lines", "cloud_supplier_bill_payments",
                              "cloud_expenses", "cloud_products", "cloud_chart_of_accounts", "cloud_invoices",
                              "cloud_inventory_reservations", "cloud_coupons", "cloud_coupon_redemptions",
                              "cloud_document_codes", "cloud_purchase_orders", "cloud_tax_filings"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
  }
  void local_row(const std::string& table, const Json& row) {
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, table, row).has_value());
  }
  Json local(const std::string& table, const std::string& id) {
    auto g = lock_db(*store_);
    auto row = get_row(*g, table, id);
    return row && *row ? **row : Json(nullptr);
  }
  // The holds of a document in this status.
  int holds_of(const std::string& document, const std::string& status) {
    int n = 0;
    for (const auto& h : cloud_.rows("cloud_inventory_reservations")) n += h["invoice_id"] == document && h["status"] == status;
    return n;
  }
  std::vector<Json> entries_of(const std::string& source_type) {
    std::vector<Json> out;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      if (e["source_type"] == source_type) out.push_back(e);
    }
    return out;
  }


 protected:
  std::shared_ptr<CutOffHttp> late_;
};

struct CutJob {
  const char* kind;
  // Puts the cloud's and this computer's rows in place; answers the payload.
  std::function<Json(JobsCutEveryWay&)> setup;
  // How many times the job's work stands in the cloud (1 when done once and linked where it links).
  std::function<int(JobsCutEveryWay&)> held;
  // The cloud keeps nothing to look for and its call is not known to be safe to repeat: a run
  // whose outcome is unknown (a gateway's 503 too) leaves the job for a person, saying so.
  bool left_for_a_person = false;
};

void JobsCutEveryWay::walk(WalkCount& count) {
  std::size_t& walks = count.walks;
  std::size_t& safe = count.safe;
  const std::vector<CutJob> jobs = {
      {"post_bill_payment",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_supplier_bill_payments", {Json{{"id", "pay-1"}}});
         return Json{{"businessId", "b1"}, {"paymentId", "pay-1"}, {"billNumber", "B-7"}, {"date", "2025-03-01"},
                     {"amount", 50},       {"total", 100},         {"subtotal", 90},    {"tax", 10},
                     {"method", "cash"}};
       },
       [](JobsCutEveryWay& t) {
         const auto entries = t.entries_of("expense_payment");
         const Json payment = t.cloud_.rows("cloud_supplier_bill_payments").at(0);
         const bool linked = !entries.empty() && payment.value("journal_entry_id", Json()) == entries[0]["id"];
         return linked ? static_cast<int>(entries.size()) : 0;
       }},
      {"post_expense_payment",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_expenses", {Json{{"id", "e1"}, {"expense_number", "EXP-3"}, {"journal_entry_id", nullptr}}});
         return Json{{"businessId", "b1"}, {"paymentId", "ep-1"}, {"expenseId", "e1"}, {"date", "2025-03-02"},
                     {"amount", 50},       {"total", 50},          {"subtotal", 45},     {"tax", 5},
                     {"method", "cash"}};
       },
       [](JobsCutEveryWay& t) {
         const auto entries = t.entries_of("expense_payment");
         const Json expense = t.cloud_.rows("cloud_expenses").at(0);
         const bool linked = !entries.empty() && expense.value("journal_entry_id", Json()) == entries[0]["id"];
         return linked ? static_cast<int>(entries.size()) : 0;
       }},
      {"reverse_payment_postings",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_journal_entries", {Json{{"id", "je-9"}, {"business_id", "b1"}, {"source_type", "expense"},
                                                          {"source_id", "e-9"}, {"reference", "E-9"}}});
         t.cloud_.put_rows("cloud_journal_lines",
                           {Json{{"id", "jl-5"}, {"journal_entry_id", "je-9"}, {"debit", 3}, {"credit", 0}},
                            Json{{"id", "jl-6"}, {"journal_entry_id", "je-9"}, {"debit", 0}, {"credit", 3}}});
         return Json{{"businessId", "b1"}, {"paymentIds", Json::array({"e-9"})}};
       },
       [](JobsCutEveryWay& t) { return static_cast<int>(t.entries_of("reversal").size()); }},
      {"upload_product_photo",
       [](JobsCutEveryWay& t) {
         const auto file = t.stage("mug.jpg", kCutPhoto);
         t.cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"image", nullptr}}});
         t.local_row("cloud_products", Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Mug"}, {"image", nullptr}});
         {
           auto g = lock_db(*t.store_);
           EXPECT_TRUE(meta_set(*g, "pending_photo:p1", "mug.jpg"));
         }
         return Json{{"file", file.string()}, {"productId", "p1"}, {"businessId", "b1"}};
       },
       [](JobsCutEveryWay& t) {
         const auto stored = t.cloud_.object("r2/product-images/b1/mug.jpg");
         const std::string url = "https://cdn.test/product-images/b1/mug.jpg";
         const bool set = stored && stored->bytes == kCutPhoto && t.cloud_.rows("cloud_products").at(0)["image"] == url &&
                          t.local("cloud_products", "p1").value("image", Json()) == url;
         return set ? 1 : 0;
       }},
      {"upload_attachment",
       [](JobsCutEveryWay& t) {
         const auto file = t.stage("receipt.pdf", kCutPhoto);
         t.local_row("cloud_expenses", Json{{"id", "e1"}, {"business_id", "b1"}, {"amount", 12}, {"attachments", Json::array()}});
         return Json{{"target", Json{{"kind", "expense"}, {"id", "e1"}}},
                     {"file", file.string()},
                     {"objectPath", "b1/e1/receipt.pdf"},
                     {"storage", "r2"},
                     {"mime", "application/pdf"},
                     {"name", "receipt.pdf"},
                     {"businessId", "b1"}};
       },
       [](JobsCutEveryWay& t) {
         const auto stored = t.cloud_.object("r2/b1/e1/receipt.pdf");
         const Json kept = t.local("cloud_expenses", "e1").value("attachments", Json::array());
         return stored && stored->bytes == kCutPhoto ? static_cast<int>(kept.size()) : 0;
       }},
      // Stock held for an invoice: one hold a line, however often the hold was asked.
      {"reserve_invoice",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"stock", 10}}});
         t.cloud_.put_rows("cloud_invoices", {Json{{"id", "i1"}, {"business_id", "b1"},
                                                   {"items", Json::array({{{"product_id", "p1"}, {"name", "Mug"}, {"quantity", 2}}})}}});
         return Json{{"invoiceId", "i1"}};
       },
       [](JobsCutEveryWay& t) { return t.holds_of("i1", "active"); }},
      // A quote's hold moved to its invoice: the invoice holds it once, the quote no more.
      {"transfer_quote_reservation",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_inventory_reservations", {Json{{"id", "h1"}, {"invoice_id", "q1"}, {"product_id", "p1"},
                                                                 {"quantity", 2}, {"status", "active"}}});
         return Json{{"quoteId", "q1"}, {"invoiceId", "i1"}};
       },
       [](JobsCutEveryWay& t) { return t.holds_of("q1", "active") == 0 ? t.holds_of("i1", "active") : 0; }},
      // A cancelled invoice's stock given back.
      {"cancel_invoice",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_invoices", {Json{{"id", "i1"}, {"business_id", "b1"}, {"status", "cancelled"}}});
         t.cloud_.put_rows("cloud_inventory_reservations", {Json{{"id", "h1"}, {"invoice_id", "i1"}, {"product_id", "p1"},
                                                                 {"quantity", 2}, {"status", "active"}}});
         return Json{{"invoiceId", "i1"}, {"afterCancel", true}};
       },
       [](JobsCutEveryWay& t) { return t.holds_of("i1", "active") == 0 ? t.holds_of("i1", "released") : 0; }},
      // A till sale's coupon: one redemption, the coupon's use counted once.
      {"redeem_coupon",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_coupons", {Json{{"id", "k1"}, {"business_id", "b1"}, {"code", "SUMMER10"}, {"used_count", 0}}});
         return Json{{"businessId", "b1"}, {"transactionId", "t1"}, {"code", "summer10"}, {"amount", 5}};
       },
       [](JobsCutEveryWay& t) {
         const auto redemptions = static_cast<int>(t.cloud_.rows("cloud_coupon_redemptions").size());
         return t.cloud_.rows("cloud_coupons").at(0).value("used_count", 0) == redemptions ? redemptions : 0;
       }},
      // A tax payment and a manual entry posted to the journal once each.
      {"post_tax_payment",
       [](JobsCutEveryWay& t) {
         // The report it is paid for: the job moves its version before it posts (a write of its own).
         t.cloud_.put_rows("cloud_tax_filings", {Json{{"id", "f1"}, {"business_id", "b1"}, {"status", "filed"},
                                                      {"updated_at", "2025-03-03T09:00:00+00:00"}}});
         return Json{{"businessId", "b1"}, {"filingId", "f1"}, {"date", "2025-03-03"}, {"description", "GST paid"},
                     {"reference", "GST-Q1"}, {"lines", kCutEntryLines}};
       },
       [](JobsCutEveryWay& t) { return static_cast<int>(t.entries_of("tax_payment").size()); }},
      {"post_manual_entry",
       [](JobsCutEveryWay&) {
         return Json{{"businessId", "b1"}, {"date", "2025-03-04"}, {"description", "Owner's drawings"},
                     {"reference", "JV-7"}, {"lines", kCutEntryLines}};
       },
       [](JobsCutEveryWay& t) { return static_cast<int>(t.entries_of("manual").size()); }},
      // A document's code: the cloud issues a new one on every call, so it holds one, and a code
      // kept here is the one it gave.
      {"issue_code",
       [](JobsCutEveryWay& t) {
         auto g = lock_db(*t.store_);
         EXPECT_TRUE(g->execute("DELETE FROM meta WHERE key = ?1", {doc_code_key("invoice", "i1")}).has_value());
         return Json{{"kind", "invoice"}, {"refId", "i1"}};
       },
       [](JobsCutEveryWay& t) {
         const auto codes = t.cloud_.rows("cloud_document_codes");
         std::optional<std::string> kept;
         {
           auto g = lock_db(*t.store_);
           auto stored = stored_doc_code(*g, "invoice", "i1");
           if (stored && *stored) kept = **stored;
         }
         const bool kept_is_its = !kept || (codes.size() == 1 && *kept == codes[0]["code"].get<std::string>());
         return kept_is_its ? static_cast<int>(codes.size()) : static_cast<int>(codes.size()) + 10;
       },
       true},
      // A received order's stock revalued: the cloud revalues again on every call.
      {"revalue_po_stock",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_purchase_orders", {Json{{"id", "po1"}, {"stock_revaluations", 0}}});
         return Json{{"purchaseOrderId", "po1"}};
       },
       [](JobsCutEveryWay& t) { return t.cloud_.rows("cloud_purchase_orders").at(0).value("stock_revaluations", 0); },
       true},
      // Files no longer used let go: those named are gone from storage, the one still used stays.
      {"release_files",
       [](JobsCutEveryWay& t) {
         for (const char* key : {"product-images/b1/old.jpg", "product-images/b1/older.jpg", "product-images/b1/now.jpg"}) {
           t.cloud_.put_object(key, StoredObject{"jpeg", "image/jpeg", {}});
         }
         return Json{{"businessId", "b1"},
                     {"urls", Json::array({"https://cdn.test/product-images/b1/old.jpg",
                                           "https://cdn.test/product-images/b1/older.jpg"})}};
       },
       [](JobsCutEveryWay& t) {
         const bool released = !t.cloud_.object("product-images/b1/old.jpg") && !t.cloud_.object("product-images/b1/older.jpg");
         return released && t.cloud_.object("product-images/b1/now.jpg") ? 1 : 0;
       }},
  };

  for (const auto& job : jobs) {
    SCOPED_TRACE(job.kind);
    int steps = -1;
    for (const auto& way : walk_ways()) {
      for (int step = 0; steps < 0 || step < steps; ++step) {
        SCOPED_TRACE(std::string(way.name) + ", write " + std::to_string(step + 1));
        clear_cloud_tables();
        const Json payload = job.setup(*this);
        cloud_.clear_requests();
        cut(way, step);
        JobOutcome outcome = JobOutcome::retry("killed");
        // The runs after the cut, long after it in the waited way.
        std::optional<ShiftedClock> later;
        std::optional<ScopedClock> use_later;
        if (way == WalkCut::Killed) {
          // The queue still holds the job after the kill: the next start runs it again.
          if (run_killed_at(job.kind, payload, step)) restart_program();
        } else {
          outcome = run(job.kind, payload);
          if (way == WalkCut::Restarted && !cut_waiting()) restart_program();
          if (way == WalkCut::Waited) {
            later.emplace(clock().now() + kWalkWait);
            use_later.emplace(*later);
          }
        }
        if (cut_waiting()) {
          cloud_.clear_faults();
          late_->restore();
          if (steps < 0) {
            ASSERT_GT(step, 0) << "the job sent no write";
            steps = step;
          } else {
            ADD_FAILURE() << "the cut write was never sent";
          }
          break;
        }
        // The queue runs a job again while it asks for it, or once the cloud is reached again after
        // a time-out; a few runs settle any of these.
        const auto again = [](const JobOutcome& o) {
          return o.kind == JobOutcome::Kind::Retry || o.kind == JobOutcome::Kind::Offline;
        };
        for (int run_again = 0; again(outcome) && run_again < 3; ++run_again) {
          outcome = run(job.kind, payload);
        }
        // Refused by the service (nothing of the refused write applied): a person runs the job
        // again from the list of jobs, as after any refusal.
        if (outcome.kind == JobOutcome::Kind::Failed && outcome != JobOutcome::failed(std::string(kCloudNotConfirmed)) &&
            way == WalkCut::Answered) {
          outcome = run(job.kind, payload);
          for (int run_again = 0; again(outcome) && run_again < 3; ++run_again) outcome = run(job.kind, payload);
        }
        const int held = job.held(*this);
        JobOutcome expected = JobOutcome::done();
        int once = 1;
        if (job.left_for_a_person && outcome != JobOutcome::done()) {
          expected = JobOutcome::failed(std::string(kCloudNotConfirmed));
          // A gateway's 503 came before anything was applied.
          once = way == WalkCut::UnavailableBefore ? 0 : 1;
        }
        const bool ok = outcome == expected && held == once;
        EXPECT_EQ(outcome, expected);
        EXPECT_EQ(held, once) << "the cloud holds the job's work " << held << " times";
        ++walks;
        safe += ok ? 1 : 0;
      }
    }
  }
  // Every job kind the program runs is walked: here, or (the e-mails and notices, which wait for a
  // person instead of running again after an unknown outcome) by the notice walk of the jobs'
  // messages. A kind registered later fails here until it is walked.
  for (const auto& kind : job_handler_kinds()) {
    const bool here = std::ranges::any_of(jobs, [&](const CutJob& j) { return kind == j.kind; });
    if (!here && std::ranges::find(kNoticeJobKinds, kind) == std::end(kNoticeJobKinds)) {
      ADD_FAILURE() << "no walk for the job " << kind;
      ++walks;
    }
  }
}

// An e-mail or notice the function sent whose answer then went wrong in any way, or whose program
// was killed before the answer came: the job is not sent again blindly but waits for a person,
// saying it may already have been sent. Sent once.
void JobsCutEveryWay::walk_notices(WalkCount& count) {
  using Cut = FakeCloud::AnswerCut;
  const struct {
    const char* way;
    std::function<void(const std::string&)> cut;
    std::size_t sent;
  } ways[] = {
      {"dropped", [&](const std::string& path) { cloud_.cut_answer(path, Cut::Dropped); }, 1},
      {"timed out", [&](const std::string& path) { late_->time_out_after_send(path); }, 1},
      {"a gateway's 504 page", [&](const std::string& path) { cloud_.cut_answer(path, Cut::GatewayPage); }, 1},
      {"a 500 after the send", [&](const std::string& path) { cloud_.cut_answer(path, Cut::ServerError); }, 1},
      // A gateway's 503 says nothing of what stands behind it: a person decides here too.
      {"a gateway's 503 before", [&](const std::string& path) { cloud_.cut_answer(path, Cut::UnavailableBefore); }, 0},
  };
  const struct {
    std::string_view kind;
    Json payload;
    const char* function;
  } kinds[] = {
      {"email_invoice", {{"invoiceId", "i1"}, {"businessId", "b1"}, {"pdfBase64", "JVBE"}}, "retail-send-invoice"},
      {"email_payment_receipt", {{"invoiceId", "i1"}, {"businessId", "b1"}, {"paymentId", "p1"}},
       "retail-send-payment-receipt"},
      {"email_purchase_order", {{"purchaseOrderId", "po1"}, {"businessId", "b1"}}, "retail-send-purchase-order"},
      {"invoice_reminder", {{"invoiceId", "i1"}, {"businessId", "b1"}}, "zivavavede-send-invoice-reminder"},
      {"transaction_email", {{"type", "order_placed"}}, "send-transaction-email"},
      {"notify_order", {{"businessId", "b1"}, {"orderId", "o1"}, {"eventType", "shipped"}},
       "retail-send-order-customer-notification"},
      {"notify_delivery", {{"businessId", "b1"}, {"deliveryOrderId", "d1"}, {"eventType", "out"}},
       "retail-send-delivery-notification"},
  };
  // Every kind the other walk leaves to this one is walked here.
  for (const auto kind : kNoticeJobKinds) {
    if (std::ranges::none_of(kinds, [&](const auto& k) { return k.kind == kind; })) {
      ADD_FAILURE() << "no walk for the notice job " << kind;
      count.walks += std::size(ways) + 1;  // and its kill
    }
  }
  for (const auto& k : kinds) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(k.kind) + ", " + w.way);
      {
        std::lock_guard lock(calls_->mutex);
        calls_->messages.clear();
      }
      w.cut(std::string("/functions/v1/") + k.function);
      const JobOutcome outcome = run(std::string(k.kind), k.payload);
      const std::size_t sent = calls_->messages_copy().size();
      EXPECT_EQ(outcome, JobOutcome::failed(std::string(kMayHaveBeenSent)));
      EXPECT_EQ(sent, w.sent);
      ++count.walks;
      count.safe += outcome == JobOutcome::failed(std::string(kMayHaveBeenSent)) && sent == w.sent ? 1 : 0;
    }
    // The program killed while the send waited for its answer: the queue still holds the job at
    // the next start, and that run does not send it again.
    SCOPED_TRACE(std::string(k.kind) + ", the program killed while the send waited for its answer");
    {
      std::lock_guard lock(calls_->mutex);
      calls_->messages.clear();
    }
    const bool reached = run_killed_at(std::string(k.kind), k.payload, 0);
    if (reached) restart_program();
    const JobOutcome outcome = run(std::string(k.kind), k.payload);
    const std::size_t sent = calls_->messages_copy().size();
    EXPECT_TRUE(reached) << "the send was never made";
    EXPECT_EQ(outcome, JobOutcome::failed(std::string(kMayHaveBeenSent)));
    EXPECT_EQ(sent, 1u);
    ++count.walks;
    count.safe += reached && outcome == JobOutcome::failed(std::string(kMayHaveBeenSent)) && sent == 1 ? 1 : 0;
  }
  // A connection never made sent nothing: the job waits for the cloud and goes then.
  late_->cut("/functions/v1/retail-send-invoice");
  const JobOutcome unsent = run("email_invoice", kinds[0].payload);
  late_->restore();
  const JobOutcome sent_then = run("email_invoice", kinds[0].payload);
  EXPECT_EQ(unsent, JobOutcome::offline());
  EXPECT_EQ(sent_then, JobOutcome::done());
  ++count.walks;
  count.safe += unsent == JobOutcome::offline() && sent_then == JobOutcome::done() ? 1 : 0;
}

}  // namespace

std::vector<WalkWay> walk_ways() {
  std::vector<WalkWay> ways = {{WalkCut::Dropped, {}, "dropped"}, {WalkCut::TimedOut, {}, "timed out"}};
  for (const AnswerClass c : kAnswerClasses) ways.push_back({WalkCut::Answered, c, answer_class_name(c)});
  ways.push_back({WalkCut::UnavailableBefore, {}, "a gateway's 503 before the write"});
  ways.push_back({WalkCut::Restarted, {}, "dropped, the program restarted before the retry"});
  ways.push_back({WalkCut::Waited, {}, "dropped, the retry " + std::to_string(kWalkWait.count()) + " minutes later"});
  ways.push_back({WalkCut::Killed, {}, "the program killed while the write waited for its answer"});
  return ways;
}

bool walk_way_before_the_write(const WalkWay& way, const std::string& path) {
  if (way.cut == WalkCut::UnavailableBefore) return true;
  return way.cut == WalkCut::Answered && !FakeCloud::classed_answer(way.answer, path).applied;
}

namespace {
std::mutex g_walked_mutex;
std::vector<AnswerClass> g_walked_classes;
}  // namespace

void note_walked_class(AnswerClass c) {
  std::lock_guard lock(g_walked_mutex);
  if (std::ranges::find(g_walked_classes, c) == g_walked_classes.end()) g_walked_classes.push_back(c);
}

std::vector<AnswerClass> classes_not_walked() {
  std::lock_guard lock(g_walked_mutex);
  std::vector<AnswerClass> missing;
  for (const AnswerClass c : kAnswerClasses) {
    if (std::ranges::find(g_walked_classes, c) == g_walked_classes.end()) missing.push_back(c);
  }
  return missing;
}

void cut_answer_in_way(FakeCloud& cloud, const WalkWay& way, const std::string& prefix, const std::string& method,
                       int step) {
  using Cut = FakeCloud::AnswerCut;
  switch (way.cut) {
    case WalkCut::Dropped:
    case WalkCut::Restarted:
    case WalkCut::Waited: cloud.cut_answer(prefix, Cut::Dropped, 1, method, step); break;
    case WalkCut::Answered:
      note_walked_class(way.answer);
      cloud.cut_answer_as(prefix, way.answer, 1, method, step);
      break;
    case WalkCut::UnavailableBefore: cloud.cut_answer(prefix, Cut::UnavailableBefore, 1, method, step); break;
    case WalkCut::Killed: cloud.cut_answer(prefix, Cut::Withheld, 1, method, step); break;
    case WalkCut::TimedOut: ADD_FAILURE() << "a time-out is cut by the program's HTTP client"; break;
  }
}

bool run_killed_while_withheld(FakeCloud& cloud, const std::string& role, const Json& input) {
  const pid_t child = start_fresh_child(role, input);
  if (child < 0) {
    ADD_FAILURE() << "no child process";
    return false;
  }
  bool reached = false;
  bool ended = false;
  int status = 0;
  // A bound far past any run, so a child that hangs fails the walk instead of stopping it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    if (cloud.wait_for_held(std::chrono::milliseconds(50))) {
      reached = true;
      break;
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
  }
  if (!reached && !ended) ADD_FAILURE() << "the child neither sent the withheld write nor ended";
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  cloud.let_held_go();
  return reached;
}

Json walk_session_input(const std::optional<Tokens>& session) {
  if (!session) return nullptr;
  return Json{{"access_token", session->access_token},
              {"refresh_token", session->refresh_token},
              {"expires_at", session->expires_at},
              {"user", session->user}};
}

std::optional<Tokens> walk_session_of(const Json& input) {
  const auto it = input.find("session");
  if (it == input.end() || !it->is_object()) return std::nullopt;
  Tokens t;
  t.access_token = it->value("access_token", std::string());
  t.refresh_token = it->value("refresh_token", std::string());
  t.expires_at = it->value("expires_at", std::int64_t{0});
  t.user = it->value("user", Json());
  return t;
}

Json walk_clock_input() {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock().now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point walk_clock_of(const Json& input) {
  const auto at = input.value("now", std::int64_t{0});
  return std::chrono::system_clock::time_point(std::chrono::microseconds(at));
}

namespace {

// The job run by the program started afresh over the walk's data directory.
const FreshChildRole kWalkJobRole("walk-job", [](const Json& input) {
  const WalkChildClock at(input);
  // The job kinds' handlers, as the fixture registers them.
  register_sync_jobs(SyncJobsOptions{books_attachment_recorder()});
  auto opened = open_store(input.value("data_dir", std::string()));
  if (!opened) return 2;
  const auto store = std::shared_ptr<Store>(std::move(*opened));
  auto client = test_client(input.value("cloud_url", std::string()));
  const auto session = walk_session_of(input);
  if (session) set_session(*client, *session);
  client->unconfirmed.keep_in(store);
  JobRow job;
  job.kind = input.value("kind", std::string());
  job.payload = input.value("payload", Json());
  (void)run_job(*client, *store, session ? session->access_token : std::string(), job);
  return 0;
});

}  // namespace

void walk_job_writes(WalkCount& count) {
  // The walk's fixture, run inside the test of the one figure.
  struct Driven final : JobsCutEveryWay {
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
  };
  Driven walk;
  walk.start();
  walk.walk(count);
  walk.walk_notices(count);
  walk.stop();
}

}  // namespace pos::test
