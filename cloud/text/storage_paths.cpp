/*
 * Cuts a path at "/" and rewrites every surviving piece through safe_segment, so the output holds
 * plain ASCII. storage_path_segments does the splitting and cleaning, and storage_relative_path
 * joins its result after dropping a leading folder name. The functions work on their arguments
 * alone and keep no state.
 */
#include "cloud/text/storage_paths.hpp"

#include "core/util/text.hpp"

namespace pos {
namespace {

// Length of the UTF-8 character starting at `text[i]`; a stray or cut byte counts as one.
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool kept(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '.' ||
         c == '_' || c == '(' || c == ')' || c == '-';
}

std::string safe_segment(std::string_view segment) {
  std::string out;
  std::size_t count = 0;
  // `i` moves by bytes and `count` by characters, so a multi-byte character becomes one '-':
  // "é.pdf" gives "-.pdf", then "f-.pdf" below.
  for (std::size_t i = 0; i < segment.size() && count < kStorageSegmentMax; ++count) {
    const std::size_t n = char_length(segment, i);
    const auto c = static_cast<unsigned char>(segment[i]);
    out.push_back(n == 1 && kept(c) ? static_cast<char>(c) : '-');
    i += n;
  }
  if (out.empty() || !ascii_alnum(out.front())) {
    out.insert(out.begin(), 'f');
    // A full segment of 160 grows to 161 with the 'f', so its last byte is cut.
    if (out.size() > kStorageSegmentMax) out.resize(kStorageSegmentMax);
  }
  return out;
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> storage_path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    // ".." is dropped, not resolved: "a/../b" gives "a" and "b".
    if (!segment.empty() && segment != "." && segment != "..") out.push_back(safe_segment(segment));
    start = end + 1;
  }
  return out;
}

std::string storage_relative_path(std::string_view path, std::string_view folder) {
  auto segments = storage_path_segments(path);
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The segment is already cleaned when compared. "Digital-Files/a.pdf" with folder
    // "digital-files" gives "a.pdf"; a later segment of that name stays.
    if (i == 0 && same_ascii_nocase(segments[0], folder)) continue;
    if (!out.empty()) out.push_back('/');
    out += segments[i];
  }
  return out;
}

}  // namespace pos
