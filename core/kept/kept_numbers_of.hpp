#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// A kept table that gives each business (or each business's session, account, ...) a small number
// once and never takes it back, so other kept rows hold the number in place of the long id. The
// figures keeping such numbers declare the table once, and its CREATE text, the lookups, the
// numbering in their triggers and the numbering of what a store already holds are made from that.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace pos::kept {

// A column the number is given for, with its declared type.
struct NumberedColumn {
  std::string_view column, decl;
};

struct NumbersTable {
  std::string_view table;                   // "sale_list_shops"
  std::string_view number;                  // the number's column, the rowid ("shop")
  std::span<const NumberedColumn> columns;  // what is numbered, unique together
  // The numbering writes `INSERT INTO t(columns)`, no space before the bracket, as the triggers
  // stored for this table were written; their text is the triggers' stored form.
  bool insert_joined = false;
};

// How the numbering in a trigger tests that the values have no number yet, as each table's stored
// trigger texts write it: no row of the values (`NOT EXISTS (SELECT 1 ... WHERE business_id = ...)`),
// no number looked up (`NOT EXISTS (number_of_sql)`), or the number looked up NULL.
enum class Unnumbered : unsigned char { no_row, no_number, number_null };

// Its CREATE text, with its `;`: the number the rowid, a single column UNIQUE, several UNIQUE together.
std::string numbers_table_sql(const NumbersTable& t);

// The number of `values` (SQL texts, one a column, in order): a subquery giving NULL where they have
// none. `alias` names the table in it ("s": `SELECT s.shop FROM t AS s WHERE s.business_id = ...`);
// empty, the columns are named bare.
std::string number_of_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                          std::string_view alias = "s");

// The number of the values a read binds as ?1, ?2, ... (one a column, in order), the columns named
// bare: `(SELECT shop FROM t WHERE business_id = ?1)`.
std::string number_of_bound_sql(const NumbersTable& t);

// The column `column` of the number `number` (an SQL text): the numbered value read back.
std::string numbered_value_sql(const NumbersTable& t, std::string_view column, std::string_view number,
                               std::string_view alias = "s");

// One statement, with its `;`, that numbers `values` where they have no number yet, and where the
// SQL condition `when` holds (empty: always); the values are of the rows `from_where` reads, with
// its WHERE ("FROM ... k JOIN ... WHERE 1"), or of none (a trigger's `new`). Tested rather than
// left to "OR IGNORE": in a trigger that gives way to the conflict clause of the statement that
// fired it (a mirror's upsert), which would fail on the number or replace it.
std::string give_number_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                            std::string_view when, Unnumbered test, std::string_view from_where = {});

// One statement, without its `;`, that numbers each distinct `values` of the rows `from_where` reads
// ("FROM cloud_transactions AS t WHERE ...") where they have none: the numbering of the documents a
// store holds, at the open or in a build's run.
std::string give_numbers_of_sql(const NumbersTable& t, std::initializer_list<std::string_view> values,
                                std::string_view from_where);

}  // namespace pos::kept
