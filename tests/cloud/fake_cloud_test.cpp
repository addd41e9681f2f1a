/*
 * Tests the cloud double through the same HTTP client the cloud code uses. A test usually seeds
 * tables with put_rows, sends requests with a signed-in user's token, then checks both the answer
 * and the rows the double holds, since an answer alone does not show what was stored. Faults, row
 * caps and refusals are set on the double before the request they should affect. Each test builds
 * its own FakeCloud, so no rows, sessions or faults carry over. Where time matters, a ManualClock
 * drives the double and is detached again with use_clock(nullptr).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/rest/rest_query.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

// The double's own promises that the sync engine and the tests above lean on.
TEST(FakeCloud, WritesAnswerEvenWhenNothingMatchedAndCarryDate) {
  FakeCloud cloud;
  const auto tok = cloud.user_token();
  cloud.put_rows("items", {Json{{"id", "i1"}, {"qty", 1}}});
  auto client = test_client(cloud.url());
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("items").eq("id", "nope").build().value(), tok);
  patch.json(Json{{"qty", 5}});
  auto r = patch.send();
  ASSERT_TRUE(r.has_value());
  // No row has the id "nope", yet the answer is 204. A caller cannot tell from the status that its
  // write changed nothing.
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(r->header("Date").empty());
  auto del = cloud_request(*client, "DELETE", RestQuery::table("items").eq("id", "nope").build().value(), tok).send();
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->status, 204);
  EXPECT_EQ(cloud.rows("items").size(), 1u);

  // A plain POST without on_conflict is an insert, so the id already present is an error and not a
  // merge.
  auto dup = cloud_request(*client, "POST", "/rest/v1/items", tok);
  dup.json(Json{{"id", "i1"}, {"qty", 2}});
  EXPECT_EQ(cloud_send_json(dup).error(), CloudError::api("duplicate key value violates unique constraint"));
}

// Rows the cloud takes carry its own time, whatever the till stamped; its Date is that clock too.
TEST(FakeCloud, StampsEveryRowItTakesWithItsOwnClock) {
  FakeCloud cloud;
  // Time stands at 10:00 UTC until the test advances it, which lets the stamps below be compared
  // as exact text.
  ManualClock clock(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10));
  cloud.use_clock(&clock);
  const auto tok = cloud.user_token();
  cloud.put_rows("items", {Json{{"id", "i1"}, {"qty", 1}}});
  auto client = test_client(cloud.url());
  // A day older than the double's clock, so a stamp wrongly taken from the body would show in the
  // rows.
  const std::string old_stamp = "2024-04-30T08:00:00.000000+00:00";

  auto upsert = cloud_request(*client, "POST", "/rest/v1/items?on_conflict=id", tok);
  // With on_conflict=id this makes the POST an upsert, and the answer carries the stored rows. i1
  // exists and is merged; i2 is new and sent without a stamp.
  upsert.header("Prefer", "resolution=merge-duplicates,return=representation");
  upsert.json(Json::array({Json{{"id", "i1"}, {"qty", 2}, {"updated_at", old_stamp}}, Json{{"id", "i2"}, {"qty", 3}}}));
  EXPECT_EQ(cloud_send_json(upsert).value(),
            Json::array({Json{{"id", "i1"}, {"qty", 2}, {"updated_at", "2024-05-01T10:00:00.000000+00:00"}},
                         Json{{"id", "i2"}, {"qty", 3}, {"updated_at", "2024-05-01T10:00:00.000000+00:00"}}}));

  // Moving the clock between the writes tells the stamps apart: the patched i2 gets 10:05 while
  // the untouched i1 keeps 10:00.
  clock.advance(std::chrono::minutes(5));
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("items").eq("id", "i2").build().value(), tok);
  patch.json(Json{{"qty", 4}, {"updated_at", old_stamp}});
  auto r = patch.send();
  ASSERT_TRUE(r.has_value());
  // The header is the same instant as the stamp, in HTTP date form.
  EXPECT_EQ(r->header("Date"), "Wed, 01 May 2024 10:05:00 GMT");
  EXPECT_EQ(cloud.rows("items").at(1)["updated_at"], "2024-05-01T10:05:00.000000+00:00");
  EXPECT_EQ(cloud.rows("items").at(0)["updated_at"], "2024-05-01T10:00:00.000000+00:00");
  EXPECT_EQ(cloud.stamp(), "2024-05-01T10:05:00.000000+00:00");
  // The clock is declared after the cloud and so is destroyed before it. Detaching it keeps the
  // double from holding a pointer to a dead object.
  cloud.use_clock(nullptr);
}

// A table the service keeps no `updated_at` on: the double stamps none on what it takes, and a
// filter on the column, or a body carrying it, is refused as a column the table does not have.
TEST(FakeCloud, KeepsNoVersionWhereTheServiceKeepsNone) {
  FakeCloud cloud;
  const auto tok = cloud.user_token();
  cloud.put_rows("cloud_supplier_bill_payments", {Json{{"id", "p1"}, {"amount", 40}, {"updated_at", "2024-05-01"}}});
  cloud.put_rows("cloud_taxes", {});
  // Seeding follows the table's columns as well: the updated_at given to put_rows above is not
  // kept.
  EXPECT_FALSE(cloud.rows("cloud_supplier_bill_payments")[0].contains("updated_at"));
  auto client = test_client(cloud.url());

  auto insert = cloud_request(*client, "POST", "/rest/v1/cloud_supplier_bill_payments", tok);
  insert.header("Prefer", "return=representation");
  // Both whole-answer comparisons below would fail if a stamp were added, first on insert and then
  // on patch.
  insert.json(Json{{"id", "p2"}, {"amount", 10}});
  EXPECT_EQ(cloud_send_json(insert).value(), Json::array({Json{{"id", "p2"}, {"amount", 10}}}));
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("cloud_supplier_bill_payments").eq("id", "p2").build().value(), tok);
  patch.header("Prefer", "return=representation");
  patch.json(Json{{"amount", 12}});
  EXPECT_EQ(cloud_send_json(patch).value(), Json::array({Json{{"id", "p2"}, {"amount", 12}}}));

  const std::string no_column = "column cloud_supplier_bill_payments.updated_at does not exist";
  // A delete guarded by a version fails as a whole. It does not fall back to matching the id
  // alone, which would remove p1.
  auto on_version = cloud_request(
      *client, "DELETE",
      RestQuery::table("cloud_supplier_bill_payments").eq("id", "p1").eq("updated_at", "2024-05-01").build().value(), tok);
  EXPECT_EQ(cloud_send_json(on_version).error(), CloudError::api(no_column));
  auto since = cloud_request(*client, "GET", "/rest/v1/cloud_supplier_bill_payments?select=*&updated_at=gte.2024-05-01", tok);
  EXPECT_EQ(cloud_send_json(since).error(), CloudError::api(no_column));
  auto stamped = cloud_request(*client, "POST", "/rest/v1/cloud_supplier_bill_payments", tok);
  stamped.json(Json{{"id", "p3"}, {"amount", 5}, {"updated_at", "2024-05-01"}});
  EXPECT_FALSE(cloud_send_json(stamped).has_value());
  // p1 and p2 remain: the refused delete removed nothing and the refused insert added no p3.
  EXPECT_EQ(cloud.rows("cloud_supplier_bill_payments").size(), 2u);

  // A table with versions is stamped as before.
  auto tax = cloud_request(*client, "POST", "/rest/v1/cloud_taxes", tok);
  tax.header("Prefer", "return=representation");
  tax.json(Json{{"id", "t1"}, {"rate", 8}});
  EXPECT_TRUE(cloud_send_json(tax).value()[0].contains("updated_at"));
}

TEST(FakeCloud, PagingAndEmbeds) {
  FakeCloud cloud;
  cloud.put_rows("orders", {Json{{"id", "o1"}, {"cat", "c1"}}, Json{{"id", "o2"}, {"cat", "c2"}}, Json{{"id", "o3"}}});
  cloud.put_rows("categories", {Json{{"id", "c1"}, {"name", "Tea"}, {"code", "T"}}, Json{{"id", "c2"}, {"name", "Rice"}}});
  // Links orders.cat to categories.id. The embed in the select below depends on this relation.
  cloud.relate("orders", "categories", "cat", "id", true);
  auto client = test_client(cloud.url());
  const auto tok = cloud.user_token();
  // Skips o1 and takes the next two. The embed names one column, so the category's id and code
  // must stay out of the answer.
  auto req = cloud_request(*client, "GET", "/rest/v1/orders?select=id,categories(name)&order=id&offset=1&limit=2", tok);
  req.header("Prefer", "count=exact");
  auto r = req.send();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200) << r->body;
  // Positions count from 0, so the second and third rows are 1-2. The total of 3 is there because
  // the request asked for count=exact.
  EXPECT_EQ(r->header("Content-Range"), "1-2/3");
  // o3 has no category and still appears, with null in the embed's place.
  EXPECT_EQ(json_or_null(r->body), (Json::array({Json{{"id", "o2"}, {"categories", {{"name", "Rice"}}}},
                                                 Json{{"id", "o3"}, {"categories", nullptr}}})));
  // An embed without a declared relation is an error, not an empty field.
  auto unknown = cloud_send_json(cloud_request(*client, "GET", "/rest/v1/orders?select=id,nope(x)", tok));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().text.starts_with("Could not find a relationship"));
}

TEST(FakeCloud, LogoutEndsTheSessionsItsScopeNames) {
  // Leaving the scope out acts as "global". "local" ends just the calling session, and "others"
  // ends the user's remaining ones while the caller stays signed in.
  const struct {
    const char* scope;  // empty: none sent
    bool mine, other;   // whose refresh still works afterwards
  } cases[] = {{"", false, false}, {"global", false, false}, {"local", false, true}, {"others", true, false}};
  for (const auto& c : cases) {
    FakeCloud cloud;
    const auto user = cloud.add_user("ana@shop.test", "pw");
    const Json mine = cloud.issue_session(user);
    // A second session of the same user, as from another device.
    const Json other = cloud.issue_session(user);
    // Another user's session, which must survive whatever the scope.
    const Json stranger = cloud.issue_session(cloud.add_user("bo@shop.test", "pw"));
    auto client = test_client(cloud.url());
    const std::string path = std::string("/auth/v1/logout") + (*c.scope ? std::string("?scope=") + c.scope : "");
    auto out = cloud_request(*client, "POST", path, mine["access_token"].get<std::string>()).send();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, 204) << c.scope;
    // Tries a real refresh, so it spends the session's token when it works. Each session is
    // therefore tried once per case.
    const auto refreshes = [&](const Json& session) {
      auto req = cloud_request(*client, "POST", "/auth/v1/token?grant_type=refresh_token");
      req.json(Json{{"refresh_token", session["refresh_token"]}});
      auto r = req.send();
      return r && r->status == 200;
    };
    EXPECT_EQ(refreshes(mine), c.mine) << c.scope;
    EXPECT_EQ(refreshes(other), c.other) << c.scope;
    EXPECT_TRUE(refreshes(stranger)) << c.scope;
    // The caller's access token ends at once along with its session, so it stays valid just for
    // "others".
    EXPECT_EQ(cloud.access_token_valid(mine["access_token"].get<std::string>()), std::string_view(c.scope) == "others")
        << c.scope;
  }
  FakeCloud cloud;
  auto client = test_client(cloud.url());
  const auto bad = cloud_request(*client, "POST", "/auth/v1/logout?scope=all", cloud.user_token()).send();
  ASSERT_TRUE(bad.has_value());
  // An unknown scope is answered with 400 and not treated as the default.
  EXPECT_EQ(bad->status, 400);
}

// As the database does: a null column is in no filter but "is", and sorts after every value
// going up and before them going down.
TEST(FakeCloud, NullsAreLeftOutOfNegatedFiltersAndSortLastGoingUp) {
  FakeCloud cloud;
  // b has a null status and d has no status at all; both must behave as null. b also has no "at",
  // which puts it at the end that nulls sort to.
  cloud.put_rows("items", {Json{{"id", "a"}, {"status", "open"}, {"at", "2"}}, Json{{"id", "b"}, {"status", nullptr}},
                           Json{{"id", "c"}, {"status", "shut"}, {"at", "1"}}, Json{{"id", "d"}, {"at", "3"}}});
  auto client = test_client(cloud.url());
  const auto tok = cloud.user_token();
  // Joins the ids in answer order, so one short string checks both the filter and the sorting. A
  // failed request gives its error text, which then shows in the mismatch.
  const auto ids = [&](const std::string& query) {
    auto rows = cloud_send_json(cloud_request(*client, "GET", "/rest/v1/items?select=id&" + query, tok));
    std::string out;
    if (!rows) return "error: " + rows.error().text;
    for (const auto& r : *rows) out += r["id"].get<std::string>();
    return out;
  };
  // "neq.open" gives just c, because the nulls of b and d do not count as different from "open".
  // In the "or" case c passes by its status and d by its "at" of 3, giving "cd". Sorting by "at"
  // gives 1, 2, 3, null, or "cadb"; descending puts the null first, and nullsfirst and nullslast
  // override that.
  const std::pair<const char*, const char*> cases[] = {
      {"status=not.in.(shut)&order=id", "a"},        {"status=not.eq.shut&order=id", "a"},
      {"status=not.ilike.sh*&order=id", "a"},       {"status=neq.open&order=id", "c"},
      {"status=not.is.null&order=id", "ac"},        {"status=is.null&order=id", "bd"},
      {"or=(status.not.eq.open,at.gt.2)&order=id", "cd"},
      {"order=at", "cadb"},                         {"order=at.desc", "bdac"},
      {"order=at.nullsfirst", "bcad"},              {"order=at.desc.nullslast", "dacb"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(ids(query), want) << query;
}

TEST(FakeCloud, AnswersHoldAtMostTheRowCapAndRefusedInsertsCarryTheDatabasesCode) {
  FakeCloud cloud;
  std::vector<Json> rows;
  // Starting at 10000 keeps the ids equally long, so their order as text is also their order as
  // numbers.
  for (int i = 0; i < 1200; ++i) rows.push_back(Json{{"id", std::to_string(10000 + i)}});
  cloud.put_rows("items", rows);
  auto client = test_client(cloud.url());
  const auto tok = cloud.user_token();
  // Gives the row count and the range together. The total reads "*" because no count was asked
  // for.
  const auto got = [&](const std::string& query) {
    auto r = cloud_request(*client, "GET", "/rest/v1/items?select=id&order=id" + query, tok).send();
    const Json body = r ? json_or_null(r->body) : Json();
    return std::to_string(body.size()) + " " + (r ? r->header("Content-Range") : "");
  };
  EXPECT_EQ(got(""), "1000 0-999/*");
  // A larger limit does not lift the cap. The reader has to page on: the next request starts at
  // 1000 and gets the last 200 of the 1200 rows.
  EXPECT_EQ(got("&limit=5000"), "1000 0-999/*");
  EXPECT_EQ(got("&limit=5000&offset=1000"), "200 1000-1199/*");
  cloud.set_max_rows(300);
  // The cap applies after the offset, so 300 rows from position 100 are 100-399.
  EXPECT_EQ(got("&offset=100"), "300 100-399/*");

  // From here on, changes to the table are refused in two ways: an insert is an error, while a
  // patch just finds no row it may change.
  cloud.refuse_changes("items", true);
  auto insert = cloud_request(*client, "POST", "/rest/v1/items", tok);
  insert.header("Prefer", "return=representation").json(Json{{"id", "new"}});
  auto refused = insert.send();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(json_or_null(refused->body)["code"], "42501");
  // Sends the same request a second time, now through the helper that turns the refusal into a
  // CloudError with the database's sentence.
  EXPECT_EQ(cloud_send_json(insert).error(),
            CloudError::api("new row violates row-level security policy for table \"items\""));
  auto patch = cloud_request(*client, "PATCH", "/rest/v1/items?id=eq.10000", tok);
  patch.header("Prefer", "return=representation").json(Json{{"n", 1}});
  // The row with id 10000 exists, yet the patch succeeds with an empty list. A caller has to look
  // at the returned rows to notice that nothing changed.
  EXPECT_EQ(cloud_send_json(patch).value(), Json::array());
  EXPECT_EQ(cloud.rows("items").size(), 1200u);
}

TEST(FakeCloud, ApplyThenDropLosesTheAnswerButKeepsTheChange) {
  FakeCloud cloud;
  cloud.put_rows("items", {Json{{"id", "i1"}, {"qty", 1}}});
  auto client = test_client(cloud.url());
  // Set before the request is sent: the double carries out the write first and then drops the
  // connection.
  cloud.drop_after_apply("/rest/v1/items");
  auto patch = cloud_request(*client, "PATCH", RestQuery::table("items").eq("id", "i1").build().value(),
                             cloud.user_token());
  patch.json(Json{{"qty", 9}});
  // The cloud was reached, so this is no lost connection: an error with its text.
  const auto lost = cloud_send_json(patch);
  ASSERT_FALSE(lost.has_value());
  // Other, not Unreachable: code that took this for an unreached cloud would wrongly conclude that
  // the write had not happened.
  EXPECT_EQ(lost.error().kind, CloudError::Kind::Other);
  EXPECT_FALSE(lost.error().text.empty());
  // The new quantity is stored although the caller saw an error.
  EXPECT_EQ(cloud.rows("items")[0]["qty"], 9);
}

// The random faults of one seed fall on the same requests however the requests of different
// tables interleave (a till pulls its tables side by side), and another seed moves them.
TEST(FakeCloud, RandomFaultsFollowEachRequestNotTheOrderTheyCame) {
  // Which of twenty reads of each of two tables failed, the tables read in `order`.
  const auto failures = [](std::uint64_t seed, const std::string& order) {
    // A new double for each call, so the results can differ just by seed and order.
    FakeCloud cloud;
    cloud.put_rows("items", {});
    cloud.put_rows("others", {});
    const auto tok = cloud.user_token();
    auto client = test_client(cloud.url());
    cloud.random_faults("/rest/v1/", 0.3, 0, seed);
    std::map<std::string, std::vector<bool>> failed;
    for (int round = 0; round < 20; ++round) {
      // "io" reads items first in each round and "oi" reads others first. Each table still gets
      // the same twenty reads in the same sequence.
      for (const char which : order) {
        const std::string table = which == 'i' ? "items" : "others";
        auto r = cloud_request(*client, "GET", "/rest/v1/" + table + "?select=*", tok).send();
        EXPECT_TRUE(r.has_value());
        // An injected fault arrives as an answer with status 503, not as a failed send, so the
        // check above still holds for it.
        failed[table].push_back(r && r->status == 503);
      }
    }
    return failed;
  };
  const auto first = failures(5, "io");
  // Results are kept per table, so they can be compared although the tables were read in the
  // opposite order. Faults drawn from one shared sequence would move between the tables here.
  EXPECT_EQ(failures(5, "oi"), first);
  EXPECT_NE(failures(6, "io"), first);
  // Some of each table's reads failed and some went through: the share is drawn, not fixed.
  for (const auto& [table, reads] : first) {
    // Without these two checks, a double that failed all reads or none could pass the comparison
    // of the two orders.
    EXPECT_NE(std::ranges::count(reads, true), 0) << table;
    EXPECT_NE(std::ranges::count(reads, false), 0) << table;
  }
}

TEST(FakeCloud, RefreshTokensServeOnceAndCallsNeedASignedInUser) {
  FakeCloud cloud;
  ManualClock clock(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10));
  cloud.use_clock(&clock);
  const auto user = cloud.add_user("a@b.test", "pw");
  auto client = test_client(cloud.url());
  const auto first = read_tokens(cloud.issue_session(user)).value();
  set_session(*client, first);
  // Spends the first refresh token; the reuse window tested below starts at this moment.
  const auto renewed = refresh_session(*client, first);
  ASSERT_TRUE(renewed.has_value());
  auto again = cloud_request(*client, "POST", "/auth/v1/token?grant_type=refresh_token");
  again.json(Json{{"refresh_token", first.refresh_token}});
  // Within ten seconds of its use the spent token is taken again: a fresh access token beside the
  // renewal's own refresh token, which stays the one that serves.
  clock.advance(std::chrono::seconds(10));
  const auto reused = cloud_send_json(again);
  ASSERT_TRUE(reused.has_value()) << reused.error().text;
  // The reuse hands back the renewal's refresh token and does not start another line of tokens, so
  // both callers end up holding the same one.
  EXPECT_EQ((*reused)["refresh_token"], renewed->refresh_token);
  EXPECT_NE((*reused)["access_token"], renewed->access_token);
  EXPECT_TRUE(cloud.access_token_valid((*reused)["access_token"].get<std::string>()));
  // Past that, it is refused.
  clock.advance(std::chrono::seconds(1));
  // Eleven seconds after its use, the same request fails. Exactly ten still passed, so the limit
  // itself belongs to the window.
  auto r = cloud_send_json(again);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Invalid Refresh Token: Refresh Token Not Found");
  // The renewal and the reuse at ten seconds both count as granted; the attempt at eleven is the
  // one refusal.
  EXPECT_EQ(cloud.refreshes_granted(), 2);
  EXPECT_EQ(cloud.refreshes_refused(), 1);
  // A renewal spent in turn, or a session signed out, leaves nothing for the old token to reuse.
  const auto next = refresh_session(*client, *renewed);
  ASSERT_TRUE(next.has_value());
  auto reuse_renewed = cloud_request(*client, "POST", "/auth/v1/token?grant_type=refresh_token");
  reuse_renewed.json(Json{{"refresh_token", renewed->refresh_token}});
  // The clock has not moved since the second renewal, so the token just spent is still inside its
  // window.
  EXPECT_TRUE(cloud_send_json(reuse_renewed).has_value());
  sign_out_cloud(*client);
  // The same request fails with no time passed. The sign-out is what ends the reuse, not the
  // window running out.
  EXPECT_FALSE(cloud_send_json(reuse_renewed).has_value());
  cloud.use_clock(nullptr);

  cloud.put_rows("items", {});
  // The function is registered, so the refusals below come from the missing or unknown token and
  // not from an unknown path.
  cloud.on_rpc("noop", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  for (const auto* path : {"/rest/v1/items?select=*", "/rest/v1/rpc/noop"}) {
    EXPECT_EQ(cloud_send_json(cloud_request(*client, "GET", path)).error(), CloudError::api("JWT expired")) << path;
    EXPECT_EQ(cloud_send_json(cloud_request(*client, "GET", path, "bogus")).error(), CloudError::api("JWT expired"))
        << path;
  }
  // The same read succeeds with an issued token, which shows that the token was what the refusals
  // were about.
  EXPECT_TRUE(cloud_send_json(cloud_request(*client, "GET", "/rest/v1/items?select=*", first.access_token)).has_value());
}

// Test programs run side by side: a port that was merely free when asked for is soon another
// program's listener, and an offline run would then talk to a stranger's cloud.
TEST(FakeCloud, TheClosedPortStaysClosedToOtherListeners) {
  const std::string url = FakeCloud::closed_port_url();
  // The port is the text after the last colon of the address.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Address reuse is switched on to give the bind its best chance; the port must stay closed even
  // to such a listener.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Taking the port means both binding and listening. With address reuse a bind may succeed on its
  // own, and that does not yet accept connections.
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
  ::close(fd);
  EXPECT_FALSE(taken) << "another listener took " << url;

  // Being held must not make the port answer: a client still gets the plain unreachable error that
  // offline tests depend on.
  auto answer = cloud_request(*test_client(url), "GET", "/auth/v1/health").send();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), CloudError::unreachable());
}

}  // namespace
}  // namespace pos::test
