#pragma once
// The address and goods of a delivery order, made from whatever shape its source gives them.
// Pure functions: nothing here reads or writes the store or fails.
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// The delivery's address object, or null. An object is copied; a non-blank text becomes
// {"formatted": trimmed text}; anything else is null. Recipient (`contactPerson` /
// `recipientName`) and number (`contactNo` / `phone`) are made equal and trimmed, and a blank
// `formatted` is composed from the land or boat parts.
Json normalize_delivery_address(const Json& value);

// The boat's name as a delivery line shows it: "Boat {name}" unless the name already says it is
// a boat (boat, dhoni, ferry, vessel, launch, speedboat as a word).
std::string vessel_label(std::string_view name);

// The delivery items of a web-shop order or invoice document: one per object of its `items`.
Json order_delivery_items(const Json& document);

}  // namespace pos
