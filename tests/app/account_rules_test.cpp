// The small rules of the account commands, case by case.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/businesses_here.hpp"
#include "app/account/sign_in_methods.hpp"

namespace pos::test {
namespace {

// Candidates are tried in order and the first usable one wins. Quotes at the ends are stripped
// before the check, but spaces are not, so a leading space makes an address unusable.
TEST(AccountRules, BusinessListLogoTakesTheFirstUsableValue) {
  const struct {
    std::vector<Json> values;  // the candidate rows' values, in the order read
    Json want;
  } cases[] = {
      {{"\"https://cdn.test/a.png\"", "https://cdn.test/b.png"}, "https://cdn.test/a.png"},
      {{"\"\"\"http://cdn.test/q.png\"\"", "x"}, "http://cdn.test/q.png"},  // every quote at both ends
      {{"data:image/png;base64,AA"}, "data:image/png;base64,AA"},
      {{"ftp://cdn.test/a.png", "", "\"\"", 7, nullptr, Json::object(), "https://cdn.test/c.png"}, "https://cdn.test/c.png"},
      {{"httpfoo"}, "httpfoo"},  // begins with "http": that is the rule
      {{" https://cdn.test/space.png"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<Json> rows;
    for (const auto& v : c.values) rows.push_back(Json{{"key", "businessLogo"}, {"value", v}});
    // Ends every case with a row lacking the field, which has to be skipped; in the empty case it
    // is the only candidate.
    rows.push_back(Json{{"key", "businessLogo"}});  // no value at all
    // Pointers are taken only once rows is complete, since a later push_back could move its
    // elements and leave them dangling.
    std::vector<const Json*> candidates;
    for (const auto& r : rows) candidates.push_back(&r);
    const auto got = business_list_logo_url(candidates);
    EXPECT_EQ(got ? Json(*got) : Json(nullptr), c.want) << Json(c.values).dump();
  }
}

// Accepted are the hyphenated form, 32 bare digits, the braced form and the lower-case urn:uuid:
// prefix. Hex digits may be in either case, and the whole text must fit, so an added "../" fails.
TEST(AccountRules, IdentityIdsReadAsUuidsInTheFourForms) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const struct {
    std::string text;
    bool uuid;
  } cases[] = {
      {id, true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{" + id + "}", true},
      {"urn:uuid:" + id, true},
      {"67e5504410b1426f9247bb680e5fe0c", false},  // 31 digits
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", false},
      {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
      {"{" + id, false},
      {"URN:UUID:" + id, false},
      {"../" + id, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reads_as_uuid(c.text), c.uuid) << c.text;
}

// An empty flag means unknown, and only a real boolean gives an answer: 1 and "true" do not count
// as true.
TEST(AccountRules, ProfilePasswordFlagAndLinkedProviders) {
  const struct {
    std::optional<Json> row;
    std::optional<bool> flag;
  } rows[] = {{std::nullopt, std::nullopt},
              {Json::array(), std::nullopt},
              {Json::object(), std::nullopt},
              {Json{{"has_password", "true"}}, std::nullopt},
              {Json{{"has_password", 1}}, std::nullopt},
              {Json{{"has_password", true}}, true},
              {Json{{"has_password", false}}, false}};
  for (const auto& r : rows) EXPECT_EQ(profile_has_password(r.row), r.flag) << (r.row ? r.row->dump() : "none");

  // Each near miss must fail: a bare text instead of an object, a capital letter, a number and a
  // trailing space. Only "email" matches exactly.
  const std::vector<Json> identities = {"google", Json{{"provider", "Apple"}}, Json{{"provider", 5}},
                                        Json{{"provider", "email"}}, Json{{"provider", "google "}}};
  const auto m = linked_providers(identities);
  EXPECT_FALSE(m.google);
  EXPECT_FALSE(m.apple);
  EXPECT_TRUE(m.email);
}

}  // namespace
}  // namespace pos::test
