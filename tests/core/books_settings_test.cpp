// Business-wide settings over their defaults and saved whole, the cash-on-delivery switch, the
// till-setup rule of the settings gate and the dates a quote or invoice may carry.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/business_settings.hpp"
#include "core/books/register_rule.hpp"
#include "core/books/role_permissions.hpp"
#include "core/store/rows.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Two ways lead into cloud_settings here: stored_setting writes a row directly, so a test can
// plant values a save would refuse, and save goes through save_setting_row for b1. The tests read
// back through the loading functions, the raw rows and the outbox, under a clock they move
// themselves.
class BooksSettings : public StoreTest {
 protected:
  // The id picks the row: a second call with the same id gives that row its new value, which is
  // how the register rule test switches from the text to the boolean.
  void stored_setting(const std::string& id, const std::string& business, const std::string& key, Json value) {
    UNWRAP(upsert_row(conn(), "cloud_settings", {{"id", id}, {"business_id", business}, {"key", key}, {"value", value}}));
  }
  StoreResult<Json> save(const std::string& key, const Json& value) {
    const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
    return in_tx([&](Tx& c) { return save_setting_row(c, ctx, "b1", key, value); });
  }
  std::vector<Json> rows_of(const std::string& key) {
    // The limit of 10 leaves room for a second row to show up, so the size checks below would
    // notice a save that added a row instead of changing the first.
    return UNWRAP(select_rows(conn(), "cloud_settings", "json_extract(data, '$.key') = ?1", {key}, "id", 10, 0));
  }
  std::vector<std::string> outbox() {
    // In SQL, joining a text with NULL gives NULL, so without coalesce an entry that has no label
    // would lose its operation and table name as well.
    return UNWRAP(conn().query_texts("SELECT op || ' ' || table_name || ' ' || coalesce(label, '') FROM outbox ORDER BY id"));
  }

  // Starts at 09:00 UTC on 1 June 2024; one hour's advance gives the 10:00 stamp checked in the
  // merge test.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + 9h};
  // Must stay below clock_: members are built in the order they are declared and destroyed in
  // reverse, so the clock exists before this is made from it and outlives it.
  ScopedClock scoped_{clock_};
};

TEST_F(BooksSettings, ReadsLayTheStoredObjectOverTheDefaults) {
  // Only the prefix is stored. The expected start of 1 and the whole quote part come from the
  // defaults, which shows that the overlay goes into nested objects.
  stored_setting("s1", "b1", "document_numbering", {{"invoice", {{"prefix", "IV"}}}});
  stored_setting("s2", "b1", "restaurant_settings", {{"service_charge_on", {"takeaway"}}});
  // A stored value that is not an object is passed over, so credit_settings reads as its defaults.
  stored_setting("s3", "b1", "credit_settings", 5);
  stored_setting("s4", "b1", "payment_methods", {{"card", false}, {"verify_mobile_wallet", true}});
  // Of two rows for one key the smaller id decides; another business's row is never read.
  stored_setting("s5", "b1", "register_settings", {{"require_open_register", false}});
  stored_setting("s6", "b1", "register_settings", {{"require_open_register", true}});
  stored_setting("s0", "b2", "books_lock", {{"lock_date", "2024-01-01"}});

  struct Case {
    const char* key;
    Json want;
  };
  // Each expected value is the complete object, so a key too many fails as well as one missing.
  // books_lock reads as null because the only row for it belongs to b2.
  const Case cases[] = {
      {"books_lock", {{"lock_date", nullptr}}},
      {"payment_methods",
       {{"card", false}, {"bank_transfer", true}, {"mobile_wallet", true}, {"crypto", true}, {"credit", true},
        {"other", true}, {"new_customer_credit", true}, {"verify_mobile_wallet", true}}},
      {"document_numbering", {{"invoice", {{"prefix", "IV"}, {"start", 1}}}, {"quote", {{"prefix", "QUO"}, {"start", 1}}}}},
      {"credit_settings",
       {{"new_customers_on_credit", "register"}, {"default_limit", 0}, {"over_limit", "block"}, {"due_days", nullptr},
        {"unlimited_allowed", false}}},
      {"register_settings", {{"require_open_register", false}}},
      {"parent_company_registry", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(UNWRAP(load_business_setting(conn(), "b1", c.key)), c.want);
  }
  // An array is replaced whole, never joined with the default.
  EXPECT_EQ(UNWRAP(load_business_setting(conn(), "b1", "restaurant_settings"))["service_charge_on"], Json({"takeaway"}));
  // The stored row names only service_charge_on, so the rate of 10 is the default showing through.
  EXPECT_EQ(UNWRAP(load_business_setting(conn(), "b1", "restaurant_settings"))["service_charge_rate"], 10);
}

TEST_F(BooksSettings, TheRegisterRuleTakesOnlyABooleanFalse) {
  EXPECT_TRUE(UNWRAP(require_open_register(conn(), "b1")));
  // The text "false" is not the boolean false, so an open register is still required, just as when
  // nothing is stored.
  stored_setting("r1", "b1", "register_settings", {{"require_open_register", "false"}});
  EXPECT_TRUE(UNWRAP(require_open_register(conn(), "b1")));
  stored_setting("r1", "b1", "register_settings", {{"require_open_register", false}});
  EXPECT_FALSE(UNWRAP(require_open_register(conn(), "b1")));
}

TEST_F(BooksSettings, ASaveMergesIntoWhatIsStoredAndNeverWritesTheDefaults) {
  // What a save returns and what it stores differ: the result is laid over the defaults, so it has
  // order_types, while the row keeps only the key that was sent.
  const Json first = UNWRAP(save("restaurant_settings", {{"service_charge_rate", 12}}));
  EXPECT_EQ(first["service_charge_rate"], 12);
  EXPECT_EQ(first["order_types"], Json({"dine_in", "takeaway", "delivery"}));
  auto rows = rows_of("restaurant_settings");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["value"], Json({{"service_charge_rate", 12}}));
  EXPECT_EQ(rows[0]["business_id"], "b1");
  EXPECT_EQ(outbox(), std::vector<std::string>{"INSERT cloud_settings Settings changed"});

  // Without the step forward, the second save would carry the same time as the first, and
  // updated_at could not show that the row was stamped again.
  clock_.advance(1h);
  const Json second = UNWRAP(save("restaurant_settings", {{"ask_covers", false}}));
  EXPECT_EQ(second["service_charge_rate"], 12);
  EXPECT_EQ(second["ask_covers"], false);
  rows = rows_of("restaurant_settings");
  ASSERT_EQ(rows.size(), 1u);
  // The rate of the first save survives although the second did not send it, and ask_covers is
  // added beside it.
  EXPECT_EQ(rows[0]["value"], Json({{"service_charge_rate", 12}, {"ask_covers", false}}));
  EXPECT_EQ(rows[0]["updated_at"], "2024-06-01T10:00:00.000000+00:00");
  EXPECT_EQ(outbox().back(), "UPDATE cloud_settings Settings changed");

  // Objects inside merge key by key; a null lifts the books lock.
  UNWRAP(save("document_settings", {{"shared", {{"showLogo", false}}}}));
  const Json look = UNWRAP(save("document_settings", {{"shared", {{"titleOverride", "Bill"}}}}));
  // Three sources meet in one object: showLogo from the earlier save, titleOverride from this one
  // and showPageNumbers from the defaults. A merge of the top level only would have dropped
  // showLogo.
  EXPECT_EQ(look["shared"], Json({{"showLogo", false}, {"showPageNumbers", true}, {"titleOverride", "Bill"}}));
  UNWRAP(save("books_lock", {{"lock_date", "2024-03-31"}}));
  EXPECT_EQ(UNWRAP(books_lock_date(conn(), "b1")), std::optional<std::string>("2024-03-31"));
  // The null has to overwrite the stored date. If the merge skipped nulls, the lock of 31 March
  // would stay and books_lock_date would still return it.
  EXPECT_EQ(UNWRAP(save("books_lock", {{"lock_date", nullptr}})), Json({{"lock_date", nullptr}}));
  EXPECT_EQ(UNWRAP(books_lock_date(conn(), "b1")), std::nullopt);
}

TEST_F(BooksSettings, RefusedSavesWriteNothing) {
  struct Case {
    const char* key;
    Json value;
    const char* refusal;
  };
  // The first three carry a valid object, so it is the key that is refused; Books_lock shows that
  // keys are matched with their case. The last two have accepted keys and fail on the value: an
  // array and a null are not objects.
  const Case cases[] = {
      {"delivery_options", Json::object(), "delivery_options is not a setting this till changes."},
      {"legal_identity_history", Json::object(), "legal_identity_history is not a setting this till changes."},
      {"Books_lock", Json::object(), "Books_lock is not a setting this till changes."},
      {"books_lock", Json::array({1}), "A setting is saved whole, as an object."},
      {"payment_methods", nullptr, "A setting is saved whole, as an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = save(c.key, c.value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  // The table starts empty in this test, so a plain zero proves that none of the refused saves
  // left a row.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_settings")), 0);
  EXPECT_TRUE(outbox().empty());
}

// set_cod_currencies works on values alone, taking the stored options, the base currency, the
// currency to switch and its new state, so this test needs no store.
TEST(BooksCashOnDelivery, SwitchesOneCurrencyAndFollowsWithTheOverallFlag) {
  struct Case {
    const char* what;
    // No value stands for options that were never stored, which is different from stored options
    // of the wrong type, as in the last case.
    std::optional<Json> options;
    const char* currency;
    bool on;
    Json want;
  };
  // In the first case the flag without a map is read as MVR on; USD is then added as off, and the
  // flag stays true because MVR is still on. In the third, "yes" is not the boolean true and
  // becomes false, "usd" and "USD" are separate keys, "usd" alone keeps the flag on, and the
  // unrelated fee is carried along.
  const Case cases[] = {
      {"on without a map meant on for the base currency", Json{{"cod_enabled", true}}, "USD", false,
       {{"cod_enabled", true}, {"cod_enabled_currencies", {{"MVR", true}, {"USD", false}}}}},
      {"nothing stored", std::nullopt, "USD", false, {{"cod_enabled", false}, {"cod_enabled_currencies", {{"USD", false}}}}},
      {"a stored map wins over the flag; only true stays on", Json{{"cod_enabled", true}, {"fee", 5},
                                                                  {"cod_enabled_currencies", {{"MVR", "yes"}, {"usd", true}}}},
       "USD", false, {{"cod_enabled", true}, {"fee", 5}, {"cod_enabled_currencies", {{"MVR", false}, {"usd", true}, {"USD", false}}}}},
      {"the last currency off turns it off", Json{{"cod_enabled_currencies", {{"MVR", true}}}}, "MVR", false,
       {{"cod_enabled", false}, {"cod_enabled_currencies", {{"MVR", false}}}}},
      {"options that are not an object start empty", Json("x"), "MVR", true,
       {{"cod_enabled", true}, {"cod_enabled_currencies", {{"MVR", true}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set_cod_currencies(c.options, "MVR", c.currency, c.on), c.want);
  }
}

TEST(BooksTillSetup, OnlySetupFieldsNeedTheSettingsArea) {
  Settings stored = default_settings();
  stored.till_code = "T1";
  stored.theme = "light";
  // Both printers must be set here: two cases reach into receipt_printer through the optional,
  // which needs a value, and another removes label_printer, which is a change only if there was
  // one.
  stored.receipt_printer = PrinterSetting{PrintTarget::System{"EPSON"}, "80mm", true, true};
  stored.label_printer = LabelPrinterSetting{PrintTarget::Tcp{"10.0.0.9", 9100}, "zpl", 203, 50, 30, 2};

  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    bool setup;
  };
  // The cases marked false touch how the till looks, speaks, shows amounts or sounds. Devices, the
  // till code, the register, the idle lock and the no-sale PIN count as setup, and so does adding
  // or removing a printer or altering one field inside it.
  const Case cases[] = {
      {"nothing", [](Settings&) {}, false},
      {"theme", [](Settings& s) { s.theme = "dark"; }, false},
      {"voice", [](Settings& s) { s.voice.rate = 1.5f; }, false},
      {"currency display", [](Settings& s) { s.currency_display = "USD"; }, false},
      {"order alerts", [](Settings& s) { s.order_alerts.sound = false; }, false},
      {"receipt printer paper", [](Settings& s) { s.receipt_printer->paper = "58mm"; }, true},
      {"receipt printer target", [](Settings& s) { s.receipt_printer->target = PrintTarget::System{"Star"}; }, true},
      {"scanner suffix", [](Settings& s) { s.scanner.suffix = "tab"; }, true},
      {"idle minutes", [](Settings& s) { s.idle_lock_minutes = 5; }, true},
      {"label printer removed", [](Settings& s) { s.label_printer.reset(); }, true},
      {"document printer added", [](Settings& s) { s.document_printer = PrinterSetting{PrintTarget::System{"A4"}, "a4"}; }, true},
      {"till code", [](Settings& s) { s.till_code = "T2"; }, true},
      {"register", [](Settings& s) { s.register_id = "r1"; }, true},
      {"customer display monitor", [](Settings& s) { s.customer_display_monitor = 2; }, true},
      {"no-sale PIN", [](Settings& s) { s.no_sale_needs_pin = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps an earlier setup change from making the later ones look
    // changed too.
    Settings next = stored;
    c.change(next);
    EXPECT_EQ(till_setup_changed(stored, next), c.setup);
  }
}

// 20:00 UTC on 30 March is already 31 March in the Maldives (UTC+5).
class BooksDocumentDates : public StoreTest {
 protected:
  // The three rows cover a known zone, no zone and a zone name that does not exist. The business
  // "missing" used below is given no row at all.
  void SetUp() override {
    StoreTest::SetUp();
    UNWRAP(upsert_row(conn(), "businesses", {{"id", "mv"}, {"timezone", "Indian/Maldives"}}));
    UNWRAP(upsert_row(conn(), "businesses", {{"id", "utc"}}));
    UNWRAP(upsert_row(conn(), "businesses", {{"id", "odd"}, {"timezone", "Nowhere/Town"}}));
  }
  // Five hours on it is 01:00 on 31 March in the Maldives, so "mv" may date up to 1 April while
  // "utc" may only go up to 31 March.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30} + 20h};
  ScopedClock scoped_{clock_};
};

TEST_F(BooksDocumentDates, AQuoteOrInvoiceIsDatedNoLaterThanTomorrowInTheBusinessZone) {
  const std::string quote_late = "A quote is dated today or earlier.";
  const std::string invoice_late = "An invoice is dated today or earlier. Save it as a draft and issue it on the day.";
  struct Case {
    const char* business;
    const char* date;
    bool quote;
    std::string refusal;  // empty: accepted
  };
  // Quotes and invoices share one limit and differ only in the refusal. A plain date is compared
  // as it stands, while a timestamp is first moved to the business's zone: 18:59:59Z is still 1
  // April there, and one second later is 2 April. A blank date is accepted.
  const Case cases[] = {
      {"mv", "2025-04-01", true, ""},
      {"mv", "2025-04-02", true, quote_late},
      {"mv", "2025-04-01", false, ""},
      {"mv", "2025-04-02", false, invoice_late},
      {"mv", "  ", false, ""},
      {"mv", "2025-04-01T18:59:59Z", true, ""},        // 23:59:59 on 1 April there
      {"mv", "2025-04-01T19:00:00Z", true, quote_late},  // midnight into 2 April there
      {"utc", "2025-03-31", false, ""},
      {"utc", "2025-04-01", false, invoice_late},  // no zone: today is still 30 March
      {"odd", "2025-04-01", true, quote_late},     // an unknown zone counts as UTC
      {"missing", "2025-04-01", true, quote_late},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.business) + " " + c.date);
    auto r = check_document_date(conn(), c.business, c.date, c.quote);
    // An accepted date is turned into an empty text, so one comparison covers both outcomes and
    // prints the refusal when they differ.
    EXPECT_EQ(r.has_value() ? std::string() : r.error().text, c.refusal);
  }
}

}  // namespace
}  // namespace pos::test
