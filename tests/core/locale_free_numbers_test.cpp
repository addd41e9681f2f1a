// Every place the program's own code reads a number from text or writes one into text, found in its
// source: the desktop's toolkit sets the process's locale from the environment at its start, and the
// C library's readers and writers then follow the user's language ("12.34" read as 12 under a
// decimal-comma one, 12.5 written "12,5"). Only what is shown to a person may follow the locale.
//
// How the scan finds them: every source file of the program (not its tests) is read with its
// comments blanked and its string literals kept aside. Locale-following forms:
//   - the C library's readers of decimals (strtod, strtof, strtold, atof, std::stod, std::stof,
//     std::stold, their wide forms, GLib's g_strtod);
//   - a printf or scanf of any family whose format has a floating-point conversion (%f, %.*g, %le,
//     ...), or whose format is not a literal, so cannot be told;
//   - std::to_string of a floating-point value (a floating literal, a float or double named in the
//     argument, or a name the program declares float or double anywhere);
//   - a fmt or std::format field with the "L" option, and a C++ locale installed (std::locale::global,
//     imbue), which those and the streams follow;
//   - a setlocale other than setting the number format back to "C".
// Locale-free forms, counted beside them: std::from_chars, std::to_chars, the C library's readers
// with a fixed locale (strtod_l, strtof_l) and the program's own locale_free_strtod/strtof over them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pos::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumberProgramFolders[] = {"app", "cloud", "config", "core", "desktop", "print", "reports",
                                                 "sheets", "solar"};

// Places that show a number to a person in the user's own way of writing it, each with its reason.
// None today: every figure the program shows goes through its own formatting, which does not follow
// the locale. A place added here names its file and the form the scan names it by.
struct ShownToAPerson {
  const char* file;
  const char* form;
  const char* reason;
};
const std::vector<ShownToAPerson>& shown_to_a_person() {
  static const std::vector<ShownToAPerson> places = {};
  return places;
}

struct NumberSite {
  int line = 0;
  std::string form;  // what the scan names it by: "strtod", "snprintf %.2f", "to_string price", ...
  bool locale_free = false;
};

std::string number_source_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct KeptLiteral {
  std::size_t at = 0;  // the offset of its opening quote
  std::string text;
};

// `s` with comments blanked and string literals' insides blanked (quotes kept); each literal's text
// goes to `literals`. Lines stay where they were.
std::string numbers_code_only(const std::string& s, std::vector<KeptLiteral>& literals) {
  std::string out = s;
  const std::size_t n = s.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  std::size_t i = 0;
  while (i < n) {
    const bool word_before = i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
    if (s.compare(i, 2, "//") == 0) {
      const std::size_t end = std::min(s.find('\n', i), n);
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' && !word_before) {
      const std::size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open + 1);
      const std::size_t stop = end == std::string::npos ? n : end;
      literals.push_back({i + 1, s.substr(open + 1, stop - open - 1)});
      blank(i + 2, stop + close.size() - 1);
      i = stop == n ? n : stop + close.size();
    } else if (s[i] == '"') {
      const std::size_t start = i;
      std::string text;
      ++i;
      while (i < n && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < n) {
          text += s.substr(i, 2);
          i += 2;
          continue;
        }
        text += s[i++];
      }
      blank(start + 1, i);
      ++i;
      literals.push_back({start, std::move(text)});
    } else if (s[i] == '\'') {
      if (i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))) {  // a digit separator
        ++i;
        continue;
      }
      const std::size_t start = i;
      ++i;
      while (i < n && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      blank(start + 1, i);
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// The offset just past the ")" that closes the "(" at `open`, or the end.
std::size_t numbers_call_end(const std::string& code, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '(') ++depth;
    if (code[i] == ')' && --depth == 0) return i + 1;
  }
  return code.size();
}

// Whether a printf or scanf format has a floating-point conversion.
bool format_has_floating_conversion(const std::string& format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0'", format[i]) && format[i] != '\0') ++i;
    while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '*')) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '*')) ++i;
    }
    while (i < format.size() && std::strchr("hlLqjzt", format[i]) && format[i] != '\0') ++i;
    if (i < format.size() && std::strchr("aAeEfFgG", format[i]) && format[i] != '\0') return true;
  }
  return false;
}

// The code's words and its single marks, in order.
std::vector<std::string> number_tokens(const std::string& code) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < code.size();) {
    const unsigned char ch = static_cast<unsigned char>(code[i]);
    if (std::isspace(ch)) {
      ++i;
    } else if (std::isalnum(ch) || ch == '_') {
      const std::size_t from = i;
      while (i < code.size() && (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
      tokens.push_back(code.substr(from, i - from));
    } else {
      tokens.emplace_back(1, code[i++]);
    }
  }
  return tokens;
}

// The names a source declares of a floating-point type and of a whole-number one: variables,
// members, parameters, and functions that give one back. A name the program declares both ways
// (a `value` here a double, there an integer) cannot be told from its text and counts as neither.
struct DeclaredNames {
  std::set<std::string> floating, whole;
};

void declared_names_of(const std::string& code, DeclaredNames& names) {
  static const std::set<std::string> floating = {"double", "float"};
  static const std::set<std::string> whole = {"int",      "long",     "short",    "unsigned", "bool",     "char",
                                              "size_t",   "ssize_t",  "int8_t",   "uint8_t",  "int16_t",  "uint16_t",
                                              "int32_t",  "uint32_t", "int64_t",  "uint64_t", "ptrdiff_t", "time_t",
                                              "intmax_t", "uintmax_t"};
  static const std::set<std::string> between = {">", "&", "*", "const", "long", "int"};
  static const std::set<std::string> after = {";", "=", ",", ")", "(", "[", "{"};
  const auto tokens = number_tokens(code);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool is_floating = floating.contains(tokens[i]);
    if (!is_floating && !whole.contains(tokens[i])) continue;
    std::size_t j = i + 1;
    while (j < tokens.size() && between.contains(tokens[j])) ++j;
    if (j + 1 >= tokens.size() || !after.contains(tokens[j + 1])) continue;
    const std::string& name = tokens[j];
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) continue;
    (is_floating ? names.floating : names.whole).insert(name);
  }
}

std::set<std::string> floating_names_of(const std::string& code) {
  DeclaredNames names;
  declared_names_of(code, names);
  std::set<std::string> out;
  std::set_difference(names.floating.begin(), names.floating.end(), names.whole.begin(), names.whole.end(),
                      std::inserter(out, out.end()));
  return out;
}

// Whether the argument of a std::to_string is a floating-point value, as far as its text tells.
bool floating_argument(const std::string& argument, const std::set<std::string>& floating_names) {
  static const std::regex literal(R"((^|[^\w.])(\d+\.\d*|\.\d+|\d+[eE][+-]?\d+)[fFlL]?\b)");
  static const std::regex type(R"(\b(double|float)\b)");
  if (std::regex_search(argument, literal) || std::regex_search(argument, type)) return true;
  // The names at the argument's own level: `price`, the member of `x.price`, the function of
  // `round(total)`; not the object a member is taken from, nor what a cast or a call inside it takes
  // (`static_cast<std::int64_t>(qty)` is a whole number).
  int depth = 0;
  std::string name;
  auto take = [&] {
    const bool hit = !name.empty() && floating_names.contains(name);
    name.clear();
    return hit;
  };
  for (std::size_t k = 0; k < argument.size(); ++k) {
    const char ch = argument[k];
    if (depth == 0 && (ch == '.' || (ch == '-' && k + 1 < argument.size() && argument[k + 1] == '>'))) {
      name.clear();  // an object whose member follows
      continue;
    }
    if (ch == '(' || ch == '<' || ch == '[') {
      if (depth == 0 && take()) return true;
      ++depth;
      continue;
    }
    if (ch == ')' || ch == '>' || ch == ']') {
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
      name += ch;
    } else if (take()) {
      return true;
    }
  }
  return take();
}

int number_line_of(const std::string& code, std::size_t at) {
  return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The number reads and writes of one source file.
std::vector<NumberSite> number_sites_of(const std::string& source, const std::set<std::string>& floating_names) {
  std::vector<KeptLiteral> literals;
  const std::string code = numbers_code_only(source, literals);
  std::vector<NumberSite> sites;
  // Each pattern runs only where one of its words is in the file: the regular expressions are slow.
  auto each = [&](std::initializer_list<const char*> words, const std::regex& pattern, auto&& visit) {
    if (std::none_of(words.begin(), words.end(), [&](const char* w) { return code.find(w) != std::string::npos; })) {
      return;
    }
    for (auto it = std::sregex_iterator(code.begin(), code.end(), pattern); it != std::sregex_iterator(); ++it) {
      visit(*it, static_cast<std::size_t>(it->position()));
    }
  };
  static const std::regex c_readers(
      R"((?:(?:\bstd)?::|[^\w:]|^)(strtod|strtof|strtold|atof|wcstod|wcstof|wcstold|g_strtod|stod|stof|stold)\s*\()");
  each({"strto", "atof", "wcsto", "stod", "stof", "stold"}, c_readers, [&](const std::smatch& m, std::size_t at) {
    sites.push_back({number_line_of(code, at + static_cast<std::size_t>(m.position(1) - m.position(0))), m[1], false});
  });
  static const std::regex free_readers(R"(\b(std::from_chars|std::to_chars|strtod_l|strtof_l|strtold_l|locale_free_strtod|locale_free_strtof)\s*\()");
  each({"_chars", "strto"}, free_readers, [&](const std::smatch& m, std::size_t at) { sites.push_back({number_line_of(code, at), m[1], true}); });

  static const std::regex formatted(
      R"(\b(printf|fprintf|sprintf|snprintf|dprintf|asprintf|vprintf|vfprintf|vsprintf|vsnprintf|vdprintf|vasprintf|scanf|fscanf|sscanf|vscanf|vfscanf|vsscanf|g_strdup_printf|g_snprintf|g_printf|g_fprintf|g_sprintf|g_string_printf|g_string_append_printf)\s*\()");
  each({"printf", "scanf"}, formatted, [&](const std::smatch& m, std::size_t at) {
    const std::size_t open = at + static_cast<std::size_t>(m.length(0)) - 1;
    // A declaration of one of these (a wrapper's own) is no call: it has no argument list here.
    const std::size_t end = numbers_call_end(code, open);
    const auto literal = std::find_if(literals.begin(), literals.end(),
                                      [&](const KeptLiteral& l) { return l.at > open && l.at < end; });
    const std::string name = m[1];
    if (literal == literals.end()) {
      sites.push_back({number_line_of(code, at), name + " of a format that is not a literal", false});
    } else if (format_has_floating_conversion(literal->text)) {
      sites.push_back({number_line_of(code, at), name + " \"" + literal->text + "\"", false});
    }
  });

  static const std::regex to_string(R"(\bstd::to_w?string\s*\()");
  each({"to_string", "to_wstring"}, to_string, [&](const std::smatch& m, std::size_t at) {
    const std::size_t open = at + static_cast<std::size_t>(m.length(0)) - 1;
    const std::size_t end = numbers_call_end(code, open);
    const std::string argument = code.substr(open + 1, end - open - 2);
    if (floating_argument(argument, floating_names)) sites.push_back({number_line_of(code, at), "to_string " + argument, false});
  });

  static const std::regex locale_field(R"(\{[\w]*:[^{}]*L[^{}]*\})");
  for (const auto& literal : literals) {
    if (literal.text.find('L') != std::string::npos && std::regex_search(literal.text, locale_field)) {
      sites.push_back({number_line_of(code, literal.at), "format field with L \"" + literal.text + "\"", false});
    }
  }
  static const std::regex cpp_locale(R"((\bstd::locale::global|\.\s*imbue)\s*\()");
  each({"locale::global", "imbue"}, cpp_locale, [&](const std::smatch& m, std::size_t at) { sites.push_back({number_line_of(code, at), m[1], false}); });

  static const std::regex set_locale(R"(\b(std::)?setlocale\s*\(([^,()]*),)");
  each({"setlocale"}, set_locale, [&](const std::smatch& m, std::size_t at) {
    const std::size_t open = code.find('(', at);
    const std::size_t end = numbers_call_end(code, open);
    const auto literal = std::find_if(literals.begin(), literals.end(),
                                      [&](const KeptLiteral& l) { return l.at > open && l.at < end; });
    std::string category = m[2];
    category.erase(std::remove_if(category.begin(), category.end(), [](char c) { return std::isspace(c); }),
                   category.end());
    const bool number_format_to_c = category == "LC_NUMERIC" && literal != literals.end() && literal->text == "C";
    sites.push_back({number_line_of(code, at), "setlocale " + category, number_format_to_c});
  });
  std::sort(sites.begin(), sites.end(), [](const NumberSite& a, const NumberSite& b) { return a.line < b.line; });
  return sites;
}

struct NumberProgramFile {
  std::string name;  // from the source root
  std::string text;
};

std::vector<NumberProgramFile> number_program_files() {
  const fs::path root = RADIDEV_SOURCE_ROOT;
  std::vector<NumberProgramFile> files;
  for (const char* folder : kNumberProgramFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".inc" && ext != ".h")) continue;
      files.push_back({fs::relative(entry.path(), root).generic_string(), number_source_text(entry.path())});
    }
  }
  std::sort(files.begin(), files.end(), [](const NumberProgramFile& a, const NumberProgramFile& b) { return a.name < b.name; });
  return files;
}

TEST(LocaleFreeNumbers, TheProgramReadsAndWritesNumbersTheSameInEveryLocale) {
  const auto files = number_program_files();
  ASSERT_GT(files.size(), 100u) << "the program's source was not found under " << RADIDEV_SOURCE_ROOT;
  DeclaredNames declared;
  for (const auto& file : files) {
    std::vector<KeptLiteral> ignored;
    declared_names_of(numbers_code_only(file.text, ignored), declared);
  }
  std::set<std::string> floating_names;
  std::set_difference(declared.floating.begin(), declared.floating.end(), declared.whole.begin(), declared.whole.end(),
                      std::inserter(floating_names, floating_names.end()));
  std::size_t all = 0, free = 0;
  std::set<std::string> places_seen;
  for (const auto& file : files) {
    for (const NumberSite& site : number_sites_of(file.text, floating_names)) {
      ++all;
      if (site.locale_free) {
        ++free;
        continue;
      }
      const auto& places = shown_to_a_person();
      const bool shown = std::any_of(places.begin(), places.end(), [&](const ShownToAPerson& place) {
        return file.name == place.file && site.form == place.form;
      });
      if (shown) {
        places_seen.insert(file.name + " " + site.form);
        ++free;  // follows the locale on purpose: it is what a person reads
        continue;
      }
      ADD_FAILURE() << file.name << ":" << site.line << ": a number read or written in the process's locale ("
                    << site.form << "): read and write it with from_chars, to_chars, locale_free_strtod or fmt";
    }
  }
  for (const auto& place : shown_to_a_person()) {
    EXPECT_TRUE(places_seen.contains(std::string(place.file) + " " + place.form))
        << "listed as shown to a person, and no longer in the source: " << place.file << " " << place.form;
  }
  std::printf("locale-free number reads and writes: %zu of %zu\n", free, all);
  EXPECT_EQ(free, all);
  EXPECT_GT(all, 20u) << "the scan found almost no number reads or writes; it no longer reads the source";
}

// The scan itself, on a small source: each locale-following form is found, the locale-free ones
// are counted as such, and what only looks like one (a comment, a text, a whole number) is not.
TEST(LocaleFreeNumbers, TheScanFindsEachLocaleFollowingForm) {
  const std::string source = R"src(
    double price = 0;
    struct Line { double unit_price; int count; };
    double read(const char* t) { return std::strtod(t, nullptr); }
    float f = strtof(t, nullptr);
    double a = atof(t), s = std::stod(text);
    std::snprintf(buf, sizeof buf, "%.2f", price);
    sscanf(t, "%3[A-Z] %lf", word, &price);
    std::printf(format, price);
    std::string p = std::to_string(price) + std::to_string(line.unit_price) + std::to_string(1.5);
    std::string q = fmt::format("{:L}", price) + fmt::format("{0:.2Lf}", price);
    std::locale::global(std::locale(""));
    out.imbue(std::locale("de_DE.UTF-8"));
    std::setlocale(LC_ALL, "");
    // std::strtod(t, nullptr) in a comment is no call, /* nor atof(t) here */
    const char* words = "strtod(t) and %f in a text";
    std::snprintf(buf, sizeof buf, "%d rows, %s, 100%%", n, name);
    std::string whole = std::to_string(line.count) + std::to_string(static_cast<std::int64_t>(price));
    double g = locale_free_strtod(t, &end);
    auto r = std::from_chars(b, e, value);
    auto w = std::to_chars(b, e, price);
    std::setlocale(LC_NUMERIC, "C");
    std::string plain = fmt::format("{} {:.2f} {{L}}", price, price);
  )src";
  std::set<std::string> floating_names;
  {
    std::vector<KeptLiteral> ignored;
    floating_names = floating_names_of(numbers_code_only(source, ignored));
  }
  std::vector<std::string> following, free;
  for (const NumberSite& site : number_sites_of(source, floating_names)) {
    (site.locale_free ? free : following).push_back(std::to_string(site.line) + " " + site.form);
  }
  const std::vector<std::string> want_following = {
      "4 strtod",
      "5 strtof",
      "6 atof",
      "6 stod",
      "7 snprintf \"%.2f\"",
      "8 sscanf \"%3[A-Z] %lf\"",
      "9 printf of a format that is not a literal",
      "10 to_string price",
      "10 to_string line.unit_price",
      "10 to_string 1.5",
      "11 format field with L \"{:L}\"",
      "11 format field with L \"{0:.2Lf}\"",
      "12 std::locale::global",
      "13 .imbue",
      "14 setlocale LC_ALL",
  };
  const std::vector<std::string> want_free = {"19 locale_free_strtod", "20 std::from_chars", "21 std::to_chars",
                                              "22 setlocale LC_NUMERIC"};
  EXPECT_EQ(following, want_following);
  EXPECT_EQ(free, want_free);
}

}  // namespace
}  // namespace pos::test
