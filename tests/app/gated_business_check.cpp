// The check that a command acts in the business its role was checked in. Another window may open
// another business between two steps of a command; a role gate reads the open business once and
// gives back the business it checked, so a gated command that reads the open business again (by
// any way: the open-business readers, the App's own field, or a helper that reads it) may write
// under a business where its role was never checked.
//
// How the scan finds them: every source file of the program's commands (app/) is read with its
// comments and literals blanked and cut into its function bodies (lambdas inside a body are part
// of it). A function is gated when it calls a gate, or a function that is; a function not gated
// reads the open business when it calls a reader of it, or a function that does. Functions are
// known by name across the sources, so a name shared by a reader and another function counts as a
// reader: the scan errs toward a finding. A gated function that calls a reader fails; so does a
// function not gated that reads the open business twice, whose writes a switch in between would
// split over two businesses. A gated function that passes two gates fails too: each reads the
// open business, so the two checks may be made in two businesses.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The gates, defined in app/support/command_context.cpp: each reads the open business once and
// gives back the business it checked.
const std::set<std::string> kGates = {"permitted_business_id", "require_permission", "require_owner_or_admin"};
// The readers of the open business. `business_id()` is the App's own field.
const std::set<std::string> kReaders = {"open_business_id", "readable_business_id", "member_row", "business_id()"};

struct GateSource {
  std::string file;
  std::string text;
};

struct GateFinding {
  std::string file;
  std::string function;
  std::string reads;  // the reader or the helper that reads
};

struct GateScan {
  std::size_t gated = 0;      // gated functions
  std::size_t readers = 0;    // functions not gated that read the open business
  std::vector<GateFinding> gated_reads;  // gated functions that read the open business again
  std::vector<GateFinding> read_twice;   // functions not gated that read it more than once
};

bool gate_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments and the insides of literals blanked (line breaks kept).
std::string gate_code_only(const std::string& s) {
  std::string out = s;
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < n) {
    if (s.compare(i, 2, "//") == 0) {
      const std::size_t end = s.find('\n', i);
      const std::size_t stop = end == std::string::npos ? n : end;
      blank(i, stop);
      i = stop;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' && (i == 0 || !gate_ident_char(s[i - 1]))) {
      const std::size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open + 1);
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      blank(i + 1, stop - 1);
      i = stop;
    } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
      const char quote = s[i];
      std::size_t k = i + 1;
      while (k < n && s[k] != quote && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      blank(i + 1, k);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct GateFunctionBody {
  std::string name;
  std::string body;
};

// The end of the brace block opened at `open`.
std::size_t gate_block_end(const std::string& code, std::size_t open) {
  int depth = 0;
  for (std::size_t k = open; k < code.size(); ++k) {
    if (code[k] == '{') ++depth;
    if (code[k] == '}' && --depth == 0) return k;
  }
  return code.size();
}

// The name a function's head declares: the first name before a "(" (a constructor's own, not its
// members' initializers); empty when the head has none.
std::string gate_declared_name(const std::string& head) {
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (head[k] != '(') continue;
    std::size_t end = k;
    while (end > 0 && std::isspace(static_cast<unsigned char>(head[end - 1]))) --end;
    std::size_t start = end;
    while (start > 0 && (gate_ident_char(head[start - 1]) || head[start - 1] == ':' || head[start - 1] == '~')) --start;
    if (start == end) continue;
    std::string name = head.substr(start, end - start);
    if (auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
    if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]))) return name;
  }
  return {};
}

// The function bodies of `code`: blocks outside any function whose head is no namespace, class,
// struct, union, enum or initializer. A class's own functions are found inside it.
std::vector<GateFunctionBody> gate_function_bodies(const std::string& code) {
  std::vector<GateFunctionBody> out;
  std::size_t k = 0;
  while (k < code.size()) {
    if (code[k] != '{') {
      ++k;
      continue;
    }
    std::size_t from = k;
    while (from > 0 && code[from - 1] != ';' && code[from - 1] != '}' && code[from - 1] != '{') --from;
    std::string head = code.substr(from, k - from);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.pop_back();
    // Only the words before a "(" say what the block is: `namespace x`, `struct y : base`.
    const std::string words = head.substr(0, head.find('('));
    auto has_word = [&](std::string_view w) {
      for (std::size_t at = words.find(w); at != std::string::npos; at = words.find(w, at + 1)) {
        const bool starts = at == 0 || !gate_ident_char(words[at - 1]);
        const bool ends = at + w.size() >= words.size() || !gate_ident_char(words[at + w.size()]);
        if (starts && ends) return true;
      }
      return false;
    };
    const bool scope = has_word("namespace") || has_word("struct") || has_word("class") || has_word("union") ||
                       has_word("enum") || has_word("extern");
    const std::string name = gate_declared_name(head);
    if (scope || name.empty() || head.back() == '=' || head.back() == ',') {
      ++k;  // a scope: its functions are found inside; an initializer: none are
      continue;
    }
    const std::size_t end = gate_block_end(code, k);
    out.push_back({name, code.substr(k, end - k + 1)});
    k = end + 1;
  }
  return out;
}

// A call in a body; `returned` when its answer is returned as it is (`return name(...)`): nothing
// of the function follows it.
struct GateCall {
  std::string name;
  bool returned = false;
  bool operator==(const std::string& other) const { return name == other; }
};

// The calls of a body, in order; the App's `business_id()` as "business_id()".
std::vector<GateCall> gate_calls_in(const std::string& body) {
  std::vector<GateCall> calls;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k] != '(') continue;
    std::size_t end = k;
    while (end > 0 && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
    std::size_t start = end;
    while (start > 0 && gate_ident_char(body[start - 1])) --start;
    if (start == end) continue;
    std::string name = body.substr(start, end - start);
    if (name == "business_id") {
      std::size_t close = k + 1;
      while (close < body.size() && std::isspace(static_cast<unsigned char>(body[close]))) ++close;
      if (close < body.size() && body[close] == ')') name = "business_id()";
      else continue;  // a field of the same name read with arguments is not the App's
    }
    std::size_t before = start;
    while (before > 0 && std::isspace(static_cast<unsigned char>(body[before - 1]))) --before;
    const bool returned = before >= 6 && body.compare(before - 6, 6, "return") == 0 &&
                          (before == 6 || !gate_ident_char(body[before - 7]));
    calls.push_back({std::move(name), returned});
  }
  return calls;
}

GateScan scan_gates(const std::vector<GateSource>& sources) {
  struct Function {
    std::string file, name;
    std::vector<GateCall> calls;
  };
  std::vector<Function> functions;
  for (const auto& source : sources) {
    for (auto& f : gate_function_bodies(gate_code_only(source.text))) {
      // The gates and readers themselves are where the open business is read on purpose.
      if (kGates.contains(f.name) || kReaders.contains(f.name)) continue;
      functions.push_back({source.file, f.name, gate_calls_in(f.body)});
    }
  }
  auto calls_any = [](const Function& f, const std::set<std::string>& names) {
    return std::any_of(f.calls.begin(), f.calls.end(), [&](const GateCall& c) { return names.contains(c.name); });
  };
  std::set<std::string> gated = kGates;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& f : functions) {
      if (!gated.contains(f.name) && calls_any(f, gated)) grew = gated.insert(f.name).second || grew;
    }
  }
  std::set<std::string> reading = kReaders;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& f : functions) {
      if (!gated.contains(f.name) && !reading.contains(f.name) && calls_any(f, reading)) {
        grew = reading.insert(f.name).second || grew;
      }
    }
  }
  GateScan scan;
  for (const auto& f : functions) {
    std::vector<std::string> reads;
    for (const auto& c : f.calls) {
      if (reading.contains(c.name) && !gated.contains(c.name)) reads.push_back(c.name);
    }
    if (gated.contains(f.name)) {
      ++scan.gated;
      // A gate after a gate passed reads the open business again: the two checks may see two
      // businesses. A gate whose answer is returned as it is ends its way through the function,
      // so another after it is on another way (`if (...) return gate(...);`).
      std::optional<std::string> passed, second;
      for (const auto& c : f.calls) {
        if (!gated.contains(c.name)) continue;
        if (passed && !second) second = c.name;
        if (!c.returned) passed = c.name;
      }
      if (!reads.empty()) {
        scan.gated_reads.push_back({f.file, f.name, reads.front()});
      } else if (second) {
        scan.gated_reads.push_back({f.file, f.name, "a second gate, " + *second});
      }
    } else if (!reads.empty()) {
      ++scan.readers;
      if (reads.size() > 1) scan.read_twice.push_back({f.file, f.name, reads[0] + ", " + reads[1]});
    }
  }
  return scan;
}

std::string gate_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<GateSource> gate_command_sources() {
  const fs::path root = RADIDEV_SOURCE_ROOT;
  std::vector<GateSource> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root / "app")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    sources.push_back({fs::relative(entry.path(), root).string(), gate_file_text(entry.path())});
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  return sources;
}

std::string gate_findings_text(const std::vector<GateFinding>& findings) {
  std::string out;
  for (const auto& f : findings) out += "  " + f.file + ": " + f.function + " reads the open business by " + f.reads + "\n";
  return out;
}

TEST(GatedBusinessCheck, EveryGatedCommandActsInTheBusinessItsGateChecked) {
  const auto sources = gate_command_sources();
  ASSERT_GT(sources.size(), 100u) << "the program's sources were not found under " << RADIDEV_SOURCE_ROOT;
  const GateScan scan = scan_gates(sources);
  std::cout << "gated commands that act in the business they checked: " << scan.gated - scan.gated_reads.size()
            << " of " << scan.gated << "\n";
  std::cout << "commands not gated that read the open business once: " << scan.readers - scan.read_twice.size()
            << " of " << scan.readers << "\n";
  EXPECT_GT(scan.gated, 100u);
  EXPECT_TRUE(scan.gated_reads.empty()) << "gated commands that read the open business after their gate:\n"
                                        << gate_findings_text(scan.gated_reads);
  EXPECT_TRUE(scan.read_twice.empty()) << "commands that read the open business more than once:\n"
                                       << gate_findings_text(scan.read_twice);
}

// A small command source of each shape the scan must see through: the gate then a reader, the gate
// then a helper that reads, the App's field read in a lambda, two gates, a reading twice, and the two
// sound forms.
TEST(GatedBusinessCheck, FindsACommandThatReadsTheOpenBusinessAfterItsGate) {
  const GateSource fixture{"app/fixture/commands.cpp", R"cpp(
namespace pos {
namespace {
// The open business, read by a helper.
std::string open_one(const App& app) {
  auto b = open_business_id(app);  // "{ not a block"
  return b ? *b : std::string();
}
Gate<GatedBusiness> setup_gate(const App& app) { return permitted_business_id(app, PermissionArea::Settings); }
struct Holder {
  std::string id() const { return app_->business_id().value_or(""); }
};
}  // namespace

CommandResult cmd_reads_after_gate(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  if (auto allowed = require_permission(*app, PermissionArea::Settings); !allowed) return command_error(allowed.error());
  auto business = open_business_id(*app);
  return command_ok(Json(*business));
}

CommandResult cmd_helper_after_gate(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto gated = setup_gate(*app);
  if (!gated) return command_error(gated.error());
  return run([&] { return save_row(*app, open_one(*app), "t", "x", Json::object()); });
}

CommandResult cmd_field_in_lambda(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto gated = require_owner_or_admin(*app, "do it");
  auto later = [&] { return app->business_id(); };
  return later();
}

CommandResult cmd_two_gates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::PaymentLinks);
  if (auto owner = require_owner_or_admin(*app, "make a link"); !owner) return command_error(owner.error());
  return save_row(*app, *business, "t", "x", Json::object());
}

CommandResult cmd_reads_twice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  auto again = readable_business_id(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_gated_sound(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  return save_row(*app, *business, "t", "x", Json::object());
}

CommandResult cmd_gate_in_each_branch(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  if (args.empty()) return setup_gate(*app).error();
  auto business = setup_gate(*app);
  return save_row(*app, *business, "t", "x", Json::object());
}

CommandResult cmd_read_once(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  return save_row(*app, *business, "t", "x", Json::object());
}
}  // namespace pos
)cpp"};
  const GateScan scan = scan_gates({fixture});
  std::map<std::string, std::string> found;
  for (const auto& f : scan.gated_reads) found[f.function] = f.reads;
  const std::map<std::string, std::string> expected = {
      {"cmd_reads_after_gate", "open_business_id"},
      {"cmd_helper_after_gate", "open_one"},
      {"cmd_field_in_lambda", "business_id()"},
      {"cmd_two_gates", "a second gate, require_owner_or_admin"},
  };
  EXPECT_EQ(found, expected);
  // setup_gate, the four commands that call a gate, and the two sound ones.
  EXPECT_EQ(scan.gated, 7u);
  ASSERT_EQ(scan.read_twice.size(), 1u);
  EXPECT_EQ(scan.read_twice[0].function, "cmd_reads_twice");
  // open_one, Holder::id, cmd_reads_twice and cmd_read_once.
  EXPECT_EQ(scan.readers, 4u);
}

}  // namespace
}  // namespace pos::test
