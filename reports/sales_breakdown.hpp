#pragma once
// The sales report of a period: totals and figures by day, channel, payment method, staff member,
// register, product and category, the cancelled till sales, and every sale in order. Built from
// stored documents the caller has read; nothing here touches the store.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/util/text.hpp"

namespace pos {

// The stored rows of a period (the window one day wider on each side), each list in the order
// the caller read it, each row its document's JSON text as the store keeps it. The report reads
// the members it needs straight from the text: a million sales as parsed trees would take
// gigabytes, and walking them most of the time. A text that is not JSON gives no sale.
struct SalesReportSource {
  std::vector<std::string> register_rows;
  std::vector<std::string> session_rows;
  std::vector<std::string> transaction_rows;
  std::vector<std::string> order_rows;
  std::vector<std::string> invoice_rows;
  std::vector<std::string> category_rows;
  std::vector<std::string> product_rows;
  std::optional<std::string> timezone;  // the business's IANA zone name
  ReturnedSaleUnits returned_units;     // of the sales the period's till returns point to
};

struct CancelledTotals {
  std::int64_t count = 0;
  double value = 0;  // business currency
};

struct SalesReport {
  std::string from;
  std::string to;
  SalesTotals totals;
  std::vector<SalesGroupRow> by_day;
  std::vector<SalesGroupRow> by_channel;
  std::vector<MethodTotalRow> by_method;
  std::vector<SalesGroupRow> by_staff;
  std::vector<SalesGroupRow> by_register;
  std::vector<ProductSalesRow> by_product;
  std::vector<SalesGroupRow> by_category;
  CancelledTotals cancelled;
  std::vector<SaleRow> sales;
};

// A product's row of byProduct as views of texts held elsewhere.
struct ProductSalesView {
  std::string_view key;
  std::optional<std::string_view> product_id;
  std::string_view name;
  std::optional<std::string_view> sku;
  std::string_view category;
  double quantity = 0, gross = 0, tax = 0, net = 0;
  std::int64_t count = 0;
  double cost = 0, costed_gross = 0, uncosted_gross = 0, uncosted_base_quantity = 0;
  std::int64_t uncosted_lines = 0;
};
ProductSalesView view_product_sales(const ProductSalesRow& row);

// Product id to category name. Every product of a large catalogue is filed for each report, so the
// ids sit one after another in one text and the names once each, found through an open-addressed
// index: no allocation per product.
class ProductCategories {
 public:
  // Files the product under the name; a later filing of the same product wins.
  void insert_or_assign(std::string_view product_id, std::string_view category) {
    file(product_id, name_place(category));
  }
  // The place of a category name, kept for filing many products under it.
  std::uint32_t name_place(std::string_view category);
  void file(std::string_view product_id, std::uint32_t name_place);
  // The product's category name, none when it is not filed. `hash` is the id's `TextHash`.
  const std::string* find(std::string_view product_id) const { return find(product_id, TextHash{}(product_id)); }
  const std::string* find(std::string_view product_id, std::size_t hash) const;
  // Asks for the index's place of an id with this hash ahead of its `find`.
  void prefetch(std::size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return count_; }

 private:
  // An id's first eight bytes are kept in its slot: most ids are no longer, so most look-ups read
  // nothing but the slot.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t head = 0;
    std::uint32_t id_at = 0, id_size = 0;
    std::uint32_t name = 0;  // the name's place + 1; 0 for an empty slot
  };
  static std::uint64_t head_of(std::string_view id);
  bool holds(const Slot& slot, std::size_t hash, std::uint64_t head, std::string_view id) const;
  // Twice the slots, the filed ids placed again.
  void grow();
  std::string ids_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> name_places_;  // place + 1
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};
// Category id to its trimmed name.
using CategoryNames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
// Register session id to its register's label ("name · location"), none when the register is not
// known.
using SessionRegisters = std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>;

// The labels of the sessions among the stored rows' texts, by their registers'.
SessionRegisters session_register_labels(std::span<const std::string> register_rows,
                                         std::span<const std::string> session_rows);

// The categories of the stored rows' texts by id, those with a name.
CategoryNames category_names_of(std::span<const std::string> category_rows);
// Files the product under its category's name, when the category has one; a later filing of the
// same product wins.
void add_product_category(ProductCategories& categories, const CategoryNames& names, std::string_view product_id,
                          std::string_view category_id);
// The category names of the products among the stored rows' texts (each product's `id` and
// `category_id` as stored strings).
ProductCategories product_categories(std::span<const std::string> category_rows,
                                     std::span<const std::string> product_rows);

// The sales of the period `from`..`to` (day texts, both included) on their local days in the
// business zone, with the cancelled till sales counted apart.
SalesReport build_sales_breakdown(const SalesReportSource& source, std::string_view from, std::string_view to);

// The same with the till sales read on `read_threads` threads (0: the machine's choice). The
// report is the same whatever the number.
SalesReport build_sales_breakdown(const SalesReportSource& source, std::string_view from, std::string_view to,
                                  unsigned read_threads);

// The sales report's figures, sale by sale in report order (by day, then number, rows without one
// first, then as gathered): `finish` gives every figure but the list of sales, which the caller
// keeps if it wants it. The texts the rows view must outlive `finish`: lines are added a few behind
// and a product keeps the texts of its first line.
class SalesReportWalk {
 public:
  // What a walk sums: every figure, or only those of the sales as wholes (totals, days, channels,
  // methods, staff, registers, cancelled), or only those of their lines (products, categories).
  // Each figure is summed over the same sales in the same order whichever walk sums it, so two
  // walks of the two halves on two threads give between them the figures of one walk of all.
  enum class Figures { every, of_sales, of_lines };
  // `lines`: about how many lines will come, for room.
  SalesReportWalk(const ProductCategories& categories, std::size_t lines, Figures figures = Figures::every);
  ~SalesReportWalk();
  SalesReportWalk(const SalesReportWalk&) = delete;
  SalesReportWalk& operator=(const SalesReportWalk&) = delete;

  void add(const SaleRowView& row);
  SalesReport finish(std::string_view from, std::string_view to, std::int64_t cancelled_count,
                     double cancelled_value) &&;
  // The same with byProduct left empty and its items given in its order as views of texts the
  // walk holds, valid while it lives: for writing them straight into an answer.
  SalesReport finish_with_views(std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                double cancelled_value, std::vector<ProductSalesView>& products) &;

 private:
  SalesReport finish_figures(std::string_view from, std::string_view to, std::int64_t cancelled_count,
                             double cancelled_value, std::vector<ProductSalesView>* views);
  struct State;
  std::unique_ptr<State> state_;
};

// The products' figures alone of sales given in report order: the report's byProduct, in its
// order, but each figure its lines' exact sum (the report adds them in its order) and every product
// "Uncategorised" (its category is not read). For the screens that read nothing else of the report. The rows' texts must outlive `finish`, as
// for the report walk.
class ProductSalesWalk {
 public:
  // `lines`: about how many lines will come, for room.
  explicit ProductSalesWalk(std::size_t lines);
  ~ProductSalesWalk();
  ProductSalesWalk(const ProductSalesWalk&) = delete;
  ProductSalesWalk& operator=(const ProductSalesWalk&) = delete;

  void add(const SaleRowView& row);
  std::vector<ProductSalesRow> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What puts a sale in report order: its day and number, then among sales of the same day and
// number its group, then its tie text, then its place.
struct SaleOrderText {
  std::string_view day;
  std::optional<std::string_view> number;
  std::uint32_t group = 0;
  std::string_view tie;
};
// The places of the sales in report order: by day, then number (sales without one first), then
// group, tie text and place.
std::vector<std::size_t> report_order(std::span<const SaleOrderText> sales);
// The same of `first` and `then` one after the other, as one list.
std::vector<std::size_t> report_order(std::span<const SaleOrderText> first, std::span<const SaleOrderText> then);

// Sorts the gathered rows by day, then number (rows without one first), and builds every figure.
SalesReport assemble_sales_report(std::vector<SaleRow> rows, const ProductCategories& categories,
                                  std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                  double cancelled_value);

// The report as the front end receives it: from, to, totals, byDay, byChannel, byMethod, byStaff,
// byRegister, byProduct, byCategory, cancelled, sales.
OrderedJson write_sales_report(const SalesReport& report);
// The same answer's text, its list of sales written straight from the rows: the bytes
// `write_sales_report` dumps to.
std::string sales_report_text(const SalesReport& report);
// The same answer's text up to its list of sales, the object left open for the list to follow.
std::string sales_report_open_text(const SalesReport& report);
// The same text in three parts, the open text when joined with every product written between
// them: up to the byProduct list's opening bracket (from the figures of the sales), the products'
// items (`first`: the list's first item, else with its comma), and from the list's closing
// bracket on (its categories and cancelled sales). The products can then be written in shares on
// several threads.
std::string sales_report_text_to_products(const SalesReport& report);
void append_product_sales_items(std::string& out, std::span<const ProductSalesRow> products, bool first);
void append_product_sales_items(std::string& out, std::span<const ProductSalesView> products, bool first);
std::string sales_report_text_after_products(const SalesReport& report);
// Asks for large pages under a large text's reserved room (advice only).
void advise_large_text(std::string& text);

}  // namespace pos
