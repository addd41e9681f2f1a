// settings, save_settings and document_code through the dispatch's argument reading.
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/settings_commands.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

const std::string kRefused =
    "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";

class CommandsSettings : public AppTest {
 protected:
  std::optional<std::string> stored_text() {
    auto g = lock_db(*app_->store);
    return *meta_get(*g, "settings");
  }
};

TEST_F(CommandsSettings, TillCodeCleaning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" t-1 ", "T1"}, {"till 12345", "TILL12"}, {"\xC3\x9F" "9", "SS9"}, {"\xC3\xA9", ""},
      {"\xEF\xAC\x81x", "FIX"}, {"a.b.c.d.e.f.g", "ABCDEF"}, {"", ""},
      // Capital sharp s is its own upper case, so it is not ASCII and is dropped.
      {"\xE1\xBA\x9E" "9", "9"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_till_code(in), want) << in;
}

TEST_F(CommandsSettings, DefaultsThenPreferenceSaveNeedsNoGate) {
  const Json first = ok_json("settings");
  EXPECT_EQ(first["till_code"], "T1");
  EXPECT_EQ(first["theme"], "light");
  EXPECT_TRUE(first["receipt_printer"].is_null());
  EXPECT_EQ(first.size(), 18u);

  // No business open: preferences and an unchanged setup pass; "T1" equals the default code.
  Json input = first;
  input["theme"] = "";
  input["voice"]["rate"] = 1.5;
  const Json saved = ok_json("save_settings", {{"input", input}});
  EXPECT_EQ(saved["theme"], "light");  // stored empty, read back as light
  EXPECT_EQ(saved["voice"]["rate"], 1.5);
  EXPECT_NE(stored_text()->find("\"theme\":\"\""), std::string::npos);

  // Only the two required keys: every other field at its default, so no setup field changed.
  EXPECT_TRUE(call("save_settings", {{"input", {{"till_code", "t1"}, {"theme", "dark"}}}}).has_value());
}

TEST_F(CommandsSettings, SetupChangeGoesThroughTheGate) {
  Json input = ok_json("settings");
  input["drawer_rule"] = "always";
  EXPECT_EQ(error_of("save_settings", {{"input", input}}), "No business is open.");
  as_role("cashier");
  EXPECT_EQ(error_of("save_settings", {{"input", input}}), kRefused);
  EXPECT_EQ(stored_text(), std::nullopt);  // nothing stored by refused saves
  member("b1", user_, "owner");
  const Json saved = ok_json("save_settings", {{"input", input}});
  EXPECT_EQ(saved["drawer_rule"], "always");
  // The same record again changes no setup field: a cashier may save it.
  member("b1", user_, "cashier");
  EXPECT_TRUE(call("save_settings", {{"input", saved}}).has_value());

  // A cashier may change the theme, not the receipt printer.
  Json themed = saved;
  themed["theme"] = "dark";
  EXPECT_EQ(ok_json("save_settings", {{"input", themed}})["theme"], "dark");
  Json printer = themed;
  printer["receipt_printer"] = {{"target", {{"kind", "system"}, {"name", "EPSON"}}}, {"paper", "80mm"},
                                {"auto_print", false}, {"open_drawer_on_cash", false}};
  EXPECT_EQ(error_of("save_settings", {{"input", printer}}), kRefused);
  EXPECT_TRUE(ok_json("settings")["receipt_printer"].is_null());
}

// Runs `sql` on a second connection to the store's file the moment the store's own connection has
// read the till's settings once: another writer's change landing between a save's read and its
// write, at the one instant that matters, every time.
class WriteAfterSettingsRead {
 public:
  WriteAfterSettingsRead(Store& store, std::string sql) : store_(store), sql_(std::move(sql)) {
    EXPECT_EQ(sqlite3_open_v2(store.path().c_str(), &other_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other_, 5000);
    auto g = lock_db(store_);
    sqlite3_trace_v2(g->handle(), SQLITE_TRACE_PROFILE, &WriteAfterSettingsRead::on_statement, this);
  }
  ~WriteAfterSettingsRead() {
    {
      auto g = lock_db(store_);
      sqlite3_trace_v2(g->handle(), 0, nullptr, nullptr);
    }
    sqlite3_close(other_);
  }
  WriteAfterSettingsRead(const WriteAfterSettingsRead&) = delete;
  WriteAfterSettingsRead& operator=(const WriteAfterSettingsRead&) = delete;
  int written() const { return written_; }

 private:
  static int on_statement(unsigned, void* self_ptr, void* statement, void*) {
    auto* self = static_cast<WriteAfterSettingsRead*>(self_ptr);
    if (self->written_ != -1) return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const std::string text = expanded ? expanded : "";
    sqlite3_free(expanded);
    if (text.starts_with("SELECT value FROM meta") && text.find("'settings'") != std::string::npos) {
      self->written_ = sqlite3_exec(self->other_, self->sql_.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    return 0;
  }

  Store& store_;
  std::string sql_;
  sqlite3* other_ = nullptr;
  int written_ = -1;  // -1: not yet; then whether the write went in
};

// A cashier saves the theme while the till is given its register (a setup field, written by the
// register's opening): the save must not put its older setup back past the role gate.
TEST_F(CommandsSettings, ASetupChangeMadeWhileAThemeIsSavedIsNotWrittenOver) {
  as_role("cashier");
  Json themed = ok_json("settings");
  ASSERT_TRUE(call("save_settings", {{"input", themed}}).has_value());  // the defaults, stored
  themed["theme"] = "dark";
  {
    WriteAfterSettingsRead assigned(*app_->store,
                                    "UPDATE meta SET value = json_set(value, '$.register_id', 'r-1') WHERE key = 'settings'");
    EXPECT_EQ(error_of("save_settings", {{"input", themed}}), kRefused);
    EXPECT_EQ(assigned.written(), 1);
  }
  const Json now = ok_json("settings");
  EXPECT_EQ(now["register_id"], "r-1");
  EXPECT_EQ(now["theme"], "light");

  // With the register in the record, the same theme save is the cashier's to make.
  themed["register_id"] = "r-1";
  EXPECT_EQ(ok_json("save_settings", {{"input", themed}})["theme"], "dark");
}

TEST_F(CommandsSettings, BadInputStoresNothing) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), "invalid args `input` for command `save_settings`: command save_settings missing required key input"},
      {{{"input", {{"theme", "x"}}}}, "invalid args `input` for command `save_settings`: missing field `till_code`"},
      {{{"input", {{"till_code", "A"}, {"theme", "x"}, {"idle_lock_minutes", -1}}}},
       "invalid args `input` for command `save_settings`: invalid value: integer `-1`, expected u32"},
      {{{"input", {{"till_code", "\xC3\xA9"}, {"theme", "x"}}}}, "The till code needs at least one letter or digit."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("save_settings", c.args), c.error);
  EXPECT_EQ(stored_text(), std::nullopt);
}

TEST_F(CommandsSettings, DocumentCode) {
  EXPECT_EQ(ok_json("document_code", {{"kind", "invoice"}, {"id", "i1"}}), Json(nullptr));
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(store_doc_code(*g, "invoice", "i1", "K7Q"));
  }
  EXPECT_EQ(ok_json("document_code", {{"kind", "invoice"}, {"id", "i1"}}), "K7Q");
  EXPECT_EQ(error_of("document_code", {{"kind", "invoice"}, {"id", 5}}),
            "invalid args `id` for command `document_code`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace pos::test
