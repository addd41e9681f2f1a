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
  std::printf("reads with a fixed limit and no reason: %zu\n", unexplained);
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

}  // namespace
}  // namespace pos::test
