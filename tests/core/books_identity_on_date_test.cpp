// The identity a document prints for its date: the owner of that day from the filed history, the
// marks of a date before the GST registration, and tax titles taken out of the document settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/identity_on_date.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Runs three functions against one business and its two past owners. `identity_on` is handed the
// history directly, so a table of dates can walk every boundary. `identity_on_date` takes its
// history from a stored settings row, so one date is enough to show that the row reached the
// lookup. `strip_tax_title_overrides` edits its argument in place, which is why each title gets
// freshly built settings.
const Json kBusiness = Json::parse(R"({"id": "b1", "name": "Reef Mart", "business_type": "company",
  "tin_number": "1009999GST501", "gst_enabled": true, "gst_registered": true, "gst_registered_on": "2024-03-01"})");

// `until` is the first day an entry no longer covers: the first entry ends with 2022-12-31, the
// second runs from 2023-01-01 to 2024-06-30, and the business row itself applies from 2024-07-01.
// The registration day falls inside the second entry, so one owner is seen both before and after
// it.
const std::vector<Json> kHistory = {
    Json::parse(R"({"until": "2023-01-01", "business_type": "sole", "tin_number": "T-FIRST", "gst_enabled": true,
                    "recorded_at": "2023-01-01T00:00:00Z"})"),
    Json::parse(R"({"until": "2024-07-01", "business_type": "partnership", "tin_number": "T-SECOND",
                    "gst_enabled": false, "recorded_at": "2024-07-01T00:00:00Z"})"),
};

TEST(IdentityOnDate, TheOwnerOfTheDayAndTheRegistrationMarks) {
  struct Case {
    std::optional<std::string> date;
    std::string type;
    Json tin, gst_registered;
    bool before_registration;
  };
  const std::vector<Case> cases = {
      // The past owners' days, all before the registration: their kind, and no TIN.
      {"2022-12-31", "sole", nullptr, false, true},
      {"2023-05-05", "partnership", nullptr, false, true},
      {"2024-02-29T23:00:00", "partnership", nullptr, false, true},
      {"2024-03-01", "partnership", "T-SECOND", false, false},  // the registration day counts
      {"2024-06-30", "partnership", "T-SECOND", false, false},
      {"2024-07-01", "company", "1009999GST501", true, false},  // the change day is the new owner's
      {std::nullopt, "company", "1009999GST501", true, false},
      {"", "company", "1009999GST501", true, false},
  };
  for (const auto& c : cases) {
    const Json id = identity_on(kBusiness, kHistory, c.date);
    const std::string label = c.date.value_or("(none)");
    EXPECT_EQ(id.value("business_type", ""), c.type) << label;
    // The null default makes a missing TIN and an explicit null pass alike.
    EXPECT_EQ(id.value("tin_number", Json()), c.tin) << label;
    // Here a missing key fails, since null does not equal false.
    EXPECT_EQ(id.value("gst_registered", Json()), c.gst_registered) << label;
    EXPECT_EQ(id.contains("before_gst_registration"), c.before_registration) << label;
    EXPECT_FALSE(id.contains("until")) << label;
    EXPECT_FALSE(id.contains("recorded_at")) << label;
  }
  // A registration day too short to be one never marks a date.
  Json odd = kBusiness;
  // Compared as plain text, "2020-01-01" sorts before "2024-3-1", so an unchecked comparison would
  // set the mark.
  odd["gst_registered_on"] = "2024-3-1";
  EXPECT_FALSE(identity_on(odd, {}, "2020-01-01").contains("before_gst_registration"));
}

class IdentityFromStore : public StoreTest {};

TEST_F(IdentityFromStore, ReadsTheFiledHistory) {
  UNWRAP(upsert_row(conn(), "cloud_settings",
                    {{"id", "s1"}, {"business_id", "b1"}, {"key", "legal_identity_history"}, {"value", kHistory}}));
  auto id = identity_on_date(conn(), kBusiness, "2024-06-30");
  ASSERT_TRUE(id.has_value()) << id.error().text;
  EXPECT_EQ((*id)["tin_number"], "T-SECOND");
  Json no_id = kBusiness;
  no_id.erase("id");
  // Without an id the business comes back whole and unmarked, TIN included, although the date
  // precedes its registration.
  EXPECT_EQ(*identity_on_date(conn(), no_id, "2020-01-01"), no_id);
}

TEST(StripTaxTitleOverrides, OnlyWholeTaxWords) {
  struct Case {
    std::string title;
    bool removed;
  };
  // Case is ignored and a hyphen or bracket ends a word, while "Taxi" and "Taxes" merely begin
  // with "tax".
  const std::vector<Case> cases = {{"Tax Invoice", true},     {"TAX-INVOICE", true}, {"gst receipt", true},
                                   {"Invoice (VAT)", true},   {"GST INVOICE", true}, {"Taxi receipt", false},
                                   {"Invoice", false},        {"Taxes", false},      {"Taxation services", false}};
  for (const auto& c : cases) {
    Json settings = {{"shared", {{"titleOverride", c.title}, {"showLogo", true}}},
                     {"byKind",
                      {{"invoice", {{"options", {{"titleOverride", c.title}}}}},
                       {"quotation", {{"titleOverride", c.title}}}}}};
    strip_tax_title_overrides(settings);
    EXPECT_EQ(!settings["shared"].contains("titleOverride"), c.removed) << c.title;
    EXPECT_EQ(!settings["byKind"]["invoice"]["options"].contains("titleOverride"), c.removed) << c.title;
    EXPECT_TRUE(settings["byKind"]["quotation"].contains("titleOverride")) << "no options: not looked at";
    // The neighbouring setting must survive, so only the title may go, not its whole block.
    EXPECT_EQ(settings["shared"]["showLogo"], true);
  }
}

}  // namespace
}  // namespace pos::test
