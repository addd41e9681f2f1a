#pragma once
// Workbook files made by the tests: zip packages written with libzip, the records of the binary
// workbook, and workbooks written by Debian's python3 with openpyxl or xlwt.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/print/tool_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::sheets::testing {

using print::testing::run_tool;

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A zip archive holding `parts` (name, bytes), stored or deflated.
inline std::string zip_package(const std::vector<std::pair<std::string, std::string>>& parts, bool deflate = true) {
  test::TempDir dir;
  const std::string path = (dir / "package.zip").string();
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return {};
  for (const auto& [name, bytes] : parts) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) return {};
  return file_bytes(path);
}

// A zip package of one part `name` of `size` zero bytes, deflated as tightly as the format allows
// (about 1,030 to one), made without holding the part: one deflated mebibyte, ended by a full
// flush, is the same bytes each time and is repeated.
inline std::string zip_bomb(const std::string& name, std::uint32_t mebibytes) {
  const std::string chunk(std::size_t{1} << 20, '\0');
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const auto pack = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string block = pack(chunk, Z_FULL_FLUSH);
  const bool repeats = pack(chunk, Z_FULL_FLUSH) == block;
  const std::string end = pack("", Z_FINISH);
  deflateEnd(&z);
  if (!repeats) return {};
  std::string data;
  for (std::uint32_t i = 0; i < mebibytes; ++i) data += block;
  data += end;
  const uLong one = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  uLong crc = 0;
  for (std::uint32_t i = 0; i < mebibytes; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(chunk.size()));
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  const std::uint32_t size = mebibytes << 20;
  const std::string fields = le(20, 2) + le(0, 2) + le(8, 2) + le(0, 2) + le(0x21, 2) + le(static_cast<std::uint32_t>(crc), 4) +
                             le(static_cast<std::uint32_t>(data.size()), 4) + le(size, 4) +
                             le(static_cast<std::uint32_t>(name.size()), 2) + le(0, 2);
  const std::string local = le(0x04034b50, 4) + fields + name + data;
  const std::string central = le(0x02014b50, 4) + le(20, 2) + fields + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                              le(0, 4) + name;
  return local + central + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
         le(static_cast<std::uint32_t>(central.size()), 4) + le(static_cast<std::uint32_t>(local.size()), 4) + le(0, 2);
}

// Debian's interpreter, where python3-openpyxl and python3-xlwt install.
inline constexpr const char* kPython = "/usr/bin/python3";

inline bool python_module(const char* module) {
  return run_tool({kPython, "-c", std::string("import ") + module}).status == 0;
}

// The bytes of the file `script` writes to the path given as its first argument.
inline std::string python_written(const std::string& script, const std::string& file_name) {
  test::TempDir dir;
  const std::string path = (dir / file_name).string();
  if (run_tool({kPython, "-c", script, path}).status != 0) return {};
  return file_bytes(path);
}

// One record of the binary workbook: type and length in 7-bit groups, then the body.
inline std::string record(std::uint32_t type, const std::string& body) {
  std::string out;
  const auto varint = [&](std::uint32_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      out += static_cast<char>(b);
    } while (v);
  };
  varint(type);
  varint(static_cast<std::uint32_t>(body.size()));
  return out + body;
}

inline std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

inline std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// One record of an xls workbook stream: type, length, body.
inline std::string biff(std::uint16_t type, const std::string& body) {
  return u16(type) + u16(static_cast<std::uint16_t>(body.size())) + body;
}

// Ways to damage the compound file below.
struct CompoundLayout {
  std::uint32_t mini_fat_loop_at = 0xFFFFFFFFu;  // a mini sector that points back to the first
  std::uint32_t directory_sector = 1;
};

// A version 3 compound file holding `stream` (under 4096 bytes) as its "Workbook": sector 0 the
// sector table, 1 the directory, 2 the mini table, 3 on the mini stream holding it in 64-byte
// blocks.
inline std::string compound_file(const std::string& stream, CompoundLayout layout = {}) {
  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + u16(0x3E) +
                       u16(3) + u16(0xFFFE) + u16(9) + u16(6) + std::string(10, '\0') + u32(1) +
                       u32(layout.directory_sector) + u32(0) + u32(4096) + u32(2) + u32(1) + u32(0xFFFFFFFEu) + u32(0) +
                       u32(0);
  while (header.size() < 512) header += u32(0xFFFFFFFFu);

  const std::size_t blocks = (stream.size() + 63) / 64;
  const std::size_t mini_sectors = std::max<std::size_t>(1, (blocks * 64 + 511) / 512);
  std::string fat = u32(0xFFFFFFFDu) + u32(0xFFFFFFFEu) + u32(0xFFFFFFFEu);
  for (std::size_t i = 0; i < mini_sectors; ++i) fat += u32(i + 1 == mini_sectors ? 0xFFFFFFFEu : static_cast<std::uint32_t>(4 + i));
  while (fat.size() < 512) fat += u32(0xFFFFFFFFu);

  const auto entry = [](std::u16string_view name, char type, std::uint32_t start, std::uint32_t size) {
    std::string e;
    for (const char16_t c : name) e += u16(c);
    e += u16(0);
    e.resize(64, '\0');
    e += u16(static_cast<std::uint16_t>((name.size() + 1) * 2)) + std::string(1, type) + std::string(1, '\1') +
         u32(0xFFFFFFFFu) + u32(0xFFFFFFFFu) + u32(0xFFFFFFFFu);
    e.resize(116, '\0');
    return e + u32(start) + u32(size) + u32(0);
  };
  std::string directory = entry(u"Root Entry", 5, 3, static_cast<std::uint32_t>(blocks * 64)) +
                          entry(u"Workbook", 2, 0, static_cast<std::uint32_t>(stream.size()));
  directory.resize(512, '\0');

  std::string mini_fat;
  for (std::size_t i = 0; i < blocks; ++i) {
    mini_fat += u32(i + 1 == blocks ? 0xFFFFFFFEu : static_cast<std::uint32_t>(i + 1));
  }
  if (layout.mini_fat_loop_at < blocks) mini_fat.replace(4 * layout.mini_fat_loop_at, 4, u32(0));
  mini_fat.resize(512, '\xFF');

  std::string mini_stream = stream;
  mini_stream.resize(mini_sectors * 512, '\0');
  return header + fat + directory + mini_fat + mini_stream;
}

// An xls workbook (BIFF8) whose one worksheet holds `cells` (cell records) within `dimensions`
// (first row, rows after the last, first column, columns after the last). Styles: 15 is General,
// 16 a date with a time ("m/d/yy h:mm"), 17 a date. `strings` is the shared string table.
inline std::string xls_workbook(const std::string& cells, std::array<std::uint32_t, 4> dimensions,
                                const std::vector<std::string>& strings = {}) {
  const auto bof = [](std::uint16_t kind) { return biff(0x0809, u16(0x0600) + u16(kind) + u16(0x0DBB) + u16(0x07CC) + u32(0) + u32(0x0006)); };
  std::string styles;
  for (int i = 0; i < 18; ++i) {
    const std::uint16_t format = i == 16 ? 22 : i == 17 ? 14 : 0;
    styles += biff(0x00E0, u16(0) + u16(format) + u16(i < 15 ? 0xFFF5 : 0x0001) + std::string(14, '\0'));
  }
  std::string sst = u32(static_cast<std::uint32_t>(strings.size())) + u32(static_cast<std::uint32_t>(strings.size()));
  for (const std::string& text : strings) sst += u16(static_cast<std::uint16_t>(text.size())) + std::string(1, '\0') + text;
  const auto sheet_entry = [](std::uint32_t at) {
    return biff(0x0085, u32(at) + std::string(1, '\0') + std::string(1, '\0') + std::string(1, '\5') + std::string(1, '\0') + "Sheet");
  };
  const std::string head = bof(0x0005) + biff(0x0042, u16(1200)) + biff(0x0022, u16(0)) +
                           biff(0x0031, u16(200) + u16(0) + u16(0x7FFF) + u16(400) + u16(0) + std::string(4, '\0') +
                                            std::string(1, '\5') + std::string(1, '\0') + "Arial") +
                           styles;
  const std::string tail = biff(0x00FC, sst) + biff(0x000A, "");
  const std::size_t globals = head.size() + sheet_entry(0).size() + tail.size();
  const std::string sheet = bof(0x0010) +
                            biff(0x0200, u32(dimensions[0]) + u32(dimensions[1]) + u16(static_cast<std::uint16_t>(dimensions[2])) +
                                             u16(static_cast<std::uint16_t>(dimensions[3])) + u16(0)) +
                            cells + biff(0x000A, "");
  return compound_file(head + sheet_entry(static_cast<std::uint32_t>(globals)) + tail + sheet);
}

// A string of UTF-16 units after its count (ASCII and Latin-1 texts only).
inline std::string wide(std::u16string_view text) {
  std::string out = u32(static_cast<std::uint32_t>(text.size()));
  for (const char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

}  // namespace pos::sheets::testing
