// The report rules a customer statement relies on: local days, payment labels, which documents
// and payments count, and amounts in a document's currency.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/report_periods.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Feeds the report helpers tables of small inputs and compares what they return; no store is
// opened, so each test stands alone. Several tables hold documents as JSON text, parsed on the
// spot, which lets a case leave a field out, blank it or give it the wrong type. A single loop
// runs a whole table, so the input is streamed into the expectation to name the case that failed.
// Days depend on the time zone handed in, not on that of the machine.
TEST(StatementPaymentLabels, KnownCodesAndWords) {
  // Codes match after trimming and lower-casing, and a blank text counts as no code. An unknown
  // code becomes its own label: underscores turn into spaces, the rest is lower-cased and the
  // first character raised, so "Gift_Card" gives "Gift card". "qr_pay" must be a known code, since
  // that rule alone would give "Qr pay".
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "Not recorded"},
      {"", "Not recorded"},
      {"   ", "Not recorded"},
      {"  CASH ", "Cash"},
      {"card", "Card"},
      {"bank", "Bank transfer"},
      {"Bank transfer", "Bank transfer"},
      {"bank_transfer", "Bank transfer"},
      {"COD", "Cash on delivery"},
      {"mobile_wallet", "Wallet"},
      {"unpaid", "Credit"},
      {"qr_pay", "QR pay"},
      {"bml_connect", "Online card"},
      {"store_credit_note", "Store credit note"},
      {"Gift_Card", "Gift card"},
      {"\u00DF_x", "SS x"},
      {"\u00C9CHANGE", "\u00C9change"},
  };
  for (const auto& [code, label] : cases) {
    EXPECT_EQ(payment_method_label(code), label) << code.value_or("(none)");
  }
}

TEST(StatementTextCase, FullUpperCaseOfTheFirstCharacter) {
  // Raising one character can give two: the sharp s becomes "SS" and the fi ligature "FI". A byte
  // that is not valid UTF-8 passes through unchanged. Its literal is split because a, b and c are
  // hex digits and would otherwise be read as part of the \xFF escape.
  const std::pair<const char*, const char*> cases[] = {
      {"card", "Card"},          {"", ""},
      {"\u00DFa", "SSa"},        {"\uFB01sh", "FIsh"},
      {"\u00E9t\u00E9", "\u00C9t\u00E9"},
      {"\u1F80x", "\u1F08\u0399x"},  // subscript iota becomes a capital iota
      {"1st", "1st"},            {"\xFF" "abc", "\xFF" "abc"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(upper_first_char(text), expected) << text;
  EXPECT_EQ(lower_text("BANK \u00C9\u0130"), "bank \u00E9i\u0307");
}

TEST(StatementReportDays, WindowAndLocalDays) {
  // The window is a day wider at both ends, as a stamp's UTC day can be a day off the local one.
  // 2024 is a leap year, so the day before 1 March is 29 February.
  EXPECT_EQ(report_date_range("2024-03-01", "2024-03-31"), std::make_pair(std::string("2024-02-29"), std::string("2024-04-01")));
  // A bound that is not a date comes back as it was given.
  EXPECT_EQ(report_date_range("", "soon"), std::make_pair(std::string(""), std::string("soon")));
  EXPECT_EQ(report_date_range("2024-12-31", "2024-12-31"), std::make_pair(std::string("2024-12-30"), std::string("2025-01-01")));

  struct Case {
    const char* stamp;
    std::optional<std::string> zone;
    std::optional<std::string> day;
  };
  // 20:30 UTC is 01:30 the next day at five hours ahead. With no zone, or one that is not known,
  // the UTC day is given; a stamp without an offset names no instant and gives no day.
  const Case cases[] = {
      {"2024-03-05T20:30:00Z", "Asia/Karachi", "2024-03-06"},
      {"2024-03-05T20:30:00Z", std::nullopt, "2024-03-05"},
      {"2024-03-05 20:30:00+00:00", std::nullopt, "2024-03-05"},
      {"2024-03-05t20:30:00z", "Indian/Maldives", "2024-03-06"},
      {"2024-03-05T20:30:00", std::nullopt, std::nullopt},
      {"2024-03-05", std::nullopt, std::nullopt},
      {"2024-03-05T20:30:00Z", "No/Such_Zone", "2024-03-05"},
  };
  for (const auto& c : cases) {
    // The view borrows the text held in the case, which outlives the call.
    const auto zone = c.zone ? std::optional<std::string_view>(*c.zone) : std::nullopt;
    EXPECT_EQ(report_local_date(c.stamp, zone), c.day) << c.stamp;
  }
}

TEST(StatementReportDays, DateKeyOfARow) {
  struct Case {
    const char* row;
    const char* key;
  };
  // issue_date goes first, and created_at is read when it is blank or not a text. A stamp with an
  // offset is moved to the local day: 22:00 UTC on the 1st is 03:00 on the 2nd. Without an offset,
  // the day is kept as written.
  const Case cases[] = {
      {R"({"issue_date":"2024-03-05","created_at":"2024-03-01T10:00:00Z"})", "2024-03-05"},
      {R"({"issue_date":"  ","created_at":"2024-03-01T22:00:00Z"})", "2024-03-02"},
      {R"({"created_at":"2024-03-01T10:00:00"})", "2024-03-01"},
      {R"({"issue_date":" 2024-03-05T23:30:00Z "})", "2024-03-06"},
      {R"({"issue_date":5,"created_at":"2024-03-01"})", "2024-03-01"},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_date_key(Json::parse(c.row), std::string_view("Indian/Maldives")), c.key) << c.row;
  }
  const Json earlier = Json::parse(R"({"issue_date":"2024-03"})");
  const Json later = Json::parse(R"({"issue_date":"2024-03-01"})");
  EXPECT_TRUE(row_date_before(earlier, later, std::nullopt));
  EXPECT_FALSE(row_date_before(later, earlier, std::nullopt));
  // A row is never before itself, which sorting with this comparison requires.
  EXPECT_FALSE(row_date_before(later, later, std::nullopt));
}

TEST(StatementCountedPayments, SkipCreditAndNothingPaid) {
  // Only the exact "credit" is skipped, so "Credit" counts, as does a payment with no method. An
  // amount sent as text is read as a number: "7.5" counts and "-5" does not.
  const Json payments = Json::parse(R"([
      {"method":"credit","amount":50},
      {"method":"cash","amount":0},
      {"method":"cash","amount":"-5"},
      "not a payment",
      {"method":"Credit","amount":10},
      {"amount":"7.5"},
      {"method":"card","amount":3}])");
  // Each call moves the span past what it has read, so the loop ends when nothing is left; the
  // span borrows from payments.
  std::span<const Json> unread(payments.get_ref<const Json::array_t&>());
  std::vector<Json> counted;
  while (const Json* p = next_counted_payment(unread)) counted.push_back(*p);
  ASSERT_EQ(counted.size(), 3u);
  EXPECT_EQ(counted[0]["method"], "Credit");
  EXPECT_EQ(counted[1]["amount"], "7.5");
  EXPECT_EQ(counted[2]["method"], "card");
  EXPECT_TRUE(unread.empty());
}

TEST(StatementAmounts, InTheDocumentCurrency) {
  struct Case {
    const char* payment;
    const char* document_currency;
    double rate;
    double expected;
  };
  // A missing currency is taken as the document's, and codes match in any case. 1540 MVR at 15.4
  // gives 100 USD. A payment's own exchange_rate counts only as a number: sent as text it is
  // passed over, and 50 at 4 gives 12.5. With a rate of zero or below, the amount stays as it is.
  const Case cases[] = {
      {R"({"amount":100,"currency":"usd"})", "USD", 15.4, 100},
      {R"({"amount":100})", "USD", 15.4, 100},
      {R"({"amount":1540,"currency":"MVR"})", "USD", 15.4, 100},
      {R"({"amount":50,"currency":"EUR","exchange_rate":2})", "USD", 4, 25},
      {R"({"amount":50,"currency":"EUR","exchange_rate":"2"})", "USD", 4, 12.5},
      {R"({"amount":100,"currency":"mvr"})", "USD", 0, 100},
      {R"({"amount":" 100 ","currency":"MVR"})", "USD", -3, 100},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(amount_in_currency(Json::parse(c.payment), c.document_currency, "MVR", c.rate), c.expected)
        << c.payment;
  }
}

TEST(StatementDocuments, WhichCountOnAStatement) {
  // Status and type are compared exactly, so "Draft" and " draft" still count. The type
  // "quotation" keeps a document off whatever its status, here even "sent".
  const std::pair<const char*, bool> cases[] = {
      {R"({"status":"sent"})", true},           {R"({})", true},
      {R"({"status":"Draft"})", true},          {R"({"status":" draft"})", true},
      {R"({"type":"Quotation"})", true},        {R"({"status":"void"})", true},
      {R"({"status":"draft"})", false},         {R"({"status":"cancelled"})", false},
      {R"({"status":"quoted"})", false},        {R"({"status":"converted"})", false},
      {R"({"type":"quotation","status":"sent"})", false},
  };
  for (const auto& [row, counts] : cases) EXPECT_EQ(counts_on_statement(Json::parse(row)), counts) << row;
}

TEST(StatementRowsById, LaterRowWins) {
  // The row whose id is a number is left out, so only "a" remains, holding its second row.
  const std::vector<Json> rows = {Json{{"id", "a"}, {"n", 1}}, Json{{"id", 2}}, Json{{"id", "a"}, {"n", 2}}};
  const auto by_id = report_rows_by_id(rows);
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id.at("a")["n"], 2);
}

}  // namespace
}  // namespace pos
