#include "sheets/sheet_file.hpp"

#include "core/util/files.hpp"
#include "core/util/text_case.hpp"
#include "sheets/sheet_parts.hpp"

namespace pos {

std::expected<SheetRows, std::string> read_sheet_file(std::string_view name, std::string_view bytes) {
  const std::string lowered = lower_text(name);
  if (lowered.ends_with(".csv") || lowered.ends_with(".txt")) return sheets::read_csv_rows(bytes);

  // The kind comes from the content, never from the name: xls, then the zip packages.
  static constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (bytes.starts_with(kCompoundFile)) return sheets::read_xls_workbook(bytes);
  if (const auto zip = sheets::ZipParts::open(bytes)) {
    if (zip->has("xl/workbook.xml")) return sheets::read_xlsx_workbook(*zip);
    if (zip->has("xl/workbook.bin")) return sheets::read_xlsb_workbook(*zip);
    if (zip->has("content.xml")) return sheets::read_ods_workbook(*zip);
  }
  return std::unexpected(std::string("That file could not be read as a spreadsheet: Cannot detect file format"));
}

std::expected<SheetRows, std::string> read_sheet_path(const std::string& path) {
  // Refused from its size, unread: a bigger file is no customer list, and its cells would cost
  // many times its bytes.
  auto bytes = read_file_bytes(path, kLargestSheetFileBytes);
  if (!bytes && bytes.error() == std::errc::file_too_large) return std::unexpected(std::string("That file is over 50 MB."));
  if (!bytes) return std::unexpected("That file could not be read: " + os_error_text(bytes.error()));
  return read_sheet_file(path, *bytes);
}

}  // namespace pos
