/*
 * Drives the REST path builder and the calls that send its paths, mostly against a fake cloud
 * whose rows, replies and failures each test sets up. A query is chained filter by filter and ends
 * in build(), which gives either an encoded path or an error. That path then goes, with a client
 * and a user token, into a plain read, a paged read or a count, and the fake's request log shows
 * what was really sent. The last fixture leaves the cloud out and reads settings from the local
 * store.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The select list and filters appear in the order they were chained. The two order() calls share
// one parameter, joined by a comma: the first is descending with nulls last, while the plain one
// becomes id.asc.
TEST(RestQuery, BuildsEncodedPaths) {
  EXPECT_EQ(RestQuery::table("po_lines")
                .select("*,po_cost_categories(name,code)")
                .eq("business_id", "b1")
                .is_null("deleted_at")
                .in("status", {"open", "paid"})
                .order("created_at", true, true)
                .order("id")
                .limit(25)
                .build()
                .value(),
            "/rest/v1/po_lines?select=%2A%2Cpo_cost_categories%28name%2Ccode%29&business_id=eq.b1&deleted_at=is.null"
            "&status=in.%28%22open%22%2C%22paid%22%29&order=created_at.desc.nullslast,id.asc&limit=25");
  // The plus of the time offset has to travel as %2B, because a bare plus in a query string is
  // commonly decoded as a space and the timestamp would no longer parse.
  EXPECT_EQ(RestQuery::table("t").gte("at", "2026-01-01T00:00:00+05:00").build().value(),
            "/rest/v1/t?at=gte.2026-01-01T00%3A00%3A00%2B05%3A00");
  EXPECT_EQ(RestQuery::table("t").is_null("visibility->>webshop").build().value(),
            "/rest/v1/t?visibility-%3E%3Ewebshop=is.null");
}

TEST(RestQuery, RefusesNamesAndIdsThatAreNotOurs) {
  // Each id breaks one rule: empty, a separator or bracket, a space, two dots, a slash, or 129
  // characters where every character is itself allowed.
  const std::string bad_ids[] = {"", "a&b", "a,b", "a)", "a b", "..", "x/y", std::string(129, 'a')};
  for (const auto& id : bad_ids) {
    // A refused value does not stop the chain; the error comes out of build(), so that is the one
    // result a caller has to check.
    auto r = RestQuery::table("t").id_eq("id", id).build();
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().kind, CloudError::Kind::Other);
  }
  // Letters, digits, hyphen, underscore and a single dot pass, so the refusal of ".." above is not
  // a ban on dots.
  EXPECT_TRUE(RestQuery::table("t").id_eq("id", "3f2b-9_a.1").build().has_value());
  for (const char* table : {"t?x=1", "t/../u", "", "t&select=*"}) {
    EXPECT_FALSE(RestQuery::table(table).build().has_value()) << table;
  }
  // Column names, select lists, procedure names and function names go through checks too, since a
  // separator in one of them could start a second parameter or leave the path.
  EXPECT_FALSE(RestQuery::table("t").eq("a=eq.1&b", "x").build().has_value());
  EXPECT_FALSE(RestQuery::table("t").select("*&id=eq.1").build().has_value());
  EXPECT_FALSE(RestQuery::rpc("f;drop").build().has_value());
  EXPECT_FALSE(RestQuery::function("../rest/v1/x").build().has_value());
}

// Values that carry filter syntax travel as data: they never add a filter or widen one.
class RestHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two rows belong to b1 and one to b2, so a filter that was widened or dropped shows up as an
    // extra row.
    cloud.put_rows("customers", {Json{{"id", "c1"}, {"business_id", "b1"}, {"name", "Ana"}},
                                 Json{{"id", "c2"}, {"business_id", "b1"}, {"name", "a,b)"}},
                                 Json{{"id", "c3"}, {"business_id", "b2"}, {"name", "Other shop"}}});
  }
  // Builds the query, sends it and hands back the rows. It uses EXPECT because ASSERT needs a
  // function returning void; a failed read is recorded and then counts as no rows.
  std::vector<Json> get(const RestQuery& q) {
    auto path = q.build();
    EXPECT_TRUE(path.has_value());
    auto rows = setup_cloud_get(*client, tok, *path);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text);
    return rows.value_or(std::vector<Json>{});
  }
  // The cloud is declared first because members are initialized in declaration order, and both the
  // token and the client are made from it.
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
};

TEST_F(RestHostile, EqValuesCannotAddFilters) {
  // If the ampersand in the first value were sent bare, the query would ask for business_id equal
  // to b1 and not equal to zz, and return c1 and c2. Sent as one value it matches no business.
  const std::string hostile[] = {"b1&business_id=neq.zz", "b1,business_id.neq.zz", "zz&or=(business_id.neq.q)",
                                 "b1)", "b1%26x=1", "*"};
  for (const auto& v : hostile) EXPECT_TRUE(get(RestQuery::table("customers").eq("business_id", v)).empty()) << v;
  // The same kind of characters must still match when they are the real data: c2 is named "a,b)"
  // and has to be found.
  EXPECT_EQ(get(RestQuery::table("customers").eq("name", "a,b)")).size(), 1u);
  EXPECT_EQ(get(RestQuery::table("customers").eq("business_id", "b1")).size(), 2u);
}

TEST_F(RestHostile, InMembersStayMembers) {
  // The first member holds quote, comma, quote, which unescaped would end it and list c3 as
  // another member; the second carries the bracket that closes the list. Just c2 is an existing
  // id.
  auto rows = get(RestQuery::table("customers").eq("business_id", "b1").in("id", {"c9\",\"c3", "c1)", "c2"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "c2");
  rows = get(RestQuery::table("customers").in("name", {"a,b)", "Ana"}));
  EXPECT_EQ(rows.size(), 2u);
  // Groups of alternatives are escaped in the same way. Were the first value read as syntax,
  // business_id.eq.b2 would become another alternative and bring in c3; as a name it matches
  // nobody, so c1 alone comes from the second filter.
  rows = get(RestQuery::table("customers").any_of({{"name", "eq", "x),business_id.eq.b2"}, {"id", "eq", "c1"}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "c1");
}

TEST_F(RestHostile, EveryGroupOfAnAndMustHold) {
  // The outer list is joined by and, each inner list by or. The first group admits c1 and c2, the
  // second keeps only the one named "a,b)", which leaves c2.
  const auto q = RestQuery::table("customers").all_of_any(
      {{{"business_id", "eq", "b1"}, {"business_id", "eq", "b9"}}, {{"name", "eq", "a,b)"}, {"name", "is", "null"}}});
  // Inside a group values are quoted, unlike in a plain eq filter, because commas and brackets are
  // syntax there. The null of an is filter stays unquoted.
  EXPECT_EQ(q.build().value(),
            "/rest/v1/customers?and=%28or%28business_id.eq.%22b1%22%2Cbusiness_id.eq.%22b9%22%29%2C"
            "or%28name.eq.%22a%2Cb%29%22%2Cname.is.null%29%29");
  auto rows = get(q);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "c2");
  // A value that tries to close the group stays a value.
  EXPECT_TRUE(get(RestQuery::table("customers").all_of_any({{{"name", "eq", "x)),or(business_id.eq.b2"}}})).empty());
  // Inside a group, is accepts null but not free text, and column names are checked just as in
  // plain filters.
  EXPECT_FALSE(RestQuery::table("customers").all_of_any({{{"name", "is", "x"}}}).build().has_value());
  EXPECT_FALSE(RestQuery::table("customers").all_of_any({{{"na me", "eq", "x"}}}).build().has_value());
}

TEST(RestCalls, PagedReadAndCount) {
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::vector<Json> rows;
  // The cursors expected below rely on digit ids being ordered by number: in text order the
  // thousandth id would not be 999.
  for (int i = 0; i < 2500; ++i) rows.push_back(Json{{"id", std::to_string(i)}, {"n", i}});
  cloud.put_rows("big", rows);
  // These two tables sit on the page boundary: one fills a page of 1,000 exactly, the other is a
  // single row short of it.
  cloud.put_rows("exact", std::vector<Json>(rows.begin(), rows.begin() + 1000));
  cloud.put_rows("under", std::vector<Json>(rows.begin(), rows.begin() + 999));
  auto client = test_client(cloud.url());

  // Read to the first empty page; each page asks for the ids after the last one received, also
  // where the service's row cap is below the 1,000 asked for.
  const struct {
    const char* table;
    // The cap stands for the service's own row limit. With 400, the 2,500 rows take six full pages
    // and one of 100, then an empty page ends the read: eight requests. A short page alone cannot
    // end it, as it may just be the cap.
    std::size_t cap, rows;
    // The id filter expected on each request, in sending order. The first page has none, which
    // param() reports as an empty string.
    std::vector<std::string> after;
  } cases[] = {{"big", 1000, 2500, {"", "gt.999", "gt.1999", "gt.2499"}},
               {"exact", 1000, 1000, {"", "gt.999"}},
               {"under", 1000, 999, {"", "gt.998"}},
               {"big", 400, 2500, {"", "gt.399", "gt.799", "gt.1199", "gt.1599", "gt.1999", "gt.2399", "gt.2499"}}};
  for (const auto& c : cases) {
    cloud.clear_requests();
    cloud.set_max_rows(c.cap);
    auto path = RestQuery::table(c.table).select("*").order("n", true).build().value();
    auto got = cloud_get_all_pages(*client, tok, path);
    ASSERT_TRUE(got.has_value()) << c.table;
    EXPECT_EQ(got->size(), c.rows) << c.table << " " << c.cap;
    // Answered in the path's own order once every page is in.
    EXPECT_EQ(got->front()["n"], c.rows - 1) << c.table;
    EXPECT_EQ(got->back()["n"], 0) << c.table;
    std::vector<std::string> after;
    for (const auto& r : cloud.requests()) {
      after.push_back(r.param("id"));
      // The path asks for n descending, yet pages are fetched by ascending id: "after the last id
      // received" only works when pages follow that order. The requested order is applied to the
      // collected rows afterwards.
      EXPECT_EQ(r.param("order"), "id.asc") << r.target;
      EXPECT_EQ(r.param("offset"), "") << r.target;
    }
    EXPECT_EQ(after, c.after) << c.table << " " << c.cap;
  }
  // `most` keeps the first rows of the path's order, not of the pages'.
  auto newest = cloud_get_all_pages(*client, tok, RestQuery::table("big").select("*").order("n", true).build().value(), 3);
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), 3u);
  // The cap is still 400 here, so the first page by id holds n from 0 to 399. Stopping once three
  // rows were in would give the wrong ones; the highest n arrive last.
  EXPECT_EQ((*newest)[0]["n"], 2499);
  EXPECT_EQ((*newest)[2]["n"], 2497);
  cloud.set_max_rows(1000);

  // A failed page fails the whole read with the message from the reply's body, so a caller never
  // takes a partial list for a complete one.
  cloud.fail_next("/rest/v1/big", 500, R"({"code":"XX000","message":"page failed"})");
  EXPECT_EQ(cloud_get_all_pages(*client, tok, "/rest/v1/big?select=*").error(), CloudError::api("page failed"));

  // The count comes from the Content-Range header, not from the rows in the body, so it can exceed
  // the page cap of 1,000. A table the fake was never given counts as 0.
  EXPECT_EQ(cloud_count(*client, tok, "/rest/v1/big?select=id").value(), 2500);
  EXPECT_EQ(cloud_count(*client, tok, "/rest/v1/nope?select=id").value(), 0);
  const std::pair<const char*, std::int64_t> ranges[] = {{"0-24/3573", 3573}, {"*/0", 0}, {"0-9/*", 0}, {"", 0}};
  // The procedure echoes its r parameter as the Content-Range header, which lets the loop below
  // pick the header through the path.
  cloud.on_rpc("ranged", [](const FakeRequest& r) {
    return FakeReply{200, Json::array(), std::nullopt, {{"Content-Range", r.param("r")}}};
  });
  for (auto [range, n] : ranges) {
    auto path = RestQuery::rpc("ranged").param("r", range).build().value();
    EXPECT_EQ(cloud_count(*client, tok, path).value(), n) << range;
  }
}

// A list read never answers short of a row without saying so: a row nested past the reader's
// depth is named, where the whole page used to read as no rows and the list as ending there.
TEST(RestCalls, AListWithARowThatCannotBeReadSaysWhichRow) {
  FakeCloud cloud;
  const std::string tok = cloud.user_token();
  Json deep = Json::array();
  // Wrapping an empty array 129 times makes 130 nested levels, and the row and page around it add
  // more.
  for (int i = 0; i < 129; ++i) deep = Json::array({std::move(deep)});
  // The unreadable row sits between two good ones, so the error must name c2 and not simply the
  // first or last row.
  cloud.put_rows("cloud_customers", {Json{{"id", "c1"}}, Json{{"id", "c2"}, {"tags", deep}}, Json{{"id", "c3"}}});
  auto client = test_client(cloud.url());
  const auto got = cloud_get_all_pages(*client, tok, "/rest/v1/cloud_customers?select=*");
  ASSERT_FALSE(got.has_value()) << got->size() << " rows";
  EXPECT_TRUE(got.error().text.starts_with("A row of cloud_customers from the cloud (id c2) could not be read here ("))
      << got.error().text;
  // With the deep column gone the same read gives all three rows, which ties the refusal to that
  // one value.
  cloud.edit_rows("cloud_customers", [](std::vector<Json>& all) { all[1].erase("tags"); });
  const auto whole = cloud_get_all_pages(*client, tok, "/rest/v1/cloud_customers?select=*");
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(whole->size(), 3u);

  // A procedure that reads rows: its answer holding one that cannot be read is refused in words,
  // where it used to answer null (no rows at all).
  cloud.on_rpc("customer_rows", [deep](const FakeRequest&) {
    return FakeReply{200, Json::array({Json{{"id", "c1"}}, Json{{"id", "c2"}, {"tags", deep}}})};
  });
  // A procedure's answer belongs to no table, so this message names only the row's id, where the
  // list read above also names the table.
  const auto read = cloud_read_rpc(*client, tok, "customer_rows", Json::object());
  ASSERT_FALSE(read.has_value()) << read->dump();
  EXPECT_TRUE(read.error().text.starts_with("A row from the cloud (id c2) could not be read here (recursion limit exceeded"))
      << read.error().text;
}

// Known ids go a hundred to a read, each read paged, and the runs' rows come back in the path's
// order together; a filter on another column (many rows an id) reads each run to its end.
TEST(RestCalls, RowsOfKnownIdsGoAHundredToARead) {
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::vector<Json> rows;
  for (int i = 0; i < 2500; ++i) {
    // The 2,500 rows spread over 300 groups: g0 to g99 get nine rows each and the others eight.
    rows.push_back(Json{{"id", std::to_string(i)}, {"n", i}, {"g", "g" + std::to_string(i % 300)}});
  }
  cloud.put_rows("big", rows);
  auto client = test_client(cloud.url());
  const auto read_page = cloud_page_reader(*client, tok, false);

  std::vector<std::string> ids;
  for (int i = 249; i >= 0; --i) ids.push_back(std::to_string(i));
  // The callback is given one run of ids at a time and builds the path for it. The 250 ids make
  // runs of 100, 100 and 50, and each path must carry the same order so the runs can be put
  // together.
  auto by_id = read_rows_of_ids(read_page, ids, [](const std::vector<std::string>& some) {
    return RestQuery::table("big").in("id", some).select("*").order("n", true).build();
  });
  ASSERT_TRUE(by_id.has_value());
  ASSERT_EQ(by_id->size(), 250u);
  EXPECT_EQ(by_id->front()["n"], 249);
  EXPECT_EQ(by_id->back()["n"], 0);
  // Each run's count ends its read: three requests, none past a hundred ids.
  ASSERT_EQ(cloud.requests().size(), 3u);
  for (const auto& r : cloud.requests()) {
    const std::string members = r.param("id");
    // Commas separate members, so 99 of them mean a hundred ids.
    EXPECT_LE(std::count(members.begin(), members.end(), ','), 99) << r.target;
  }

  // 150 groups of 8 or 9 rows, the service answering 400 rows a page.
  cloud.clear_requests();
  // The first run, g0 to g99, has 900 rows and needs several pages at this cap. The second, g100
  // to g149, has exactly 400 and just fills one.
  cloud.set_max_rows(400);
  std::vector<std::string> groups;
  for (int g = 0; g < 150; ++g) groups.push_back("g" + std::to_string(g));
  // The filter is on g, where one value has many rows, so the number of values in a run says
  // nothing about how many rows to expect. The last argument is false here and left out for the
  // ids above.
  auto by_group = read_rows_of_ids(
      read_page, groups,
      [](const std::vector<std::string>& some) {
        return RestQuery::table("big").in("g", some).select("*").order("n", true).build();
      },
      false);
  cloud.set_max_rows(1000);
  ASSERT_TRUE(by_group.has_value());
  std::size_t expected = 0;
  // Each comparison adds 0 or 1. Eight full rounds of 300 give 1,200, and the last hundred rows
  // all fall in g0 to g99, so 1,300 are expected.
  for (int i = 0; i < 2500; ++i) expected += i % 300 < 150;
  ASSERT_EQ(by_group->size(), expected);
  // Strictly falling n proves both the order and that no row came twice. Simply joining the runs
  // would fail: the first ends at n 0 and the second starts at 2249.
  for (std::size_t i = 1; i < by_group->size(); ++i) {
    ASSERT_GT((*by_group)[i - 1]["n"].get<int>(), (*by_group)[i]["n"].get<int>()) << i;
  }

  cloud.fail_next("/rest/v1/big", 500, R"({"code":"XX000","message":"run failed"})");
  EXPECT_EQ(read_rows_of_ids(read_page, ids, [](const std::vector<std::string>& some) {
              return RestQuery::table("big").in("id", some).select("*").build();
            }).error(),
            CloudError::api("run failed"));
}

// A row that arrives between two pages shifts no page: every row is read once, the new one once
// or not at all.
TEST(RestCalls, ARowArrivingBetweenPagesIsNeverReadTwice) {
  FakeCloud cloud;
  const std::string tok = cloud.user_token();
  std::vector<Json> rows;
  // The ids leave gaps so a new one can fall between them. At three rows a page, the first page is
  // b, d, f and the second h, j, l.
  for (const char* id : {"b", "d", "f", "h", "j", "l"}) rows.push_back(Json{{"id", id}, {"amount", 10}});
  cloud.put_rows("payments", rows);
  cloud.set_max_rows(3);
  auto client = test_client(cloud.url());
  const struct {
    const char* why;
    const char* arriving;  // its id: before the first page's last, or after it
    // A late "c" lies before the cursor f and is not seen, giving 6; a late "m" lies after l and
    // is read, giving 7. Paging by offset would have shifted on "c" and returned f again.
    std::size_t read;
  } cases[] = {{"inside the first page", "c", 6}, {"past the first page", "m", 7}};
  for (const auto& c : cases) {
    cloud.edit_rows("payments", [&](std::vector<Json>& table) { table = rows; });
    cloud.clear_requests();
    // The second page waits, and the row arrives while it does.
    cloud.delay_next("/rest/v1/payments", std::chrono::milliseconds(400), 1, 1);
    auto read = std::async(std::launch::async, [&] {
      return cloud_get_all_pages(*client, tok, RestQuery::table("payments").select("id,amount").order("id").build().value());
    });
    while (cloud.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second request needs the first page's last id, so two logged requests mean the first
    // page has been answered. The delay keeps the second open while the row is added.
    cloud.edit_rows("payments", [&](std::vector<Json>& table) { table.push_back(Json{{"id", c.arriving}, {"amount", 10}}); });
    auto got = read.get();
    ASSERT_TRUE(got.has_value()) << c.why;
    std::set<std::string> ids;
    for (const auto& r : *got) ids.insert(r["id"].get<std::string>());
    EXPECT_EQ(ids.size(), got->size()) << c.why << ": a row read twice";
    EXPECT_EQ(got->size(), c.read) << c.why;
  }
}

// The total is what follows the last slash, or the whole text when there is none. It must be a
// signed 64-bit number with nothing after it; anything else, including overflow by one, gives 0.
// Control and non-ASCII bytes give 0 even when they stand before the slash, a tab there excepted.
TEST(RestCalls, ContentRangeTotals) {
  // Some literals are split in two because a hex escape takes every hex digit that follows it, and
  // would otherwise swallow the digits of the range.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"0-0/57", 57},
      {"*/0", 0},
      {"0-0/*", 0},
      {"57", 57},
      {"", 0},
      {"0-0/+5", 5},
      {"0-0/-5", -5},
      {"0-0/-", 0},
      {"0-0/+", 0},
      {"0-0/1/2", 2},
      {"0-0/5 ", 0},
      {"0-0/0x10", 0},
      {std::string_view("0-0\t/57"), 57},  // a tab is allowed before the total
      {std::string_view("0-0/\t57"), 0},
      {std::string_view("0-0/57\x01", 7), 0},
      {std::string_view("\x7f" "0-0/57"), 0},
      {"0-0/\xc3\xa9" "57", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      // Leading zeros do not make a small total too large.
      {"00000000000000000000057", 57},
      {"0-0/-0000000000009223372036854775808", INT64_MIN},
      {"0-0/+00000000000000000000", 0},
      {"0-0/0000009223372036854775808", 0},
  };
  for (const auto& [range, total] : cases) EXPECT_EQ(content_range_total(range), total) << range;
}

// A paged read ends on a known total reached, never on a total it cannot read.
TEST(RestCalls, ContentRangeEndsOnlyOnAKnownTotal) {
  // Stricter than the total above: a plus sign or a space before the number makes the total
  // unknown here. Treating an unknown total as 0 could end a read while rows remain.
  const struct {
    std::string_view range;
    // Rows received over all pages so far, not in this page: the range 1000-1499/1500 ends the
    // read because 1,500 have arrived by then.
    std::uint64_t received;
    bool ends;
  } cases[] = {{"0-999/1000", 1000, true}, {"0-499/1500", 500, false}, {"1000-1499/1500", 1500, true},
               {"0-999/*", 1000, false},   {"*/0", 0, true},           {"", 0, false},
               {"0-9/ 10", 10, false},     {"0-9/+10", 10, false},     {"0-9/99999999999999999999", 10, false}};
  for (const auto& c : cases) EXPECT_EQ(content_range_ends(c.range, c.received), c.ends) << c.range;
}

TEST(RestCalls, StorefrontEventCount) {
  FakeCloud cloud;
  const std::string tok = cloud.user_token();
  auto client = test_client(cloud.url());
  // Two rows count: e1 lies exactly on the lower bound, which is included, and e2 after it. e3 is
  // one second early, e4 has another type and e5 another business.
  cloud.put_rows("cloud_storefront_events",
                 {{{"id", "e1"}, {"business_id", "b1"}, {"event_type", "page_view"}, {"created_at", "2025-04-30T19:00:00+00:00"}},
                  {{"id", "e2"}, {"business_id", "b1"}, {"event_type", "page_view"}, {"created_at", "2025-05-02T10:00:00+00:00"}},
                  {{"id", "e3"}, {"business_id", "b1"}, {"event_type", "page_view"}, {"created_at", "2025-04-30T18:59:59+00:00"}},
                  {{"id", "e4"}, {"business_id", "b1"}, {"event_type", "add_to_cart"}, {"created_at", "2025-05-02T10:00:00+00:00"}},
                  {{"id", "e5"}, {"business_id", "b2"}, {"event_type", "page_view"}, {"created_at", "2025-05-02T10:00:00+00:00"}}});
  EXPECT_EQ(storefront_event_count(*client, tok, "b1", "page_view", "2025-04-30T19:00:00+00:00").value(), 2);
  const auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  const FakeRequest& sent = log.back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/rest/v1/cloud_storefront_events");
  EXPECT_EQ(sent.param("business_id"), "eq.b1");
  EXPECT_EQ(sent.param("event_type"), "eq.page_view");
  EXPECT_EQ(sent.param("created_at"), "gte.2025-04-30T19:00:00+00:00");
  EXPECT_EQ(sent.param("select"), "id");
  // One id is the most that has to come back; the exact count asked for in the Prefer header
  // brings the total of 2 in Content-Range.
  EXPECT_EQ(sent.param("limit"), "1");
  // param() gives the decoded value, so the raw target is searched to see that the plus was sent
  // encoded.
  EXPECT_NE(sent.target.find("%2B00"), std::string::npos) << sent.target;
  EXPECT_EQ(sent.header("Prefer"), "count=exact");

  // A value holding the query's own separators stays one value.
  EXPECT_EQ(storefront_event_count(*client, tok, "b1&event_type=eq.add_to_cart", "page_view", "2025-01-01").value(), 0);
  EXPECT_EQ(cloud.requests().back().param("business_id"), "eq.b1&event_type=eq.add_to_cart");

  // The header alone decides: an error with a total counts it, one without counts 0.
  cloud.on_rpc("ranged", [](const FakeRequest& r) {
    return FakeReply{403, Json::object(), std::nullopt, {{"Content-Range", r.param("r")}}};
  });
  EXPECT_EQ(cloud_count(*client, tok, RestQuery::rpc("ranged").param("r", "*/12").build().value()).value(), 12);
  // A refusal without a total is still a value, 0. A cloud that gives no answer at all, as with
  // the closed port below, is an error instead.
  cloud.fail_next("/rest/v1/cloud_storefront_events", 401, R"({"message":"JWT expired"})");
  EXPECT_EQ(storefront_event_count(*client, tok, "b1", "page_view", "2025-01-01").value(), 0);

  auto nowhere = test_client(FakeCloud::closed_port_url());
  auto unreachable = storefront_event_count(*nowhere, tok, "b1", "page_view", "2025-01-01");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, CloudError::Kind::Unreachable);
}

TEST(RestCalls, EdgeFunctionsAndSmallCalls) {
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  auto client = test_client(cloud.url());
  Json seen;
  cloud.on_function("echo", [&](const FakeRequest& r) {
    seen = r.json();
    return FakeReply{200, Json{{"ok", true}}};
  });
  cloud.on_function("soft-refusal", [](const FakeRequest&) { return FakeReply{200, Json{{"error", "E"}}}; });
  // The message ends up in the error with the status in front, "400: M", whereas an error field
  // inside a 200 reply is reported without a status.
  cloud.on_function("hard-refusal", [](const FakeRequest&) { return FakeReply{400, Json{{"error", ""}, {"message", "M"}}}; });
  // With no text in the body to show, the fixed unreachable wording follows the status.
  cloud.on_function("empty-refusal", [](const FakeRequest&) { return FakeReply{400, Json(nullptr)}; });

  EXPECT_EQ(call_edge_function(*client, tok, "echo", Json{{"businessId", "theirs"}, {"x", 1}}, "mine").value(),
            (Json{{"ok", true}}));
  // The business passed as an argument replaces any businessId in the body, and the other fields
  // go through unchanged.
  EXPECT_EQ(seen, (Json{{"businessId", "mine"}, {"x", 1}}));
  EXPECT_EQ(call_edge_function(*client, tok, "soft-refusal", nullptr, "b").error(), CloudError::api("E"));
  EXPECT_EQ(call_edge_function(*client, tok, "hard-refusal", nullptr, "b").error(), CloudError::api("400: M"));
  EXPECT_EQ(call_edge_function(*client, tok, "empty-refusal", nullptr, "b").error(),
            CloudError::api("400: " + std::string(kCloudUnreachable)));

  // A string is handed back as it came; a number or a missing key gives the error, marked here by
  // nullopt.
  const std::pair<Json, std::optional<std::string>> keys[] = {
      {Json{{"key", ""}}, ""}, {Json{{"key", "k-1"}}, "k-1"}, {Json{{"key", 5}}, std::nullopt}, {Json::object(), std::nullopt}};
  for (const auto& [answer, want] : keys) {
    cloud.on_function("retail-get-google-maps-key", [answer](const FakeRequest&) { return FakeReply{200, answer}; });
    auto got = google_maps_key(*client, tok);
    if (want) {
      EXPECT_EQ(got.value(), *want);
    } else {
      EXPECT_EQ(got.error(), CloudError::api("Maps are not set up."));
    }
  }

  cloud.put_rows("cloud_settings", {});
  ASSERT_TRUE(save_cloud_setting(*client, tok, "b1", "idle_minutes", "15").has_value());
  // Saving the same key for the same business again replaces its value, so one row remains.
  ASSERT_TRUE(save_cloud_setting(*client, tok, "b1", "idle_minutes", "20").has_value());
  auto settings = cloud.rows("cloud_settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["value"], "20");

  // The procedure answers a list of one object, and the caller gets the object itself. The echoed
  // id shows that the business was sent in the body.
  cloud.on_rpc("ai_assistant_status", [](const FakeRequest& r) {
    return FakeReply{200, Json::array({Json{{"for", r.json()["p_business_id"]}}})};
  });
  EXPECT_EQ(fetch_ai_assistant_status(*client, tok, "b1").value(), (Json{{"for", "b1"}}));
  EXPECT_EQ(json_member(Json{{"kind", "x"}}, "kind"), "x");
  // Asking a list for a named member gives null, where the JSON library's own indexing would
  // throw.
  EXPECT_EQ(json_member(Json::array(), "kind"), Json(nullptr));
}

class RestLocalSettings : public StoreTest {};

TEST_F(RestLocalSettings, LogoAndSettingAddresses) {
  const struct {
    const char* id;
    const char* key;
    // An address may be stored bare or as quoted JSON text; both read back without quotes.
    Json value;
  } rows[] = {{"s1", "businessLogo", "\"https://cdn.test/b.png\""},
              {"s2", "site_logo_url", "https://cdn.test/site.png"},
              {"s3", "signature", "uploads/sig.png"},
              {"s4", "stamp", "\"http://cdn.test/stamp.png\""}};
  for (const auto& r : rows) {
    UNWRAP(upsert_row(conn(), "cloud_settings",
                      Json{{"id", r.id}, {"business_id", "b1"}, {"key", r.key}, {"value", r.value}}));
  }
  unlock();
  // Both logo keys hold an address, and site_logo_url wins over businessLogo.
  EXPECT_EQ(business_logo_url(*store_, "b1"), "https://cdn.test/site.png");
  EXPECT_EQ(cloud_setting_value(*store_, "b1", "businessLogo"), "https://cdn.test/b.png");
  EXPECT_EQ(cloud_setting_value(*store_, "b1", "stamp"), "http://cdn.test/stamp.png");
  // A relative path is not a web address, so it reads as no value, while plain http is accepted.
  EXPECT_EQ(cloud_setting_value(*store_, "b1", "signature"), std::nullopt);
  EXPECT_EQ(business_logo_url(*store_, "b2"), std::nullopt);
}

}  // namespace
}  // namespace pos::test
