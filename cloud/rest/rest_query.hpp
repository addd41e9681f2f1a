#pragma once
// The one builder of REST paths and query strings. Table and column names come from the program
// and are checked; every value is percent-encoded, `in.(...)` members are quoted, so no value (an
// id from the page holding "&", "," or ")") can add a filter or change one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_error.hpp"

namespace pos {

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode(std::string_view value);
// A storage object path: each segment percent-encoded, the slashes between them kept.
std::string percent_encode_path(std::string_view path);

// An id as the program makes them (UUIDs, codes): 1 to 128 of A-Z a-z 0-9 "-" "_" ".".
bool valid_cloud_id(std::string_view id);

// A server function's name: 1 to 128 of A-Z a-z 0-9 "-" "_", so it stays one path segment.
bool valid_function_name(std::string_view name);

// One condition inside or=(...) / and=(...): column, operator ("eq", "ilike", "is" ...), value.
struct RestCondition {
  std::string column;
  std::string op;
  std::string value;
};

class RestQuery {
 public:
  // "/rest/v1/<table>"; "/rest/v1/rpc/<name>"; "/functions/v1/<name>".
  static RestQuery table(std::string_view name);
  static RestQuery rpc(std::string_view name);
  static RestQuery function(std::string_view name);

  // Columns and embeds written by the program, e.g. "*,po_cost_categories(name,code)".
  RestQuery& select(std::string_view columns);
  RestQuery& eq(std::string_view column, std::string_view value) { return filter(column, "eq", value); }
  RestQuery& neq(std::string_view column, std::string_view value) { return filter(column, "neq", value); }
  RestQuery& gt(std::string_view column, std::string_view value) { return filter(column, "gt", value); }
  RestQuery& gte(std::string_view column, std::string_view value) { return filter(column, "gte", value); }
  RestQuery& lt(std::string_view column, std::string_view value) { return filter(column, "lt", value); }
  RestQuery& lte(std::string_view column, std::string_view value) { return filter(column, "lte", value); }
  RestQuery& ilike(std::string_view column, std::string_view pattern) { return filter(column, "ilike", pattern); }
  // A filter whose value the caller has already encoded (a literal pattern, a time with "%2B"):
  // taken as it is after checking that it holds only unreserved bytes and "%XX", so it can add
  // no parameter; anything else fails the query.
  RestQuery& filter_encoded(std::string_view column, std::string_view op, std::string_view encoded);
  // An id from the page: refused (the query fails to build) unless `valid_cloud_id`.
  RestQuery& id_eq(std::string_view column, std::string_view id);
  RestQuery& is_null(std::string_view column);
  RestQuery& not_null(std::string_view column);
  RestQuery& in(std::string_view column, const std::vector<std::string>& values);
  RestQuery& not_in(std::string_view column, const std::vector<std::string>& values);
  // or=(c.op."v",...): every value quoted inside the group.
  RestQuery& any_of(const std::vector<RestCondition>& conditions);
  // and=(or(...),or(...)): every group must have a condition that holds; values quoted as above.
  RestQuery& all_of_any(const std::vector<std::vector<RestCondition>>& groups);
  RestQuery& order(std::string_view column, bool descending = false, bool nulls_last = false);
  RestQuery& limit(std::uint64_t n);
  RestQuery& offset(std::uint64_t n);
  // Any other parameter (on_conflict, grant_type ...), name checked, value encoded.
  RestQuery& param(std::string_view name, std::string_view value);

  // The path with its query, or Other naming the first name or id that was refused.
  CloudResult<std::string> build() const;

 private:
  RestQuery& filter(std::string_view column, std::string_view op, std::string_view value);
  RestQuery& raw(std::string_view name, std::string value);  // value already encoded
  bool check_name(std::string_view name, std::string_view what);
  // "(c.op.v,...)" of checked conditions; none (and the problem kept) when one is refused.
  std::optional<std::string> condition_group(const std::vector<RestCondition>& conditions);

  std::string base_;
  std::vector<std::string> params_;
  std::optional<std::string> problem_;
};

}  // namespace pos
