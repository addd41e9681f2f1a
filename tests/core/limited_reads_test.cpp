// Every read of the program's own code that carries a row limit, found in its source: a read whose
// rows are changed, deleted, summed, counted or checked against reads every row (kEveryRow in the
// store, LIMIT -1 in SQL, the pager without a most from the cloud), so only two kinds of limit may
// stand. A page answered as a page (its limit and offset the caller's), or a read cut on purpose,
// each listed below with its reason. A read with a limit found in the source and not listed fails,
// and so does a listed one the source no longer has.
//
// How the scan finds them: every source file of the program (not its tests) is read with its
// comments blanked; every call of the store's readers (select_rows, select_row_texts,
// read_documents) and of the cloud's pager (cloud_get_all_pages, read_all_pages) is parsed to its
// arguments; every `.limit(` of the cloud query builder counts; and every string literal is
// searched for the SQL word LIMIT and for a REST "limit=", whatever builds or runs it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The folders of the program's own code.
constexpr const char* kProgramFolders[] = {"app", "cloud", "config", "core", "desktop", "print", "reports", "sheets",
                                           "solar"};

enum class LimitKept { Page, Cut };

struct LimitedRead {
  const char* file;    // from the source root
  const char* key;     // what the scan names the read by: the reader and its limit as written
  int reads;           // how many reads of the file carry that key
  LimitKept kept;
  const char* reason;  // why the limit stands
};

// The one table of reads with a fixed limit, each with its reason.
const std::vector<LimitedRead>& limited_reads() {
  static const std::vector<LimitedRead> reads = {
#include "tests/core/limited_reads_table.inc"
  };
  return reads;
}

std::string source_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A string literal of the source: its text between the quotes.
struct SourceLiteral {
  std::string text;
};

// The source with comments blanked and string literals kept; `literals` gets each literal's text.
std::string source_without_comments(const std::string& s, std::vector<SourceLiteral>& literals) {
  std::string out = s;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < n && s[i] != '\n') out[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      for (; i < stop; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
    } else if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      const std::size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open + 1);
      const std::size_t stop = end == std::string::npos ? n : end;
      literals.push_back({s.substr(open + 1, stop - open - 1)});
      i = stop == n ? n : stop + close.size();
    } else if (s[i] == '"') {
      std::string text;
      ++i;
      while (i < n && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < n) {
          text += s[i];
          text += s[i + 1];
          i += 2;
          continue;
        }
        text += s[i++];
      }
      ++i;
      literals.push_back({std::move(text)});
    } else if (s[i] == '\'') {
      // A character literal (a digit separator sits between digits and is passed over as one).
      if (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) {
        ++i;
        continue;
      }
      ++i;
      while (i < n && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

std::string squeezed_argument(std::string text) {
  std::string out;
  bool space = false;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// The arguments of the call whose "(" is at `open`, each squeezed; literals and brackets nest.
std::vector<std::string> source_call_arguments(const std::string& code, std::size_t open) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    const char ch = code[i];
    if (ch == '"') {
      const std::size_t start = i;
      for (++i; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] == '\\') ++i;
      }
      current += code.substr(start, i - start + 1);
      continue;
    }
    if (ch == '(' || ch == '[' || ch == '{') {
      if (depth++ > 0) current += ch;
      continue;
    }
    if (ch == ')' || ch == ']' || ch == '}') {
      if (--depth == 0) {
        if (!squeezed_argument(current).empty() || !args.empty()) args.push_back(squeezed_argument(current));
        return args;
      }
      current += ch;
      continue;
    }
    if (ch == ',' && depth == 1) {
      args.push_back(squeezed_argument(current));
      current.clear();
      continue;
    }
    current += ch;
  }
  return args;
}

// A parameter list rather than a call: its first entry names a type and a parameter.
bool is_parameter_list(const std::vector<std::string>& args) {
  static const std::regex parameter(R"(^(const )?[A-Za-z_][\w:<>, ]*?[&* ]+ ?[A-Za-z_]\w*( = .*)?$)");
  return !args.empty() && std::regex_match(args[0], parameter) && args[0].find(' ') != std::string::npos;
}

// The reads with a limit that `code` (comments blanked) and its literals hold, by key.
std::map<std::string, int> limited_reads_of(const std::string& code, const std::vector<SourceLiteral>& literals) {
  std::map<std::string, int> found;
  // The store's readers: the limit is the sixth argument; the pager's and reader's "most" the
  // fourth or third.
  static const std::regex reader(R"(\b(select_rows|select_row_texts|cloud_get_all_pages|read_all_pages|read_documents)\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), reader); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const auto args = source_call_arguments(code, static_cast<std::size_t>(it->position() + it->length() - 1));
    if (is_parameter_list(args)) continue;
    if (name == "select_rows" || name == "select_row_texts") {
      if (args.size() < 7) {
        ++found[name + " with " + std::to_string(args.size()) + " arguments"];
      } else if (args[5] != "kEveryRow") {
        ++found[name + " limit " + args[5]];
      }
    } else {
      const std::size_t most = name == "cloud_get_all_pages" ? 3 : 2;
      // The largest count is the pager's own default: every row.
      if (args.size() > most && args[most] != "std::numeric_limits<std::size_t>::max()") {
        ++found[name + " most " + args[most]];
      }
    }
  }
  // The cloud query builder's limit.
  static const std::regex builder(R"(\.\s*limit\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), builder); it != std::sregex_iterator(); ++it) {
    const auto args = source_call_arguments(code, static_cast<std::size_t>(it->position() + it->length() - 1));
    ++found[".limit(" + (args.empty() ? std::string() : args[0]) + ")"];
  }
  // SQL and REST limits written into texts.
  static const std::regex sql(R"re(\bLIMIT\b\s*([^\s)"',;]*))re");
  static const std::regex rest(R"(\blimit=([^&"]*))");
  for (const auto& literal : literals) {
    for (auto it = std::sregex_iterator(literal.text.begin(), literal.text.end(), sql); it != std::sregex_iterator(); ++it) {
      const std::string count = (*it)[1];
      if (count != "-1") ++found["LIMIT " + count];
    }
    for (auto it = std::sregex_iterator(literal.text.begin(), literal.text.end(), rest); it != std::sregex_iterator();
         ++it) {
      ++found["limit=" + std::string((*it)[1])];
    }
  }
  return found;
}

// The end of the block that opens at the first "{" at or after `from` (the code's end without one).
std::size_t block_end(const std::string& code, std::size_t from) {
  std::size_t open = code.find('{', from);
  if (open == std::string::npos) return code.size();
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    if (code[i] == '}' && --depth == 0) return i + 1;
  }
  return code.size();
}

// A fixed bound as a row count is written: a named constant (kMostListed) or a number of 10 or more.
bool fixed_bound(const std::string& text) {
  static const std::regex bound(R"re(^(k[A-Z]\w*|\d{2,}|\d+'\d+)$)re");
  return std::regex_match(text, bound);
}

// Whether `text` goes through `name` in a range loop: ": name)" or ": *name)", spaces allowed.
bool ranges_over(const std::string& text, const std::string& name) {
  const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && word(text[at - 1])) || (end < text.size() && word(text[end]))) continue;
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '*')) --before;
    if (before == 0 || text[before - 1] != ':' || (before > 1 && text[before - 2] == ':')) continue;
    std::size_t after = end;
    while (after < text.size() && text[after] == ' ') ++after;
    if (after < text.size() && text[after] == ')') return true;
  }
  return false;
}

// The names holding a read's rows, each with where it is given them: the answer of a store or
// cloud reader (a call whose first argument is the connection or client, as every reader of the
// program is written) that is then gone through as rows, and what a loop over such rows or over a
// statement's steps fills.
std::multimap<std::string, std::size_t> row_holders(const std::string& code) {
  std::multimap<std::string, std::size_t> names;
  static const std::regex read(
      R"re(\b(?:auto|const auto)\s*&{0,2}\s*(\w+)\s*=\s*(?:[\w:]+::)?\w+\s*\(\s*(?:c|tx|wtx|\*tx|conn\(\)|\*guard|\*\*guard|\*g|\*reader|\*\*reader|client|\*app->cloud|\*app\.cloud|\*app_->cloud|read_page|db)\s*[,)])re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), read); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::string after = code.substr(at, std::min<std::size_t>(code.size() - at, 3000));
    if (ranges_over(after, name)) names.emplace(name, at);
  }
  static const std::regex loop(R"re(\b(?:for|while)\s*\()re");
  static const std::regex filled(R"re(\b(\w+)\s*(?:\.|->)\s*(?:push_back|emplace_back)\s*\()re");
  // Nothing read here and no statement stepped through: nothing can be filled from rows.
  if (names.empty() && code.find("step()") == std::string::npos) return names;
  for (int round = 0; round < 2; ++round) {
    for (auto it = std::sregex_iterator(code.begin(), code.end(), loop); it != std::sregex_iterator(); ++it) {
      const std::size_t at = static_cast<std::size_t>(it->position());
      const std::size_t end = block_end(code, at);
      const std::size_t head_end = code.find('{', at);
      if (head_end == std::string::npos) continue;
      const std::string head = code.substr(at, head_end - at);
      const std::string body = code.substr(head_end, end - head_end);
      bool over_rows = body.find("step()") != std::string::npos;
      for (const auto& [name, where] : names) {
        if (where < at && at - where < 4000 && ranges_over(head, name)) {
          over_rows = true;
        }
      }
      if (!over_rows) continue;
      for (auto f = std::sregex_iterator(body.begin(), body.end(), filled); f != std::sregex_iterator(); ++f) {
        bool known = false;
        for (auto [b, e] = names.equal_range((*f)[1]); b != e; ++b) known = known || b->second == at;
        if (!known) names.emplace((*f)[1], at);
      }
    }
  }
  return names;
}

// What the store's and the pager's limits cannot show: a bound on a read's rows in C++ (its count
// compared with a fixed one, a loop over them stopped at one, the rows cut by resize or erase), a
// look-up by a list of ids in one request (not in the runs of `in_chunks` or `read_rows_of_ids`,
// nor a fixed list written out), and a cut read whose rows are then filtered, by key.
std::map<std::string, int> row_bounds_of(const std::string& code) {
  std::map<std::string, int> found;
  const auto holders = row_holders(code);
  const bool ids_here = code.find(".in(") != std::string::npos || code.find("in.(") != std::string::npos;
  if (holders.empty() && !ids_here) return found;
  std::size_t use = 0;  // where the name is used: it holds rows given them shortly before
  const auto holder = [&](const std::string& name) {
    for (auto [b, e] = holders.equal_range(name); b != e; ++b) {
      if (b->second < use && use - b->second < 4000) return true;
    }
    return false;
  };
  static const std::regex size_left(R"re(\b(\w+)\s*(?:\.|->)\s*size\(\)\s*(?:==|>=|>|<=|<|!=)\s*([\w']+))re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), size_left); it != std::sregex_iterator(); ++it) {
    use = static_cast<std::size_t>(it->position());
    if (holder((*it)[1]) && fixed_bound((*it)[2])) ++found["rows bound " + std::string((*it)[1]) + " " + std::string((*it)[2])];
  }
  static const std::regex size_right(R"re(([\w']+)\s*(?:==|<=|<|>=|>|!=)\s*(\w+)\s*(?:\.|->)\s*size\(\))re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), size_right); it != std::sregex_iterator(); ++it) {
    use = static_cast<std::size_t>(it->position());
    if (holder((*it)[2]) && fixed_bound((*it)[1])) ++found["rows bound " + std::string((*it)[2]) + " " + std::string((*it)[1])];
  }
  static const std::regex cut(R"re(\b(\w+)\s*(?:\.|->)\s*(resize|erase)\s*\(\s*(?:\w+\s*(?:\.|->)\s*begin\(\)\s*\+\s*)?([\w']+))re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), cut); it != std::sregex_iterator(); ++it) {
    use = static_cast<std::size_t>(it->position());
    if (holder((*it)[1]) && fixed_bound((*it)[3])) {
      ++found["rows " + std::string((*it)[2]) + " " + std::string((*it)[1]) + " " + std::string((*it)[3])];
    }
  }
  // A loop over rows stopped by a count reaching a fixed one.
  static const std::regex loop(R"re(\bfor\s*\([^;{]*:\s*\*?(\w+)\s*\))re");
  static const std::regex stop(R"re(\bif\s*\(\s*(?:\+\+)?(\w+)(?:\+\+)?\s*(?:==|>=|>)\s*([\w']+)\s*\)\s*(?:break|return)\b)re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), loop); it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position());
    use = at;
    if (!holder((*it)[1])) continue;
    const std::string body = code.substr(at, block_end(code, at) - at);
    for (auto s = std::sregex_iterator(body.begin(), body.end(), stop); s != std::sregex_iterator(); ++s) {
      if (fixed_bound((*s)[2]) && !holder((*s)[1])) {
        ++found["rows loop " + std::string((*it)[1]) + " stopped at " + std::string((*s)[2])];
      }
    }
  }
  // Ids in one request: the builder's `in` and a path's "in.(" given a list that is no run.
  // In a run: split off by `in_chunks` or a slice of the whole just before, or handed to a lambda
  // by a helper that reads in runs (its parameter).
  const auto in_a_run = [&](std::size_t at, const std::string& list) {
    const std::size_t from = at > 1500 ? at - 1500 : 0;
    const std::string before = code.substr(from, at - from);
    if (before.find("in_chunks(") != std::string::npos || before.find("read_rows_of_ids(") != std::string::npos) return true;
    const std::regex run_parameter(R"re(\]\s*\(\s*const std::(?:vector<std::string>|string)\s*&\s*)re" + list +
                                   R"re(\s*\)|\b)re" + list + R"re(\s*\(\s*\w+\s*\.\s*begin\(\)\s*\+)re");
    return std::regex_search(before, run_parameter);
  };
  static const std::regex in_builder(R"re(\.\s*in\s*\(\s*"(\w+)"\s*,\s*([^{\s][^)]*))re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), in_builder); it != std::sregex_iterator(); ++it) {
    const std::string list = squeezed_argument((*it)[2]);
    if (fixed_bound(list)) continue;
    if (std::regex_match(list, std::regex("\\w+")) && in_a_run(static_cast<std::size_t>(it->position()), list)) continue;
    ++found["ids in one request " + std::string((*it)[1]) + " " + list];
  }
  static const std::regex in_path(R"re((\w+)=in\.\(\"\s*\+\s*([^;]*?)\s*\+\s*\")re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), in_path); it != std::sregex_iterator(); ++it) {
    const std::string list = squeezed_argument((*it)[2]);
    if (std::regex_match(list, std::regex("\\w+")) && in_a_run(static_cast<std::size_t>(it->position()), list)) continue;
    ++found["ids in one request " + std::string((*it)[1]) + " " + list];
  }
  // A read cut by a fixed limit whose rows are then filtered: what is kept is not the whole.
  static const std::regex cut_read(
      R"re(\b(?:auto|const auto)\s*&?\s*(\w+)\s*=\s*(select_rows|select_row_texts|cloud_get_all_pages)\s*\()re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), cut_read); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string reader = (*it)[2];
    const auto args = source_call_arguments(code, static_cast<std::size_t>(it->position() + it->length() - 1));
    const bool cut_rows = reader == "cloud_get_all_pages" ? args.size() > 3 : args.size() >= 7 && args[5] != "kEveryRow";
    if (!cut_rows || (args.size() >= 7 && !fixed_bound(args[5]))) continue;
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::string after = code.substr(at, std::min<std::size_t>(code.size() - at, 2500));
    const bool erased = std::regex_search(after, std::regex("erase_if\\s*\\(\\s*\\*?" + name + "\\b"));
    bool skipped = false;
    const std::regex over("\\bfor\\s*\\([^;{]*:\\s*\\*?" + name + "\\s*\\)");
    for (auto f = std::sregex_iterator(after.begin(), after.end(), over); f != std::sregex_iterator(); ++f) {
      const std::size_t from = static_cast<std::size_t>(f->position());
      const std::string body = after.substr(from, block_end(after, from) - from);
      if (body.find("continue;") != std::string::npos) skipped = true;
    }
    if (erased || skipped) ++found["filtered after a cut " + name];
  }
  return found;
}

using LimitedReadKey = std::pair<std::string, std::string>;  // file, key

std::map<LimitedReadKey, int> program_limited_reads() {
  const fs::path root = RADIDEV_SOURCE_ROOT;
  std::map<LimitedReadKey, int> out;
  for (const char* folder : kProgramFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".inc")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      // The store's own readers and the pager themselves take the limit they are given.
      if (file == "core/store/rows.cpp" || file == "core/store/rows.hpp") continue;
      std::vector<SourceLiteral> literals;
      const std::string code = source_without_comments(source_text(entry.path()), literals);
      for (const auto& [key, n] : limited_reads_of(code, literals)) out[{file, key}] += n;
      for (const auto& [key, n] : row_bounds_of(code)) out[{file, key}] += n;
    }
  }
  return out;
}

TEST(LimitedReads, EveryReadWithAFixedLimitIsAPageOrCutOnPurposeWithItsReason) {
  const auto found = program_limited_reads();
  std::map<LimitedReadKey, const LimitedRead*> listed;
  for (const auto& read : limited_reads()) {
    EXPECT_TRUE(listed.emplace(LimitedReadKey{read.file, read.key}, &read).second) << read.file << " " << read.key;
    EXPECT_GT(std::string(read.reason).size(), 10u) << read.file << " " << read.key;
  }
  std::size_t unexplained = 0, pages = 0, cut = 0;
  for (const auto& [where, n] : found) {
    const auto entry = listed.find(where);
    if (entry == listed.end()) {
      ++unexplained;
      ADD_FAILURE() << "a read with a fixed limit and no reason: {\"" << where.first << "\", \"" << where.second << "\", "
                    << n << ", LimitKept::Cut, \"\"},";
      continue;
    }
    if (entry->second->reads != n) {
      ++unexplained;
      ADD_FAILURE() << where.first << " " << where.second << ": " << n << " reads, " << entry->second->reads
                    << " listed";
      continue;
    }
    (entry->second->kept == LimitKept::Page ? pages : cut) += static_cast<std::size_t>(n);
  }
  for (const auto& [where, entry] : listed) {
    EXPECT_TRUE(found.contains(where)) << "listed, and no longer in the source: " << where.first << " " << where.second;
  }
  std::printf("reads with a fixed limit: %zu pages, %zu cut on purpose\n", pages, cut);
  std::printf("reads with a fixed limit and no reason: %zu (looked for: limits of SQL, REST, the readers and the "
              "pager; bounds on rows in C++; ids in one request; cut reads filtered)\n",
              unexplained);
  EXPECT_EQ(unexplained, 0u);
}

// The scan itself, on a small source: each way of writing a limit is found, whole reads are not.
TEST(LimitedReads, TheScanFindsEachWayOfWritingALimit) {
  const std::string source = R"src(
    // select_rows(c, "t", "", {}, "id", 5, 0) in a comment is no read
    StoreResult<std::vector<Json>> select_rows(Connection& c, std::string_view table, std::string_view condition,
                                               const std::vector<std::string>& params, std::string_view order,
                                               std::uint64_t limit, std::uint64_t offset);
    auto a = select_rows(c, "t", "x = ?1", {f(1, 2)}, "id", 1000, 0);
    auto b = select_rows(c, "t", "x = ?1", {id}, "id", kEveryRow, 0);
    auto d = select_row_texts(c, "t", "", {}, "id", q.limit, offset);
    auto e = c.prepare("SELECT 1 FROM t ORDER BY id LIMIT 50");
    auto f = c.prepare("SELECT * FROM (SELECT 1 FROM t LIMIT -1 OFFSET 0)");
    auto g = RestQuery::table("t").eq("id", id).limit(1).build();
    auto h = cloud_get_all_pages(client, token, *path, 2000);
    auto i = cloud_get_all_pages(client, token, *path);
    auto j = get("/rest/v1/t?select=id&limit=20&order=id.desc");
  )src";
  std::vector<SourceLiteral> literals;
  const auto found = limited_reads_of(source_without_comments(source, literals), literals);
  const std::map<std::string, int> want = {{"select_rows limit 1000", 1},      {"select_row_texts limit q.limit", 1},
                                           {"LIMIT 50", 1},                    {".limit(1)", 1},
                                           {"cloud_get_all_pages most 2000", 1}, {"limit=20", 1}};
  EXPECT_EQ(found, want);
}

// The scan of what a read's limit cannot show, on small sources: each kind it names is found in
// the form that cut rows unseen (the shapes of the batches, the order lookback, the catalogue and
// the shopper's orders), and the sound form of each is not.
TEST(LimitedReads, TheScanFindsBoundsOnRowsIdsInOneRequestAndCutReadsFiltered) {
  struct Case {
    const char* kind;
    const char* source;
    std::map<std::string, int> want;
  };
  const Case cases[] = {
      {"a count of rows compared with a constant",
       R"src(
    auto rows = select_rows(c, "t", "x = ?1", {id}, "id", kEveryRow, 0);
    std::vector<Json> out;
    for (auto& row : *rows) {
      if (out.size() == kMaxBatchesRead) break;
      out.push_back(row);
    }
  )src",
       {{"rows bound out kMaxBatchesRead", 1}}},
      {"a statement's rows, the constant on the left",
       R"src(
    std::vector<Json> found;
    for (;;) {
      auto row = st->step();
      found.push_back(parse(*row));
    }
    if (10000 <= found.size()) return found;
  )src",
       {{"rows bound found 10000", 1}}},
      {"a loop over rows stopped by a count",
       R"src(
    auto orders = newest_orders(c, business_id);
    int n = 0;
    for (const Json& order : *orders) {
      if (++n >= kMostListed) break;
    }
  )src",
       {{"rows loop orders stopped at kMostListed", 1}}},
      {"rows cut by resize and erase",
       R"src(
    auto rows = read_documents(c, "t", ids);
    for (const auto& r : *rows) use(r);
    rows->resize(500);
    rows->erase(rows->begin() + 300, rows->end());
  )src",
       {{"rows resize rows 500", 1}, {"rows erase rows 300", 1}}},
      {"ids in one request",
       R"src(
    auto path = RestQuery::table(table).select("*").in("id", ids).build();
    auto other = get("/rest/v1/t?select=id&id=in.(" + joined + ")");
  )src",
       {{"ids in one request id ids", 1}, {"ids in one request id joined", 1}}},
      {"a cut read filtered after the cut",
       R"src(
    auto rows = select_rows(c, "cloud_products", "business_id = ?1", business, "id", 5000, 0);
    std::erase_if(*rows, [](const Json& row) { return !shown(row); });
    auto orders = select_rows(c, "cloud_webshop_orders", "business_id = ?1", business, "id", 5000, 0);
    for (const Json& order : *orders) {
      if (!theirs(order)) continue;
    }
  )src",
       {{"filtered after a cut rows", 1}, {"filtered after a cut orders", 1}}},
      {"the sound forms",
       R"src(
    auto rows = select_rows(c, "cloud_products", "business_id = ?1", business, "id", kEveryRow, 0);
    std::erase_if(*rows, [](const Json& row) { return !shown(row); });
    auto page = select_rows(c, "t", "x = ?1", {id}, "id", q.limit, q.offset);
    for (const auto& row : *page) {
      if (!row.is_object()) continue;
    }
    for (const auto& some : in_chunks(ids, kIdsPerRead)) {
      auto path = RestQuery::table(table).select("*").in("id", some).build();
    }
    auto held = read_rows_of_ids(read_page, wanted, [&](const std::vector<std::string>& some) {
      return RestQuery::table("t").in("id", some).build();
    });
    auto statuses = RestQuery::table("t").in("status", {"paid", "pending"}).build();
    auto name = read_name(c, id);
    if (name->size() > 128) return;
  )src",
       {{"select_rows limit q.limit", 1}}},
  };
  for (const auto& c : cases) {
    std::vector<SourceLiteral> literals;
    const std::string code = source_without_comments(c.source, literals);
    std::map<std::string, int> found = limited_reads_of(code, literals);
    for (const auto& [key, n] : row_bounds_of(code)) found[key] += n;
    // What the SQL limits alone see of each, as the scan before these kinds did.
    std::map<std::string, int> bounds = found;
    for (const auto& [key, n] : limited_reads_of(code, literals)) bounds.erase(key);
    std::map<std::string, int> want_bounds = c.want;
    for (const auto& [key, n] : limited_reads_of(code, literals)) want_bounds.erase(key);
    EXPECT_EQ(bounds, want_bounds) << c.kind;
  }
}

}  // namespace
}  // namespace pos::test
