// Stored quotations and invoices, payment receipts and slips, till sale papers, reports and the
// design preview, through the headless shell on a prepared shop, read back with qpdf, poppler and
// zbarimg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/papers/document_papers.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/update/minisign.hpp"
#include "core/store/jobs.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "tests/app/paper_invoice_row.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/print_doubles.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using print::testing::expect_sound_pdf;
using print::testing::pdf_layout_text;
using print::testing::pdf_page_size;
using print::testing::pdf_readers_installed;
using print::testing::pdf_text;
using print::testing::run_tool;
using print::testing::tool_installed;

// The bytes of base64 text; empty when it does not read.
std::string decoded(const std::string& text) { return decode_base64(text).value_or(""); }

// Reads in binary, so no line ending is altered. A file that cannot be opened gives an empty
// string, which the callers' checks on content and size then catch.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Base64Text, PadsToWholeQuartets) {
  // Lengths 0 to 4 cover each remainder of three: one byte left over takes two `=`, two take one.
  // "f" is 01100110, split into 011001 and 10 filled up to 100000, that is 25 and 32, so "Zg==".
  // The last pair has bytes above 0x7f, which go wrong if they are handled as negative chars.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe", 2), "//4="}};
  // Each pair is checked in both directions, encoding and decoding.
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(decoded(text), bytes);
  }
}

TEST(GstReturnDate, TheInstantTheDayBegins) {
  // `days` is added to the day before its midnight is looked up. `want` holds either the instant
  // in UTC or the refusal, and `ok` says which.
  struct Case {
    std::string zone, day;
    int days;
    std::string want;  // or the refusal
    bool ok;
  };
  // The Maldives are five hours ahead of UTC, so 31 January begins there at 19:00 UTC on the 30th.
  // In Havana the clocks jumped from 00:00 to 01:00 on 10 March 2024, so that day has no midnight,
  // whether it is asked for directly or as 9 March plus one. On 3 November midnight came twice, at
  // 04:00 and 05:00 UTC.
  const std::vector<Case> cases = {
      {"Indian/Maldives", "2025-01-31", 0, "2025-01-30T19:00:00+00:00", true},
      {"Indian/Maldives", "2025-01-31", 1, "2025-01-31T19:00:00+00:00", true},
      {"Indian/Maldives", "2025-01-31T10:00:00Z", 0, "2025-01-30T19:00:00+00:00", true},
      {"UTC", "2024-12-31", 1, "2025-01-01T00:00:00+00:00", true},
      {"Indian/Maldives", "2025-02-30", 0, "2025-02-30 is not a day.", false},
      {"Indian/Maldives", "31/01/2025", 0, "31/01/2025 is not a day.", false},
      {"Indian/Maldives", "", 0, " is not a day.", false},
      {"America/Havana", "2024-03-10", 0, "That day has no midnight here.", false},
      {"America/Havana", "2024-03-09", 1, "That day has no midnight here.", false},
      // Clocks going back over midnight: the earlier of the two.
      {"America/Havana", "2024-11-03", 0, "2024-11-03T04:00:00+00:00", true},
  };
  for (const auto& c : cases) {
    // A full timestamp is accepted as well and gives the same instant as its bare day.
    auto got = gst_return_date(c.zone, c.day, c.days);
    ASSERT_EQ(got.has_value(), c.ok) << c.day << " " << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.zone << " " << c.day;
  }
}

// A business with two taxes, an owner change and a GST registration, document settings with two
// signatories and a default, bank accounts, an invoice of three lines with a payment, a quotation,
// and till sales with and without a customer.
class DocumentPapers : public PrintingTest {
 protected:
  void SetUp() override {
    // The base fixture goes first: the rows and settings below are written to the shop it
    // prepares.
    PrintingTest::SetUp();
    // From here on files sent to a system printer end up in `spooler_`, where the tests read the
    // printer name and the path.
    print_through(spooler_);
    // The registration date here and the identity history below make three periods. Before
    // 2024-03-01 it is the old name without a TIN, until 2025-01-01 the old name with T-OLD, and
    // after that Reef Mart with T-NOW. Tests choose a period through the date of a document.
    put_row("businesses", {{"id", "b1"},
                           {"name", "Reef Mart"},
                           {"currency", "MVR"},
                           {"timezone", "Indian/Maldives"},
                           {"tin_number", "T-NOW"},
                           {"gst_registered_on", "2024-03-01"},
                           {"gst_registered", true},
                           {"address", "Majeedhee Magu, Male'"}});
    put_row("cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8}, {"is_default", true}});
    put_row("cloud_taxes", {{"id", "t2"}, {"business_id", "b1"}, {"name", "TGST"}, {"rate", 17}});
    setting("legal_identity_history",
            Json::array({{{"until", "2025-01-01"}, {"name", "Old Reef Trading"}, {"tin_number", "T-OLD"},
                          {"gst_enabled", true}}}));
    setting("document_settings", base_settings());
    // Has no `is_active` at all, which must count as active.
    put_row("cloud_bank_accounts", {{"id", "ba1"}, {"business_id", "b1"}, {"bank_name", "BML"},
                                    {"account_number", "7730000111"}, {"sort_order", 2}});
    // Written second but sorted first, so a list in the order of writing would be caught.
    put_row("cloud_bank_accounts", {{"id", "ba2"}, {"business_id", "b1"}, {"bank_name", "MIB"},
                                    {"account_number", "9900000222"}, {"sort_order", 1}, {"is_active", true}});
    // Switched off with the number 0 and not with `false`; both forms must hide an account.
    put_row("cloud_bank_accounts", {{"id", "ba3"}, {"business_id", "b1"}, {"bank_name", "Closed Bank"},
                                    {"account_number", "1"}, {"is_active", 0}});
    put_row("cloud_categories", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Groceries"}});
    // Carries a web address and the name of a pending upload. The picture tests put a file of that
    // name into the uploads folder, and that file is what gets drawn.
    put_row("cloud_products", {{"id", "rice"}, {"business_id", "b1"}, {"name", "Rice"}, {"category_id", "c1"},
                               {"image", "https://img.example/rice.png"}, {"image_pending", "rice.png"}});
    put_row("cloud_products", {{"id", "sugar"}, {"business_id", "b1"}, {"name", "Sugar"}, {"category_id", "c1"}});
    put_row("cloud_invoices", invoice("inv1", "INV-0001", "2025-03-05"));
    // Quotations live in the same table as invoices and differ by `type`.
    Json quote = invoice("quo1", "QUO-0001", "2025-03-05");
    quote["type"] = "quotation";
    put_row("cloud_invoices", quote);
    // Pays 20 of the invoice's 64.80, leaving 44.80. The receipt tests count on these amounts.
    put_row("cloud_invoice_payments", {{"id", "pay1"}, {"business_id", "b1"}, {"invoice_id", "inv1"},
                                       {"amount", 20}, {"payment_method", "cash"},
                                       {"paid_at", "2025-03-05T05:15:00Z"}});
  }

  // The default signatory is the second on the list, so taking the default can be told from taking
  // the first. `byKind` is present but empty, ready for tests to add to their copy.
  static Json base_settings() {
    return {{"shared",
             {{"showLogo", true},
              {"showPageNumbers", true},
              {"showItemDescriptions", true},
              {"showPaymentMethods", true},
              {"defaultSignatoryId", "s2"},
              {"signatories", Json::array({{{"id", "s1"}, {"name", "Aisha"}, {"designation", "Owner"}},
                                           {{"id", "s2"}, {"name", "Hassan"}, {"designation", "Manager"}}})}}},
            {"byKind", Json::object()}};
  }

  static Json invoice(const std::string& id, const std::string& number, const std::string& date) {
    return three_line_invoice(id, number, date);
  }

  // The row id comes from the key, so setting the same key again addresses the same row and the
  // new value takes the place of the old one.
  void setting(const std::string& key, const Json& value) {
    put_row("cloud_settings", {{"id", "set-" + key}, {"business_id", "b1"}, {"key", key}, {"value", value}});
  }
  // The tests use the business id as the name, alone for the logo or followed by `.stamp`,
  // `.signature` or `.signatory-<id>`. Nothing checks the bytes, so plain words will do wherever
  // no PDF is drawn.
  void logo_file(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_.path() / "logos");
    std::ofstream(dir_.path() / "logos" / name, std::ios::binary) << bytes;
  }

  // The PDF a command answered as base64, written to a file of the test's folder.
  std::string answered_pdf(const std::string& cmd, const Json& args, const std::string& name) {
    const Json value = shell_value(cmd, args);
    EXPECT_TRUE(value.is_string()) << value.dump();
    const std::string path = (dir_.path() / name).string();
    // An answer that is not a string has already failed the check above; an empty file is written
    // so that the readers still find something at the path.
    print::testing::write_bytes(path, decoded(value.is_string() ? value.get<std::string>() : ""));
    return path;
  }

  // Leaves the till without a printer for documents, so a print command that names no target has
  // nowhere to go.
  void no_document_printer() { set_till([](Settings& s) { s.document_printer.reset(); }); }

  // How many pictures the PDF holds (`pdfimages -list` lines below its two head lines).
  static long pictures_in(const std::string& path) {
    // Good for comparing two documents: the tests look at the difference between counts, so
    // pictures that both contain cancel out.
    const std::string list = run_tool({"pdfimages", "-list", path}).out;
    return static_cast<long>(std::count(list.begin(), list.end(), '\n')) - 2;
  }
  // A picture file this program decodes: a binary PPM of one grey.
  static std::string grey_picture(int width, int height) {
    // Three bytes for each pixel must follow the head, or the file is cut short: 40 by 30 needs
    // 3600.
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           std::string(static_cast<std::size_t>(width * height * 3), '\x50');
  }

  // Made together with the fixture, so it exists before `SetUp` hands it over, and shared so that
  // the test can still read what was recorded.
  std::shared_ptr<print::testing::RecordingSpooler> spooler_ = std::make_shared<print::testing::RecordingSpooler>();
};

TEST_F(DocumentPapers, StoredInvoiceFetchedSavedAndPrinted) {
  // The readers are outside programs, so a machine without them skips the test and does not fail
  // it.
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const std::string path = answered_pdf("document_pdf", {{"id", "inv1"}}, "fetched.pdf");
  expect_sound_pdf(path, "Invoice INV-0001");
  const std::string text = pdf_layout_text(path);
  for (const char* piece : {"Reef Mart", "INV-0001", "Island Hardware", "Rice", "Sugar", "GST (8%)", "MIB", "BML"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  // The page is searched for the bank's name, so the account must be gone altogether and not
  // merely moved to the end.
  EXPECT_EQ(text.find("Closed Bank"), std::string::npos) << "an inactive account is not shown";
  EXPECT_LT(text.find("MIB"), text.find("BML")) << "accounts in their sort order";
  const std::string fetched = file_bytes(path);

  // Saved where the dialog points; a cancel answers null and writes nothing.
  const fs::path saved = dir_.path() / "chosen" / "mine.pdf";
  fs::create_directories(saved.parent_path());
  // Scripts the answer of the save dialog: an array with the chosen path, or null for a cancel. It
  // must be set before the command that opens the dialog.
  script_dialog(Json::array({saved.string()}));
  EXPECT_EQ(shell_value("save_document_pdf", {{"id", "inv1"}}), saved.string());
  EXPECT_EQ(file_bytes(saved).substr(0, 5), "%PDF-");
  // The saved file comes from a second drawing, so its head and its length are compared with the
  // fetched one, not every byte.
  EXPECT_EQ(file_bytes(saved).size(), fetched.size());
  script_dialog(nullptr);
  EXPECT_EQ(shell_value("save_document_pdf", {{"id", "inv1"}, {"grouped", true}}), Json(nullptr));
  // Counts the entries of the folder: still just `mine.pdf`, so the cancelled save left nothing
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(saved.parent_path()), fs::directory_iterator()), 1);

  // Printing: no printer at all fails before any file is written.
  no_document_printer();
  EXPECT_EQ(shell_error("print_document", {{"id", "inv1"}}), "No document printer is set up. Choose one in Settings.");
  // The folder itself is absent, which shows that the printer is settled before anything is
  // written.
  EXPECT_FALSE(fs::exists(dir_.path() / "print"));
  // A printer of the system gets the file of the print folder.
  EXPECT_EQ(shell_value("print_document", {{"id", "inv1"}, {"target", {{"kind", "system"}, {"name", "Office"}}}}),
            Json(nullptr));
  // An assertion, because the next line reads the first entry.
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  EXPECT_EQ(spooler_->recorded_files()[0], (std::pair<std::string, std::string>{"Office", (dir_.path() / "print" / "INV-0001.pdf").string()}));
  // A network printer cannot print a file; the file is written all the same.
  fs::remove(dir_.path() / "print" / "INV-0001.pdf");
  EXPECT_EQ(shell_error("print_document", {{"id", "inv1"}, {"target", printer_target()}}),
            "a document can only be printed through a printer the system knows");
  // The file of the earlier print was removed just before, so finding it again proves that the
  // refused call wrote it.
  EXPECT_TRUE(fs::exists(dir_.path() / "print" / "INV-0001.pdf"));
}

TEST_F(DocumentPapers, GroupedByCategoryWithDescriptions) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  script_dialog(nullptr);
  // The grouped form also goes through the save command; the dialog is cancelled, so null is the
  // whole result.
  EXPECT_EQ(shell_value("save_document_pdf", {{"id", "inv1"}, {"grouped", true}}), Json(nullptr));
  const std::string path = answered_pdf("document_pdf", {{"id", "inv1"}, {"grouped", true}}, "grouped.pdf");
  const std::string text = pdf_text(path);
  EXPECT_NE(text.find("Groceries"), std::string::npos);
  // Both products belong to Groceries and are run together into one description, each with its
  // quantity and, where it has one, its unit.
  EXPECT_NE(text.find("2 kg \u00d7 Rice \u00b7 1 \u00d7 Sugar"), std::string::npos) << text;
  EXPECT_NE(text.find("Others"), std::string::npos) << "the line without a product";
  // The quotation draws as a quotation under its own kind's code.
  expect_sound_pdf(answered_pdf("document_pdf", {{"id", "quo1"}}, "quote.pdf"), "Quotation QUO-0001");
}

TEST_F(DocumentPapers, TheIdentityInForceOnTheDocumentsDate) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  Json settings = base_settings();
  // One title for every kind and one for invoices alone. The second wins while the business is
  // registered, as the three documents below show.
  settings["shared"]["titleOverride"] = "Taxation services";
  settings["byKind"]["invoice"] = {{"options", {{"titleOverride", "Tax Invoice"}}}};
  setting("document_settings", settings);
  // The three dates fall one each into the periods set up in the fixture: old name with T-OLD, old
  // name without a TIN, and today's identity.
  put_row("cloud_invoices", invoice("old", "INV-0002", "2024-06-01"));
  put_row("cloud_invoices", invoice("older", "INV-0003", "2023-06-01"));
  put_row("cloud_invoices", invoice("now", "INV-0004", "2025-06-01"));

  const std::string now = pdf_text(answered_pdf("document_pdf", {{"id", "now"}}, "now.pdf"));
  EXPECT_NE(now.find("Reef Mart"), std::string::npos);
  EXPECT_NE(now.find("T-NOW"), std::string::npos);
  EXPECT_NE(now.find("Tax Invoice"), std::string::npos) << now;

  const std::string old = pdf_text(answered_pdf("document_pdf", {{"id", "old"}}, "old.pdf"));
  EXPECT_NE(old.find("Old Reef Trading"), std::string::npos) << old;
  EXPECT_NE(old.find("T-OLD"), std::string::npos);
  // The present number must not leak onto a paper dated before the change of owner.
  EXPECT_EQ(old.find("T-NOW"), std::string::npos);

  const std::string older = pdf_text(answered_pdf("document_pdf", {{"id", "older"}}, "older.pdf"));
  EXPECT_NE(older.find("Old Reef Trading"), std::string::npos);
  EXPECT_EQ(older.find("T-OLD"), std::string::npos) << "no TIN before the registration";
  // Before the registration the invoice title "Tax Invoice" is passed over and the shared title
  // shows. "Taxation services" also begins with "Tax", so dropping titles by their first letters
  // would fail the next check.
  EXPECT_EQ(older.find("Tax Invoice"), std::string::npos);
  EXPECT_NE(older.find("Taxation services"), std::string::npos) << older;

  // No issue date, or an empty one: the identity of the day it was made.
  for (const Json& issued : {Json(""), Json(nullptr)}) {
    Json undated = invoice("undated", "INV-0005", "");
    // The helper always writes a date, so the null case removes the key altogether, while the
    // other case keeps the empty string.
    if (issued.is_null()) undated.erase("issue_date");
    // Lies in the period of the old name. Falling back on today's date would print Reef Mart and
    // T-NOW instead.
    undated["created_at"] = "2024-06-01T10:00:00Z";
    put_row("cloud_invoices", undated);
    const std::string text = pdf_text(answered_pdf("document_pdf", {{"id", "undated"}}, "undated.pdf"));
    EXPECT_NE(text.find("Old Reef Trading"), std::string::npos) << issued << "\n" << text;
    EXPECT_EQ(text.find("T-NOW"), std::string::npos) << issued;
  }
}

TEST_F(DocumentPapers, TheVerificationCodeOnceTheCloudIssuedIt) {
  if (!pdf_readers_installed() || !tool_installed("zbarimg")) GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
  // Drawing a document without a code queues a job that asks for one; this counts those jobs
  // across the whole store.
  const auto issue_jobs = [&] { return count("SELECT count(*) FROM jobs WHERE kind = 'issue_code'"); };
  const std::string first = pdf_text(answered_pdf("document_pdf", {{"id", "inv1"}}, "first.pdf"));
  // The first drawing goes ahead without a code and does not wait for the job.
  EXPECT_EQ(first.find("Code "), std::string::npos);
  EXPECT_EQ(issue_jobs(), 1);
  (void)answered_pdf("document_pdf", {{"id", "inv1"}}, "again.pdf");
  EXPECT_EQ(issue_jobs(), 1) << "one job per document";
  {
    // The braces give the store lock back before the next drawing, which reads the store itself.
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(store_doc_code(*guard, "invoice", "inv1", "1234567890").has_value());
  }
  const std::string path = answered_pdf("document_pdf", {{"id", "inv1"}}, "coded.pdf");
  // Printed in two groups of five for reading, while the QR picture carries the ten digits
  // unbroken.
  EXPECT_NE(pdf_text(path).find("Code 12345 67890"), std::string::npos);
  EXPECT_NE(print::testing::pdf_qr_codes(path, (dir_.path() / "qr").string()).find("1234567890"), std::string::npos);
}

TEST_F(DocumentPapers, TheBundleOfTheBusiness) {
  // Every file holds a different word, so a check on the bytes tells exactly which one was read.
  logo_file("b1", "LOGO");
  logo_file("b1.stamp", "STAMP");
  logo_file("b1.signature", "OWN-SIGNATURE");
  logo_file("b1.signatory-s1", "SIGN-S1");
  logo_file("b1.signatory-s2", "SIGN-S2");
  fs::create_directories(dir_.path() / "uploads");
  std::ofstream(dir_.path() / "uploads" / "rice.png", std::ios::binary) << "RICE-PICTURE";
  const Json business = {{"id", "b1"}};

  // `signature` is empty where the paper must carry none, which is not the same as falling back on
  // the business's own.
  struct Case {
    std::string label;
    Json signatories;  // null: no list in the settings
    Json default_id;
    Json asked;
    std::optional<std::string> signature;
  };
  // The order of choice is the id asked for if it is on the list, then the default, then the first
  // entry. Once somebody is chosen, a missing file means no signature and no further search.
  // "../b1" would lead out of the naming scheme and gives nothing. The business's own signature
  // serves only when the settings have no list, and the id asked for then plays no part.
  const std::vector<Case> cases = {
      {"asked by id", Json::array({{{"id", "s1"}}, {{"id", "s2"}}}), "s2", "s1", "SIGN-S1"},
      {"unknown id takes the default", Json::array({{{"id", "s1"}}, {{"id", "s2"}}}), "s2", "nobody", "SIGN-S2"},
      {"no default takes the first", Json::array({{{"id", "s1"}}, {{"id", "s2"}}}), nullptr, nullptr, "SIGN-S1"},
      {"a signatory without a file has none", Json::array({{{"id", "s3"}}}), nullptr, nullptr, std::nullopt},
      {"an id the cache never writes", Json::array({{{"id", "../b1"}}}), nullptr, nullptr, std::nullopt},
      {"an empty list has none", Json::array(), nullptr, nullptr, std::nullopt},
      {"no list: the business's own", nullptr, nullptr, "s1", "OWN-SIGNATURE"},
  };
  for (const auto& c : cases) {
    Json settings = {{"shared", Json::object()}};
    // A null in the table leaves the key out of the settings; it is not stored as null. An empty
    // list is stored, since it means something else.
    if (!c.signatories.is_null()) settings["shared"]["signatories"] = c.signatories;
    if (!c.default_id.is_null()) settings["shared"]["defaultSignatoryId"] = c.default_id;
    setting("document_settings", settings);
    Json document = {{"items", Json::array()}};
    if (!c.asked.is_null()) document["signatory_id"] = c.asked;
    const DocumentBundle bundle = document_settings_bundle(*app_, business, &document, false);
    EXPECT_EQ(bundle.signature, c.signature) << c.label;
    EXPECT_EQ(bundle.logo, "LOGO");
    EXPECT_EQ(bundle.stamp, "STAMP");
  }

  // Without a document there are no items to look up, but the letterhead and the accounts are
  // still gathered.
  const DocumentBundle plain = document_settings_bundle(*app_, business, nullptr, false);
  ASSERT_EQ(plain.bank_accounts.size(), 2u);
  // ba2 comes first by its sort order, and ba3 is dropped as inactive.
  EXPECT_EQ(plain.bank_accounts[0]["id"], "ba2");
  EXPECT_EQ(plain.bank_accounts[1]["id"], "ba1");

  Json document = invoice("x", "INV-9", "2025-03-05");
  document["include_product_images"] = true;
  // A fourth entry that is not an object. It must be tolerated, and the two lists below treat it
  // differently.
  document["items"].push_back("not an item");
  const DocumentBundle pictures = document_settings_bundle(*app_, business, &document, false);
  // Three entries for four items: Rice has its upload, Sugar and the delivery line have none, and
  // the stray string gets no place of its own.
  EXPECT_EQ(pictures.product_images,
            (std::vector<std::optional<std::string>>{std::string("RICE-PICTURE"), std::nullopt, std::nullopt}));
  // Each form gathers only what it draws: pictures for the plain one, category names for the
  // grouped one.
  EXPECT_TRUE(pictures.category_names.empty());
  const DocumentBundle grouped = document_settings_bundle(*app_, business, &document, true);
  // Here the stray string does keep a place, as an empty name, so there are four entries.
  EXPECT_EQ(grouped.category_names, (std::vector<std::optional<std::string>>{std::string("Groceries"),
                                                                             std::string("Groceries"), std::nullopt,
                                                                             std::nullopt}));
  EXPECT_TRUE(grouped.product_images.empty());

  // No settings row: the built-in default.
  {
    auto guard = lock_db(*app_->store);
    // Clears every setting, not only those for documents, so the values below can come from
    // nowhere but the default.
    ASSERT_TRUE(guard->execute("DELETE FROM cloud_settings").has_value());
  }
  const DocumentBundle defaults = document_settings_bundle(*app_, business, nullptr, false);
  EXPECT_EQ(defaults.settings_value["shared"]["showLogo"], true);
  EXPECT_EQ(defaults.settings_value["shared"]["showPageNumbers"], true);
  // The default has no list of signatories, so the business's own file is used, as in the last
  // case of the table above.
  EXPECT_EQ(defaults.signature, "OWN-SIGNATURE");
}

// Products and categories are named by id in the document's items; another business's on this
// computer give nothing, as a missing one does.
TEST_F(DocumentPapers, TheBundleReadsOnlyTheBusinesssProductsAndCategories) {
  fs::create_directories(dir_.path() / "uploads");
  // Both files really exist, so an unwanted read would return bytes and be noticed.
  std::ofstream(dir_.path() / "uploads" / "theirs.png", std::ios::binary) << "THEIR-PICTURE";
  std::ofstream(dir_.path() / "uploads" / "ours.png", std::ios::binary) << "OUR-PICTURE";
  put_row("cloud_categories", {{"id", "c-b2"}, {"business_id", "b2"}, {"name", "Their shelf"}});
  // Belongs to b2 but points at c1, a category of b1. If only the category's owner were checked,
  // "Groceries" would appear for it.
  put_row("cloud_products", {{"id", "p-b2"}, {"business_id", "b2"}, {"name", "Theirs"}, {"category_id", "c1"},
                             {"image_pending", "theirs.png"}});
  // The reverse case: a product of b1 in a category of b2. It loses the category name and keeps
  // its picture.
  put_row("cloud_products", {{"id", "p-mixed"}, {"business_id", "b1"}, {"name", "Ours"}, {"category_id", "c-b2"},
                             {"image_pending", "ours.png"}});
  const Json business = {{"id", "b1"}};
  struct Case {
    std::string label, product;
    std::optional<std::string> category, picture;
  };
  const std::vector<Case> cases = {
      {"the business's own", "rice", "Groceries", std::nullopt},
      {"another business's product", "p-b2", std::nullopt, std::nullopt},
      {"its own product in another business's category", "p-mixed", std::nullopt, "OUR-PICTURE"},
  };
  for (const auto& c : cases) {
    Json document = {{"include_product_images", true},
                     {"items", Json::array({{{"name", "x"}, {"productId", c.product}}})}};
    // One item in the document, so one entry is expected, empty when the lookup is refused.
    const DocumentBundle grouped = document_settings_bundle(*app_, business, &document, true);
    EXPECT_EQ(grouped.category_names, (std::vector<std::optional<std::string>>{c.category})) << c.label;
    const DocumentBundle pictures = document_settings_bundle(*app_, business, &document, false);
    if (c.product == "rice") continue;  // its picture is the fixture's address, not an upload
    EXPECT_EQ(pictures.product_images, (std::vector<std::optional<std::string>>{c.picture})) << c.label;
  }
}

// Payments listed on a stored invoice keep their time under "date" when recorded here (under
// "paid_at" from elsewhere): the paper shows the day that time fell on in the business's zone.
TEST_F(DocumentPapers, InvoicePaymentsShowTheirDayInTheBusinesssZone) {
  const Json business = {{"id", "b1"}, {"timezone", "Indian/Maldives"}};
  Json row = invoice("inv-days", "INV-0031", "2025-03-05");
  // The Maldives are five hours ahead: 20:30 UTC on the 6th is 01:30 on the 7th, and 19:30 on the
  // 8th is 00:30 on the 9th. A bare day such as 2025-03-10 has no time to shift and stays. The
  // last payment has no date under either key.
  row["payments"] = Json::array({{{"method", "cash"}, {"amount", 10}, {"date", "2025-03-06T20:30:00Z"}},
                                 {{"payment_method", "card"}, {"amount", 5}, {"paid_at", "2025-03-08T19:30:00Z"}},
                                 {{"method", "cash"}, {"amount", 5}, {"paid_at", "2025-03-10"}},
                                 {{"method", "cash"}, {"amount", 0}}});
  const DocumentBundle bundle = document_settings_bundle(*app_, business, &row, false);
  const print::DocumentPaper paper = document_paper(business, row, bundle, false);
  ASSERT_EQ(paper.payments.size(), 4u);
  EXPECT_EQ(paper.payments[0].date, "2025-03-07");
  EXPECT_EQ(paper.payments[1].date, "2025-03-09");
  EXPECT_EQ(paper.payments[2].date, "2025-03-10");
  // No date stays empty; neither today nor the date of the invoice is put in its place.
  EXPECT_EQ(paper.payments[3].date, std::nullopt);

  // A draft without an issue date is dated by when it was made, as a day of the business's zone.
  Json draft = invoice("inv-draft", "INV-0032", "");
  draft.erase("issue_date");
  // 21:00 UTC on the 4th is 02:00 on the 5th in the Maldives.
  draft["created_at"] = "2025-03-04T21:00:00Z";
  EXPECT_EQ(document_paper(business, draft, bundle, false).date, "2025-03-05");

  // A plain return and not a skip: the checks above need no outside program and have already
  // counted.
  if (!pdf_readers_installed()) return;
  put_row("cloud_invoices", row);
  const std::string text = pdf_layout_text(answered_pdf("document_pdf", {{"id", "inv-days"}}, "days.pdf"));
  for (const char* day : {"7 March 2025", "9 March 2025", "10 March 2025"}) {
    EXPECT_NE(text.find(day), std::string::npos) << day << "\n" << text;
  }
  // The second payment fell on the 8th in UTC, so this day would appear if the zone were ignored.
  EXPECT_EQ(text.find("8 March 2025"), std::string::npos) << text;
}

TEST_F(DocumentPapers, ProductPicturesAreDrawnBesideTheirItems) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  fs::create_directories(dir_.path() / "uploads");
  print::testing::write_bytes((dir_.path() / "uploads" / "rice.png").string(), grey_picture(40, 30));
  // The number of pictures in a document that does not ask for product pictures, against which the
  // others are measured.
  const long plain = pictures_in(answered_pdf("document_pdf", {{"id", "inv1"}}, "plain.pdf"));
  Json with_pictures = invoice("inv2", "INV-0002", "2025-03-05");
  with_pictures["include_product_images"] = true;
  put_row("cloud_invoices", with_pictures);
  const std::string path = answered_pdf("document_pdf", {{"id", "inv2"}}, "pictures.pdf");
  // Rice has a picture (its pending upload); Sugar and the delivery line have none.
  EXPECT_EQ(pictures_in(path), plain + 1);
  const std::string list = run_tool({"pdfimages", "-list", path}).out;
  // Width and height as the listing prints them. They identify the picture as the uploaded one,
  // which the count alone cannot do.
  EXPECT_NE(list.find("   40    30  "), std::string::npos) << list;
  const std::string text = pdf_layout_text(path);
  for (const char* item : {"Rice", "Sugar", "Delivery"}) EXPECT_NE(text.find(item), std::string::npos) << item;
  // The grouped form lists categories, not products: no pictures.
  EXPECT_EQ(pictures_in(answered_pdf("document_pdf", {{"id", "inv2"}, {"grouped", true}}, "grouped.pdf")), plain);
  // A file that is no picture is left out, and the document is drawn all the same.
  print::testing::write_bytes((dir_.path() / "uploads" / "rice.png").string(), "not a picture");
  // The count falls back to that of the plain document, and the command still answers with a PDF.
  EXPECT_EQ(pictures_in(answered_pdf("document_pdf", {{"id", "inv2"}}, "broken.pdf")), plain);
}

TEST_F(DocumentPapers, DesignPreviewDrawsTheEditedLookAndSavesNothing) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  // Taken before any preview and compared at the end, so a preview that stored the edited look
  // would be noticed.
  const auto stored = rows("cloud_settings");
  Json edited = base_settings();
  edited["byKind"]["quotation"] = {{"options", {{"titleOverride", "Price offer"}}}};
  edited["shared"]["defaultNotes"] = "Prices valid for 14 days.";
  // The signature block has to be switched on, or the signatory's name and picture would not be
  // drawn.
  edited["shared"]["showSignature"] = true;
  const std::string quote = pdf_text(answered_pdf("design_preview_pdf", {{"settings", edited}, {"kind", "quotation"}}, "q.pdf"));
  EXPECT_NE(quote.find("QUO-0001"), std::string::npos);
  EXPECT_NE(quote.find("Price offer"), std::string::npos) << quote;
  EXPECT_NE(quote.find("Prices valid for 14 days."), std::string::npos);
  EXPECT_NE(quote.find("Hassan"), std::string::npos) << "the default signatory of the edited list";
  // The default signatory's picture of the edited list is drawn; the stored default's is not read.
  const std::string without = answered_pdf("design_preview_pdf", {{"settings", edited}, {"kind", "quotation"}}, "q0.pdf");
  // Written between two otherwise equal drawings, so the one extra picture can only be this
  // signature.
  logo_file("b1.signatory-s2", grey_picture(60, 20));
  const std::string with = answered_pdf("design_preview_pdf", {{"settings", edited}, {"kind", "quotation"}}, "q1.pdf");
  EXPECT_EQ(pictures_in(with), pictures_in(without) + 1);
  edited["shared"]["defaultSignatoryId"] = "s1";
  const std::string other_signatory =
      answered_pdf("design_preview_pdf", {{"settings", edited}, {"kind", "quotation"}}, "q2.pdf");
  // s1 has no file, so the count drops back. The file of s2 is still there and must not be used
  // for somebody else.
  EXPECT_EQ(pictures_in(other_signatory), pictures_in(without));
  edited["shared"]["defaultSignatoryId"] = "s2";
  const std::string other = pdf_text(
      answered_pdf("design_preview_pdf", {{"settings", edited}, {"kind", "delivery_note"}, {"number", "  Q-7 "}}, "i.pdf"));
  // The number given with the call is shown, and the kind `delivery_note` is drawn as an invoice.
  EXPECT_NE(other.find("Q-7"), std::string::npos);
  EXPECT_NE(other.find("Invoice"), std::string::npos);
  EXPECT_EQ(rows("cloud_settings"), stored);
}

TEST_F(DocumentPapers, PreviewOfAnEditedOrNewDocument) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  // Two at 20 make the 40.00 expected as balance below. The input names business b9, yet the edit
  // further down finds inv1 of b1, so that id does not decide whose rows are read.
  const Json lines = Json::array({{{"name", "Rice"}, {"quantity", 2}, {"unitPrice", 20}}});
  const std::string fresh = pdf_layout_text(answered_pdf(
      "document_preview_pdf", {{"input", {{"businessId", "b9"}, {"kind", "invoice"}, {"lines", lines}, {"customerName", "Walk"}}}}, "new.pdf"));
  EXPECT_NE(fresh.find("DRAFT"), std::string::npos) << fresh;
  // Reads the rest of the line after the first place the label occurs: "Balance due    MVR 40.00"
  // gives "MVR 40.00". A missing label gives a readable note, which then fails the comparison.
  const auto amount_after = [](const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::string("(no " + label + ")");
    // On the last line there may be no line break. The length then becomes huge, and `substr` cuts
    // it at the end of the text.
    const std::size_t line_end = text.find('\n', at);
    return std::string(trim_ws(text.substr(at + label.size(), line_end - at - label.size())));
  };
  EXPECT_EQ(amount_after(fresh, "Balance due"), "MVR 40.00") << fresh;
  EXPECT_EQ(fresh.find("Paid "), std::string::npos) << "nothing paid on a new document";
  // Partly paid (20), edited below what was paid: its number stays and nothing is owed.
  const std::string edited = pdf_layout_text(answered_pdf(
      "document_preview_pdf",
      {{"input", {{"businessId", "b9"}, {"id", "inv1"}, {"kind", "invoice"}, {"lines", Json::array({{{"name", "Pen"}, {"quantity", 1}, {"unitPrice", 5}}})}}}},
      "edit.pdf"));
  EXPECT_NE(edited.find("INV-0001"), std::string::npos);
  // The new total is 5 and 20 has been paid. The difference of -15 must not be shown; the balance
  // stops at zero.
  EXPECT_EQ(edited.find("-15"), std::string::npos) << edited;
  EXPECT_EQ(amount_after(edited, "Paid"), "MVR 20.00") << edited;
  EXPECT_EQ(amount_after(edited, "Balance due"), "MVR 0.00") << edited;
  // The Dhivehi page differs from the plain one.
  const std::string thaana = answered_pdf(
      "document_preview_pdf", {{"input", {{"businessId", "b9"}, {"kind", "invoice"}, {"lines", lines}}}, {"thaana", true}}, "dv.pdf");
  const std::string plain = answered_pdf("document_preview_pdf", {{"input", {{"businessId", "b9"}, {"kind", "invoice"}, {"lines", lines}}}}, "en.pdf");
  EXPECT_NE(pdf_text(thaana), pdf_text(plain));
  // U+0784 is a letter of the Thaana script; finding it here and not on the plain page shows which
  // of the two was set in Dhivehi.
  EXPECT_NE(pdf_text(thaana).find("\u0784"), std::string::npos) << "Thaana letters on the Dhivehi page";
  EXPECT_EQ(pdf_text(plain).find("\u0784"), std::string::npos);
  // The Dhivehi page as it looks, on a fixed day so that the picture holds.
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                         {"name_dv", "\u0783\u07a9\u078a\u07b0 \u0789\u07a7\u0793\u07b0"},
                         {"address_dv", "\u0789\u07a6\u0787\u07a8\u078b\u07a9 \u0789\u07a6\u078e\u07aa"}});
  const std::string looked = answered_pdf(
      "document_preview_pdf",
      {{"input", {{"businessId", "b1"}, {"kind", "quote"}, {"issueDate", "2025-03-05"}, {"dueDate", "2025-03-19"},
                  {"customerName", "Island Hardware"}, {"lines", lines}}},
       {"thaana", true}},
      "dv-look.pdf");
  // Compares page 1 with the stored picture, so a wanted change of the layout needs that picture
  // renewed.
  print::testing::expect_page_as_golden(looked, 1, "dhivehi_preview.png", (dir_.path() / "dv-look").string());
}

TEST_F(DocumentPapers, PaymentReceipts) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  // The row is built in a function called on the spot, so the total and the customer can be
  // changed before it is stored.
  put_row("cloud_invoices", [] {
    Json i = invoice("inv12", "INV-0012", "2025-03-01");
    i["total"] = 1500;
    i["customer_name"] = "Sample Customer";
    return i;
  }());
  // `extra` is merged last, so it can add keys such as `reversed_at` or replace those given
  // before.
  const auto payment = [&](const char* id, double amount, const char* method, const char* at, Json extra = Json::object()) {
    Json p = {{"id", id}, {"business_id", "b1"}, {"invoice_id", "inv12"}, {"amount", amount}, {"payment_method", method},
              {"paid_at", at}};
    p.update(extra);
    put_row("cloud_invoice_payments", p);
  };
  payment("a", 500, "cash", "2025-03-03T05:15:00Z");
  // Undone an hour later: the row stays in the table but counts nowhere below.
  payment("b", 200, "cash", "2025-03-04T05:15:00Z", {{"reversed_at", "2025-03-04T06:00:00Z"}});
  payment("c", 400, "card", "2025-03-05T09:30:00Z", {{"reference", "TRX-88"}});

  const std::string all = answered_pdf("receipt_pdf", {{"invoiceId", "inv12"}}, "all.pdf");
  expect_sound_pdf(all, "RECEIPT RCP-INV-0012");
  const std::string all_text = pdf_layout_text(all);
  EXPECT_NE(all_text.find("TRX-88"), std::string::npos);
  EXPECT_EQ(all_text.find("200.00"), std::string::npos) << "the undone payment is left out";
  script_dialog(nullptr);
  EXPECT_EQ(shell_value("save_receipt_pdf", {{"invoiceId", "inv12"}, {"paymentId", "c"}}), Json(nullptr));
  EXPECT_EQ(shell_value("print_receipt_pdf", {{"invoiceId", "inv12"}, {"paymentId", "c"},
                                              {"target", {{"kind", "system"}, {"name", "Office"}}}}),
            Json(nullptr));
  // Payment c is the second that still stands, a being the first. The undone b takes no number, or
  // the name would end in -3.
  EXPECT_TRUE(fs::exists(dir_.path() / "print" / "RCP-INV-0012-2.pdf"));
  EXPECT_EQ(shell_error("receipt_pdf", {{"invoiceId", "inv12"}, {"paymentId", "b"}}),
            "That payment is not on this invoice, or it was undone.");
  // A quotation is found by its id like an invoice, so the refusal is about payments and not about
  // a missing document.
  EXPECT_EQ(shell_error("receipt_pdf", {{"invoiceId", "quo1"}}),
            "Nothing has been paid on this invoice yet, so there is no receipt.");
  EXPECT_EQ(shell_error("receipt_pdf", {{"invoiceId", "nope"}}), "That invoice is not here.");

  // The slip at 42 columns, as the example prints it.
  put_row("businesses", {{"id", "b1"}, {"name", "Sample Store"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  EXPECT_EQ(shell_value("print_payment_slip", {{"invoiceId", "inv12"}, {"target", printer_target()}}), Json(nullptr));
  auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // Each amount ends at column 42: "Invoice INV-0012" is 16 wide, then 19 spaces, then 7 for
  // "1500.00". Times are local, so 05:15 UTC prints as 10:15 AM. Still to pay is 1500 less 500 and
  // 400, the undone 200 left out.
  for (const char* line : {"Invoice INV-0012                   1500.00\n", "Sample Customer\n",
                           "------------------------------------------\n",
                           "3 March 2025, 10:15 AM Cash         500.00\n", "5 March 2025, 2:30 PM Card          400.00\n",
                           "  Ref TRX-88\n", "Still to pay                        600.00\n", "Sample Store \u2014 RECEIPT"}) {
    EXPECT_NE(jobs[0].find(line), std::string::npos) << line;
  }
  EXPECT_NE(jobs[0].find("PAID                                900.00"), std::string::npos);
  // A 58 mm till printer gets 32 columns.
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "58mm"}; });
  EXPECT_EQ(shell_value("print_payment_slip", {{"invoiceId", "inv12"}}), Json(nullptr));
  jobs = printed(2);
  // The list still holds the first slip, so the new one is at index 1.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[1].find(std::string(32, '-') + "\n"), std::string::npos);
  // A rule of 32 dashes is found and one of 33 is not, so the width is exactly 32. A 42-column
  // slip would pass the check before this one if the rule merely ended in 32 dashes.
  EXPECT_EQ(jobs[1].find(std::string(33, '-')), std::string::npos);
}

// A payment row of another business naming this invoice is none of its payments: not listed, not
// counted in what is paid, not receipted by id, not on the slip.
TEST_F(DocumentPapers, PaymentReceiptsCountOnlyTheBusinesssPayments) {
  // The amount is exactly what inv1 still owes. Counting it would bring the balance to zero and
  // stamp the receipt as paid, so the checks below cannot miss it.
  put_row("cloud_invoice_payments", {{"id", "stray"}, {"business_id", "b2"}, {"invoice_id", "inv1"}, {"amount", 44.8},
                                     {"payment_method", "cash"}, {"paid_at", "2025-03-06T05:15:00Z"}});
  const Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"}, {"currency", "MVR"}};
  const Json row = invoice("inv1", "INV-0001", "2025-03-05");
  // No payment id asks for the receipt over all payments of the invoice.
  auto receipt = invoice_payment_receipt(*app_, business, row, std::nullopt);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  ASSERT_EQ(receipt->document.payments.size(), 1u);
  EXPECT_EQ(receipt->total_paid, 20);
  // 64.80 less 20, compared with a tolerance because the amounts are floating point.
  EXPECT_NEAR(receipt->balance_due, 44.8, 1e-9);
  EXPECT_FALSE(receipt->stamp_text.has_value()) << "not paid in full";
  EXPECT_EQ(shell_error("receipt_pdf", {{"invoiceId", "inv1"}, {"paymentId", "stray"}}),
            "That payment is not on this invoice, or it was undone.");

  EXPECT_EQ(shell_value("print_payment_slip", {{"invoiceId", "inv1"}, {"target", printer_target()}}), Json(nullptr));
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The spaces are counted out for 42 columns: 12 for the label, 25 spaces and 5 for the amount.
  // The line below has 4, 33 and 5.
  EXPECT_NE(jobs[0].find("Still to pay" + std::string(25, ' ') + "44.80\n"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("PAID" + std::string(33, ' ') + "20.00"), std::string::npos) << jobs[0];
  // The day of the stray payment, which would stand on the slip if it were listed.
  EXPECT_EQ(jobs[0].find("6 March 2025"), std::string::npos) << jobs[0];
}

TEST_F(DocumentPapers, TillSalePapers) {
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  put_row("cloud_customers", {{"id", "cust1"}, {"business_id", "b1"}, {"name", "Island Hardware"}});
  // Makes a cash sale of two at 25, paid in full. Its number has slashes, which a file name cannot
  // carry, and its customer id need not match a customer.
  const auto sale = [](const char* id, Json customer) {
    return Json{{"id", id}, {"business_id", "b1"}, {"transaction_number", "P/T1/0007"},
                {"created_at", "2025-03-05T09:07:09Z"}, {"customer_id", customer},
                {"items", Json::array({{{"name", "Tuna"}, {"quantity", 2}, {"price", 25}}})},
                {"payments", Json::array({{{"method", "cash"}, {"amount", 50}}})}, {"subtotal", 50}, {"total", 50}};
  };
  put_row("cloud_transactions", sale("s1", "cust1"));
  // No customer row has the id "walk-in", so this sale counts as one without a customer.
  put_row("cloud_transactions", sale("s2", "walk-in"));

  auto receipt = render_sale_receipt_pdf(*app_, "s1");
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  // The slashes turn into dashes in the file name only; the title of the invoice below keeps them.
  EXPECT_EQ(receipt->file_name, "P-T1-0007 receipt.pdf");
  const std::string wide = (dir_.path() / "wide.pdf").string();
  print::testing::write_bytes(wide, receipt->bytes);
  // Millimetres to points at 72 / 25.4 = 2.834646: 80 mm is about 226.8 and 58 mm about 164.4. The
  // half point leaves room for rounding.
  EXPECT_NEAR(pdf_page_size(wide).width_pt, 80 * 2.834646, 0.5);
  // The paper width follows the till's receipt printer, so the same sale comes out narrower after
  // this.
  set_till([&](Settings& s) { s.receipt_printer = PrinterSetting{printer_print_target(), "58mm"}; });
  const std::string narrow = (dir_.path() / "narrow.pdf").string();
  print::testing::write_bytes(narrow, render_sale_receipt_pdf(*app_, "s1")->bytes);
  EXPECT_NEAR(pdf_page_size(narrow).width_pt, 58 * 2.834646, 0.5);

  auto invoice_pdf = render_sale_invoice_pdf(*app_, "s1");
  ASSERT_TRUE(invoice_pdf.has_value()) << invoice_pdf.error();
  EXPECT_EQ(invoice_pdf->file_name, "P-T1-0007.pdf");
  const std::string inv = (dir_.path() / "sale-invoice.pdf").string();
  print::testing::write_bytes(inv, invoice_pdf->bytes);
  expect_sound_pdf(inv, "Invoice P/T1/0007");
  EXPECT_NE(pdf_text(inv).find("Island Hardware"), std::string::npos);
  EXPECT_EQ(render_sale_invoice_pdf(*app_, "s2").error(), "An invoice needs a customer. Put one on the sale first.");

  // Sold on credit and sent out: both papers give the due day of the credit settings, and the
  // invoice goes as a delivery invoice to the delivery's recipient.
  setting("credit_settings", {{"due_days", 14}});
  Json on_credit = sale("s3", "cust1");
  on_credit["transaction_number"] = "P-T1-0008";
  on_credit["balance_due"] = 50;
  // Only the method changes to credit: the amount still covers the total, and `balance_due` is
  // what says that it is owed.
  on_credit["payments"] = Json::array({{{"method", "credit"}, {"amount", 50}}});
  on_credit["fulfillment_type"] = "delivery";
  put_row("cloud_transactions", on_credit);
  // Tied to the sale by `transaction_id`. Its recipient and address are printed on the invoice in
  // addition to the customer's account.
  put_row("cloud_delivery_orders", {{"id", "d1"}, {"business_id", "b1"}, {"transaction_id", "s3"},
                                    {"order_number", "DO-0004"}, {"delivery_method", "delivery"},
                                    {"status", "pending"}, {"recipient_name", "Ali at the store"},
                                    {"delivery_address", "Hulhumale' Lot 10"}, {"created_at", "2025-03-05T09:10:00Z"}});
  const std::string due_receipt = (dir_.path() / "due-receipt.pdf").string();
  print::testing::write_bytes(due_receipt, render_sale_receipt_pdf(*app_, "s3")->bytes);
  const std::string receipt_text = pdf_layout_text(due_receipt);
  EXPECT_NE(receipt_text.find("Due by"), std::string::npos) << receipt_text;
  EXPECT_NE(receipt_text.find("19 Mar 2025"), std::string::npos) << receipt_text;
  auto sent = render_sale_invoice_pdf(*app_, "s3");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  const std::string sent_path = (dir_.path() / "delivery-invoice.pdf").string();
  print::testing::write_bytes(sent_path, sent->bytes);
  // The delivery changes the title, while the number, free of slashes here, stays as it is.
  expect_sound_pdf(sent_path, "Delivery Invoice P-T1-0008");
  const std::string sent_text = pdf_layout_text(sent_path);
  for (const char* piece : {"DELIVER TO", "Ali at the store", "Hulhumale' Lot 10", "DO-0004", "19 Mar 2025"}) {
    EXPECT_NE(sent_text.find(piece), std::string::npos) << piece << "\n" << sent_text;
  }
  EXPECT_EQ(pdf_layout_text(inv).find("DELIVER TO"), std::string::npos) << "a sale taken away";
  EXPECT_EQ(render_sale_invoice_pdf(*app_, "nope").error(), "That sale is not here.");
}

TEST_F(DocumentPapers, ReportsUnderTheLetterhead) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  const Json doc = Json::parse(R"({"title": "Sales by day", "period": "March: week 1", "fileBase": "Sales \u2013 by day",
    "facts": [{"label": "Net sales", "value": 1234.5, "format": "money"}],
    "tables": [{"title": "Days", "columns": [{"label": "Day"}, {"label": "Sales"}],
                "rows": [["2025-03-01", "1234.50"]]}]})");
  const std::string path = answered_pdf("report_pdf", {{"doc", doc}}, "report.pdf");
  const std::string text = pdf_layout_text(path);
  // The title and the fact's label are looked for in capitals although the report gives them in
  // mixed case; the table keeps its own spelling.
  for (const char* piece : {"Reef Mart", "SALES BY DAY", "NET SALES", "Days", "2025-03-01", "1234.50"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  EXPECT_EQ(shell_value("print_report", {{"doc", doc}, {"target", {{"kind", "system"}, {"name", "Office"}}}}),
            Json(nullptr));
  // The name joins `fileBase` and `period`. The en dash becomes a plain hyphen and the colon is
  // dropped.
  EXPECT_TRUE(fs::exists(dir_.path() / "print" / "Sales - by day March week 1.pdf"));
  // A report with nothing but a title is refused; only the presence of a message is checked, not
  // its wording.
  EXPECT_FALSE(shell_error("report_pdf", {{"doc", {{"title", "x"}}}}).empty());
}

TEST_F(DocumentPapers, WritesGoOnWhileALongDocumentIsDrawn) {
  Json long_invoice = invoice("long", "INV-0100", "2025-03-05");
  // Long enough that a loaded machine's slow writes still fit several into the drawing.
  for (int i = 0; i < 1200; ++i) long_invoice["items"].push_back(long_invoice["items"][i % 3]);
  put_row("cloud_invoices", long_invoice);
  // Set by the drawing thread and polled by this one, hence atomic.
  std::atomic<bool> done{false};
  const auto started = std::chrono::steady_clock::now();
  std::thread drawing([&] {
    // Calls the renderer directly, as this thread must do nothing but draw.
    EXPECT_TRUE(render_document_pdf(*app_, "long", false).has_value());
    done = true;
  });
  // Each write takes the store lock; one that waited for the whole drawing would show here.
  // Only writes that finished while the drawing still ran count: a drawing that held the lock
  // throughout would let none through but those before it took the lock.
  std::chrono::steady_clock::duration slowest{};
  int writes = 0;
  int finished_while_drawing = 0;
  while (!done) {
    const auto before = std::chrono::steady_clock::now();
    // The counter gives every write its own customer id, so each one adds a row.
    put_row("cloud_customers", {{"id", "c" + std::to_string(writes++)}, {"business_id", "b1"}, {"name", "x"}});
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    // `done` is read again after the write, because the drawing may have ended while it was
    // waiting.
    if (!done) ++finished_while_drawing;
    // The pause lets the drawing have its turn at the lock; writes without a gap could hold it
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Joined before the total time is taken, so the whole drawing is in it and the thread is
  // finished before the checks.
  drawing.join();
  const auto whole = std::chrono::steady_clock::now() - started;
  EXPECT_GE(finished_while_drawing, 3);
  // The limit is relative, so it holds on fast and slow machines alike: if everything took 400 ms,
  // no single write may reach 200.
  EXPECT_LT(slowest * 2, whole) << "a write waited for most of the drawing";
}

TEST_F(DocumentPapers, RowsOfTheOpenBusinessForThoseAllowedInvoices) {
  put_row("businesses", {{"id", "b2"}, {"name", "Other Shop"}});
  Json foreign = invoice("inv-b2", "INV-0009", "2025-03-05");
  foreign["business_id"] = "b2";
  put_row("cloud_invoices", foreign);
  // The same arguments serve all three; the one command that needs no target ignores it as an
  // extra key.
  for (const char* cmd : {"document_pdf", "save_document_pdf", "print_document"}) {
    // Worded as for a document that does not exist, so the answer does not reveal that another
    // business has it.
    EXPECT_EQ(shell_error(cmd, {{"id", "inv-b2"}, {"target", {{"kind", "system"}, {"name", "Office"}}}}),
              "That document is not here.")
        << cmd;
  }
  EXPECT_EQ(shell_error("receipt_pdf", {{"invoiceId", "inv-b2"}}), "That invoice is not here.");
  // Refused before printing: nothing may reach the spooler, even though a system printer was
  // named.
  EXPECT_TRUE(spooler_->recorded_files().empty());

  member("b1", user_, "cashier");
  // Takes invoices away from the cashier role that the user was just given in b1.
  permission_row("perm1", "b1", "cashier", "invoices", false);
  for (const char* cmd : {"document_pdf", "save_document_pdf", "print_document"}) {
    // inv1 belongs to the open business and was readable before, so this refusal can come only
    // from the role.
    const std::string refusal = shell_error(cmd, {{"id", "inv1"}, {"target", {{"kind", "system"}, {"name", "Office"}}}});
    EXPECT_NE(refusal.find("Your role does not have access to"), std::string::npos) << cmd << ": " << refusal;
  }
  EXPECT_TRUE(spooler_->recorded_files().empty());
}

}  // namespace
}  // namespace pos::test
