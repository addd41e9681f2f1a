// The posting, reversal and upload jobs with each of their writes cut in every way an answer says
// nothing of the outcome (and a gateway's 503 before the write as the control), then run again as
// the queue runs them: each ends done, with its work in the cloud once.
#include <iostream>

#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/cut_off_http.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Walks five job kinds through their writes, losing one write's answer per walk, and counts what
// the cloud holds afterwards. Each CutJob seeds its rows and payload with setup and measures the
// result with held, while cut arms a single fault in the fake cloud or in the client's HTTP layer.
// The test arms the fault after setup, runs the job, asks cut_waiting whether the fault was used,
// and only then reruns the job. The first way of cutting also finds how many writes a job sends,
// and the later ways reuse that number.
enum class JobCut { Dropped, TimedOut, GatewayPage, ServerError, UnavailableBefore };
// The name appears only in failure traces. Whichever row stands first does the counting of a job's
// writes, so it must be a cut that the job can meet on any write.
constexpr struct {
  JobCut cut;
  const char* name;
} kJobCuts[] = {
    {JobCut::Dropped, "dropped"},
    {JobCut::TimedOut, "timed out"},
    {JobCut::GatewayPage, "a gateway's 504 page after the write"},
    {JobCut::ServerError, "a 500 after the write"},
    {JobCut::UnavailableBefore, "a gateway's 503 before the write"},
};

// The length is given because the fifth byte is a NUL: built from the pointer alone, the string
// would end after four bytes instead of thirteen. Keep the 13 in step with the literal.
const std::string kCutPhoto = std::string("\xFF\xD8\xFF\xE0\0\r\n photo", 13);

class JobsCutEveryWay : public JobsTest {
 public:
  // The table's setups and counts reach these.
  using JobsTest::cloud_;
  using JobsTest::stage;
  using JobsTest::store_;

 protected:
  // The base goes first because it creates client_. The wrapper then takes over the client's own
  // HTTP object, so every later request of a job passes through late_ on its way to the fake
  // cloud.
  void SetUp() override {
    JobsTest::SetUp();
    late_ = std::make_shared<CutOffHttp>(client_->http);
    client_->http = late_;
  }

  // Arms one cut for any path, limited to writes, after letting `step` writes through: step 0 hits
  // the first write, step 2 the third. A time-out is the client's own doing, so it is armed in
  // late_; the other four come from the fake cloud.
  void cut(JobCut way, int step) {
    using Cut = FakeCloud::AnswerCut;
    switch (way) {
      case JobCut::Dropped: cloud_.cut_answer("/", Cut::Dropped, 1, "write", step); break;
      case JobCut::TimedOut: late_->time_out_after_send("/", "write", 1, step); break;
      case JobCut::GatewayPage: cloud_.cut_answer("/", Cut::GatewayPage, 1, "write", step); break;
      case JobCut::ServerError: cloud_.cut_answer("/", Cut::ServerError, 1, "write", step); break;
      case JobCut::UnavailableBefore: cloud_.cut_answer("/", Cut::UnavailableBefore, 1, "write", step); break;
    }
  }
  // Both places are asked, since cut arms only one of them. True after a run means the job ended
  // before it reached the chosen write.
  bool cut_waiting() { return cloud_.faults_waiting() > 0 || late_->late_waiting() > 0; }

 public:
  // Without this, entries posted in one walk would be counted in the next. The local store is not
  // emptied; the setups write their local rows over the old ones instead.
  void clear_cloud_tables() {
    for (const char* table : {"cloud_journal_entries", "cloud_journal_lines", "cloud_supplier_bill_payments",
                              "cloud_expenses", "cloud_products", "cloud_chart_of_accounts"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
  }
  // A failed ASSERT here leaves only this helper: the failure is recorded, but the setup that
  // called it carries on.
  void local_row(const std::string& table, const Json& row) {
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, table, row).has_value());
  }
  // A failed read and a missing row both come back as a JSON null; the two dereferences unwrap
  // first the result, then the optional row.
  Json local(const std::string& table, const std::string& id) {
    auto g = lock_db(*store_);
    auto row = get_row(*g, table, id);
    return row && *row ? **row : Json(nullptr);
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

// setup runs again before every walk, so it must put back whatever a job changes. held gives 0 for
// missing or unlinked work and 2 or more for doubled work, so one comparison with 1 catches both.
struct CutJob {
  const char* kind;
  // Puts the cloud's and this computer's rows in place; answers the payload.
  std::function<Json(JobsCutEveryWay&)> setup;
  // How many times the job's work stands in the cloud (1 when done once and linked where it links).
  std::function<int(JobsCutEveryWay&)> held;
};

TEST_F(JobsCutEveryWay, EachWriteOfTheJobIsDoneOnceWhateverItsAnswer) {
  const std::vector<CutJob> jobs = {
      {"post_bill_payment",
       [](JobsCutEveryWay& t) {
         t.cloud_.put_rows("cloud_supplier_bill_payments", {Json{{"id", "pay-1"}}});
         return Json{{"businessId", "b1"}, {"paymentId", "pay-1"}, {"billNumber", "B-7"}, {"date", "2025-03-01"},
                     {"amount", 50},       {"total", 100},         {"subtotal", 90},    {"tax", 10},
                     {"method", "cash"}};
       },
       [](JobsCutEveryWay& t) {
         // Both payment kinds post under this same source type, so the count is right only because
         // the journal tables are emptied between walks.
         const auto entries = t.entries_of("expense_payment");
         const Json payment = t.cloud_.rows("cloud_supplier_bill_payments").at(0);
         // An entry the payment does not point to counts as nothing. With two entries the answer
         // is 2 or 0, depending on which one is linked, and both fail the check for 1.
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
         // The entry to reverse has the source type "expense", so held, which counts "reversal"
         // entries, starts from zero. Its lines balance at 3 against 3.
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
         // The product is needed here as well as in the cloud, because held wants the new image
         // address in both rows.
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
         // Writing the empty list back matters: the local row outlives a walk, and an attachment
         // left from the last one would make held answer 2.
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
         // The list's length is the count, so a rerun that recorded the same file twice shows up
         // as 2.
         const Json kept = t.local("cloud_expenses", "e1").value("attachments", Json::array());
         return stored && stored->bytes == kCutPhoto ? static_cast<int>(kept.size()) : 0;
       }},
  };

  std::size_t walks = 0;
  std::size_t safe = 0;
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.kind);
    // Minus one means the number of writes is not known yet; it is found anew for each job.
    int steps = -1;
    for (const auto& way : kJobCuts) {
      // For the first way the loop has no upper end and stops at the break below. A job of three
      // writes is cut at steps 0, 1 and 2; at step 3 the cut stays unused, steps becomes 3, and
      // the other ways walk 0 to 2.
      for (int step = 0; steps < 0 || step < steps; ++step) {
        SCOPED_TRACE(std::string(way.name) + ", write " + std::to_string(step + 1));
        clear_cloud_tables();
        const Json payload = job.setup(*this);
        cloud_.clear_requests();
        cut(way.cut, step);
        JobOutcome outcome = run(job.kind, payload);
        // Asked after the first run and before any rerun, as the extra writes of a rerun could use
        // up the cut and spoil the count.
        if (cut_waiting()) {
          // The unused cut has to be taken away in both places, or it would strike the next way or
          // the next job.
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
        // At most four runs in all. The cut was armed for one write, so the reruns get their
        // answers uncut.
        for (int run_again = 0; again(outcome) && run_again < 3; ++run_again) {
          outcome = run(job.kind, payload);
        }
        const int held = job.held(*this);
        const bool ok = outcome == JobOutcome::done() && held == 1;
        EXPECT_EQ(outcome, JobOutcome::done());
        EXPECT_EQ(held, 1) << "the cloud holds the job's work " << held << " times";
        // The run that only found the end of the writes left the loop earlier and is not counted
        // here.
        ++walks;
        safe += ok ? 1 : 0;
      }
    }
  }
  std::cout << "job writes safe to retry: " << safe << " of " << walks << "\n";
  EXPECT_EQ(safe, walks);
}

}  // namespace
}  // namespace pos::test
