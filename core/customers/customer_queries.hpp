#pragma once
// The business's customers as the customer screens read them: the list with its search and
// filters, the tag counts and the customers that look like one being entered. Reads only; each
// runs on the connection it is given (a reader's, or the locked one).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `customers` arguments; each absent one is not given.
struct CustomerListQuery {
  std::optional<std::string> search;  // used only when not blank
  std::optional<std::string> group;   // exact; "" and exactly "all" filter nothing
  std::optional<std::string> tag;     // exact; "" filters nothing
  std::optional<std::string> kind;    // exact; "" and exactly "all" filter nothing; no type reads "individual"
  std::optional<std::uint64_t> limit;   // 2000 when not given
  std::optional<std::uint64_t> offset;  // given (0 too): equal names come in id order
};

// The documents of the business's customers matching `q`, each as its stored JSON text, by name
// ignoring ASCII case. The search matches the name, mobile, e-mail or one of the tags, with "%"
// dropped and "_" taken literally. Every value is bound.
StoreResult<std::vector<std::string>> query_customers(Connection& c, std::string_view business_id,
                                                      const CustomerListQuery& q);

struct TagCount {
  std::string tag;
  std::int64_t count = 0;
};

// How often each tag stands in the `tags` arrays of the business's customers (twice in one array
// counts twice), most used first, then by tag. A customer whose `tags` is no array counts
// nothing; an entry of an array that is not text fails the whole count with the store's error.
StoreResult<std::vector<TagCount>> count_customer_tags(Connection& c, std::string_view business_id);

// A customer being entered, as the duplicate check compares it.
struct DuplicateCandidate {
  std::string name;
  std::string mobile;
  std::string email;
  std::optional<std::string> except;  // the id of the customer being edited
};

// At most five customers of the business sharing the candidate's name or e-mail (trimmed, lower
// case) or the last seven digits of its mobile, lowest ids first, leaving out `except`. Nothing
// is read when the candidate gives no key at all.
StoreResult<std::vector<Json>> find_customer_duplicates(Connection& c, std::string_view business_id,
                                                        const DuplicateCandidate& candidate);

}  // namespace pos
