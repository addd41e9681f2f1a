#pragma once
// The process-wide SQLite settings, made before the library's first use.

namespace pos {

// Call before every sqlite3_open_v2 of the program: the first call (whichever thread makes it)
// applies the settings, the others wait for it and do nothing.
void configure_sqlite();

}  // namespace pos
