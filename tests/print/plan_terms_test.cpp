// The embedded plan terms, their filling from a plan, and the clauses by language and part.
#include "print/plan_terms/plan_terms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "print/plan_terms/agreement_clauses.hpp"
#include "print/plan_terms/terms_values.hpp"
#include "print/supply/supply_agreement.hpp"

namespace pos::print::plan_terms_tests {
namespace {

// The placeholder names a text carries, in order of appearance.
std::vector<std::string> placeholders_in(const std::string& text) {
  // Only letters and underscores count as a name, so {{day1}} is not reported. Spaces inside the
  // braces are allowed. The pattern is static because building a std::regex is costly and this
  // helper runs for every clause.
  static const std::regex name(R"(\{\{\s*([A-Za-z_]+)\s*\}\})");
  std::vector<std::string> out;
  // A default-constructed iterator marks the end of the matches. Group 1 is the bare name without
  // braces or spaces, and a name that occurs twice is listed twice.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Ties the printed number of a clause to its place in the list. A clause inserted or removed
// without renumbering the rest fails here, as does a part start that no longer fits.
TEST(PlanTermsTexts, ClausesAndPartsAgreeInBothLanguages) {
  const PlanTerms& en = plan_terms_en();
  const PlanTermsDv& dv = plan_terms_dv();
  // The sizes are asserted, not just expected, because the loop below indexes 25 entries in both
  // lists and would read past the end of a shorter one.
  ASSERT_EQ(en.quotation.size(), 10u);
  ASSERT_EQ(en.agreement.size(), 25u);
  ASSERT_EQ(dv.clauses.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    // The second argument is the largest number accepted, so UINT64_MAX keeps the limit out of
    // this check.
    EXPECT_EQ(clause_number(en.agreement[i], UINT64_MAX), i + 1) << en.agreement[i];
    EXPECT_EQ(clause_number(dv.clauses[i], UINT64_MAX), i + 1) << dv.clauses[i];
  }
  for (const auto* parts : {&en.parts, &dv.parts}) {
    std::vector<std::uint32_t> from;
    for (const auto& p : *parts) {
      from.push_back(p.from);
      EXPECT_FALSE(p.title.empty());
    }
    // The starts cut the 25 clauses into 1-7, 8-12, 13-20 and 21-25, which gives the group sizes
    // 7, 5, 8 and 5 expected by DefaultsGroupSevenFiveEightFive.
    EXPECT_EQ(from, (std::vector<std::uint32_t>{1, 8, 13, 21}));
  }
  // Index 11 holds clause 12. Its own words are just the number and the label; the rest comes from
  // the installation_terms value.
  EXPECT_EQ(en.agreement[11], "12. Installation Charges: {{installation_terms}}");
  EXPECT_EQ(en.periods.size(), 8u);
  // This is the figure ValuesFromThePlan expects for sourcing_max_days when the plan gives null or
  // an empty string.
  EXPECT_EQ(en.periods.at("sourcing_max_days"), Json(90));
  // The default delivery sentence keeps its own figures whatever the periods say.
  EXPECT_EQ(placeholders_in(en.delivery), std::vector<std::string>{});
  EXPECT_NE(en.delivery.find("45 to 90 days"), std::string::npos);
}

// Compares whole lists of names, so a missing, extra, repeated or reordered placeholder fails. A
// misspelt name would otherwise reach the paper as literal braces, since unknown names are left as
// they stand.
TEST(PlanTermsTexts, EachTextCarriesExactlyItsPlaceholders) {
  using Names = std::vector<std::string>;
  // Keys are the printed line numbers, counted from 1. Lines without an entry must carry no
  // placeholder at all.
  const std::map<std::size_t, Names> quotation = {
      {1, {"valid_until"}},      {2, {"payment_on_acceptance"}}, {3, {"due_day"}},
      {4, {"delivery_terms"}},   {6, {"installation_terms"}},    {7, {"fee_terms"}},
      {9, {"late_fine_percent"}}};
  const std::map<std::size_t, Names> english = {{2, {"delivery_location", "sourcing_min_days", "sourcing_max_days"}},
                                                {6, {"long_stop_days"}},
                                                {9, {"inspection_days", "latent_days"}},
                                                {12, {"installation_terms"}},
                                                {15, {"default_after_days"}},
                                                {21, {"force_majeure_days"}}};
  std::map<std::size_t, Names> dhivehi = english;
  // The Dhivehi clauses use the same names as the English ones. Clause 2 differs just in order:
  // the delivery location comes after the two day counts.
  dhivehi[2] = {"sourcing_min_days", "sourcing_max_days", "delivery_location"};
  const auto check = [](const std::vector<std::string>& texts, const std::map<std::size_t, Names>& want,
                        const char* which) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto found = want.find(i + 1);
      // The map is keyed from 1 and the vector from 0, hence i + 1. A line absent from the map is
      // compared with an empty list instead of being skipped.
      EXPECT_EQ(placeholders_in(texts[i]), found == want.end() ? Names{} : found->second) << which << " " << i + 1;
    }
  };
  check(plan_terms_en().quotation, quotation, "quotation line");
  check(plan_terms_en().agreement, english, "English clause");
  check(plan_terms_dv().clauses, dhivehi, "Dhivehi clause");
  const auto& dv = plan_terms_dv();
  // Of the three installation sentences, the chargeable one alone carries the fee, so the fee
  // value has no effect on the other two.
  EXPECT_EQ(placeholders_in(dv.installation.chargeable), Names{"installation_fee"});
  EXPECT_EQ(placeholders_in(dv.installation.free), Names{});
  EXPECT_EQ(placeholders_in(dv.installation.none), Names{});
  // rfind with position 0 can match at the very start only, which makes it a prefix test. The
  // {{n}} is still unfilled here; language_clause_pair puts the number in.
  EXPECT_EQ(dv.language.en.rfind("{{n}}. Language:", 0), 0u);
  EXPECT_EQ(dv.language.dv.rfind("{{n}}. ", 0), 0u);
}

// In a fresh copy of this program (the death test runs the body in a new process): nothing reads
// the texts until a plan paper asks; two threads asking at once share one reading.
TEST(PlanTermsTexts, ReadOnceAndOnlyWhenFirstNeeded) {
  // The "fast" style forks the running process, and the child would inherit the read counts left
  // by earlier tests. The first check in the body would then exit with 2 although nothing is
  // wrong.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto first_use = [] {
    // The body runs in a child process, where a failed EXPECT would not reach the parent as a test
    // failure. Each check therefore ends the child with its own exit code, which tells which step
    // went wrong. _Exit skips destructors and exit handlers.
    if (plan_terms_reads().en != 0 || plan_terms_reads().dv != 0) std::_Exit(2);
    // A supply agreement has no plan terms.
    (void)supply_agreement_paper(Json::object(), Json::object(), Json::object(), {}, {}, "2026-03-05");
    if (plan_terms_reads().en != 0 || plan_terms_reads().dv != 0) std::_Exit(6);
    std::atomic<const PlanTerms*> seen[2] = {nullptr, nullptr};
    std::atomic<int> ready{0};
    std::thread a([&] {
      // Each thread counts itself in and then spins until both have arrived, so the two first
      // calls start as close together as possible. Without this, one thread could finish its
      // reading before the other began, and the shared first use would go untested.
      ++ready;
      while (ready < 2) {
      }
      seen[0] = &plan_terms_en();
    });
    std::thread b([&] {
      ++ready;
      while (ready < 2) {
      }
      seen[1] = &plan_terms_en();
    });
    a.join();
    b.join();
    // Equal addresses show that both threads got the same object. The null check rules out the two
    // pointers being equal merely because they kept their initial value.
    if (seen[0] != seen[1] || seen[0] == nullptr) std::_Exit(3);
    // One English reading and no Dhivehi one: the two languages load independently, so asking for
    // one must not pull in the other.
    if (plan_terms_reads().en != 1 || plan_terms_reads().dv != 0) std::_Exit(4);
    (void)plan_terms_dv();
    (void)plan_terms_dv();
    // Two calls for the Dhivehi texts must still count as one reading. Code 0 is the success that
    // the parent expects.
    std::_Exit(plan_terms_reads().dv == 1 ? 0 : 5);
  };
  EXPECT_EXIT(first_use(), ::testing::ExitedWithCode(0), "");
}

TEST(PlanTermsTexts, ReadingFailsOnMissingOrMistypedKeys) {
  EXPECT_FALSE(read_plan_terms("not json").has_value());
  // The smallest document that is accepted: all five keys present with the right types. Empty
  // lists and an empty periods object are valid, so reading checks the shape and not the number of
  // clauses.
  const Json good = Json::parse(R"({"quotation":[],"agreement":[],"delivery":"d","periods":{},"parts":[]})");
  EXPECT_TRUE(read_plan_terms(good.dump()).has_value());
  for (const char* key : {"quotation", "agreement", "delivery", "periods", "parts"}) {
    // Starts from a fresh copy for each key, so exactly one key is wrong at a time and a failure
    // points to it.
    Json broken = good;
    broken.erase(key);
    EXPECT_FALSE(read_plan_terms(broken.dump()).has_value()) << key;
    // Indexing puts the erased key back, now holding a number. That is the wrong type for all
    // five, which are arrays, a string and an object.
    broken[key] = 5;
    EXPECT_FALSE(read_plan_terms(broken.dump()).has_value()) << key;
  }
  struct PartCase {
    const char* json;
    bool ok;
  };
  // Unknown keys are ignored, but both known ones are required with their exact types. 4294967296
  // is one more than a 32-bit unsigned integer can hold, so it must be refused and not wrap round
  // to 0; -1 is refused likewise.
  for (const auto& c : std::vector<PartCase>{{R"([{"from":1,"title":"A","extra":true}])", true},
                                             {R"([{"from":1}])", false},
                                             {R"([{"from":-1,"title":"A"}])", false},
                                             {R"([{"from":4294967296,"title":"A"}])", false},
                                             {R"([{"from":"1","title":"A"}])", false},
                                             {R"([{"from":1,"title":2}])", false}})
    EXPECT_EQ(read_part_start(Json::parse(c.json)).has_value(), c.ok) << c.json;
}

// The names day1 and due-day do have values here, so their staying unfilled proves that the shape
// of the name decides and not a missing value.
TEST(FillPlaceholders, FillsOnlyWellFormedKnownNames) {
  const TermsValues values = {{"due_day", "5th"}, {"day1", "X"}, {"due-day", "Y"}, {"a", "{{due_day}}"}};
  struct Case {
    const char* text;
    const char* want;
  };
  // Filling is a single pass: {{a}} becomes the text {{due_day}}, which is not filled again.
  // Braces inside a plan's own text therefore stay as written. An unclosed {{ is copied through
  // unchanged, also after an earlier placeholder was filled.
  for (const auto& c : std::vector<Case>{{"on the {{ due_day }}.", "on the 5th."},
                                         {"on the {{due_day}}.", "on the 5th."},
                                         {"{{unknown}} stays", "{{unknown}} stays"},
                                         {"{{day1}} and {{due-day}}", "{{day1}} and {{due-day}}"},
                                         {"Due {{due_day", "Due {{due_day"},
                                         {"{{due_day}} then {{", "5th then {{"},
                                         {"{{a}}", "{{due_day}}"},
                                         {"{{}}", "{{}}"},
                                         {"no braces", "no braces"}})
    EXPECT_EQ(fill_placeholders(c.text, values), c.want) << c.text;
}

// Lines are judged after filling. " {{x}} " turns into four spaces and goes, and "12." goes as
// digits followed by a point. "7" has no point, "1.5." is not one plain number and "." has no
// digits, so these stay. A label after the number is enough to keep a line.
TEST(FillPlanTerms, DropsEmptyLinesAndBareNumbers) {
  const TermsValues values = {{"fee_terms", ""}, {"x", "  "}};
  EXPECT_EQ(fill_plan_terms({"{{fee_terms}}", "12.", " {{x}} ", "12. Installation Charges:", "7", "1.5.", "."}, values),
            (std::vector<std::string>{"12. Installation Charges:", "7", "1.5.", "."}));
}

TEST(PlanTermsValues, DayOrdinals) {
  struct Case {
    std::int64_t day;
    const char* want;
  };
  // The last digit picks the ending, except that 11, 12 and 13 take "th". That exception goes by
  // the last two digits, so 111 gives "111th" while 101 gives "101st". Zero and negative numbers
  // are formatted, not refused.
  for (const auto& c : std::vector<Case>{{1, "1st"},
                                         {2, "2nd"},
                                         {3, "3rd"},
                                         {4, "4th"},
                                         {11, "11th"},
                                         {12, "12th"},
                                         {13, "13th"},
                                         {21, "21st"},
                                         {22, "22nd"},
                                         {23, "23rd"},
                                         {31, "31st"},
                                         {101, "101st"},
                                         {111, "111th"},
                                         {0, "0th"},
                                         {-1, "-1th"}})
    EXPECT_EQ(ordinal_day(c.day), c.want);
}

// Each row builds the full set of values from a small plan and looks at one of them, so a row also
// shows what happens when the other fields are absent.
TEST(PlanTermsValues, ValuesFromThePlan) {
  struct Case {
    const char* plan;
    const char* name;
    const char* want;
  };
  // The installment is (12000 - 2000) / 12 = 833.33. A duration of 0 gives 0.00 instead of a
  // division by zero. Durations and due days must be JSON integers: 12.0 counts as no duration,
  // and a due day of 5.0 falls back to the 1st. Fees of 0 are left out of both the sentence and
  // the total. "Free" with a capital is not a known option and reads as not included.
  const std::vector<Case> cases = {
      {R"({"late_payment_fine_percentage":2})", "late_fine_percent", "2"},
      {R"({"late_payment_fine_percentage":2.5})", "late_fine_percent", "2.5"},
      {R"({"late_payment_fine_percentage":0})", "late_fine_percent", ""},
      {R"({})", "late_fine_percent", ""},
      {R"({"grand_total":12000,"advance_payment_amount":2000,"duration_months":12})", "monthly_installment",
       "MVR 833.33"},
      {R"({"grand_total":12000,"advance_payment_amount":2000,"duration_months":0})", "monthly_installment", "MVR 0.00"},
      {R"({"grand_total":12000,"advance_payment_amount":2000,"duration_months":12.0})", "monthly_installment",
       "MVR 0.00"},
      {R"({"duration_months":-3})", "duration_months", "-3"},
      {R"({"payment_due_day":5.0})", "due_day", "1st"},
      {R"({"payment_due_day":22})", "due_day", "22nd"},
      {R"({"quote_valid_until":"2026-03-05T10:00:00Z"})", "valid_until", "5 March 2026"},
      {R"({"quote_valid_until":" next week "})", "valid_until", "next week"},
      {R"({"fees":[{"name":" Delivery ","amount":500},{"name":"Permit","amount":0}]})", "fee_terms",
       "The following additional charges apply and are payable separately from the installment plan: Delivery (MVR "
       "500.00)."},
      {R"({"fees":[{"name":" Delivery ","amount":500},{"name":"Permit","amount":0}]})", "fees_total", "MVR 500.00"},
      {R"({"fees":[{"name":"Permit","amount":0}]})", "fee_terms", ""},
      {R"({"installation_option":"Free"})", "installation_terms", "Installation is not included in this quotation."},
      {R"({"installation_option":"free"})", "installation_terms", "Installation is included at no charge."},
      {R"({"installation_option":"chargeable","installation_fee":1500})", "installation_terms",
       "An installation fee of MVR 1,500.00 applies. It is not part of the installment plan and is payable "
       "separately, on or before installation."},
      {R"({})", "installation_fee", "MVR 0.00"},
      {R"({"advance_payment_amount":0})", "payment_on_acceptance",
       "The advance payment of MVR 0.00 is payable on acceptance; the installment schedule begins thereafter."},
      {R"({"agreement":{"sourcing_max_days":120}})", "sourcing_max_days", "120"},
      {R"({"agreement":{"sourcing_max_days":null}})", "sourcing_max_days", "90"},
      {R"({"agreement":{"sourcing_max_days":""}})", "sourcing_max_days", "90"},
      {R"({"agreement":{"sourcing_max_days":"about 100"}})", "sourcing_max_days", "about 100"},
      {R"({"agreement":{"long_stop_days":45.5}})", "long_stop_days", "45.5"},
      {R"({"agreement":{"long_stop_days":true}})", "long_stop_days", "true"},
      {R"({"terms_snapshot":{"delivery_terms":"  By boat.  "}})", "delivery_terms", "By boat."},
      {R"({"plan_code":" HP-1 "})", "plan_code", "HP-1"},
  };
  for (const auto& c : cases) {
    const TermsValues values = plan_terms_values(Json::parse(c.plan), "Biz", "Cust", "MVR");
    // Stops with the name of the value if it is absent; at() on the next line would throw instead.
    ASSERT_TRUE(values.contains(c.name)) << c.name;
    EXPECT_EQ(values.at(c.name), c.want) << c.plan << " " << c.name;
  }
  // A plan that is not a JSON object is treated as one without fields. The full set of 25 values
  // must still be there, because a name without a value would leave its braces on the paper.
  const TermsValues values = plan_terms_values(Json(5), "Biz", "Cust", "");
  EXPECT_EQ(values.size(), 25u);
  EXPECT_EQ(values.at("delivery_terms"), plan_terms_en().delivery);
  EXPECT_EQ(values.at("customer_name"), "Cust");
  EXPECT_EQ(values.at("total_payable"), "0.00");
}

TEST(PlanTermsValues, SnapshotListsReplaceTheDefaults) {
  const std::vector<std::string> defaults = {"a", "b"};
  struct Case {
    const char* plan;
    std::vector<std::string> want;
  };
  // An array in the snapshot wins even when empty, so a plan can have no terms at all. Strings
  // keep their spaces, and other entries are written out as JSON text. A missing key, a string in
  // place of the list or a snapshot that is no object gives the defaults.
  for (const auto& c :
       std::vector<Case>{{R"({"terms_snapshot":{"quotation_terms":[]}})", {}},
                         {R"({"terms_snapshot":{"quotation_terms":[" x ",5,{"k":1}]}})", {" x ", "5", R"({"k":1})"}},
                         {R"({"terms_snapshot":{"agreement_terms":["y"]}})", defaults},
                         {R"({"terms_snapshot":{"quotation_terms":"x"}})", defaults},
                         {R"({"terms_snapshot":[]})", defaults},
                         {R"({})", defaults}})
    EXPECT_EQ(plan_terms_snapshot_text(Json::parse(c.plan), "quotation_terms", defaults), c.want) << c.plan;
  // Filled defaults: the fee line goes away without fees, the other nine stay.
  const Json plan = Json::parse(R"({"quote_valid_until":"2026-03-05","payment_due_day":3})");
  const auto lines = fill_plan_terms(plan_terms_snapshot_text(plan, "quotation_terms", plan_terms_en().quotation),
                                     plan_terms_values(plan, "B", "C", "MVR"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_NE(lines[0].find("5 March 2026"), std::string::npos);
  EXPECT_EQ(lines[2], "Monthly installments are due on the 3rd of each month.");
}

TEST(AgreementClauses, TermsLanguage) {
  struct Case {
    const char* plan;
    const char* want;
  };
  // Just the exact lower-case codes "both" and "dv" are recognised. Other spellings, other types
  // and an agreement that is not an object fall back to English.
  for (const auto& c : std::vector<Case>{{R"({"agreement":{"termsLanguage":"both"}})", "both"},
                                         {R"({"agreement":{"termsLanguage":"dv"}})", "dv"},
                                         {R"({"agreement":{"termsLanguage":"DV"}})", "en"},
                                         {R"({"agreement":{"termsLanguage":"Dhivehi"}})", "en"},
                                         {R"({"agreement":{"termsLanguage":5}})", "en"},
                                         {R"({"agreement":"both"})", "en"},
                                         {R"({})", "en"}})
    EXPECT_EQ(terms_language(Json::parse(c.plan)), c.want) << c.plan;
}

TEST(AgreementClauses, ClauseNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // Leading blanks and a single plus sign are skipped, and a number may stand alone without a
  // point, as in "26". A minus sign, a second plus or a missing digit means no number. The last
  // row is one above the UINT32_MAX limit passed below.
  for (const auto& c : std::vector<Case>{{"12. Heading", 12},
                                         {"  \t7. x", 7},
                                         {"+3. x", 3},
                                         {"26", 26},
                                         {"-1. x", std::nullopt},
                                         {". x", std::nullopt},
                                         {"Special. x", std::nullopt},
                                         {"++3. x", std::nullopt},
                                         {"4294967296. x", std::nullopt}})
    EXPECT_EQ(clause_number(c.text, UINT32_MAX), c.want) << c.text;
  // The same text is accepted once the limit is raised, so the row above failed on the limit and
  // not on parsing.
  EXPECT_EQ(clause_number("4294967296. x", UINT64_MAX), 4294967296u);
}

// Gives the English clauses as they would print: the plan's snapshot or else the defaults, with
// the values filled in. Pass values built from the same plan, or the text and its figures will not
// belong together.
std::vector<std::string> default_clauses(const Json& plan, const TermsValues& values) {
  return fill_plan_terms(plan_terms_snapshot_text(plan, "agreement_terms", plan_terms_en().agreement), values);
}

TEST(AgreementClauses, DefaultsGroupSevenFiveEightFive) {
  const Json plan = Json::object();
  const auto groups = group_clauses_by_part(default_clauses(plan, plan_terms_values(plan, "B", "C", "MVR")));
  ASSERT_EQ(groups.size(), 4u);
  const std::vector<std::pair<const char*, std::size_t>> want = {{"Sourcing, delivery and cancellation", 7},
                                                                 {"Title, condition and responsibilities", 5},
                                                                 {"Payment, default and enforcement", 8},
                                                                 {"Liability, force majeure and general", 5}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(groups[i].title, want[i].first);
    EXPECT_EQ(groups[i].clauses.size(), want[i].second);
  }
  // A first clause without a number opens an untitled group; a repeated start opens another.
  const auto odd = group_clauses_by_part({"Preamble", "1. a", "2. b", "1. again", "Note"});
  // "1. a" opens a titled group and "2. b" joins it, since 2 starts no part. "1. again" opens a
  // third group with the same title: groups follow the running order and are not merged by title.
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[0].title, "");
  EXPECT_EQ(odd[1].title, odd[2].title);
  EXPECT_EQ(odd[2].clauses, (std::vector<std::string>{"1. again", "Note"}));
}

TEST(AgreementClauses, DhivehiCounterparts) {
  const PlanTermsDv& dv = plan_terms_dv();
  // Without a snapshot every default clause has its Dhivehi text.
  {
    const Json plan = Json::object();
    const auto values = plan_terms_values(plan, "B", "C", "MVR");
    // Takes the filled English clauses and returns one entry for each, in the same order. An
    // entry's english flag says that it kept the English text for lack of a matching Dhivehi one.
    const auto clauses = dv_agreement_clauses(plan, default_clauses(plan, values), values);
    ASSERT_EQ(clauses.size(), 25u);
    for (const auto& c : clauses) EXPECT_FALSE(c.english) << c.text;
    // The plan names no delivery place, so clause 2 uses the Dhivehi wording for the default place
    // instead of the English value.
    EXPECT_NE(clauses[1].text.find(dv.delivery_location_default), std::string::npos);
    EXPECT_NE(clauses[11].text.find(dv.installation.none), std::string::npos);
    const auto groups = group_dv_clauses_by_part(clauses);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[1].title, dv.parts[1].title);
    EXPECT_EQ(groups[3].clauses.size(), 5u);
  }
  // A snapshot that rewords clause 7 and adds clause 26: those two stay English.
  {
    // The snapshot copies the default texts with their placeholders unfilled. Its unchanged
    // clauses must still be recognised as defaults, so having a snapshot does not by itself turn
    // the paper English.
    Json snapshot = Json::array();
    for (const auto& c : plan_terms_en().agreement) snapshot.push_back(c);
    snapshot[6] = "7. Failure to Take Delivery: reworded by the business.";
    snapshot.push_back("26. Extra: added by the business.");
    // The inner double braces matter: nlohmann reads a list of key and value pairs as an object,
    // while single braces there would make a two-element array.
    const Json plan = {{"terms_snapshot", {{"agreement_terms", snapshot}}}};
    const auto values = plan_terms_values(plan, "B", "C", "MVR");
    const auto clauses = dv_agreement_clauses(plan, default_clauses(plan, values), values);
    ASSERT_EQ(clauses.size(), 26u);
    // Clause 7 has a Dhivehi text under its number, yet stays English because that text would no
    // longer say what the business wrote. Clause 26 has no counterpart at all.
    for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ(clauses[i].english, i == 6 || i == 25) << i;
    EXPECT_EQ(clauses[6].text, "7. Failure to Take Delivery: reworded by the business.");
  }
  // The plan's own delivery place stays; a chargeable installation carries the fee.
  {
    const Json plan = {{"agreement", {{"delivery_location", "K. Hulhumale' jetty"}}},
                       {"installation_option", "chargeable"},
                       {"installation_fee", 1500}};
    const auto values = plan_terms_values(plan, "B", "C", "MVR");
    const auto clauses = dv_agreement_clauses(plan, default_clauses(plan, values), values);
    EXPECT_NE(clauses[1].text.find("K. Hulhumale' jetty"), std::string::npos);
    // The plan's place must replace the default wording, not stand beside it.
    EXPECT_EQ(clauses[1].text.find(dv.delivery_location_default), std::string::npos);
    EXPECT_NE(clauses[11].text.find("MVR 1,500.00"), std::string::npos) << clauses[11].text;
  }
  // Clauses without a number, or past the Dhivehi list, stay English.
  {
    const Json plan = Json::object();
    // "Note: none" has no number to look up, and 40 lies beyond the 25 Dhivehi clauses. Both must
    // be handled without indexing outside that list.
    const auto clauses = dv_agreement_clauses(plan, {"Note: none", "40. Past the list"}, {});
    EXPECT_TRUE(clauses[0].english);
    EXPECT_TRUE(clauses[1].english);
  }
}

// The caller supplies the number because a snapshot can change how many clauses come before this
// one; 26 is the next after the 25 defaults. Both languages must carry the same number, with no
// {{n}} left in the English text.
TEST(AgreementClauses, LanguageClauseCarriesItsNumber) {
  const auto [en, dv] = language_clause_pair(26);
  EXPECT_EQ(en.rfind("26. Language:", 0), 0u);
  EXPECT_EQ(dv.rfind("26. ", 0), 0u);
  EXPECT_EQ(en.find("{{n}}"), std::string::npos);
}

}  // namespace
}  // namespace pos::print::plan_terms_tests
