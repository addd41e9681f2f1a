// The solar suite's pure helpers: bundle breakdowns to whole quantities, bundle parts read from
// product rows, id lists, links put on their projects, stored file names and paths, uploaded
// bytes and kilowatt ratings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/solar/solar_rows.hpp"

namespace pos {
namespace {

using Lines = std::vector<PackageItem>;

// Order counts, so the expected lists must be written in the order the code returns. Quantities
// are compared exactly, which works because the expected values are whole numbers.
bool operator_same(const Lines& a, const Lines& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].product_id != b[i].product_id || a[i].quantity != b[i].quantity) return false;
  }
  return true;
}

// std::to_string prints six decimals, so a quantity off by less than that looks equal in a failure
// message even though the comparison failed.
std::string lines_text(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += "(" + l.product_id + " " + std::to_string(l.quantity) + ")";
  return out;
}

TEST(SolarRows, BundlesBreakDownToWholeQuantities) {
  ComponentTable deep;
  // A0 -> A1 -> ... -> A7: the part reached at depth 6 (A6) stays whole.
  for (int i = 0; i < 7; ++i) deep["A" + std::to_string(i)] = {{"A" + std::to_string(i + 1), 1}};
  const struct {
    const char* name;
    Lines items;
    ComponentTable components;
    // Rounding comes after merging: b is 1.5 + 0.5 = 2, while rounding each line up first would
    // give 3. In the nested case quantities multiply down the levels, 2 x 2 x 3 = 12. A zero
    // quantity is raised to 1.
    Lines expected;
  } cases[] = {
      {"merged and sorted", {{"b", 1.5}, {"a", 2}, {"b", 0.5}}, {}, {{"a", 2}, {"b", 2}}},
      {"nested", {{"A", 2}}, {{"A", {{"B", 2}}}, {"B", {{"C", 3}}}}, {{"C", 12}}},
      {"self-containing", {{"A", 1}}, {{"A", {{"A", 1}, {"C", 2}}}}, {{"A", 1}, {"C", 2}}},
      {"depth six", {{"A0", 1}}, deep, {{"A6", 1}}},
      {"zero still listed", {{"z", 0}}, {}, {{"z", 1}}},
      {"tolerance", {{"t", 3.0000000004}}, {}, {{"t", 3}}},
      {"rounded up", {{"u", 3.01}}, {}, {{"u", 4}}},
      {"a part without parts is plain", {{"P", 2}}, {{"P", {}}}, {{"P", 2}}},
  };
  for (const auto& c : cases) {
    const auto got = expand_bundle_lines(c.items, c.components);
    EXPECT_TRUE(operator_same(got, c.expected)) << c.name << ": " << lines_text(got);
  }
}

TEST(SolarRows, SourceProductsAreReadFromDynamicPricing) {
  const Json pricing = Json::parse(R"({"source_products":[
      {"product_id":" p1 ","quantity":2},{"product_id":"p2"},{"product_id":"  "},{"quantity":4},
      {"product_id":"p3","quantity":-1},{"product_id":"p4","quantity":"3"},7],"other":1})");
  const auto lines = read_source_products(&pricing);
  ASSERT_TRUE(lines.has_value());
  // The id is trimmed, a missing or non-numeric quantity counts as 1 and a negative one becomes 0.
  // Entries with a blank or missing id, and the bare 7, are dropped.
  EXPECT_TRUE(operator_same(*lines, {{"p1", 2}, {"p2", 1}, {"p3", 0}, {"p4", 1}})) << lines_text(*lines);

  // Input without a single usable part gives no value instead of an empty list, so has_value alone
  // tells whether there are parts.
  for (const char* none : {R"({"source_products":[]})", R"({"source_products":[{"product_id":""}]})",
                           R"({"source_products":{"product_id":"p1"}})", R"({})", R"([1])", "null"}) {
    const Json v = Json::parse(none);
    EXPECT_FALSE(read_source_products(&v).has_value()) << none;
  }
  EXPECT_FALSE(read_source_products(nullptr).has_value());
}

TEST(SolarRows, IdListsAreTrimmedAndJoined) {
  // The no-break space counts as white space too. Blank entries go before the joining, so no stray
  // commas are left.
  EXPECT_EQ(nonempty_trimmed({" a ", "", "\u00a0", "b\t"}), "a,b");
  EXPECT_EQ(nonempty_trimmed({}), "");
  EXPECT_EQ(nonempty_trimmed({" ", "\n"}), "");
}

TEST(SolarRows, LinksGoToTheirProjectOnce) {
  auto projects = Json::parse(R"([
      {"id":"p1","documents":["stale"]},{"id":"p2"},{"id":"p1"},"not a project",{"name":"no id"}])");
  auto links = Json::parse(R"([
      {"id":"l1","project_id":"p1"},{"id":"l2","project_id":"p9"},{"id":"l3","project_id":1},
      {"id":"l4","project_id":"p1"},{"id":"l5","project_id":""},{"id":"l6","project_id":"p1 "},"x"])");
  const auto out = solar_project_cloud_row(projects.get<std::vector<Json>>(), links.get<std::vector<Json>>());
  // Only the first p1 receives the links l1 and l4, the repeated one gets an empty list, and the
  // stale documents are replaced. Links are matched on the exact text: "p1 " with its space, the
  // number 1 and the unknown p9 find no project. A project without an id matches the empty
  // project_id, which is why l5 lands there.
  EXPECT_EQ(Json(out), Json::parse(R"([
      {"id":"p1","documents":[{"id":"l1","project_id":"p1"},{"id":"l4","project_id":"p1"}]},
      {"id":"p2","documents":[]},
      {"id":"p1","documents":[]},
      "not a project",
      {"name":"no id","documents":[{"id":"l5","project_id":""}]}])"));
}

TEST(SolarRows, StoredFileExtensions) {
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {
      {"Report.Final.PDF", "pdf"}, {"photo", "photo"},       {"archive.tar.gz", "gz"},
      {"name.", "bin"},            {"scan.jpeg2000x", "bin"}, {"a.b-c", "bc"},
      {"photo.JPEG", "jpeg"},      {"file.p_d-f", "pdf"},    {"1/2/noext", "12noext"},
      {"file.abcdefgh", "abcdefgh"},
  };
  // The text after the last dot is used, or the whole name when there is no dot. It is lower-cased
  // and stripped of punctuation, and an empty result or one over eight characters becomes bin:
  // abcdefgh stays, jpeg2000x does not.
  for (const auto& c : cases) EXPECT_EQ(solar_file_extension(c.name), c.extension) << c.name;
}

TEST(SolarRows, UploadedPayloadsDecodeStrictly) {
  const struct {
    const char* text;
    const char* bytes;  // null: refused
  } cases[] = {
      {"data:application/pdf;base64,  QUJD \n", "ABC"},
      {"QUJD", "ABC"},
      {" \u00a0QUJD\u2003", "ABC"},
      {"", ""},
      {"QUI", nullptr},
      {"QU JD", nullptr},
      {"QUI=X", nullptr},
      {"QUJ=", nullptr},  // unused bits set
  };
  for (const auto& c : cases) {
    const auto got = decode_base64_payload(c.text);
    // The pointer is tested, not the text, so the empty payload with its empty bytes counts as
    // accepted. White space is tolerated around the payload but refused inside it, and missing
    // padding is refused as well.
    if (c.bytes) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << cloud_error_message(got.error());
      EXPECT_EQ(*got, c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().kind, CloudError::Kind::Api);
      EXPECT_TRUE(got.error().text.starts_with("Invalid base64 payload: ")) << got.error().text;
      // The message must go on after its prefix, so that the reason for the refusal is told.
      EXPECT_GT(got.error().text.size(), std::string_view("Invalid base64 payload: ").size()) << c.text;
    }
  }
}

TEST(SolarRows, StoragePathsStartWithTheLowerCasedBusiness) {
  const struct {
    const char* business;
    const char* path;
    const char* stored;
  } cases[] = {
      {"ABC-1", "/abc-1/Site photos/2024/M\u00e4rz/roof/a.jpg", "abc-1/Site photos/2024/M-rz/roof-a.jpg"},
      {"ABC-1", "../x", "abc-1/x"},
      {"ABC-1", "#1", "abc-1/f-1"},
      {"ABC-1", "", "abc-1"},
      {"ABC-1", "ABC-1", "abc-1"},
      {"b1", "a/./b//c/d/e/f", "b1/a/b/c/d-e-f"},
      {"b1", "docs/b1/x.pdf", "b1/docs/b1/x.pdf"},
  };
  // A leading business segment is dropped whatever its case, so it is not doubled, but b1 further
  // down the path stays. Empty, "." and ".." segments vanish. At most four segments follow the
  // business, the rest being joined with hyphens: a, b, c, d, e, f becomes a/b/c/d-e-f.
  for (const auto& c : cases) EXPECT_EQ(solar_storage_path(c.business, c.path), c.stored) << c.path;
}

TEST(SolarRows, KilowattRatingsFromNames) {
  const struct {
    const char* name;
    std::optional<double> kw;
  } cases[] = {
      {"Inverter 5KW", 5},       {"10.5 kWp panel", 10.5},  {"kW class", std::nullopt},
      {"0kW", std::nullopt},     {"Panel 450W", std::nullopt}, {"\u00e95kW", 5},
      {".5kw", 0.5},             {"5. kw", 5},              {"1.2.3kw", std::nullopt},
      {"skw 5kw", std::nullopt}, {"Hybrid 8\u00a0kW", 8},    {"\u00c9TAGE 3KW", 3},
  };
  // The first kw in the name decides: in "skw 5kw" it has no number before it, and the later 5 is
  // not tried. A zero rating counts as none, and so does a number with two dots.
  for (const auto& c : cases) EXPECT_EQ(kw_from_name(c.name), c.kw) << c.name;
}

}  // namespace
}  // namespace pos
