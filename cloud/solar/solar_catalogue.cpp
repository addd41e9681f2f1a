/*
 * Builds the solar answers of the cloud catalogue: each function forms a REST path with RestQuery,
 * sends it through a SolarRead, and shapes the JSON rows into new JSON. Lists go through
 * catalogue_rows and known ids through catalogue_rows_of, which both page by key, while single
 * rows use catalogue_read. Bundles take two steps: product_dynamic_pricing first fills a
 * ComponentTable with the parts of each product, then expand_bundle_lines breaks the lines down
 * with it, so the table must be filled before the expansion. A failed read ends the call with its
 * error, and no partial result is returned. State lives in locals, so calls share nothing but the
 * SolarRead or client they are given.
 */
#include "cloud/solar/solar_catalogue.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/solar/solar_rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Bounds the look-ups in product_dynamic_pricing, one read step per level of nesting. Parts first
// named by the seventh pass's answers get no entry in the table.
constexpr int kPricingPasses = 7;

// The path arrives as a result because building it can fail; that error is handed on and no
// request is sent.
CloudResult<Json> catalogue_read(const SolarRead& read, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  return read(*path);
}

// Every row of a list read, paged by key through `read` as every cloud list is: one answer holds
// at most the service's row cap.
CloudResult<std::vector<Json>> catalogue_rows(const SolarRead& read, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  // The page reader is preferred when there is one. Otherwise the lambda below wraps the plain GET
  // as a page; it holds `read` by reference, which is enough because it is used only within this
  // call.
  if (read.page) return read_all_pages(read.page, *path);
  const CloudPageRead page = [&read](const std::string& page_path, bool) -> CloudResult<CloudPage> {
    auto answer = read(page_path);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The second member stays empty, as a plain JSON answer carries no range or count to end the
    // paging by.
    return CloudPage{answer_rows(*answer), {}};
  };
  return read_all_pages(page, *path);
}

// The rows of `ids` (unique), `path_of` a run of them giving the read's path: a hundred ids a
// read at most, so no address grows too long, each read by key the same way and ended once each
// of its ids is in or the cloud's count says no row is left. A few ids take one request.
CloudResult<std::vector<Json>> catalogue_rows_of(
    const SolarRead& read, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of) {
  const CloudPageRead get_page = [&read](const std::string& page_path, bool) -> CloudResult<CloudPage> {
    auto answer = read(page_path);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return CloudPage{answer_rows(*answer), {}};
  };
  std::vector<Json> rows;
  for (const auto& some : in_chunks(ids, kIdsPerRead)) {
    const auto path = path_of(some);
    if (!path) return std::unexpected(path.error());
    // The size of the run tells the pager how many rows to expect. That is why the ids must be
    // unique: with "a" twice, two rows would be awaited where only one exists.
    auto got = read.page ? read_all_pages(read.page, *path, some.size(), true) : read_all_pages(get_page, *path, some.size());
    // One failed run ends the whole read, and the rows of earlier runs are dropped with it.
    if (!got) return got;
    for (auto& row : *got) rows.push_back(std::move(row));
  }
  return rows;
}

// The pointer borrows from `v` and is valid only as long as `v` is unchanged. A key that is
// present with a JSON null gives a pointer to that null, not nullptr, so callers can tell "absent"
// from "null".
const Json* catalogue_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Gives nullptr alike for a missing key, a null and a value of another type, so callers need one
// check. An empty text is still returned. The pointer borrows from `v`.
const std::string* catalogue_text(const Json& v, std::string_view key) {
  const Json* m = catalogue_member(v, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// A finite double as a JSON number, anything else as null.
Json catalogue_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A stored price or cost: a JSON number as it is, a text that reads whole as a number, else `fallback`.
Json number_or_text_number(const Json* value, Json fallback) {
  // For example 12.5 stays 12.5, "12.50" becomes 12.5 and "12 EUR" gives the fallback. A text too
  // large for a double, such as "1e999", gives null and not the fallback, because it did read as a
  // number.
  if (value && value->is_number()) return *value;
  if (value && value->is_string()) {
    if (auto n = decimal_text_number(value->get_ref<const std::string&>())) return catalogue_number(*n);
  }
  return fallback;
}

// No source products and an empty list both give an empty entry, which the table uses to mean
// "looked up, has no parts".
ComponentTable::mapped_type catalogue_parts(const std::optional<std::vector<PackageItem>>& lines) {
  ComponentTable::mapped_type parts;
  if (!lines) return parts;
  parts.reserve(lines->size());
  for (const auto& line : *lines) parts.emplace_back(line.product_id, line.quantity);
  return parts;
}

// A whole quantity as a JSON integer, held at the 64-bit bounds.
Json whole_quantity(double q) {
  // The literal rounds up to 2^63 as a double, one more than the largest int64. Anything not below
  // it must be caught before the cast, which would be undefined there. The negated test also sends
  // NaN to the upper bound.
  constexpr double kTop = 9223372036854775807.0;
  if (!(q < kTop)) return Json(std::numeric_limits<std::int64_t>::max());
  if (q <= -kTop) return Json(std::numeric_limits<std::int64_t>::min());
  // The cast cuts a fraction off towards zero: 2.9 becomes 2.
  return Json(static_cast<std::int64_t>(q));
}

// A document line's quantity: integers as they are, decimals rounded half away from zero, never
// below 1; a missing value or one that is not a number counts 1.
double line_quantity(const Json* value) {
  if (!value || !value->is_number()) return 1;
  // Only floats are rounded: 2.5 becomes 3, while 0.4 becomes 0 and is then raised to 1. A
  // negative quantity such as -3 also ends as 1. Integers above 2^53 may lose their last digits as
  // doubles.
  const double q = value->is_number_float() ? std::round(value->get<double>()) : value->get<double>();
  return q < 1 ? 1 : q;
}

// The id is returned trimmed, so it matches the ids that sorted_unique_ids sends to the cloud. A
// value that is blank or not a text gives none, and the caller skips the line.
std::optional<std::string> line_product_id(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto trimmed = trim_ws(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The label of a package variant: its non-blank attribute values joined with " / ", else the
// name after its first " - ", else the name.
std::string package_label(const Json& row, const std::string& name) {
  // Attribute values "5 kW", " " and "Hybrid" give "5 kW / Hybrid". If no value is usable the name
  // decides: "Roof set - 5 kW - Hybrid" gives "5 kW - Hybrid", since only the first separator is
  // cut at.
  const Json* options = catalogue_member(row, "variant_options");
  const Json* attributes = options ? catalogue_member(*options, "attributes") : nullptr;
  if (attributes && attributes->is_array()) {
    std::string label;
    for (const auto& attribute : *attributes) {
      const std::string* value = catalogue_text(attribute, "value");
      // A value that is not a text is passed over, and the other attributes still count.
      if (!value) continue;
      const auto trimmed = trim_ws(*value);
      if (trimmed.empty()) continue;
      if (!label.empty()) label += " / ";
      label += trimmed;
    }
    if (!label.empty()) return label;
  }
  static constexpr std::string_view kSeparator = " - ";
  const auto first = name.find(kSeparator);
  if (first == std::string::npos) return name;
  return name.substr(first + kSeparator.size());
}

// A read's answer and its place among reads run at the same time (1 for the first to end).
struct TimedRead {
  CloudResult<std::vector<Json>> answer;
  // Stays 0 until the read has ended; the caller then sets it from a shared counter.
  int finished = 0;
};

// {id: value_of(row)} of the business's products among `ids` (trimmed, sorted, unique), read in
// one request; {} without one when no id is left. A later row of an id replaces an earlier one.
template <class ValueOf>
CloudResult<Json> products_by_id(const SolarRead& read, std::string_view business_id,
                                 const std::vector<std::string>& ids, std::string_view columns, ValueOf value_of) {
  // Trimming, sorting and dropping repeats here lets callers pass raw ids and meets the unique-ids
  // rule of catalogue_rows_of.
  const auto asked = sorted_unique_ids(ids);
  Json out = Json::object();
  if (asked.empty()) return out;
  auto answer = catalogue_rows_of(read, asked, [&](const std::vector<std::string>& some) {
    return RestQuery::table("cloud_products").select(columns).in("id", some).eq("business_id", business_id).build();
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  for (const auto& row : *answer) {
    // Only ids the cloud answered become keys, so a caller must expect an asked id to be missing
    // from the object. Rows without a text id are skipped.
    if (const std::string* id = catalogue_text(row, "id")) out[*id] = value_of(row);
  }
  return out;
}

}  // namespace

SolarRead solar_cloud_reader(const CloudClient& client, std::string_view token) {
  SolarRead read;
  // The client is held by reference and must outlive the reader. The token is copied, so the
  // caller's view may end after this call.
  read.get = [&client, token = std::string(token)](const std::string& path) {
    return send_cloud_json(cloud_request(client, "GET", path, token));
  };
  // A page keeps the texts of `get`'s refusals, with the status in front.
  read.page = cloud_page_reader(client, std::string(token), true);
  return read;
}

// Walks the text by hand to check its form, then lets from_chars compute the value. Two checks are
// needed because from_chars alone would also take "inf" or "nan" and would stop quietly at
// trailing text.
std::optional<double> decimal_text_number(std::string_view text) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "", "-" and "." do
  // not.
  if (digits == 0) return std::nullopt;
  // Remembers a negative exponent, which is needed below when the value does not fit a double.
  bool small = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    small = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (exponent == 0) return std::nullopt;
  }
  // Anything left over, even one trailing space, makes the whole text not a number.
  if (i != text.size()) return std::nullopt;
  // The grammar is checked above; from_chars reads the unsigned body (it takes no "+").
  double value = 0;
  const auto [end, fault] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (fault == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same code and leaves `value` unset, so
    // the exponent's sign picks the result: "1e-999" gives 0 and "1e999" gives infinity.
    value = small ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (fault != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // The sign was stepped over before parsing and is put back here.
  return negative ? -value : value;
}

std::vector<std::string> sorted_unique_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    // Trimming comes before the sort, so " a" and "a" become equal neighbours and unique can drop
    // one of them.
    if (const auto t = trim_ws(id); !t.empty()) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CloudResult<std::vector<Json>> fetch_solar_materials(const SolarRead& read, std::string_view business_id,
                                                     bool include_retired) {
  auto query = RestQuery::table("cloud_solar_materials").select("*").eq("business_id", business_id);
  // The builder is changed in place, which lets this condition be added only when retired
  // materials are not wanted.
  if (!include_retired) query.eq("is_active", "true");
  query.order("kind").order("name");
  return catalogue_rows(read, query.build());
}

// The `true` asks for descending order, which puts active engineers before inactive ones;
// created_at then runs upwards, oldest first.
CloudResult<std::vector<Json>> fetch_solar_engineers(const SolarRead& read, std::string_view business_id) {
  return catalogue_rows(read, RestQuery::table("cloud_solar_engineers")
                                  .select("*")
                                  .eq("business_id", business_id)
                                  .order("is_active", true)
                                  .order("created_at")
                                  .build());
}

// Follows bundles level by level. With A made of B and B made of C, and A as the start, pass 0
// reads A, pass 1 reads B, pass 2 reads C, and pass 3 finds nothing missing and returns. Entries
// already in `table` are trusted as they stand and their parts are followed too, so a caller can
// fill in what it already knows and save a read.
CloudResult<void> product_dynamic_pricing(const SolarRead& read, std::string_view business_id,
                                          const std::vector<std::string>& start_ids, ComponentTable& table) {
  for (int pass = 0; pass < kPricingPasses; ++pass) {
    std::set<std::string> candidates;
    if (pass == 0) candidates.insert(start_ids.begin(), start_ids.end());
    // The whole table is scanned again in each pass; ids already looked up are filtered out below,
    // so only newly named parts remain.
    for (const auto& [id, parts] : table) {
      for (const auto& part : parts) candidates.insert(part.first);
    }
    std::vector<std::string> missing;
    for (const auto& id : candidates) {
      if (!table.contains(id)) missing.push_back(id);
    }
    // This is the usual way out: each named product has an entry, whether or not it has parts.
    if (missing.empty()) return {};
    // Marked before the answer is read, so an id the cloud leaves out is never asked again.
    for (const auto& id : missing) table.emplace(id, ComponentTable::mapped_type{});
    const auto asked = sorted_unique_ids(missing);
    // Reached when the missing ids were all blank. They are marked by now, so the next pass does
    // not meet them as missing again.
    if (asked.empty()) continue;
    auto answer = catalogue_rows_of(read, asked, [&](const std::vector<std::string>& some) {
      return RestQuery::table("cloud_products")
          .select("id,dynamic_pricing")
          .in("id", some)
          .eq("business_id", business_id)
          .build();
    });
    // The marks of this pass stay in the table as empty entries after a failure, so a caller must
    // not go on to use it. Both callers here return the error at once.
    if (!answer) return std::unexpected(answer.error());
    for (const auto& row : *answer) {
      const std::string* id = catalogue_text(row, "id");
      if (!id) continue;
      // Replaces the empty mark with the real parts. Ids without a row keep the mark and count as
      // plain products.
      table[*id] = catalogue_parts(read_source_products(catalogue_member(row, "dynamic_pricing")));
    }
  }
  return {};
}

// Reads panels and variants together, then the parents' names, then the nested parts, and last
// filters the variants down to those with a named parent, a kW rating and a panel among their
// parts. The steps are ordered so that an empty result ends the call before further requests.
CloudResult<Json> fetch_solar_packages(const SolarRead& read, std::string_view business_id) {
  const auto panels_path = RestQuery::table("cloud_solar_materials")
                               .select("id,product_id")
                               .eq("business_id", business_id)
                               .eq("kind", "panel")
                               .eq("is_active", "true")
                               .not_null("product_id")
                               .build();
  const auto variants_path = RestQuery::table("cloud_products")
                                 .select("id,name,sku,price,parent_product_id,dynamic_pricing,variant_options")
                                 .eq("business_id", business_id)
                                 .eq("is_deleted", "false")
                                 .eq("is_active", "true")
                                 .not_null("parent_product_id")
                                 .not_null("dynamic_pricing")
                                 .build();
  // Both reads at once; when both fail, the one that failed first is the answer.
  std::atomic<int> finished{0};
  auto timed = [&](const CloudResult<std::string>& path) {
    TimedRead out{catalogue_rows(read, path), 0};
    // The counter is raised only after the read has ended, so the lower number belongs to the read
    // that finished first. It is atomic because both threads raise it.
    out.finished = ++finished;
    return out;
  };
  // The panels are read on a second thread and the variants on this one, so `read` is called from
  // both at once. The lambdas borrow locals, which is sound because the future waits for its
  // thread in get() or, if an exception passes, in its destructor.
  auto panels_read = std::async(std::launch::async, [&] { return timed(panels_path); });
  TimedRead variants = timed(variants_path);
  TimedRead panels = panels_read.get();
  // The panels' error is the answer if the variants succeeded or ended later. With panels failing
  // second and variants first, 2 < 1 is false and the variants' error is returned below.
  if (!panels.answer && (variants.answer || panels.finished < variants.finished)) {
    return std::unexpected(panels.answer.error());
  }
  if (!variants.answer) return std::unexpected(variants.answer.error());

  std::unordered_set<std::string> panel_ids;
  for (const auto& row : *panels.answer) {
    if (const std::string* id = catalogue_text(row, "product_id")) panel_ids.insert(*id);
  }
  const std::vector<Json> rows = std::move(*variants.answer);
  // Without a panel product no variant can pass the panel test further down, so the remaining
  // reads are spared.
  if (panel_ids.empty() || rows.empty()) return Json::array();

  std::vector<std::string> parent_ids;
  for (const auto& row : rows) {
    if (const std::string* parent = catalogue_text(row, "parent_product_id")) parent_ids.push_back(*parent);
  }
  std::sort(parent_ids.begin(), parent_ids.end());
  parent_ids.erase(std::unique(parent_ids.begin(), parent_ids.end()), parent_ids.end());
  if (parent_ids.empty()) return Json::array();

  std::vector<std::string> asked_parents;
  for (const auto& id : parent_ids) {
    if (const auto t = trim_ws(id); !t.empty()) asked_parents.emplace_back(t);
  }
  std::unordered_map<std::string, std::string> parent_names;
  if (!asked_parents.empty()) {
    auto parents = catalogue_rows_of(read, asked_parents, [](const std::vector<std::string>& some) {
      return RestQuery::table("cloud_products")
          .select("id,name")
          .in("id", some)
          .eq("is_deleted", "false")
          .eq("is_active", "true")
          .build();
    });
    if (!parents) return std::unexpected(parents.error());
    for (const auto& row : *parents) {
      const std::string* id = catalogue_text(row, "id");
      const std::string* name = catalogue_text(row, "name");
      // Both texts are needed: a parent without a name is left out here, and its variants are then
      // dropped with those of inactive or deleted parents.
      if (id && name) parent_names[*id] = *name;
    }
  }

  ComponentTable table;
  std::vector<std::string> start_ids;
  for (const auto& row : rows) {
    const std::string* id = catalogue_text(row, "id");
    if (!id) continue;
    // The variants' pricing is already in hand, so it goes into the table first.
    // product_dynamic_pricing then finds these ids present and spends its first pass on their
    // parts.
    table[*id] = catalogue_parts(read_source_products(catalogue_member(row, "dynamic_pricing")));
    start_ids.push_back(*id);
  }
  if (auto filled = product_dynamic_pricing(read, business_id, start_ids, table); !filled) {
    return std::unexpected(filled.error());
  }

  // Keeps the rating as a double beside the finished JSON, so the sort need not read it back out
  // of the package, where a number that is not finite is written as null.
  struct Package {
    double kw;
    Json value;
  };
  std::vector<Package> packages;
  for (const auto& row : rows) {
    const std::string* id = catalogue_text(row, "id");
    if (!id) continue;
    const std::string* parent = catalogue_text(row, "parent_product_id");
    if (!parent) continue;
    auto parent_name = parent_names.find(*parent);
    if (parent_name == parent_names.end()) continue;
    const std::string* name_text = catalogue_text(row, "name");
    const std::string name = name_text ? *name_text : std::string();
    std::string label = package_label(row, name);
    // The label's rating wins, and the full name is tried only when the label gives none. A
    // variant with neither is not a package.
    auto kw = kw_from_name(label);
    if (!kw) kw = kw_from_name(name);
    if (!kw) continue;
    // A quantity of 1 makes the resulting parts those of a single package.
    const auto components = expand_bundle_lines({PackageItem{*id, 1}}, table);
    // The test runs on the broken-down parts, so a panel that sits inside a nested bundle counts
    // as well.
    const bool has_panel = std::any_of(components.begin(), components.end(),
                                       [&](const PackageItem& c) { return panel_ids.contains(c.product_id); });
    if (!has_panel) continue;
    Json parts = Json::array();
    for (const auto& c : components) parts.push_back(Json{{"productId", c.product_id}, {"quantity", whole_quantity(c.quantity)}});
    const Json* sku = catalogue_member(row, "sku");
    Json package = {{"variantId", *id},
                    {"parentId", *parent},
                    {"parentName", parent_name->second},
                    {"label", std::move(label)},
                    {"kw", catalogue_number(*kw)},
                    {"sku", sku ? *sku : Json(nullptr)},
                    {"price", number_or_text_number(catalogue_member(row, "price"), Json(0))},
                    {"components", std::move(parts)}};
    packages.push_back(Package{*kw, std::move(package)});
  }
  // A stable sort is needed to keep packages of equal rating in the order the rows came in.
  std::stable_sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) { return a.kw < b.kw; });
  Json out = Json::array();
  for (auto& p : packages) out.push_back(std::move(p.value));
  return out;
}

// Reads the variant first, then its source products in one go by id, and writes the lines in the
// order the pricing lists them. Nested bundles are not broken down here: each stays one line at
// its own price.
CloudResult<Json> package_quote_lines(const SolarRead& read, std::string_view business_id,
                                      std::string_view variant_id, bool include_installation) {
  auto variant_answer = catalogue_read(read, RestQuery::table("cloud_products")
                                             .select("id,name,dynamic_pricing")
                                             .eq("id", variant_id)
                                             .eq("business_id", business_id)
                                             .limit(1)
                                             .build());
  if (!variant_answer) return variant_answer;
  Json lines = Json::array();
  if (!variant_answer->is_array() || variant_answer->empty()) return lines;
  const Json& variant = (*variant_answer)[0];
  const Json* pricing = catalogue_member(variant, "dynamic_pricing");
  const auto sources = read_source_products(pricing);
  // Without source products the answer is empty, and installation charges are not looked at
  // either.
  if (!sources) return lines;

  std::vector<std::string> ids;
  for (const auto& s : *sources) ids.push_back(s.product_id);
  // Sorted and made unique for catalogue_rows_of only; `sources` keeps its own order and repeats
  // for the lines.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto rows = catalogue_rows_of(read, ids, [&](const std::vector<std::string>& some) {
    return RestQuery::table("cloud_products")
        .select("id,name,sku,price,base_unit")
        .in("id", some)
        .eq("business_id", business_id)
        .build();
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Holds pointers into `rows`, which must stay unchanged until the lines are written.
  std::unordered_map<std::string, const Json*> by_id;
  for (const auto& row : *rows) {
    if (const std::string* id = catalogue_text(row, "id")) by_id[*id] = &row;
  }
  for (const auto& source : *sources) {
    // Written as a negated comparison so that NaN is dropped along with zero and negative
    // quantities.
    if (!(source.quantity > 0)) continue;
    auto found = by_id.find(source.product_id);
    // A product the cloud did not answer still gets its line, with the name "Component", price 0
    // and unit "pcs", so the quote shows each part of the package.
    const Json* row = found == by_id.end() ? nullptr : found->second;
    const std::string* name = row ? catalogue_text(*row, "name") : nullptr;
    const std::string* unit = row ? catalogue_text(*row, "base_unit") : nullptr;
    const Json* sku = row ? catalogue_member(*row, "sku") : nullptr;
    lines.push_back(Json{{"productId", source.product_id},
                         {"name", name ? *name : std::string("Component")},
                         {"description", ""},
                         {"qty", source.quantity},
                         {"price", number_or_text_number(row ? catalogue_member(*row, "price") : nullptr, Json(0))},
                         {"unit", unit && !unit->empty() ? *unit : std::string("pcs")},
                         {"sku", sku ? *sku : Json(nullptr)}});
  }
  if (!include_installation) return lines;
  const Json* adjustments = pricing ? catalogue_member(*pricing, "adjustments") : nullptr;
  if (!adjustments || !adjustments->is_array()) return lines;
  for (const auto& charge : *adjustments) {
    const Json* amount = catalogue_member(charge, "amount");
    // Charges must be JSON numbers. Unlike the product prices above, an amount stored as text is
    // passed over.
    if (!amount || !amount->is_number() || !(amount->get<double>() > 0)) continue;
    const std::string* label = catalogue_text(charge, "label");
    const auto trimmed = label ? trim_ws(*label) : std::string_view();
    const Json* optional = catalogue_member(charge, "optional");
    // Only a literal true counts; a missing, null or text value leaves the description empty.
    const bool at_installation = optional && optional->is_boolean() && optional->get<bool>();
    lines.push_back(Json{{"productId", nullptr},
                         {"name", trimmed.empty() ? std::string("Installation") : std::string(trimmed)},
                         {"description", at_installation ? "Charged at installation." : ""},
                         {"qty", 1},
                         {"price", *amount},
                         {"unit", "job"},
                         {"sku", nullptr}});
  }
  return lines;
}

// Both kinds of document are first reduced to the same list of product ids and quantities, so the
// look-up and breakdown after the branch are shared. Lines without a usable product id, such as
// free-text ones, add nothing.
CloudResult<Json> solar_document_components(const SolarRead& read, std::string_view business_id, bool plan,
                                            std::string_view document_id) {
  std::vector<PackageItem> items;
  if (plan) {
    // The plan must be the business's own before its item rows are read.
    auto owned = catalogue_read(read, RestQuery::table("cloud_installment_plans")
                                      .select("id")
                                      .eq("id", document_id)
                                      .eq("business_id", business_id)
                                      .limit(1)
                                      .build());
    if (!owned) return owned;
    if (!owned->is_array() || owned->empty()) return Json::array();
    // These rows are filtered by plan id alone, so the business limit rests on the check before
    // this read.
    auto rows = catalogue_rows(read, RestQuery::table("cloud_installment_plan_items")
                                         .select("id,product_id,quantity")
                                         .eq("plan_id", document_id)
                                         .build());
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
      if (!row.is_object()) continue;
      auto id = line_product_id(catalogue_member(row, "product_id"));
      if (!id) continue;
      items.push_back(PackageItem{std::move(*id), line_quantity(catalogue_member(row, "quantity"))});
    }
  } else {
    auto answer = catalogue_read(read, RestQuery::table("cloud_invoices")
                                       .select("items")
                                       .eq("id", document_id)
                                       .eq("business_id", business_id)
                                       .limit(1)
                                       .build());
    if (!answer) return answer;
    // An answer without rows and a document without items both leave this null, which leads to the
    // empty answer below.
    const Json* lines = answer->is_array() && !answer->empty() ? catalogue_member((*answer)[0], "items") : nullptr;
    if (lines && lines->is_array()) {
      for (const auto& line : *lines) {
        if (!line.is_object()) continue;
        // A present "productId" decides, even when it is not a usable id.
        const Json* camel = catalogue_member(line, "productId");
        auto id = line_product_id(camel ? camel : catalogue_member(line, "product_id"));
        if (!id) continue;
        // As with the id, a present key decides: {"quantity": null, "displayQuantity": 4} counts
        // 1, while without "quantity" it counts 4.
        const Json* quantity = catalogue_member(line, "quantity");
        items.push_back(
            PackageItem{std::move(*id), line_quantity(quantity ? quantity : catalogue_member(line, "displayQuantity"))});
      }
    }
  }
  if (items.empty()) return Json::array();
  std::vector<std::string> start_ids;
  start_ids.reserve(items.size());
  // Repeated products may stay in the list, because product_dynamic_pricing collects the ids in a
  // set.
  for (const auto& item : items) start_ids.push_back(item.product_id);
  ComponentTable table;
  if (auto filled = product_dynamic_pricing(read, business_id, start_ids, table); !filled) {
    return std::unexpected(filled.error());
  }
  Json out = Json::array();
  for (const auto& line : expand_bundle_lines(items, table)) {
    out.push_back(Json{{"productId", line.product_id}, {"quantity", whole_quantity(line.quantity)}});
  }
  return out;
}

CloudResult<Json> solar_product_costs(const SolarRead& read, std::string_view business_id,
                                      const std::vector<std::string>& ids) {
  // The fallback is null, not the 0 used for prices, so an unknown cost can be told from a cost of
  // nothing.
  return products_by_id(read, business_id, ids, "id,cost",
                        [](const Json& row) { return number_or_text_number(catalogue_member(row, "cost"), Json(nullptr)); });
}

CloudResult<Json> solar_linked_products(const SolarRead& read, std::string_view business_id,
                                        const std::vector<std::string>& ids) {
  // Rows are passed on as the cloud sent them, so a price stored as text stays a text here.
  return products_by_id(read, business_id, ids, "id,name,sku,price", [](const Json& row) { return row; });
}

CloudResult<Json> solar_importable_products(const CloudClient& client, std::string_view token,
                                            std::string_view business_id) {
  const SolarRead read = solar_cloud_reader(client, token);
  // Only active materials are read, so a product whose material was retired can be offered again.
  auto materials = fetch_solar_materials(read, business_id, false);
  if (!materials) return std::unexpected(materials.error());
  std::unordered_set<std::string> taken;
  for (const auto& row : *materials) {
    if (const std::string* product = catalogue_text(row, "product_id")) taken.insert(*product);
  }
  // Newest first, as the cloud would order them (one without a date first, as it sorts going
  // down), put back once every page is in: the pages themselves go by key.
  auto products = catalogue_rows(read, RestQuery::table("cloud_products")
                                           .select("id,name,sku,price,description,short_description,specifications,"
                                                   "parent_product_id,is_active,created_at")
                                           .eq("business_id", business_id)
                                           .eq("is_deleted", "false")
                                           .order("created_at", true)
                                           .build());
  if (!products) return std::unexpected(std::move(products.error()));
  std::vector<Json> rows;
  for (auto& row : *products) {
    const Json* active = catalogue_member(row, "is_active");
    // Only an explicit false drops the row; a product with a null or missing flag is kept, which
    // an equality filter in the query would have left out.
    if (active && active->is_boolean() && !active->get<bool>()) continue;
    const Json* parent = catalogue_member(row, "parent_product_id");
    // A parent id of any kind marks a variant; a missing key and a null both mean the product
    // stands alone.
    if (parent && !parent->is_null()) continue;
    const std::string* id = catalogue_text(row, "id");
    if (id && taken.contains(*id)) continue;
    // `id` and the other pointers borrow from `row`, so the move comes last, after the final use
    // of them.
    rows.push_back(std::move(row));
  }
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace pos
