/*
 * Checks the table of commands as data: its order, its names, and the owner, mode, shell needs and
 * arguments of its entries, without running a command. The loops over command_table() test rules
 * for the whole table, while the case lists pin single entries through command() and args_of(),
 * which both go through find_command(). Totals and sets are written out as literals, so adding,
 * removing or moving a command also means changing the numbers here. PrintTo sits in ArgInfo's own
 * namespace because GoogleTest finds it there by argument lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch/command_table.hpp"

namespace pos {

// Readable failures for argument lists compared as a whole.
void PrintTo(const ArgInfo& a, std::ostream* os) {
  *os << "{" << a.key << ", kind " << int(a.kind) << (a.required ? ", required" : ", optional") << ", range "
      << int(a.range) << "}";
}

namespace test {
namespace {

using Args = std::vector<ArgInfo>;

// Throws on an unknown name instead of handing back null, so a mistyped name in a case list ends
// that test with the name in the message. The reference is to the table's own entry, not to a
// copy.
const CommandInfo& command(std::string_view name) {
  const CommandInfo* c = find_command(name);
  if (c == nullptr) throw std::runtime_error("no command " + std::string(name));
  return *c;
}

// Copies the list into a vector so that two lists compare with one == and a mismatch prints whole.
Args args_of(std::string_view name) {
  auto a = command(name).args;
  return {a.begin(), a.end()};
}

// The defaults describe a plain text argument. I64 is also the range that every argument of
// another kind than Integer must carry, so leaving it out is right for those.
ArgInfo req(std::string_view key, ArgKind kind = ArgKind::Text, IntRange range = IntRange::I64) {
  return {key, kind, true, range};
}
ArgInfo opt(std::string_view key, ArgKind kind = ArgKind::Text, IntRange range = IntRange::I64) {
  return {key, kind, false, range};
}

TEST(CommandTableNames, HoldsEveryCommandOnceSortedByLengthThenBytes) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);
  // The literal stands beside the constant on purpose: the line above only proves that table and
  // constant agree with each other.
  EXPECT_EQ(kCommandCount, 673u);

  std::set<std::string_view> names;
  for (const CommandInfo& c : table) {
    // insert() gives false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    EXPECT_GE(c.name.size(), 3u) << c.name;
    EXPECT_LE(c.name.size(), 29u) << c.name;
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(),
                            [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; }))
        << c.name;
  }
  // Length decides first, so "rfq" comes before "deal" although 'r' sorts after 'd'; bytes decide
  // only between names of equal length.
  const auto by_length_then_bytes = [](const CommandInfo& a, const CommandInfo& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  };
  // is_sorted accepts equal neighbours, so it can't show a duplicate; the set above does that.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), by_length_then_bytes));

  // The shortest and longest names sit at the two ends.
  EXPECT_EQ(table.front().name, "rfq");
  EXPECT_EQ(table.back().name.size(), 29u);
  EXPECT_EQ(table.back().name, "solar_issue_verification_code");
}

TEST(CommandTableNames, ArgumentKeysAreCamelCaseAndUniquePerCommand) {
  for (const CommandInfo& c : command_table()) {
    std::set<std::string_view> keys;
    for (const ArgInfo& a : c.args) {
      EXPECT_TRUE(keys.insert(a.key).second) << c.name << " reads " << a.key << " twice";
      // Stops the test here because front() on an empty view, used next, is undefined.
      ASSERT_FALSE(a.key.empty()) << c.name;
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(a.key.front()))) << c.name << ": " << a.key;
      // Letters and digits only, so "tinNumber" passes and "tin_number" would not. The cast is
      // needed because isalnum is undefined for a negative char.
      EXPECT_TRUE(std::all_of(a.key.begin(), a.key.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
          << c.name << ": " << a.key;
      // A range only means something for an integer.
      if (a.kind != ArgKind::Integer) {
        EXPECT_EQ(a.range, IntRange::I64) << c.name << ": " << a.key;
      }
    }
  }
}

TEST(CommandTableOwners, CountsMatchEachOwnersList) {
  // Owner number to count of commands. The 25 counts add up to 673, the size of the table, so a
  // command that moves between owners changes two of them.
  const std::map<int, int> want = {
      {2, 5},   {3, 16},  {9, 23},  {11, 26}, {13, 32}, {15, 32}, {18, 19}, {20, 32}, {21, 22},
      {23, 42}, {25, 25}, {27, 52}, {28, 22}, {31, 42}, {32, 12}, {33, 31}, {34, 16}, {35, 39},
      {36, 51}, {37, 37}, {38, 11}, {40, 20}, {50, 40}, {51, 9},  {53, 17},
  };
  std::map<int, int> got;
  // An owner seen for the first time starts at zero. One that is absent from the wanted map
  // becomes an extra key and fails the comparison.
  for (const CommandInfo& c : command_table()) ++got[c.owner];
  EXPECT_EQ(got, want);

  // A few owners spot-checked by name, across the table.
  const std::vector<std::pair<std::string_view, int>> owned = {
      {"check_for_update", 2}, {"restore_backup", 3}, {"commit_sale", 9},       {"open_customer_display", 11},
      {"products", 13},        {"documents", 15},     {"save_pdf", 18},         {"read_picked_file", 20},
      {"imports", 21},         {"journal", 23},       {"invoice_months", 25},   {"push_take_tap", 27},
      {"save_business_tax", 28}, {"orders", 31},      {"local_shop_set", 32},   {"rfq", 33},
      {"review_slip", 34},     {"deal", 35},          {"whatsapp_set_cap", 36}, {"subscriptions", 37},
      {"solar_share_agreement", 38}, {"resto_tick_item", 40}, {"solar_compute", 50}, {"solar_pdf", 51},
      {"start_fulfilment", 53},
  };
  // The list names one command for each of the 25 owners. Two commands that swapped owners would
  // leave the counts equal, and only a check by name can see that.
  for (const auto& [name, owner] : owned) EXPECT_EQ(command(name).owner, owner) << name;
}

TEST(CommandTableModes, FourCommandsAreAnsweredAtOnce) {
  std::set<std::string_view> immediate;
  for (const CommandInfo& c : command_table()) {
    if (c.mode == CommandMode::Immediate) immediate.insert(c.name);
  }
  // Comparing whole sets fails both for a missing name and for an extra one, whatever the table's
  // order.
  EXPECT_EQ(immediate, (std::set<std::string_view>{"bridge_reply", "update_status", "update_ready", "restart_to_update"}));
  // The updater's own check runs as a task like the rest.
  EXPECT_EQ(command("check_for_update").mode, CommandMode::Task);
}

TEST(CommandTableShell, StatesAndWindowsTheShellSupplies) {
  std::size_t with_app = 0;
  std::set<std::string_view> state_keyed, updater, window;
  for (const CommandInfo& c : command_table()) {
    // Counts the "app" and "state" keys together: of the 641 expected below, 3 are the "state"
    // commands and 638 have "app".
    if (state_key(c.shell) == "app" || state_key(c.shell) == "state") ++with_app;
    if (state_key(c.shell) == "state") state_keyed.insert(c.name);
    if (state_key(c.shell) == "updater") updater.insert(c.name);
    if (takes_window(c.shell)) window.insert(c.name);
  }
  EXPECT_EQ(with_app, 641u);
  EXPECT_EQ(state_keyed,
            (std::set<std::string_view>{"local_shop_set", "local_shop_set_domain", "local_shop_check_domain"}));
  EXPECT_EQ(updater, (std::set<std::string_view>{"restart_to_update", "update_status", "update_ready"}));
  // Membership only: other commands may take a window without failing this test.
  EXPECT_TRUE(window.contains("push_take_tap"));
  EXPECT_TRUE(window.contains("save_pdf"));  // the save dialog belongs to the calling window

  struct Case {
    std::string_view name;
    ShellArg shell;
  };
  const Case cases[] = {
      {"commit_sale", ShellArg::App},         {"local_shop_set", ShellArg::State},
      {"update_status", ShellArg::Updater},   {"bridge_reply", ShellArg::None},
      {"push_take_tap", ShellArg::Window},    {"sign_in_with", ShellArg::AppAndWindow},
      {"label_sheet_presets", ShellArg::None}, {"label_sheet_pdf", ShellArg::App},
      {"biometric_status", ShellArg::None},   {"biometric_unlock", ShellArg::App},
      {"solar_compute", ShellArg::None},      {"solar_business_meta", ShellArg::App},
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.name).shell, c.shell) << c.name;
  // None and Window both give an empty key, so such commands fall in none of the three groups
  // counted above.
  EXPECT_EQ(state_key(ShellArg::None), "");
  EXPECT_EQ(state_key(ShellArg::Window), "");
  EXPECT_EQ(state_key(ShellArg::AppAndWindow), "app");
  EXPECT_FALSE(takes_window(ShellArg::App));
}

TEST(CommandTableFind, MatchesWholeNamesByteForByte) {
  // Must stop the test on null, since the next line reads through the pointer.
  ASSERT_NE(find_command("commit_sale"), nullptr);
  EXPECT_EQ(find_command("commit_sale")->name, "commit_sale");

  // One byte over the longest name, 29. It is a named string because the views below don't own
  // their bytes and it has to outlive them.
  const std::string too_long(30, 'a');
  const std::string_view misses[] = {
      "Commit_sale",       // case
      "COMMIT_SALE",       //
      "commit_sale ",      // trailing blank
      " commit_sale",      // leading blank
      "",                  // empty
      "commit",            // prefix
      "commit_sal",        // one short
      "commit_sales",      // one long
      "rf",                // below the shortest length
      too_long,            // above the longest
      std::string_view("commit_sale\0", 12),  // an embedded NUL is a byte like any other
      "solar_issue_verification_codes",        // 30 bytes, a real name plus one
  };
  // The case with the NUL gives its length, 11 letters and signs plus 1, because a view made from
  // the bare literal would end at the NUL and find the real command.
  for (std::string_view name : misses) EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
}

TEST(CommandTableFind, FindsEveryNameAsItsOwnEntry) {
  for (const CommandInfo& c : command_table()) {
    // A copy in another buffer, so only the bytes can match.
    const std::string copy(c.name);
    // Compares addresses, so an equal entry elsewhere would not do: the lookup has to return the
    // very element of the table.
    EXPECT_EQ(find_command(copy), &c) << c.name;
  }
}

TEST(CommandTableArgs, ListsMatchTheirCommands) {
  using enum ArgKind;
  using enum IntRange;
  struct Case {
    std::string_view name;
    Args args;
  };
  // Order counts, as the vectors compare element by element. An empty list states that the command
  // takes no arguments, and an Integer without a range here means I64.
  const Case cases[] = {
      {"commit_sale", {req("input", Record), opt("emailInvoice", Flag)}},
      {"transactions",
       {opt("from"), opt("to"), opt("search"), opt("customerId"), opt("limit", Integer, Rows)}},
      {"products",
       {opt("search"), opt("categoryId"), opt("includeHidden", Flag), opt("forSale", Flag),
        opt("limit", Integer, Rows), opt("offset", Integer, Rows), opt("pick", Record)}},
      {"restore_backup", {req("file"), opt("acceptLoss", Flag), opt("replaceBusiness", Flag)}},
      {"bridge_reply", {req("id", Integer, U64), req("ok", Flag), req("value", Any)}},
      {"label_sheet_pdf", {req("items", Records), opt("skip", Integer, U32), opt("guides", Flag)}},
      {"open_customer_display", {opt("monitor", Integer, U32)}},
      {"save_business_tax",
       {req("enabled", Flag), req("rate", Number), opt("name"), opt("tinNumber"), opt("gstRegisteredOn"),
        opt("pricesIncludeTax", Flag)}},
      {"print_receipt", {req("transactionId"), opt("target", Target), opt("afterSale", Flag)}},
      {"print_test", {req("target", Record), req("paper")}},
      {"apply_bulk_price", {req("ids", List), req("rule", Record)}},
      {"solar_share_agreement",
       {req("projectId"), req("parties", Any), opt("witness", Integer), req("pdfPayload", Any)}},
      {"set_pay_plan", {opt("userId"), req("plan", Any), opt("effectiveFrom")}},
      {"invoice_months", {opt("count", Integer, I32)}},
      {"save_order_expiry", {req("minutes", Integer)}},
      {"deal", {req("id")}},
      {"local_shop_set_domain", {opt("domain")}},
      {"is_super_admin", {}},
      {"push_take_tap", {}},
      {"update_status", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(args_of(c.name), c.args) << c.name;
}

}  // namespace
}  // namespace test
}  // namespace pos
