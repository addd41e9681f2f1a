#include <algorithm>

#include "core/util/text.hpp"
#include "sheets/sheet_parts.hpp"

namespace pos::sheets {
namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves unassigned stand for the C1 controls of
// the same value. Every other byte is the Latin-1 character of that value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string from_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else if (b < 0xA0) append_utf8(out, kWindows1252High[b - 0x80]);
    else append_utf8(out, b);
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The field without the byte-order marks at its start.
void drop_leading_marks(std::string& field) {
  std::size_t n = 0;
  while (std::string_view(field).substr(n).starts_with(kByteOrderMark)) n += kByteOrderMark.size();
  if (n) field.erase(0, n);
}

// UTF-16 text (after its byte-order mark) as UTF-8; a unit left unpaired reads as U+FFFD, and an
// odd last byte is dropped.
std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
  }
  return out;
}

}  // namespace

std::expected<SheetRows, std::string> read_csv_rows(std::string_view bytes) {
  // The spreadsheet program's "Unicode text" is UTF-16 behind its byte-order mark.
  std::string decoded;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    decoded = from_utf16(bytes.substr(2), bytes[0] == '\xFE');
    bytes = decoded;
  }

  SheetRows rows;
  std::vector<std::string> record;
  std::string field;
  bool record_has_content = false;
  // Every field costs a cell however short: a file of commas alone must not become more cells
  // than a workbook may hand out.
  std::uint64_t fields = 0;
  const auto end_field = [&] {
    ++fields;
    drop_leading_marks(field);
    record.push_back(std::move(field));
    field.clear();
  };
  const auto end_record = [&] {
    if (record_has_content) {
      end_field();
      // Each record decides its own encoding: one stray byte of a spreadsheet program's code page
      // (Windows-1252) must not turn the UTF-8 records around it into that code page too.
      if (!std::ranges::all_of(record, [](const std::string& f) { return valid_utf8(f); })) {
        for (std::string& f : record) f = from_windows_1252(f);
      }
      rows.push_back(std::move(record));
    }
    record.clear();
    field.clear();
    record_has_content = false;
  };
  std::size_t i = 0;
  bool field_start = true;
  while (i < bytes.size()) {
    if (fields > kMaxSheetCells) break;
    const char ch = bytes[i];
    if (field_start && bytes.substr(i).starts_with(kByteOrderMark)) {
      // Skipped here too, so a quoted field right after the mark still reads as quoted.
      record_has_content = true;
      i += kByteOrderMark.size();
      continue;
    }
    if (ch == '"' && field_start) {
      // A quoted field: commas and line breaks inside belong to it, "" stands for one quote.
      record_has_content = true;
      ++i;
      while (i < bytes.size()) {
        if (bytes[i] == '"') {
          if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += bytes[i++];
      }
      field_start = false;
      continue;
    }
    ++i;
    if (ch == ',') {
      record_has_content = true;
      end_field();
      field_start = true;
    } else if (ch == '\n' || ch == '\r') {
      end_record();
      field_start = true;
    } else {
      record_has_content = true;
      field += ch;
      field_start = false;
    }
  }
  end_record();
  if (fields > kMaxSheetCells) return std::unexpected("CSV error: " + too_many_cells_reason());
  return rows;
}

}  // namespace pos::sheets
