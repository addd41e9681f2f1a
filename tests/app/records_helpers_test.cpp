// The small helpers commands share: each one's literal (default, filtered word, member name,
// ordering, sentence) as a table of cases.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/records/command_helpers.hpp"

namespace pos::test {
namespace {

using O = OptText;
// Typed as OptText, so one name serves as a table input, an expected output and a plain argument
// to the helpers.
const O none = std::nullopt;

TEST(RecordsHelpers, DefaultsTakeOnlyAMissingValue) {
  EXPECT_EQ(default_account_code(none), "5900");
  EXPECT_EQ(default_import_mode(none), "sea");
  EXPECT_EQ(default_import_currency(none), "MVR");
  EXPECT_EQ(default_amount_status(none), "estimate");
  // An empty text is a given value, so it comes back as it is and does not turn into "sea".
  EXPECT_EQ(default_import_mode(O("")), "");
  EXPECT_EQ(default_account_code(O("6100")), "6100");
}

TEST(RecordsHelpers, TextFilters) {
  struct Case {
    const char* name;
    // The rows call the helpers through this one pointer type, so a helper whose parameter or
    // return type changes no longer fits the table and stops the build.
    O (*fn)(const O&);
    O in;
    O out;
  };
  // Matching is by exact case: "walk-in" is dropped but "Walk-in" stays. Upper-casing has to reach
  // letters outside ASCII as well. For a category the part after the last ">" is trimmed, so "Food
  // > Snacks >  Chips " gives "Chips" and "Food >" gives an empty text, not nullopt.
  const std::vector<Case> cases = {
      {"non_blank three spaces", non_blank_text, O("   "), none},
      {"non_blank kept untrimmed", non_blank_text, O(" a "), O(" a ")},
      {"non_blank tab and line break", non_blank_text, O("\t\n"), none},
      {"non_blank none", non_blank_text, none, none},
      {"walk-in dropped", drop_walk_in, O("walk-in"), none},
      {"Walk-in kept", drop_walk_in, O("Walk-in"), O("Walk-in")},
      {"walk-in none", drop_walk_in, none, none},
      {"custom dropped", drop_custom_choice, O("custom"), none},
      {"empty dropped", drop_custom_choice, O(""), none},
      {"Custom kept", drop_custom_choice, O("Custom"), O("Custom")},
      {"upper trimmed", trim_upper_optional, O("  mvr \n"), O("MVR")},
      {"upper unicode", trim_upper_optional, O("\xC3\xA9t\xC3\xA9"), O("\xC3\x89T\xC3\x89")},
      {"upper none", trim_upper_optional, none, none},
      {"category path", last_category_segment, O("Food > Snacks >  Chips "), O("Chips")},
      {"category ends with >", last_category_segment, O("Food >"), O("")},
      {"category plain", last_category_segment, O("  Tools "), O("Tools")},
      {"category none", last_category_segment, none, none},
      {"noon", noon_utc_of_date, O("2025-03-04"), O("2025-03-04T12:00:00Z")},
      {"noon none", noon_utc_of_date, none, none},
      {"utf8 valid", optional_utf8, O("\xDE\x89"), O("\xDE\x89")},
      {"utf8 invalid", optional_utf8, O("\xFF"), none},
      {"clone", clone_optional_text, O("x"), O("x")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.name;

  // The word must match exactly, with no trimming or case folding, so "cbm " and "Value" are bad.
  // A missing basis is not bad; a caller that must have one has to check for that separately.
  for (const char* bad : {"Value", "volume", "", "cbm "}) EXPECT_TRUE(bad_allocation_basis(O(bad))) << bad;
  for (const char* ok : {"cbm", "duty", "value", "weight", "quantity"}) EXPECT_FALSE(bad_allocation_basis(O(ok))) << ok;
  EXPECT_FALSE(bad_allocation_basis(none));

  // The bare prefix passes, so nothing need follow its hyphen. "retail-sends" fails because the
  // hyphen belongs to the prefix, and "admin-retail-send-x" because the match starts at the first
  // character.
  EXPECT_EQ(allowed_function_path("retail-send-"), O("retail-send-"));
  EXPECT_EQ(allowed_function_path("retail-verify-otp"), O("retail-verify-otp"));
  // Only one plain name passes: a path that climbs out of the functions, or any "/" or "."
  // segment, would let the local shop forward to other cloud paths.
  for (const char* refused : {"retail-sends", "retail-verify", "admin-retail-send-x",
                              "retail-send-x/../../rest/v1/cloud_customers", "retail-send-x/..", "retail-verify-a/b",
                              "retail-send-./x", "retail-send-..", "retail-send-%2e%2e", "retail-send-x?select=*"}) {
    EXPECT_EQ(allowed_function_path(refused), none) << refused;
  }

  // A plain text comparison with no mapping between two-letter and three-letter codes, so "MDV"
  // differs from "MV". With no country at all there is nothing to compare and the answer is false.
  EXPECT_TRUE(country_differs(O("US"), "MV"));
  EXPECT_FALSE(country_differs(O("MV"), "MV"));
  EXPECT_TRUE(country_differs(O("MDV"), "MV"));
  EXPECT_TRUE(country_differs(O(""), "MV"));
  EXPECT_FALSE(country_differs(none, "MV"));

  // The whole run of slashes goes, not just one, so "///" shrinks to an empty text. Each function
  // works on its own end: the slash after "orders" survives the leading trim.
  EXPECT_EQ(trim_trailing_slashes("https://x.example//"), "https://x.example");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_leading_slashes("//api/orders/"), "api/orders/");
}

TEST(RecordsHelpers, JsonMembers) {
  const Json user = {{"email", "a@b.mv"}, {"country", "mv"}, {"has_password", "true"}, {"name", {{"first", "Ali"}}}};
  const Json numbers = {{"email", 5}, {"country", 7}, {"has_password", false}};
  const Json list = Json::array({1});
  // Unusable input ends in an empty answer, not an exception: json_email gets a number, a list and
  // a null pointer in turn and gives nullopt for them.
  EXPECT_EQ(json_email(&user), O("a@b.mv"));
  EXPECT_EQ(json_email(&numbers), none);
  EXPECT_EQ(json_email(&list), none);
  EXPECT_EQ(json_email(nullptr), none);
  EXPECT_EQ(json_country_upper(&user), O("MV"));
  EXPECT_EQ(json_country_upper(&numbers), none);
  EXPECT_EQ(json_has_password(&user), std::nullopt);  // a text, not a boolean
  EXPECT_EQ(json_has_password(&numbers), false);
  ASSERT_NE(json_name_member(&user), nullptr);
  // The parentheses around the expected value keep the comma inside its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(*json_name_member(&user), (Json{{"first", "Ali"}}));
  EXPECT_EQ(json_name_member(&numbers), nullptr);

  const std::vector<Json> rows = {{{"id", 1}}, {{"id", "a"}, {"n", 1}}, {{"x", 1}}, {{"id", "a"}, {"n", 2}}, "not an object"};
  // find_by_id reads and moves this cursor, so repeated calls walk through rows that share an id.
  // The match at index 1 leaves it at 2, the next call finds index 3, and the third runs to the
  // end, passing over the text row.
  std::size_t pos = 0;
  const Json* first = find_by_id(rows, pos, "a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)["n"], 1);
  EXPECT_EQ(pos, 2u);
  const Json* second = find_by_id(rows, pos, "a");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)["n"], 2);
  EXPECT_EQ(find_by_id(rows, pos, "a"), nullptr);
  EXPECT_EQ(pos, rows.size());
  // Without going back to the start the search would find nothing anyway, and the check on number
  // ids would prove nothing.
  pos = 0;
  EXPECT_EQ(find_by_id(rows, pos, "1"), nullptr);  // a number id never matches
}

TEST(RecordsHelpers, MarkScannedUnit) {
  // The units hold the awkward shapes on purpose: an entry that is no object, two units with one
  // sku, of which the first wins, a unit without a name and a name that is a number.
  const Json product = {{"id", "p"},
                        {"selling_units",
                         {"junk", {{"sku", "BOX"}, {"name", "Box of 12"}}, {{"sku", "BOX"}, {"name", "Second box"}},
                          {{"sku", "NONAME"}}, {{"sku", "NUM"}, {"name", 6}}}}};
  struct Case {
    std::string code;
    Json scanned;  // null: no "scanned_unit"
  };
  for (const auto& c : std::vector<Case>{{"BOX", "Box of 12"}, {"NONAME", nullptr}, {"NUM", 6}, {"box", nullptr}}) {
    auto marked = mark_scanned_unit(product, c.code);
    ASSERT_TRUE(marked);
    // The key has to be absent, not present with null, so the test asks contains() and does not
    // read the value.
    if (c.scanned.is_null()) {
      EXPECT_FALSE(marked->contains("scanned_unit")) << c.code;
    } else {
      EXPECT_EQ((*marked)["scanned_unit"], c.scanned) << c.code;
    }
  }
  EXPECT_FALSE(mark_scanned_unit(std::nullopt, "BOX"));
  // With no units to match, an old mark stays as it was; where a unit does match, the new name
  // replaces it.
  const Json plain = {{"id", "p"}, {"scanned_unit", "old"}};
  EXPECT_EQ(mark_scanned_unit(plain, "BOX"), plain);
  Json replaced = product;
  replaced["scanned_unit"] = "old";
  EXPECT_EQ((*mark_scanned_unit(replaced, "BOX"))["scanned_unit"], "Box of 12");
}

TEST(RecordsHelpers, Orderings) {
  std::vector<Json> pos = {{{"n", 1}, {"sourcing_type", "local"}},
                           {{"n", 2}, {"sourcing_type", "international"}},
                           {{"n", 3}},
                           {{"n", 4}, {"sourcing_type", "international"}}};
  // The sort must be stable: 2 and 4 move to the front in their old order, then 1 and 3 follow in
  // theirs. A row without a sourcing type ranks with the local ones.
  international_first(pos);
  std::vector<int> order;
  for (const auto& r : pos) order.push_back(r["n"]);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));

  std::vector<Json> projects = {{{"n", 1}, {"updated_at", "2025-01-01T23:59:59+00:00"}},
                                {{"n", 2}},
                                {{"n", 3}, {"updated_at", "2025-01-02"}},
                                {{"n", 4}, {"updated_at", 20250105}},
                                {{"n", 5}, {"updated_at", "2025-01-02"}}};
  newest_updated_first(projects);
  order.clear();
  for (const auto& r : projects) order.push_back(r["n"]);
  // By text, so the bare later date comes first; equal stamps keep their order; no text last.
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1, 2, 4}));
}

TEST(RecordsHelpers, RequiredValuesAndSentences) {
  const Json empty = Json::array();
  const Json items = Json::array({{{"sku", "A"}}});
  const Json not_list = Json::object();
  // A null pointer, an empty list and a value that is no list share one sentence. The cast gives
  // the braces a single element type; a bare nullptr beside the two addresses would not compile.
  for (const Json* bad : {static_cast<const Json*>(nullptr), &empty, &not_list}) {
    auto r = require_orderable_items(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError::api("Nothing on it can be ordered from a supplier \u2014 every line is a service."));
  }
  EXPECT_EQ(require_orderable_items(&items).value(), items);
  EXPECT_EQ(require_exchange_rate(std::nullopt).error(),
            CloudError::api("Type the rate: what one of that currency is worth here."));
  EXPECT_EQ(require_exchange_rate(15.42).value(), 15.42);
  EXPECT_EQ(browser_open_error(std::unexpected(std::string("no browser"))).error(),
            CloudError::api("Could not open your web browser: no browser"));
  EXPECT_TRUE(browser_open_error({}));
  // The wording and the number 2 are what POSIX systems give for ENOENT.
  EXPECT_EQ(file_keep_error(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))).error(),
            "That file could not be kept: No such file or directory (os error 2)");
  EXPECT_EQ(file_keep_error(std::uint64_t{42}).value(), 42u);
}

TEST(RecordsHelpers, IdentifiersAndStoragePlaces) {
  std::set<std::string> seen;
  // The ids are random, so a single sample could meet the checks below by luck.
  for (int i = 0; i < 200; ++i) {
    const auto key = new_access_key_id();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_TRUE(key.starts_with("VZK-")) << key;
    EXPECT_EQ(key.substr(4).find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    // A UUID has 8 + 4 = 12 hex digits before its version digit, which puts the version at offset
    // 12 behind the four-character prefix.
    EXPECT_EQ(key[4 + 12], '4') << key;  // the UUID's version digit
    const auto id = base36_id();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_TRUE(id.starts_with("biz_"));
    EXPECT_EQ(id.substr(4).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
    // The version nibble of the UUID's seventh byte limits the seventh character.
    EXPECT_NE(std::string_view("stuvwxyz01234567").find(id[4 + 6]), std::string_view::npos) << id;
    seen.insert(key);
    seen.insert(id);
  }
  // Two ids in each of 200 rounds. The prefixes differ, so a lower count means that one of the
  // generators repeated itself.
  EXPECT_EQ(seen.size(), 400u);

  using T = Target;
  struct Case {
    Target target;
    std::pair<std::string, std::string> place;
  };
  // The first three kinds share one fixed place without any id in it. For the two payment kinds
  // the path is built from business, payment id, object name and extension, so two files on one
  // payment differ by the object name alone.
  const std::vector<Case> cases = {
      {T::Expense{"e1"}, {"private", "expense-attachments"}},
      {T::BillInbox{"i1"}, {"private", "expense-attachments"}},
      {T::Bill{"b1", "p1"}, {"private", "expense-attachments"}},
      {T::SalePayment{"s1", "t", 0}, {"r2", "payment-receipts/biz_1/receipts/s1-obj.jpg"}},
      {T::InvoicePayment{"cp1", "inv"}, {"r2", "payment-receipts/biz_1/receipts/cp1-obj.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_storage_place(c.target, "biz_1", "obj", "jpg"), c.place);
}

}  // namespace
}  // namespace pos::test
