// The suite's projects against FakeCloud through the command dispatch: created, changed and
// duplicated with copies of their files, listed with their links, read and deleted; documents
// linked and attached only to the open business's projects; the standing quotation and the
// customer found; and the documents a project can start from.
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/clock.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

// The three paths serve two ends: they pick recorded requests out of the fake cloud, and they name
// the endpoint whose next call is made to fail.
constexpr const char* kProjects = "/rest/v1/cloud_solar_projects";
constexpr const char* kLinks = "/rest/v1/cloud_solar_project_documents";
constexpr const char* kFiles = "/functions/v1/retail-private-files";
// One sentence covers the ways a repeated link is refused: the unique source_id in the fake, a
// bare 409, and a 400 carrying code 23505.
constexpr const char* kAttached = "That document is already attached to a project.";

// Fixture for the project commands. Rows go straight into the fake cloud's tables and the commands
// run through ok_json and error_of, so a test can set up states that the commands themselves would
// refuse.
class SolarProjects : public AppTest {
 protected:
  // The base set-up has to run first, because the lines after it use the fake cloud and the role
  // helper. The owner role is the default here; the access test replaces it with a cashier
  // membership.
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // The tables start empty so that counts and positions such as rows(...)[0] refer only to what
    // the test adds.
    for (const char* table : {"cloud_solar_projects", "cloud_solar_project_documents", "cloud_invoices",
                              "cloud_installment_plans", "cloud_customers"}) {
      cloud_.put_rows(table, {});
    }
    cloud_.relate("cloud_solar_project_documents", "cloud_solar_projects", "project_id", "id", true);
    // A source document can be linked once through the commands; a second insert with the same
    // source_id is refused. Rows written by link() do not meet this refusal, which is how some
    // tests tie q1 to several projects.
    cloud_.unique_column("cloud_solar_project_documents", "source_id");
    // The handle is kept so that tests can read the recorded copies and folder deletes, and can
    // make folder deletes fail through refuse_folder_deletes.
    files_ = serve_agreement_signing(cloud_);
  }

  // Appends a project, so rows keep the order of the calls. Keys in extra replace the defaults:
  // {"status", "archived"} overrides "draft", and a null value is stored as null instead of
  // removing the key.
  void project(const std::string& id, const std::string& business, Json extra = Json::object()) {
    Json row = {{"id", id}, {"business_id", business}, {"name", "Roof " + id}, {"status", "draft"},
                {"created_at", "2026-01-01T00:00:00+00:00"}};
    row.update(extra);
    cloud_.edit_rows("cloud_solar_projects", [&](std::vector<Json>& rows) { rows.push_back(row); });
  }
  // The link's business is not taken from its project, so a link to a project of b2 must pass "b2"
  // itself. Links that leave out the time share one stamp.
  void link(const std::string& id, const std::string& project_id, const std::string& type, const std::string& source,
            const std::string& business = "b1", const std::string& at = "2026-01-02T00:00:00+00:00") {
    cloud_.edit_rows("cloud_solar_project_documents", [&](std::vector<Json>& rows) {
      rows.push_back({{"id", id}, {"business_id", business}, {"project_id", project_id}, {"source_type", type},
                      {"source_id", source}, {"created_at", at}});
    });
  }
  // Both flags are cleared so that a probe made while a command runs does not find the cloud
  // either.
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // Counts the rows of every business, not just the open one.
  std::size_t project_count() const { return cloud_.rows("cloud_solar_projects").size(); }

  std::shared_ptr<SigningCalls> files_;
};

TEST_F(SolarProjects, CreateStoresTheCleanedInputAndAnswersTheProjectReadBack) {
  // The input mixes keys that are kept with keys that are dropped: the name is trimmed and an
  // empty note survives, while the null drawings, the empty customer_id, the status and the
  // reference never reach the insert.
  const Json answer = ok_json("create_solar_project",
                              {{"input",
                                {{"name", "  Roof A  "},
                                 {"drawings", nullptr},
                                 {"customer_id", ""},
                                 {"status", 3},
                                 {"notes", ""},
                                 {"reference", "R-9"},
                                 {"source_type", "custom"},
                                 {"source_id", "q1"}}}});
  const auto posts = cloud_.requests_to(kProjects, "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
  // Only what the input may set; "custom" ties nothing.
  EXPECT_EQ(without_made_id(posts[0].json()), Json({{"business_id", "b1"}, {"name", "Roof A"}, {"site", Json::object()},
                                   {"design", Json::object()}, {"notes", ""}, {"created_by", user_}}));
  EXPECT_TRUE(cloud_.requests_to(kLinks, "POST").empty());
  EXPECT_EQ(answer["name"], "Roof A");
  EXPECT_EQ(answer["documents"], Json::array());
  // The answered id is the one the cloud stored, which the caller needs for later commands on this
  // project.
  EXPECT_EQ(answer["id"], cloud_.rows("cloud_solar_projects").at(0)["id"]);

  // Site and design pass unchanged.
  const Json second = ok_json("create_solar_project",
                              {{"input", {{"name", "B"}, {"site", {{"roof", "flat"}}}, {"design", nullptr}}}});
  EXPECT_EQ(second["site"], Json({{"roof", "flat"}}));
  // A null design is not the same as a missing one: null is sent on as null, whereas the first
  // create, which left the key out, got an empty object.
  EXPECT_TRUE(second["design"].is_null());
}

TEST_F(SolarProjects, CreateFromADocumentTiesItOnceAndRemovesTheLoserProject) {
  // The kind is normalised before it is stored, so "quotation" comes back as "quote". The tie is a
  // row of its own in the links table, returned under documents.
  const Json first =
      ok_json("create_solar_project", {{"input", {{"name", "A"}, {"source_type", "quotation"}, {"source_id", "q1"}}}});
  ASSERT_EQ(first["documents"].size(), 1u);
  EXPECT_EQ(first["documents"][0]["source_type"], "quote");
  EXPECT_EQ(first["documents"][0]["source_id"], "q1");
  EXPECT_EQ(first["documents"][0]["business_id"], "b1");

  // "quote" and "quotation" with q1 mean the same document, so this link is refused. The project
  // has to exist before a link can point at it, so a refused link leaves a new project behind that
  // the command must take away again.
  EXPECT_EQ(error_of("create_solar_project",
                     {{"input", {{"name", "B"}, {"source_type", "quote"}, {"source_id", "q1"}}}}),
            kAttached);
  EXPECT_EQ(project_count(), 1u);
  // The survivor is the first project: the clean-up removes the row just created, not the one that
  // already holds the document.
  EXPECT_EQ(cloud_.rows("cloud_solar_projects")[0]["name"], "A");
  EXPECT_EQ(files_->folder_deletes_copy().size(), 1u) << "the removed project's folder goes too";
}

TEST_F(SolarProjects, CreateChecksTheBusinessThenTheCloudThenTheName) {
  // A no-break space and a tab count as blank, as an ordinary space does. A number for the name,
  // or an input that is not an object, ends in the same sentence.
  const Json blank = {{"input", {{"name", " \u00a0\t"}}}};
  EXPECT_EQ(error_of("create_solar_project", blank), "Project name is required.");
  EXPECT_EQ(error_of("create_solar_project", {{"input", {{"name", 5}}}}), "Project name is required.");
  EXPECT_EQ(error_of("create_solar_project", {{"input", "Roof"}}), "Project name is required.");
  // The name stays blank while earlier conditions are broken one after another, so the sentence
  // returned shows which check comes first: business, then connection, then name. Filling in the
  // name here would hide that order.
  go_offline();
  EXPECT_EQ(error_of("create_solar_project", blank), "This needs an internet connection.");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("create_solar_project", blank), "No business is open.");
  EXPECT_EQ(project_count(), 0u);
}

TEST_F(SolarProjects, AnInsertAnsweredWithoutATextIdIsRefused) {
  // Gives the duplicate case a source to read. The injected answers stand in for the insert and
  // store nothing, so the count at the end is still this one row.
  project("p1", "b1");
  // The answers report success with 201 but carry no usable id: a row without one, a numeric one,
  // an empty list, and an object where a list of rows belongs. Without a text id the command could
  // not read the project back.
  const struct {
    const char* command;
    Json args;
    const char* answer;  // what the cloud answers the insert
    const char* sentence;
  } cases[] = {
      {"create_solar_project", {{"input", {{"name", "A"}}}}, R"([{"name":"A"}])", "Project created without an id"},
      {"create_solar_project", {{"input", {{"name", "A"}}}}, R"([{"id":7}])", "Project created without an id"},
      {"duplicate_solar_project", {{"id", "p1"}}, "[]", "Duplicated project has no id"},
      {"create_solar_project", {{"input", {{"name", "A"}}}}, R"({"message":"x: y"})", "Project created without an id"},
  };
  for (const auto& c : cases) {
    // The failure is tied to POST because duplicating reads its source from the same path first.
    // An injection for any method would be used up by that GET and the insert would go through.
    cloud_.fail_next_of("POST", kProjects, 201, c.answer);
    EXPECT_EQ(error_of(c.command, c.args), c.sentence) << c.answer;
  }
  // The create and duplicate commands give the cloud's message without its status.
  cloud_.fail_next_of("POST", kProjects, 400, R"({"message":"name too long"})");
  EXPECT_EQ(error_of("create_solar_project", {{"input", {{"name", "A"}}}}), "name too long");
  EXPECT_EQ(project_count(), 1u);
}

TEST_F(SolarProjects, UpdateSendsOnlyThePatchableKeysWithTheCloudStamp) {
  project("p1", "b1");
  // A whole second is the base, so the fraction in each expected stamp comes from the offset
  // alone.
  const TimePoint second = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5};
  // The fraction is written in groups of three digits and left out when zero: 120 ms gives .120
  // and not .12, 123456 µs gives six digits, and 1 ns gives nine.
  const struct {
    std::chrono::nanoseconds after;
    const char* stamp;
  } readings[] = {
      {std::chrono::nanoseconds{0}, "2026-03-04T05:00:00+00:00"},
      {std::chrono::milliseconds{120}, "2026-03-04T05:00:00.120+00:00"},
      {std::chrono::microseconds{123456}, "2026-03-04T05:00:00.123456+00:00"},
      {std::chrono::nanoseconds{1}, "2026-03-04T05:00:00.000000001+00:00"},
  };
  for (const auto& r : readings) {
    // The cast fits the offset to the clock's own resolution. The last reading needs nanoseconds
    // there; a coarser duration would turn 1 ns into 0 and produce the first stamp.
    ManualClock clock(second + std::chrono::duration_cast<TimePoint::duration>(r.after));
    // Declared after the clock it installs, so it is destroyed before that clock at the end of
    // each pass.
    ScopedClock installed(clock);
    // Each pass expects exactly one PATCH, so the requests of the pass before must be forgotten.
    cloud_.clear_requests();
    // The patch names another business and a reference, and neither may be sent. An empty brace
    // pair becomes null in this JSON library, not an empty object, which is why design and
    // drawings are expected as null. Nulls do pass here, unlike the null drawings on create.
    const Json answer = ok_json("update_solar_project",
                                {{"id", "p1"},
                                 {"patch",
                                  {{"name", "Roof B"}, {"notes", nullptr}, {"business_id", "b2"}, {"reference", "X"},
                                   {"status", "active"}, {"site", {{"a", 1}}}, {"design", {}}, {"drawings", {}},
                                   {"customer_id", "c1"}}}});
    const auto patches = cloud_.requests_to(kProjects, "PATCH");
    ASSERT_EQ(patches.size(), 1u);
    const Json body = patches[0].json();
    EXPECT_EQ(body["updated_at"], r.stamp);
    // The stamp was checked above; taking it out lets the remaining keys be compared as a whole,
    // so an extra key fails the test as surely as a missing one.
    Json sent = body;
    sent.erase("updated_at");
    EXPECT_EQ(sent, Json({{"name", "Roof B"}, {"notes", nullptr}, {"status", "active"}, {"site", {{"a", 1}}},
                          {"design", nullptr}, {"drawings", nullptr}, {"customer_id", "c1"}}));
    EXPECT_EQ(answer["business_id"], "b1");
    EXPECT_EQ(answer["documents"], Json::array());
  }
  // Nothing patchable still stamps, and another business's project is not reached: the update's
  // empty answer comes back.
  project("p2", "b2");
  // A patch that is not an object is treated as having nothing to set and raises no error. The row
  // belongs to b2, so the update matches nothing.
  EXPECT_EQ(ok_json("update_solar_project", {{"id", "p2"}, {"patch", "x"}}), Json::array());
  EXPECT_EQ(cloud_.rows("cloud_solar_projects")[1].value("name", ""), "Roof p2");
}

TEST_F(SolarProjects, DuplicateCopiesStoredFilesAndNamesTheFailedOnes) {
  // The design holds one entry per outcome: a and b can be copied, c names a file that is never
  // stored, d has no path, and e and f lead into another business's folder, e by climbing out of
  // its own. The second sheet has no tracing at all.
  project("p1", "b1",
          {{"name", "Roof A"},
           {"reference", "SP-1"},
           {"source_type", "quote"},
           {"notes", nullptr},
           {"customer_id", "c1"},
           {"design",
            {{"netMetering",
              {{"documents",
                {{"a", {{"path", "b1/p1/photo.JPEG"}, {"name", "Roof photo"}}},
                 {"b", {{"path", "b1/p1/file.p_d-f"}}},
                 {"c", {{"path", "b1/p1/gone.pdf"}, {"name", "Bill"}}},
                 {"d", {{"name", "No file yet"}}},
                 // The page writes these paths: another business's files are never asked for.
                 {"e", {{"path", "b1/../b2/p9/secret.pdf"}, {"name", "Theirs"}}},
                 {"f", {{"path", "b2/p9/plan.pdf"}}}}}}}}},
           {"drawings", {{"sheets", {{{"tracing", {{"path", "b1/2/noext"}, {"name", "Site plan"}}}}, {{"title", "Plain"}}}}}}});
  link("l1", "p1", "quote", "q1");
  // gone.pdf is left out so that its copy fails. The two b2 files do exist, so their absence from
  // the result comes from never being asked for and not from being missing.
  for (const char* path : {"b1/p1/photo.JPEG", "b1/p1/file.p_d-f", "b1/2/noext", "b2/p9/secret.pdf", "b2/p9/plan.pdf"}) {
    cloud_.put_object(std::string("solar-project-documents/") + path, StoredObject{std::string("bytes of ") + path, "x", {}});
  }
  const Json copy = ok_json("duplicate_solar_project", {{"id", "p1"}});
  const std::string id = copy.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_NE(id, "p1");
  EXPECT_EQ(copy["name"], "Copy of Roof A");
  EXPECT_EQ(copy["status"], "draft");
  EXPECT_EQ(copy["customer_id"], "c1");
  // The reference and the source tie belong to the original. The customer is carried over, and the
  // status starts again at draft.
  EXPECT_FALSE(copy.contains("reference"));
  EXPECT_FALSE(copy.contains("source_type"));
  EXPECT_EQ(copy["documents"], Json::array()) << "the source's links stay with the source";
  // A file that was not copied is listed by its name, or by its key when it has none, hence "f".
  // Entry d had no file to lose and is not reported.
  EXPECT_EQ(copy["copySkipped"], Json::array({"Bill", "Theirs", "f"}));

  // The pattern of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  const Json& docs = copy["design"]["netMetering"]["documents"];
  // Only a and b remain. Entries whose copy failed are dropped, so that the new project does not
  // point at a file it does not own, and the entry without a path is dropped too.
  EXPECT_EQ(docs.size(), 2u) << docs.dump();
  // The extension is what follows the last dot, in lower case and with letters and digits only:
  // JPEG gives jpeg and p_d-f gives pdf. "b1/2/noext" has no dot, so the whole path is taken and
  // loses its slashes, giving b12noext.
  const struct {
    std::string path;
    const char* extension;
    const char* from;
  } copied[] = {
      {docs["a"].value("path", ""), "jpeg", "b1/p1/photo.JPEG"},
      {docs["b"].value("path", ""), "pdf", "b1/p1/file.p_d-f"},
      {copy["drawings"]["sheets"][0]["tracing"].value("path", ""), "b12noext", "b1/2/noext"},
  };
  for (const auto& c : copied) {
    // A copy lands under the open business and the new project's id, not the source's, so deleting
    // the original's folder cannot take the duplicate's files with it.
    EXPECT_TRUE(std::regex_match(c.path, std::regex("b1/" + id + "/" + uuid + "\\." + c.extension))) << c.path;
    const auto object = cloud_.object("solar-project-documents/" + c.path);
    ASSERT_TRUE(object.has_value()) << c.path;
    // The stored bytes name the path they came from, so this catches a copy made from the wrong
    // source.
    EXPECT_EQ(object->bytes, std::string("bytes of ") + c.from);
  }
  EXPECT_EQ(docs["a"]["name"], "Roof photo");
  EXPECT_EQ(copy["drawings"]["sheets"][1], Json({{"title", "Plain"}}));
  // One copy request per stored file, one at a time, in key order then sheet order.
  const auto copies = files_->copies_copy();
  // The requests are a, b, c and then the tracing. c was asked for and failed, while e and f were
  // turned away before a request was made.
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(copies[2]["from"], "b1/p1/gone.pdf");
  EXPECT_EQ(copies[3]["from"], "b1/2/noext");
  EXPECT_EQ(copies[0]["businessId"], "b1");
  EXPECT_EQ(copies[0]["folder"], "solar-project-documents");
}

TEST_F(SolarProjects, DuplicateWithNothingToCopyInsertsAndReadsOnly) {
  // The name is not text, so the copy is named after the word "Project". An empty tracing path
  // counts as no file.
  project("p1", "b1", {{"name", 7}, {"drawings", {{"sheets", {{{"tracing", {{"path", ""}}}}}}}}});
  project("p9", "b2");
  cloud_.clear_requests();
  const Json copy = ok_json("duplicate_solar_project", {{"id", "p1"}});
  EXPECT_EQ(copy["name"], "Copy of Project");
  // copySkipped is present only when something was skipped, so a caller has to treat a missing key
  // as nothing to report.
  EXPECT_FALSE(copy.contains("copySkipped"));
  EXPECT_EQ(cloud_.requests_to(kProjects, "POST").size(), 1u);
  EXPECT_TRUE(cloud_.requests_to(kProjects, "PATCH").empty());
  EXPECT_EQ(cloud_.requests_to(kProjects, "GET").size(), 2u) << "the source and the copy, once each";
  EXPECT_TRUE(cloud_.requests_to(kFiles).empty());

  EXPECT_EQ(error_of("duplicate_solar_project", {{"id", "p9"}}), "Project not found.");
  // The source, the other business's project and the one copy; the refused duplicate inserted
  // nothing.
  EXPECT_EQ(project_count(), 3u);
}

TEST_F(SolarProjects, OneProjectIsReadOrDeletedOnlyInTheOpenBusiness) {
  project("p1", "b1");
  project("p2", "b2");
  link("l1", "p1", "quote", "q1");
  link("l2", "p2", "quote", "q2", "b2");
  // A project of another business reads as null, the same as an id that matches nothing, and is
  // not an error.
  EXPECT_TRUE(ok_json("solar_project", {{"id", "p2"}}).is_null());
  const Json p1 = ok_json("solar_project", {{"id", "p1"}});
  ASSERT_EQ(p1["documents"].size(), 1u);
  EXPECT_EQ(p1["documents"][0]["id"], "l1");
  project("p3", "b1");
  // A project without links still carries an empty list, so callers can walk documents without
  // checking for it.
  EXPECT_EQ(ok_json("solar_project", {{"id", "p3"}})["documents"], Json::array());

  // The folder's clean-up failing does not fail the delete; another business's row stays.
  files_->refuse_folder_deletes = true;
  EXPECT_TRUE(ok_json("delete_solar_project", {{"id", "p1"}}).is_null());
  // The answer is null although no row matched, so it does not tell a caller whether anything was
  // deleted. The folder path is built from the open business, b1/p2, and therefore never names
  // b2's folder.
  EXPECT_TRUE(ok_json("delete_solar_project", {{"id", "p2"}}).is_null());
  EXPECT_EQ(files_->folder_deletes_copy(), (std::vector<std::string>{"b1/p1", "b1/p2"}));
  // p2 and p3 are left, and p2 has moved to the front because p1 is gone.
  EXPECT_EQ(project_count(), 2u);
  EXPECT_EQ(cloud_.rows("cloud_solar_projects")[0]["id"], "p2");
  EXPECT_EQ(cloud_.rows("cloud_solar_project_documents").size(), 2u) << "links are not the delete's";

  // A failed row delete, unlike a failed folder clean-up, is reported to the caller in the cloud's
  // words.
  cloud_.fail_next(kProjects, 500, R"({"code":"XX000","message":"db down"})");
  EXPECT_EQ(error_of("delete_solar_project", {{"id", "p3"}}), "db down");
}

TEST_F(SolarProjects, TheProjectListCarriesLinksAndLeavesArchivedOut) {
  // Creation times are out of step with the insertion order, so the expected p2, p3, p1 can only
  // come from sorting newest first. l2 is likewise added before l1 with the same time, to show the
  // tie broken by id.
  project("p1", "b1", {{"created_at", "2026-01-01T00:00:00+00:00"}});
  project("p2", "b1", {{"created_at", "2026-01-03T00:00:00+00:00"}, {"status", "archived"}});
  project("p3", "b1", {{"created_at", "2026-01-02T00:00:00+00:00"}});
  project("p4", "b2");
  link("l2", "p1", "quote", "q1", "b1", "2026-01-05T00:00:00+00:00");
  link("l1", "p1", "invoice", "i1", "b1", "2026-01-05T00:00:00+00:00");
  link("l3", "p2", "invoice", "i2");
  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.value("id", ""));
    return out;
  };
  // A null flag, false and a missing argument all mean that archived projects are left out; only
  // true brings p2 back.
  for (const Json& flag : {Json(nullptr), Json(false)}) {
    const Json list = ok_json("solar_projects", {{"includeArchived", flag}});
    EXPECT_EQ(ids(list), (std::vector<std::string>{"p3", "p1"}));
    EXPECT_EQ(list[1]["documents"].size(), 2u);
    EXPECT_EQ(list[1]["documents"][0]["id"], "l1") << "same time: by link id";
    EXPECT_EQ(list[0]["documents"], Json::array());
  }
  EXPECT_EQ(ids(ok_json("solar_projects")), (std::vector<std::string>{"p3", "p1"}));
  const Json all = ok_json("solar_projects", {{"includeArchived", true}});
  EXPECT_EQ(ids(all), (std::vector<std::string>{"p2", "p3", "p1"}));
  EXPECT_EQ(all[0]["documents"][0]["id"], "l3");

  // Either read failing is the answer, never a list without its links.
  for (const char* failing : {kProjects, kLinks}) {
    cloud_.fail_next(failing, 503, R"({"code":"XX000","message":"busy"})");
    EXPECT_EQ(error_of("solar_projects"), "busy") << failing;
  }
}

TEST_F(SolarProjects, LinksGoOnlyToTheOpenBusinessProjectsByTheirNormalisedKind) {
  project("p1", "b1");
  project("p2", "b2");
  // Matching is exact and case-sensitive: "quotation" and "plan" are translated, and a kind that
  // is not recognised, such as "Quote" or an empty one, falls back to invoice.
  const struct {
    const char* kind;
    const char* stored;
  } kinds[] = {{"quotation", "quote"}, {"plan", "installment_plan"}, {"Quote", "invoice"}, {"", "invoice"}};
  int n = 0;
  for (const auto& k : kinds) {
    // Each pass uses a new source, d1 to d4, because source_id is unique and a repeat would be
    // refused.
    const std::string source = "d" + std::to_string(++n);
    EXPECT_TRUE(ok_json("link_solar_document", {{"projectId", "p1"}, {"kind", k.kind}, {"id", source}}).is_null());
    const Json row = cloud_.rows("cloud_solar_project_documents").back();
    EXPECT_EQ(row["source_type"], k.stored) << k.kind;
    EXPECT_EQ(row["source_id"], source);
    EXPECT_EQ(row["business_id"], "b1");
  }
  // Attaching answers the stored link, whose id is needed to detach it below, while linking
  // answers null.
  const Json attached = ok_json("attach_solar_document", {{"projectId", "p1"}, {"sourceType", "plan"}, {"sourceId", "x1"}});
  EXPECT_EQ(attached["source_type"], "installment_plan");
  EXPECT_TRUE(attached.contains("id"));

  // d1 was linked in the first pass of the loop above.
  EXPECT_EQ(error_of("link_solar_document", {{"projectId", "p1"}, {"kind", "quote"}, {"id", "d1"}}), kAttached);
  // Both refusals the cloud gives for a repeated link mean the same.
  cloud_.fail_next(kLinks, 409, "");
  EXPECT_EQ(error_of("attach_solar_document", {{"projectId", "p1"}, {"sourceType", "quote"}, {"sourceId", "n1"}}),
            kAttached);
  // 23505 is PostgreSQL's unique violation, so the code decides here and not the status. The next
  // case has the same 400 with a different code, and the cloud's own message comes through.
  cloud_.fail_next(kLinks, 400, R"({"code":"23505","message":"dup"})");
  EXPECT_EQ(error_of("link_solar_document", {{"projectId", "p1"}, {"kind", "quote"}, {"id", "n2"}}), kAttached);
  cloud_.fail_next(kLinks, 400, R"({"code":"22P02","message":"bad uuid"})");
  EXPECT_EQ(error_of("link_solar_document", {{"projectId", "p1"}, {"kind", "quote"}, {"id", "n3"}}), "bad uuid");

  // Another business's project, or none, is never linked.
  const auto before = cloud_.rows("cloud_solar_project_documents").size();
  // A project of another business and one that does not exist get the same sentence, so the answer
  // does not reveal which it was.
  for (const char* other : {"p2", "nope"}) {
    EXPECT_EQ(error_of("link_solar_document", {{"projectId", other}, {"kind", "quote"}, {"id", "z1"}}),
              "Project not found.");
    EXPECT_EQ(error_of("attach_solar_document", {{"projectId", other}, {"sourceType", "quote"}, {"sourceId", "z2"}}),
              "Project not found.");
  }
  EXPECT_EQ(cloud_.rows("cloud_solar_project_documents").size(), before);

  // Detach reaches only the open business's links.
  link("lx", "p2", "quote", "other", "b2");
  EXPECT_TRUE(ok_json("detach_solar_document", {{"linkId", "lx"}}).is_null());
  EXPECT_TRUE(ok_json("detach_solar_document", {{"linkId", attached["id"]}}).is_null());
  EXPECT_EQ(cloud_.rows("cloud_solar_project_documents").size(), before);
}

TEST_F(SolarProjects, TheInvoicesAreaGuardsTheLinkCommands) {
  project("p1", "b1");
  link("l1", "p1", "quote", "q1");
  // The membership makes the user a cashier of b1, and the row after it denies that role the
  // invoices area. Both are needed: the denial is stored per business and role, not per user.
  member("b1", user_, "cashier");
  permission_row("deny-invoices", "b1", "cashier", "invoices", false);
  const std::string refusal =
      "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
      "(Settings → Team).";
  const struct {
    const char* command;
    Json args;
  } guarded[] = {
      {"link_solar_document", {{"projectId", "p1"}, {"kind", "quote"}, {"id", "q2"}}},
      {"attach_solar_document", {{"projectId", "p1"}, {"sourceType", "quote"}, {"sourceId", "q2"}}},
      {"detach_solar_document", {{"linkId", "l1"}}},
      {"document_solar_refs", {{"kind", "quote"}}},
      {"document_solar_projects", {{"kind", "quote"}, {"id", "q1"}}},
  };
  cloud_.clear_requests();
  for (const auto& g : guarded) EXPECT_EQ(error_of(g.command, g.args), refusal) << g.command;
  // The refusal comes before any table is read or written, so the stored link is untouched.
  // Listing projects is not guarded by this area and still works under the same denial.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
  EXPECT_EQ(cloud_.rows("cloud_solar_project_documents").size(), 1u);
  EXPECT_EQ(ok_json("solar_projects").size(), 1u);
}

TEST_F(SolarProjects, DocumentReferencesNameTheLiveProjects) {
  // The label is the reference, or the name when the reference is empty. p3 has neither and is
  // left out, as are the archived p4 and the link whose project does not exist.
  project("p1", "b1", {{"reference", "SP-1"}});
  project("p2", "b1", {{"reference", ""}, {"name", "Roof two"}});
  project("p3", "b1", {{"reference", nullptr}, {"name", nullptr}});
  project("p4", "b1", {{"reference", "SP-4"}, {"status", "archived"}});
  project("p5", "b1", {{"reference", "SP-5"}});
  link("l1", "p1", "quote", "q1", "b1", "2026-01-01T00:00:00+00:00");
  link("l2", "p2", "quote", "q2", "b1", "2026-01-02T00:00:00+00:00");
  link("l3", "p3", "quote", "q3", "b1", "2026-01-03T00:00:00+00:00");
  link("l4", "p4", "quote", "q4", "b1", "2026-01-04T00:00:00+00:00");
  link("l5", "p5", "quote", "q1", "b1", "2026-01-05T00:00:00+00:00");
  link("l6", "p5", "installment_plan", "pl1", "b1", "2026-01-06T00:00:00+00:00");
  link("l7", "missing", "quote", "q7", "b1", "2026-01-07T00:00:00+00:00");
  // The answer follows the links' times and has one entry per link, so q1 appears twice, for p1
  // and for p5.
  EXPECT_EQ(ok_json("document_solar_refs", {{"kind", "quotation"}}), Json::parse(R"([
      {"sourceId":"q1","reference":"SP-1","projectId":"p1"},
      {"sourceId":"q2","reference":"Roof two","projectId":"p2"},
      {"sourceId":"q1","reference":"SP-5","projectId":"p5"}])"));
  EXPECT_EQ(ok_json("document_solar_refs", {{"kind", "plan"}}),
            Json::parse(R"([{"sourceId":"pl1","reference":"SP-5","projectId":"p5"}])"));
  // The cloud is asked for the normalised kind, not the word the caller used.
  EXPECT_EQ(cloud_.requests_to(kLinks, "GET").back().param("source_type"), "eq.installment_plan");
}

TEST_F(SolarProjects, ADocumentsProjectsAreListedOnceLatestFirst) {
  // p1 is tied to q1 twice, by its own source fields and by a link, yet must be listed once. p4
  // has the latest stamp of all but belongs to b2.
  project("p1", "b1", {{"source_type", "quote"}, {"source_id", "q1"}, {"updated_at", "2026-02-01T00:00:00+00:00"}});
  project("p2", "b1", {{"updated_at", "2026-02-01T00:00:00.5+00:00"}});
  project("p3", "b1");
  project("p4", "b2", {{"source_type", "quote"}, {"source_id", "q1"}, {"updated_at", "2027-01-01T00:00:00+00:00"}});
  link("l1", "p1", "quote", "q1");
  link("l2", "p2", "quote", "q1");
  link("l3", "p3", "quote", "q1");
  link("l4", "p4", "quote", "q1", "b2");
  const Json list = ok_json("document_solar_projects", {{"kind", "quotation"}, {"id", "q1"}});
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // Compared as text the two stamps part after the seconds, where "." sorts after "+", so .5 ranks
  // later, which agrees with the real time.
  EXPECT_EQ(list[0]["id"], "p2") << "the longer stamp with the same start is later";
  EXPECT_EQ(list[1]["id"], "p1");
  EXPECT_EQ(list[2]["id"], "p3") << "no stamp comes last";
  // The entry is a fixed set of six fields. Missing values are filled with null, and the source
  // fields are not passed on.
  EXPECT_EQ(list[1], Json({{"id", "p1"}, {"reference", nullptr}, {"name", "Roof p1"}, {"status", "draft"},
                           {"customer_id", nullptr}, {"updated_at", "2026-02-01T00:00:00+00:00"}}));
  // Both reads stay in the open business.
  for (const auto& r : cloud_.requests_to("/rest/v1/", "GET")) EXPECT_EQ(r.param("business_id"), "eq.b1") << r.target;
}

TEST_F(SolarProjects, TheStandingQuotationIsTheLatestEligibleOne) {
  // One quotation per reason for being passed over: q2 cancelled, q3 archived, q5 in another
  // business, q6 deleted. The capitals in "Sent" and "Cancelled" show that case does not matter,
  // and q4 has no status at all.
  cloud_.put_rows("cloud_invoices",
                  Json::parse(R"([
      {"id":"q1","business_id":"b1","invoice_number":"Q-1","status":"Sent","total":10,"items":[],"discount":0,
       "customer_id":"c1","notes":"n","deleted_at":null,"archived_at":null},
      {"id":"q2","business_id":"b1","invoice_number":"Q-2","status":"Cancelled","total":20},
      {"id":"q3","business_id":"b1","invoice_number":"Q-3","status":"draft","archived_at":"2026-01-01"},
      {"id":"q4","business_id":"b1","invoice_number":"Q-4"},
      {"id":"q5","business_id":"b2","invoice_number":"Q-5","status":"sent"},
      {"id":"q6","business_id":"b1","invoice_number":"Q-6","status":"sent","deleted_at":"2026-01-01"}])")
                      .get<std::vector<Json>>());
  // Builds the documents a page would pass in, with link ids L1, L2 and so on by position, so the
  // expected link id tells which entry was chosen.
  auto links = [](std::vector<std::pair<std::string, std::string>> l) {
    Json out = Json::array();
    int n = 0;
    for (const auto& [type, id] : l) out.push_back({{"id", "L" + std::to_string(++n)}, {"source_type", type}, {"source_id", id}});
    return out;
  };
  // The last entry that is still eligible wins, so q1 followed by a cancelled q2 goes back to L1.
  // When q4 is listed twice the later link, L3, is answered. Kinds are not translated here:
  // "quotation" is ignored and only "quote" counts.
  const struct {
    const char* name;
    Json documents;
    const char* answer_id;  // null: no quotation
    const char* status;
    const char* link_id;
  } cases[] = {
      {"later cancelled passed over", links({{"quote", "q1"}, {"quote", "q2"}}), "q1", "sent", "L1"},
      {"later archived passed over", links({{"quote", "q1"}, {"quote", "q3"}}), "q1", "sent", "L1"},
      {"later deleted passed over", links({{"quote", "q1"}, {"quote", "q6"}}), "q1", "sent", "L1"},
      {"no status is draft", links({{"quote", "q1"}, {"quote", " q4 "}, {"quote", "q4"}}), "q4", "draft", "L3"},
      {"other kinds ignored", links({{"quotation", "q1"}, {"invoice", "q4"}}), nullptr, nullptr, nullptr},
      {"another business's quotation", links({{"quote", "q5"}}), nullptr, nullptr, nullptr},
      {"blank ids", links({{"quote", "  "}}), nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json answer = ok_json("solar_attached_quotation", {{"documents", c.documents}});
    if (!c.answer_id) {
      EXPECT_TRUE(answer.is_null()) << c.name << ": " << answer.dump();
      continue;
    }
    EXPECT_EQ(answer.value("id", ""), c.answer_id) << c.name;
    EXPECT_EQ(answer["status"], c.status) << c.name;
    EXPECT_EQ(answer["linkId"], c.link_id) << c.name;
  }
  const Json q1 = ok_json("solar_attached_quotation", {{"documents", links({{"quote", "q1"}})}});
  // The answer adds the link's id to a chosen set of invoice fields, with the status in lower
  // case; the business and the deleted and archived marks stay out.
  EXPECT_EQ(q1, Json::parse(R"({"linkId":"L1","id":"q1","invoice_number":"Q-1","status":"sent","items":[],
                                "discount":0,"customer_id":"c1","total":10,"notes":"n"})"));
  cloud_.clear_requests();
  // With no documents there is nothing to look up, so the cloud is not asked at all.
  EXPECT_TRUE(ok_json("solar_attached_quotation", {{"documents", Json::array()}}).is_null());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_invoices").empty());
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("solar_attached_quotation", {{"documents", links({{"quote", "q1"}})}}), "No business is open.");
}

TEST_F(SolarProjects, TheProjectCustomerComesFromTheProjectOrItsFirstDocument) {
  cloud_.put_rows("cloud_customers", Json::parse(R"([
      {"id":"c1","business_id":"b1","name":"Aisha","mobile":"7771234","secret":"x"},
      {"id":"c2","business_id":"b1","name":"Hassan"},
      {"id":"c9","business_id":"b2","name":"Other"}])").get<std::vector<Json>>());
  // Both plans point at c2, a customer of the open business. When pl9 gives no customer, the
  // reason is therefore the plan's own business and not the customer's.
  cloud_.put_rows("cloud_installment_plans",
                  Json::parse(R"([{"id":"pl1","business_id":"b1","customer_id":"c2"},
                                  {"id":"pl9","business_id":"b2","customer_id":"c2"}])").get<std::vector<Json>>());
  cloud_.put_rows("cloud_invoices", Json::parse(R"([{"id":"i1","business_id":"b1","customer_id":"c1"},
                                                   {"id":"i2","business_id":"b1","customer_id":7}])")
                                        .get<std::vector<Json>>());
  const Json plan_first = Json::parse(R"([{"source_type":"installment_plan","source_id":"pl1"},
                                          {"source_type":"invoice","source_id":"i1"}])");
  // A given id wins and is trimmed; a blank one falls back to the first document only. If that has
  // no source the later ones are not tried. A document without a type is looked up as an invoice,
  // and a customer_id that is not text, such as 7, counts as none.
  const struct {
    const char* name;
    Json args;
    const char* customer;  // null: none
    const char* via;
  } cases[] = {
      {"given id", {{"customerId", " c1 "}, {"documents", plan_first}}, "c1", "project"},
      {"blank id, plan first", {{"customerId", "   "}, {"documents", plan_first}}, "c2", "document"},
      {"no id, invoice", {{"documents", Json::parse(R"([{"source_id":"i1"}])")}}, "c1", "document"},
      {"first has no source", {{"documents", Json::parse(R"([{"source_type":"quote"},{"source_id":"i1"}])")}}, nullptr, nullptr},
      {"non-text customer", {{"documents", Json::parse(R"([{"source_id":"i2"}])")}}, nullptr, nullptr},
      {"plan of another business", {{"documents", Json::parse(R"([{"source_type":"installment_plan","source_id":"pl9"}])")}}, nullptr, nullptr},
      {"customer of another business", {{"customerId", "c9"}, {"documents", Json::array()}}, nullptr, nullptr},
      {"nothing", {{"customerId", nullptr}, {"documents", Json::array()}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json answer = ok_json("solar_project_customer", c.args);
    if (!c.customer) {
      EXPECT_TRUE(answer.is_null()) << c.name << ": " << answer.dump();
      continue;
    }
    EXPECT_EQ(answer.value("id", ""), c.customer) << c.name;
    EXPECT_EQ(answer["via"], c.via) << c.name;
    // Customer columns are not all handed on; one the command does not expect must not reach the
    // page.
    EXPECT_FALSE(answer.contains("secret")) << c.name;
  }
}

TEST_F(SolarProjects, SourceDocumentsAreLimitedAndLabelled) {
  // i2 has no type and counts as an invoice, with an empty number that falls back to the label
  // "Invoice". i3 is cancelled, i4 deleted and i9 in another business, so two invoices remain,
  // newest first.
  cloud_.put_rows("cloud_invoices", Json::parse(R"([
      {"id":"i1","business_id":"b1","type":"invoice","invoice_number":"INV-1","status":"paid","customer_name":"A",
       "total":5,"currency":"MVR","created_at":"2026-01-03"},
      {"id":"i2","business_id":"b1","type":null,"invoice_number":"","status":"draft","created_at":"2026-01-02"},
      {"id":"i3","business_id":"b1","type":"invoice","status":"cancelled","created_at":"2026-01-04"},
      {"id":"i4","business_id":"b1","type":"invoice","status":"paid","deleted_at":"2026-01-05","created_at":"2026-01-05"},
      {"id":"q1","business_id":"b1","type":"quotation","status":"sent","currency":"USD","created_at":"2026-01-01"},
      {"id":"i9","business_id":"b2","type":"invoice","status":"paid","created_at":"2026-01-06"}])").get<std::vector<Json>>());
  // Plans keep their figures under other names: total_amount becomes total and borrower_full_name
  // becomes customer. They have no currency here, so it is answered as null, which gives all kinds
  // the same shape.
  cloud_.put_rows("cloud_installment_plans", Json::parse(R"([
      {"id":"pl1","business_id":"b1","reference":"","status":"active","total_amount":900,"borrower_full_name":"Ali",
       "created_at":"2026-01-01"},
      {"id":"pl2","business_id":"b1","reference":"PL-2","status":"cancelled","created_at":"2026-01-02"}])")
                                               .get<std::vector<Json>>());
  EXPECT_EQ(ok_json("solar_source_documents", {{"kind", "invoice"}}), Json::parse(R"([
      {"id":"i1","type":"invoice","label":"INV-1","customer":"A","total":5,"currency":"MVR","status":"paid",
       "createdAt":"2026-01-03"},
      {"id":"i2","type":"invoice","label":"Invoice","customer":null,"total":null,"currency":null,"status":"draft",
       "createdAt":"2026-01-02"}])"));
  const Json quotes = ok_json("solar_source_documents", {{"kind", "quotation"}});
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]["label"], "Quote");
  EXPECT_EQ(quotes[0]["type"], "quote");
  EXPECT_EQ(ok_json("solar_source_documents", {{"kind", "Quote"}}).size(), 2u) << "a capital Q lists invoices";
  EXPECT_EQ(ok_json("solar_source_documents", {{"kind", "plan"}}), Json::parse(R"([
      {"id":"pl1","type":"installment_plan","label":"Plan","customer":"Ali","total":900,"currency":null,
       "status":"active","createdAt":"2026-01-01"}])"));

  // The limit is held between 1 and 500, with 100 when it is missing or null: 0 is sent as 1, 1000
  // as 500, and 7 passes as it is.
  const struct {
    std::optional<Json> limit;  // none: absent
    const char* sent;
  } limits[] = {{std::nullopt, "100"}, {Json(nullptr), "100"}, {Json(0), "1"}, {Json(1000), "500"}, {Json(7), "7"}};
  for (const auto& l : limits) {
    cloud_.clear_requests();
    Json args = {{"kind", "quote"}};
    // The key is added only when the case has a value, because a missing limit and a null one are
    // separate cases.
    if (l.limit) args["limit"] = *l.limit;
    ok_json("solar_source_documents", args);
    const auto reads = cloud_.requests_to("/rest/v1/cloud_invoices", "GET");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].param("limit"), l.sent) << args.dump();
  }
  // A negative limit is refused outright and not raised to 1 as zero is.
  EXPECT_FALSE(call("solar_source_documents", {{"kind", "quote"}, {"limit", -1}}).has_value());
}

TEST_F(SolarProjects, PageIdsAreEncodedAndChangeNoFilter) {
  project("p1", "b1");
  project("p2", "b2");
  link("l1", "p1", "quote", "q1");
  // Placed in a query unencoded, this id would end at the ampersand, add a second business filter
  // for b2 and cut off the rest at the hash. Encoded, it is one odd value that matches no project.
  const std::string odd = "p2&business_id=eq.b2#x";
  cloud_.clear_requests();
  EXPECT_TRUE(ok_json("solar_project", {{"id", odd}}).is_null());
  EXPECT_TRUE(ok_json("delete_solar_project", {{"id", odd}}).is_null());
  EXPECT_EQ(error_of("attach_solar_document", {{"projectId", odd}, {"sourceType", "quote"}, {"sourceId", "q=1"}}),
            "Project not found.");
  EXPECT_EQ(ok_json("document_solar_projects", {{"kind", "quote"}, {"id", "q1&source_id=neq.x"}}), Json::array());
  EXPECT_EQ(project_count(), 2u);
  for (const auto& r : cloud_.requests_to("/rest/v1/")) {
    EXPECT_EQ(r.target.find('#'), std::string::npos) << r.target;
    // Counting the parameter matters as much as its value: a second business_id would show up here
    // even if the first one read eq.b1. Requests without that filter are passed over.
    if (r.params.count("business_id")) {
      EXPECT_EQ(r.params.count("business_id"), 1u) << r.target;
      EXPECT_EQ(r.param("business_id"), "eq.b1") << r.target;
    }
  }
  const auto reads = cloud_.requests_to(kProjects, "GET");
  ASSERT_FALSE(reads.empty());
  // Decoded again, the filter holds the whole id as it was given, so nothing was cut off or split
  // into further parameters.
  EXPECT_EQ(reads[0].param("id"), "eq." + odd);
}

}  // namespace
}  // namespace pos::test
