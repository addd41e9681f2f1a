// The report builders and the spreadsheet reading at the sizes their callers hand over:
//  - build_sales_breakdown over 1,000,000 till sales of three lines each, 100,000 products in
//    1,000 categories (the sales report query's upper bound);
//  - read_sheet_file of a 100,000-row, 10-column workbook, as xlsx and as CSV;
//  - customers_from_sheet of 100,000 rows against 100,000 existing customers.
// Each reports the process's peak resident memory so far ("peak_rss_mb"); the inputs are built
// once, before the first timed run, and count in it ("input_rss_mb" is the figure before the
// first sales report).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "reports/sales_breakdown.hpp"
#include "sheets/customer_import.hpp"
#include "sheets/sheet_file.hpp"

namespace {

using namespace pos;

// ru_maxrss is a high-water mark that never falls, so a benchmark run after a heavier one reports
// the heavier one's peak. For a figure of its own, a benchmark has to run alone in a fresh
// process.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

constexpr int kSales = 1'000'000;
constexpr int kProducts = 100'000;
constexpr int kCategories = 1'000;
constexpr int kRegisters = 20;

// The rows as the store keeps them, compact JSON text with keys in byte order, written one after
// another as a read of the store would allocate them (BM_SalesBreakdown checks the form).
const SalesReportSource& big_period() {
  // Built on the first call and kept until the process ends: the repetitions share one copy, and
  // benchmarks that run later carry its memory in their peak.
  static const SalesReportSource source = [] {
    SalesReportSource s;
    s.timezone = "Indian/Maldives";
    for (int r = 0; r < kRegisters; ++r) {
      s.register_rows.push_back(fmt::format(R"({{"id":"r{0}","location":"Male","name":"Till {0}"}})", r));
      s.session_rows.push_back(fmt::format(R"({{"id":"s{0}","register_id":"r{0}"}})", r));
    }
    for (int c = 0; c < kCategories; ++c) {
      s.category_rows.push_back(fmt::format(R"({{"id":"c{0}","name":"Category {0}"}})", c));
    }
    for (int p = 0; p < kProducts; ++p) {
      // Product 1234 goes to category c234, so each category gets 100 products.
      s.product_rows.push_back(fmt::format(R"({{"category_id":"c{}","id":"p{}"}})", p % kCategories, p));
    }
    // Growing the vector step by step would hold the old and the new array together for a moment
    // and could raise the peak that input_rss_mb reads.
    s.transaction_rows.reserve(kSales);
    const char* methods[] = {"cash", "card", "bank_transfer", "wallet"};
    // Per line: cost_price, tax_amount and total as the store writes 4.5 or 0.0, 0.8 * n and 10.0 * n.
    const char* line_figures[][3] = {{"4.5", "0.8", "10.0"}, {"4.5", "1.6", "20.0"}, {"0.0", "2.4000000000000004", "30.0"}};
    std::string items;
    for (int t = 0; t < kSales; ++t) {
      items.clear();
      for (int l = 0; l < 3; ++l) {
        // 7 shares no divisor with 100,000, so any 100,000 sales in a row reach each product once
        // per line position, which makes 30 lines a product over the whole period. The offsets 0,
        // 31,337 and 62,674 keep the three products of a sale different. The largest value before
        // the remainder is 7,062,667, well inside an int.
        const int p = (t * 7 + l * 31337) % kProducts;
        if (l) items += ',';
        // The three totals add up to 60.0 and the three taxes to 4.8. The sale's text below
        // repeats both sums as constants, so a changed line figure has to be carried over there.
        fmt::format_to(std::back_inserter(items),
                       R"({{"cost_price":{},"name":"Product {}","product_id":"p{}","quantity":{},"tax_amount":{},"total":{}}})",
                       line_figures[l][0], p, p, 1 + l, line_figures[l][1], line_figures[l][2]);
      }
      const int day = 1 + t % 31;
      // Sale 100 becomes t0000100 of 2024-03-08T04:40:00Z, by Staff 4 in session s0, paid in cash,
      // cancelled because 50 divides 100, and numbered T-0999900. The numbers run down while the
      // ids run up, so the two orders differ.
      s.transaction_rows.push_back(fmt::format(
          R"({{"cashier_name":"Staff {}","created_at":"2024-03-{:02}T{:02}:{:02}:00Z","id":"t{:07}","items":[{}],)"
          R"("payments":[{{"amount":60.0,"method":"{}"}}],"register_session_id":"s{}","status":"{}","tax_amount":4.8,)"
          R"("total":60.0,"transaction_number":"T-{:07}"}})",
          t % 12, day, t % 24, t % 60, t, items, methods[t % 4], t % kRegisters, t % 50 == 0 ? "cancelled" : "completed",
          kSales - t));
    }
    return s;
  }();
  return source;
}

// True when the texts are as the store would write them.
bool stored_form(const std::vector<std::string>& texts) {
  // Looks at 50 texts at most, evenly spread: a million rows give a step of 20,001, while the 20
  // registers give a step of 1 and are all read. The added 1 keeps the step from being 0 on short
  // lists.
  for (std::size_t i = 0; i < texts.size(); i += texts.size() / 50 + 1) {
    const auto parsed = parse_json(texts[i]);
    // Parsing and dumping must give back the same bytes, which tests spacing, key order and the
    // spelling of numbers in one comparison.
    if (!parsed || dump_json(*parsed) != texts[i]) return false;
  }
  return true;
}

void BM_SalesBreakdown(benchmark::State& state) {
  const SalesReportSource& source = big_period();
  // A wrong form would make the run measure text of another size and shape, so it ends here.
  // SkipWithError does not leave the function by itself, hence the return.
  if (!stored_form(source.transaction_rows) || !stored_form(source.product_rows) || !stored_form(source.register_rows)) {
    state.SkipWithError("the rows are not in the stored form");
    return;
  }
  // From the second repetition on, the process peak already includes a finished report, so the
  // figure of the first repetition is the one that describes the input.
  state.counters["input_rss_mb"] = peak_rss_mb();  // the stored rows alone, before the first report
  std::size_t text_bytes = 0;
  // Counts characters alone. The string objects and their spare capacity come on top, which is
  // part of why resident memory is higher than this figure.
  for (const std::string& text : source.transaction_rows) text_bytes += text.size();
  state.counters["row_text_mb"] = static_cast<double>(text_bytes) / (1024.0 * 1024.0);
  for (auto _ : state) {
    // The report is destroyed at the end of the loop body, so freeing it is part of the measured
    // time.
    SalesReport report = build_sales_breakdown(source, "2024-03-01", "2024-03-31");
    benchmark::DoNotOptimize(report.totals.gross);
    state.counters["sales"] = static_cast<double>(report.totals.count);
    state.counters["products"] = static_cast<double>(report.by_product.size());
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// One iteration means one report per repetition; without the fixed count the library would pick
// its own number of iterations.
BENCHMARK(BM_SalesBreakdown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

constexpr int kSheetRows = 100'000;
constexpr int kSheetColumns = 10;

// Five text columns and five number columns per row.
std::string cell_text(int row, int column) {
  if (column < 5) return fmt::format("Text {} of row {}", column, row);
  // Eighths are exact in binary, so the text has three decimals at most: row 1, column 5 gives 42
  // / 8 = 5.25.
  return fmt::format("{}", (row * 37 + column) / 8.0);
}

// One letter per column, A to J for the ten used here; the scheme holds up to column 25, which is
// Z.
std::string column_name(int column) { return std::string(1, static_cast<char>('A' + column)); }

// Builds a minimal workbook by hand, writes it through libzip to a temporary file and keeps the
// file's bytes, so the timed reading starts from memory and not from disk.
const std::string& big_xlsx() {
  static const std::string bytes = [] {
    std::string strings;
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    int shared = 0;
    for (int r = 0; r < kSheetRows; ++r) {
      sheet += fmt::format(R"(<row r="{}">)", r + 1);
      for (int c = 0; c < kSheetColumns; ++c) {
        if (c < 5) {
          strings += "<si><t>" + cell_text(r, c) + "</t></si>";
          // A t="s" cell holds an index into the shared strings, so each index must equal the
          // position of the entry added just before it. Row 2, column 3 is cell D3 with index 2 *
          // 5 + 3 = 13. No text repeats, which gives 500,000 entries and lets count and
          // uniqueCount be the same number.
          sheet += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", column_name(c), r + 1, shared++);
        } else {
          sheet += fmt::format(R"(<c r="{}{}"><v>{}</v></c>)", column_name(c), r + 1, cell_text(r, c));
        }
      }
      sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    // The opening tag states the number of strings, so it can be written only after the loop has
    // counted them.
    strings = fmt::format(R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{0}" uniqueCount="{0}">)", shared) +
              strings + "</sst>";
    const std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // The sheet is found through a chain: the workbook names rId1, and this part maps rId1 to the
    // worksheet's path, relative to xl/. The ids here and in the workbook text must agree.
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(</Relationships>)";
    // The process id keeps two runs at the same time from writing to one file.
    const std::string path =
        (std::filesystem::temp_directory_path() / fmt::format("radidev-bench-{}.xlsx", ::getpid())).string();
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char*, const std::string*> parts[] = {{"xl/workbook.xml", &workbook},
                                                                {"xl/_rels/workbook.xml.rels", &rels},
                                                                {"xl/worksheets/sheet1.xml", &sheet},
                                                                {"xl/sharedStrings.xml", &strings}};
    for (const auto& [name, text] : parts) {
      // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
      // zip_close. The four strings must therefore stay alive and unchanged until then.
      zip_file_add(zip, name, zip_source_buffer(zip, text->data(), text->size(), 0), ZIP_FL_OVERWRITE);
    }
    // The archive is written to disk here, so the file can't be read back any earlier.
    zip_close(zip);
    std::ifstream in(path, std::ios::binary);
    std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return out;
  }();
  return bytes;
}

const std::string& big_csv() {
  static const std::string text = [] {
    std::string out;
    for (int r = 0; r < kSheetRows; ++r) {
      for (int c = 0; c < kSheetColumns; ++c) {
        if (c) out += ',';
        // Column 1 is quoted and has a comma inside, so a reader that split on commas alone would
        // find 11 fields in a row instead of 10.
        out += c == 1 ? "\"" + cell_text(r, c) + ", quoted\"" : cell_text(r, c);
      }
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

// The caller's argument builds the file before this function starts, which keeps that work out of
// the measured time. The row count is compared with the exact number written, as the sheets have
// no heading row.
void read_sheet(benchmark::State& state, const char* name, const std::string& bytes) {
  for (auto _ : state) {
    auto rows = read_sheet_file(name, bytes);
    if (!rows || rows->size() != kSheetRows) state.SkipWithError("the sheet did not read");
    benchmark::DoNotOptimize(rows);
  }
  // For the workbook this is the compressed size, so it does not compare directly with the CSV's
  // plain text.
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ReadXlsx(benchmark::State& state) { read_sheet(state, "big.xlsx", big_xlsx()); }
void BM_ReadCsv(benchmark::State& state) { read_sheet(state, "big.csv", big_csv()); }
BENCHMARK(BM_ReadXlsx)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

constexpr int kCustomers = 100'000;

void BM_CustomersFromSheet(benchmark::State& state) {
  std::vector<Json> existing;
  existing.reserve(kCustomers);
  for (int i = 0; i < kCustomers; ++i) {
    // The phone has the country code and a space here, while the sheet writes the same number
    // bare: "+960 7000010" against "7000010".
    existing.push_back({{"name", fmt::format("Customer {}", i)},
                        {"email", fmt::format("customer{}@shop.mv", i)},
                        {"mobile", fmt::format("+960 7{:06}", i)},
                        {"tin_number", fmt::format("TIN {}", i)}});
  }
  SheetRows sheet = {{"Name", "Email", "Mobile", "Phone", "Island", "Atoll", "Country", "TIN", "Notes", "Balance"}};
  for (int r = 0; r < kSheetRows; ++r) {
    // Every tenth row repeats an existing customer, every tenth other one an earlier row's phone.
    const int who = r % 10 == 0 ? r : kCustomers + r;
    // Row 10 repeats customer 10. Row 15 is the new customer 100015 but has phone 7000010, the one
    // of row 10. Row 13 is new in both, with phone 7100013. Every third row has a balance in
    // brackets with a thousands comma, so amounts need more than plain number parsing.
    sheet.push_back({fmt::format("Customer {}", who), fmt::format("customer{}@shop.mv", who),
                     fmt::format("7{:06}", r % 10 == 5 ? r - 5 : who % 1'000'000), "", "Male", "Kaafu", "Maldives",
                     "", "", r % 3 == 0 ? "(1,250.50)" : ""});
  }
  for (auto _ : state) {
    auto plan = customers_from_sheet(existing, sheet, false);
    // The plan is read only when there is one.
    if (!plan) state.SkipWithError("no plan");
    else benchmark::DoNotOptimize(plan->to_import);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CustomersFromSheet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
