// The people and papers around an instalment plan against FakeCloud: the borrower and guarantors,
// their stored documents, information requests, signing the agreement, the agreement's terms,
// logged reminders, and the plan report read from the local store.
#include <Magick++.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/docprint/plan_agreement_pdf.hpp"
#include "app/img/picked_files.hpp"
#include "app/installments/plan_commands.hpp"
#include "app/installments/plan_mirror.hpp"
#include "cloud/business/web_app.hpp"
#include "core/store/jobs.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/fake_plan_cloud.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

using print::testing::pdf_text;
using print::testing::run_tool;
using print::testing::tool_installed;
using print::testing::write_bytes;

// Fixture for the plan commands. It works as the owner of shop b1 with one customer, and gives the
// fake cloud its plan, signing and upload answers. Helpers put rows on both sides, record what was
// sent, and read the cleanup jobs waiting in the local store. A test changes the cloud, the local
// store or both, depending on which side the command is meant to read.
class PlanPeople : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    serve_instalment_plans(cloud_);
    // Kept so that a test can read the e-mails the signing functions were asked to send.
    signing_ = serve_agreement_signing(cloud_);
    // Stands in for the upload function: it needs both form parts, stores the file under its path,
    // records the upload and answers with the public address. The address is built from the path
    // the app chose, so a test can compare the two.
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* file = r.part("file");
      const auto* path = r.part("path");
      if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
      cloud_.put_object("r2/" + path->value, StoredObject{file->value, file->content_type, {}});
      {
        // The vector is written here and copied out by uploads(). Both take this lock, because a
        // request can be answered on another thread than the one the test runs on.
        std::lock_guard lock(uploads_mutex_);
        uploads_.push_back(Upload{path->value, file->file_name, file->content_type, file->value});
      }
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
    });
    // The zone matters to the papers and the report: a signature at 10:00 UTC is printed as 3:00
    // PM.
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"timezone", "Indian/Maldives"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Seaside Traders"}});
  }

  struct Upload {
    std::string path, file_name, content_type, bytes;
  };

  // A plan of the open business kept here and in the cloud.
  void both_have(const std::string& id, const Json& fields = Json::object()) {
    // Defaults for a plan that the commands accept. A field passed in replaces the default of the
    // same name and leaves the others, so a test states just what it depends on.
    Json plan = {{"id", id},           {"business_id", "b1"},  {"customer_id", "c1"}, {"status", "pending"},
                 {"grand_total", 1000}, {"duration_months", 10}, {"payment_due_day", 15}};
    plan.update(fields);
    put_row("cloud_installment_plans", plan);
    cloud_.put_rows("cloud_installment_plans", {plan});
  }
  // Adds the guarantor on both sides. The cloud's table is edited in place, so guarantors added
  // earlier stay.
  void guarantor_both(const Json& row) {
    put_row("cloud_installment_guarantors", row);
    cloud_.edit_rows("cloud_installment_guarantors", [&](std::vector<Json>& rows) { rows.push_back(row); });
  }
  // The data and function requests sent so far, as method and target. Other traffic, such as
  // reading or writing stored files, is left out, so an empty list means that no row was read or
  // changed in the cloud and no function was called.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) {
      if (r.path.starts_with("/rest/") || r.path.starts_with("/functions/")) out.push_back(r.method + " " + r.target);
    }
    return out;
  }
  // The parsed bodies of the requests to one path with one method, in the order they were
  // recorded.
  std::vector<Json> bodies(const std::string& path, const std::string& method) {
    std::vector<Json> out;
    for (const auto& r : cloud_.requests_to(path, method)) out.push_back(r.json());
    return out;
  }
  // Clears both flags: the state the app already knows, and what a new probe would find. With the
  // second still set, a command that probes before giving up could come back online.
  void offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // The pending jobs that ask for stored files to be released, picked out of the local queue by
  // their kind. A failed read marks the test as failed and gives an empty list. Jobs are added up
  // over a whole test, so callers compare counts from before and after.
  std::vector<JobRow> release_jobs() {
    // The guard is held until the method returns, so the queue is read under one lock.
    auto guard = lock_db(*app_->store);
    auto all = jobs_by_status(*guard, "pending");
    EXPECT_TRUE(all.has_value());
    std::vector<JobRow> out;
    if (!all) return out;
    for (auto& job : *all) {
      if (job.kind == "release_files") out.push_back(std::move(job));
    }
    return out;
  }
  std::vector<Upload> uploads() {
    // The copy is made under the lock, so the caller can go through it while further uploads
    // arrive.
    std::lock_guard lock(uploads_mutex_);
    return uploads_;
  }
  // A file of these bytes in the data folder, picked by the user.
  std::string picked(const std::string& name, const std::string& bytes) {
    const auto path = (dir_.path() / name).string();
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the path is remembered. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    // A document command accepts a path only after it was remembered as picked. Without this step
    // the answer would be the sentence that asks for the file to be chosen again.
    remember_picked_file(path);
    return path;
  }
  // Draws a real PNG of the given size and remembers it as picked. The app decodes pictures before
  // uploading them, so made-up bytes would be refused. Using a name twice overwrites the earlier
  // file.
  std::string picked_png(const std::string& name, std::size_t width, std::size_t height) {
    Magick::InitializeMagick(nullptr);
    Magick::Image picture(Magick::Geometry(width, height), Magick::Color("orange"));
    picture.magick("PNG");
    const auto path = (dir_.path() / name).string();
    picture.write(path);
    remember_picked_file(path);
    return path;
  }

  // Plan HP-7 of Seaside Traders with Reef Holdings as its guarantor: an advance of 100 not yet
  // paid, three months due on the 15th.
  void hp7_with_a_guarantor() {
    both_have("p1", {{"plan_code", "HP-7"}, {"advance_payment_amount", 100}, {"advance_payment_status", "pending"},
                     {"grand_total", 1000}, {"duration_months", 3}, {"payment_due_day", 15}});
    guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef Holdings"}, {"sort_order", 0}});
  }
  // The text of a PDF.
  std::string text_of_pdf(const std::string& bytes) {
    // A counter in the name gives each paper its own file, so reading a second PDF does not
    // overwrite the first.
    const std::string file = (dir_.path() / ("paper-" + std::to_string(++papers_read_) + ".pdf")).string();
    write_bytes(file, bytes);
    return pdf_text(file);
  }
  // HP-7's paper as it was shown for signing on 1 April 2025: that day, the customer's name then,
  // the advance pending and the months still unscheduled, none of what came on 20 May.
  static void expect_hp7_as_shown_on_1_april(const std::string& text) {
    // Each thing that must be on the paper is paired with the later one that must not: the day,
    // the customer's name, the state of the advance and the first month's due date. A paper drawn
    // from today's rows would fail at least one half of a pair.
    EXPECT_NE(text.find("Date 1 April 2025"), std::string::npos) << text;
    EXPECT_EQ(text.find("Date 20 May 2025"), std::string::npos);
    EXPECT_NE(text.find("Seaside Traders"), std::string::npos);
    EXPECT_EQ(text.find("Seaside Holdings"), std::string::npos);
    EXPECT_NE(text.find("(PENDING)"), std::string::npos);
    EXPECT_EQ(text.find("(PAID)"), std::string::npos);
    // Without schedule rows the paper words the month by the plan's due day. Once a schedule
    // exists it shows the real date, 15 June 2025 in the tests that make one.
    EXPECT_NE(text.find("Month 1, on the 15th"), std::string::npos);
    EXPECT_EQ(text.find("15 June 2025"), std::string::npos);
  }

  std::shared_ptr<SigningCalls> signing_;
  int papers_read_ = 0;
  // Guards uploads_, which the upload handler and the test can reach from different threads.
  std::mutex uploads_mutex_;
  std::vector<Upload> uploads_;
};

// Goes through the borrower command from refusal to stored row, then through a failed read-back
// and the offline answers.
TEST_F(PlanPeople, BorrowerChangesAreCheckedTrimmedAndSentAlone) {
  both_have("p1", {{"borrower_email", "old@shop.test"}, {"borrower_full_name", "Old"}});
  // In each case one of the two expectations is null: either a body is sent or a refusal is given.
  struct Case {
    const char* input;
    const char* sent;   // the PATCH body, or null
    const char* error;  // or the refusal
  };
  // A null value counts as not given, so an email of null changes nothing, whereas a blank text
  // clears the column and sends null. An address needs an @ and a dot: ab@c lacks the dot, a.bc
  // lacks the @, and a.b@c passes although its dot stands before the @.
  const std::vector<Case> cases = {
      {R"({})", nullptr, "Nothing to change."},
      {R"({"email":null})", nullptr, "Nothing to change."},
      {R"({"email":"ab@c"})", nullptr, "That email does not look right."},
      {R"({"email":"a.bc"})", nullptr, "That email does not look right."},
      {R"({"email":"   "})", R"({"borrower_email":null})", nullptr},
      {R"({"email":"a.b@c"})", R"({"borrower_email":"a.b@c"})", nullptr},
      {R"({"fullName":"  Aisha Ali  ","presentIsland":""})",
       R"({"borrower_full_name":"Aisha Ali","borrower_present_island":null})", nullptr},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    const Json args = {{"planId", "p1"}, {"input", Json::parse(c.input)}};
    if (c.error) {
      EXPECT_EQ(error_of("save_plan_borrower", args), c.error) << c.input;
      // A refused input is settled here, without asking the cloud.
      EXPECT_TRUE(calls().empty()) << c.input;
      continue;
    }
    EXPECT_TRUE(ok_json("save_plan_borrower", args).is_null()) << c.input;
    const auto sent = bodies("/rest/v1/cloud_installment_plans", "PATCH");
    ASSERT_EQ(sent.size(), 1u) << c.input;
    // The whole body is compared, so a column the input did not name would fail the test even if
    // its value were unchanged.
    EXPECT_EQ(sent[0], Json::parse(c.sent)) << c.input;
    // The refresh brought the cloud's row back here.
    const Json local = stored_row("cloud_installment_plans", "p1");
    // The command itself writes to the cloud, and the local row follows by reading the plan back.
    // Comparing the keys that were sent shows that this read took place.
    for (const auto& [key, value] : sent[0].items()) EXPECT_EQ(local[key], value) << c.input << " " << key;
  }
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["borrower_email"], "a.b@c");

  // The cloud took the change but the plan could not be read back: the command says so, and the
  // local row waits for the next refresh.
  cloud_.fail_next("/rest/v1/cloud_installment_reminders", 400, R"({"message":"The cloud is resting."})");
  EXPECT_EQ(error_of("save_plan_borrower", {{"planId", "p1"}, {"input", {{"idNumber", "A0911"}}}}), "The cloud is resting.");
  // The two sides differ on purpose after the failed read: the cloud has the number and the local
  // row does not. The error therefore does not mean that the change was lost.
  EXPECT_EQ(cloud_.rows("cloud_installment_plans")[0]["borrower_id_number"], "A0911");
  EXPECT_FALSE(stored_row("cloud_installment_plans", "p1").contains("borrower_id_number"));

  // Offline the input is checked first; a good input then needs the connection.
  offline();
  EXPECT_EQ(error_of("save_plan_borrower", {{"planId", "p1"}, {"input", Json::object()}}), "Nothing to change.");
  EXPECT_EQ(error_of("save_plan_borrower", {{"planId", "p1"}, {"input", {{"email", "x@y.z"}}}}),
            "This needs an internet connection.");
  // The input is good and the connection is off, yet the plan is what the answer names: the plan
  // is looked for first, then the input is checked, then the connection.
  EXPECT_EQ(error_of("save_plan_borrower", {{"planId", "elsewhere"}, {"input", {{"email", "x@y.z"}}}}),
            "That plan is not here.");
}

// The plan is in the local store, but under b2. The commands are to treat it as if it did not
// exist.
TEST_F(PlanPeople, AnotherBusinessesPlanIsNotHere) {
  put_row("cloud_installment_plans", {{"id", "theirs"}, {"business_id", "b2"}, {"status", "pending"}});
  cloud_.clear_requests();
  // Several of these could fail for another reason too, such as a guarantor that does not exist.
  // Getting the same sentence from each shows that the plan is checked first.
  const std::vector<std::pair<std::string, Json>> commands = {
      {"save_plan_borrower", {{"planId", "theirs"}, {"input", {{"fullName", "A"}}}}},
      {"save_plan_guarantor", {{"planId", "theirs"}, {"input", {{"fullName", "A"}}}}},
      {"remove_plan_guarantor", {{"planId", "theirs"}, {"id", "g1"}}},
      {"set_plan_document", {{"planId", "theirs"}, {"slot", "id_front"}}},
      {"plan_info_request", {{"planId", "theirs"}}},
      {"create_plan_info_request", {{"planId", "theirs"}, {"validDays", 5}, {"minGuarantors", 1}}},
      {"start_plan_signing", {{"planId", "theirs"}}},
      {"plan_signing", {{"planId", "theirs"}}},
      {"withdraw_plan_signing", {{"planId", "theirs"}}},
      {"save_plan_agreement", {{"planId", "theirs"}, {"agreement", Json::object()}}},
      {"log_installment_reminder",
       {{"input", {{"planId", "theirs"}, {"method", "sms"}, {"status", "sent"}}}}},
  };
  for (const auto& [name, args] : commands) EXPECT_EQ(error_of(name, args), "That plan is not here.") << name;
  // The business of a plan is read from the local row, so no request is needed to refuse.
  EXPECT_TRUE(calls().empty());
}

// A new guarantor is placed after those the plan already has, and the name is the one field that
// is required.
TEST_F(PlanPeople, NewGuarantorsNeedANameAndTakeTheNextPlace) {
  struct Case {
    const char* name;
    std::vector<Json> sort_orders;  // of the guarantors the plan has
    std::int64_t sent;
  };
  // The place is the larger of two numbers: how many guarantors there are, and one more than the
  // highest whole-number place. For 0 and 3 that is the larger of 2 and 4, so 4. For 0, 0 and 1 it
  // is the larger of 3 and 2, so 3. The text "2" and the number 1.5 are not whole numbers and are
  // skipped, which leaves the count, 2.
  const std::vector<Case> cases = {
      {"none", {}, 0},
      {"0 and 3", {0, 3}, 4},
      {"0, 0 and 1", {0, 0, 1}, 3},
      {"one at 5", {5}, 6},
      {"no whole numbers", {"2", 1.5}, 2},
  };
  int plan = 0;
  for (const auto& c : cases) {
    // A plan of its own for each case, p1 to p5, so that guarantors of an earlier case do not
    // count.
    const std::string id = "p" + std::to_string(++plan);
    both_have(id);
    int g = 0;
    for (const auto& order : c.sort_orders) {
      guarantor_both({{"id", id + "-g" + std::to_string(++g)}, {"plan_id", id}, {"full_name", "G"}, {"sort_order", order}});
    }
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", id}, {"input", {{"fullName", " Reef Holdings "}}}}).is_null());
    const auto sent = bodies("/rest/v1/cloud_installment_guarantors", "POST");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // With the id made here, so that a retry is the same row.
    Json body = sent[0];
    // The id differs from run to run, so it is checked for being there and then removed before the
    // rest is compared.
    EXPECT_TRUE(body["id"].is_string()) << c.name;
    body.erase("id");
    EXPECT_EQ(body, (Json{{"full_name", "Reef Holdings"}, {"plan_id", id}, {"business_id", "b1"}, {"sort_order", c.sent}}))
        << c.name;
    // One more row than before in the local store: the new guarantor came back with the refresh
    // after the save.
    EXPECT_EQ(store_count("SELECT count(*) FROM cloud_installment_guarantors WHERE json_extract(data, '$.plan_id') = '" +
                          id + "'"),
              static_cast<std::int64_t>(c.sort_orders.size() + 1))
        << c.name;
  }

  cloud_.clear_requests();
  // A missing name and a blank one are refused alike, even when other fields are filled in.
  for (const char* input : {R"({"idNumber":"A123"})", R"({"fullName":"   ","idNumber":"A123"})"}) {
    EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"input", Json::parse(input)}}),
              "A guarantor needs a name.")
        << input;
  }
  EXPECT_TRUE(bodies("/rest/v1/cloud_installment_guarantors", "POST").empty());
  // Offline the connection is checked before the input.
  offline();
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"input", Json::object()}}),
            "This needs an internet connection.");
}

// The cloud stores the new guarantor, then the connection breaks before its answer. The save finds
// the row by the id made here and is done; when the read after it fails too, the page is asked to
// look, and the save it tries again is the same row: never the same person twice at place 0.
TEST_F(PlanPeople, ANewGuarantorSavedAgainAfterALostAnswerIsOneRow) {
  // Used both to break the write and to fail the read that follows it, as the two go to the same
  // path.
  const char* table = "/rest/v1/cloud_installment_guarantors";
  // Reads the cloud's table and not the local store, since a doubled row would show there first.
  const auto guarantors_of = [this](const std::string& plan) {
    std::vector<Json> out;
    for (const auto& row : cloud_.rows("cloud_installment_guarantors")) {
      if (row.value("plan_id", "") == plan) out.push_back(row);
    }
    return out;
  };
  const Json input = {{"fullName", "Reef Holdings"}};
  both_have("p1");
  cloud_.drop_after_apply(table);
  // The answer to the write was lost, but reading the row by its id shows that it was stored, so
  // the command reports success and not an error.
  EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", "p1"}, {"input", input}}).is_null());
  ASSERT_EQ(guarantors_of("p1").size(), 1u);
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_installment_guarantors WHERE json_extract(data, '$.plan_id') = 'p1'"), 1);

  both_have("p2");
  cloud_.drop_after_apply(table);
  // The failure is tied to GET, so the write still reaches the table and just the read that should
  // confirm it fails. The command then cannot tell whether the row exists.
  cloud_.fail_next_of("GET", table, 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p2"}, {"input", input}}),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  // The second try is accepted as the same save, so it ends in success where a second insert would
  // have made a double row.
  EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", "p2"}, {"input", input}}).is_null());
  const auto rows = guarantors_of("p2");
  ASSERT_EQ(rows.size(), 1u);
  // The place is still 0. Had the first try been counted as another person, the new row would have
  // come at place 1.
  EXPECT_EQ(rows[0]["sort_order"], 0);
  EXPECT_EQ(rows[0]["full_name"], "Reef Holdings");
}

// A change to an existing guarantor touches the given columns alone, and is possible only for a
// guarantor the local store knows on that plan.
TEST_F(PlanPeople, AGuarantorChangeSendsOnlyWhatItGives) {
  both_have("p1");
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef Holdings"}, {"contact_number", "111"}});
  cloud_.clear_requests();
  EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}, {"input", {{"contactNumber", " 7771234 "}}}})
                  .is_null());
  const auto patches = cloud_.requests_to("/rest/v1/cloud_installment_guarantors", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].json(), (Json{{"contact_number", "7771234"}}));
  // The request names both the row and its plan, so an id belonging to another plan would match
  // nothing.
  EXPECT_EQ(patches[0].param("id"), "eq.g1");
  EXPECT_EQ(patches[0].param("plan_id"), "eq.p1");
  const Json local = stored_row("cloud_installment_guarantors", "g1");
  EXPECT_EQ(local["contact_number"], "7771234");
  // The name was not in the change and is still there after the refresh.
  EXPECT_EQ(local["full_name"], "Reef Holdings");

  cloud_.clear_requests();
  // For an existing guarantor an absent name is fine, but an empty one would erase it and is
  // refused. An input without any field is a different case and gets its own answer.
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}, {"input", {{"fullName", ""}}}}),
            "A guarantor needs a name.");
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}, {"input", Json::object()}}),
            "Nothing to change.");
  // One the cloud has but this computer does not yet: no request at all.
  cloud_.edit_rows("cloud_installment_guarantors",
                   [](std::vector<Json>& rows) { rows.push_back({{"id", "g2"}, {"plan_id", "p1"}, {"full_name", "N"}}); });
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"id", "g2"}, {"input", {{"fullName", "M"}}}}),
            "That guarantor is not on this plan.");
  EXPECT_EQ(error_of("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g2"}}), "That guarantor is not on this plan.");
  // Neither the refusals for g1 nor the ones for g2 sent a write.
  EXPECT_TRUE(bodies("/rest/v1/cloud_installment_guarantors", "PATCH").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_guarantors", "DELETE").empty());
}

// Removing a guarantor also queues the cleanup of the files the row pointed to, limited to files
// in the plan's own folder.
TEST_F(PlanPeople, RemovingAGuarantorLetsGoOfItsCards) {
  both_have("p1");
  // The address holds the business, then the plan, then a folder and the file name. These parts
  // decide whether the file counts as the plan's own.
  const std::string front = "https://cdn.test/installments/b1/p1/0a/front.jpg";
  const std::string back = "https://cdn.test/installments/b1/p1/0b/back.jpg";
  // The letter is null here, so the cleanup job below lists two addresses, not three.
  guarantor_both({{"id", "g1"},
                  {"plan_id", "p1"},
                  {"full_name", "A"},
                  {"id_document_url", front},
                  {"id_document_back_url", back},
                  {"employment_letter_url", nullptr}});
  guarantor_both({{"id", "g2"}, {"plan_id", "p1"}, {"full_name", "B"}});
  EXPECT_TRUE(ok_json("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}}).is_null());
  auto jobs = release_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // One job carries the files of the guarantor together, front before back.
  EXPECT_EQ(jobs[0].payload, (Json{{"businessId", "b1"}, {"urls", {front, back}}}));
  // The job names the plan's row as what it depends on, although the guarantor's row is the one
  // that was removed.
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_installment_plans", "p1"}}));
  EXPECT_EQ(jobs[0].label, "Let go of a plan's old file");
  EXPECT_EQ(jobs[0].business_id, "b1");
  EXPECT_TRUE(stored_row("cloud_installment_guarantors", "g1").is_null());
  EXPECT_EQ(cloud_.rows("cloud_installment_guarantors").size(), 1u);
  // Remembered so that the next removal can be shown to start no full sync round.
  const int rounds = sync_->full_rounds;

  // Without documents nothing is queued.
  EXPECT_TRUE(ok_json("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g2"}}).is_null());
  // The count is still 1, the job from the first removal.
  EXPECT_EQ(release_jobs().size(), 1u);
  EXPECT_EQ(sync_->full_rounds, rounds);
  EXPECT_TRUE(stored_row("cloud_installment_guarantors", "g2").is_null());

  // Cards that are not this plan's files stay: only the plan's own one is let go of.
  guarantor_both({{"id", "g3"},
                  {"plan_id", "p1"},
                  {"full_name", "C"},
                  {"id_document_url", "https://cdn.test/installments/b2/p1/0c/front.jpg"},
                  {"id_document_back_url", "https://cdn.test/business-assets/b1/logo-1.png"},
                  {"employment_letter_url", "https://cdn.test/installments/b1/p1/0d/letter.pdf"}});
  // The front card lies under another business and the back one is the shop's logo. The guarantor
  // is removed all the same, and the letter is the one file that is released.
  EXPECT_TRUE(ok_json("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g3"}}).is_null());
  jobs = release_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  std::vector<Json> sent;
  for (const auto& job : jobs) sent.push_back(job.payload["urls"]);
  // Sorted because the order in which the queue hands out jobs is not part of what is tested.
  std::ranges::sort(sent);
  EXPECT_EQ(sent, (std::vector<Json>{Json::array({front, back}),
                                     Json::array({"https://cdn.test/installments/b1/p1/0d/letter.pdf"})}));
}

// Only a file in the plan's own folder is handed to the storage cleanup.
TEST_F(PlanPeople, OnlyThePlansOwnFilesAreLetGo) {
  // Pairs an address with whether it lies in the folder of plan p1 of business b1.
  struct Case {
    const char* address;
    bool released;
  };
  // An accepted address is a web address or a bare relative path whose path starts with
  // installments/b1/p1/ and names a file after it. The closing slash is what keeps p10 from
  // passing as p1. Steps upwards, also when percent-encoded, a query and an empty folder name are
  // refused, since they could make the address mean another place. Where installments is the host,
  // the path is just b1/p1/a.pdf and does not match.
  const std::vector<Case> cases = {
      {"https://cdn.test/installments/b1/p1/9f/customer_id_front_1.jpg", true},
      {"http://127.0.0.1:8080/installments/b1/p1/9f/a.pdf", true},
      {"installments/b1/p1/9f/a.pdf", true},
      {"/installments/b1/p1/9f/a.pdf", false},
      {"https://cdn.test/installments/b2/p1/9f/a.pdf", false},           // another business's
      {"https://cdn.test/business-assets/b1/logo-1700000000000.png", false},  // the shop's logo
      {"https://cdn.test/installments/b1/p2/9f/a.pdf", false},           // another plan's
      {"https://cdn.test/installments/b1/p1/", false},                   // the folder itself
      {"https://cdn.test/installments/b1/p1/../../b2/p1/a.pdf", false},
      {"https://cdn.test/installments/b1/p1/%2e%2e/%2e%2e/b2/a.pdf", false},
      {"https://cdn.test/installments/b1/p1/a.pdf?/../../b2", false},
      {"https://cdn.test/installments/b1/p1//a.pdf", false},
      {"https://cdn.test/installments/b1/p10/a.pdf", false},
      {"https://cdn.test/x/installments/b1/p1/a.pdf", false},
      {"file:///installments/b1/p1/a.pdf", false},
      {"https://installments/b1/p1/a.pdf", false},
      {"a", false},
  };
  for (const auto& c : cases) {
    // The check is asked directly first, then the release below is run with the same address, so
    // the two cannot drift apart unnoticed.
    EXPECT_EQ(plan_file_address("b1", "p1", c.address), c.released) << c.address;
    // Jobs of earlier cases are still in the queue, so the count is taken again for each address.
    const std::size_t before = release_jobs().size();
    release_plan_file(*app_, "b1", "p1", {c.address});
    const auto jobs = release_jobs();
    ASSERT_EQ(jobs.size(), before + (c.released ? 1 : 0)) << c.address;
    // Counts the jobs with exactly this one address. No address appears twice in the table, so the
    // result is 1 or 0.
    const auto sent = std::ranges::count_if(jobs, [&](const JobRow& job) {
      return job.payload["urls"] == Json::array({c.address});
    });
    EXPECT_EQ(sent, c.released ? 1 : 0) << c.address;
  }
}

// Covers lists with several addresses: what is dropped from a list, when no job is made at all,
// and what happens when the same files are handed in again.
TEST_F(PlanPeople, ReleasingFilesDropsEmptyAddressesAndNeverDedupes) {
  const std::string a = "https://cdn.test/installments/b1/p1/01/a.jpg";
  const std::string c = "https://cdn.test/installments/b1/p1/03/c.pdf";
  const std::string logo = "https://cdn.test/business-assets/b1/logo-1.png";
  // After the empty addresses are dropped nothing is left, and a list with nothing left makes no
  // job. The same goes for a list holding just the logo.
  release_plan_file(*app_, "b1", "p1", {"", ""});
  release_plan_file(*app_, "b1", "p1", {logo});
  EXPECT_TRUE(release_jobs().empty());
  // The empty entry and the logo are dropped and the rest keeps its order, so the job lists a and
  // then c.
  release_plan_file(*app_, "b1", "p1", {a, "", logo, c});
  release_plan_file(*app_, "b1", "p1", {a, "", c});
  const auto jobs = release_jobs();
  // Both calls made a job although they name the same files, so a caller that must release a file
  // once has to call once.
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) EXPECT_EQ(job.payload, (Json{{"businessId", "b1"}, {"urls", {a, c}}}));
}

// Follows one slot through its first file, a refused file and a replacement, then fills a
// guarantor's slot.
TEST_F(PlanPeople, DocumentsAreStoredUnderUnguessablePaths) {
  both_have("p1");
  const std::string pdf = "%PDF-1.4 a scanned card";
  // The extension is recognised in capitals too. The user's own file name does not reach the
  // cloud: the stored name is made from the slot and a lower-case extension.
  const Json address = ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"path", picked("ID.PDF", pdf)}});
  ASSERT_EQ(uploads().size(), 1u);
  const Upload first = uploads()[0];
  EXPECT_EQ(first.bytes, pdf);
  EXPECT_EQ(first.content_type, "application/pdf");
  EXPECT_EQ(first.file_name, "customer_id_front.pdf");
  // The folder is 32 hexadecimal digits made for this upload, followed by a name with a 13-digit
  // number. The folder is what keeps the address from being worked out from the plan's id.
  EXPECT_TRUE(std::regex_match(first.path, std::regex(R"(installments/b1/p1/[0-9a-f]{32}/customer_id_front_[0-9]{13}\.pdf)")))
      << first.path;
  EXPECT_EQ(address, "https://cdn.test/" + first.path);
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["customer_id_document_url"], address);
  // The slot was empty before, so there is no earlier file to release.
  EXPECT_TRUE(release_jobs().empty());

  // A file that does not decode never reaches the cloud.
  EXPECT_EQ(error_of("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"path", picked("b.png", "")}})
                .rfind("That file is not a photo this app can read: ", 0),
            0u);
  // The empty file named as a picture was refused before the upload.
  EXPECT_EQ(uploads().size(), 1u);
  // A replaced file is let go of; the new one has a fresh random folder.
  const Json replaced = ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"path", picked_png("c.png", 80, 60)}});
  ASSERT_EQ(uploads().size(), 2u);
  // The fixed start installments/b1/p1/ is 13 + 3 + 3 = 19 characters long, so the 32 characters
  // from position 19 are the random folder.
  EXPECT_NE(uploads()[1].path.substr(19, 32), first.path.substr(19, 32));
  auto jobs = release_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // The job names the first file, and the row below already points to the new one.
  EXPECT_EQ(jobs[0].payload["urls"], Json::array({address}));
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["customer_id_document_url"], replaced);

  // The guarantor's id has an underscore, a hyphen and a capital, which are kept as they are in
  // the stored name. The back card is filled in beforehand to show that setting the front leaves
  // it alone.
  guarantor_both({{"id", "g_1-A"}, {"plan_id", "p1"}, {"full_name", "Reef"}, {"id_document_back_url", "https://cdn.test/b"}});
  ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"guarantorId", "g_1-A"},
                                {"path", picked_png("g.png", 800, 600)}});
  const auto all = uploads();
  ASSERT_EQ(all.size(), 3u);
  // The picked file was a PNG and the stored name ends in jpg, as pictures are converted on the
  // way. The name holds the guarantor's id and the column it fills.
  EXPECT_TRUE(std::regex_match(all[2].path, std::regex(R"(installments/b1/p1/[0-9a-f]{32}/guarantor_g_1-A_id_document_url_[0-9]+\.jpg)")))
      << all[2].path;
  EXPECT_EQ(all[2].file_name, "guarantor_g_1-A_id_document_url.jpg");
  const Json g = stored_row("cloud_installment_guarantors", "g_1-A");
  EXPECT_EQ(g["id_document_url"], "https://cdn.test/" + all[2].path);
  EXPECT_EQ(g["id_document_back_url"], "https://cdn.test/b");
  // Still the one job from the replacement: this guarantor's front slot was empty.
  EXPECT_EQ(release_jobs().size(), 1u);
}

// Pictures are converted to JPEG and reduced, PDFs are sent byte for byte up to a size limit, and
// a failed step leaves the plan's row alone.
TEST_F(PlanPeople, PicturesAreShrunkAndPdfsKeptUpTo20MB) {
  both_have("p1");
  struct Case {
    std::size_t width, height, stored_width, stored_height;
  };
  // The longer side is brought down to 1600 and the other follows: 4000 by 3000 times 0.4 gives
  // 1600 by 1200. A picture that already fits keeps its size, so 800 by 600 is not enlarged.
  for (const auto& c : std::vector<Case>{{4000, 3000, 1600, 1200}, {1600, 1600, 1600, 1600}, {800, 600, 800, 600}}) {
    const std::string path = picked_png("card.png", c.width, c.height);
    ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_back"}, {"path", path}});
    const Upload sent = uploads().back();
    EXPECT_EQ(sent.content_type, "image/jpeg");
    EXPECT_EQ(sent.file_name, "customer_id_back.jpg");
    // The sent bytes are decoded again, so the format and size are those of the file itself and
    // not what the upload claims.
    Magick::Image read_back(Magick::Blob(sent.bytes.data(), sent.bytes.size()));
    EXPECT_EQ(read_back.magick(), "JPEG") << c.width;
    EXPECT_EQ(read_back.columns(), c.stored_width) << c.width;
    EXPECT_EQ(read_back.rows(), c.stored_height) << c.width;
  }
  const std::size_t before = uploads().size();
  // Exactly 20 times 1,048,576 bytes. The content is no real PDF, and it passes because the
  // extension decides how the file is treated.
  const std::string limit(20971520, 'x');
  ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}, {"path", picked("whole.pdf", limit)}});
  EXPECT_EQ(uploads().size(), before + 1);
  // The limit itself is allowed, and the size arriving unchanged shows that nothing was cut off.
  EXPECT_EQ(uploads().back().bytes.size(), limit.size());
  // One byte more than the limit is refused, before an upload is made.
  EXPECT_EQ(error_of("set_plan_document",
                     {{"planId", "p1"}, {"slot", "contract"}, {"path", picked("over.pdf", limit + "x")}}),
            "That PDF is over 20 MB. Make it smaller first.");
  EXPECT_EQ(uploads().size(), before + 1);
  // A PDF without the extension is taken for a picture.
  EXPECT_EQ(error_of("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}, {"path", picked("scan", "%PDF-1.4")}})
                .rfind("That file is not a photo this app can read: ", 0),
            0u);
  // The file was not picked through the app, so the path is refused.
  EXPECT_EQ(error_of("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}, {"path", "/etc/hostname"}}),
            "Choose the file again: only a file picked or dropped here can be used.");
  // An upload answered without an address changes no row.
  cloud_.clear_requests();
  // The upload succeeds with status 200 but its answer holds no address. Success alone is not
  // enough, because the row would then have nothing to point to.
  cloud_.fail_next("/functions/v1/zivavavede-upload-to-r2", 200, "{}");
  EXPECT_EQ(error_of("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}, {"path", picked("a.pdf", "%PDF")}}),
            "The upload gave no address.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plans", "PATCH").empty());
}

// The contract slot differs from the other slots in that it also sets the time of signing. The two
// columns are filled and emptied together.
TEST_F(PlanPeople, TheContractSlotStampsAndEmptyingLetsGo) {
  both_have("p1");
  const Json address =
      ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}, {"path", picked("c.pdf", "%PDF-1.4")}});
  const auto patch = bodies("/rest/v1/cloud_installment_plans", "PATCH");
  // Address and time travel in one request, so the cloud cannot end up with one and not the other.
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0]["contract_document_url"], address);
  ASSERT_TRUE(patch[0]["contract_signed_at"].is_string());
  // The time is in UTC with a written offset. The fraction of a second may be absent or have 3, 6
  // or 9 digits, depending on the clock's precision.
  EXPECT_TRUE(std::regex_match(patch[0]["contract_signed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));

  cloud_.clear_requests();
  // Leaving out the path means that the slot is to be emptied.
  EXPECT_TRUE(ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}}).is_null());
  EXPECT_EQ(bodies("/rest/v1/cloud_installment_plans", "PATCH"),
            (std::vector<Json>{{{"contract_document_url", nullptr}, {"contract_signed_at", nullptr}}}));
  const auto jobs = release_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // Emptying releases the file the slot held, as replacing it does.
  EXPECT_EQ(jobs[0].payload["urls"], Json::array({address}));
  const Json local = stored_row("cloud_installment_plans", "p1");
  EXPECT_TRUE(local["contract_document_url"].is_null());
  EXPECT_TRUE(local["contract_signed_at"].is_null());
  // Emptying an empty slot lets go of nothing.
  EXPECT_TRUE(ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}}).is_null());
  // The slot held nothing the second time, so the count stays at 1.
  EXPECT_EQ(release_jobs().size(), 1u);
}

// A slot that holds an address this plan never stored (another business's card, the shop's logo)
// is replaced or emptied without that file being let go of.
TEST_F(PlanPeople, ASlotHoldingAnotherFileLetsNothingGo) {
  // The two addresses point into another business's folder and at the shop's logo. Both are in the
  // plan's slots although they are not the plan's files.
  both_have("p1", {{"customer_id_document_url", "https://cdn.test/installments/b2/p9/77/customer_id_front_1.jpg"},
                   {"contract_document_url", "https://cdn.test/business-assets/b1/logo-1700000000000.png"}});
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef"},
                  {"employment_letter_url", "https://cdn.test/installments/b2/p1/78/letter.pdf"}});
  ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"path", picked("id.pdf", "%PDF-1.4 a")}});
  // Emptying succeeds and the slot is cleared. It is the cleanup job that is left out.
  EXPECT_TRUE(ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "contract"}}).is_null());
  EXPECT_TRUE(ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "letter"}, {"guarantorId", "g1"}}).is_null());
  // One replacement and two emptied slots, and no job from any of them.
  EXPECT_TRUE(release_jobs().empty());
  EXPECT_TRUE(stored_row("cloud_installment_plans", "p1")["contract_document_url"].is_null());
  // The plan's own file, replaced next, is let go of.
  const Json own = stored_row("cloud_installment_plans", "p1")["customer_id_document_url"];
  // The slot now holds a file that was uploaded for this plan, so replacing it queues the release
  // that was left out before.
  ok_json("set_plan_document", {{"planId", "p1"}, {"slot", "id_front"}, {"path", picked("id2.pdf", "%PDF-1.4 b")}});
  const auto jobs = release_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].payload["urls"], Json::array({own}));
}

// The order of checks is guarantor, then slot, then connection, then file.
TEST_F(PlanPeople, DocumentSlotsAndGuarantorsAreCheckedBeforeTheConnection) {
  both_have("p1");
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "A"}});
  struct Case {
    const char* slot;
    std::optional<std::string> guarantor;
    const char* error;
  };
  // A letter exists just for a guarantor and a contract just for the plan, and slot names are
  // compared with their capitals. The fourth case is wrong in both ways and is answered for the
  // guarantor, which shows that this check comes first.
  const std::vector<Case> cases = {
      {"letter", std::nullopt, "A plan has no such document."},
      {"contract", "g1", "A plan has no such document."},
      {"ID_FRONT", std::nullopt, "A plan has no such document."},
      {"nothing", "nobody", "That guarantor is not on this plan."},
      {"id_front", "../g1", "That guarantor is not on this plan."},
  };
  // This file was never picked and does not exist, so looking at it would give a different
  // refusal.
  const std::string unread = (dir_.path() / "never-picked.png").string();
  // The same answers with and without a connection show that these checks do not depend on it.
  for (bool online : {true, false}) {
    if (!online) offline();
    for (const auto& c : cases) {
      Json args = {{"planId", "p1"}, {"slot", c.slot}, {"path", unread}};
      // Left out altogether when the case has none, since that is how the plan's own slot is
      // meant.
      if (c.guarantor) args["guarantorId"] = *c.guarantor;
      EXPECT_EQ(error_of("set_plan_document", args), c.error) << c.slot << " online " << online;
    }
  }
  // A good slot offline stops at the connection, before the file is looked at.
  EXPECT_EQ(error_of("set_plan_document", {{"planId", "p1"}, {"slot", "letter"}, {"guarantorId", "g1"}, {"path", unread}}),
            "This needs an internet connection.");
  EXPECT_TRUE(uploads().empty());
}

// The two numbers are treated differently: guarantors outside the range are moved to its nearest
// end, while days outside it are refused.
TEST_F(PlanPeople, InformationRequestsOpenForOneToNinetyDays) {
  both_have("p1");
  EXPECT_TRUE(ok_json("plan_info_request", {{"planId", "p1"}}).is_null());
  struct Case {
    std::int64_t days, guarantors, sent;
  };
  // Guarantors are held between 0 and 5, so 7 becomes 5, -2 becomes 0 and 3 stays. The days 1 and
  // 90 are the ends of what is allowed.
  for (const auto& c : std::vector<Case>{{1, 7, 5}, {90, -2, 0}, {30, 3, 3}}) {
    cloud_.clear_requests();
    const Json made = ok_json("create_plan_info_request", {{"planId", "p1"}, {"validDays", c.days}, {"minGuarantors", c.guarantors}});
    const auto rpc = bodies("/rest/v1/rpc/create_installment_info_request", "POST");
    ASSERT_EQ(rpc.size(), 1u);
    // The cloud receives the corrected number, not the one that was typed in.
    EXPECT_EQ(rpc[0], (Json{{"p_plan_id", "p1"}, {"p_valid_days", c.days}, {"p_min_guarantors", c.sent}}));
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["min_guarantors"], c.sent);
    EXPECT_EQ(made["url"], web_app_base() + "/info/" + made["slug"].get<std::string>());
    // Creating and reading answer with the same object, link included, so a page can use either.
    EXPECT_EQ(made, ok_json("plan_info_request", {{"planId", "p1"}}));
  }
  // A new request does not replace the row of the one before it.
  EXPECT_EQ(cloud_.rows("cloud_installment_info_requests").size(), 3u);
  for (bool online : {true, false}) {
    if (!online) offline();
    // One below and one above the allowed days. The answer is the same offline, so the days are
    // checked before the connection.
    for (std::int64_t days : {0, 91}) {
      EXPECT_EQ(error_of("create_plan_info_request", {{"planId", "p1"}, {"validDays", days}, {"minGuarantors", 1}}),
                "Open for 1 to 90 days.");
    }
  }
  EXPECT_EQ(cloud_.rows("cloud_installment_info_requests").size(), 3u);
}

TEST_F(PlanPeople, RequestLinksNeedATextSlug) {
  const std::string base = web_app_base();
  // The link is built anew from the slug, replacing an address that was already in the row, so it
  // follows the web base in use now.
  EXPECT_EQ(plan_info_request_url(Json{{"id", "r"}, {"slug", "abc"}, {"url", "old"}}),
            (Json{{"id", "r"}, {"slug", "abc"}, {"url", base + "/info/abc"}}));
  // A missing slug, a slug that is a number, a null and an array come back as they were, and no
  // link to a page that cannot exist is made.
  for (const Json& unchanged : {Json{{"id", "r"}}, Json{{"id", "r"}, {"slug", 12}}, Json(nullptr), Json::array()}) {
    EXPECT_EQ(plan_info_request_url(unchanged), unchanged);
  }
}

// A request is cancelled by its own id, so its plan has to be found first, and that plan must be
// one of this business kept here.
TEST_F(PlanPeople, ARequestIsCancelledOnlyForAPlanHere) {
  both_have("p1");
  const Json made = ok_json("create_plan_info_request", {{"planId", "p1"}, {"validDays", 7}, {"minGuarantors", 1}});
  // This plan and its request are in the cloud alone and under b2.
  cloud_.put_rows("cloud_installment_plans", {{{"id", "far"}, {"business_id", "b2"}}});
  cloud_.edit_rows("cloud_installment_info_requests",
                   [](std::vector<Json>& rows) { rows.push_back({{"id", "r-far"}, {"plan_id", "far"}, {"slug", "s"}}); });
  for (const char* id : {"r-far", "missing"}) {
    // A request of another business and one that does not exist get the same answer.
    EXPECT_EQ(error_of("cancel_plan_info_request", {{"requestId", id}}), "That request is not here.") << id;
  }
  // The refusals come before the cancelling call, so nothing was changed for the other business.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/cancel_installment_info_request").empty());
  EXPECT_TRUE(ok_json("cancel_plan_info_request", {{"requestId", made["id"]}}).is_null());
  // The cancelled request is still the one that is shown, now with its new status.
  EXPECT_EQ(ok_json("plan_info_request", {{"planId", "p1"}})["status"], "cancelled");
}

// Tests the function by itself, on plans built in memory and without a cloud.
TEST(PlanSigningParties, NamesComeFromTheRowsWithPlainFallbacks) {
  struct Case {
    const char* name;
    Json plan;
    std::optional<Json> customer;
    std::vector<Json> guarantors;
    Json parties;
  };
  // An empty borrower name is kept as it is, while a null one falls back to the customer's name
  // and then to Customer if that is not text. An unnamed guarantor is numbered by place, so the
  // third is Guarantor 3 although the second has a name. An id is taken over only when it is text,
  // so the 7 is left out.
  const std::vector<Case> cases = {
      {"empty borrower name", {{"borrower_full_name", ""}}, Json{{"name", "Seaside Traders"}}, {},
       Json::parse(R"([{"index":0,"name":""}])")},
      {"customer's name", {{"borrower_full_name", nullptr}}, Json{{"name", "Seaside Traders"}}, {},
       Json::parse(R"([{"index":0,"name":"Seaside Traders"}])")},
      {"neither", Json::object(), Json{{"name", 5}}, {}, Json::parse(R"([{"index":0,"name":"Customer"}])")},
      {"guarantors", {{"borrower_full_name", "Aisha"}}, std::nullopt,
       {Json{{"full_name", nullptr}}, Json{{"full_name", "Reef Holdings"}}, Json::object()},
       Json::parse(R"([{"index":0,"name":"Aisha"},{"index":1,"name":"Guarantor 1"},{"index":2,"name":"Reef Holdings"},)"
                   R"({"index":3,"name":"Guarantor 3"}])")},
      // Two guarantors of one name stay two parties by their rows' ids.
      {"guarantors with ids", {{"borrower_full_name", "Aisha"}}, std::nullopt,
       {Json{{"id", "g1"}, {"full_name", "Ali Hassan"}}, Json{{"id", "g2"}, {"full_name", "Ali Hassan"}},
        Json{{"id", 7}, {"full_name", "Reef"}}},
       Json::parse(R"([{"index":0,"name":"Aisha"},{"index":1,"name":"Ali Hassan","id":"g1"},)"
                   R"({"index":2,"name":"Ali Hassan","id":"g2"},{"index":3,"name":"Reef"}])")},
  };
  for (const auto& c : cases) {
    // The names and ids of the parties depend on these three parts of the plan, so the rest is
    // left at its defaults.
    PlanDetail plan;
    plan.plan = c.plan;
    plan.customer = c.customer;
    plan.guarantors = c.guarantors;
    EXPECT_EQ(plan_signing_parties(plan), c.parties) << c.name;
  }
}

// Follows one link through its life: opened, drawn again before a signature, kept after one,
// withdrawn, and then replaced by a new one.
TEST_F(PlanPeople, SigningStoresTheAgreementOnOneLinkUntilWithdrawn) {
  both_have("p1", {{"plan_code", "HP-1"}});
  // The guarantor has no name, so the link calls this party Guarantor 1.
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", nullptr}, {"sort_order", 0}});
  EXPECT_EQ(ok_json("plan_signing", {{"planId", "p1"}}), Json::parse(R"({"link":null,"signatures":[]})"));

  const Json first = ok_json("start_plan_signing", {{"planId", "p1"}});
  const auto links = cloud_.rows("cloud_agreement_links");
  ASSERT_EQ(links.size(), 1u);
  const Json& link = links[0];
  // An empty scope marks a link for the whole agreement and not for a single party.
  EXPECT_TRUE(link["party_scope"].is_null());
  EXPECT_EQ(link["subject_type"], "installment_plan");
  EXPECT_EQ(link["subject_id"], "p1");
  EXPECT_EQ(link["business_id"], "b1");
  EXPECT_EQ(link["parties"],
            Json::parse(R"([{"index":0,"name":"Seaside Traders"},{"index":1,"name":"Guarantor 1","id":"g1"}])"));
  const std::string id = link["id"].get<std::string>();
  // The path contains the id of the link, so the link has to exist before the paper can be stored.
  const std::string path = "b1/" + id + "/agreement.pdf";
  EXPECT_EQ(link["document_path"], path);
  EXPECT_TRUE(link["document_updated_at"].is_string());
  const auto object = cloud_.object(signing_object_key(path));
  ASSERT_TRUE(object.has_value());
  EXPECT_TRUE(object->bytes.starts_with("%PDF"));
  // The structure of the PDF is checked only where the tool is installed. Elsewhere the test
  // relies on the opening bytes alone.
  if (tool_installed("qpdf")) {
    const std::string file = (dir_.path() / "agreement.pdf").string();
    write_bytes(file, object->bytes);
    EXPECT_EQ(run_tool({"qpdf", "--check", file}).status, 0);
  }
  ASSERT_TRUE(first["link"].is_object());
  EXPECT_EQ(first["link"]["url"], web_app_base() + "/sign/" + link["token"].get<std::string>());
  EXPECT_EQ(first["link"]["document_path"], path);
  EXPECT_EQ(first["signatures"], Json::array());

  // There is no signed copy before the first signature, and the key is absent, not null.
  EXPECT_FALSE(first.contains("signedCopyPath"));
  // What the copy was drawn from is kept beside it.
  ASSERT_TRUE(cloud_.object(signing_object_key("b1/" + id + "/agreement.json")).has_value());

  // Before anybody signs, a second start draws the copy again under the same path.
  cloud_.clear_requests();
  ok_json("start_plan_signing", {{"planId", "p1"}});
  auto patches = bodies("/rest/v1/cloud_agreement_links", "PATCH");
  // The link is the same and is updated once, for the paper drawn again.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["document_path"], path);
  // Taken after the second drawing, since this is the paper the signature below is given on.
  const std::string shown = cloud_.object(signing_object_key(path))->bytes;

  // A signature, then a start: the same link; the signed copy stays as it is, and the paper with
  // the signature is stored beside it.
  sign_on_page(cloud_, "b1", PageSignature{id, 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});
  cloud_.clear_requests();
  const Json second = ok_json("start_plan_signing", {{"planId", "p1"}});
  EXPECT_EQ(cloud_.rows("cloud_agreement_links").size(), 1u);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links", "POST").empty());
  // Once there is a signature a start leaves the link's row alone, so the path and the time of the
  // paper stay as they were when it was signed.
  EXPECT_TRUE(bodies("/rest/v1/cloud_agreement_links", "PATCH").empty());
  EXPECT_EQ(second["link"]["id"], id);
  EXPECT_EQ(second["link"]["document_path"], path);
  // The bytes are compared, so even drawing the same content again would show if it gave a
  // different file.
  EXPECT_EQ(cloud_.object(signing_object_key(path))->bytes, shown);
  EXPECT_EQ(second["signedCopyPath"], "b1/" + id + "/signed.pdf");
  const auto beside = cloud_.object(signing_object_key("b1/" + id + "/signed.pdf"));
  ASSERT_TRUE(beside.has_value());
  EXPECT_TRUE(beside->bytes.starts_with("%PDF"));
  // The paper with the signature is a separate file beside the one that was shown.
  EXPECT_NE(beside->bytes, shown);
  EXPECT_EQ(second["signatures"],
            Json::parse(R"([{"partyIndex":0,"partyName":"Seaside Traders","signedAt":"2025-04-01T10:00:00+00:00"}])"));
  // Reading the state later gives the same signatures as the start did.
  EXPECT_EQ(ok_json("plan_signing", {{"planId", "p1"}})["signatures"], second["signatures"]);

  EXPECT_TRUE(ok_json("withdraw_plan_signing", {{"planId", "p1"}}).is_null());
  EXPECT_EQ(ok_json("plan_signing", {{"planId", "p1"}}), Json::parse(R"({"link":null,"signatures":[]})"));
  const Json third = ok_json("start_plan_signing", {{"planId", "p1"}});
  // The withdrawn link keeps its row, so the next start adds a second one.
  EXPECT_EQ(cloud_.rows("cloud_agreement_links").size(), 2u);
  EXPECT_NE(third["link"]["id"], id);
  // The earlier signature belongs to the withdrawn link and does not carry over to the new one.
  EXPECT_EQ(third["signatures"], Json::array());
}

TEST_F(PlanPeople, ALinkTheCloudDoesNotHandBackStopsSigning) {
  both_have("p1");
  // In both cases the cloud answers with success. An empty list means there is no link to work
  // with, and an id that is a number cannot be used to build the paper's path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "The cloud did not hand back the signing link."},
      {R"([{"id":5,"token":"abc"}])", "The signing link has no id."},
  };
  for (const auto& [answer, error] : cases) {
    cloud_.fail_next_of("POST", "/rest/v1/cloud_agreement_links", 201, answer);
    EXPECT_EQ(error_of("start_plan_signing", {{"planId", "p1"}}), error) << answer;
  }
  // The start stops at the bad answer, before a paper is stored that no link would point to.
  EXPECT_TRUE(std::ranges::none_of(cloud_.object_keys(), [](const std::string& k) { return k.ends_with("agreement.pdf"); }));
  offline();
  EXPECT_EQ(error_of("start_plan_signing", {{"planId", "p1"}}), "This needs an internet connection.");
  // The connection is off as well, and the missing plan is still what is answered, so the plan is
  // checked first.
  EXPECT_EQ(error_of("start_plan_signing", {{"planId", "p2"}}), "That plan is not here.");
}

// The given keys are laid over the stored terms and the whole result is sent, because the column
// is replaced as one value.
TEST_F(PlanPeople, AgreementTermsMergeOverWhatThePlanHas) {
  struct Case {
    const char* name;
    Json stored;  // the plan row's `agreement`
    Json keys;
    Json sent;
  };
  // Holds a key, other, that the input does not mention, to show that unknown terms survive a
  // save.
  const Json held = {{"sellerRepName", "Mariyam"}, {"specialConditions", "old"}, {"other", 1}};
  // A null is stored under its key and does not remove it. An empty input sends the stored terms
  // again unchanged. Where the plan holds a text and not an object there is nothing to merge with,
  // and the given keys take its place.
  const std::vector<Case> cases = {
      {"one key", held, {{"specialConditions", "Deliver by boat"}},
       {{"sellerRepName", "Mariyam"}, {"specialConditions", "Deliver by boat"}, {"other", 1}}},
      {"nothing", held, Json::object(), held},
      {"null kept", held, {{"witnesses", nullptr}},
       {{"sellerRepName", "Mariyam"}, {"specialConditions", "old"}, {"other", 1}, {"witnesses", nullptr}}},
      {"text on the plan", "signed by hand", {{"sellerRepTitle", "Manager"}}, {{"sellerRepTitle", "Manager"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "p" + std::to_string(++n);
    both_have(id, {{"agreement", c.stored}});
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("save_plan_agreement", {{"planId", id}, {"agreement", c.keys}}).is_null()) << c.name;
    EXPECT_EQ(bodies("/rest/v1/cloud_installment_plans", "PATCH"), (std::vector<Json>{{{"agreement", c.sent}}})) << c.name;
    EXPECT_EQ(stored_row("cloud_installment_plans", id)["agreement"], c.sent) << c.name;
  }
  cloud_.clear_requests();
  // An array, a null and a text are no set of keys, so they are refused instead of being merged.
  for (const Json& bad : {Json::array({1}), Json(nullptr), Json("x")}) {
    EXPECT_EQ(error_of("save_plan_agreement", {{"planId", "p1"}, {"agreement", bad}}),
              "The agreement is not in a shape that can be kept.");
  }
  // Both the plan and the shape are wrong here, and the plan is answered first.
  EXPECT_EQ(error_of("save_plan_agreement", {{"planId", "unknown"}, {"agreement", Json::array()}}), "That plan is not here.");
  EXPECT_TRUE(calls().empty());
}

TEST_F(PlanPeople, RemindersAreCheckedExactlyAndLoggedEachTime) {
  both_have("p1");
  // Stored on both sides: the check of the instalment reads the local store, and a refresh after
  // the first reminder should still find the row in the cloud.
  const Json s3 = {{"id", "s3"}, {"plan_id", "p1"}, {"business_id", "b1"}, {"installment_number", 3}};
  put_row("cloud_installment_schedules", s3);
  cloud_.put_rows("cloud_installment_schedules", {s3});
  // Builds a valid input and lays the given fields over it, so a case shows the one thing it
  // changes.
  const auto input = [](const Json& more) {
    Json in = {{"planId", "p1"}, {"method", "sms"}, {"status", "sent"}};
    in.update(more);
    return Json{{"input", in}};
  };
  // The method and the status are checked before the connection, so the answers are the same in
  // both rounds.
  for (bool online : {true, false}) {
    if (!online) offline();
    // The method is compared as it stands: capitals and a leading blank are refused just like a
    // method that does not exist.
    for (const char* method : {"SMS", " sms", "fax"}) {
      EXPECT_EQ(error_of("log_installment_reminder", input({{"method", method}})), "Choose how they were reminded.") << method;
    }
    // The method viber is accepted, so the refusal is about the status, read, alone.
    EXPECT_EQ(error_of("log_installment_reminder", input({{"method", "viber"}, {"status", "read"}})),
              "Choose whether it reached them.");
  }
  sync_->online = true;
  sync_->probe_finds_cloud = true;
  cloud_.clear_requests();
  // A blank message and an empty instalment id are sent as null, so the reminder is about the plan
  // in general.
  ok_json("log_installment_reminder", input({{"message", "   "}, {"scheduleId", ""}}));
  ok_json("log_installment_reminder", input({{"method", "whatsapp"}, {"message", "  Due on the 15th "}, {"scheduleId", "s3"}}));
  const auto sent = bodies("/rest/v1/cloud_installment_reminders", "POST");
  ASSERT_EQ(sent.size(), 2u);
  // Each row with the id made here.
  Json first = sent[0];
  EXPECT_TRUE(first["id"].is_string());
  first.erase("id");
  EXPECT_EQ(first, (Json{{"business_id", "b1"}, {"plan_id", "p1"}, {"schedule_id", nullptr}, {"method", "sms"},
                         {"status", "sent"}, {"message", nullptr}, {"sent_by", user_}}));
  EXPECT_EQ(sent[1]["message"], "Due on the 15th");
  EXPECT_EQ(sent[1]["schedule_id"], "s3");
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_installment_reminders WHERE json_extract(data, '$.plan_id') = 'p1'"), 2);
  // The input is nearly the same as the first one, and it still makes a third row: reminders are a
  // log and are not merged.
  ok_json("log_installment_reminder", input(Json::object()));
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_installment_reminders WHERE json_extract(data, '$.plan_id') = 'p1'"), 3);
}

// A plan has at most one open request after a new one is made, and requests of other plans are
// left alone.
TEST_F(PlanPeople, ANewInformationRequestCancelsTheOpenOne) {
  both_have("p1");
  both_have("p2");
  const Json first = ok_json("create_plan_info_request", {{"planId", "p1"}, {"validDays", 30}, {"minGuarantors", 1}});
  const Json other = ok_json("create_plan_info_request", {{"planId", "p2"}, {"validDays", 30}, {"minGuarantors", 1}});
  const Json second = ok_json("create_plan_info_request", {{"planId", "p1"}, {"validDays", 10}, {"minGuarantors", 2}});
  // Collects the status of each request by id, so the three rows can be checked whatever order the
  // table has them in.
  std::map<std::string, std::string> status;
  for (const auto& row : cloud_.rows("cloud_installment_info_requests")) status[row["id"]] = row["status"];
  EXPECT_EQ(status[first["id"]], "cancelled");
  EXPECT_EQ(status[second["id"]], "open");
  EXPECT_EQ(status[other["id"]], "open");  // another plan's request is its own
  // Of the two requests the plan now has, the read names the new one.
  EXPECT_EQ(ok_json("plan_info_request", {{"planId", "p1"}})["id"], second["id"]);
}

TEST_F(PlanPeople, AReminderNamesOnlyAnInstalmentOfItsPlan) {
  both_have("p1");
  both_have("p2");
  // One instalment is of the same business but another plan, one is of another business, and the
  // third id exists nowhere. The answer is the same for the three.
  put_row("cloud_installment_schedules", {{"id", "s-p2"}, {"plan_id", "p2"}, {"business_id", "b1"}});
  put_row("cloud_installment_schedules", {{"id", "s-far"}, {"plan_id", "far"}, {"business_id", "b2"}});
  cloud_.clear_requests();
  for (const char* schedule : {"s-p2", "s-far", "s-unknown"}) {
    EXPECT_EQ(error_of("log_installment_reminder",
                       {{"input", {{"planId", "p1"}, {"method", "sms"}, {"status", "sent"}, {"scheduleId", schedule}}}}),
              "That instalment is not on this plan.")
        << schedule;
  }
  // The instalment is looked up in the local store, so the refusal costs no request.
  EXPECT_TRUE(calls().empty());
}

// Once somebody has signed, the terms, the figures and the signers stay as signed until the
// signing is withdrawn; the stored copy keeps the signed terms.
TEST_F(PlanPeople, ASignedAgreementKeepsItsTermsUntilWithdrawn) {
  both_have("p1", {{"agreement", {{"specialConditions", "Delivery free of charge."}}}});
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef Holdings"}, {"sort_order", 0}});
  const Json started = ok_json("start_plan_signing", {{"planId", "p1"}});
  const std::string id = started["link"]["id"].get<std::string>();
  // The borrower alone has signed, and the guarantor has not. One signature out of two is enough
  // to fix the terms.
  sign_on_page(cloud_, "b1", PageSignature{id, 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});

  const std::string sentence = "Somebody has signed this agreement. Withdraw the signing to change it.";
  // A complete and valid set of terms, so that the refusal below can come from the signature and
  // not from the input. The same input is accepted after the withdrawal.
  const Json input = Json::parse(R"({"customerId":"c1","items":[{"name":"Fridge","quantity":1,"unitPrice":900}],
      "durationMonths":10,"paymentDueDay":15,"interestMethod":"flat","interestRate":0,"advanceMode":"amount","advanceValue":0})");
  cloud_.clear_requests();
  EXPECT_EQ(error_of("save_plan_agreement", {{"planId", "p1"}, {"agreement", {{"specialConditions", "Buyer pays a delivery fee of 500."}}}}),
            sentence);
  EXPECT_EQ(error_of("update_installment_plan", {{"planId", "p1"}, {"input", input}}), sentence);
  EXPECT_EQ(error_of("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}}), sentence);
  // Renaming a guarantor changes who signs, so it is refused, as adding and removing one are.
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}, {"input", {{"fullName", "Atoll Traders"}}}}),
            sentence);
  EXPECT_EQ(error_of("save_plan_guarantor", {{"planId", "p1"}, {"input", {{"fullName", "Atoll Traders"}}}}), sentence);
  // The refusals came before any write: no change, no call to update the plan, no guarantor
  // removed or added.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plans", "PATCH").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/update_installment_plan").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_guarantors", "DELETE").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_guarantors", "POST").empty());
  EXPECT_EQ(cloud_.rows("cloud_installment_plans")[0]["agreement"]["specialConditions"], "Delivery free of charge.");
  // A change that leaves the signers as they are still goes.
  EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}, {"input", {{"contactNumber", "7775555"}}}}).is_null());
  ok_json("start_plan_signing", {{"planId", "p1"}});
  // The start after the signature and the new contact number goes on with the same link.
  EXPECT_EQ(cloud_.rows("cloud_agreement_links").size(), 1u);

  // Withdrawing lifts the block, and the same terms that were refused above are stored.
  EXPECT_TRUE(ok_json("withdraw_plan_signing", {{"planId", "p1"}}).is_null());
  EXPECT_TRUE(ok_json("save_plan_agreement", {{"planId", "p1"}, {"agreement", {{"specialConditions", "Buyer pays a delivery fee of 500."}}}})
                  .is_null());
  EXPECT_TRUE(ok_json("update_installment_plan", {{"planId", "p1"}, {"input", input}}).is_null());
  EXPECT_EQ(cloud_.rows("cloud_installment_plans")[0]["agreement"]["specialConditions"], "Buyer pays a delivery fee of 500.");
}

// Before any signature a changed list of signers makes a new link naming them, the old revoked;
// a signature given on a link is drawn only over the party it was given for.
// Two starts side by side, the first one's look-up answered late: both insert, and the later link
// gives way, so one link stays and both answers name it.
TEST_F(PlanPeople, TwoStartsSideBySideKeepOneLink) {
  both_have("p1");
  // Holds back the answer to the next request for links. The first start therefore learns that
  // there is no link at a time when the second has already made one.
  cloud_.hold_answer_next("/rest/v1/cloud_agreement_links", std::chrono::milliseconds(800));
  auto late = std::async(std::launch::async, [&] { return ok_json("start_plan_signing", {{"planId", "p1"}}); });
  // Waits until the held request has arrived. Started sooner, the second start could take the
  // delay itself and the two would change places.
  while (cloud_.requests_to("/rest/v1/cloud_agreement_links", "GET").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Json early = ok_json("start_plan_signing", {{"planId", "p1"}});
  // Waits for the delayed start to finish, so the table below is read after both have done their
  // work.
  const Json held = late.get();
  ASSERT_TRUE(early["link"].is_object());
  ASSERT_TRUE(held["link"].is_object());
  EXPECT_EQ(held["link"]["id"], early["link"]["id"]);
  std::vector<Json> active;
  for (const auto& link : cloud_.rows("cloud_agreement_links")) {
    // A link that gave way is revoked and not deleted, so the active ones are those without a time
    // of revocation.
    if (link["revoked_at"].is_null()) active.push_back(link);
  }
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["id"], early["link"]["id"]);
  // The remaining link can be signed as usual, and a read finds the signature on it.
  sign_on_page(cloud_, "b1", PageSignature{active[0]["id"].get<std::string>(), 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});
  EXPECT_EQ(ok_json("plan_signing", {{"planId", "p1"}})["signatures"],
            Json::parse(R"([{"partyIndex":0,"partyName":"Seaside Traders","signedAt":"2025-04-01T10:00:00+00:00"}])"));
}

// Two active whole-agreement links left by starts made before the oldest was kept: every read
// names the oldest (by creation, then id), and a start takes the others back.
TEST_F(PlanPeople, AStartKeepsTheOldestOfTwoActiveLinks) {
  both_have("p1");
  // A link row as the cloud would hold it, with no paper drawn yet. The rows differ in id, token
  // and time of creation.
  const auto link = [](const char* id, const char* created) {
    return Json{{"id", id},
                {"business_id", "b1"},
                {"subject_type", "installment_plan"},
                {"subject_id", "p1"},
                {"token", std::string("tok_") + id},
                {"created_at", created},
                {"revoked_at", nullptr},
                {"party_scope", nullptr},
                {"document_path", nullptr},
                {"document_updated_at", nullptr},
                {"parties", Json::parse(R"([{"index":0,"name":"Seaside Traders"}])")}};
  };
  // The table holds the newest first, so taking the first row would give the wrong link. link-a
  // and link-b were made at the same moment, and the id decides between them: link-a.
  cloud_.put_rows("cloud_agreement_links", {link("link-c", "2025-03-02T09:00:00+00:00"),
                                            link("link-b", "2025-03-01T09:00:00+00:00"),
                                            link("link-a", "2025-03-01T09:00:00+00:00")});
  // A read already chooses the oldest while three links are active. It is the start below that
  // revokes the others.
  EXPECT_EQ(ok_json("plan_signing", {{"planId", "p1"}})["link"]["id"], "link-a");
  const Json started = ok_json("start_plan_signing", {{"planId", "p1"}});
  ASSERT_TRUE(started["link"].is_object());
  EXPECT_EQ(started["link"]["id"], "link-a");
  std::vector<std::string> active;
  for (const auto& row : cloud_.rows("cloud_agreement_links")) {
    if (row["revoked_at"].is_null()) active.push_back(row["id"].get<std::string>());
  }
  EXPECT_EQ(active, std::vector<std::string>{"link-a"});
  // The start took over a link that was there and did not add a fourth.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links", "POST").empty());
  sign_on_page(cloud_, "b1", PageSignature{"link-a", 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});
  const Json shown = ok_json("plan_signing", {{"planId", "p1"}});
  EXPECT_EQ(shown["link"]["id"], "link-a");
  EXPECT_EQ(shown["signatures"],
            Json::parse(R"([{"partyIndex":0,"partyName":"Seaside Traders","signedAt":"2025-04-01T10:00:00+00:00"}])"));
}

// Several active links, a newer one carrying the borrower's signature: the signed link is the one
// every read names and a start keeps, the others revoked with their signatures (the history); of
// several signed the newest stays, and with none signed the oldest, as before.
TEST_F(PlanPeople, ASignedLinkIsTheOneKeptAmongSeveral) {
  both_have("p1");
  const auto link = [](const char* id, const char* created) {
    return Json{{"id", id},
                {"business_id", "b1"},
                {"subject_type", "installment_plan"},
                {"subject_id", "p1"},
                {"token", std::string("tok_") + id},
                {"created_at", created},
                {"revoked_at", nullptr},
                {"party_scope", nullptr},
                {"document_path", nullptr},
                {"document_updated_at", nullptr},
                {"parties", Json::parse(R"([{"index":0,"name":"Seaside Traders"}])")}};
  };
  // Which links carry a signature, and which one is expected to remain.
  struct Case {
    const char* name;
    std::vector<std::string> signed_links;
    std::string kept;
  };
  // Without signatures the oldest is kept, with link-a before link-b by id. One signature
  // outweighs age, so link-b wins over link-a. Of link-a and link-c, both signed, the newer link-c
  // is kept.
  const std::vector<Case> cases = {
      {"none signed", {}, "link-a"},
      {"a newer one signed", {"link-b"}, "link-b"},
      {"the oldest and the newest signed", {"link-a", "link-c"}, "link-c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signatures of the case before would make links count as signed here, so the table is emptied
    // first.
    cloud_.edit_rows("cloud_agreement_signatures", [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.edit_rows("cloud_agreement_links", [&](std::vector<Json>& rows) {
      // The three rows are set anew because the previous case left two of them revoked.
      rows = {link("link-c", "2025-03-02T09:00:00+00:00"), link("link-b", "2025-03-01T09:00:00+00:00"),
              link("link-a", "2025-03-01T09:00:00+00:00")};
    });
    for (const auto& id : c.signed_links) {
      sign_on_page(cloud_, "b1", PageSignature{id, 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});
    }
    // One signature is expected even where two links are signed, since a read shows those of the
    // kept link alone.
    const Json signatures = c.signed_links.empty()
                                ? Json::array()
                                : Json::parse(R"([{"partyIndex":0,"partyName":"Seaside Traders","signedAt":"2025-04-01T10:00:00+00:00"}])");
    const Json before = ok_json("plan_signing", {{"planId", "p1"}});
    EXPECT_EQ(before["link"]["id"], c.kept);
    EXPECT_EQ(before["signatures"], signatures);
    if (!c.signed_links.empty()) {
      // The signed link blocks a change of terms although other active links are unsigned, and one
      // of them may be older.
      EXPECT_EQ(error_of("save_plan_agreement", {{"planId", "p1"}, {"agreement", {{"specialConditions", "Changed."}}}}),
                "Somebody has signed this agreement. Withdraw the signing to change it.");
    }

    cloud_.clear_requests();
    const Json started = ok_json("start_plan_signing", {{"planId", "p1"}});
    EXPECT_EQ(started["link"]["id"], c.kept);
    EXPECT_EQ(started["signatures"], signatures);
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_agreement_links", "POST").empty());
    std::vector<std::string> active;
    for (const auto& row : cloud_.rows("cloud_agreement_links")) {
      if (row["revoked_at"].is_null()) active.push_back(row["id"].get<std::string>());
    }
    EXPECT_EQ(active, std::vector<std::string>{c.kept});
    // Revoking a link does not delete the signatures given on it: with two signed links both
    // signatures are still stored.
    EXPECT_EQ(cloud_.rows("cloud_agreement_signatures").size(), c.signed_links.size());
    const Json after = ok_json("plan_signing", {{"planId", "p1"}});
    EXPECT_EQ(after["link"]["id"], c.kept);
    EXPECT_EQ(after["signatures"], signatures);
  }
}

// The agreement printed now (not the signed copy): a guarantor renamed or moved elsewhere after
// signing leaves the signature over nobody, never over the guarantor drawn there now; of two
// guarantors of one name, the one who signed is the one shown signed.
TEST_F(PlanPeople, ASignatureIsDrawnOnlyOverItsOwnParty) {
  if (!tool_installed("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  both_have("p1");
  // The names are the same on purpose, so a signature matched by name alone could land on the
  // wrong guarantor.
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Ali Hassan"}, {"sort_order", 0}});
  guarantor_both({{"id", "g2"}, {"plan_id", "p1"}, {"full_name", "Ali Hassan"}, {"sort_order", 1}});
  const Json first = ok_json("start_plan_signing", {{"planId", "p1"}});
  const std::string id = first["link"]["id"].get<std::string>();
  // Guarantor 2 signs (3:00 PM in Male').
  sign_on_page(cloud_, "b1", PageSignature{id, 2, "Ali Hassan", "2025-04-02T10:00:00+00:00"});
  int n = 0;
  // Where the signature's time falls among the two guarantors' signature blocks.
  const auto blocks = [&] {
    auto pdf = render_plan_agreement_pdf(*app_, "p1");
    EXPECT_TRUE(pdf.has_value()) << (pdf ? "" : pdf.error());
    if (!pdf) return std::string("no paper");
    const std::string file = (dir_.path() / ("printed-" + std::to_string(++n) + ".pdf")).string();
    write_bytes(file, pdf->bytes);
    // The two blocks stand side by side: the signature's time is read under one of the headings.
    const auto words = print::testing::pdf_words(file);
    // The left edges of the two headings and of the time. They stay empty when the words are not
    // found, which is how an unsigned paper is recognised.
    std::optional<double> one, two, at;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i].text == "GUARANTOR" && words[i + 1].text == "1") one = words[i].x_min;
      if (words[i].text == "GUARANTOR" && words[i + 1].text == "2") two = words[i].x_min;
      if (words[i].text == "3:00" && words[i + 1].text == "PM") at = words[i].x_min;
    }
    if (!one || !two) return std::string("no blocks");
    if (!at) return std::string("unsigned");
    // The time belongs to the heading whose left edge is nearer, since the blocks stand beside
    // each other.
    return std::string(std::fabs(*at - *two) < std::fabs(*at - *one) ? "in Guarantor 2" : "in Guarantor 1");
  };
  EXPECT_EQ(blocks(), "in Guarantor 2");

  struct Change {
    const char* name;
    std::function<void(Json&)> edit;  // on each guarantor row in the cloud
    const char* where;
  };
  // The changes add up. After the swap place 2 holds g1, while g2 signed for it, so the signature
  // is not drawn. Back in their places it shows again, and with the signer renamed it is left out
  // once more.
  const std::vector<Change> changes = {
      {"the two swapped places", [](Json& row) { row["sort_order"] = row["id"] == "g1" ? 1 : 0; }, "unsigned"},
      {"back in their places", [](Json& row) { row["sort_order"] = row["id"] == "g1" ? 0 : 1; }, "in Guarantor 2"},
      {"the signer renamed", [](Json& row) { if (row["id"] == "g2") row["full_name"] = "Atoll Traders"; }, "unsigned"},
  };
  for (const auto& change : changes) {
    cloud_.edit_rows("cloud_installment_guarantors", [&](std::vector<Json>& rows) {
      for (auto& row : rows) change.edit(row);
    });
    // The edits are made in the cloud, and the paper is drawn from the local store, so they count
    // only after this refresh.
    ok_json("refresh_installment_plan", {{"planId", "p1"}});
    EXPECT_EQ(blocks(), change.where) << change.name;
  }
}

// The copy a party signed is kept byte for byte: renaming the customer, paying the advance and
// making the schedule later draw nothing over it. Each signature given is drawn on that paper's
// own content (its names, its day, its figures), stored beside it.
TEST_F(PlanPeople, ASignedCopyStaysAsItWasSigned) {
  if (!tool_installed("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  // Six in the morning UTC is eleven in the shop's zone, so the day on the paper is 1 April in
  // both.
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2025} / 4 / 1} + std::chrono::hours{6}};
  ScopedClock scoped{clock};
  hp7_with_a_guarantor();
  const std::string id = ok_json("start_plan_signing", {{"planId", "p1"}})["link"]["id"].get<std::string>();
  const std::string path = "b1/" + id + "/agreement.pdf";
  // The paper as it was before the signature, for the comparison after each step.
  const std::string signed_bytes = cloud_.object(signing_object_key(path))->bytes;
  sign_on_page(cloud_, "b1", PageSignature{id, 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});
  // Moved after the signing, so a paper drawn from now on with the current day would show 20 May.
  clock.set(std::chrono::sys_days{std::chrono::year{2025} / 5 / 20} + std::chrono::hours{6});

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps are not undone, so the last pass runs with the four changes in place. The customer
  // is changed in the local store and the others in the cloud.
  const std::vector<Step> steps = {
      {"the customer renamed",
       [&] {
         put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Seaside Holdings"}});
       }},
      {"the advance paid",
       [&] {
         cloud_.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) {
           for (auto& row : rows) row["advance_payment_status"] = "paid";
         });
       }},
      {"the schedule made",
       [&] {
         cloud_.put_rows("cloud_installment_schedules",
                         {{{"id", "s1"}, {"plan_id", "p1"}, {"business_id", "b1"}, {"installment_number", 1},
                           {"due_date", "2025-06-15"}, {"total_amount", 300}}});
       }},
      {"the guarantor signs too",
       [&] { sign_on_page(cloud_, "b1", PageSignature{id, 1, "Reef Holdings", "2025-05-20T10:00:00+00:00"}); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Brings the cloud's changes here first, so the start works with the changed plan and still
    // has to keep the old content.
    ok_json("refresh_installment_plan", {{"planId", "p1"}});
    const Json state = ok_json("start_plan_signing", {{"planId", "p1"}});
    EXPECT_EQ(state["link"]["id"], id);
    EXPECT_EQ(state["link"]["document_path"], path);
    EXPECT_EQ(cloud_.object(signing_object_key(path))->bytes, signed_bytes);
    // Asserted because the path is used as the key on the next line.
    ASSERT_EQ(state["signedCopyPath"], "b1/" + id + "/signed.pdf");
    const auto beside = cloud_.object(signing_object_key(state["signedCopyPath"].get<std::string>()));
    ASSERT_TRUE(beside.has_value());
    const std::string text = text_of_pdf(beside->bytes);
    expect_hp7_as_shown_on_1_april(text);
    // The borrower's signature, 10:00 UTC, as printed in the shop's zone. It has to stay on the
    // paper in each step.
    EXPECT_NE(text.find("1 April 2025, 3:00 PM"), std::string::npos);
  }
  // The guarantor's signature, given last, is drawn on the same paper.
  const auto last = cloud_.object(signing_object_key("b1/" + id + "/signed.pdf"));
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(text_of_pdf(last->bytes).find("20 May 2025, 3:00 PM"), std::string::npos);
  // The printed agreement is today's paper, a paper of its own.
  auto printed = render_plan_agreement_pdf(*app_, "p1");
  ASSERT_TRUE(printed.has_value());
  const std::string today = text_of_pdf(printed->bytes);
  // The same three facts that the signed paper must not show are on the one printed now: the new
  // day, the new name and the paid advance.
  EXPECT_NE(today.find("Date 20 May 2025"), std::string::npos);
  EXPECT_NE(today.find("Seaside Holdings"), std::string::npos);
  EXPECT_NE(today.find("(PAID)"), std::string::npos);
}

// The agreement e-mailed once anybody has signed is the paper they signed, drawn from its kept
// content with the signatures given so far, however the plan has moved on since; while nobody has
// signed, the e-mail carries today's paper.
TEST_F(PlanPeople, TheAgreementEmailedAfterASignatureIsThePaperSigned) {
  if (!tool_installed("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2025} / 4 / 1} + std::chrono::hours{6}};
  ScopedClock scoped{clock};
  hp7_with_a_guarantor();
  // The paper for signing is made on 1 April. What follows changes the plan while the link stays
  // open and unsigned.
  const Json link = ok_json("start_plan_signing", {{"planId", "p1"}})["link"];
  const std::string id = link["id"].get<std::string>();
  // Seven weeks on: the customer renamed, the advance paid, the schedule made.
  clock.set(std::chrono::sys_days{std::chrono::year{2025} / 5 / 20} + std::chrono::hours{6});
  put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Seaside Holdings"}});
  cloud_.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) {
    for (auto& row : rows) row["advance_payment_status"] = "paid";
  });
  cloud_.put_rows("cloud_installment_schedules", {{{"id", "s1"}, {"plan_id", "p1"}, {"business_id", "b1"},
                                                   {"installment_number", 1}, {"due_date", "2025-06-15"},
                                                   {"total_amount", 300}}});
  ok_json("refresh_installment_plan", {{"planId", "p1"}});

  // The e-mail body and the text of the PDF it carried.
  const auto email = [&] {
    EXPECT_EQ(ok_json("send_plan_agreement", {{"planId", "p1"}, {"to", "owner@seaside.test"}}),
              (Json{{"success", true}}));
    const auto sent = signing_->emails_copy();
    if (sent.empty()) return std::pair{Json(), std::string()};
    // The request carries the path of the stored PDF and not the file, so the attachment is read
    // from storage.
    const auto attached = cloud_.object(signing_object_key(sent.back().value("documentPath", std::string())));
    EXPECT_TRUE(attached.has_value());
    return std::pair{sent.back(), attached ? text_of_pdf(attached->bytes) : std::string()};
  };
  const std::string address = web_app_base() + "/sign/" + link["token"].get<std::string>();

  // Nobody has signed: a draft of today's paper.
  auto [body, text] = email();
  // Without a signature the paper is a draft under its plain name, and the e-mail includes the
  // link for signing.
  EXPECT_EQ(body["documentState"], "draft");
  EXPECT_EQ(body["fileName"], "HP-7 agreement.pdf");
  EXPECT_EQ(body["signingUrl"], address);
  EXPECT_NE(text.find("Date 20 May 2025"), std::string::npos) << text;
  EXPECT_NE(text.find("Seaside Holdings"), std::string::npos);
  EXPECT_NE(text.find("(PAID)"), std::string::npos);
  EXPECT_NE(text.find("15 June 2025"), std::string::npos);

  // A signature to give and the e-mail expected after it. The steps follow one another on the same
  // link.
  struct Step {
    const char* name;
    PageSignature signature;
    const char* state;
    const char* file_name;
    Json signing_url;
    std::vector<const char*> signed_at;  // the signature times the paper shows
  };
  // The agreement has two parties. After the first signature it is still a draft with a signing
  // link, and after the second it is signed, has another file name and no link. Nine o'clock UTC
  // is printed as 2:00 PM and ten o'clock as 3:00 PM.
  const std::vector<Step> steps = {
      {"the customer signs", {id, 0, "Seaside Traders", "2025-05-20T09:00:00+00:00"}, "draft", "HP-7 agreement.pdf",
       address, {"20 May 2025, 2:00 PM"}},
      {"the guarantor signs too", {id, 1, "Reef Holdings", "2025-05-20T10:00:00+00:00"}, "signed",
       "HP-7 signed agreement.pdf", nullptr, {"20 May 2025, 2:00 PM", "20 May 2025, 3:00 PM"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    sign_on_page(cloud_, "b1", step.signature);
    // Writes into the two variables from the first e-mail, which are compared again for this step.
    std::tie(body, text) = email();
    EXPECT_EQ(body["documentState"], step.state);
    EXPECT_EQ(body["fileName"], step.file_name);
    EXPECT_EQ(body["signingUrl"], step.signing_url);
    // The plan has moved on to 20 May, and one signature was enough to bring the e-mail back to
    // the paper of 1 April.
    expect_hp7_as_shown_on_1_april(text);
    for (const char* at : step.signed_at) EXPECT_NE(text.find(at), std::string::npos) << at;
  }
}

// Swaps the one guarantor for another, leaving the number of parties the same, so a link kept on
// the count alone would name the wrong person.
TEST_F(PlanPeople, ANewGuarantorBeforeAnySignatureGetsANewLink) {
  both_have("p1");
  guarantor_both({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef Holdings"}, {"sort_order", 0}});
  const Json first = ok_json("start_plan_signing", {{"planId", "p1"}});
  const std::string old_id = first["link"]["id"].get<std::string>();
  EXPECT_TRUE(ok_json("remove_plan_guarantor", {{"planId", "p1"}, {"id", "g1"}}).is_null());
  EXPECT_TRUE(ok_json("save_plan_guarantor", {{"planId", "p1"}, {"input", {{"fullName", "Atoll Traders"}}}}).is_null());
  const Json second = ok_json("start_plan_signing", {{"planId", "p1"}});
  ASSERT_TRUE(second["link"].is_object());
  EXPECT_NE(second["link"]["id"], old_id);
  // The id was made by the app during the save, so it is read back from the one row left in the
  // table.
  const Json added = cloud_.rows("cloud_installment_guarantors").at(0)["id"];
  EXPECT_EQ(second["link"]["parties"],
            (Json{{{"index", 0}, {"name", "Seaside Traders"}}, {{"index", 1}, {"name", "Atoll Traders"}, {"id", added}}}));
  std::size_t active = 0;
  for (const auto& link : cloud_.rows("cloud_agreement_links")) {
    if (link["id"] == old_id) {
      // The old link is still in the table and carries the time it was revoked.
      EXPECT_FALSE(link["revoked_at"].is_null());
    }
    active += link["revoked_at"].is_null() ? 1 : 0;
  }
  // Exactly one link can be signed, the one that names the new guarantor.
  EXPECT_EQ(active, 1u);
}

// A change of the plan's terms or signers before anybody has signed withdraws the link, whose copy
// for signing shows the plan before the change: a late signature on it binds nothing and blocks no
// change, and the next start draws the plan as it stands on a new link.
TEST_F(PlanPeople, AChangeBeforeAnySignatureWithdrawsTheLinkShownForSigning) {
  // The terms the plans start with, 1,000 over three months, and below a copy made 1,500 over six.
  // The first is used again at the end to change a plan back.
  const Json terms_1000_over_3 = Json::parse(R"({"customerId":"c1","items":[{"name":"Fridge","quantity":1,"unitPrice":1000}],
      "durationMonths":3,"paymentDueDay":15,"interestMethod":"flat","interestRate":0,"advanceMode":"amount","advanceValue":100})");
  Json terms_1500_over_6 = terms_1000_over_3;
  terms_1500_over_6["items"][0]["unitPrice"] = 1500;
  terms_1500_over_6["durationMonths"] = 6;
  // What the copy shown for signing on the link was drawn from.
  const auto kept_content = [&](const std::string& link_id) {
    const auto object = cloud_.object(signing_object_key("b1/" + link_id + "/agreement.json"));
    return object ? Json::parse(object->bytes) : Json();
  };
  // The guarantors in the order in which the paper lists them.
  const auto guarantor_names = [](Json content) {
    std::vector<std::string> names;
    for (const auto& g : content["detail"]["guarantors"]) names.push_back(g.value("full_name", std::string()));
    return names;
  };
  // A change made through one of the app's commands, and a check that the next paper contains it.
  // The name of the plan also labels the case in a failure.
  struct Case {
    const char* plan;
    std::function<Json(const std::string& plan)> change;  // the command's answer
    std::function<void(Json content)> shown;  // the new link's copy shows the change
  };
  const std::vector<Case> cases = {
      {"p-terms",  // 1,000 over 3 months made 1,500 over 6
       [&](const std::string& plan) {
         return ok_json("update_installment_plan", {{"planId", plan}, {"input", terms_1500_over_6}});
       },
       [](Json content) {
         EXPECT_EQ(content["detail"]["plan"]["grand_total"], 1500.0);
         EXPECT_EQ(content["detail"]["plan"]["duration_months"], 6);
       }},
      {"p-removed",  // the second guarantor taken off
       [&](const std::string& plan) { return ok_json("remove_plan_guarantor", {{"planId", plan}, {"id", plan + "-g2"}}); },
       [&](Json content) {
         EXPECT_EQ(guarantor_names(content), std::vector<std::string>{"Reef Holdings"});
         // Two parties are left, the borrower and the guarantor who stays.
         EXPECT_EQ(content["parties"].size(), 2u);
       }},
      {"p-added",
       [&](const std::string& plan) {
         return ok_json("save_plan_guarantor", {{"planId", plan}, {"input", {{"fullName", "Lagoon Supplies"}}}});
       },
       [&](Json content) {
         // The new guarantor comes last, after the two at places 0 and 1.
         EXPECT_EQ(guarantor_names(content),
                   (std::vector<std::string>{"Reef Holdings", "Atoll Traders", "Lagoon Supplies"}));
       }},
      {"p-borrower",  // the borrower's identity card number filled in
       [&](const std::string& plan) {
         return ok_json("save_plan_borrower", {{"planId", plan}, {"input", {{"idNumber", "A123456"}}}});
       },
       [](Json content) { EXPECT_EQ(content["detail"]["plan"]["borrower_id_number"], "A123456"); }},
      {"p-conditions",
       [&](const std::string& plan) {
         return ok_json("save_plan_agreement",
                        {{"planId", plan}, {"agreement", {{"specialConditions", "Delivery free of charge."}}}});
       },
       [](Json content) {
         EXPECT_EQ(content["detail"]["plan"]["agreement"]["specialConditions"], "Delivery free of charge.");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    const std::string plan = c.plan;
    put_row("cloud_installment_plans", {{"id", plan}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                                        {"grand_total", 1000}, {"total_amount", 1000}, {"duration_months", 3}});
    // Added to the table beside the plans of earlier cases and not put in their place.
    cloud_.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
      rows.push_back({{"id", plan}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                      {"grand_total", 1000}, {"total_amount", 1000}, {"duration_months", 3}});
    });
    guarantor_both({{"id", plan + "-g1"}, {"plan_id", plan}, {"full_name", "Reef Holdings"}, {"sort_order", 0}});
    guarantor_both({{"id", plan + "-g2"}, {"plan_id", plan}, {"full_name", "Atoll Traders"}, {"sort_order", 1}});

    const std::string shown_id = ok_json("start_plan_signing", {{"planId", plan}})["link"]["id"].get<std::string>();
    // Looked at before the change, so that the difference found afterwards comes from the change.
    EXPECT_EQ(kept_content(shown_id)["detail"]["plan"]["duration_months"], 3);
    EXPECT_EQ(guarantor_names(kept_content(shown_id)), (std::vector<std::string>{"Reef Holdings", "Atoll Traders"}));
    // The link is open but unsigned, so the change is accepted.
    EXPECT_TRUE(c.change(plan).is_null());

    // The link of the old copy is withdrawn: nothing of the plan can be signed until a new start.
    EXPECT_FALSE(agreement_link_row(cloud_, shown_id)["revoked_at"].is_null());
    EXPECT_EQ(ok_json("plan_signing", {{"planId", plan}}), Json::parse(R"({"link":null,"signatures":[]})"));
    // A signature the page still took on the old link binds nothing.
    sign_on_page(cloud_, "b1", PageSignature{shown_id, 0, "Seaside Traders", "2025-04-01T10:00:00+00:00"});

    const Json started = ok_json("start_plan_signing", {{"planId", plan}});
    ASSERT_TRUE(started["link"].is_object());
    const std::string new_id = started["link"]["id"].get<std::string>();
    EXPECT_NE(new_id, shown_id);
    // The late signature is on the old link, and the new link starts without any.
    EXPECT_EQ(started["signatures"], Json::array());
    const Json content = kept_content(new_id);
    ASSERT_TRUE(content.is_object());
    c.shown(content);
    // The people named on the link and those on its paper come out the same, so a signer's number
    // means the same person in both.
    EXPECT_EQ(started["link"]["parties"], content["parties"]);

    // Nobody has signed the plan as it stands, so it can still be changed back.
    EXPECT_TRUE(ok_json("update_installment_plan", {{"planId", plan}, {"input", terms_1000_over_3}}).is_null());
    EXPECT_FALSE(agreement_link_row(cloud_, new_id)["revoked_at"].is_null());
  }
}

// Two plans of a shop in Malé, read on 2025-04-20 for April.
class PlanReport : public PlanPeople {
 protected:
  // Adds a fixed day to the set-up of the plan tests, 20 April 2025, on which the report decides
  // what is overdue.
  void SetUp() override {
    PlanPeople::SetUp();
    clock_.set(std::chrono::sys_days{std::chrono::year{2025} / 4 / 20} + std::chrono::hours{6});
  }
  // One payment received for plan pa. A null method or component leaves the key out of the row,
  // which is how a payment without that detail is stored here.
  void allocation(const std::string& id, double amount, const char* method, const char* at, const char* component) {
    Json row = {{"id", id}, {"plan_id", "pa"}, {"business_id", "b1"}, {"amount", amount}, {"applied_at", at}};
    if (method) row["payment_method"] = method;
    if (component) row["component"] = component;
    put_row("cloud_installment_allocations", row);
  }
  // One month of plan pa with a total of 90. Adding 100 to the number gives ids of equal length,
  // pa-s101 to pa-s110, which sort as text in the order of the months.
  void instalment(int n, const std::string& due, double paid, const char* status, double fine = 0) {
    put_row("cloud_installment_schedules", {{"id", "pa-s" + std::to_string(100 + n)},
                                            {"plan_id", "pa"},
                                            {"business_id", "b1"},
                                            {"installment_number", n},
                                            {"due_date", due},
                                            {"total_amount", 90},
                                            {"paid_amount", paid},
                                            {"fine_amount", fine},
                                            {"status", status}});
  }
  Json report(const char* from, const char* to) { return ok_json("plan_analytics", {{"from", from}, {"to", to}}); }

  // Declared before scoped_, which takes it: members are made in this order and destroyed in
  // reverse. It starts at the real time and is set to the fixed day in SetUp.
  ManualClock clock_{std::chrono::system_clock::now()};
  ScopedClock scoped_{clock_};
};

// Works one report through by hand, first on an empty store and then with two plans, three
// payments and ten instalments.
TEST_F(PlanReport, TheWorkedFixture) {
  // With nothing stored the sums are 0, but the collection rate is null: nothing was due, so there
  // is nothing to take a share of.
  EXPECT_EQ(report("2025-04-01", "2025-04-30"),
            Json::parse(R"({"created":0,"createdValue":0,"activated":0,"activatedValue":0,"statuses":[],"collected":0,)"
                        R"("previousCollected":0,"advanceCollected":0,"installmentCollected":0,"dueInWindow":0,)"
                        R"("paidOfDue":0,"collectionRate":null,"overdueCount":0,"overdueValue":0,"finesOutstanding":0,)"
                        R"("methods":[]})"));
  put_row("cloud_installment_plans", {{"id", "pa"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "active"},
                                      {"grand_total", 1100}, {"advance_payment_amount", 200}, {"duration_months", 10},
                                      {"created_at", "2025-01-15T09:00:00+00:00"}, {"activated_at", "2025-01-20T09:00:00+00:00"}});
  // The creation time is 31 March in UTC and 1 April in Malé, so this plan is the one counted as
  // created in April.
  put_row("cloud_installment_plans", {{"id", "pb"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                                      {"grand_total", 1344}, {"created_at", "2025-03-31T21:30:00+00:00"}});
  // The advance in January is outside both windows, and the 90 in March falls in the previous one.
  // The 40 in April is inside, names no component and is counted as an instalment payment. Its
  // method has blanks around it and is reported as Cash.
  allocation("a1", 200, "cash", "2025-01-20T09:00:00+00:00", "advance");
  allocation("a2", 90, "bank_transfer", "2025-03-10T09:00:00+00:00", "installment");
  allocation("a3", 40, " Cash ", "2025-04-05T09:00:00+00:00", nullptr);
  instalment(1, "2025-02-15", 90, "paid");
  instalment(2, "2025-03-15", 40, "partial");
  instalment(3, "2025-04-15", 0, "pending", 4.5);
  // Instalment n falls due in month n + 1, so 4 to 10 run from May to November, and months below
  // 10 get a leading zero. They are later than the clock's day and not overdue.
  for (int n = 4; n <= 10; ++n) instalment(n, "2025-" + std::string(n + 1 < 10 ? "0" : "") + std::to_string(n + 1) + "-15", 0, "pending");

  // Instalment 3 is the one due in April: 90 due, 0 paid, a rate of 0. Overdue on the 20th are 90
  // - 40 = 50 of instalment 2 and the full 90 of instalment 3, together 140, while the fine of 4.5
  // is listed by itself. Both plans appear under their status, although pa was made in January.
  EXPECT_EQ(report("2025-04-01", "2025-04-30"),
            Json::parse(R"({"created":1,"createdValue":1344,"activated":0,"activatedValue":0,)"
                        R"("statuses":[{"key":"pending","label":"pending","value":1344,"count":1},)"
                        R"({"key":"active","label":"active","value":1100,"count":1}],)"
                        R"("collected":40,"previousCollected":90,"advanceCollected":0,"installmentCollected":40,)"
                        R"("dueInWindow":90,"paidOfDue":0,"collectionRate":0,"overdueCount":2,"overdueValue":140,)"
                        R"("finesOutstanding":4.5,"methods":[{"key":"Cash","label":"Cash","value":40,"count":1}]})"));
  // The plan's own summary counts the fine in what is overdue; the report does not.
  EXPECT_EQ(ok_json("installment_plan", {{"id", "pa"}})["summary"]["overdueAmount"], 144.5);
}

TEST_F(PlanReport, ThePreviousWindowIsAsLongAndEndsTheDayBefore) {
  put_row("cloud_installment_plans", {{"id", "pa"}, {"business_id", "b1"}, {"status", "active"}, {"grand_total", 100}});
  // The amounts are 1, 2, 4 and 8, so a sum tells which payments went into it.
  allocation("a1", 1, "cash", "2024-01-29", nullptr);
  allocation("a2", 2, "cash", "2024-01-30", nullptr);
  allocation("a3", 4, "card", "2024-02-29", nullptr);
  allocation("a4", 8, nullptr, "2024-03-01", nullptr);
  const Json march = report("2024-03-01", "2024-03-31");
  EXPECT_EQ(march["collected"], 8);
  // March has 31 days, so the window before it runs from 30 January to 29 February 2024. It takes
  // in 2 + 4 = 6 and leaves out the payment of 29 January.
  EXPECT_EQ(march["previousCollected"], 6);
  // A payment without a method is still counted, under a name of its own.
  EXPECT_EQ(march["methods"], Json::parse(R"([{"key":"Not recorded","label":"Not recorded","value":8,"count":1}])"));
  // A start that is no date leaves no length to count back by, and the previous sum is then 0 and
  // not an error.
  EXPECT_EQ(report("March", "2024-03-31")["previousCollected"], 0);
}

// The figures come from the local store, but the role is still asked first, and a cashier without
// the analytics right gets a sentence and no figures.
TEST_F(PlanReport, TheReportNeedsTheReportsRight) {
  member("b1", user_, "cashier");
  permission_row("rp1", "b1", "cashier", "analytics", false);
  EXPECT_EQ(error_of("plan_analytics", {{"from", "2025-04-01"}, {"to", "2025-04-30"}}),
            "Your role does not have access to reports. Ask the business owner to allow it on the web app (Settings → Team).");
}

}  // namespace
}  // namespace pos::test
