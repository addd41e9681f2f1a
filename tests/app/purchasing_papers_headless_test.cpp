// Picked files, invoice reading and an order's papers through the headless shell, as the front end
// drives them: files become usable only by a drop line, the cloud is FakeCloud on 127.0.0.1 with
// each test's own reading function, and a second run without the cloud shows what works offline.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/made_ids.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

constexpr const char* kReading = "/functions/v1/retail-read-supplier-invoice";
constexpr const char* kPickAgain = "Choose the file again: only a file picked or dropped here can be used.";

class PaperShop : public CloudShop {
 public:
  explicit PaperShop(FakeCloud& cloud) : CloudShop(cloud, "buyer@lagoon.test") {
    add("businesses", {{"id", "b1"}, {"name", "Lagoon Mart"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("cloud_purchase_orders", {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO 12/\xC3\xA4"}});
    add("cloud_purchase_orders", {{"id", "theirs"}, {"business_id", "b2"}, {"order_number", "PO-X"}});
    cloud_.put_rows("po_documents", {});
    copy_to_store("b1");
  }

  // A file of `size` bytes in the data directory's scratch folder; sparse, so a large one costs no
  // disk. Dropped on the window of `run` unless `run` is null.
  std::string file(const std::string& name, std::uintmax_t size, HeadlessRun* run) const {
    const auto dir = data() / "picked";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    { std::ofstream(path, std::ios::binary) << std::string(std::min<std::uintmax_t>(size, 3), 'x'); }
    std::filesystem::resize_file(path, size);
    if (run) run->send_line(Json{{"drop", Json::array({path.string()})}});
    return path.string();
  }
};

TEST(PurchasingPapersHeadless, PickedFilesAndInvoiceReadingAgainstTheCloudAndWithout) {
  RunEnvironment env;
  FakeCloud cloud;
  PaperShop shop(cloud);
  // This test's own reading function; the stalled call below is answered after the run has gone,
  // so the reply it reads outlives the test's locals.
  auto reply = std::make_shared<Json>(Json{{"invoice", {{"number", "INV-9"}}}, {"receipt", {{"total", 4}}}});
  cloud.on_function("retail-read-supplier-invoice", [reply](const FakeRequest&) { return FakeReply{200, *reply}; });
  const auto last_body = [&] { return cloud.requests_to(kReading).back().json(); };
  {
    HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());

    // Only a dropped path is read, whatever is on the disk; the limit is 26,214,400 bytes.
    EXPECT_EQ(run.error("read_picked_file", {{"path", shop.file("never.pdf", 3, nullptr)}}), kPickAgain);
    EXPECT_EQ(run.value("read_picked_file", {{"path", shop.file("empty.pdf", 0, &run)}}), "");
    EXPECT_EQ(run.value("read_picked_file", {{"path", shop.file("abc.pdf", 3, &run)}}), "eHh4");
    const Json exact = run.value("read_picked_file", {{"path", shop.file("exact.pdf", 26214400, &run)}});
    EXPECT_EQ(exact.get_ref<const std::string&>().size(), 26214400u / 3 * 4 + 4);
    EXPECT_EQ(run.error("read_picked_file", {{"path", shop.file("over.pdf", 26214401, &run)}}),
              "That file is over 25 MB.");

    // The body is exactly the five keys; the kind is sent only as "receipt" and names the key read.
    EXPECT_EQ(run.value("read_supplier_invoice",
                        {{"fileName", "inv.pdf"}, {"pages", {"p1"}}, {"text", "hi"}, {"kind", "receipt"}}),
              Json({{"total", 4}}));
    EXPECT_EQ(last_body(), Json({{"businessId", "b1"}, {"fileName", "inv.pdf"}, {"pages", {"p1"}}, {"text", "hi"},
                                 {"kind", "receipt"}}));
    EXPECT_EQ(run.value("read_supplier_invoice", {{"fileName", "inv.pdf"}, {"pages", Json::array()}, {"kind", "Receipt"}}),
              Json({{"number", "INV-9"}}));
    EXPECT_EQ(last_body(), Json({{"businessId", "b1"}, {"fileName", "inv.pdf"}, {"pages", Json::array()},
                                 {"text", nullptr}, {"kind", nullptr}}));

    struct Case {
      Json reply;
      std::optional<std::string> error;  // none: the answer is {}
    } cases[] = {
        {{{"invoice", Json::object()}}, std::nullopt},
        {{{"invoice", nullptr}, {"error", "Blurred page"}}, "Blurred page"},
        {{{"error", 7}}, "Could not read the invoice."},
        {Json::array(), "Could not read the invoice."},
    };
    for (const auto& c : cases) {
      // Each case's reply handed to the double under its lock, not written where its thread reads.
      cloud.on_function("retail-read-supplier-invoice", [r = c.reply](const FakeRequest&) { return FakeReply{200, r}; });
      const Json a = run.call("read_supplier_invoice", {{"fileName", "x.pdf"}, {"kind", "invoice"}});
      if (c.error) {
        EXPECT_EQ(a.value("error", ""), *c.error) << c.reply.dump();
      } else {
        EXPECT_EQ(a.value("value", Json()), Json::object()) << c.reply.dump();
      }
    }

    // A refused request answers the cloud's own message, without its status.
    cloud.fail_next(kReading, 422, R"({"message":"PDF is encrypted"})");
    EXPECT_EQ(run.error("read_supplier_invoice", {{"fileName", "x.pdf"}}), "PDF is encrypted");
    // A stalled reading gives up at the run's limit, here made short.
    run.app().cloud->reading_timeout.store(std::chrono::milliseconds(300));
    cloud.delay_next(kReading, std::chrono::milliseconds(1500));
    EXPECT_EQ(run.error("read_supplier_invoice", {{"fileName", "x.pdf"}}), "The cloud could not be reached");
  }

  // Without the cloud: picked files are still read, the reading is refused after the role gate.
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  const auto asked = cloud.requests_to(kReading).size();
  EXPECT_EQ(run.value("read_picked_file", {{"path", shop.file("offline.pdf", 3, &run)}}), "eHh4");
  EXPECT_EQ(run.error("read_supplier_invoice", {{"fileName", "x.pdf"}}), "This needs an internet connection.");
  {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "business_members",
                           {{"id", "m1"}, {"business_id", "b1"}, {"user_id", shop.owner()}, {"role", "staff"}}));
    ASSERT_TRUE(upsert_row(*g, "business_role_permissions",
                           {{"id", "deny"}, {"business_id", "b1"}, {"role", "staff"},
                            {"permission_key", "purchase_orders"}, {"is_enabled", false}}));
  }
  EXPECT_TRUE(run.error("read_supplier_invoice", {{"fileName", "x.pdf"}})
                  .starts_with("Your role does not have access to purchasing."));
  EXPECT_EQ(cloud.requests_to(kReading).size(), asked);
}

TEST(PurchasingPapersHeadless, AnOrdersPapersAreAttachedListedAndRemoved) {
  RunEnvironment env;
  FakeCloud cloud;
  PaperShop shop(cloud);
  cloud.on_function("zivavavede-upload-to-r2", [](const FakeRequest& r) {
    const auto* path = r.part("path");
    if (!path) return FakeReply{400, Json{{"error", "path is required"}}};
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
  });
  const auto uploads = [&] { return cloud.requests_to("/functions/v1/zivavavede-upload-to-r2"); };
  {
    HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());

    struct Case {
      std::string file, mime, extension;
      Json notes, stored_notes;
    } cases[] = {
        {"scan.JPG", "image/jpeg", ".jpg", "  ", nullptr},
        {"photo.HEIF", "image/heic", ".heif", " by sea ", "by sea"},
    };
    for (const auto& c : cases) {
      const Json row = run.value("attach_po_paper", {{"poId", "po1"},
                                                     {"kind", "supplier_invoice"},
                                                     {"path", shop.file(c.file, 10, &run)},
                                                     {"notes", c.notes}});
      ASSERT_FALSE(uploads().empty());
      const FakeRequest up = uploads().back();
      EXPECT_EQ(up.part("file")->content_type, c.mime);
      const std::string stored = up.part("path")->value;
      // "PO 12/ä": the space, the slash and the one letter each become one "-".
      EXPECT_TRUE(stored.starts_with("purchase-orders/b1/PO-12---supplier_invoice-")) << stored;
      EXPECT_TRUE(stored.ends_with(c.extension)) << stored;
      const Json sent = without_made_id(cloud.requests_to("/rest/v1/po_documents", "POST").back().json());
      EXPECT_EQ(sent, Json({{"purchase_order_id", "po1"}, {"kind", "supplier_invoice"}, {"file_name", c.file},
                            {"file_url", "https://cdn.test/" + stored}, {"mime_type", c.mime}, {"file_size", 10},
                            {"notes", c.stored_notes}, {"uploaded_by", shop.owner()}}));
      EXPECT_EQ(row["file_url"], sent["file_url"]);
    }
    EXPECT_EQ(run.error("attach_po_paper",
                        {{"poId", "po1"}, {"kind", "Packing_List"}, {"path", shop.file("list.pdf", 10, &run)}}),
              "Not a kind of paper this app knows.");

    // An order of another business, or one this computer does not hold, sends nothing (the sync
    // loop's own requests aside).
    const auto paper_requests = [&] { return uploads().size() + cloud.requests_to("/rest/v1/po_documents").size(); };
    const auto before = paper_requests();
    for (const char* order : {"theirs", "nowhere"}) {
      EXPECT_EQ(run.error("attach_po_paper",
                          {{"poId", order}, {"kind", "other"}, {"path", shop.file("a.pdf", 10, &run)}}),
                "That order is not here.")
          << order;
    }
    EXPECT_EQ(run.error("po_papers", {{"poId", "theirs"}}), "That order is not here.");
    EXPECT_EQ(paper_requests(), before);

    // The papers come newest first, asked for by the encoded id; a removal answers null.
    const Json papers = run.value("po_papers", {{"poId", "po1"}});
    ASSERT_EQ(papers.size(), 2u);
    EXPECT_EQ(papers[0]["file_name"], "photo.HEIF");
    const FakeRequest listed = cloud.requests_to("/rest/v1/po_documents", "GET").back();
    EXPECT_EQ(listed.param("purchase_order_id"), "eq.po1");
    // Read by key; newest first is put back once every page is in.
    EXPECT_EQ(listed.param("order"), "id.asc");
    EXPECT_EQ(run.value("po_papers", {{"poId", "a&b=1"}}), Json::array());
    EXPECT_NE(cloud.requests_to("/rest/v1/po_documents", "GET").back().target.find("eq.a%26b%3D1"),
              std::string::npos);
    EXPECT_EQ(run.value("remove_po_paper", {{"id", papers[1]["id"]}}), Json(nullptr));
    EXPECT_EQ(cloud.rows("po_documents").size(), 1u);
  }

  // Without the cloud, a file that is no PDF or photo is refused before the connection is looked
  // at; a good one then meets the connection.
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  const auto sent = uploads().size();
  for (const char* name : {"report", ".pdf"}) {
    EXPECT_EQ(run.error("attach_po_paper", {{"poId", "po1"}, {"kind", "other"}, {"path", shop.file(name, 10, &run)}}),
              "A PDF or a photo.")
        << name;
  }
  EXPECT_EQ(run.error("attach_po_paper", {{"poId", "po1"}, {"kind", "other"}, {"path", shop.file("ok.pdf", 10, &run)}}),
            "This needs an internet connection.");
  EXPECT_EQ(run.error("po_papers", {{"poId", "po1"}}), "This needs an internet connection.");
  EXPECT_EQ(uploads().size(), sent);
}

}  // namespace
}  // namespace pos::test
