#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include <fmt/core.h>

#include <freexl.h>

#include "core/time/days.hpp"
#include "sheets/sheet_parts.hpp"

namespace pos::sheets {
namespace {

std::unexpected<std::string> xls_error(std::string_view reason) {
  return std::unexpected("Xls error: " + std::string(reason));
}

std::string freexl_reason(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "the file's container header is damaged";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "the file's container is damaged";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no workbook";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "the workbook's records are damaged";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "the workbook's text cannot be read";
    case FREEXL_CRAFTED_FILE: return "the workbook is damaged";
    default: return "the workbook cannot be read (code " + std::to_string(code) + ")";
  }
}

// The file's bytes in an anonymous memory file, for a reader that opens a path; the name stays
// valid while the object lives.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) {
    fd_ = ::memfd_create("sheet", MFD_CLOEXEC);
    if (fd_ < 0) return;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      written += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class Workbook {
 public:
  ~Workbook() {
    if (handle_) freexl_close(handle_);
  }
  const void* handle_ = nullptr;
};

// Seconds of "HH:MM:SS" at the front of `text`; none when it does not read.
std::optional<int> seconds_of_day(std::string_view text) {
  int h = 0, m = 0, s = 0;
  if (text.size() != 8 || std::sscanf(std::string(text).c_str(), "%2d:%2d:%2d", &h, &m, &s) != 3) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

// The workbook's serial number of a date the reader wrote as text ("YYYY-MM-DD", with
// " HH:MM:SS", or the time alone): days from the workbook's origin, the time as a fraction.
std::optional<double> date_serial(std::string_view text, unsigned date_mode) {
  double serial = 0;
  std::string_view time = text;
  if (text.size() >= 10 && text[4] == '-') {
    const auto day = parse_day(text.substr(0, 10));
    if (!day) return std::nullopt;
    const auto days = std::chrono::sys_days(*day).time_since_epoch().count();
    if (date_mode == FREEXL_BIFF_DATEMODE_1904) {
      serial = static_cast<double>(days - std::chrono::sys_days(std::chrono::year(1904) / 1 / 1).time_since_epoch().count());
    } else {
      // Day 1 is 1900-01-01 and day 60 the 29 February 1900 the format counts, so from March
      // 1900 on the days run from 1899-12-30.
      const auto origin = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30).time_since_epoch().count();
      const auto march = std::chrono::sys_days(std::chrono::year(1900) / 3 / 1).time_since_epoch().count();
      serial = static_cast<double>(days - origin - (days < march ? 1 : 0));
    }
    if (text.size() == 10) return serial;
    if (text[10] != ' ') return std::nullopt;
    time = text.substr(11);
  }
  const auto seconds = seconds_of_day(time);
  if (!seconds) return std::nullopt;
  return serial + *seconds / 86400.0;
}

}  // namespace

std::expected<SheetRows, std::string> read_xls_workbook(std::string_view bytes) {
  // The records are read first: the cell reader makes room for every cell the sheets' dimensions
  // name, so a file of a few kilobytes could otherwise ask it for gigabytes.
  auto records = xls_record_cells(bytes);
  if (records && records->declared_cells > kMaxSheetCells) {
    return xls_error(fmt::format("the workbook's sheets span more than the {} cells a sheet may have here", kMaxSheetCells));
  }
  // The cell reader trusts the container's chains and lengths and the records' lengths, and reads
  // past its buffers on a damaged one: it is given only a workbook stream whose records were read
  // here, in a container written here.
  if (!records) return xls_error(records.error());
  const MemoryFile file(xls_container(records->stream_name, records->workbook));
  if (!file.ok()) return xls_error("the workbook could not be held in memory");
  Workbook book;
  if (const int rc = freexl_open(file.path().c_str(), &book.handle_); rc != FREEXL_OK) return xls_error(freexl_reason(rc));

  unsigned sheets = 0;
  if (freexl_get_info(book.handle_, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
    return std::unexpected(std::string(kNoSheets));
  }
  unsigned date_mode = FREEXL_BIFF_DATEMODE_1900;
  freexl_get_info(book.handle_, FREEXL_BIFF_DATEMODE, &date_mode);
  if (const int rc = freexl_select_active_worksheet(book.handle_, 0); rc != FREEXL_OK) return xls_error(freexl_reason(rc));
  unsigned rows = 0;
  unsigned short columns = 0;
  if (const int rc = freexl_worksheet_dimensions(book.handle_, &rows, &columns); rc != FREEXL_OK) {
    return xls_error(freexl_reason(rc));
  }
  // The cell reader's own reading of the dimensions can differ from the records' (a record of the
  // other format's length): every row and cell it names is gone through below, so both are
  // bounded too (billions of rows of no columns take as long as cells).
  if (rows > kMaxSheetRows || std::uint64_t{rows} * columns > kMaxSheetCells) return xls_error(too_many_cells_reason());

  // What the records hold is taken from them; the cell reader gives the rest (texts above all).
  SheetGrid grid;
  std::unordered_set<std::uint64_t> from_records;
  for (RecordCell& cell : records->cells) {
    if (!from_records.insert((std::uint64_t{cell.row} << 32) | cell.column).second) {
      return xls_error("the cell " + cell_reference(cell.row, cell.column) + " is given twice");
    }
    grid.set(cell.row, cell.column, std::move(cell.text));
  }
  for (unsigned r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < columns; ++c) {
      if (from_records.contains((std::uint64_t{r} << 32) | c)) continue;
      FreeXL_CellValue cell;
      if (const int rc = freexl_get_cell_value(book.handle_, r, c, &cell); rc != FREEXL_OK) return xls_error(freexl_reason(rc));
      switch (cell.type) {
        case FREEXL_CELL_INT:
          grid.set(r, c, std::to_string(cell.value.int_value));
          break;
        case FREEXL_CELL_DOUBLE:
          grid.set(r, c, number_cell_text(cell.value.double_value));
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
          grid.set(r, c, cell.value.text_value ? cell.value.text_value : "");
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: {
          const std::string text = cell.value.text_value ? cell.value.text_value : "";
          const auto serial = date_serial(text, date_mode);
          grid.set(r, c, serial ? number_cell_text(*serial) : text);
          break;
        }
        default:
          break;
      }
    }
  }
  auto out = std::move(grid).take();
  if (!out) return xls_error(out.error());
  return out;
}

}  // namespace pos::sheets
