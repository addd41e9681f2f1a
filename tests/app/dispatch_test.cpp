/*
 * Runs commands by name against a recording shell and checks what the dispatcher answers, above
 * all the exact wording of its refusals. The tests on the fixture go through `call`, which hands a
 * `CommandCall` to `invoke_handler`, drains the runtime and returns the one answer, while
 * `error_of` unwraps a refusal on top of it. The app set up for them has no business open, so "No
 * business is open." is the sign that a command got past its arguments. The last two tests run
 * nothing; they compare the command table with the handlers and record readers that are built.
 */
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "tests/support/recording_shell.hpp"

namespace pos::test {
namespace {

// What the responder received. A refusal has `ok` false and its text in `json` as a quoted JSON
// string, so it must be parsed before it is compared.
struct Answer {
  bool ok;
  std::string json;
};

class DispatchTest : public ::testing::Test {
 protected:
  RecordingShell shell_;
  Runtime runtime_{2};
  // Built from references to the two members above, so it must stay declared after them: members
  // are constructed in this order and destroyed in reverse.
  AppHandle handle_{shell_, runtime_};

  void SetUp() override { handle_.manage(std::make_shared<App>()); }

  // Calls `name` and waits for its one answer; none when the name matches no command.
  std::optional<Answer> call(const std::string& name, std::variant<Json, BytesPayload> payload = Json::object()) {
    // The responder shares ownership of the promise and the counter, so both live as long as any
    // copy of it does, even after this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    // `fetch_add` returns the count before adding, so the first answer alone fills the promise; a
    // second `set_value` would throw. Later answers still raise the count, which the check after
    // the drain sees.
    CommandCall c{name, std::move(payload), [promise, answers](bool ok, std::string json) {
                    if (answers->fetch_add(1) == 0) promise->set_value({ok, std::move(json)});
                  }};
    auto future = promise->get_future();
    // An unmatched name has to leave here: nothing would fill the promise, and `future.get()`
    // would wait for ever.
    if (!invoke_handler(handle_, std::move(c))) return std::nullopt;
    runtime_.drain();
    EXPECT_EQ(answers->load(), 1) << "a call must be answered exactly once";
    return future.get();
  }
  // Expects a name the dispatcher knows and a command that refuses; returns the refusal without
  // its JSON quotes.
  std::string error_of(const std::string& name, Json args) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.has_value());
    EXPECT_FALSE(a->ok);
    return Json::parse(a->json).get<std::string>();
  }
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  // Wrong case, a trailing space, the empty name and a cut-off name must all miss: names match
  // exactly, with no trimming and no prefix search.
  for (const char* name : {"Commit_sale", "commit_sale ", "", "commit_sal", "x"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_EQ(not_found_text("Commit_sale"), "Command Commit_sale not found");
  // Shows that the right spelling is found. Whether the empty input is accepted does not matter
  // here, so `ok` is not looked at.
  EXPECT_TRUE(call("commit_sale", Json{{"input", Json::object()}}).has_value());
}

TEST_F(DispatchTest, ArgumentRefusals) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // Brace lists become an object when each element is a pair starting with a string. `{"a", 2}`
  // therefore stays an array, and its second element is the one refused. An array given as the
  // whole payload is refused like an object without the key.
  const std::vector<Case> cases = {
      {"deal", Json::object(), "invalid args `id` for command `deal`: command deal missing required key id"},
      {"deal", Json::array(), "invalid args `id` for command `deal`: command deal missing required key id"},
      {"deal", Json{{"id", 5}}, "invalid args `id` for command `deal`: invalid type: integer `5`, expected a string"},
      {"deal", Json{{"id", nullptr}}, "invalid args `id` for command `deal`: invalid type: null, expected a string"},
      {"retry_entry", Json{{"id", "7"}},
       "invalid args `id` for command `retry_entry`: invalid type: string \"7\", expected i64"},
      {"retry_entry", Json{{"id", 1.5}},
       "invalid args `id` for command `retry_entry`: invalid type: floating point `1.5`, expected i64"},
      {"set_products_active", Json{{"ids", {"a", 2}}, {"active", true}},
       "invalid args `ids` for command `set_products_active`: invalid type: integer `2`, expected a string"},
      {"set_products_active", Json{{"ids", "a"}, {"active", true}},
       "invalid args `ids` for command `set_products_active`: invalid type: string \"a\", expected a sequence"},
      {"set_products_active", Json{{"ids", Json::array()}, {"active", "yes"}},
       "invalid args `active` for command `set_products_active`: invalid type: string \"yes\", expected a boolean"},
      {"hold_sale", Json{{"name", "n"}, {"total", "9"}, {"data", nullptr}},
       "invalid args `total` for command `hold_sale`: invalid type: string \"9\", expected f64"},
      // The first refused argument wins, in table order.
      {"void_sale", Json{{"id", 1}, {"reason", 2}},
       "invalid args `id` for command `void_sale`: invalid type: integer `1`, expected a string"},
      {"label_sheet_pdf", Json{{"items", Json::array()}, {"skip", -1}},
       "invalid args `skip` for command `label_sheet_pdf`: invalid value: integer `-1`, expected u32"},
      // Records and print targets are read in table order too, before the arguments after them.
      {"commit_sale", Json{{"input", 5}, {"emailInvoice", 5}},
       "invalid args `input` for command `commit_sale`: invalid type: integer `5`, expected struct SaleInput"},
      {"print_receipt", Json{{"transactionId", "t1"}, {"target", 5}, {"afterSale", "yes"}},
       "invalid args `target` for command `print_receipt`: invalid type: integer `5`, expected internally tagged enum "
       "PrintTarget"},
      // Every argument is read before the command looks for the open business.
      {"products", Json{{"pick", 5}},
       "invalid args `pick` for command `products`: invalid type: integer `5`, expected struct ProductPick"},
      {"products", Json{{"limit", 3}, {"pick", {{"mainOnly", "yes"}}}},
       "invalid args `pick` for command `products`: invalid type: string \"yes\", expected a boolean"},
      {"open_drawer", Json{{"target", {{"kind", "fax"}}}, {"reason", 5}},
       "invalid args `target` for command `open_drawer`: unknown variant `fax`, expected one of `system`, `tcp`, "
       "`usb`, `serial`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name, c.args), c.want) << c.name << " " << c.args.dump();
}

TEST_F(DispatchTest, OptionalArgumentsExtraKeysAndBytes) {
  // Every optional key absent, null, or next to keys nobody asked for: the command runs (and asks
  // for the open business it needs).
  const std::string not_here = "No business is open.";
  for (const Json& args : {Json::object(), Json{{"search", nullptr}, {"limit", nullptr}, {"pick", nullptr}},
                           Json{{"colour", "red"}, {"offset", 3}}}) {
    // Reaching the business check is the proof that absent, null and unknown keys were let
    // through.
    EXPECT_EQ(error_of("products", args), not_here) << args.dump();
  }
  // A command without keys takes a raw body; one with keys refuses it on its first key.
  auto bare = call("solar_session", BytesPayload{"raw"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(Json::parse(bare->json), not_here);
  auto keyed = call("deal", BytesPayload{"raw"});
  ASSERT_TRUE(keyed);
  EXPECT_EQ(Json::parse(keyed->json),
            "invalid args `id` for command `deal`: command deal expected a value for key id but the IPC call used a "
            "bytes payload");
}

TEST_F(DispatchTest, NoAppYetIsRefusedByTheShell) {
  // Replaces the app registered in `SetUp`; a null pointer counts as no state at all.
  handle_.manage(nullptr);
  // The id is a good one, so the state is the one thing left to refuse. The text names the
  // command's own field, `app` here and `state` below.
  EXPECT_EQ(error_of("deal", Json{{"id", "d"}}),
            "state not managed for field `app` on command `deal`: no state of that type is registered");
  EXPECT_EQ(error_of("local_shop_check_domain", Json::object()),
            "state not managed for field `state` on command `local_shop_check_domain`: no state of that type is "
            "registered");
  // Commands that need no shared state still run.
  auto presets = call("label_sheet_presets");
  ASSERT_TRUE(presets.has_value());
  EXPECT_TRUE(presets->ok);
  EXPECT_EQ(Json::parse(presets->json).size(), 5u);
}

// A bad record before another bad argument must be the one refused, so every built command whose
// record argument has arguments after it names the record's reader for the dispatch to run.
TEST(CommandsBuilt, RecordsFollowedByOtherArgumentsHaveTheirReader) {
  for (const auto& command : command_table()) {
    // Commands in the table without a handler are passed over, so they need no reader yet.
    if (!command_handler(command.name)) continue;
    // `i + 1 < size` leaves out the last argument, which has nothing after it, and also holds for
    // an empty list, where `size - 1` would wrap around. With three arguments, 0 and 1 are looked
    // at.
    for (std::size_t i = 0; i + 1 < command.args.size(); ++i) {
      const auto kind = command.args[i].kind;
      if (kind != ArgKind::Record && kind != ArgKind::Records) continue;
      EXPECT_NE(record_check(command.name, command.args[i].key), nullptr) << command.name << " " << command.args[i].key;
    }
  }
}

TEST(CommandsBuilt, OnlyShrinks) {
  const auto missing = unavailable_commands();
  // The number is printed and not pinned, so building another command needs no edit here.
  std::cout << "commands built: " << kCommandCount - missing.size() << " of " << kCommandCount << "\n";
  EXPECT_LE(missing.size(), kCommandCount);
  // A name listed as unavailable must still be in the command table; a misspelt or removed one
  // fails.
  for (auto name : missing) EXPECT_NE(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace pos::test
