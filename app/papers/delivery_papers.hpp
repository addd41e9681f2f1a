#pragma once
// The delivery note of a delivery order: who receives what, how it travels, and the line the
// recipient signs.
#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"

namespace pos {

// The paper of a "cloud_delivery_orders" row: numbered by its "order_number", dated in the
// business's "timezone", the recipient and delivery address, the items without prices, the
// tracking number, pickup code, collected payment, delivery notes and the signature line.
print::DocumentPaper delivery_note_paper(const Json& business, const Json& order);

}  // namespace pos
