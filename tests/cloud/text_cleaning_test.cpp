/*
 * Pins the text cleaners by exact input and output: what each keeps, escapes, drops or refuses
 * before text goes into a path, a query filter or a row. Case tables are walked by loops that
 * stream the input into the failure message, so a broken row names itself. No state is shared
 * between the tests, and the one time check is handed both instants, so no clock is read. Refusals
 * are compared by their whole sentence.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/text/cleaning.hpp"
#include "cloud/text/storage_paths.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(CloudTextCleaning, EachFilterKeepsOnlyItsCharacters) {
  // Characters outside the set are dropped, not decoded: "%2F" loses its percent sign and stays as
  // "2F". A text with nothing to keep gives an empty segment.
  const TextCase path_cases[] = {
      {"po 12/3", "po123"}, {"café", "caf"}, {"./../..//", ""}, {"", ""}, {"A-b_9%2F", "A-b_92F"}, {"ދިވެހި", ""}};
  for (const auto& c : path_cases) EXPECT_EQ(safe_path_segment(c.input), c.expected) << c.input;

  // Hex digits and hyphens stay, in their own case. In "a,b)c&or=(x" the punctuation goes and so
  // do o, r and x, which leaves "abc"; the result need not be a whole UUID.
  const TextCase uuid_cases[] = {{"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
                                 {"xyz", ""},
                                 {"a,b)c&or=(x", "abc"},
                                 {"", ""}};
  for (const auto& c : uuid_cases) EXPECT_EQ(keep_uuid_chars(c.input), c.expected) << c.input;

  // A raw plus in a query string is commonly read as a space, so +05:00 has to leave as
  // %2B05%3A00; the minus needs no escape.
  const TextCase time_cases[] = {{"2024-05-01", "2024-05-01"},
                                 {"2024-05-01T10:00:00+05:00", "2024-05-01T10%3A00%3A00%2B05%3A00"},
                                 {"2024-05-01T10:00:00-05:00", "2024-05-01T10%3A00%3A00-05%3A00"}};
  for (const auto& c : time_cases) EXPECT_EQ(encode_timestamp_filter(c.input), c.expected) << c.input;

  const TextCase phone_cases[] = {{"+960 777-1234", "%2B960%20777-1234"},
                                  {"(44) 20.7_x", "%2844%29%2020.7_x"},
                                  {"~é", "%7E%C3%A9"},
                                  {"", ""}};
  for (const auto& c : phone_cases) EXPECT_EQ(percent_encode_text(c.input), c.expected) << c.input;
}

TEST(CloudTextCleaning, IdListDropsEmptiesAndKeepsDuplicates) {
  // Empties are dropped after cleaning: "zz" has no hex digit, so it vanishes like the empty id
  // and leaves no stray comma.
  EXPECT_EQ(clean_id_list({"a-1", "", "zz"}), "a-1");
  EXPECT_EQ(clean_id_list({"ab-1", "ab-1"}), "ab-1,ab-1");
  EXPECT_EQ(clean_id_list({"x)", "\"y\""}), "");
  EXPECT_EQ(clean_id_list({}), "");
}

TEST(CloudTextCleaning, CreatedRecentlyBoundsAreInclusiveToTheNanosecond) {
  using namespace std::chrono;
  const system_clock::time_point created{seconds(1'700'000'000)};
  const struct {
    // How far the clock stands past the creation; a negative value is a row stamped ahead of this
    // clock, allowed up to 60 seconds.
    nanoseconds later;
    bool recent;
  } cases[] = {
      {seconds(-60), true},
      {seconds(-60) - nanoseconds(1), false},
      {seconds(900), true},
      {seconds(900) + nanoseconds(1), false},
      {seconds(0), true},
  };
  // With a coarser clock the cast below would cut -60 s - 1 ns to -60 s, and a case just outside
  // the window would land inside it.
  static_assert(std::is_same_v<system_clock::duration, nanoseconds>, "the bounds need nanosecond instants");
  for (const auto& c : cases) {
    EXPECT_EQ(created_recently(created, created + duration_cast<system_clock::duration>(c.later)), c.recent)
        << c.later.count();
  }
}

TEST(CloudTextCleaning, ImportShipmentFieldsTrimChecksAndDrops) {
  auto kept = import_shipment_fields(Json{{"mode", "  sea "},
                                          {"vessel", "   "},
                                          {"cbm", 12.5},
                                          {"container_numbers", ""},
                                          {"allocation_basis", "cbm"},
                                          {"business_id", "someone-else"},
                                          {"notes", {{"x", 1}}}});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (Json{{"mode", "sea"},
                         {"vessel", nullptr},
                         {"cbm", 12.5},
                         {"container_numbers", Json::array()},
                         {"allocation_basis", "cbm"},
                         {"notes", {{"x", 1}}}}));

  // Matching is exact, so "Sea" is refused. A null basis is refused as well, while a null mode is
  // accepted further down.
  const struct {
    Json input;
    const char* error;
  } refused[] = {
      {Json{{"mode", "Sea"}}, "An import goes by sea, air or courier."},
      {Json{{"allocation_basis", ""}}, "Costs are shared by value, quantity, weight, volume or duty."},
      {Json{{"allocation_basis", nullptr}}, "Costs are shared by value, quantity, weight, volume or duty."},
      {Json{{"allocation_basis", 3}}, "Costs are shared by value, quantity, weight, volume or duty."},
      // The mode is checked first.
      {Json{{"mode", "rail"}, {"allocation_basis", "volume"}}, "An import goes by sea, air or courier."},
  };
  for (const auto& c : refused) {
    auto r = import_shipment_fields(c.input);
    ASSERT_FALSE(r.has_value()) << c.input.dump();
    EXPECT_EQ(r.error(), CloudError::api(c.error)) << c.input.dump();
  }
  EXPECT_EQ(*import_shipment_fields(Json{{"mode", nullptr}, {"container_numbers", {"C1"}}}),
            (Json{{"mode", nullptr}, {"container_numbers", {"C1"}}}));
  // Input that is not an object has no fields to keep: the result is an empty object, not an
  // error.
  EXPECT_EQ(*import_shipment_fields(Json::array({1, 2})), Json::object());
}

TEST(CloudTextCleaning, FlattenDealRowLiftsEmbeddedNames) {
  EXPECT_EQ(flatten_deal_row(Json{{"id", "d1"},
                                  {"cloud_pipeline_cards", {{"title", "Roof"}}},
                                  {"cloud_customers", {{"name", "Aisha"}}},
                                  {"customer_name", "old"}}),
            (Json{{"id", "d1"}, {"deal_title", "Roof"}, {"customer_name", "Aisha"}}));
  // An embed that is missing or is not an object gives null, so both names are in the result
  // either way.
  EXPECT_EQ(flatten_deal_row(Json{{"id", "d2"}, {"cloud_pipeline_cards", "x"}}),
            (Json{{"id", "d2"}, {"deal_title", nullptr}, {"customer_name", nullptr}}));
  EXPECT_EQ(flatten_deal_row(Json::array({1})), Json::array({1}));
}

TEST(CloudTextStoragePaths, SegmentsAreSafeAndBounded) {
  using Segs = std::vector<std::string>;
  EXPECT_EQ(storage_path_segments("../docs/./Report (final).pdf"), (Segs{"docs", "Report (final).pdf"}));
  EXPECT_EQ(storage_path_segments("//a//b/"), (Segs{"a", "b"}));
  EXPECT_EQ(storage_path_segments("_x.pdf"), (Segs{"f_x.pdf"}));
  // Six code points give six hyphens, one per character rather than per UTF-8 byte; the f goes in
  // front of a leading symbol.
  EXPECT_EQ(storage_path_segments("ދިވެހި"), (Segs{"f------"}));
  EXPECT_EQ(storage_path_segments("a\\..\\b:c"), (Segs{"a-..-b-c"}));
  EXPECT_TRUE(storage_path_segments("/../.").empty());

  const std::string long_name(200, 'a');
  EXPECT_EQ(storage_path_segments(long_name), (Segs{std::string(160, 'a')}));
  // The added f counts towards the 160: "#" becomes a hyphen, so the result is "f-" and 158
  // letters.
  const auto symbol_first = storage_path_segments("#" + long_name);
  ASSERT_EQ(symbol_first.size(), 1u);
  EXPECT_EQ(symbol_first[0].size(), 160u);
  EXPECT_EQ(symbol_first[0].substr(0, 3), "f-a");

  EXPECT_EQ(storage_relative_path("Digital-Files/../x/y.zip", "digital-files"), "x/y.zip");
  EXPECT_EQ(storage_relative_path("other/y.zip", "digital-files"), "other/y.zip");
}

}  // namespace
}  // namespace pos
