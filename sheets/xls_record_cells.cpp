#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/text.hpp"
#include "sheets/sheet_parts.hpp"

// The xls cell reader gives boolean and error cells as plain numbers, formula results not at all
// and dates cut to whole seconds, so those cells are read again here from the file itself: the
// compound file's sector chains lead to the workbook stream, whose records of the first worksheet
// hold them. Every offset, chain and length is checked
// against the bytes there are.
namespace pos::sheets {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
// The most bytes a BIFF8 record holds; more goes to CONTINUE records.
constexpr std::uint16_t kLongestBiffRecord = 8224;

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::uint64_t u64_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(b, at)) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}

  // The named stream's bytes (ASCII names, case ignored).
  std::expected<std::string, std::string> stream(std::initializer_list<std::string_view> names) {
    if (bytes_.size() < 512) return std::unexpected(std::string("the file is shorter than its header"));
    const unsigned shift = u16_at(bytes_, 30);
    const unsigned mini_shift = u16_at(bytes_, 32);
    if ((shift != 9 && shift != 12) || mini_shift != 6) return std::unexpected(std::string("the file's sector sizes are not ones the format has"));
    sector_size_ = std::size_t{1} << shift;
    if (bytes_.size() < sector_size_) return std::unexpected(std::string("the file is shorter than its header"));
    // The header takes the first sector's place; a last sector cut short still counts.
    sector_count_ = (bytes_.size() + sector_size_ - 1) / sector_size_ - 1;
    if (auto fat = read_fat(); !fat) return std::unexpected(fat.error());

    auto directory = chain(u32_at(bytes_, 48), fat_);
    if (!directory) return std::unexpected(directory.error());
    const std::uint32_t mini_cutoff = u32_at(bytes_, 56);
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
      const std::string_view entry = std::string_view(*directory).substr(at, 128);
      const std::uint8_t type = static_cast<std::uint8_t>(entry[66]);
      if (type != 2) continue;  // streams only
      std::string name;
      const std::size_t name_bytes = std::min<std::size_t>(u16_at(entry, 64), 64);
      for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
        const std::uint16_t unit = u16_at(entry, i);
        if (unit == 0) break;
        name += unit < 0x80 ? static_cast<char>(unit | (unit >= 'A' && unit <= 'Z' ? 0x20 : 0)) : '?';
      }
      for (const auto wanted : names) {
        std::string lowered(wanted);
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        if (name == lowered && !found) {
          found = at;
          found_name_ = wanted;
        }
      }
    }
    if (!found) return std::unexpected(std::string("the file holds no workbook stream"));
    const std::string_view entry = std::string_view(*directory).substr(*found, 128);
    const std::uint32_t start = u32_at(entry, 116);
    const std::uint32_t size = u32_at(entry, 120);

    std::expected<std::string, std::string> data;
    if (size < mini_cutoff) {
      // Small streams live in 64-byte blocks of the root entry's own stream.
      const std::string_view root = std::string_view(*directory).substr(0, 128);
      auto mini_stream = chain(u32_at(root, 116), fat_);
      if (!mini_stream) return std::unexpected(mini_stream.error());
      auto mini_fat_bytes = chain(u32_at(bytes_, 60), fat_);
      if (!mini_fat_bytes) return std::unexpected(mini_fat_bytes.error());
      std::vector<std::uint32_t> mini_fat;
      for (std::size_t i = 0; i + 4 <= mini_fat_bytes->size(); i += 4) mini_fat.push_back(u32_at(*mini_fat_bytes, i));
      data = follow(start, mini_fat, *mini_stream, 64);
    } else {
      data = chain(start, fat_);
    }
    if (!data) return data;
    if (data->size() < size) return std::unexpected(std::string("the workbook stream is shorter than it states"));
    data->resize(size);
    return data;
  }

  // The name of the stream found, as asked for.
  const std::string& found_name() const { return found_name_; }

 private:
  std::expected<void, std::string> read_fat() {
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) {
      const std::uint32_t s = u32_at(bytes_, 76 + 4 * i);
      if (s != kFreeSector) fat_sectors.push_back(s);
    }
    // Further FAT sectors are listed in a chain of their own, the last entry of each pointing on.
    std::uint32_t difat = u32_at(bytes_, 68);
    for (std::size_t hops = 0; difat != kEndOfChain && difat != kFreeSector; ++hops) {
      if (difat >= sector_count_ || hops > sector_count_) return std::unexpected(std::string("the sector table's list is damaged"));
      const std::string_view sector = sector_bytes(difat);
      if (sector.size() < sector_size_) return std::unexpected(std::string("the sector table's list is cut short"));
      const std::size_t per = sector_size_ / 4 - 1;
      for (std::size_t i = 0; i < per; ++i) {
        const std::uint32_t s = u32_at(sector, 4 * i);
        if (s != kFreeSector) fat_sectors.push_back(s);
      }
      difat = u32_at(sector, 4 * per);
    }
    for (const std::uint32_t s : fat_sectors) {
      if (s >= sector_count_) return std::unexpected(std::string("the sector table lies outside the file"));
      const std::string_view sector = sector_bytes(s);
      for (std::size_t i = 0; i + 4 <= sector.size(); i += 4) fat_.push_back(u32_at(sector, i));
    }
    return {};
  }

  std::string_view sector_bytes(std::uint32_t s) const { return bytes_.substr((static_cast<std::size_t>(s) + 1) * sector_size_, sector_size_); }

  // The bytes of a chain of the file's sectors.
  std::expected<std::string, std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table) const {
    return follow(start, table, bytes_.substr(sector_size_), sector_size_);
  }

  // The bytes of a chain of `block`-sized blocks of `area`, steered by `table`.
  static std::expected<std::string, std::string> follow(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                                        std::string_view area, std::size_t block) {
    std::string out;
    std::uint32_t at = start;
    std::size_t hops = 0;
    while (at != kEndOfChain) {
      const std::size_t offset = static_cast<std::size_t>(at) * block;
      if (at >= table.size() || offset >= area.size() || ++hops > table.size()) {
        return std::unexpected(std::string("a sector chain of the file is damaged"));
      }
      out.append(area.substr(offset, block));
      at = table[at];
    }
    return out;
  }

  std::string_view bytes_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::vector<std::uint32_t> fat_;
  std::string found_name_;
};

struct BiffRecord {
  std::uint16_t type;
  std::string_view body;
};

// The next record at `at`, moving past it; none at the end or when a record runs past it.
std::optional<BiffRecord> next_record(std::string_view stream, std::size_t& at) {
  if (at + 4 > stream.size()) return std::nullopt;
  const std::uint16_t type = u16_at(stream, at);
  const std::uint16_t length = u16_at(stream, at + 2);
  if (at + 4 + length > stream.size()) return std::nullopt;
  BiffRecord r{type, stream.substr(at + 4, length)};
  at += 4 + length;
  return r;
}

// The text of a BIFF8 record the cell reader copies by its stated length (a number format, a text
// cell, a sheet's name, a font's name) lies within the record.
bool record_string_fits(const BiffRecord& r) {
  std::size_t at = 0, count_bytes = 0;
  switch (r.type) {
    case 0x041E: at = 2, count_bytes = 2; break;  // FORMAT
    case 0x0204: at = 6, count_bytes = 2; break;  // LABEL
    case 0x0085: at = 6, count_bytes = 1; break;  // BOUNDSHEET
    case 0x0031: at = 14, count_bytes = 1; break;  // FONT
    default: return true;
  }
  const std::string_view b = r.body;
  if (b.size() < at + count_bytes + 1) return false;
  const std::size_t chars = count_bytes == 2 ? u16_at(b, at) : static_cast<std::uint8_t>(b[at]);
  const std::size_t width = (static_cast<std::uint8_t>(b[at + count_bytes]) & 0x01) ? 2 : 1;
  return at + count_bytes + 1 + chars * width <= b.size();
}

// The shared strings (the SST record and its CONTINUE records) hold every string they count, each
// within their bytes: the cell reader copies each one by its stated lengths. A string's characters
// may go on in the next record, which then begins with the flags byte of their width.
bool shared_strings_fit(std::string_view stream) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (auto r = next_record(stream, at)) {
    if (r->type == 0x00FC) {
      parts.push_back(r->body);
    } else if (!parts.empty()) {
      if (r->type != 0x003C) break;
      parts.push_back(r->body);
    }
  }
  if (parts.empty()) return true;
  if (parts[0].size() < 8) return false;
  const std::uint32_t unique = u32_at(parts[0], 4);
  std::size_t part = 0, off = 8;
  // Moves past `n` bytes, across records; false when they are not there.
  const auto skip = [&](std::uint64_t n) {
    while (n > 0) {
      if (off == parts[part].size()) {
        if (part + 1 == parts.size()) return false;
        ++part;
        off = 0;
        continue;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts[part].size() - off));
      off += take;
      n -= take;
    }
    return true;
  };
  // The next `n` bytes (n <= 4), read little-endian across records.
  const auto read = [&](unsigned n) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      while (off == parts[part].size()) {
        if (part + 1 == parts.size()) return std::nullopt;
        ++part;
        off = 0;
      }
      v |= std::uint32_t{static_cast<std::uint8_t>(parts[part][off++])} << (8 * i);
    }
    return v;
  };
  for (std::uint32_t i = 0; i < unique; ++i) {
    const auto chars = read(2);
    if (!chars) return false;
    const auto flags = read(1);
    if (!flags) return false;
    std::optional<std::uint32_t> runs = 0, ext = 0;
    if (*flags & 0x08) runs = read(2);
    if (!runs) return false;
    if (*flags & 0x04) ext = read(4);
    if (!ext) return false;
    bool wide = (*flags & 0x01) != 0;
    for (std::uint32_t left = *chars; left > 0;) {
      if (off == parts[part].size()) {
        if (part + 1 == parts.size() || parts[part + 1].empty()) return false;
        ++part;
        wide = (static_cast<std::uint8_t>(parts[part][0]) & 0x01) != 0;
        off = 1;
        continue;
      }
      const std::size_t width = wide ? 2 : 1;
      const std::size_t take = std::min<std::size_t>(left, (parts[part].size() - off) / width);
      if (take == 0) return false;  // half a character before the record's end
      off += take * width;
      left -= static_cast<std::uint32_t>(take);
    }
    if (!skip(std::uint64_t{*runs} * 4 + *ext)) return false;
  }
  return true;
}

}  // namespace

std::expected<XlsRecordCells, std::string> xls_record_cells(std::string_view bytes) {
  CompoundFile file(bytes);
  auto stream = file.stream({"Workbook", "Book"});
  if (!stream) return std::unexpected(stream.error());

  // The cell reader copies each record whole by its stated length, and each shared string by its
  // own: one longer than the format's largest, or running past the stream, or a string past its
  // records, would have it read beyond its buffers.
  for (std::size_t at = 0; at + 4 <= stream->size();) {
    const std::uint16_t length = u16_at(*stream, at + 2);
    if (at + 4 + length > stream->size()) return std::unexpected(std::string("a record runs past the end of the workbook"));
    if (length > kLongestBiffRecord) return std::unexpected(std::string("a record is longer than the format allows"));
    at += 4 + length;
  }
  if (!shared_strings_fit(*stream)) return std::unexpected(std::string("the shared strings run past their records"));

  XlsRecordCells out;
  out.stream_name = file.found_name();
  out.workbook = *stream;
  // Every sheet's dimensions, wherever its records stand: the cell reader sizes each sheet by them.
  std::size_t at = 0;
  // The cell reader takes a dimensions record by the format of the workbook's first BOF, whatever
  // its length: one of the other format's length has it read past the record.
  const bool biff8 = stream->size() >= 6 && u16_at(*stream, 0) == 0x0809 && u16_at(*stream, 4) >= 0x0600;
  while (auto r = next_record(*stream, at)) {
    if (biff8 && !record_string_fits(*r)) return std::unexpected(std::string("a record's text runs past the record"));
    if (r->type != 0x0200) continue;
    const std::string_view b = r->body;
    if (b.size() != (biff8 ? 14u : 10u)) return std::unexpected(std::string("a sheet's dimensions record is damaged"));
    std::uint64_t rows = 0, columns = 0;
    if (b.size() >= 14) {
      rows = u32_at(b, 4) > u32_at(b, 0) ? u32_at(b, 4) - u32_at(b, 0) : 0;
      columns = u16_at(b, 10) > u16_at(b, 8) ? u16_at(b, 10) - u16_at(b, 8) : 0;
    } else if (b.size() >= 8) {
      rows = u16_at(b, 2) > u16_at(b, 0) ? u16_at(b, 2) - u16_at(b, 0) : 0;
      columns = u16_at(b, 6) > u16_at(b, 4) ? u16_at(b, 6) - u16_at(b, 4) : 0;
    }
    out.declared_cells += rows * columns;
  }

  // The sheet list of the workbook's globals: where the first worksheet's records begin.
  std::optional<std::size_t> sheet_at;
  bool wide_text = true;  // BIFF8 strings carry a flag byte; older ones are bytes of the code page
  at = 0;
  while (auto r = next_record(*stream, at)) {
    if (r->type == 0x0809 && r->body.size() >= 2) wide_text = u16_at(r->body, 0) >= 0x0600;
    if (r->type == 0x000A) break;  // end of the globals
    if (r->type == 0x0085 && r->body.size() >= 6 && r->body[5] == 0 && !sheet_at) sheet_at = u32_at(r->body, 0);
  }
  if (!sheet_at) return out;
  if (*sheet_at >= stream->size()) return std::unexpected(std::string("the first sheet lies outside the workbook"));

  std::vector<RecordCell>& cells = out.cells;
  const auto add_number = [&](std::string_view b, std::size_t column, double value) {
    cells.push_back({u16_at(b, 0), static_cast<std::uint32_t>(column), number_cell_text(value)});
  };
  // A formula whose result is text: the text follows in a record of its own.
  std::optional<std::size_t> text_result;
  at = *sheet_at;
  while (auto r = next_record(*stream, at)) {
    if (r->type == 0x000A) break;
    const std::string_view b = r->body;
    if (r->type == 0x0207 && text_result) {
      std::string text;
      if (b.size() >= 2) {
        const std::size_t count = u16_at(b, 0);
        const bool wide = wide_text && b.size() >= 3 && (static_cast<std::uint8_t>(b[2]) & 0x01);
        const std::size_t first = wide_text ? 3 : 2;
        // Characters beyond this record (a continuation) are not read.
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t pos = first + (wide ? 2 * i : i);
          if (pos + (wide ? 2 : 1) > b.size()) break;
          const char32_t unit = wide ? u16_at(b, pos) : static_cast<std::uint8_t>(b[pos]);
          append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
        }
      }
      cells[*text_result].text = std::move(text);
      text_result.reset();
      continue;
    }
    if (r->type == 0x0203 && b.size() >= 14) {
      add_number(b, u16_at(b, 2), std::bit_cast<double>(u64_at(b, 6)));
    } else if (r->type == 0x027E && b.size() >= 10) {
      add_number(b, u16_at(b, 2), rk_value(u32_at(b, 6)));
    } else if (r->type == 0x00BD && b.size() >= 6) {
      // Several RK numbers side by side: the first column, then (style, number) pairs.
      const std::size_t first = u16_at(b, 2);
      for (std::size_t i = 0; 4 + 6 * i + 6 <= b.size() - 2; ++i) add_number(b, first + i, rk_value(u32_at(b, 4 + 6 * i + 2)));
    } else if (r->type == 0x0205 && b.size() >= 8) {
      const bool error = b[7] != 0;
      const auto value = static_cast<std::uint8_t>(b[6]);
      cells.push_back({u16_at(b, 0), u16_at(b, 2), error ? error_code_text(value) : (value ? "true" : "false")});
    } else if (r->type == 0x0006 && b.size() >= 14) {
      text_result.reset();
      if (u16_at(b, 12) != 0xFFFF) {
        add_number(b, u16_at(b, 2), std::bit_cast<double>(u64_at(b, 6)));
        continue;
      }
      // Not a number: kind 0 text (in the next record), 1 a boolean, 2 an error, 3 empty text.
      const auto kind = static_cast<std::uint8_t>(b[6]);
      const auto value = static_cast<std::uint8_t>(b[8]);
      if (kind == 0) {
        text_result = cells.size();
        cells.push_back({u16_at(b, 0), u16_at(b, 2), ""});
      } else if (kind == 1) {
        cells.push_back({u16_at(b, 0), u16_at(b, 2), value ? "true" : "false"});
      } else if (kind == 2) {
        cells.push_back({u16_at(b, 0), u16_at(b, 2), error_code_text(value)});
      } else if (kind == 3) {
        cells.push_back({u16_at(b, 0), u16_at(b, 2), ""});
      }
    }
  }
  return out;
}

std::string xls_container(std::string_view name, std::string_view stream) {
  constexpr std::size_t kSector = 512;
  constexpr std::uint32_t kFatSector = 0xFFFFFFFDu, kDifatSector = 0xFFFFFFFCu;
  const auto put16 = [](std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::string& out, std::size_t at, std::uint32_t v) {
    put16(out, at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // Below the mini stream's cutoff a stream would live in the mini stream: zero records (type 0,
  // no bytes) fill it to the cutoff, as Excel's own files are.
  std::string data(stream);
  if (data.size() < 4096) data.resize(4096, '\0');
  const std::size_t data_sectors = (data.size() + kSector - 1) / kSector;
  // Sectors: the stream, one directory sector, then the sector table and its DIFAT sectors,
  // as many as it takes for the table to cover all of them.
  std::size_t fat_sectors = 1, difat_sectors = 0;
  while (true) {
    const std::size_t total = data_sectors + 1 + fat_sectors + difat_sectors;
    const std::size_t need_fat = (total + 127) / 128;
    const std::size_t need_difat = need_fat > 109 ? (need_fat - 109 + 126) / 127 : 0;
    if (need_fat <= fat_sectors && need_difat <= difat_sectors) break;
    fat_sectors = std::max(fat_sectors, need_fat);
    difat_sectors = std::max(difat_sectors, need_difat);
  }
  const std::size_t directory_at = data_sectors, fat_at = directory_at + 1, difat_at = fat_at + fat_sectors;
  const std::size_t total = difat_at + difat_sectors;

  std::string out((total + 1) * kSector, '\0');
  out.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(out, 24, 0x003E);
  put16(out, 26, 0x0003);
  put16(out, 28, 0xFFFE);
  put16(out, 30, 9);
  put16(out, 32, 6);
  put32(out, 44, static_cast<std::uint32_t>(fat_sectors));
  put32(out, 48, static_cast<std::uint32_t>(directory_at));
  put32(out, 56, 4096);
  put32(out, 60, kEndOfChain);
  put32(out, 68, difat_sectors ? static_cast<std::uint32_t>(difat_at) : kEndOfChain);
  put32(out, 72, static_cast<std::uint32_t>(difat_sectors));
  for (std::size_t i = 0; i < 109; ++i) put32(out, 76 + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(fat_at + i) : kFreeSector);
  const auto sector = [&](std::size_t n) { return (n + 1) * kSector; };
  out.replace(sector(0), data.size(), data);

  // The directory: the root entry and the workbook stream.
  const auto entry = [&](std::size_t at, std::string_view entry_name, std::uint8_t type, std::uint32_t child,
                         std::uint32_t start, std::uint32_t size) {
    for (std::size_t i = 0; i < entry_name.size(); ++i) put16(out, at + 2 * i, static_cast<std::uint8_t>(entry_name[i]));
    put16(out, at + 64, static_cast<std::uint16_t>(2 * (entry_name.size() + 1)));
    out[at + 66] = static_cast<char>(type);
    out[at + 67] = 1;  // black
    put32(out, at + 68, kFreeSector);
    put32(out, at + 72, kFreeSector);
    put32(out, at + 76, child);
    put32(out, at + 116, start);
    put32(out, at + 120, size);
  };
  const std::size_t dir = sector(directory_at);
  entry(dir, "Root Entry", 5, 1, kEndOfChain, 0);
  entry(dir + 128, name, 2, kFreeSector, 0, static_cast<std::uint32_t>(data.size()));
  for (std::size_t at = dir + 256; at < dir + kSector; at += 128) {
    put32(out, at + 68, kFreeSector);
    put32(out, at + 72, kFreeSector);
    put32(out, at + 76, kFreeSector);
  }

  // The sector table: the stream's chain, the directory's end, the table's own sectors marked.
  std::vector<std::uint32_t> fat(fat_sectors * 128, kFreeSector);
  for (std::size_t i = 0; i < data_sectors; ++i) fat[i] = i + 1 == data_sectors ? kEndOfChain : static_cast<std::uint32_t>(i + 1);
  fat[directory_at] = kEndOfChain;
  for (std::size_t i = 0; i < fat_sectors; ++i) fat[fat_at + i] = kFatSector;
  for (std::size_t i = 0; i < difat_sectors; ++i) fat[difat_at + i] = kDifatSector;
  for (std::size_t i = 0; i < fat.size(); ++i) put32(out, sector(fat_at) + 4 * i, fat[i]);
  // The table's sectors past the header's 109, 127 to a DIFAT sector, each ending in the next one.
  for (std::size_t d = 0; d < difat_sectors; ++d) {
    const std::size_t at = sector(difat_at + d);
    for (std::size_t i = 0; i < 127; ++i) {
      const std::size_t n = 109 + d * 127 + i;
      put32(out, at + 4 * i, n < fat_sectors ? static_cast<std::uint32_t>(fat_at + n) : kFreeSector);
    }
    put32(out, at + 508, d + 1 < difat_sectors ? static_cast<std::uint32_t>(difat_at + d + 1) : kEndOfChain);
  }
  return out;
}

}  // namespace pos::sheets
