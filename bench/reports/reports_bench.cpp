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

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

constexpr int kSales = 1'000'000;
constexpr int kProducts = 100'000;
constexpr int kCategories = 1'000;
constexpr int kRegisters = 20;

const SalesReportSource& big_period() {
  static const SalesReportSource source = [] {
    SalesReportSource s;
    s.timezone = "Indian/Maldives";
    for (int r = 0; r < kRegisters; ++r) {
      s.register_rows.push_back({{"id", fmt::format("r{}", r)}, {"name", fmt::format("Till {}", r)}, {"location", "Male"}});
      s.session_rows.push_back({{"id", fmt::format("s{}", r)}, {"register_id", fmt::format("r{}", r)}});
    }
    for (int c = 0; c < kCategories; ++c) {
      s.category_rows.push_back({{"id", fmt::format("c{}", c)}, {"name", fmt::format("Category {}", c)}});
    }
    for (int p = 0; p < kProducts; ++p) {
      s.product_rows.push_back({{"id", fmt::format("p{}", p)}, {"category_id", fmt::format("c{}", p % kCategories)}});
    }
    s.transaction_rows.reserve(kSales);
    const char* methods[] = {"cash", "card", "bank_transfer", "wallet"};
    for (int t = 0; t < kSales; ++t) {
      Json items = Json::array();
      for (int l = 0; l < 3; ++l) {
        const int p = (t * 7 + l * 31337) % kProducts;
        items.push_back({{"product_id", fmt::format("p{}", p)},
                         {"name", fmt::format("Product {}", p)},
                         {"quantity", 1 + l},
                         {"total", 10.0 * (1 + l)},
                         {"tax_amount", 0.8 * (1 + l)},
                         {"cost_price", l == 2 ? 0.0 : 4.5}});
      }
      const int day = 1 + t % 31;
      s.transaction_rows.push_back(
          {{"id", fmt::format("t{:07}", t)},
           {"created_at", fmt::format("2024-03-{:02}T{:02}:{:02}:00Z", day, t % 24, t % 60)},
           {"status", t % 50 == 0 ? "cancelled" : "completed"},
           {"transaction_number", fmt::format("T-{:07}", kSales - t)},
           {"cashier_name", fmt::format("Staff {}", t % 12)},
           {"register_session_id", fmt::format("s{}", t % kRegisters)},
           {"total", 60.0},
           {"tax_amount", 4.8},
           {"payments", Json::array({{{"method", methods[t % 4]}, {"amount", 60.0}}})},
           {"items", std::move(items)}});
    }
    return s;
  }();
  return source;
}

void BM_SalesBreakdown(benchmark::State& state) {
  const SalesReportSource& source = big_period();
  state.counters["input_rss_mb"] = peak_rss_mb();  // the stored rows alone, before the first report
  for (auto _ : state) {
    SalesReport report = build_sales_breakdown(source, "2024-03-01", "2024-03-31");
    benchmark::DoNotOptimize(report.totals.gross);
    state.counters["sales"] = static_cast<double>(report.totals.count);
    state.counters["products"] = static_cast<double>(report.by_product.size());
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SalesBreakdown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

constexpr int kSheetRows = 100'000;
constexpr int kSheetColumns = 10;

// Five text columns and five number columns per row.
std::string cell_text(int row, int column) {
  if (column < 5) return fmt::format("Text {} of row {}", column, row);
  return fmt::format("{}", (row * 37 + column) / 8.0);
}

std::string column_name(int column) { return std::string(1, static_cast<char>('A' + column)); }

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
          sheet += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", column_name(c), r + 1, shared++);
        } else {
          sheet += fmt::format(R"(<c r="{}{}"><v>{}</v></c>)", column_name(c), r + 1, cell_text(r, c));
        }
      }
      sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    strings = fmt::format(R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{0}" uniqueCount="{0}">)", shared) +
              strings + "</sst>";
    const std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(</Relationships>)";
    const std::string path =
        (std::filesystem::temp_directory_path() / fmt::format("radidev-bench-{}.xlsx", ::getpid())).string();
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char*, const std::string*> parts[] = {{"xl/workbook.xml", &workbook},
                                                                {"xl/_rels/workbook.xml.rels", &rels},
                                                                {"xl/worksheets/sheet1.xml", &sheet},
                                                                {"xl/sharedStrings.xml", &strings}};
    for (const auto& [name, text] : parts) {
      zip_file_add(zip, name, zip_source_buffer(zip, text->data(), text->size(), 0), ZIP_FL_OVERWRITE);
    }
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
        out += c == 1 ? "\"" + cell_text(r, c) + ", quoted\"" : cell_text(r, c);
      }
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

void read_sheet(benchmark::State& state, const char* name, const std::string& bytes) {
  for (auto _ : state) {
    auto rows = read_sheet_file(name, bytes);
    if (!rows || rows->size() != kSheetRows) state.SkipWithError("the sheet did not read");
    benchmark::DoNotOptimize(rows);
  }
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
    existing.push_back({{"name", fmt::format("Customer {}", i)},
                        {"email", fmt::format("customer{}@shop.mv", i)},
                        {"mobile", fmt::format("+960 7{:06}", i)},
                        {"tin_number", fmt::format("TIN {}", i)}});
  }
  SheetRows sheet = {{"Name", "Email", "Mobile", "Phone", "Island", "Atoll", "Country", "TIN", "Notes", "Balance"}};
  for (int r = 0; r < kSheetRows; ++r) {
    // Every tenth row repeats an existing customer, every tenth other one an earlier row's phone.
    const int who = r % 10 == 0 ? r : kCustomers + r;
    sheet.push_back({fmt::format("Customer {}", who), fmt::format("customer{}@shop.mv", who),
                     fmt::format("7{:06}", r % 10 == 5 ? r - 5 : who % 1'000'000), "", "Male", "Kaafu", "Maldives",
                     "", "", r % 3 == 0 ? "(1,250.50)" : ""});
  }
  for (auto _ : state) {
    auto plan = customers_from_sheet(existing, sheet, false);
    if (!plan) state.SkipWithError("no plan");
    else benchmark::DoNotOptimize(plan->to_import);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CustomersFromSheet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
