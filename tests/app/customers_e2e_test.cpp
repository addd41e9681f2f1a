// Customers through the headless shell on a prepared data directory, with FakeCloud as the cloud:
// the list of a shop of 2,500 customers with its searches and filters, the tag counts, saving and
// deleting online and offline, the duplicate check, a customer's history, the import of a CSV
// and an xlsx file, and the business registry.
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos::test {
namespace {

// The tests start the headless app on a data directory that CustomerShop prepares, send it
// commands by name and compare the answers with the local store and the fake cloud. CustomerShop
// adds a business, its owner and the test's own rows, then copies b1 to the store, so it must be
// built before a HeadlessRun opens the directory. Changes wait in the outbox and are sent in the
// background, which is why their arrival is checked with eventually. A run pointed at a closed
// port is offline, and a later run on the same directory sends what it left.
class CustomerShop : public CloudShop {
 public:
  // The callback runs before copy_to_store, so the rows it adds are there to be copied. The
  // customer of b2 is there for the commands that must answer as if it did not exist.
  CustomerShop(FakeCloud& cloud, const std::function<void(CustomerShop&)>& more) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"country", "MV"},
                       {"timezone", "Indian/Maldives"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_customers", {{"id", "far"}, {"business_id", "b2"}, {"name", "Far Away"}});
    more(*this);
    copy_to_store("b1");
  }
  // The business is set here whatever the row says, so a test can't put a customer in another shop
  // by mistake; row does the same for the other tables.
  void customer(Json row) {
    row["business_id"] = "b1";
    add("cloud_customers", std::move(row));
  }
  void row(const std::string& table, Json row) {
    row["business_id"] = "b1";
    add(table, std::move(row));
  }
};

// A missing key gives an empty text, but a value that is there and isn't text makes value throw,
// so use this on text fields.
std::vector<std::string> field_of(const Json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value(key, std::string()));
  return out;
}

bool cloud_has(FakeCloud& cloud, const std::string& table, const std::string& id) {
  for (const auto& r : cloud.rows(table)) {
    if (r.value("id", std::string()) == id) return true;
  }
  return false;
}

TEST(CustomersEndToEnd, ListingSearchingFilteringAndCountingTags) {
  RunEnvironment env;
  FakeCloud cloud;
  CustomerShop shop(cloud, [](CustomerShop& s) {
    // 2,500 numbered customers and the seven below make 2,507, so a first page of 2,000 leaves
    // 507. The four-digit numbers make the order by name the same as the order by number.
    for (int i = 0; i < 2500; ++i) {
      const std::string n = fmt::format("{:04}", i);
      Json c = {{"id", "c-" + n}, {"name", "Customer " + n}};
      if (i < 12) c["tags"] = {"vip"};
      if (i >= 12 && i < 15) c["tags"] = {"new"};
      s.customer(std::move(c));
    }
    // Differs from "Customer 2100" by case alone, so the two names count as equal and the id
    // decides: c-2100 comes at 100 on the second page and zz-dup right after it.
    s.customer({{"id", "zz-dup"}, {"name", "customer 2100"}});
    // These two names differ where the search "a_b" has its underscore. Were it a LIKE wildcard,
    // "Taxb Shop" would be found as well.
    s.customer({{"id", "t1"}, {"name", "Ta_b Store"}});
    s.customer({{"id", "t2"}, {"name", "Taxb Shop"}});
    // A customer without a type has to be found under the kind individual.
    s.customer({{"id", "t3"}, {"name", "Tess NoType"}});
    s.customer({{"id", "t4"}, {"name", "Tess Individual"}, {"type", "individual"}});
    s.customer({{"id", "t5"}, {"name", "Tess Business"}, {"type", "business"}, {"customer_group", "All"}});
    s.customer({{"id", "t6"}, {"name", "Vip Text"}, {"tags", "vip"}});
  });
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());

  // Without an offset the first 2,000 by name; with offset 2000 the rest, equal names by id.
  const Json first = run.value("customers");
  ASSERT_EQ(first.size(), 2000u);
  EXPECT_EQ(first[0]["name"], "Customer 0000");
  EXPECT_EQ(first[1999]["name"], "Customer 1999");
  const Json rest = run.value("customers", {{"offset", 2000}});
  ASSERT_EQ(rest.size(), 507u);
  EXPECT_EQ(rest[0]["name"], "Customer 2000");
  EXPECT_EQ(rest[100]["id"], "c-2100");
  EXPECT_EQ(rest[101]["id"], "zz-dup");
  EXPECT_EQ(field_of(Json(std::vector<Json>(rest.end() - 6, rest.end())), "name"),
            (std::vector<std::string>{"Ta_b Store", "Taxb Shop", "Tess Business", "Tess Individual", "Tess NoType",
                                      "Vip Text"}));
  EXPECT_EQ(run.value("customers", {{"offset", 2000}, {"limit", 2}}).size(), 2u);

  // A search of blanks is no search at all and gives the same first 2,000.
  EXPECT_EQ(field_of(run.value("customers", {{"search", "   "}}), "id"), field_of(first, "id"));
  const Json fifty = run.value("customers", {{"search", "50"}});
  // 25 numbers end in 50 (0050 to 2450), and 0500 to 0509 and 1500 to 1509 add 20 more, which
  // makes 45.
  EXPECT_EQ(fifty.size(), 45u);  // "Customer 0050", "Customer 0150", "Customer 0500", ...
  // No name holds a percent sign, yet the same 45 come back, so the sign isn't looked for as text.
  EXPECT_EQ(run.value("customers", {{"search", "50%"}}), fifty);
  EXPECT_EQ(field_of(run.value("customers", {{"search", "a_b"}}), "name"), std::vector<std::string>{"Ta_b Store"});
  EXPECT_EQ(field_of(run.value("customers", {{"search", "Tess"}, {"kind", "individual"}}), "name"),
            (std::vector<std::string>{"Tess Individual", "Tess NoType"}));
  EXPECT_EQ(field_of(run.value("customers", {{"kind", "business"}}), "name"), std::vector<std::string>{"Tess Business"});
  EXPECT_EQ(field_of(run.value("customers", {{"group", "All"}}), "name"), std::vector<std::string>{"Tess Business"});
  // In lower case, "all" means no group filter, so the three customers named Tess come back. "All"
  // above is the name of a real group and finds one customer.
  EXPECT_EQ(run.value("customers", {{"search", "Tess"}, {"group", "all"}}).size(), 3u);
  const Json vip = run.value("customers", {{"tag", "vip"}});
  // The twelve with a list of tags, and t6 whose tags value is the plain text "vip".
  EXPECT_EQ(vip.size(), 13u);
  EXPECT_EQ(vip[12]["name"], "Vip Text");  // a tags text is found by the filter, not counted below

  EXPECT_EQ(run.value("customer_tags"), Json::parse(R"([["vip",12],["new",3]])"));
  // One null among a customer's tags can be saved, but it makes the whole tag count fail instead
  // of being passed over.
  run.value("save_customer", {{"row", {{"id", "c-0000"}, {"name", "Customer 0000"}, {"tags", {"vip", nullptr}}}}});
  EXPECT_EQ(run.error("customer_tags"), "Invalid column type Null at index: 0, name: value (expected Text)");
}

// The shops and runs are locals of the test bodies, so they end before the fake cloud they talk to
// does.
class CustomersOnline : public ::testing::Test {
 protected:
  RunEnvironment env_;
  FakeCloud cloud_;
};

TEST_F(CustomersOnline, SavingAndDeletingReachTheCloudAlsoFromOffline) {
  CustomerShop shop(cloud_, [](CustomerShop& s) {
    s.customer({{"id", "c-kept"}, {"name", "Ann Lee"}, {"outstanding_balance", 20}, {"loyalty_points", 7},
                {"created_at", "2024-01-01T00:00:00.000000+00:00"}, {"updated_at", "2024-01-01T00:00:00.000000+00:00"}});
    s.customer({{"id", "c-sold"}, {"name", "Sold Sam"}});
    // A cancelled sale is still a record that points at the customer, and it stops the deletion
    // below.
    s.row("cloud_transactions", {{"id", "t1"}, {"customer_id", "c-sold"}, {"status", "cancelled"}});
    s.customer({{"id", "c-invoiced"}, {"name", "Ivy"}, {"outstanding_balance", 30}});
    s.row("cloud_invoices", {{"id", "i1"}, {"customer_id", "c-invoiced"}, {"total", 30}});
    // A balance below zero blocks a deletion too. To the cent, -0.006 comes to -0.01 and blocks
    // it, while the -0.004 of c-tiny comes to 0.00 and doesn't.
    s.customer({{"id", "c-wallet"}, {"name", "Wally"}, {"wallet_balance", -0.006}});
    // A name that isn't text can't be shown, so the refusal below speaks of "This customer".
    s.customer({{"id", "c-noname"}, {"name", 42}, {"outstanding_balance", 5}});
    s.customer({{"id", "c-tiny"}, {"name", "Tiny"}, {"outstanding_balance", -0.004}});
    s.customer({{"id", "c-gone"}, {"name", "Gone Later"}});
  });
  std::string offline_id;
  {
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    // The blanks around the name are stored as typed, while the outbox label below is trimmed.
    // Another customer called Ann Lee doesn't stop the save.
    const Json ann = run.value("save_customer", {{"row", {{"name", " Ann Lee "}, {"email", "ann@reef.test"}}}});
    EXPECT_EQ(ann["name"], " Ann Lee ");
    EXPECT_EQ(ann["is_active"], true);
    EXPECT_EQ(ann["outstanding_balance"], 0);
    EXPECT_EQ(ann["loyalty_points"], 0);
    EXPECT_EQ(ann["type"], "individual");
    EXPECT_EQ(ann["business_id"], "b1");
    const std::string ann_id = ann["id"];
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = ?1", {ann_id}), 1);
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = ?1 AND op = 'INSERT' AND label = 'Customer Ann Lee'",
                        {ann_id}),
              1);

    // An edit keeps what the till and the cloud keep, and the row's business and birth; it sends
    // only what it changed (the name came back as it was).
    const Json edited = run.value("save_customer", {{"row", {{"id", "c-kept"}, {"name", "Ann Lee"}, {"notes", "regular"},
                                                             {"outstanding_balance", 500}, {"loyalty_points", 99},
                                                             {"business_id", "b2"}, {"created_at", "1999-01-01"}}}});
    EXPECT_EQ(edited["outstanding_balance"], 20);
    EXPECT_EQ(edited["loyalty_points"], 7);
    EXPECT_EQ(edited["business_id"], "b1");
    EXPECT_EQ(edited["created_at"], "2024-01-01T00:00:00.000000+00:00");
    EXPECT_EQ(edited["notes"], "regular");
    // updated_at is the one changed field that the caller did not send. The balance, points,
    // business and creation time that were sent are missing from the list, just as they are from
    // the saved row.
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = 'c-kept' AND op = 'UPDATE' AND "
                        "changed = '[\"notes\",\"updated_at\"]' AND label = 'Customer Ann Lee'"),
              1);
    EXPECT_EQ(run.error("save_customer", {{"row", {{"name", " \t "}}}}), "The customer needs a name.");
    // An id of "" or null is a new customer, without the new customer's defaults.
    for (const Json& id : {Json(""), Json(nullptr)}) {
      const Json made = run.value("save_customer", {{"row", {{"id", id}, {"name", "Bea"}, {"outstanding_balance", 9}}}});
      // 36 characters is the length of a UUID written as text, so a fresh id was made. The balance
      // of 9 that came with the row is dropped, not stored.
      EXPECT_EQ(made["id"].get<std::string>().size(), 36u);
      EXPECT_FALSE(made.contains("outstanding_balance"));
      EXPECT_FALSE(made.contains("is_active"));
    }

    // Refusals in the table's order; each leaves the row and queues nothing.
    const std::string kept = " on record, so they can't be deleted. Their records still point at them.";
    const std::string owes = " has a balance on their account, so they can't be deleted.";
    // Ivy has an invoice and also owes 30, and the answer names the invoice: records are checked
    // before the balance. A customer of another business gets the same answer as one who doesn't
    // exist.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"c-sold", "Sold Sam has sales" + kept},      {"c-invoiced", "Ivy has invoices or quotes" + kept},
        {"c-wallet", "Wally" + owes},                 {"c-noname", "This customer" + owes},
        {"far", "That customer is not here."},        {"nobody", "That customer is not here."}};
    for (const auto& [id, answer] : refused) {
      EXPECT_EQ(run.error("delete_customer", {{"id", id}}), answer) << id;
    }
    EXPECT_FALSE(run.row("cloud_customers", "c-sold").is_null());
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE op = 'DELETE'"), 0);
    EXPECT_TRUE(run.value("delete_customer", {{"id", "c-tiny"}}).is_null());
    EXPECT_TRUE(run.row("cloud_customers", "c-tiny").is_null());
    // The label still carries the name, although the row itself is gone from the store.
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = 'c-tiny' AND op = 'DELETE' AND "
                        "label = 'Customer Tiny deleted'"),
              1);
    // The new customer has to arrive, the deleted one has to go and the queue has to be empty, all
    // in the same look. The empty queue also matters to the offline run below, which counts on
    // starting from zero.
    EXPECT_TRUE(eventually([&] {
      return cloud_has(cloud_, "cloud_customers", ann_id) && !cloud_has(cloud_, "cloud_customers", "c-tiny") &&
             run.pending_outbox() == 0;
    }));
  }
  {
    // The block above has ended its run by now, so two apps don't hold the same data directory at
    // once.
    HeadlessRun offline(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    offline_id = offline.value("save_customer", {{"row", {{"name", "Offline Olly"}}}})["id"];
    EXPECT_TRUE(offline.value("delete_customer", {{"id", "c-gone"}}).is_null());
    // One entry for the new customer and one for the deletion; the earlier run left nothing
    // pending.
    EXPECT_EQ(offline.pending_outbox(), 2);
  }
  // The cloud must be unchanged before the next run starts, or its arrival check would prove
  // nothing.
  EXPECT_FALSE(cloud_has(cloud_, "cloud_customers", offline_id));
  EXPECT_TRUE(cloud_has(cloud_, "cloud_customers", "c-gone"));
  HeadlessRun online(shop.data(), cloud_.range_url(), shop.credentials());
  // This run is not waited for with wait_online, so the longer limit has to cover connecting as
  // well as sending.
  EXPECT_TRUE(eventually([&] {
    return online.pending_outbox() == 0 && cloud_has(cloud_, "cloud_customers", offline_id) &&
           !cloud_has(cloud_, "cloud_customers", "c-gone");
  }, std::chrono::seconds(60)));
}

TEST_F(CustomersOnline, DuplicatesWhileACustomerIsEntered) {
  CustomerShop shop(cloud_, [](CustomerShop& s) {
    s.customer({{"id", "d1"}, {"name", "acme trading"}});
    s.customer({{"id", "d2"}, {"name", "Phone Person"}, {"mobile", "1234567"}, {"email", "phone@reef.test"}});
    // Six customers share one address and are added out of order. The answer must be sorted by id
    // and stop at five, so s6 is left out.
    for (const char* id : {"s6", "s2", "s5", "s1", "s4", "s3"}) s.customer({{"id", id}, {"email", "shared@reef.test"}});
  });
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  struct Case {
    Json args;
    std::vector<std::string> ids;
  };
  // Names match without regard to case or outer blanks, but a double space inside still counts as
  // a difference. "+99 123-4567" matches 1234567 by the digits it ends with, while 123456 is one
  // short and finds nobody. except leaves out the customer being edited, a customer matched by
  // both phone and email is listed once, and null counts as not given.
  const std::vector<Case> cases = {
      {{{"name", "  ACME Trading "}}, {"d1"}},
      {{{"name", "Acme  Trading"}}, {}},
      {{{"mobile", "+99 123-4567"}}, {"d2"}},
      {{{"mobile", "123456"}}, {}},
      {{{"email", "shared@reef.test"}}, {"s1", "s2", "s3", "s4", "s5"}},
      {{{"name", "acme trading"}, {"except", "d1"}}, {}},
      {{{"mobile", "1234567"}, {"email", "PHONE@reef.test"}}, {"d2"}},
      {{{"name", nullptr}, {"mobile", nullptr}, {"email", nullptr}, {"except", nullptr}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(field_of(run.value("customer_duplicates", c.args), "id"), c.ids) << c.args;
}

TEST_F(CustomersOnline, AWorkedHistoryNewestFirst) {
  CustomerShop shop(cloud_, [](CustomerShop& s) {
    // This 60 is what the customer owes now apart from invoices. The invoice's open part is added
    // to it when the history is worked out.
    s.customer({{"id", "c1"}, {"name", "Ann"}, {"outstanding_balance", 60}});
    // One sale gives two entries, the sale and the points earned. Of its total of 100, just the 60
    // paid by credit adds to what is owed.
    s.row("cloud_transactions", Json::parse(R"({"id":"t1","customer_id":"c1","transaction_number":"T-1",
      "created_at":"2025-01-05T10:00:00.000000+00:00","total":100,"items":[{},{},{}],
      "payments":[{"method":"cash","amount":40},{"method":"credit","amount":60}],"loyalty_points_earned":10})"));
    // The payment of 500 MVR below is worth 32.43 USD at 15.42, which leaves the 67.57 of
    // balance_due.
    s.row("cloud_invoices", Json::parse(R"({"id":"i1","customer_id":"c1","invoice_number":"INV-1","status":"partial",
      "currency":"USD","total":100,"exchange_rate":15.42,"balance_due":67.57,"issue_date":"2025-01-10"})"));
    // The payment names no customer; it belongs to this history through its invoice.
    s.row("cloud_invoice_payments", Json::parse(R"({"id":"ip1","invoice_id":"i1","amount":500,"currency":"MVR",
      "payment_method":"bank_transfer","paid_at":"2025-01-12T09:00:00.000000+00:00"})"));
    s.row("cloud_customer_payments", Json::parse(R"({"id":"cp1","customer_id":"c1","amount":100,
      "payment_method":"cash","received_at":"2025-01-15T08:00:00.000000+00:00"})"));
  });
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  const Json history = run.value("customer_activity", {{"customerId", "c1"}});
  EXPECT_EQ(field_of(history, "kind"),
            (std::vector<std::string>{"payment", "invoice_payment", "invoice", "loyalty", "sale", "opening"}));
  EXPECT_EQ(field_of(history, "description"),
            (std::vector<std::string>{"Paid on account by cash", "Payment by bank transfer",
                                      "Invoice issued (USD 100.00 at 15.42)", "Earned 10 points",
                                      "3 items \u00b7 on account", "Owed before the history on this computer"}));
  std::vector<double> after;
  for (const auto& e : history) after.push_back(e["owedAfter"]);
  // The newest figure is 60 plus 67.57 x 15.42 = 1041.93, so 1101.93. Going back, each payment is
  // added again (100, then 500) and each debt taken off: 1701.93 less the invoice's 1542 is
  // 159.93, and less the 60 on credit is 99.93. Points change nothing. The 99.93 that no entry
  // explains becomes the opening line.
  EXPECT_EQ(after, (std::vector<double>{1101.93, 1201.93, 1701.93, 159.93, 159.93, 99.93}));
  EXPECT_EQ(history[2]["amount"], 1542);
  EXPECT_EQ(history[3]["points"], 10);
  EXPECT_EQ(history[5]["amount"], 99.93);
  EXPECT_EQ(run.value("customer_activity", {{"customerId", "c1"}, {"limit", 0}}), Json::array());
  // The limit cuts the list after the sums are done: the single entry has the same owedAfter as in
  // the full history.
  EXPECT_EQ(run.value("customer_activity", {{"customerId", "c1"}, {"limit", 1}}), Json::array({history[0]}));
  EXPECT_EQ(run.error("customer_activity", {{"customerId", "nobody"}}), "That customer is not here.");
  EXPECT_EQ(run.error("customer_activity", {{"customerId", "far"}}), "That customer is not here.");
}

// An xlsx of one sheet, its cells inline texts or numbers.
std::string one_sheet_xlsx(const std::vector<std::vector<std::string>>& rows) {
  // Neither rows nor cells carry a reference such as A1, so their place in the sheet is given by
  // their order alone.
  std::string sheet = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (const auto& row : rows) {
    sheet += "<row>";
    for (const auto& cell : row) {
      // A cell of digits becomes a number, so the phone numbers reach the import as numbers and
      // not as text. Other texts go into the XML unescaped, so callers must keep out characters
      // such as & and <.
      const bool number = !cell.empty() && cell.find_first_not_of("0123456789") == std::string::npos;
      sheet += number ? "<c><v>" + cell + "</v></c>" : R"(<c t="inlineStr"><is><t>)" + cell + "</t></is></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  // The reader gets from the workbook to the sheet by rId1, which the relationships file ties to
  // worksheets/sheet1.xml. The id and the path have to change in both places together.
  return sheets::testing::zip_package(
      {{"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="rel">)"
        R"(<sheets><sheet name="Customers" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", sheet}});
}

TEST_F(CustomersOnline, ImportingACsvThenAnXlsxFile) {
  CustomerShop shop(cloud_, [](CustomerShop& s) { s.customer({{"id", "e1"}, {"name", "Existing Person"}}); });
  const auto csv = shop.data() / "customers.csv";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a command reads it. Binary mode keeps the line ends as written on every platform.
  std::ofstream(csv, std::ios::binary) << "Customer Name,Mobile,Email,Address,Island,Atoll,Open Balance,TIN,Notes\r\n"
                                          "Ann Lee,7771234,ANN@reef.test,Majeedhee Magu,Male,Kaafu,,,\r\n"
                                          ",,,,,,,,\r\n"
                                          ",7772222,,,,,,,\r\n"
                                          "Existing Person,7773333,,,,,,,\r\n"
                                          "Bea Moosa,+960 777-1234,,,,,150,TIN 9,likes tea\r\n"
                                          "ann lee,7779999,,,,,,,\r\n";
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());

  // Only a picked file is read; a cancelled dialog answers null.
  const std::string picked = "Choose the file again: only a file picked or dropped here can be used.";
  EXPECT_EQ(run.error("plan_customer_import", {{"path", csv.string()}}), picked);
  // The dialog's answer is sent ahead of the command that opens it. This one cancels, and the file
  // must still be refused afterwards.
  run.send_line(Json{{"dialog", nullptr}});
  EXPECT_TRUE(run.value("pick_spreadsheet").is_null());
  EXPECT_EQ(run.error("read_spreadsheet", {{"path", csv.string()}}), picked);
  run.send_line(Json{{"dialog", {csv.string()}}});
  EXPECT_EQ(run.value("pick_spreadsheet"), csv.string());
  // Row 0 holds the headers, so the first customer is row 1.
  EXPECT_EQ(run.value("read_spreadsheet", {{"path", csv.string()}})[1][0], "Ann Lee");

  const Json plan = run.value("plan_customer_import", {{"path", csv.string()}});
  const Json expected = Json::parse(R"json({
    "headers":["Customer Name","Mobile","Email","Address","Island","Atoll","Open Balance","TIN","Notes"],
    "columns":{"balance":6,"city":4,"email":2,"mobile":1,"name":0,"notes":8,"state":5,"street":3,"tin":7},
    "rows":[
      {"line":2,"name":"Ann Lee","mobile":"+960 7771234","email":"ann@reef.test",
       "address":"Majeedhee Magu, Male, Kaafu","street":"Majeedhee Magu","island":"Male","atoll":"Kaafu",
       "tinNumber":"","type":"individual","notes":"","balance":0,"issues":[],"error":null,"duplicateOf":null},
      {"line":4,"name":"","mobile":"+960 7772222","email":"","address":"","street":"","island":"","atoll":"",
       "tinNumber":"","type":"individual","notes":"","balance":0,"issues":[],"error":"No name","duplicateOf":null},
      {"line":5,"name":"Existing Person","mobile":"+960 7773333","email":"","address":"","street":"","island":"",
       "atoll":"","tinNumber":"","type":"individual","notes":"","balance":0,"issues":[],"error":null,
       "duplicateOf":"Existing Person, already a customer (same name)"},
      {"line":6,"name":"Bea Moosa","mobile":"+960 7771234","email":"","address":"","street":"","island":"",
       "atoll":"","tinNumber":"TIN9","type":"business","notes":"likes tea","balance":150,
       "issues":["Open balance 150.00 in the file is not imported: raise an invoice for money owed.",
                 "Same phone number as row 2"],"error":null,"duplicateOf":null},
      {"line":7,"name":"ann lee","mobile":"+960 7779999","email":"","address":"","street":"","island":"","atoll":"",
       "tinNumber":"","type":"individual","notes":"","balance":0,"issues":[],"error":null,
       "duplicateOf":"row 2 (same name)"}],
    "toImport":2,"duplicates":2,"errors":1})json");
  EXPECT_EQ(plan, expected);
  // Every row ends with its two marks, in this order.
  const OrderedJson written = OrderedJson::parse(run.answer_text(run.send("plan_customer_import", {{"path", csv.string()}})));
  std::vector<std::string> row_keys;
  for (const auto& [key, value] : written["value"]["rows"][0].items()) row_keys.push_back(key);
  EXPECT_EQ(row_keys.back(), "duplicateOf");
  EXPECT_EQ(row_keys[row_keys.size() - 2], "error");

  const auto before = run.count("SELECT count(*) FROM outbox");
  EXPECT_EQ(run.value("import_customers", {{"path", csv.string()}}), 2);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox") - before, 2);
  // Both inserts share one group_id, so the import is queued as one group and not as separate
  // changes.
  EXPECT_EQ(run.count("SELECT count(DISTINCT group_id) FROM outbox WHERE op = 'INSERT' AND table_name = 'cloud_customers'"),
            1);
  // Gives null unless exactly one customer has the name, so a person imported twice fails the
  // checks just as a missing one does.
  const auto imported = [&](const std::string& name) {
    auto g = lock_db(*run.app().store);
    auto rows = select_rows(*g, "cloud_customers", "json_extract(data, '$.name') = ?1", {name}, "id", 10, 0);
    return rows && rows->size() == 1 ? rows->front() : Json();
  };
  Json ann = imported("Ann Lee");
  Json bea = imported("Bea Moosa");
  for (Json* doc : {&ann, &bea}) {
    ASSERT_TRUE(doc->is_object());
    // The id and the times are new in each run and can't be compared with fixed values.
    for (const char* key : {"id", "created_at", "updated_at"}) doc->erase(key);
  }
  EXPECT_EQ(ann, Json::parse(R"({"business_id":"b1","name":"Ann Lee","mobile":"+960 7771234","email":"ann@reef.test",
    "address":"Majeedhee Magu, Male, Kaafu","tin_number":null,"notes":null,"type":"individual","is_active":true,
    "outstanding_balance":0,"loyalty_points":0,"billing_address_data":{"name":"Ann Lee","phone":"+960 7771234",
    "email":"ann@reef.test","atoll":"Kaafu","island":"Male","address":"Majeedhee Magu"}})"));
  // Empty cells become null in the customer's own fields but stay empty texts inside
  // billing_address_data. The 150 from the file isn't carried over, so the outstanding balance
  // starts at 0.
  EXPECT_EQ(bea, Json::parse(R"({"business_id":"b1","name":"Bea Moosa","mobile":"+960 7771234","email":null,
    "address":null,"tin_number":"TIN9","notes":"likes tea","type":"business","is_active":true,
    "outstanding_balance":0,"loyalty_points":0,"billing_address_data":{"name":"Bea Moosa","phone":"+960 7771234",
    "email":"","atoll":"","island":"","address":""}})"));
  // The same file again: every row is now a duplicate or an error.
  EXPECT_EQ(run.value("import_customers", {{"path", csv.string()}}), 0);

  const auto xlsx = shop.data() / "More Customers.xlsx";
  std::ofstream(xlsx, std::ios::binary) << one_sheet_xlsx(
      {{"Name", "Mobile", "Email"}, {"Cara Ali", "7778888", "cara@reef.test"}, {"ANN LEE", "7770001", ""}});
  // A dropped file may be read just like a picked one, and no dialog is needed.
  run.send_line(Json{{"drop", {xlsx.string()}}});
  const Json book = run.value("plan_customer_import", {{"path", xlsx.string()}});
  EXPECT_EQ(book["rows"][0]["mobile"], "+960 7778888");
  // The first import made Ann Lee a customer, so the match is now with the store and not with
  // another row, again whatever the case of the letters.
  EXPECT_EQ(book["rows"][1]["duplicateOf"], "Ann Lee, already a customer (same name)");
  EXPECT_EQ(run.value("import_customers", {{"path", xlsx.string()}}), 1);
  EXPECT_EQ(imported("Cara Ali")["email"], "cara@reef.test");
  EXPECT_TRUE(eventually([&] { return run.pending_outbox() == 0; }));
}

// The registry's answers as FakeCloud's "retail-business-directory" function gives them.
class RegistryCloud {
 public:
  // The handler is kept by the fake cloud and captures nothing, so it doesn't depend on this
  // object. Requests it doesn't know get a 404 whose error text turns up in the warnings checked
  // at the end.
  explicit RegistryCloud(FakeCloud& cloud) {
    cloud.on_function("retail-business-directory", [](const FakeRequest& r) {
      const std::string below = r.path.substr(std::string("/functions/v1/retail-business-directory").size());
      if (below == "/business/acme-trading_2") return FakeReply{200, Json::parse(R"({"business":{"name":"Acme"}})")};
      if (below == "/business/empty") return FakeReply{200, Json::parse(R"({"business":null})")};
      if (below == "/business/other") return FakeReply{200, Json::parse(R"({"name":"Acme"})")};
      if (below == "/search" && r.param("q") == "corner shop") {
        return FakeReply{200, Json::parse(R"({"businesses":[{"slug":"corner-shop"}]})")};
      }
      if (below == "/search" && r.param("q") == "ab") return FakeReply{200, Json::parse(R"({"total":0})")};
      return FakeReply{404, Json{{"error", "No such business"}}};
    });
  }
};

TEST_F(CustomersOnline, TheBusinessRegistry) {
  RegistryCloud registry(cloud_);
  CustomerShop shop(cloud_, [](CustomerShop&) {});
  std::mutex mutex;
  std::vector<std::string> warnings;
  // Lines may be logged from another thread, so the list is filled under the mutex. Other warnings
  // are dropped, because the test counts the ones about the registry.
  const int log = add_log_destination(LogFilter::parse("warn"), [&](LogLevel, std::string_view line) {
    if (line.find("business registry") == std::string_view::npos) return;
    std::lock_guard lock(mutex);
    warnings.emplace_back(line);
  });
  {
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    // Counts the requests that reached the function, which shows whether a command answered by
    // itself or asked the registry.
    const auto asked = [&] { return cloud_.requests_to("/functions/v1/retail-business-directory").size(); };
    EXPECT_EQ(run.value("registry_business", {{"slug", "acme-trading_2"}}),
              Json::parse(R"({"business":{"name":"Acme"}})"));
    EXPECT_EQ(run.value("registry_business", {{"slug", "empty"}}), Json::parse(R"({"business":null})"));
    // A reply without a "business" key gives null, while the reply above that has the key with a
    // null value is passed on whole.
    EXPECT_TRUE(run.value("registry_business", {{"slug", "other"}}).is_null());
    EXPECT_EQ(asked(), 3u);
    // A blank, a slash, a letter outside ASCII or an empty slug gives null without a request, so
    // such text never becomes part of the path. The count below stays at 3.
    for (const char* slug : {"acme trading", "acme/..", "caf\u00e9", ""}) {
      EXPECT_TRUE(run.value("registry_business", {{"slug", slug}}).is_null()) << slug;
    }
    // One character after trimming is too short to search for. The accented letter is two bytes in
    // UTF-8 and still too short, so characters are counted and not bytes.
    EXPECT_EQ(run.value("registry_search", {{"query", " a "}}), Json::array());
    EXPECT_EQ(run.value("registry_search", {{"query", "\u00e9"}}), Json::array());
    EXPECT_EQ(asked(), 3u);

    EXPECT_EQ(run.value("registry_search", {{"query", " corner shop "}}), Json::parse(R"([{"slug":"corner-shop"}])"));
    EXPECT_EQ(cloud_.requests_to("/functions/v1/retail-business-directory").back().target,
              "/functions/v1/retail-business-directory/search?q=corner+shop&limit=10");
    EXPECT_EQ(run.value("registry_search", {{"query", "ab"}}), Json::array());  // no "businesses"

    EXPECT_TRUE(run.value("registry_business", {{"slug", "missing"}}).is_null());
    EXPECT_EQ(run.value("registry_search", {{"query", "nothing here"}}), Json::array());
    // Three from the first lookups, then the searches for "corner shop", "ab" and "nothing here"
    // and the lookup of "missing".
    EXPECT_EQ(asked(), 7u);
  }
  {
    HeadlessRun offline(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    // "a" would be too short to search for online, yet the answer is about the connection: that is
    // checked first.
    EXPECT_EQ(offline.error("registry_search", {{"query", "a"}}), "This needs an internet connection.");
    EXPECT_EQ(offline.error("registry_business", {{"slug", "acme"}}), "This needs an internet connection.");
  }
  // The destination refers to the mutex and the list, which are locals here, so it must be removed
  // before they go. Both runs have ended by now.
  remove_log_destination(log);
  std::lock_guard lock(mutex);
  // Just the two 404 answers warn. Refused slugs, short searches, replies without the expected key
  // and the offline errors add nothing.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find(" pos_cloud::account: the business registry could not be read: 404: No such business"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find(" pos_cloud::account: the business registry could not be searched: 404: No such business"),
            std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[0].find("WARN"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace pos::test
