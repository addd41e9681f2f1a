// The spreadsheet readers on a file the user picked. The first byte says what the rest is:
//   low bit 1: CSV text ("sheet.csv");
//   low bit 0, bits 1-2 = 0: the file itself ("sheet.xlsx"; its kind, xls, xlsx, xlsb or ods, told by
//     its content);
//   bits 1-2 = 1, 2, 3: the parts of an xlsx, xlsb or ods package, split at "\n==part==\n" (xlsx:
//     the sheet, the shared strings, then maybe the workbook and its relations; xlsb: the sheet's
//     and the strings' records, then maybe the workbook's records and relations; ods: the
//     content), packed here with right checksums (bit 3: deflated, else stored) so that a changed
//     byte reaches the sheet's reader, not the zip's check.
// What must hold: a refusal is one sentence for the user (valid UTF-8, no control byte, a capital
// first); rows read hold valid UTF-8 cells, never more than the cells a sheet may have, and a
// workbook's rows all have one width. Run under the fuzzer's memory bound, a reading that takes
// gigabytes is a finding too.
#include <zip.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/util/text.hpp"
#include "fuzz/fuzz_target.hpp"
#include "sheets/sheet_file.hpp"
#include "sheets/sheet_parts.hpp"

namespace {

constexpr std::string_view kPartBreak = "\n==part==\n";

std::vector<std::string_view> split_parts(std::string_view rest) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = rest.find(kPartBreak);
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) return parts;
    rest.remove_prefix(at + kPartBreak.size());
  }
}

// A zip package of `parts` (name, bytes) in memory; empty when libzip will not write it.
std::string package(const std::vector<std::pair<std::string, std::string_view>>& parts, bool deflate) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (!out) return {};
  zip_source_keep(out);
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(out);
    return {};
  }
  for (const auto& [name, bytes] : parts) {
    zip_source_t* in = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = in ? zip_file_add(zip, name.c_str(), in, ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (in) zip_source_free(in);
      continue;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  std::string bytes;
  if (zip_close(zip) != 0) {
    zip_discard(zip);
  } else if (zip_source_open(out) == 0) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      bytes.resize(static_cast<std::size_t>(st.size));
      const zip_int64_t n = zip_source_read(out, bytes.data(), bytes.size());
      bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

// The record of the binary workbook: type and length in 7-bit groups, then the body.
std::string xlsb_record(std::uint32_t type, std::string_view body) {
  std::string out;
  for (std::uint32_t v : {type, static_cast<std::uint32_t>(body.size())}) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      out += static_cast<char>(b);
    } while (v);
  }
  return out += body;
}

std::string made_package(unsigned kind, bool deflate, std::string_view rest) {
  const auto parts = split_parts(rest);
  const auto part = [&](std::size_t i, std::string_view fallback) { return i < parts.size() ? parts[i] : fallback; };
  static const std::string kRels =
      R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.)";
  if (kind == 1) {
    static const std::string rels = kRels + R"(xml"/><Relationship Id="rId2" Type="t/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    return package({{"xl/workbook.xml", part(2, R"(<workbook xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)")},
                    {"xl/_rels/workbook.xml.rels", part(3, rels)},
                    {"xl/worksheets/sheet1.xml", part(0, "")},
                    {"xl/sharedStrings.xml", part(1, "<sst/>")}},
                   deflate);
  }
  if (kind == 2) {
    static const std::string rels = kRels + R"(bin"/><Relationship Id="rId2" Type="t/sharedStrings" Target="sharedStrings.bin"/></Relationships>)";
    // One sheet of relationship "rId1": its id and name as the format's wide strings.
    static const std::string workbook = [] {
      const auto wide = [](std::string_view s) {
        std::string out{static_cast<char>(s.size()), '\0', '\0', '\0'};
        for (const char c : s) out += std::string{c, '\0'};
        return out;
      };
      return xlsb_record(0x83, "") + xlsb_record(0x8F, "") +
             xlsb_record(156, std::string(4, '\0') + std::string("\1\0\0\0", 4) + wide("rId1") + wide("A")) +
             xlsb_record(0x90, "") + xlsb_record(0x84, "");
    }();
    return package({{"xl/workbook.bin", part(2, workbook)},
                    {"xl/_rels/workbook.bin.rels", part(3, rels)},
                    {"xl/worksheets/sheet1.bin", part(0, "")},
                    {"xl/sharedStrings.bin", part(1, "")}},
                   deflate);
  }
  return package({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", part(0, "")}}, deflate);
}

}  // namespace

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool csv = (data[0] & 1) != 0;
  const unsigned kind = (data[0] >> 1) & 3;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string made = csv || kind == 0 ? std::string() : made_package(kind, (data[0] & 8) != 0, rest);
  const std::string_view bytes = csv || kind == 0 ? rest : std::string_view(made);
  const auto read = pos::read_sheet_file(csv ? "sheet.csv" : "sheet.xlsx", bytes);
  if (!read) {
    const std::string& why = read.error();
    fuzz_require(!why.empty() && why[0] >= 'A' && why[0] <= 'Z');
    fuzz_require(pos::valid_utf8(why));
    for (const char c : why) fuzz_require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    return 0;
  }
  std::uint64_t cells = 0;
  for (const auto& row : *read) {
    if (!csv) fuzz_require(row.size() == read->front().size());
    cells += row.size();
    for (const auto& cell : row) fuzz_require(pos::valid_utf8(cell));
  }
  fuzz_require(cells <= pos::sheets::kMaxSheetCells);
  return 0;
}
