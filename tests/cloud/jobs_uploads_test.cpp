// Upload jobs: the bytes that reach the cloud are those of the staged copy, only files inside
// the staging folder are read or deleted, and the photo and attachment end up on their rows.
#include <sys/stat.h>

#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// Bytes no text transform leaves alone: NUL, CR LF, high bytes.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\0\r\n--boundary\x80\x81 photo", 25);

using PhotoJobs = JobsTest;

TEST_F(PhotoJobs, TheStagedPhotoReachesStorageAndBecomesTheProductImage) {
  const auto file = stage("mug.png", kPhoto);
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"image", nullptr}}});
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, make_change_context(std::nullopt, std::string("b1")), "cloud_products",
                        Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Mug"}});
    }));
    ASSERT_TRUE(meta_set(*g, "pending_photo:p1", "mug.png"));
  }
  EXPECT_EQ(run("upload_product_photo", Json{{"file", file.string()}, {"productId", "p1"}, {"businessId", "b1"}}),
            JobOutcome::done());

  const auto stored = cloud_.object("r2/product-images/b1/mug.png");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, kPhoto);
  EXPECT_EQ(stored->content_type, "image/jpeg");
  EXPECT_EQ(cloud_.rows("cloud_products").at(0)["image"], "https://cdn.test/product-images/b1/mug.png");
  const auto patch = cloud_.requests_to("/rest/v1/cloud_products");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].header("Prefer"), "return=minimal");
  auto g = lock_db(*store_);
  EXPECT_EQ(get_row(*g, "cloud_products", "p1").value()->at("image"), "https://cdn.test/product-images/b1/mug.png");
  EXPECT_FALSE(meta_get(*g, "pending_photo:p1").value().has_value());
  EXPECT_FALSE(fs::exists(file));  // the cloud has the photo; no mark names the copy
}

// A photo job is for the photo still waiting: when the product's mark names another file (a
// second photo was set before the first went up) or none (the photo was taken off), the job is
// done without sending anything, and the mark and the product stay as they are. A photo taken off
// while its upload runs is not written to the product either.
TEST_F(PhotoJobs, AJobWhosePhotoWasReplacedOrRemovedSendsNothing) {
  const auto first = stage("first.jpg", kPhoto);
  const auto second = stage("second.jpg", kPhoto + "2");
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"image", nullptr}}});
  const auto local = [&](const std::string& key) -> Json {
    auto g = lock_db(*store_);
    if (key == "mark") {
      auto v = meta_get(*g, "pending_photo:p1").value();
      return v ? Json(*v) : Json(nullptr);
    }
    return get_row(*g, "cloud_products", "p1").value()->value(key, Json());
  };
  const auto mark = [&](std::optional<std::string> value) {
    auto g = lock_db(*store_);
    ASSERT_TRUE(value ? meta_set(*g, "pending_photo:p1", *value) : meta_delete(*g, "pending_photo:p1"));
  };
  const auto job = [&](const std::filesystem::path& file) {
    return run("upload_product_photo", Json{{"file", file.string()}, {"productId", "p1"}, {"businessId", "b1"}});
  };
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& tx) {
      return insert_row(tx, make_change_context(std::nullopt, std::string("b1")), "cloud_products",
                        Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Mug"}, {"image", nullptr}});
    }));
  }

  // Two photos set before a push: the first job finds the second's mark.
  mark("second.jpg");
  EXPECT_EQ(job(first), JobOutcome::done());
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(local("mark"), "second.jpg");
  EXPECT_EQ(job(second), JobOutcome::done());
  EXPECT_EQ(cloud_.object("r2/product-images/b1/second.jpg")->bytes, kPhoto + "2");
  EXPECT_FALSE(cloud_.object("r2/product-images/b1/first.jpg").has_value());
  EXPECT_EQ(cloud_.rows("cloud_products").at(0)["image"], "https://cdn.test/product-images/b1/second.jpg");
  EXPECT_EQ(local("image"), "https://cdn.test/product-images/b1/second.jpg");
  EXPECT_EQ(local("mark"), nullptr);

  // Taken off before the job ran: nothing goes up, nothing comes back.
  cloud_.clear_requests();
  EXPECT_EQ(job(second), JobOutcome::done());
  EXPECT_TRUE(cloud_.requests().empty());

  // Taken off while the upload runs: the product keeps the photo it has.
  mark("first.jpg");
  cloud_.on_function("zivavavede-upload-to-r2", [&](const FakeRequest&) {
    mark(std::nullopt);
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/product-images/b1/first.jpg"}}};
  });
  cloud_.clear_requests();
  EXPECT_EQ(job(first), JobOutcome::done());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_products").empty());
  EXPECT_EQ(cloud_.rows("cloud_products").at(0)["image"], "https://cdn.test/product-images/b1/second.jpg");
  EXPECT_EQ(local("image"), "https://cdn.test/product-images/b1/second.jpg");
  EXPECT_EQ(local("mark"), nullptr);
}

TEST_F(PhotoJobs, AnUploadWithoutAnAddressLeavesTheProductAlone) {
  const auto file = stage("a.jpg", kPhoto);
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(meta_set(*g, "pending_photo:p1", "a.jpg"));
  }
  cloud_.on_function("zivavavede-upload-to-r2", [](const FakeRequest&) { return FakeReply{200, Json{{"url", "x"}}}; });
  EXPECT_EQ(run("upload_product_photo", Json{{"file", file.string()}, {"productId", "p1"}, {"businessId", "b1"}}),
            JobOutcome::failed(R"(the upload gave no address: {"url":"x"})"));
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_products").empty());
  EXPECT_TRUE(fs::exists(file));
}

// Paths that are not the program's staged copies: nothing is read, sent or deleted.
TEST_F(JobsTest, UploadJobsRefuseFilesOutsideTheStagingFolder) {
  const auto secret = dir_.path() / "pos.sqlite";  // a file of the data directory itself
  stage("ok.jpg", kPhoto);
  const auto outside_dir = dir_.path() / "elsewhere";
  fs::create_directories(outside_dir);
  ASSERT_FALSE(write_file_atomic(outside_dir / "x.jpg", "private"));
  fs::create_symlink(outside_dir / "x.jpg", dir_.path() / "uploads" / "link.jpg");
  fs::create_symlink(outside_dir, dir_.path() / "uploads" / "dirlink");

  const std::vector<std::string> refused = {
      secret.string(),
      (outside_dir / "x.jpg").string(),
      (dir_.path() / "uploads" / ".." / "pos.sqlite").string(),
      (dir_.path() / "uploads" / "link.jpg").string(),
      (dir_.path() / "uploads" / "dirlink" / "x.jpg").string(),
      "uploads/ok.jpg",  // relative: judged against nothing
      "/etc/passwd",
      "",
  };
  const Json target{{"kind", "expense"}, {"id", "e1"}};
  for (const auto& path : refused) {
    cloud_.clear_requests();
    const std::string sentence = "the job names a file outside this program's upload folder: " + path;
    EXPECT_EQ(run("upload_product_photo", Json{{"file", path}, {"productId", "p1"}, {"businessId", "b1"}}),
              JobOutcome::failed(sentence));
    EXPECT_EQ(run("upload_attachment", Json{{"file", path}, {"target", target}, {"objectPath", "b1/e1/x.jpg"},
                                            {"mime", "image/jpeg"}, {"businessId", "b1"}}),
              JobOutcome::failed(sentence));
    EXPECT_TRUE(cloud_.requests().empty()) << path;
  }
  EXPECT_TRUE(fs::exists(outside_dir / "x.jpg"));
  EXPECT_TRUE(fs::exists(secret));

  // A staged file that is gone, while the product still waits for it, is the missing-file failure.
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(meta_set(*g, "pending_photo:p1", "gone.jpg"));
  }
  EXPECT_EQ(run("upload_product_photo",
                Json{{"file", (dir_.path() / "uploads" / "gone.jpg").string()}, {"productId", "p1"}, {"businessId", "b1"}}),
            JobOutcome::failed("the photo is no longer on this computer: No such file or directory (os error 2)"));
}

class AttachmentJobs : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    auto g = lock_db(*store_);
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, make_change_context(std::nullopt, std::string("b1")), "cloud_expenses",
                        Json{{"id", "e1"}, {"business_id", "b1"}, {"amount", 12}});
    }));
  }
  Json payload(const fs::path& file, const std::string& storage) {
    Json p{{"target", Json{{"kind", "expense"}, {"id", "e1"}}},
           {"file", file.string()},
           {"objectPath", "expense-attachments"},
           {"mime", "application/pdf"},
           {"name", "receipt.pdf"},
           {"businessId", "b1"}};
    if (!storage.empty()) p["storage"] = storage;
    return p;
  }
  Json attachments() {
    auto g = lock_db(*store_);
    return get_row(*g, "cloud_expenses", "e1").value()->value("attachments", Json::array());
  }
};

TEST_F(AttachmentJobs, EachStoreReceivesTheStagedBytesAndTheRowRecordsWhereTheyWent) {
  for (const std::string storage : {"private", "r2", ""}) {
    cloud_.clear_requests();
    const auto file = stage("att-" + storage + ".pdf", kPhoto);
    Json p = payload(file, storage);
    if (storage.empty()) p["objectPath"] = "b1/e1/receipt one.pdf";
    if (storage == "r2") p["objectPath"] = "b1/receipt.pdf";
    ASSERT_EQ(run("upload_attachment", p), JobOutcome::done()) << storage;

    const Json recorded = attachments().back();
    std::string key = recorded["path"].get<std::string>();
    if (storage == "private") {
      EXPECT_TRUE(key.starts_with("expense-attachments/")) << key;
      EXPECT_TRUE(key.ends_with("-receipt.pdf")) << key;
      EXPECT_EQ(calls_->completed.back(), key);
      // The signed address carries no cloud key or bearer.
      const auto put = cloud_.requests_to("/storage/v1/upload/sign/");
      ASSERT_EQ(put.size(), 1u);
      EXPECT_EQ(put[0].header("Authorization"), "");
      EXPECT_EQ(put[0].header("apikey"), "");
    } else if (storage == "r2") {
      EXPECT_EQ(key, "https://cdn.test/b1/receipt.pdf");
      key = "r2/b1/receipt.pdf";
    } else {
      EXPECT_EQ(key, "b1/e1/receipt one.pdf");
      key = "expense-attachments/b1/e1/receipt one.pdf";
      EXPECT_EQ(cloud_.requests().at(0).header("x-upsert"), "true");
    }
    const auto stored = cloud_.object(key);
    ASSERT_TRUE(stored.has_value()) << storage << " " << key;
    EXPECT_EQ(stored->bytes, kPhoto) << storage;
    EXPECT_EQ(recorded["size"], kPhoto.size());
    EXPECT_EQ(recorded["name"], "receipt.pdf");
    EXPECT_FALSE(fs::exists(file)) << storage;  // the staged copy is gone once filed
  }
  EXPECT_EQ(attachments().size(), 3u);
}

TEST_F(AttachmentJobs, AFailedStepKeepsTheStagedCopy) {
  const auto file = stage("keep.pdf", kPhoto);
  // A key outside the folder: the cloud is not ready for this folder yet.
  cloud_.on_function("retail-private-files", [&](const FakeRequest&) {
    return FakeReply{200, Json{{"uploadUrl", cloud_.upload_url("misc/x")}, {"key", "misc/x"}}};
  });
  EXPECT_EQ(run("upload_attachment", payload(file, "private")),
            JobOutcome::retry("the cloud cannot take expense-attachments files yet"));
  EXPECT_TRUE(fs::exists(file));

  // r2 needs a media type; nothing is sent without one.
  Json no_mime = payload(file, "r2");
  no_mime["mime"] = "";
  cloud_.clear_requests();
  EXPECT_EQ(run("upload_attachment", no_mime).kind, JobOutcome::Kind::Failed);
  EXPECT_TRUE(cloud_.requests().empty());
  // The upload function folds ".." steps: such a path would file the receipt in another business.
  for (const char* object : {"payment-receipts/b1/receipts/../../b2/receipts/x.pdf", "payment-receipts/b1/./x.pdf",
                             "/payment-receipts/b1/x.pdf", "payment-receipts//x.pdf", ""}) {
    Json dotted = payload(file, "r2");
    dotted["objectPath"] = object;
    EXPECT_EQ(run("upload_attachment", dotted),
              JobOutcome::failed(std::string("the job names no valid place for the file: ") + object));
    EXPECT_TRUE(cloud_.requests().empty()) << object;
  }
  EXPECT_FALSE(cloud_.object("r2/payment-receipts/b2/receipts/x.pdf").has_value());
  EXPECT_TRUE(fs::exists(file));

  // The record was deleted meanwhile: the upload is not recorded and the copy stays.
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute("DELETE FROM cloud_expenses WHERE id = 'e1'"));
  }
  EXPECT_EQ(run("upload_attachment", payload(file, "")),
            JobOutcome::failed("The record this file belongs to is not here."));
  EXPECT_TRUE(fs::exists(file));

  EXPECT_EQ(run("upload_attachment", Json{{"file", file.string()}}),
            JobOutcome::failed("the job does not say what the file is for"));

  // A bucket object path with "." or ".." steps would be folded into another place.
  Json dotted = payload(file, "");
  dotted["objectPath"] = "b1/../other/x.pdf";
  EXPECT_EQ(run("upload_attachment", dotted).kind, JobOutcome::Kind::Failed);
  EXPECT_TRUE(fs::exists(file));

  // Without a recorder the job waits and touches nothing.
  register_sync_jobs();
  cloud_.clear_requests();
  EXPECT_EQ(run("upload_attachment", payload(file, "")).kind, JobOutcome::Kind::Retry);
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(fs::exists(file));
}

// A write that fails between a row and its outbox entry: the job files nothing, so its rerun
// files the upload and queues the change for the cloud, instead of finding the file listed on a
// row whose change would never leave this computer (and that the next pull would undo).
TEST_F(AttachmentJobs, AFailureBetweenARowAndItsOutboxEntryLeavesNeitherAndTheRerunFilesTheFile) {
  {
    auto g = lock_db(*store_);
    const ChangeContext ctx = make_change_context(std::nullopt, std::string("b1"));
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, ctx, "cloud_invoices",
                        Json{{"id", "inv1"}, {"business_id", "b1"}, {"payments", Json::array({{{"id", "ip1"}}})}});
    }));
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, ctx, "cloud_invoice_payments",
                        Json{{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}});
    }));
  }
  struct Case {
    const char* what;
    Json target;
    const char* storage;
    const char* failing_table;  // the outbox entry that cannot be written
    std::vector<std::pair<std::string, std::string>> rows;  // (table, id) the job writes
  };
  const Case cases[] = {
      {"an expense's list", Json{{"kind", "expense"}, {"id", "e1"}}, "", "cloud_expenses", {{"cloud_expenses", "e1"}}},
      {"an invoice payment and its invoice", Json{{"kind", "invoice_payment"}, {"id", "ip1"}, {"invoiceId", "inv1"}},
       "r2", "cloud_invoice_payments", {{"cloud_invoices", "inv1"}, {"cloud_invoice_payments", "ip1"}}},
  };
  auto queued = [&](const std::string& table, const std::string& id) {
    auto g = lock_db(*store_);
    return g->query_int("SELECT count(*) FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status = 'pending'",
                        {table, id}).value();
  };
  auto stored = [&](const std::string& table, const std::string& id) {
    auto g = lock_db(*store_);
    return get_row(*g, table, id).value().value();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = stage(std::string("fault-") + (*c.storage ? c.storage : "bucket") + ".pdf", kPhoto);
    Json p = payload(file, c.storage);
    p["target"] = c.target;
    p["objectPath"] = std::string("b1/fault/") + (*c.storage ? c.storage : "bucket") + ".pdf";
    std::vector<Json> before;
    std::vector<std::int64_t> entries;
    for (const auto& [table, id] : c.rows) {
      before.push_back(stored(table, id));
      entries.push_back(queued(table, id));
    }
    {
      auto g = lock_db(*store_);
      ASSERT_TRUE(g->execute_batch(std::string("CREATE TEMP TRIGGER fail_entry BEFORE INSERT ON main.outbox WHEN "
                                               "NEW.table_name = '") + c.failing_table +
                                   "' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"));
    }
    EXPECT_EQ(run("upload_attachment", p), JobOutcome::failed("the disk is full"));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(stored(c.rows[i].first, c.rows[i].second), before[i]) << c.rows[i].first;
      EXPECT_EQ(queued(c.rows[i].first, c.rows[i].second), entries[i]) << c.rows[i].first;
    }
    EXPECT_TRUE(fs::exists(file));

    {
      auto g = lock_db(*store_);
      ASSERT_TRUE(g->execute_batch("DROP TRIGGER fail_entry"));
    }
    ASSERT_EQ(run("upload_attachment", p), JobOutcome::done());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_NE(stored(c.rows[i].first, c.rows[i].second), before[i]) << c.rows[i].first;
      EXPECT_EQ(queued(c.rows[i].first, c.rows[i].second), entries[i] + 1) << c.rows[i].first;
    }
    EXPECT_FALSE(fs::exists(file));
  }
}

// Every kind of record a file can belong to, filed by the program's own recorder: the lists of
// expenses, bill-inbox items and bills in the private store, the receipt address of a sale's or an
// invoice's payment from the public one.
TEST_F(AttachmentJobs, EveryKindOfRecordFilesItsUpload) {
  {
    auto g = lock_db(*store_);
    const ChangeContext ctx = make_change_context(std::nullopt, std::string("b1"));
    for (const auto& [table, row] : std::vector<std::pair<const char*, Json>>{
             {"cloud_bill_inbox", {{"id", "in1"}, {"business_id", "b1"}}},
             {"cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}}},
             {"cloud_transactions",
              {{"id", "s1"}, {"business_id", "b1"}, {"payments", Json::array({{{"method", "card"}, {"paid_at", "T1"}}})}}},
             {"cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"}, {"payments", Json::array({{{"id", "ip1"}}})}}},
             {"cloud_invoice_payments", {{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}}}}) {
      ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) { return insert_row(wtx, ctx, table, row); }));
    }
  }
  struct Case {
    Json target;
    const char* storage;
    const char* table;
    const char* id;
  };
  const Case cases[] = {
      {{{"kind", "expense"}, {"id", "e1"}}, "private", "cloud_expenses", "e1"},
      {{{"kind", "bill_inbox"}, {"id", "in1"}}, "private", "cloud_bill_inbox", "in1"},
      {{{"kind", "bill"}, {"id", "bill1"}, {"paymentId", "pay-1"}}, "private", "cloud_supplier_bills", "bill1"},
      {{{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "T1"}, {"index", nullptr}}, "r2", "cloud_transactions", "s1"},
      {{{"kind", "invoice_payment"}, {"id", "ip1"}, {"invoiceId", "inv1"}}, "r2", "cloud_invoice_payments", "ip1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.dump());
    const auto file = stage("kind-" + std::to_string(++n) + ".pdf", kPhoto);
    Json p = payload(file, c.storage);
    p["target"] = c.target;
    if (std::string(c.storage) == "r2") p["objectPath"] = "payment-receipts/b1/receipts/" + std::to_string(n) + ".pdf";
    ASSERT_EQ(run("upload_attachment", p), JobOutcome::done());
    EXPECT_FALSE(fs::exists(file));

    auto g = lock_db(*store_);
    const Json row = get_row(*g, c.table, c.id).value().value();
    if (std::string(c.storage) == "r2") {
      const std::string url = "https://cdn.test/payment-receipts/b1/receipts/" + std::to_string(n) + ".pdf";
      const Json& receipt = c.target["kind"] == "sale_payment" ? row.at("payments").at(0).at("receipt_url") : row.at("receipt_url");
      EXPECT_EQ(receipt, url);
      if (c.target["kind"] == "invoice_payment") {
        EXPECT_EQ(get_row(*g, "cloud_invoices", "inv1").value()->at("payments")[0]["receipt_url"], url);
      }
    } else {
      ASSERT_EQ(row["attachments"].size(), 1u);
      const Json& a = row["attachments"][0];
      EXPECT_TRUE(a["path"].get<std::string>().starts_with("expense-attachments/")) << a;
      EXPECT_EQ(a["name"], "receipt.pdf");
      EXPECT_EQ(a["size"], kPhoto.size());
      EXPECT_EQ(a["mime"], "application/pdf");
      EXPECT_TRUE(a.contains("uploadedAt"));
      EXPECT_EQ(a.value("paymentId", Json(nullptr)), c.target.value("paymentId", Json(nullptr)));
    }
  }

  // A payment that left the sale meanwhile: the upload is not recorded and its copy stays.
  const auto file = stage("late.pdf", kPhoto);
  Json p = payload(file, "r2");
  p["target"] = Json{{"kind", "sale_payment"}, {"id", "s1"}, {"paidAt", "T1"}, {"index", 3}};
  p["objectPath"] = "payment-receipts/b1/receipts/late.pdf";
  EXPECT_EQ(run("upload_attachment", p), JobOutcome::failed("That payment is no longer on the sale."));
  EXPECT_TRUE(fs::exists(file));

  // A target of no known kind fails before anything is sent.
  cloud_.clear_requests();
  p["target"] = Json{{"kind", "photo"}, {"id", "e1"}};
  EXPECT_EQ(run("upload_attachment", p), JobOutcome::failed("the job does not say what the file is for"));
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace pos::test
