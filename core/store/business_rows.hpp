#pragma once
// Which rows are a business's, and which businesses are this computer's own (the local owner's,
// core/books/local_business.hpp): the outbox and the store's copies leave the local ones out.
#include <string>
#include <string_view>

#include "core/store/registry.hpp"

namespace pos {

// The ids of the local businesses, as an SQL subquery for the readers that leave them out.
inline constexpr std::string_view kLocalBusinessIds =
    "(SELECT b.id FROM businesses b WHERE json_extract(b.data, '$.owner_id') = "
    "(SELECT json_extract(m.value, '$.id') FROM meta m WHERE m.key = 'local_owner'))";

// The condition that picks the rows of `table` belonging to the businesses `ids` names (an SQL
// set: "(?1)", or a subquery): by their business column, a business by its id, and the rows of a
// child table also by their parent's business, since a child row need not carry the business.
std::string business_rows_condition(const MirrorTable& table, std::string_view ids);

}  // namespace pos
