/*
 * Turns a delivery address of mixed shape into one object with matching contact keys and a
 * printable line. Normalizing first settles the shape, then pairs the contact keys, and composes
 * `formatted` only when none is filled in. For a boat delivery the line begins with the vessel's
 * label, which depends on a small UTF-8 word scan that tells whether the name already says it is a
 * boat. The goods of an order are passed on to the shared delivery line builder.
 */
#include "core/delivery/delivery_address.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/delivery/delivery_lines.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The trimmed text of `key` when it holds a non-blank text.
std::optional<std::string> filled_text(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = trim_ws(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Gives both keys the first non-blank value of the two, so readers of either see the same.
void pair_keys(Json& obj, std::string_view first, std::string_view second) {
  // The first key wins when both are filled. With a blank `contactNo` and a `phone` of " 555 ",
  // both become "555"; when neither is filled, the object is left as it was.
  auto value = filled_text(obj, first);
  if (!value) value = filled_text(obj, second);
  if (!value) return;
  obj[std::string(first)] = *value;
  obj[std::string(second)] = *value;
}

// One UTF-8 code point from `text` at `pos` (advanced); U+FFFD for a broken sequence.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos) {
  // Requires `pos` to be inside the text. At least one byte is consumed on each call, which is
  // what lets the caller's loop end.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // The shift drops the length bits of the lead byte. For C3 A9, `extra` is 1, the lead gives 3,
  // and 3 * 64 + 0x29 makes 0xE9.
  std::uint32_t cp = lead & (0x3F >> extra);
  if (extra == 0) return 0xFFFD;
  for (; extra > 0; --extra) {
    // The byte that breaks the sequence is not consumed, so a letter after a cut-off sequence is
    // still read as itself.
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  return cp;
}

// Letters and digits of any script. Outside ASCII everything counts as part of a word except
// the spaces, punctuation and symbol blocks, which is all a boat name needs.
bool is_word_char(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp <= 0xBF) return cp == 0xAA || cp == 0xB5 || cp == 0xBA;
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  // U+FFFD is no word character, so a broken byte ends the word before it.
  if (cp == 0xFEFF || cp == 0xFFFD || (cp >= 0xFE10 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF0F)) return false;
  return true;
}

// Compares whole words, ignoring ASCII case: "Star Ferry" matches, while "Boathouse" and "boat2"
// do not, because letters and digits extend the word.
bool names_a_boat(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kBoatWords = {"boat",   "dhoni",  "ferry",
                                                                 "vessel", "launch", "speedboat"};
  std::string word;
  auto word_ends = [&] {
    bool hit = false;
    for (auto w : kBoatWords) hit = hit || word == w;
    word.clear();
    return hit;
  };
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const auto cp = next_code_point(name, pos);
    if (!is_word_char(cp)) {
      if (word_ends()) return true;
      continue;
    }
    if (cp < 0x80) {
      word += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else {
      // The original bytes are kept, so a non-ASCII letter next to "boat" makes it a different
      // word.
      word.append(name.substr(start, pos - start));
    }
  }
  // The last word has no separator after it and is checked here.
  return word_ends();
}

}  // namespace

// "Sea Star" becomes "Boat Sea Star", while "Sea Star Ferry" is returned unchanged apart from
// trimming.
std::string vessel_label(std::string_view name) {
  const std::string trimmed(trim_ws(name));
  if (names_a_boat(trimmed)) return trimmed;
  return "Boat " + trimmed;
}

Json normalize_delivery_address(const Json& value) {
  Json addr;
  if (value.is_object()) {
    addr = value;
  } else if (value.is_string()) {
    const auto trimmed = trim_ws(value.get_ref<const std::string&>());
    if (trimmed.empty()) return nullptr;
    addr = Json::object();
    addr["formatted"] = std::string(trimmed);
  } else {
    return nullptr;
  }

  const auto mode = filled_text(addr, "deliveryMode");
  // The match is exact after trimming; any other mode, or none, is composed as a land address.
  const bool by_boat = mode && *mode == "boat";
  pair_keys(addr, "contactPerson", "recipientName");
  pair_keys(addr, "contactNo", "phone");
  // A filled line is kept even when the separate parts say something else. The contact keys are
  // paired before this return so that they match in this case too.
  if (filled_text(addr, "formatted")) return addr;

  std::vector<std::string> parts;
  auto take = [&](std::string_view key) {
    if (auto part = filled_text(addr, key)) parts.push_back(std::move(*part));
  };
  if (by_boat) {
    if (auto vessel = filled_text(addr, "vesselName")) parts.push_back(vessel_label(*vessel));
    take("jettyHarbour");
    take("destinationIsland");
    take("destinationAtoll");
  } else {
    // `house` is used only when `housePlotNo` is blank, so the two never both appear.
    if (auto house = filled_text(addr, "housePlotNo")) {
      parts.push_back(std::move(*house));
    } else {
      take("house");
    }
    take("road");
    take("district");
    take("island");
    take("atoll");
  }
  // Blank parts leave no stray commas: "12", no road and "North" give "12, North". With no parts
  // at all, `formatted` stays as it was.
  if (!parts.empty()) {
    std::string line;
    for (const auto& part : parts) {
      if (!line.empty()) line += ", ";
      line += part;
    }
    addr["formatted"] = std::move(line);
  }
  return addr;
}

// A document that is no object, or has no `items`, gives an empty array rather than an error.
Json order_delivery_items(const Json& document) {
  if (!document.is_object()) return Json::array();
  auto it = document.find("items");
  if (it == document.end()) return Json::array();
  return delivery_lines_from_items(*it);
}

}  // namespace pos
