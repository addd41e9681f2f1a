/*
 * Turns a sheet of customers into an import plan without storing anything. It looks for the header
 * row, maps known headings to fields, then builds a planned row from every later row that is not
 * blank. Each is compared with the existing customers and with the rows accepted above it, so the
 * rows must be taken from top to bottom. A missing name is an error, a repeated name or email
 * makes a duplicate, and a repeated phone number or TIN only adds an issue. The plan can then be
 * written as JSON.
 */
#include "sheets/customer_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Headings must be spelled as normalised_heading leaves a cell: lower case, single spaces, no
// underscores. Otherwise they never match. Hyphens are kept there, which is why "e-mail" needs its
// own entry beside "email".
struct FieldHeadings {
  std::string_view field;
  std::initializer_list<std::string_view> headings;
};

// The fields in the order a heading is tried against them; no heading names two fields.
const std::array<FieldHeadings, 13> kHeaderSynonyms = {{
    {"name", {"name", "customer", "customer name", "display name", "full name", "contact name", "client", "client name"}},
    {"company", {"company", "company name", "business", "business name", "organisation", "organization"}},
    {"street", {"street address", "address", "street", "address 1", "address line 1", "billing address",
                "billing street", "house", "house name"}},
    {"city", {"city", "island", "town", "billing city", "address 2", "address line 2"}},
    {"state", {"state", "atoll", "region", "province", "billing state"}},
    {"country", {"country", "billing country"}},
    {"zip", {"zip", "zip code", "postcode", "post code", "postal code"}},
    {"phone", {"phone", "telephone", "tel", "phone number", "work phone", "landline"}},
    {"mobile", {"mobile", "mobile number", "cell", "cell phone", "whatsapp", "contact number"}},
    {"email", {"email", "e-mail", "email address", "mail"}},
    {"tin", {"tin", "tin number", "tax id", "tax number", "gst", "gst number", "gst tin", "vat", "vat number",
             "tax registration"}},
    {"notes", {"notes", "note", "memo", "comments", "remarks"}},
    {"balance", {"open balance", "balance", "opening balance", "amount due", "outstanding", "balance due"}},
}};

// Trimmed, lower case, words split at white space and underscores and joined by one space.
std::string normalised_heading(std::string_view cell) {
  // Underscores become spaces before the split, so " Customer__Name " ends as "customer name".
  std::string lowered = lower_text(trim_ws(cell));
  std::ranges::replace(lowered, '_', ' ');
  std::string out;
  for (const auto word : split_white_space(lowered)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string ascii_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The import's match kinds, in the order they are searched.
enum Kind : std::size_t { kName, kEmail, kPhone, kTin, kKinds };
// Indexed by Kind, so the words must stay in the order of the enum; kKinds is the number of kinds,
// not a kind itself. The words appear in the messages about matches.
constexpr std::array<std::string_view, kKinds> kKindWords = {"name", "email", "phone number", "TIN"};

using Keys = std::array<std::string, kKinds>;

// Stored customers and sheet rows both go through here, so " Blue Reef " and "blue reef" meet
// under one key. The results must follow the order of Kind. An empty key means there is nothing to
// compare, and callers skip it, or all rows without an email would match each other.
Keys match_keys(std::string_view name, std::string_view email, std::string_view mobile, std::string_view tin) {
  return {lower_text(trim_ws(name)), lower_text(trim_ws(email)), phone_digits(mobile), tin_key(tin)};
}

// One map per kind, so an email is never compared with a name. The value says whom a key belongs
// to: a customer's name for stored ones, a line number for rows of the sheet.
template <class Value>
using KeyIndex = std::array<std::unordered_map<std::string, Value, TextHash, std::equal_to<>>, kKinds>;

// The open balance of a cell: "(1,250.50)" and "-1250.5" are negative, currency words dropped;
// 0 when what is left is not one number.
double balance_of(std::string_view cell) {
  // The sign is read from the ends of the cell before the other characters are dropped:
  // "(1,250.50)" is marked negative, reduced to "1250.50" and returned as -1250.5.
  const bool negative = cell.starts_with('-') || (cell.starts_with('(') && cell.ends_with(')'));
  std::string kept;
  for (const char c : cell) {
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  // An empty cell, a lone point or two points, as in "1.250.50", give 0 instead of a partly read
  // number.
  if (kept.empty() || std::ranges::count(kept, '.') > 1 || kept == ".") return 0;
  double value = 0;
  const auto r = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  // A run of digits beyond the range of a double also ends as 0.
  if (r.ec != std::errc() || r.ptr != kept.data() + kept.size()) return 0;
  return negative ? -value : value;
}

// Empty parts are skipped along with their separator, so a missing zip leaves just the city with
// no space in front.
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (const auto part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Matches the whole cell only: "Maldives" is recognised, "Maldives Road" is not. The cell has to
// be trimmed already.
bool names_the_country(std::string_view cell) {
  const std::string lowered = lower_text(cell);
  return lowered == "mv" || lowered == "mdv" || lowered == "maldives" || lowered == "republic of maldives";
}

}  // namespace

// Removes white space inside the number as well as around it: "1012345 gst 501" becomes
// "1012345GST501". The import uses this form both for matching and as the row's TIN.
std::string tin_key(std::string_view text) {
  std::string out;
  for (const auto word : split_white_space(text)) out += word;
  return upper_text(out);
}

CustomerColumns header_columns(std::span<const std::string> cells) {
  CustomerColumns columns;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string heading = normalised_heading(cells[i]);
    for (const auto& [field, headings] : kHeaderSynonyms) {
      // The first column for a field keeps it. With the headings Name, Client, Phone, name is
      // column 0 and phone column 2, and Client is left unused because name is taken.
      if (columns.contains(field)) continue;
      if (std::ranges::find(headings, heading) != headings.end()) {
        columns.emplace(std::string(field), i);
        break;
      }
    }
  }
  return columns;
}

std::size_t find_header_row(const SheetRows& rows) {
  // Looks at the first 15 rows at most. A row needs a name heading and one more known field, so a
  // title row holding just "Customer" is passed over. The fallback of 0 is also returned for an
  // empty sheet, so the caller has to check it against the number of rows.
  for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 15); ++i) {
    const CustomerColumns columns = header_columns(rows[i]);
    if (columns.size() >= 2 && columns.contains("name")) return i;
  }
  return 0;
}

// Fails as a whole only when no column of names is found. Problems of single rows are recorded in
// the plan, and the remaining rows are still read.
std::expected<CustomerImportPlan, std::string> customers_from_sheet(std::span<const Json> existing, const SheetRows& rows,
                                                                    bool postal_form) {
  CustomerImportPlan plan;
  const std::size_t header_row = find_header_row(rows);
  if (header_row < rows.size()) {
    for (const auto& cell : rows[header_row]) plan.headers.emplace_back(trim_ws(cell));
  }
  plan.columns = header_columns(plan.headers);
  // Only the name is required here. A sheet whose single known heading is Name still passes if
  // that is its first row, because find_header_row falls back to 0.
  if (!plan.columns.contains("name")) {
    return std::unexpected(std::string(
        "No column of names was found. The file needs a header row with a Name (or Customer) column."));
  }

  KeyIndex<std::string> customers;
  for (const Json& c : existing) {
    const auto text = [&](std::string_view key) { return json_str(c, key).value_or(""); };
    const Keys keys = match_keys(text("name"), text("email"), text("mobile"), text("tin_number"));
    for (std::size_t k = 0; k < kKinds; ++k) {
      // When several customers share a key, the last one is named in the messages.
      if (!keys[k].empty()) customers[k].insert_or_assign(keys[k], std::string(text("name")));
    }
  }
  // Holds accepted rows only, by the number shown to the user.
  KeyIndex<std::size_t> earlier;

  for (std::size_t r = header_row + 1; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    // Blank rows leave nothing in the plan, yet still count in the line numbers of the rows below
    // them.
    if (std::ranges::all_of(cells, [](const std::string& c) { return is_blank(c); })) continue;
    // Gives an empty view for a field without a column and for a row too short to reach it. The
    // view points into the sheet's rows, so what the plan keeps is copied.
    const auto cell = [&](std::string_view field) -> std::string_view {
      const auto it = plan.columns.find(field);
      if (it == plan.columns.end() || it->second >= cells.size()) return {};
      return trim_ws(cells[it->second]);
    };

    CustomerImportRow row;
    row.line = r + 1;
    std::vector<std::string> notes;
    const std::string_view company = cell("company");
    row.name = std::string(cell("name"));
    // The company stands in for a missing name. When both are given and differ beyond letter case,
    // the company is kept as a note so it is not lost.
    if (row.name.empty()) {
      row.name = std::string(company);
    } else if (!company.empty() && lower_text(company) != lower_text(row.name)) {
      notes.push_back("Company: " + std::string(company));
    }

    const std::string_view phone = cell("phone");
    // The mobile column comes first and the phone column fills in for it. If both are present, the
    // phone is noted only when phone_digits tells them apart.
    const std::string_view mobile_source = cell("mobile").empty() ? phone : cell("mobile");
    if (!cell("mobile").empty() && !phone.empty() && phone_digits(cell("mobile")) != phone_digits(phone)) {
      notes.push_back("Phone: " + std::string(phone));
    }
    row.tin_number = tin_key(cell("tin"));
    std::string address;
    // Joins the parts that are present and leaves out the country's own name: "12 Beach Road",
    // "Male" and "Maldives" give "12 Beach Road, Male".
    for (const auto part : {cell("street"), cell("city"), cell("state"), cell("zip"), cell("country")}) {
      if (part.empty() || names_the_country(part)) continue;
      if (!address.empty()) address += ", ";
      address += part;
    }
    row.address = std::move(address);
    if (!cell("notes").empty()) notes.emplace_back(cell("notes"));
    for (const auto& note : notes) {
      if (!row.notes.empty()) row.notes += '\n';
      row.notes += note;
    }

    // Seven digits are taken as a local number and ten starting with 960 as the same with its
    // country code, so "777-1234" and "+960 777 1234" both become "+960 7771234". Anything else
    // stays as the sheet has it.
    const std::string digits = ascii_digits(mobile_source);
    if (digits.size() == 7) row.mobile = "+960 " + digits;
    else if (digits.size() == 10 && digits.starts_with("960")) row.mobile = "+960 " + digits.substr(3);
    else row.mobile = std::string(mobile_source);

    row.email = lower_text(cell("email"));
    row.street = std::string(cell("street"));
    row.atoll = std::string(cell("state"));
    // The postal form puts the zip in front of the city, as in "20026 Male"; otherwise the zip
    // shows only in the joined address.
    row.island = postal_form ? joined({cell("zip"), cell("city")}, " ") : std::string(cell("city"));
    row.type = !row.tin_number.empty() || !company.empty() ? "business" : "individual";

    row.balance = balance_of(cell("balance"));
    // Zero covers a missing or unreadable balance too, so those raise no issue.
    if (row.balance != 0) {
      row.issues.push_back("Open balance " + money_text(row.balance, 2) +
                           " in the file is not imported: raise an invoice for money owed.");
    }

    // Checked after the other fields are filled, so the plan still shows what the row held. The
    // row is neither compared nor indexed.
    if (row.name.empty()) {
      row.error = "No name";
      plan.errors += 1;
      plan.rows.push_back(std::move(row));
      continue;
    }

    // Keys come from the cleaned row, so the mobile is compared in the form the plan shows.
    const Keys keys = match_keys(row.name, row.email, row.mobile, row.tin_number);
    // Name is tried before email, and stored customers before earlier rows; the first hit decides
    // the text of duplicate_of and ends the search.
    for (const std::size_t k : {kName, kEmail}) {
      if (keys[k].empty()) continue;
      const std::string kind(kKindWords[k]);
      if (const auto it = customers[k].find(keys[k]); it != customers[k].end()) {
        row.duplicate_of = it->second + ", already a customer (same " + kind + ")";
      } else if (const auto at = earlier[k].find(keys[k]); at != earlier[k].end()) {
        row.duplicate_of = "row " + std::to_string(at->second) + " (same " + kind + ")";
      }
      if (row.duplicate_of) break;
    }
    if (row.duplicate_of) {
      // Not indexed, so a later repeat names the first row, not this one.
      plan.duplicates += 1;
      plan.rows.push_back(std::move(row));
      continue;
    }

    // A match here leaves the row importable, and phone number and TIN can each add an issue.
    for (const std::size_t k : {kPhone, kTin}) {
      if (keys[k].empty()) continue;
      const std::string label(kKindWords[k]);
      if (const auto it = customers[k].find(keys[k]); it != customers[k].end()) {
        row.issues.push_back("Same " + label + " as " + it->second + ", already a customer");
      } else if (const auto at = earlier[k].find(keys[k]); at != earlier[k].end()) {
        row.issues.push_back("Same " + label + " as row " + std::to_string(at->second));
      }
    }
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (!keys[k].empty()) earlier[k].try_emplace(keys[k], row.line);
    }
    // Every planned row raises exactly one of errors, duplicates and to_import, so the three add
    // up to the number of rows in the plan.
    plan.to_import += 1;
    plan.rows.push_back(std::move(row));
  }
  return plan;
}

OrderedJson write_customer_import_plan(const CustomerImportPlan& plan) {
  OrderedJson columns = OrderedJson::object();
  // Column positions count from 0, unlike the line numbers of the rows.
  for (const auto& [field, column] : plan.columns) columns[field] = column;
  return RecordWriter()
      .put("headers", plan.headers)
      .put_record("columns", std::move(columns))
      .put_list("rows", plan.rows,
                [](const CustomerImportRow& r) {
                  RecordWriter w;
                  w.put("line", r.line)
                      .put("name", r.name)
                      .put("mobile", r.mobile)
                      .put("email", r.email)
                      .put("address", r.address)
                      .put("street", r.street)
                      .put("island", r.island)
                      .put("atoll", r.atoll)
                      .put("tinNumber", r.tin_number)
                      .put("type", r.type)
                      .put("notes", r.notes)
                      .put("balance", r.balance)
                      .put("issues", r.issues);
                  // Both keys are written only when set, and a row never has both, since a
                  // nameless row is not searched for duplicates.
                  if (r.error) w.put("error", *r.error);
                  if (r.duplicate_of) w.put("duplicateOf", *r.duplicate_of);
                  return w.take();
                })
      .put("toImport", plan.to_import)
      .put("duplicates", plan.duplicates)
      .put("errors", plan.errors)
      .take();
}

}  // namespace pos
