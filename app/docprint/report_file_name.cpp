/*
 * Builds a file name from a report's base name and period by filtering bytes, then tidying the
 * spaces.
 */
#include "app/docprint/report_file_name.hpp"

#include "core/util/text.hpp"

namespace pos {

std::string safe_file_name(const print::ReportDocument& report, std::string_view extension) {
  const std::string joined = report.file_base + " " + report.period;
  std::string kept;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // U+2013 and U+2014 are E2 80 93 and E2 80 94.
    if (joined.compare(i, 3, "\xe2\x80\x93") == 0 || joined.compare(i, 3, "\xe2\x80\x94") == 0) {
      kept.push_back('-');
      // With the loop's own step this passes all three bytes of the dash.
      i += 2;
      continue;
    }
    const char c = joined[i];
    // Bytes of other multi-byte characters fail this test, so "Café" becomes "Caf".
    if (ascii_alnum(c) || c == ' ' || c == '-' || c == '_') kept.push_back(c);
  }
  std::string name;
  for (std::string_view word : split_white_space(kept)) {
    if (!name.empty()) name.push_back(' ');
    name.append(word);
  }
  name.push_back('.');
  name.append(extension);
  return name;
}

}  // namespace pos
