// Record arguments taken the way a command takes them: the dispatch reads the call by the command
// table, then the record's reader takes its argument out of what the dispatch hands on. Every
// refusal reaches the page as "invalid args `{key}` for command `{command}`: {reason}".
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/records/command_arguments.hpp"
#include "core/till/print_target.hpp"
#include "core/catalog/product_changes.hpp"
#include "core/catalog/product_pick.hpp"
#include "core/documents/plan_input.hpp"
#include "core/documents/plan_party.hpp"
#include "print/report_document.hpp"
#include "tests/support/recording_shell.hpp"

namespace pos::test {
namespace {

using Payload = std::variant<Json, BytesPayload>;

// Fixture with two ways into a command. `take` and `refusal` stop once the argument has been read,
// so no command code runs and only the reader's result is seen; `answer` sends the whole call
// through the handler and returns its reply. A refusal checked through `take` therefore says
// nothing about the command's own checks.
class RecordArguments : public ::testing::Test {
 protected:
  // Order matters here: `handle_` is built from `shell_` and `runtime_`, and members are
  // constructed in declaration order and destroyed in reverse, so the handle must stay last.
  RecordingShell shell_;
  Runtime runtime_{2};
  AppHandle handle_{shell_, runtime_};

  // gtest builds a new fixture for each test, so each starts from a new `App` in which no business
  // has been opened. The replies expected in the last test depend on that.
  void SetUp() override { handle_.manage(std::make_shared<App>()); }

  // What the dispatch makes of the call, then what `read` makes of the payload it hands on:
  // the record, or the text the page would receive.
  template <class Read>
  auto take(std::string_view name, Payload payload, Read read)
      -> std::expected<typename std::invoke_result_t<Read, std::string_view, const Json&>::value_type, std::string> {
    // The name is looked up first because `read_arguments` needs the table entry. A misspelt
    // command gives the "no command" text, which cannot be mistaken for an argument refusal.
    const CommandInfo* info = find_command(name);
    if (!info) return std::unexpected("no command " + std::string(name));
    // The responder is left empty, since on this path the outcome comes back as a return value.
    // The payload is moved into the call and must not be used from here on.
    CommandCall call{std::string(name), std::move(payload), {}};
    // The dispatch can refuse before `read` is reached, for instance when a required key is
    // missing. Its error is already the page's text, while a reader's error carries that text in
    // `message`.
    auto args = read_arguments(*info, handle_, call);
    if (!args) return std::unexpected(args.error());
    // Tested before the dereference below, so a call whose payload was not handed on becomes an
    // ordinary error text.
    if (!args->payload) return std::unexpected(std::string("no payload handed on"));
    auto r = read(name, *args->payload);
    if (!r) return std::unexpected(r.error().message);
    // `r` wraps the reader's own error type, so the record is moved out and wrapped again in an
    // `expected` whose error is a plain string.
    return std::move(*r);
  }
  // Returns the refusal text for an exact comparison by the caller.
  template <class Read>
  std::string refusal(std::string_view name, Payload payload, Read read) {
    // If the read succeeds, the non-fatal expectation records the failure and an empty string is
    // returned. The ternary is needed because calling `error()` on an `expected` that holds a
    // value is undefined.
    auto r = take(name, std::move(payload), read);
    EXPECT_FALSE(r.has_value()) << name;
    return r ? std::string() : r.error();
  }

  // The whole call through the dispatch, as the page makes it; the answer's text.
  std::string answer(const std::string& name, Json args) {
    // `std::promise` can only be moved, so a shared pointer lets the callback be copied and keeps
    // the promise alive for as long as the callback exists.
    auto promise = std::make_shared<std::promise<std::string>>();
    // The callback's flag is ignored, so `answer` does not tell success from failure; tests
    // recognise a refusal by its text alone.
    CommandCall c{name, std::move(args), [promise](bool, std::string json) { promise->set_value(std::move(json)); }};
    auto future = promise->get_future();
    EXPECT_TRUE(invoke_handler(handle_, std::move(c)));
    runtime_.drain();
    // `get()` returns only once the callback has run. The reply is JSON, so a text arrives quoted
    // and parsing takes the quotes off; a reply that is not a JSON string throws here and fails
    // the test.
    return Json::parse(future.get()).get<std::string>();
  }
};

// Malformed text throws, so a typing slip in a test literal shows up as an exception and not as a
// refusal. It takes a C string, which is why calls assembled as `std::string` are passed with
// `c_str()`.
Json json(const char* text) { return Json::parse(text); }

// One refused call: the command, its arguments as JSON text, and the complete message expected.
// Messages are compared for equality, so a change of wording or punctuation in a reader breaks the
// case.
struct RefusalCase {
  const char* command;
  const char* args;
  const char* text;
};

// --- product pick, label lines, attachment target ---

TEST_F(RecordArguments, ProductPickAbsentNullEmptyMeanNoNarrowing) {
  // An absent `pick` is accepted, unlike an absent `items` for `print_labels`. The last case adds
  // an unknown key inside the pick and another argument beside it; neither disturbs the read.
  for (const char* args : {R"({})", R"({"pick":null})", R"({"pick":{}})", R"({"pick":[]})",
                           R"({"pick":{"colour":"red"},"search":"x"})"}) {
    auto pick = take("products", json(args), read_product_pick);
    ASSERT_TRUE(pick.has_value()) << args << ": " << pick.error();
    EXPECT_FALSE(pick->main_only || pick->in_stock) << args;
    EXPECT_FALSE(pick->tag || pick->ids || pick->sort) << args;
  }
  // A record may also come as an array, its fields taken by position: main only, in stock, tag,
  // ids, sort.
  auto full = take("products", json(R"({"pick":[true,true,"sale",[],"price-asc"]})"), read_product_pick);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_TRUE(full->main_only && full->in_stock);
  EXPECT_EQ(full->tag, "sale");
  ASSERT_TRUE(full->ids.has_value());
  EXPECT_TRUE(full->ids->empty()) << "an empty list is kept: it matches nothing";
  EXPECT_EQ(full->sort, "price-asc");
}

TEST_F(RecordArguments, LabelLinesAndTargetsRead) {
  // Array and object lines may be mixed in one list. `["p1",2]` leaves off the unit and still
  // reads, a `unitId` of null counts as no unit, and zero copies are accepted by the reader.
  auto lines = take("print_labels", json(R"({"items":[["p1",2],{"productId":"p2","copies":0,"unitId":"u"},
                                                     {"productId":"p3","copies":1,"unitId":null,"extra":1}]})"),
                    read_label_request);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].product_id, "p1");
  EXPECT_EQ((*lines)[0].copies, 2u);
  EXPECT_FALSE((*lines)[0].unit_id);
  EXPECT_EQ((*lines)[1].unit_id, "u");
  EXPECT_FALSE((*lines)[2].unit_id);
  // An empty list is a successful read of no lines, so the result holds a value and that value is
  // empty.
  auto none = take("label_sheet_pdf", json(R"({"items":[],"skip":2})"), read_label_request);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());

  using T = Target;
  // In array form the first element is the kind and the rest are its fields. In the object forms a
  // null `paymentId` becomes no value, and the sale payment leaves out a text field, which reads
  // as an empty string while `index` still lands in its own place.
  const std::vector<std::pair<const char*, Target>> targets = {
      {R"({"target":["expense","e1"],"path":"/tmp/a"})", T::Expense{"e1"}},
      {R"({"target":{"kind":"bill","id":"b","paymentId":null},"path":"p"})", T::Bill{"b", std::nullopt}},
      {R"({"target":{"kind":"sale_payment","id":"s","index":2},"path":"p"})", T::SalePayment{"s", "", 2}},
  };
  for (const auto& [args, want] : targets) {
    auto t = take("attach_file", json(args), read_target);
    ASSERT_TRUE(t.has_value()) << args << ": " << t.error();
    EXPECT_EQ(*t, want) << args;
  }
}

TEST_F(RecordArguments, ArgumentRefusalsNameArgumentAndCommand) {
  // Null is judged where it stands: `pick` itself may be null, but `mainOnly` may not. An array
  // can fail at either end: the pick has five places, so six elements are too many, while `["p1"]`
  // is too short because copies must follow the product. A key holding null counts as present, so
  // it is refused for its type and not as missing.
  const std::vector<RefusalCase> cases = {
      {"products", R"({"pick":{"mainOnly":null}})",
       "invalid args `pick` for command `products`: invalid type: null, expected a boolean"},
      {"products", R"({"pick":"name-desc"})",
       "invalid args `pick` for command `products`: invalid type: string \"name-desc\", expected struct ProductPick"},
      {"products", R"({"pick":[false,false,null,null,null,1]})",
       "invalid args `pick` for command `products`: invalid length 6, expected fewer elements in array"},
      {"print_labels", R"({})", "invalid args `items` for command `print_labels`: command print_labels missing required key items"},
      {"print_labels", R"({"items":null})",
       "invalid args `items` for command `print_labels`: invalid type: null, expected a sequence"},
      {"print_labels", R"({"items":[["p1"]]})",
       "invalid args `items` for command `print_labels`: invalid length 1, expected struct LabelRequest with 3 elements"},
      {"print_labels", R"({"items":[{"productId":"p","copies":-1}]})",
       "invalid args `items` for command `print_labels`: invalid value: integer `-1`, expected u32"},
      {"print_labels", R"({"items":[{"productId":"p","copies":2.5}]})",
       "invalid args `items` for command `print_labels`: invalid type: floating point `2.5`, expected u32"},
      {"print_labels", R"({"items":[{"productId":"p"}]})",
       "invalid args `items` for command `print_labels`: missing field `copies`"},
      // Of two bad fields the first key in byte order is named.
      {"print_labels", R"({"items":[{"productId":5,"copies":"2"}]})",
       "invalid args `items` for command `print_labels`: invalid type: string \"2\", expected u32"},
      {"attach_file", R"({"target":{"kind":"receipt","id":"r"},"path":"p"})",
       "invalid args `target` for command `attach_file`: unknown variant `receipt`, expected one of `expense`, "
       "`bill_inbox`, `bill`, `sale_payment`, `invoice_payment`"},
      {"detach_file", R"({"target":{"kind":3},"path":"p"})",
       "invalid args `target` for command `detach_file`: invalid type: integer `3`, expected variant identifier"},
      {"attach_file", R"({"target":{"id":"e"},"path":"p"})",
       "invalid args `target` for command `attach_file`: missing field `kind`"},
      {"attach_file", R"({"target":{"kind":"invoice_payment","id":"i"},"path":"p"})",
       "invalid args `target` for command `attach_file`: missing field `invoiceId`"},
      {"attach_file", R"({"target":"expense","path":"p"})",
       "invalid args `target` for command `attach_file`: invalid type: string \"expense\", expected internally "
       "tagged enum Target"},
  };
  for (const auto& c : cases) {
    const std::string cmd = c.command;
    std::string got;
    // The readers return different record types and so cannot share a column in the table; the
    // command name picks one. Both file commands fall through to `read_target`.
    if (cmd == "products") got = refusal(cmd, json(c.args), read_product_pick);
    else if (cmd == "print_labels") got = refusal(cmd, json(c.args), read_label_request);
    else got = refusal(cmd, json(c.args), read_target);
    EXPECT_EQ(got, c.text) << c.command << " " << c.args;
  }
}

// The record names in refusals of records that commands already read: the whole call through the
// dispatch for a built command, the argument path for one not built yet.
TEST_F(RecordArguments, RefusalsNameTheExpectedRecord) {
  // A fault deep inside the record is still reported against the top-level argument: the line
  // without `lineId` is refused under `input`. The lengths 1 and 0 show how far each array reached
  // before a needed element was missing.
  const std::vector<std::pair<const char*, const char*>> sale_calls = {
      {R"({"input":"sale"})",
       "invalid args `input` for command `commit_sale`: invalid type: string \"sale\", expected struct SaleInput"},
      {R"({"input":["b1"]})",
       "invalid args `input` for command `commit_sale`: invalid length 1, expected struct SaleInput with 24 elements"},
      {R"({"input":[]})",
       "invalid args `input` for command `commit_sale`: invalid length 0, expected struct SaleInput with 24 elements"},
      {R"({"input":{"businessId":"b1","lines":[{"productId":"p"}],"tenders":[]}})",
       "invalid args `input` for command `commit_sale`: missing field `lineId`"},
      {R"({"lines":[]})", "invalid args `input` for command `commit_sale`: command commit_sale missing required key input"},
  };
  for (const auto& [args, text] : sale_calls) EXPECT_EQ(answer("commit_sale", json(args)), text) << args;

  // Gives `take_argument` the shape that `take` calls, a command name and a payload, with the key
  // fixed to `target`. It must return an `expected`, because `take` works out its own return type
  // from the reader's `value_type`.
  const auto read_print_target_argument = [](std::string_view command, const Json& payload) {
    return take_argument<PrintTarget>(command, "target", payload);
  };
  // Kinds match by exact case, so `Usb` is unknown whatever follows it. For arrays the length
  // leaves out the kind: `["serial","/dev/ttyS0"]` has two elements but is refused as length 1 of
  // 2. The product id 70000 fails because a u16 ends at 65535.
  const std::vector<RefusalCase> targets = {
      {"print_test", R"({"target":{"kind":"x"},"paper":"80mm"})",
       "invalid args `target` for command `print_test`: unknown variant `x`, expected one of `system`, `tcp`, `usb`, "
       "`serial`"},
      {"print_test", R"({"target":["Usb",1,2],"paper":"80mm"})",
       "invalid args `target` for command `print_test`: unknown variant `Usb`, expected one of `system`, `tcp`, `usb`, "
       "`serial`"},
      {"print_test", R"({"target":{"kind":"tcp","host":"printer"},"paper":"80mm"})",
       "invalid args `target` for command `print_test`: missing field `port`"},
      {"print_test", R"({"target":["serial","/dev/ttyS0"],"paper":"80mm"})",
       "invalid args `target` for command `print_test`: invalid length 1, expected struct variant PrintTarget::Serial "
       "with 2 elements"},
      {"print_test", R"({"target":{"kind":"usb","vendor_id":1,"product_id":70000},"paper":"80mm"})",
       "invalid args `target` for command `print_test`: invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : targets) {
    EXPECT_EQ(refusal(c.command, json(c.args), read_print_target_argument), c.text) << c.args;
  }
}

TEST_F(RecordArguments, BytesPayloadHasNoNamedArguments) {
  // The refusals are collected while this list is built, because each command needs its own
  // reader; the loop below only compares texts.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"attach_file", refusal("attach_file", BytesPayload{"raw"}, read_target)},
      {"print_labels", refusal("print_labels", BytesPayload{"raw"}, read_label_request)},
      {"save_report", refusal("save_report", BytesPayload{"raw"}, print::read_report_document)},
  };
  for (const auto& [command, text] : cases) {
    // `command` is a C string, so it is wrapped in `std::string` to compare characters and not
    // pointers. `save_report` takes the last branch, `doc`.
    const std::string key = std::string(command) == "attach_file"    ? "target"
                            : std::string(command) == "print_labels" ? "items"
                                                                     : "doc";
    EXPECT_EQ(text, "invalid args `" + key + "` for command `" + command + "`: command " + command +
                        " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
}

// --- report document ---

constexpr const char* kMinimalDoc = R"({"title":"Sales","period":"May","facts":[],"tables":[],"fileBase":"sales"})";

TEST_F(RecordArguments, ReportDocumentReads) {
  // `periodLabel` and `note` are left out and must read as no value. The braces build a JSON
  // object because each inner pair starts with a string.
  auto minimal = take("save_report", Json{{"doc", json(kMinimalDoc)}, {"format", "csv"}}, print::read_report_document);
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->title, "Sales");
  EXPECT_EQ(minimal->file_base, "sales");
  EXPECT_FALSE(minimal->period_label);
  EXPECT_FALSE(minimal->note);

  // Mixes both spellings at every level: facts, columns and tables appear as arrays and as
  // objects. The unknown `filters` key is passed over.
  auto full = take("report_pdf", json(R"({"doc":{
      "title":"Sales","period":"2025-05","periodLabel":null,"note":"n","fileBase":"f","filters":{"x":1},
      "facts":[["Takings",1250.5,"money"],{"label":"Sales","value":3}],
      "tables":[{"title":"By day","columns":[["Day"],{"label":"Total","kind":"money"}],
                 "rows":[["2025-05-01",10],["2025-05-02",null,"extra"]],"foot":["Total",10],"spreadsheetOnly":true},
                ["Empty",[],[]]]}})"),
                   print::read_report_document);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_FALSE(full->period_label) << "null means none";
  EXPECT_EQ(full->note, "n");
  ASSERT_EQ(full->facts.size(), 2u);
  // `std::get` throws if the cell was read as another type, so this line checks the type as well
  // as the number.
  EXPECT_EQ(std::get<double>(full->facts[0].value), 1250.5);
  EXPECT_EQ(full->facts[0].kind, "money");
  EXPECT_FALSE(full->facts[1].kind);
  ASSERT_EQ(full->tables.size(), 2u);
  const auto& t = full->tables[0];
  EXPECT_TRUE(t.spreadsheet_only);
  // The first column is `["Day"]`, so a column's kind may be left off even in array form. A fact
  // is stricter: `["Sales"]` is refused in the next test.
  EXPECT_EQ(t.columns[1].kind, "money");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1].size(), 3u) << "row lengths are not checked";
  // A null cell keeps its place as an empty value, so "extra" stays third in the row and does not
  // slide under the second column.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t.rows[1][1]));
  ASSERT_TRUE(t.foot.has_value());
  EXPECT_EQ(std::get<std::string>((*t.foot)[0]), "Total");
  // The second table is `["Empty",[],[]]`: an array may stop after the rows, leaving no foot and
  // the flag false.
  EXPECT_FALSE(full->tables[1].spreadsheet_only);
  EXPECT_FALSE(full->tables[1].foot);

  // By position the label is third, the note sixth and the file base last. Null fills the place of
  // an optional field so that later ones keep theirs.
  auto positional = take("print_report", json(R"({"doc":["T","P","Label",[],[],null,"f"]})"), print::read_report_document);
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->period_label, "Label");
}

TEST_F(RecordArguments, ReportDocumentRefusals) {
  // The three array cases surround the seven places: 3 and 6 stop short, 8 is one too many. A
  // `true` cell matches no kind of cell, and that message names neither row nor table.
  const std::vector<RefusalCase> cases = {
      {"save_report", R"({"format":"csv"})",
       "invalid args `doc` for command `save_report`: command save_report missing required key doc"},
      {"save_report", R"({"document":{},"format":"csv"})",
       "invalid args `doc` for command `save_report`: command save_report missing required key doc"},
      {"save_report", R"({"doc":{"title":"T","period":"P","facts":[],"fileBase":"f"},"format":"csv"})",
       "invalid args `doc` for command `save_report`: missing field `tables`"},
      {"save_report", R"({"doc":{"title":"T","period":"P","facts":[],"tables":[]},"format":"csv"})",
       "invalid args `doc` for command `save_report`: missing field `fileBase`"},
      {"print_report", R"({"doc":["T","P",null]})",
       "invalid args `doc` for command `print_report`: invalid length 3, expected struct ReportDocument with 7 elements"},
      {"print_report", R"({"doc":["T","P",null,[],[],null]})",
       "invalid args `doc` for command `print_report`: invalid length 6, expected struct ReportDocument with 7 elements"},
      {"print_report", R"({"doc":["T","P",null,[],[],null,"f","x"]})",
       "invalid args `doc` for command `print_report`: invalid length 8, expected fewer elements in array"},
      {"report_pdf", R"({"doc":"sales"})",
       "invalid args `doc` for command `report_pdf`: invalid type: string \"sales\", expected struct ReportDocument"},
      {"report_pdf", R"({"doc":{"title":5,"period":"P","facts":[],"tables":[],"fileBase":"f"}})",
       "invalid args `doc` for command `report_pdf`: invalid type: integer `5`, expected a string"},
      {"report_pdf", R"({"doc":{"title":"T","period":"P","facts":{},"tables":[],"fileBase":"f"}})",
       "invalid args `doc` for command `report_pdf`: invalid type: map, expected a sequence"},
      {"report_pdf",
       R"({"doc":{"title":"T","period":"P","facts":[],"fileBase":"f","tables":[{"title":"t","columns":[],"rows":[[1,true]]}]}})",
       "invalid args `doc` for command `report_pdf`: data did not match any variant of untagged enum Cell"},
      {"report_pdf", R"({"doc":{"title":"T","period":"P","facts":[["Sales"]],"tables":[],"fileBase":"f"}})",
       "invalid args `doc` for command `report_pdf`: invalid length 1, expected struct ReportFact with 3 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.command, json(c.args), print::read_report_document), c.text) << c.args;
  }
  // The reader gives the dispatch's own text when it is handed a call without `doc`.
  EXPECT_EQ(print::read_report_document("save_report", json(R"({"format":"csv"})")).error().message,
            "invalid args `doc` for command `save_report`: command save_report missing required key doc");
}

// --- bulk price rule, plan input, plan party ---

TEST_F(RecordArguments, PriceRuleReads) {
  // The whole number 10 reads as a double, and an empty `rounding` is accepted as text.
  auto rule = take("apply_bulk_price",
                   json(R"({"ids":["a"],"rule":{"field":"price","method":"percent","direction":"up","value":10,
                                                 "rounding":"","note":"x"}})"),
                   read_price_rule);
  ASSERT_TRUE(rule.has_value()) << rule.error();
  EXPECT_EQ(rule->value, 10.0);
  EXPECT_EQ(rule->direction, "up");
  // Array order is field, method, direction, value, rounding. An empty direction passes, as the
  // reader asks only for a string there.
  auto positional = take("preview_bulk_price", json(R"({"ids":[],"rule":["cost","set","",4.5,"0.05"]})"), read_price_rule);
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->field, "cost");
  EXPECT_EQ(positional->rounding, "0.05");

  // The same gap reads differently by form: an object names the missing field, an array gives a
  // length. Text is not turned into a number, so `"4"` is refused. In the last case the rule is
  // well formed and the call fails on `ids`.
  const std::vector<RefusalCase> cases = {
      {"apply_bulk_price", R"({"ids":["a"],"rule":["price","set","",4]})",
       "invalid args `rule` for command `apply_bulk_price`: invalid length 4, expected struct PriceRule with 5 elements"},
      {"apply_bulk_price", R"({"ids":["a"],"rule":["price","set","",4,"",1]})",
       "invalid args `rule` for command `apply_bulk_price`: invalid length 6, expected fewer elements in array"},
      {"apply_bulk_price", R"({"ids":["a"],"rule":{"field":"price","method":"set","direction":"","rounding":""}})",
       "invalid args `rule` for command `apply_bulk_price`: missing field `value`"},
      {"preview_bulk_price", R"({"ids":["a"],"rule":{"field":"price","method":"set","direction":"","value":"4","rounding":""}})",
       "invalid args `rule` for command `preview_bulk_price`: invalid type: string \"4\", expected f64"},
      {"preview_bulk_price", R"({"ids":["a"],"rule":{"field":"price","method":"set","direction":null,"value":4,"rounding":""}})",
       "invalid args `rule` for command `preview_bulk_price`: invalid type: null, expected a string"},
      {"preview_bulk_price", R"({"rule":["price","set","",4,""]})",
       "invalid args `ids` for command `preview_bulk_price`: command preview_bulk_price missing required key ids"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, json(c.args), read_price_rule), c.text) << c.args;
}

// The inside of a JSON object without its braces, so it does not parse alone. Users wrap it in
// `{"input":{` and `}}`. The two literals join into one, and the comma ending the first is what
// separates the keys.
constexpr const char* kPlanKeys =
    R"("customerId":"c1","items":[{"name":"Fridge","quantity":1,"unitPrice":1000}],"durationMonths":12,)"
    R"("paymentDueDay":5,"interestMethod":"flat","advanceMode":"amount")";

TEST_F(RecordArguments, PlanInputAndPartiesRead) {
  const std::string only_required = std::string("{\"input\":{") + kPlanKeys + "}}";
  // Six keys are given while the record has 19 fields, so this shows that the other 13 may be
  // absent.
  auto plan = take("create_installment_plan", json(only_required.c_str()), read_new_plan);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->customer_id, "c1");
  EXPECT_EQ(plan->items.size(), 1u);

  auto party = take("save_plan_borrower", json(R"({"planId":"p","input":{"fullName":"Aisha","note":"x"}})"), read_party);
  ASSERT_TRUE(party.has_value()) << party.error();
  EXPECT_EQ(party->full_name, "Aisha");
  // An empty object equals a default `Party`, so no field of it is required by name. The array
  // form is stricter: nine elements are refused below because ten are expected.
  auto guarantor = take("save_plan_guarantor", json(R"({"planId":"p","input":{}})"), read_party);
  ASSERT_TRUE(guarantor.has_value()) << guarantor.error();
  EXPECT_EQ(*guarantor, Party{});

  // The first call has two faults, no `planId` and a number for `input`; the missing `planId` is
  // the one reported. The length in a refusal need not equal the count sent: `["c1"]` has one
  // element and its text says 2.
  const std::vector<RefusalCase> cases = {
      {"update_installment_plan", R"({"input":5})",
       "invalid args `planId` for command `update_installment_plan`: command update_installment_plan missing required "
       "key planId"},
      {"update_installment_plan", R"({"planId":"p","input":null})",
       "invalid args `input` for command `update_installment_plan`: invalid type: null, expected struct NewPlan"},
      {"create_installment_plan", R"({"input":["c1"]})",
       "invalid args `input` for command `create_installment_plan`: invalid length 2, expected struct NewPlan with 19 "
       "elements"},
      {"save_plan_borrower", R"({"planId":"p","input":null})",
       "invalid args `input` for command `save_plan_borrower`: invalid type: null, expected struct Party"},
      {"save_plan_guarantor", R"({"planId":"p","input":["a","b","c","d","e","f","g","h","i"]})",
       "invalid args `input` for command `save_plan_guarantor`: invalid length 9, expected struct Party with 10 elements"},
      {"save_plan_borrower", R"({"planId":"p","input":{"idNumber":12}})",
       "invalid args `input` for command `save_plan_borrower`: invalid type: integer `12`, expected a string"},
  };
  for (const auto& c : cases) {
    const std::string cmd = c.command;
    // The prefix covers both the borrower and the guarantor commands, which share one reader. Both
    // branches yield a string, so the ternary compiles although the records differ.
    const std::string got = cmd.starts_with("save_plan") ? refusal(cmd, json(c.args), read_party)
                                                         : refusal(cmd, json(c.args), read_new_plan);
    EXPECT_EQ(got, c.text) << c.args;
  }
}

// Commands that read these records, given well-formed records, reach their own first gate.
TEST_F(RecordArguments, CommandsTakingTheseRecordsReachTheirFirstGate) {
  // An empty party gets past the reader, so this reply comes from the command itself. A text
  // starting with "invalid args" here would mean the call never got that far.
  EXPECT_EQ(answer("save_plan_borrower", json(R"({"planId":"p","input":{}})")), "No business is open.");
  // The temporary string lives until the end of the full expression, so the pointer from `c_str()`
  // is still valid while `json` parses it.
  EXPECT_EQ(answer("create_installment_plan", json((std::string("{\"input\":{") + kPlanKeys + "}}").c_str())),
            "No business is open.");
  EXPECT_EQ(answer("report_pdf", json((std::string(R"({"doc":)") + kMinimalDoc + "}").c_str())), "No business is open.");
  // No business is open here either, yet the reply is about the file, so for this command the
  // check on the path comes first. The path was never picked or dropped in this test.
  EXPECT_EQ(answer("attach_file", json(R"({"target":["expense","e1"],"path":"/tmp/a"})")),
            "Choose the file again: only a file picked or dropped here can be used.");
}

}  // namespace
}  // namespace pos::test
