#include "sheets/sheet_parts.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace pos::sheets {

std::string number_cell_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));  // -0.0 gives "0"
  }
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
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

void SheetGrid::set(std::uint32_t row, std::uint32_t column, std::string text) {
  cells_.push_back(Cell{row, column, std::move(text)});
}

SheetRows SheetGrid::take() && {
  if (cells_.empty()) return {};
  std::uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
  for (const Cell& c : cells_) {
    top = std::min(top, c.row);
    bottom = std::max(bottom, c.row);
    left = std::min(left, c.column);
    right = std::max(right, c.column);
  }
  SheetRows rows(static_cast<std::size_t>(bottom - top) + 1,
                 std::vector<std::string>(static_cast<std::size_t>(right - left) + 1));
  // A cell given twice keeps its later text.
  for (Cell& c : cells_) rows[c.row - top][c.column - left] = std::move(c.text);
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
ZipParts::ZipParts(ZipParts&&) noexcept = default;
ZipParts& ZipParts::operator=(ZipParts&&) noexcept = default;
ZipParts::~ZipParts() = default;

std::optional<ZipParts> ZipParts::open(std::string_view bytes) {
  if (bytes.size() < 22) return std::nullopt;  // shorter than the end record of any archive
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::nullopt;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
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
  if (stat.comp_size > total_bytes_ || stat.size > ceiling) {
    return std::unexpected("the part " + part + " states more bytes than the file holds");
  }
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
  zip_fclose(file);
  if (!failure.empty()) return std::unexpected(failure);
  return out;
}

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
