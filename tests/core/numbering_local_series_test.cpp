// The local number series in the meta table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/numbering/document_numbering.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/till/till_settings.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using NumberingLocalSeries = StoreTest;

// The number a local number ends in ("P-T1-0008" gives 8).
std::uint64_t read_number_tail(const std::string& number) { return std::stoull(number.substr(number.rfind('-') + 1)); }

TEST_F(NumberingLocalSeries, CountsPerBusinessSeriesAndTill) {
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0001");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0002");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "P")), "P-T1-0001");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b2", "INV")), "INV-T1-0001");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b1:INV:T1")), "2");

  Settings s = default_settings();
  s.till_code = "A-2";
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-A2-0001");
  s.till_code = "a 2#";  // cleaned as the settings clean it: the same till as "A-2"
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-A2-0002");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b1:INV:A2")), "2");
  s.till_code = "--";  // nothing left of it: the default code's series goes on
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0003");
}

TEST_F(NumberingLocalSeries, StoredCounterTexts) {
  struct Case {
    std::string stored;
    std::string next;
  };
  const std::vector<Case> cases = {
      {"9999", "DO-T1-10000"}, {"+41", "DO-T1-0042"}, {" 5", "DO-T1-0001"}, {"x", "DO-T1-0001"}, {"", "DO-T1-0001"}};
  for (const auto& c : cases) {
    UNWRAP(meta_set(conn(), "counter:b:DO:T1", c.stored));
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "DO")), c.next) << c.stored;
  }
  UNWRAP(meta_set(conn(), "counter:b:DO:T1", "18446744073709551615"));
  EXPECT_FALSE(next_local_number(conn(), "b", "DO").has_value());
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b:DO:T1")), "18446744073709551615");
}

TEST_F(NumberingLocalSeries, RolledBackWithTheCallersTransaction) {
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    EXPECT_EQ(UNWRAP(next_local_number(tx.conn(), "b", "BILL")), "BILL-T1-0001");
  }
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "BILL")), "BILL-T1-0001");
}

// A counter that is gone or damaged never hands out a number the store's rows already carry: the
// series goes on after the highest one of that series and till, wherever it was used.
TEST_F(NumberingLocalSeries, LostOrDamagedCounterResumesAfterTheStoredNumbers) {
  UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", "i1"}, {"business_id", "b"}, {"invoice_number", "INV-T1-0007"}}));
  UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", "i2"}, {"business_id", "b"}, {"invoice_number", "INV-T2-0040"}}));
  UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", "i3"}, {"business_id", "other"}, {"invoice_number", "INV-T1-0090"}}));
  UNWRAP(upsert_row(conn(), "cloud_delivery_orders", Json{{"id", "d1"}, {"business_id", "b"}, {"order_number", "INV-T1-0009"}}));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "INV")), "INV-T1-0010");  // no counter yet
  UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", "i4"}, {"business_id", "b"}, {"invoice_number", "INV-T1-0010"}}));
  UNWRAP(meta_set(conn(), "counter:b:INV:T1", "garbled"));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "INV")), "INV-T1-0011");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b:INV:T1")), "11");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "INV")), "INV-T1-0012");
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "t1"}, {"business_id", "b"}, {"transaction_number", "P-T1-0003"}}));
  UNWRAP(meta_set(conn(), "counter:b:P:T1", ""));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), "P-T1-0004");
}

// The till part of a number is the code as the settings clean it, whatever the till's record
// holds: a stored "t1" numbers as "T1", and a series counted under "t1" before goes on under "T1",
// after the larger counter and the highest number stored in either spelling.
TEST_F(NumberingLocalSeries, TillCodeAsTheSettingsCleanIt) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> counters;  // meta key, value
    std::vector<std::string> stored;                            // sale numbers already on rows
    std::string next;
  };
  const std::vector<Case> cases = {
      {"no counter yet", {}, {}, "P-T1-0001"},
      {"counted under the stored spelling", {{"counter:b:P:t1", "7"}}, {}, "P-T1-0008"},
      {"both spellings counted", {{"counter:b:P:t1", "7"}, {"counter:b:P:T1", "2"}}, {}, "P-T1-0008"},
      {"a stored number past both", {{"counter:b:P:t1", "7"}, {"counter:b:P:T1", "2"}}, {"P-t1-0012"}, "P-T1-0013"},
  };
  for (const auto& c : cases) {
    UNWRAP(conn().execute("DELETE FROM meta"));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    Settings s = default_settings();
    s.till_code = "t1";
    UNWRAP(write_till_settings(conn(), s));
    for (const auto& [key, value] : c.counters) UNWRAP(meta_set(conn(), key, value));
    int row = 0;
    for (const auto& number : c.stored) {
      UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "t" + std::to_string(++row)}, {"business_id", "b"},
                                                           {"transaction_number", number}}));
    }
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), c.next) << c.name;
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "DO")), "DO-T1-0001") << c.name;
    // Saved again, the code reads "T1": the series goes on where it was.
    s.till_code = "T1";
    UNWRAP(write_till_settings(conn(), s));
    const auto first = read_number_tail(c.next);
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), fmt::format("P-T1-{:04}", first + 1)) << c.name;
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "DO")), "DO-T1-0002") << c.name;
  }
}

// A counter restored from an older copy of the store, or one that another till with the same code
// shares, stands below numbers the documents carry: the series skips every number a stored row of
// the business holds, in either spelling of the code and in any numbered table.
TEST_F(NumberingLocalSeries, NeverGivesANumberAStoredRowHolds) {
  UNWRAP(meta_set(conn(), "counter:b:P:T1", "3"));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "t4"}, {"business_id", "b"}, {"transaction_number", "P-T1-0004"}}));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "t6"}, {"business_id", "b"}, {"transaction_number", "P-T1-0006"}}));
  UNWRAP(upsert_row(conn(), "cloud_delivery_orders", Json{{"id", "d7"}, {"business_id", "b"}, {"order_number", "P-T1-0007"}}));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "x9"}, {"business_id", "other"}, {"transaction_number", "P-T1-0009"}}));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), "P-T1-0005");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), "P-T1-0008");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), "P-T1-0009");  // the other business's number is its own
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b:P:T1")), "9");

  Settings s = default_settings();
  s.till_code = "k 2";  // numbers given as "K2" and, before the cleaning, as "k2"
  UNWRAP(write_till_settings(conn(), s));
  UNWRAP(meta_set(conn(), "counter:b:INV:K2", "1"));
  UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", "i2"}, {"business_id", "b"}, {"invoice_number", "INV-k2-0002"}}));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "INV")), "INV-K2-0003");
}

// A stored number is this till's whatever the spelling of its till part, as long as the part cleans
// to the till's code: a counter standing below such numbers skips them too, and with no counter the
// series goes on after the highest of them.
TEST_F(NumberingLocalSeries, StoredNumbersOfEverySpellingAreSkipped) {
  struct Case {
    std::string code;                  // the till's settings
    std::optional<std::string> count;  // the series' counter, under the cleaned code
    std::vector<std::string> stored;
    std::vector<std::string> next;
  };
  const std::vector<Case> cases = {
      {"T1", "1", {"P-T1-0001", "P-T1-0002", "P-t1-0003", "P-T1-0004"}, {"P-T1-0005", "P-T1-0006"}},
      {"t1", "1", {"P-t1-0002", "P-T1-0003"}, {"P-T1-0004", "P-T1-0005"}},
      {"Ab3", "0", {"P-aB3-0001", "P-ab3-0002", "P-AB3-0004"}, {"P-AB3-0003", "P-AB3-0005"}},
      {"TILL01", "2", {"P-tIlL01-0003"}, {"P-TILL01-0004"}},
      // Numbers of another till, or a part that only begins like the code, are not this till's.
      {"T1", "0", {"P-T2-0001", "P-T12-0001", "P-XT1-0001"}, {"P-T1-0001"}},
      // No counter: after the highest stored number, a longer spelling cut to the code included.
      {"TILL01", std::nullopt, {"P-Till01Front-0009", "P-till01-0004", "P-TILL01X-0001"}, {"P-TILL01-0010"}},
  };
  for (const auto& c : cases) {
    UNWRAP(conn().execute("DELETE FROM meta"));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    Settings s = default_settings();
    s.till_code = c.code;
    UNWRAP(write_till_settings(conn(), s));
    if (c.count) UNWRAP(meta_set(conn(), local_series_key("b", "P", c.code), *c.count));
    int row = 0;
    for (const auto& number : c.stored) {
      UNWRAP(upsert_row(conn(), "cloud_transactions", Json{{"id", "t" + std::to_string(++row)}, {"business_id", "b"},
                                                           {"transaction_number", number}}));
    }
    for (const auto& want : c.next) EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "P")), want) << c.code;
  }
}

TEST(DocumentNumbering, CleanPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A-1 b/2", "A1b2"}, {"ABCDEFGHIJKLM", "ABCDEFGHIJ"}, {"-/ ", ""}, {"Ré9", "R9"}, {"inv", "inv"}};
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(clean_number_prefix(text), cleaned) << text;
}

TEST_F(NumberingLocalSeries, RuleOfTheBusiness) {
  EXPECT_EQ(UNWRAP(document_numbering_rule(conn(), "b", "quote")).prefix, "QUO");
  EXPECT_EQ(UNWRAP(document_numbering_rule(conn(), "b", "invoice")).start, 1u);
  struct Case {
    std::string setting;  // the stored "invoice" member
    std::string prefix;
    std::uint64_t start;
  };
  const std::vector<Case> cases = {
      {R"({"prefix":"S-1 /X","start":25})", "S1X", 25},  {R"({"prefix":"%%","start":"25"})", "INV", 25},
      {R"({"start":" 25 "})", "INV", 25},                 {R"({"start":"+25"})", "INV", 25},
      {R"({"start":0})", "INV", 1},                       {R"({"start":"0"})", "INV", 1},
      {R"({"start":-3})", "INV", 1},                      {R"({"start":2.5})", "INV", 1},
      {R"({"start":25.0})", "INV", 1},                    {R"({"start":"abc"})", "INV", 1},
      {R"({"start":null,"prefix":7})", "INV", 1},
  };
  for (const auto& c : cases) {
    auto invoice = parse_json(c.setting);
    ASSERT_TRUE(invoice.has_value());
    UNWRAP(upsert_row(conn(), "cloud_settings", Json{{"id", "s1"}, {"business_id", "b"}, {"key", "document_numbering"},
                                                     {"value", {{"invoice", *invoice}}}}));
    const auto rule = UNWRAP(document_numbering_rule(conn(), "b", "Quote"));  // not "quote": the invoice rule
    EXPECT_EQ(rule.prefix, c.prefix) << c.setting;
    EXPECT_EQ(rule.start, c.start) << c.setting;
  }
}

TEST_F(NumberingLocalSeries, NextFreeNumber) {
  EXPECT_EQ(UNWRAP(next_free_document_number(conn(), "b", "INV", 1)), "INV-0001");
  for (const auto& [id, number] : std::vector<std::pair<std::string, std::string>>{
           {"i1", "INV-0009"}, {"i2", "INV0010"}, {"i3", "INV-"}, {"i4", "INV-12a"}, {"i5", "inv-0099"},
           {"i6", "INV--5"}, {"i7", "INV-1234567890123456"}}) {
    UNWRAP(upsert_row(conn(), "cloud_invoices", Json{{"id", id}, {"business_id", "b"}, {"invoice_number", number}}));
  }
  UNWRAP(upsert_row(conn(), "cloud_installment_bills", Json{{"id", "bill1"}, {"business_id", "b"}, {"plan_id", "p"},
                                                           {"bill_number", "INV-0012"}}));
  EXPECT_EQ(UNWRAP(next_free_document_number(conn(), "b", "INV", 1)), "INV-0013");
  EXPECT_EQ(UNWRAP(next_free_document_number(conn(), "b", "INV", 500)), "INV-0500");
  EXPECT_EQ(UNWRAP(next_free_document_number(conn(), "b", "INV", 12345)), "INV-12345");
  EXPECT_EQ(UNWRAP(next_free_document_number(conn(), "other", "INV", 0)), "INV-0001");
}

}  // namespace
}  // namespace pos::test
