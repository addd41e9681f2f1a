/*
 * Reshapes solar data in memory, with no request to the cloud. It breaks bundles down into parts,
 * joins links to their projects, and derives file extensions, storage paths and power ratings from
 * text. The public functions do not call one another and keep no state between calls; `BundleWalk`
 * lives for one breakdown. Several work through views into their inputs, so those inputs have to
 * outlive the work.
 */
#include "cloud/solar/solar_rows.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cloud/text/storage_paths.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Counts the segments after the business id, which is put in front separately.
constexpr std::size_t kSolarPathSegmentsKept = 4;
constexpr std::size_t kSolarExtensionMax = 8;

// One breakdown: the bundles by id, the ids on the current path and the running totals. Each id
// is found in the ordered table once, then by its hash.
struct BundleWalk {
  // The table is borrowed, and the views below point into its ids or the items' ids, so both must
  // outlive the walk.
  const ComponentTable& parts;
  // Holds the bundles being opened right now, not all those seen: a bundle used in two branches is
  // opened in both.
  std::vector<std::string_view> path;
  std::unordered_map<std::string_view, double> totals;
  std::unordered_map<std::string_view, const ComponentTable::mapped_type*> found;

  // Null means a plain part: an id that is unknown or has an empty parts list. Null is remembered
  // too, so a miss is not searched again. The pointer leads into `parts`, so it stays good while
  // the recursion adds to `found`.
  const ComponentTable::mapped_type* bundle_of(std::string_view id) {
    auto [at, fresh] = found.try_emplace(id, nullptr);
    if (fresh) {
      auto it = parts.find(id);
      if (it != parts.end() && !it->second.empty()) at->second = &it->second;
    }
    return at->second;
  }

  // Quantities multiply on the way down: if A holds 2 of B and B holds 3 of C, adding 2 of A puts
  // 12 on C and nothing on A or B.
  void add(std::string_view id, double quantity, int depth) {
    const auto* bundle = bundle_of(id);
    // A bundle that contains itself, or lies at the depth limit, is counted as a part instead of
    // being opened, so the recursion ends.
    if (bundle && depth < kMaxComponentDepth && std::find(path.begin(), path.end(), id) == path.end()) {
      path.push_back(id);
      for (const auto& [part, per_unit] : *bundle) add(part, per_unit * quantity, depth + 1);
      path.pop_back();
      return;
    }
    totals[id] += quantity;
  }
};

}  // namespace

std::vector<PackageItem> expand_bundle_lines(const std::vector<PackageItem>& items, const ComponentTable& components) {
  // The breakdown of `expand_components`, walked over views of the ids the table and the items
  // hold: a parts list of 10,000 lines over thousands of bundles makes no copies of an id.
  BundleWalk walk{components, {}, {}, {}};
  for (const auto& item : items) walk.add(item.product_id, item.quantity, 0);
  std::vector<std::pair<std::string_view, double>> totals(walk.totals.begin(), walk.totals.end());
  // Hash order is arbitrary; each id occurs once, so this sorts by id and gives the same list for
  // the same input.
  std::sort(totals.begin(), totals.end());
  std::vector<PackageItem> out;
  out.reserve(totals.size());
  for (const auto& [id, total] : totals) {
    // Quantities round up to whole units, less a small allowance for floating-point error: 2.2
    // becomes 3, while 3.0000000001 stays 3 instead of becoming 4.
    const double whole = std::ceil(total - 0.000000001);
    // A total of zero, below zero or not a number still lists the part once.
    out.push_back(PackageItem{std::string(id), whole >= 1 ? whole : 1.0});
  }
  return out;
}

std::optional<std::vector<PackageItem>> read_source_products(const Json* dynamic_pricing) {
  if (!dynamic_pricing || !dynamic_pricing->is_object()) return std::nullopt;
  auto list = dynamic_pricing->find("source_products");
  if (list == dynamic_pricing->end() || !list->is_array()) return std::nullopt;
  auto lines = source_product_lines(list->get_ref<const Json::array_t&>());
  if (lines.empty()) return std::nullopt;
  return lines;
}

// `{" a ", "", "b"}` gives "a,b"; blank texts leave no empty place between commas.
std::string nonempty_trimmed(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    const auto trimmed = trim_ws(text);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back(',');
    out += trimmed;
  }
  return out;
}

std::vector<Json> solar_project_cloud_row(std::vector<Json> projects, std::vector<Json> links) {
  // Keyed by views of the links' own "project_id" texts: a moved JSON object keeps its members
  // where they are, so the views stay valid while the links move into their groups.
  std::unordered_map<std::string_view, Json> groups;
  groups.reserve(projects.size());
  for (auto& link : links) {
    // Links that are no object or have no text "project_id" belong to no group and are dropped.
    if (!link.is_object()) continue;
    auto project = link.find("project_id");
    if (project == link.end() || !project->is_string()) continue;
    const std::string_view key = project->get_ref<const std::string&>();
    auto [at, fresh] = groups.try_emplace(key, Json::array());
    at->second.push_back(std::move(link));
  }
  for (auto& project : projects) {
    if (!project.is_object()) continue;
    auto id = project.find("id");
    const std::string_view key = id != project.end() && id->is_string() ? std::string_view(id->get_ref<const std::string&>())
                                                                        : std::string_view();
    auto group = groups.find(key);
    if (group == groups.end()) {
      project["documents"] = Json::array();
    } else {
      project["documents"] = std::move(group->second);
      // The group has been moved out, so a second project with the same id gets an empty list.
      groups.erase(group);
    }
  }
  return projects;
}

// "Plan.PDF" gives "pdf". Without a dot the whole name is taken, so "plan" gives "plan"; a tail
// with no letters or digits gives "bin".
std::string solar_file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto tail = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string out;
  for (char c : tail) {
    if (!ascii_alnum(c)) continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    // Tested after the character is added, so eight characters pass and a ninth turns the result
    // into "bin".
    if (out.size() > kSolarExtensionMax) return "bin";
  }
  return out.empty() ? "bin" : out;
}

CloudResult<std::string> decode_base64_payload(std::string_view text) {
  static constexpr std::string_view kMarker = "base64,";
  // Cuts a data URL down to its payload: "data:image/png;base64,AAAA" leaves "AAAA". Text without
  // the marker is decoded whole.
  if (const auto at = text.find(kMarker); at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
  auto bytes = base64_decode(trim_ws(text));
  if (!bytes) return std::unexpected(CloudError::api("Invalid base64 payload: " + bytes.error()));
  return std::move(*bytes);
}

std::string solar_storage_path(std::string_view business_id, std::string_view path) {
  auto segments = storage_path_segments(path);
  // Drops a leading business id in any letter case, since the lowered id is put in front below and
  // would otherwise appear twice.
  if (!segments.empty() && ascii_iequal(segments.front(), business_id)) segments.erase(segments.begin());
  if (segments.size() > kSolarPathSegmentsKept) {
    // Segments past the fourth are joined to it with dashes: a, b, c, d, e under business "B1"
    // give "b1/a/b/c/d-e".
    std::string folded = segments[kSolarPathSegmentsKept - 1];
    for (std::size_t i = kSolarPathSegmentsKept; i < segments.size(); ++i) folded += "-" + segments[i];
    segments.resize(kSolarPathSegmentsKept);
    segments.back() = std::move(folded);
  }
  std::string out = ascii_lower(business_id);
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

std::optional<double> kw_from_name(std::string_view name) {
  const std::string lowered = lower_text(name);
  // Only the first "kw" counts: "Inverter 5.5 kW" gives 5.5, while a name that starts with "kW"
  // gives none, whatever follows.
  const auto at = lowered.find("kw");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view before = trim_ws(std::string_view(lowered).substr(0, at));
  std::size_t start = before.size();
  while (start > 0 && ((before[start - 1] >= '0' && before[start - 1] <= '9') || before[start - 1] == '.')) --start;
  const std::string run(before.substr(start));
  std::size_t points = 0, digits = 0;
  for (char c : run) (c == '.' ? points : digits) += 1;
  // A run such as "1.2.3" is refused whole instead of being read as 1.2.
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  const auto [end, fault] = std::from_chars(run.data(), run.data() + run.size(), value);
  // The whole run must parse, and zero counts as no rating.
  if (fault != std::errc() || end != run.data() + run.size() || !(value > 0)) return std::nullopt;
  return value;
}

}  // namespace pos
