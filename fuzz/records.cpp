// The records of every built command that takes arguments: the input's first line names the
// command, the rest is its arguments' JSON text. The dispatch reads the arguments by the command
// table and the command reads its records and runs on a small shop; whatever the text, one answer
// or one sentence comes back and nothing throws.
//
// Left out: the commands that act outside the store (open_folder starts another program,
// restore_backup replaces the store and restarts), which a fuzzer must not set off. For the same
// reason the till's printers are taken out of its settings after every input: a sale would send
// the drawer's pulse to whatever address the input saved.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json_doc.hpp"
#include "core/till/till_settings.hpp"
#include "fuzz/fuzz_shop.hpp"

namespace {

constexpr std::array<std::string_view, 2> kOutsideTheStore = {"open_folder", "restore_backup"};

// The built commands that read arguments, in table order.
const std::vector<const pos::CommandInfo*>& fuzzed_commands() {
  static const std::vector<const pos::CommandInfo*> commands = [] {
    std::vector<const pos::CommandInfo*> out;
    for (const pos::CommandInfo& c : pos::command_table()) {
      if (c.args.empty() || !pos::command_handler(c.name)) continue;
      if (std::find(kOutsideTheStore.begin(), kOutsideTheStore.end(), c.name) != kOutsideTheStore.end()) continue;
      out.push_back(&c);
    }
    return out;
  }();
  return commands;
}

// The command the first line names; any other first line still picks one, so every input runs.
const pos::CommandInfo& command_of(std::string_view first_line) {
  const auto& commands = fuzzed_commands();
  for (const pos::CommandInfo* c : commands) {
    if (c->name == first_line) return *c;
  }
  std::size_t sum = 0;
  for (unsigned char ch : first_line) sum += ch;
  return *commands[sum % commands.size()];
}

void forget_printers(pos::fuzz::Shop& shop) {
  auto guard = pos::lock_db(*shop.app->store);
  auto settings = pos::load_till_settings(*guard);
  if (!settings || (!settings->receipt_printer && !settings->document_printer && !settings->label_printer)) return;
  settings->receipt_printer.reset();
  settings->document_printer.reset();
  settings->label_printer.reset();
  fuzz_require(pos::write_till_settings(*guard, *settings).has_value());
}

}  // namespace

void fuzz_prepare() {
  fuzz_require(!fuzzed_commands().empty());
  pos::fuzz::prepare_fuzz_shop();
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view first_line = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const pos::CommandInfo& info = command_of(first_line);
  auto doc = pos::parse_json_doc(text);
  if (!doc) return 0;
  auto& shop = pos::fuzz::shop();
  auto answer = pos::fuzz::run_fuzz_command(shop.handle, shop.app, info.name, std::move(doc->value));
  if (answer) {
    fuzz_require(pos::parse_json(*answer).has_value());
  } else {
    fuzz_require(!answer.error().empty());
  }
  forget_printers(shop);
  return 0;
}
