#include "core/store/sql_functions.hpp"

#include "core/reports/sale_facts.hpp"

namespace pos {

int register_program_functions(sqlite3* db) {
  using Registration = int (*)(sqlite3*);
  static constexpr Registration kOwners[] = {
      register_sale_fact_functions,  // the sales reports' kept facts (core/reports/sale_facts.hpp)
  };
  for (const Registration add : kOwners) {
    if (const int rc = add(db); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace pos
