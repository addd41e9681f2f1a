#include "core/books/business_access.hpp"

#include <fmt/format.h>

namespace pos {
namespace {

// ?1 is the user; `b` names the business row. Only a text owner id or member user id matches.
constexpr std::string_view kUsableByUser =
    "(json_extract(b.data, '$.owner_id') = ?1 OR EXISTS (SELECT 1 FROM business_members m "
    "WHERE m.business_id = b.id AND json_extract(m.data, '$.user_id') = ?1))";

}  // namespace

StoreResult<bool> may_use_business(Connection& c, std::string_view business_id, std::string_view user_id) {
  if (user_id.empty()) return false;
  // A member row counts even before the business's own row has come down.
  auto n = c.query_int(fmt::format("SELECT EXISTS (SELECT 1 FROM business_members WHERE business_id = ?2 AND "
                                   "json_extract(data, '$.user_id') = ?1) OR EXISTS (SELECT 1 FROM businesses b "
                                   "WHERE b.id = ?2 AND {})",
                                   kUsableByUser),
                       {std::string(user_id), std::string(business_id)});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n != 0;
}

StoreResult<std::vector<std::string>> businesses_of_user(Connection& c, std::string_view user_id, std::size_t most) {
  if (user_id.empty()) return std::vector<std::string>{};
  // The id the row's document holds, and only a text one, as every reader of the list takes it.
  return c.query_texts(fmt::format("SELECT json_extract(b.data, '$.id') FROM businesses b WHERE json_type(b.data, "
                                   "'$.id') = 'text' AND {} ORDER BY json_extract(b.data, '$.name'), b.id LIMIT ?2",
                                   kUsableByUser),
                       {std::string(user_id), static_cast<std::int64_t>(most)});
}

}  // namespace pos
