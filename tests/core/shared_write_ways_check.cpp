// Every write of a row both tills hold names the way it goes when the other till wrote the row
// first, read from the code itself: each call of the queue functions (core/store/row_writes.hpp)
// in the source tree, not the commands a test happened to run. A removal takes its DeleteWay; an
// insert adds a row of its own; a change goes on a condition the cloud checks (the version, a
// field's old value, a state it must not be in, a figure still unset, the named row still there),
// put in the same function, or on a table whose fields the registry declares last write wins, with
// the reason nothing of money, stock or a document's state is lost by it. Prints "shared writes
// with their way: N of M" and fails on each write without one, and on a declaration of last write
// wins for a table that holds money, stock or a document's state.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/paid_figures.hpp"
#include "core/store/registry.hpp"

namespace pos {
namespace {

struct SourceFile {
  std::string path, text;
};

struct WayFindings {
  std::size_t with_way = 0, writes = 0;
  std::vector<std::string> without;  // "path:line: call" of each write that takes no way
  // The writes of tables the registry declares rows only added (a pull counts them): an add, or a
  // removal of a table whose removed rows a pull takes out, is sound; a change, or a removal the
  // pull never takes out, the counts cannot see.
  std::size_t only_added_writes = 0, only_added_sound = 0;
  std::vector<std::string> only_added_unsound;
};

// The queue functions whose third argument is the table written, and the op each queues.
struct QueueFunction {
  std::string_view name, op;
};
constexpr QueueFunction kQueueFunctions[] = {
    {"insert_row", "insert"},           {"insert_row_text", "insert"},       {"update_row", "update"},
    {"update_read_row", "update"},      {"update_read_rows", "update"},      {"update_read_row_texts", "update"},
    {"outbox_insert", ""},              {"outbox_insert_text", ""},          {"delete_row", "delete"},
};
// The conditions a change may go on, each put on the entry just queued for the row.
constexpr std::string_view kConditionCalls[] = {"push_if_unchanged(", "push_if_still(", "push_unless(",
                                                "push_if_unset(", "push_while_there(", "push_entry_while_there("};

// The arguments of the call whose "(" is at `open`, split at its top-level commas; empty when the
// call does not close.
std::vector<std::string> call_arguments(const std::string& text, std::size_t open) {
  std::vector<std::string> args;
  int depth = 0;
  std::string current;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      current += ch;
      if (ch == '\\' && i + 1 < text.size()) current += text[++i];
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') {
      quoted = true;
      current += ch;
      continue;
    }
    if (ch == '(' || ch == '{' || ch == '[') {
      if (depth++ > 0) current += ch;
      continue;
    }
    if (ch == ')' || ch == '}' || ch == ']') {
      if (--depth == 0) {
        args.push_back(current);
        return args;
      }
      current += ch;
      continue;
    }
    if (ch == ',' && depth == 1) {
      args.push_back(current);
      current.clear();
      continue;
    }
    current += ch;
  }
  return {};
}

std::string trimmed_text(std::string s) {
  const auto a = s.find_first_not_of(" \t\n");
  const auto b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Text names of tables kept in constants ("constexpr std::string_view kX = \"cloud_x\";").
std::map<std::string, std::string> table_constants(const std::vector<SourceFile>& files) {
  std::map<std::string, std::string> out;
  const std::regex constant(R"((k[A-Za-z0-9_]+)\s*(?:\[\])?\s*=\s*"([a-z_]+)\")");
  for (const auto& f : files) {
    for (std::sregex_iterator it(f.text.begin(), f.text.end(), constant), end; it != end; ++it) {
      if (find_mirror_table((*it)[2].str())) out[(*it)[1].str()] = (*it)[2].str();
    }
  }
  return out;
}

// The table a call's argument names: a text, a constant holding one, or none when it is worked
// out at run time.
std::optional<std::string> named_table(const std::string& arg, const std::map<std::string, std::string>& constants) {
  const std::string a = trimmed_text(arg);
  if (a.size() >= 2 && a.front() == '"' && a.back() == '"') return a.substr(1, a.size() - 2);
  const auto at = a.rfind("::");
  const std::string name = at == std::string::npos ? a : a.substr(at + 2);
  if (auto it = constants.find(name); it != constants.end()) return it->second;
  return std::nullopt;
}

// From `from` to the end of the function it stands in (a "}" alone at the line's start).
std::string rest_of_function(const std::string& text, std::size_t from) {
  const auto end = text.find("\n}", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool is_declaration(const std::string& text, std::size_t at) {
  // "StoreResult<Json> update_row(" or "friend ... outbox_insert_text(": a declaration, not a call.
  const auto line_start = text.rfind('\n', at);
  const std::string before = text.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                         at - (line_start == std::string::npos ? 0 : line_start + 1));
  const std::string t = trimmed_text(before);
  return (!t.empty() && t.back() == '>') || t.find("friend") != std::string::npos || t.ends_with("StoreResult<void>") ||
         t.ends_with("::");
}

// A writer whose calls are judged: a queue function, or a function of the tree that hands its
// own table parameter on to one (a forwarder, such as a page's save of a row of any table), whose
// table is named at its call sites and judged there.
struct Writer {
  std::string name, op;
  std::size_t table_arg = 2;
  std::size_t least_args = 4;
};

// The function whose body holds `at`: the last definition that starts a line before it, its name
// and its parameters' names. None when `at` stands outside one.
struct Enclosing {
  std::string name;
  std::vector<std::string> params;
};
std::optional<Enclosing> enclosing_function(const std::string& text, std::size_t at) {
  // Each line's start before `at`, the nearest first, the text's own start last.
  std::vector<std::size_t> starts;
  for (std::size_t i = std::min(at, text.size()); i > 0; --i) {
    if (text[i - 1] == '\n' && i < at) starts.push_back(i);
  }
  starts.push_back(0);
  for (const std::size_t start : starts) {
    if (start >= text.size()) continue;
    const char first = text[start];
    if (first == ' ' || first == '\t' || first == '\n' || first == '}' || first == '/' || first == '#' || first == '{') {
      continue;
    }
    const auto eol = text.find('\n', start);
    const std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    const auto open = line.find('(');
    if (open == std::string::npos || line.starts_with("namespace")) return std::nullopt;
    std::size_t name_end = open;
    std::size_t name_start = name_end;
    while (name_start > 0 && (std::isalnum(static_cast<unsigned char>(line[name_start - 1])) || line[name_start - 1] == '_')) {
      --name_start;
    }
    if (name_start == name_end) return std::nullopt;
    Enclosing out{line.substr(name_start, name_end - name_start), {}};
    for (auto param : call_arguments(text, start + open)) {
      param = trimmed_text(param.substr(0, param.find('=')));
      std::size_t e = param.size();
      std::size_t b = e;
      while (b > 0 && (std::isalnum(static_cast<unsigned char>(param[b - 1])) || param[b - 1] == '_')) --b;
      out.params.push_back(param.substr(b, e - b));
    }
    return out;
  }
  return std::nullopt;
}

// One call of a writer, as the check reads it.
struct WriteCall {
  const SourceFile* file;
  std::size_t at;
  const Writer* writer;
  std::vector<std::string> args;
  std::optional<std::string> table;
  std::string op;
  bool way = false;
};

// Every call of `writer` in the files that writes a shared row (a table of the registry, or one
// worked out at run time), with the way it takes read from its own function.
std::vector<WriteCall> calls_of(const std::vector<SourceFile>& files, const Writer& writer,
                                const std::map<std::string, std::string>& constants) {
  std::vector<WriteCall> out;
  for (const auto& f : files) {
    const std::string needle = writer.name + "(";
    for (std::size_t at = f.text.find(needle); at != std::string::npos; at = f.text.find(needle, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(f.text[at - 1])) || f.text[at - 1] == '_')) continue;
      if (at > 0 && (f.text[at - 1] == '.' || (at > 1 && f.text[at - 1] == '>' && f.text[at - 2] == '-'))) continue;
      if (is_declaration(f.text, at)) continue;
      const auto line_start = f.text.rfind('\n', at) + 1;
      if (trimmed_text(f.text.substr(line_start, at - line_start)).starts_with("//")) continue;
      auto args = call_arguments(f.text, at + writer.name.size());
      if (args.size() < writer.least_args || args.size() <= writer.table_arg) continue;
      const auto table = named_table(args[writer.table_arg], constants);
      // A table of this computer alone (not in the registry) is no shared write.
      if (table && !find_mirror_table(*table)) continue;
      if (table && find_mirror_table(*table)->scope == TableScope::Account) continue;
      std::string op(writer.op);
      if (op.empty()) {
        const std::string a = args[3];
        op = a.find("Insert") != std::string::npos ? "insert" : a.find("Delete") != std::string::npos ? "delete" : "update";
      }
      bool way = false;
      if (op == "insert") {
        way = true;  // a row of its own, under an id made here
      } else if (op == "delete") {
        for (const auto& a : args) way = way || a.find("DeleteWay::") != std::string::npos;
      } else {
        const std::string rest = rest_of_function(f.text, at);
        for (const auto call : kConditionCalls) way = way || rest.find(call) != std::string::npos;
        if (table) {
          const MirrorTable* entry = find_mirror_table(*table);
          // A product's change is put on the old values of the fields it sets by update_read_row
          // itself (push_if_still), its stock figure kept by the cloud from the movements.
          way = way || entry->last_write_wins || *table == "cloud_products";
        }
      }
      out.push_back(WriteCall{&f, at, &writer, std::move(args), table, std::move(op), way});
    }
  }
  return out;
}

// The function a call without a way hands its table on from: its table argument is the name of a
// parameter of the function it stands in. Then its writes are those of that function's calls.
std::optional<Writer> forwarder_of(const WriteCall& call) {
  if (call.way || call.table) return std::nullopt;
  const std::string arg = trimmed_text(call.args[call.writer->table_arg]);
  const auto fn = enclosing_function(call.file->text, call.at);
  if (!fn) return std::nullopt;
  for (std::size_t i = 0; i < fn->params.size(); ++i) {
    if (fn->params[i] == arg) return Writer{fn->name, call.op, i, i + 1};
  }
  return std::nullopt;
}

WayFindings shared_write_ways(const std::vector<SourceFile>& files) {
  WayFindings out;
  const auto constants = table_constants(files);
  // The queue functions, then every function found handing its table on to a writer, until no
  // new one is found.
  std::vector<Writer> writers;
  for (const auto& fn : kQueueFunctions) writers.push_back(Writer{std::string(fn.name), std::string(fn.op), 2, 4});
  std::vector<std::vector<WriteCall>> calls;
  for (std::size_t w = 0; w < writers.size(); ++w) {
    calls.push_back(calls_of(files, writers[w], constants));
    for (const auto& call : calls.back()) {
      auto forwarder = forwarder_of(call);
      if (!forwarder) continue;
      if (std::ranges::none_of(writers, [&](const Writer& known) { return known.name == forwarder->name; })) {
        writers.push_back(std::move(*forwarder));
      }
    }
  }
  for (std::size_t w = 0; w < writers.size(); ++w) {
    for (const auto& call : calls[w]) {
      // Judged at the forwarder's own calls instead, each naming its table, when it has any.
      if (auto forwarder = forwarder_of(call)) {
        const auto known = std::ranges::find_if(writers, [&](const Writer& k) { return k.name == forwarder->name; });
        if (!calls[static_cast<std::size_t>(known - writers.begin())].empty()) continue;
      }
      const auto line_of = [&] {
        return std::count(call.file->text.begin(), call.file->text.begin() + static_cast<std::ptrdiff_t>(call.at), '\n') + 1;
      };
      if (const MirrorTable* entry = call.table ? find_mirror_table(*call.table) : nullptr; entry && entry->rows_only_added) {
        ++out.only_added_writes;
        const bool goes = entry->rows_deleted || paid_figures_paid_by(entry->name) != nullptr;
        if (call.op == "insert" || (call.op == "delete" && goes)) {
          ++out.only_added_sound;
        } else {
          out.only_added_unsound.push_back(call.file->path + ":" + std::to_string(line_of()) + ": " + call.writer->name +
                                           " of " + *call.table);
        }
      }
      ++out.writes;
      if (call.way) {
        ++out.with_way;
      } else {
        const auto line =
            std::count(call.file->text.begin(), call.file->text.begin() + static_cast<std::ptrdiff_t>(call.at), '\n') + 1;
        out.without.push_back(call.file->path + ":" + std::to_string(line) + ": " + call.writer->name + " of " +
                              (call.table ? *call.table : trimmed_text(call.args[call.writer->table_arg])));
      }
    }
  }
  return out;
}

// The conditions on a row's own version read from the code: each call of `push_if_unchanged` (its
// table the second argument) and each removal `DeleteWay::on_version` (delete_row's third), judged
// by the table it names. A table the cloud keeps no version of (`cloud_keeps_version`) is one such
// a condition can never hold on there. A function handing its own table parameter on to one is
// judged at its calls; a table worked out at run time is left to the layer, which refuses it then.
struct VersionFindings {
  std::size_t sound = 0, calls = 0, at_run_time = 0;
  std::vector<std::string> unsound;  // "path:line: function of table"
};

VersionFindings version_conditions(const std::vector<SourceFile>& files) {
  VersionFindings out;
  const auto constants = table_constants(files);
  struct VersionWriter {
    Writer writer;
    bool needs_on_version;
  };
  std::vector<VersionWriter> writers = {{Writer{"push_if_unchanged", "", 1, 5}, false},
                                        {Writer{"delete_row", "", 2, 5}, true}};
  for (std::size_t w = 0; w < writers.size(); ++w) {
    const Writer writer = writers[w].writer;  // a copy: the list grows as forwarders are found
    const bool needs_on_version = writers[w].needs_on_version;
    const std::string needle = writer.name + "(";
    for (const auto& f : files) {
      for (std::size_t at = f.text.find(needle); at != std::string::npos; at = f.text.find(needle, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(f.text[at - 1])) || f.text[at - 1] == '_')) continue;
        if (at > 0 && (f.text[at - 1] == '.' || (at > 1 && f.text[at - 1] == '>' && f.text[at - 2] == '-'))) continue;
        if (is_declaration(f.text, at)) continue;
        const auto line_start = f.text.rfind('\n', at) + 1;
        if (trimmed_text(f.text.substr(line_start, at - line_start)).starts_with("//")) continue;
        const auto args = call_arguments(f.text, at + writer.name.size());
        if (args.size() < writer.least_args || args.size() <= writer.table_arg) continue;
        if (needs_on_version &&
            std::ranges::none_of(args, [](const std::string& a) { return a.find("DeleteWay::on_version") != std::string::npos; })) {
          continue;
        }
        const auto table = named_table(args[writer.table_arg], constants);
        if (!table) {
          // Its table a parameter of the function it stands in: judged where that function is called.
          const std::string arg = trimmed_text(args[writer.table_arg]);
          const auto fn = enclosing_function(f.text, at);
          bool handed_on = false;
          for (std::size_t i = 0; fn && i < fn->params.size(); ++i) {
            if (fn->params[i] != arg) continue;
            handed_on = true;
            if (std::ranges::none_of(writers, [&](const VersionWriter& k) { return k.writer.name == fn->name; })) {
              writers.push_back({Writer{fn->name, "", i, i + 1}, false});
            }
          }
          if (!handed_on) {
            ++out.calls;
            ++out.sound;
            ++out.at_run_time;
          }
          continue;
        }
        if (!find_mirror_table(*table)) continue;
        ++out.calls;
        if (cloud_keeps_version(*table)) {
          ++out.sound;
        } else {
          const auto line = std::count(f.text.begin(), f.text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
          out.unsound.push_back(f.path + ":" + std::to_string(line) + ": " + writer.name + " of " + *table);
        }
      }
    }
  }
  return out;
}

// Each call naming a row another till may delete (`name_row`, core/store/row_writes.hpp), read from
// the code: its table must be one the registry says rows rest on, or a pull could store the rows
// resting on it before it. The layer refuses any other when it runs; this reads every call, also
// those no test runs. A table worked out at run time cannot be judged here and fails too.
struct NamedRowFindings {
  std::size_t sound = 0, calls = 0;
  std::vector<std::string> unsound;  // "path:line: table"
};

NamedRowFindings named_rows(const std::vector<SourceFile>& files) {
  NamedRowFindings out;
  const auto constants = table_constants(files);
  const std::string needle = "name_row(";
  for (const auto& f : files) {
    for (std::size_t at = f.text.find(needle); at != std::string::npos; at = f.text.find(needle, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(f.text[at - 1])) || f.text[at - 1] == '_')) continue;
      if (is_declaration(f.text, at)) continue;
      const auto line_start = f.text.rfind('\n', at) + 1;
      if (trimmed_text(f.text.substr(line_start, at - line_start)).starts_with("//")) continue;
      const auto args = call_arguments(f.text, at + needle.size() - 1);
      if (args.size() < 5) continue;
      ++out.calls;
      const auto table = named_table(args[2], constants);
      if (table && rested_on(*table)) {
        ++out.sound;
        continue;
      }
      const auto line = std::count(f.text.begin(), f.text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
      out.unsound.push_back(f.path + ":" + std::to_string(line) + ": " +
                            (table ? *table : "a table worked out at run time: " + trimmed_text(args[2])));
    }
  }
  return out;
}

// Each declaration of last write wins for a table holding money, stock or a document's state.
std::vector<std::string> unsound_declarations(std::span<const MirrorTable> tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) {
    if (!t.last_write_wins) continue;
    if (t.holds_value) out.push_back(std::string(t.name) + " holds money, stock or a document's state");
    if (t.last_write_wins->reason.empty() || t.last_write_wins->fields.empty()) {
      out.push_back(std::string(t.name) + " declares last write wins without its fields and reason");
    }
  }
  return out;
}

std::vector<SourceFile> source_tree(const std::filesystem::path& root) {
  std::vector<SourceFile> files;
  for (const char* dir : {"app", "cloud", "core", "desktop", "print", "reports", "sheets", "solar"}) {
    if (!std::filesystem::exists(root / dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      // The queue functions' own definitions.
      if (e.path().filename() == "row_writes.cpp") continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      files.push_back({std::filesystem::relative(e.path(), root).string(), text.str()});
    }
  }
  std::ranges::sort(files, {}, &SourceFile::path);
  return files;
}

// The writes docs/second_till.md lists as still without a way, "path: function of table" each.
std::multiset<std::string> listed_open_writes(const std::filesystem::path& doc) {
  std::ifstream in(doc);
  std::multiset<std::string> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inside = line == "## Shared writes still without a way";
    if (inside && line.starts_with("- `") && line.ends_with("`")) out.insert(line.substr(3, line.size() - 4));
  }
  return out;
}

// "path:line: what" without its line, which moves with every edit above it.
std::string without_line(const std::string& write) {
  const auto first = write.find(':');
  const auto second = first == std::string::npos ? first : write.find(':', first + 1);
  if (second == std::string::npos) return write;
  return write.substr(0, first) + ":" + write.substr(second + 1);
}

TEST(SharedWriteWays, EveryWriteOfTheSourceTreeNamesItsWay) {
  const std::filesystem::path root(RADIDEV_SOURCE_ROOT);
  const auto found = shared_write_ways(source_tree(root));
  std::printf("shared writes with their way: %zu of %zu\n", found.with_way, found.writes);
  std::printf("writes of rows only added that a counted pull sees: %zu of %zu\n", found.only_added_sound,
              found.only_added_writes);
  EXPECT_GT(found.only_added_writes, 5u);  // the tables' writes were read
  for (const auto& w : found.only_added_unsound) {
    ADD_FAILURE() << "a change, or a removal no pull takes out, of a table declared rows only added: " << w;
  }
  EXPECT_GT(found.writes, 100u);  // the tree was read
  auto listed = listed_open_writes(root / "docs" / "second_till.md");
  for (const auto& w : found.without) {
    const auto at = listed.find(without_line(w));
    if (at == listed.end()) {
      ADD_FAILURE() << "a shared write with no way: " << w;
    } else {
      listed.erase(at);
    }
  }
  for (const auto& gone : listed) {
    ADD_FAILURE() << "docs/second_till.md lists as without a way a write that has one now, or is gone: " << gone;
  }
  for (const auto& d : unsound_declarations(mirror_tables())) ADD_FAILURE() << "last write wins declared where it loses: " << d;
}

// Every row named in the code is of a table the registry says rows rest on; a fixture naming a
// supplier's row (nothing declares resting on suppliers) and one named through a variable fail.
TEST(SharedWriteWays, EveryNamedRowIsOfATableRowsAreDeclaredToRestOn) {
  const auto found = named_rows(source_tree(RADIDEV_SOURCE_ROOT));
  std::printf("rows named of a table the pull reads before the rows resting on it: %zu of %zu\n", found.sound,
              found.calls);
  EXPECT_GT(found.calls, 0u);  // the tree was read
  for (const auto& w : found.unsound) ADD_FAILURE() << "a row named of a table no registry entry rests on: " << w;

  const std::vector<SourceFile> fixture = {
      {"core/purchasing/fixture.cpp",
       "constexpr std::string_view kCosts = \"po_landed_costs\";\n"
       "StoreResult<void> rest(Tx& c, const ChangeContext& ctx, std::string_view t) {\n"
       "  if (auto r = name_row(c, ctx, kCosts, \"lc1\", kGone); !r) return r;\n"
       "  if (auto r = name_row(c, ctx, \"cloud_suppliers\", \"s1\", kGone); !r) return r;\n"
       "  return name_row(c, ctx, t, \"x1\", kGone);\n"
       "}\n"},
  };
  const auto caught = named_rows(fixture);
  EXPECT_EQ(caught.calls, 3u);
  EXPECT_EQ(caught.sound, 1u);
  EXPECT_EQ(caught.unsound, (std::vector<std::string>{"core/purchasing/fixture.cpp:4: cloud_suppliers",
                                                      "core/purchasing/fixture.cpp:5: a table worked out at run time: t"}));
}

// Every condition on a row's own version names a table the cloud keeps a version of.
TEST(SharedWriteWays, EveryConditionOnAVersionIsOnATableTheCloudVersions) {
  const auto found = version_conditions(source_tree(RADIDEV_SOURCE_ROOT));
  std::printf("conditions on a version the cloud keeps: %zu of %zu (%zu with the table worked out at run time)\n",
              found.sound, found.calls, found.at_run_time);
  EXPECT_GT(found.calls, 30u);  // the tree was read
  for (const auto& w : found.unsound) ADD_FAILURE() << "a condition on a version the cloud does not keep: " << w;
  // docs/second_till.md lists the tables as the registry names them.
  std::set<std::string> registered, listed;
  for (const auto& t : mirror_tables()) {
    if (!t.cloud_version) registered.insert(std::string(t.name));
  }
  std::ifstream doc(std::filesystem::path(RADIDEV_SOURCE_ROOT) / "docs" / "second_till.md");
  bool inside = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("## ")) inside = line == "## Rows the cloud keeps no version of";
    if (inside && line.starts_with("- `") && line.ends_with("`")) listed.insert(line.substr(3, line.size() - 4));
  }
  EXPECT_EQ(listed, registered) << "docs/second_till.md \"Rows the cloud keeps no version of\"";
  EXPECT_GT(registered.size(), 10u);
}

// A removal of a bill payment on its version, or a change of a movement on it, is caught, directly
// and through a helper handing its table on; the same on a sale, and a payment removed with its
// bill, are not.
TEST(SharedWriteWays, AConditionOnAVersionTheCloudDoesNotKeepFailsTheCheck) {
  const std::vector<SourceFile> fixture = {
      {"core/purchasing/fixture.cpp",
       "constexpr std::string_view kPayments = \"cloud_supplier_bill_payments\";\n"
       "StoreResult<void> take_back(Tx& c, const ChangeContext& ctx) {\n"
       "  if (auto r = delete_row(c, ctx, kPayments, \"p1\", DeleteWay::with_its_document()); !r) return r;\n"
       "  return delete_row(c, ctx, kPayments, \"p2\", DeleteWay::on_version(kGone), \"Payment\");\n"
       "}\n"
       "StoreResult<void> on_read(Tx& c, std::string_view table, const Json& version) {\n"
       "  return push_if_unchanged(c, table, \"r1\", version, kChanged);\n"
       "}\n"
       "StoreResult<void> both(Tx& c, const Json& v) {\n"
       "  if (auto r = on_read(c, \"cloud_stock_adjustments\", v); !r) return r;\n"
       "  if (auto r = on_read(c, \"cloud_transactions\", v); !r) return r;\n"
       "  return push_if_unchanged(c, kPayments, \"p3\", v, kChanged);\n"
       "}\n"},
  };
  const auto found = version_conditions(fixture);
  EXPECT_EQ(found.calls, 4u);
  EXPECT_EQ(found.sound, 1u);
  EXPECT_EQ(found.unsound, (std::vector<std::string>{"core/purchasing/fixture.cpp:12: push_if_unchanged of cloud_supplier_bill_payments",
                                                     "core/purchasing/fixture.cpp:4: delete_row of cloud_supplier_bill_payments",
                                                     "core/purchasing/fixture.cpp:10: on_read of cloud_stock_adjustments"}));
}

// A small source text: a change of a sale with no condition is caught, and the same change on
// the version, a removal with its way and an insert are not.
TEST(SharedWriteWays, AWriteAddedWithoutAWayFailsTheCheck) {
  const std::vector<SourceFile> fixture = {
      {"core/sales/fixture.cpp",
       "constexpr std::string_view kSales = \"cloud_transactions\";\n"
       "StoreResult<void> pay(Tx& c, const ChangeContext& ctx, const Json& version) {\n"
       "  auto r = update_row(c, ctx, kSales, \"s1\", Json{{\"amount_paid\", 10}});\n"
       "  return push_if_unchanged(c, kSales, \"s1\", version, kSaleChangedElsewhere);\n"
       "}\n"
       "StoreResult<void> void_it(Tx& c, const ChangeContext& ctx) {\n"
       "  return delete_row(c, ctx, \"cloud_transactions\", \"s1\", DeleteWay::on_version(kGone), \"Sale\");\n"
       "}\n"
       "StoreResult<void> add(Tx& c, const ChangeContext& ctx) {\n"
       "  return insert_row(c, ctx, \"cloud_transactions\", Json{{\"id\", \"s2\"}}).transform([](auto&&) {});\n"
       "}\n"
       "StoreResult<void> fixture_local(Tx& c, const ChangeContext& ctx) {\n"
       "  return update_row(c, ctx, \"outbox\", \"1\", Json::object()).transform([](auto&&) {});\n"
       "}\n"},
  };
  auto found = shared_write_ways(fixture);
  EXPECT_EQ(found.writes, 3u);
  EXPECT_EQ(found.with_way, 3u);
  EXPECT_TRUE(found.without.empty());

  auto unsafe = fixture;
  unsafe[0].text +=
      "StoreResult<void> refund(Tx& c, const ChangeContext& ctx) {\n"
      "  return update_row(c, ctx, kSales, \"s1\", Json{{\"amount_paid\", 0}}).transform([](auto&&) {});\n"
      "}\n"
      "StoreResult<void> gone(Tx& c, const ChangeContext& ctx) {\n"
      "  return outbox_insert(c, ctx, \"cloud_customers\", OutboxOp::Delete, \"c1\", nullptr, nullptr, std::nullopt);\n"
      "}\n";
  found = shared_write_ways(unsafe);
  EXPECT_EQ(found.writes, 5u);
  EXPECT_EQ(found.with_way, 3u);
  EXPECT_EQ(found.without, (std::vector<std::string>{"core/sales/fixture.cpp:16: update_row of cloud_transactions",
                                                     "core/sales/fixture.cpp:19: outbox_insert of cloud_customers"}));
}

// A table declared rows only added, which a pull counts: an add of a loyalty row and the removal of
// a bill payment (taken out by the pull) are sound; a change of a loyalty row, and a removal of one
// (a pull never takes it out), are caught.
TEST(SharedWriteWays, AChangeOfARowOnlyAddedFailsTheCheck) {
  const std::vector<SourceFile> fixture = {
      {"core/sales/fixture_points.cpp",
       "StoreResult<void> earn(Tx& c, const ChangeContext& ctx) {\n"
       "  return insert_row(c, ctx, \"cloud_loyalty_transactions\", Json{{\"id\", \"l1\"}}).transform([](auto&&) {});\n"
       "}\n"
       "StoreResult<void> back(Tx& c, const ChangeContext& ctx) {\n"
       "  return delete_row(c, ctx, \"cloud_supplier_bill_payments\", \"p1\", DeleteWay::with_its_document());\n"
       "}\n"},
  };
  auto found = shared_write_ways(fixture);
  EXPECT_EQ(found.only_added_writes, 2u);
  EXPECT_EQ(found.only_added_sound, 2u);
  EXPECT_TRUE(found.only_added_unsound.empty());

  auto unsafe = fixture;
  unsafe[0].text +=
      "StoreResult<void> fix(Tx& c, const ChangeContext& ctx) {\n"
      "  return update_row(c, ctx, \"cloud_loyalty_transactions\", \"l1\", Json{{\"points\", 2}}).transform([](auto&&) {});\n"
      "}\n"
      "StoreResult<void> drop(Tx& c, const ChangeContext& ctx) {\n"
      "  return delete_row(c, ctx, \"cloud_loyalty_transactions\", \"l1\", DeleteWay::with_its_document());\n"
      "}\n";
  found = shared_write_ways(unsafe);
  EXPECT_EQ(found.only_added_writes, 4u);
  EXPECT_EQ(found.only_added_sound, 2u);
  EXPECT_EQ(found.only_added_unsound,
            (std::vector<std::string>{"core/sales/fixture_points.cpp:8: update_row of cloud_loyalty_transactions",
                                      "core/sales/fixture_points.cpp:11: delete_row of cloud_loyalty_transactions"}));
}

// A function handing its table parameter on to a queue function is judged at its own calls, each
// naming its table: one of a table declared last write wins has its way, one of a sale has none,
// and the forwarding call inside it is not counted apart from them.
TEST(SharedWriteWays, AWriteHandedOnByAFunctionIsJudgedWhereItsTableIsNamed) {
  const std::vector<SourceFile> fixture = {
      {"core/store/fixture_pages.cpp",
       "StoreResult<Json> save_page_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json stored,\n"
       "                                Json page) {\n"
       "  return update_read_row(c, ctx, table, std::move(stored), std::move(page));\n"
       "}\n"},
      {"core/sales/fixture_uses.cpp",
       "StoreResult<Json> rename(Tx& c, const ChangeContext& ctx, Json stored) {\n"
       "  return save_page_row(c, ctx, \"businesses\", std::move(stored), Json{{\"name\", \"Tea\"}});\n"
       "}\n"
       "StoreResult<Json> reprice(Tx& c, const ChangeContext& ctx, Json stored) {\n"
       "  return save_page_row(c, ctx, \"cloud_transactions\", std::move(stored), Json{{\"total\", 5}});\n"
       "}\n"},
  };
  const auto found = shared_write_ways(fixture);
  EXPECT_EQ(found.writes, 2u);
  EXPECT_EQ(found.with_way, 1u);
  EXPECT_EQ(found.without, (std::vector<std::string>{"core/sales/fixture_uses.cpp:5: save_page_row of cloud_transactions"}));

  // With no call of it left, the forwarding write itself is the one without a way.
  const auto alone = shared_write_ways({fixture[0]});
  EXPECT_EQ(alone.writes, 1u);
  EXPECT_EQ(alone.without, (std::vector<std::string>{"core/store/fixture_pages.cpp:3: update_read_row of table"}));
}

// A helper of one file that writes the table its caller names is judged at each call: the one of a
// table declared last write wins has its way, the one of a sale none, and one whose table is worked
// out at run time none either.
TEST(SharedWriteWays, AHelperWritingTheTableItsCallerNamesIsReadAtEachCall) {
  const std::string helper =
      "namespace {\n"
      "StoreResult<Json> save_list_row(Tx& c, const ChangeContext& group, std::string_view table,\n"
      "                                std::string_view id, Json doc) {\n"
      "  return update_row(c, group, table, id, std::move(doc));\n"
      "}\n"
      "}  // namespace\n";
  auto calling = [&](const std::string& calls) {
    return std::vector<SourceFile>{{"core/books/fixture.cpp", helper + "StoreResult<Json> save(Tx& c, const ChangeContext& g) {\n" +
                                                                 calls + "}\n"}};
  };
  auto found = shared_write_ways(calling("  save_list_row(c, g, \"cloud_taxes\", \"t1\", Json::object());\n"
                                         "  return save_list_row(c, g, \"cloud_currency_rates\", \"r1\", {});\n"));
  EXPECT_EQ(found.writes, 1u);
  EXPECT_EQ(found.with_way, 1u);
  found = shared_write_ways(calling("  save_list_row(c, g, \"cloud_taxes\", \"t1\", Json::object());\n"
                                    "  return save_list_row(c, g, \"cloud_transactions\", \"s1\", {});\n"));
  EXPECT_EQ(found.writes, 2u);
  EXPECT_EQ(found.with_way, 1u);
  EXPECT_EQ(found.without, (std::vector<std::string>{"core/books/fixture.cpp:9: save_list_row of cloud_transactions"}));
  found = shared_write_ways(calling("  return save_list_row(c, g, table_of(kind), \"s1\", {});\n"));
  EXPECT_EQ(found.with_way, 0u);
  EXPECT_EQ(found.without, (std::vector<std::string>{"core/books/fixture.cpp:8: save_list_row of table_of(kind)"}));
}

// A declaration of last write wins on a table that holds money, stock or a document's state, or
// one without its reason, fails the check.
TEST(SharedWriteWays, LastWriteWinsOnATableOfMoneyFailsTheCheck) {
  MirrorTable sound{TableScope::Business, "cloud_registers"};
  sound.last_write_wins = LastWriteWins{{"name"}, "A register's name is a label; the cash is in its sessions."};
  MirrorTable money{TableScope::Business, "cloud_transactions"};
  money.holds_value = true;
  money.last_write_wins = LastWriteWins{{"amount_paid"}, "Either till's figure will do."};
  MirrorTable unsaid{TableScope::Business, "cloud_loyalty_rules"};
  unsaid.last_write_wins = LastWriteWins{{"points_per_amount"}, ""};
  const std::vector<MirrorTable> tables = {sound, money, unsaid};
  EXPECT_EQ(unsound_declarations(tables),
            (std::vector<std::string>{"cloud_transactions holds money, stock or a document's state",
                                      "cloud_loyalty_rules declares last write wins without its fields and reason"}));
}

}  // namespace
}  // namespace pos
