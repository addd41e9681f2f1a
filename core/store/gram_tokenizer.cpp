#include "core/store/gram_tokenizer.hpp"

#include <cstdint>
#include <cstring>

namespace pos {
namespace {

// One character as SQLite's LIKE reads it: a lead byte of 0xC0 and above takes every
// continuation byte after it, whatever their number; an overlong ASCII form, a surrogate and
// U+FFFE/U+FFFF read as U+FFFD; any other byte is the character of its own value.
std::uint32_t read_character(const unsigned char*& at, const unsigned char* end) {
  std::uint32_t c = *at++;
  if (c < 0xC0) return c;
  static constexpr unsigned char kLeadBits[] = {0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
  c &= c < 0xE0 ? kLeadBits[0] : c < 0xF0 ? kLeadBits[1] : c < 0xF8 ? kLeadBits[2] : c < 0xFC ? kLeadBits[3]
                                                                         : c < 0xFE ? kLeadBits[4] : kLeadBits[5];
  while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

// Writes `c` as UTF-8 (up to six bytes for the values past U+10FFFF that a malformed sequence can
// read as), an ASCII capital as its small letter.
void write_character(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
  static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  out.push_back(static_cast<char>(kLead[more] | (c >> (6 * more))));
  while (more-- > 0) out.push_back(static_cast<char>(0x80 | ((c >> (6 * more)) & 0x3F)));
}

int create(void*, const char**, int, Fts5Tokenizer** out) {
  // Nothing to keep: the tokenizer has no options.
  static char instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size, TokenCallback token) {
  if (size <= 0) return SQLITE_OK;
  std::size_t count = 0;
  if (flags & FTS5_TOKENIZE_QUERY) {
    // A search's text is one gram.
    const std::string gram = gram_text(std::string_view(text, static_cast<std::size_t>(size)), count);
    return token(context, 0, gram.data(), static_cast<int>(gram.size()), 0, size);
  }
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const auto* end = begin + size;
  const auto* at = begin;
  std::string previous, current, pair;
  int previous_start = 0;
  while (at < end) {
    const int start = static_cast<int>(at - begin);
    current.clear();
    write_character(read_character(at, end), current);
    const int stop = static_cast<int>(at - begin);
    if (int rc = token(context, 0, current.data(), static_cast<int>(current.size()), start, stop); rc != SQLITE_OK) {
      return rc;
    }
    if (!previous.empty()) {
      pair = previous;
      pair += current;
      if (int rc = token(context, 0, pair.data(), static_cast<int>(pair.size()), previous_start, stop);
          rc != SQLITE_OK) {
        return rc;
      }
    }
    previous.swap(current);
    previous_start = start;
  }
  return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

}  // namespace

std::string gram_text(std::string_view text, std::size_t& count) {
  std::string out;
  out.reserve(text.size());
  count = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    write_character(read_character(at, end), out);
    ++count;
  }
  return out;
}

int register_gram_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) return SQLITE_ERROR;
  static fts5_tokenizer grams = {create, destroy, tokenize};
  return api->xCreateTokenizer(api, "product_grams", nullptr, &grams, nullptr);
}

}  // namespace pos
