#pragma once
// The cloud's import shipment tables on the double: empty tables, the embeds the import commands
// ask for, and the one order row a purchase order may have.
#include "tests/support/fake_cloud.hpp"

namespace pos::test {

inline void add_import_tables(FakeCloud& cloud) {
  for (const char* table : {"import_shipments", "import_shipment_orders", "cloud_purchase_orders",
                            "cloud_purchase_order_links", "cloud_invoices", "po_landed_costs", "po_cost_categories",
                            "cloud_supplier_bills", "cloud_supplier_bill_payments", "cloud_suppliers", "cloud_products",
                            "po_shipments"}) {
    cloud.put_rows(table, {});
  }
  cloud.relate("import_shipments", "import_shipment_orders", "id", "import_shipment_id", false);
  cloud.relate("import_shipments", "cloud_suppliers", "forwarder_id", "id", true);
  cloud.relate("import_shipment_orders", "cloud_purchase_orders", "purchase_order_id", "id", true);
  cloud.relate("import_shipment_orders", "import_shipments", "import_shipment_id", "id", true);
  cloud.relate("cloud_purchase_orders", "cloud_suppliers", "supplier_id", "id", true);
  cloud.relate("po_landed_costs", "po_cost_categories", "cost_category_id", "id", true);
  cloud.unique_column("import_shipment_orders", "purchase_order_id");
}

}  // namespace pos::test
