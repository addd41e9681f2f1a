// The document printing services the printing commands stand on: the open business for papers,
// printer choice, PDF printing through the spooler, the save dialog, receipt data, paper times,
// the report file name and the print error text.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "print/papers/paper_times.hpp"
#include "app/docprint/printer_choice.hpp"
#include "app/docprint/receipt_data.hpp"
#include "app/docprint/report_file_name.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/store/meta.hpp"
#include "core/till/till_settings.hpp"
#include "print/print_error.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/print/print_doubles.hpp"
#include "tests/support/desktop_doubles.hpp"
#include "tests/support/recording_shell.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// Binary mode keeps the bytes as written, with no newline translation, so a PDF or label can be
// compared exactly. A file that cannot be opened gives an empty string instead of an exception, so
// a missing file shows up as a failed comparison with the expected bytes.
std::string printed_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name is the file base, a space, the period, then a dot and the extension, with the first two
// cleaned. Long dashes become a plain hyphen, runs of blanks and tabs shrink to one space, and the
// ends are trimmed. Colons, slashes, dots and letters outside plain ASCII are dropped without a
// space in their place, while underscores and hyphens stay.
TEST(ReportFileName, KeepsWhatEveryFileSystemTakes) {
  struct Case {
    std::string base, period, ext, want;
  };
  // Two rows traced: "VAT/GST: Q1" with "2025" loses the slash and the colon and joins to "VATGST
  // Q1 2025"; "a_b-c" with "../x" loses both dots and the slash, so no path step survives and
  // "a_b-c x" remains. When no character can be kept, as with Thaana and accented letters, the
  // stem is empty and the name is just ".pdf".
  const std::vector<Case> cases = {
      {"Sales \u2013 by day", "March: week 1", "pdf", "Sales - by day March week 1.pdf"},
      {"Sales by day", "1\u201331 Jan 2025", "csv", "Sales by day 1-31 Jan 2025.csv"},
      {"VAT/GST: Q1", "2025", "csv", "VATGST Q1 2025.csv"},
      {"Tax \u2014 return", "Q2", "xlsx", "Tax - return Q2.xlsx"},
      {"\u0786\u07a6\u0789\u07aa", "\u00e9\u00e8 \u2116", "pdf", ".pdf"},
      {"  Stock\t count ", " 2025.03 ", "pdf", "Stock count 202503.pdf"},
      {"a_b-c", "../x", "pdf", "a_b-c x.pdf"},
  };
  for (const auto& c : cases) {
    print::ReportDocument doc;
    doc.file_base = c.base;
    doc.period = c.period;
    EXPECT_EQ(safe_file_name(doc, c.ext), c.want) << c.base << " | " << c.period;
  }
}

// A message is passed through word for word, an I/O error gives the system's text followed by its
// number in brackets, and a general error gives its own sentence alone. The causes listed under a
// general error stay out of the text, so the glyph and cairo details must not appear here.
TEST(PrintErrorText, EachKindAsItsOneSentence) {
  using print::PrintError;
  EXPECT_EQ(
      print::print_error_text(PrintError::message("a document can only be printed through a printer the system knows")),
      "a document can only be printed through a printer the system knows");
  EXPECT_EQ(print::print_error_text(PrintError::io(std::make_error_code(std::errc::no_such_file_or_directory))),
            "No such file or directory (os error 2)");
  EXPECT_EQ(print::print_error_text(PrintError{
                PrintError::General{"the page could not be drawn", {"the font has no glyph", "cairo: out of memory"}}}),
            "the page could not be drawn");
}

// Both functions read a stamp that carries its own offset and turn it into the zone's wall clock.
// With no zone, or a zone name that is not known, they use Maldives time, five hours ahead of UTC:
// 09:07:09Z becomes 14:07:09. A stamp without an offset, or text that is no time, comes back
// unchanged as the session text and gives an empty date.
TEST(PaperTimes, TheBusinessZoneOrTheMaldives) {
  struct Case {
    std::string stamp;
    std::optional<std::string> zone;
    std::string session, date;
  };
  // The Tokyo row crosses a year: 23:00 at two hours behind UTC is 01:00 UTC on 1 January, and
  // nine hours more make 10:00 on 1 January 2026. The two rows stamped 20:30 differ in zone alone,
  // and the Maldives one moves to the next day at 01:30.
  const std::vector<Case> cases = {
      {"2025-03-05T09:07:09Z", "Indian/Maldives", "05/03/2025, 14:07:09", "05 Mar 2025"},
      {"2025-03-05T09:07:09.123456+00:00", std::nullopt, "05/03/2025, 14:07:09", "05 Mar 2025"},
      {"2025-03-05T09:07:09Z", "Mars/Olympus", "05/03/2025, 14:07:09", "05 Mar 2025"},
      {"2025-03-04T20:30:00+00:00", "UTC", "04/03/2025, 20:30:00", "04 Mar 2025"},
      {"2025-03-04T20:30:00+00:00", "Indian/Maldives", "05/03/2025, 01:30:00", "05 Mar 2025"},
      {"2025-12-31 23:00:00-02:00", "Asia/Tokyo", "01/01/2026, 10:00:00", "01 Jan 2026"},
      {"2025-03-05T09:07:09", "UTC", "2025-03-05T09:07:09", ""},
      {"next tuesday", std::nullopt, "next tuesday", ""},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const auto zone = c.zone ? std::optional<std::string_view>(*c.zone) : std::nullopt;
    EXPECT_EQ(session_time_text(c.stamp, zone), c.session) << c.stamp;
    EXPECT_EQ(paper_date_text(c.stamp, zone), c.date) << c.stamp;
  }
}

// The fallbacks go two ways. A key of the wrong type counts as missing and takes its default,
// while a list entry of the wrong type is skipped whole. An empty string is treated field by
// field: an empty address, footer, cashier, coupon code or note becomes no value, an empty
// currency falls back to the business's, but an empty item name is kept as it is.
TEST(ReceiptDataOfASale, EveryMissingOrMalformedKeyFallsBack) {
  const Json business = {
      {"name", "Reef Mart"},           {"address", ""},       {"phone", "3301234"}, {"currency", "USD"},
      {"timezone", "Indian/Maldives"}, {"receipt_footer", ""}};
  // Counting by hand: of five items, 5 and "text" are skipped and three remain; of three payments,
  // 7 is skipped and two remain; of three fee lines, "x" is skipped, and the cash rounding of
  // -0.02 is added last as "Rounding", making three again. The adjustments are a string holding
  // JSON here and a plain object in the second sale, and both forms are read.
  const Json sale = Json::parse(R"({
    "transaction_number": "P-T1-0007", "created_at": "2025-03-05T09:07:09Z", "cashier_name": "",
    "customer_name": "Walk-in", "coupon_code": "", "currency": "",
    "items": [5, "text", {"price": "12.50"}, {"name": "", "quantity": 2.5, "price": 4, "note": ""},
              {"name": "Tuna", "quantity": 3, "price": 25, "note": "no salt"}],
    "payments": [{"amount": 10}, 7, {"method": "card", "amount": 20.5}],
    "subtotal": 102.5, "discount_amount": "2", "coupon_discount": 1, "delivery_fee": 5, "tax_amount": 3.2,
    "total": 107.7, "change_given": 0.3,
    "fee_lines": [{"description": "Service", "amount": 2}, {"amount": 1}, "x"],
    "adjustments": "{\"cash_rounding\": -0.02}"
  })");
  const print::ReceiptData r = receipt_data(business, sale);
  // The size is asserted, not just expected, because the lines after it index into the list and a
  // shorter one would be read past its end. The same holds for the payments and the fee lines.
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].name, "Item");
  EXPECT_EQ(r.items[0].quantity, 1);
  EXPECT_EQ(r.items[0].price, 0) << "a price written as text is no price";
  EXPECT_EQ(r.items[1].name, "");
  EXPECT_EQ(r.items[1].quantity, 2.5);
  EXPECT_EQ(r.items[1].note, std::nullopt);
  EXPECT_EQ(r.items[2].note, "no salt");
  EXPECT_FALSE(r.items[2].price_override.has_value());
  ASSERT_EQ(r.payments.size(), 2u);
  EXPECT_EQ(r.payments[0].label, "other");
  EXPECT_EQ(r.payments[1].label, "card");
  EXPECT_EQ(r.payments[1].amount, 20.5);
  EXPECT_EQ(r.name, "Reef Mart");
  EXPECT_EQ(r.address, std::nullopt);
  EXPECT_EQ(r.receipt_footer, std::nullopt);
  EXPECT_EQ(r.transaction_number, "P-T1-0007");
  EXPECT_EQ(r.date_text, "05/03/2025, 14:07:09");
  EXPECT_EQ(r.cashier_name, std::nullopt);
  // The exact spelling "Walk-in" stands for no named customer, so the receipt leaves the customer
  // line without a value.
  EXPECT_EQ(r.customer_name, std::nullopt);
  EXPECT_EQ(r.coupon_code, std::nullopt);
  EXPECT_EQ(r.discount_amount, 0) << "an amount written as text is no amount";
  EXPECT_EQ(r.currency, "USD");
  ASSERT_EQ(r.fee_lines.size(), 3u);
  EXPECT_EQ(r.fee_lines[0].label, "Service");
  EXPECT_EQ(r.fee_lines[1].label, "Fee");
  EXPECT_EQ(r.fee_lines[2].label, "Rounding");
  EXPECT_EQ(r.fee_lines[2].amount, -0.02);
  EXPECT_EQ(r.extra_discount, 0);
  EXPECT_FALSE(r.logo || r.verification_code);

  // Other spellings of the walk-in customer are names; a tiny rounding is no line; fees may come
  // from the adjustments; without any currency the country's own is used.
  const Json other = Json::parse(R"({"customer_name": "WALK-IN", "currency": "MVR",
    "adjustments": {"cash_rounding": 0.0005, "fees": [{"description": "Packing", "amount": 1.5}]}})");
  const print::ReceiptData o = receipt_data(Json::object(), other);
  EXPECT_EQ(o.customer_name, "WALK-IN");
  EXPECT_EQ(o.currency, "MVR");
  ASSERT_EQ(o.fee_lines.size(), 1u);
  EXPECT_EQ(o.fee_lines[0].label, "Packing");
  EXPECT_EQ(o.transaction_number, "");
  EXPECT_FALSE(receipt_data(Json::object(), Json::object()).currency.empty());
}

// A shell whose file dialogs answer from a script.
class SavingShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
  // The dialogs are handed out by reference to the public member, so a test can queue an answer on
  // picker before the call and read back what was asked after it.
  Dialogs& dialogs() override { return picker; }
  ScriptedDialogs picker;
};

// Three outcomes must stay apart: a path when the file was written, an empty value when the user
// cancelled, and an error when the write failed. A cancel counts as success, so a caller has to
// look at the inner optional before it uses the path.
TEST(SaveFileDialog, WritesWhereTheUserPicksAndNothingWhenCancelled) {
  TempDir dir;
  SavingShell shell;
  const fs::path chosen = dir.path() / "label-DO-7.pdf";
  shell.picker.answer(std::vector<fs::path>{chosen});
  auto saved = save_file_dialog(shell, "%PDF-1.7 bytes", "label-DO-7.pdf", "PDF", {"pdf"});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, chosen.string());
  EXPECT_EQ(printed_file_text(chosen), "%PDF-1.7 bytes");
  const auto asked = shell.picker.save_dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].proposed_name, "label-DO-7.pdf");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "PDF");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"pdf"});

  shell.picker.answer(std::nullopt);
  auto cancelled = save_file_dialog(shell, "other bytes", "label-DO-8.pdf", "PDF", {"pdf"});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);
  // The folder still holds one entry, the first label, so the cancelled save left nothing behind,
  // not even an empty file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The folder "missing" is not there and the save does not create it, so opening the file fails.
  // The check looks for the "(os error" marker and not the whole sentence, because the number and
  // the wording depend on the system.
  shell.picker.answer(std::vector<fs::path>{dir.path() / "missing" / "a.pdf"});
  auto unwritable = save_file_dialog(shell, "x", "a.pdf", "PDF", {"pdf"});
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_NE(unwritable.error().find("(os error"), std::string::npos) << unwritable.error();
  // A shell without dialogs saves nothing and answers as a cancel.
  RecordingShell plain;
  auto nowhere = save_file_dialog(plain, "x", "a.pdf", "PDF", {"pdf"});
  ASSERT_TRUE(nowhere.has_value()) << nowhere.error();
  EXPECT_EQ(*nowhere, std::nullopt);
}

// The fixture signs the user in as owner of a business with a recording spooler behind the app, so
// the tests can see which queue a file was sent to. The business row carries a text under "_taxes"
// on purpose: the paper's business must replace it with the tax rows and not pass it on.
class DocumentPrinting : public AppTest {
 protected:
  // The base SetUp has to run first, since it prepares app_ and the store used below it. The
  // spooler is shared between the app's devices and the fixture, so spooler_ sees the same records
  // the app writes.
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"_taxes", "stale"}});
    auto devices = std::make_shared<PrinterDevices>();
    devices->spooler = spooler_;
    app_->printer_devices = devices;
  }
  // Starts from the default settings and sets both printers, so a test can tell them apart by name
  // and paper: the given target on a4 for documents, "Till" on 58mm for receipts. The guard is
  // released when the method returns, so callers should not hold one of their own when calling it.
  void document_printer(PrintTarget target) {
    Settings s = default_settings();
    s.document_printer = PrinterSetting{std::move(target), "a4"};
    s.receipt_printer = PrinterSetting{PrintTarget::System{"Till"}, "58mm", false, true};
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, s).has_value());
  }
  std::shared_ptr<print::testing::RecordingSpooler> spooler_ = std::make_shared<print::testing::RecordingSpooler>();
};

TEST_F(DocumentPrinting, PrinterChoiceNamedOrFromTheTill) {
  {
    auto guard = lock_db(*app_->store);
    // Settings that cannot be parsed act as a tripwire: a choice that read them would fail. The
    // calls with a named printer succeed, which proves they do not read them, and the call without
    // one fails. A named printer gets fixed values instead, 80mm with no cash drawer for receipts
    // and a4 for documents.
    ASSERT_TRUE(meta_set(*guard, "settings", "{broken").has_value());
  }
  // A named printer never reads the settings.
  const PrintTarget named = PrintTarget::Tcp{"10.0.0.9", 9100};
  auto receipt = choose_printer(*app_, named, PrinterFor::Receipt);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->paper, "80mm");
  EXPECT_EQ(receipt->target, named);
  EXPECT_FALSE(receipt->open_drawer_on_cash);
  EXPECT_EQ(choose_printer(*app_, named, PrinterFor::Document)->paper, "a4");
  EXPECT_FALSE(choose_printer(*app_, std::nullopt, PrinterFor::Receipt).has_value());

  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, default_settings()).has_value());
  }
  EXPECT_EQ(choose_printer(*app_, std::nullopt, PrinterFor::Receipt).error(),
            "No receipt printer is set up. Choose one in Settings.");
  EXPECT_EQ(choose_printer(*app_, std::nullopt, PrinterFor::Document).error(),
            "No document printer is set up. Choose one in Settings.");
  document_printer(PrintTarget::System{"Office"});
  auto till = choose_printer(*app_, std::nullopt, PrinterFor::Receipt);
  ASSERT_TRUE(till.has_value());
  EXPECT_EQ(till->paper, "58mm");
  EXPECT_EQ(till->target, PrintTarget{PrintTarget::System{"Till"}});
  EXPECT_TRUE(till->open_drawer_on_cash);
}

TEST_F(DocumentPrinting, APdfIsWrittenIntoThePrintFolderAndPrintedBySystemPrintersOnly) {
  document_printer(PrintTarget::System{"Office"});
  ASSERT_TRUE(send_pdf_to_printer(*app_, "%PDF first", "../../outside/Statement A.pdf", std::nullopt));
  const fs::path file = dir_.path() / "print" / "Statement A.pdf";
  EXPECT_EQ(printed_file_text(file), "%PDF first");
  EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
  ASSERT_EQ(spooler_->recorded_files().size(), 1u);
  EXPECT_EQ(spooler_->recorded_files()[0], (std::pair<std::string, std::string>{"Office", file.string()}));

  // The named queue refuses the file: it goes to the default printer; the same name is replaced.
  spooler_->refused_files = {"Office"};
  ASSERT_TRUE(send_pdf_to_printer(*app_, "%PDF second", "Statement A.pdf", std::nullopt));
  EXPECT_EQ(printed_file_text(file), "%PDF second");
  ASSERT_EQ(spooler_->recorded_files().size(), 3u);
  EXPECT_EQ(spooler_->recorded_files()[2].first, "");
  spooler_->refused_files = {"Office", ""};
  EXPECT_EQ(send_pdf_to_printer(*app_, "%PDF", "x.pdf", std::nullopt).error(),
            "no application on this computer can print that file");

  const std::string only_system = "a document can only be printed through a printer the system knows";
  for (const PrintTarget& target :
       {PrintTarget{PrintTarget::Usb{1, 2}}, PrintTarget{PrintTarget::Serial{"/dev/ttyS0", 9600}},
        PrintTarget{PrintTarget::Tcp{"127.0.0.1", 9100}}}) {
    EXPECT_EQ(send_pdf_to_printer(*app_, "%PDF", "y.pdf", target).error(), only_system);
  }
  // None of these names has a usable last component, so there is nothing to call the file and each
  // is refused. The count of five after the loop shows that neither these nor the USB, serial and
  // network targets reached the spooler.
  for (const char* name : {"", ".", "..", "dir/", "/"}) {
    EXPECT_FALSE(send_pdf_to_printer(*app_, "%PDF", name, std::nullopt).has_value()) << name;
  }
  EXPECT_EQ(spooler_->recorded_files().size(), 5u);

  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, default_settings()).has_value());
  }
  EXPECT_EQ(send_pdf_to_printer(*app_, "%PDF", "z.pdf", std::nullopt).error(),
            "No document printer is set up. Choose one in Settings.");
  EXPECT_FALSE(fs::exists(dir_.path() / "print" / "z.pdf"));
}

TEST_F(DocumentPrinting, TheBusinessOfPapersCarriesItsOwnTaxes) {
  // The rows are stored in falling id order, tax2 with rate 8 first and tax0 with rate 10 last, so
  // finding tax0 at the front shows the result is not in the order of storing. The tax of b2 must
  // be left out, which keeps the size at three.
  for (int i = 0; i < 3; ++i) {
    put_row("cloud_taxes", {{"id", "tax" + std::to_string(2 - i)}, {"business_id", "b1"}, {"rate", 8 + i}});
  }
  put_row("cloud_taxes", {{"id", "tax-b2"}, {"business_id", "b2"}, {"rate", 6}});
  auto business = load_document_business(*app_);
  ASSERT_TRUE(business.has_value()) << business.error();
  ASSERT_TRUE((*business)["_taxes"].is_array());
  ASSERT_EQ((*business)["_taxes"].size(), 3u);
  EXPECT_EQ((*business)["_taxes"][0]["id"], "tax0");
  EXPECT_EQ((*business)["name"], "Reef Mart");

  open_business("b2");
  member("b2", user_, "owner");  // a member, whose business has not come down yet
  EXPECT_EQ(load_document_business(*app_).error(), "The business is not on this computer.");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(load_document_business(*app_).error(), "No business is open.");
}

// Asking for a code that is not there yet queues one job and answers with nothing; asking again
// finds the request already made and queues no second one. Once the code is stored under
// "doc_code:", the kind and the row id, the same call returns it.
TEST_F(DocumentPrinting, ACodeIsAskedForOnceAndShownOnceIssued) {
  const Json business = {{"id", "b1"}};
  EXPECT_EQ(document_verify_code(*app_, business, "sale", "cloud_transactions", "t1"), std::nullopt);
  EXPECT_EQ(document_verify_code(*app_, business, "sale", "cloud_transactions", "t1"), std::nullopt);
  {
    auto guard = lock_db(*app_->store);
    // The fallback of -1 keeps a failed query from being taken for a count.
    EXPECT_EQ(guard->query_int("SELECT count(*) FROM jobs WHERE kind = 'issue_code'").value_or(-1), 1);
    ASSERT_TRUE(meta_set(*guard, "doc_code:sale:t1", "5550001234").has_value());
  }
  EXPECT_EQ(document_verify_code(*app_, business, "sale", "cloud_transactions", "t1"), "5550001234");

  // The logo is the business's own file, and only a plain id names one.
  fs::create_directories(dir_.path() / "logos");
  std::ofstream(dir_.path() / "logos" / "b1", std::ios::binary) << "logo bytes";
  // This file sits exactly where "../secret" would lead from the logos folder. It has to exist, or
  // the refusal below could simply mean that no such file was found.
  std::ofstream(dir_.path() / "secret", std::ios::binary) << "not a logo";
  EXPECT_EQ(document_logo(*app_, business), "logo bytes");
  EXPECT_EQ(document_logo(*app_, Json{{"id", "../secret"}}), std::nullopt);
  EXPECT_EQ(document_logo(*app_, Json{{"id", "b2"}}), std::nullopt);
  EXPECT_EQ(document_logo(*app_, Json::object()), std::nullopt);
}

}  // namespace
}  // namespace pos::test
