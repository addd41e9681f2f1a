#include "core/customers/customer_queries.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_keys.hpp"
#include "core/json/row_read.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/rows.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kCustomersTable = "cloud_customers";
constexpr std::uint64_t kCustomerPage = 2000;
constexpr std::size_t kMostDuplicates = 5;

// The list's order: the customers index holds the name with this collation, so the list walks it.
constexpr std::string_view kByName = "json_extract(data, '$.name') COLLATE NOCASE";

// A text as a string inside JSON text holds it byte for byte: no quote, backslash or control
// character (which JSON escapes) and nothing outside ASCII (which a writer may escape). For such a
// text, a tag that holds it means the tags' JSON text holds it too, so that text, kept in the
// customers index, rules out most customers before their documents are read. (A number entry
// written with an exponent is the one kind of entry the test could miss; tags are texts.)
bool same_inside_json(std::string_view text) {
  return std::ranges::none_of(text, [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte >= 0x80 || ch == '"' || ch == '\\';
  });
}

// What a customer's tags must show before their entries are tested for `text`: `test` on the
// tags' JSON text where that cannot miss a match, else only that there are tags.
std::string tags_guard(std::string_view text, std::string_view test) {
  if (same_inside_json(text)) return fmt::format("{} AND ", test);
  return "json_extract(data, '$.tags') IS NOT NULL AND ";
}

bool filters_on(const std::optional<std::string>& value, bool all_means_every) {
  return value && !value->empty() && !(all_means_every && *value == "all");
}

}  // namespace

StoreResult<std::vector<std::string>> query_customers(Connection& c, std::string_view business_id,
                                                      const CustomerListQuery& q) {
  WhereClause where = where_business(business_id);
  if (q.search && !trim_ws(*q.search).empty()) {
    const std::string p = add_param(where, list_search_pattern(*q.search));
    const std::string guard =
        tags_guard(trim_ws(*q.search), fmt::format("json_extract(data, '$.tags') LIKE {} ESCAPE '\\'", p));
    // The name written as the index holds it (a collation does not change what LIKE matches).
    where_and(where, fmt::format("({0} LIKE {1} ESCAPE '\\' OR json_extract(data, '$.mobile') LIKE {1} ESCAPE '\\' "
                                 "OR json_extract(data, '$.email') LIKE {1} ESCAPE '\\' OR ({2}EXISTS (SELECT 1 FROM "
                                 "json_each(data, '$.tags') t WHERE t.value LIKE {1} ESCAPE '\\')))",
                                 kByName, p, guard));
  }
  if (filters_on(q.group, true)) {
    where_and(where, fmt::format("json_extract(data, '$.customer_group') = {}", add_param(where, *q.group)));
  }
  if (filters_on(q.kind, true)) {
    where_and(where, fmt::format("coalesce(json_extract(data, '$.type'), 'individual') = {}", add_param(where, *q.kind)));
  }
  if (filters_on(q.tag, false)) {
    const std::string p = add_param(where, *q.tag);
    const std::string guard = tags_guard(*q.tag, fmt::format("instr(json_extract(data, '$.tags'), {}) > 0", p));
    where_and(where, fmt::format("({}EXISTS (SELECT 1 FROM json_each(data, '$.tags') t WHERE t.value = {}))", guard, p));
  }
  const std::uint64_t offset = q.offset.value_or(0);
  // Given an offset, equal names come in id order so that pages do not overlap; the row reader
  // adds the id itself once the offset is above 0.
  const std::string order = q.offset && offset == 0 ? fmt::format("{}, id", kByName) : std::string(kByName);
  return select_row_texts(c, kCustomersTable, where.sql, where.params, order, q.limit.value_or(kCustomerPage), offset);
}

StoreResult<std::vector<TagCount>> count_customer_tags(Connection& c, std::string_view business_id) {
  // Read from the customers index: its tag texts and their JSON type, not every document.
  auto st = c.prepare(fmt::format(
      "SELECT t.value, count(*), t.type FROM cloud_customers c {}, "
      "json_each(json_extract(c.data, '$.tags')) t WHERE c.business_id = ?1 AND json_type(c.data, '$.tags') = 'array' "
      "GROUP BY t.value, t.type ORDER BY 2 DESC, 1",
      indexed_by_when_made(c, "cloud_customers_by_name")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  return collect_rows<TagCount>(*st, [](Stmt& row) -> StoreResult<TagCount> {
    TagCount out;
    // A nested array or object comes out of json_each as its JSON text: it is no tag, and fails
    // as a null or a number does, in the store's words for a column of the wrong type.
    if (auto type = row.text(2); type && (*type == "array" || *type == "object")) {
      return std::unexpected(StoreError{StoreError::Kind::Sqlite,
                                        fmt::format("Invalid column type {} at index: 0, name: value (expected Text)",
                                                    *type == "array" ? "Array" : "Object"),
                                        SQLITE_MISMATCH});
    }
    if (auto e = take_column(row.text(0), out.tag)) return std::unexpected(std::move(*e));
    if (auto e = take_column(row.int64(1), out.count)) return std::unexpected(std::move(*e));
    return out;
  });
}

namespace {

// The three match keys of a name, a mobile and an e-mail.
struct MatchKeys {
  std::string name;
  std::string mobile;
  std::string email;
};

// The keys of a stored customer: a name or e-mail only from a JSON string; a mobile that is no
// string counts as empty.
MatchKeys stored_keys(const Json& customer) {
  MatchKeys keys;
  if (auto name = json_str(customer, "name")) keys.name = customer_text_key(*name);
  if (auto email = json_str(customer, "email")) keys.email = customer_text_key(*email);
  keys.mobile = phone_digits(json_str(customer, "mobile").value_or(""));
  return keys;
}

bool keys_match(const MatchKeys& candidate, const MatchKeys& stored) {
  return (!candidate.mobile.empty() && candidate.mobile == stored.mobile) ||
         (!candidate.email.empty() && candidate.email == stored.email) ||
         (!candidate.name.empty() && candidate.name == stored.name);
}

// The customers the index's entries cannot rule out: SQL tests the entries with patterns that
// every match meets (lower_case_like_pattern; a mobile holds the seven digits in their order),
// so only the few documents that may match are read and matched on their JSON.
std::string digits_in_order_pattern(std::string_view digits) {
  std::string out = "%";
  for (const char d : digits) (out += d) += '%';
  return out;
}

}  // namespace

StoreResult<std::vector<Json>> find_customer_duplicates(Connection& c, std::string_view business_id,
                                                        const DuplicateCandidate& candidate) {
  const MatchKeys wanted{customer_text_key(candidate.name), phone_digits(candidate.mobile),
                         customer_text_key(candidate.email)};
  std::vector<Json> out;
  if (wanted.name.empty() && wanted.mobile.empty() && wanted.email.empty()) return out;
  WhereClause where = where_business(business_id);
  std::vector<std::string> tests;
  if (!wanted.name.empty()) {
    tests.push_back(fmt::format("{} LIKE {} ESCAPE '\\'", kByName,
                                add_param(where, lower_case_like_pattern(wanted.name))));
  }
  if (!wanted.mobile.empty()) {
    tests.push_back(fmt::format("json_extract(data, '$.mobile') LIKE {}",
                                add_param(where, digits_in_order_pattern(wanted.mobile))));
  }
  if (!wanted.email.empty()) {
    tests.push_back(fmt::format("json_extract(data, '$.email') LIKE {} ESCAPE '\\'",
                                add_param(where, lower_case_like_pattern(wanted.email))));
  }
  std::string any;
  for (const auto& test : tests) any += (any.empty() ? "" : " OR ") + test;
  where_and(where, "(" + any + ")");
  auto found = c.query_texts("SELECT id FROM cloud_customers " + indexed_by_when_made(c, "cloud_customers_by_name") +
                                 " WHERE " + where.sql,
                             SqlParams(where.params.begin(), where.params.end()));
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<std::string> ids = std::move(*found);
  std::erase_if(ids, [&](const std::string& id) { return candidate.except && id == *candidate.except; });
  std::ranges::sort(ids);
  for (const auto& id : ids) {
    auto row = get_row(c, kCustomersTable, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row || !keys_match(wanted, stored_keys(**row))) continue;
    out.push_back(std::move(**row));
    if (out.size() == kMostDuplicates) break;
  }
  return out;
}

}  // namespace pos
