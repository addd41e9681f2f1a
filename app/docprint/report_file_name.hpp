#pragma once
// The file name a report is saved or printed under.
#include <string>
#include <string_view>

#include "print/workbook.hpp"

namespace pos {

// "{fileBase} {period}" with en and em dashes as "-", only ASCII letters and digits, spaces, "-"
// and "_" kept, spaces collapsed and trimmed, then "." and the extension. A name with nothing
// kept is only ".{extension}".
std::string safe_file_name(const print::ReportDocument& report, std::string_view extension);

}  // namespace pos
