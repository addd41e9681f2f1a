/*
 * Builds the SQL around a numbers table from its NumbersTable declaration: the CREATE text,
 * lookups in both directions and the inserts that give numbers. The order of `columns` ties it
 * together, as values are matched to columns by position. Nothing is run here; each function
 * returns text. Both inserts leave the number column out, so SQLite assigns it as the rowid.
 */
#include "core/kept/kept_numbers_of.hpp"

#include <cassert>
#include <vector>

#include <fmt/core.h>

namespace pos::kept {
namespace {

std::string column_list(const NumbersTable& t) {
  std::string out;
  for (const NumberedColumn& c : t.columns) {
    if (!out.empty()) out += ", ";
    out += c.column;
  }
  return out;
}

std::string value_list(std::span<const std::string_view> values) {
  std::string out;
  for (const std::string_view v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// `a.c1 = v1 AND a.c2 = v2`, the columns named by `prefix` ("s." or none).
std::string columns_equal(const NumbersTable& t, std::span<const std::string_view> values, std::string_view prefix) {
  // One value a column is a precondition: the loop steps through `values` without checking for its
  // end. A NULL value equals nothing, so it finds no row.
  assert(values.size() == t.columns.size());
  std::string out;
  auto value = values.begin();
  for (const NumberedColumn& c : t.columns) {
    if (!out.empty()) out += " AND ";
    out += fmt::format("{}{} = {}", prefix, c.column, *value++);
  }
  return out;
}

// `t (c1, c2)`, or `t(c1, c2)` for a table declared so.
std::string insert_target(const NumbersTable& t) {
  return fmt::format("{}{}({})", t.table, t.insert_joined ? "" : " ", column_list(t));
}

std::string named(std::string_view alias) { return alias.empty() ? std::string() : fmt::format("{}.", alias); }
std::string as(std::string_view alias) { return alias.empty() ? std::string() : fmt::format(" AS {}", alias); }

std::string number_of_values(const NumbersTable& t, std::span<const std::string_view> values, std::string_view alias) {
  // The columns are unique together, so the subquery meets one row at most.
  return fmt::format("(SELECT {}{} FROM {}{} WHERE {})", named(alias), t.number, t.table, as(alias),
                     columns_equal(t, values, named(alias)));
}

}  // namespace

std::string numbers_table_sql(const NumbersTable& t) {
  std::string columns;
  for (const NumberedColumn& c : t.columns) {
    columns += fmt::format(", {} {}", c.column, c.decl);
    // This constraint, or the joint one below, is what INSERT OR IGNORE runs into when values
    // already have a number.
    if (t.columns.size() == 1) columns += " UNIQUE";
  }
  if (t.columns.size() > 1) columns += fmt::format(", UNIQUE ({})", column_list(t));
  return fmt::format("CREATE TABLE IF NOT EXISTS {} ({} INTEGER PRIMARY KEY{});", t.table, t.number, columns);
}

std::string number_of_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                          std::string_view alias) {
  return number_of_values(t, values, alias);
}

std::string number_of_bound_sql(const NumbersTable& t) {
  std::vector<std::string> bound;
  for (std::size_t i = 1; i <= t.columns.size(); ++i) bound.push_back(fmt::format("?{}", i));
  // The views point into `bound`, which outlives the call. Two columns give "?1" and "?2".
  return number_of_values(t, std::vector<std::string_view>(bound.begin(), bound.end()), "");
}

std::string numbered_value_sql(const NumbersTable& t, std::string_view column, std::string_view number,
                               std::string_view alias) {
  return fmt::format("(SELECT {0}{1} FROM {2}{3} WHERE {0}{4} = {5})", named(alias), column, t.table, as(alias),
                     t.number, number);
}

std::string give_number_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                            std::string_view when, Unnumbered test, std::string_view from_where) {
  std::string none;
  // The three tests differ in the text they write: the first selects 1, the second wraps the
  // lookup with its alias "s", the third compares the bare lookup with NULL.
  switch (test) {
    case Unnumbered::no_row:
      none = fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {})", t.table, columns_equal(t, values, ""));
      break;
    case Unnumbered::no_number: none = fmt::format("NOT EXISTS {}", number_of_sql(t, values)); break;
    case Unnumbered::number_null: none = fmt::format("{} IS NULL", number_of_sql(t, values, "")); break;
  }
  // `from_where` must already hold a WHERE, since AND follows it directly. An OR at the top level
  // of it or of `when` needs its own brackets, because AND binds tighter.
  const std::string rows = from_where.empty() ? std::string(" WHERE ") : fmt::format(" {} AND ", from_where);
  return fmt::format("INSERT INTO {} SELECT {}{}{}{};", insert_target(t), value_list(values), rows,
                     when.empty() ? std::string() : fmt::format("{} AND ", when), none);
}

std::string give_numbers_of_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                                std::string_view from_where) {
  // DISTINCT merges repeated values among the rows read; OR IGNORE passes over those numbered
  // before, so running it again adds nothing.
  return fmt::format("INSERT OR IGNORE INTO {} SELECT DISTINCT {} {}", insert_target(t), value_list(values),
                     from_where);
}

}  // namespace pos::kept
