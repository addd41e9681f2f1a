// The check that a command acts in the business its role was checked in. Another window may open
// another business between two steps of a command; a role gate reads the open business once and
// gives back the business it checked, so a gated command that reads the open business again (by
// any way: the open-business readers, the App's own field, or a helper that reads it) may write
// under a business where its role was never checked.
//
// How the scan finds them: every source file of the program's commands (app/) is read with its
// comments and literals blanked and cut into its function bodies (lambdas inside a body are part
// of it), each known by its name and its class. A function is gated when it calls a gate, or a
// function that is; a function not gated reads the open business when it calls a reader of it, or
// a function that does. A call `Owner::name(` reaches that class's functions of the name, `x.name(`
// any class's, `name(` the free ones; overloads are not told apart, so one that reads makes all of
// them read: the scan errs toward a finding. A gated function that calls a reader fails, and so
// does one that passes a second gate, which reads the open business again. A command not gated
// that reads the open business twice fails too, as a switch in between would split its writes
// over two businesses (unless it moves the open business itself, as a switch does).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The gates, defined in app/support/command_context.cpp: each reads the open business once and
// gives back the business it checked.
const std::set<std::string> kGates = {"permitted_business_id", "require_permission", "require_owner_or_admin",
                                     "business_gate"};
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
  std::size_t readers = 0;    // commands not gated that read the open business (and move it not)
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
  std::string owner;  // the class it is a member of (by its scope or its `Owner::` name); empty for a free one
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

// The name a function's head declares, and its owner when written `Owner::name`: the first name
// before a "(" (a constructor's own, not its members' initializers); empty when the head has none.
std::pair<std::string, std::string> gate_declared_name(const std::string& head) {
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (head[k] != '(') continue;
    std::size_t end = k;
    while (end > 0 && std::isspace(static_cast<unsigned char>(head[end - 1]))) --end;
    std::size_t start = end;
    while (start > 0 && (gate_ident_char(head[start - 1]) || head[start - 1] == ':' || head[start - 1] == '~')) --start;
    if (start == end) continue;
    std::string name = head.substr(start, end - start);
    std::string owner;
    if (auto colons = name.rfind("::"); colons != std::string::npos) {
      owner = name.substr(0, colons);
      if (auto outer = owner.rfind("::"); outer != std::string::npos) owner = owner.substr(outer + 2);
      name = name.substr(colons + 2);
    }
    if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]))) return {name, owner};
  }
  return {};
}

// The function bodies of `code`: blocks outside any function whose head is no namespace, class,
// struct, union, enum or initializer. A class's own functions are found inside it, owned by it.
std::vector<GateFunctionBody> gate_function_bodies(const std::string& code) {
  std::vector<GateFunctionBody> out;
  // The scopes open around `k`: a class's name, or empty for a namespace or another block.
  std::vector<std::string> scopes;
  std::size_t k = 0;
  while (k < code.size()) {
    if (code[k] == '}') {
      if (!scopes.empty()) scopes.pop_back();
      ++k;
      continue;
    }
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
    auto word_at = [&](std::string_view w) -> std::size_t {
      for (std::size_t at = words.find(w); at != std::string::npos; at = words.find(w, at + 1)) {
        const bool starts = at == 0 || !gate_ident_char(words[at - 1]);
        const bool ends = at + w.size() >= words.size() || !gate_ident_char(words[at + w.size()]);
        if (starts && ends) return at;
      }
      return std::string::npos;
    };
    std::size_t class_word = std::string::npos;
    for (std::string_view w : {"struct", "class", "union"}) {
      if (const std::size_t at = word_at(w); at != std::string::npos) class_word = at + w.size();
    }
    const bool scope = class_word != std::string::npos || word_at("namespace") != std::string::npos ||
                       word_at("enum") != std::string::npos || word_at("extern") != std::string::npos;
    const auto [name, qualifier] = gate_declared_name(head);
    if (scope || name.empty() || head.back() == '=' || head.back() == ',') {
      // A scope: its functions are found inside; an initializer: none are.
      std::string class_name;
      if (class_word != std::string::npos) {
        std::size_t at = class_word;
        while (at < words.size() && std::isspace(static_cast<unsigned char>(words[at]))) ++at;
        std::size_t stop = at;
        while (stop < words.size() && gate_ident_char(words[stop])) ++stop;
        class_name = words.substr(at, stop - at);
      }
      scopes.push_back(class_name);
      ++k;
      continue;
    }
    const std::size_t end = gate_block_end(code, k);
    std::string owner = qualifier;
    if (owner.empty() && !scopes.empty()) owner = scopes.back();
    out.push_back({name, owner, code.substr(k, end - k + 1)});
    k = end + 1;
  }
  return out;
}

// A call in a body: `name(...)`, `Owner::name(...)` (its `owner`), or a member's `x.name(...)` /
// `x->name(...)` (`member`). `returned` when its answer is returned as it is (`return name(...)`):
// nothing of the function follows it.
struct GateCall {
  std::string name;
  std::string owner;
  bool member = false;
  bool returned = false;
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
    GateCall call;
    std::size_t before = start;
    while (before > 0 && std::isspace(static_cast<unsigned char>(body[before - 1]))) --before;
    if (before >= 2 && body.compare(before - 2, 2, "::") == 0) {
      std::size_t q = before - 2;
      while (q > 0 && gate_ident_char(body[q - 1])) --q;
      call.owner = body.substr(q, before - 2 - q);
      if (call.owner.empty()) call.owner = "::";  // `::name(`: the global one, no class's
    } else if ((before >= 1 && body[before - 1] == '.') || (before >= 2 && body.compare(before - 2, 2, "->") == 0)) {
      call.member = true;
    }
    if (name == "business_id") {
      std::size_t close = k + 1;
      while (close < body.size() && std::isspace(static_cast<unsigned char>(body[close]))) ++close;
      if (close < body.size() && body[close] == ')') name = "business_id()";
      else continue;  // a field of the same name read with arguments is not the App's
    }
    call.returned = before >= 6 && body.compare(before - 6, 6, "return") == 0 &&
                    (before == 6 || !gate_ident_char(body[before - 7]));
    call.name = std::move(name);
    calls.push_back(std::move(call));
  }
  return calls;
}

GateScan scan_gates(const std::vector<GateSource>& sources) {
  struct Function {
    std::string file, name, owner;
    std::vector<GateCall> calls;
  };
  std::vector<Function> functions;
  for (const auto& source : sources) {
    for (auto& f : gate_function_bodies(gate_code_only(source.text))) {
      // The gates and readers themselves are where the open business is read on purpose.
      if (f.owner.empty() && (kGates.contains(f.name) || kReaders.contains(f.name))) continue;
      functions.push_back({source.file, f.name, f.owner, gate_calls_in(f.body)});
    }
  }
  // Functions are told apart by name and owner; a call reaches, by name: `Owner::name(` the
  // functions of that owner, `x.name(` any class's, `name(` the free ones (and, from a class's
  // own function, that class's). The scan cannot tell overloads apart: one that reads makes all
  // of them read.
  using Key = std::pair<std::string, std::string>;  // owner, name
  auto reaches = [](const GateCall& c, const Function& caller, const Key& callee) {
    if (callee.second != c.name) return false;
    if (!c.owner.empty()) return c.owner != "::" && callee.first == c.owner;
    if (c.member) return !callee.first.empty();
    return callee.first.empty() || callee.first == caller.owner;
  };
  auto base = [](const GateCall& c, const std::set<std::string>& names) {
    return (c.owner.empty() || c.owner == "::") && !c.member && names.contains(c.name);
  };
  auto calls_any = [&](const Function& f, const std::set<Key>& keys, const std::set<std::string>& names) {
    for (const auto& c : f.calls) {
      if (base(c, names) || (c.name == "business_id()" && &names == &kReaders)) return true;
      for (const auto& k : keys) {
        if (reaches(c, f, k)) return true;
      }
    }
    return false;
  };
  std::set<Key> gated, reading;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& f : functions) {
      const Key key{f.owner, f.name};
      if (!gated.contains(key) && calls_any(f, gated, kGates)) grew = gated.insert(key).second || grew;
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& f : functions) {
      const Key key{f.owner, f.name};
      if (!gated.contains(key) && !reading.contains(key) && calls_any(f, reading, kReaders)) {
        grew = reading.insert(key).second || grew;
      }
    }
  }
  // The commands that move the open business (a sign-in, a switch, a new business) read it before
  // and after the move on purpose: the read-once rule is for those acting in one.
  std::set<Key> moving;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& f : functions) {
      const Key key{f.owner, f.name};
      if (moving.contains(key)) continue;
      const bool moves = std::any_of(f.calls.begin(), f.calls.end(), [&](const GateCall& c) {
        return (c.member && c.name == "set_business_id") ||
               std::any_of(moving.begin(), moving.end(), [&](const Key& k) { return reaches(c, f, k); });
      });
      if (moves) grew = moving.insert(key).second || grew;
    }
  }
  auto is_gate_call = [&](const GateCall& c, const Function& f) {
    if (base(c, kGates)) return true;
    return std::any_of(gated.begin(), gated.end(), [&](const Key& k) { return reaches(c, f, k); });
  };
  auto is_read_call = [&](const GateCall& c, const Function& f) {
    if (c.name == "business_id()" || base(c, kReaders)) return true;
    return std::any_of(reading.begin(), reading.end(), [&](const Key& k) { return reaches(c, f, k); });
  };
  GateScan scan;
  for (const auto& f : functions) {
    std::vector<std::string> reads;
    for (const auto& c : f.calls) {
      if (!is_gate_call(c, f) && is_read_call(c, f)) reads.push_back(c.name);
    }
    if (gated.contains({f.owner, f.name})) {
      ++scan.gated;
      // A gate after a gate passed reads the open business again: the two checks may see two
      // businesses. A gate whose answer is returned as it is ends its way through the function,
      // so another after it is on another way (`if (...) return gate(...);`).
      std::optional<std::string> passed, second;
      for (const auto& c : f.calls) {
        if (!is_gate_call(c, f)) continue;
        if (passed && !second) second = c.name;
        if (!c.returned) passed = c.name;
      }
      if (!reads.empty()) {
        scan.gated_reads.push_back({f.file, f.name, reads.front()});
      } else if (second) {
        scan.gated_reads.push_back({f.file, f.name, "a second gate, " + *second});
      }
    } else if (!reads.empty() && f.name.starts_with("cmd_") && !moving.contains({f.owner, f.name})) {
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

CommandResult cmd_switch_here(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto before = app->business_id();
  app->set_business_id(text_arg_at(args, 0));
  return command_ok(Json(*open_business_id(*app)));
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
  // cmd_reads_twice and cmd_read_once; not open_one and Holder::id, no commands, nor cmd_switch_here,
  // which moves the open business.
  EXPECT_EQ(scan.readers, 2u);
}

}  // namespace
}  // namespace pos::test
