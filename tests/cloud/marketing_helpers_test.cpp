// The marketing module's small cloud helpers: the literal ilike value, the start of a window of
// days as a filter value, the id of a row just inserted, the one-shot read, and the query
// builder's refusal of an "encoded" value that holds anything else.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/marketing/marketing_cloud.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

// The value goes through two steps: a backslash is put before %, _ and backslash, which an ilike
// pattern treats specially, then each byte other than a letter, digit or hyphen becomes % and two
// upper-case hex digits. So 10%_OFF turns into 10\%\_OFF and then 10%5C%25%5C%5FOFF. The star gets
// no backslash, only its own triplet.
TEST(MarketingHelpers, PercentEncodeValueEscapesPatternCharactersAndEncodesTheRest) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"10%_OFF", "10%5C%25%5C%5FOFF"},
      {"a\\b", "a%5C%5Cb"},
      {"SUMMER-25", "SUMMER-25"},
      {"a b.c", "a%20b%2Ec"},
      {"VIP*1", "VIP%2A1"},
      {"x~y&z=1", "x%7Ey%26z%3D1"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_value(c.text), c.encoded) << c.text;
}

// Days are taken off the clock's present time and the hour stays: 31 March less 30 days is 1
// March, and less 90 days is 31 December of the year before. The fraction is written with 0, 3, 6
// or 9 digits, and the colons and the plus of the offset come out percent-encoded, since a bare
// plus in a query may be read as a space.
TEST(MarketingHelpers, MarketingSinceKeepsTheTimeOfDayAndWritesTheFewestFractionDigits) {
  using namespace std::chrono;
  const auto at = sys_days{year{2025} / 3 / 31} + hours{8} + minutes{15} + seconds{42};
  const struct {
    nanoseconds fraction;
    std::int64_t days;
    const char* since;
  } cases[] = {
      {nanoseconds{0}, 30, "2025-03-01T08%3A15%3A42%2B00%3A00"},
      {milliseconds{500}, 30, "2025-03-01T08%3A15%3A42.500%2B00%3A00"},
      {microseconds{123456}, 90, "2024-12-31T08%3A15%3A42.123456%2B00%3A00"},
      {nanoseconds{123456789}, 1, "2025-03-30T08%3A15%3A42.123456789%2B00%3A00"},
  };
  for (const auto& c : cases) {
    // The sum counts nanoseconds, and system_clock may tick more coarsely, so the conversion has
    // to be explicit.
    ManualClock manual(time_point_cast<system_clock::duration>(at + c.fraction));
    ScopedClock use(manual);
    EXPECT_EQ(marketing_since(c.days), c.since) << c.days;
  }
}

TEST(MarketingHelpers, SavedRowIdTakesOnlyATextIdOfTheFirstRow) {
  const struct {
    const char* answer;
    std::optional<std::string> id;
  } cases[] = {
      {R"([{"id":"c1"},{"id":"c2"}])", "c1"},
      {R"([])", std::nullopt},
      {R"([{"id":7}])", std::nullopt},
      {R"([{"id":null}])", std::nullopt},
      {R"([{"code":"X"}])", std::nullopt},
      {R"(["c1"])", std::nullopt},
      {R"({"id":"c1"})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = saved_row_id(Json::parse(c.answer), "coupon");
    if (c.id) {
      EXPECT_EQ(got.value(), *c.id) << c.answer;
    } else {
      // The noun passed as the second argument ends the message.
      EXPECT_EQ(got.error(), CloudError::api("The cloud did not save the coupon.")) << c.answer;
    }
  }
}

TEST(MarketingHelpers, GetRowsReadsAnythingButAnArrayAsNoRows) {
  FakeCloud cloud;
  auto client = test_client(cloud.url());
  const std::string token = cloud.user_token();
  // The handler captures this by reference, so assigning to it changes the next answer without
  // registering again.
  FakeReply reply;
  cloud.on_rpc("shape", [&](const FakeRequest&) { return reply; });
  // The last one is a 200 whose text does not parse; it too reads as no rows, not as an error.
  const FakeReply empties[] = {{200, Json::object()}, {200, Json(nullptr)}, {200, Json::array()}, {200, Json(), "not json"}};
  for (const auto& r : empties) {
    reply = r;
    auto rows = marketing_get_rows(*client, token, std::string("/rest/v1/rpc/shape"));
    ASSERT_TRUE(rows.has_value()) << r.body.dump();
    EXPECT_TRUE(rows->empty()) << r.body.dump();
  }
  // The order of the answer is kept: b stays ahead of a.
  reply = {200, Json::parse(R"([{"id":"b"},{"id":"a"}])")};
  EXPECT_EQ(Json(marketing_get_rows(*client, token, std::string("/rest/v1/rpc/shape")).value()),
            Json::parse(R"([{"id":"b"},{"id":"a"}])"));
  // A refusal must stay an error, or a denied read would look like an empty table.
  reply = {403, Json{{"message", "permission denied"}}};
  EXPECT_EQ(marketing_get_rows(*client, token, std::string("/rest/v1/rpc/shape")).error(),
            CloudError::api("permission denied"));
}

// The value is placed after the operator and its dot unchanged. Encoding it again would turn each
// % into %25 and the filter would match other text.
TEST(MarketingHelpers, AnEncodedFilterValueMayHoldOnlyUnreservedBytesAndPercentTriplets) {
  EXPECT_EQ(RestQuery::table("t").filter_encoded("code", "ilike", percent_encode_value("10%_ OFF")).build().value(),
            "/rest/v1/t?code=ilike.10%5C%25%5C%5F%20OFF");
  EXPECT_EQ(RestQuery::table("t").filter_encoded("at", "gte", "2025-03-01T08%3A15%3A42.5%2B00%3A00").build().value(),
            "/rest/v1/t?at=gte.2025-03-01T08%3A15%3A42.5%2B00%3A00");
  // A bare & or # would end the value early and change the query. Triplets need two upper-case hex
  // digits, so a%2b is refused while the %2B above passes.
  for (const char* bad : {"a&b=c", "a=b", "a%2", "a%zz", "a%2b", "a+b", "a b", "a#b", "%"}) {
    EXPECT_FALSE(RestQuery::table("t").filter_encoded("code", "ilike", bad).build().has_value()) << bad;
  }
  // The operator and the column are checked as well, and the failure shows up in build().
  EXPECT_FALSE(RestQuery::table("t").filter_encoded("code", "drop", "x").build().has_value());
  EXPECT_FALSE(RestQuery::table("t").filter_encoded("co&de", "eq", "x").build().has_value());
}

}  // namespace
}  // namespace pos::test
