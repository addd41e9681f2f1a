#pragma once
// The program's own SQL functions, registered on every connection `open_database` makes (the
// writer and each reader), so that triggers, generated columns and indexes of the schema may call
// them: a figure kept beside the mirror tables is then worked out by the same C++ rule a report
// uses, never by a second copy of the rule in SQL. Each function's owner registers its own; add
// the owner's registration to the list in sql_functions.cpp.
//
// Every connection that writes the store must go through `open_database`: a trigger that calls a
// function the connection lacks refuses the write.
#include <sqlite3.h>

namespace pos {

// Registers every program function on `db`; SQLITE_OK, or the first failure's code.
int register_program_functions(sqlite3* db);

}  // namespace pos
