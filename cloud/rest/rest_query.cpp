/*
 * Builds REST request paths by collecting a base path and encoded parameters, and refuses names,
 * operators or ids that break its rules. A query starts in one of the static makers, grows through
 * chained calls that return the same object, and ends in build(). Nothing throws along the chain:
 * the first refusal is kept in problem_, later ones leave it alone, and build() then answers that
 * text instead of a path. Parameters keep the order in which they were added, except that later
 * sort terms join the first one.
 */
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large numbers and fall outside
// every range.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Capitals only, the form percent_encode writes: "%2B" passes in filter_encoded and "%2b" is
// refused.
bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Names of tables, columns, procedures and functions; "->>" / "->" reach into JSON columns.
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A word character is required at both ends, so an arrow always has something on each side:
// "data->>name" passes, "->name" and "name->" do not.
bool valid_name(std::string_view n) {
  if (n.empty() || n.size() > 128 || !is_word(n.front()) || !is_word(n.back())) return false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (is_word(n[i])) continue;
    const auto rest = n.substr(i);
    // The longer arrow is tested first; "->" would also match "->>" and leave a ">" behind that
    // fails the name. The loop's own step covers the arrow's last character, hence 2 and 1 rather
    // than 3 and 2.
    if (rest.starts_with("->>")) {
      i += 2;
    } else if (rest.starts_with("->")) {
      i += 1;
    } else {
      return false;
    }
  }
  return true;
}

// Embeds and column lists as the program writes them: names, "*", ",", "(", ")", "!", ":".
bool valid_select(std::string_view s) {
  if (s.empty()) return false;
  int depth = 0;
  for (char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word || c == '*' || c == ',' || c == '!' || c == ':') continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Going below zero refuses ")a(", whose brackets balance in number but not in order.
      if (--depth < 0) return false;
    } else {
      return false;
    }
  }
  return depth == 0;
}

// A member of in.(...) or a value inside or=(...): always in double quotes, with " and \ escaped.
std::string quote_member(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The values a and b,c give ("a","b,c"), where the quotes keep the second comma inside its member.
// An empty list gives "()".
std::string quoted_list(const std::vector<std::string>& values) {
  std::string list = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) list += ',';
    list += quote_member(values[i]);
  }
  return list + ")";
}

// Matched exactly and in lower case. The operator is written into the parameter as it stands in
// filter_encoded, so this list is what keeps other text out of that place.
bool valid_operator(std::string_view op) {
  static constexpr std::string_view ops[] = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in",
                                             "not.eq", "not.is", "not.in", "not.ilike"};
  for (auto o : ops) {
    if (op == o) return true;
  }
  return false;
}

}  // namespace

std::string percent_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits pick the first digit and the low four the second: "+" is 0x2B and
      // becomes "%2B". An unsigned byte keeps both indexes within 0 to 15.
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // On the last segment npos is passed as the length, which substr takes as everything that is
    // left. "a b/c" becomes "a%20b/c", and empty segments keep their slashes.
    out += percent_encode(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

bool valid_cloud_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  // Both pass the character test above, yet as a path segment they mean the current and the parent
  // folder.
  return id != "." && id != "..";
}

RestQuery RestQuery::table(std::string_view name) {
  RestQuery q;
  q.base_ = "/rest/v1/" + std::string(name);
  // The base already holds the name at this point, but a refused name sets problem_ and build()
  // then never gives the base out.
  q.check_name(name, "table");
  return q;
}

RestQuery RestQuery::rpc(std::string_view name) {
  RestQuery q;
  q.base_ = "/rest/v1/rpc/" + std::string(name);
  q.check_name(name, "procedure");
  return q;
}

bool valid_function_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 128;
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  return ok;
}

RestQuery RestQuery::function(std::string_view name) {
  RestQuery q;
  q.base_ = "/functions/v1/" + std::string(name);
  if (!valid_function_name(name)) q.problem_ = "not a function name: " + std::string(name);
  return q;
}

bool RestQuery::check_name(std::string_view name, std::string_view what) {
  if (valid_name(name)) return true;
  if (!problem_) problem_ = "not a " + std::string(what) + " name: " + std::string(name);
  return false;
}

// The name is encoded here and the value is not, so each caller must hand over a value that is
// already encoded. A JSON column such as data->>name goes out as "data-%3E%3Ename".
RestQuery& RestQuery::raw(std::string_view name, std::string value) {
  params_.push_back(percent_encode(name) + "=" + std::move(value));
  return *this;
}

RestQuery& RestQuery::select(std::string_view columns) {
  if (!valid_select(columns)) {
    if (!problem_) problem_ = "not a column list: " + std::string(columns);
    return *this;
  }
  return raw("select", percent_encode(columns));
}

// The operator is not checked because this is private and reached only through wrappers that pass
// a fixed one. Operator, dot and value are encoded together; the dot is unreserved and stays
// readable, so eq with "a&b" gives "eq.a%26b".
RestQuery& RestQuery::filter(std::string_view column, std::string_view op, std::string_view value) {
  if (!check_name(column, "column")) return *this;
  return raw(column, percent_encode(std::string(op) + "." + std::string(value)));
}

RestQuery& RestQuery::filter_encoded(std::string_view column, std::string_view op, std::string_view encoded) {
  if (!check_name(column, "column")) return *this;
  if (!valid_operator(op)) {
    if (!problem_) problem_ = "not a filter: " + std::string(op);
    return *this;
  }
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (is_unreserved(c)) continue;
    // Two more characters must follow the "%", so a value cut off as "%2" is refused rather than
    // read past its end.
    if (c == '%' && i + 2 < encoded.size() && is_upper_hex(encoded[i + 1]) && is_upper_hex(encoded[i + 2])) {
      i += 2;
      continue;
    }
    if (!problem_) problem_ = "not an encoded value: " + std::string(encoded);
    return *this;
  }
  return raw(column, std::string(op) + "." + std::string(encoded));
}

RestQuery& RestQuery::id_eq(std::string_view column, std::string_view id) {
  if (!valid_cloud_id(id)) {
    // The text leaves out the refused id, unlike the other problems, which quote what was refused.
    if (!problem_) problem_ = "That id is not valid.";
    return *this;
  }
  return eq(column, id);
}

RestQuery& RestQuery::is_null(std::string_view column) {
  if (!check_name(column, "column")) return *this;
  return raw(column, "is.null");
}

RestQuery& RestQuery::not_null(std::string_view column) {
  if (!check_name(column, "column")) return *this;
  return raw(column, "not.is.null");
}

RestQuery& RestQuery::in(std::string_view column, const std::vector<std::string>& values) {
  if (!check_name(column, "column")) return *this;
  return raw(column, percent_encode("in." + quoted_list(values)));
}

RestQuery& RestQuery::not_in(std::string_view column, const std::vector<std::string>& values) {
  if (!check_name(column, "column")) return *this;
  return raw(column, percent_encode("not.in." + quoted_list(values)));
}

std::optional<std::string> RestQuery::condition_group(const std::vector<RestCondition>& conditions) {
  std::string group = "(";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const auto& c = conditions[i];
    if (!check_name(c.column, "column")) return std::nullopt;
    if (!valid_operator(c.op)) {
      if (!problem_) problem_ = "not a filter: " + c.op;
      return std::nullopt;
    }
    if (i) group += ',';
    // "is" takes a bare keyword, so its value goes in without quotes; any other value is quoted,
    // as in name.ilike."x,y", where the comma cannot start a new condition.
    group += c.column + "." + c.op + "." + (c.op == "is" || c.op == "not.is" ? c.value : quote_member(c.value));
    // Since that value is unquoted, only these three words are let through.
    if ((c.op == "is" || c.op == "not.is") && c.value != "null" && c.value != "true" && c.value != "false") {
      if (!problem_) problem_ = "not a filter: " + c.value;
      return std::nullopt;
    }
  }
  return group + ")";
}

RestQuery& RestQuery::any_of(const std::vector<RestCondition>& conditions) {
  auto group = condition_group(conditions);
  if (!group) return *this;
  return raw("or", percent_encode(*group));
}

// Each group's brackets come from condition_group, giving (or(a.eq."1"),or(b.eq."2")) before
// encoding. One refused group drops the whole parameter.
RestQuery& RestQuery::all_of_any(const std::vector<std::vector<RestCondition>>& groups) {
  std::string all = "(";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto group = condition_group(groups[i]);
    if (!group) return *this;
    all += (i ? ",or" : "or") + *group;
  }
  return raw("and", percent_encode(all + ")"));
}

RestQuery& RestQuery::order(std::string_view column, bool descending, bool nulls_last) {
  if (!check_name(column, "column")) return *this;
  std::string term = std::string(column) + (descending ? ".desc" : ".asc") + (nulls_last ? ".nullslast" : "");
  // Several order terms go into one parameter, separated by commas.
  for (auto& p : params_) {
    if (p.starts_with("order=")) {
      // The comma stays unencoded between terms: sorting by created_at descending and then id
      // gives "order=created_at.desc,id.asc", with the first call as the main sort key.
      p += "," + percent_encode(term);
      return *this;
    }
  }
  return raw("order", percent_encode(term));
}

RestQuery& RestQuery::limit(std::uint64_t n) { return raw("limit", std::to_string(n)); }
RestQuery& RestQuery::offset(std::uint64_t n) { return raw("offset", std::to_string(n)); }

RestQuery& RestQuery::param(std::string_view name, std::string_view value) {
  if (!check_name(name, "parameter")) return *this;
  return raw(name, percent_encode(value));
}

CloudResult<std::string> RestQuery::build() const {
  // The problem is looked at before anything is joined, so a query that lost a refused filter is
  // never sent without it, which would match more rows than were asked for.
  if (problem_) return std::unexpected(CloudError::other(*problem_));
  std::string out = base_;
  for (std::size_t i = 0; i < params_.size(); ++i) out += (i ? "&" : "?") + params_[i];
  return out;
}

}  // namespace pos
