// The customers of the local store as the customer screens read and change them: the list with
// its search and filters, the tag counts, the duplicate check, the deletion's refusals and what
// an import is planned against.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_import_basis.hpp"
#include "core/customers/customer_queries.hpp"
#include "core/customers/customer_removal.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Fixture for the customer screens' queries and changes. Rows go in as JSON text through keep and
// come back as lists of names or ids, so the tests pin the order of the results as well as their
// content.
class CustomerStore : public StoreTest {
 protected:
  // ASSERT_TRUE needs a function that returns void and leaves only this helper: when a row is
  // refused the test counts as failed but runs on, so the message carries the row's JSON to
  // explain the mismatches that follow.
  void keep(const char* table, const std::string& json) {
    auto r = upsert_row(conn(), table, Json::parse(json));
    ASSERT_TRUE(r.has_value()) << json << ": " << r.error().text;
  }
  // Reads for business b1 only. Each result is a JSON text; a customer without a name comes back
  // as "", while a name of another JSON type would make value() throw, so list tests store text
  // names.
  std::vector<std::string> names(const CustomerListQuery& q) {
    std::vector<std::string> out;
    for (const auto& text : UNWRAP(query_customers(conn(), "b1", q))) out.push_back(Json::parse(text).value("name", ""));
    return out;
  }
  // For rows already parsed, as the duplicate check returns them; the order they came in is kept.
  static std::vector<std::string> ids(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value("id", ""));
    return out;
  }
  // Counts the whole outbox, whatever the business or table, so it is of use only as a difference
  // taken around one command.
  std::int64_t outbox_entries() { return UNWRAP(conn().query_int("SELECT count(*) FROM outbox")); }
};

TEST_F(CustomerStore, ListSearchesAndFiltersWithBoundValues) {
  keep("cloud_customers", R"({"id":"c1","business_id":"b1","name":"Ann Lee","mobile":"7771234","email":"ann@reef.test",
                             "type":"individual","customer_group":"Retail","tags":["vip","new"]})");
  // The name holds a real percent sign, and tags is a plain text here instead of an array; both
  // forms of tags have to be found.
  keep("cloud_customers", R"({"id":"c2","business_id":"b1","name":"bob 50% Off","type":"business",
                             "customer_group":"All","tags":"vip"})");
  // Differs from "axb Shop" at the second character, where an underscore read as a LIKE wildcard
  // would match both names.
  keep("cloud_customers", R"({"id":"c3","business_id":"b1","name":"a_b Store","customer_group":"Wholesale"})");
  keep("cloud_customers", R"({"id":"c4","business_id":"b1","name":"axb Shop","tags":["all"]})");
  // Once these tags are written as JSON, the quotes and the backslash are escaped, so a search
  // over that raw JSON text would miss what the user typed. The cases below search for the
  // unescaped characters.
  keep("cloud_customers", R"({"id":"c5","business_id":"b1","name":"Cafe North",
                             "tags":["wholesale \"north\"","\u078b\u07a8\u0788\u07ac\u0780\u07a8","a\\b"]})");
  // The number 50 as a tag separates the two ways of looking: the search for "50" finds Dee
  // through it, the exact tag filter "50" does not.
  keep("cloud_customers", R"({"id":"c6","business_id":"b1","name":"Dee","tags":[50]})");
  // Would match both the search "ann" and the tag "vip", so a query that forgot the business would
  // show it.
  keep("cloud_customers", R"({"id":"c9","business_id":"b2","name":"Ann Elsewhere","tags":["vip"]})");

  // Case is folded towards lower case, which decides the first place: the underscore (0x5F) sorts
  // before "n" (0x6E), but would sort after "N" (0x4E) if names were folded to capitals.
  const std::vector<std::string> every = {"a_b Store", "Ann Lee", "axb Shop", "bob 50% Off", "Cafe North", "Dee"};
  struct Case {
    const char* what;
    CustomerListQuery q;
    std::vector<std::string> names;
  };
  // Sets the search alone; the other members keep their defaults, which the first case shows to
  // filter nothing.
  const auto search = [](const char* s) { return CustomerListQuery{.search = s}; };
  // A percent sign in the search is not taken literally but an underscore is: "50%" also finds
  // Dee, who has no percent sign anywhere, while "a_b" leaves out "axb Shop". The word all is
  // special for kind and group in lower case only, and not at all for tags.
  const std::vector<Case> cases = {
      {"nothing given: every customer of the business by name, case aside", {}, every},
      {"a search of spaces searches nothing", search("   "), every},
      {"\"50%\" finds what \"50\" finds", search("50%"), {"bob 50% Off", "Dee"}},
      {"\"50\"", search("50"), {"bob 50% Off", "Dee"}},
      {"\"a_b\" matches only a literal underscore", search("a_b"), {"a_b Store"}},
      {"the mobile and the e-mail, ASCII case aside", search("REEF.test"), {"Ann Lee"}},
      {"a tag array and a tag text", search("VIP"), {"Ann Lee", "bob 50% Off"}},
      {"a tag with quotes", search("\"north\""), {"Cafe North"}},
      {"a tag in Thaana", search("\u078b\u07a8\u0788\u07ac"), {"Cafe North"}},
      {"a backslash is a backslash", search("a\\b"), {"Cafe North"}},
      {"kind individual takes customers without a type", {.kind = "individual"},
       {"a_b Store", "Ann Lee", "axb Shop", "Cafe North", "Dee"}},
      {"kind all is every kind", {.kind = "all"}, every},
      {"kind is exact", {.kind = "Business"}, {}},
      {"group All is the group named All", {.group = "All"}, {"bob 50% Off"}},
      {"group all is every group", {.group = "all"}, every},
      {"an empty group filters nothing", {.group = ""}, every},
      {"tag vip: an array entry, or a tags text", {.tag = "vip"}, {"Ann Lee", "bob 50% Off"}},
      {"tag all is the tag all", {.tag = "all"}, {"axb Shop"}},
      {"a tag with quotes, exactly", {.tag = "wholesale \"north\""}, {"Cafe North"}},
      {"a tag is exact", {.tag = "VIP"}, {}},
      {"a number entry is no text tag", {.tag = "50"}, {}},
      {"search and tag together", {.search = "ann", .tag = "vip"}, {"Ann Lee"}},
      {"a limit", {.limit = 2}, {"a_b Store", "Ann Lee"}},
  };
  // EXPECT_EQ lets the loop go on, so one run reports each case that differs.
  for (const auto& c : cases) EXPECT_EQ(names(c.q), c.names) << c.what;
}

// Three names are equal once case is set aside, so only the id can order them. Without that second
// key two pages could repeat one customer and skip another. k0 has the lowest id yet comes last,
// because the name is compared first.
TEST_F(CustomerStore, PagesWithAnOffsetKeepEqualNamesInIdOrder) {
  // Stored out of id order, so that the order of insertion cannot pass for the order expected.
  for (const char* row : {R"({"id":"k3","business_id":"b1","name":"ann"})", R"({"id":"k1","business_id":"b1","name":"ANN"})",
                          R"({"id":"k2","business_id":"b1","name":"Ann"})", R"({"id":"k0","business_id":"b1","name":"Bea"})"}) {
    keep("cloud_customers", row);
  }
  const auto page_ids = [&](std::uint64_t limit, std::uint64_t offset) {
    std::vector<std::string> out;
    for (const auto& text : UNWRAP(query_customers(conn(), "b1", {.limit = limit, .offset = offset}))) {
      out.push_back(Json::parse(text).value("id", ""));
    }
    return out;
  };
  // The page boundary falls inside the equal names: k1 and k2 on the first page, k3 and then Bea's
  // k0 on the second.
  EXPECT_EQ(page_ids(2, 0), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(page_ids(2, 2), (std::vector<std::string>{"k3", "k0"}));
  // Offset 4 is just past the four customers and gives an empty list, not an error.
  EXPECT_EQ(page_ids(2000, 4), std::vector<std::string>{});
}

TEST_F(CustomerStore, TagCountsReadArraysOfTextsOnly) {
  // A business without customers gives an empty list, not an error.
  EXPECT_TRUE(UNWRAP(count_customer_tags(conn(), "b1")).empty());
  // Gives vip 12 and new 3. Counts compared as text would put "3" ahead of "12" in descending
  // order, so these numbers also show that they are compared as numbers.
  for (int i = 0; i < 12; ++i) {
    const std::string tags = i < 3 ? R"(["vip","new"])" : R"(["vip"])";
    keep("cloud_customers", R"({"id":"t)" + std::to_string(i) + R"(","business_id":"b1","tags":)" + tags + "}");
  }
  // A text is no list of tags; another business's customers count for it alone; a tag twice in
  // one list counts twice; equal counts come in tag order.
  keep("cloud_customers", R"({"id":"u1","business_id":"b1","tags":"vip"})");
  keep("cloud_customers", R"({"id":"u2","business_id":"b2","tags":["vip"]})");
  keep("cloud_customers", R"({"id":"u3","business_id":"b1","tags":["old","old","gold","gold"]})");
  const auto counts = UNWRAP(count_customer_tags(conn(), "b1"));
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& [tag, count] : counts) got.emplace_back(tag, count);
  // vip stays at 12: reading u1's text as a tag would add one, and so would counting u2 of the
  // other business.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"vip", 12}, {"new", 3}, {"gold", 2}, {"old", 2}}));

  // One entry that is not text fails the count for its whole business; a nested list is no tag
  // named by its JSON text, even beside a text tag spelled as that JSON.
  const struct {
    // One entry as JSON text, and the type name the error message gives for it.
    const char* entry;
    const char* found;
  } broken_cases[] = {{"null", "Null"}, {"7", "Integer"}, {"1.5", "Real"}, {R"(["x"])", "Array"},
                      {R"({"x":1})", "Object"}};
  int n = 0;
  for (const auto& c : broken_cases) {
    // Each case gets a business of its own, x0, x1 and so on; in a shared one the first broken
    // entry would already fail the cases after it.
    const std::string business = "x" + std::to_string(n++);
    // The broken entry stands between two text tags. The last of them is the text ["x"], spelled
    // exactly like the nested list of one case, so the two must be told apart by type and not by
    // spelling.
    keep("cloud_customers", R"({"id":")" + business + R"(a","business_id":")" + business +
                                R"(","tags":["vip",)" + c.entry + R"(,"[\"x\"]"]})");
    const auto broken = count_customer_tags(conn(), business);
    ASSERT_FALSE(broken.has_value()) << c.entry;
    // The message is compared whole, index and column name included, so a change to the column's
    // name in the query changes this text too.
    EXPECT_EQ(broken.error().text,
              fmt::format("Invalid column type {} at index: 0, name: value (expected Text)", c.found))
        << c.entry;
  }
  EXPECT_EQ(UNWRAP(count_customer_tags(conn(), "b1")).size(), 4u);  // the others' entries are theirs
}

// One equal key is enough: the name or the e-mail, trimmed and lower-cased, or the last seven
// digits of the mobile. The answer comes in id order, holds a customer once and stops at five.
TEST_F(CustomerStore, DuplicatesShareANameAnEmailOrTheLastSevenDigits) {
  keep("cloud_customers", R"({"id":"d1","business_id":"b1","name":"acme trading"})");
  keep("cloud_customers", R"({"id":"d2","business_id":"b1","name":"Other","mobile":"1234567"})");
  // Its last seven digits are 1234568, one off d2's 1234567; the 99 in front takes no part.
  keep("cloud_customers", R"({"id":"d3","business_id":"b1","name":"Third","mobile":"99 1234568"})");
  keep("cloud_customers", R"({"id":"d4","business_id":"b1","name":"Dup Person","email":"dup@reef.test"})");
  keep("cloud_customers", R"({"id":"d5","business_id":"b1","name":"No Mail"})");
  // The mobile is a JSON number, so the candidate "7654321" does not match it although the digits
  // agree.
  keep("cloud_customers", R"({"id":"d6","business_id":"b1","name":"Numbered","mobile":7654321})");
  keep("cloud_customers", R"({"id":"d7","business_id":"b1","name":{"first":"x"}})");
  // SQLite's own lower() and LIKE fold only ASCII letters by default, so this row and the next
  // ones need a lowering that knows Unicode.
  keep("cloud_customers", R"({"id":"d8","business_id":"b1","name":"\u00c9LODIE"})");
  keep("cloud_customers", R"({"id":"d9","business_id":"b1","name":"\u212aim"})");
  keep("cloud_customers", R"({"id":"da","business_id":"b1","name":" \u0130zmir Shop\u00a0","email":"STRA\u1e9eE@X.test"})");
  keep("cloud_customers", R"({"id":"db","business_id":"b1","name":"\u078b\u07a8\u0788\u07ac\u0780\u07a8 50%_off"})");
  // The same name as d1 in another business; the first case expects d1 alone.
  keep("cloud_customers", R"({"id":"x1","business_id":"b2","name":"acme trading"})");
  // Stored in mixed order, so that the five returned show the lowest ids and not the first ones
  // stored.
  for (const char* id : {"s6", "s2", "s5", "s1", "s4", "s3"}) {
    keep("cloud_customers", std::string(R"({"id":")") + id + R"(","business_id":"b1","email":"shared@reef.test"})");
  }
  struct Case {
    const char* what;
    DuplicateCandidate candidate;
    std::vector<std::string> ids;
  };
  // For a mobile, everything but digits is dropped before the cut: "+99 123-4567" becomes
  // 991234567 and then 1234567, which is d2.
  const std::vector<Case> cases = {
      {"a name trimmed and lower-cased", {.name = "  ACME Trading "}, {"d1"}},
      {"spaces inside the name count", {.name = "Acme  Trading"}, {}},
      {"a name in Unicode lower case", {.name = "\u00e9lodie"}, {"d8"}},
      {"the last seven digits", {.mobile = "+99 123-4567"}, {"d2"}},
      {"one digit apart is another number", {.mobile = "+99 1234567"}, {"d2"}},
      {"a stored mobile that is no text matches nothing", {.mobile = "7654321"}, {}},
      {"an object is no name", {.name = "{\"first\":\"x\"}"}, {}},
      {"an e-mail never matches customers without one", {.email = "nobody@reef.test"}, {}},
      {"six matches give the five lowest ids", {.email = "SHARED@reef.test"}, {"s1", "s2", "s3", "s4", "s5"}},
      {"two keys of one customer list it once", {.name = "dup person", .email = "DUP@reef.test"}, {"d4"}},
      {"the customer being edited is left out", {.name = "acme trading", .except = "d1"}, {}},
      {"keys of several customers", {.name = "acme trading", .mobile = "1234567"}, {"d1", "d2"}},
      {"the Kelvin sign lowers to k", {.name = "KIM"}, {"d9"}},
      {"a capital I with a dot, and white space beyond ASCII", {.name = "\u0130zmir shop"}, {"da"}},
      {"a capital sharp s", {.email = "stra\u00dfe@x.test"}, {"da"}},
      {"Thaana, with the search's own characters", {.name = " \u078b\u07a8\u0788\u07ac\u0780\u07a8 50%_OFF "},
       {"db"}},
      {"the search's characters are only themselves", {.name = "\u078b\u07a8\u0788\u07ac\u0780\u07a8 50x_off"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(UNWRAP(find_customer_duplicates(conn(), "b1", c.candidate))), c.ids) << c.what;

  // Without a key nothing is read: with the customers' table gone a read would fail (with only its
  // index gone a read goes on without it, as on a store whose index is not made yet).
  ASSERT_TRUE(conn().execute_batch("DROP TABLE cloud_customers").has_value());
  // Six digits are too few to make a key, so the answer is empty even without the table; the
  // seventh digit makes a key, the table is read and the call fails. The cases above need the
  // table, so this part has to stay last.
  EXPECT_TRUE(UNWRAP(find_customer_duplicates(conn(), "b1", {.mobile = "123456"})).empty());
  EXPECT_FALSE(find_customer_duplicates(conn(), "b1", {.mobile = "1234567"}).has_value());
}

// Whatever lowers to a key meets the key's pattern in SQL, so the duplicate check's SQL never
// rules out a customer that matches.
TEST_F(CustomerStore, EveryTextMeetsThePatternOfItsLowerCase) {
  // Chosen for letters whose lower case lies outside ASCII or may change length, for LIKE's own
  // characters, for white space at the ends and, in the last one, for bytes that are not valid
  // UTF-8.
  const std::vector<std::string> texts = {
      "Ann Lee", "ANN LEE", "  Ann\tLee ", "\u212aelvin", "\u0130stanbul", "i\u0307 and I\u0307", "STRA\u1e9eE",
      "\u00c9LODIE \u00e9lodie", "\u03a3\u039f\u03a6\u0399\u0391", "\u0414\u041e\u041c", "\u01c5ungla",
      "\u078b\u07a8\u0788\u07ac\u0780\u07a8", "50% off_now\\", "\u00a0Nbsp\u2003", "\xff broken \xc3",
  };
  for (const auto& text : texts) {
    // Trims and then lowers, giving the key whose pattern is tested.
    const std::string pattern = lower_case_like_pattern(lower_text(trim_ws(text)));
    // The text is bound as it stands, with its capitals and outer spaces, because the pattern has
    // to match a stored value before anything has lowered it. A pattern may match too much, but
    // one that matches too little would lose a duplicate.
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT ?1 LIKE ?2 ESCAPE '\\'", {text, pattern})), 1) << text << " / " << pattern;
  }
  // It still rules texts out.
  for (const auto& [text, key] : std::vector<std::pair<std::string, std::string>>{
           {"Bob Lee", "ann lee"}, {"50x off", "50% off"}, {"Ann", "ann lee"}}) {
    // A pattern made of wildcards alone would pass the loop above, so these must give 0. "50x off"
    // shows that the percent sign of a key stands for itself.
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT ?1 LIKE ?2 ESCAPE '\\'", {text, lower_case_like_pattern(key)})), 0)
        << text;
  }
}

TEST_F(CustomerStore, DeletionRefusesWhileRecordsNameTheCustomerOrABalanceStands) {
  struct Case {
    const char* what;
    // Must not be empty: it is placed after a comma and before the closing brace, so nothing here
    // would leave JSON that does not parse.
    std::string customer;  // members after id and business
    // Empty when no record names the customer, and then holder is not used.
    std::string holder_table;
    std::string holder;  // members after id, business and customer
    std::string answer;  // empty: deleted
  };
  const std::string kept = " on record, so they can't be deleted. Their records still point at them.";
  const std::string owes = "Ann Lee has a balance on their account, so they can't be deleted.";
  const std::vector<Case> cases = {
      {"a cancelled sale counts", R"("name":"Ann Lee")", "cloud_transactions", R"("status":"cancelled")",
       "Ann Lee has sales" + kept},
      {"invoices come before the balance", R"("name":"Ann Lee","outstanding_balance":50)", "cloud_invoices",
       R"("status":"draft")", "Ann Lee has invoices or quotes" + kept},
      {"a web-shop order", R"("name":"Ann Lee")", "cloud_webshop_orders", "", "Ann Lee has orders" + kept},
      {"an instalment plan", R"("name":"Ann Lee")", "cloud_installment_plans", "", "Ann Lee has installment plans" + kept},
      {"a payment", R"("name":"Ann Lee")", "cloud_customer_payments", "", "Ann Lee has payments" + kept},
      {"loyalty points", R"("name":"Ann Lee")", "cloud_loyalty_transactions", "", "Ann Lee has loyalty points" + kept},
      {"a name that is no text", R"("name":42)", "cloud_transactions", "", "This customer has sales" + kept},
      {"an empty name is the name", R"("name":"")", "cloud_transactions", "", " has sales" + kept},
      {"owing 0.004 is settled", R"("name":"Ann Lee","outstanding_balance":-0.004)", "", "", ""},
      {"owing 0.005 is settled", R"("name":"Ann Lee","outstanding_balance":0.005)", "", "", ""},
      {"owing 0.0051", R"("name":"Ann Lee","outstanding_balance":0.0051)", "", "", owes},
      {"a wallet of -0.006", R"("name":"Ann Lee","wallet_balance":-0.006)", "", "", owes},
      {"a balance that is no number reads 0", R"("name":"Ann Lee","wallet_balance":"9")", "", "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new customer for each case, c1, c2 and so on, so that the records stored for one case
    // cannot hold back the next.
    const std::string id = "c" + std::to_string(++n);
    keep("cloud_customers", R"({"id":")" + id + R"(","business_id":"b1",)" + c.customer + "}");
    if (!c.holder_table.empty()) {
      // The comma is added only when there are members to follow, as an empty holder is allowed.
      const std::string members = c.holder.empty() ? "" : "," + c.holder;
      keep(c.holder_table.c_str(),
           R"({"id":"h)" + id + R"(","business_id":"b1","customer_id":")" + id + "\"" + members + "}");
    }
    // Another business's row naming the same id counts for nothing here.
    keep("cloud_transactions", R"({"id":"x)" + id + R"(","business_id":"b2","customer_id":")" + id + R"("})");
    // Taken after the rows of the case are stored, so the difference measures the deletion alone.
    const auto before = outbox_entries();
    const auto ctx = make_change_context("u1", "b1");
    // Inside the lambda c is the transaction and hides the loop's case of the same name; only id,
    // ctx and the like come from outside.
    const auto done = in_tx([&](Tx& c) { return customer_delete_check(c, ctx, "b1", id); });
    // A deletion removes the row and adds exactly one outbox entry; a refusal must leave both the
    // row and the outbox as they were.
    if (c.answer.empty()) {
      EXPECT_TRUE(done.has_value()) << c.what << ": " << done.error().text;
      EXPECT_FALSE(UNWRAP(get_row(conn(), "cloud_customers", id)).has_value()) << c.what;
      EXPECT_EQ(outbox_entries(), before + 1) << c.what;
    } else {
      ASSERT_FALSE(done.has_value()) << c.what;
      EXPECT_EQ(done.error().text, c.answer) << c.what;
      EXPECT_TRUE(UNWRAP(get_row(conn(), "cloud_customers", id)).has_value()) << c.what;
      EXPECT_EQ(outbox_entries(), before) << c.what;
    }
  }

  // Missing, or another business's: not here.
  keep("cloud_customers", R"({"id":"far","business_id":"b2","name":"Far"})");
  const auto ctx = make_change_context("u1", "b1");
  // "far" exists in business b2 and "gone" exists nowhere; both get the same answer, so a caller
  // cannot tell the two apart.
  for (const char* id : {"far", "gone"}) {
    const auto done = in_tx([&](Tx& c) { return customer_delete_check(c, ctx, "b1", id); });
    ASSERT_FALSE(done.has_value()) << id;
    EXPECT_EQ(done.error().text, "That customer is not here.");
  }

  // The deletion's entry: a DELETE of the row, labelled with the name, in the command's group.
  keep("cloud_customers", R"({"id":"last","business_id":"b1","name":"Ann Lee"})");
  ASSERT_TRUE(in_tx([&](Tx& c) { return customer_delete_check(c, ctx, "b1", "last"); }).has_value());
  auto st = UNWRAP(conn().prepare(
      "SELECT op, table_name, label, group_id, data IS NULL, changed IS NULL FROM outbox WHERE row_id = 'last'"));
  ASSERT_TRUE(UNWRAP(st.step()));
  EXPECT_EQ(UNWRAP(st.text(0)), "DELETE");
  EXPECT_EQ(UNWRAP(st.text(1)), "cloud_customers");
  EXPECT_EQ(UNWRAP(st.text(2)), "Customer Ann Lee deleted");
  // The group is the one make_change_context put into ctx, which ties the entry to the command
  // that caused it.
  EXPECT_EQ(UNWRAP(st.text(3)), ctx.group_id);
  // IS NULL reads as 1: a deletion's entry carries neither the row's data nor a list of changed
  // members.
  EXPECT_EQ(UNWRAP(st.int64(4)), 1);
  EXPECT_EQ(UNWRAP(st.int64(5)), 1);
}

// The plan gets the text members an import compares, in id order, and whether addresses take the
// postal form.
TEST_F(CustomerStore, AnImportIsPlannedAgainstTheBusinesssTextsAndAddressForm) {
  // Stored before c1 but expected after it. The mobile is a number and is left out of the result,
  // while the customer's text members stay.
  keep("cloud_customers", R"({"id":"c2","business_id":"b1","name":"Zed","email":"z@reef.test","mobile":7771234,
                             "tin_number":"TIN-1","notes":"not read"})");
  // Marked as deleted and still expected in the result.
  keep("cloud_customers", R"({"id":"c1","business_id":"b1","name":"Ann","mobile":"7770000","is_deleted":true})");
  keep("cloud_customers", R"({"id":"c3","business_id":"b2","name":"Elsewhere"})");
  // Has to run before the loop below, which stores the business row this part needs to be absent.
  const auto missing = UNWRAP(customer_import_basis(conn(), "b1"));
  EXPECT_FALSE(missing.postal_form);  // no business row: atolls and islands
  // The whole dump is compared, so an extra member such as the id or the notes would fail here.
  EXPECT_EQ(dump_json(Json(missing.existing)),
            R"([{"mobile":"7770000","name":"Ann"},{"email":"z@reef.test","name":"Zed","tin_number":"TIN-1"}])");

  struct Case {
    const char* business;
    bool postal;
  };
  // No country, a blank one and MV keep atolls and islands; the other codes tried, a lower-case
  // one among them, take the postal form. The row without a country comes first, before any
  // country has been stored for b1.
  const std::vector<Case> forms = {
      {R"({"id":"b1"})", false},
      {R"({"id":"b1","country":"  "})", false},
      {R"({"id":"b1","country":"MV"})", false},
      {R"({"id":"b1","country":"sg"})", true},
      {R"({"id":"b1","country":"ZZ"})", true},
  };
  for (const auto& f : forms) {
    keep("businesses", f.business);
    EXPECT_EQ(UNWRAP(customer_import_basis(conn(), "b1")).postal_form, f.postal) << f.business;
  }
}

}  // namespace
}  // namespace pos::test
