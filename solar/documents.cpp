/*
 * A request's text is answered in three forms: its Thaana writing, that same writing with the form
 * font's ligature, and a Dhivehi date when the text is one. to_thaana splits an address at commas,
 * settles a trailing atoll, and sends the parts down through place_to_thaana and thaana_name_words
 * to convert_word. There a word is looked up whole first and spelled letter by letter only when
 * the tables have no answer. The tables are constant and no state is kept between calls.
 */
#include "solar/documents.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <fmt/format.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "print/print_text.hpp"
#include "solar/bridge_arms.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/tariff_requests.hpp"

namespace pos::solar {
namespace {

using print::to_u32;
using print::to_utf8;

// Keys must be lower-case and free of apostrophes, because convert_word lowers a word and drops
// its apostrophes before comparing; a key written otherwise would never match.
struct WordRow {
  std::string_view thaana;
  std::array<std::string_view, 5> keys;  // unused keys are empty
};

// Whole words that letter-by-letter writing would spell wrongly: common names and places.
constexpr std::array<WordRow, 66> kWords{{
    {"ޢަލީ", {"ali"}},
    {"ޕްރައިވެޓް", {"pvt", "private"}},
    {"ލިމިޓެޑް", {"ltd", "limited"}},
    {"އަދި", {"and"}},
    {"މޫސާ", {"musa", "moosa"}},
    {"އާދަމް", {"adam"}},
    {"ޢުމަރު", {"umar", "omar"}},
    {"ޢަޒީމް", {"azim", "azeem"}},
    {"ދީދީ", {"didi"}},
    {"މާލެ", {"male", "malé"}},
    {"އައްޑޫ", {"addu"}},
    {"މަގު", {"road", "magu"}},
    {"އަޙްމަދު", {"ahmed", "ahmad"}},
    {"ޙަސަން", {"hasan", "hassan"}},
    {"ޢަބްދުލް", {"abdul"}},
    {"ޔޫސުފް", {"yusuf", "yoosuf"}},
    {"އިލްޔާސް", {"ilyas"}},
    {"ނާޞިރު", {"nasir"}},
    {"ސިރާޖު", {"siraj", "siraaj"}},
    {"ނިހާދު", {"nihad", "nihaad"}},
    {"ޒާހިރު", {"zahir"}},
    {"ސަޢީދު", {"saeed"}},
    {"ނާޒިމް", {"nazim"}},
    {"ޢާއިޝާ", {"aisha"}},
    {"ޙައްވާ", {"hawwa"}},
    {"ޒައިނާ", {"zaina"}},
    {"މަނިކު", {"manik", "maniku"}},
    {"ވިލާ", {"villa"}},
    {"ސޯލާ", {"solar"}},
    {"ހައުސް", {"house"}},
    {"ޙުސައިން", {"husain", "hussain", "hussein"}},
    {"އިސްމާޢީލް", {"ismail"}},
    {"ޝަރީފް", {"sharif", "shareef"}},
    {"ނަސީމް", {"naseem"}},
    {"ނަޞީރު", {"naseer"}},
    {"ޒަހީރު", {"zaheer"}},
    {"ވަޙީދު", {"waheed"}},
    {"ޙަމީދު", {"hameed"}},
    {"މަޖީދު", {"majeed"}},
    {"ރަފީޤު", {"rafeeq"}},
    {"ޢުޘްމާން", {"uthman"}},
    {"ޖަމީލް", {"jameel"}},
    {"ޙަލީމް", {"haleem"}},
    {"ޒުހައިރު", {"zuhair"}},
    {"ޝިޔާމް", {"shiyam"}},
    {"ޝިހާމް", {"shiham"}},
    {"އަޝްރަފް", {"ashraf"}},
    {"މަރިޔަމް", {"mariam", "mariyam"}},
    {"މުޙައްމަދު", {"mohamed", "mohamad", "mohammed", "muhammad", "mohammad"}},
    {"އިބްރާހީމް", {"ibrahim", "ibrahimm"}},
    {"ޢަބްދު\uFDF2", {"abdulla", "abdullah"}},
    {"ރަޝީދު", {"rasheed"}},
    {"ޝަފީޤު", {"shafeeq"}},
    {"ލަޠީފް", {"latheef"}},
    {"މަޢުރޫފް", {"mauroof"}},
    {"ޢާއިޝަތު", {"aishath"}},
    {"އާމިނަތު", {"aminath"}},
    {"ފާޠިމަތު", {"fathmath", "fathimath"}},
    {"ޚަދީޖާ", {"khadeeja"}},
    {"ޝަހީމާ", {"shaheema"}},
    {"ދިވެހިރާއްޖެ", {"maldives"}},
    {"ހުޅުމާލެ", {"hulhumale"}},
    {"ވިލިމާލެ", {"villimale"}},
    {"ހިތަދޫ", {"hithadhoo"}},
    {"ފުވައްމުލައް", {"fuvahmulah"}},
    {"ކުޅުދުއްފުށި", {"kulhudhuffushi"}},
}};

struct Consonant {
  std::u32string_view latin;
  char32_t thaana;
};

// Search order: the two-letter rows first, so "dh" is never read as "d" and "h".
constexpr std::array<Consonant, 31> kConsonants{{
    {U"dh", U'ދ'}, {U"th", U'ތ'}, {U"sh", U'ށ'}, {U"lh", U'ޅ'}, {U"ch", U'ޗ'}, {U"kh", U'ޚ'},
    {U"gh", U'ޣ'}, {U"ny", U'ޏ'}, {U"ph", U'ފ'}, {U"ck", U'ކ'}, {U"zh", U'ޜ'}, {U"b", U'ބ'},
    {U"c", U'ކ'},  {U"d", U'ޑ'},  {U"f", U'ފ'},  {U"g", U'ގ'},  {U"h", U'ހ'},  {U"j", U'ޖ'},
    {U"k", U'ކ'},  {U"l", U'ލ'},  {U"m", U'މ'},  {U"n", U'ނ'},  {U"p", U'ޕ'},  {U"q", U'ޤ'},
    {U"r", U'ރ'},  {U"s", U'ސ'},  {U"t", U'ޓ'},  {U"v", U'ވ'},  {U"w", U'ވ'},  {U"y", U'ޔ'},
    {U"z", U'ޒ'},
}};

struct Vowel {
  std::u32string_view latin;
  char32_t sign;
  char32_t second = 0;  // "ai" and "au": a second sign on its own alifu
};

// Two-letter rows stand first because vowel_at returns the first row that fits; with "a" ahead of
// "aa", a long vowel would be read as two short ones.
constexpr std::array<Vowel, 15> kVowels{{
    {U"aa", U'\u07A7'}, {U"ee", U'\u07A9'}, {U"ii", U'\u07A9'}, {U"oo", U'\u07AB'}, {U"uu", U'\u07AB'},
    {U"ey", U'\u07AD'}, {U"oa", U'\u07AF'}, {U"oe", U'\u07AF'}, {U"ai", U'\u07A6', U'\u07A8'},
    {U"au", U'\u07A6', U'\u07AA'}, {U"a", U'\u07A6'}, {U"i", U'\u07A8'}, {U"u", U'\u07AA'},
    {U"e", U'\u07AC'}, {U"o", U'\u07AE'},
}};

// Alifu carries a vowel sign that has no consonant to sit on, sukun marks a consonant without a
// vowel, and ubufili is the short "u" sign.
constexpr char32_t kAlifu = U'\u0787';
constexpr char32_t kSukun = U'\u07B0';
constexpr char32_t kUbufili = U'\u07AA';
constexpr char32_t kNoonu = U'ނ';
constexpr char32_t kAllahLigature = U'\uFDF2';

// Keys are lower-case with single spaces between words, the form trailing_atoll brings a name to
// before the lookup.
struct AtollAbbreviation {
  std::string_view thaana;
  std::array<std::string_view, 3> keys;
};

constexpr std::array<AtollAbbreviation, 20> kAtollAbbreviations{{
    {"ހއ", {"ha", "haa alif", "haa alifu"}}, {"ހދ", {"hdh", "haa dhaal", "haa dhaalu"}},
    {"ށ", {"sh", "shaviyani"}},            {"ނ", {"n", "noonu"}},
    {"ރ", {"r", "raa"}},                   {"ބ", {"b", "baa"}},
    {"ޅ", {"lh", "lhaviyani"}},            {"ކ", {"k", "kaafu"}},
    {"އއ", {"aa", "alifu alifu"}},          {"އދ", {"adh", "alifu dhaalu"}},
    {"ވ", {"v", "vaavu"}},                 {"މ", {"m", "meemu"}},
    {"ފ", {"f", "faafu"}},                 {"ދ", {"dh", "dhaalu"}},
    {"ތ", {"th", "thaa"}},                 {"ލ", {"l", "laamu"}},
    {"ގއ", {"ga", "gaafu alifu"}},          {"ގދ", {"gdh", "gaafu dhaalu"}},
    {"ޏ", {"gn", "gnaviyani"}},            {"ސ", {"s", "seenu"}},
}};

// January is at index 0, so a month number must be checked for 1 to 12 before it is used less one.
constexpr std::array<std::string_view, 12> kMonths{
    "ޖެނުއަރީ", "ފެބްރުއަރީ", "މާރިޗް",    "އޭޕްރީލް",   "މޭ",         "ޖޫން",
    "ޖުލައި",   "އޮގަސްޓް",  "ސެޕްޓެންބަރ", "އޮކްޓޯބަރ", "ނޮވެންބަރ", "ޑިސެންބަރ"};

// An apostrophe counts as part of a word, so a name written with one reaches convert_word in one
// piece. Digits do not count and pass through as text between words.
bool word_char(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF) || c == U'\'';
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool one_letter_vowel(char32_t c) { return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u'; }

// The index may equal the word's length, which finds nothing, but must not exceed it, or substr
// throws. The pointer returned leads into the constant table and stays valid.
const Vowel* vowel_at(std::u32string_view word, std::size_t i) {
  for (const Vowel& v : kVowels)
    if (word.substr(i).starts_with(v.latin)) return &v;
  return nullptr;
}

const Consonant* consonant_at(std::u32string_view word, std::size_t i) {
  for (const Consonant& c : kConsonants)
    if (word.substr(i).starts_with(c.latin)) return &c;
  return nullptr;
}

// These consonants end a word with a short "u" instead of a sukun: "nadir" closes with ރު.
bool takes_ubufili(char32_t c) {
  return c == U'ޖ' || c == U'ދ' || c == U'ތ' || c == U'ބ' || c == U'ގ' || c == U'ރ';
}

// While `open` is true, the last character of `out` is a bare consonant, equal to `last`, still
// waiting for a vowel sign or sukun. The doubling step relies on this when it pops that character.
// "maafannu" shows the cycle: m opens and "aa" closes it, f and "a" do the same, the doubled n
// becomes ންނ and stays open, and "u" closes it, giving މާފަންނު.
std::u32string transliterate(std::u32string_view word) {
  std::u32string out;
  bool open = false;
  char32_t last = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    if (const Vowel* v = vowel_at(word, i); v && (v->latin.size() == 2 || one_letter_vowel(word[i]))) {
      // A vowel at the start of a word or after another vowel has no consonant to sit on and gets
      // an alifu.
      if (!open) out.push_back(kAlifu);
      out.push_back(v->sign);
      // The second half of "ai" or "au" needs its own carrier: "mai" gives މައި.
      if (v->second) {
        out.push_back(kAlifu);
        out.push_back(v->second);
      }
      open = false;
      last = 0;
      i += v->latin.size();
      continue;
    }
    // "x" is written as k with sukun and then s. The s stays open so that a following vowel lands
    // on it: "taxi" gives ޓަކްސި.
    if (word[i] == U'x') {
      if (open) out.push_back(kSukun);
      out += U"ކްސ";
      open = true;
      last = U'ސ';
      ++i;
      continue;
    }
    const Consonant* c = nullptr;
    // "gn" is one letter only at the start of a word; elsewhere g and n are read apart, as in
    // "magna". The row is a local that `c` may point to, so it must live as long as `c` is used.
    Consonant gn{U"gn", U'ޏ'};
    if (i == 0 && word.starts_with(U"gn")) c = &gn;
    else c = consonant_at(word, i);
    // The letter is dropped and the open consonant keeps waiting, so an "é" leaves no trace in the
    // spelling. Advancing here is what keeps the loop from stalling.
    if (!c) {  // a letter of neither table
      ++i;
      continue;
    }
    i += c->latin.size();
    // Doubling is judged by the Thaana letter, so "vw" counts as well as "vv". The first consonant
    // is taken back and replaced by alifu with sukun: "akka" gives އައްކަ. Noonu keeps its own
    // letter with a sukun.
    if (open && c->thaana == last) {
      out.pop_back();
      if (c->thaana == kNoonu) out += U"ންނ";
      else {
        out.push_back(kAlifu);
        out.push_back(kSukun);
        out.push_back(c->thaana);
      }
      continue;
    }
    // After an open consonant "y" is a consonant only before a vowel: "maryam" gives މަރްޔަމް.
    // Otherwise it is the vowel itself, long at the end of the word ("fly" gives ފްލީ) and short
    // before a consonant. The index already stands past the "y" here.
    if (open && c->latin == U"y") {
      if (i < word.size() && (vowel_at(word, i) && (vowel_at(word, i)->latin.size() == 2 || one_letter_vowel(word[i])))) {
        out.push_back(kSukun);
        out.push_back(c->thaana);
        last = c->thaana;
      } else {
        out.push_back(i == word.size() ? U'\u07A9' : U'\u07A8');
        open = false;
        last = 0;
      }
      continue;
    }
    // Two different consonants in a row: the earlier one is closed with a sukun before the next is
    // written.
    if (open) out.push_back(kSukun);
    out.push_back(c->thaana);
    open = true;
    last = c->thaana;
  }
  if (open) out.push_back(takes_ubufili(last) ? kUbufili : kSukun);
  return out;
}

// The three ways are tried from the most exact to the most general. A word made only of
// apostrophes gives the empty text.
std::string convert_word(std::u32string_view word) {
  std::string lowered = print::unicode_lower(to_utf8(word));
  std::erase(lowered, '\'');
  if (lowered.empty()) return {};
  for (const WordRow& row : kWords)
    for (std::string_view key : row.keys)
      if (!key.empty() && key == lowered) return std::string(row.thaana);
  const std::u32string letters = to_u32(lowered);
  // An initial such as "K" is written as the bare letter ކ; transliterate would add a closing
  // sign. A single vowel matches no consonant row and goes on to transliterate, which sets it on
  // an alifu.
  if (letters.size() == 1 && letters[0] != U'x')
    for (const Consonant& c : kConsonants)
      if (c.latin.size() == 1 && c.latin[0] == letters[0]) return to_utf8(std::u32string(1, c.thaana));
  return to_utf8(transliterate(letters));
}

// The ligature lies outside the Thaana block and needs its own test.
bool holds_thaana(std::u32string_view text) {
  for (char32_t c : text)
    if ((c >= 0x0780 && c <= 0x07BF) || c == kAllahLigature) return true;
  return false;
}

// The last part of an address read as an atoll: "Kaafu Atoll", "K." and "kaafu" all name Kaafu.
std::optional<std::string> trailing_atoll(std::string_view part) {
  std::string_view name = trim_ws(part);
  // The word is cut only when something stands before it and white space separates the two: "Kaafu
  // Atoll" becomes "Kaafu", while "KaafuAtoll" stays whole and finds no row.
  if (name.size() > 5 && ascii_lower(name.substr(name.size() - 5)) == "atoll") {
    const std::string_view before = name.substr(0, name.size() - 5);
    const std::string_view kept = trim_ws(before);
    if (kept.size() < before.size()) name = kept;  // white space stood before "atoll"
  }
  while (name.ends_with('.')) name.remove_suffix(1);
  // Runs of white space shrink to one space, so "Haa   Alif" meets the key "haa alif".
  std::string collapsed;
  for (std::string_view word : split_white_space(name)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return atoll_code_thaana(ascii_lower(collapsed));
}

// The Arabic tatweel, vowel marks, superscript alef and Quranic signs, and the Thaana vowel signs
// with sukun.
bool is_mark(char32_t c) {
  return c == 0x0640 || (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED) ||
         (c >= 0x07A6 && c <= 0x07B0);
}

// The result can be the text's length, so a caller must test it before reading a character there.
std::size_t past_marks(std::u32string_view text, std::size_t i) {
  while (i < text.size() && is_mark(text[i])) ++i;
  return i;
}

// An unsigned whole number with an optional "+", no other character, within `max`.
std::optional<std::uint64_t> whole_number(std::string_view piece, std::uint64_t max) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A number too large for 64 bits, a leftover character and a value above `max` are refused
  // alike.
  if (ec != std::errc{} || end != piece.data() + piece.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> atoll_code_thaana(std::string_view key) {
  // Unused key slots are empty, so they are skipped; otherwise an empty query would match the
  // first row with a free slot.
  for (const auto& row : kAtollAbbreviations)
    for (std::string_view k : row.keys)
      if (!k.empty() && k == key) return std::string(row.thaana);
  return std::nullopt;
}

std::string thaana_punctuation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is sound in UTF-8: the bytes of a multi-byte character are 0x80 or above
  // and never equal these ASCII marks.
  for (char c : text) {
    if (c == ',') out += "،";
    else if (c == ';') out += "؛";
    else if (c == '?') out += "؟";
    else out += c;
  }
  return out;
}

std::string thaana_name_words(std::string_view text) {
  const std::u32string chars = to_u32(text);
  std::string out;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t end = i;
    // The first character sets the kind of the run, so each run holds at least one character and
    // the loop moves on. "Blk 5, Magu" splits into "Blk", " 5, " and "Magu".
    const bool word = word_char(chars[i]);
    while (end < chars.size() && word_char(chars[end]) == word) ++end;
    const std::u32string_view run(chars.data() + i, end - i);
    out += word ? convert_word(run) : thaana_punctuation(to_utf8(run));
    i = end;
  }
  return out;
}

std::string place_to_thaana(std::string_view part) {
  // Counting up to four is enough to tell a code of one to three letters from a longer word: "K.
  // Maafushi" is tried as an atoll code, "Male. North" is not.
  std::size_t letters = 0;
  while (letters < part.size() && letters < 4 && ascii_letter(part[letters])) ++letters;
  if (letters >= 1 && letters <= 3 && letters < part.size() && part[letters] == '.') {
    const std::string_view after = part.substr(letters + 1);
    const std::string_view kept = trim_ws(after);
    // The rest starts at its first character past the white space and runs on one line.
    const std::string_view rest =
        kept.empty() ? kept : after.substr(static_cast<std::size_t>(kept.data() - after.data()));
    if (!rest.empty() && rest.find('\n') == std::string_view::npos)
      if (auto code = atoll_code_thaana(ascii_lower(part.substr(0, letters))))
        return *code + ". " + thaana_name_words(rest);
  }
  // Without a known code, a rest, or a rest on one line, the whole part is written as plain words,
  // its dot included.
  return thaana_name_words(part);
}

std::string to_thaana(std::optional<std::string_view> text) {
  const std::string_view trimmed = trim_ws(text.value_or(""));
  if (trimmed.empty()) return {};
  // One Thaana character is enough to leave mixed text as it is, so text already converted is not
  // converted again.
  if (holds_thaana(to_u32(trimmed))) return std::string(trimmed);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = trimmed.find(',', start);
    const std::string_view part = trim_ws(trimmed.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // Empty parts are dropped, so doubled or trailing commas leave no gaps in the result.
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.empty()) return {};
  std::vector<std::string> written;
  std::optional<std::string> atoll;
  // At least two parts are needed, because the atoll is moved in front of the place before it. A
  // lone "Kaafu" is therefore written as a name.
  if (parts.size() >= 2) atoll = trailing_atoll(parts.back());
  if (atoll) {
    // Writing the bound as i + 2 avoids an unsigned subtraction. With "Maafannu, Male, Kaafu
    // Atoll" the loop writes only "Maafannu"; the next line joins the other two as "ކ. މާލެ".
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) written.push_back(thaana_name_words(parts[i]));
    written.push_back(*atoll + ". " + place_to_thaana(parts[parts.size() - 2]));
  } else {
    for (std::string_view part : parts) written.push_back(place_to_thaana(part));
  }
  std::string out;
  for (const auto& w : written) {
    if (!out.empty()) out += "، ";
    out += w;
  }
  return out;
}

std::string thaana_form_text(std::string_view text) {
  const std::u32string chars = to_u32(text);
  std::u32string out;
  std::size_t i = 0;
  while (i < chars.size()) {
    // `j` looks ahead through alef (plain or wasla), lam, lam and heh, stepping over marks, while
    // `i` stays put. Only a full match moves `i` past the heh and its marks, which vanish into the
    // ligature; a partial match copies one character and the scan resumes right after it.
    if (chars[i] == 0x0627 || chars[i] == 0x0671) {
      std::size_t j = past_marks(chars, i + 1);
      bool ligature = false;
      if (j < chars.size() && chars[j] == 0x0644) {
        j = past_marks(chars, j + 1);
        if (j < chars.size() && chars[j] == 0x0644) {
          j = past_marks(chars, j + 1);
          ligature = j < chars.size() && chars[j] == 0x0647;
        }
      }
      if (ligature) {
        out.push_back(kAllahLigature);
        i = past_marks(chars, j + 1);
        continue;
      }
    }
    out.push_back(chars[i++]);
  }
  return to_utf8(out);
}

std::optional<DateNumbers> read_date_numbers(std::string_view text) {
  const std::string_view date = trim_ws(text);
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dash = date.find('-', start);
    // Tested before the write, so a fourth piece gives none instead of running past the array.
    if (count == pieces.size()) return std::nullopt;
    pieces[count++] = date.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  // A "-" would have split the text, so the year and month can only carry a "+".
  const auto year = whole_number(pieces[0], INT32_MAX);
  const auto month = whole_number(pieces[1], INT32_MAX);
  const auto day = whole_number(pieces[2], UINT32_MAX);
  if (!year || !month || !day) return std::nullopt;
  // The limits passed above make both casts lossless.
  return DateNumbers{static_cast<std::int64_t>(*year), static_cast<std::int64_t>(*month), *day};
}

std::string dhivehi_date(std::string_view text) {
  const auto date = read_date_numbers(text);
  // The month must be within 1 to 12 before it indexes kMonths. A short form is accepted and its
  // day padded: "2024-5-1" gives "01 މޭ 2024".
  if (!date || date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31) return {};
  return fmt::format("{:02} {} {}", date->day, kMonths[date->month - 1], date->year);
}

SolarOutcome run_to_thaana(std::string_view op, Json request) {
  return solar_with_request(read_text_req(request, op), [](const TextReq& r) {
    const std::string thaana = to_thaana(r.text);
    Json answer = Json::object();
    // The date is read from the raw text, not from its Thaana form, and is empty for a name or an
    // address.
    answer["dhivehiDate"] = dhivehi_date(r.text);
    answer["forFaruma"] = thaana_form_text(thaana);
    answer["thaana"] = thaana;
    return solar_answer(write_json_value_text(answer));
  });
}

}  // namespace pos::solar
