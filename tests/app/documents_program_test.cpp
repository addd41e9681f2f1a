// The document papers of the built program, asked for as JSON lines of its headless shell on a
// prepared data directory, the PDFs read back with qpdf and poppler.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/till/till_settings.hpp"
#include "core/util/base64.hpp"
#include "print/pdf/word_template.hpp"
#include "tests/app/paper_invoice_row.hpp"
#include "tests/app/running_program.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/patient_print_ports.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using print::testing::expect_sound_pdf;
using print::testing::pdf_layout_text;
using print::testing::pdf_page_size;
using print::testing::pdf_readers_installed;
using print::testing::pdf_text;
using print::testing::tool_installed;

// A business with two taxes, document settings with two signatories and a default, bank accounts,
// an invoice of three lines with a payment, a quotation, and a customer.
void seed_paper_shop(const fs::path& data) {
  // An ASSERT in here ends only this function, not the test that called it, so a store that fails
  // to open is reported as a failure while the calling test carries on with an unseeded directory.
  // The store handle and its lock are local and are released on return, before a test starts the
  // program on the same directory.
  seed_owner_business(data);
  auto store = open_store(data);
  ASSERT_TRUE(store.has_value());
  auto g = lock_db(**store);
  // The lambda takes the lock guard by reference, so every row is written under the one lock held
  // above. A failed write returns from the lambda alone: the remaining rows are still tried, and
  // each failure names its table.
  const auto put = [&](std::string_view table, const Json& row) {
    auto done = upsert_row(*g, table, row);
    ASSERT_TRUE(done.has_value()) << table << ": " << done.error().text;
  };
  // The phone is stored without spaces, while the first test looks for "+960 777 1234" on the
  // paper, so the grouping of digits has to come from the rendering. The timezone is five hours
  // ahead of UTC, which moves the clock times printed on slips.
  put("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                     {"owner_id", "lo"}, {"phone", "+9607771234"}, {"tin_number", "T-NOW"}});
  // Only this tax is marked as default; its name and rate are what the fetched invoice is expected
  // to show as "GST (8%)".
  put("cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8}, {"is_default", true}});
  put("cloud_taxes", {{"id", "t2"}, {"business_id", "b1"}, {"name", "TGST"}, {"rate", 17}});
  // The default signatory is deliberately the second in the list. A paper that simply took the
  // first entry would print Aisha, and the search for "Hassan" would fail.
  put("cloud_settings",
      {{"id", "set-doc"}, {"business_id", "b1"}, {"key", "document_settings"},
       {"value", {{"shared", {{"showItemDescriptions", true}, {"showPaymentMethods", true}, {"showSignature", true},
                              {"defaultSignatoryId", "s2"},
                              {"signatories", Json::array({{{"id", "s1"}, {"name", "Aisha"}, {"designation", "Owner"}},
                                                           {{"id", "s2"}, {"name", "Hassan"}, {"designation", "Manager"}}})}}},
                  {"byKind", Json::object()}}}});
  // This account is expected on the invoice with its instructions, since show_payment_instructions
  // is set.
  put("cloud_bank_accounts", {{"id", "ba1"}, {"business_id", "b1"}, {"bank_name", "BML"},
                              {"account_number", "7730000111"}, {"payment_instructions", "Quote the invoice number"},
                              {"show_payment_instructions", true}});
  // The counterpart of the account above: is_active is false, so its bank name must be absent from
  // the paper.
  put("cloud_bank_accounts", {{"id", "ba2"}, {"business_id", "b1"}, {"bank_name", "Closed Bank"},
                              {"account_number", "1"}, {"is_active", false}});
  // Rice and sugar share this one category, which is why the grouped invoice is expected to fold
  // both into a single line.
  put("cloud_categories", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Groceries"}});
  put("cloud_products", {{"id", "rice"}, {"business_id", "b1"}, {"name", "Rice"}, {"category_id", "c1"}});
  put("cloud_products", {{"id", "sugar"}, {"business_id", "b1"}, {"name", "Sugar"}, {"category_id", "c1"}});
  // One JSON value serves for two documents. It is stored as the invoice first, then its id, type
  // and number are overwritten and it is stored again, so the quotation has the same lines and
  // amounts.
  Json invoice = three_line_invoice("inv1", "INV-0001", "2025-03-05");
  put("cloud_invoices", invoice);
  invoice["id"] = "quo1";
  invoice["type"] = "quotation";
  invoice["invoice_number"] = "QUO-0001";
  put("cloud_invoices", invoice);
  // The payment names inv1 only. That leaves quo1 with no payment row, the state the refused
  // receipt in the previews test depends on.
  put("cloud_invoice_payments", {{"id", "pay1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 20},
                                 {"payment_method", "cash"}, {"paid_at", "2025-03-05T05:15:00Z"}});
}

// The system's print spooler played on 127.0.0.1: the program's print library reaches it through
// CUPS_SERVER and speaks IPP to it. Every request is answered "successful-ok" with job 7; the
// documents sent are kept by the printer named in their "printer-uri".
class SpoolerDouble {
 public:
  SpoolerDouble() {
    // The pattern matches any path, so the printer is told apart by the attributes in the body,
    // not by the address posted to. The handler captures this object and is registered before
    // start(), so the first request already finds it.
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& body = req.body;
      // An IPP request opens with eight bytes: two for the version, two for the operation and four
      // for the request id. Demanding a ninth guarantees that the fixed offsets read further down,
      // body[2], body[3] and substr(4, 4), lie inside the body.
      if (body.size() < 9) {
        res.status = 400;
        return;
      }
      std::string printer, document;
      // Attributes: a delimiter tag (below 0x10), or a value tag, a named value; 0x03 ends them and
      // the document follows.
      std::size_t at = 8;
      std::string name;
      // Each pass takes one tag from the body. The length checks keep `at` no larger than the body
      // size whenever substr is called, since substr throws past the end; a truncated request just
      // leaves the loop with the document still empty.
      while (at < body.size()) {
        const auto tag = static_cast<unsigned char>(body[at++]);
        if (tag == 0x03) {
          document = body.substr(at);
          break;
        }
        // A delimiter opens a group of attributes and carries neither name nor value, so the next
        // byte is already another tag.
        if (tag < 0x10) continue;
        if (at + 2 > body.size()) break;
        // Lengths are two bytes, high byte first: 0x00 0x0b is 11, the length of "printer-uri".
        // The casts matter where char is signed, because a byte of 0x80 or more would otherwise
        // turn negative and spoil the sum.
        const std::size_t name_size = (static_cast<unsigned char>(body[at]) << 8) | static_cast<unsigned char>(body[at + 1]);
        at += 2;
        // In IPP a zero-length name marks a further value of the attribute before it, so the last
        // name is kept instead of being cleared.
        if (name_size > 0) name = body.substr(at, name_size);
        at += name_size;
        if (at + 2 > body.size()) break;
        const std::size_t value_size = (static_cast<unsigned char>(body[at]) << 8) | static_cast<unsigned char>(body[at + 1]);
        at += 2;
        if (name == "printer-uri") printer = body.substr(at, value_size);
        at += value_size;
      }
      // Two operations carry a file: 0x0002 (Print-Job) sends it together with the job, 0x0006
      // (Send-Document) adds it to a job created earlier. Accepting both means the double does not
      // depend on which way the print library chooses.
      const bool send_document = body[2] == 0x00 && (body[3] == 0x06 || body[3] == 0x02);
      if (send_document) {
        std::lock_guard lock(mutex_);
        // The key is what follows the last slash, so a uri ending in "/printers/Office" is kept
        // under "Office"; with no slash, rfind gives npos, adding 1 wraps to 0 and the whole uri
        // is the key. Data is appended, so a file sent in pieces is joined, and a second print to
        // the same printer would show up as a longer entry.
        documents_[printer.substr(printer.rfind('/') + 1)] += document;
      }
      // Operation 0x000b asks for the printer's attributes and needs a printer group in reply;
      // every other operation gets the job answer. Both hand back bytes 4 to 7, the request id,
      // because an IPP client matches an answer to its request by that id.
      const bool printer_asked = body[2] == 0x00 && body[3] == 0x0b;
      res.set_content(printer_asked ? printer_answer(body.substr(4, 4), printer) : ok_answer(body.substr(4, 4)),
                      "application/ipp");
    });
    server_.start();
  }

  std::string server_address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, so a test can compare it while the server's threads may
  // still be adding to the map.
  std::map<std::string, std::string> documents() {
    std::lock_guard lock(mutex_);
    return documents_;
  }

 private:
  // Encodes one attribute: tag, two-byte name length, name, two-byte value length, value. The
  // "job-id" of ok_answer comes to 1 + 2 + 6 + 2 + 4 = 15 bytes. Two bytes hold a length up to
  // 65535, far above anything passed here.
  static std::string named(unsigned char tag, const std::string& name, const std::string& value) {
    std::string out(1, static_cast<char>(tag));
    out += static_cast<char>(name.size() >> 8);
    out += static_cast<char>(name.size() & 0xff);
    out += name;
    out += static_cast<char>(value.size() >> 8);
    out += static_cast<char>(value.size() & 0xff);
    return out + value;
  }
  static std::string answer_head(const std::string& request_id) {
    // The explicit length of 4 is needed because the text contains zero bytes, at which a plain C
    // string would end. They are version 2.0 and status 0x0000, which is "successful-ok". IPP
    // wants the charset first and the language second in the group that follows.
    std::string out("\x02\x00\x00\x00", 4);
    out += request_id;
    out += '\x01';
    out += named(0x47, "attributes-charset", "utf-8");
    out += named(0x48, "attributes-natural-language", "en");
    return out;
  }
  // The printer asked about, idle and taking jobs.
  static std::string printer_answer(const std::string& request_id, const std::string& uri) {
    // The queried uri is echoed, with its last part as the name, so one double can stand for any
    // printer name a test uses. State 3 is idle. The 0x03 at the end closes the attributes;
    // without it a reader would go on looking for tags.
    std::string out = answer_head(request_id);
    out += '\x04';
    out += named(0x42, "printer-name", uri.substr(uri.rfind('/') + 1));
    out += named(0x45, "printer-uri-supported", uri);
    out += named(0x23, "printer-state", std::string("\x00\x00\x00\x03", 4));
    out += named(0x22, "printer-is-accepting-jobs", std::string(1, '\x01'));
    out += named(0x23, "printer-type", std::string("\x00\x00\x00\x00", 4));
    out += '\x03';
    return out;
  }
  // Used for job creation, document sending and whatever else is asked. The fixed job id gives a
  // client that creates a job first something to attach its document to.
  static std::string ok_answer(const std::string& request_id) {
    std::string out = answer_head(request_id);
    out += '\x02';
    out += named(0x21, "job-id", std::string("\x00\x00\x00\x07", 4));
    out += named(0x23, "job-state", std::string("\x00\x00\x00\x03", 4));
    out += '\x03';
    return out;
  }

  LocalHttpServer server_;
  // Guards documents_, which the server's handler threads fill while the test's thread reads it.
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
};

// The PDF of a base64 answer, written to `path`; the answer's error when it is not one.
std::string pdf_of(const Json& answer, const fs::path& path) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
  // failure an empty file is still written and its path returned, so the checks that read the file
  // fail as well.
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  const auto bytes = print::decode_base64(answer.value("value", std::string()));
  EXPECT_TRUE(bytes.has_value());
  // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
  // before an outside tool opens the path. The folder must already exist, as a stream does not
  // create one.
  std::ofstream(path, std::ios::binary) << bytes.value_or("");
  return path.string();
}

// A missing file reads as an empty string. Comparisons such as substr(0, 5) with "%PDF-" then fail
// as ordinary expectations instead of throwing.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows stored documents through one run of the program: fetched as base64, saved through the
// dialog, printed. The order counts, because the checks on folders rely on what earlier calls did
// or did not write.
TEST(DocumentsProgram, StoredPapersFetchedSavedAndPrinted) {
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  TempDir data, work;
  seed_paper_shop(data.path());
  SpoolerDouble spooler;
  // The spooler must be listening first, since its port goes into the program's environment. Being
  // declared earlier, it is also destroyed after the program object.
  Running p(data.path(), work.path(), {"CUPS_SERVER=" + spooler.server_address()});

  const std::string fetched = pdf_of(p.call(1, "document_pdf", {{"id", "inv1"}}), work.path() / "inv.pdf");
  expect_sound_pdf(fetched, "Invoice INV-0001");
  const std::string text = pdf_layout_text(fetched);
  for (const char* piece : {"Reef Mart", "+960 777 1234", "Island Hardware", "GST (8%)", "BML", "Quote the invoice number",
                            "Hassan"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  EXPECT_EQ(text.find("Closed Bank"), std::string::npos);

  // Grouped, with item descriptions on: one line per category.
  const std::string grouped =
      pdf_of(p.call(2, "document_pdf", {{"id", "inv1"}, {"grouped", true}}), work.path() / "grouped.pdf");
  // Shows both effects of grouping: quantities stay with their item, the unit only where there is
  // one, and the two items are joined on the line of their category.
  EXPECT_NE(pdf_text(grouped).find("2 kg \u00d7 Rice \u00b7 1 \u00d7 Sugar"), std::string::npos) << pdf_text(grouped);
  expect_sound_pdf(pdf_of(p.call(3, "document_pdf", {{"id", "quo1"}}), work.path() / "quote.pdf"),
                   "Quotation QUO-0001");

  // Saved where the dialog points; cancelled, and with no answer at all, nothing is written.
  const fs::path chosen = work.path() / "chosen" / "mine.pdf";
  fs::create_directories(chosen.parent_path());
  // The dialog's answer is queued before the call that opens the dialog. One answer serves one
  // dialog, which is why the third save below, with nothing queued, counts as a cancel.
  p.send({{"dialog", Json::array({chosen.string()})}});
  Json a = p.call(4, "save_document_pdf", {{"id", "inv1"}});
  EXPECT_EQ(a["value"], chosen.string()) << a.dump();
  EXPECT_EQ(bytes_of(chosen).substr(0, 5), "%PDF-");
  // Only sizes are compared with the PDF fetched earlier, so two renderings may differ in content
  // of equal length without failing here.
  EXPECT_EQ(bytes_of(chosen).size(), bytes_of(fetched).size());
  p.send({{"dialog", nullptr}});
  a = p.call(5, "save_document_pdf", {{"id", "inv1"}, {"grouped", true}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"].is_null());
  a = p.call(6, "save_document_pdf", {{"id", "inv1"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"].is_null()) << "no dialog answer waiting is a cancel";
  // Counts the entries of the folder: the one file from the first save, and nothing from the two
  // cancelled ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator()), 1);

  // Printing: with no document printer nothing is written; a network printer cannot print a file,
  // which is written all the same.
  a = p.call(7, "print_document", {{"id", "inv1"}});
  EXPECT_EQ(a["error"], "No document printer is set up. Choose one in Settings.") << a.dump();
  // Even the folder must be absent, so the missing printer has to be noticed before the PDF is
  // written. With a target given, as in the next call, the file comes first and the refusal after
  // it.
  EXPECT_FALSE(fs::exists(data.path() / "print"));
  a = p.call(8, "print_document", {{"id", "inv1"}, {"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 9}}}});
  EXPECT_EQ(a["error"], "a document can only be printed through a printer the system knows") << a.dump();
  EXPECT_EQ(bytes_of(data.path() / "print" / "INV-0001.pdf").substr(0, 5), "%PDF-");
  // A printer the system knows gets the file of the print folder.
  fs::remove(data.path() / "print" / "INV-0001.pdf");
  // The file left by the refused print was removed just above, so the one read next can only come
  // from this call.
  a = p.call(10, "print_document", {{"id", "inv1"}, {"target", {{"kind", "system"}, {"name", "Office"}}}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  const std::string printed = bytes_of(data.path() / "print" / "INV-0001.pdf");
  EXPECT_EQ(printed.substr(0, 5), "%PDF-");
  // Comparing the whole map proves three things at once: the bytes equal the file on disk, no
  // other printer received anything, and the file arrived once, since a repeat would have been
  // appended.
  EXPECT_EQ(spooler.documents(), (std::map<std::string, std::string>{{"Office", printed}}));

  // A document this computer does not have.
  a = p.call(9, "document_pdf", {{"id", "nope"}});
  EXPECT_EQ(a["error"], "That document is not here.") << a.dump();
  EXPECT_EQ(p.finish(), 0);
}

// Covers papers built from what the page sends, not from a stored document, together with payment
// receipts. Nothing is printed, so the program runs without a spooler.
TEST(DocumentsProgram, PreviewsReceiptsAndReports) {
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  TempDir data, work;
  seed_paper_shop(data.path());
  Running p(data.path(), work.path());

  // Two at 20 give the 40.00 looked for in the draft's text.
  const Json lines = Json::array({{{"name", "Rice"}, {"quantity", 2}, {"unitPrice", 20}}});
  const std::string draft = pdf_of(
      p.call(1, "document_preview_pdf", {{"input", {{"businessId", "b1"}, {"kind", "invoice"}, {"lines", lines}}}}),
      work.path() / "draft.pdf");
  const std::string draft_text = pdf_layout_text(draft);
  EXPECT_NE(draft_text.find("DRAFT"), std::string::npos) << draft_text;
  EXPECT_NE(draft_text.find("40.00"), std::string::npos) << draft_text;
  const std::string dhivehi = pdf_of(
      p.call(2, "document_preview_pdf",
             {{"input", {{"businessId", "b1"}, {"kind", "invoice"}, {"lines", lines}}}, {"thaana", true}}),
      work.path() / "dv.pdf");
  // U+0784 lies in the Unicode block for Thaana, so finding it shows that the Dhivehi version has
  // extractable text in that script and not only the English labels.
  EXPECT_NE(pdf_text(dhivehi).find("\u0784"), std::string::npos) << "Thaana letters";

  const std::string receipt = pdf_of(p.call(3, "receipt_pdf", {{"invoiceId", "inv1"}}), work.path() / "rcp.pdf");
  // The receipt takes its number from the invoice's, with "RCP-" in front, and mentions the
  // invoice itself in its text.
  expect_sound_pdf(receipt, "RECEIPT RCP-INV-0001");
  EXPECT_NE(pdf_layout_text(receipt).find("Invoice INV-0001"), std::string::npos);
  // quo1 has the same lines as inv1 but no payment row, so there is nothing to acknowledge.
  Json a = p.call(4, "receipt_pdf", {{"invoiceId", "quo1"}});
  EXPECT_EQ(a["error"], "Nothing has been paid on this invoice yet, so there is no receipt.") << a.dump();

  const std::string sample = pdf_of(
      p.call(5, "design_preview_pdf", {{"settings", {{"shared", {{"accent", "#aa3300"}}}}}, {"kind", "quotation"}}),
      work.path() / "sample.pdf");
  // The call passes no document id; the number belongs to the sample shown for the requested kind.
  EXPECT_NE(pdf_text(sample).find("QUO-0001"), std::string::npos);

  const Json report = {{"title", "Sales by day"},
                       {"period", "March: week 1"},
                       {"fileBase", "Sales by day"},
                       {"facts", Json::array({{{"label", "Net sales"}, {"value", 1234.5}, {"format", "money"}}})},
                       {"tables", Json::array({{{"title", "Days"},
                                                {"columns", Json::array({{{"label", "Day"}}, {{"label", "Sales"}}})},
                                                {"rows", Json::array({Json::array({"2025-03-01", "1234.50"})})}}})}};
  // The business name is not part of the report sent, so it has to come from the store. The title
  // is expected in capitals, and the cells exactly as they were given.
  const std::string sheet = pdf_of(p.call(6, "report_pdf", {{"doc", report}}), work.path() / "report.pdf");
  const std::string sheet_text = pdf_layout_text(sheet);
  for (const char* piece : {"Reef Mart", "SALES BY DAY", "2025-03-01", "1234.50"}) {
    EXPECT_NE(sheet_text.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(p.finish(), 0);
}

// Rows added to the prepared shop before the program starts.
void put_rows(const fs::path& data, const std::vector<std::pair<std::string, Json>>& rows) {
  // The store and its lock live only for this function, so the program later opens a database that
  // nobody here still holds.
  auto store = open_store(data);
  ASSERT_TRUE(store.has_value());
  auto g = lock_db(**store);
  for (const auto& [table, row] : rows) {
    auto done = upsert_row(*g, table, row);
    ASSERT_TRUE(done.has_value()) << table << ": " << done.error().text;
  }
}

// The payloads of the queued jobs of one kind, oldest first, read after the program ended.
std::vector<Json> queued_payloads(const fs::path& data, const std::string& kind) {
  auto store = open_store(data);
  EXPECT_TRUE(store.has_value());
  // EXPECT records the failure but goes on, so this return is what prevents dereferencing a store
  // that did not open.
  if (!store) return {};
  auto g = lock_db(**store);
  auto texts = g->query_texts("SELECT payload FROM jobs WHERE kind = ?1 ORDER BY id", {kind});
  EXPECT_TRUE(texts.has_value());
  std::vector<Json> out;
  // With exceptions turned off, a payload that is not JSON becomes a discarded value in the list;
  // it keeps its place, so counts still match the number of jobs.
  for (const auto& text : texts.value_or(std::vector<std::string>{})) out.push_back(Json::parse(text, nullptr, false));
  return out;
}

// A till sale of two tins of tuna paid in cash, numbered "P/T1/0007".
Json paper_till_sale(const char* id, const char* customer) {
  // Two at 25 make 50, paid exactly. The slashes in the number are there on purpose: they cannot
  // stand in a file name, so the files are expected as "P-T1-0007" while the printed title keeps
  // "P/T1/0007".
  return Json{{"id", id}, {"business_id", "b1"}, {"transaction_number", "P/T1/0007"},
              {"created_at", "2025-03-05T09:07:09Z"}, {"customer_id", customer},
              {"items", Json::array({{{"name", "Tuna"}, {"quantity", 2}, {"price", 25}}})},
              {"payments", Json::array({{{"method", "cash"}, {"amount", 50}}})}, {"subtotal", 50}, {"total", 50}};
}

// A roll width in millimetres as pdfinfo gives it in points.
double roll_points(double mm) { return mm * 72.0 / 25.4; }

// Most answers are checked as they come, but the slips' text and the queued e-mail are examined
// after the program has ended, when neither can change any more.
TEST(DocumentsProgram, TillSaleInvoicesAndPaymentSlips) {
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  TempDir data, work;
  seed_paper_shop(data.path());
  Json paid = three_line_invoice("inv12", "INV-0012", "2025-03-01");
  // The total is chosen for the slip's sums: 1500 less the standing payments of 500 and 400 leaves
  // 600. The reversed 200 would make it 400 if it were counted.
  paid["total"] = 1500;
  paid["customer_name"] = "Sample Customer";
  const auto payment = [](const char* id, double amount, const char* method, const char* at, Json extra) {
    Json p = {{"id", id}, {"business_id", "b1"}, {"invoice_id", "inv12"}, {"amount", amount},
              {"payment_method", method}, {"paid_at", at}};
    p.update(extra);
    return p;
  };
  // Only cust1 gets a customer row, with an e-mail address. Sale s2 names "walk-in", for which no
  // row is added, and that leads to the refusal for want of an address.
  put_rows(data.path(),
           {{"cloud_customers", {{"id", "cust1"}, {"business_id", "b1"}, {"name", "Island Hardware"},
                                 {"email", "buyer@island.mv"}}},
            {"cloud_transactions", paper_till_sale("s1", "cust1")},
            {"cloud_transactions", paper_till_sale("s2", "walk-in")},
            {"cloud_invoices", paid},
            {"cloud_invoice_payments", payment("a", 500, "cash", "2025-03-03T05:15:00Z", Json::object())},
            {"cloud_invoice_payments",
             payment("b", 200, "cash", "2025-03-04T05:15:00Z", {{"reversed_at", "2025-03-04T06:00:00Z"}})},
            {"cloud_invoice_payments", payment("c", 400, "card", "2025-03-05T09:30:00Z", {{"reference", "TRX-88"}})}});
  FakePrinter printer;
  SpoolerDouble spooler;
  {
    // The till's receipt printer: a 58 mm roll on the printer double; its document printer a
    // printer of the spooler double.
    auto store = open_store(data.path());
    ASSERT_TRUE(store.has_value());
    auto g = lock_db(**store);
    // Starts from the defaults so that only the fields this test relies on are set. The inner
    // block ends before the program starts, which releases the lock and the store.
    Settings till = default_settings();
    till.till_code = "T1";
    till.receipt_printer = PrinterSetting{PrintTarget::Tcp{"127.0.0.1", printer.port()}, "58mm"};
    till.document_printer = PrinterSetting{PrintTarget::System{"Office"}, "a4"};
    ASSERT_TRUE(write_till_settings(*g, till).has_value());
  }
  // The printer double answers at once; the program's 5 s to connect and send are what a loaded
  // machine can reach, so it is given the limits only a hang reaches.
  Running p(data.path(), work.path(),
            {"CUPS_SERVER=" + spooler.server_address(),
             "RADIDEV_PRINTER_TIMEOUT_MS=" + std::to_string(patient_tcp_timeouts().connect_ms)});

  // A till sale's invoice goes out as a PDF attached to the queued e-mail; a walk-in sale has no one
  // to send it to.
  Json a = p.call(1, "email_sale_invoice", {{"id", "s1"}});
  EXPECT_EQ(a["value"]["queued"], true) << a.dump();
  a = p.call(2, "email_sale_invoice", {{"id", "s2"}});
  EXPECT_EQ(a["error"], "The customer has no email. Add one on the customer to email the invoice.") << a.dump();
  a = p.call(3, "email_sale_invoice", {{"id", "nope"}});
  EXPECT_EQ(a["error"], "That sale is not here.") << a.dump();

  // The payment slip: on an explicit target at 42 columns, on the till's 58 mm printer at 32.
  const Json target = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  a = p.call(4, "print_payment_slip", {{"invoiceId", "inv12"}, {"target", target}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  // Waiting here fixes the order: the first job is the slip for the explicit target, the second
  // the one for the till's own printer. Both reach the same double, so only the line width tells
  // them apart.
  ASSERT_TRUE(printer.wait_for_jobs(1));
  a = p.call(5, "print_payment_slip", {{"invoiceId", "inv12"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  ASSERT_TRUE(printer.wait_for_jobs(2));
  a = p.call(6, "print_payment_slip", {{"invoiceId", "quo1"}, {"target", target}});
  EXPECT_FALSE(a.value("ok", true)) << a.dump();

  // The sale's receipt as a PDF as narrow as the till's 58 mm roll.
  const std::string narrow =
      pdf_of(p.call(7, "pdf_base64", {{"kind", "sale_receipt"}, {"id", "s1"}}), work.path() / "narrow.pdf");
  const auto narrow_size = pdf_page_size(narrow);
  EXPECT_EQ(narrow_size.pages, 1);
  EXPECT_NEAR(narrow_size.width_pt, roll_points(58), 0.5);
  EXPECT_NE(pdf_text(narrow).find("Tuna"), std::string::npos) << pdf_text(narrow);
  a = p.call(8, "pdf_base64", {{"kind", "sale_receipt"}, {"id", "nope"}});
  EXPECT_EQ(a["error"], "That sale is not here.") << a.dump();

  // Saved: the dialog offers the receipt's own name and the bytes go where it points.
  const fs::path kept = work.path() / "kept" / "till.pdf";
  fs::create_directories(kept.parent_path());
  // Empties the list of events and shows that fetching base64 opened no dialog, so the single
  // event counted below belongs to save_pdf.
  EXPECT_TRUE(p.take_events("dialog").empty());
  p.send({{"dialog", Json::array({kept.string()})}});
  a = p.call(9, "save_pdf", {{"kind", "sale_receipt"}, {"id", "s1"}});
  EXPECT_EQ(a["value"], kept.string()) << a.dump();
  const auto shown = p.take_events("dialog");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["kind"], "save");
  // Each slash of the sale's number has become a hyphen, and the word "receipt" keeps this file
  // apart from the invoice of the same sale.
  EXPECT_EQ(shown[0]["proposedName"], "P-T1-0007 receipt.pdf") << shown[0].dump();
  EXPECT_EQ(shown[0]["filters"], Json::parse(R"([{"name":"PDF","extensions":["pdf"]}])")) << shown[0].dump();
  EXPECT_NEAR(pdf_page_size(kept.string()).width_pt, roll_points(58), 0.5);
  // The invoice of the same sale is offered under the bare number.
  p.send({{"dialog", nullptr}});
  a = p.call(10, "save_pdf", {{"kind", "sale_invoice"}, {"id", "s1"}});
  EXPECT_TRUE(a["value"].is_null()) << a.dump();
  const auto invoice_shown = p.take_events("dialog");
  ASSERT_EQ(invoice_shown.size(), 1u);
  EXPECT_EQ(invoice_shown[0]["proposedName"], "P-T1-0007.pdf") << invoice_shown[0].dump();
  EXPECT_EQ(std::distance(fs::directory_iterator(kept.parent_path()), fs::directory_iterator()), 1);

  // Printed, the receipt PDF goes to the document printer of the spooler, never to the receipt
  // printer (whose two slips are checked below).
  a = p.call(11, "print_pdf", {{"kind", "sale_receipt"}, {"id", "s1"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  const std::string spooled = bytes_of(data.path() / "print" / "P-T1-0007 receipt.pdf");
  EXPECT_EQ(spooled.substr(0, 5), "%PDF-");
  EXPECT_EQ(spooler.documents(), (std::map<std::string, std::string>{{"Office", spooled}}));

  // With no receipt printer set the receipt is 80 mm wide.
  a = p.call(12, "settings");
  ASSERT_EQ(a["ok"], true) << a.dump();
  // The settings are read, altered in one field and sent back whole, so the other values return as
  // the program gave them.
  Json till = a["value"];
  till["receipt_printer"] = nullptr;
  a = p.call(13, "save_settings", {{"input", till}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"]["receipt_printer"].is_null()) << a.dump();
  const std::string wide =
      pdf_of(p.call(14, "pdf_base64", {{"kind", "sale_receipt"}, {"id", "s1"}}), work.path() / "wide.pdf");
  EXPECT_NEAR(pdf_page_size(wide).width_pt, roll_points(80), 0.5);
  EXPECT_EQ(p.finish(), 0);

  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 2u) << "a refused slip prints nothing, nor does the receipt PDF";
  // Amounts are flush right at 42 columns: "Invoice INV-0012" takes 16, "1500.00" takes 7, and 19
  // spaces fill the rest. Times are the business's own: 05:15 UTC prints as 10:15 AM and 09:30 UTC
  // as 2:30 PM.
  for (const char* line : {"Invoice INV-0012                   1500.00\n", "Sample Customer\n",
                           "3 March 2025, 10:15 AM Cash         500.00\n",
                           "5 March 2025, 2:30 PM Card          400.00\n", "  Ref TRX-88\n",
                           "Still to pay                        600.00\n", "Reef Mart \u2014 RECEIPT"}) {
    EXPECT_NE(jobs[0].find(line), std::string::npos) << line << "\n" << jobs[0];
  }
  EXPECT_EQ(jobs[0].find("200.00"), std::string::npos) << "the undone payment is left out";
  EXPECT_NE(jobs[0].find(std::string(42, '-') + "\n"), std::string::npos);
  EXPECT_NE(jobs[1].find(std::string(32, '-') + "\n"), std::string::npos);
  // The check above would also pass on a row of 42 hyphens, which contains 32. Ruling out 33 in a
  // row is what pins the narrow width.
  EXPECT_EQ(jobs[1].find(std::string(33, '-')), std::string::npos);

  const auto mails = queued_payloads(data.path(), "notify_order");
  // Three e-mails were asked for, but only the one for s1 was accepted; the refused calls must not
  // leave a job behind.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["orderId"], "s1");
  EXPECT_EQ(mails[0]["pdfFileName"], "P-T1-0007.pdf");
  // The attachment is wrapped to look like a program answer, so the same helper can decode it and
  // write it out.
  const std::string attached =
      pdf_of({{"ok", true}, {"value", mails[0].value("pdfBase64", std::string())}}, work.path() / "sale-invoice.pdf");
  expect_sound_pdf(attached, "Invoice P/T1/0007");
  const std::string text = pdf_layout_text(attached);
  for (const char* piece : {"Island Hardware", "Tuna", "50.00"}) EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

// A member whose role may not work on invoices gets none of the stored papers, nor, without the
// till, the till sale's receipt; nothing is written or printed for them.
TEST(DocumentsProgram, PapersNeedTheirRoleArea) {
  TempDir data, work;
  seed_paper_shop(data.path());
  // The cashier role loses two separate areas, "invoices" and "pos". The stored documents are
  // refused over the first and the sale's receipt over the second, so each loop below tests its
  // own permission row.
  put_rows(data.path(), {{"business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "lo"}, {"role", "cashier"}}},
                         {"business_role_permissions", {{"id", "perm1"}, {"business_id", "b1"}, {"role", "cashier"},
                                                        {"permission_key", "invoices"}, {"is_enabled", false}}},
                         {"business_role_permissions", {{"id", "perm2"}, {"business_id", "b1"}, {"role", "cashier"},
                                                        {"permission_key", "pos"}, {"is_enabled", false}}},
                         {"cloud_transactions", paper_till_sale("s1", "walk-in")}});
  SpoolerDouble spooler;
  Running p(data.path(), work.path(), {"CUPS_SERVER=" + spooler.server_address()});
  const fs::path chosen = work.path() / "chosen.pdf";
  // An answer is left waiting for a dialog that should never open. If a refused save went ahead
  // after all, it would write to this path and the check at the end would find the file.
  p.send({{"dialog", Json::array({chosen.string()})}});
  const Json target = {{"kind", "system"}, {"name", "Office"}};
  int id = 1;
  for (const char* cmd : {"document_pdf", "save_document_pdf", "print_document", "document_preview_pdf"}) {
    // One set of arguments serves the three commands that name a stored document; the preview
    // takes the document itself as input, so its arguments are replaced.
    Json args = {{"id", "inv1"}, {"target", target}};
    if (std::string_view(cmd) == "document_preview_pdf")
      args = {{"input", {{"businessId", "b1"}, {"kind", "invoice"},
                          {"lines", Json::array({{{"name", "Rice"}, {"quantity", 2}, {"unitPrice", 20}}})}}}};
    const Json a = p.call(id++, cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << ": " << a.dump();
    // Only the common start of the message is matched here, while the till's refusal below is
    // compared in full.
    EXPECT_NE(a.value("error", std::string()).find("Your role does not have access to"), std::string::npos)
        << cmd << ": " << a.dump();
  }
  const Json receipt_args = {{"kind", "sale_receipt"}, {"id", "s1"}, {"target", target}};
  for (const char* cmd : {"pdf_base64", "save_pdf", "print_pdf"}) {
    const Json a = p.call(id++, cmd, receipt_args);
    EXPECT_EQ(a["error"],
              "Your role does not have access to the till. Ask the business owner to allow it on the web app "
              "(Settings \u2192 Team).")
        << cmd << ": " << a.dump();
  }
  EXPECT_TRUE(p.take_events("dialog").empty()) << "refused before any dialog opens";
  // The payment papers stay with the till's staff.
  const Json receipt = p.call(id++, "receipt_pdf", {{"invoiceId", "inv1"}});
  EXPECT_EQ(receipt["ok"], true) << receipt.dump();
  EXPECT_EQ(p.finish(), 0);
  // The last three checks cover the places a refused paper could have ended up: the dialog's path,
  // the print folder and the spooler.
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_FALSE(fs::exists(data.path() / "print"));
  EXPECT_TRUE(spooler.documents().empty());
}

}  // namespace
}  // namespace pos::test
