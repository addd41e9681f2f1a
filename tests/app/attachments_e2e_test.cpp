// Papers attached from end to end through the headless shell: files made usable by a drop line,
// copied and queued offline, listed while they wait, taken off records; then a run with FakeCloud
// as the cloud uploads them in the background and files them on their records.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos::test {
namespace {

// Expected for a path that was not dropped on the window, whether or not the file exists.
constexpr const char* kPaperPickAgain = "Choose the file again: only a file picked or dropped here can be used.";
constexpr const char* kNotAPaper = "Attach a PDF or a photograph.";

// Lagoon Hardware with the records papers go on: expenses (one of another business), a supplier
// bill, a till sale with three payments and an invoice payment.
class AttachmentShop : public CloudShop {
 public:
  // The rows are added first and copied to the local store at the end, so the offline run finds
  // its records without reaching the cloud.
  explicit AttachmentShop(FakeCloud& cloud) : CloudShop(cloud, "owner@lagoon-papers.test") {
    add("businesses", {{"id", "b1"}, {"name", "Lagoon Hardware"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    for (const char* id : {"e1", "e2"}) add("cloud_expenses", {{"id", id}, {"business_id", "b1"}, {"total", 12}});
    // Mixed on purpose for detaching: one path listed twice, a bare string, another paper, and an
    // element whose path is a number. Taking off x.pdf must remove two elements and leave the
    // other three.
    add("cloud_expenses", {{"id", "e3"},
                           {"business_id", "b1"},
                           {"attachments", Json::parse(R"([{"path":"expense-attachments/b1/x.pdf","name":"x"},
                                                           "a note",
                                                           {"path":"expense-attachments/b1/keep.pdf","name":"keep"},
                                                           {"path":"expense-attachments/b1/x.pdf","name":"x again"},
                                                           {"path":5}])")}});
    // Belongs to b2 and has a paper, so a detach that skipped the business check would find
    // something to remove.
    add("cloud_expenses", {{"id", "e9"}, {"business_id", "b2"},
                           {"attachments", Json::parse(R"([{"path":"expense-attachments/b2/y.pdf"}])")}});
    add("cloud_supplier_bills", {{"id", "sb1"}, {"business_id", "b1"}, {"bill_number", "B-1"}, {"total", 40},
                                 {"attachments", Json::parse(R"([{"path":"expense-attachments/b1/bill.pdf"}])")}});
    // These payments have no id of their own. A paper names its payment by paid_at, or by its
    // place in this list.
    add("cloud_transactions",
        {{"id", "s1"}, {"business_id", "b1"}, {"total", 30},
         {"payments", Json::parse(R"([{"method":"cash","amount":10,"paid_at":"2026-03-01T10:00:00Z"},
                                      {"method":"card","amount":10,"paid_at":"2026-03-01T10:01:00Z"},
                                      {"method":"transfer","amount":10,"paid_at":"2026-03-01T10:02:00Z"}])")}});
    // The payment stands both in the invoice's own list and as a row in cloud_invoice_payments.
    // The upload has to write the receipt's address in both.
    add("cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"}, {"document_number", "INV-1"},
                           {"payments", Json::parse(R"([{"id":"ip1","amount":50}])")}});
    add("cloud_invoice_payments", {{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 50}});
    // Must stay last: a row added after this copy would not be part of it.
    copy_to_store("b1");
  }

  // A file of `size` bytes (sparse beyond its first bytes) in a folder of its own, dropped on the
  // window of `run` unless `run` is null.
  std::string file(const std::string& name, std::uintmax_t size, HeadlessRun* run) const {
    const auto dir = data() / "picked";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    { std::ofstream(path, std::ios::binary) << std::string(std::min<std::uintmax_t>(size, 8), 'p'); }
    // The stream above closes at the end of its block, so its bytes are written before the size is
    // set. A size of 2048 gives eight letters followed by zeros.
    std::filesystem::resize_file(path, size);
    // The drop line is what makes the path usable by attach_file. With a null run the file exists
    // but counts as typed by the page.
    if (run) run->send_line(Json{{"drop", Json::array({path.string()})}});
    return path.string();
  }
};

// The pending upload jobs of the run's store, newest first, with their dedupe keys.
struct QueuedUpload {
  JobRow row;
  // Empty when the job has none. For an attachment it is "attach:" and the id that also names the
  // copy in the uploads folder.
  std::string dedupe;
};
// Keeps the order of jobs_by_status, so a job just queued is at index 0, which the test relies on.
// It throws on a failed read because the fatal ASSERT macros cannot be used in a function that
// returns a value.
std::vector<QueuedUpload> queued_uploads(HeadlessRun& run) {
  auto g = lock_db(*run.app().store);
  auto jobs = jobs_by_status(*g, "pending");
  if (!jobs) throw std::runtime_error(jobs.error().text);
  std::vector<QueuedUpload> out;
  for (auto& job : *jobs) {
    if (job.kind != "upload_attachment") continue;
    // Read by id in a query of its own, before the job is moved into the result.
    auto dedupe = g->query_texts("SELECT dedupe FROM jobs WHERE id = ?1", {job.id});
    out.push_back({std::move(job), dedupe && !dedupe->empty() ? dedupe->front() : std::string()});
  }
  return out;
}

std::vector<std::filesystem::path> uploads_folder(const std::filesystem::path& data) {
  std::vector<std::filesystem::path> out;
  // No folder means nothing was copied yet. Without this check directory_iterator would throw.
  if (!std::filesystem::exists(data / "uploads")) return out;
  for (const auto& entry : std::filesystem::directory_iterator(data / "uploads")) out.push_back(entry.path());
  return out;
}

Json expense(const std::string& id) { return {{"kind", "expense"}, {"id", id}}; }

// Two runs share one data folder. The first has a closed port for a cloud, so whatever it attaches
// stays pending and can be inspected. It ends with its block, before the second run opens the same
// folder with a working cloud and carries out the jobs left behind. What the second run files is
// therefore checked against what the first one queued.
TEST(AttachmentsEndToEnd, PapersAreCopiedQueuedListedTakenOffAndFiledByTheUpload) {
  RunEnvironment environment;
  FakeCloud cloud;
  auto calls = serve_sync_jobs(cloud);
  AttachmentShop shop(cloud);
  // Declared outside the block because the receipt's final address, checked in the second run,
  // contains this id.
  std::string payment_copy_id;
  {
    // Offline: attaching works, the uploads wait.
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());

    // A path the page names without a pick or a drop is refused before anything else is looked at.
    EXPECT_EQ(run.error("attach_file", {{"target", expense("nope")}, {"path", shop.file("typed.pdf", 8, nullptr)}}),
              kPaperPickAgain);

    const std::string scan = shop.file("scan.PDF", 2048, &run);
    EXPECT_EQ(run.value("attach_file", {{"target", expense("e1")}, {"path", scan}}), nullptr);
    auto queued = queued_uploads(run);
    ASSERT_EQ(queued.size(), 1u);
    const auto copies = uploads_folder(shop.data());
    ASSERT_EQ(copies.size(), 1u);
    // The copy is named by a fresh 36-character id, not by the picked name, and its extension is
    // in lower case: "scan.PDF" is kept as the id followed by ".pdf".
    const std::string expense_copy_id = copies[0].stem().string();
    EXPECT_EQ(copies[0].filename().string(), expense_copy_id + ".pdf");
    EXPECT_EQ(expense_copy_id.size(), 36u);
    EXPECT_EQ(std::filesystem::file_size(copies[0]), 2048u);
    const JobRow& job = queued[0].row;
    EXPECT_EQ(job.business_id, "b1");
    // The job points at the copy, so the picked file is no longer needed. For private storage
    // objectPath is just the folder, and the rest of the path appears when the upload is filed.
    // The name keeps the letter case the user sees.
    EXPECT_EQ(job.payload, Json({{"businessId", "b1"},
                                 {"file", copies[0].string()},
                                 {"mime", "application/pdf"},
                                 {"name", "scan.PDF"},
                                 {"objectPath", "expense-attachments"},
                                 {"storage", "private"},
                                 {"target", expense("e1")}}));
    // Table and id of the record the upload belongs to. The kind "expense" in the target is turned
    // into its table here.
    EXPECT_EQ(job.depends_on, (std::vector<JobDependency>{{"cloud_expenses", "e1"}}));
    EXPECT_EQ(job.label, "Upload scan.PDF");
    EXPECT_EQ(queued[0].dedupe, "attach:" + expense_copy_id);
    EXPECT_EQ(run.pending_outbox(), 0) << "attaching changes no record until the upload files it";

    // An invoice payment's receipt goes to the public store, under the business and the payment.
    const std::string slip = shop.file("slip.png", 100, &run);
    EXPECT_EQ(run.value("attach_file", {{"target", {{"kind", "invoice_payment"}, {"id", "ip1"}, {"invoiceId", "inv1"}}},
                                        {"path", slip}}),
              nullptr);
    queued = queued_uploads(run);
    ASSERT_EQ(queued.size(), 2u);
    const Json& payment = queued[0].row.payload;
    // Skips the seven characters of "attach:" to get the id alone.
    payment_copy_id = queued[0].dedupe.substr(7);
    EXPECT_EQ(payment["storage"], "r2");
    // Unlike the private paper's, this path is complete when queued: business, payment id, copy id
    // and extension. A payment id with a slash or dots in it could therefore lead to another
    // folder.
    EXPECT_EQ(payment["objectPath"], "payment-receipts/b1/receipts/ip1-" + payment_copy_id + ".png");
    EXPECT_EQ(payment["mime"], "image/png");
    EXPECT_EQ(queued[0].row.depends_on, (std::vector<JobDependency>{{"cloud_invoice_payments", "ip1"}}));
    // A payment's id names the receipt's place in storage: only one clean segment is a record here.
    for (const char* id : {"../../b2/receipts/x", "ip1/x", "..", ".", "ip1\\x", "ip\n1"}) {
      // Each id is tried as an invoice payment and as a sale payment, since both kinds must refuse
      // it. The file itself was dropped and is usable, so the refusal comes from the id.
      for (const Json& target : {Json{{"kind", "invoice_payment"}, {"id", id}, {"invoiceId", "inv1"}},
                                 Json{{"kind", "sale_payment"}, {"id", id}, {"paidAt", "2026-03-01T10:00:00Z"}}}) {
        EXPECT_EQ(run.error("attach_file", {{"target", target}, {"path", slip}}), "That record is not here.")
            << target.dump();
      }
    }
    EXPECT_EQ(queued_uploads(run).size(), 2u);
    EXPECT_EQ(uploads_folder(shop.data()).size(), 2u) << "nothing copied";

    // Only the extension after the last dot counts, in any letter case; 10 MiB is the most.
    const struct {
      std::string name;
      std::uintmax_t size;
      // None means the file is taken. The mime and extension after it are then checked, and are
      // left empty for a refused file.
      std::optional<std::string> refusal;
      std::string mime, extension;
    } files[] = {
        {".pdf", 10, kNotAPaper, "", ""},
        {"scan", 10, kNotAPaper, "", ""},
        {"scan.", 10, kNotAPaper, "", ""},
        {"photo.gif", 10, kNotAPaper, "", ""},
        {"bill.docx", 10, kNotAPaper, "", ""},
        {"archive.tar.pdf", 10, std::nullopt, "application/pdf", "pdf"},
        {"photo.JPEG", 10, std::nullopt, "image/jpeg", "jpeg"},
        {"IMG.Heif", 10, std::nullopt, "image/heif", "heif"},
        {"exact.pdf", 10485760, std::nullopt, "application/pdf", "pdf"},
        {"over.pdf", 10485761, "That file is over 10 MB.", "", ""},
    };
    // The counts are taken afresh for each file, because accepted ones add up. ".pdf" has nothing
    // before its dot and "scan." nothing after it, so neither has an extension. The size limit is
    // 10 × 1024 × 1024 = 10485760 bytes, and one byte more is refused.
    for (const auto& f : files) {
      const auto before = queued_uploads(run).size();
      const auto copies_before = uploads_folder(shop.data()).size();
      // Uses call to get the whole answer, as the table mixes refusals with successes.
      const Json answer = run.call("attach_file", {{"target", expense("e2")}, {"path", shop.file(f.name, f.size, &run)}});
      const auto now = queued_uploads(run);
      if (f.refusal) {
        EXPECT_EQ(answer.value("error", ""), *f.refusal) << f.name;
        EXPECT_EQ(now.size(), before) << f.name;
        EXPECT_EQ(uploads_folder(shop.data()).size(), copies_before) << f.name << ": nothing copied";
      } else {
        ASSERT_EQ(answer["ok"], true) << f.name << ": " << answer.dump();
        ASSERT_EQ(now.size(), before + 1) << f.name;
        EXPECT_EQ(now[0].row.payload["mime"], f.mime) << f.name;
        EXPECT_EQ(now[0].row.payload["name"], f.name);
        const std::filesystem::path copy = now[0].row.payload["file"].get<std::string>();
        // The extension is put in lower case but not changed to another spelling: "photo.JPEG"
        // becomes ".jpeg", not ".jpg".
        EXPECT_EQ(copy.extension().string(), "." + f.extension) << f.name;
        EXPECT_EQ(std::filesystem::file_size(copy), f.size) << f.name;
      }
    }
    // This path was not dropped and does not exist either. The answer speaks of the pick, so the
    // page learns nothing about which files are on the disk.
    EXPECT_EQ(run.error("attach_file", {{"target", expense("e2")}, {"path", shop.data().string() + "/picked/gone.pdf"}}),
              kPaperPickAgain);
    // Dropped first and removed afterwards, so it passes the check of the pick and fails when the
    // file is read.
    const std::string gone = shop.file("gone.pdf", 10, &run);
    std::filesystem::remove(gone);
    EXPECT_EQ(run.error("attach_file", {{"target", expense("e2")}, {"path", gone}}),
              "That file cannot be read: No such file or directory (os error 2)");

    // What waits, by record, with the part of the record it is for.
    const auto attach = [&](const Json& target, const std::string& name) {
      EXPECT_EQ(run.value("attach_file", {{"target", target}, {"path", shop.file(name, 10, &run)}}), nullptr) << name;
    };
    // Attached before the scan of the bill itself, so that the list below can show the newer one
    // first. The bill's row has no payment bp1, and the paper is queued all the same.
    attach({{"kind", "bill"}, {"id", "sb1"}, {"paymentId", "bp1"}}, "receipt.pdf");
    attach({{"kind", "bill"}, {"id", "sb1"}}, "bill-scan.pdf");
    // With an index the payment is listed by its place, here "2". The next one has no index and is
    // listed by its paidAt.
    attach({{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "2026-03-01T10:02:00Z"}, {"index", 2}}, "transfer.jpg");
    attach({{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "2026-03-01T10:01:00Z"}}, "card.jpg");
    {
      // An upload of another business waiting on this computer is not this business's to list.
      // Nor do its many newer uploads crowd this business's waiting files out.
      auto g = lock_db(*run.app().store);
      for (int i = 0; i < 201; ++i) {
        // The target is e1, a record of b1, while the job belongs to b2. The job's business is
        // thus the one thing that keeps it off e1's list. The number in the dedupe key makes each
        // job distinct.
        ASSERT_TRUE(enqueue_job(*g, std::string("b2"), "upload_attachment",
                                Json{{"name", "theirs.pdf"}, {"target", expense("e1")}}, {{"cloud_expenses", "e1"}},
                                std::string("Upload theirs.pdf"), "attach:theirs-" + std::to_string(i)));
      }
    }
    const struct {
      std::string table, id;
      // Newest first, each with the part of the record it is for: null for the record as a whole,
      // otherwise the payment. The id e1 is also asked for under cloud_bill_inbox, where it must
      // find nothing, since table and id have to match together.
      Json waiting;
    } lists[] = {
        {"cloud_expenses", "e1", Json::parse(R"([{"name":"scan.PDF","part":null}])")},
        {"cloud_expenses", "e404", Json::array()},
        {"cloud_bill_inbox", "e1", Json::array()},
        {"cloud_invoice_payments", "ip1", Json::parse(R"([{"name":"slip.png","part":"ip1"}])")},
        {"cloud_supplier_bills", "sb1",
         Json::parse(R"([{"name":"bill-scan.pdf","part":null},{"name":"receipt.pdf","part":"bp1"}])")},
        {"cloud_transactions", "s1",
         Json::parse(R"([{"name":"card.jpg","part":"2026-03-01T10:01:00Z"},{"name":"transfer.jpg","part":"2"}])")},
    };
    for (const auto& l : lists) {
      EXPECT_EQ(run.value("waiting_attachments", {{"table", l.table}, {"id", l.id}}), l.waiting) << l.table << " " << l.id;
    }
    // Nor do 200 newer jobs of other kinds of this business hide them; taken away again after.
    {
      auto g = lock_db(*run.app().store);
      // Newer than the attachments and of the same business, so a list cut to the newest jobs
      // before sorting out the kind would come back empty.
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(enqueue_job(*g, std::string("b1"), "other_work", Json::object(), {},
                                std::string("Other work"), "other-work-" + std::to_string(i)));
      }
    }
    for (const auto& l : lists) {
      EXPECT_EQ(run.value("waiting_attachments", {{"table", l.table}, {"id", l.id}}), l.waiting) << l.table << " " << l.id;
    }
    {
      auto g = lock_db(*run.app().store);
      ASSERT_TRUE(g->execute("DELETE FROM jobs WHERE kind = 'other_work'"));
    }

    // Taking papers off: every listing of the path goes, other elements stay, one change pushed.
    const auto outbox_of = [&](const std::string& id) {
      return run.count("SELECT count(*) FROM outbox WHERE row_id = ?1", {id});
    };
    EXPECT_EQ(run.value("detach_file", {{"target", expense("e3")}, {"path", "expense-attachments/b1/x.pdf"}}), nullptr);
    // Both elements with the path are gone, though their names differ. The string and the element
    // with a number for a path stay, in their old order.
    EXPECT_EQ(run.row("cloud_expenses", "e3")["attachments"],
              Json::parse(R"(["a note",{"path":"expense-attachments/b1/keep.pdf","name":"keep"},{"path":5}])"));
    // Two elements went, but they count as one change to the record.
    EXPECT_EQ(outbox_of("e3"), 1);
    EXPECT_EQ(run.value("detach_file", {{"target", {{"kind", "bill"}, {"id", "sb1"}}},
                                        {"path", "expense-attachments/b1/bill.pdf"}}),
              nullptr);
    // Taking off the last paper leaves an empty array, not a missing field.
    EXPECT_EQ(run.row("cloud_supplier_bills", "sb1")["attachments"], Json::array());
    const struct {
      // The first path was taken off above, so a second try finds nothing. "KEEP.pdf" differs from
      // the listed path in letter case alone. The expense of b2 gets the same words as one that
      // does not exist, so the answer does not reveal it. Payments are refused for their kind.
      Json target;
      std::string path, refusal;
    } detaches[] = {
        {expense("e3"), "expense-attachments/b1/x.pdf", "That file is not on this record."},
        {expense("e3"), "expense-attachments/b1/KEEP.pdf", "That file is not on this record."},
        {expense("e9"), "expense-attachments/b2/y.pdf", "That record is not here."},
        {expense("e404"), "expense-attachments/b1/x.pdf", "That record is not here."},
        {{{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "2026-03-01T10:00:00Z"}}, "x",
         "Only an expense's or a bill's papers are taken off this way."},
        {{{"kind", "invoice_payment"}, {"id", "ip1"}, {"invoiceId", "inv1"}}, "x",
         "Only an expense's or a bill's papers are taken off this way."},
    };
    // Counts the whole outbox, not one record's entries, so a change written by any of the refused
    // calls would show.
    const auto outbox_before = run.count("SELECT count(*) FROM outbox");
    for (const auto& d : detaches) {
      EXPECT_EQ(run.error("detach_file", {{"target", d.target}, {"path", d.path}}), d.refusal) << d.target.dump();
    }
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), outbox_before);
    EXPECT_EQ(run.row("cloud_expenses", "e9")["attachments"].size(), 1u);

    // A role without the area of the record's kind: refused after the picked-file check.
    {
      auto g = lock_db(*run.app().store);
      // Same id as the owner's row, so the member's role is replaced rather than a second
      // membership added.
      ASSERT_TRUE(upsert_row(*g, "business_members",
                             {{"id", "m1"}, {"business_id", "b1"}, {"user_id", shop.owner()}, {"role", "cashier"}}));
    }
    const Json bill = {{"kind", "bill"}, {"id", "sb1"}};
    // The cashier lacks the role as well, but the answer is about the pick. The next call drops
    // the same file and gets as far as the role.
    EXPECT_EQ(run.error("attach_file", {{"target", bill}, {"path", shop.file("late.pdf", 10, nullptr)}}), kPaperPickAgain);
    EXPECT_EQ(run.error("attach_file", {{"target", bill}, {"path", shop.file("late.pdf", 10, &run)}}),
              "Your role does not have access to purchasing. Ask the business owner to allow it on the web app "
              "(Settings → Team).");
    EXPECT_EQ(run.error("detach_file", {{"target", expense("e3")}, {"path", "expense-attachments/b1/keep.pdf"}}),
              "Your role does not have access to expenses. Ask the business owner to allow it on the web app "
              "(Settings → Team).");
    // The till's own payments stay the cashier's.
    EXPECT_EQ(run.error("detach_file", {{"target", {{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "x"}}},
                                        {"path", "x"}}),
              "Only an expense's or a bill's papers are taken off this way.");
    {
      auto g = lock_db(*run.app().store);
      // The owner's role is put back before the second run starts, so the uploads are carried out
      // for a member with access to these records.
      ASSERT_TRUE(upsert_row(*g, "business_members",
                             {{"id", "m1"}, {"business_id", "b1"}, {"user_id", shop.owner()}, {"role", "owner"}}));
    }
  }

  // Online: the uploads run in the background and file each paper on its record.
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // Waits for both papers, as they may be filed in either order. The shop gave e1 no attachments
  // field and ip1 no receipt, so their presence is the sign that the upload is done.
  ASSERT_TRUE(eventually(
      [&] {
        const Json e1 = run.row("cloud_expenses", "e1");
        return e1.contains("attachments") && !run.row("cloud_invoice_payments", "ip1").value("receipt_url", "").empty();
      },
      std::chrono::seconds(90)));
  const Json filed = run.row("cloud_expenses", "e1")["attachments"];
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_TRUE(filed[0].value("path", "").starts_with("expense-attachments/")) << filed.dump();
  // The stored path ends with the picked name in its own letter case, though the local copy had
  // ".pdf" in lower case.
  EXPECT_TRUE(filed[0].value("path", "").ends_with("-scan.PDF")) << filed.dump();
  EXPECT_EQ(filed[0]["name"], "scan.PDF");
  EXPECT_EQ(filed[0]["size"], 2048);
  EXPECT_EQ(filed[0]["mime"], "application/pdf");
  // Once filed, the paper is on the record and no longer among those that wait, so the page does
  // not show it twice.
  EXPECT_EQ(run.value("waiting_attachments", {{"table", "cloud_expenses"}, {"id", "e1"}}), Json::array());
  // The objectPath queued in the first run, placed under the public address. It matches only if
  // the job was carried over with its id unchanged.
  const std::string receipt = "https://cdn.test/payment-receipts/b1/receipts/ip1-" + payment_copy_id + ".png";
  EXPECT_EQ(run.row("cloud_invoice_payments", "ip1")["receipt_url"], receipt);
  // The copy of the payment inside the invoice has to agree with the payment's own row.
  EXPECT_EQ(run.row("cloud_invoices", "inv1")["payments"][0]["receipt_url"], receipt);
  EXPECT_EQ(run.value("waiting_attachments", {{"table", "cloud_invoice_payments"}, {"id", "ip1"}}), Json::array());
  // The filed paper reached the cloud's store byte for byte, from the copy.
  const auto stored = cloud.object(filed[0].value("path", ""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes.size(), 2048u);
  // FakeCloud keeps the public store's objects under "r2/", followed by the queued objectPath.
  EXPECT_TRUE(cloud.object("r2/payment-receipts/b1/receipts/ip1-" + payment_copy_id + ".png").has_value());
}

}  // namespace
}  // namespace pos::test
