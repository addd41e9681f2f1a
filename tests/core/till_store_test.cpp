/*
 * Checks what a till keeps for itself in the meta table: plain key and value pairs, its device id,
 * its settings as JSON text, and the id of the open register session for each business. The
 * settings and session tests build on the plain pairs, writing stored text directly and then
 * seeing how the loaders interpret it. Loading settings fills gaps without writing back, whereas
 * looking up a session does write: it deletes a key whose session is no longer open.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/till/device_id.hpp"
#include "core/till/register_session.hpp"
#include "core/till/till_settings.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using TillMetaTest = StoreTest;

TEST_F(TillMetaTest, GetSetDeleteKeepOneRowPerKey) {
  EXPECT_EQ(UNWRAP(meta_get(conn(), "never")), std::nullopt);
  // An empty value is a stored value: reading it gives an empty text, while a key that was never
  // set gives nothing.
  UNWRAP(meta_set(conn(), "k", ""));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "k")), std::optional<std::string>(""));
  UNWRAP(meta_set(conn(), "k", "first"));
  UNWRAP(meta_set(conn(), "k", "sécond \"value\"\n"));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "k")), std::optional<std::string>("sécond \"value\"\n"));
  // Setting a key three times leaves a single row, so a set replaces and never adds.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM meta WHERE key = 'k'")), 1);

  // Deleting a key that isn't there succeeds and leaves the other keys alone.
  UNWRAP(meta_delete(conn(), "absent"));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "k")), std::optional<std::string>("sécond \"value\"\n"));
  UNWRAP(meta_delete(conn(), "k"));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "k")), std::nullopt);
}

TEST_F(TillMetaTest, DeviceIdIsMadeOnceAndKeptAcrossReopening) {
  const std::string first = UNWRAP(device_id(conn()));
  // The fixed 4 is the version digit, and [89ab] holds the variant bits of a random UUID. Only
  // lower-case hex digits match.
  static const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
  EXPECT_EQ(UNWRAP(meta_get(conn(), "device_id")), std::optional<std::string>(first));
  EXPECT_EQ(UNWRAP(device_id(conn())), first);

  unlock();
  // The old store is let go before the folder is opened again, so the id read next must come from
  // disk and not from the earlier connection.
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  EXPECT_EQ(UNWRAP(device_id(conn())), first);
}

TEST_F(TillMetaTest, DeviceIdPutThereByOtherMeansIsReturnedAsItIs) {
  // The stored text is returned without a check of its form, so an id that isn't a UUID survives
  // and is not replaced by a new one.
  UNWRAP(meta_set(conn(), "device_id", "till-at-the-door"));
  EXPECT_EQ(UNWRAP(device_id(conn())), "till-at-the-door");
}

using TillSettingsStorageTest = StoreTest;

TEST_F(TillSettingsStorageTest, NothingStoredLoadsTheDefaultsWithCodeAndTheme) {
  const Settings s = UNWRAP(load_till_settings(conn()));
  Settings want = default_settings();
  // The load is expected to answer T1 and light when nothing is stored, so both are set by hand in
  // the record to compare with.
  want.till_code = "T1";
  want.theme = "light";
  EXPECT_EQ(s, want);
  EXPECT_EQ(s.label_sheet, "3x8");
  EXPECT_EQ(s.drawer_rule, "cash");
  EXPECT_EQ(s.scanner, (ScannerSetting{40, 4, "enter", ""}));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "settings")), std::nullopt);  // nothing written back
}

TEST_F(TillSettingsStorageTest, EmptyCodeAndThemeLoadAsT1AndLightButStayEmptyInTheStore) {
  UNWRAP(meta_set(conn(), "settings", R"({"till_code":"","theme":"","register_id":"r1"})"));
  const Settings s = UNWRAP(load_till_settings(conn()));
  EXPECT_EQ(s.till_code, "T1");
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.register_id, std::optional<std::string>("r1"));
  EXPECT_EQ(s.label_sheet, "3x8");
  EXPECT_EQ(s.drawer_rule, "cash");
  // The stored text is unchanged to the byte: the replacements for the empty code and theme exist
  // only in the loaded record, and so do the defaults for the absent keys.
  EXPECT_EQ(UNWRAP(meta_get(conn(), "settings")),
            std::optional<std::string>(R"({"till_code":"","theme":"","register_id":"r1"})"));
}

TEST_F(TillSettingsStorageTest, StoredTextThatDoesNotReadFailsInsteadOfFallingBack) {
  struct Case {
    std::string stored;
    bool loads;
  };
  // White space after the record is allowed, any other trailing text is not. The theme may be
  // empty but its key must be present, and a value of the wrong type fails the whole record
  // instead of being dropped.
  const std::vector<Case> cases = {
      {R"({"till_code":"T4","theme":"dark"})" "\n  ", true},
      {R"({"till_code":"T4","theme":"dark"}x)", false},
      {R"({"till_code":"T4"})", false},
      {R"({"till_code":"T4","theme":"dark","receipt_logo":"no"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    UNWRAP(meta_set(conn(), "settings", c.stored));
    auto s = load_till_settings(conn());
    EXPECT_EQ(s.has_value(), c.loads) << c.stored;
    if (!s) {
      // Every failing case must report the same kind, so a caller can tell unreadable settings
      // from a database failure.
      EXPECT_EQ(s.error().kind, StoreError::Kind::Json) << c.stored;
    }
  }
  UNWRAP(meta_set(conn(), "settings", R"({"till_code":"T4"})"));
  EXPECT_EQ(load_till_settings(conn()).error().text, "missing field `theme`");
}

TEST_F(TillSettingsStorageTest, SavedRecordLoadsBackEqualWithItsKeysInOrder) {
  Settings s = default_settings();
  s.till_code = "T7";
  s.theme = "dark";
  s.receipt_printer = PrinterSetting{PrintTarget::Usb{0x04b8, 0x0202}, "80mm", true, true};
  s.label_printer = LabelPrinterSetting{PrintTarget::Tcp{"10.0.0.9", 9100}, "tspl", 203, 40.0f, 30.0f, 2.5f};
  // 1.3 has no exact binary form, so the equality below also shows that a float comes back from
  // its JSON text as the same value.
  s.voice.rate = 1.3f;
  s.location_id = "loc";
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(load_till_settings(conn())), s);

  const std::string text = *UNWRAP(meta_get(conn(), "settings"));
  const std::vector<std::string> order = {"till_code",  "receipt_printer", "document_printer", "theme",
                                          "register_id", "location_id",    "receipt_logo",     "label_printer",
                                          "label_sheet", "drawer_rule",    "no_sale_needs_pin", "scanner",
                                          "idle_lock_minutes", "customer_display", "customer_display_monitor",
                                          "currency_display", "voice", "order_alerts"};
  std::size_t at = 0;
  for (const auto& key : order) {
    // Each search starts where the previous key was found. A key written too early is therefore
    // not found from there on, and the check below names it.
    const std::size_t found = text.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // This works as a test for compact output only because no value in the record contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);  // compact

  // An empty code is stored empty and loads as "T1".
  s.till_code = "";
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_NE(UNWRAP(meta_get(conn(), "settings"))->find(R"("till_code":"")"), std::string::npos);
  EXPECT_EQ(UNWRAP(load_till_settings(conn())).till_code, "T1");
}

// Sets up the two halves of a lookup separately: the session row, and the meta key by which the
// till remembers it. Tests can so make them disagree.
class TillRegisterSessionTest : public StoreTest {
 protected:
  void put_session(const std::string& id, const Json& status) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"register_id", "r1"}};
    // A null status leaves the key out of the row altogether instead of storing a null.
    if (!status.is_null()) row["status"] = status;
    UNWRAP(upsert_row(conn(), "cloud_register_sessions", row));
  }
  void remember(const std::string& business, const std::string& session) {
    UNWRAP(meta_set(conn(), register_session_key(business), session));
  }
};

TEST_F(TillRegisterSessionTest, NoKeyGivesNone) {
  // An open session in the table is not enough. Without the key it isn't this till's session, and
  // the lookup doesn't go searching for one.
  put_session("s1", "open");
  EXPECT_EQ(UNWRAP(current_register_session(conn(), "b1")), std::nullopt);
}

TEST_F(TillRegisterSessionTest, OpenSessionIsAnsweredAndKept) {
  put_session("s1", "open");
  remember("b1", "s1");
  const auto row = UNWRAP(current_register_session(conn(), "b1"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["id"], "s1");
  EXPECT_EQ((*row)["register_id"], "r1");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), std::optional<std::string>("s1"));
}

TEST_F(TillRegisterSessionTest, SessionNoLongerOpenIsForgotten) {
  struct Case {
    const char* name;
    Json status;  // null: the row has no status; "gone": no row at all
  };
  // Only the exact text "open" counts. A capital letter, a missing status, a boolean and a missing
  // row are all treated like a closed session.
  const std::vector<Case> cases = {
      {"closed", "closed"}, {"capital O", "Open"}, {"no status", nullptr}, {"not a text", true}, {"row gone", "gone"}};
  for (const auto& c : cases) {
    const std::string id = std::string("s-") + c.name;
    if (c.status != "gone") put_session(id, c.status);
    remember("b1", id);
    EXPECT_EQ(UNWRAP(current_register_session(conn(), "b1")), std::nullopt) << c.name;
    EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), std::nullopt) << c.name;
    // The first lookup deleted the key; the repeat shows that a lookup with the key already gone
    // still gives none and no error.
    EXPECT_EQ(UNWRAP(current_register_session(conn(), "b1")), std::nullopt) << c.name;
  }
}

TEST_F(TillRegisterSessionTest, BusinessesKeepTheirOwnKeys) {
  put_session("open-one", "open");
  put_session("closed-one", "closed");
  remember("b1", "open-one");
  remember("b2", "closed-one");
  // Forgetting the closed session of b2 must not touch the key of b1, whose session is still found
  // below.
  EXPECT_EQ(UNWRAP(current_register_session(conn(), "b2")), std::nullopt);
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b2")), std::nullopt);
  EXPECT_TRUE(UNWRAP(current_register_session(conn(), "b1")).has_value());
}

TEST_F(TillRegisterSessionTest, ForgettingRollsBackWithTheCallersTransaction) {
  put_session("s1", "closed");
  remember("b1", "s1");
  {
    // This transaction is never committed. The lookup inside it deletes the key, and leaving the
    // block undoes that, so the key is only forgotten for good when the caller commits.
    auto tx = UNWRAP(Tx::begin(conn()));
    EXPECT_EQ(UNWRAP(current_register_session(tx.conn(), "b1")), std::nullopt);
  }  // rolled back
  EXPECT_EQ(UNWRAP(meta_get(conn(), "register_session:b1")), std::optional<std::string>("s1"));
}

}  // namespace
}  // namespace pos::test
