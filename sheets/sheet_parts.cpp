/*
 * Supports the workbook readers from packed bytes to finished rows: a zip archive is opened over
 * the file's bytes, its parts are unpacked under size limits, and cells are gathered sparsely in a
 * grid that becomes full rows only at the end. Once the grid refuses a range or a text it stays
 * refused, so a reader may stop at the first false and let take() give the reason. Small helpers
 * beside these turn stored numbers, error codes and relative part names into text or values.
 */
#include "sheets/sheet_parts.hpp"

#include <zip.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/core.h>

#include "core/util/text.hpp"

namespace pos::sheets {

std::string number_cell_text(double value) {
  // Below 1e15 a whole double is exact and fits the integer, so 42.0 gives "42"; the finite test
  // comes first because converting an infinity would be undefined.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));  // -0.0 gives "0"
  }
  // Fixed notation never uses an exponent, so 1e20 is written with all 21 digits; the longest
  // double, a tiny fraction with over 300 leading zeros, still fits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Bit 1 chooses between a signed 30-bit integer and the top 30 bits of a double whose other bits
// are zero; bit 0 then divides by 100. So 0x134B has both bits set, 4939 >> 2 is 1234, and the
// result is 12.34.
double rk_value(std::uint32_t rk) {
  double value = 0;
  if (rk & 0x2) value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  else value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  return (rk & 0x1) ? value / 100 : value;
}

std::string error_code_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2B: return "#DATA!";
    default: return "#N/A";
  }
}

std::string too_many_cells_reason() {
  return fmt::format("the sheet's cells span more than the {} a sheet may have here", kMaxSheetCells);
}

// Grows the used rectangle and checks its whole area, not the cells stored: A1 and E10 alone count
// as 50. The bounds stay as they were on a refusal.
bool SheetGrid::cover(std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right) {
  if (too_large_) return false;
  const std::uint32_t t = std::min(top_, top), b = std::max(bottom_, bottom);
  const std::uint32_t l = std::min(left_, left), r = std::max(right_, right);
  const std::uint64_t cells = (std::uint64_t{b} - t + 1) * (std::uint64_t{r} - l + 1);
  if (cells > kMaxSheetCells) {
    too_large_ = true;
    cells_.clear();
    return false;
  }
  top_ = t, bottom_ = b, left_ = l, right_ = r;
  return true;
}

bool SheetGrid::text_fits(std::uint64_t bytes) {
  if (too_large_) return false;
  // Subtracting from the limit avoids a sum that could wrap. Nothing is added here, so a reader
  // can test a whole row first and set() still counts each cell once.
  if (bytes > kMaxSheetTextBytes - text_bytes_) {
    refuse_text();
    return false;
  }
  return true;
}

void SheetGrid::refuse_text() {
  too_large_ = true;
  too_much_text_ = true;
  cells_.clear();
  cells_.shrink_to_fit();
}

namespace {

// A cell's text as UTF-8: a workbook's XML may hold bytes that are not (nothing checks them on the
// way), each shown as U+FFFD.
std::string utf8_cell_text(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the expected length. On a failure only one byte is skipped, so a good
    // character right after a broken one survives: E2 82 41 gives two U+FFFD and then "A".
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + n <= text.size() && valid_utf8(text.substr(i, n))) {
      out += text.substr(i, n);
      i += n;
    } else {
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

}  // namespace

// An empty text still stores a cell and widens the range. A repeated position is accepted here and
// found in take().
bool SheetGrid::set(std::uint32_t row, std::uint32_t column, std::string_view text) {
  if (!cover(row, row, column, column) || !text_fits(text.size())) return false;
  text_bytes_ += text.size();
  cells_.push_back(Cell{row, column, utf8_cell_text(text)});
  return true;
}

bool SheetRowsSeen::note(std::uint32_t row) {
  // At least doubling keeps rows noted in ascending order from resizing each time.
  if (seen_.size() <= row) seen_.resize(std::max<std::size_t>(std::size_t{row} + 1, seen_.size() * 2));
  if (seen_[row]) return false;
  seen_[row] = true;
  return true;
}

std::string SheetRowsSeen::twice_reason(std::uint32_t row) const {
  return "the row number " + std::to_string(std::uint64_t{row} + 1) + " is given twice";
}

std::string cell_reference(std::uint32_t row, std::uint32_t column) {
  std::string letters;
  // Letters count from 1 with no zero digit, hence the n - 1: column 27 starts at 28, gives "B",
  // then 1 gives "A", so "AB".
  for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters + std::to_string(std::uint64_t{row} + 1);
}

std::expected<SheetRows, std::string> SheetGrid::take() && {
  // Tested before too_large_, since refuse_text() sets both flags and the other message would hide
  // the real reason.
  if (too_much_text_) {
    return std::unexpected(fmt::format("the sheet's cells hold more than the {} MB of text a sheet may have here",
                                       kMaxSheetTextBytes >> 20));
  }
  if (too_large_) {
    return std::unexpected(too_many_cells_reason());
  }
  if (cells_.empty()) return SheetRows{};
  // Sorting puts cells of the same position side by side, which the duplicate check below relies
  // on.
  std::ranges::sort(cells_, [](const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  for (std::size_t i = 1; i < cells_.size(); ++i) {
    if (cells_[i].row == cells_[i - 1].row && cells_[i].column == cells_[i - 1].column) {
      return std::unexpected("the cell " + cell_reference(cells_[i].row, cells_[i].column) + " is given twice");
    }
  }
  // Rows are counted from the used range's corner: with only C3 and E5 set, the result is 3 by 3
  // and C3 lands at [0][0].
  SheetRows rows(static_cast<std::size_t>(bottom_ - top_) + 1,
                 std::vector<std::string>(static_cast<std::size_t>(right_ - left_) + 1));
  for (Cell& c : cells_) rows[c.row - top_][c.column - left_] = std::move(c.text);
  cells_.clear();
  return rows;
}

struct ZipParts::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

ZipParts::ZipParts(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
// Defaulted here because destroying the unique_ptr needs Archive to be complete.
ZipParts::ZipParts(ZipParts&&) noexcept = default;
ZipParts& ZipParts::operator=(ZipParts&&) noexcept = default;
ZipParts::~ZipParts() = default;

std::optional<ZipParts> ZipParts::open(std::string_view bytes) {
  if (bytes.size() < 22) return std::nullopt;  // shorter than the end record of any archive
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership with the caller: libzip reads from these bytes in place, so they must
  // outlive the ZipParts.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::nullopt;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    // A failed open leaves the source with us; after a successful one the archive owns it and
    // zip_discard releases it.
    zip_source_free(source);
    return std::nullopt;
  }
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  ZipParts parts(std::move(archive));
  parts.total_bytes_ = bytes.size();
  return parts;
}

bool ZipParts::has(std::string_view name) const {
  return zip_name_locate(archive_->zip, std::string(name).c_str(), 0) >= 0;
}

std::expected<std::string, std::string> ZipParts::read(std::string_view name) const {
  const std::string part(name);
  const zip_int64_t index = zip_name_locate(archive_->zip, part.c_str(), 0);
  if (index < 0) return std::unexpected("the part " + part + " is missing");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_->zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE)) {
    return std::unexpected("the part " + part + " has no size");
  }
  // Deflate packs at most about 1032 bytes into one, so a stated size past that is a lie about
  // the bytes there are, and is never allocated.
  const zip_uint64_t ceiling = static_cast<zip_uint64_t>(stat.comp_size) * 1032 + 1024;
  // Ten packed bytes, for instance, may state at most 11344.
  if (stat.comp_size > total_bytes_ || stat.size > ceiling) {
    return std::unexpected("the part " + part + " states more bytes than the file holds");
  }
  // Refused before a byte of it is made: what the file unpacks to, not only what it is, is bounded.
  if (stat.size > kMaxPackageBytes - unpacked_) {
    return std::unexpected(fmt::format("the workbook's parts unpack to more than the {} MB a workbook may have here",
                                       kMaxPackageBytes >> 20));
  }
  // Adds up over all reads from this archive, a part read twice counting twice, and stays counted
  // if the read then fails.
  unpacked_ += stat.size;
  zip_file_t* file = zip_fopen_index(archive_->zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected("the part " + part + " cannot be opened: " + zip_strerror(archive_->zip));
  std::string out(static_cast<std::size_t>(stat.size), '\0');
  std::size_t filled = 0;
  std::string failure;
  while (filled < out.size()) {
    const zip_int64_t n = zip_fread(file, out.data() + filled, out.size() - filled);
    if (n < 0) {
      failure = "the part " + part + " is damaged: " + zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (failure.empty() && filled == out.size()) {
    // Nothing may follow the stated size.
    char extra = 0;
    const zip_int64_t n = zip_fread(file, &extra, 1);
    if (n < 0) failure = "the part " + part + " is damaged: " + zip_file_strerror(file);
    else if (n > 0) failure = "the part " + part + " is longer than it states";
  } else if (failure.empty()) {
    failure = "the part " + part + " is shorter than it states";
  }
  // Closed only now because the failure text is taken from the open file.
  zip_fclose(file);
  if (!failure.empty()) return std::unexpected(failure);
  return out;
}

// Resolves a target against its folder: "xl/worksheets" and "../a.xml" give "xl/a.xml". A leading
// slash ignores the folder, ".." at the root is dropped, and the result has no leading slash.
std::string package_path(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> steps;
  const auto push_steps = [&](std::string_view path) {
    while (!path.empty()) {
      const auto slash = path.find('/');
      const std::string_view step = path.substr(0, slash);
      if (step == "..") {
        if (!steps.empty()) steps.pop_back();
      } else if (!step.empty() && step != ".") {
        steps.push_back(step);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  if (target.empty() || target.front() != '/') push_steps(folder);
  push_steps(target);
  std::string out;
  for (const auto step : steps) {
    if (!out.empty()) out += '/';
    out += step;
  }
  return out;
}

}  // namespace pos::sheets
