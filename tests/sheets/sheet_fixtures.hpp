#pragma once
// Workbook files made by the tests: zip packages written with libzip, the records of the binary
// workbook, and workbooks written by Debian's python3 with openpyxl or xlwt.
#include <zip.h>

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
