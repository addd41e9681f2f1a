// Every write of a row both tills hold names the way it goes when the other till wrote the row
// first, read from the code itself: each call of the queue functions (core/store/row_writes.hpp)
// in the source tree, not the commands a test happened to run. A removal takes its DeleteWay; an
// insert adds a row of its own; a change goes on a condition the cloud checks (the version, a
// field's old value, a state it must not be in, a figure still unset, the named row still there),
// put in the same function, or on a table whose fields the registry declares last write wins, with
// the reason nothing of money, stock or a document's state is lost by it. A helper's write of the
// table its caller names is read at every call of the helper: it has its way only when each table
// given it has. Prints "shared writes with their way: N of M" and fails on each write without one,
// and on a declaration of last write wins for a table that holds money, stock or a document's state.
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

#include "core/store/registry.hpp"

namespace pos {
namespace {

struct SourceFile {
  std::string path, text;
};

struct WayFindings {
  std::size_t with_way = 0, writes = 0;
  std::vector<std::string> without;  // "path:line: call" of each write that takes no way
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

bool is_identifier(const std::string& s) {
  return !s.empty() && std::ranges::all_of(s, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }) &&
         !std::isdigit(static_cast<unsigned char>(s.front()));
}

// The function the text at `at` stands in: its name and its parameters' names, read from its
// signature (the last line before `at` that starts at the line's start and opens a "(").
struct Enclosing {
  std::string name;
  std::size_t signature = 0;  // where its name starts
  std::vector<std::string> params;
};
std::optional<Enclosing> enclosing_function(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end > 0) {
    const auto start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(from, end - from);
    end = start == std::string::npos ? 0 : start;
    if (line.empty() || std::isspace(static_cast<unsigned char>(line[0])) || line[0] == '}' || line[0] == '/' ||
        line[0] == '#') {
      continue;
    }
    const auto open = line.find('(');
    if (open == std::string::npos) continue;
    std::size_t name_start = open;
    while (name_start > 0 && (std::isalnum(static_cast<unsigned char>(line[name_start - 1])) || line[name_start - 1] == '_')) {
      --name_start;
    }
    Enclosing out{line.substr(name_start, open - name_start), from + name_start, {}};
    if (!is_identifier(out.name)) return std::nullopt;
    for (auto param : call_arguments(text, from + open)) {
      param = trimmed_text(param.substr(0, param.find('=')));
      std::size_t n = param.size();
      while (n > 0 && (std::isalnum(static_cast<unsigned char>(param[n - 1])) || param[n - 1] == '_')) --n;
      out.params.push_back(param.substr(n));
    }
    return out;
  }
  return std::nullopt;
}

// The tables a helper's parameter `param` is given at every call of the helper in the tree; none
// when a call gives one that is worked out at run time, or there is no call.
std::optional<std::vector<std::string>> tables_at_call_sites(const std::vector<SourceFile>& files,
                                                             const std::string& file_path, const std::string& text,
                                                             std::size_t at, const std::string& param,
                                                             const std::map<std::string, std::string>& constants) {
  const auto fn = enclosing_function(text, at);
  if (!fn) return std::nullopt;
  const auto index = std::ranges::find(fn->params, param) - fn->params.begin();
  if (index >= static_cast<std::ptrdiff_t>(fn->params.size())) return std::nullopt;
  std::vector<std::string> tables;
  const std::string needle = fn->name + "(";
  for (const auto& f : files) {
    for (std::size_t call = f.text.find(needle); call != std::string::npos; call = f.text.find(needle, call + 1)) {
      if (call > 0 && (std::isalnum(static_cast<unsigned char>(f.text[call - 1])) || f.text[call - 1] == '_')) continue;
      if (f.path == file_path && call == fn->signature) continue;
      if (is_declaration(f.text, call)) continue;
      const auto args = call_arguments(f.text, call + fn->name.size());
      if (static_cast<std::ptrdiff_t>(args.size()) <= index) continue;
      const auto table = named_table(args[static_cast<std::size_t>(index)], constants);
      if (!table) return std::nullopt;
      tables.push_back(*table);
    }
  }
  if (tables.empty()) return std::nullopt;
  return tables;
}

// Whether a plain change of `table` has its way without a condition: the registry declares its
// fields last write wins, or it is a product's (put on its fields' old values by update_read_row).
bool plain_change_has_way(const std::string& table) {
  const MirrorTable* entry = find_mirror_table(table);
  return entry && (entry->last_write_wins || table == "cloud_products");
}

// A table of this computer alone (not in the registry), or of a person's own account: no shared write.
bool shared_registry_table(const std::string& table) {
  const MirrorTable* entry = find_mirror_table(table);
  return entry && entry->scope != TableScope::Account;
}

WayFindings shared_write_ways(const std::vector<SourceFile>& files) {
  WayFindings out;
  const auto constants = table_constants(files);
  for (const auto& f : files) {
    for (const auto& fn : kQueueFunctions) {
      const std::string needle = std::string(fn.name) + "(";
      for (std::size_t at = f.text.find(needle); at != std::string::npos; at = f.text.find(needle, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(f.text[at - 1])) || f.text[at - 1] == '_')) continue;
        if (is_declaration(f.text, at)) continue;
        const auto line_start = f.text.rfind('\n', at) + 1;
        if (trimmed_text(f.text.substr(line_start, at - line_start)).starts_with("//")) continue;
        const auto args = call_arguments(f.text, at + fn.name.size());
        if (args.size() < 4) continue;
        const auto table = named_table(args[2], constants);
        // A table of this computer alone (not in the registry) is no shared write.
        if (table && !shared_registry_table(*table)) continue;
        // A helper's table parameter is read at the helper's calls: every table they give it.
        std::optional<std::vector<std::string>> given;
        if (!table && is_identifier(trimmed_text(args[2]))) {
          given = tables_at_call_sites(files, f.path, f.text, at, trimmed_text(args[2]), constants);
          if (given) {
            std::erase_if(*given, [](const std::string& t) { return !shared_registry_table(t); });
            if (given->empty()) continue;
          }
        }
        std::string op(fn.op);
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
          // A product's change is put on the old values of the fields it sets by update_read_row
          // itself (push_if_still), its stock figure kept by the cloud from the movements.
          if (table) way = way || plain_change_has_way(*table);
          if (given) way = way || std::ranges::all_of(*given, plain_change_has_way);
        }
        ++out.writes;
        if (way) {
          ++out.with_way;
        } else {
          const auto line = std::count(f.text.begin(), f.text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
          std::string of = table ? *table : trimmed_text(args[2]);
          if (given) {
            of += " (";
            for (std::size_t i = 0; i < given->size(); ++i) of += (i ? ", " : "") + (*given)[i];
            of += ")";
          }
          out.without.push_back(f.path + ":" + std::to_string(line) + ": " + std::string(fn.name) + " of " + of);
        }
      }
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

// A helper that writes the table its caller names is read at its calls: given only tables that
// declare last write wins (or of this computer alone) it has its way; given one that does not, or
// one worked out at run time, it has none.
TEST(SharedWriteWays, AWriteOfATableItsCallerNamesIsReadAtEachCall) {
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
  found = shared_write_ways(calling("  return save_list_row(c, g, \"cloud_currency_rates\", \"r1\", {});\n"));
  EXPECT_EQ(found.writes, 0u);
  found = shared_write_ways(calling("  save_list_row(c, g, \"cloud_taxes\", \"t1\", Json::object());\n"
                                    "  return save_list_row(c, g, \"cloud_transactions\", \"s1\", {});\n"));
  EXPECT_EQ(found.with_way, 0u);
  EXPECT_EQ(found.without,
            (std::vector<std::string>{"core/books/fixture.cpp:4: update_row of table (cloud_taxes, cloud_transactions)"}));
  found = shared_write_ways(calling("  return save_list_row(c, g, table_of(kind), \"s1\", {});\n"));
  EXPECT_EQ(found.without, (std::vector<std::string>{"core/books/fixture.cpp:4: update_row of table"}));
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
