/*
 * Reads system packages with their components, and quote lines, from request JSON, and writes a
 * package back as compact text. Each record has one table, which its single reader uses; the list
 * readers apply the same rules to a JSON array. A package's table calls the component list reader,
 * so components are checked while the package is read. Unlike the tolerant readers of project
 * members, these pass every error on to the caller.
 */
#include "solar/records/packages.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/compact_text.hpp"

namespace pos::solar {

const RecordReader<PackageComponent>& PackageComponent::json_reader() {
  // Both keys must be present: a component without its quantity is refused and not counted as zero
  // or one.
  static const auto reader = RecordReader<PackageComponent>("PackageComponent")
                                 .required("productId", &PackageComponent::product_id)
                                 .required("quantity", &PackageComponent::quantity)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<SystemPackage>& SystemPackage::json_reader() {
  // A missing "components" key gives an empty list, but one that is present must read: null or a
  // single bad component refuses the whole package. Row order also sets the places in the array
  // form, so "sku" keeps its place between "kw" and "price" although it may be absent.
  static const auto reader = RecordReader<SystemPackage>("SystemPackage")
                                 .required("variantId", &SystemPackage::variant_id)
                                 .required("parentId", &SystemPackage::parent_id)
                                 .required("parentName", &SystemPackage::parent_name)
                                 .required("label", &SystemPackage::label)
                                 .required("kw", &SystemPackage::kw)
                                 .optional("sku", &SystemPackage::sku)
                                 .required("price", &SystemPackage::price)
                                 .with_default("components", &SystemPackage::components, {},
                                               &read_package_component_list)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<QuoteLineIn>& QuoteLineIn::json_reader() {
  // Here defaulted_as_whole overrides the required rows, so a line such as {"name": "Cable"} reads
  // and its other fields keep the values of a fresh QuoteLineIn. Callers cannot take a successful
  // read as proof that a price or quantity was sent.
  static const auto reader = RecordReader<QuoteLineIn>("QuoteLineIn")
                                 .required("productId", &QuoteLineIn::product_id)
                                 .required("name", &QuoteLineIn::name)
                                 .required("price", &QuoteLineIn::price)
                                 .required("qty", &QuoteLineIn::qty)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<SystemPackage, JsonError> read_system_package(const Json& value, const ReadContext& ctx) {
  return SystemPackage::json_reader().read(value, ctx);
}

std::expected<std::vector<SystemPackage>, JsonError> read_system_package_list(const Json& value,
                                                                              const ReadContext& ctx) {
  // The first element that does not read fails the list, so a caller gets every package or an
  // error, never a shortened list.
  return JsonRead<std::vector<SystemPackage>>::read(value, ctx);
}

std::expected<PackageComponent, JsonError> read_package_component(const Json& value, const ReadContext& ctx) {
  return PackageComponent::json_reader().read(value, ctx);
}

std::expected<std::vector<PackageComponent>, JsonError> read_package_component_list(const Json& value,
                                                                                    const ReadContext& ctx) {
  return JsonRead<std::vector<PackageComponent>>::read(value, ctx);
}

std::expected<QuoteLineIn, JsonError> read_quote_line_in(const Json& value, const ReadContext& ctx) {
  return QuoteLineIn::json_reader().read(value, ctx);
}

std::expected<std::vector<QuoteLineIn>, JsonError> read_quote_line_in_list(const Json& value,
                                                                           const ReadContext& ctx) {
  return JsonRead<std::vector<QuoteLineIn>>::read(value, ctx);
}

void write_system_package_json(const SystemPackage& p, std::string& out) {
  // Keys come out in the order of these calls, which is the order of the reader's table and not
  // sorted by key as in the material text. Moving a line changes the bytes written.
  CompactWriter(out)
      .put("variantId", p.variant_id)
      .put("parentId", p.parent_id)
      .put("parentName", p.parent_name)
      .put("label", p.label)
      .put("kw", p.kw)
      .put("sku", p.sku)
      .put("price", p.price)
      .put_list("components", p.components,
                [](std::string& o, const PackageComponent& c) {
                  // Each component gets a writer of its own on the string handed in, and its
                  // finish must run before the outer list goes on, or the object would stay open.
                  CompactWriter(o).put("productId", c.product_id).put("quantity", c.quantity).finish();
                })
      .finish();
}

}  // namespace pos::solar
