// Businesses kept only on this computer: the local owner, the rows a new one starts with, which
// businesses count as local, the rows gathered for the move online and the owner swap after it.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/books/local_business.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// The fixture lets each test state rows in and rows out: its helpers unwrap every store result, so
// a store error surfaces at the call instead of being compared as data. Time is frozen for the
// whole test, which makes stored timestamps exact. Ids are generated by the code under test, so
// tests read them back instead of assuming them.
class BooksLocalBusiness : public StoreTest {
 protected:
  // Writes the row without queueing it for sending. The move test relies on this: rows placed here
  // have no waiting insert, while rows written through insert_row do.
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  // A missing row comes back as JSON null, not as a failure, so a test must expect the row to
  // exist before reading fields from it.
  Json stored(const char* table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  // Sorted by id and capped at 100 rows, so index 0 is the row with the lowest id whatever the
  // insertion order. The table must have a business_id column.
  std::vector<Json> rows_of(const char* table, const std::string& business) {
    return UNWRAP(select_rows(conn(), table, "business_id = ?1", {business}, "id", 100, 0));
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  bool local(const std::string& business) { return UNWRAP(is_local_business(conn(), business)); }
  // Returns the id of the new business. The phone is fixed for all callers; extra holds pairs of
  // table name and row that are stored along with the business.
  std::string create(std::optional<std::string> name, std::optional<std::string> email, Json business,
                     std::vector<std::pair<std::string, Json>> extra = {}) {
    return UNWRAP(create_local_business_rows(conn(), name, email, std::string("7771234"), std::move(business), extra));
  }

  // 2024-06-01 at 09:00 UTC, the instant the created_at check below expects.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + 9h};
  // Must stay declared after clock_: members are built in order and destroyed in reverse, so the
  // clock outlives the object that was handed it.
  ScopedClock scoped_{clock_};
};

TEST_F(BooksLocalBusiness, TheFirstBusinessStoresTheOwnerAndLaterOnesReuseIt) {
  // This business has an owner, but not one recorded on this computer.
  put("businesses", {{"id", "cloud-biz"}, {"owner_id", "cloud-user"}});
  EXPECT_FALSE(local("cloud-biz"));  // no local owner: nothing is local

  // The input is deliberately untidy: a padded name, a blank email, an id chosen by the caller, a
  // bank account naming another business and a setting with neither id nor business.
  const std::string first = create(" Aisha ", "  ", {{"id", "given"}, {"name", "Cafe"}, {"country", "mv"}},
                                   {{"cloud_bank_accounts", {{"id", "bank-1"}, {"bank_name", "BML"}, {"business_id", "x"}}},
                                    {"cloud_settings", {{"key", "business_atoll"}, {"value", "K"}}}});
  const LocalOwner owner = *UNWRAP(read_local_owner(conn()));
  // " Aisha " is trimmed, and the email of two spaces counts as no email at all.
  EXPECT_EQ(owner.full_name, std::optional<std::string>("Aisha"));
  EXPECT_EQ(owner.email, std::nullopt);
  // Compared as text, so the key order and the explicit null for the absent email are part of the
  // stored format.
  EXPECT_EQ(*UNWRAP(meta_get(conn(), "local_owner")),
            R"({"id":")" + owner.id + R"(","full_name":"Aisha","email":null,"phone":"7771234"})");

  // A caller's id is replaced by a new one, so the returned id is the one to use from here on.
  EXPECT_NE(first, "given");
  const Json business = stored("businesses", first);
  EXPECT_EQ(business["name"], "Cafe");
  EXPECT_EQ(business["owner_id"], owner.id);
  // The zone follows from the country, accepted here in lower case: the second business below
  // names no country and gets no timezone.
  EXPECT_EQ(business["timezone"], "Indian/Maldives");
  EXPECT_EQ(business["currency"], "MVR");
  // Six fraction digits and a numeric offset, even when the fraction is zero.
  EXPECT_EQ(business["created_at"], "2024-06-01T09:00:00.000000+00:00");
  EXPECT_EQ(stored("profiles", owner.id)["full_name"], "Aisha");
  const auto members = rows_of("business_members", first);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["user_id"], owner.id);
  EXPECT_EQ(members[0]["role"], "owner");
  const auto locations = rows_of("cloud_inventory_locations", first);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0]["name"], "Main");
  EXPECT_EQ(locations[0]["is_default"], true);
  // The "x" passed in was overwritten with the new business's id.
  EXPECT_EQ(stored("cloud_bank_accounts", "bank-1")["business_id"], first);
  // The setting came without a business_id, so finding it under this business shows that the id
  // was filled in.
  EXPECT_EQ(rows_of("cloud_settings", first).at(0)["value"], "K");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);  // nothing of it is pushed
  EXPECT_TRUE(local(first));
  // Having a local owner now is not enough: this row's owner_id is still someone else's.
  EXPECT_FALSE(local("cloud-biz"));

  // A second business keeps the owner as stored; a given currency stays; no country, no zone.
  const std::string second = create("Someone Else", "x@y.z", {{"name", "Shop"}, {"currency", "USD"}});
  const Json other = stored("businesses", second);
  // The name and email passed for the second business are ignored once an owner is stored.
  EXPECT_EQ(UNWRAP(read_local_owner(conn())), owner);
  EXPECT_EQ(other["owner_id"], owner.id);
  EXPECT_EQ(other["currency"], "USD");
  EXPECT_FALSE(other.contains("timezone"));
  EXPECT_TRUE(local(second));
}

// The business's own rows are valid and only the extra one names an unknown table, so the empty
// counts below show that they are all kept or dropped together.
TEST_F(BooksLocalBusiness, AFailingRowLeavesNoneOfTheBusiness) {
  auto r = create_local_business_rows(conn(), "Aisha", std::nullopt, std::nullopt, {{"name", "Cafe"}},
                                      {{"no_such_table", Json::object()}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "no_such_table is not a table this app keeps");
  EXPECT_EQ(count("SELECT count(*) FROM businesses"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_inventory_locations"), 0);
  // The owner is not part of what gets undone, so a later attempt finds this record and reuses it.
  EXPECT_TRUE(UNWRAP(read_local_owner(conn())).has_value());  // the owner stored first stays
}

TEST_F(BooksLocalBusiness, TheStoredOwnerReadsInEitherFormAndOnlyWhole) {
  struct Case {
    // Text put into the meta record as it stands, either an object with named fields or an array
    // read by position: id, full_name, email, phone.
    const char* text;
    std::optional<LocalOwner> owner;
    // Null on the rows that succeed, so it may be read only in the failing branch. There an empty
    // string means that only the error's kind is checked.
    const char* error;  // a JSON error's text
  };
  // The first row shows that an unknown key is ignored and an absent phone reads as none. The last
  // shows that a valid object followed by more text is refused, not cut short.
  const Case cases[] = {
      {R"({"id":"o1","full_name":"Aisha","email":null,"extra":1})", LocalOwner{"o1", "Aisha", std::nullopt, std::nullopt}, nullptr},
      {R"(["o1",null,"a@b.c","7"])", LocalOwner{"o1", std::nullopt, "a@b.c", "7"}, nullptr},
      {R"({"id":"o1","id":"o2"})", std::nullopt, "duplicate field `id`"},
      {R"({"full_name":"Aisha"})", std::nullopt, "missing field `id`"},
      {R"({"id":"o1"} {"id":"o2"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UNWRAP(meta_set(conn(), "local_owner", c.text));
    auto r = read_local_owner(conn());
    if (c.owner) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      // Both sides are optionals, so this also fails if the read succeeds but finds no owner.
      EXPECT_EQ(*r, c.owner);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, StoreError::Kind::Json);
      if (*c.error) {
        EXPECT_EQ(r.error().text, c.error);
      }
    }
  }
  // No record is a normal state and reads as an empty optional, unlike a malformed record, which
  // is an error.
  UNWRAP(meta_delete(conn(), "local_owner"));
  EXPECT_EQ(UNWRAP(read_local_owner(conn())), std::nullopt);
}

// The four setup tables first, whole; then every other row of the business that no waiting insert
// will send, the rows of its children among them. Its member rows stay: the cloud makes the
// owner's own.
TEST_F(BooksLocalBusiness, TheMoveOnlineTakesTheBusinessAndEveryRowNoInsertWillSend) {
  put("businesses", {{"id", "b1"}, {"name", "Cafe"}});
  put("businesses", {{"id", "b2"}, {"name", "Bare"}});
  put("cloud_mobile_wallets", {{"id", "w1"}, {"business_id", "b1"}});
  // Stored in the reverse of the expected order, so the result cannot pass merely by following
  // insertion order.
  put("cloud_settings", {{"id", "s2"}, {"business_id", "b1"}, {"key", "b"}});
  put("cloud_settings", {{"id", "s1"}, {"business_id", "b1"}, {"key", "a"}});
  put("cloud_inventory_locations", {{"id", "l1"}, {"business_id", "b1"}});
  put("cloud_bank_accounts", {{"id", "k1"}, {"business_id", "b1"}});
  put("cloud_taxes", {{"id", "t1"}, {"business_id", "b1"}});
  put("cloud_journal_entries", {{"id", "j1"}, {"business_id", "b1"}});
  put("cloud_journal_lines", {{"id", "jl1"}, {"journal_entry_id", "j1"}});  // a child without the business's id
  // Its parent entry does not belong to b1, so this line must stay out although it sits in the
  // same table as jl1.
  put("cloud_journal_lines", {{"id", "jl2"}, {"journal_entry_id", "j-elsewhere"}});
  put("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "lo"}, {"role", "owner"}});
  put("profiles", {{"id", "lo"}, {"full_name", "Aisha"}});
  put("cloud_settings", {{"id", "s0"}, {"business_id", "b2"}, {"key", "a"}});  // another business's
  const ChangeContext here = make_change_context(std::string("lo"), std::string("b1"));
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    // Queues an insert that will carry p1 to the cloud by itself, so p1 must be missing from the
    // gathered rows.
    if (auto r = insert_row(tx, here, "cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"tax_id", "t1"}}); !r) {
      return std::unexpected(r.error());
    }
    // Also has a waiting insert, yet is still expected below: the setup tables are taken whole.
    if (auto r = insert_row(tx, here, "cloud_bank_accounts", {{"id", "k2"}, {"business_id", "b1"}}); !r) {
      return std::unexpected(r.error());
    }
    // Queues only an update. That cannot create t1 in the cloud, so the full row still has to be
    // gathered.
    if (auto r = update_row(tx, here, "cloud_taxes", "t1", {{"rate", 8}}); !r) return std::unexpected(r.error());
    return {};
  }));

  const LocalBusinessRows moved = UNWRAP(local_business_row(conn(), "b1"));
  EXPECT_EQ(moved.business["name"], "Cafe");
  std::vector<std::string> got;
  for (const auto& [table, row] : moved.rows) got.push_back(table + " " + row["id"].get<std::string>());
  // Setup tables come first, then the rest, with journal entry j1 ahead of its line jl1. Left out
  // are p1 (its insert is waiting), jl2 (another parent), m1 (a member row) and the profile.
  EXPECT_EQ(got, (std::vector<std::string>{"cloud_inventory_locations l1", "cloud_settings s1", "cloud_settings s2",
                                           "cloud_bank_accounts k1", "cloud_bank_accounts k2",
                                           "cloud_mobile_wallets w1", "cloud_taxes t1", "cloud_journal_entries j1",
                                           "cloud_journal_lines jl1"}));
  ASSERT_EQ(moved.rows.size(), 9u);
  // Index 6 is t1, after one location, two settings, two bank accounts and one wallet.
  EXPECT_EQ(moved.rows[6].second["rate"], 8);  // as it stands, its waiting change in it
  // Only s0, so nothing of b1 leaks into another business's set.
  EXPECT_EQ(UNWRAP(local_business_row(conn(), "b2")).rows.size(), 1u);
  EXPECT_EQ(local_business_row(conn(), "b9").error().text, "That business isn't on this computer.");
}

TEST_F(BooksLocalBusiness, TheOwnerSwapRewritesOnlyWholeIdsOfTheBusinessAndItsWaitingEntries) {
  const std::string biz = create("Aisha", std::nullopt, {{"name", "Cafe"}});
  const std::string owner = UNWRAP(read_local_owner(conn()))->id;
  const ChangeContext as_owner = make_change_context(owner, biz);
  // A second user of the same business, to tell the user an entry is recorded under from the ids
  // inside its data.
  const ChangeContext as_clerk = make_change_context(std::string("clerk"), biz);
  // Three uses of the owner's id: as a whole value, inside a sentence and as the start of a longer
  // id. Only the first may be rewritten.
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, as_owner, "cloud_products",
                      {{"id", "p1"},
                       {"business_id", biz},
                       {"created_by", owner},
                       {"note", "made by " + owner},
                       {"ref", owner + "0"}});
  }));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, as_owner, "cloud_products", {{"id", "p2"}, {"business_id", biz}, {"created_by", owner}});
  }));
  // Queued by the clerk but naming the owner in a field, so its data must change while its user
  // must not.
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, as_clerk, "cloud_products", {{"id", "p3"}, {"business_id", biz}, {"checked_by", owner}});
  }));
  // The same owner in a different business, which the swap must leave alone.
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, make_change_context(owner, std::string("b-other")), "cloud_products",
                      {{"id", "q1"}, {"business_id", "b-other"}, {"created_by", owner}});
  }));
  // Done entries no longer wait and keep the old id; failed ones still count as waiting and are
  // rewritten.
  UNWRAP(conn().execute("UPDATE outbox SET status = 'done' WHERE row_id = 'p2'"));
  UNWRAP(conn().execute("UPDATE outbox SET status = 'failed' WHERE row_id = 'p3'"));

  // The target equals the current owner, so nothing is counted as changed.
  EXPECT_EQ(UNWRAP(swap_owner_in_outbox(conn(), biz, owner)), 0);  // already the cloud user

  // Rows: the business, its member, p1, p2, p3; entries: p1 (pending) and p3 (failed).
  EXPECT_EQ(UNWRAP(swap_owner_in_outbox(conn(), biz, "cloud-user")), 7);
  const Json p1 = stored("cloud_products", "p1");
  EXPECT_EQ(p1["created_by"], "cloud-user");
  EXPECT_EQ(p1["note"], "made by " + owner);  // inside a longer text: left alone
  EXPECT_EQ(p1["ref"], owner + "0");
  EXPECT_EQ(stored("businesses", biz)["owner_id"], "cloud-user");
  EXPECT_EQ(stored("cloud_products", "q1")["created_by"], owner);
  EXPECT_EQ(stored("profiles", owner)["id"], owner);  // the owner's profile is no business row
  // The owner record on this computer is unchanged, so the new owner_id alone ends the business's
  // local status.
  EXPECT_FALSE(local(biz));

  struct Entry {
    const char* row;
    // Null stands for the old owner's id, which is only known at run time.
    const char* user;
    bool swapped;
  };
  const Entry entries[] = {{"p1", "cloud-user", true}, {"p2", nullptr, false}, {"p3", "clerk", true}, {"q1", nullptr, false}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.row);
    auto st = UNWRAP(conn().prepare("SELECT user_id, data FROM outbox WHERE row_id = ?1"));
    UNWRAP(st.bind(1, std::string(e.row)));
    ASSERT_TRUE(UNWRAP(st.step()));
    if (e.user) EXPECT_EQ(UNWRAP(st.opt_text(0)), std::optional<std::string>(e.user));
    else EXPECT_EQ(UNWRAP(st.opt_text(0)), std::optional<std::string>(owner));
    // The search includes both quotes, so it matches the id only as a complete JSON string. In p1
    // the note has a space before the id and ref has a "0" after it, so neither counts as a
    // leftover.
    EXPECT_EQ(UNWRAP(st.text(1)).find("\"" + owner + "\"") == std::string::npos, e.swapped);
  }
  // The meta record is not changed here.
  EXPECT_EQ(UNWRAP(read_local_owner(conn()))->id, owner);
}

// After the move the owner holds one member row here: the cloud's, with the PIN set here as a
// change to send; or, when the cloud made none, the row made here queued whole. Either way no
// change waits for a row the cloud does not hold.
TEST_F(BooksLocalBusiness, AfterTheMoveTheOwnerKeepsOneMemberRowAndItsPin) {
  // Two businesses of one owner, for the two outcomes: the cloud returns no member row for the
  // first and one with its own id for the second.
  const std::string alone = create("Aisha", std::nullopt, {{"name", "Cafe"}});
  const std::string adopted = create("Aisha", std::nullopt, {{"name", "Bakery"}});
  const std::string owner = UNWRAP(read_local_owner(conn()))->id;
  const std::string hash = "$2b$08$ETNLuIBPMvTpqZO9jEp06OKNqG04sjrN6iUqF3TriY1OUjklTsNVS";
  const auto own_row = [&](const std::string& business) { return rows_of("business_members", business).at(0); };
  for (const std::string& business : {alone, adopted}) {
    const std::string member = own_row(business)["id"].get<std::string>();
    // Creating a business queues nothing, so this PIN change is the only waiting member entry of
    // each business, and it names a row id the cloud has never seen.
    UNWRAP(in_tx([&](Tx& tx) {
      return update_row(tx, make_change_context(owner, business), "business_members", member,
                        {{"pos_pin_hash", hash}, {"pos_pin", nullptr}}, "Till PIN");
    }));
  }
  // Flattens each waiting member entry to "operation row user hash label". A field missing from
  // the data shows as an empty part, so a partial entry fails the comparison instead of throwing.
  const auto waiting = [&](const std::string& business) {
    std::vector<std::string> out;
    for (const auto& e : UNWRAP(pending_outbox_batch(conn(), 100))) {
      if (e.business_id == business && e.table_name == "business_members") {
        out.push_back(std::string(outbox_op_text(e.op)) + " " + e.row_id + " " + e.data->value("user_id", "") + " " +
                      e.data->value("pos_pin_hash", "") + " " + e.label.value_or(""));
      }
    }
    return out;
  };

  // Read before settling, to show that the queued insert keeps the id made here.
  const std::string made_here = own_row(alone)["id"];
  EXPECT_GT(UNWRAP(settle_moved_business(conn(), alone, "cloud-user", std::nullopt)), 0);
  // The waiting update has become a single insert of the full row, with the PIN in it and the
  // owner already swapped.
  EXPECT_EQ(waiting(alone), (std::vector<std::string>{"INSERT " + made_here + " cloud-user " + hash + " Owner's membership"}));
  EXPECT_EQ(rows_of("business_members", alone).size(), 1u);

  // Has a different id from the row made here and no PIN, so the hash found afterwards can only
  // have come from the local row.
  const Json cloud_row = {{"id", "0-owner"}, {"business_id", adopted}, {"user_id", "cloud-user"}, {"role", "owner"}};
  UNWRAP(settle_moved_business(conn(), adopted, "cloud-user", cloud_row));
  const auto members = rows_of("business_members", adopted);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["id"], "0-owner");
  EXPECT_EQ(members[0]["pos_pin_hash"], hash);
  // The change now targets the cloud's row id and keeps its original label, so sending it updates
  // a row that exists there.
  EXPECT_EQ(waiting(adopted), (std::vector<std::string>{"UPDATE 0-owner cloud-user " + hash + " Till PIN"}));
  EXPECT_FALSE(local(adopted));
}

}  // namespace
}  // namespace pos::test
