#pragma once
// The sales' kept texts as the form before this one kept them (text_suffixes_version 4): of a text
// of ASCII alone the suffixes from its even positions, of any other every suffix; for the tests of
// a store of that form opened.
#include <fmt/core.h>

#include "core/kept/text_suffixes.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

// The suffixes of the texts `suffixed_texts` holds now are kept again in that form.
inline void keep_sale_texts_in_form_before(Connection& c) {
  // A suffix's position is the text's length less its own (an ASCII text has as many characters
  // as bytes, and folding keeps them).
  UNWRAP(c.execute_batch(fmt::format(
      "CREATE TEMP TABLE every_suffix AS SELECT * FROM ({0});"
      "DELETE FROM text_suffixes;"
      "INSERT INTO text_suffixes (suffix, tid) SELECT e.suffix, e.text FROM temp.every_suffix AS e CROSS JOIN "
      "suffixed_texts AS k ON k.tid = e.text WHERE e.suffix = '' OR length(CAST(k.text AS BLOB)) <> length(k.text) "
      "OR (length(k.text) - length(e.suffix)) % 2 = 0 ORDER BY 1, 2;"
      "DROP TABLE temp.every_suffix;"
      "UPDATE meta SET value = '4' WHERE key = 'text_suffixes_version';",
      text_suffix_rows("t.text", "(SELECT tid, text FROM suffixed_texts)", "t.tid"))));
}

// The sales' kept suffixes that are not those of this form for the texts they name, and those of
// this form missing: none once the texts are made whole.
inline std::int64_t sale_texts_off_form(Connection& c) {
  const auto rows = text_suffix_rows("t.text", "(SELECT tid, text FROM suffixed_texts)", "t.tid", true);
  return UNWRAP(c.query_int(fmt::format(
      "SELECT (SELECT count(*) FROM (SELECT suffix, tid FROM text_suffixes EXCEPT SELECT * FROM ({0}))) + "
      "(SELECT count(*) FROM (SELECT * FROM ({0}) EXCEPT SELECT suffix, tid FROM text_suffixes))",
      rows)));
}

}  // namespace pos::test
