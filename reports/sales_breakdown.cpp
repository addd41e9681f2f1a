#include "reports/sales_breakdown.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/reports/report_periods.hpp"
#include "core/reports/text_case.hpp"

namespace pos {
namespace {

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Stable-sorts `items` through a list of their places, then moves each item once into place:
// merging the records themselves would move every one of them on each pass.
template <class T, class Less>
void stable_sort_in_place(std::vector<T>& items, Less less) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return less(items[a], items[b]); });
  // Place j takes the item at order[j]; a place already filled is marked by order[j] == j.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    T held = std::move(items[i]);
    std::size_t j = i;
    while (true) {
      const std::size_t from = order[j];
      order[j] = j;
      if (from == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[from]);
      j = from;
    }
  }
}

bool in_period(std::string_view day, std::string_view from, std::string_view to) { return from <= day && day <= to; }

// The report day of a row's `created_at` when it lies in the period.
std::optional<std::string> period_day(const Json& row, std::optional<std::string_view> zone, std::string_view from,
                                      std::string_view to) {
  const auto created = json_str(row, "created_at");
  if (!created) return std::nullopt;
  auto day = report_local_date(*created, zone);
  if (!day || !in_period(*day, from, to)) return std::nullopt;
  return day;
}

std::string_view channel_label(std::string_view channel) {
  if (channel == "invoice") return "Invoices";
  if (channel == "storefront") return "Storefront";
  if (channel == "payment_link") return "Payment links";
  return "Point of sale";
}

// Groups in the order their keys first come up; the index only finds a group already made.
class GroupWalk {
 public:
  void add(std::string_view key, std::string_view label, const SaleRow& row) {
    SalesGroupRow& g = groups_[place(key, label)];
    g.count += 1;
    g.gross += row.total;
    g.tax += row.tax;
    g.discount += row.discount;
    g.fees += row.fees;
  }

  // The group of the key, made with `label` when new. Neighbouring sales often share a key (the
  // sales come by day), so the last group is tried before the index.
  std::size_t place(std::string_view key, std::string_view label) {
    if (last_ < groups_.size() && groups_[last_].key == key) return last_;
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(std::string(key), groups_.size()).first;
      groups_.push_back(SalesGroupRow{std::string(key), std::string(label)});
      counted_in_.push_back(kNoSale);
    }
    return last_ = it->second;
  }

  SalesGroupRow& at(std::size_t place) { return groups_[place]; }

  // True the first time the group is met within sale number `sale`.
  bool first_in_sale(std::size_t place, std::size_t sale) {
    if (counted_in_[place] == sale) return false;
    counted_in_[place] = sale;
    return true;
  }

  // The groups with their net and average, stable-sorted by `before`.
  template <class Before>
  std::vector<SalesGroupRow> finish(Before before) && {
    for (SalesGroupRow& g : groups_) {
      g.net = g.gross - g.tax;
      g.average = g.count < 1 ? 0 : g.gross / static_cast<double>(g.count);
    }
    stable_sort_in_place(groups_, before);
    return std::move(groups_);
  }

 private:
  static constexpr std::size_t kNoSale = static_cast<std::size_t>(-1);
  std::vector<SalesGroupRow> groups_;
  std::vector<std::size_t> counted_in_;
  TextMap<std::size_t> index_;
  std::size_t last_ = kNoSale;
};

constexpr auto kGrossDescending = [](const auto& a, const auto& b) { return a.gross > b.gross; };

struct ProductWalk {
  std::vector<ProductSalesRow> entries;
  std::vector<std::size_t> counted_in;  // per entry: the last sale that counted it
  TextMap<std::size_t> index;

  void add(const SaleRowLine& line, const std::string& category, std::size_t sale) {
    // A line without a product is known by its name in lower case, so names in other cases meet.
    std::string name_key;
    if (!line.product_id) name_key = "name:" + lower_text(line.name);
    const std::string_view key = line.product_id ? std::string_view(*line.product_id) : std::string_view(name_key);
    auto it = index.find(key);
    if (it == index.end()) {
      ProductSalesRow entry;
      entry.key = std::string(key);
      entry.product_id = line.product_id;
      entry.name = line.name;
      entry.sku = line.sku;
      entry.category = category;
      it = index.emplace(entry.key, entries.size()).first;
      entries.push_back(std::move(entry));
      counted_in.push_back(static_cast<std::size_t>(-1));
    }
    ProductSalesRow& e = entries[it->second];
    if (counted_in[it->second] != sale) {
      counted_in[it->second] = sale;
      e.count += 1;
    }
    e.quantity += line.quantity;
    e.gross += line.gross;
    e.tax += line.tax;
    if (line.cost) {
      e.cost += *line.cost;
      e.costed_gross += line.gross;
    } else {
      e.uncosted_gross += line.gross;
      e.uncosted_base_quantity += line.base_quantity;
      e.uncosted_lines += 1;
    }
  }
};

}  // namespace

SalesReport build_sales_breakdown(const SalesReportSource& source, std::string_view from, std::string_view to) {
  // An unknown zone name reads as UTC in every call below.
  const auto zone = source.timezone ? std::optional<std::string_view>(*source.timezone) : std::nullopt;

  TextMap<std::string> register_labels;
  for (const Json& r : source.register_rows) {
    const auto id = json_str(r, "id");
    if (!id) continue;
    std::string label = trimmed_text_field(r, "name").value_or("Register");
    if (const auto location = trimmed_text_field(r, "location")) label += " \u00B7 " + *location;
    register_labels.insert_or_assign(std::string(*id), std::move(label));
  }
  TextMap<std::optional<std::string>> session_registers;
  for (const Json& s : source.session_rows) {
    const auto id = json_str(s, "id");
    if (!id) continue;
    std::optional<std::string> label;
    if (const auto reg = json_str(s, "register_id")) {
      if (const auto it = register_labels.find(*reg); it != register_labels.end()) label = it->second;
    }
    session_registers.insert_or_assign(std::string(*id), std::move(label));
  }

  std::vector<SaleRow> rows;
  rows.reserve(source.transaction_rows.size() + source.order_rows.size() + source.invoice_rows.size());
  std::int64_t cancelled_count = 0;
  double cancelled_value = 0;
  for (const Json& t : source.transaction_rows) {
    auto day = period_day(t, zone, from, to);
    if (!day) continue;
    if (json_str(t, "status") == "cancelled") {
      const auto src = json_str(t, "source");
      if (src == "invoice" || src == "storefront") continue;
      cancelled_count += 1;
      cancelled_value += json_str_field(t, "total") * document_rate(t);
      continue;
    }
    std::optional<std::string> label;
    if (const auto session = json_str(t, "register_session_id")) {
      if (const auto it = session_registers.find(*session); it != session_registers.end()) label = it->second;
    }
    if (auto row = pos_sale_row(t, std::move(*day), std::move(label))) rows.push_back(std::move(*row));
  }
  for (const Json& o : source.order_rows) {
    auto day = period_day(o, zone, from, to);
    if (!day) continue;
    if (auto row = webshop_sale_row(o, std::move(*day))) rows.push_back(std::move(*row));
  }
  for (const Json& inv : source.invoice_rows) {
    if (const auto it = inv.find("deleted_at"); it != inv.end() && !it->is_null()) continue;
    auto row = invoice_sale_row(inv);
    if (!row) continue;
    if (const auto issued = json_str(inv, "issue_date")) {
      if (auto local = report_local_date(*issued, zone)) row->day = std::move(*local);
    }
    if (in_period(row->day, from, to)) rows.push_back(std::move(*row));
  }

  TextMap<std::string> category_names;
  for (const Json& c : source.category_rows) {
    const auto id = json_str(c, "id");
    auto name = trimmed_text_field(c, "name");
    if (id && name) category_names.insert_or_assign(std::string(*id), std::move(*name));
  }
  ProductCategories categories;
  for (const Json& p : source.product_rows) {
    const auto id = json_str(p, "id");
    const auto category = json_str(p, "category_id");
    if (!id || !category) continue;
    if (const auto it = category_names.find(*category); it != category_names.end()) {
      categories.insert_or_assign(std::string(*id), it->second);
    }
  }
  return assemble_sales_report(std::move(rows), categories, from, to, cancelled_count, cancelled_value);
}

SalesReport assemble_sales_report(std::vector<SaleRow> rows, const ProductCategories& categories,
                                  std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                  double cancelled_value) {
  stable_sort_in_place(rows, [](const SaleRow& a, const SaleRow& b) {
    if (a.day != b.day) return a.day < b.day;
    if (!a.number || !b.number) return !a.number && b.number;
    return *a.number < *b.number;
  });

  SalesReport report;
  report.from = std::string(from);
  report.to = std::string(to);
  report.cancelled = {cancelled_count, cancelled_value};

  SalesTotals& totals = report.totals;
  GroupWalk by_day, by_channel, by_staff, by_register;
  std::map<std::string, MethodTotalRow, std::less<>> methods;
  ProductWalk products;
  GroupWalk by_category;
  bool any_register = false;
  // Room for as many products as have a category, at most one per line, so the list does not
  // move its entries while it grows.
  std::size_t line_count = 0;
  for (const SaleRow& row : rows) line_count += row.lines.size();
  products.entries.reserve(std::min(line_count, categories.size() + 1024));
  products.counted_in.reserve(products.entries.capacity());
  static const std::string kUncategorised = "Uncategorised";

  for (std::size_t sale = 0; sale < rows.size(); ++sale) {
    const SaleRow& row = rows[sale];
    totals.count += 1;
    totals.gross += row.total;
    totals.tax += row.tax;
    totals.discount += row.discount;
    totals.fees += row.fees;

    by_day.add(row.day, row.day, row);
    by_channel.add(row.channel, channel_label(row.channel), row);
    by_staff.add(row.staff.value_or(""), row.staff ? std::string_view(*row.staff) : "Not recorded", row);
    if (row.channel == "pos") {
      any_register = any_register || row.register_name.has_value();
      by_register.add(row.register_name.value_or(""),
                      row.register_name ? std::string_view(*row.register_name) : "No register", row);
    }

    for (const SaleRowMethod& m : row.methods) {
      auto it = methods.find(m.method);
      if (it == methods.end()) it = methods.emplace(m.method, MethodTotalRow{m.method, m.method}).first;
      it->second.count += 1;
      it->second.amount += m.amount;
    }

    for (const SaleRowLine& line : row.lines) {
      const std::string* category = &kUncategorised;
      if (line.product_id) {
        if (const auto it = categories.find(*line.product_id); it != categories.end()) category = &it->second;
      }
      products.add(line, *category, sale);
      const std::size_t place = by_category.place(*category, *category);
      SalesGroupRow& g = by_category.at(place);
      if (by_category.first_in_sale(place, sale)) g.count += 1;
      g.gross += line.gross;
      g.tax += line.tax;
    }
  }
  totals.net = totals.gross - totals.tax;
  totals.average = totals.count == 0 ? 0 : totals.gross / static_cast<double>(totals.count);

  report.by_day = std::move(by_day).finish([](const SalesGroupRow& a, const SalesGroupRow& b) { return a.key < b.key; });
  report.by_channel = std::move(by_channel).finish(kGrossDescending);
  report.by_staff = std::move(by_staff).finish(kGrossDescending);
  // Without any register on a till sale, a lone "No register" group would say nothing.
  if (any_register) report.by_register = std::move(by_register).finish(kGrossDescending);

  for (auto& [key, total] : methods) report.by_method.push_back(std::move(total));
  stable_sort_in_place(report.by_method, [](const MethodTotalRow& a, const MethodTotalRow& b) { return a.amount > b.amount; });

  for (ProductSalesRow& e : products.entries) e.net = e.gross - e.tax;
  stable_sort_in_place(products.entries, kGrossDescending);
  report.by_product = std::move(products.entries);
  report.by_category = std::move(by_category).finish(kGrossDescending);

  report.sales = std::move(rows);
  return report;
}

OrderedJson write_sales_report(const SalesReport& report) {
  OrderedJson answer = RecordWriter().put("from", report.from).put("to", report.to).take();
  write_sales_totals(answer, report.totals);
  write_sales_group(answer, "byDay", report.by_day);
  write_sales_group(answer, "byChannel", report.by_channel);
  write_method_totals(answer, report.by_method);
  write_sales_group(answer, "byStaff", report.by_staff);
  write_sales_group(answer, "byRegister", report.by_register);
  write_product_sales(answer, report.by_product);
  write_sales_group(answer, "byCategory", report.by_category);
  write_cancelled_totals(answer, report.cancelled.count, report.cancelled.value);
  write_sales_list(answer, report.sales);
  return answer;
}

}  // namespace pos
