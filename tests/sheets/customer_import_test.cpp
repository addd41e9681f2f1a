// A customer list turned into an import plan: headings, the heading row, tidied fields, open
// balances, duplicates against existing customers and earlier rows, and rows without a name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sheets/customer_import.hpp"

namespace pos {
namespace {

// The refusal is compared as a whole, so a change to its wording has to be made here too.
constexpr const char* kNoNameColumn =
    "No column of names was found. The file needs a header row with a Name (or Customer) column.";

// Case, outer spaces, hyphens and underscores do not stop a heading from being recognised. When
// two headings mean the same field the first column keeps it: `Email:` and `Full  Name` do not
// displace columns 1 and 0. `Phone #` leaves no entry here.
TEST(CustomerImportHeadings, HeadingsNameTheirFields) {
  const std::vector<std::string> cells = {" Customer Name ", "E-mail", "Mobile_Number", "ATOLL", "Island",
                                          "Phone #", "Email:", "Full  Name", "tin_number", "Balance Due"};
  const CustomerColumns expected = {{"name", 0}, {"email", 1}, {"mobile", 2}, {"state", 3},
                                    {"city", 4}, {"tin", 8},   {"balance", 9}};
  EXPECT_EQ(header_columns(cells), expected);

  // Numbers are reduced to a key for comparison, with the 960 prefix dropped so that local and
  // international spellings meet. A number as short as `12345` gives an empty key, and an empty
  // key matches nobody.
  EXPECT_EQ(phone_digits("+960 777-1234"), "7771234");
  EXPECT_EQ(phone_digits("9607771234"), "7771234");
  EXPECT_EQ(phone_digits("777 1234"), "7771234");
  EXPECT_EQ(phone_digits("12345"), "");
  // Spaces, including the no-break space U+00A0, are removed and letters are put in upper case.
  EXPECT_EQ(tin_key(" gst 1234\u00A056 "), "GST123456");
}

TEST(CustomerImportHeadings, HeadingRowFoundInTheFirstFifteen) {
  const SheetRows titled = {{"Customer list 2024"}, {}, {"Name", "Phone"}, {"Ali", "7771234"}};
  const auto plan = customers_from_sheet({}, titled, false);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(find_header_row(titled), 2u);
  EXPECT_EQ(plan->headers, (std::vector<std::string>{"Name", "Phone"}));
  ASSERT_EQ(plan->rows.size(), 1u);
  EXPECT_EQ(plan->rows[0].line, 4u);

  // Only a name heading is not enough: the title row is taken and names nothing.
  const SheetRows name_only = {{"Customer list 2024"}, {}, {"Name"}, {"Ali"}};
  const auto refused = customers_from_sheet({}, name_only, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoNameColumn);

  // The fifteen filler rows push the real headings to index 15, just past the rows searched. The
  // search then falls back to row 0, which names no column, so the sheet is refused.
  SheetRows deep(15, std::vector<std::string>{"x"});
  deep.push_back({"Name", "Email"});
  deep.push_back({"Ali", "a@b.mv"});
  EXPECT_EQ(find_header_row(deep), 0u);
  EXPECT_FALSE(customers_from_sheet({}, deep, false));
  EXPECT_FALSE(customers_from_sheet({}, SheetRows{}, false));
}

TEST(CustomerImportRows, FieldsAreTidied) {
  // `Acme Ltd` has no name and takes its company's. Ali's company differs only in case and his two
  // numbers are the same phone, so neither leaves a note. The last row has one cell, and its
  // missing cells read as empty.
  const SheetRows sheet = {
      {"Name", "Company", "Mobile", "Phone", "Street", "Island", "Atoll", "Zip", "Country", "TIN", "Notes", "Balance",
       "Email"},
      {"", "Acme Ltd", "7771234", "", "", "", "", "", "", "", "", "", ""},
      {"Ali", "ALI", "960 777 1235", "+960 7771235", "", "", "", "", "", "", "", "", ""},
      {"Ali Traders Rep", "Ali Traders", "7771236", "3331234", "", "", "", "", "", "", "Pays late", "", ""},
      {"Sara", "", "", "3331237", "H. Blue", "Male", "Kaafu", "20026", "Maldives", "", "", "(1,250.50)", " Sara@Mail.MV "},
      {"Tom", "", "+44 20 7946 0958", "", "1 High St", "London", "", "", "Sri Lanka", "gst 12 34", "", "MVR 300", ""},
      {"Ana", "", "777-12", "", "", "", "", "", "MV", "", "", "abc", ""},
      {"Bo", "", "", "", "", "", "", "", "republic of MALDIVES", "", "", "1.2.3", ""},
      {"  ", " ", ""},
      {"Short"},
  };
  const auto plan = customers_from_sheet({}, sheet, false);
  ASSERT_TRUE(plan) << plan.error();
  const auto& rows = plan->rows;
  ASSERT_EQ(rows.size(), 8u);  // the blank row gives nothing

  struct Want {
    std::string name, mobile, type, notes, address;
  };
  // A company or a TIN makes the type `business`; Tom has just a TIN. Sara's mobile is taken from
  // her Phone column. `777-12` is too short to tidy and is kept as typed. The country joins the
  // address for Sri Lanka but not for any spelling of Maldives used here.
  const std::vector<Want> want = {
      {"Acme Ltd", "+960 7771234", "business", "", ""},
      {"Ali", "+960 7771235", "business", "", ""},
      {"Ali Traders Rep", "+960 7771236", "business", "Company: Ali Traders\nPhone: 3331234\nPays late", ""},
      {"Sara", "+960 3331237", "individual", "", "H. Blue, Male, Kaafu, 20026"},
      {"Tom", "+44 20 7946 0958", "business", "", "1 High St, London, Sri Lanka"},
      {"Ana", "777-12", "individual", "", ""},
      {"Bo", "", "individual", "", ""},
      {"Short", "", "individual", "", ""},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name) << i;
    EXPECT_EQ(rows[i].mobile, want[i].mobile) << i;
    EXPECT_EQ(rows[i].type, want[i].type) << i;
    EXPECT_EQ(rows[i].notes, want[i].notes) << i;
    EXPECT_EQ(rows[i].address, want[i].address) << i;
  }
  EXPECT_EQ(rows[0].line, 2u);
  EXPECT_EQ(rows[7].line, 10u);  // the blank row still counts in the lines
  EXPECT_EQ(rows[3].email, "sara@mail.mv");
  EXPECT_EQ(rows[3].street, "H. Blue");
  EXPECT_EQ(rows[3].island, "Male");
  EXPECT_EQ(rows[3].atoll, "Kaafu");
  // Brackets mean a negative amount, so `(1,250.50)` is read as -1250.5.
  EXPECT_DOUBLE_EQ(rows[3].balance, -1250.5);
  EXPECT_EQ(rows[3].issues, (std::vector<std::string>{
                                "Open balance -1250.50 in the file is not imported: raise an invoice for money owed."}));
  EXPECT_EQ(rows[4].tin_number, "GST1234");
  EXPECT_DOUBLE_EQ(rows[4].balance, 300);
  // Text that is not a number, such as `abc` or `1.2.3`, counts as a balance of 0 and raises no
  // issue.
  EXPECT_DOUBLE_EQ(rows[5].balance, 0);
  EXPECT_TRUE(rows[5].issues.empty());
  EXPECT_DOUBLE_EQ(rows[6].balance, 0);
  // Issues do not hold a row back: Sara is still counted for import.
  EXPECT_EQ(plan->to_import, 8u);

  // With a postal address form the island line is the postcode and the town.
  const auto postal = customers_from_sheet({}, sheet, true);
  ASSERT_TRUE(postal);
  EXPECT_EQ(postal->rows[3].island, "20026 Male");
  EXPECT_EQ(postal->rows[4].island, "London");
}

TEST(CustomerImportRows, DuplicatesAndMatches) {
  // The third customer's name is a number, so it is shown as empty text in messages, but the
  // customer still matches by e-mail.
  auto existing = parse_json(R"([
      {"name":" Hassan ","email":"old@shop.mv","mobile":"+960 7770000","tin_number":"tin 9"},
      {"name":"Second Hassan","mobile":"7770000"},
      {"name":5,"email":"Fatima@Shop.MV"},
      {"name":"Ibrahim","tin_number":"TIN 1"}])");
  ASSERT_TRUE(existing);
  const std::vector<Json> customers(existing->begin(), existing->end());
  const SheetRows sheet = {
      {"Customer", "Email", "Mobile", "TIN"},
      {"HASSAN", "new@shop.mv", "", ""},          // 2: same name as an existing customer
      {"Fatima A", "fatima@shop.mv", "", ""},     // 3: same e-mail as a customer without a text name
      {"Mariyam", "m@x.mv", "7771234", ""},       // 4: imported
      {"Aminath", "M@X.MV", "", ""},              // 5: same e-mail as row 4
      {"Mariyam", "", "", ""},                    // 6: same name as row 4
      {"Mariyam", "other@x.mv", "", ""},          // 7: names row 4 again, not row 6
      {"Moosa", "", "+960 777-1234", "tin1"},     // 8: phone as row 4, TIN as Ibrahim
      {"Ahmed", "", "7770000", ""},               // 9: phone as the later of two customers
      {"", "", "7779999", ""},                    // 10: no name
      {"Zara", "", "", "TIN1"},                   // 11: TIN as Ibrahim (existing first)
  };
  const auto plan = customers_from_sheet(customers, sheet, false);
  ASSERT_TRUE(plan) << plan.error();
  const auto& rows = plan->rows;
  ASSERT_EQ(rows.size(), 10u);

  struct Want {
    std::optional<std::string> duplicate_of;
    std::vector<std::string> issues;
    std::optional<std::string> error;
  };
  // A shared name or e-mail makes a row a duplicate, whereas a shared phone or TIN only adds an
  // issue and the row is still imported. Names are shown as stored, so ` Hassan ` keeps its
  // spaces.
  const std::vector<Want> want = {
      {" Hassan , already a customer (same name)", {}, std::nullopt},
      {", already a customer (same email)", {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {"row 4 (same email)", {}, std::nullopt},
      {"row 4 (same name)", {}, std::nullopt},
      {"row 4 (same name)", {}, std::nullopt},
      {std::nullopt, {"Same phone number as row 4", "Same TIN as Ibrahim, already a customer"}, std::nullopt},
      {std::nullopt, {"Same phone number as Second Hassan, already a customer"}, std::nullopt},
      {std::nullopt, {}, "No name"},
      {std::nullopt, {"Same TIN as Ibrahim, already a customer"}, std::nullopt},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].line, i + 2) << i;
    EXPECT_EQ(rows[i].duplicate_of, want[i].duplicate_of) << i;
    EXPECT_EQ(rows[i].issues, want[i].issues) << i;
    EXPECT_EQ(rows[i].error, want[i].error) << i;
  }
  // Each of the ten rows falls under one count: rows 4, 8, 9 and 11 are imported, 2, 3, 5, 6 and 7
  // are duplicates, and row 10 is the error.
  EXPECT_EQ(plan->to_import, 4u);
  EXPECT_EQ(plan->duplicates, 5u);
  EXPECT_EQ(plan->errors, 1u);

  const OrderedJson written = write_customer_import_plan(*plan);
  EXPECT_EQ(dump_json(written["columns"]), R"({"email":1,"mobile":2,"name":0,"tin":3})");
  // A row with an error is still written with its tidied fields. `duplicateOf` is left out when
  // unset, not written as null.
  EXPECT_EQ(dump_json(written["rows"][8]),
            R"({"line":10,"name":"","mobile":"+960 7779999","email":"","address":"","street":"","island":"",)"
            R"("atoll":"","tinNumber":"","type":"individual","notes":"","balance":0.0,"issues":[],"error":"No name"})");
  EXPECT_EQ(dump_json(written["rows"][3]["duplicateOf"]), "\"row 4 (same email)\"");
  EXPECT_EQ(written["toImport"], 4);
  EXPECT_EQ(written["errors"], 1);
}

}  // namespace
}  // namespace pos
